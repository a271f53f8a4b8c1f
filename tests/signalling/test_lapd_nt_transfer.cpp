// The per-terminal multiple-frame procedure of the BRI network side: acknowledgement of
// received I frames, REJ both ways, the send window of 7 and what waits behind it, receiver
// busy, N(R) errors, idle polls, timer recovery and release after N200, and the U frames a
// terminal sends. Every frame is compared with Q.921 octets.

#include "tests/signalling/lapd_nt_support.h"

using namespace lapdnttest;
using Frames = std::vector<std::string>;

namespace {

// A terminal on TEI 64 whose first message (call reference 5) has been taken: V(R) = 1.
class NtUp : public NtTest {
protected:
    void SetUp() override
    {
        NtTest::SetUp();
        attach("01 01", 64);
        callFrom(64, 0, 0, 5);
        ASSERT_EQ((Frames{sframe(false, 64, 0x01, 1, false)}), sent());
        stack->received.clear();
    }
    ISDN::LAPD_NT_user const& u() const { return link->terminal(0); }
    // A message of call 5 with a last octet that tells the messages apart.
    static std::string msg(unsigned n) { return "08 01 05 7B " + octet(n); }
    // What the network sends for it.
    static std::string iOut(unsigned ns, unsigned nr, unsigned n) { return iframe(true, 64, ns, nr, true, msg(n)); }
    // The terminal's supervisory frames: responses (C/R = 1) unless said otherwise.
    void rr(unsigned nr, bool f = false) { rx(sframe(true, 64, 0x01, nr, f)); }
    void rnr(unsigned nr) { rx(sframe(true, 64, 0x05, nr, false)); }
    void rej(unsigned nr, bool f = false) { rx(sframe(true, 64, 0x09, nr, f)); }
};

} // namespace

// ------------------------------------------------------------------ receiving

TEST_F(NtUp, InSequenceIFramesGoUpAndAreAcknowledged)
{
    rx(iframe(false, 64, 1, 0, false, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 2, false)}), sent()); // RR response, F = 0
    rx(iframe(false, 64, 2, 0, true, "08 01 85 0F 1E 02 81 88"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 3, true)}), sent()); // RR response, F = 1
    EXPECT_EQ((Frames{"08 01 85 07", "08 01 85 0F 1E 02 81 88"}), stack->received);
    EXPECT_EQ(3u, u().VR());
}

TEST_F(NtUp, AcknowledgementRidesOnAnIFrameWhenOneIsWaiting)
{
    // The window is full, so the eighth message waits; the terminal's I frame acknowledges
    // one and the waiting message goes out carrying the new N(R) instead of an RR.
    for (unsigned n = 0; n < 8; ++n)
        down(msg(n));
    EXPECT_EQ(7u, sent().size());
    rx(iframe(false, 64, 1, 1, false, "08 01 85 07"));
    EXPECT_EQ((Frames{iOut(7, 2, 7)}), sent());
}

TEST_F(NtUp, PolledOrRejectedIFrameThatOpensTheWindowReleasesWaitingMessages)
{
    for (unsigned n = 0; n < 9; ++n)
        down(msg(n));
    EXPECT_EQ(7u, sent().size());
    rx(iframe(false, 64, 1, 1, true, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 2, true), iOut(7, 2, 7)}), sent());
    rx(iframe(false, 64, 5, 2, false, "08 01 85 07")); // out of sequence, acknowledges one more
    EXPECT_EQ((Frames{sframe(false, 64, 0x09, 2, false), iOut(8, 2, 8)}), sent());
    EXPECT_EQ(0u, u().held());
}

TEST_F(NtUp, ShortIFrameAdvancesVrButIsNotPassedUp)
{
    down(msg(1));
    sent();
    rx(iframe(false, 64, 1, 1, false, "08 01"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 2, false)}), sent());
    EXPECT_TRUE(stack->received.empty());
    EXPECT_EQ(2u, u().VR());
    // Its N(R) is not taken: the frame is still outstanding and goes again after 1000 ms.
    EXPECT_EQ(1u, u().outstanding());
    advance(1000);
    EXPECT_EQ((Frames{iOut(0, 2, 1)}), sent());
}

