// The poll loop driven on virtual time: exact poll waits, timer order across the clock's
// wrap and steps, deferred-call sweeps, handler servicing and the watchdog protocol.

#include "runtime/dpc.h"
#include "runtime/event.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr uint64_t kStartMs = 1700000000000; // November 2023

struct Pipe {
    Fd r, w;
    Pipe()
    {
        int fds[2];
        // The pipe is non-blocking, so drain's loop ends with a failed read once the pipe is empty
        // instead of blocking. Because the write end stays open, a read never returns 0.
        if (::pipe2(fds, O_NONBLOCK) != 0)
            ADD_FAILURE() << "pipe2 failed";
        r = Fd(fds[0]);
        w = Fd(fds[1]);
    }
    // Nothing reads the data pipes except drain, so after one byte the read end stays ready and
    // reports POLLIN on every pass.
    void fill() { ASSERT_EQ(1, ::write(w.lowlevel_fd(), "x", 1)); }
    std::string drain()
    {
        std::string out;
        char buf[256];
        ssize_t n;
        while ((n = ::read(r.lowlevel_fd(), buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Runs a function when its timer or event fires; the loop's callbacks need a member function.
struct Call {
    std::function<void()> fn;
    Timer timer;
    explicit Call(std::function<void()> f = {}) : fn(std::move(f)) {}
    void onTimer() { fn(); }
    // The callback is bound to this, so a Call must outlive any pending arming of its timer.
    // Calling at again re-arms the same Timer.
    void at(unsigned ms) { timer.set(ms, &Call::onTimer, this); }
};

// Records every service of its Event as "name:revents".
struct Watcher {
    std::string name;
    std::vector<std::string>* log;
    std::function<void(Watcher&)> then;
    Event event;
    Watcher(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void onEvent(int, short revents)
    {
        // revents is logged as a decimal number; on Linux POLLIN is 1, so a ready pipe shows as
        // ":1". "keeper:0" marks a service with nothing reported for that entry.
        log->push_back(name + ":" + std::to_string(revents));
        if (then)
            then(*this);
    }
    void watch(Fd const& fd, short mask = POLLIN)
    {
        event.Bind("Watcher::onEvent", &Watcher::onEvent, this);
        event.Schedule(fd, mask);
    }
};

struct Counter {
    std::vector<std::string>* log = nullptr;
    std::string name;
    std::function<void()> then;
    Dpc dpc;
    // The call count lets `then` act only on a chosen call, such as the first sweep's or the
    // second's.
    int calls = 0;
    void onDpc()
    {
        ++calls;
        if (log)
            log->push_back(name);
        if (then)
            then();
    }
};

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VirtualTime::install(kStartMs);
        keeper.event.Bind("LoopTest::keeper", &Watcher::onEvent, &keeper);
        // The idle pipe never gets data, so the loop always has a descriptor to poll. HangTest
        // releases keeper to show that, without it and with no timer, the run aborts as a hang.
        keeper.event.Schedule(idle.r, POLLIN); // something to poll, so no hang
    }
    void TearDown() override
    {
        keeper.event.Release();
        VirtualTime::uninstall();
        // Together with the check below, no test may leave a timer pending once it ends, so each
        // one's stop timer must have fired.
        EXPECT_EQ(0u, multiplexer.pendingTimers());
    }
    void stopAfter(unsigned ms) { stop.at(ms); }
    // For example, nowUs at start + 100 ms gives 100.
    uint64_t elapsedMs() const { return VirtualTime::nowUs / 1000 - kStartMs; }

    std::vector<std::string> log;
    Pipe idle;
    Watcher keeper{"keeper", &log};
    // stop is a fixture member, so a test may call stopAfter again for each run it makes.
    Call stop{[] { multiplexer.terminate(); }};
};

// ------------------------------------------------------------------ timers

TEST_F(LoopTest, TimersFireInExpiryOrderAndEqualExpiriesInArmingOrder)
{
    std::vector<std::string> fired;
    Call a([&] { fired.push_back("a@" + std::to_string(elapsedMs())); });
    Call b([&] { fired.push_back("b@" + std::to_string(elapsedMs())); });
    Call c([&] { fired.push_back("c@" + std::to_string(elapsedMs())); });
    Call d([&] { fired.push_back("d@" + std::to_string(elapsedMs())); });
    c.at(300);
    a.at(100);
    b.at(100);
    d.at(100);
    stopAfter(400);
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"a@100", "b@100", "d@100", "c@300"}), fired);
    // With stop at 400, a, b and d at 100 and c at 300, the waits are 100, then 200 to reach 300,
    // then 100 to reach 400. There is one poll for each distinct expiry, and equal expiries fire
    // in arming order.
    EXPECT_EQ((std::vector<int>{100, 200, 100}), VirtualTime::waits);
}

TEST_F(LoopTest, AnErrorStreamSilencedByOneCallbackSpeaksAgainInTheNext)
{
    std::ostringstream text;
    std::streambuf* const saved = std::cerr.rdbuf(text.rdbuf());
    Call cut([] { std::cerr << "cut " << static_cast<char const*>(nullptr) << " here" << std::endl; });
    Call later([] { std::cerr << "a later error line" << std::endl; });
    cut.at(10);
    later.at(20);
    stopAfter(30);
    multiplexer.run(false, true);
    bool const good = std::cerr.good();
    std::cerr.rdbuf(saved);
    EXPECT_TRUE(good);
    // The expected text shows that the rest of the failed line is dropped and a notice is written
    // in its place. The stream is good again for the next callback.
    EXPECT_EQ("cut (log lines lost: an output of this stream failed)\na later error line\n", text.str());
}

TEST_F(LoopTest, TimersOrderRightAcrossTheWrapOfTheMillisecondClock)
{
    // Trace in 32-bit milliseconds: a expires 30 ms before the wrap and c 20 ms before it. b wraps
    // to 50 and stop to 150. The waits are therefore 20, 10, 70 (across the wrap) and 100.
    VirtualTime::install((uint64_t{1} << 32) - 50); // 50 ms before the clock wraps to 0
    std::vector<std::string> fired;
    Call a([&] { fired.push_back("a"); });
    Call b([&] { fired.push_back("b"); });
    Call c([&] { fired.push_back("c"); });
    a.at(20);
    b.at(100); // beyond the wrap
    c.at(30);
    stopAfter(200);
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"a", "c", "b"}), fired);
    EXPECT_EQ((std::vector<int>{20, 10, 70, 100}), VirtualTime::waits);
    EXPECT_EQ(150u, VirtualTime::ms()); // wrapped
}

