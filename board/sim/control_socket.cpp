/*
 * Runs a Unix stream socket through which a test drives the simulated board, one text command a
 * line. ControlSocket listens and accepts, and each connection gets a Client. The Client collects
 * bytes into lines, hands each line to execute and queues the answer, sending it with non-blocking
 * writes whenever poll reports room. execute splits the line into words and lets the core reap
 * ended opens. It then answers from the core, from the hal model through halCommand, or from
 * another model's own command function. Dropped clients stay in the list, marked dead, until sweep
 * removes them.
 */
#include "board/sim/control_socket.h"

#include "board/hal.h"
#include "board/device_names.h"
#include "board/sim/core.h"
#include "board/sim/dsp_data.h"
#include "board/sim/dtmf.h"
#include "board/sim/e1_cas.h"
#include "board/sim/hal.h"
#include "board/sim/maintenance.h"
#include "board/sim/mcc.h"
#include "board/sim/mixer.h"
#include "board/sim/status_files.h"
#include "board/sim/text.h"
#include "board/sim/time_skip.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <sstream>

namespace Board {
namespace Sim {

namespace {

// Sent as the answer to help, wrapped by block; each entry is the command's words, then what it
// does, with continuation lines indented to the same column.
char const helpText[] =
    "help                                    this list\n"
    "devices                                 every device: its model, its opens now and so far\n"
    "fds                                     every open device and the server's descriptors on it\n"
    "inspect PATH                            a device's state (PATH hdlc: the hdlc interfaces)\n"
    "output CHANNEL                          what the TDM switch puts on an output: its source,\n"
    "                                        a constant byte, or off\n"
    "trace [COUNT]                           the last COUNT trace lines, or all that are kept\n"
    "follow                                  the kept trace lines, then every new one as it comes\n"
    "faults                                  the armed faults\n"
    "fail open PATH ERRNO [TIMES]            opens of PATH (a device or status file) fail\n"
    "fail ioctl PATH WORD|any ERRNO [TIMES]  requests on PATH (a device or hdlc interface) fail\n"
    "fail write PATH ERRNO [TIMES]           writes to PATH fail\n"
    "fail read PATH short LENGTH [TIMES]     reads of PATH give at most LENGTH bytes of a record\n"
    "fail read PATH empty [TIMES]            reads of PATH give 0 bytes\n"
    "clear [PATH]                            disarms the faults of PATH, or all\n"
    "inject PATH HEX                         posts one record to every open of PATH\n"
    "detect TIMESLOT CODE [STAMP]            /dev/dtmf reports a detection on a timeslot (the\n"
    "                                        detector must be on; STAMP defaults to the clock)\n"
    "trunk TRUNK [STATE] [COUNT=N ...]       an E1 framer's status: STATE normal, lossBF, lossCarrier,\n"
    "                                        ais, rai, unknown, disabled (or a number); COUNT slips,\n"
    "                                        lossBF, lossCarrier, lossAIS or lossRAI\n"
    "cas TRUNK TIMESLOT RX                   the CAS bits an E1 channel receives (reported when open)\n"
    "spi PORT REGISTER [VALUE]               a BRI line interface register: shown, or set (the line\n"
    "                                        status is register 51)\n"
    "spi absent|present                      /dev/hal without SPI (ENODEV) or with it\n"
    "clock                                   the bus clock source selected, and how often\n"
    "bus pattern BUS START LENGTH SEED       a party on the bus sends the bus test bytes of SEED on\n"
    "                                        timeslots START .. START+LENGTH-1 of BUS (0..15)\n"
    "bus line CHANNEL VALUE|none             a party outside the switch sends VALUE on CHANNEL\n"
    "bus stuck CHANNEL VALUE|none            CHANNEL reads VALUE whatever is on it (a line fault)\n"
    "mcc                                     the controller's channel counts and every open's channel\n"
    "mcc send CHANNEL HEX                    the far end of an MCC channel sends one frame\n"
    "mcc take CHANNEL                        the next frame the server wrote to the channel\n"
    "mcc line CHANNEL                        the channel's line side: a SOCK_SEQPACKET path, one frame\n"
    "                                        a record\n"
    "mcc queue LIMIT                         frames each channel queues each way\n"
    "dsp-data                                the QSIG port: its D channel's open and queues, its B\n"
    "                                        channels' TDM channels and opens\n"
    "dsp-data send HEX|take|line             the D channel's far end, as for an MCC channel\n"
    "mixer                                   the mixer's units, each with its routes\n"
    "mixer add ID CHANNELS INPUTS [TIMESLOT] a mixer unit appears (its channels on TIMESLOT..)\n"
    "mixer remove ID                         a mixer unit goes, with its routes\n"
    "dip [VALUE]                             the DIP switches the server reads on /dev/hal (0 to 255)\n"
    "power [VALUE]                           the power state it reads there: 1 standby, 2 main,\n"
    "                                        0 or 3 both, 4 and above unknown\n"
    "status [PATH]                           the board's status files with their text, or one\n"
    "status set PATH TEXT                    a status file (under /proc/, /var/ or /usr/local/etc/):\n"
    "                                        TEXT is the rest of the line, \\n \\r \\t \\\\ \\xHH\n"
    "                                        escaped; PATH ending in / is a directory\n"
    "status remove PATH                      a status file goes\n"
    "time [skip MS]                          moves the server's clock on by MS: its timers due meanwhile\n"
    "                                        fire at once\n";

// Upper bound on the TIMES word of a fail command; parseNumber rejects anything above it, and the
// fail branch also rejects 0.
constexpr unsigned maxTimes = 1000000;

// Frames a multi-line answer as an ok line, the lines themselves, then a line holding only a dot,
// so a client reads until it sees the dot. An empty lines gives "ok\n.\n"; text not ending in a
// newline would put the dot on its last line.
std::string block(std::string const& lines)
{
    return "ok\n" + lines + ".\n";
}

// One-line failure answer; why carries no newline of its own.
std::string error(std::string const& why)
{
    return "error " + why + "\n";
}

// Decimal digits only: no sign, no spaces, no 0x. At most ten digits are accepted before the limit
// is compared, e.g. "300" with limit 255 fails and "255" passes; value is overwritten even when
// false is returned.
bool parseNumber(std::string const& text, unsigned long limit, unsigned long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value <= limit;
}

// "0x40144D00" or decimal.
bool parseWord(std::string const& text, RequestWord& word)
{
    unsigned long value = 0;
    // With a 0x prefix each hex digit shifts the value four bits left, so "0x1F" gives 1 * 16 + 15
    // = 31. A bare "0x" has only two characters and falls to parseNumber, which rejects the x;
    // anything else must be decimal up to 0xFFFFFFFF.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Ten characters are the prefix plus eight digits.
        if (text.size() > 10)
            return false;
        for (size_t i = 2; i < text.size(); ++i) {
            char const c = text[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return false;
            value = value << 4 | static_cast<unsigned long>(digit);
        }
    } else if (!parseNumber(text, 0xFFFFFFFFul, value)) {
        return false;
    }
    word = static_cast<RequestWord>(value);
    return true;
}

// The server's descriptors of every socket, by the socket's inode.
std::map<ino_t, std::vector<int>> socketDescriptors()
{
    std::map<ino_t, std::vector<int>> found;
    // Every descriptor of this process appears here as an entry named by its number; if the
    // directory cannot be opened the map comes back empty, and fds then shows none for every open.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return found;
    // The directory stream holds a descriptor of its own while it is read; it is left out so it is
    // not reported.
    int const own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long const fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not wholly a number, such as . and .., where strtol stops at the
        // first character.
        if (*end != '\0' || end == entry->d_name || fd == own)
            continue;
        struct stat st;
        // Sockets are grouped by inode so that fds can match a channel's inode to every descriptor
        // the server holds on it; a descriptor that cannot be stat'ed is skipped.
        if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode))
            found[st.st_ino].push_back(static_cast<int>(fd));
    }
    ::closedir(dir);
    return found;
}

