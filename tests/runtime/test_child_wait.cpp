// Child exits reaching their waiters through the real SIGCHLD handler and the loop on the
// real clock. The loop stops when the last expected exit arrives; a generous safety timer
// fails the test instead of letting it hang. Nothing sleeps: children are held on pipes
// and let go by closing them.

#include "runtime/child_wait.h"
#include "runtime/dpc.h"
#include "runtime/multiplexer.h"
#include "runtime/signals.h"
#include "runtime/timer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr unsigned kSafetyMs = 30000;

// Children wait on the read end until the gate opens (every write end closed).
class Gate {
public:
    Gate()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe2 failed";
        r = fds[0];
        w = fds[1];
    }
    Gate(Gate const&) = delete;
    Gate& operator=(Gate const&) = delete;
    ~Gate()
    {
        open();
        ::close(r);
    }
    void open()
    {
        if (w >= 0)
            ::close(w);
        w = -1;
    }
    // A child that waits for the gate, then exits with `code`.
    int spawn(int code)
    {
        pid_t const pid = ::fork();
        if (pid == 0) {
            // Keep only this gate: a write end of another gate held here would keep
            // that gate shut for its own children.
            if (::dup2(r, 3) != 3 || ::close_range(4, ~0u, 0) != 0)
                ::_exit(99);
            char c;
            while (::read(3, &c, 1) > 0) {
            }
            ::_exit(code);
        }
        EXPECT_GT(pid, 0);
        return pid;
    }
    // The same through posix_spawn of a shell: much cheaper than copying this process
    // when hundreds of children are wanted.
    int spawnLight(int code)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, r, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        std::string const script = "read -r line; exit " + std::to_string(code);
        char const* argv[] = {"sh", "-c", script.c_str(), nullptr};
        pid_t pid = -1;
        int const rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(0, rc);
        return pid;
    }

private:
    int r = -1;
    int w = -1;
};

// A child that exits at once with `code`.
int spawnExit(int code)
{
    pid_t const pid = ::fork();
    if (pid == 0)
        ::_exit(code);
    EXPECT_GT(pid, 0);
    return pid;
}

// Returns once the child has ended. Its SIGCHLD is queued before it can be seen as ended
// and is handled before this call returns to us, so the handler has reaped it by then.
void awaitEnd(int pid)
{
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

struct Exit {
    std::string who;
    int status;
    bool operator==(Exit const& o) const { return who == o.who && status == o.status; }
};

void PrintTo(Exit const& e, std::ostream* os)
{
    *os << e.who << ":" << e.status;
}

// Exits still expected by the running test; the loop stops at the last one.
int g_remaining = 0;

void arrived()
{
    if (--g_remaining == 0)
        multiplexer.terminate();
}

// A waiter that logs its exits.
struct Waiter {
    Waiter(std::vector<Exit>* l, std::string n) : log(l), name(std::move(n)) { wait.Bind(this, &Waiter::onExit); }
    void onExit(int status)
    {
        log->push_back({name, status});
        if (then)
            then(*this, status);
        arrived();
    }

    std::vector<Exit>* log;
    std::string name;
    std::function<void(Waiter&, int)> then;
    ChildWait wait;
};

class ChildWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ChildWait::Activate(); }

    // Runs the loop until `exits` more waiters have been called.
    void runUntil(int exits)
    {
        g_remaining = exits;
        safety.set(kSafetyMs, &ChildWaitTest::onSafety, this);
        multiplexer.run(false, true);
        safety.reset();
    }
    void onSafety()
    {
        ADD_FAILURE() << g_remaining << " expected exits never arrived";
        multiplexer.terminate();
    }

    std::vector<Exit> log;
    Timer safety;
};

// ------------------------------------------------------------------ dispatch

class EitherOrderTest : public ChildWaitTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EitherOrderTest, EachWaiterGetsOnlyItsOwnChildAndTheOtherStaysAttached)
{
    bool const aFirst = GetParam();
    Gate gateA, gateB;
    Waiter a(&log, "a"), b(&log, "b");
    a.wait.Attach(gateA.spawn(1));
    b.wait.Attach(gateB.spawn(2));

