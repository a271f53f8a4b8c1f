// The HDLC channel on the simulated multichannel controller: allocation and switching for each
// mode, frames both ways, readiness, the counters, and the failures with their log lines.

#include "hardware/hdlc.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/mcc.h"
#include "board/sim/core.h"
#include "board/sim/faults.h"
#include "board/sim/hal.h"
#include "board/sim/mcc.h"
#include "hardware/hw_mux.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/board/fault_case.h"
#include "tests/runtime/empty_pool.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Board::Sim::Core;
using Board::Sim::Fault;
using Board::Sim::MccModel;

// The controller device path: SetUp installs a fresh controller model here, and every fault that
// fail() arms aims at it, so a fault of kind Open makes the channel's activation fail with "fail
// to open MCC device".
constexpr char mccPath[] = "/dev/mcc/ctl";

// A one-shot timer that ends the loop, so that run() lasts a bounded stretch of virtual time
// rather than waiting for events that may never come.
struct Stop {
    Timer timer;
    // terminate() makes the multiplexer.run() call in run() return once this timer fires.
    void fire() { multiplexer.terminate(); }
};

// Notes every callback; may close the channel from inside one.
class Receiver : public HDLC::Notify {
public:
    // The channel reference lets the callbacks check is_open() and call deactivate() from inside
    // the channel's own notification.
    explicit Receiver(HDLC& channel) : channel(channel) {}
    void on_hdlc_receive(Packet& frame) override
    {
        // Frames are noted by their text form, which the tests expect as hex octets joined by
        // spaces: bytes 0x02 0x03 read "rx 02 03".
        notes.push_back("rx " + frame.text());
        // Closing from inside the receive callback is what
        // ReceiverThatClosesGetsNoMoreFramesAndNoError relies on: the channel must stop delivering
        // the frames still waiting after this one.
        if (deactivateOnReceive)
            channel.deactivate();
    }
    void on_hdlc_error(Cause::Type cause) override
    {
        // The open or closed state is taken at the moment of the callback. The end tests expect
        // "error 0 closed", so the channel is already closed when it reports the cause.
        notes.push_back("error " + std::to_string(cause) + (channel.is_open() ? " open" : " closed"));
    }
    void on_hdlc_ready() override { notes.push_back("ready"); }

    HDLC& channel;
    std::vector<std::string> notes;
    bool deactivateOnReceive = false;
};

