// MTP level 2 in service: MSU octets against Q.703 (header, length indicator), acknowledgement,
// duplicates and gaps, negative acknowledgement and retransmission, FIB and BSN errors, the
// retransmission and transmission buffers with their limits and the packet budget, T7, status
// units in service, the counters and the in-service log lines; then two links back to back.
//
// Headers: octet 0 is BSN with BIB in bit 7, octet 1 FSN with FIB in bit 7, octet 2 the length
// indicator (the body length up to 62, 63 beyond). A link just put in service sends BSN 127,
// BIB 1, FSN 127, FIB 1, so its first MSU starts FF 80 and its FISUs FF FF 00.

#include "tests/signalling/mtp2_support.h"

using namespace mtp2test;
using testsupport::StreamCapture;
using Acceptance = SLC::Acceptance;

namespace {

// Drives one MTP level 2 link (SLC) in service through the mtp2test fixture, and ends with two
// links joined back to back. A test takes a Side from inService() or make(), feeds received units
// in with rx(), hands MSUs down with send(), submit() or send_msu(), and reads what the link wrote
// with channel.take(). Simulated time moves with advance() and run(), so timer cases such as T7
// land on an exact millisecond. A channel can refuse or drop units chosen by a predicate, which is
// how a full line and lost units are produced. kSIOS is the status unit with status 03, which
// every loss of service below writes out.
std::string const kSIOS = "FF FF 01 03";

// Units are hex text with two characters and a space per octet, so a size above 8 means more than
// three octets and substr(6, 2) is the length indicator. LI 0 marks a FISU and LI 1 or 2 a status
// unit: "FF FF 01 03" (11 characters, LI 01) is not an MSU, while "FF 80 05 83 ..." is.
bool isMsu(std::string const& unit)
{
    return unit.size() > 8 && unit.substr(6, 2) != "00" && unit.substr(6, 2) != "01" && unit.substr(6, 2) != "02";
}

// ------------------------------------------------------------------ MSU octets

struct LengthCase {
    // Body length handed to send(); li is the length indicator octet expected in hex, which is 3F
    // for every body longer than 62 octets.
    unsigned octets;
    char const* li;
};

// Lets googletest show a failing case by its length instead of its raw bytes.
void PrintTo(LengthCase const& c, std::ostream* os)
{
    *os << "octets " << c.octets;
}

class MsuLength : public SlcTest, public ::testing::WithParamInterface<LengthCase> {};

// Each case is the first MSU after alignment, so the header is FF 80 (BSN 127 with BIB 1, FSN 0
// with FIB 1). For example, 61 octets gives LI 3D and 63 gives 3F, and 273 still gives 3F because
// the indicator stops at 63. The unit stays in the retransmission buffer until it is acknowledged.
TEST_P(MsuLength, FirstMsuCarriesFsn0AndTheLengthIndicator)
{
    Side& s = inService();
    std::string const b = body(GetParam().octets);
    EXPECT_EQ(Acceptance::accepted, s.send(b));
    EXPECT_EQ(Units{std::string("FF 80 ") + GetParam().li + " " + b}, s.channel.take());
    EXPECT_EQ(1, s.link->get_rtb_count());
}

// The boundary lies between 62 and 63: 62 is the last length written exactly (3E), and 63 up to
// 273, the largest body send() accepts, all share 3F.
INSTANTIATE_TEST_SUITE_P(Q703, MsuLength,
                         ::testing::Values(LengthCase{3, "03"}, LengthCase{5, "05"}, LengthCase{61, "3D"},
                                           LengthCase{62, "3E"}, LengthCase{63, "3F"}, LengthCase{64, "3F"},
                                           LengthCase{273, "3F"}),
                         [](auto const& info) { return std::to_string(info.param.octets); });

TEST_F(SlcTest, FirstMsuOctetsWrittenOut)
{
    // The second MSU takes FSN 1, so octet 1 becomes 81, while BSN stays FF because nothing has
    // been received.
    Side& s = inService();
    s.send("83 01 02 03 04");
    EXPECT_EQ(Units{"FF 80 05 83 01 02 03 04"}, s.channel.take());
    s.send("85 0A 0B");
    EXPECT_EQ(Units{"FF 81 03 85 0A 0B"}, s.channel.take());
}

TEST_F(SlcTest, ReceivedUnitsWithLengthIndicator63AreTakenWhole)
{
    // LI 63 means only "longer than 62", so the 70-octet body passes without a log line. LI 20
    // with the same body is logged twice.
    Side& s = inService();
    StreamCapture err(std::cerr);
    std::string const long70 = body(70);
    s.rx("FF 80 3F " + long70);
    EXPECT_EQ("", err.str());
    s.rx("FF 81 14 " + long70); // LI 20 with 70 octets: cannot be cut
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): invalid packet length, expected = 20, received = 70\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): can't truncate signalling unit.\n",
              err.str());
    // Both units reach the stack uncut: the mismatch on the second produces only the two log
    // lines.
    EXPECT_EQ((Units{long70, long70}), s.stack->received);
}

TEST_F(SlcTest, AReceivedUnitLongerThanItsLengthIndicatorIsCut)
{
    // LI 5 with an 8-octet body, both at most 62: the three trailing octets are removed and logged
    // with the whole unit as received, and the stack gets exactly the five octets the LI names.
    Side& s = inService();
    StreamCapture err(std::cerr);
    s.rx("FF 80 05 83 01 02 03 04 AA BB CC");
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): invalid packet length, expected = 5, received = 8\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1] (worked): truncate 3 octet(s) : FF 80 05 83 01 02 03 04 AA BB CC\n",
              err.str());
    EXPECT_EQ(Units{"83 01 02 03 04"}, s.stack->received);
}

TEST_F(SlcTest, AReceivedUnitShorterThanItsLengthIndicatorIsOnlyReported)
{
    // The opposite mismatch, 4 octets against LI 9, is logged once, yet nothing is padded and the
    // 4 octets are delivered as they came.
    Side& s = inService();
    StreamCapture err(std::cerr);
    s.rx("FF 80 09 83 01 02 03");
    EXPECT_EQ(1, lines(err.str(), "invalid packet length, expected = 9, received = 4"));
    EXPECT_EQ(Units{"83 01 02 03"}, s.stack->received);
}