TEST_F(LoopTest, TimerReArmedFromItsOwnCallbackIsPendingAgain)
{
    struct Rearm {
        Timer timer;
        int fired = 0;
        bool runningInCallback = true;
        void onTimer(Timer* t)
        {
            EXPECT_EQ(&timer, t);
            // False here shows the timer is no longer pending when its callback runs, which is
            // what lets set re-arm it. It fires at 10, 20 and 30.
            runningInCallback = t->is_running();
            if (++fired < 3)
                t->set(10, &Rearm::onTimer, this);
        }
    } r;
    r.timer.set(10, &Rearm::onTimer, &r);
    stopAfter(100);
    multiplexer.run(false, true);
    EXPECT_EQ(3, r.fired);
    EXPECT_FALSE(r.runningInCallback);
    EXPECT_FALSE(r.timer.is_running());
}

TEST_F(LoopTest, ReArmingOrResettingCancelsThePendingEvent)
{
    int fired = 0;
    Call a([&] { ++fired; });
    a.at(10);
    a.at(50); // replaces the first arming
    Call b([&] { ++fired; });
    b.at(20);
    b.timer.reset();
    // Only a's second arming is left: reset removed b, and re-arming a dropped its first expiry.
    // The waits are 50 to a and 50 more to the stop.
    EXPECT_EQ(1u, multiplexer.pendingTimers());
    stopAfter(100);
    multiplexer.run(false, true);
    EXPECT_EQ(1, fired);
    EXPECT_EQ((std::vector<int>{50, 50}), VirtualTime::waits);
}

TEST_F(LoopTest, TimerCallbackMayDestroyTheObjectOwningTheTimer)
{
    struct Owner {
        Timer timer;
        bool* gone;
        void onTimer() { delete this; }
        ~Owner() { *gone = true; }
    };
    bool gone = false;
    // Owner deletes itself inside its own timer callback, so the loop must not touch the timer
    // after that callback returns.
    auto* o = new Owner{{}, &gone};
    o->timer.set(5, &Owner::onTimer, o);
    stopAfter(10);
    multiplexer.run(false, true);
    EXPECT_TRUE(gone);
}

struct UpdatingSlot {
    int updates = 0;
    uint64_t when = 0;
    void OnUpdateTimer()
    {
        ++updates;
        when = VirtualTime::nowUs / 1000 - kStartMs;
    }
    static TimerSpec<UpdatingSlot> const TUpdatespec;
};
// The static record pairs the callback with a 3000 ms delay. SpecTimer takes the record's address
// as a template argument, so set needs only the object.
TimerSpec<UpdatingSlot> const UpdatingSlot::TUpdatespec = {&UpdatingSlot::OnUpdateTimer, 3000};

