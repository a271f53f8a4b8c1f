// The Q.921 entity: frame formats and the C/R rule, establishment and release, T200 and T203,
// MDL-ERROR reports, invalid frames, the log prefix, state changes and the state dump. Every
// frame the link sends is compared with octets written from Q.921, not with our own encoder.
//
// Addresses used below (SAPI 0, TEI 0): octet 1 is 0x02 for commands from the network and
// responses from the user, 0x00 for commands from the user and responses from the network;
// octet 2 is 0x01. Control octets: SABME 0x7F (P = 1), UA 0x73 (F = 1) / 0x63, DISC 0x53 / 0x43,
// DM 0x1F / 0x0F, FRMR 0x97, XID 0xBF; RR 0x01, RNR 0x05, REJ 0x09 followed by N(R) << 1 | P/F.

#include "tests/signalling/lapd_support.h"

using namespace lapdtest;
using ISDN::LAPD;
using ISDN::Side;
using Frames = std::vector<std::string>;

namespace {

// Drives one LAPD link through the LinkTest fixture. make() builds the link for a side, rx() hands
// it a frame written as hex octets, send() queues a layer-3 message, and advance() moves the
// timers on; channel and stack record what the link sent and what it reported. Each test reads
// back state numbers (3 TEI assigned, 4 awaiting establishment, 5 awaiting release, 6 multiple
// frame established, 7 timer recovery), info() counters and those records. Parameterized tables
// feed one frame into a prepared state and compare the answer, the end state and the reports, and
// one fixed script runs at each log level. channel.take() returns the sent frames and clears them,
// so tests call it to drop frames they have already checked.
class LapdTest : public LinkTest {};

// ------------------------------------------------------------------ establishment

TEST_F(LapdTest, NewLinkIsInTeiAssignedWithTei0AndNothingRunning)
{
    make();
    // A fresh link starts in state 3 with TEI 0, so activate() can send SABME with no TEI
    // procedure first.
    EXPECT_EQ(3u, state());
    EXPECT_STREQ("TEI assigned", link->state_text());
    ACP::IsdnLinkInfo i = info();
    EXPECT_TRUE(i.get_establishable());
    EXPECT_FALSE(i.get_t200run());
    EXPECT_FALSE(i.get_t203run());
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(LapdTest, DlEstablishSendsSabmeAndUaWithFinalBitEstablishes)
{
    make();
    // activate() is DL-ESTABLISH: a user-side link sends SABME with P = 1 and C/R = 0, starts T200
    // and records that layer 3 asked for the link.
    link->activate();
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(4u, state());
    EXPECT_TRUE(info().get_l3Initiated());
    EXPECT_TRUE(info().get_t200run());

    // A UA with F = 1 from the network (C/R = 0) stops T200, starts T203 and gives the stack one
    // activation, and the link sends nothing back.
    rx("00 01 73");
    EXPECT_EQ(6u, state());
    EXPECT_EQ(1, stack->activations);
    EXPECT_TRUE(info().get_t203run());
    EXPECT_FALSE(info().get_t200run());
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(LapdTest, NetworkSideSendsItsCommandsWithCrSet)
{
    make(Side::network);
    link->activate();
    // The same SABME from the network side carries octet 1 = 0x02 because a network command sets
    // C/R.
    EXPECT_EQ(Frames{"02 01 7F"}, channel.take());
    rx("02 01 73"); // UA response from the user side: C/R = 1
    EXPECT_EQ(6u, state());
}

TEST_F(LapdTest, UaWithoutFinalBitDoesNotEstablish)
{
    make();
    link->activate();
    // A UA with F = 0 (0x63) answers no poll, so it is only reported as an MDL-ERROR text and the
    // link keeps waiting in state 4.
    rx("00 01 63");
    EXPECT_EQ(4u, state());
    EXPECT_EQ(Frames{"UA (F = 0)"}, stack->statuses);
}

TEST_F(LapdTest, SilentPeerGetsFourSabmeASecondApartAndTheEstablishmentFails)
{
    make();
    link->activate();
    // T200 is 1000 here. The first SABME and three retransmissions go at 0, 1000, 2000 and 3000,
    // and only the expiry at 4000 ends the attempt, so one tick earlier the link is still in state
    // 4.
    advance(3999);
    EXPECT_EQ(4u, state());
    advance(1);
    EXPECT_EQ((Frames{"00 01 7F", "00 01 7F", "00 01 7F", "00 01 7F"}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{0, 1000, 2000, 3000}), channel.times());
    EXPECT_EQ(3u, state());
    EXPECT_EQ(Frames{"link error (T200 expired N200 times)"}, stack->releases);
    // A failed establishment reaches the stack as a release with success false, and T200 has
    // counted four expiries.
    EXPECT_FALSE(stack->releaseSuccess.at(0));
    EXPECT_EQ(Frames{"Unsuccessful retransmission (N200 times) - SABME"}, stack->statuses);
    EXPECT_EQ(4u, link->statistics().T200);
    EXPECT_FALSE(info().get_t200run());
}

TEST_F(LapdTest, DmWithFinalBitEndsTheEstablishment)
{
    make();
    link->activate();
    // DM with F = 1 (0x1F) refuses the SABME: the link drops to state 3 and stops T200, and the
    // advance below shows that no further SABME follows.
    rx("00 01 1F");
    EXPECT_EQ(3u, state());
    EXPECT_EQ(Frames{"error (DM received)"}, stack->releases);
    EXPECT_FALSE(info().get_t200run());
    advance(5000);
    EXPECT_EQ(Frames{"00 01 7F"}, channel.octets()); // nothing more
}

// ------------------------------------------------------------------ release

TEST_F(LapdTest, DlReleaseSendsDiscAndUaCompletesIt)
{
    establishUser();
    // deactivate() is DL-RELEASE: DISC with P = 1 (0x53) goes out and the link waits in state 5
    // for the UA.
    link->deactivate();
    EXPECT_EQ(Frames{"00 01 53"}, channel.take());
    EXPECT_EQ(5u, state());
    rx("00 01 73");
    EXPECT_EQ(3u, state());
    EXPECT_EQ(Frames{"success (UA received)"}, stack->releases);
    EXPECT_TRUE(stack->releaseSuccess.at(0));
}

TEST_F(LapdTest, ReleaseToASilentPeerRepeatsDiscN200TimesThenGivesUp)
{
    establishUser();
    link->deactivate();
    // Same timing as establishment: DISC goes at 0, 1000, 2000 and 3000, and the expiry at 4000
    // reports the DISC retransmission failure and releases with a link error.
    advance(4000);
    EXPECT_EQ((Frames{"00 01 53", "00 01 53", "00 01 53", "00 01 53"}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{0, 1000, 2000, 3000}), channel.times());
    EXPECT_EQ(3u, state());
    EXPECT_EQ(Frames{"Unsuccessful retransmission (N200 times) - DISC"}, stack->statuses);
    EXPECT_EQ(Frames{"link error (T200 expired N200 times)"}, stack->releases);
}

TEST_F(LapdTest, DlReleaseInTeiAssignedSucceedsAtOnceSendingNothing)
{
    make();
    // In state 3 there is no peer to tell, so the release is confirmed at once and no frame is
    // sent.
    link->deactivate();
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(Frames{"success (deactivated locally)"}, stack->releases);
    EXPECT_TRUE(stack->releaseSuccess.at(0));
}

TEST_F(LapdTest, DlReleaseWhileAwaitingEstablishmentSendsDiscAndSucceedsAtOnce)
{
    make();
    link->activate();
    channel.take();
    // While awaiting establishment, DL-RELEASE sends DISC but does not wait for an answer: the
    // link goes to state 3 and confirms the release locally at once.
    link->deactivate();
    EXPECT_EQ(Frames{"00 01 53"}, channel.take());
    EXPECT_EQ(3u, state());
    EXPECT_EQ(Frames{"success (deactivated locally)"}, stack->releases);
}

TEST_F(LapdTest, DlEstablishInMultipleFrameDiscardsBothQueuesAndEstablishesAgain)
{
    establishUser();
    for (int n = 0; n < 9; ++n)
        send("AA");
    channel.take();
    // DL-ESTABLISH in state 6 empties both queues and returns every held packet to the budget
    // before sending SABME, and after the UA V(S) restarts at 0.
    link->activate();
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(4u, state());
    EXPECT_EQ(0u, link->out_queue_count());
    EXPECT_EQ(0u, link->ack_queue_count());
    EXPECT_EQ(0u, PacketBudget::links().held());
    rx("00 01 73");
    EXPECT_EQ(6u, state());
    EXPECT_EQ(0, info().get_vs().getValue());
}

TEST_F(LapdTest, ShowStatWritesStateAndStatisticsToStandardOutput)
{
    make();
    // CaptureStdout collects what show_stat() prints. The output must start with the state block,
    // contain the zero timer counts and end with a newline.
    testing::internal::CaptureStdout();
    link->show_stat();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find(" - current state: \n   - state: TEI assigned\n"));
    EXPECT_NE(std::string::npos, out.find("\n - statistics: \n   - timers expire count: T200: 0, T202: 0, T203: 0\n"));
    EXPECT_EQ('\n', out.back());
}

// ------------------------------------------------------------------ one frame in, the answer out

struct FrameCase {
    char const* name;
    Side::type side;
    // When true, the case first establishes the link with activate() and a UA in its side's
    // response address, then drops the frames of that exchange.
    bool established;
    // The frame handed to rx(), written as hex octets.
    char const* input;
    // Every frame the link sends in answer, in order; empty when it must stay silent.
    Frames answer;
    // State number after the frame, indexed as in statetext().
    unsigned endState;
    // MDL-ERROR texts the stack received, in order.
    Frames statuses;
    // Release reasons the stack received, in order.
    Frames releases;
};

// Each FrameCase builds its own link, so no state carries over between cases.
class LapdFrameTable : public LinkTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(LapdFrameTable, AnswersAndEndsAsQ921Says)
{
    FrameCase const& c = GetParam();
    make(c.side);
    if (c.established) {
        link->activate();
        // A user link receives the network's UA response with C/R = 0; a network link receives the
        // user's UA response with C/R = 1.
        rx(c.side == Side::user ? "00 01 73" : "02 01 73");
        // ASSERT stops the case here if establishment failed, because every later check assumes
        // state 6.
        ASSERT_EQ(6u, state());
        channel.take();
    }
    rx(c.input);
    EXPECT_EQ(c.answer, channel.take());
    EXPECT_EQ(c.endState, state());
    EXPECT_EQ(c.statuses, stack->statuses);
    EXPECT_EQ(c.releases, stack->releases);
}

// Frames are read as in the opening note. 02 01 6F is SABME with P = 0, so it gets a UA with F = 0
// (63). 00 01 01 04 is an RR response with N(R) = 2 while V(S) = 0, which is an N(R) error and
// leads to SABME. 02 11 carries TEI 8, yet the link answers with TEI 0. A DM command and frames
// with a wrong EA bit get no answer.
INSTANTIATE_TEST_SUITE_P(
    Frames, LapdFrameTable,
    ::testing::Values(
        FrameCase{"UserSabmeInTeiAssigned", Side::user, false, "02 01 7F", {"02 01 73"}, 6, {}, {}},
        FrameCase{"UserSabmePollOffAnsweredFinalOff", Side::user, false, "02 01 6F", {"02 01 63"}, 6, {}, {}},
        FrameCase{"NetworkSabmeInTeiAssigned", Side::network, false, "00 01 7F", {"00 01 73"}, 6, {}, {}},
        FrameCase{"UserDiscInTeiAssignedGetsDm", Side::user, false, "02 01 53", {"02 01 1F"}, 3, {}, {}},
        FrameCase{"UserDiscPollOffGetsDmFinalOff", Side::user, false, "02 01 43", {"02 01 0F"}, 3, {}, {}},
        FrameCase{"NetworkDiscInTeiAssignedGetsDm", Side::network, false, "00 01 53", {"00 01 1F"}, 3, {}, {}},
        FrameCase{"DmResponseFinalOffStartsEstablishment", Side::user, false, "00 01 0F", {"00 01 7F"}, 4, {}, {}},
        FrameCase{"DmCommandInTeiAssignedIgnored", Side::user, false, "02 01 0F", {}, 3, {}, {}},
        FrameCase{"UaInTeiAssigned", Side::user, false, "00 01 73", {}, 3, {"UA (F = 1)"}, {}},
        FrameCase{"RrOutsideMultipleFrameIgnored", Side::user, false, "02 01 01 01", {}, 3, {}, {}},
        FrameCase{"DiscInMultipleFrame", Side::user, true, "02 01 53", {"02 01 73"}, 3, {},
                  {"remote error (DISC received)"}},
        FrameCase{"NetworkDiscInMultipleFrame", Side::network, true, "00 01 53", {"00 01 73"}, 3, {},
                  {"remote error (DISC received)"}},
        FrameCase{"SabmeInMultipleFrame", Side::user, true, "02 01 7F", {"02 01 73"}, 6,
                  {"Peer initiated re-establishment - SABME"}, {}},
        FrameCase{"RrCommandPolledGetsEnquiryResponse", Side::user, true, "02 01 01 01", {"02 01 01 01"}, 6, {},
                  {}},
        FrameCase{"RrResponseWithFinalBitNotAnswered", Side::user, true, "00 01 01 01", {}, 6, {}, {}},
        FrameCase{"NetworkRrCommandPolled", Side::network, true, "00 01 01 01", {"00 01 01 01"}, 6, {}, {}},
        FrameCase{"NetworkRrResponseNotAnswered", Side::network, true, "02 01 01 01", {}, 6, {}, {}},
        FrameCase{"RnrCommandPolled", Side::user, true, "02 01 05 01", {"02 01 01 01"}, 6, {}, {}},
        FrameCase{"RejResponseWithFinalBit", Side::user, true, "00 01 09 01", {}, 6, {"Supervisory (F = 1)"}, {}},
        FrameCase{"DmFinalInMultipleFrame", Side::user, true, "00 01 1F", {}, 6, {"DM (F = 1)"}, {}},
        FrameCase{"DmFinalOffReestablishes", Side::user, true, "00 01 0F", {"00 01 7F"}, 4,
                  {"Receipt of DM response (F = 0)"}, {}},
        FrameCase{"FrmrReestablishes", Side::user, true, "00 01 97 00 00 00", {"00 01 7F"}, 4,
                  {"Other - Receipt of FRMR response"}, {}},
        FrameCase{"XidIgnored", Side::user, true, "02 01 BF", {}, 6, {}, {}},
        FrameCase{"FourthSupervisoryTypeIgnored", Side::user, true, "02 01 0D 01", {}, 6, {}, {}},
        FrameCase{"RrWithNrBeyondVsIsAnNrError", Side::user, true, "00 01 01 04", {"00 01 7F"}, 4,
                  {"Other - N(R) error"}, {}},
        FrameCase{"AddressFirstOctetEaSetDropped", Side::user, true, "03 01 01 01", {}, 6, {}, {}},
        FrameCase{"AddressSecondOctetEaClearDropped", Side::user, true, "02 00 01 01", {}, 6, {}, {}},
        FrameCase{"OtherTeiAcceptedOffBri", Side::user, true, "02 11 01 01", {"02 01 01 01"}, 6, {}, {}}),
    [](::testing::TestParamInfo<FrameCase> const& i) { return std::string(i.param.name); });

TEST_F(LapdTest, SabmeInMultipleFrameAnnouncesTheLinkAgainAndKeepsTheOutQueue)
{
    establishUser();
    channel.accept = false;
    send("AA");
    send("BB");
    channel.accept = true;
    EXPECT_EQ(2u, link->out_queue_count());
    // A peer SABME in state 6 with nothing unacknowledged is answered with UA and counted as a
    // second activation. The queue then drains starting from V(S) = 0.
    rx("02 01 7F");
    EXPECT_EQ(2, stack->activations);
    // The UA goes first, then the queued messages as I frames numbered from 0.
    EXPECT_EQ((Frames{"02 01 73", "00 01 00 00 AA", "00 01 02 00 BB"}), channel.take());
}

// The peer re-establishes while frames of ours are in flight. Its layer 3 never sees the ones it
// had not taken, so the queued ones would reach it after a gap: with frames in flight the whole
// I queue goes, and layer 3 hears of the re-establishment.
class LapdPeerReestablishment : public LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LapdPeerReestablishment, WithFramesInFlightDiscardsTheWholeIQueue)
{
    // The parameter chooses state 6, or state 7 reached through one T200 expiry and its poll.
    bool const inTimerRecovery = GetParam();
    establishUser();
    for (unsigned n = 1; n <= 10; ++n)
        send(n < 10 ? "0" + std::to_string(n) : "10");
    EXPECT_EQ(7u, channel.take().size());
    if (inTimerRecovery) {
        // T200 expires with seven frames unacknowledged, so the link polls with an RR command (P =
        // 1, N(R) = 0) and enters timer recovery.
        advance(1000);
        ASSERT_EQ(7u, state());
        EXPECT_EQ(Frames{"00 01 01 01"}, channel.take()); // the poll
    }
    ASSERT_EQ(3u, link->out_queue_count());