// The switch stays the process's (HwMux::instance() keeps its descriptor), so only the
// controller's model is made fresh for every test.
class HdlcTest : public ::testing::Test {
protected:
    // Virtual time starts at a fixed instant and polls through Board::poll, so timers and waits in
    // run() advance without real sleeping.
    void SetUp() override
    {
        VirtualTime::install(1700000000000, &Board::poll);
        // Building the process-wide switch before the captures are cleared keeps its opening lines
        // out of err and log. Every channel's connect requests go through it.
        HwMux::instance();
        auto fresh = std::make_unique<MccModel>();
        // The model hands out controller channels from 300 upward, which is why the tests expect
        // tdm 300 and switch output 300.
        fresh->firstChannel = 300;
        model = fresh.get();
        Core::instance().setModel(mccPath, std::move(fresh));
        // Drops any fault a previous test left armed, because the fault list belongs to the
        // process-wide Core.
        Core::instance().faults().clear();
        int fds[2];
        // The idle pipe's read end is scheduled for POLLIN but never written. Keeping the write
        // end open in idleWrite means it never sees end of file either, so it never wakes the
        // loop.
        ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC | O_NONBLOCK));
        idleWrite = Fd(fds[1]);
        idle.Schedule(Fd(fds[0]), POLLIN);
        err.clear();
        log.clear();
    }
    void TearDown() override
    {
        // The idle event is released before reap() and before virtual time goes, so nothing polls
        // its descriptor after the test.
        idle.Release();
        Core::instance().faults().clear();
        // reap() lets the board drop channels that were closed. The tests that check
        // model->channels() after a close call it for the same reason.
        Core::instance().reap();
        VirtualTime::uninstall();
    }

    // Runs the real loop for ms milliseconds of virtual time. The default of 10 ms is enough for
    // the first writable event to make an activated channel ready.
    void run(unsigned ms = 10)
    {
        Stop stop;
        stop.timer.set(ms, &Stop::fire, &stop);
        multiplexer.run(false, true);
    }

    static std::string output(int channel)
    {
        // Reads the switch's state from the simulated hal model, in the form "output 300 source
        // 40" or "output 40 constant 0xD5".
        auto const* hal = dynamic_cast<Board::Sim::Hal const*>(Core::instance().device(Board::Hal::path)->model);
        return hal->outputText(channel);
    }

    // Builds a frame with no headroom from raw bytes, so embedded zero bytes survive. packet("")
    // gives a zero-length frame, as distinct from a default-constructed Packet.
    static Packet packet(std::string const& bytes)
    {
        Packet p;
        p.reserve_head(0);
        unsigned char* at = p.put(static_cast<unsigned>(bytes.size()));
        for (char c : bytes)
            *at++ = static_cast<unsigned char>(c);
        return p;
    }

    // Arms a controller fault that fails with errno error. A word of 0 means any request word;
    // otherwise only requests of that word fail.
    void fail(Fault::Kind kind, int error, Board::RequestWord word = 0)
    {
        Fault f;
        f.kind = kind;
        f.path = mccPath;
        f.error = error;
        f.anyWord = word == 0;
        f.word = word;
        Core::instance().faults().add(f);
    }

    // A channel with its receiver, activated and ready as openReady() makes it, the receiver's
    // notes of the opening dropped.
    struct Bound {
        HDLC h;
        Receiver r{h};
    };
    // The receiver is bound before opening so that the ready notice reaches it. That notice is
    // then cleared, so each test sees only its own notes.
    void openBound(Bound& b)
    {
        b.h.bind(&b.r);
        openReady(b.h);
        b.r.notes.clear();
    }

    // A channel of mode 1 on line timeslot 16 of trunk 2, activated and ready.
    void openReady(HDLC& h)
    {
        // Trunk 2 and timeslot 16 give the "hdlc [2/16]: " prefix that the failure tests expect in
        // their log lines.
        h.trunk(2);
        HDLC::Params p;
        p.trunk = 2;
        p.timeslot = 16;
        p.tdm = 40;
        p.mode = 1;
        h.params(p);
        // Activation allocates the controller channel at once, but readiness arrives only from the
        // loop's first writable event, hence run() before the check.
        ASSERT_TRUE(h.activate());
        run();
        ASSERT_TRUE(h.is_ready());
    }

    MccModel* model = nullptr;
    Event idle;
    Fd idleWrite;
    testsupport::StreamCapture err{std::cerr};
    testsupport::StreamCapture log{std::clog};
};

// One row per channel mode. Each row names the controller channel type its mode must allocate and
// the line output that frames are sent out on.
struct ModeCase {
    char const* name;
    std::int32_t mode;
    std::int32_t type;
    int fedOutput;  // the output the controller channel's frames go to
};

// Lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(ModeCase const& c, std::ostream* os)
{
    *os << c.name;
}

class HdlcModeTest : public HdlcTest, public ::testing::WithParamInterface<ModeCase> {};

