// I-frame transfer of the Q.921 entity: numbering and the window of 7, acknowledgement, a lost
// frame recovered by REJ, retransmission, timer recovery with N200 polls, flow status and
// congestion thresholds, the counters and the link report. Frames are compared with octets
// written from Q.921 (user side, SAPI 0, TEI 0: I frames 00 01 N(S)<<1 N(R)<<1|P; our
// responses 02 01, the network's commands 02 01 and its responses 00 01).

#include "tests/signalling/lapd_support.h"

#include <cstdio>

using namespace lapdtest;
using ISDN::LAPD;
using Frames = std::vector<std::string>;

namespace {

// Adds two hex builders to the LinkTest fixture, so expected frames are derived from their
// sequence numbers instead of being copied as literals.
class TransferTest : public LinkTest {
protected:
    // "00 01 <N(S)<<1> <N(R)<<1|P> <info>": an I frame of the user side, written by hand.
    static std::string iframe(unsigned ns, unsigned nr, bool p, std::string const& infoHex)
    {
        // Sixteen characters are enough: the header is always 11 characters plus the terminator,
        // because N(S) and N(R) stay below 128 and so their shifted values fit in two hex digits.
        char head[16];
        // Example: ns = 3, nr = 1, p = true gives "00 01 06 03", with N(S) in the upper seven bits
        // of the third octet and N(R) and P in the fourth.
        std::snprintf(head, sizeof head, "00 01 %02X %02X", ns << 1, nr << 1 | (p ? 1 : 0));
        // An empty body adds no trailing space, so the result still matches a frame that carries
        // no information field.
        return std::string(head) + (infoHex.empty() ? "" : " " + infoHex);
    }
    // Returns a one-octet body taken from the low eight bits of i, so each message in a run is
    // told apart by its octet; for example, msg(300) is "2C".
    static std::string msg(unsigned i)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%02X", i & 0xFF);
        return text;
    }
};

// ------------------------------------------------------------------ sending

TEST_F(TransferTest, MessagesGoOutAsNumberedIFramesAndAnRrAcknowledgesThem)
{
    establishUser();
    send("AA BB");
    send("CC");
    // N(S) 0 and 1 appear as 00 and 02 after the shift, and N(R) stays 0 because nothing has been
    // received yet.
    EXPECT_EQ((Frames{"00 01 00 00 AA BB", "00 01 02 00 CC"}), channel.take());
    ACP::IsdnLinkInfo i = info();
    // V(S) has moved past both frames, and both stay in the acknowledgement queue with T200
    // running until an N(R) covers them.
    EXPECT_EQ(2, i.get_vs().getValue());
    EXPECT_EQ(2, i.get_queueAck().getValue());
    EXPECT_TRUE(i.get_t200run());

    // The 00 01 address is the network's response, and N(R) 2 is written as 04 after the shift.
    rx("00 01 01 04"); // RR response, N(R) = 2
    i = info();
    EXPECT_EQ(2, i.get_va().getValue());
    EXPECT_EQ(0, i.get_queueAck().getValue());
    // Once the acknowledgement queue is empty, T200 stops and T203 supervises the idle link
    // instead.
    EXPECT_TRUE(i.get_t203run());
    EXPECT_FALSE(i.get_t200run());
    // tx counts messages handed down by layer 3, not frames sent.
    EXPECT_EQ(2u, link->statistics().tx);
}

