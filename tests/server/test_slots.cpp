// The slot table's commands as a controller sends them, and the teardowns: destroy now or later,
// a create that replaces a live slot, teardowns that finish early, and the loss of the
// controller with its pause.

#include "slot_support.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace {

using namespace slottest;

// Selects activate with an empty parameter choice; the builders below each set only what their
// command needs.
LGCP::Message activate(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_activate().select_empty(); });
}

LGCP::Message deactivate(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_deactivate(); });
}

LGCP::Message userData(int seq, int slot, std::string const& text)
{
    return ctrltest::command(seq, slot,
                             [&](LGCP::Command::Ref c) { c.select_userData(std::vector<char>(text.begin(), text.end())); });
}

LGCP::Message ioctl(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_ioctl().select_ss7RqBSN(); });
}

// No factory in this fixture takes an spi_tdm create, so it serves to test a create that nobody
// accepts.
LGCP::Message createSpiTdm(int seq, int slot)
{
    return ctrltest::command(seq, slot, [](LGCP::Command::Ref c) { c.select_create().select_spi_tdm().set_channel(1); });
}

// Builds the form of answer lines that Send returns, e.g. answer(3, 12, "success") → "seq 3, slot
// 12, success".
std::string answer(int seq, int slot, char const* what)
{
    return "seq " + std::to_string(seq) + ", slot " + std::to_string(slot) + ", " + what;
}

bool has(Strings const& lines, std::string const& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class SlotsTest : public SlotsFixture {
protected:
    // Release::Later keeps the slot releasing after BeforeDestroy, so its destroy is answered only
    // once on_release is called.
    static SlotConfig Slow()
    {
        SlotConfig config;
        config.release = Release::Later;
        return config;
    }

    // Slot n made and its destroy sent: it is now releasing, its answer deferred.
    TestSlot* Releasing(int n, int seq)
    {
        // tx and rx come from n: slot 6 gets tx 60 and rx 61.
        TestSlot* slot = Make(n, 10 * n, 10 * n + 1, Slow());
        // The destroy gets no answer yet, and the notes from making and destroying the slot are
        // dropped.
        EXPECT_EQ(Strings{}, Send(destroy(seq, n)));
        EXPECT_TRUE(slot->is_releasing());
        takeNotes();
        return slot;
    }
};

// Each command on an unused number answers slotNotExists. For connect, an empty slot at either end
// is enough, and the answer always names the commanded slot: connect(2, 8, 9) fails on peer 9 and
// is reported under 8.
TEST_F(SlotsTest, EveryCommandOnAnEmptyNumber)
{
    struct Case {
        char const* what;
        LGCP::Message command;
    };
    std::vector<Case> const cases = {
        {"connect", connect(1, 8, 9)},       {"disconnect", disconnect(1, 8)}, {"destroy", destroy(1, 8)},
        {"activate", activate(1, 8)},        {"deactivate", deactivate(1, 8)}, {"userData", userData(1, 8, "x")},
        {"ioctl", ioctl(1, 8)},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Strings{answer(1, 8, "error slotNotExists")}, Send(k.command));
    }
    // A connect whose peer is empty.
    Make(8, 1, 2);
    EXPECT_EQ(Strings{answer(2, 8, "error slotNotExists")}, Send(connect(2, 8, 9)));
    EXPECT_EQ(Strings{answer(3, 9, "error slotNotExists")}, Send(connect(3, 9, 8)));
}

// Create, destroy and any connect from or into slot 6 get destroyInProgress, while the other
// commands still reach the slot and succeed. The slot stays in the table until on_release, which
// answers destroy seq 40.
TEST_F(SlotsTest, EveryCommandOnAReleasingSlot)
{
    TestSlot* slot = Releasing(6, 40);
    Make(7, 70, 71);
    struct Case {
        char const* what;
        LGCP::Message command;
        char const* answer;
    };
    // Connects are refused; the slot's own hooks are still asked.
    std::vector<Case> const cases = {
        {"create", create(1, 6, 1, 1), "error destroyInProgress"},
        {"destroy", destroy(1, 6), "error destroyInProgress"},
        {"connect from it", connect(1, 6, 7), "error destroyInProgress"},
        {"disconnect", disconnect(1, 6), "success"},
        {"activate", activate(1, 6), "success"},
        {"deactivate", deactivate(1, 6), "success"},
        {"userData", userData(1, 6, "x"), "success"},
        {"ioctl", ioctl(1, 6), "success"},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Strings{answer(1, 6, k.answer)}, Send(k.command));
    }
    EXPECT_EQ(Strings{answer(2, 7, "error destroyInProgress")}, Send(connect(2, 7, 6)));
    EXPECT_EQ(nullptr, slot->GetSource());
    EXPECT_TRUE(slot->GetReceivers().empty());
    EXPECT_EQ(slot, Slots::instance()->Find(6));

    slot->on_release();
    EXPECT_EQ(Strings{answer(40, 6, "success")}, Out());
}