TEST_F(NtUp, OutOfSequenceIFrameIsRejectedOncePerGap)
{
    rx(iframe(false, 64, 3, 0, false, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x09, 1, false)}), sent()); // REJ response, F = 0
    rx(iframe(false, 64, 4, 0, false, "08 01 85 07"));
    EXPECT_TRUE(sent().empty());
    rx(iframe(false, 64, 5, 0, true, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 1, true)}), sent()); // the poll is still answered
    EXPECT_TRUE(stack->received.empty());

    rx(iframe(false, 64, 1, 0, false, "08 01 85 07"));
    EXPECT_EQ((Frames{"08 01 85 07"}), stack->received);
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 2, false)}), sent());
    // A new gap gets a REJ again, with F = P.
    rx(iframe(false, 64, 7, 0, true, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x09, 2, true)}), sent());
}

TEST_F(NtUp, RejectedIFrameStillAcknowledges)
{
    down(msg(1));
    down(msg(2));
    sent();
    rx(iframe(false, 64, 3, 2, false, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x09, 1, false)}), sent());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(2u, u().VA());
}

// ------------------------------------------------------------------ sending

TEST_F(NtUp, SendWindowHoldsSevenAndTheRestWaits)
{
    for (unsigned n = 0; n < 9; ++n)
        down(msg(n));
    Frames expected;
    for (unsigned n = 0; n < 7; ++n)
        expected.push_back(iOut(n, 1, n));
    EXPECT_EQ(expected, sent());
    EXPECT_EQ(7u, u().outstanding());
    EXPECT_EQ(2u, u().held());
    EXPECT_EQ(2u, u().state());

    rr(3);
    EXPECT_EQ((Frames{iOut(7, 1, 7), iOut(8, 1, 8)}), sent());
    EXPECT_EQ(6u, u().outstanding());
    EXPECT_EQ(0u, u().held());
    rr(9);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(1u, u().state());
    EXPECT_EQ(0u, u().refused());
}

TEST_F(NtUp, RejRetransmitsFromItsNrWithTheCurrentNr)
{
    for (unsigned n = 0; n < 4; ++n)
        down(msg(n));
    sent();
    rx(iframe(false, 64, 1, 0, false, "08 01 85 07")); // V(R) becomes 2
    sent();
    rej(2);
    // N(S) 0 and 1 are acknowledged by the REJ and not sent again; 2 and 3 go with N(R) = 2.
    EXPECT_EQ((Frames{iOut(2, 2, 2), iOut(3, 2, 3)}), sent());
    EXPECT_EQ(2u, u().outstanding());
    EXPECT_EQ(2u, u().VA());
    rr(4);
    EXPECT_EQ(0u, u().outstanding());
}

TEST_F(NtUp, RejCommandWithPollIsAnsweredFirst)
{
    down(msg(0));
    sent();
    rx(sframe(false, 64, 0x09, 0, true)); // REJ command, P = 1
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 1, true), iOut(0, 1, 0)}), sent());
}

struct NrCase {
    char const* name;
    unsigned sent;   // frames sent before
    unsigned acked;  // N(R) acknowledged before
    unsigned nr;     // the N(R) tested
    bool accepted;
};

void PrintTo(NrCase const& c, std::ostream* os)
{
    *os << c.name;
}

class NtNr : public NtUp, public ::testing::WithParamInterface<NrCase> {};