// Activates with both tdm 40 and tdm2 41 set and timeslot 1. This checks the allocated record, and
// checks that the controller channel is cross-connected with the line in both directions.
TEST_P(HdlcModeTest, AllocatesItsTypeAndJoinsTheLine)
{
    ModeCase const& c = GetParam();
    HDLC h;
    HDLC::Params p;
    p.timeslot = 1;
    p.tdm = 40;
    p.tdm2 = 41;
    p.mode = c.mode;
    h.params(p);
    ASSERT_TRUE(h.activate());
    EXPECT_TRUE(h.is_open());
    EXPECT_FALSE(h.is_ready());

    // The record's packet size and thresholds are the same for all three modes; only the type
    // differs.
    auto const chans = model->channels();
    ASSERT_EQ(1u, chans.size());
    EXPECT_EQ(300, chans[0].tdm);
    EXPECT_EQ(c.type, chans[0].record.type);
    EXPECT_EQ(512, chans[0].record.rxPacketSize);
    EXPECT_EQ(1, chans[0].record.rxThreshold);
    EXPECT_EQ(4, chans[0].record.txThreshold);
    // Frames go out on tdm2 (41) only in bri mode. The controller channel's input is fed from tdm
    // (40) in every mode.
    EXPECT_EQ("output " + std::to_string(c.fedOutput) + " source 300", output(c.fedOutput));
    EXPECT_EQ("output 300 source 40", output(300));
    EXPECT_EQ("", err.str());
}

// The name lambda gives the instances readable names: ss7, data and bri.
INSTANTIATE_TEST_SUITE_P(Modes, HdlcModeTest,
                         ::testing::Values(ModeCase{"ss7", 0, Board::MCC_TYPE_SS7, 40},
                                           ModeCase{"data", 1, Board::MCC_TYPE_DATA, 40},
                                           ModeCase{"bri", 2, Board::MCC_TYPE_BRI, 41}),
                         [](auto const& info) { return std::string(info.param.name); });

// The second run() brings further writable events, yet the notes hold a single "ready": readiness
// is announced once per activation.
TEST_F(HdlcTest, FirstWritableEventMakesItReadyOnce)
{
    HDLC h;
    Receiver r(h);
    h.bind(&r);
    openReady(h);
    run();
    EXPECT_EQ(std::vector<std::string>{"ready"}, r.notes);
}

// Both a default Packet and a zero-length one report success without any effect, both before
// activation and after it. No counter moves, and nothing is queued on channel 300.
TEST_F(HdlcTest, EmptyFrameIsAcceptedAndNotCountedEvenClosed)
{
    HDLC h;
    Packet none;
    Packet empty = packet("");
    EXPECT_TRUE(h.hdlc_transmit(none));
    EXPECT_TRUE(h.hdlc_transmit(empty));
    openReady(h);
    EXPECT_TRUE(h.hdlc_transmit(empty));
    HDLC::Statistics const* s = h.statistics();
    EXPECT_EQ(0u, s->txSU + s->txDiscard + s->txError + s->txOverflow + s->rxSU);
    std::string frame;
    EXPECT_FALSE(model->take(300, frame));
}

// A non-empty frame on a channel never activated is refused and counted as txDiscard, and nothing
// is logged.
TEST_F(HdlcTest, FrameOnClosedChannelIsDiscardedAndCounted)
{
    HDLC h;
    Packet f = packet("\x01\x02");
    EXPECT_FALSE(h.hdlc_transmit(f));
    EXPECT_EQ(1u, h.statistics()->txDiscard);
    EXPECT_EQ("", err.str());
}

// Bytes such as 0x00, 0x7E and 0x7D pass unchanged. Each hdlc_transmit call arrives as exactly one
// frame, in order.
TEST_F(HdlcTest, FramesWrittenReachTheFarEndWhole)
{
    HDLC h;
    openReady(h);
    Packet a = packet(std::string("\x00\x01\x7E\x7D", 4));
    Packet b = packet("\xFF");
    EXPECT_TRUE(h.hdlc_transmit(a));
    EXPECT_TRUE(h.hdlc_transmit(b));
    std::string frame;
    ASSERT_TRUE(model->take(300, frame));
    EXPECT_EQ(std::string("\x00\x01\x7E\x7D", 4), frame);
    ASSERT_TRUE(model->take(300, frame));
    EXPECT_EQ("\xFF", frame);
    EXPECT_EQ(2u, h.statistics()->txSU);
}