// A signal sent from afterCreate comes out after the create's success answer, even though its note
// was taken during the create.
TEST_F(SlotsTest, CreateIsAnsweredBeforeTheSlotMayReport)
{
    factory().afterCreate = [](TestSlot& slot) { slot.OnActivated(); };
    EXPECT_EQ((Strings{answer(3, 12, "success"), "slot 12, activated : NULL"}), Send(create(3, 12, 1, 2)));
    EXPECT_EQ((Strings{"factory asked", "12:test IAfterCreate", "signal activated : NULL"}), takeNotes());
    EXPECT_EQ(1u, Slots::instance()->Count());
}

TEST_F(SlotsTest, CreateNoFactoryTakesLeavesTheNumberFree)
{
    EXPECT_EQ(Strings{answer(3, 12, "error insufficientResources")}, Send(createSpiTdm(3, 12)));
    EXPECT_EQ(nullptr, Slots::instance()->Find(12));
    EXPECT_EQ(0u, Slots::instance()->Count());
}

// A create on a live number tears the old slot down: its source link and its receiver link are
// undone, and the slot is deleted. tx 22 shows that the table now holds the new slot.
TEST_F(SlotsTest, CreateReplacesALiveSlot)
{
    TestSlot* source = Make(1, 10, 11);
    TestSlot* old = Make(2, 20, 21);
    TestSlot* listener = Make(3, 30, 31);
    ASSERT_TRUE(Connect(*source, *old));
    ASSERT_TRUE(Connect(*old, *listener));
    Quiet();

    // One answer: the new slot's. The old one is taken off both sides first.
    EXPECT_EQ(Strings{answer(5, 2, "success")}, Send(create(5, 2, 22, 23)));
    Strings const lines = timeline.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("0 log:slots: create replaces 02:test", lines.front());
    EXPECT_TRUE(has(lines, "0 log:mux: disconnect slot 02:test [21]"));
    EXPECT_TRUE(has(lines, "0 log:mux: disconnect slot 03:test [31]"));
    Strings const notes = takeNotes();
    EXPECT_TRUE(has(notes, "02:test deleted"));
    EXPECT_TRUE(has(notes, "01:test IOnOutputRelease"));
    EXPECT_TRUE(has(notes, "03:test IOnInputRelease"));
    EXPECT_EQ(nullptr, listener->GetSource());
    EXPECT_TRUE(source->GetReceivers().empty());
    TestSlot* fresh = static_cast<TestSlot*>(Slots::instance()->Find(2));
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(22, fresh->config.tx);
    EXPECT_EQ(3u, Slots::instance()->Count());
}

TEST_F(SlotsTest, CreateOnASlotThatFinishesLaterIsBusy)
{
    // The old slot's teardown is deferred, so the create gets slotIdBusy. The old slot stays in
    // the table, releasing.
    TestSlot* old = Make(2, 20, 21, Slow());
    EXPECT_EQ(Strings{answer(5, 2, "error slotIdBusy")}, Send(create(5, 2, 22, 23)));
    EXPECT_EQ(Strings{"0 log:slots: create replaces 02:test"}, timeline.take());
    EXPECT_TRUE(old->is_releasing());
    EXPECT_EQ(old, Slots::instance()->Find(2));

    // It finishes without an answer: no destroy command waits for it.
    old->on_release();
    EXPECT_EQ(Strings{}, Out());
    // on_release takes the slot out of the table, but sends no answer.
    EXPECT_EQ(nullptr, Slots::instance()->Find(2));
}