TEST_F(TransferTest, WindowOfSevenAndTheNextSevenGoInOneStep)
{
    establishUser();
    // Fourteen messages are queued, but V(S) may not run more than 7 ahead of V(A), so only N(S) 0
    // to 6 can go out now.
    for (unsigned n = 0; n < 14; ++n)
        send(msg(n));
    Frames expected;
    for (unsigned n = 0; n < 7; ++n)
        expected.push_back(iframe(n, 0, false, msg(n)));
    EXPECT_EQ(expected, channel.take());
    EXPECT_EQ(7u, link->out_queue_count());

    // N(R) 7 (0E) acknowledges all seven and reopens the window, so the seven still queued go out
    // in the same receive call with N(S) 7 to 13.
    rx("00 01 01 0E"); // RR, N(R) = 7
    expected.clear();
    for (unsigned n = 7; n < 14; ++n)
        expected.push_back(iframe(n, 0, false, msg(n)));
    EXPECT_EQ(expected, channel.take());
    EXPECT_EQ(0u, link->out_queue_count());
}

TEST_F(TransferTest, SequenceNumbersWrapAt128)
{
    establishUser();
    // There are 19 rounds of 7 frames, 133 in all, each round acknowledged in full, so the numbers
    // pass 127 once; after round 17 (vs = 126), round 18 acknowledges (18 * 7 + 7) % 128 = 5.
    for (unsigned round = 0; round < 19; ++round) {
        for (unsigned n = 0; n < 7; ++n)
            send(msg(n));
        unsigned const vs = (round * 7 + 7) % 128;
        char rr[16];
        // vs stays below 128, so vs << 1 fits one octet; for example, vs = 126 is written as FC.
        std::snprintf(rr, sizeof rr, "00 01 01 %02X", vs << 1);
        rx(rr);
    }
    Frames const sent = channel.take();
    ASSERT_EQ(133u, sent.size());
    // Round 18 starts at index 126 with N(S) 126, so index 127 is its second message with N(S)
    // 127, and index 128 wraps to N(S) 0.
    EXPECT_EQ(iframe(127, 0, false, msg(1)), sent[127]);
    EXPECT_EQ(iframe(0, 0, false, msg(2)), sent[128]);
    // No acknowledgement across the wrap was taken as an out-of-range N(R), and the link stays in
    // state 6, the same state establishUser leaves it in.
    EXPECT_EQ(0u, link->statistics().bad_confirm);
    EXPECT_EQ(6u, state());
}

TEST_F(TransferTest, RefusedIFrameStaysQueuedAndGoesOutWhenTheChannelIsReady)
{
    establishUser();
    // While the channel refuses, the frame stays in the out queue and V(S) is not advanced, so the
    // same N(S) 0 is used when the channel accepts it later.
    channel.accept = false;
    send("AA");
    EXPECT_EQ(1u, link->out_queue_count());
    EXPECT_EQ(0, info().get_vs().getValue());
    channel.accept = true;
    // The channel's ready notice is what retries the queued frame; nothing is resent until it
    // arrives.
    link->on_hdlc_ready();
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
    EXPECT_EQ(1, info().get_vs().getValue());
}

TEST_F(TransferTest, PeerBusyHoldsIFramesUntilAnRr)
{
    establishUser();
    rx("02 01 05 00"); // RNR command
    send("AA");
    EXPECT_TRUE(channel.take().empty());
    EXPECT_TRUE(info().get_peerBusy());
    // An RR clears the busy condition and releases the held frame with its original N(S) 0.
    rx("02 01 01 00"); // RR command
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
}

TEST_F(TransferTest, EmptyDlDataChangesOnlyTheTxAndEmptyCounters)
{
    establishUser();
    ACP::IsdnLinkInfo before = info();
    // Both a default Packet and one built from an empty string count as a transmitted, empty
    // message, but no frame is sent and no sequence variable moves.
    Packet empty;
    link->message(empty);
    Packet none = packet("");
    link->message(none);
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_EQ(2u, link->statistics().tx);
    EXPECT_EQ(2u, link->statistics().empty);
    ACP::IsdnLinkInfo after = info();
    // msuTxCount is the only field expected to differ, so it is copied back from the earlier
    // report before the two whole reports are compared.
    after.set_msuTxCount(before.get_msuTxCount().getValue());
    EXPECT_TRUE(after == before);
}

