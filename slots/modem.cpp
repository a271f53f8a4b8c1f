#include "slots/modem.h"

#include "slots/dsp_modem.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/mctl.h"
#include "runtime/ext.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

namespace {

char const* errorText(int error) { return std::strerror(error); }

// The highest interface number the scan tries.
constexpr int lastHdlcDevice = 255;
// Arguments of the controller's own that pppd takes: the vector's room less the program and
// the terminating null.
constexpr std::size_t maxPppdExecargs = ModemSlot::maxArguments - 2;

// A datagram socket for interface requests, or an empty Fd.
Fd interfaceSocket()
{
    return Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// A SIOCWANDEV request on interface `device` with settings of `type`, which the driver reads
// from or writes into `buffer`.
int wanRequest(Fd const& sock, std::string const& device, unsigned type, void* buffer, unsigned size)
{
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
    static ModemFactory factory;
    return &factory;
}

ModemFactory::ModemFactory()
{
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
    os << "modem[" << mModemCount << "," << mModems.size() << "]: ";
}

void ModemFactory::IQuery()
{
    update_modemDevices();
    update_hdlcDevices();
}

void ModemFactory::update_modemDevices()
{
    mModemCount = 0;
    char const* const path = GetModemDevName();
    Fd device(Board::open(path, O_RDWR | O_CLOEXEC));
    if (!device.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "fail to open \"" << path << "\" : " << errorText(error) << std::endl;
        return;
    }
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
    for (int n = 0; n <= lastHdlcDevice; ++n) {
        std::string const name = "hdlc" + std::to_string(n);
        ifreq request = Board::interfaceRequestFor(name.c_str());
        if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCGIFINDEX, &request) < 0)
            break;
        request = Board::interfaceRequestFor(name.c_str());
        if (Board::interfaceRequest(sock.lowlevel_fd(), SIOCGIFFLAGS, &request) < 0)
            break;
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
    std::clog << "found point-o-point devices:";
    for (std::string const& name : mFreeHdlcDevices)
        std::clog << " " << name;
    std::clog << std::endl;
}

Slot* ModemFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.modem_isSelected())
        return nullptr;
    TERM::ModemParams const modem(params.get_modem());
    ModemSlot* slot;
    if (modem.ddm_isPresent() && !modem.get_ddm().empty() && !mFreeHdlcDevices.empty()) {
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
    slot->mFactory = this;
    return slot;
}

void ModemFactory::Query(LGCP::Resources& resources)
{
    IQuery();
    resources.set_modem(static_cast<int>(mModemCount));
    resources.set_digital_modems(static_cast<int>(mFreeHdlcDevices.size()));
}

void ModemFactory::ReleaseModemSlot(DspModemSlot* slot)
{
    mModems.remove(slot);
    mDspModems.remove(slot);
}

void ModemFactory::ReleaseModemSlot(HdlcModemSlot* slot)
{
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
    for (ModemSlot* slot : mModems)
        if (slot->modem_id() == id)
            return slot;
    return nullptr;
}

// ---------------------------------------------------------------- modem slot

ModemSlot::ModemSlot(TERM::ModemParams const& params) : mParams(params)
{
    mWait.Bind(this, &ModemSlot::on_terminate);
}

ModemSlot::~ModemSlot()
{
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
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return path.back() != '/';
}

bool ModemSlot::CheckExecfile()
{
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

std::vector<std::string> ModemSlot::pppdArguments(char const* device, char const* options) const
{
    std::vector<std::string> argv;
    argv.push_back(mParams.execfile_isPresent() ? std::string(mParams.get_execfile()) : std::string(pppdProgram));
    if (mParams.execargs_isPresent()) {
        auto const args = mParams.get_execargs();
        for (unsigned i = 0; i < args.size() && i < maxPppdExecargs; ++i)
            argv.push_back(args[i]);
        return argv;
    }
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

    pid_t const pid = ::fork();
    if (pid < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "vfork fail: " << errorText(error) << std::endl;
        OnAbort(error);
        return -1;
    }
    if (pid == 0) {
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
    mPid = pid;
    mWait.Attach(pid);
    return pid;
}

void ModemSlot::pppd_exec(char const* device, char const* options)
{
    if (mPid != -1)
        return;
    if (!CheckExecfile())
        return;
    ChildStart how;
    how.failStatus = 2;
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
    std::cerr << ext::header(this) << "pppd isn't terminated, killing ..." << std::endl;
    ::kill(mPid, SIGKILL);
    ::sleep(0);
    mPid = -1;
    // The killed child's end is reaped all the same; nobody waits for it any more.
    mWait.Detach();
}

bool ModemSlot::IOnOutputStream()
{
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
    return mTimeslot;
}

int ModemSlot::IGetReceiveChannel()
{
    return mTimeslot;
}

bool ModemSlot::finishRelease()
{
    if (!is_releasing())
        return false;
    unbind();
    on_release(); // may delete this
    return true;
}

bool ModemSlot::IBeforeDestroy()
{
    if (mPid == -1) {
        unbind();
        return true;
    }
    std::cerr << ext::header(this) << "sent HUP to pppd." << std::endl;
    ::kill(mPid, SIGHUP);
    mTerminateTimer.set(terminateTimeoutMs, &ModemSlot::on_terminate_timeout, this);
    return false;
}

void ModemSlot::on_terminate(int status)
{
    std::clog << ext::header(this) << "pppd terminated with code " << status << std::endl;
    mPid = -1;
    mTerminateTimer.reset();
    if (finishRelease())
        return;
    OnAbort(status);
}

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
    return -1;
}

void HdlcModemSlot::unbind()
{
    if (mFactory)
        mFactory->ReleaseModemSlot(this);
}

void HdlcModemSlot::initModem()
{
    if (pppd_executing())
        return;
    if (!CheckExecfile())
        return;
    Fd sock = interfaceSocket();
    if (!sock.is_valid())
        return;

    std::uint8_t iface[Board::wanIfaceSize] = {};
    if (wanRequest(sock, mDeviceName, Board::IF_GET_IFACE_TYPE, iface, sizeof iface) < 0) {
        std::cerr << ext::header(this) << "SIOCWANDEV/IF_GET_IFACE fail!" << std::endl;
        return;
    }
    mTimeslot = static_cast<int>(Board::load32be(iface + Board::wanChannelOffset));

    std::uint8_t none[4] = {};
    if (wanRequest(sock, mDeviceName, Board::IF_PROTO_PPP_TYPE, none, sizeof none) < 0) {
        std::cerr << ext::header(this) << "SIOCWANDEV/IF_PROTO_PPP fail!" << std::endl;
        return;
    }
    pppd_exec(mDeviceName.c_str(), digitalOptions);
}
