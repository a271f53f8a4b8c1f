/*
 * Runs pppd for modem slots, either over an analog DSP modem or over a free point-to-point
 * "hdlc<N>" interface. The factory counts the modems through MDM_ENUM on the modem device and
 * scans for free hdlc interfaces; both counts are taken again on every resource report. A create
 * that names `ddm` takes the oldest free interface, and any other create gets a DSP modem slot. A
 * slot builds pppd's argument vector, checks the program and the controller's arguments against
 * fixed lists, forks the child and learns of its end through `mWait`. Destroying a slot with pppd
 * running sends HUP and waits for the end or a timer before it finishes the release.
 */
#include "slots/modem.h"

#include "slots/dsp_modem.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/mctl.h"
#include "runtime/ext.h"
#include "runtime/process.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>

namespace {

char const* errorText(int error) { return std::strerror(error); }

// The highest interface number the scan tries.
constexpr int lastHdlcDevice = 255;
// Arguments of the controller's own that pppd takes: the vector's room less the program and
// the terminating null.
constexpr std::size_t maxPppdExecargs = ModemSlot::maxArguments - 2;

// pppd options that take no value and neither run, load, read nor write anything of the
// controller's choosing.
char const* const pppdFlags[] = {
    "auth", "noauth", "require-pap", "require-chap", "require-mschap", "require-mschap-v2", "require-eap",
    "refuse-pap", "refuse-chap", "refuse-mschap", "refuse-mschap-v2", "refuse-eap", "+pap", "-pap", "+chap",
    "-chap", "hide-password", "crtscts", "nocrtscts", "-crtscts", "cdtrcts", "nocdtrcts", "xonxoff", "local",
    "modem", "sync", "default-asyncmap", "-am", "noaccomp", "-ac", "nopcomp", "-pc", "nomagic", "passive", "-p",
    "silent", "persist", "nopersist", "defaultroute", "nodefaultroute", "-defaultroute", "replacedefaultroute",
    "proxyarp", "noproxyarp", "-proxyarp", "noipdefault", "usepeerdns", "nodetach", "-detach", "updetach",
    "debug", "-d", "nobsdcomp", "nodeflate", "nopredictor1", "noccp", "-ccp", "novj", "-vj", "novjccomp",
    "-vjccomp", "ipcp-accept-local", "ipcp-accept-remote", "ipcp-no-addresses", "noipx", "-ipx", "lcp-echo-adaptive",
    "require-mppe", "require-mppe-40", "require-mppe-128", "nomppe", "nomppe-40", "nomppe-128", "nomppe-stateful",
    "mppe-stateful", "multilink", "mp", "nomultilink", "nomp", "-mp", "noendpoint", "lock", "nolock",
    "receive-all", "noremoteip", "noip", "-ip", "+ipv6", "noipv6", "-ipv6", "ipv6cp-accept-local",
    "ipv6cp-use-ipaddr", "ipv6cp-use-persistent",
};

// pppd options that take one value, which is only a number, a name or an address to pppd.
char const* const pppdValueOptions[] = {
    "mru", "mtu", "mrru", "asyncmap", "escape", "user", "name", "remotename", "password", "remotenumber", "idle",
    "maxconnect", "holdoff", "maxfail", "connect-delay", "lcp-echo-interval", "lcp-echo-failure",
    "lcp-max-configure", "lcp-max-terminate", "lcp-max-failure", "lcp-restart", "ipcp-max-configure",
    "ipcp-max-terminate", "ipcp-max-failure", "ipcp-restart", "pap-max-authreq", "pap-restart", "pap-timeout",
    "chap-interval", "chap-max-challenge", "chap-restart", "netmask", "ms-dns", "ms-wins", "bsdcomp", "deflate",
    "kdebug", "unit", "endpoint", "ipv6",
};

// Matches the whole word exactly and case-sensitively: "MTU" or "mtu=1500" does not match "mtu".
bool listed(char const* const* begin, char const* const* end, std::string const& word)
{
    return std::any_of(begin, end, [&](char const* option) { return word == option; });
}

// An empty range is false, so a missing number never passes; "12a" is false at the 'a'.
bool allDigits(std::string const& text, std::size_t from, std::size_t to)
{
    if (from >= to)
        return false;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// Empty, or four dot-separated decimal numbers.
bool optionalDottedQuad(std::string const& text)
{
    if (text.empty())
        return true;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t const dot = text.find('.', start);
        std::size_t const end = dot == std::string::npos ? text.size() : dot;
        if (end - start > 3 || !allDigits(text, start, end))
            return false;
        ++parts;
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts == 4;
}

// A word pppd takes as the device, the line speed or the local:remote address pair. The only
// devices are the modems' own: "/dev/mdm<N>" and the digital modems' "hdlc<N>".
bool pppdPlainWord(std::string const& word)
{
    // A speed such as "115200"; the empty word fails here because its digit range is empty.
    if (allDigits(word, 0, word.size()))
        return true;
    // "/dev/mdm3" and "hdlc0" pass, but "hdlc" alone does not, since a number must follow the
    // prefix.
    for (char const* device : {"/dev/mdm", "hdlc"}) {
        std::size_t const n = std::strlen(device);
        if (word.compare(0, n, device) == 0 && allDigits(word, n, word.size()))
            return true;
    }
    // The size check refuses a lone ":"; a second colon fails because ':' is not a digit of either
    // quad.
    std::size_t const colon = word.find(':');
    return colon != std::string::npos && word.size() > 1 && optionalDottedQuad(word.substr(0, colon)) &&
           optionalDottedQuad(word.substr(colon + 1));
}

// The argument as it may go into a log line: bytes that do not print as \xHH.
std::string printable(std::string const& text)
{
    std::string out;
    for (unsigned char c : text) {
        // The backslash is escaped as well, so a literal "\x41" in the argument cannot be mistaken
        // for an escaped byte; a newline becomes "\x0A".
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A datagram socket for interface requests, or an empty Fd.
Fd interfaceSocket()
{
    // SOCK_CLOEXEC keeps the socket out of any pppd the process later executes.
    return Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// A SIOCWANDEV request on interface `device` with settings of `type`, which the driver reads
// from or writes into `buffer`.
int wanRequest(Fd const& sock, std::string const& device, unsigned type, void* buffer, unsigned size)
{
    // Zeroed first, so fields the code does not set reach the driver as zero.
    Board::WanSettings settings{};
    settings.type = type;
    settings.size = size;
    settings.buffer = buffer;
    ifreq request = Board::interfaceRequestFor(device.c_str());
    Board::setWanSettings(request, settings);
    return Board::interfaceRequest(sock.lowlevel_fd(), Board::SIOC_WANDEV, &request);
}

} // namespace

// ---------------------------------------------------------------- factory

ModemFactory* ModemFactory::instance()
{
    // Built on the first call and then shared for the rest of the program.
    static ModemFactory factory;
    return &factory;
}

ModemFactory::ModemFactory()
{
    // The counts and the free interface list are filled before the auth event is bound and Init
    // runs.
    IQuery();
    mAuthEvent.Bind("ModemFactory::OnSocketEvent", &ModemFactory::OnSocketEvent, this);
    Init();
}

ModemFactory::~ModemFactory()
{
    // The slots may outlive the factory at exit: they must not reach back into it.
    for (ModemSlot* slot : mModems)
        slot->mFactory = nullptr;
    mAuthEvent.Release();
}

char const* ModemFactory::GetName() const
{
    return "Modem";
}

void ModemFactory::PutHeader(std::ostream& os) const
{
    // Shows the enumerated modem count, then the number of live modem slots.
    os << "modem[" << mModemCount << "," << mModems.size() << "]: ";
}

void ModemFactory::IQuery()
{
    update_modemDevices();
    update_hdlcDevices();
}

void ModemFactory::update_modemDevices()
{
    // Reset first, so a device that does not open reports zero modems.
    mModemCount = 0;
    char const* const path = GetModemDevName();
    Fd device(Board::open(path, O_RDWR | O_CLOEXEC));
    if (!device.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to open \"" << path << "\" : " << errorText(error) << std::endl;
        return;
    }
    // Each MDM_ENUM is given the previous answer, starting from -1, and returns the next modem;
    // ENODEV ends the list without a log line.
    long modem = -1;
    for (;;) {
        int const next = Board::ioctlValue(device.lowlevel_fd(), Board::MDM_ENUM, modem);
        if (next < 0) {
            int const error = errno;
            if (error != ENODEV)
                std::cerr << ext::header(this) << "enum fail: " << errorText(error) << std::endl;
            break;
        }
        ++mModemCount;
        modem = next;
    }
}

void ModemFactory::update_hdlcDevices()
{
    mFreeHdlcDevices.clear();
    Fd sock = interfaceSocket();
    if (!sock.is_valid())
        return;
    // The scan stops at the first missing hdlc<N>, so an interface numbered past a gap is not
    // found.
    for (int n = 0; n <= lastHdlcDevice; ++n) {
        std::string const name = "hdlc" + std::to_string(n);
        ifreq request = Board::interfaceRequestFor(name.c_str());
        if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCGIFINDEX, &request) < 0)
            break;
        request = Board::interfaceRequestFor(name.c_str());
        if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCGIFFLAGS, &request) < 0)
            break;
        // Only point-to-point, non-loopback interfaces can carry a digital modem.
        if (!(request.ifr_flags & IFF_POINTOPOINT) || (request.ifr_flags & IFF_LOOPBACK))
            continue;
        // An interface a live slot holds is not free, whatever its flags say.
        bool const held = std::any_of(mHdlcModems.begin(), mHdlcModems.end(),
                                      [&](HdlcModemSlot const* slot) { return slot->deviceName() == name; });
        if (!held)
            mFreeHdlcDevices.push_back(name);
    }
    if (mFreeHdlcDevices.empty())
        return;
    // Logs only when at least one interface is free.
    std::clog << "found point-o-point devices:";
    for (std::string const& name : mFreeHdlcDevices)
        std::clog << " " << name;
    std::clog << std::endl;
}