TEST_F(LoopTest, SpecTimerArmsWithItsRecord)
{
    TimerSpec<UpdatingSlot>::SpecTimer<&UpdatingSlot::TUpdatespec> timer;
    UpdatingSlot s;
    timer.set(&s);
    stopAfter(3500);
    multiplexer.run(false, true);
    EXPECT_EQ(1, s.updates);
    EXPECT_EQ(3000u, s.when);
}

TEST_F(LoopTest, WaitLongerThanTwoHoursIsReportedAndEveryTimerFiresASecondLater)
{
    std::vector<std::string> fired;
    Call far([&] { fired.push_back("far@" + std::to_string(elapsedMs())); });
    Call farther([&] { fired.push_back("farther@" + std::to_string(elapsedMs())); });
    // 7200001 is one over the longest valid wait of 7200000 ms. Once it is first pending, the
    // diagnostic is printed and all three pending timers, the stop included ("count = 3"), fire
    // after a single 1000 ms wait.
    far.at(7200001);
    farther.at(9000000);
    CaptureStderr();
    Call stopLater([] { multiplexer.terminate(); });
    // the stop timer must not be the first pending one
    stopLater.at(9500000);
    multiplexer.run(false, true);
    std::string err = GetCapturedStderr();
    // The sum is done in 32-bit unsigned arithmetic, so "first" wraps as the loop's clock would.
    uint32_t now = static_cast<uint32_t>(kStartMs);
    EXPECT_EQ("******** RUNTIME ERROR CONDITION *************"
              "Multiplexer::timers_schedule() invalid wait time detected!\n"
              "now = " + std::to_string(now) + "\n"
              "first = " + std::to_string(now + 7200001) + "\n"
              "count = 3\n"
              "Mux: terminating...\n",
              err);
    EXPECT_EQ((std::vector<std::string>{"far@1000", "farther@1000"}), fired);
    EXPECT_EQ(1000, VirtualTime::waits.at(0));
}

TEST_F(LoopTest, WaitOfExactlyTwoHoursIsValid)
{
    stopAfter(7200000);
    CaptureStderr();
    multiplexer.run(false, true);
    EXPECT_EQ("Mux: terminating...\n", GetCapturedStderr());
    // Exactly 7200000 ms is accepted as one wait, with no diagnostic.
    EXPECT_EQ((std::vector<int>{7200000}), VirtualTime::waits);
}

struct StepCase {
    char const* name;
    int64_t stepMs;         // applied to the clock 100 ms after the start
    std::vector<int> waits; // every poll wait
    int64_t firedAtMs;      // clock time since the start when the timer fired
    bool diagnostic;
};