    rx("02 01 7F"); // SABME, P = 1
    EXPECT_EQ(Frames{"02 01 73"}, channel.take()); // UA, F = 1, and nothing after it
    EXPECT_EQ(6u, state());
    // Both queues are empty afterwards in either starting state, so none of the old messages can
    // follow the UA.
    EXPECT_EQ(0u, link->out_queue_count());
    EXPECT_EQ(0u, link->ack_queue_count());
    EXPECT_EQ(2, stack->activations);
    EXPECT_EQ(Frames{"Peer initiated re-establishment - SABME"}, stack->statuses);

    send("AA"); // the next message is the first of the new link
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
}

INSTANTIATE_TEST_SUITE_P(States, LapdPeerReestablishment, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& i) {
                             return std::string(i.param ? "TimerRecovery" : "MultipleFrameEstablished");
                         });

// ------------------------------------------------------------------ UA in multiple-frame operation

TEST_F(LapdTest, UnsolicitedUaInMultipleFrameKeepsSequenceAndUnacknowledgedFrames)
{
    establishUser();
    send("AA");
    send("BB");
    EXPECT_EQ((Frames{"00 01 00 00 AA", "00 01 02 00 BB"}), channel.take());
    rx("02 01 00 00 11"); // the peer's I frame: V(R) becomes 1

    // An unsolicited UA with F = 1 and then one with F = 0 only yield the two MDL-ERROR texts:
    // V(S) = 2, V(A) = 0 and V(R) = 1 stay, and both unacknowledged frames remain.
    rx("00 01 73");
    EXPECT_EQ(Frames{"UA (F = 1)"}, stack->statuses);
    rx("00 01 63");
    EXPECT_EQ((Frames{"UA (F = 1)", "UA (F = 0)"}), stack->statuses);
    EXPECT_EQ(6u, state());
    ACP::IsdnLinkInfo i = info();
    EXPECT_EQ(2, i.get_vs().getValue());
    EXPECT_EQ(0, i.get_va().getValue());
    EXPECT_EQ(1, i.get_vr().getValue());
    EXPECT_EQ(2, i.get_queueAck().getValue());

    // The peer's acknowledgement still fits: nothing was lost or renumbered.
    channel.take();
    // An RR response with N(R) = 2 (0x04 >> 1) acknowledges frames 0 and 1: V(A) reaches 2, the
    // acknowledgement queue empties and bad_confirm stays 0.
    rx("00 01 01 04");
    EXPECT_EQ(2, info().get_va().getValue());
    EXPECT_EQ(0, info().get_queueAck().getValue());
    EXPECT_EQ(0u, link->statistics().bad_confirm);
}