TEST_P(NtNr, OnlyNrBetweenVaAndVsIsAccepted)
{
    NrCase const c = GetParam();
    for (unsigned n = 0; n < c.sent; ++n)
        down(msg(n));
    if (c.acked)
        rr(c.acked);
    sent();
    rr(c.nr);
    EXPECT_TRUE(u().is_assigned());
    if (c.accepted) {
        EXPECT_EQ(c.nr, u().VA());
        EXPECT_TRUE(sent().empty());
    } else {
        // The link is set up again; the frames in flight are gone with it.
        EXPECT_EQ((Frames{sabme(64)}), sent());
        EXPECT_EQ(0u, u().VS());
        EXPECT_EQ(0u, u().VR());
        EXPECT_EQ(0u, u().outstanding());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Window, NtNr,
    ::testing::Values(NrCase{"nothing_sent_nr_0", 0, 0, 0, true}, NrCase{"nothing_sent_nr_1", 0, 0, 1, false},
                      NrCase{"nr_at_vs", 3, 0, 3, true}, NrCase{"nr_inside", 3, 0, 2, true},
                      NrCase{"nr_beyond_vs", 3, 0, 4, false}, NrCase{"nr_far_beyond_vs", 3, 0, 100, false},
                      NrCase{"nr_below_va", 3, 2, 1, false}, NrCase{"nr_at_va", 3, 2, 2, true}),
    [](::testing::TestParamInfo<NrCase> const& i) { return std::string(i.param.name); });

TEST_F(NtUp, WindowWrapsPastSequenceNumber127)
{
    for (unsigned n = 0; n < 126; ++n) {
        down(msg(n));
        rr((n + 1) % 128);
    }
    sent();
    EXPECT_EQ(126u, u().VS());
    for (unsigned n = 0; n < 4; ++n)
        down(msg(n));
    EXPECT_EQ((Frames{iOut(126, 1, 0), iOut(127, 1, 1), iOut(0, 1, 2), iOut(1, 1, 3)}), sent());
    rr(1);
    EXPECT_EQ(1u, u().outstanding());
    EXPECT_EQ(1u, u().VA());
    rr(3); // beyond V(S) = 2
    EXPECT_EQ((Frames{sabme(64)}), sent());
    EXPECT_EQ(0u, u().outstanding());
}

TEST_F(NtUp, BusyTerminalGetsHeldMessagesAfterwardsAndOverflowIsRefusedAndCounted)
{
    rnr(0);
    EXPECT_TRUE(u().busy());
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,assigned,busy]", prefix(u()));
    LogCapture log;
    for (unsigned n = 0; n < 130; ++n)
        down(msg(n));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(128u, u().held());
    // The two newest are refused, counted, and logged once; none of those held is lost.
    EXPECT_EQ(2u, u().refused());
    EXPECT_EQ(1, log.count("discard outgoing message: queue full"));

    rr(0);
    EXPECT_FALSE(u().busy());
    Frames expected;
    for (unsigned n = 0; n < 7; ++n)
        expected.push_back(iOut(n, 1, n));
    EXPECT_EQ(expected, sent());
    EXPECT_EQ(121u, u().held());
    rr(7);
    EXPECT_EQ(7u, sent().size());
    EXPECT_EQ(114u, u().held());
    // Room again: a new message is taken and queued behind the others.
    down(msg(200));
    EXPECT_EQ(115u, u().held());
    EXPECT_EQ(2u, u().refused());
}

TEST_F(NtUp, MessageRefusedByThePacketBudgetIsCountedAndNothingIsSent)
{
    PacketBudget& budget = PacketBudget::links();
    unsigned taken = 0;
    while (budget.take())
        ++taken;
    LogCapture log;
    down(msg(1));
    down(msg(2));
    budget.release(taken);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(2u, u().refused());
    EXPECT_EQ(1, log.count("discard outgoing message: packet budget exhausted"));
    EXPECT_EQ(0u, u().VS());
    down(msg(3));
    EXPECT_EQ((Frames{iOut(0, 1, 3)}), sent());
}

TEST_F(NtUp, BusyTerminalIsPolledNotSentFrames)
{
    down(msg(0));
    sent();
    rnr(0);
    advance(1000);
    EXPECT_EQ((Frames{sframe(true, 64, 0x01, 1, true)}), sent()); // RR command, P = 1
    // Ready again, and the frame was never taken: it goes again at once.
    rr(0, true);
    EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent());
    rr(1, true);
    EXPECT_EQ(1u, u().state());
}