Slot* ModemFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    // Any create that does not select a modem is left to other factories.
    if (!params.modem_isSelected())
        return nullptr;
    TERM::ModemParams const modem(params.get_modem());
    ModemSlot* slot;
    // When no interface is free, a `ddm` create falls back to a DSP modem slot without a log line.
    if (modem.ddm_isPresent() && !modem.get_ddm().empty() && !mFreeHdlcDevices.empty()) {
        // Taken from the front while releases append to the back, so the interface freed longest
        // ago is reused first.
        std::string const name = mFreeHdlcDevices.front();
        mFreeHdlcDevices.pop_front();
        auto* hdlc = new HdlcModemSlot(modem, name);
        mModems.push_back(hdlc);
        mHdlcModems.push_back(hdlc);
        slot = hdlc;
    } else {
        auto* dsp = new DspModemSlot(modem);
        mModems.push_back(dsp);
        mDspModems.push_back(dsp);
        slot = dsp;
    }
    // The slot calls back through this pointer on release; the factory's destructor clears it.
    slot->mFactory = this;
    return slot;
}

void ModemFactory::Query(LGCP::Resources& resources)
{
    IQuery();
    // Digital modems are reported as free interfaces only, not as those held by live slots.
    resources.set_modem(static_cast<int>(mModemCount));
    resources.set_digital_modems(static_cast<int>(mFreeHdlcDevices.size()));
}