// An immediate destroy is answered and the slot deleted at once. A deferred one is answered only
// on on_release, and a second destroy meanwhile gets destroyInProgress.
TEST_F(SlotsTest, DestroyNowOrLater)
{
    Make(1, 10, 11);
    EXPECT_EQ(Strings{answer(7, 1, "success")}, Send(destroy(7, 1)));
    EXPECT_EQ((Strings{"01:test IBeforeDestroy", "01:test deleted"}), takeNotes());
    EXPECT_EQ(nullptr, Slots::instance()->Find(1));

    TestSlot* slow = Make(2, 20, 21, Slow());
    EXPECT_EQ(Strings{}, Send(destroy(8, 2)));
    EXPECT_EQ(Strings{answer(9, 2, "error destroyInProgress")}, Send(destroy(9, 2)));
    EXPECT_EQ(Strings{"02:test IBeforeDestroy"}, takeNotes());
    // A later command must not change the number the deferred answer carries.
    Send(query(11));
    Quiet();
    slow->on_release();
    EXPECT_EQ(Strings{answer(8, 2, "success")}, Out());
    EXPECT_EQ(Strings{"02:test deleted"}, takeNotes());
    EXPECT_EQ(0u, Slots::instance()->Count());
}

// Release::FromInside ends the release inside BeforeDestroy itself, which counts as an immediate
// destroy. A create over such a slot therefore succeeds instead of answering slotIdBusy.
TEST_F(SlotsTest, TeardownFinishedFromInsideTheHookIsAnImmediateDestroy)
{
    SlotConfig quick;
    quick.release = Release::FromInside;
    Make(4, 40, 41, quick);
    EXPECT_EQ(Strings{answer(2, 4, "success")}, Send(destroy(2, 4)));
    EXPECT_EQ((Strings{"04:test IBeforeDestroy", "04:test deleted"}), takeNotes());
    EXPECT_EQ(nullptr, Slots::instance()->Find(4));

    // The same when a create replaces it.
    Make(4, 40, 41, quick);
    EXPECT_EQ(Strings{answer(3, 4, "success")}, Send(create(3, 4, 1, 1)));
    EXPECT_EQ(1u, Slots::instance()->Count());
}

// A release hook that the teardown runs (its disconnects) may end the slot's release: the slot
// goes at once and only once, whichever side of a connection it was on and whichever side did
// the hardware work.
struct HookRelease {
    // Used as the test instance name and printed in failures.
    char const* name;
    // The note at which onHook calls on_release during the teardown.
    char const* hook;
    bool receives; // the destroyed slot receives from another one (else it feeds one)
    int priority;  // the destroyed slot's; the other one has 1
};

// Printing only the name lets gtest show the case name in failure messages.
std::ostream& operator<<(std::ostream& os, HookRelease const& c)
{
    return os << c.name;
}

class SlotsHookRelease : public SlotsTest, public ::testing::WithParamInterface<HookRelease> {};

// Slot 2 is slow and linked with slot 3, and one disconnect hook ends its release mid-teardown.
// The single destroy must still be answered with success, and slot 2 deleted once and last. ends
// proves the hook fired exactly once.
TEST_P(SlotsHookRelease, AReleaseEndedByATeardownHookDeletesTheSlotOnceAfterTheTeardown)
{
    HookRelease const c = GetParam();
    SlotConfig slow = Slow();
    slow.priority = c.priority;
    SlotConfig other;
    other.priority = 1;
    TestSlot* other3 = Make(3, 30, 31, other);
    TestSlot* slot = Make(2, 20, 21, slow);
    ASSERT_TRUE(c.receives ? Connect(*other3, *slot) : Connect(*slot, *other3));
    Quiet();
    int ends = 0;
    slot->onHook = [&](std::string const& hook) {
        if (hook == c.hook) {
            ++ends;
            slot->on_release();
        }
    };

    EXPECT_EQ(Strings{answer(5, 2, "success")}, Send(destroy(5, 2)));
    EXPECT_EQ(1, ends);
    Strings const notes = takeNotes();
    EXPECT_EQ(1, std::count(notes.begin(), notes.end(), "02:test deleted"));
    EXPECT_EQ("02:test deleted", notes.back());
    EXPECT_EQ(nullptr, Slots::instance()->Find(2));
    EXPECT_TRUE(other3->GetReceivers().empty());
    EXPECT_EQ(nullptr, other3->GetSource());
    EXPECT_EQ(Strings{}, Out());
}