void PrintTo(StepCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ClockStepTest : public LoopTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(ClockStepTest, PendingTimersFollowTheStepOfTheSystemClock)
{
    StepCase const& c = GetParam();
    int64_t firedAt = -1;
    Call timer([&] {
        firedAt = static_cast<int64_t>(VirtualTime::nowUs / 1000) - static_cast<int64_t>(kStartMs);
        multiplexer.terminate();
    });
    timer.at(1000);
    Call wake([] {});
    wake.at(100);
    // Trace for BackOneMinute: after the first 100 ms poll the clock reads 100 - 60000. The wake
    // timer (due at 100) then waits 60000, and the main timer waits 900 more to fire at 1000. The
    // numbers show that expiries are not moved by the step.
    VirtualTime::afterPoll = [&](size_t polls) {
        if (polls == 1)
            VirtualTime::nowUs += c.stepMs * 1000;
    };
    CaptureStderr();
    multiplexer.run(false, true);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(c.waits, VirtualTime::waits);
    EXPECT_EQ(c.firedAtMs, firedAt);
    EXPECT_EQ(c.diagnostic, err.find("invalid wait time detected") != std::string::npos) << err;
}

// For BackThreeHours, the 100 ms wake timer is now more than two hours ahead, so the diagnostic
// path fires everything after 1000 ms: -10800000 + 100 + 1000.
INSTANTIATE_TEST_SUITE_P(
    Steps, ClockStepTest,
    ::testing::Values(
        // one minute back while asleep: the timers keep their expiries, so they come a minute later
        StepCase{"BackOneMinute", -60000, {100, 60000, 900}, 1000, false},
        // three hours back: beyond the longest valid wait, so it fires a second later
        StepCase{"BackThreeHours", -3 * 3600 * 1000, {100, 1000}, -3 * 3600 * 1000 + 1100, true},
        // forward past the expiry: due at once in the next pass
        StepCase{"ForwardTenSeconds", 10000, {100}, 10100, false}),
    [](auto const& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ deferred calls

TEST_F(LoopTest, DeferredCallsRunTwicePerPassInAddressOrder)
{
    Counter c[3];
    for (int i = 0; i < 3; ++i) {
        c[i].log = &log;
        c[i].name = "dpc" + std::to_string(i);
        c[i].dpc.Bind(&c[i], &Counter::onDpc);
    }
    c[2].dpc.Activate();
    c[0].dpc.Activate();
    c[1].dpc.Activate();
    // Activating an active Dpc twice still runs it once per sweep. An active Dpc stays active
    // after it runs, so it runs in every sweep.
    c[1].dpc.Activate(); // once only
    stopAfter(10);
    multiplexer.run(false, true);
    // pass 1: two sweeps; pass 2: the stop timer fires, then the first sweep
    std::vector<std::string> expected;
    // The order is by address, c[0] to c[2], not by order of activation. That gives three sweeps
    // of three calls each.
    for (int sweep = 0; sweep < 3; ++sweep)
        for (int i = 0; i < 3; ++i)
            expected.push_back("dpc" + std::to_string(i));
    EXPECT_EQ(expected, log);
}

TEST_F(LoopTest, DeactivatedDuringASweepItSkipsTheRestActivatedItWaitsForTheNext)
{
    Counter c[4];
    for (int i = 0; i < 4; ++i) {
        c[i].log = &log;
        c[i].name = "dpc" + std::to_string(i);
        c[i].dpc.Bind(&c[i], &Counter::onDpc);
    }
    // On its first call, c[1] deactivates c[2] before that sweep reaches it, so c[2] never runs.
    // c[0] and c[3] are activated during the sweep, and both wait for the next sweep, even c[3]
    // with its later address.
    c[1].then = [&] {
        if (c[1].calls == 1) {
            c[2].dpc.Deactivate();
            c[3].dpc.Activate();
            c[0].dpc.Activate();
        }
    };
    c[1].dpc.Activate();
    c[2].dpc.Activate();
    stopAfter(10);
    multiplexer.run(false, true);
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"dpc1", "dpc0", "dpc1", "dpc3"}),
              std::vector<std::string>(log.begin(), log.begin() + 4));
    EXPECT_EQ(0, c[2].calls);
}

TEST_F(LoopTest, TimerArmedWithZeroDelayInTheFirstSweepMakesThisPassPollWithoutWaiting)
{
    int pass = 0;
    uint64_t firedAt = 1;
    // A zero-delay timer armed before the pass computes its wait makes the first poll wait 0 and
    // fire at elapsed 0. The next wait is the 50 ms left to the stop.
    Call zero([&] { firedAt = elapsedMs(); });
    Counter arm;
    arm.dpc.Bind(&arm, &Counter::onDpc);
    arm.then = [&] {
        if (arm.calls == 1)
            zero.at(0);
        ++pass;
    };
    arm.dpc.Activate();
    stopAfter(50);
    multiplexer.run(false, true);
    EXPECT_EQ(0, VirtualTime::waits.at(0));
    EXPECT_EQ(0u, firedAt);
    EXPECT_EQ(50, VirtualTime::waits.at(1));
}

TEST_F(LoopTest, TimerArmedInTheSecondSweepCountsOnlyAfterThisPassPolls)
{
    uint64_t firedAt = 1;
    Call zero([&] { firedAt = elapsedMs(); });
    Counter arm;
    arm.dpc.Bind(&arm, &Counter::onDpc);
    arm.then = [&] {
        if (arm.calls == 2) {
            // The second sweep runs after the wait is chosen and the poll is made. The first poll
            // therefore still waits the stop's 500 ms, and the zero timer fires with the stop at
            // 500.
            zero.at(0);
            arm.dpc.Deactivate();
        }
    };
    arm.dpc.Activate();
    stopAfter(500);
    multiplexer.run(false, true);
    EXPECT_EQ(500, VirtualTime::waits.at(0));
    EXPECT_EQ(500u, firedAt);
}

// ------------------------------------------------------------------ handlers

TEST_F(LoopTest, EveryPolledHandlerIsServicedWhenAnyEntryReported)
{
    Pipe data;
    Watcher w("w", &log);
    w.watch(data.r);
    data.fill();
    w.then = [&](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    // keeper first (attach order), with nothing of its own
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "w:" + std::to_string(POLLIN)}), log);
    EXPECT_EQ(0u, keeper.event.serviceCount());
    EXPECT_EQ(1u, w.event.serviceCount());
}

