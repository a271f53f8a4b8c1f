#ifndef TESTS_SUPPORT_SYSCALL_TRACER_H
#define TESTS_SUPPORT_SYSCALL_TRACER_H
// Notes the system calls of a child process of the test, one call at a time, through ptrace:
// the count of calls a stretch of work makes, exactly, whatever the machine's load. The child
// is stopped when attached and between the runs; it goes on by itself when detached (or when
// the tracer goes) and is killed if the test process ends first.
//
// Waiting is bounded: a run that does not reach its mark in time stops with timedOut().
//
// Calls made from code of some libraries can be left out (LeaveOut): the sanitizers of the test
// build make calls of their own (their allocator's maps, their probes of memory), which belong
// to no code of ours.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class SyscallTracer {
public:
    using Clock = std::chrono::steady_clock;

    // One system call as the process entered it.
    struct Call {
        long nr;
        unsigned long long args[6];
    };
    using Mark = std::function<bool(Call const&)>;

    SyscallTracer() = default;
    SyscallTracer(SyscallTracer const&) = delete;
    SyscallTracer& operator=(SyscallTracer const&) = delete;
    ~SyscallTracer() { Detach(); }

    // Calls made from code of a library whose file name contains one of `names` are not noted
    // (given before Attach).
    void LeaveOut(std::vector<std::string> const& names) { leftOut = names; }

    // Takes the process (a child of the test) and stops it. Empty on success, else why not.
    std::string Attach(int process, int ms = 10000)
    {
        ReadMappings(process);
        if (::ptrace(PTRACE_SEIZE, process, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
            return std::string("ptrace(PTRACE_SEIZE): ") + std::strerror(errno);
        pid = process;
        if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0)
            return std::string("ptrace(PTRACE_INTERRUPT): ") + std::strerror(errno);
        // The first stop it makes: the interrupt, or a signal on its way.
        int status = 0;
        if (!Wait(status, Clock::now() + std::chrono::milliseconds(ms)))
            return "the process did not stop";
        if (!Stopped(status))
            return "the process ended";
        return "";
    }

    // Lets the process run and notes every system call it enters, until it has entered `marks`
    // calls that `isMark` accepts (the last one noted, the process stopped at its entry), it
    // ends, or ms pass.
    std::vector<Call> RunUntil(Mark const& isMark, unsigned marks, int ms = 10000)
    {
        std::vector<Call> calls;
        timedOut_ = false;
        Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(ms);
        unsigned seen = 0;
        while (pid > 0 && !ended_ && seen < marks) {
            if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pending))) != 0) {
                ended_ = true;
                break;
            }
            pending = 0;
            int status = 0;
            if (!Wait(status, deadline)) {
                timedOut_ = true;
                // Stop it again, so that it stays where the run ended.
                ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
                Wait(status, Clock::now() + std::chrono::seconds(10));
                Stopped(status);
                break;
            }
            if (!Stopped(status) || WSTOPSIG(status) != (SIGTRAP | 0x80))
                continue;
            __ptrace_syscall_info info;
            std::memset(&info, 0, sizeof info);
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0 ||
                info.op != PTRACE_SYSCALL_INFO_ENTRY)
                continue;
            if (LeftOut(info.instruction_pointer))
                continue;
            Call call{static_cast<long>(info.entry.nr), {}};
            for (int i = 0; i < 6; ++i)
                call.args[i] = info.entry.args[i];
            calls.push_back(call);
            if (isMark(call))
                ++seen;
        }
        return calls;
    }

    bool ended() const { return ended_; }
    bool timedOut() const { return timedOut_; }

    // Lets the process go on untraced.
    void Detach()
    {
        if (pid > 0 && !ended_)
            ::ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pending)));
        pid = -1;
    }

    // Splits the calls into the stretches that each begin with a mark; calls before the first
    // mark are left out.
    // The calls' numbers, stretch by stretch.
    static std::vector<std::vector<long>> Stretches(std::vector<Call> const& calls, Mark const& isMark)
    {
        std::vector<std::vector<long>> out;
        for (Call const& call : calls) {
            if (isMark(call))
                out.emplace_back();
            if (!out.empty())
                out.back().push_back(call.nr);
        }
        return out;
    }

private:
    struct Range {
        unsigned long long first, end;
    };

    // The code of the libraries left out, as the process has them mapped now.
    void ReadMappings(int process)
    {
        skipped.clear();
        if (leftOut.empty())
            return;
        std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::istringstream fields(line);
            std::string range, mode, offset, device, inode, path;
            fields >> range >> mode >> offset >> device >> inode >> path;
            if (mode.find('x') == std::string::npos)
                continue;
            for (std::string const& name : leftOut) {
                if (path.find(name) == std::string::npos)
                    continue;
                std::size_t const dash = range.find('-');
                skipped.push_back(Range{std::stoull(range.substr(0, dash), nullptr, 16),
                                        std::stoull(range.substr(dash + 1), nullptr, 16)});
            }
        }
    }

    bool LeftOut(unsigned long long ip) const
    {
        for (Range const& r : skipped)
            if (ip >= r.first && ip < r.end)
                return true;
        return false;
    }

    // Waits for the next change of the process; false when none came in time.
    bool Wait(int& status, Clock::time_point deadline)
    {
        sigset_t child, old;
        sigemptyset(&child);
        sigaddset(&child, SIGCHLD);
        ::pthread_sigmask(SIG_BLOCK, &child, &old);
        bool got = false;
        for (;;) {
            int const r = ::waitpid(pid, &status, WNOHANG | __WALL);
            if (r == pid) {
                got = true;
                break;
            }
            if (r < 0 && errno != EINTR) {
                // Nothing left to wait for: it is gone.
                status = 0;
                got = true;
                break;
            }
            auto const left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timespec wait{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
            ::sigtimedwait(&child, nullptr, &wait);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return got;
    }

    // True when the status is a stop; an end is noted, a signal on its way kept for the next
    // resume.
    bool Stopped(int status)
    {
        if (!WIFSTOPPED(status)) {
            ended_ = true;
            return false;
        }
        int const sig = WSTOPSIG(status);
        bool const event = (status >> 16) != 0;
        if (!event && sig != SIGTRAP && sig != (SIGTRAP | 0x80))
            pending = sig;
        return true;
    }

    std::vector<std::string> leftOut;
    std::vector<Range> skipped;
    int pid = -1;
    int pending = 0;
    bool ended_ = false;
    bool timedOut_ = false;
};

} // namespace testsupport

#endif