// ------------------------------------------------------------------ acknowledgement

TEST_F(SlcTest, AnMsuInSequenceIsDeliveredAndAcknowledgedAtOnce)
{
    // The peer's FSN 0 follows the initial 127, so it is accepted, delivered and answered at once
    // by a FISU with BSN 0 (octet 80 is the BIB bit plus 0). The next, FSN 1, moves BSN to 1.
    Side& s = inService();
    s.rx(msu(127, true, 0, true, body(5, 1)));
    EXPECT_EQ(Units{body(5, 1)}, s.stack->received);
    EXPECT_EQ(Units{"80 FF 00"}, s.channel.take()); // BSN 0, BIB 1, FSN 127, FIB 1
    EXPECT_EQ(0u, s.link->get_bsn());
    s.rx(msu(127, true, 1, true, body(5, 2)));
    EXPECT_EQ(Units{"81 FF 00"}, s.channel.take());
    EXPECT_EQ(1u, s.link->get_bsn());
}

TEST_F(SlcTest, AcknowledgementsReleaseTheRetransmissionBufferAndStopT7)
{
    // Three MSUs take FSN 0 to 2. BSN 1 frees 0 and 1 and leaves one, and BSN 2 frees the last.
    // With nothing outstanding T7 is stopped, so 30 s later the link is still in state 5.
    Side& s = inService();
    for (unsigned i = 0; i < 3; ++i)
        s.send(body(5, i));
    EXPECT_EQ(3, s.link->get_rtb_count());
    s.rx(fisu(1, true, 127, true)); // acknowledges FSN 0 and 1
    EXPECT_EQ(1, s.link->get_rtb_count());
    s.rx(fisu(2, true, 127, true));
    EXPECT_EQ(0, s.link->get_rtb_count());
    advance(30000);
    EXPECT_EQ(5u, s.state());
}

TEST_F(SlcTest, TheSameMsuTwiceIsDroppedWithoutLookingAtItsBsn)
{
    // After the peer's FSN 0 has been accepted, the same FSN 0 again is a duplicate. It is
    // discarded with a log line under msu_processing and is not delivered a second time. Its BSN 0
    // is not used, so our FSN 0 stays in the retransmission buffer, and no FISU answers it.
    Side& s = inService();
    s.send(body(5));
    s.rx(msu(127, true, 0, true, body(4, 1)));
    s.link->trace.msu_processing = true;
    StreamCapture log(std::clog);
    StreamCapture err(std::cerr);
    // Clears the acknowledgement of the first copy, so the later checks see only what the
    // duplicate caused.
    s.channel.take();
    s.rx(msu(0, true, 0, true, body(4, 1))); // its BSN would acknowledge our MSU
    EXPECT_EQ(Units{body(4, 1)}, s.stack->received);
    EXPECT_EQ(1, s.link->get_rtb_count());
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): discard msu due to 5.2.2/i Q.702 fsnr=0 fsnx=0\n", log.str());
    EXPECT_EQ("", err.str());
}

TEST_F(SlcTest, AGapIsAnsweredByOneNegativeAcknowledgementAndTheRetransmissionIsTaken)
{
    // The peer's MSUs 0 to 5 arrive, then 7. The expected FSN is 6, so 7 is dropped and one
    // negative acknowledgement goes out: BSN 5 with BIB flipped from 1 to 0 gives 05, and our FSN
    // 0 with FIB 1 gives 80.
    Side& s = inService();
    s.send(body(5, 0xA0)); // our FSN 0, outstanding
    for (unsigned f = 0; f <= 5; ++f)
        s.rx(msu(127, true, f, true, body(4, f)));
    s.channel.take();
    s.link->trace.msu_processing = true;
    StreamCapture log(std::clog);
    StreamCapture err(std::cerr);

    s.rx(msu(127, true, 7, true, body(4, 7))); // 6 is lost
    EXPECT_EQ(Units{"05 80 00"}, s.channel.take()); // BSN 5 with the BIB inverted, FSN 0
    EXPECT_EQ(1u, s.link->statistics().nacks);
    EXPECT_EQ(1, lines(log.str(), "discard msu due to 5.2.2/ii Q.702 fsnr=7 fsnx=5"));
    EXPECT_EQ(1, lines(err.str(), "nack!"));

    // Until the peer's FIB follows, its MSUs are dropped, but their BSNs still acknowledge.
    s.rx(msu(0, true, 8, true, body(4, 8)));
    // The dropped FSN 8 draws no reply and no second negative acknowledgement, while its BSN 0 has
    // still released our FSN 0.
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ(0, s.link->get_rtb_count());
    EXPECT_EQ(1u, s.link->statistics().nacks);

    // The retransmission arrives with FIB 0, matching the BIB we inverted, so 6 and 7 are accepted
    // in turn.
    s.rx(msu(0, true, 6, false, body(4, 6)));
    s.rx(msu(0, true, 7, false, body(4, 7)));
    EXPECT_EQ((Units{"06 80 00", "07 80 00"}), s.channel.take()); // BIB stays 0, FSN 0 sent
    Units expected;
    for (unsigned f = 0; f <= 7; ++f)
        expected.push_back(body(4, f));
    // The stack saw 0 to 7 in order and no copy of 8, which arrived while the gap was open.
    EXPECT_EQ(expected, s.stack->received);
    EXPECT_EQ(5u, s.state());
}

TEST_F(SlcTest, AFisuShowingUnacceptedMsusIsAnsweredByANegativeAcknowledgement)
{
    // A FISU's FSN is the last FSN the peer sent, so FSN 2 while we expect 0 means 0 to 2 were
    // lost. The reply is a negative acknowledgement: BSN 127 with BIB flipped gives 7F. Further
    // units with the old FIB get no second one, so nacks stays at one.
    Side& s = inService();
    s.rx(fisu(127, true, 2, true)); // the peer sent FSN 0 to 2; none arrived
    EXPECT_EQ(Units{"7F FF 00"}, s.channel.take());
    EXPECT_EQ(1u, s.link->statistics().nacks);
    s.rx(fisu(127, true, 2, true)); // still the old FIB: the retransmission has not begun
    EXPECT_TRUE(s.channel.sent.empty());
}