TEST_F(LoopTest, NullActionEventIsPolledAndServicedQuietly)
{
    Pipe data;
    Event e;
    // An event bound with a null action is still polled and counted, but it runs nothing. Both
    // events poll the same pipe.
    e.Bind<Watcher>("Watcher::onEvent", nullptr, nullptr);
    e.Schedule(data.r, POLLIN);
    data.fill();
    Watcher last("last", &log);
    last.watch(data.r);
    last.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ(1u, e.serviceCount());
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "last:1"}), log);
}

TEST_F(LoopTest, ScheduleAgainMovesTheEventToTheEndOfThePollingOrder)
{
    // keeper is released so that the log holds only the three watchers.
    keeper.event.Release();
    Pipe data;
    data.fill();
    Watcher a("a", &log), b("b", &log), c("c", &log);
    a.watch(data.r);
    b.watch(data.r);
    c.watch(data.r);
    // Scheduling a again moves it behind c, so the order becomes b, c, a. keeper is put back at
    // the end so TearDown can release it.
    a.watch(data.r);
    c.then = [](Watcher&) {};
    a.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"b:1", "c:1", "a:1"}), log);
    keeper.event.Schedule(idle.r, POLLIN);
}

TEST_F(LoopTest, HandlerMayDestroyItsOwnEventAndTheNextIsStillServiced)
{
    Pipe data;
    data.fill();
    auto* a = new Watcher("a", &log);
    Watcher b("b", &log);
    a->watch(data.r);
    b.watch(data.r);
    // a destroys its own Watcher, and its Event with it, inside its callback. b must still be
    // serviced in the same pass.
    a->then = [](Watcher& self) { delete &self; };
    b.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "a:1", "b:1"}), log);
}

TEST_F(LoopTest, HandlerDetachedBeforeItsTurnIsNotServiced)
{
    Pipe data;
    data.fill();
    Watcher a("a", &log), b("b", &log);
    a.watch(data.r);
    b.watch(data.r);
    a.then = [&](Watcher&) {
        // b was reported by this poll, but releasing it before its turn keeps it from being
        // serviced.
        b.event.Release();
        multiplexer.terminate();
    };
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "a:1"}), log);
}

TEST_F(LoopTest, HandlerDetachedByTheSecondSweepGetsNothingFromThatPoll)
{
    Pipe data;
    data.fill();
    Watcher a("a", &log), b("b", &log);
    a.watch(data.r);
    b.watch(data.r);
    Counter detach;
    detach.dpc.Bind(&detach, &Counter::onDpc);
    detach.then = [&] {
        if (detach.calls == 2) {
            // The second sweep comes after the poll and before servicing. Once a is detached
            // there, it gets nothing from that poll, even though it is attached again at once.
            a.event.Release();
            a.event.Schedule(data.r, POLLIN); // attached again: polled from the next pass
            detach.dpc.Deactivate();
        }
    };
    detach.dpc.Activate();
    b.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "b:1"}), log);
}

TEST_F(LoopTest, HandlerAttachedDuringServicingIsPolledFromTheNextPass)
{
    Pipe data;
    data.fill();
    Watcher a("a", &log), late("late", &log);
    a.watch(data.r);
    a.then = [&](Watcher&) {
        // The guard keeps a's later calls from scheduling late again, which would move it to the
        // end of the order each pass.
        if (!late.event.IsActive())
            late.watch(data.r);
    };
    late.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "a:1", "keeper:0", "a:1", "late:1"}), log);
}

TEST_F(LoopTest, TerminateFromAHandlerStopsServicingAndKeepsTheRestAttached)
{
    Pipe data, wd;
    data.fill();
    static int wdFd;
    wdFd = wd.w.lowlevel_fd();
    // A captureless lambda is needed to pass a plain function pointer, so the descriptor is kept
    // in a static. The duplicate lets the loop close its own copy while the pipe stays open.
    Multiplexer::setDeviceOpen([](char const*, int) { return ::dup(wdFd); });
    Watcher a("a", &log), b("b", &log);
    a.watch(data.r);
    b.watch(data.r);
    a.then = [](Watcher&) { multiplexer.terminate(); };
    CaptureStderr();
    multiplexer.run(true, true);
    EXPECT_EQ("Mux: terminating...\n", GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "a:1"}), log);
    EXPECT_TRUE(multiplexer.event_exists(&b.event));
    EXPECT_EQ("STARTPINGSTOP", wd.drain());

    // the next run polls the handler left over, in its order
    log.clear();
    a.then = nullptr;
    b.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    // The second run keeps the order of attaching, so the leftover b comes after keeper and a.
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "a:1", "b:1"}), log);
}