// ------------------------------------------------------------------ invalid frames

class LapdShortFrames : public LinkTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(LapdShortFrames, AreDroppedAndCounted)
{
    establishUser();
    // Each parameter is too short for its frame type: nothing is sent, layer 3 receives nothing,
    // both error counters rise by one and V(R) stays 0.
    rx(GetParam());
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(6u, state());
    EXPECT_TRUE(stack->received.empty());
    EXPECT_EQ(1u, link->statistics().errors);
    EXPECT_EQ(1, info().get_errors().getValue());
    EXPECT_EQ(0, info().get_vr().getValue());
}

INSTANTIATE_TEST_SUITE_P(Frames, LapdShortFrames,
                         ::testing::Values("02",       // one octet
                                           "02 01",    // address only
                                           "02 01 00", // I frame without its second control octet
                                           "02 01 01", // RR without N(R)
                                           "02 01 09"  // REJ without N(R)
                                           ));

TEST_F(LapdTest, ShortFrameRunsNoPendingWork)
{
    establishUser();
    channel.accept = false;
    send("AA"); // refused by the channel: waits at the head of the out queue
    channel.accept = true;
    rx("02 01");
    EXPECT_TRUE(channel.sent.empty());
    rx("02 01 01 00 00"); // a valid RR command runs it
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
}