// With priority 0, slot 3 (priority 1) does the hardware work, so only release hooks run on slot
// 2. With priority 2, slot 2 does the hardware disconnect itself.
INSTANTIATE_TEST_SUITE_P(
    Hooks, SlotsHookRelease,
    ::testing::Values(HookRelease{"InputRelease", "IOnInputRelease", true, 0},
                      HookRelease{"OutputRelease", "IOnOutputRelease", false, 0},
                      HookRelease{"HwDisconnectReceiver", "IHwDisconnectReceiver", true, 2},
                      HookRelease{"HwDisconnectTransmitter", "IHwDisconnectTransmitter", false, 2}),
    [](::testing::TestParamInfo<HookRelease> const& info) { return std::string(info.param.name); });

// Destroying b, which sits between a and both c and d, removes every link it was part of and
// empties the switch.
TEST_F(SlotsTest, DestroyTakesTheSlotOffBothSides)
{
    TestSlot* a = Make(1, 10, 11);
    TestSlot* b = Make(2, 20, 21);
    TestSlot* c = Make(3, 30, 31);
    TestSlot* d = Make(4, 40, 41);
    ASSERT_TRUE(Connect(*a, *b));
    ASSERT_TRUE(Connect(*b, *c));
    ASSERT_TRUE(Connect(*b, *d));
    Quiet();

    EXPECT_EQ(Strings{answer(1, 2, "success")}, Send(destroy(1, 2)));
    EXPECT_TRUE(a->GetReceivers().empty());
    EXPECT_EQ(nullptr, c->GetSource());
    EXPECT_EQ(nullptr, d->GetSource());
    // No path is left on the switch, and no stream is reported off.
    EXPECT_EQ((std::map<int, int>{}), tdm.feeds);
    Strings const notes = takeNotes();
    EXPECT_TRUE(has(notes, "01:test IOnOutputRelease"));
    EXPECT_EQ("02:test deleted", notes.back());
    EXPECT_EQ(Strings{}, Out());
}

TEST_F(SlotsTest, FailedDisconnectInATeardownIsReported)
{
    TestSlot* a = Make(1, 10, 11);
    TestSlot* b = Make(2, 20, 21);
    TestSlot* c = Make(3, 30, 31);
    ASSERT_TRUE(Connect(*a, *b));
    ASSERT_TRUE(Connect(*b, *c));
    Quiet();
    // Both of b's paths, 21 from a and 31 to c, fail at the switch during the teardown.
    tdm.failDisconnect = {21, 31};

    // Each failure is noted with its slot and rx, yet the destroy still succeeds and both links
    // are gone.
    EXPECT_EQ(Strings{answer(1, 2, "success")}, Send(destroy(1, 2)));
    Strings const notes = takeNotes();
    EXPECT_TRUE(has(notes, "switch release disconnect failed 02:test 21"));
    EXPECT_TRUE(has(notes, "switch release disconnect failed 03:test 31"));
    EXPECT_EQ(nullptr, c->GetSource());
    EXPECT_TRUE(a->GetReceivers().empty());
}

// Disconnecting an unlinked slot also succeeds. A switch failure answers disconnectFail, but b
// still loses its source.
TEST_F(SlotsTest, ConnectAndDisconnectCommands)
{
    TestSlot* a = Make(1, 10, 11);
    TestSlot* b = Make(2, 20, 21);
    // The streams switched on report before the answer.
    EXPECT_EQ((Strings{"slot 1, transmitter : active : 10", "slot 2, receiver : active : 21", answer(1, 1, "success")}),
              Send(connect(1, 1, 2)));
    EXPECT_EQ(a, b->GetSource());
    EXPECT_EQ(10, tdm.feeds.at(21));

    EXPECT_EQ(Strings{answer(2, 2, "success")}, Send(disconnect(2, 2)));
    EXPECT_EQ(nullptr, b->GetSource());
    EXPECT_EQ(Strings{answer(3, 2, "success")}, Send(disconnect(3, 2)));

    ASSERT_EQ(Strings{answer(4, 1, "success")}, Send(connect(4, 1, 2)));
    tdm.failDisconnect.insert(21);
    EXPECT_EQ(Strings{answer(5, 2, "error disconnectFail")}, Send(disconnect(5, 2)));
    EXPECT_EQ(nullptr, b->GetSource());
}