TEST_F(LoopTest, TerminateFromATimerEndsTheLoopWithoutWaitingOrTakingItForAHang)
{
    keeper.event.Release();
    stopAfter(20);
    multiplexer.run(false, true);
    // Only the stop timer is pending and keeper is released. The run makes one 20 ms wait and ends
    // on terminate, without the further empty poll that HangTest shows aborting.
    EXPECT_EQ((std::vector<int>{20}), VirtualTime::waits);
    keeper.event.Schedule(idle.r, POLLIN);
}

TEST_F(LoopTest, DirectDuplicateAttachAndStrayDetachAreReportedAndIgnored)
{
    Event e;
    CaptureStderr();
    multiplexer.detach(&e);
    multiplexer.attach(&e);
    multiplexer.attach(&e);
    std::string err = GetCapturedStderr();
    // A detach of an event never attached is reported and ignored, and so is a second attach. An
    // unbound event is named "Unknown".
    EXPECT_EQ("indvalid Multiplexer::detach Unknown\n"
              "duplicate multiplexer attach \"Unknown\" ignored.\n",
              err);
    EXPECT_TRUE(multiplexer.event_exists(&e));
    multiplexer.detach(&e);
    // The ignored duplicate left a single entry, so one detach removes it.
    EXPECT_FALSE(multiplexer.event_exists(&e));
}

// ------------------------------------------------------------------ poll results

TEST_F(LoopTest, InterruptedPollEndsThePassQuietly)
{
    // A static because the captureless lambda can reach only statics. The first poll fails with
    // EINTR, that pass ends without message, and the second poll goes to the virtual clock.
    static int interrupted;
    interrupted = 0;
    Multiplexer::setPollFunction([](pollfd* f, nfds_t n, int t) {
        if (interrupted++ == 0) {
            errno = EINTR;
            return -1;
        }
        return VirtualTime::poll(f, n, t);
    });
    Pipe data;
    data.fill();
    Watcher w("w", &log);
    w.watch(data.r);
    w.then = [](Watcher&) { multiplexer.terminate(); };
    multiplexer.run(false, true);
    EXPECT_EQ(2, interrupted);
    EXPECT_EQ((std::vector<std::string>{"keeper:0", "w:1"}), log);
}

using LoopDeathTest = LoopTest;

TEST_F(LoopDeathTest, FailedPollAborts)
{
    Multiplexer::setPollFunction([](pollfd*, nfds_t, int) {
        errno = EBADF;
        return -1;
    });
    // Any other poll error aborts with the system's text for errno. EXPECT_DEATH runs the loop in
    // a child process.
    EXPECT_DEATH(multiplexer.run(false, true), "^multiplexer poll failed: Bad file descriptor\n");
}

struct HangCase {
    char const* name;
    bool dpc;
    bool watchdog;
};

void PrintTo(HangCase const& c, std::ostream* os)
{
    *os << c.name;
}

class HangTest : public LoopTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(HangTest, NothingToWaitForAbortsAsAHang)
{
    keeper.event.Release();
    Counter c;
    c.dpc.Bind(&c, &Counter::onDpc);
    if (GetParam().dpc)
        c.dpc.Activate();
    Multiplexer::setDeviceOpen([](char const*, int) { return ::open("/dev/null", O_WRONLY); });
    // With keeper released and no timer pending, the run aborts as a hang, whether or not a Dpc is
    // active or the watchdog is open. /dev/null takes the watchdog's writes.
    EXPECT_DEATH(multiplexer.run(GetParam().watchdog, true), "multiplexer: system hang detected!!!\n");
    keeper.event.Schedule(idle.r, POLLIN);
}