    (aFirst ? gateA : gateB).open();
    runUntil(1);
    EXPECT_EQ((std::vector<Exit>{aFirst ? Exit{"a", 256} : Exit{"b", 512}}), log);

    (aFirst ? gateB : gateA).open();
    runUntil(1);
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ((aFirst ? Exit{"b", 512} : Exit{"a", 256}), log[1]);
}

INSTANTIATE_TEST_SUITE_P(Orders, EitherOrderTest, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "AFirst" : "BFirst"; });

struct StatusCase {
    int exitCode;  // -1: killed by `signal` instead
    int signal;
    int status;
};

TEST_F(ChildWaitTest, WaitersGetTheRawWaitStatus)
{
    StatusCase const cases[] = {{0, 0, 0},        {1, 0, 256},          {255, 0, 65280},
                                {-1, SIGKILL, 9}, {-1, SIGTERM, SIGTERM}, {-1, SIGUSR1, SIGUSR1}};
    std::vector<std::unique_ptr<Waiter>> waiters;
    std::vector<std::unique_ptr<Gate>> gates;
    std::vector<Exit> expected;
    for (StatusCase const& c : cases) {
        std::string const name = c.exitCode >= 0 ? "exit" + std::to_string(c.exitCode) : "sig" + std::to_string(c.signal);
        waiters.push_back(std::make_unique<Waiter>(&log, name));
        gates.push_back(std::make_unique<Gate>());
        int const pid = gates.back()->spawn(c.exitCode);
        waiters.back()->wait.Attach(pid);
        if (c.exitCode < 0)
            ASSERT_EQ(0, ::kill(pid, c.signal));
        else
            gates.back()->open();
        awaitEnd(pid);  // one at a time, so the order is known
        expected.push_back({name, c.status});
    }
    runUntil(static_cast<int>(expected.size()));
    EXPECT_EQ(expected, log);
}

TEST_F(ChildWaitTest, ChildrenEndingBeforeTheLoopRunsArriveInOneServiceInReapingOrder)
{
    // Counts deferred-call sweeps: exits seen at the same count came in the same service.
    struct Sweeps {
        int count = 0;
        void onDpc() { ++count; }
        Dpc dpc;
    } sweeps;
    sweeps.dpc.Bind(&sweeps, &Sweeps::onDpc);
    sweeps.dpc.Activate();

    std::vector<int> seenAt;
    Waiter first(&log, "first"), second(&log, "second"), third(&log, "third");
    int pids[3];
    for (int k = 0; k < 3; ++k) {
        pids[k] = spawnExit(10 + k);
        awaitEnd(pids[k]);
    }
    // Attached in the other order: the records, not the waiters, set the order.
    third.wait.Attach(pids[2]);
    second.wait.Attach(pids[1]);
    first.wait.Attach(pids[0]);
    for (Waiter* w : {&first, &second, &third})
        w->then = [&](Waiter&, int) { seenAt.push_back(sweeps.count); };

    runUntil(3);
    EXPECT_EQ((std::vector<Exit>{{"first", 10 << 8}, {"second", 11 << 8}, {"third", 12 << 8}}), log);
    ASSERT_EQ(3u, seenAt.size());
    EXPECT_EQ(seenAt[0], seenAt[2]);
}