// queueLimit 2 lets the model hold two frames. The third write is refused and drops readiness, and
// it counts neither as sent nor as an error. Taking one frame lets the next writable event restore
// readiness and announce it once.
TEST_F(HdlcTest, FullDriverRefusesUntilWritableAgain)
{
    model->queueLimit = 2;
    Bound b;
    openBound(b);
    HDLC& h = b.h;
    Receiver& r = b.r;
    Packet f = packet("\x11");
    EXPECT_TRUE(h.hdlc_transmit(f));
    EXPECT_TRUE(h.hdlc_transmit(f));
    EXPECT_FALSE(h.hdlc_transmit(f));
    EXPECT_FALSE(h.is_ready());
    EXPECT_EQ(2u, h.statistics()->txSU);
    EXPECT_EQ(0u, h.statistics()->txError);
    std::string frame;
    ASSERT_TRUE(model->take(300, frame));
    run();
    EXPECT_EQ(std::vector<std::string>{"ready"}, r.notes);
    EXPECT_TRUE(h.is_ready());
    EXPECT_TRUE(h.hdlc_transmit(f));
}

// A write failure other than a full queue counts txError, keeps the channel ready and logs
// nothing.
TEST_F(HdlcTest, OtherWriteFailureCountsAnError)
{
    HDLC h;
    openReady(h);
    fail(Fault::Write, EIO);
    Packet f = packet("\x11");
    EXPECT_FALSE(h.hdlc_transmit(f));
    EXPECT_EQ(1u, h.statistics()->txError);
    EXPECT_TRUE(h.is_ready());
    EXPECT_EQ("", err.str());
}

// on_event is called directly with POLLIN, not through the loop. One call must drain all three
// waiting frames in order, including one of 512 bytes, the rxPacketSize the allocation record
// sets.
TEST_F(HdlcTest, OneEventDeliversEveryWaitingFrameInOrder)
{
    Bound b;
    openBound(b);
    HDLC& h = b.h;
    Receiver& r = b.r;
    ASSERT_EQ(0, model->send(300, "\x01"));
    ASSERT_EQ(0, model->send(300, "\x02\x03"));
    ASSERT_EQ(0, model->send(300, std::string(512, '\x04')));
    h.on_event(-1, POLLIN);
    ASSERT_EQ(3u, r.notes.size());
    EXPECT_EQ("rx 01", r.notes[0]);
    EXPECT_EQ("rx 02 03", r.notes[1]);
    // Only the prefix is checked, because the 512-octet text is long.
    EXPECT_EQ(0u, r.notes[2].find("rx 04 04"));
    EXPECT_EQ(3u, h.statistics()->rxSU);
    EXPECT_TRUE(h.is_open());
    EXPECT_EQ("", err.str());
}

// Two frames wait. The receiver deactivates on the first, so the second is never delivered, and
// closing by request raises no error callback or log line.
TEST_F(HdlcTest, ReceiverThatClosesGetsNoMoreFramesAndNoError)
{
    Bound b;
    openBound(b);
    HDLC& h = b.h;
    Receiver& r = b.r;
    r.deactivateOnReceive = true;
    model->send(300, "\x01");
    model->send(300, "\x02");
    run();
    EXPECT_EQ(std::vector<std::string>{"rx 01"}, r.notes);
    EXPECT_FALSE(h.is_open());
    EXPECT_EQ("", err.str());
}

class HdlcEndTest : public HdlcTest, public ::testing::WithParamInterface<FaultCase> {};