TEST_F(TransferTest, MessagesQueuedWhileDownGoOutOnceTheLinkIsEstablished)
{
    // make() leaves the link unestablished, so sent messages only queue and nothing reaches the
    // channel.
    make();
    send("AA");
    send("BB");
    EXPECT_TRUE(channel.take().empty());
    link->activate();
    // Activation sends SABME with P = 1 (7F) first.
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    // The UA with F = 1 establishes the link, and the queued messages then go out in order,
    // numbered from N(S) 0.
    rx("00 01 73");
    EXPECT_EQ((Frames{"00 01 00 00 AA", "00 01 02 00 BB"}), channel.take());
}

// ------------------------------------------------------------------ receiving

TEST_F(TransferTest, InSequenceIFrameGoesUpWithoutItsHeaderAndIsAcknowledged)
{
    establishUser();
    rx("02 01 00 00 11 22 33");
    EXPECT_EQ(Frames{"11 22 33"}, stack->received);
    EXPECT_EQ(Frames{"02 01 01 02"}, channel.take()); // RR response, N(R) = 1, F = 0
    rx("02 01 02 01 44");                             // P = 1: RR with F = 1 at once
    EXPECT_EQ(Frames{"02 01 01 05"}, channel.take());
    EXPECT_EQ(2u, link->statistics().rx);
    EXPECT_EQ(2, info().get_vr().getValue());
}

TEST_F(TransferTest, OutgoingIFrameCarriesTheAcknowledgement)
{
    establishUser();
    channel.accept = false; // the RR owed for the I frame cannot go
    rx("02 01 00 00 11");
    // ackRQ records the acknowledgement that is still owed because the RR could not be sent.
    EXPECT_TRUE(info().get_ackRQ());
    channel.accept = true;
    send("AA");
    EXPECT_EQ(Frames{"00 01 00 02 AA"}, channel.take()); // N(R) = 1, no separate RR
    EXPECT_FALSE(info().get_ackRQ());
}

TEST_F(TransferTest, LostFrameIsRejectedOnceAndRecovered)
{
    establishUser();
    // The frame with N(S) 0 is accepted, so V(R) becomes 1.
    rx("02 01 00 00 AA");
    EXPECT_EQ(Frames{"02 01 01 02"}, channel.take());
    rx("02 01 04 00 CC"); // N(S) = 2: frame 1 was lost
    EXPECT_EQ(Frames{"02 01 09 02"}, channel.take()); // REJ response, N(R) = 1, F = 0
    // The REJ is sent only once: while the exception is set, later out-of-sequence frames without
    // P get no answer.
    EXPECT_TRUE(info().get_rejException());
    rx("02 01 06 00 DD"); // out of sequence again, P = 0: nothing
    EXPECT_TRUE(channel.take().empty());
    rx("02 01 06 01 DD"); // P = 1: RR with F = 1
    EXPECT_EQ(Frames{"02 01 01 03"}, channel.take());
    rx("02 01 02 00 BB"); // the lost frame comes again
    EXPECT_EQ(Frames{"02 01 01 04"}, channel.take());
    // Frames 2 and 3 (CC, DD) were discarded, not buffered, so only AA and the recovered BB reach
    // layer 3.
    EXPECT_EQ((Frames{"AA", "BB"}), stack->received);
    // Each of the three discarded out-of-sequence frames (N(S) 2, 3 and 3) is counted, and the
    // in-sequence frame ends the REJ exception.
    EXPECT_EQ(3u, link->statistics().rejected);
    EXPECT_FALSE(info().get_rejException());
}

TEST_F(TransferTest, OutOfSequenceFramePolledBeforeAnyRejGetsRejWithFinalBit)
{
    establishUser();
    // N(S) 1 arrives with V(R) still 0 and P = 1, so the first REJ carries F = 1 (09 01) with N(R)
    // 0.
    rx("02 01 02 01 BB");
    EXPECT_EQ(Frames{"02 01 09 01"}, channel.take());
}