TEST_F(SlotsTest, ConnectRefusals)
{
    SlotConfig mute;
    mute.output = false;
    Make(1, 10, 11, mute);
    Make(2, 20, 21);
    // Slot 1 is mute, and slot 2 may not feed itself; both connects answer connectFail.
    EXPECT_EQ(Strings{answer(1, 1, "error connectFail")}, Send(connect(1, 1, 2)));
    EXPECT_EQ(Strings{answer(2, 2, "error connectFail")}, Send(connect(2, 2, 2)));
    EXPECT_EQ(nullptr, Slots::instance()->Find(2)->GetSource());

    // A peer number beyond the table cannot come off the wire; the table still refuses it.
    LGCP::Message far = connect(3, 2, 0);
    // The peer is set to 1024 after the message is built, and the message goes straight to
    // ctrlServer.OnMessage; its answer is read with Out().
    far.set_pdu().select_command().select_connect(1024);
    ctrlServer.OnMessage(far);
    EXPECT_EQ(Strings{answer(3, 2, "error invalidSlot")}, Out());
}

// A slot with hooks off answers unsupported to activate, deactivate, userData and ioctl, while
// slot 1 answers success. The notes show both slots' hooks were still called.
TEST_F(SlotsTest, SlotHooksAnswerSuccessOrUnsupported)
{
    Make(1, 10, 11);
    SlotConfig refusing;
    refusing.hooks = false;
    Make(2, 20, 21, refusing);
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        char const* const expected = n == 1 ? "success" : "error unsupported";
        EXPECT_EQ(Strings{answer(1, n, expected)}, Send(activate(1, n)));
        EXPECT_EQ(Strings{answer(2, n, expected)}, Send(deactivate(2, n)));
        EXPECT_EQ(Strings{answer(3, n, expected)}, Send(userData(3, n, "abc")));
        EXPECT_EQ(Strings{answer(4, n, expected)}, Send(ioctl(4, n)));
    }
    Strings const notes = takeNotes();
    EXPECT_TRUE(has(notes, "01:test IUserData abc"));
    EXPECT_TRUE(has(notes, "02:test Ioctl"));
}

TEST_F(SlotsTest, AHookThatRefusesTheCommandIsAnsweredWithItsErrorAlone)
{
    TestSlot* slot = Make(1, 10, 11);
    // RefuseCommand inside the hook replaces the success answer with the given error.
    slot->onUserData = [](TestSlot& s) { s.RefuseCommand(LGCP::ErrorCause::insufficientResources); };
    EXPECT_EQ(Strings{answer(3, 1, "error insufficientResources")}, Send(userData(3, 1, "abc")));
    // The next command is answered on its own.
    slot->onUserData = nullptr;
    EXPECT_EQ(Strings{answer(4, 1, "success")}, Send(userData(4, 1, "abc")));
}

// A query must not name a slot, while create and destroy must name one; otherwise the answer is
// unexpectedMsgType, tagged "no slot" when none was given, and nothing is created.
TEST_F(SlotsTest, QueryWithoutSlotOnlyAndCreateWithSlotOnly)
{
    EXPECT_EQ(Strings{answer(1, 3, "error unexpectedMsgType")}, Send(query(1, 3)));
    EXPECT_EQ(Strings{"seq 2, no slot, error unexpectedMsgType"}, Send(create(2, -1, 1, 1)));
    EXPECT_EQ(Strings{"seq 2, no slot, error unexpectedMsgType"}, Send(destroy(2, -1)));
    EXPECT_EQ(0u, Slots::instance()->Count());
}

TEST_F(SlotsTest, QueryIsAnsweredThenReported)
{
    Strings const out = Send(query(4));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("seq 4, no slot, success", out[0]);
    // The presets, and what the factory wrote (modem 7).
    EXPECT_EQ("no slot, query : { boardMajor 0, boardMinor 0, rtp-g729 0, rtp-g723 0, rtp-g711 0, rtp-g711mcc 0, "
              "modem 7, mixer { }, mux TRUE, mcc-data 0, mcc-bri 0, mcc-trans 0, echoBus { }, t38-instances 0, "
              "digital-modems 0, lin16 0, universal 0 }",
              out[1]);
    // The other services are offered the report first.
    Strings const notes = takeNotes();
    ASSERT_FALSE(notes.empty());
    // rfind at position 0 checks that the last note starts with "signal query".
    EXPECT_EQ(0u, notes.back().rfind("signal query", 0));

    // The same report on request, outside any command.
    Slots::instance()->UpdateHardwareResources();
    Strings const again = Out();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(out[1], again[0]);
}