TEST_F(ChildWaitTest, ExitOfADestroyedWaitersChildIsOnlyLogged)
{
    struct Sink {
        int calls = 0;
        void onExit(int) { ++calls; }
    } sink;
    auto gone = std::make_unique<ChildWait>();
    gone->Bind(&sink, &Sink::onExit);
    int const orphan = spawnExit(3);
    gone->Attach(orphan);
    gone.reset();
    awaitEnd(orphan);

    // A later child, so that the loop has something to stop at after the orphan's record.
    Waiter last(&log, "last");
    last.wait.Attach(spawnExit(4));

    CaptureStderr();
    runUntil(1);
    std::string const out = GetCapturedStderr();
    EXPECT_EQ(0, sink.calls);
    EXPECT_EQ((std::vector<Exit>{{"last", 4 << 8}}), log);
    EXPECT_NE(std::string::npos, out.find("terminate child process, pid=" + std::to_string(orphan) + " status=768\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("terminate child process, pid=" + std::to_string(last.wait.pid()) + " status=1024\n"))
        << out;
}

TEST_F(ChildWaitTest, DetachingTwiceOrWithoutAttachChangesNothingForOthers)
{
    Waiter detached(&log, "detached"), never(&log, "never"), kept(&log, "kept"), later(&log, "later");
    never.wait.Detach();
    int const dropped = spawnExit(5);
    detached.wait.Attach(dropped);
    Gate gate;
    kept.wait.Attach(gate.spawn(6));
    later.wait.Attach(gate.spawn(7));
    detached.wait.Detach();
    detached.wait.Detach();
    never.wait.Detach();
    later.wait.Attach(later.wait.pid());  // attaching again only moves it to the end
    awaitEnd(dropped);                     // its record comes first

    CaptureStderr();
    gate.open();
    runUntil(2);
    std::string const out = GetCapturedStderr();
    ASSERT_EQ(2u, log.size());
    for (Exit const& e : log)
        EXPECT_TRUE(e == (Exit{"kept", 6 << 8}) || e == (Exit{"later", 7 << 8})) << e.who;
    EXPECT_NE(std::string::npos, out.find("pid=" + std::to_string(dropped) + " status=1280\n")) << out;
}

TEST_F(ChildWaitTest, HandlerMayAttachItsWaiterAgainForANewChild)
{
    Waiter w(&log, "w");
    w.then = [](Waiter& self, int status) {
        if (status == 0)
            self.wait.Attach(spawnExit(9));
    };
    w.wait.Attach(spawnExit(0));
    runUntil(2);
    EXPECT_EQ((std::vector<Exit>{{"w", 0}, {"w", 9 << 8}}), log);
}

TEST_F(ChildWaitTest, HandlerMayDestroyItsOwnWaiter)
{
    struct SelfDestroying {
        std::unique_ptr<ChildWait> wait = std::make_unique<ChildWait>();
        int status = -1;
        void onExit(int s)
        {
            status = s;
            wait.reset();
            arrived();
        }
    } owner;
    owner.wait->Bind(&owner, &SelfDestroying::onExit);
    owner.wait->Attach(spawnExit(2));
    Waiter other(&log, "other");
    other.wait.Attach(spawnExit(3));
    runUntil(2);
    EXPECT_EQ(2 << 8, owner.status);
    EXPECT_EQ(nullptr, owner.wait);
    EXPECT_EQ((std::vector<Exit>{{"other", 3 << 8}}), log);
}

TEST_F(ChildWaitTest, BindingAgainReplacesTheHandlerInPlace)
{
    struct Two {
        std::vector<std::string> calls;
        void one(int) { calls.push_back("one"); }
        void two(int s)
        {
            calls.push_back("two:" + std::to_string(s));
            arrived();
        }
    } two;
    ChildWait w;
    w.Bind(&two, &Two::one);
    w.Bind(&two, &Two::two);  // the first adapter is destroyed in place, nothing is freed
    w.Attach(spawnExit(1));
    runUntil(1);
    EXPECT_EQ((std::vector<std::string>{"two:256"}), two.calls);
}

// More children than the socket pair holds records, all ending at once.
int recordsASocketPairHolds()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, ends) != 0)
        return 0;
    int n = 0;
    int record[2] = {0, 0};
    while (::write(ends[0], record, sizeof record) == static_cast<ssize_t>(sizeof record))
        ++n;
    ::close(ends[0]);
    ::close(ends[1]);
    return n;
}