void ModemFactory::ReleaseModemSlot(DspModemSlot* slot)
{
    // `remove` does nothing for a slot that is not listed, so a second release is harmless.
    mModems.remove(slot);
    mDspModems.remove(slot);
}

void ModemFactory::ReleaseModemSlot(HdlcModemSlot* slot)
{
    // Looked up before `mModems` is changed, so that the hdlc list alone decides whether the
    // interface is freed.
    auto const it = std::find(mHdlcModems.begin(), mHdlcModems.end(), slot);
    mModems.remove(slot);
    // A second release of the same slot must not list its interface twice.
    if (it == mHdlcModems.end())
        return;
    mHdlcModems.erase(it);
    mFreeHdlcDevices.push_back(slot->deviceName());
}

ModemSlot* ModemFactory::FindModemByDsp(int id) const
{
    // The first slot in creation order whose `modem_id` matches.
    for (ModemSlot* slot : mModems)
        if (slot->modem_id() == id)
            return slot;
    return nullptr;
}

// ---------------------------------------------------------------- modem slot

ModemSlot::ModemSlot(TERM::ModemParams const& params) : mParams(params)
{
    // `pppd_exec` binds it again before each start.
    mWait.Bind(this, &ModemSlot::on_terminate);
}

ModemSlot::~ModemSlot()
{
    // The child is killed first and the timer is dropped next, so `on_terminate_timeout` cannot
    // fire on a slot being deleted.
    pppd_kill();
    mTerminateTimer.reset();
    mWait.Detach();
}