// ------------------------------------------------------------------ T203

TEST_F(LapdTest, IdleLinkPollsEveryT203AndAnAnsweredPollReturnsToMultipleFrame)
{
    establishUser();
    // T203 is 10000. One tick short of it nothing is sent; at 10000 the link polls with an RR
    // command (P = 1) and enters state 7.
    advance(9999);
    EXPECT_TRUE(channel.sent.empty());
    advance(1);
    EXPECT_EQ(Frames{"00 01 01 01"}, channel.take());
    EXPECT_EQ(7u, state());
    EXPECT_EQ(1u, link->statistics().T203);
    rx("00 01 01 01"); // RR response, F = 1, N(R) = 0
    EXPECT_EQ(6u, state());
    // The answered poll restarts T203, so the next poll comes another 10000 later.
    EXPECT_TRUE(info().get_t203run());
    advance(10000);
    EXPECT_EQ(Frames{"00 01 01 01"}, channel.take());
}

// ------------------------------------------------------------------ reports, logs, dump

TEST_F(LapdTest, ErrorTextsOfTheMdlErrorCodes)
{
    // Known codes are single bits from 1 to 32768, each with its own text. Both 0 and 3, which
    // sets two bits, fall to the unknown text.
    struct {
        unsigned code;
        char const* text;
    } const table[] = {
        {1, "Supervisory (F = 1)"},
        {2, "DM (F = 1)"},
        {4, "UA (F = 1)"},
        {8, "UA (F = 0)"},
        {16, "Receipt of DM response (F = 0)"},
        {32, "Peer initiated re-establishment - SABME"},
        {64, "Unsuccessful retransmission (N200 times) - SABME"},
        {128, "Unsuccessful retransmission (N200 times) - DISC"},
        {256, "Unsuccessful retransmission (N200 times) - Status enquiry"},
        {512, "Other - N(R) error"},
        {1024, "Other - Receipt of FRMR response"},
        {2048, "Other - Receipt of undefined frame"},
        {4096, "Other - Receipt of I field not permitted"},
        {8192, "Other - Receipt of frame with wrong size"},
        {16384, "Other - N201 error"},
        {32768, "Tei Assign - Tei denied"},
        {0, "Other - Unknown"},
        {3, "Other - Unknown"},
    };
    make();
    for (auto const& row : table) {
        // Cleared on each row, so each row must produce exactly one status entry.
        stack->statuses.clear();
        link->on_error(row.code);
        EXPECT_EQ(Frames{row.text}, stack->statuses) << row.code;
    }
}

