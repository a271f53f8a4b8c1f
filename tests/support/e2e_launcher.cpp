/*
 * Implements the end-to-end harness: deadline helpers, a bounded connect retry, a once-per-process
 * move into private mount and network namespaces with tmpfs folders, file helpers, a forked server
 * whose standard output and error are gathered through pipes, and a launcher that writes the
 * configuration and waits for the start line. Output is read only while a caller waits (Text,
 * WaitFor, WaitExit), each wait polling against a steady-clock deadline. Sandbox::Enter must come
 * before ServerProcess::Start, since the child inherits the namespaces and mounts at fork.
 */
#include "tests/support/e2e_launcher.h"

#include "infra/version.h"

#include <fcntl.h>
#include <net/if.h>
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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef SERVER_BINARY
#error "SERVER_BINARY: the server program the end-to-end tests start"
#endif

namespace e2e {

int remainingMs(Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at zero so a passed deadline gives poll a zero timeout; a negative one would make
    // poll wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

Clock::time_point deadlineIn(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

std::string systemError(char const* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

int connectWithin(sockaddr const* address, socklen_t size, std::initializer_list<int> notYet, int ms)
{
    auto const deadline = deadlineIn(ms);
    for (;;) {
        // A fresh socket for every try, as the state of a socket after a failed connect is
        // unspecified.
        int const fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, address, size) == 0)
            return fd;
        // Saved before close, which may overwrite errno.
        int const why = errno;
        ::close(fd);
        // Only the errors listed in notYet are retried, with a 5 ms pause from a poll on no
        // descriptors; any other error ends at once.
        if (std::find(notYet.begin(), notYet.end(), why) == notYet.end() || Clock::now() >= deadline)
            return -1;
        ::poll(nullptr, 0, 5);
    }
}

bool inCI()
{
    char const* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// ---------------------------------------------------------------- the sandbox

std::string enterNamespaces()
{
    // A function-local static, so the lambda runs once per process; every later call, including
    // from other tests, gets the same outcome, failure included, without retrying.
    static std::string const outcome = []() -> std::string {
        if (::geteuid() != 0)
            return "not root";
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            return systemError("unshare");
        // Making every mount private, recursively, keeps the tmpfs mounts made later from
        // propagating to the machine's mount namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return systemError("private mounts");
        int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        // The comma expression sets IFF_UP on the flags just read and writes them back, only when
        // the read succeeded, because loopback starts down in a new network namespace.
        bool const up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &request) == 0);
        // The errno text is taken before close can change errno.
        std::string const why = up ? "" : systemError("loopback up");
        if (s >= 0)
            ::close(s);
        if (!up)
            return why;
        struct stat st;
        // Only when /dev/log exists is /dev/null bound over it, so a daemon's log socket leads
        // nowhere.
        if (::lstat("/dev/log", &st) == 0 && ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            return systemError("cover /dev/log");
        return "";
    }();
    return outcome;
}

Sandbox::~Sandbox()
{
    // Undone in reverse order of mounting; MNT_DETACH detaches even a busy mount, and failures are
    // ignored.
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
}

std::string Sandbox::Enter()
{
    std::string const why = enterNamespaces();
    if (!why.empty())
        return why;
    // The mkdir calls below work on the fresh empty tmpfs; mounts made before any later failure
    // stay in `mounted` and are undone by the destructor.
    if (!Tmpfs("/var"))
        return systemError("tmpfs over /var");
    for (char const* dir : {"/var/run", "/var/log", "/var/monitoring", "/var/tmp"})
        if (::mkdir(dir, 0755) != 0)
            return systemError(dir);
    // All of /usr/local: the configuration folder, the folders of the child programs the server
    // runs and the voice phrases are the test's own.
    if (!Tmpfs("/usr/local"))
        return systemError("tmpfs over /usr/local");
    for (char const* dir : {"/usr/local/etc", "/usr/local/bin", "/usr/local/sbin", "/usr/local/voice"})
        if (::mkdir(dir, 0755) != 0)
            return systemError(dir);
    return "";
}

bool Sandbox::Tmpfs(char const* path)
{
    if (::mount("none", path, "tmpfs", 0, "mode=0755") != 0)
        return false;
    // Recorded only on success, so the destructor unmounts just what this object mounted.
    mounted.push_back(path);
    return true;
}

::testing::AssertionResult installProgram(std::string const& from, std::string const& to)
{
    std::string text;
    if (!readFile(from, text))
        return ::testing::AssertionFailure() << "cannot read " << from;
    // writeFile reports a failed write through EXPECT_TRUE, not a return value, so chmod still
    // runs after it.
    writeFile(to, text);
    if (::chmod(to.c_str(), 0755) != 0)
        return ::testing::AssertionFailure() << systemError(to.c_str());
    return ::testing::AssertionSuccess();
}

void writeFile(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good()) << path;
}

bool readFile(std::string const& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool waitGone(int pid, int ms)
{
    // A pidfd becomes readable when the process ends, which works for a process that is not a
    // child, where waitpid cannot; ESRCH means it is already gone.
    int const pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    bool const gone = ::poll(&p, 1, ms) == 1;
    ::close(pidfd);
    return gone;
}

// ---------------------------------------------------------------- the server process

ServerProcess::~ServerProcess()
{
    // SIGKILL, then waitpid to reap the child.
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (Pipe& p : pipes)
        if (p.fd >= 0)
            ::close(p.fd);
}

void ServerProcess::Start(std::vector<std::string> const& args)
{
    int out[2], err[2];
    // Close-on-exec on all four ends: dup2 in the child clears it only on the copies 0 to 2, so
    // the server inherits no other pipe end.
    ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, ::pipe2(err, O_CLOEXEC));
    // argv points into the buffers of `words`, which stay alive until execv in the child.
    std::vector<std::string> words{program.empty() ? std::string(SERVER_BINARY) : program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(&w[0]);
    argv.push_back(nullptr);

    pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reads standard input from /dev/null; _exit(127) on a failed exec skips the
        // atexit handlers inherited from the test process.
        int const null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, each pipe reaches end of file once the server and
    // whatever inherited them close it, which is what Done() waits for.
    pipes[Out].fd = out[0];
    pipes[Err].fd = err[0];
}

void ServerProcess::Signal(int sig)
{
    ASSERT_EQ(0, ::kill(pid, sig));
}

std::string const& ServerProcess::Text(Stream s)
{
    // A zero timeout: only data already waiting is read, at most one 4096-byte chunk per stream.
    Collect(0);
    return pipes[s].text;
}

bool ServerProcess::WaitFor(Stream s, std::string const& what, int ms)
{
    auto const deadline = deadlineIn(ms);
    for (;;) {
        if (HasLine(s, what))
            return true;
        // With both pipes at end of file no more text can arrive, so an exited server ends the
        // wait early.
        if (Done() || Clock::now() >= deadline)
            return false;
        Collect(remainingMs(deadline));
    }
}

int ServerProcess::WaitExit(int ms)
{
    auto const deadline = deadlineIn(ms);
    // Done means both pipes reached end of file, not that the process ended; the waitpid below
    // then blocks until it does.
    while (!Done() && Clock::now() < deadline)
        Collect(remainingMs(deadline));
    if (!Done()) {
        ADD_FAILURE() << "the server did not end; output:\n" << pipes[Out].text << pipes[Err].text;
        // The pid is kept, so the destructor still kills and reaps the server.
        return -1;
    }
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    // Reset so the destructor does not signal a reaped pid.
    pid = -1;
    return status;
}

bool ServerProcess::HasLine(Stream s, std::string const& what) const
{
    std::istringstream lines(pipes[s].text);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(what) != std::string::npos && !lines.eof())
            return true;
    return false;
}

void ServerProcess::Collect(int ms)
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
    // Returns on a timeout or a poll error such as EINTR, leaving the caller's loop to recheck its
    // deadline.
    if (n == 0 || ::poll(fds, n, ms) <= 0)
        return;
    for (nfds_t i = 0; i < n; ++i) {
        if (!fds[i].revents)
            continue;
        char chunk[4096];
        ssize_t const got = ::read(fds[i].fd, chunk, sizeof chunk);
        // A hang-up still delivers the remaining data first; only a read of 0 (end of file) or an
        // error closes the pipe and marks it -1.
        if (got > 0) {
            owners[i]->text.append(chunk, static_cast<size_t>(got));
        } else {
            ::close(owners[i]->fd);
            owners[i]->fd = -1;
        }
    }
}

// ---------------------------------------------------------------- the launcher

std::string Launcher::StartLine(int port)
{
    std::ostringstream os;
    os << "Starting server [" << Version::current << "], port=" << port;
    return os.str();
}

::testing::AssertionResult Launcher::Start(std::vector<std::string> const& args, char const* config, int port)
{
    // Needs the sandbox entered, so that /usr/local/etc exists.
    if (config)
        writeFile(kConfigFile, config);
    server.Start(args);
    if (!server.WaitFor(ServerProcess::Out, StartLine(port)))
        return ::testing::AssertionFailure() << "no start line; output:\n"
                                             << server.Text(ServerProcess::Out) << server.Text(ServerProcess::Err);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Launcher::Stop()
{
    if (server.Pid() <= 0)
        return ::testing::AssertionFailure() << "no server running";
    server.Signal(SIGTERM);
    int const status = server.WaitExit();
    // A timed-out WaitExit gives -1, all bits set, so WIFEXITED is false and it counts as a
    // failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the server ended with status " << status << "; errors:\n"
                                             << server.Text(ServerProcess::Err);
    return ::testing::AssertionSuccess();
}

} // namespace e2e