char const* ModemSlot::GetName() const
{
    return "generic-modem";
}

ModemFactory* ModemSlot::GetSlotFactory()
{
    return mFactory;
}

void ModemSlot::PutHeader(std::ostream& os) const
{
    Put(os);
    os << ": ";
}

// `path` must lie strictly below one of `programFolders`, with no ".." component and no trailing
// slash; an embedded NUL is refused because exec would stop reading at it.
bool ModemSlot::IsAllowedProgram(std::string const& path)
{
    if (path.find('\0') != std::string::npos)
        return false;
    bool inside = false;
    for (char const* folder : programFolders) {
        std::size_t const n = std::strlen(folder);
        if (path.size() > n && path.compare(0, n, folder) == 0)
            inside = true;
    }
    if (!inside)
        return false;
    // No component may climb out of the folder.
    std::size_t start = 0;
    // Splits on '/'; a trailing slash leaves an empty last component, which the final check
    // refuses.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    // `path` is longer than a folder name here, so `back()` always has a character.
    return path.back() != '/';
}

bool ModemSlot::CheckExecfile()
{
    // With no `execfile`, `pppdArguments` uses `pppdProgram`.
    if (!mParams.execfile_isPresent())
        return true;
    std::string const& program = mParams.get_execfile();
    if (IsAllowedProgram(program))
        return true;
    std::cerr << ext::header(this) << "refused to run \"" << program << "\": not a program of " << programFolders[0]
              << " or " << programFolders[1] << "; session aborted" << std::endl;
    OnAbort(EPERM);
    return false;
}

// Gives the index of the first refused argument, or `args.size()` when all pass.
// ["mtu","1500","noauth"] gives 3 (all pass); ["mtu"] gives 0, since the value is missing;
// ["connect","x"] gives 0.
std::size_t ModemSlot::RefusedPppdArgument(std::vector<std::string> const& args)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& word = args[i];
        if (listed(std::begin(pppdFlags), std::end(pppdFlags), word))
            continue;
        if (listed(std::begin(pppdValueOptions), std::end(pppdValueOptions), word)) {
            // The value goes with it, whatever it reads like; an option without one is refused.
            if (++i == args.size())
                return i - 1;
            continue;
        }
        if (!pppdPlainWord(word))
            return i;
    }
    return args.size();
}

bool ModemSlot::CheckPppdArguments()
{
    if (!mParams.execargs_isPresent())
        return true;
    // The device and options are unused when `execargs` is present, and the list is capped as at
    // exec, so exactly the arguments that would run are checked.
    std::vector<std::string> args = pppdArguments("", "");
    args.erase(args.begin()); // the program, checked on its own
    std::size_t const refused = RefusedPppdArgument(args);
    if (refused == args.size())
        return true;
    // The position is 1-based among the controller's arguments, after the program.
    std::cerr << ext::header(this) << "refused pppd argument " << refused + 1 << " \"" << printable(args[refused])
              << "\": not an option pppd may take from the controller; session aborted" << std::endl;
    OnAbort(EPERM);
    return false;
}

std::vector<std::string> ModemSlot::pppdArguments(char const* device, char const* options) const
{
    std::vector<std::string> argv;
    argv.push_back(mParams.execfile_isPresent() ? std::string(mParams.get_execfile()) : std::string(pppdProgram));
    if (mParams.execargs_isPresent()) {
        auto const args = mParams.get_execargs();
        // Arguments past `maxPppdExecargs` are dropped without a log line, leaving room for the
        // program and the null.
        for (unsigned i = 0; i < args.size() && i < maxPppdExecargs; ++i)
            argv.push_back(args[i]);
        return argv;
    }
    // Without `execargs`, the vector is "<program> file <options> <device>", followed by
    // "remotenumber <cid>" when the caller id is not empty.
    argv.push_back("file");
    argv.push_back(options);
    argv.push_back(device);
    std::string const& cid = mParams.get_cid();
    if (!cid.empty()) {
        argv.push_back("remotenumber");
        argv.push_back(cid);
    }
    return argv;
}