// 7000 queries in one read of the controller's socket: every one is answered once, in order,
// with its report, and the loop goes round many times while they are handled rather than once.
TEST_F(SlotsTest, ABurstOfQueriesInOneReadIsAnsweredOnceEachInOrderInStepsOfTheLoop)
{
    constexpr int count = 7000; // as many as one read takes
    std::string stream;
    for (int i = 1; i <= count; ++i)
        stream += ctrltest::tpkt(ctrltest::encode(query(i)));
    // All 7000 framed queries go out in one write, so the stream must stay under 65536 bytes.
    ASSERT_LT(stream.size(), 65536u);
    ASSERT_EQ(static_cast<ssize_t>(stream.size()), ::write(link->peer.lowlevel_fd(), stream.data(), stream.size()));

    Strings answers;
    std::size_t reports = 0;
    std::size_t passesWithAnswers = 0;
    // Runs after every pass of the loop. It drains the peer's answers, counts query reports apart
    // from answers, and counts the passes that brought anything.
    VirtualTime::afterPoll = [&](std::size_t) {
        std::size_t before = answers.size() + reports;
        for (std::string const& a : link->Answers(describe)) {
            if (a.rfind("no slot, query", 0) == 0)
                ++reports;
            else
                answers.push_back(a);
        }
        if (answers.size() + reports > before)
            ++passesWithAnswers;
    };
    // A timer ends the loop's run so that run() returns once the burst has had time to be handled.
    struct Stop {
        Timer timer;
        void fire() { multiplexer.terminate(); }
    } stop;
    stop.timer.set(1000, &Stop::fire, &stop);
    multiplexer.run(false, true);
    VirtualTime::afterPoll = nullptr;

    ASSERT_EQ(static_cast<std::size_t>(count), answers.size());
    for (int i = 1; i <= count; ++i)
        ASSERT_EQ("seq " + std::to_string(i) + ", no slot, success", answers[static_cast<std::size_t>(i - 1)]);
    EXPECT_EQ(static_cast<std::size_t>(count), reports);
    // At most a step's budget of them in each of the loop's two deferred-call sweeps of a pass.
    EXPECT_GE(passesWithAnswers, static_cast<std::size_t>(count) / (2 * Control::Service::frameBudget));
    takeNotes();
}

TEST_F(SlotsTest, AllThousandTwentyFourNumbers)
{
    // Creates every number from 0 to 1023, each with tx and rx equal to its number.
    for (int n = 0; n < 1024; ++n)
        ASSERT_EQ(Strings{answer(n, n, "success")}, Send(create(n, n, n, n))) << n;
    EXPECT_EQ(1024u, Slots::instance()->Count());
    // Connects each even number with the next odd one, giving 512 paths. Only the last line is
    // checked, because stream reports come before the answer.
    for (int n = 0; n < 1024; n += 2)
        ASSERT_EQ(answer(n, n, "success"), Send(connect(n, n, static_cast<unsigned>(n + 1))).back()) << n;
    EXPECT_EQ(512u, tdm.feeds.size());
    // Destroying from the top down must leave the table, the switch and TestSlot::live all at
    // zero.
    for (int n = 1023; n >= 0; --n)
        ASSERT_EQ(Strings{answer(n, n, "success")}, Send(destroy(n, n))) << n;
    EXPECT_EQ(0u, Slots::instance()->Count());
    EXPECT_TRUE(tdm.feeds.empty());
    EXPECT_EQ(0, TestSlot::live);
}

// ---- the loss of the controller

