#include "slots/t38.h"

#include "board/mcc.h"
#include "runtime/ext.h"
#include "runtime/fd.h"
#include "runtime/process.h"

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
    T38SoftFactory::instance()->Recount();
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
    T38SoftFactory::instance()->Recount();
    OnAbort(status);
}

// ---------------------------------------------------------------- factory

std::string T38SoftFactory::program = "/usr/local/sbin/t38";

T38SoftFactory* T38SoftFactory::instance()
{
    static T38SoftFactory factory;
    return &factory;
}

T38SoftFactory::T38SoftFactory()
{
    mCountOutput.Bind("T38SoftFactory::OnCountOutput", &T38SoftFactory::OnCountOutput, this);
    mCountWait.Bind(this, &T38SoftFactory::OnCountExit);
}

T38SoftFactory::~T38SoftFactory()
{
    if (mCountPid > 0)
        ::kill(mCountPid, SIGKILL);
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

    pid_t const pid = Linux::forkChild();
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
    Recount();
    // The server's own descriptor of the channel closes with `channel`; the daemon keeps its.
    return new T38SoftSlot(pid, timeslot);
}

void T38SoftFactory::Query(LGCP::Resources& resources)
{
    resources.set_t38_instances(mInstances);
    if (!counting())
        Recount();
}

// ---------------------------------------------------------------- the instance count

void T38SoftFactory::Recount()
{
    if (counting()) {
        mRecount = true;
        return;
    }
    mRecount = false;
    if (!StartCount()) {
        std::clog << "t38 daemon not found!" << std::endl;
        mInstances = 0;
    }
}

bool T38SoftFactory::StartCount()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    Fd output(ends[0]);
    Fd input(ends[1]);
    char const* const argv[] = {program.c_str(), "--num-of-instances", nullptr};
    pid_t const pid = Linux::forkChild();
    if (pid < 0)
        return false;
    if (pid == 0) {
        if (ends[1] != STDOUT_FILENO)
            ::dup2(ends[1], STDOUT_FILENO);
        else
            ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        ::execve(argv[0], const_cast<char* const*>(argv), environ);
        ::_exit(127);
    }
    input.close();
    output.NonBlock();
    mCountPid = pid;
    mCountLine.clear();
    mLineIn = false;
    mCountEnded = false;
    mCountOutput.Schedule(std::move(output), POLLIN);
    mCountWait.Attach(pid);
    mCountLimit.set(countLimitMs, &T38SoftFactory::OnCountLimit, this);
    return true;
}

void T38SoftFactory::OnCountOutput(int fd, short revents)
{
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    char buffer[countLineSize];
    for (;;) {
        std::size_t const room = countLineSize - mCountLine.size();
        ssize_t const n = ::read(fd, buffer, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n > 0)
            mCountLine.append(buffer, static_cast<std::size_t>(n));
        // The first line, as much of it as is read; the end of the output, or a failed read,
        // ends it too.
        if (n <= 0 || mCountLine.find('\n') != std::string::npos || mCountLine.size() >= countLineSize)
            break;
    }
    mLineIn = true;
    mCountOutput.Release();
    FinishCount();
}

void T38SoftFactory::OnCountExit(int)
{
    mCountEnded = true;
    FinishCount();
}

void T38SoftFactory::OnCountLimit(Timer*)
{
    std::clog << "t38: " << program << " --num-of-instances did not answer and end within " << countLimitMs
              << " ms, stopped" << std::endl;
    // A program already reaped (a child of its own still holds the pipe) is not signalled: its
    // number may belong to another process by now.
    if (!mCountEnded)
        ::kill(mCountPid, SIGKILL);
    // Its end is reaped without a waiter; whatever it said so far is its answer.
    mCountWait.Detach();
    mCountOutput.Release();
    mLineIn = true;
    mCountEnded = true;
    FinishCount();
}

void T38SoftFactory::FinishCount()
{
    if (!mLineIn || !mCountEnded)
        return;
    mCountLimit.reset();
    mCountPid = -1;
    std::size_t const end = mCountLine.find('\n');
    if (mCountLine.empty()) {
        std::clog << "t38: can't detect T38 resources" << std::endl;
        mInstances = 0;
    } else {
        mInstances = std::atoi(mCountLine.substr(0, end).c_str());
    }
    if (mRecount)
        Recount();
}
