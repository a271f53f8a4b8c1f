#include "slots/t38.h"

#include "board/mcc.h"
#include "runtime/ext.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

extern char** environ;

namespace {

char const* const mccDevice = "/dev/mcc/ctl";

// What a child does when the daemon cannot be executed; the server sees the exit code 237.
constexpr int execFailed = 1005;

// The count program's first line is read up to this many characters.
constexpr std::size_t countLineSize = 31;

using SteadyClock = std::chrono::steady_clock;

int msUntil(SteadyClock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The first line the program writes to its standard output, read for at most `limitMs`; the
// program is reaped here, killed when it has not ended in that time. False when no line came
// (nothing written, or nothing by the deadline); `started` false when it could not be started.
//
// SIGCHLD stays blocked meanwhile, so that the process's child-exit service does not reap this
// child under our feet. Exits of other children are not lost: a SIGCHLD the wait took is raised
// again before the mask is restored, and the service then reaps whatever has ended.
bool firstLine(std::string const& program, int limitMs, std::string& line, bool& started, bool& timedOut)
{
    line.clear();
    started = false;
    timedOut = false;
    SteadyClock::time_point const deadline = SteadyClock::now() + std::chrono::milliseconds(limitMs);

    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &chld, &old);
    bool taken = false; // a SIGCHLD was taken by the wait below: it may have been another child's
    auto restore = [&] {
        if (taken)
            ::raise(SIGCHLD);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
    };

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        restore();
        return false;
    }
    char const* const argv[] = {program.c_str(), "--num-of-instances", nullptr};
    pid_t const pid = ::fork();
    if (pid < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        restore();
        return false;
    }
    if (pid == 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ends[1] != STDOUT_FILENO)
            ::dup2(ends[1], STDOUT_FILENO);
        else
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        ::execve(argv[0], const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    started = true;
    ::close(ends[1]);

    char buffer[countLineSize];
    std::size_t got = 0;
    while (got < countLineSize) {
        pollfd p{ends[0], POLLIN, 0};
        int const ready = ::poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        ssize_t const n = ::read(ends[0], buffer + got, countLineSize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bool const newline = std::find(buffer + got, buffer + got + n, '\n') != buffer + got + n;
        got += static_cast<std::size_t>(n);
        if (newline)
            break;
    }
    ::close(ends[0]);

    // The program has until the deadline to end; then it is killed. Either way it is reaped now.
    int status = 0;
    for (;;) {
        pid_t const r = ::waitpid(pid, &status, WNOHANG);
        if (r != 0)
            break;
        int const left = msUntil(deadline);
        if (left == 0) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        timespec wait{left / 1000, (left % 1000) * 1000000L};
        if (::sigtimedwait(&chld, nullptr, &wait) == SIGCHLD)
            taken = true;
    }
    restore();

    std::string const text(buffer, got);
    std::size_t const end = text.find('\n');
    if (got == 0)
        return false;
    line = text.substr(0, end);
    return true;
}

} // namespace

// ---------------------------------------------------------------- slot

T38SoftSlot::T38SoftSlot(int pid, int timeslot) : mPid(pid), mTimeslot(timeslot)
{
    mWait.Bind(this, &T38SoftSlot::OnT38Terminate);
    mWait.Attach(mPid);
}

T38SoftSlot::~T38SoftSlot() = default;

void T38SoftSlot::PutHeader(std::ostream& os) const
{
    Put(os);
    os << ": ";
}

void T38SoftSlot::IAfterCreate()
{
    OnChangeOutputStream(true);
    OnChangeInputStream(true);
}

bool T38SoftSlot::IBeforeDestroy()
{
    // The slot goes at once; the daemon's later exit is reaped without a waiter.
    if (mPid > 0)
        ::kill(mPid, SIGTERM);
    return true;
}

bool T38SoftSlot::IOnOutputStream()
{
    return true;
}

bool T38SoftSlot::IOnInputStream()
{
    return true;
}

int T38SoftSlot::IGetTransmitChannel()
{
    return mTimeslot;
}

int T38SoftSlot::IGetReceiveChannel()
{
    return mTimeslot;
}

char const* T38SoftSlot::GetName() const
{
    return "t38 soft";
}

void T38SoftSlot::OnT38Terminate(int status)
{
    if (WIFEXITED(status))
        std::clog << ext::header(this) << "t38 daemon terminated with code=" << WEXITSTATUS(status) << std::endl;
    else
        std::clog << ext::header(this) << "t38 daemon terminated by signal=" << (status & 0x7F) << std::endl;
    mPid = -1;
    OnAbort(status);
}

// ---------------------------------------------------------------- factory

std::string T38SoftFactory::program = "/usr/local/sbin/t38";

T38SoftFactory* T38SoftFactory::instance()
{
    static T38SoftFactory factory;
    return &factory;
}

char const* T38SoftFactory::GetName() const
{
    return "T.38 soft";
}

void T38SoftFactory::PutHeader(std::ostream& os) const
{
    os << "t38soft: ";
}

bool T38SoftFactory::Arguments(LGCP::view::T38Soft::ConstRef params, std::vector<std::string>& argv,
                               std::size_t& remote)
{
    argv.clear();
    TERM::view::HostAddress::ConstRef const dhost = params.get_dhost();
    std::string const& address = dhost.get_iaddr();
    // Formatted into a bounded buffer: the address comes from the controller, and a remote text
    // cut short would send the daemon's faxes to some other host.
    char text[maxRemote + 1];
    int const n = std::snprintf(text, sizeof text, "%s/%d/%d", address.c_str(),
                                static_cast<int>(dhost.get_port().getValue()),
                                static_cast<int>(params.get_shost().get_port().getValue()));
    remote = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (n < 0 || remote > maxRemote)
        return false;
    argv = {program, "--child", "--remote", text};
    auto const& args = params.get_args();
    // The last entry of the vector is the closing null.
    for (std::size_t i = 0; i < args.size() && argv.size() < maxArgv - 1; ++i)
        argv.push_back(static_cast<std::string const&>(args[i]));
    return true;
}

Slot* T38SoftFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.t38soft_isSelected())
        return nullptr;
    LGCP::view::T38Soft::ConstRef const t38 = params.get_t38soft();

    // The command line first: a create that cannot have one takes no channel.
    std::vector<std::string> args;
    std::size_t remote = 0;
    if (!Arguments(t38, args, remote)) {
        std::cerr << ext::header(this) << "T38SoftFactory::INewSlot - remote address too long [" << remote
                  << " characters, at most " << maxRemote << "], create refused" << std::endl;
        return nullptr;
    }

    Fd channel(Board::open(mccDevice, O_RDWR | O_CLOEXEC));
    if (!channel.is_valid()) {
        int const error = errno;
        std::cerr << ext::header(this) << "T38SoftFactory::INewSlot - FAIL to open <" << mccDevice << "> [" << error
                  << "]" << std::endl;
        return nullptr;
    }
    Board::mcc_allocate a;
    a.type = Board::MCC_TYPE_TRANSPARENT;
    a.rxPacketSize = t38.get_rx_packet_size().getValue();
    a.rxThreshold = t38.get_rx_threshold().getValue();
    a.txThreshold = t38.get_tx_threshold().getValue();
    std::uint8_t record[Board::mccAllocateSize];
    Board::pack(a, record);
    if (Board::ioctl(channel.lowlevel_fd(), Board::MCC_ALLOCATE, record) < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "T38SoftFactory::INewSlot - FAIL to ioctl MCC_ALLOCATE [" << error << "]"
                  << std::endl;
        return nullptr;
    }
    int const timeslot = Board::ioctl(channel.lowlevel_fd(), Board::MCC_TIMESLOT, nullptr);
    if (timeslot < 0) {
        int const error = errno;
        std::cerr << ext::header(this) << "T38SoftFactory::INewSlot - FAIL to ioctl MCC_TIMESLOT [" << error << "]"
                  << std::endl;
        return nullptr;
    }

    std::clog << ext::header(this) << "args for run t38 daemon:" << std::endl;
    for (std::size_t i = 0; i < args.size(); ++i)
        std::clog << ext::header(this) << "arg[" << i << "]=" << args[i] << std::endl;

    // Everything the child needs is made before the fork: it only moves descriptors and execs.
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int const fd = channel.lowlevel_fd();

    pid_t const pid = ::fork();
    if (pid < 0)
        return nullptr;
    if (pid == 0) {
        // The channel becomes the daemon's standard input, the one descriptor it keeps.
        if (fd != STDIN_FILENO)
            ::dup2(fd, STDIN_FILENO);
        else
            ::fcntl(STDIN_FILENO, F_SETFD, 0);
        ::execve(argv[0], argv.data(), environ);
        // Not exit(): the child must not run the server's exit handlers or flush its buffers.
        ::_exit(execFailed);
    }

    std::clog << ext::header(this) << "t38 daemon[" << pid << "] successfully started" << std::endl;
    // The server's own descriptor of the channel closes with `channel`; the daemon keeps its.
    return new T38SoftSlot(pid, timeslot);
}

void T38SoftFactory::Query(LGCP::Resources& resources)
{
    resources.set_t38_instances(QueryNumOfInstances());
}

int T38SoftFactory::QueryNumOfInstances()
{
    std::string line;
    bool started = false;
    bool timedOut = false;
    bool const answered = firstLine(program, countLimitMs, line, started, timedOut);
    if (!started) {
        std::clog << "t38 daemon not found!" << std::endl;
        return 0;
    }
    if (timedOut)
        std::clog << "t38: " << program << " --num-of-instances did not answer and end within " << countLimitMs
                  << " ms, stopped" << std::endl;
    if (!answered) {
        std::clog << "t38: can't detect T38 resources" << std::endl;
        return 0;
    }
    return std::atoi(line.c_str());
}
