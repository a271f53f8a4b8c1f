#ifndef TESTS_SUPPORT_E2E_LAUNCHER_H
#define TESTS_SUPPORT_E2E_LAUNCHER_H
// The end-to-end launcher: runs the real server program (of the simulated-board build) in
// private mount and network namespaces with a configuration file of the test's own.
//
// The test process itself moves into the namespaces (unshare(2), as root) before its first
// server starts, so that the test and every server it starts share one loopback of their own
// and one view of the file system: the server's fixed folders (/var/run, /var/log,
// /var/monitoring, /usr/local/etc) lie on fresh tmpfs mounts made for each test, and nothing
// reaches the machine's own files, ports or log daemon. The mounts are private, so they vanish
// with the process. A test that cannot have its namespaces fails when the environment variable
// CI is "true" (CI runs as root) and is skipped elsewhere, with the reason either way
// (E2E_REQUIRE_SANDBOX).
//
// Every wait is bounded by a deadline and waits for a condition (a line, a frame, an exit),
// never for an amount of time.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Generous for a sanitized build on a busy machine; a passing test never waits this long.
constexpr int kDeadlineMs = 10000;

int remainingMs(Clock::time_point deadline);
Clock::time_point deadlineIn(int ms = kDeadlineMs);

// "<what>: <the errno text>".
std::string systemError(char const* what);

// A stream socket (close-on-exec) connected to `address`; while the connect fails with one of
// `notYet` (nothing listens there yet) it is tried again every few ms until `ms` have passed.
// -1 when it fails otherwise or in time.
int connectWithin(sockaddr const* address, socklen_t size, std::initializer_list<int> notYet, int ms = kDeadlineMs);

// ---- the sandbox

// Once per process: private mount and network namespaces, loopback up, and the log daemon's
// socket (when the machine has one) covered, so that a daemonised server logs nowhere.
// Empty on success, else why not.
std::string enterNamespaces();

// True when the tests run in CI, where every end-to-end test must run.
bool inCI();

// Fresh, empty tmpfs mounts over /var (so /var/run, /var/log, /var/monitoring and /var/tmp are
// the test's own) and /usr/local (with empty etc, bin, sbin and voice folders), for the life of
// the object.
class Sandbox {
public:
    Sandbox() = default;
    Sandbox(Sandbox const&) = delete;
    Sandbox& operator=(Sandbox const&) = delete;
    ~Sandbox();

    // Empty on success, else why not.
    std::string Enter();

private:
    bool Tmpfs(char const* path);

    std::vector<std::string> mounted;
};

// Enters the sandbox, or ends the test: a failure in CI, a skip elsewhere.
#define E2E_REQUIRE_SANDBOX(sandbox)                                                          \
    do {                                                                                       \
        std::string const e2eWhyNot_ = (sandbox).Enter();                                      \
        if (!e2eWhyNot_.empty()) {                                                             \
            if (::e2e::inCI())                                                                 \
                FAIL() << "the end-to-end sandbox cannot be made: " << e2eWhyNot_;             \
            else                                                                               \
                GTEST_SKIP() << "the end-to-end sandbox cannot be made: " << e2eWhyNot_;       \
        }                                                                                      \
    } while (0)

void writeFile(std::string const& path, std::string const& text);
// Copies a program (a stand-in of the board's child programs, from kStandinDir) to `to`, which
// then is executable.
::testing::AssertionResult installProgram(std::string const& from, std::string const& to);
bool readFile(std::string const& path, std::string& text);
bool exists(std::string const& path);

// Waits for the end of a process that is not a child of the test (a daemon).
bool waitGone(int pid, int ms = kDeadlineMs);

// ---- the server process

// The server's fixed paths, as the tests look at them.
constexpr char const* kConfigFile = "/usr/local/etc/server.conf";
constexpr char const* kPidFile = "/var/run/server.pid";
constexpr char const* kBoardSocket = "/var/run/server-board.sock";
// Where the build puts the stand-ins of the board's child programs (board/sim/programs/).
constexpr char const* kStandinDir = STANDIN_DIR;

// The server program started with the given arguments; its standard output and error are
// collected. A process still running at destruction is killed.
class ServerProcess {
public:
    enum Stream { Out, Err };

    ServerProcess() = default;
    ServerProcess(ServerProcess const&) = delete;
    ServerProcess& operator=(ServerProcess const&) = delete;
    ~ServerProcess();

    void Start(std::vector<std::string> const& args);
    // The program Start runs; empty for the server program.
    std::string program;

    int Pid() const { return pid; }
    void Signal(int sig);

    // Everything the stream has carried so far.
    std::string const& Text(Stream s);

    // Waits until a whole line of the stream contains `what`.
    bool WaitFor(Stream s, std::string const& what, int ms = kDeadlineMs);

    // Waits for the end of the process: both streams closed, then its status (-1 when it did not
    // end in time; it is killed then).
    int WaitExit(int ms = kDeadlineMs);

private:
    struct Pipe {
        int fd = -1;
        std::string text;
    };

    bool Done() const { return pipes[Out].fd < 0 && pipes[Err].fd < 0; }
    bool HasLine(Stream s, std::string const& what) const;
    // Reads what has arrived, waiting up to ms for something to arrive.
    void Collect(int ms);

    int pid = -1;
    Pipe pipes[2];
};

// The server as most tests start it: a configuration file (when one is given), the server
// started and its start line seen.
class Launcher {
public:
    static constexpr int kPort = 20001;

    // Writes the configuration file when `config` is not null, starts the server with `args`
    // and waits for its start line (for `port`).
    ::testing::AssertionResult Start(std::vector<std::string> const& args = {}, char const* config = nullptr,
                                     int port = kPort);
    // SIGTERM, then a clean end: status 0.
    ::testing::AssertionResult Stop();

    // The start line for a port: "Starting server [<version>], port=<port>".
    static std::string StartLine(int port = kPort);

    Sandbox sandbox;
    ServerProcess server;
};

} // namespace e2e

#endif
