// The connect rules: which side's hooks build and take down the path, what the streams are asked
// and told, the log lines of the TDM path, a re-connect that moves a receiver, and everything
// that refuses or fails, with what each leaves behind.

#include "slot_support.h"

namespace {

using namespace slottest;

// a, b and d hold the slots made by Three(); they stay null until Three() runs or a test sets
// them.
class ConnectTest : public SlotsFixture {
protected:
    // Slots 1 (tx 10, rx 11), 2 (tx 20, rx 21) and 3 (tx 30, rx 31); what their creates said
    // is dropped.
    void Three(SlotConfig one = {}, SlotConfig two = {}, SlotConfig three = {})
    {
        a = Make(1, 10, 11, one);
        b = Make(2, 20, 21, two);
        d = Make(3, 30, 31, three);
    }

    TestSlot* a = nullptr;
    TestSlot* b = nullptr;
    TestSlot* d = nullptr;
};

// A first connect runs in a fixed order: the source's output hook and its report, then the
// receiver's input, then the receiver's hook builds 10 → 21 at the switch, and the mux log records
// it. Connecting the same pair again calls no hook and sends no signal.
TEST_F(ConnectTest, FirstConnectSwitchesStreamsOnAndBuildsThePath)
{
    Three();
    ASSERT_TRUE(Connect(*a, *b));
    EXPECT_EQ((Strings{"01:test IOnOutputStream", "signal transmitter : active : 10", "02:test IOnInputStream",
                       "signal receiver : active : 21", "02:test IHwConnectReceiver", "switch connect 10 -> 21"}),
              takeNotes());
    EXPECT_EQ(Strings{"0 log:mux: slot 01:test [10] -> 02:test [21]"}, timeline.take());
    EXPECT_EQ((Strings{"slot 1, transmitter : active : 10", "slot 2, receiver : active : 21"}), Out());
    EXPECT_EQ(a, b->GetSource());
    EXPECT_EQ(std::set<Slot*>{b}, a->GetReceivers());

    // Again: nothing happens.
    ASSERT_TRUE(Connect(*a, *b));
    EXPECT_EQ(Strings{}, takeNotes());
    EXPECT_EQ(Strings{}, Out());
}

// a's output is already on, so adding d asks only d's input, and a's receiver set grows to two.
TEST_F(ConnectTest, SecondReceiverAsksOnlyItsOwnInput)
{
    Three();
    ASSERT_TRUE(Connect(*a, *b));
    Quiet();
    ASSERT_TRUE(Connect(*a, *d));
    EXPECT_EQ((Strings{"03:test IOnInputStream", "signal receiver : active : 31", "03:test IHwConnectReceiver",
                       "switch connect 10 -> 31"}),
              takeNotes());
    EXPECT_EQ((std::set<Slot*>{b, d}), a->GetReceivers());
}

// The side with the higher priority does both hardware steps, so 1 vs 0 makes the transmitter
// connect and disconnect, while 0 vs 1 and -1 vs 0 leave both to the receiver. On equal priorities
// (0/0, 5/5) the receiver connects and the transmitter disconnects.
TEST_F(ConnectTest, PriorityDecidesWhoseHooksDoTheHardware)
{
    struct Case {
        int source;
        int receiver;
        char const* connect;
        char const* disconnect;
    };
    std::vector<Case> const cases = {
        {0, 0, "02:test IHwConnectReceiver", "01:test IHwDisconnectTransmitter"},
        {1, 0, "01:test IHwConnectTransmitter", "01:test IHwDisconnectTransmitter"},
        {0, 1, "02:test IHwConnectReceiver", "02:test IHwDisconnectReceiver"},
        {-1, 0, "02:test IHwConnectReceiver", "02:test IHwDisconnectReceiver"},
        {5, 5, "02:test IHwConnectReceiver", "01:test IHwDisconnectTransmitter"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(std::to_string(k.source) + " -> " + std::to_string(k.receiver));
        SlotConfig source, receiver;
        source.priority = k.source;
        receiver.priority = k.receiver;
        a = Make(1, 10, 11, source);
        b = Make(2, 20, 21, receiver);
        ASSERT_TRUE(Connect(*a, *b));
        Strings notes = takeNotes();
        // The connect hook may sit anywhere among the stream hooks, but the disconnect hook must
        // come first, straight before the switch drops rx 21.
        EXPECT_NE(notes.end(), std::find(notes.begin(), notes.end(), k.connect));
        ASSERT_TRUE(Disconnect(*b));
        notes = takeNotes();
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(k.disconnect, notes.front());
        EXPECT_EQ("switch disconnect 21", notes.at(1));
        // Destroying both slots and clearing the notes lets the next case reuse numbers 1 and 2
        // from scratch.
        Send(destroy(-1, 1));
        Send(destroy(-1, 2));
        Quiet();
    }
}

// Moving B from D to A tears D's path down with D's hook and builds A's path with B's hook. D's
// output is released last, because B was its only receiver.
TEST_F(ConnectTest, ReconnectMovesTheReceiverToTheNewSource)
{
    Three();
    ASSERT_TRUE(Connect(*d, *b)); // B hears D
    Quiet();

    ASSERT_TRUE(Connect(*a, *b));
    EXPECT_EQ((Strings{"01:test IOnOutputStream", "signal transmitter : active : 10",
                       // D's path to B comes down; B's input stays on and is not asked again.
                       "03:test IHwDisconnectTransmitter", "switch disconnect 21", "02:test IHwConnectReceiver",
                       "switch connect 10 -> 21", "03:test IOnOutputRelease"}),
              takeNotes());
    EXPECT_EQ(a, b->GetSource());
    EXPECT_TRUE(d->GetReceivers().empty());
    // tdm.feeds maps each receiving rx to the tx that feeds it, so 21 now maps to 10.
    EXPECT_EQ(10, tdm.feeds.at(21));
}

// D still feeds E, so taking B away from D must not release D's output.
TEST_F(ConnectTest, ReconnectKeepsTheOldSourceWhileItHasOtherReceivers)
{
    Three();
    TestSlot* e = Make(4, 40, 41);
    ASSERT_TRUE(Connect(*d, *b));
    ASSERT_TRUE(Connect(*d, *e));
    Quiet();
    ASSERT_TRUE(Connect(*a, *b));
    Strings const notes = takeNotes();
    EXPECT_EQ(notes.end(), std::find(notes.begin(), notes.end(), "03:test IOnOutputRelease"));
    EXPECT_EQ(std::set<Slot*>{e}, d->GetReceivers());
}

// a refuses output and b refuses input. A refused output stops the connect right after the output
// hook, with an error line and no signal. A refused input stops it after the input hook, while d's
// output stays on and has been reported.
TEST_F(ConnectTest, RefusedStreams)
{
    SlotConfig mute;
    mute.output = false;
    SlotConfig deaf;
    deaf.input = false;
    Three(mute, deaf);

    EXPECT_FALSE(Connect(*a, *d));
    EXPECT_EQ(Strings{"0 err:slot 01:test don't have output stream to 03:test"}, timeline.take());
    EXPECT_EQ(Strings{"01:test IOnOutputStream"}, takeNotes());
    EXPECT_EQ(nullptr, d->GetSource());

    // The source's output, switched on for it, stays on.
    EXPECT_FALSE(Connect(*d, *b));
    EXPECT_EQ(Strings{"0 err:slot 02:test don't have input stream from 03:test"}, timeline.take());
    EXPECT_EQ((Strings{"03:test IOnOutputStream", "signal transmitter : active : 30", "02:test IOnInputStream"}),
              takeNotes());
    EXPECT_EQ(nullptr, b->GetSource());
    EXPECT_EQ(Strings{"slot 3, transmitter : active : 30"}, Out());
}

// The switch refuses rx 21, so the streams turned on for this connect are released, receiver
// first. Neither side keeps a link, and nothing is logged.
TEST_F(ConnectTest, FailedPathReleasesWhatItWouldHaveStarted)
{
    Three();
    tdm.failConnect.insert(21);
    EXPECT_FALSE(Connect(*a, *b));
    Strings const notes = takeNotes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ((Strings{"02:test IOnInputRelease", "01:test IOnOutputRelease"}),
              Strings(notes.end() - 2, notes.end()));
    EXPECT_EQ(nullptr, b->GetSource());
    EXPECT_TRUE(a->GetReceivers().empty());
    EXPECT_EQ(Strings{}, timeline.take());
}

// Only 10 → 21 fails, so once the new path fails, B's hook rebuilds 30 → 21. B stays with D, and
// A's newly enabled output is released.
TEST_F(ConnectTest, FailedReconnectPutsTheOldPathBack)
{
    Three();
    ASSERT_TRUE(Connect(*d, *b));
    Quiet();
    tdm.failPairs.insert({10, 21});

    EXPECT_FALSE(Connect(*a, *b));
    EXPECT_EQ((Strings{"01:test IOnOutputStream", "signal transmitter : active : 10",
                       "03:test IHwDisconnectTransmitter", "switch disconnect 21", "02:test IHwConnectReceiver",
                       "switch connect 10 -> 21", "02:test IHwConnectReceiver", "switch connect 30 -> 21",
                       "01:test IOnOutputRelease"}),
              takeNotes());
    EXPECT_EQ(d, b->GetSource());
    EXPECT_EQ(30, tdm.feeds.at(21));
    EXPECT_TRUE(a->GetReceivers().empty());
}

// Rx 21 refuses every connect, so the old path can't be rebuilt either. B's input is released,
// then D's output, then A's.
TEST_F(ConnectTest, FailedReconnectWithoutTheOldPathLetsTheReceiverGo)
{
    Three();
    ASSERT_TRUE(Connect(*d, *b));
    Quiet();
    tdm.failConnect.insert(21);

    EXPECT_FALSE(Connect(*a, *b));
    Strings const notes = takeNotes();
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ((Strings{"02:test IOnInputRelease", "03:test IOnOutputRelease", "01:test IOnOutputRelease"}),
              Strings(notes.end() - 3, notes.end()));
    // Logically apart too, so that nothing believes a path that is not there.
    EXPECT_EQ(nullptr, b->GetSource());
    EXPECT_TRUE(d->GetReceivers().empty());
    // No entry for 21 means the switch has no path into it.
    EXPECT_EQ(0u, tdm.feeds.count(21));
}

// B has no source, so the disconnect succeeds without calling any hook or the switch.
TEST_F(ConnectTest, DisconnectWithoutSourceIsASuccessWithoutHooks)
{
    Three();
    EXPECT_TRUE(Disconnect(*b));
    EXPECT_EQ(Strings{}, takeNotes());
}

// A disconnect logs only the receiver side. It runs the hardware hook and then both release hooks,
// and it leaves both streams on.
TEST_F(ConnectTest, DisconnectLogsTheIdlePath)
{
    Three();
    ASSERT_TRUE(Connect(*a, *b));
    Quiet();
    EXPECT_TRUE(Disconnect(*b));
    EXPECT_EQ((Strings{"01:test IHwDisconnectTransmitter", "switch disconnect 21", "02:test IOnInputRelease",
                       "01:test IOnOutputRelease"}),
              takeNotes());
    EXPECT_EQ(Strings{"0 log:mux: disconnect slot 02:test [21]"}, timeline.take());
    // Streams are left alone.
    EXPECT_EQ(Strings{}, Out());
    EXPECT_TRUE(b->GetInputStream());
}

// The switch fails, so Disconnect returns false, yet both sides drop the link and nothing is
// logged.
TEST_F(ConnectTest, FailedHardwareDisconnectStillSeparates)
{
    Three();
    ASSERT_TRUE(Connect(*a, *b));
    Quiet();
    tdm.failDisconnect.insert(21);
    EXPECT_FALSE(Disconnect(*b));
    EXPECT_EQ(nullptr, b->GetSource());
    EXPECT_TRUE(a->GetReceivers().empty());
    EXPECT_EQ(Strings{}, timeline.take());
}

// A slot connected to itself is refused before any hook runs.
TEST_F(ConnectTest, NoSlotFeedsItself)
{
    Three();
    EXPECT_FALSE(Connect(*a, *a));
    EXPECT_EQ(Strings{}, takeNotes());
    EXPECT_EQ(nullptr, a->GetSource());
    EXPECT_TRUE(a->GetReceivers().empty());
}

// Release::Later leaves b releasing after its destroy. Links into it and out of it are refused
// without calling a hook, and only on_release sends the deferred answer with seq 4.
TEST_F(ConnectTest, ReleasingSlotTakesNoNewLink)
{
    SlotConfig slow;
    slow.release = Release::Later;
    Three({}, slow);
    EXPECT_EQ(Strings{}, Send(destroy(4, 2)));
    ASSERT_TRUE(b->is_releasing());
    takeNotes();

    EXPECT_FALSE(Connect(*a, *b));
    EXPECT_FALSE(Connect(*b, *d));
    EXPECT_EQ(Strings{}, takeNotes());
    EXPECT_EQ(nullptr, d->GetSource());
    b->on_release();
    EXPECT_EQ(Strings{"seq 4, slot 2, success"}, Out());
}

// With no switch installed, every path fails with a log line and no link is kept.
TEST_F(ConnectTest, WithoutASwitchEveryPathFails)
{
    Three();
    TdmSwitch::Install(nullptr);
    EXPECT_FALSE(Connect(*a, *b));
    EXPECT_EQ(Strings{"0 err:mux: no TDM switch"}, timeline.take());
    EXPECT_EQ(nullptr, b->GetSource());
}

} // namespace