TEST_F(SlcTest, APeerInvertingItsBibGetsEveryUnacknowledgedMsuAgainAheadOfTheWaitingOnes)
{
    // MSUs 0 to 2 go out, and MSU 3 waits in the transmission buffer because the channel refuses
    // MSUs.
    Side& s = inService();
    for (unsigned i = 0; i < 3; ++i)
        s.send(body(5, i));
    // Only MSUs are refused, so FISUs and status units still go out.
    s.channel.refuse = isMsu;
    s.send(body(5, 3)); // waits: the channel is full
    EXPECT_EQ(1u, s.link->tb_count());
    s.channel.take();
    s.channel.refuse = nullptr;

    s.link->trace.msu_processing = true;
    StreamCapture err(std::cerr);
    // BSN 0 with BIB 0 frees FSN 0 and asks for the rest. FSN 1 and 2 are resent from the
    // retransmission buffer before 3 goes out for the first time, all three with FIB 0 (octets 01,
    // 02, 03). The retransmission counter rises once, not once per unit.
    s.rx(fisu(0, false, 127, true)); // acknowledges FSN 0, BIB inverted
    EXPECT_EQ((Units{"FF 01 05 " + body(5, 1), "FF 02 05 " + body(5, 2), "FF 03 05 " + body(5, 3)}),
              s.channel.take());
    EXPECT_EQ(1, lines(err.str(), "retransmit rtb=2"));
    EXPECT_EQ(1u, s.link->statistics().retransmissions);
    EXPECT_EQ(3, s.link->get_rtb_count());

    // FIB now follows the new BIB: the same BIB again asks for nothing.
    s.rx(fisu(1, false, 127, true));
    // BSN 1 frees only FSN 1. BIB 0 matches our FIB, so nothing is resent and FSN 2 and 3 remain.
    // A new MSU then continues with FSN 4 and FIB 0.
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ(2, s.link->get_rtb_count());
    s.send(body(5, 4));
    EXPECT_EQ(Units{"FF 04 05 " + body(5, 4)}, s.channel.take());
}

// ------------------------------------------------------------------ FIB and BSN errors

TEST_F(SlcTest, OneUnexpectedFibIsDroppedTheSecondInARowEndsTheService)
{
    // A wrong FIB is dropped once, and a correct unit clears the count. The MSU with FIB 0 after
    // it is therefore again only a first error: it is not delivered and the link stays in state 5.
    // The next wrong FIB is the second in a row, so the link leaves service and sends kSIOS.
    Side& s = inService();
    s.rx(fisu(127, true, 127, false));
    s.rx(fisu(127, true, 127, true)); // a correct one in between resets the count
    s.rx(msu(127, true, 0, false, body(5)));
    EXPECT_EQ(5u, s.state());
    EXPECT_TRUE(s.stack->received.empty());
    s.link->trace.msu_processing = true;
    StreamCapture err(std::cerr);
    s.rx(fisu(127, true, 127, false));
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): bad start of a retransmission:  BSN=127 BIB=1 FSN=127 FIB=0\n",
              err.str());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
}

TEST_F(SlcTest, OneBsnOutsideTheWindowIsToleratedTheSecondInARowEndsTheService)
{
    // With no MSU outstanding the only acceptable BSN is 127. BSN 5 is tolerated once, and 127 in
    // between resets the count, so the third unit is again a first error. The fourth is the second
    // in a row: service ends, the error is logged, and the stack gets one release.
    Side& s = inService();
    s.rx(fisu(5, true, 127, true)); // nothing outstanding: only 127 is acknowledgeable
    s.rx(fisu(127, true, 127, true));
    s.rx(fisu(5, true, 127, true));
    EXPECT_EQ(5u, s.state());
    s.link->trace.msu_processing = true;
    StreamCapture err(std::cerr);
    s.rx(fisu(5, true, 127, true));
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): bad su acknowledgement received:  BSN=5 BIB=1 FSN=127 FIB=1\n",
              err.str());
    EXPECT_EQ(1u, s.stack->releases.size());
}

TEST_F(SlcTest, AnMsuWhoseBsnEndsTheServiceIsNeitherAcknowledgedNorDelivered)
{
    // The MSU's bad BSN is the second in a row, and service ends before its FSN is used. It is not
    // delivered, no FISU acknowledges it, and get_bsn stays 127.
    Side& s = inService();
    s.rx(fisu(5, true, 127, true));
    s.rx(msu(5, true, 0, true, body(5)));
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_TRUE(s.stack->received.empty());
    EXPECT_EQ(1u, s.stack->releases.size());
    EXPECT_EQ(127u, s.link->get_bsn());
}

TEST_F(SlcTest, AFisuWhoseBsnEndsTheServiceAsksForNoRetransmission)
{
    // The second bad BSN ends the service first, so the gap up to FSN 3 in this FISU never
    // produces a negative acknowledgement; only kSIOS is written.
    Side& s = inService();
    s.rx(fisu(5, true, 127, true));
    s.rx(fisu(5, true, 3, true)); // would otherwise be answered by a negative acknowledgement
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(0u, s.link->statistics().nacks);
}

TEST_F(SlcTest, AnOwnerThatStopsTheLinkOnAnMsuGetsNothingAfterwards)
{
    // onDeactivated calls activate() from inside the release. When rx returns, the link is already
    // aligning again (state 1): kSIOS was followed by a status 00 unit. The MSU whose BSN ended
    // the service is still not delivered.
    Side& s = inService();
    s.stack->onDeactivated = [&] { s.link->activate(); }; // restarts at once
    s.send(body(5));
    s.channel.take();
    s.rx(fisu(9, true, 127, true));
    s.rx(msu(9, true, 0, true, body(5)));
    EXPECT_EQ(1u, s.state()); // aligning again
    EXPECT_EQ((Units{kSIOS, "FF FF 01 00"}), s.channel.take());
    EXPECT_TRUE(s.stack->received.empty());
}