INSTANTIATE_TEST_SUITE_P(Hang, HangTest,
                         ::testing::Values(HangCase{"Plain", false, false}, HangCase{"DpcActive", true, false},
                                           HangCase{"WatchdogOpen", false, true}),
                         [](auto const& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ plugins

struct Plugin : TimerPoolPlugin {
    int wait;
    int asked = 0;
    std::function<void()> then;
    explicit Plugin(int w) : wait(w) {}
    int poll_timeout() override
    {
        ++asked;
        if (then)
            then();
        // A wait of -1 is how a plugin offers no wait, as the `none` plugin below shows.
        return wait;
    }
};

TEST_F(LoopTest, ThePollWaitIsTheSmallestOfTimerAndPluginWaits)
{
    Plugin p1(300), p2(200), none(-1);
    p1.timerHook();
    p2.timerHook();
    none.timerHook();
    stopAfter(250);
    multiplexer.run(false, true);
    // The waits offered are 300, 200 and the stop's 250, while -1 offers none. The first wait is
    // therefore 200, and the second is the 50 ms left to the stop.
    EXPECT_EQ(200, VirtualTime::waits.at(0));
    EXPECT_EQ(50, VirtualTime::waits.at(1));
}

TEST_F(LoopTest, PluginMayUnhookAnotherDuringTheQuery)
{
    Plugin p1(300), p2(20);
    p1.then = [&] { p2.timerUnhook(); };
    p1.timerHook();
    p2.timerHook();
    stopAfter(100);
    multiplexer.run(false, true);
    // Plugins are asked in hooking order. p1 unhooks p2 during its own query, so p2 is never
    // asked, and the wait falls back to the stop's 100.
    EXPECT_EQ(0, p2.asked);
    EXPECT_EQ(100, VirtualTime::waits.at(0));
    p1.timerUnhook();
    p1.asked = 0;
    stopAfter(10);
    multiplexer.run(false, true);
    EXPECT_EQ(0, p1.asked);
}

// ------------------------------------------------------------------ watchdog

class WatchdogTest : public LoopTest {
protected:
    void SetUp() override
    {
        LoopTest::SetUp();
        device = &wd;
        Multiplexer::setDeviceOpen([](char const* path, int flags) {
            EXPECT_STREQ("/dev/misc/gw-wd", path);
            EXPECT_EQ(O_WRONLY, flags & O_ACCMODE);
            return ::dup(device->w.lowlevel_fd());
        });
    }
    // The pipe is reached through a static so that the captureless device-open lambda can see it.
    // The lambda also checks the device path and that it is opened write-only.
    static inline Pipe* device = nullptr;
    Pipe wd;
};

TEST_F(WatchdogTest, WaitIsCappedAtOneSecondAndPingedOncePerSecond)
{
    stopAfter(3500);
    multiplexer.run(true, true);
    // With the watchdog on, 3500 ms is split into waits of 1000, 1000, 1000 and 500. A PING
    // follows each full second.
    EXPECT_EQ((std::vector<int>{1000, 1000, 1000, 500}), VirtualTime::waits);
    EXPECT_EQ("START"
              "PINGPINGPING"
              "STOP",
              wd.drain());
}

TEST_F(WatchdogTest, WithoutTheWatchdogTheWaitIsNotCapped)
{
    stopAfter(3500);
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<int>{3500}), VirtualTime::waits);
    EXPECT_EQ("", wd.drain());
}

TEST_F(WatchdogTest, ClockSteppingBackPingsAtOnce)
{
    struct Case {
        int64_t stepMs;
        char const* expected;
    } const cases[] = {
        // polls end at +1000 (ping) and +1200 (too soon for another)
        {0, "STARTPINGSTOP"},
        // the second poll ends with the clock stepped back behind the last ping: ping at once
        {-300, "STARTPINGPINGSTOP"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.stepMs);
        VirtualTime::waits.clear();
        // With a -300 step after the poll at +1200, the clock reads 900, behind the ping at 1000,
        // and a second PING is written at once.
        VirtualTime::afterPoll = [&](size_t polls) {
            if (polls == 2)
                VirtualTime::nowUs += c.stepMs * 1000;
        };
        stopAfter(1200);
        multiplexer.run(true, true);
        EXPECT_EQ(c.expected, wd.drain());
    }
}

// The board's device layer replaces every call on the watchdog, so that a simulated device sees
// the commands (and "STOP", written after the loop has stopped) and the close.
TEST_F(WatchdogTest, EveryWatchdogCallGoesThroughTheInstalledDeviceCalls)
{
    // A static pointer, because the hooks must be captureless to convert to function pointers.
    static std::vector<std::string>* calls;
    std::vector<std::string> seen;
    calls = &seen;
    Multiplexer::DeviceCalls hooks;
    hooks.open = [](char const* path, int) {
        calls->push_back(std::string("open ") + path);
        return ::dup(device->w.lowlevel_fd());
    };
    hooks.write = [](int fd, void const* data, size_t length) {
        calls->push_back("write " + std::string(static_cast<char const*>(data), length));
        return ::write(fd, data, length);
    };
    hooks.close = [](int fd) {
        calls->push_back("close");
        return ::close(fd);
    };
    Multiplexer::setDeviceCalls(hooks);
    stopAfter(1500);
    multiplexer.run(true, true);
    EXPECT_EQ((std::vector<std::string>{"open /dev/misc/gw-wd", "write START", "write PING", "write STOP", "close"}),
              seen);
    EXPECT_EQ("STARTPINGSTOP", wd.drain());

    // A failed start closes through the hook too.
    seen.clear();
    hooks.open = [](char const*, int) { return ::dup(device->r.lowlevel_fd()); };
    // This write hook fails with EIO and logs nothing, so only the close shows up. START fails and
    // the device is closed through the hook.
    hooks.write = [](int, void const*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    };
    Multiplexer::setDeviceCalls(hooks);
    stopAfter(10);
    CaptureStderr();
    multiplexer.run(true, true);
    EXPECT_EQ("Mux: fail to activate watchdog: Input/output error\nMux: terminating...\n", GetCapturedStderr());
    EXPECT_EQ((std::vector<std::string>{"close"}), seen);

    // Null members bring back the system's calls.
    Multiplexer::setDeviceCalls({});
    Multiplexer::setDeviceOpen([](char const*, int) { return ::dup(device->w.lowlevel_fd()); });
    seen.clear();
    stopAfter(10);
    multiplexer.run(true, true);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ("STARTPINGSTOP", wd.drain());
}