TEST_F(LapdTest, StateTextsAndSideTexts)
{
    // The index is the state number, so these texts name states 3 to 7 used across the tests; 8
    // and 200 lie outside the known states.
    char const* const texts[] = {"TEI unassigned",         "Assign awaiting TEI", "Establish awaiting TEI",
                                 "TEI assigned",           "Awaiting establishment", "Awaiting release",
                                 "Multiple frame established", "Timer recovery", "(unknown)"};
    for (unsigned s = 0; s < 9; ++s)
        EXPECT_STREQ(texts[s], ISDN::statetext(static_cast<unsigned char>(s)));
    EXPECT_STREQ("(unknown)", ISDN::statetext(200));
    std::ostringstream os;
    // Side values stream as their names.
    os << Side::user << "/" << Side::network;
    EXPECT_EQ("user/network", os.str());
}

TEST_F(LapdTest, PrefixStateChangeLinesAndTheRecoverySwingByLevel)
{
    LogCapture log;
    // The third argument sets the log level, here 2; every prefix names this link LAPD[3].
    make(Side::user, false, 2);
    std::ostringstream prefix;
    link->PutHeader(prefix);
    // PutHeader writes the number and the current state. The state-change lines below use "LAPD[3]
    // : " with no state.
    EXPECT_EQ("LAPD[3] (TEI assigned): ", prefix.str());

    link->activate();
    rx("00 01 73");
    EXPECT_EQ(1, log.count("LAPD[3] : change state \"TEI assigned\" -> \"Awaiting establishment\""));
    EXPECT_EQ(1, log.count("LAPD[3] : change state \"Awaiting establishment\" -> \"Multiple frame established\""));
    // DL-ESTABLISH is logged with the state it arrived in, before the change.
    EXPECT_EQ(1, log.count("LAPD[3] (TEI assigned): DL-ESTABLISH"));

    // At level 3 the T203 line appears, since it is written from level 0 on, but the move into
    // timer recovery does not, since it is written only at level 4.
    link->set_log(3);
    advance(10000); // T203: to timer recovery
    EXPECT_EQ(7u, state());
    EXPECT_EQ(0, log.count("-> \"Timer recovery\""));
    EXPECT_EQ(1, log.count("LAPD[3] (Multiple frame established): T203."));

    // At level 4 both the move back to state 6 and the RR trace are logged.
    link->set_log(4);
    rx("00 01 01 01");
    EXPECT_EQ(1, log.count("LAPD[3] : change state \"Timer recovery\" -> \"Multiple frame established\""));
    EXPECT_EQ(1, log.count("LAPD[3] (Timer recovery): RR response pf=1"));
}

TEST_F(LapdTest, NoChannelDropsFramesAndSaysSoAtLevelFour)
{
    LogCapture log;
    stack = new Owner;
    // Built without a channel, the link is numbered 0.
    link = new FixedRiLAPD(Side::user, 4);
    stack->add_protocol_tail(link);
    // It logs the missing device at level 4, yet still moves to state 4 as though the SABME had
    // gone out.
    link->activate();
    EXPECT_EQ(1, log.count("LAPD[0] (TEI assigned): no HDLC device attached!!!"));
    EXPECT_EQ(4u, state());
}

TEST_F(LapdTest, RefusedFrameIsLoggedTxFullAtEveryLevel)
{
    LogCapture log;
    make();
    // A refused frame is logged as "tx full" at the level make() sets by default.
    channel.accept = false;
    link->activate();
    EXPECT_EQ(1, log.count("LAPD[3] (TEI assigned): tx full"));
}

TEST_F(LapdTest, StatusCarriesTheStateDump)
{
    establishUser();
    send("AA");
    std::ostringstream os;
    Protocol::Status const status = link->status();
    status->out(os);
    EXPECT_EQ("current status\n"
              "   - state: Multiple frame established\n"
              "   - self: TEI=0, SAPI=0, busy=0\n"
              "   - peer: TEI=0, SAPI=0, busy=0\n"
              "   - counters: VS=1, VA=0, VR=0, RC=0\n"
              "   - internal signals: AckRQ=0, RetrRQ=0, QueuedUp=0\n"
              "   - flags: L3Initiated=1, Establishable=1, RejectException=0\n"
              "   - timers: T200 running, T202 stopped, T203 stopped",
              os.str());
    EXPECT_FALSE(status->success());
}