TEST_F(TransferTest, RejResendsEveryUnacknowledgedFrameWithTheSameNumbers)
{
    establishUser();
    send("AA");
    send("BB");
    send("CC");
    channel.take();
    // The REJ acknowledges AA through N(R) 1 and asks for the rest from there on.
    rx("00 01 09 02"); // REJ response, N(R) = 1
    // BB and CC are sent again with their original N(S) 1 and 2, not renumbered.
    EXPECT_EQ((Frames{"00 01 02 00 BB", "00 01 04 00 CC"}), channel.take());
    // retrains counts each frame that is resent.
    EXPECT_EQ(2u, link->statistics().retrains);
    ACP::IsdnLinkInfo i = info();
    EXPECT_EQ(1, i.get_va().getValue());
    // The resend does not advance V(S), which stays 3.
    EXPECT_EQ(3, i.get_vs().getValue());
    // An RR with N(R) 3 then acknowledges everything that was resent.
    rx("00 01 01 06");
    EXPECT_EQ(0, info().get_queueAck().getValue());
}

TEST_F(TransferTest, NrErrorCountsBadConfirmAndReestablishes)
{
    establishUser();
    send("AA");
    channel.take();
    // N(R) 3 lies outside V(A)..V(S), which is 0..1 here, so it is an N(R) error.
    rx("00 01 01 06"); // N(R) = 3 with V(S) = 1
    EXPECT_EQ(1u, link->statistics().bad_confirm);
    // The link restarts itself with SABME and waits in state 4 for the UA.
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(4u, state());
    EXPECT_EQ(Frames{"Other - N(R) error"}, stack->statuses);
    // The report shows this reestablishment as not initiated by layer 3.
    EXPECT_FALSE(info().get_l3Initiated());
}

TEST_F(TransferTest, IFrameWithInvalidNrIsAnNrErrorAfterItsDataWentUp)
{
    establishUser();
    rx("02 01 00 04 AA"); // N(R) = 2, nothing sent
    EXPECT_EQ(Frames{"AA"}, stack->received);
    EXPECT_EQ(4u, state());
    EXPECT_EQ(1u, link->statistics().bad_confirm);
}

// ------------------------------------------------------------------ timer recovery

TEST_F(TransferTest, UnacknowledgedFramePolledUntilRcReachesN200ThenReestablished)
{
    establishUser();
    send("AA");
    advance(4000);
    EXPECT_EQ((Frames{"00 01 00 00 AA", "00 01 01 01", "00 01 01 01", "00 01 01 01", "00 01 7F"}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{0, 1000, 2000, 3000, 4000}), channel.times());
    EXPECT_EQ(4u, state());
    EXPECT_EQ(Frames{"Unsuccessful retransmission (N200 times) - Status enquiry"}, stack->statuses);
    // The link reestablishes on its own and does not release layer 3.
    EXPECT_TRUE(stack->releases.empty());
    // All four expiries are counted, including the last one that triggers the SABME.
    EXPECT_EQ(4u, link->statistics().T200);
}

TEST_F(TransferTest, IdleLinkWithASilentPeerIsPolledFourTimesThenReestablished)
{
    establishUser();
    // With nothing outstanding, T203 (10000 ms) sends the first poll, and T200 adds three more at
    // 1000 ms steps before the SABME at 14000 ms.
    advance(14000);
    // This makes four polls here against three in the previous test, because the first poll comes
    // from T203 and not from T200.
    EXPECT_EQ((Frames{"00 01 01 01", "00 01 01 01", "00 01 01 01", "00 01 01 01", "00 01 7F"}), channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{10000, 11000, 12000, 13000, 14000}), channel.times());
    EXPECT_EQ(4u, state());
    EXPECT_EQ(Frames{"Unsuccessful retransmission (N200 times) - Status enquiry"}, stack->statuses);
}