// ------------------------------------------------------------------ buffers

TEST_F(SlcTest, TwoHundredWaitingMsusFillTheTransmissionBuffer)
{
    // With MSUs refused, every send waits in the transmission buffer, which holds 200. The 201st
    // is refused as tbFull, counted and logged, and takes nothing from the budget, which holds
    // exactly the 200 waiting packets.
    Side& s = inService();
    s.channel.refuse = isMsu;
    for (unsigned i = 0; i < 200; ++i)
        ASSERT_EQ(Acceptance::accepted, s.send(body(5, i)));
    EXPECT_EQ(200u, s.link->tb_count());
    StreamCapture err(std::cerr);
    EXPECT_EQ(Acceptance::tbFull, s.send(body(5, 200)));
    EXPECT_EQ(Acceptance::tbFull, s.link->last_acceptance());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): no space in TB buffer, TB=200 RTB=0 ignoring msu: " +
                  body(5, 200) + "\n",
              err.str());
    EXPECT_EQ(1u, s.link->statistics().tb_overflows);
    EXPECT_EQ(200u, budget.held());

    // The channel takes units again: everything waiting goes out in order.
    s.channel.refuse = nullptr;
    // Empties the channel record so that sent holds only what the drain writes.
    s.channel.take();
    s.link->on_hdlc_ready();
    Units sent = s.channel.take();
    // Once the channel accepts again, on_hdlc_ready drains only as many MSUs as FSNs can stand
    // unacknowledged at once, numbered 0 to 126.
    ASSERT_EQ(127u, sent.size()); // at most 127 unacknowledged
    EXPECT_EQ(msu(127, true, 0, true, body(5, 0)), sent.front());
    EXPECT_EQ(msu(127, true, 126, true, body(5, 126)), sent.back());
}

TEST_F(SlcTest, With127UnacknowledgedTheNextWaitUntilAnAcknowledgementFreesRoom)
{
    // Of 130 sends, 127 go out at once with FSN 0 to 126 and 3 wait.
    Side& s = inService();
    for (unsigned i = 0; i < 130; ++i)
        s.send(body(5, i));
    EXPECT_EQ(127u, s.channel.take().size());
    EXPECT_EQ(127, s.link->get_rtb_count());
    EXPECT_EQ(3u, s.link->tb_count());
    // Freeing two lets two waiting MSUs out: the first gets FSN 127 and the second wraps to 0.
    s.rx(fisu(1, true, 127, true)); // frees FSN 0 and 1: two of the waiting go out at once
    EXPECT_EQ((Units{msu(127, true, 127, true, body(5, 127)), msu(127, true, 0, true, body(5, 128))}),
              s.channel.take());
    EXPECT_EQ(127, s.link->get_rtb_count());
    EXPECT_EQ(1u, s.link->tb_count());
    // BSN 0 now refers to the new FSN 0, so it frees all 127 outstanding (FSN 2 to 127 and 0). The
    // last waiting MSU then goes out as FSN 1, leaving one in the buffer.
    s.rx(fisu(0, true, 127, true)); // everything up to FSN 0 (the second 0)
    EXPECT_EQ(Units{msu(127, true, 1, true, body(5, 129))}, s.channel.take());
    EXPECT_EQ(1, s.link->get_rtb_count());
}

TEST_F(SlcTest, AFullChannelKeepsTheMsuAndFisusGoOnCarryingTheLastSentFsn)
{
    // A refused MSU is kept in the transmission buffer and is not counted in tx_su. Because its
    // FSN was never sent, the FISU answering the peer still shows FSN 127. When on_hdlc_ready
    // fires, the MSU goes out with FSN 0 and BSN 0 (80 80), since it also acknowledges the peer's
    // MSU by then.
    Side& s = inService();
    std::uint32_t const sentBefore = s.link->statistics().tx_su;
    s.channel.refuse = isMsu;
    EXPECT_EQ(Acceptance::accepted, s.send(body(5)));
    EXPECT_EQ(sentBefore, s.link->statistics().tx_su);
    EXPECT_EQ(1u, s.link->tb_count());
    s.rx(msu(127, true, 0, true, body(4)));
    EXPECT_EQ(Units{"80 FF 00"}, s.channel.take()); // FSN 127: the MSU has not gone out
    s.channel.refuse = nullptr;
    StreamCapture log(std::clog);
    s.link->on_hdlc_ready();
    EXPECT_EQ(Units{"80 80 05 " + body(5)}, s.channel.take());
    EXPECT_EQ(1, lines(log.str(), "(worked): hdlc ready"));
    EXPECT_EQ(0u, s.link->tb_count());
}

TEST_F(SlcTest, RefusalsOfTheChannelAreTracedWithTheRawSwitch)
{
    // Only raw_transmit is on, and it alone traces the refusal, on std::clog.
    Side& s = inService();
    s.link->trace.raw_transmit = true;
    s.channel.refuse = isMsu;
    StreamCapture log(std::clog);
    s.send("83 01 02");
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked):  tx full!\n", log.str());
}

TEST_F(SlcTest, LeavingServiceGivesTheWaitingMsusBack)
{
    // One MSU is sent and held in the retransmission buffer, and two wait; all three hold a packet
    // of the budget. deactivate() logs the waiting ones by count, returns every packet and empties
    // both buffers, and the log prefix now reads idle.
    Side& s = inService();
    s.send(body(5, 0));
    s.channel.refuse = isMsu;
    s.send(body(5, 1));
    s.send(body(5, 2));
    EXPECT_EQ(3u, budget.held());
    StreamCapture err(std::cerr);
    s.link->deactivate();
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (idle): discard 2 msu in TB\n", err.str());
    EXPECT_EQ(0u, budget.held());
    EXPECT_EQ(0u, s.link->tb_count());
    EXPECT_EQ(0, s.link->get_rtb_count());
}

// ------------------------------------------------------------------ what the owner hands down