TEST_F(LapdTest, ReceivedFrameIsTracedAtLevelThree)
{
    LogCapture log;
    make(Side::user, false, 3);
    rx("02 01 7F");
    // The rx line repeats the frame's octets; the tx line has two spaces after "tx:".
    EXPECT_EQ(1, log.count("LAPD[3] (TEI assigned): rx: 02 01 7F"));
    EXPECT_EQ(1, log.count("LAPD[3] (TEI assigned): tx:  02 01 73"));
    // Each rendered with the direction the frame travels.
    EXPECT_EQ(1, log.count("network->user"));
    EXPECT_EQ(1, log.count("user->network"));
    std::string const text = log.str();
    // On the user side the incoming frame is rendered as network->user before the tx line, and the
    // answer as user->network after it.
    EXPECT_LT(text.find("network->user"), text.find("tx: "));
    EXPECT_GT(text.find("user->network"), text.find("tx: "));
}

TEST_F(LapdTest, NetworkSideTracesTheOtherDirections)
{
    LogCapture log;
    make(Side::network, false, 3);
    rx("00 01 7F");
    std::string const text = log.str();
    ASSERT_NE(std::string::npos, text.find("user->network"));
    ASSERT_NE(std::string::npos, text.find("network->user"));
    // On the network side the two directions swap.
    EXPECT_LT(text.find("user->network"), text.find("tx: "));
    EXPECT_GT(text.find("network->user"), text.find("tx: "));
}

TEST_F(LapdTest, DestructionSendsNothingAndCancelsTheTimer)
{
    establishUser();
    send("AA");
    delete stack;
    stack = nullptr;
    EXPECT_EQ(0u, multiplexer.pendingTimers());
    EXPECT_EQ(0u, PacketBudget::links().held());
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
}

// ------------------------------------------------------------------ log lines by level

// True when the log holds this line exactly, or, for a text ending in '*', a line that begins
// with the text before it.
bool hasLine(LogCapture const& log, std::string const& text)
{
    // A text ending in '*' matches by prefix; an empty text can only match an empty line.
    bool const prefix = !text.empty() && text.back() == '*';
    std::string const want = prefix ? text.substr(0, text.size() - 1) : text;
    std::istringstream in(log.str());
    // getline splits the log at each newline, so each test is against one whole line.
    for (std::string line; std::getline(in, line);)
        if (prefix ? line.compare(0, want.size(), want) == 0 : line == want)
            return true;
    return false;
}

// One expected log line and the lowest level at which it must appear; below that level it must be
// absent.
struct LogLine {
    char const* text;
    unsigned minLevel;
};

// Every line the link writes in one run through queuing, establishment, transfer, REJ
// recovery, polling, timer recovery, N(R) error, release and the peer's U frames.
LogLine const kLinkLines[] = {
    {"LAPD[3] (TEI assigned): add to tx queue: *", 3},
    {"LAPD[3] (TEI assigned): outgoing queue size = 8 tx counter = 9", 3},
    {"LAPD[3] (TEI assigned): DL-ESTABLISH", 1},
    {"LAPD[3] : change state \"TEI assigned\" -> \"Awaiting establishment\"", 2},
    {"LAPD[3] (TEI assigned): tx:  00 01 7F", 3},
    {"LAPD[3] (Awaiting establishment): rx: 00 01 73", 3},
    {"LAPD[3] (Awaiting establishment): UA response", 4},
    {"LAPD[3] (Multiple frame established): RR response pf=0", 4},
    {"LAPD[3] (Multiple frame established): acknowledge 1 frames VS=7 VA=1", 3},
    {"LAPD[3] (Multiple frame established): REJ response pf=1", 4},
    {"LAPD[3] (Multiple frame established): retransmission  VS=8 VA=1", 1},
    {"LAPD[3] (Multiple frame established): RR response pf=1", 4},
    {"LAPD[3] (Multiple frame established): receive RR (solicited response) in MFE_EST", 4},
    {"LAPD[3] (Multiple frame established): acknowledge 7 frames VS=8 VA=8", 3},
    {"LAPD[3] (Multiple frame established): acknowledge 1 frames VS=9 VA=9", 3},
    {"LAPD[3] (Multiple frame established): RR command pf=1", 4},
    {"LAPD[3] (Multiple frame established): tx_enquiry_response", 4},
    {"LAPD[3] (Multiple frame established): outgoing queue empty.", 3},
    {"LAPD[3] (Multiple frame established): I-Command pf=0", 4},
    {"LAPD[3] (Multiple frame established): T203.", 0},
    {"LAPD[3] (Multiple frame established): tx_enquiry, ownBusy=0", 4},
    {"LAPD[3] : change state \"Multiple frame established\" -> \"Timer recovery\"", 4},
    {"LAPD[3] (Timer recovery): ack timeout expired RC=0", 2},
    {"LAPD[3] (Timer recovery): receive RR with out of order N(R)", 4},
    {"LAPD[3] : change state \"Timer recovery\" -> \"Awaiting establishment\"", 2},
    {"LAPD[3] (Multiple frame established): ack expired", 2},
    {"LAPD[3] (Timer recovery): ack timeout expired RC=1", 2},
    {"LAPD[3] (Timer recovery): ack timeout expired RC=2", 2},
    {"LAPD[3] (Timer recovery): ack error !!!", 2},
    {"LAPD[3] (Awaiting establishment): DL-RELEASE", 2},
    {"LAPD[3] (Awaiting establishment): discard queue  OutData=0 AckData=1", 1},
    {"LAPD[3] (TEI assigned): DISC command", 4},
    {"LAPD[3] (TEI assigned): SABME command", 4},
    {"LAPD[3] (Multiple frame established): DM response", 4},
    {"LAPD[3] (Multiple frame established): FRMR response pf=1", 4},
    {"LAPD[3] (Awaiting establishment): RNR command pf=0", 4},
};