// A terminal whose receiver stays busy answers every poll with RNR, F = 1, as Q.921 has it. It
// is there, so it keeps its link however long that lasts; once ready again it answers RR, F = 1,
// and the frame it never took goes again at once.
TEST_F(NtUp, TerminalThatKeepsAnsweringRnrKeepsItsLink)
{
    down(msg(0));
    EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent());
    rx(sframe(true, 64, 0x05, 0, true)); // RNR response, F = 1: busy, the frame not taken
    Frames const poll{sframe(true, 64, 0x01, 1, true)};
    for (unsigned n = 0; n < 10; ++n) {
        advance(1000);
        EXPECT_EQ(poll, sent()) << "poll " << n;
        rx(sframe(true, 64, 0x05, 0, true));
    }
    EXPECT_TRUE(u().is_assigned());
    EXPECT_TRUE(u().busy());
    EXPECT_EQ(0u, u().retry_count());
    advance(1000);
    EXPECT_EQ(poll, sent());
    rx(sframe(true, 64, 0x01, 0, true)); // RR response, F = 1, N(R) = 0
    EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent());
    rx(sframe(true, 64, 0x01, 1, true));
    EXPECT_EQ(1u, u().state());
    EXPECT_EQ(0u, u().outstanding());
}

// A poll answered without the frames outstanding being taken is an answer all the same: the
// tries start again, so a terminal that answers every time keeps its link.
TEST_F(NtUp, AnsweredPollStartsTheTriesAgain)
{
    rnr(0);
    down(msg(0)); // held while busy
    rr(0);        // ready: the message goes
    EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent());
    for (unsigned n = 0; n < 6; ++n) {
        advance(1000);
        EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent()) << n; // sent again: it is the poll
        rx(sframe(true, 64, 0x01, 0, true));            // answered, the frame lost again
        EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent()) << n; // so it goes again at once
    }
    EXPECT_TRUE(u().is_assigned());
    EXPECT_EQ(2u, u().state());
}

// ------------------------------------------------------------------ supervision

TEST_F(NtUp, IdleTerminalIsPolledAndReleasedAfterN200)
{
    channel.sent.clear();
    LogCapture log;
    link->set_log(2);
    advance(20000);
    Frames const poll{sframe(true, 64, 0x01, 1, true)};
    EXPECT_EQ((Frames{poll[0], poll[0], poll[0], poll[0]}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{10000, 11000, 12000, 13000}), channel.times());
    // The data link is released; the TEI stays the terminal's.
    EXPECT_EQ(3u, u().state());
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,released]", prefix(u()));
    EXPECT_EQ(1, log.count("LAPD_user(NT BRI)[Tei=64,wait_answer]T200 expiried N200 times"));
}

TEST_F(NtUp, AnsweredPollReturnsToIdle)
{
    advance(10000);
    EXPECT_EQ((Frames{sframe(true, 64, 0x01, 1, true)}), sent());
    EXPECT_EQ(2u, u().state());
    advance(500);
    rr(0, true);
    EXPECT_EQ(1u, u().state());
    advance(9999);
    EXPECT_TRUE(sent().empty());
    advance(1);
    EXPECT_EQ((Frames{sframe(true, 64, 0x01, 1, true)}), sent());
}

TEST_F(NtUp, UnansweredIFrameIsRetransmittedWithTheCurrentNrThenReleased)
{
    down(msg(0));
    EXPECT_EQ((Frames{iOut(0, 1, 0)}), sent());
    advance(300);
    // The terminal sends but acknowledges nothing: that does not put off the recovery.
    rx(iframe(false, 64, 1, 0, false, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 2, false)}), sent());
    channel.sent.clear();
    advance(5000);
    EXPECT_EQ((Frames{iOut(0, 2, 0), iOut(0, 2, 0), iOut(0, 2, 0)}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{1000, 2000, 3000}), channel.times());
    EXPECT_EQ(3u, u().state());
    EXPECT_EQ(0u, u().outstanding());
}