// "0xC5" or decimal, up to `limit`.
bool parseValue(std::string const& text, unsigned long limit, unsigned long& value)
{
    // Shares parseWord's forms, so a byte can be given as "0xC5" or "197"; the limit is compared
    // after parsing, e.g. "0x100" with limit 255 fails.
    RequestWord word = 0;
    if (!parseWord(text, word) || word > limit)
        return false;
    value = word;
    return true;
}

// Reads errno when called, so it must come before anything else that can change errno; open
// restores errno before calling it for this reason.
std::string systemError(char const* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

// ---------------------------------------------------------------- one client

struct ControlSocket::Client {
    // Registers onEvent and starts polling the accepted descriptor for input only; settle adds
    // POLLOUT once output waits.
    Client(ControlSocket& owner, Fd fd) : owner(owner)
    {
        event.Bind("board control client", &Client::onEvent, this);
        event.Schedule(std::move(fd), POLLIN);
    }

    void onEvent(int fd, short revents)
    {
        // An event already due can still arrive for a client dropped earlier; it is ignored.
        if (dead)
            return;
        // POLLHUP and POLLERR are handled by reading too, so that end of input or an error is
        // found through recv's own result.
        if (!ended && (revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[4096];
            for (;;) {
                // Reads until the socket has nothing more. Each chunk is parsed at once, and a
                // command in it may drop the client, which ends the loop.
                ssize_t const n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n > 0) {
                    take(chunk, static_cast<size_t>(n));
                    if (dead)
                        return;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                // The client has said all it will; what it asked for still goes out.
                ended = true;
                break;
            }
        }
        // A send that hit EAGAIN earlier resumes here when poll reports room.
        if (revents & POLLOUT)
            flush();
        // After both reading and writing, recomputes the poll events or drops the client.
        settle();
    }

    // Bytes are added to input until a newline, and the line then runs. A too-long line gets one
    // error and the rest of it, up to its newline, is skipped. With a maxLine of 4, "abcdef\n"
    // queues the error at the fifth byte and ignores "ef"; the newline only resets discarding, so
    // no command runs.
    void take(char const* data, size_t n)
    {
        for (size_t i = 0; i < n && !dead; ++i) {
            char const c = data[i];
            // A following client only listens.
            if (following)
                return;
            if (c == '\n') {
                if (!discarding)
                    run(input);
                discarding = false;
                input.clear();
                continue;
            }
            if (discarding)
                continue;
            if (input.size() >= maxLine) {
                queue(error("line longer than " + std::to_string(maxLine) + " bytes"));
                discarding = true;
                input.clear();
                continue;
            }
            input.push_back(c);
        }
    }

    void run(std::string line)
    {
        // Lines ending in CR LF are accepted as well as bare LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        bool follow = false;
        // follow is the only way execute changes the client's state. The answer is queued either
        // way, so the follow reply and the kept trace lines go out before any new trace line.
        std::string const answer = owner.execute(line, follow);
        if (follow)
            following = true;
        queue(answer);
    }

    void queue(std::string const& text)
    {
        // An empty answer (a blank line) sends nothing, and a dead client collects nothing.
        if (dead || text.empty())
            return;
        output += text;
        // A client that does not read its answers or trace lines is dropped rather than let output
        // grow past maxPending; the check counts what was already pending plus this text.
        if (output.size() > maxPending) {
            drop();
            return;
        }
        // Tries to send at once, so most answers go out without waiting for a poll round.
        flush();
        settle();
    }

    void flush()
    {
        while (!dead && !output.empty()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
            // SIGPIPE, and that error drops the client below; a partial send leaves the rest in
            // output.
            ssize_t const n = ::send(event.lowlevel_fd(), output.data(), output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                output.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // Any other failure, or a send of 0 bytes, ends the client.
            drop();
        }
    }

    // Polls for what is still wanted; a client that has nothing more to say or hear goes.
    void settle()
    {
        if (dead)
            return;
        // Once input has ended, the client stays only while output is pending or while it follows
        // the trace.
        if (ended && !following && output.empty()) {
            drop();
            return;
        }
        // Input polling stops once the client has ended, and POLLOUT is asked for only while
        // output waits, so an idle client does not wake the loop.
        event.SetEvents((ended ? 0 : POLLIN) | (output.empty() ? 0 : POLLOUT));
    }

    void drop()
    {
        // Only marks the client. The object stays in connected until sweep, because drop is often
        // called from inside the client's own methods.
        dead = true;
        output.clear();
        event.Release();
    }

    // The client has closed its end altogether (its hang-up may not be handled yet): nothing it
    // asked for can reach it any more.
    bool hungUp() const
    {
        if (dead)
            return true;
        // A zero timeout makes this a check, not a wait; with no events asked for, poll still
        // reports hang-up and error, which it always returns.
        pollfd p{event.lowlevel_fd(), 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
    }

    ControlSocket& owner;
    Event event;
    // Bytes of the line being collected, without its newline.
    std::string input;
    // Answers not yet accepted by send.
    std::string output;
    // Set by follow and never cleared: the client stays until it hangs up or is dropped for its
    // output.
    bool following = false;
    // Set while the rest of an over-long line is skipped.
    bool discarding = false;
    // The client's input has ended; its pending answers still go out.
    bool ended = false;
    // Set by drop; the methods then return without acting.
    bool dead = false;
};

// ---------------------------------------------------------------- the socket

ControlSocket::ControlSocket(Core& core) : core(core) {}

// Closing also removes the socket file while it is still the one this object bound.
ControlSocket::~ControlSocket()
{
    close();
}

bool ControlSocket::open(std::string const& where)
{
    std::string const prefix = "board: control socket " + where + ": ";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path of exactly sizeof sun_path
    // bytes is refused.
    if (where.empty() || where.size() >= sizeof address.sun_path) {
        std::cerr << prefix << "unusable path" << std::endl;
        return false;
    }
    std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
    sockaddr const* const sa = reinterpret_cast<sockaddr const*>(&address);

    struct stat st;
    // lstat rather than stat, so a symbolic link at the path is seen as a link, which is not a
    // socket, and is refused.
    if (::lstat(where.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            std::cerr << prefix << "something that is not a socket is in the way" << std::endl;
            return false;
        }
        // Only a socket nobody listens on any more is ours to replace.
        int const probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // The non-blocking probe connects at once or fails. ECONNREFUSED means the socket file has
        // no listener, success means another process serves it, and any other errno is reported as
        // it is.
        int const connected = probe >= 0 ? ::connect(probe, sa, sizeof address) : -1;
        // errno is read before close can change it; if socket failed, it holds socket's error.
        int const why = errno;
        if (probe >= 0)
            ::close(probe);
        if (connected == 0 || why != ECONNREFUSED) {
            std::cerr << prefix << (connected == 0 ? std::string("in use") : std::strerror(why)) << std::endl;
            return false;
        }
        if (::unlink(where.c_str()) != 0) {
            std::cerr << prefix << systemError("remove stale socket") << std::endl;
            return false;
        }
    } else if (errno != ENOENT) {
        std::cerr << prefix << std::strerror(errno) << std::endl;
        return false;
    }

    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.is_valid()) {
        std::cerr << prefix << systemError("socket") << std::endl;
        return false;
    }
    // Made 0600 from the start: there is no moment at which others may connect.
    mode_t const mask = ::umask(0177);
    int const bound = ::bind(s.lowlevel_fd(), sa, sizeof address);
    // errno is saved because umask is called before the bind error is reported.
    int const why = errno;
    ::umask(mask);
    if (bound != 0) {
        errno = why;
        std::cerr << prefix << systemError("bind") << std::endl;
        return false;
    }
    // A backlog of 8 pending connections. The second lstat records the identity of the file just
    // bound, which close compares before unlinking.
    if (::listen(s.lowlevel_fd(), 8) != 0 || ::lstat(where.c_str(), &st) != 0) {
        std::cerr << prefix << systemError("listen") << std::endl;
        ::unlink(where.c_str());
        return false;
    }
    // path, fileDev and fileIno feed close's check that the file at the path is still this
    // socket's.
    path = where;
    fileDev = st.st_dev;
    fileIno = st.st_ino;
    listening.Bind("board control socket", &ControlSocket::onAccept, this);
    listening.Schedule(std::move(s), POLLIN);
    // From here on, onTrace receives each trace line for the clients that follow.
    core.trace().listen(this);
    return true;
}

void ControlSocket::close()
{
    // Drops every client, forgets them, stops listening, and unlinks the socket file only if it is
    // still the same one.
    core.trace().unlisten(this);
    for (auto& c : connected)
        if (!c->dead)
            c->drop();
    // Clearing destroys every Client object.
    connected.clear();
    // Without a listening socket there is no file of this socket's to remove, e.g. after a failed
    // open or a second close.
    if (!listening.IsActive())
        return;
    listening.Release();
    // Someone may have put something else at the path since: that stays.
    struct stat st;
    // The device and inode recorded in open identify the file.
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == fileDev && st.st_ino == fileIno)
        ::unlink(path.c_str());
}

std::size_t ControlSocket::clients() const
{
    // Counts only clients not yet dropped, so dead ones still in connected hold no place under the
    // limit in onAccept.
    std::size_t n = 0;
    for (auto const& c : connected)
        if (!c->dead)
            ++n;
    return n;
}

void ControlSocket::sweep()
{
    // Moves the live clients into a new list and swaps it in; the dead ones are destroyed when
    // alive goes out of scope, and the rest keep their order.
    std::vector<std::unique_ptr<Client>> alive;
    for (auto& c : connected)
        if (!c->dead)
            alive.push_back(std::move(c));
    connected.swap(alive);
}

void ControlSocket::onAccept(int fd, short revents)
{
    // Other events on the listening socket, such as an error, accept nothing.
    if (!(revents & POLLIN))
        return;
    // Never nested in a client's own callback: the place to forget the clients that left.
    sweep();
    // Accepts until accept4 fails, normally with EAGAIN once the backlog is empty. Each accepted
    // socket is itself non-blocking, as Client's recv and send expect.
    for (;;) {
        Fd accepted(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!accepted.is_valid())
            return;
        // At the limit the list is cleaned once more before the newcomer is refused; this costs
        // one zero-timeout poll per client.
        if (clients() >= maxClients) {
            // Clients that have hung up since the last pass hold no place.
            for (auto& c : connected)
                if (!c->dead && c->hungUp())
                    c->drop();
            sweep();
        }
        // Still full: the newcomer gets one error line, sent without waiting, and is not kept.
        if (clients() >= maxClients) {
            static char const busy[] = "error too many clients\n";
            ssize_t const n = ::send(accepted.lowlevel_fd(), busy, sizeof busy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)n; // the client is closed whether it heard or not
            continue;
        }
        // The Client starts polling its socket in its constructor.
        connected.push_back(std::make_unique<Client>(*this, std::move(accepted)));
    }
}

void ControlSocket::onTrace(std::string const& line)
{
    // Each trace line goes to every following client; a follower whose pending output grows past
    // maxPending is dropped by queue.
    for (auto& c : connected)
        if (c->following && !c->dead)
            c->queue(line + "\n");
}

// ---------------------------------------------------------------- commands

std::string ControlSocket::halCommand(Hal& hal, std::vector<std::string> const& w)
{
    // w holds at least one word, because execute returns early on an empty line. Each branch
    // matches a command and a word count; a form that matches none ends in the unknown-command
    // error, so spi with five words is refused here.
    size_t const n = w.size();
    std::string const& command = w[0];
    unsigned long a = 0, b = 0, c = 0, d = 0;

    // clock only reports: the selected source and the count of clock selections the model has
    // seen.
    if (command == "clock" && n == 1)
        return "ok clock source " + std::to_string(hal.clockSource()) + " selects " +
               std::to_string(hal.counts().clock) + "\n";

    // Switches only whether the lines answer; the register values are kept either way.
    if (command == "spi" && n == 2 && (w[1] == "absent" || w[1] == "present")) {
        hal.bri().setPresent(w[1] == "present");
        return "ok spi " + w[1] + "\n";
    }

    // Port and register are plain decimal, while the value also takes hex. Without a value the
    // register is only shown; spi 2 10 0x0F sets register 10 of port 2 to 15 and answers with that
    // byte.
    if (command == "spi" && (n == 3 || n == 4)) {
        if (!parseNumber(w[1], BriLines::ports - 1, a))
            return error("bad port " + w[1] + " (0 to " + std::to_string(BriLines::ports - 1) + ")");
        if (!parseNumber(w[2], BriLines::registers - 1, b))
            return error("bad register " + w[2] + " (0 to " + std::to_string(BriLines::registers - 1) + ")");
        int const port = static_cast<int>(a), reg = static_cast<int>(b);
        if (n == 4) {
            if (!parseValue(w[3], 255, c))
                return error("bad value " + w[3] + " (0 to 255)");
            hal.bri().set(port, reg, static_cast<std::uint8_t>(c));
        }
        // The answer is read back from the registers after any write, so it shows what is stored.
        return "ok port " + w[1] + " register " + w[2] + " " + Hal::byteText(hal.bri().get(port, reg)) + "\n";
    }

    // The pattern runs over consecutive channel numbers from the bus's first one, and valid is
    // checked on first plus length.
    if (command == "bus" && n == 6 && w[1] == "pattern") {
        if (!parseNumber(w[2], 15, a))
            return error("bad bus " + w[2] + " (0 to 15)");
        if (!parseNumber(w[3], 127, b))
            return error("bad timeslot " + w[3] + " (0 to 127)");
        if (!parseNumber(w[4], 2048, c))
            return error("bad length " + w[4] + " (0 to 2048)");
        if (!parseNumber(w[5], 0xFFFFFFFFul, d))
            return error("bad seed " + w[5] + " (0 to 4294967295)");
        // Each bus spans 128 channel numbers after 8192: bus 2, timeslot 5 gives 8192 + 256 + 5 =
        // 8453, and LENGTH 10 then writes channels 8453 to 8462.
        std::int64_t const first = 8192 + 128 * static_cast<std::int64_t>(a) + static_cast<std::int64_t>(b);
        if (!TdmSwitch::valid(first + static_cast<std::int64_t>(c)))
            return error("past the last channel");
        // testPattern turns the seed and length into the bytes, and each byte is set on its
        // channel as a line value from outside the switch.
        std::vector<std::uint8_t> const bytes = TdmSwitch::testPattern(static_cast<std::uint32_t>(d), c);
        for (size_t i = 0; i < bytes.size(); ++i)
            hal.tdmSwitch().setLine(static_cast<std::int32_t>(first + static_cast<std::int64_t>(i)), bytes[i]);
        return "ok " + std::to_string(c) + " channels from " + std::to_string(first) + "\n";
    }

    // Both share one form: without a value they report, and with one they set and then report. dip
    // is shown through byteText, power as a decimal number.
    if ((command == "dip" || command == "power") && n <= 2) {
        bool const dip = command == "dip";
        if (n == 2) {
            if (!parseValue(w[1], 255, a))
                return error("bad value " + w[1] + " (0 to 255)");
            if (dip)
                hal.setDip(static_cast<std::uint8_t>(a));
            else
                hal.setPower(static_cast<std::uint8_t>(a));
        }
        return dip ? "ok dip " + Hal::byteText(hal.dip()) + "\n" : "ok power " + std::to_string(hal.power()) + "\n";
    }

    // line sets what a party outside the switch sends, and stuck sets what the channel reads
    // whatever is on it; none removes either. The answer is what the channel reads afterwards.
    if (command == "bus" && n == 4 && (w[1] == "line" || w[1] == "stuck")) {
        if (!parseNumber(w[2], TdmSwitch::channels - 1, a))
            return error("bad channel " + w[2] + " (0 to " + std::to_string(TdmSwitch::channels - 1) + ")");
        std::int32_t const channel = static_cast<std::int32_t>(a);
        bool const line = w[1] == "line";
        if (w[3] == "none") {
            if (line)
                hal.tdmSwitch().clearLine(channel);
            else
                hal.tdmSwitch().clearStuck(channel);
        } else if (!parseValue(w[3], 255, b)) {
            return error("bad value " + w[3] + " (0 to 255, or none)");
        } else if (line) {
            hal.tdmSwitch().setLine(channel, static_cast<std::uint8_t>(b));
        } else {
            hal.tdmSwitch().setStuck(channel, static_cast<std::uint8_t>(b));
        }
        return "ok channel " + w[2] + " reads " + Hal::byteText(hal.tdmSwitch().read(channel)) + "\n";
    }

    // Reached by a known command word with the wrong count or form of words.
    return error("unknown command or wrong words: " + command + " (help lists them)");
}

std::string ControlSocket::execute(std::string const& line, bool& follow)
{
    follow = false;
    std::istringstream split(line);
    std::vector<std::string> w;
    // Words are separated by any run of whitespace, so extra spaces and tabs never make empty
    // words.
    for (std::string word; split >> word;)
        w.push_back(word);
    if (w.empty())
        return "";
    std::string const& command = w[0];
    size_t const n = w.size();
    // Opens the server has ended by a plain close are ended here too.
    core.reap();

    // Command words are compared exactly, so case matters. Each branch also checks the word count
    // and otherwise falls through to a later branch or the final error.
    if (command == "help" && n == 1)
        return block(helpText);

    if (command == "devices" && n == 1) {
        std::ostringstream out;
        // One line per device: its path, its model's name, how many opens it has now and how many
        // it has had.
        for (Device* d : core.devices())
            out << d->path << " model=" << d->model->name() << " open=" << d->channels.size() << " opened=" << d->opened
                << "\n";
        return block(out.str());
    }

    if (command == "fds" && n == 1) {
        // Collected once, so every channel is matched against the same snapshot of the descriptor
        // table.
        auto const descriptors = socketDescriptors();
        std::ostringstream out;
        for (Device* d : core.devices()) {
            for (Channel* ch : d->channels) {
                out << ch->label() << " flags=" << openFlagsText(ch->flags()) << " fds=";
                auto it = descriptors.find(ch->inode());
                if (it == descriptors.end()) {
                    out << "none";
                } else {
                    for (size_t i = 0; i < it->second.size(); ++i)
                        out << (i ? "," : "") << it->second[i];
                }
                out << "\n";
            }
        }
        return block(out.str());
    }

    if (command == "inspect" && n == 2) {
        std::ostringstream out;
        // hdlc names the interface model rather than a device, so it is tested before the device
        // lookup.
        if (w[1] == "hdlc") {
            core.interfaceModel().inspect(out);
            return block(out.str());
        }
        Device* d = core.device(w[1]);
        if (!d)
            return error("no such device " + w[1]);
        out << "device " << d->path << "\n"
            << "model " << d->model->name() << "\n"
            << "open " << d->channels.size() << "\n"
            << "opened " << d->opened << "\n";
        for (Channel* ch : d->channels)
            out << "channel " << ch->label() << " flags=" << openFlagsText(ch->flags()) << "\n";
        // The model appends its own lines after the common ones.
        d->model->inspect(out);
        return block(out.str());
    }

    if (command == "output" && n == 2) {
        // output only reads, so a const view of the hal model suffices; the dynamic_cast fails if
        // the device at the hal path runs another model.
        Device* d = core.device(::Board::Hal::path);
        Hal const* hal = d ? dynamic_cast<Hal const*>(d->model) : nullptr;
        if (!hal)
            return error("no switch model on " + std::string(::Board::Hal::path));
        unsigned long channel = 0;
        if (!parseNumber(w[1], TdmSwitch::channels - 1, channel))
            return error("bad channel " + w[1] + " (0 to " + std::to_string(TdmSwitch::channels - 1) + ")");
        return "ok " + hal->outputText(static_cast<std::int32_t>(channel)) + "\n";
    }

    // All five share the hal model, and halCommand then checks their words.
    if (command == "spi" || command == "clock" || command == "bus" || command == "dip" || command == "power") {
        Device* d = core.device(::Board::Hal::path);
        Hal* hal = d ? dynamic_cast<Hal*>(d->model) : nullptr;
        if (!hal)
            return error("no hal model on " + std::string(::Board::Hal::path));
        return halCommand(*hal, w);
    }

    if (command == "trace" && n <= 2) {
        auto const& lines = core.trace().lines();
        // Without COUNT every kept line is returned. A COUNT above what is kept now also gives
        // them all: COUNT 50 with 20 kept starts at index 0.
        unsigned long count = lines.size();
        if (n == 2 && !parseNumber(w[1], Trace::kept, count))
            return error("bad count " + w[1]);
        std::string out;
        for (size_t i = lines.size() - std::min<size_t>(count, lines.size()); i < lines.size(); ++i)
            out += lines[i] + "\n";
        return block(out);
    }

    if (command == "follow" && n == 1) {
        // Not a block, so there is no closing dot, because the trace lines keep coming through
        // onTrace after the kept ones.
        follow = true;
        std::string out = "ok following\n";
        for (std::string const& l : core.trace().lines())
            out += l + "\n";
        return out;
    }

    if (command == "faults" && n == 1) {
        std::string out;
        for (Fault const& f : core.faults().armed())
            out += f.describe() + "\n";
        return block(out);
    }

    // An empty path asks the fault table to clear every fault; the answer gives how many went.
    if (command == "clear" && n <= 2)
        return "ok " + std::to_string(core.faults().clear(n == 2 ? w[1] : std::string())) + " cleared\n";

    if (command == "inject" && n >= 3) {
        std::string hex, record;
        // The hex may be split over several words, which are joined, so 01 02 ff and 0102ff give
        // the same three-byte record.
        for (size_t i = 2; i < n; ++i)
            hex += w[i];
        if (!parseHex(hex, record) || record.empty())
            return error("bad record " + hex);
        // A negative count means no device is at the path; otherwise it is how many opens took the
        // record.
        int const taken = core.inject(w[1], record);
        if (taken < 0)
            return error("no such device " + w[1]);
        return "ok " + std::to_string(taken) + " taken\n";
    }

    if (command == "detect" && (n == 3 || n == 4)) {
        Device* d = core.device(GetDTMFDevName());
        Dtmf const* tones = d ? dynamic_cast<Dtmf const*>(d->model) : nullptr;
        if (!tones)
            return error("no tone model on " + std::string(GetDTMFDevName()));
        // The stamp defaults to the clock as read now, before the words are parsed.
        unsigned long ts = 0, code = 0, stamp = Mux::milliseconds();
        if (!parseNumber(w[1], 0xFFFFFFFFul, ts))
            return error("bad timeslot " + w[1]);
        if (!parseNumber(w[2], 0xFFFFFFFFul, code))
            return error("bad code " + w[2]);
        if (n == 4 && !parseNumber(w[3], 0xFFFFFFFFul, stamp))
            return error("bad stamp " + w[3]);
        std::string record, why;
        // The tone model builds the record and may refuse it, giving the reason in why; an
        // accepted record then goes to every open of the DTMF device.
        if (!tones->eventRecord(static_cast<std::uint32_t>(ts), static_cast<std::uint32_t>(code),
                                static_cast<std::uint32_t>(stamp), record, why))
            return error(why);
        return "ok " + std::to_string(core.inject(d->path, record)) + " taken\n";
    }

    // The words are read left to right with next: PATH, then the kind's own words, then ERRNO for
    // open, ioctl and write, then an optional TIMES, and nothing after. For fail ioctl hdlc0 any
    // EBUSY 2, next goes from 3 to 4 past any, to 5 past EBUSY and to 6 past 2, which equals the
    // word count.
    if (command == "fail" && n >= 4) {
        std::string const& kind = w[1];
        Fault f;
        f.path = w[2];
        size_t next = 3;
        // PATH must name a device, or a status file for open, or an hdlc interface for ioctl.
        bool isDevice = core.device(f.path) != nullptr;
        if (kind == "open") {
            f.kind = Fault::Open;
            isDevice = isDevice || Core::statusPath(f.path);
        } else if (kind == "ioctl") {
            f.kind = Fault::Request;
            isDevice = isDevice || f.path.compare(0, 4, "hdlc") == 0;
            // With n at least 4, w[3] exists for every kind that reads it here.
            if (w[next] != "any") {
                f.anyWord = false;
                if (!parseWord(w[next], f.word))
                    return error("bad request word " + w[next]);
            }
            ++next;
        } else if (kind == "write") {
            f.kind = Fault::Write;
        } else if (kind == "read") {
            if (w[next] == "empty") {
                f.kind = Fault::ReadEmpty;
            } else if (w[next] == "short" && next + 1 < n) {
                f.kind = Fault::ReadShort;
                unsigned long length = 0;
                if (!parseNumber(w[next + 1], 65536, length))
                    return error("bad length " + w[next + 1]);
                f.length = length;
                ++next;
            } else {
                return error("usage: fail read PATH short LENGTH [TIMES] | fail read PATH empty [TIMES]");
            }
            ++next;
        } else {
            return error("no such fault " + kind + " (help lists them)");
        }
        if (!isDevice)
            return error("no such device " + f.path);
        bool const takesErrno = f.kind == Fault::Open || f.kind == Fault::Request || f.kind == Fault::Write;
        if (takesErrno) {
            // A parseErrno result of 0 counts as a bad errno, as does a missing word.
            if (next >= n || !(f.error = parseErrno(w[next])))
                return error("bad errno " + (next < n ? w[next] : std::string()));
            ++next;
        }
        if (next < n) {
            unsigned long times = 0;
            // TIMES must be 1 to maxTimes; without it, remaining keeps whatever Fault starts with.
            if (!parseNumber(w[next], maxTimes, times) || times == 0)
                return error("bad times " + w[next]);
            f.remaining = static_cast<int>(times);
            ++next;
        }
        if (next != n)
            return error("too many words (help lists the commands)");
        // The fault table can refuse a new fault when it is full.
        if (!core.faults().add(f))
            return error("too many faults armed (clear some)");
        return "ok " + f.describe() + "\n";
    }

    // The remaining commands are parsed by their own models, which get the whole word list.
    if (command == "trunk")
        return Maintenance::command(core, w);

    if (command == "cas")
        return E1Cas::command(core, w);

    // Line sockets go beside the control socket, whose directory is the board's own.
    std::string const directory = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    if (command == "mcc")
        return MccModel::command(core, w, directory);

    if (command == "mixer")
        return MixerModel::command(core, w);

    // status also gets the raw line, because its TEXT is the rest of the line with its spacing
    // kept.
    if (command == "status")
        return statusCommand(core, line, w);

    if (command == "time")
        return TimeSkip::command(w);

    if (command == "dsp-data")
        return DspDataModel::command(core, w, directory);

    // fail with fewer than four words lands here, because the branch above needs at least four.
    if (command == "fail")
        return error("usage: fail open|ioctl|write|read PATH ... (help lists them)");
    return error("unknown command or wrong words: " + command + " (help lists them)");
}

} // namespace Sim
} // namespace Board