TEST_F(SlcTest, MessagesTheLinkCannotTakeAreRefusedToTheCaller)
{
    // send() is refused before activation and again during alignment.
    Side& s = make();
    EXPECT_EQ(Acceptance::notInService, s.send(body(5)));
    s.link->activate();
    EXPECT_EQ(Acceptance::notInService, s.send(body(5)));
    // The same status 01 unit and FISU that inService() receives bring the link into service here.
    s.rx("FF FF 01 01");
    s.rx("FF FF 00");
    s.channel.take();
    StreamCapture err(std::cerr);
    // Bodies of 0, 1, 2 and 274 octets are refused as badLength, each with one log line and
    // nothing written. 273 octets is accepted.
    for (unsigned n : {0u, 1u, 2u, 274u})
        EXPECT_EQ(Acceptance::badLength, s.send(n ? body(n) : "")) << n;
    EXPECT_EQ(4, lines(err.str(), "refuse msu of "));
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ(Acceptance::accepted, s.send(body(273)));
    Packet p = packet(body(5));
    s.link->message(p); // the stack's way down keeps the answer
    EXPECT_EQ(Acceptance::accepted, s.link->last_acceptance());
    EXPECT_STREQ("link not in service", SLC::text(Acceptance::notInService));
}

TEST_F(SlcTest, ASpentPacketBudgetRefusesWithOneLineAnEpisode)
{
    // A budget of 2 packets counted over all links. MSU 0 in the retransmission buffer and MSU 1
    // waiting take both packets, so MSUs 2 and 3 are refused as overBudget. Both refusals count as
    // tb_overflows, but only the first of the run is logged. Acknowledging FSN 0 returns its
    // packet, leaving one held, and a new send is accepted.
    PacketBudget tiny(2, 0);
    Side s(tiny);
    s.link->activate();
    s.rx("FF FF 01 01");
    s.rx("FF FF 00");
    EXPECT_EQ(Acceptance::accepted, s.send(body(5, 0))); // sent, in the retransmission buffer
    s.channel.refuse = isMsu;
    EXPECT_EQ(Acceptance::accepted, s.send(body(5, 1))); // waiting
    StreamCapture err(std::cerr);
    EXPECT_EQ(Acceptance::overBudget, s.send(body(5, 2)));
    EXPECT_EQ(Acceptance::overBudget, s.send(body(5, 3)));
    EXPECT_EQ(1, lines(err.str(), "no space in TB buffer, packet budget exhausted (2 packets queued on all links),"
                                  " ignoring msu: " + body(5, 2)));
    EXPECT_EQ(1, lines(err.str(), "packet budget"));
    EXPECT_EQ(2u, s.link->statistics().tb_overflows);
    // The acknowledgement gives one back.
    s.rx(fisu(0, true, 127, true));
    EXPECT_EQ(1u, tiny.held());
    EXPECT_EQ(Acceptance::accepted, s.send(body(5, 4)));
}

// ------------------------------------------------------------------ T7

TEST_F(SlcTest, T7EndsTheServiceWhenNothingIsAcknowledgedFor12s)
{
    // T7 starts with the unacknowledged MSU and expires at exactly 12000 ms, not at 11999. Expiry
    // ends the service, writes kSIOS, and clears the retransmission buffer.
    Side& s = inService();
    s.link->trace.timers = true;
    s.send(body(5));
    s.channel.take();
    StreamCapture log(std::clog);
    advance(11999);
    EXPECT_EQ(5u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): T7 expired: 1 packets in RTB.\n", log.str());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(0, s.link->get_rtb_count());
}