TEST_F(NtUp, PartialAcknowledgementRestartsTheWaitForTheRest)
{
    for (unsigned n = 0; n < 3; ++n)
        down(msg(n));
    sent();
    advance(500);
    rr(1);
    EXPECT_EQ(2u, u().state());
    advance(999);
    EXPECT_TRUE(sent().empty());
    advance(1);
    EXPECT_EQ((Frames{iOut(1, 1, 1), iOut(2, 1, 2)}), sent());
    rr(3, true);
    EXPECT_EQ(1u, u().state());
    EXPECT_EQ(0u, u().retry_count());
}

// ------------------------------------------------------------------ U frames from the terminal

// The terminal re-establishes while frames are in flight. Its layer 3 never sees the ones it had
// not taken, so the held messages would reach it after a gap: the whole queue goes.
TEST_F(NtUp, TerminalReestablishingWithFramesInFlightDiscardsTheWholeQueue)
{
    for (unsigned n = 1; n <= 9; ++n)
        down(msg(n));
    EXPECT_EQ(7u, sent().size());
    ASSERT_EQ(2u, u().held());
    rx("00 81 7F"); // SABME, P = 1
    EXPECT_EQ((Frames{"00 81 73"}), sent());
    EXPECT_EQ(0u, u().held());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(9u, u().discarded());
    EXPECT_EQ(1u, u().state());
    down(msg(20)); // the first message of the new link
    EXPECT_EQ((Frames{iOut(0, 0, 20)}), sent());
}

// With nothing in flight there is no gap: messages held for a busy terminal go after the UA.
TEST_F(NtUp, TerminalReestablishingWithNothingInFlightGetsTheHeldMessages)
{
    rnr(0);
    down(msg(1));
    down(msg(2));
    rx("00 81 7F");
    EXPECT_EQ((Frames{"00 81 73", iOut(0, 0, 1), iOut(1, 0, 2)}), sent());
    EXPECT_EQ(0u, u().discarded());
}

// An N(R) outside the window: Q.921 has the network set the data link up again (SABME), not
// drop the terminal. Frames in flight go with the queue behind them; with none in flight, the
// held messages go after the SABME.
TEST_F(NtUp, NrErrorSetsTheLinkUpAgain)
{
    rnr(0);
    down(msg(1));
    down(msg(2));
    EXPECT_EQ(2u, u().held());
    rr(3); // nothing was sent: N(R) 3 is out of the window
    EXPECT_EQ((Frames{sabme(64), iOut(0, 0, 1), iOut(1, 0, 2)}), sent());
    EXPECT_TRUE(u().is_assigned());
    EXPECT_FALSE(u().busy());
    EXPECT_EQ(2u, u().outstanding());

    for (unsigned n = 3; n <= 9; ++n)
        down(msg(n));
    EXPECT_EQ(5u, sent().size());
    EXPECT_EQ(2u, u().held());
    rr(9); // V(S) is 7
    EXPECT_EQ((Frames{sabme(64)}), sent());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(0u, u().held());
    EXPECT_EQ(9u, u().discarded());
    down(msg(10));
    EXPECT_EQ((Frames{iOut(0, 0, 10)}), sent());
}

// A data-link release is not a TEI removal: the terminal keeps its TEI (the next terminal gets
// another), and sets its link up again with SABME when it needs it.
struct ReleaseCase {
    char const* name;
    char const* frame; // what the terminal sends; "" for silence
    unsigned silentMs;
};

void PrintTo(ReleaseCase const& c, std::ostream* os)
{
    *os << c.name;
}

class NtRelease : public NtUp, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(NtRelease, KeepsTheTei)
{
    ReleaseCase const c = GetParam();
    down(msg(0)); // in flight: goes with the release
    if (*c.frame)
        rx(c.frame);
    advance(c.silentMs);
    sent();
    EXPECT_TRUE(u().is_assigned());
    EXPECT_EQ(3u, u().state());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(1u, u().discarded());