TEST_F(SlotsTest, LinkLossDestroysEverySlotAfterThePause)
{
    TestSlot* a = Make(1, 10, 11);
    TestSlot* b = Make(2, 20, 21);
    Make(3, 30, 31, Slow());
    ASSERT_TRUE(Connect(*a, *b));
    Quiet();
    Releasing(4, 9);

    // Everything happens within this call. The "pause 1000" note splits what is done before the
    // pause from what is done after it.
    ctrlServer.OnDisconnect();
    Strings const notes = takeNotes();
    auto const pause = std::find(notes.begin(), notes.end(), "pause 1000");
    ASSERT_NE(notes.end(), pause);
    // Slots 1 and 2 go at once; 3 is asked and set aside; 4 was releasing already.
    Strings const before(notes.begin(), pause);
    EXPECT_TRUE(has(before, "01:test deleted"));
    EXPECT_TRUE(has(before, "02:test deleted"));
    EXPECT_TRUE(has(before, "03:test IBeforeDestroy"));
    EXPECT_EQ(Strings({"03:test deleted", "04:test deleted"}), Strings(pause + 1, notes.end()));
    EXPECT_EQ(0u, Slots::instance()->Count());
    EXPECT_TRUE(tdm.feeds.empty());
    // Nobody is answered, not even the deferred destroy.
    EXPECT_EQ(Strings{}, Out());
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(nullptr, Slots::instance()->Find(static_cast<unsigned>(n)));
}

TEST_F(SlotsTest, LinkLossPausesEvenWithNothingToWaitFor)
{
    // The pause is taken even when the table is empty.
    ctrlServer.OnDisconnect();
    EXPECT_EQ(Strings{"pause 1000"}, takeNotes());
}

TEST_F(SlotsTest, SetAsideSlotThatFinishesDuringTheWalkIsDeletedOnce)
{
    TestSlot* slow = Make(1, 10, 11, Slow());
    TestSlot* trigger = Make(2, 20, 21);
    // Slot 2's teardown lets slot 1 finish, after slot 1 was set aside.
    trigger->beforeDestroy = [slow] { slow->on_release(); };
    Send(destroy(5, 1));
    takeNotes();

    ctrlServer.OnDisconnect();
    Strings const notes = takeNotes();
    EXPECT_EQ(1, std::count(notes.begin(), notes.end(), "01:test deleted"));
    EXPECT_EQ("pause 1000", notes.back());
    EXPECT_EQ(0u, Slots::instance()->Count());
}

TEST_F(SlotsTest, NextControllerStartsFromAnEmptyTable)
{
    Make(1, 10, 11);
    Make(2, 20, 21, Slow());
    // Deactivate empties the table, the slow slot included.
    ctrlServer.Deactivate();
    EXPECT_EQ(0u, Slots::instance()->Count());

    auto fresh = std::make_unique<ctrltest::PairLink>();
    // The test keeps a pointer to the new link before Activate takes ownership of it.
    link = fresh.get();
    ctrlServer.Activate(std::move(fresh));
    link->Connect();
    EXPECT_EQ(Strings{answer(1, 1, "error slotNotExists")}, Send(destroy(1, 1)));
    EXPECT_EQ(Strings{answer(2, 2, "success")}, Send(create(2, 2, 1, 1)));
}

// The watchdog is pinged on both sides of the pause: the loop runs with it, and the controller
// is lost half a second into the run, between two of the loop's own pings.
struct WatchdogDevice {
    // A fake device: open returns a fixed fd, write notes the text up to its first NUL or its
    // length, and close succeeds.
    static constexpr int fd = 1000;
    static int open(char const*, int) { return fd; }
    static ssize_t write(int, void const* data, size_t length)
    {
        notes().push_back("watchdog " + std::string(static_cast<char const*>(data), strnlen(static_cast<char const*>(data), length)));
        return static_cast<ssize_t>(length);
    }
    static int close(int) { return 0; }
};

TEST_F(SlotsTest, WatchdogIsPingedAroundThePause)
{
    // Routes the multiplexer's device calls through WatchdogDevice, so each ping becomes a note.
    Multiplexer::setDeviceCalls({&WatchdogDevice::open, &WatchdogDevice::write, &WatchdogDevice::close});
    controltest::Script script;
    // At 500 the controller is lost and the loop is told to stop. The notes expected right after
    // "lost" show OnDisconnect pinging before and after its pause.
    script.at(500, [] {
        notes().push_back("lost");
        ctrlServer.OnDisconnect();
        multiplexer.terminate();
    });
    multiplexer.run(true, true);
    Strings const notes = takeNotes();
    auto const lost = std::find(notes.begin(), notes.end(), "lost");
    ASSERT_NE(notes.end(), lost);
    EXPECT_EQ((Strings{"lost", "watchdog PING", "pause 1000", "watchdog PING"}), Strings(lost, lost + 4));
    EXPECT_EQ(Strings{"watchdog PING"}, Strings(lost - 1, lost)) << "the loop's own ping at the start";
}

} // namespace
