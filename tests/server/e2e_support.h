#ifndef TESTS_SERVER_E2E_SUPPORT_H
#define TESTS_SERVER_E2E_SUPPORT_H
// Helpers of the end-to-end tests, which run the real server program.
//
// The test process itself moves into private mount and network namespaces (unshare(2), as root)
// before its first server starts, so that the test and every server it starts share one
// loopback of their own and one view of the file system: the server's fixed paths
// (/var/run/server.pid, /var/log/server-status, /usr/local/etc/server.conf) lie on fresh tmpfs
// mounts made for each test, and nothing reaches the machine's own files, ports or log daemon.
// The mounts are private, so they vanish with the process.
//
// Every wait is bounded by a deadline and waits for a condition (a line, a frame, an exit),
// never for an amount of time.

#include "ctrl_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Generous for a sanitized build on a busy machine; a passing test never waits this long.
constexpr int kDeadlineMs = 10000;

inline int remainingMs(Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

inline Clock::time_point deadlineIn(int ms = kDeadlineMs)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// ---- the sandbox

inline std::string systemError(char const* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Once per process: private mount and network namespaces, loopback up, and the log daemon's
// socket (when the machine has one) covered, so that a daemonised server logs nowhere.
// Empty on success, else why not.
inline std::string enterNamespaces()
{
    static std::string const outcome = []() -> std::string {
        if (::geteuid() != 0)
            return "not root";
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            return systemError("unshare");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return systemError("private mounts");
        int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool const up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
        std::string const why = up ? "" : systemError("loopback up");
        if (s >= 0)
            ::close(s);
        if (!up)
            return why;
        struct stat st;
        if (::lstat("/dev/log", &st) == 0 && ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            return systemError("cover /dev/log");
        return "";
    }();
    return outcome;
}

// Fresh, empty tmpfs mounts over /var (so /var/run, /var/log and /var/monitoring are the test's
// own, whether or not the machine has them) and /usr/local/etc, for the life of the object.
class Sandbox {
public:
    Sandbox() = default;
    Sandbox(Sandbox const&) = delete;
    Sandbox& operator=(Sandbox const&) = delete;
    ~Sandbox()
    {
        for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
    }

    // Empty on success, else why not.
    std::string Enter()
    {
        std::string const why = enterNamespaces();
        if (!why.empty())
            return why;
        if (!Tmpfs("/var"))
            return systemError("tmpfs over /var");
        for (char const* dir : {"/var/run", "/var/log", "/var/monitoring", "/var/tmp"})
            if (::mkdir(dir, 0755) != 0)
                return systemError(dir);
        struct stat st;
        if (::stat("/usr/local/etc", &st) == 0) {
            if (!Tmpfs("/usr/local/etc"))
                return systemError("tmpfs over /usr/local/etc");
        } else if (!Tmpfs("/usr/local") || ::mkdir("/usr/local/etc", 0755) != 0) {
            return systemError("tmpfs over /usr/local");
        }
        return "";
    }

private:
    bool Tmpfs(char const* path)
    {
        if (::mount("none", path, "tmpfs", 0, "mode=0755") != 0)
            return false;
        mounted.push_back(path);
        return true;
    }

    std::vector<std::string> mounted;
};

inline void writeFile(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline bool readFile(std::string const& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

inline bool exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// ---- the server process

// The server program started with the given arguments; its standard output and error are
// collected. A process still running at destruction is killed.
class ServerProcess {
public:
    enum Stream { Out, Err };

    ServerProcess() = default;
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;
    ~ServerProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (Pipe& p : pipes)
            if (p.fd >= 0)
                ::close(p.fd);
    }

    void Start(std::vector<std::string> const& args)
    {
        int out[2], err[2];
        ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
        ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
        std::vector<std::string> words{SERVER_BINARY};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);

        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int const null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        pipes[Out].fd = out[0];
        pipes[Err].fd = err[0];
    }

    int Pid() const { return pid; }
    void Signal(int sig) { ASSERT_EQ(0, ::kill(pid, sig)); }

    // Everything the stream has carried so far.
    std::string const& Text(Stream s)
    {
        Collect(0);
        return pipes[s].text;
    }

    // Waits until a line of the stream contains `what`.
    bool WaitFor(Stream s, std::string const& what, int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        for (;;) {
            if (HasLine(s, what))
                return true;
            if (Done() || Clock::now() >= deadline)
                return false;
            Collect(remainingMs(deadline));
        }
    }

    // Waits for the end of the process: both streams closed, then its status (-1 when it did not
    // end in time; it is killed then).
    int WaitExit(int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        while (!Done() && Clock::now() < deadline)
            Collect(remainingMs(deadline));
        if (!Done()) {
            ADD_FAILURE() << "the server did not end; output:\n" << pipes[Out].text << pipes[Err].text;
            return -1;
        }
        int status = 0;
        EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
        pid = -1;
        return status;
    }

private:
    struct Pipe {
        int fd = -1;
        std::string text;
    };

    bool Done() const { return pipes[Out].fd < 0 && pipes[Err].fd < 0; }

    bool HasLine(Stream s, std::string const& what) const
    {
        std::istringstream lines(pipes[s].text);
        std::string line;
        while (std::getline(lines, line))
            if (line.find(what) != std::string::npos && !lines.eof())
                return true;
        return false;
    }

    // Reads what has arrived, waiting up to ms for something to arrive.
    void Collect(int ms)
    {
        pollfd fds[2];
        nfds_t n = 0;
        Pipe* owners[2];
        for (Pipe& p : pipes) {
            if (p.fd < 0)
                continue;
            fds[n] = pollfd{p.fd, POLLIN, 0};
            owners[n++] = &p;
        }
        if (n == 0 || ::poll(fds, n, ms) <= 0)
            return;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            char chunk[4096];
            ssize_t const got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                owners[i]->text.append(chunk, static_cast<size_t>(got));
            } else {
                ::close(owners[i]->fd);
                owners[i]->fd = -1;
            }
        }
    }

    int pid = -1;
    Pipe pipes[2];
};

// ---- the controller

// A controller on loopback: TPKT frames over one TCP connection.
class Controller {
public:
    Controller() = default;
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;
    ~Controller() { Close(); }

    // Connects to the port, trying again while nothing listens there yet.
    bool Connect(unsigned short port, int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        for (;;) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                int const on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                return true;
            }
            int const why = errno;
            Close();
            if (why != ECONNREFUSED || Clock::now() >= deadline)
                return false;
            // The listener comes up just after the start line; look again shortly.
            ::poll(nullptr, 0, 5);
        }
    }

    void Close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void SendRaw(std::string const& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
    void Send(std::string const& body) { SendRaw(ctrltest::tpkt(body)); }
    void Send(LGCP::Message const& m) { Send(ctrltest::encode(m)); }

    // The next whole frame, header included; empty when the connection closed or nothing came.
    std::string ReceiveRaw(int ms = kDeadlineMs)
    {
        auto const deadline = deadlineIn(ms);
        while (!Complete()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, remainingMs(deadline)) <= 0)
                return "";
            char chunk[4096];
            ssize_t const n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) {
                closed = true;
                return "";
            }
            pending.append(chunk, static_cast<size_t>(n));
        }
        size_t const length = FrameLength();
        std::string frame = pending.substr(0, length);
        pending.erase(0, length);
        return frame;
    }

    // The next frame summed up ("seq 7, no slot, success"), or "nothing" / "closed".
    std::string Receive(int ms = kDeadlineMs)
    {
        std::string const frame = ReceiveRaw(ms);
        if (frame.empty())
            return closed ? "closed" : "nothing";
        LGCP::Message m;
        if (frame[0] != 3 || !ctrltest::decode(frame.substr(4), m))
            return "undecodable " + ctrltest::hex(frame);
        return ctrltest::summary(m);
    }

    std::string Request(LGCP::Message const& m)
    {
        Send(m);
        return Receive();
    }

    // True when the server closes the connection before the deadline.
    bool WaitClosed(int ms = kDeadlineMs)
    {
        std::string const frame = ReceiveRaw(ms);
        return frame.empty() && closed;
    }

    // Two pings answered in turn: whatever the server's loop had to do when the first was sent
    // is done by the time the second is answered.
    void Barrier()
    {
        for (int seq : {90001, 90002})
            ASSERT_EQ("seq " + std::to_string(seq) + ", no slot, success", Request(ctrltest::ping(seq)));
    }

private:
    size_t FrameLength() const
    {
        return (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
    }
    bool Complete() const { return pending.size() >= 4 && pending.size() >= FrameLength(); }

    int fd = -1;
    bool closed = false;
    std::string pending;
};

// Waits for the end of a process that is not a child of the test (a daemon).
inline bool waitGone(int pid, int ms = kDeadlineMs)
{
    int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    bool const gone = ::poll(&p, 1, ms) == 1;
    ::close(pidfd);
    return gone;
}

} // namespace e2e

#endif