TEST_F(TransferTest, PollAnsweredWithTheOldNrResendsTheFrame)
{
    establishUser();
    send("AA");
    advance(1000);
    // The first T200 expiry moves the link into timer recovery (state 7).
    EXPECT_EQ(7u, state());
    channel.take();
    // An F = 1 answer ends timer recovery, and because its N(R) 0 acknowledges nothing, AA is
    // resent with the same N(S).
    rx("00 01 01 01"); // RR response, F = 1, N(R) = 0
    EXPECT_EQ(6u, state());
    EXPECT_EQ(Frames{"00 01 00 00 AA"}, channel.take());
    EXPECT_EQ(1u, link->statistics().retrains);
    // Acknowledging AA empties the queue, so T203 takes over from T200.
    rx("00 01 01 02");
    EXPECT_EQ(0, info().get_queueAck().getValue());
    EXPECT_TRUE(info().get_t203run());
}

TEST_F(TransferTest, InTimerRecoveryNewMessagesWaitAndAnRrWithoutFinalBitOnlyMovesVa)
{
    establishUser();
    send("AA");
    send("BB");
    advance(1000);
    channel.take();
    // In timer recovery new messages are only queued; CC waits until recovery ends.
    send("CC");
    EXPECT_TRUE(channel.take().empty());
    // Without F = 1 the RR cannot end recovery: it only acknowledges AA, so V(A) becomes 1.
    rx("00 01 01 02"); // RR response, F = 0, N(R) = 1
    EXPECT_EQ(7u, state());
    EXPECT_EQ(1, info().get_va().getValue());
    EXPECT_TRUE(channel.take().empty());
    // The F = 1 answer ends recovery: the unacknowledged BB is resent first, then the queued CC
    // goes out with the next N(S), 2.
    rx("00 01 01 03"); // F = 1: BB again, then CC
    EXPECT_EQ((Frames{"00 01 02 00 BB", "00 01 04 00 CC"}), channel.take());
}

TEST_F(TransferTest, RrWithOutOfOrderNrInTimerRecoveryIsAnNrError)
{
    establishUser();
    send("AA");
    advance(1000);
    channel.take();
    // N(R) 5 is beyond V(S) 1, so it is an N(R) error even inside timer recovery, and the link
    // restarts with SABME.
    rx("00 01 01 0A"); // N(R) = 5
    EXPECT_EQ(4u, state());
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
}

// ------------------------------------------------------------------ out queue and flow status

TEST_F(TransferTest, OutQueueTakes128ThenRefusesLoggingOncePerEpisode)
{
    LogCapture log;
    // make() leaves the link unestablished, so every message stays in the out queue.
    make();
    // The out queue holds 128 messages; messages 129 and 130 are discarded and both are counted,
    // but the overflow is logged only once for the run of refusals.
    for (unsigned n = 0; n < 130; ++n)
        send(msg(n));
    EXPECT_EQ(128u, link->out_queue_count());
    EXPECT_EQ(2u, link->statistics().out_overflows);
    EXPECT_EQ(1, log.count("LAPD[3] (TEI assigned): discard outgoing message: buffer overflow"));
    EXPECT_EQ(2, info().get_outOverflows().getValue());
}