TEST_F(SlcTest, T7StartsAfreshWithEachAcknowledgementThatFreesAnMsu)
{
    // At 10 s BSN 127 frees nothing, so T7 keeps its start at 0. At 11 s BSN 0 frees FSN 0 and
    // restarts T7 while FSN 1 is still outstanding, so expiry comes 12000 ms later, at 23 s rather
    // than at 12 s.
    Side& s = inService();
    s.send(body(5, 0));
    s.send(body(5, 1));
    advance(10000);
    s.rx(fisu(127, true, 127, true)); // nothing new acknowledged: T7 runs on
    advance(1000);
    s.rx(fisu(0, true, 127, true));
    advance(11999);
    EXPECT_EQ(5u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
}

TEST_F(SlcTest, T7IsNotRunningWithNothingOutstanding)
{
    // With nothing sent, T7 never starts, and 60 s of silence leaves the link in state 5.
    Side& s = inService();
    advance(60000);
    EXPECT_EQ(5u, s.state());
}

// ------------------------------------------------------------------ status units in service

class LssuInService : public SlcTest, public ::testing::WithParamInterface<std::pair<char const*, char const*>> {};

TEST_P(LssuInService, EndsTheService)
{
    // In service, each listed status ends the service, the unknown ones included. The log names
    // the known statuses and prints the others in hex. Status 05 is tested separately below.
    Side& s = inService();
    StreamCapture err(std::cerr);
    s.rx(std::string("FF FF 01 ") + GetParam().first);
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ(std::string("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): receive lssu: ") + GetParam().second +
                  "  BSN=127 BIB=1 FSN=127 FIB=1\n",
              err.str());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(1u, s.stack->releases.size());
}

INSTANTIATE_TEST_SUITE_P(Status, LssuInService,
                         ::testing::Values(std::make_pair("00", "out of alignment"),
                                           std::make_pair("01", "normal alignment"),
                                           std::make_pair("02", "emergency alignment"),
                                           std::make_pair("03", "out of service"),
                                           std::make_pair("04", "unknown:0x4"), // SIPO
                                           std::make_pair("07", "unknown:0x7")),
                         [](auto const& info) { return std::string("status_") + info.param.first; });

TEST_F(SlcTest, ABusyPeerDoesNotEndTheService)
{
    // Status 05 every 100 ms for 5 s, with nothing outstanding, brings no log line, no release and
    // no change of state, and send() still accepts.
    Side& s = inService();
    StreamCapture err(std::cerr);
    for (int i = 0; i < 50; ++i) {
        s.rx("FF FF 01 05"); // SIB every 100 ms while busy
        advance(100);
    }
    EXPECT_EQ(5u, s.state());
    EXPECT_EQ("", err.str());
    EXPECT_TRUE(s.stack->releases.empty());
    EXPECT_EQ(Acceptance::accepted, s.send(body(5)));
}

TEST_F(SlcTest, ABusyPeerGetsAWholeT7OnceABusyPeriod)
{
    // T7 started at 0 with the MSU, and the busy unit at 11 s restarts it. The second busy unit,
    // at 22999 ms, belongs to the same busy period and does not restart it, so expiry comes at
    // 23000 ms, 12000 after the first busy unit.
    Side& s = inService();
    s.send(body(5));
    advance(11000);
    s.rx("FF FF 01 05"); // busy: supervision starts afresh
    advance(11999);
    s.rx("FF FF 01 05"); // the same busy period: no second start
    EXPECT_EQ(5u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
}

TEST_F(SlcTest, AnAcknowledgementEndsTheBusyPeriod)
{
    // The busy unit comes at 0. The acknowledgement of FSN 0 at 5 s restarts T7 and ends the busy
    // period. Busy again at 11 s counts as a new period and restarts T7 once more, so with FSN 1
    // outstanding the link expires at 23 s.
    Side& s = inService();
    s.send(body(5, 0));
    s.send(body(5, 1));
    s.rx("FF FF 01 05");
    advance(5000);
    s.rx(fisu(0, true, 127, true)); // progress: T7 afresh, busy over
    advance(6000);
    s.rx("FF FF 01 05"); // a new busy period starts T7 afresh again
    advance(11999);
    EXPECT_EQ(5u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
}

// ------------------------------------------------------------------ wrap-around

TEST_F(SlcTest, SequenceNumbersWrapFrom127To0BothWays)
{
    // 300 rounds, each with one MSU out and one in. Our FSN is i mod 128, and our BSN acknowledges
    // the peer's previous MSU ((i-1) mod 128, or 127 at first), so i = 128 sends FSN 0 with BSN
    // 127. The peer's MSU with BSN f acknowledges ours, so nothing stays outstanding after a
    // round.
    Side& s = inService();
    for (unsigned i = 0; i < 300; ++i) {
        unsigned const f = i % 128;
        s.send(body(4, i));
        Units sent = s.channel.take();
        ASSERT_EQ(1u, sent.size()) << i;
        unsigned const bsn = i == 0 ? 127 : (i - 1) % 128;
        ASSERT_EQ(msu(bsn, true, f, true, body(4, i)), sent[0]) << i;
        s.rx(msu(f, true, f, true, body(3, i)));
        ASSERT_EQ(Units{fisu(f, true, f, true)}, s.channel.take()) << i;
    }
    EXPECT_EQ(300u, s.stack->received.size());
    EXPECT_EQ(0, s.link->get_rtb_count());
    EXPECT_EQ(5u, s.state());
}

// ------------------------------------------------------------------ counters and traces

TEST_F(SlcTest, CountersCountUnitsAndOctets)
{
    Side& s = inService(); // received SIN (4) and a FISU (3); sent two FISUs, the LSSUs uncounted
    s.send(body(5));
    s.rx(msu(127, true, 0, true, body(6)));
    // A lone octet is added to rx_octets even though it cannot hold a header.
    s.rx("FF");
    SLC::Statistics const& st = s.link->statistics();
    EXPECT_EQ(4u, st.tx_su);                 // FISU, FISU, MSU, FISU
    // Each FISU is 3 octets and the MSU is a 3-octet header plus 5, giving 17 in all.
    EXPECT_EQ(3u + 3u + 8u + 3u, st.tx_octets);
    EXPECT_EQ(3u, st.rx_su);
    // Received octets: status unit 4, FISU 3, MSU 3 plus 6, and the lone octet 1. rtb_size is 1
    // because the peer's BSN 127 acknowledged nothing.
    EXPECT_EQ(4u + 3u + 9u + 1u, st.rx_octets);
    EXPECT_EQ(1u, st.rtb_size);
    EXPECT_EQ(0u, st.tb_overflows);
    EXPECT_EQ(0u, st.retransmissions);
    EXPECT_EQ(0u, st.nacks);
}

TEST_F(SlcTest, OwnerTrafficIsTracedBothWays)
{
    // mtp_transmit and mtp_receive trace the bodies on std::clog, in hex without a leading zero
    // (0xA). msu_processing adds one ack! line on std::cerr during the exchange.
    Side& s = inService();
    s.link->trace.mtp_transmit = true;
    s.link->trace.mtp_receive = true;
    s.link->trace.msu_processing = true;
    StreamCapture log(std::clog);
    StreamCapture err(std::cerr);
    s.send("83 0A 0B");
    s.rx("FF 80 03 85 01 02");
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked):  mtp tx 0x83 0xA 0xB\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1] (worked):  mtp rx 0x85 0x1 0x2\n",
              log.str());
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): ack!\n", err.str());
}

TEST_F(SlcTest, SendMsuGoesPastTheBuffers)
{
    // send_msu writes a unit directly. An empty packet is refused and logged. A good one goes out
    // as FF FF 03 ..., with BSN and FSN 127 like a FISU, and never enters the retransmission
    // buffer.
    Side& s = inService();
    s.link->trace.msu_processing = true;
    StreamCapture err(std::cerr);
    Packet empty = packet("");
    EXPECT_FALSE(s.link->send_msu(empty));
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): fail to send msu (bad packet)\n", err.str());
    Packet p = packet("83 01 02");
    EXPECT_TRUE(s.link->send_msu(p));
    EXPECT_EQ(Units{"FF FF 03 83 01 02"}, s.channel.take());
    EXPECT_EQ(0, s.link->get_rtb_count());
}

// ------------------------------------------------------------------ two links back to back