    rx(idRequest("09 09"));
    EXPECT_EQ((Frames{teiMessage("09 09", 2, 65), sabme(65)}), sent());
    rx("00 81 7F"); // the terminal on TEI 64 comes back
    EXPECT_EQ((Frames{"00 81 73"}), sent());
    EXPECT_EQ(1u, u().state());
    down(msg(1)); // its call goes on
    EXPECT_EQ((Frames{iOut(0, 0, 1)}), sent());
}

INSTANTIATE_TEST_SUITE_P(Releases, NtRelease,
                         ::testing::Values(ReleaseCase{"disc", "00 81 53", 0}, ReleaseCase{"dm", "02 81 1F", 0},
                                           ReleaseCase{"frmr", "02 81 97 00 02 02", 0},
                                           ReleaseCase{"n200_expiries", "", 4000}),
                         [](::testing::TestParamInfo<ReleaseCase> const& i) { return std::string(i.param.name); });

TEST_F(NtUp, SabmeResetsTheLinkAndIsAlwaysAnswered)
{
    down(msg(0));
    down(msg(1));
    sent();
    rx("00 81 7F"); // SABME, P = 1
    EXPECT_EQ((Frames{"00 81 73"}), sent()); // UA response, F = 1
    EXPECT_EQ(0u, u().VR());
    EXPECT_EQ(0u, u().VS());
    EXPECT_EQ(0u, u().outstanding());
    EXPECT_EQ(2u, u().discarded());
    EXPECT_EQ(1u, u().state());
    rx("00 81 6F"); // SABME, P = 0
    EXPECT_EQ((Frames{"00 81 63"}), sent()); // UA response, F = 0
}

struct UCase {
    char const* name;
    char const* frame;
    char const* answer; // "" for none
    unsigned state;     // of the entity afterwards: 1 established, 3 released
};

void PrintTo(UCase const& c, std::ostream* os)
{
    *os << c.name;
}

class NtUFrames : public NtUp, public ::testing::WithParamInterface<UCase> {};

TEST_P(NtUFrames, AreHandledAsTheirCommandOrResponseRoleSays)
{
    UCase const c = GetParam();
    rx(c.frame);
    Frames expected;
    if (*c.answer)
        expected.push_back(c.answer);
    EXPECT_EQ(expected, sent());
    EXPECT_EQ(c.state, u().state());
    EXPECT_TRUE(stack->received.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NtUFrames,
    ::testing::Values(UCase{"disc_p1", "00 81 53", "00 81 73", 3}, UCase{"disc_p0", "00 81 43", "00 81 63", 3},
                      UCase{"disc_as_response", "02 81 53", "", 1}, UCase{"dm_response", "02 81 1F", "", 3},
                      UCase{"dm_as_command", "00 81 1F", "", 1}, UCase{"frmr_response", "02 81 97 00 02 02", "", 3},
                      UCase{"frmr_as_command", "00 81 97 00 02 02", "", 1},
                      UCase{"sabme_as_response", "02 81 7F", "", 1}, UCase{"ua", "02 81 73", "", 1},
                      UCase{"ui", "00 81 03 08 01 85 07", "", 1}, UCase{"xid", "00 81 AF", "", 1},
                      UCase{"i_as_response", "02 81 02 00 08 01 85 07", "", 1},
                      UCase{"unknown_s", "02 81 0D 00", "", 1}, UCase{"s_without_nr", "00 81 01", "", 1}),
    [](::testing::TestParamInfo<UCase> const& i) { return std::string(i.param.name); });

// A released data link: DISC is answered DM (Q.921's "TEI assigned" state); a frame of the old
// link, or a message for the terminal, sets the link up again first (the frame, numbered in the
// old link, goes).
TEST_F(NtUp, ReleasedTerminalIsSetUpAgainByItsNextFrameOrMessage)
{
    rx("02 81 1F"); // DM
    EXPECT_EQ(3u, u().state());
    rx("00 81 53"); // DISC, P = 1
    EXPECT_EQ((Frames{"00 81 1F"}), sent()); // DM, F = 1
    rx(sframe(false, 64, 0x01, 0, true));
    EXPECT_EQ((Frames{sabme(64)}), sent());
    EXPECT_EQ(1u, u().state());

    rx("00 81 53");
    sent();
    down(msg(1));
    EXPECT_EQ((Frames{sabme(64), iOut(0, 0, 1)}), sent());
    EXPECT_EQ(2u, u().state());
}

// A terminal that released its link and sets it up again with SABME before its next call: the
// UA makes the link its own again, so its SETUP goes up and is acknowledged, with no SABME of ours.
TEST_F(NtUp, AReleasedLinkSetUpAgainByTheTerminalTakesItsNextIFrame)
{
    rx("00 81 53"); // DISC, P = 1
    EXPECT_EQ((Frames{"00 81 73"}), sent()); // UA, F = 1
    EXPECT_EQ(3u, u().state());
    rx("00 81 7F"); // SABME, P = 1
    EXPECT_EQ((Frames{"00 81 73"}), sent()); // UA, F = 1
    rx(iframe(false, 64, 0, 0, true, "08 01 85 07"));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 1, true)}), sent()); // RR response, N(R) = 1, F = 1
    EXPECT_EQ((Frames{"08 01 85 07"}), stack->received);
    EXPECT_EQ(1u, u().state());
}