// Each end case breaks the channel's reading. The channel must close before reporting cause 0
// once, log a single line, and stop being polled, and its controller channel is freed after
// reap().
TEST_P(HdlcEndTest, TheChannelClosesOnceWithCauseZeroAndTheLoopSleepsOn)
{
    FaultCase const& c = GetParam();
    Bound b;
    openBound(b);
    HDLC& h = b.h;
    Receiver& r = b.r;
    fail(c.kind, c.error);
    model->send(300, "\x01");
    // The poll count is taken before the run, so only the waits made during this second are
    // compared.
    std::size_t const polls = VirtualTime::waits.size();
    {
        VirtualTime::PollBound bound(100);
        run(1000);
    }
    EXPECT_EQ(std::vector<std::string>{"error 0 closed"}, r.notes);
    EXPECT_FALSE(h.is_open());
    EXPECT_EQ(std::string("hdlc [2/16]: ") + c.line + "\n", err.str());
    // A handful of passes in a second: the broken channel is not polled again and again.
    EXPECT_LT(VirtualTime::waits.size() - polls, 10u);
    Core::instance().reap();
    EXPECT_TRUE(model->channels().empty());
}

// One expected log text per end of reading that readerEnds builds a case for.
INSTANTIATE_TEST_SUITE_P(
    Ends, HdlcEndTest,
    ::testing::ValuesIn(readerEnds("read error: end of channel", "read error: Input/output error",
                                   "read error: channel hung up")),
    faultCaseName);

// While the EmptyPool lives, no packet buffer can be had. The frames stay in the driver, one line
// is logged, and the input is looked at again every InputPoolWait::retryMs rather than on every
// pass.
TEST_F(HdlcTest, WithThePoolEmptyFramesWaitInTheDriverWithOneLine)
{
    Bound b;
    openBound(b);
    HDLC& h = b.h;
    Receiver& r = b.r;
    {
        EmptyPool pool;
        model->send(300, "\x01");
        model->send(300, "\x02");
        std::size_t const polls = VirtualTime::waits.size();
        run(1000);
        EXPECT_TRUE(r.notes.empty());
        EXPECT_TRUE(h.is_open());
        // Looked at again after each pause (a pass for the pause, one for the look), not on
        // every pass.
        EXPECT_LT(VirtualTime::waits.size() - polls, 2 * 1000u / InputPoolWait::retryMs + 10);
    }
    // With the pool back, the next retry delivers both waiting frames in order, and each counts in
    // rxSU.
    run(50);
    EXPECT_EQ((std::vector<std::string>{"rx 01", "rx 02"}), r.notes);
    EXPECT_EQ(2u, h.statistics()->rxSU);
    EXPECT_EQ("hdlc [2/16]: no packet buffer free: input waits\n", err.str());
}

// Activating an open channel frees its old controller channel first. The model then hands out 300
// again, leaving one channel, and the counters and readiness start afresh.
TEST_F(HdlcTest, ActivatingAgainFreesTheOldChannelAndClearsCounters)
{
    HDLC h;
    openReady(h);
    Packet f = packet("\x11");
    h.hdlc_transmit(f);
    ASSERT_EQ(1u, h.statistics()->txSU);
    ASSERT_TRUE(h.activate());
    Core::instance().reap();
    auto const chans = model->channels();
    ASSERT_EQ(1u, chans.size());
    EXPECT_EQ(300, chans[0].tdm);
    EXPECT_EQ(0u, h.statistics()->txSU);
    EXPECT_FALSE(h.is_ready());
}

// deactivate() closes the channel and drops readiness but keeps the counters. The controller
// channel is freed once reap() runs.
TEST_F(HdlcTest, CountersSurviveDeactivate)
{
    HDLC h;
    openReady(h);
    Packet f = packet("\x11");
    h.hdlc_transmit(f);
    h.deactivate();
    EXPECT_FALSE(h.is_open());
    EXPECT_FALSE(h.is_ready());
    EXPECT_EQ(1u, h.statistics()->txSU);
    Core::instance().reap();
    EXPECT_TRUE(model->channels().empty());
}

// One way activation can fail: the fault kind, the request word it aims at (0 for the open), and
// the log text that precedes the errno message.
struct FailCase {
    char const* name;
    Fault::Kind kind;
    Board::RequestWord word;
    char const* line;
};

void PrintTo(FailCase const& c, std::ostream* os)
{
    *os << c.name;
}