TEST_F(SlcTest, BackToBackMsusFlowBothWaysInOrder)
{
    // Both sides reach state 5 from activation within 8.3 s of simulated time. 40 MSUs go each
    // way, of two lengths, pumped every seventh round. After 30 s each stack holds the other
    // side's list in order and nothing is outstanding. b's BSN is 39, the FSN of a's 40th MSU.
    backToBack();
    a->link->activate();
    b->link->activate();
    run(8300);
    ASSERT_EQ(5u, a->state());
    ASSERT_EQ(5u, b->state());
    Units fromA;
    Units fromB;
    for (unsigned i = 0; i < 40; ++i) {
        fromA.push_back(body(6, i));
        fromB.push_back(body(9, 100 + i));
        EXPECT_EQ(Acceptance::accepted, a->send(fromA.back()));
        EXPECT_EQ(Acceptance::accepted, b->send(fromB.back()));
        if (i % 7 == 0)
            pump();
    }
    run(30000);
    EXPECT_EQ(fromA, b->stack->received);
    EXPECT_EQ(fromB, a->stack->received);
    EXPECT_EQ(0, a->link->get_rtb_count());
    EXPECT_EQ(0, b->link->get_rtb_count());
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
    EXPECT_EQ(0u, a->link->statistics().nacks + b->link->statistics().nacks);
    EXPECT_EQ(39u, b->link->get_bsn());
}

TEST_F(SlcTest, BackToBackALostMsuIsRetransmittedAndDeliveredInOrder)
{
    // The drop predicate loses only a's second MSU, FSN 1. b sees FSN 2 out of sequence and sends
    // one negative acknowledgement, and a resends once from FSN 1, so within 100 ms b's stack has
    // all four in order.
    backToBack();
    a->link->activate();
    b->link->activate();
    run(8300);
    int msus = 0;
    a->channel.drop = [&](std::string const& unit) { return isMsu(unit) && ++msus == 2; };
    Units sent;
    for (unsigned i = 0; i < 4; ++i) {
        sent.push_back(body(5, i));
        a->send(sent.back());
    }
    run(100);
    EXPECT_EQ(sent, b->stack->received);
    EXPECT_EQ(1u, b->link->statistics().nacks);
    EXPECT_EQ(1u, a->link->statistics().retransmissions);
    EXPECT_EQ(0, a->link->get_rtb_count());
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
}

TEST_F(SlcTest, BackToBackALostAcknowledgementIsCoveredByTheNext)
{
    backToBack();
    a->link->activate();
    b->link->activate();
    run(8300);
    int fisus = 0;
    // b's first unit that is not an MSU, the FISU acknowledging FSN 0, is lost, so a keeps FSN 0.
    // The BSN sent after a's second MSU covers both.
    b->channel.drop = [&](std::string const& unit) { return !isMsu(unit) && ++fisus == 1; };
    a->send(body(5, 0));
    pump();
    EXPECT_EQ(1, a->link->get_rtb_count()); // b's acknowledgement was lost
    a->send(body(5, 1));
    pump();
    EXPECT_EQ(0, a->link->get_rtb_count());
    EXPECT_EQ((Units{body(5, 0), body(5, 1)}), b->stack->received);
}

TEST_F(SlcTest, BackToBackASilentPeerEndsTheServiceOnT7AndTheLinksAlignAgain)
{
    // Every unit from a is dropped, so a's MSU is never acknowledged and T7 ends a's service after
    // 12 s with one release. b is then restarted by deactivate() and activate(), and with a's line
    // working again, 9 s are enough for both to reach state 5.
    backToBack();
    a->link->activate();
    b->link->activate();
    run(8300);
    a->channel.drop = [](std::string const&) { return true; }; // a's sending side dies
    a->send(body(5));
    run(12000);
    EXPECT_EQ(1u, a->stack->releases.size());
    // Both links still stand started: they align again once the line works.
    a->channel.drop = nullptr;
    b->link->deactivate();
    b->link->activate();
    run(9000);
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
}

} // namespace