TEST_F(ChildWaitTest, BurstOfChildrenEndingAtOnceReachesEveryWaiter)
{
    int const n = std::max(200, recordsASocketPairHolds() + 50);
    Gate gate;
    std::vector<std::unique_ptr<Waiter>> waiters;
    std::vector<Exit> expected;
    for (int k = 0; k < n; ++k) {
        std::string const name = "c" + std::to_string(k);
        waiters.push_back(std::make_unique<Waiter>(&log, name));
        waiters.back()->wait.Attach(gate.spawnLight(k % 256));
        expected.push_back({name, (k % 256) << 8});
    }
    CaptureStderr();
    gate.open();
    // Every child has ended before the loop reads a record: the socket fills up, and the
    // last SIGCHLD has come and gone while it was full.
    for (auto const& w : waiters)
        awaitEnd(w->wait.pid());
    runUntil(n);
    std::string const out = GetCapturedStderr();

    std::sort(log.begin(), log.end(), [](Exit const& x, Exit const& y) { return x.who < y.who; });
    std::sort(expected.begin(), expected.end(), [](Exit const& x, Exit const& y) { return x.who < y.who; });
    EXPECT_EQ(expected, log);
    size_t lines = 0;
    for (size_t at = 0; (at = out.find("terminate child process, pid=", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(static_cast<size_t>(n), lines);
    errno = 0;
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));  // nothing left behind as a zombie
    EXPECT_EQ(ECHILD, errno);
}

// ------------------------------------------------------------------ the signal handler

TEST_F(ChildWaitTest, HandlerLeavesErrnoAsItFoundIt)
{
    errno = EDOM;
    ASSERT_EQ(0, ::raise(SIGCHLD));  // nothing to reap: waitpid fails inside the handler
    EXPECT_EQ(EDOM, errno);
}

TEST_F(ChildWaitTest, HandlerIsInstalledWithRestart)
{
    struct sigaction a;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &a));
    EXPECT_EQ(&ChildWaitService::SigChldHandlerWrapper, a.sa_sigaction);
    EXPECT_NE(0, a.sa_flags & SA_RESTART);
    EXPECT_NE(0, a.sa_flags & SA_SIGINFO);
}

// ------------------------------------------------------------------ set-up

void dummySigChld(int) {}

TEST(ChildWaitService, WithoutASocketPairItReportsAndInstallsNoHandler)
{
    struct sigaction before;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &before));
    ASSERT_EQ(0, IPC::Signal::handle(SIGCHLD, &dummySigChld, 0));

    rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    {
        ChildWaitService service;
        CaptureStderr();
        // The sanitizer's type check of the error stream needs descriptors the first
        // time it meets a type; let it meet std::cerr while there are some.
        std::cerr << std::flush;
        rlimit none = saved;
        none.rlim_cur = 0;  // no new descriptor at all
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
        service.Activate();
        ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
        EXPECT_EQ("ChildWaitService: initialize fails\n", GetCapturedStderr());
    }
    struct sigaction after;
    ASSERT_EQ(0, ::sigaction(SIGCHLD, nullptr, &after));
    EXPECT_EQ(&dummySigChld, after.sa_handler);
    ASSERT_EQ(0, ::sigaction(SIGCHLD, &before, nullptr));
}

TEST(ChildWaitService, ExistsWhileAnyUnitUsesIt)
{
    ASSERT_NE(nullptr, ChildWaitService::childWaitService);
    int const users = ChildWait::UsageCounter;
    EXPECT_GE(users, 1);
    {
        ChildWait::Init another;
        EXPECT_EQ(users + 1, ChildWait::UsageCounter);
    }
    EXPECT_EQ(users, ChildWait::UsageCounter);
    EXPECT_NE(nullptr, ChildWaitService::childWaitService);
}

// Adapters fit the waiter's storage with room to spare; a larger handler would not compile.
struct Big {
    char bytes[ChildWait::storageSize + 1];
};
static_assert(ChildWait::fits<ChildWait::THandler1<Waiter>>, "a member adapter fits");
static_assert(ChildWait::fits<ChildWait::DummyHandler>, "the dummy fits");
static_assert(!ChildWait::fits<Big>, "larger than the storage");

}  // namespace