class HdlcFailTest : public HdlcTest, public ::testing::WithParamInterface<FailCase> {};

// Trunk 1 and timeslot 5 give the "[1/5]" prefix. Whether the open, the allocation or the timeslot
// request fails, activation returns false and logs one line. No controller channel remains after
// reap(), even when the allocation had already succeeded.
TEST_P(HdlcFailTest, RefusalLeavesItClosedWithOneLine)
{
    FailCase const& c = GetParam();
    HDLC h;
    HDLC::Params p;
    p.timeslot = 5;
    p.tdm = 40;
    p.mode = 1;
    h.params(p);
    h.trunk(1);
    fail(c.kind, EIO, c.word);
    EXPECT_FALSE(h.activate());
    EXPECT_FALSE(h.is_open());
    EXPECT_EQ(std::string("hdlc [1/5]: ") + c.line + "Input/output error\n", err.str());
    Core::instance().reap();
    EXPECT_TRUE(model->channels().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, HdlcFailTest,
                         ::testing::Values(FailCase{"open", Fault::Open, 0, "fail to open MCC device: "},
                                           FailCase{"allocate", Fault::Request, Board::MCC_ALLOCATE,
                                                    "MCC_ALLOCATE fail: "},
                                           FailCase{"timeslot", Fault::Request, Board::MCC_TIMESLOT,
                                                    "MCC_TIMESLOT fail: "}),
                         [](auto const& info) { return std::string(info.param.name); });

// Modes other than 0, 1 and 2 are refused before any channel is allocated. With trunk and timeslot
// unset the prefix reads "[0/0]".
TEST_F(HdlcTest, UnknownModeIsRefusedWithoutAChannel)
{
    HDLC h;
    HDLC::Params p;
    p.mode = 3;
    h.params(p);
    EXPECT_FALSE(h.activate());
    EXPECT_EQ("hdlc [0/0]: no such channel mode: 3\n", err.str());
    Core::instance().reap();
    EXPECT_TRUE(model->channels().empty());
}

// Frames read before any receiver is bound still go through the channel. After unbind() the frame
// is read and counted in rxSU but no longer reaches r.
TEST_F(HdlcTest, ReceiverBoundLaterTakesEveryLaterEvent)
{
    HDLC h;
    openReady(h);  // readiness went to the do-nothing receiver
    Receiver r(h);
    h.bind(&r);
    model->send(300, "\x05");
    run();
    EXPECT_EQ(std::vector<std::string>{"rx 05"}, r.notes);
    h.unbind();
    model->send(300, "\x06");
    run();
    EXPECT_EQ(1u, r.notes.size());
    EXPECT_EQ(2u, h.statistics()->rxSU);
}

// do_read on a channel that was never activated writes its complaint to std::clog, not std::cerr,
// with the "[3/0]" prefix.
TEST_F(HdlcTest, ReadOnClosedChannelSaysSo)
{
    HDLC h;
    h.trunk(3);
    h.do_read();
    EXPECT_EQ("hdlc [3/0]: do_read: !m_event.IsActive()\n", log.str());
}

// tdm and tdm2 default to -1. The brace initializer fills Params in declaration order, which puts
// 17 on timeslot and 51 on tdm2. PutHeader writes "hdlc [trunk/timeslot]: ".
TEST_F(HdlcTest, ParamsAndPrefix)
{
    HDLC h;
    EXPECT_EQ(-1, h.params()->tdm);
    EXPECT_EQ(-1, h.params()->tdm2);
    HDLC::Params p{3, 17, 50, 51, 2};
    h.params(p);
    h.trunk(3);
    h.logLevel(7);
    EXPECT_EQ(17, h.params()->timeslot);
    EXPECT_EQ(51, h.params()->tdm2);
    EXPECT_EQ(7u, h.logLevel());
    std::ostringstream out;
    h.PutHeader(out);
    EXPECT_EQ("hdlc [3/17]: ", out.str());
}

} // namespace