TEST_F(TransferTest, CongestionAbove88AndNormalAgainAt64)
{
    make();
    // Up to 88 queued messages the flow status stays normal.
    for (unsigned n = 0; n < 88; ++n)
        send(msg(n));
    EXPECT_TRUE(listener.changes.empty());
    // The 89th message makes the status congested and reports 1 to the listener.
    send(msg(88));
    EXPECT_EQ(std::vector<int>{1}, listener.changes);
    EXPECT_EQ(LAPD::FlowStatus::congested, link->GetFlowStatus());
    // A further message while already congested reports nothing new.
    send(msg(89));
    EXPECT_EQ(std::vector<int>{1}, listener.changes);

    link->activate();
    rx("00 01 73"); // 7 go out: 83 left
    unsigned vs = 7;
    // Each RR acknowledges seven frames and lets seven more go: the queue drops from 83 to 76,
    // then 69, then 62, so normal is reported once the count falls to 64 or below.
    while (link->out_queue_count() > 64) {
        char rr[16];
        // vs grows 7, 14, 21 and stays under 128, so the shift fits one octet (0E, 1C, 2A).
        std::snprintf(rr, sizeof rr, "00 01 01 %02X", vs << 1);
        rx(rr);
        vs += 7;
    }
    EXPECT_EQ((std::vector<int>{1, 0}), listener.changes);
    EXPECT_EQ(LAPD::FlowStatus::normal, link->GetFlowStatus());
}

// ------------------------------------------------------------------ report and statistics

TEST_F(TransferTest, GetInfoReportsOnlyChanges)
{
    establishUser();
    ACP::IsdnLinkInfo a, b;
    // GetInfo returns true only when the report differs from the one it gave last time, so an
    // immediate second call returns false.
    EXPECT_TRUE(link->GetInfo(a));
    EXPECT_FALSE(link->GetInfo(b));
    send("AA");
    // The send changes the counters and the acknowledgement queue, so a new report is produced.
    EXPECT_TRUE(link->GetInfo(b));
    EXPECT_TRUE(b.get_lapdState().is_multiple_frame_established());
    EXPECT_EQ(1, b.get_msuTxCount().getValue());
    EXPECT_EQ(1, b.get_queueAck().getValue());
    EXPECT_FALSE(b.get_ackPending());
}

TEST_F(TransferTest, StatisticsText)
{
    establishUser();
    send("AA");
    // One T200 expiry polls instead of resending, so retrains stays 0.
    advance(1000);
    std::ostringstream os;
    os << link->statistics();
    // The text starts with a newline, has no newline at its end, and shows only the T200, T202 and
    // T203 expiries, errors, retrains and the two overflow counters.
    EXPECT_EQ("\n   - timers expire count: T200: 1, T202: 0, T203: 0\n"
              "   - errors: 0, retrains: 0\n"
              "   - queue overflows: out: 0, ack: 0",
              os.str());
}

// ------------------------------------------------------------------ network side

// The network side's I frames are commands with C/R = 1, its RR, RNR and REJ answers to the
// user's I frames responses with C/R = 0, and its polls commands with C/R = 1.
TEST_F(TransferTest, NetworkSideFramesCarryItsCrBits)
{
    make(ISDN::Side::network);
    // The network side starts with SABME just as the user side does, and the user's UA arrives
    // with address 02 01.
    link->activate();
    rx("02 01 73"); // UA from the user, F = 1
    ASSERT_EQ(6u, state());
    channel.take();
    send("AA");
    EXPECT_EQ(Frames{"02 01 00 00 AA"}, channel.take());
    rx("00 01 00 02 BB"); // the user's I frame, N(S) = 0, N(R) = 1
    // The RR for the user's frame is sent as a response, 00 01, with N(R) 1.
    EXPECT_EQ(Frames{"00 01 01 02"}, channel.take());
    EXPECT_EQ(Frames{"BB"}, stack->received);
    rx("00 01 04 02 DD"); // N(S) = 2: one lost
    // The REJ for the gap also uses the response address, with N(R) still 1.
    EXPECT_EQ(Frames{"00 01 09 02"}, channel.take());
    advance(10000); // idle: the poll
    // The T203 poll is a command, 02 01, with P = 1 and N(R) 1.
    EXPECT_EQ(Frames{"02 01 01 03"}, channel.take());
}

// ------------------------------------------------------------------ every field of the report