class LapdLogLevels : public LinkTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(LapdLogLevels, EachLineFromItsLevelOn)
{
    unsigned const level = GetParam();
    LogCapture log;
    make(Side::user, false, level);
    // Nine messages wait in state 3 before DL-ESTABLISH, each logged as added to the tx queue.
    for (int n = 0; n < 9; ++n)
        send("AA");
    link->activate();
    rx("00 01 73");       // UA: 7 I frames go out
    rx("00 01 01 02");    // RR, N(R) = 1: the 8th goes out
    rx("00 01 09 03");    // REJ response, F = 1, N(R) = 1: 1..7 again
    rx("00 01 01 11");    // RR response, F = 1, N(R) = 8: the 9th goes out
    rx("02 01 01 13");    // RR command, P = 1, N(R) = 9
    rx("02 01 00 12 11"); // an I frame in, N(R) = 9
    advance(10000);       // T203: poll, timer recovery
    advance(1000);        // T200: poll again
    rx("00 01 01 0A");    // RR response, F = 0, N(R) = 5: N(R) error
    rx("00 01 73");
    send("BB");
    advance(4000); // ack expired, two timeouts, ack error
    // Four T200 expiries with BB unacknowledged end in an ack error and re-establishment, so the
    // link is back in state 4.
    ASSERT_EQ(4u, state());
    // DL-RELEASE in state 4 discards the one unacknowledged frame (AckData=1) and leaves the link
    // in state 3 for the U frames that follow.
    link->deactivate();
    rx("02 01 53");    // DISC in TEI assigned
    rx("02 01 7F");    // SABME in TEI assigned
    rx("00 01 1F");    // DM response, F = 1, in multiple frame
    rx("00 01 97");    // FRMR response, F = 1
    rx("02 01 05 00"); // RNR command in awaiting establishment
    // The FRMR made the link re-establish, and the RNR command left it waiting in state 4.
    ASSERT_EQ(4u, state());

    // Each line must be present exactly when the run's level is at least the line's minimum, so
    // every level checks both presence and absence.
    for (LogLine const& line : kLinkLines)
        EXPECT_EQ(level >= line.minLevel, hasLine(log, line.text)) << "level " << level << ": " << line.text;
    // A timer warning is a status, never a log line.
    EXPECT_EQ(0, log.count("trying to"));
}

// Levels 0 to 4; Range leaves out its upper bound.
INSTANTIATE_TEST_SUITE_P(Levels, LapdLogLevels, ::testing::Range(0u, 5u));

// ------------------------------------------------------------------ one frame in each state

struct StateFrameCase {
    char const* name;
    unsigned from; // 3 to 7, reached through the link's own procedures
    char const* input;
    Frames answer;
    unsigned endState;
    Frames statuses;
    Frames releases;
};

class LapdStateFrameTable : public LinkTest, public ::testing::WithParamInterface<StateFrameCase> {
protected:
    // A user-side PRI link brought into the given state, its frames and reports so far taken.
    void reach(unsigned s)
    {
        make();
        // Each state builds on the steps for the lower ones: 4 after DL-ESTABLISH, 5 after the UA
        // and DL-RELEASE, 6 after the UA alone, 7 after T203 expires in state 6.
        if (s >= 4)
            link->activate();
        if (s >= 5) {
            rx("00 01 73");
            if (s == 5)
                link->deactivate();
            if (s == 7)
                advance(10000); // T203: the poll, timer recovery
        }
        // The frames, statuses and releases of the way in are cleared, so each case checks only
        // what its own frame caused.
        ASSERT_EQ(s, state());
        channel.take();
        stack->statuses.clear();
        stack->releases.clear();
    }
};

TEST_P(LapdStateFrameTable, AnswersAndEndsAsQ921Says)
{
    StateFrameCase const& c = GetParam();
    reach(c.from);
    rx(c.input);
    EXPECT_EQ(c.answer, channel.take());
    EXPECT_EQ(c.endState, state());
    EXPECT_EQ(c.statuses, stack->statuses);
    EXPECT_EQ(c.releases, stack->releases);
    EXPECT_TRUE(stack->received.empty());
}