int ModemSlot::StartChild(std::vector<std::string> const& argv, ChildStart const& how)
{
    // Everything the child needs is ready before the fork: between fork and exec it only makes
    // system calls.
    std::vector<char*> vector;
    for (std::string const& arg : argv)
        vector.push_back(const_cast<char*>(arg.c_str()));
    vector.push_back(nullptr);
    char const* const program = vector[0];
    std::size_t const bannerLength = how.banner ? std::strlen(how.banner) : 0;
    std::size_t const failLength = how.failText ? std::strlen(how.failText) : 0;

    pid_t const pid = Linux::forkChild();
    // A failed fork aborts the session with its errno.
    if (pid < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "vfork fail: " << errorText(error) << std::endl;
        OnAbort(error);
        return -1;
    }
    if (pid == 0) {
        // In the child: an optional pause, the banner on stdout, then exec; if exec returns, the
        // fail text is written and the child leaves through `_exit`, which skips the exit handlers
        // and stdio flushing of the parent's copied state.
        if (how.pause)
            ::sleep(how.pauseSeconds);
        if (bannerLength && ::write(STDOUT_FILENO, how.banner, bannerLength) < 0) {
            // Nothing to be done about a lost banner.
        }
        ::execv(program, vector.data());
        if (failLength && ::write(STDOUT_FILENO, how.failText, failLength) < 0) {
        }
        ::_exit(how.failStatus);
    }
    // `mPid` set to the child marks pppd as running for `pppd_exec`, `pppd_kill` and
    // `IBeforeDestroy`.
    mPid = pid;
    mWait.Attach(pid);
    return pid;
}

void ModemSlot::pppd_exec(char const* device, char const* options)
{
    // At most one pppd runs for each slot.
    if (mPid != -1)
        return;
    if (!CheckExecfile() || !CheckPppdArguments())
        return;
    ChildStart how;
    // A pppd that cannot be executed ends with code 2, which `on_terminate` then passes to
    // `OnAbort`.
    how.failStatus = 2;
    // Bound again before each start, so the end of this child is delivered to `on_terminate`.
    mWait.Bind(this, &ModemSlot::on_terminate);
    if (StartChild(pppdArguments(device, options), how) < 0)
        return;
    std::clog << ext::header(this) << "pppd executed" << " cid=\"" << static_cast<std::string const&>(mParams.get_cid())
              << "\"" << " pid=" << mPid << std::endl;
}

void ModemSlot::pppd_kill()
{
    if (mPid == -1)
        return;
    // SIGKILL, not HUP: after `mWait.Detach` this child's end never reaches `on_terminate`.
    std::cerr << ext::header(this) << "pppd isn't terminated, killing ..." << std::endl;
    ::kill(mPid, SIGKILL);
    ::sleep(0);
    mPid = -1;
    // The killed child's end is reaped all the same; nobody waits for it any more.
    mWait.Detach();
}

bool ModemSlot::IOnOutputStream()
{
    // Both stream directions call `startModem`.
    startModem();
    return true;
}

bool ModemSlot::IOnInputStream()
{
    startModem();
    return true;
}

int ModemSlot::IGetTransmitChannel()
{
    // For a digital modem this is the channel `initModem` read from the interface record.
    return mTimeslot;
}

int ModemSlot::IGetReceiveChannel()
{
    return mTimeslot;
}

bool ModemSlot::finishRelease()
{
    // Returns true only when a release was pending and has now been finished; `on_release` may
    // delete the slot, so the caller must not touch it after true.
    if (!is_releasing())
        return false;
    unbind();
    on_release(); // may delete this
    return true;
}