TEST_F(NtUp, EntityLogLinesOfTheTransfer)
{
    link->set_log(2);
    LogCapture log;
    down(msg(0));
    rnr(1);
    rr(1);
    rej(1);
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,wait_answer]received RNR frame\n"
              "LAPD_user(NT BRI)[Tei=64,wait_answer]set busy\n"
              "LAPD_user(NT BRI)[Tei=64,wait_answer,busy]ack queue\n"
              "LAPD_user(NT BRI)[Tei=64,assigned,busy]received RR frame\n"
              "LAPD_user(NT BRI)[Tei=64,assigned,busy]ack queue\n"
              "LAPD_user(NT BRI)[Tei=64,assigned,busy]set unbusy\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]received REJ frame\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]ack queue\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]retransmit queue\n",
              log.str());
}

// Each frame procedure begins with its own line, at log level 2.
struct LogCase {
    char const* name;
    char const* frame;
    char const* line;
};

void PrintTo(LogCase const& c, std::ostream* os)
{
    *os << c.name;
}

class NtFrameLog : public NtUp, public ::testing::WithParamInterface<LogCase> {};

TEST_P(NtFrameLog, FirstLineNamesTheFrame)
{
    LogCase const c = GetParam();
    link->set_log(2);
    LogCapture log;
    rx(c.frame);
    std::string const text = log.str();
    EXPECT_EQ(0u, text.find(std::string("LAPD_user(NT BRI)[Tei=64,assigned]") + c.line + "\n")) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NtFrameLog,
    ::testing::Values(LogCase{"i", "00 81 02 00 08 01 85 07", "received I frame"},
                      LogCase{"rr", "02 81 01 00", "received RR frame"},
                      LogCase{"rnr", "02 81 05 00", "received RNR frame"},
                      LogCase{"rej", "02 81 09 00", "received REJ frame"},
                      LogCase{"sabme", "00 81 7F", "received SABME frame"},
                      LogCase{"disc", "00 81 53", "received DISC frame"},
                      LogCase{"dm", "02 81 1F", "received DM frame"},
                      LogCase{"frmr", "02 81 97 00 02 02", "received FRMR frame"},
                      LogCase{"xid_command", "00 81 AF", "received XID frame"},
                      LogCase{"xid_response", "02 81 BF", "received XID frame"}),
    [](::testing::TestParamInfo<LogCase> const& i) { return std::string(i.param.name); });

TEST_F(NtUp, ReleasesAreLoggedAsReleased)
{
    link->set_log(2);
    LogCapture log;
    rx("02 81 1F"); // DM
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,assigned]received DM frame\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]released\n",
              log.str());
}