namespace {

// ------------------------------------------------------------------ what a unit's BSN and BIB do

struct BsnCase {
    // Names the googletest instance and is what PrintTo shows.
    char const* name;
    std::string unit;  // received with FSN 0 and 1 outstanding
    int rtbAfter;      // unacknowledged MSUs afterwards
    unsigned resent;   // MSUs sent again
};

void PrintTo(BsnCase const& c, std::ostream* os)
{
    *os << c.name;
}

class BsnProcessing : public SlcTest, public ::testing::WithParamInterface<BsnCase> {};

// The BSN of a unit with an unexpected FIB is not looked at, nor the BIB of a unit whose BSN
// is out of range; an in-range BSN with an inverted BIB asks for the rest again.
TEST_P(BsnProcessing, AcknowledgesOnlyWhatItMay)
{
    // Two MSUs, FSN 0 and 1, are outstanding before each case. resent counts the MSUs among the
    // units written after the case's unit arrives.
    BsnCase const& c = GetParam();
    Side& s = inService();
    s.send(body(5, 0));
    s.send(body(5, 1));
    s.channel.take();
    SLC::Statistics const before = s.link->statistics();
    s.rx(c.unit);
    EXPECT_EQ(5u, s.state());
    EXPECT_EQ(c.rtbAfter, s.link->get_rtb_count());
    Units const sent = s.channel.take();
    unsigned msus = 0;
    for (auto const& u : sent)
        msus += isMsu(u) ? 1 : 0;
    EXPECT_EQ(c.resent, msus);
    SLC::Statistics const& after = s.link->statistics();
    EXPECT_EQ(c.resent ? 1u : 0u, after.retransmissions - before.retransmissions);
    // Retransmitted units count as sent.
    EXPECT_EQ(sent.size(), after.tx_su - before.tx_su);
    EXPECT_TRUE(s.stack->received.empty());
}

// BSN 1 with FIB 0 is ignored whole, so both MSUs stay. BSN 5 lies outside 127 to 1, so its
// inverted BIB is ignored too. BSN 0 with BIB 0 frees FSN 0 and resends FSN 1. BSN 0 with BIB 1
// only frees FSN 0.
INSTANTIATE_TEST_SUITE_P(
    Units, BsnProcessing,
    ::testing::Values(BsnCase{"FisuWithUnexpectedFib", fisu(1, true, 127, false), 2, 0},
                      BsnCase{"MsuWithUnexpectedFib", msu(1, true, 0, false, body(5)), 2, 0},
                      BsnCase{"BsnOutOfRangeWithInvertedBib", fisu(5, false, 127, true), 2, 0},
                      BsnCase{"InRangeWithInvertedBib", fisu(0, false, 127, true), 1, 1},
                      BsnCase{"InRange", fisu(0, true, 127, true), 1, 0}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(SlcTest, ARetransmittedMsuKeepsItsFsnAndCarriesTheNewFib)
{
    // BSN 127 with BIB 0 frees nothing and asks for FSN 0 again, which is resent with its FSN
    // unchanged and FIB now 0. The peer's MSU with BSN 0 then frees it, and our FISU answers with
    // BSN 0 BIB 1 and FSN 0 FIB 0.
    Side& s = inService();
    s.send(body(5, 0));
    s.channel.take();
    s.rx(fisu(127, false, 127, true)); // nothing acknowledged, BIB inverted
    EXPECT_EQ(Units{msu(127, true, 0, false, body(5, 0))}, s.channel.take());
    s.rx(msu(0, false, 0, true, body(4))); // acknowledges it; FIB 1 matches our BIB
    EXPECT_EQ(Units{fisu(0, true, 0, false)}, s.channel.take());
    EXPECT_EQ(0, s.link->get_rtb_count());
    EXPECT_EQ(Units{body(4)}, s.stack->received);
}

// ------------------------------------------------------------------ the channel's ready event

TEST_F(SlcTest, TheChannelsReadyEventInServiceWithNothingWaitingSendsAFisu)
{
    // With the transmission buffer empty, the ready event puts a FISU on the line.
    Side& s = inService();
    s.link->on_hdlc_ready();
    EXPECT_EQ(Units{"FF FF 00"}, s.channel.take());
}

// ------------------------------------------------------------------ send_msu

struct SendMsuCase {
    // Whether send_msu accepts a body of that many octets; 0 stands for an empty packet.
    unsigned octets;
    bool sent;
};

void PrintTo(SendMsuCase const& c, std::ostream* os)
{
    *os << "octets " << c.octets;
}

class SendMsuLength : public SlcTest, public ::testing::WithParamInterface<SendMsuCase> {};

TEST_P(SendMsuLength, TakesOnlyBodiesAnMsuCanCarry)
{
    // send_msu accepts 3 to 273 octets, the same range as send(). An accepted unit carries FSN
    // 127, and both buffers stay empty whether or not it is accepted.
    Side& s = inService();
    s.link->trace.msu_processing = true;
    StreamCapture err(std::cerr);
    Packet p = packet(GetParam().octets ? body(GetParam().octets) : "");
    EXPECT_EQ(GetParam().sent, s.link->send_msu(p));
    Units const sent = s.channel.take();
    if (GetParam().sent) {
        EXPECT_EQ(Units{msu(127, true, 127, true, body(GetParam().octets))}, sent);
        EXPECT_EQ("", err.str());
    } else {
        EXPECT_TRUE(sent.empty());
        EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (worked): fail to send msu (bad packet)\n", err.str());
    }
    EXPECT_EQ(0, s.link->get_rtb_count());
    EXPECT_EQ(0u, s.link->tb_count());
}

INSTANTIATE_TEST_SUITE_P(Octets, SendMsuLength,
                         ::testing::Values(SendMsuCase{0, false}, SendMsuCase{2, false}, SendMsuCase{3, true},
                                           SendMsuCase{273, true}, SendMsuCase{274, false}),
                         [](auto const& info) { return std::to_string(info.param.octets); });

// ------------------------------------------------------------------ an empty packet pool

// Holds every free buffer of the pool until released.
struct PoolHog {
    std::vector<Packet> held;
    PoolHog()
    {
        // The loop relies on reserve_head(0) drawing a buffer from the pool, which lowers
        // free_count() on each round.
        while (Packet_pool::free_count() > 0) {
            Packet p;
            p.reserve_head(0);
            held.push_back(p);
        }
    }
};

TEST_F(SlcTest, AnEmptyPoolDelaysMsusWithOneLineAndNeverThrows)
{
    // The packets for both MSUs and the FISU are built before the pool is emptied. Inside the
    // hog's scope both submits are accepted but wait, because no unit can be built. The received
    // FISU leaves the link in state 5, and the failure is logged once. After the scope,
    // on_hdlc_ready sends both.
    Side& s = inService();
    Packet first = packet(body(5, 0));
    Packet second = packet(body(5, 1));
    Packet ack = packet(fisu(127, true, 127, true));
    StreamCapture err(std::cerr);
    {
        PoolHog hog;
        EXPECT_EQ(Acceptance::accepted, s.link->submit(first));
        EXPECT_EQ(Acceptance::accepted, s.link->submit(second));
        s.link->on_hdlc_receive(ack);
        EXPECT_EQ(5u, s.state());
        EXPECT_TRUE(s.channel.sent.empty());
        EXPECT_EQ(2u, s.link->tb_count());
        EXPECT_EQ(1, lines(err.str(), "no packet buffer for a signal unit"));
    }
    // Buffers again: the waiting MSUs go out in order with FSN 0 and 1.
    s.link->on_hdlc_ready();
    EXPECT_EQ((Units{msu(127, true, 0, true, body(5, 0)), msu(127, true, 1, true, body(5, 1))}), s.channel.take());
    EXPECT_EQ(2, s.link->get_rtb_count());
}

TEST_F(SlcTest, LeavingServiceWithAnEmptyPoolStillReportsTheDeactivation)
{
    // Leaving service with no buffer still moves the link to state 0 and reports one release,
    // although kSIOS is not written. A second deactivate(), with buffers available again, writes
    // it.
    Side& s = inService();
    {
        PoolHog hog;
        s.link->deactivate(); // SIOS cannot be built
        EXPECT_EQ(0u, s.state());
        EXPECT_EQ(1u, s.stack->releases.size());
        EXPECT_TRUE(s.channel.sent.empty());
    }
    s.link->deactivate();
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
}

} // namespace