bool ModemSlot::IBeforeDestroy()
{
    // With no pppd the slot is destroyed at once; otherwise HUP is sent and false defers
    // destruction until the child ends or the timer fires.
    if (mPid == -1) {
        unbind();
        return true;
    }
    std::cerr << ext::header(this) << "sent HUP to pppd." << std::endl;
    ::kill(mPid, SIGHUP);
    mTerminateTimer.set(terminateTimeoutMs, &ModemSlot::on_terminate_timeout, this);
    return false;
}

// An end during a release completes it; any other end means pppd stopped on its own, and the
// session aborts with the exit status.
void ModemSlot::on_terminate(int status)
{
    std::clog << ext::header(this) << "pppd terminated with code " << status << std::endl;
    mPid = -1;
    mTerminateTimer.reset();
    if (finishRelease())
        return;
    OnAbort(status);
}

// After the timeout the child is killed, which detaches the waiter, so the release is finished
// here rather than by `on_terminate`.
void ModemSlot::on_terminate_timeout(Timer*)
{
    std::cerr << ext::header(this) << "pppd terminate timeout!" << std::endl;
    pppd_kill();
    finishRelease();
}

// ---------------------------------------------------------------- digital modem slot

HdlcModemSlot::HdlcModemSlot(TERM::ModemParams const& params, std::string const& deviceName)
    : ModemSlot(params), mDeviceName(deviceName)
{
}

HdlcModemSlot::~HdlcModemSlot()
{
    // Brings the interface down by clearing IFF_UP, then sets it back to raw HDLC with zeroed
    // settings; each step runs only when the previous one succeeded.
    pppd_kill();
    Fd sock = interfaceSocket();
    if (sock.is_valid()) {
        ifreq request = Board::interfaceRequestFor(mDeviceName.c_str());
        if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCGIFFLAGS, &request) < 0) {
            std::cerr << ext::header(this) << "SIOCGIFFLAGS fail!!!" << std::endl;
        } else {
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
            if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCSIFFLAGS, &request) < 0) {
                std::cerr << ext::header(this) << "SIOCSIFFLAGS fail!!!" << std::endl;
            } else {
                std::uint8_t raw[Board::rawHdlcSize] = {}; // encoding 0, parity 0
                if (wanRequest(sock, mDeviceName, Board::IF_PROTO_HDLC_TYPE, raw, sizeof raw) < 0)
                    std::cerr << ext::header(this) << "SIOCWANDEV/IF_PROTO_HDLC fail!" << std::endl;
            }
        }
    }
    // A slot forced out without its release leaves the factory's lists here.
    unbind();
}

char const* HdlcModemSlot::GetName() const
{
    return "digital-modem";
}

int HdlcModemSlot::modem_id() const
{
    // A digital modem has no DSP modem id.
    return -1;
}

void HdlcModemSlot::unbind()
{
    // Null once the factory is destroyed, so a slot that outlives it does not call back.
    if (mFactory)
        mFactory->ReleaseModemSlot(this);
}

void HdlcModemSlot::initModem()
{
    // While pppd runs, the interface is not configured again.
    if (pppd_executing())
        return;
    if (!CheckExecfile() || !CheckPppdArguments())
        return;
    Fd sock = interfaceSocket();
    if (!sock.is_valid())
        return;

    std::uint8_t iface[Board::wanIfaceSize] = {};
    // The interface record gives the slot's timeslot as a big-endian 32-bit value at
    // `wanChannelOffset`.
    if (wanRequest(sock, mDeviceName, Board::IF_GET_IFACE_TYPE, iface, sizeof iface) < 0) {
        std::cerr << ext::header(this) << "SIOCWANDEV/IF_GET_IFACE fail!" << std::endl;
        return;
    }
    mTimeslot = static_cast<int>(Board::load32be(iface + Board::wanChannelOffset));

    std::uint8_t none[4] = {};
    // The interface is switched to the PPP protocol before pppd starts; on failure pppd is not
    // run.
    if (wanRequest(sock, mDeviceName, Board::IF_PROTO_PPP_TYPE, none, sizeof none) < 0) {
        std::cerr << ext::header(this) << "SIOCWANDEV/IF_PROTO_PPP fail!" << std::endl;
        return;
    }
    pppd_exec(mDeviceName.c_str(), digitalOptions);
}