// Each counter is driven to its own value, so a field filled from the wrong source shows.
TEST_F(TransferTest, GetInfoFillsEveryFieldFromItsOwnSource)
{
    establishUser();
    // The T203 poll and its answer count one T203 expiry and return the link to multiple frame
    // established.
    advance(10000);       // T203: poll
    rx("00 01 01 01");    // answered: multiple frame again
    rx("02 01 00 00 11"); // in sequence: rx 1
    rx("02 01 04 00 22"); // out of sequence: rejected 1, REJ
    rx("02 01 06 00 33"); // rejected 2
    send("AA");
    send("BB");
    send("CC");
    // The REJ with N(R) 0 resends AA, BB and CC, which counts retrains 3.
    rx("00 01 09 00"); // REJ, N(R) = 0: retrains 3
    for (char const* shortFrame : {"02", "02 01", "02 01 00", "02 01 01"})
        rx(shortFrame); // errors 4
    // After the resend T200 runs; its first expiry enters timer recovery and its second is counted
    // as well, so RC reaches 2.
    advance(2000);      // T200 twice: timer recovery, RC 2
    channel.accept = false;
    send("DD");
    // tx counts DD and EE even though, in timer recovery, both only wait in the out queue.
    send("EE"); // tx 5; both wait in timer recovery

    ACP::IsdnLinkInfo i;
    ASSERT_TRUE(link->GetInfo(i));
    EXPECT_EQ(5, i.get_msuTxCount().getValue());
    EXPECT_EQ(1, i.get_msuRxCount().getValue());
    EXPECT_EQ(2, i.get_mT200().getValue());
    EXPECT_EQ(1, i.get_mT203().getValue());
    EXPECT_EQ(4, i.get_errors().getValue());
    EXPECT_EQ(3, i.get_retrains().getValue());
    EXPECT_EQ(0, i.get_outOverflows().getValue());
    EXPECT_EQ(0, i.get_ackOverflows().getValue());
    EXPECT_EQ(2, i.get_rejected().getValue());
    EXPECT_EQ(0, i.get_badconfirm().getValue());
    EXPECT_TRUE(i.get_lapdState().is_timer_recovery());
    EXPECT_EQ(2, i.get_rc().getValue());
    EXPECT_FALSE(i.get_peerBusy());
    EXPECT_FALSE(i.get_ownBusy());
    // The REJ exception is still set because the lost frame with N(S) 1 never came again.
    EXPECT_TRUE(i.get_rejException());
    EXPECT_FALSE(i.get_ackPending());
    EXPECT_TRUE(i.get_l3Initiated());
    EXPECT_TRUE(i.get_establishable());
    EXPECT_TRUE(i.get_queuedUpRQ());
    EXPECT_FALSE(i.get_retrRQ());
    EXPECT_FALSE(i.get_ackRQ());
    EXPECT_TRUE(i.get_t200run());
    EXPECT_FALSE(i.get_t203run());
    // V(S) 3 and V(A) 0: AA, BB and CC are all unacknowledged, and V(R) 1 reflects the only
    // in-sequence frame received.
    EXPECT_EQ(3, i.get_vs().getValue());
    EXPECT_EQ(0, i.get_va().getValue());
    EXPECT_EQ(1, i.get_vr().getValue());
    EXPECT_EQ(2, i.get_queueOut().getValue());
    EXPECT_EQ(3, i.get_queueAck().getValue());

    // N(R) 7 lies outside V(A)..V(S) (0..3), so it is an N(R) error.
    rx("00 01 01 0E"); // N(R) = 7 in timer recovery: an N(R) error
    ASSERT_TRUE(link->GetInfo(i));
    EXPECT_EQ(1, i.get_badconfirm().getValue());
    EXPECT_TRUE(i.get_lapdState().is_awaiting_establishment());
    EXPECT_FALSE(i.get_l3Initiated());
    // Restarting clears RC but leaves the rejected counter as it was.
    EXPECT_EQ(0, i.get_rc().getValue());
    EXPECT_EQ(2, i.get_rejected().getValue());
}

} // namespace