// Examples: 02 01 09 02 is a REJ command with P = 0 and N(R) = 1 while V(S) = 0, so it is an N(R)
// error. In timer recovery, RR, REJ or RNR responses with F = 1 and N(R) = 0 end recovery, while
// an RR command with P = 1 gets an RR response with F = 1 and recovery goes on. 00 01 87 is FRMR
// with F = 0.
INSTANTIATE_TEST_SUITE_P(
    Frames, LapdStateFrameTable,
    ::testing::Values(
        // Awaiting establishment.
        StateFrameCase{"SabmeWhileEstablishingGetsUa", 4, "02 01 7F", {"02 01 73"}, 4, {}, {}},
        StateFrameCase{"DiscWhileEstablishingGetsDm", 4, "02 01 53", {"02 01 1F"}, 4, {}, {}},
        StateFrameCase{"DmFinalOffWhileEstablishingIgnored", 4, "00 01 0F", {}, 4, {}, {}},
        StateFrameCase{"DmCommandWhileEstablishingIgnored", 4, "02 01 1F", {}, 4, {}, {}},
        StateFrameCase{"FrmrWhileEstablishingIgnored", 4, "00 01 97", {}, 4, {}, {}},
        StateFrameCase{"RrWhileEstablishingIgnored", 4, "02 01 01 01", {}, 4, {}, {}},
        StateFrameCase{"IFrameWhileEstablishingDiscarded", 4, "02 01 00 01 AA", {}, 4, {}, {}},
        // Awaiting release.
        StateFrameCase{"SabmeWhileReleasingGetsDm", 5, "02 01 7F", {"02 01 1F"}, 5, {}, {}},
        StateFrameCase{"DiscWhileReleasingGetsUaAndStays", 5, "02 01 53", {"02 01 73"}, 5, {}, {}},
        StateFrameCase{"UaFinalOffWhileReleasing", 5, "00 01 63", {}, 5, {"UA (F = 0)"}, {}},
        StateFrameCase{"DmFinalWhileReleasingEndsIt", 5, "00 01 1F", {}, 3, {}, {"error (DM received)"}},
        StateFrameCase{"DmFinalOffWhileReleasingIgnored", 5, "00 01 0F", {}, 5, {}, {}},
        // TEI assigned.
        StateFrameCase{"UaFinalOffInTeiAssigned", 3, "00 01 63", {}, 3, {"UA (F = 0)"}, {}},
        StateFrameCase{"DmFinalInTeiAssignedIgnored", 3, "00 01 1F", {}, 3, {}, {}},
        StateFrameCase{"FrmrInTeiAssignedIgnored", 3, "00 01 97", {}, 3, {}, {}},
        StateFrameCase{"IFrameInTeiAssignedDiscarded", 3, "02 01 00 00 AA", {}, 3, {}, {}},
        // Multiple frame established.
        StateFrameCase{"RnrFinalInMultipleFrame", 6, "00 01 05 01", {}, 6, {"Supervisory (F = 1)"}, {}},
        StateFrameCase{"DmCommandInMultipleFrameReestablishes", 6, "02 01 1F", {"00 01 7F"}, 4,
                       {"Receipt of DM response (F = 0)"}, {}},
        StateFrameCase{"RnrWithNrBeyondVsIsAnNrError", 6, "00 01 05 02", {"00 01 7F"}, 4, {"Other - N(R) error"},
                       {}},
        StateFrameCase{"RejWithNrBeyondVsIsAnNrError", 6, "02 01 09 02", {"00 01 7F"}, 4, {"Other - N(R) error"},
                       {}},
        // Timer recovery.
        StateFrameCase{"SabmeInTimerRecovery", 7, "02 01 7F", {"02 01 73"}, 6,
                       {"Peer initiated re-establishment - SABME"}, {}},
        StateFrameCase{"DiscInTimerRecovery", 7, "02 01 53", {"02 01 73"}, 3, {}, {"remote error (DISC received)"}},
        StateFrameCase{"UaInTimerRecovery", 7, "00 01 73", {}, 7, {"UA (F = 1)"}, {}},
        StateFrameCase{"DmFinalInTimerRecoveryReestablishes", 7, "00 01 1F", {"00 01 7F"}, 4, {"DM (F = 1)"}, {}},
        StateFrameCase{"DmFinalOffInTimerRecoveryReestablishes", 7, "00 01 0F", {"00 01 7F"}, 4,
                       {"Receipt of DM response (F = 0)"}, {}},
        StateFrameCase{"FrmrInTimerRecoveryReestablishes", 7, "00 01 87", {"00 01 7F"}, 4,
                       {"Other - Receipt of FRMR response"}, {}},
        StateFrameCase{"RrFinalEndsTimerRecovery", 7, "00 01 01 01", {}, 6, {}, {}},
        StateFrameCase{"RejFinalEndsTimerRecovery", 7, "00 01 09 01", {}, 6, {}, {}},
        StateFrameCase{"RnrFinalEndsTimerRecovery", 7, "00 01 05 01", {}, 6, {}, {}},
        StateFrameCase{"RrCommandPolledInTimerRecovery", 7, "02 01 01 01", {"02 01 01 01"}, 7, {}, {}},
        StateFrameCase{"RrFinalWithBadNrInTimerRecovery", 7, "00 01 01 03", {"00 01 7F"}, 4, {"Other - N(R) error"},
                       {}},
        StateFrameCase{"RejCommandWithBadNrInTimerRecovery", 7, "02 01 09 04", {"00 01 7F"}, 4,
                       {"Other - N(R) error"}, {}},
        StateFrameCase{"RnrCommandWithBadNrInTimerRecovery", 7, "02 01 05 04", {"00 01 7F"}, 4,
                       {"Other - N(R) error"}, {}}),
    [](::testing::TestParamInfo<StateFrameCase> const& i) { return std::string(i.param.name); });

TEST_F(LapdTest, RnrFinalEndsTimerRecoveryWithT200RunningAndThePeerBusy)
{
    establishUser();
    advance(10000);
    channel.take();
    // An RNR response with F = 1 ends timer recovery but marks the peer busy, so T200 keeps
    // running and T203 stays off.
    rx("00 01 05 01");
    EXPECT_EQ(6u, state());
    EXPECT_TRUE(info().get_peerBusy());
    EXPECT_TRUE(info().get_t200run());
    EXPECT_FALSE(info().get_t203run());
}

TEST_F(LapdTest, DlReleaseInTimerRecoverySendsDiscAndAwaitsRelease)
{
    establishUser();
    advance(10000);
    channel.take();
    // DL-RELEASE in timer recovery sends DISC, leaves RC at 0 and keeps T200 running for the DISC;
    // the stack hears of the release only when it completes.
    link->deactivate();
    EXPECT_EQ(Frames{"00 01 53"}, channel.take());
    EXPECT_EQ(5u, state());
    EXPECT_TRUE(info().get_t200run());
    EXPECT_EQ(0, info().get_rc().getValue());
    EXPECT_TRUE(stack->releases.empty());
}

TEST_F(LapdTest, DlEstablishWhileEstablishingOrReleasingSendsNothingNew)
{
    make();
    // In state 3 the message only waits in the out queue.
    send("AA");
    link->activate();
    channel.take();
    link->activate(); // awaiting establishment: the queue goes, nothing is sent
    EXPECT_TRUE(channel.take().empty());
    EXPECT_EQ(0u, link->out_queue_count());
    EXPECT_EQ(4u, state());
    rx("00 01 73");
    link->deactivate();
    channel.take();
    link->activate(); // awaiting release: nothing
    EXPECT_TRUE(channel.take().empty());
    EXPECT_EQ(5u, state());
}

} // namespace