struct WatchdogFailure {
    char const* name;
    int (*open)(char const*, int);
    char const* expected;
};

TEST_F(WatchdogTest, FailuresToOpenOrStartLeaveTheLoopWithoutWatchdog)
{
    WatchdogFailure const cases[] = {
        {"open", [](char const*, int) { errno = ENOENT; return -1; },
         "Mux: fail to open watchdog: No such file or directory\n"},
        {"start", [](char const*, int) { return ::dup(device->r.lowlevel_fd()); },
         "Mux: fail to activate watchdog: Bad file descriptor\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime::waits.clear();
        Multiplexer::setDeviceOpen(c.open);
        stopAfter(3500);
        CaptureStderr();
        multiplexer.run(true, true);
        EXPECT_EQ(std::string(c.expected) + "Mux: terminating...\n", GetCapturedStderr());
        // After either failure the loop runs without a watchdog, so the 3500 ms wait is not split.
        EXPECT_EQ((std::vector<int>{3500}), VirtualTime::waits);
    }
}

TEST_F(WatchdogTest, FailedPingIsReportedAndTheDeviceStaysOpen)
{
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    // With SIGPIPE ignored, a write to the pipe after its reader closes fails with EPIPE instead
    // of ending the process. The old action is restored after the run.
    sigaction(SIGPIPE, &ignore, &old);
    Call closeReader([&] { wd.r.close(); });
    closeReader.at(500);
    stopAfter(2500);
    CaptureStderr();
    multiplexer.run(true, true);
    std::string err = GetCapturedStderr();
    sigaction(SIGPIPE, &old, nullptr);
    // The reader closes at 500, so the pings at 1000 and 2000 fail. STOP, written after
    // "terminating", fails too.
    EXPECT_EQ("Mux: ping watchdog failed: Broken pipe\n"
              "Mux: ping watchdog failed: Broken pipe\n"
              "Mux: terminating...\n"
              "Mux: stop watchdog failed: Broken pipe\n",
              err);
}

// ------------------------------------------------------------------ sampled clock

TEST_F(LoopTest, SampledClockReturnsTheSampleTakenAfterEachPoll)
{
    uint32_t seenInCallback = 0;
    Call probe([&] {
        VirtualTime::nowUs += 5000 * 1000; // the system clock moves on ...
        seenInCallback = Mux::milliseconds(); // ... the loop's sample does not
    });
    probe.at(100);
    stopAfter(200);
    multiplexer.run(false, false);
    // The sample was taken after the poll that ended at 100, so the 5 s step inside the callback
    // does not show.
    EXPECT_EQ(static_cast<uint32_t>(kStartMs + 100), seenInCallback);
    EXPECT_FALSE(Mux::g_tv_time.is_zero());
    Mux::g_tv_time = Mux::timeval();
    // Once the sample is cleared, milliseconds reads the clock directly.
    EXPECT_EQ(static_cast<uint32_t>(VirtualTime::nowUs / 1000), Mux::milliseconds());
}

// ------------------------------------------------------------------ measurements

TEST(MeasureTest, PrintsItsFiguresAndHandlesTheWrapOfTheMicrosecondClock)
{
    VirtualTime::install(0);
    Measure m;
    std::ostringstream fresh;
    fresh << m;
    EXPECT_EQ("min=0 max=0 cur=0 counter=0", fresh.str());

    // The first measurement crosses the wrap of the 32-bit microsecond clock and still counts 7.
    // Durations of 7, 2 and 5 give min 2, max 7, the last value 5 as cur, and a counter of 3.
    VirtualTime::nowUs = (uint64_t{1} << 32) - 3; // 3 us before the clock wraps
    m.begin();
    VirtualTime::nowUs += 7;
    m.end();
    m.begin();
    VirtualTime::nowUs += 2;
    m.end();
    m.begin();
    VirtualTime::nowUs += 5;
    m.end();
    std::ostringstream out;
    out << m;
    EXPECT_EQ("min=2 max=7 cur=5 counter=3", out.str());
    VirtualTime::uninstall();
}

} // namespace
