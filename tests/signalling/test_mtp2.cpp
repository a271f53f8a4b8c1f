// MTP level 2 link control: status units against octets written from Q.703, initial alignment
// with normal and emergency proving, the alignment timers, activation and deactivation, the
// transport state, the receive length rules, and the log lines.
//
// Q.703 octets used below: a link status unit is BSN 127/BIB 1 (FF), FSN 127/FIB 1 (FF), LI 1
// and the status field: SIO 00, SIN 01, SIE 02, SIOS 03, SIPO 04, SIB 05. A FISU of a link
// just put in service is FF FF 00 (BSN and FSN 127, both indicator bits 1, LI 0).

#include "tests/signalling/mtp2_support.h"

using namespace mtp2test;
using testsupport::StreamCapture;

namespace {

// These are whole units as the channel carries them, so tests compare complete status units and
// FISUs as strings.
std::string const kSIO = "FF FF 01 00";
std::string const kSIN = "FF FF 01 01";
std::string const kSIE = "FF FF 01 02";
std::string const kSIOS = "FF FF 01 03";
std::string const kFISU = "FF FF 00";

// ------------------------------------------------------------------ alignment, one link

TEST_F(SlcTest, NewLinkIsIdleAndSendsNothing)
{
    // make() builds a link that is not yet started; its state numbers follow SS7::state_name, so 0
    // is idle and 5 is in service.
    Side& s = make();
    EXPECT_EQ(0u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_TRUE(s.stack->releases.empty());
    EXPECT_EQ(0u, s.link->get_bsn());
}

TEST_F(SlcTest, NormalAlignmentSendsSioSinAndProvesFor8200ms)
{
    Side& s = make();
    s.link->activate();
    // Activation sends SIO and enters not aligned (1).
    EXPECT_EQ(Units{kSIO}, s.channel.take());
    EXPECT_EQ(1u, s.state());

    // The peer's SIO gives aligned (2), and the link answers with SIN, the normal proving status.
    s.rx(kSIO);
    EXPECT_EQ(2u, s.state());
    EXPECT_EQ(Units{kSIN}, s.channel.take());

    // The peer's SIN starts proving (3) and T4; the link sends SIN once more.
    s.rx(kSIN);
    EXPECT_EQ(3u, s.state());
    EXPECT_EQ(Units{kSIN}, s.channel.take());

    s.rx(kSIN); // the peer goes on proving: nothing changes
    EXPECT_EQ(3u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());

    // Normal proving lasts T4n = 8200 ms: the link is still proving at 8199 ms and moves to
    // aligned ready at 8200 ms.
    advance(8199);
    EXPECT_EQ(3u, s.state());
    advance(1);
    EXPECT_EQ(4u, s.state());
    EXPECT_EQ(Units{kFISU}, s.channel.take());

    s.rx(kFISU);
    EXPECT_EQ(5u, s.state());
    // Entering service: one FISU, and one more from the empty transmission buffer.
    EXPECT_EQ((Units{kFISU, kFISU}), s.channel.take());
    EXPECT_EQ(1, s.stack->activations);
    // In service the link starts with BSN 127, so the peer's first MSU, FSN 0, is the next one
    // expected.
    EXPECT_EQ(127u, s.link->get_bsn());
}

TEST_F(SlcTest, EmergencyAlignmentSendsSieAndProvesFor500ms)
{
    // make(true) configures emergency alignment, so SIE replaces SIN throughout.
    Side& s = make(true);
    s.link->activate();
    s.rx(kSIO);
    EXPECT_EQ((Units{kSIO, kSIE}), s.channel.take());
    s.rx(kSIE);
    EXPECT_EQ(Units{kSIE}, s.channel.take());
    // Emergency proving ends after T4e = 500 ms.
    advance(499);
    EXPECT_EQ(3u, s.state());
    advance(1);
    EXPECT_EQ(4u, s.state());
    EXPECT_EQ(Units{kFISU}, s.channel.take());
}

TEST_F(SlcTest, PeerSinOrSieInNotAlignedGoesStraightToProving)
{
    // In not aligned either proving status skips aligned: the SIO sent at activation is followed
    // directly by SIN, and proving begins.
    for (std::string const& status : {kSIN, kSIE}) {
        Side& s = make();
        s.link->activate();
        s.rx(status);
        EXPECT_EQ(3u, s.state()) << status;
        EXPECT_EQ((Units{kSIO, kSIN}), s.channel.take()) << status;
    }
}

TEST_F(SlcTest, ProvingEndsAtOnceOnThePeersFisuOrMsu)
{
    // The second unit is an MSU: BSN 127 with BIB 1 (FF), FSN 0 with FIB 1 (80), LI 5 and five
    // octets of body.
    for (std::string const& unit : {kFISU, std::string("FF 80 05 83 00 01 02 03")}) {
        Side& s = make();
        s.link->activate();
        s.rx(kSIN);
        // At 100 ms the link is still well within T4, so the peer's unit ends proving early.
        advance(100);
        s.rx(unit);
        EXPECT_EQ(5u, s.state()) << unit;
        EXPECT_EQ(1, s.stack->activations) << unit;
        // The MSU that ends proving is not delivered.
        EXPECT_TRUE(s.stack->received.empty()) << unit;
    }
}

TEST_F(SlcTest, AlignedReadyWaitsT1ForThePeerThenFails)
{
    Side& s = make();
    s.link->activate();
    s.rx(kSIN);
    // After 8200 ms of proving the link is in aligned ready, where T1 (45000 ms) waits for the
    // peer.
    advance(8200);
    ASSERT_EQ(4u, s.state());
    s.channel.take();
    advance(44999);
    EXPECT_EQ(4u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(std::vector<std::string>{"impossible phasing"}, s.stack->releases);
    // The failure is reported to the stack as unsuccessful.
    EXPECT_FALSE(s.stack->releaseSuccess.at(0));
}

TEST_F(SlcTest, AlignedReadyTakesTheSameUnitsAsProving)
{
    Side& s = make();
    s.link->activate();
    s.rx(kSIN);
    advance(8200);
    // The peer may still be proving after this side has finished; SIE does not break aligned
    // ready, and an MSU still takes the link into service.
    s.rx(kSIE); // still proving from the peer's side
    EXPECT_EQ(4u, s.state());
    s.rx("FF 80 05 83 00 01 02 03");
    EXPECT_EQ(5u, s.state());
}

struct TimerCase {
    char const* name;
    std::vector<std::string> peer; // what the peer sends after the activation
    unsigned ms;                   // how long the state then lasts
    // This is the state expected one millisecond before the timer expires.
    unsigned stateBefore;
};

// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(TimerCase const& c, std::ostream* os)
{
    *os << c.name;
}

class AlignmentTimers : public SlcTest, public ::testing::WithParamInterface<TimerCase> {};

// T2 (7000 ms) limits not aligned with no peer at all, and T3 (1500 ms) limits aligned after the
// peer's SIO; both end in idle with SIOS.
TEST_P(AlignmentTimers, ExpiryTakesTheLinkToIdle)
{
    TimerCase const& c = GetParam();
    Side& s = make();
    s.link->activate();
    for (auto const& u : c.peer)
        s.rx(u);
    s.channel.take();
    // Waiting one millisecond less than the timer first checks that the expiry does not come
    // early.
    advance(c.ms - 1);
    EXPECT_EQ(c.stateBefore, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(std::vector<std::string>{"impossible phasing"}, s.stack->releases);
}

INSTANTIATE_TEST_SUITE_P(T2T3, AlignmentTimers,
                         ::testing::Values(TimerCase{"T2", {}, 7000, 1}, TimerCase{"T3", {kSIO}, 1500, 2}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(SlcTest, ProvingFailsOnAnyStatusButSinAndSie)
{
    // The cases are SIO, SIOS, status 04 (SIPO) and status 05 (SIB): each one ends proving with
    // SIOS and one release.
    for (std::string const& status : {kSIO, kSIOS, std::string("FF FF 01 04"), std::string("FF FF 01 05")}) {
        Side& s = make();
        s.link->activate();
        s.rx(kSIN);
        s.channel.take();
        s.rx(status);
        EXPECT_EQ(0u, s.state()) << status;
        EXPECT_EQ(Units{kSIOS}, s.channel.take()) << status;
        EXPECT_EQ(1u, s.stack->releases.size()) << status;
    }
}

TEST_F(SlcTest, AlignedIgnoresSioAndSios)
{
    Side& s = make();
    s.link->activate();
    // In aligned, a repeated SIO and an SIOS both leave the state at 2.
    s.rx(kSIO);
    s.rx(kSIO);
    s.rx(kSIOS);
    EXPECT_EQ(2u, s.state());
}

// ------------------------------------------------------------------ start and stop

TEST_F(SlcTest, AnUnstartedLinkDoesNotAlignOnThePeersStatusUnits)
{
    Side& s = make();
    // Without activate, status units from the peer do nothing, so the link sends nothing.
    for (std::string const& status : {kSIO, kSIN, kSIE}) {
        s.rx(status);
        EXPECT_EQ(0u, s.state()) << status;
    }
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_TRUE(s.stack->releases.empty());
}

TEST_F(SlcTest, AStoppedLinkStaysDownWhileThePeerRetries)
{
    Side& s = inService();
    // deactivate sends SIOS and stops the link; the peer's SIO and SIN do not start alignment
    // again.
    s.link->deactivate();
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    for (int round = 0; round < 3; ++round) {
        s.rx(kSIO);
        s.rx(kSIN);
        // Each round waits a full T2 period to give any alignment time to fail.
        advance(7000);
    }
    EXPECT_EQ(0u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    // The only release comes from the deactivate itself.
    EXPECT_EQ(1u, s.stack->releases.size());
}

TEST_F(SlcTest, AStartedLinkThatFailedAlignsAgainOnThePeersStatusUnits)
{
    Side& s = make();
    s.link->activate();
    // T2 expires with no peer, but the link stays started.
    advance(7000); // T2: no peer
    ASSERT_EQ(0u, s.state());
    s.channel.take();
    // A started idle link answers the peer's SIO by going straight to aligned and sending SIN,
    // without sending SIO first.
    s.rx(kSIO);
    EXPECT_EQ(2u, s.state());
    EXPECT_EQ(Units{kSIN}, s.channel.take());
}

TEST_F(SlcTest, ActivationInServiceReportsActiveAgainWithoutAStateChange)
{
    Side& s = inService();
    s.link->trace.state = true;
    s.link->trace.mtp_activate = true;
    StreamCapture log(std::clog);
    s.link->activate();
    EXPECT_EQ(5u, s.state());
    // Activation in service reports active to the stack again, logs "ignored", and sends nothing.
    EXPECT_EQ(2, s.stack->activations);
    EXPECT_EQ(1, lines(log.str(), "local_activate: ignored."));
    EXPECT_EQ(0, lines(log.str(), "change state"));
    EXPECT_TRUE(s.channel.sent.empty());
}

TEST_F(SlcTest, ActivationWhileAligningIsIgnored)
{
    Side& s = make();
    s.link->activate();
    s.rx(kSIO);
    s.channel.take();
    // A second activate while aligned changes nothing and reports no activation.
    s.link->activate();
    EXPECT_EQ(2u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ(0, s.stack->activations);
}

TEST_F(SlcTest, DeactivationInIdleSendsSiosAndReportsAgain)
{
    Side& s = make();
    // deactivate in idle still sends SIOS and reports a release on every call.
    s.link->deactivate();
    s.link->deactivate();
    EXPECT_EQ((Units{kSIOS, kSIOS}), s.channel.take());
    EXPECT_EQ((std::vector<std::string>{"impossible phasing", "impossible phasing"}), s.stack->releases);
}

TEST_F(SlcTest, TransportFailureTakesAnyStateButIdleToIdle)
{
    Side& s = make();
    StreamCapture log(std::clog);
    // Losing transport in idle sends nothing and reports nothing.
    s.link->OnTrunkHardStatus(false);
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_TRUE(s.stack->releases.empty());

    s.link->activate();
    s.rx(kSIN);
    s.channel.take();
    // Transport coming back changes nothing while proving.
    s.link->OnTrunkHardStatus(true);
    EXPECT_EQ(3u, s.state());
    // Transport loss in any state other than idle ends the alignment with SIOS, a release and a
    // log line.
    s.link->OnTrunkHardStatus(false);
    EXPECT_EQ(0u, s.state());
    EXPECT_EQ(Units{kSIOS}, s.channel.take());
    EXPECT_EQ(1u, s.stack->releases.size());
    EXPECT_NE(std::string::npos,
              log.str().find("SS7/L2 [dpc=5, slc=0, trunk=1] (proving):  transport OFF by low level terminated\n"));
    // Transport returning afterwards does not start alignment again.
    s.link->OnTrunkHardStatus(true);
    EXPECT_EQ(0u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
}

TEST_F(SlcTest, WithoutAChannelStatusUnitsAreNotSentAndFisusAreReported)
{
    Side& s = make();
    // With no channel attached, alignment still runs on the received units, but nothing is sent
    // and a log line appears instead.
    s.link->hdlc(nullptr);
    StreamCapture log(std::clog);
    s.link->activate();
    s.rx(kSIN);
    s.rx(kFISU);
    EXPECT_EQ(5u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_EQ(2, lines(log.str(), "no HDLC interface attached!!!"));
}

TEST_F(SlcTest, DestructionSendsAndReportsNothing)
{
    Side& s = inService();
    s.send(body(5));
    s.channel.take();
    // Destroying the side must return every held buffer, and the advance afterwards checks that no
    // timer fires on the destroyed link.
    a.reset();
    EXPECT_EQ(0u, budget.held());
    advance(20000); // no timer is left behind
}

// ------------------------------------------------------------------ receive length rules

TEST_F(SlcTest, AUnitShorterThanThreeOctetsIsReportedAndOnlyCounted)
{
    Side& s = make();
    s.link->activate();
    s.channel.take();
    StreamCapture err(std::cerr);
    // A unit of two octets is logged to std::cerr with its hex and counted in rx_octets only, and
    // the state does not change.
    s.rx("FF FF");
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (not aligned): ignore packet, length too small FF FF\n", err.str());
    EXPECT_EQ(1u, s.state());
    EXPECT_EQ(2u, s.link->statistics().rx_octets);
    EXPECT_EQ(0u, s.link->statistics().rx_su);
}

TEST_F(SlcTest, SpareBitsInTheLengthOctetAreReportedAndTheRealLengthCounts)
{
    Side& s = make();
    s.link->activate();
    s.rx(kSIN);
    StreamCapture err(std::cerr);
    // The two spare bits of the length octet are ignored: LI 0 is used, so the unit acts as a FISU
    // and ends proving.
    s.rx("FF FF C0"); // LI 0 with both spare bits set: a FISU
    // The log shows the raw octet, C0 = 192, as the expected length and the real length, 0, as
    // received.
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (proving): invalid packet length, expected = 192, received = 0\n",
              err.str());
    EXPECT_EQ(5u, s.state());
}

TEST_F(SlcTest, AStatusUnitWithTwoStatusOctetsUsesTheFirst)
{
    Side& s = make();
    s.link->activate();
    // With LI 2 only the first status octet, 01 (SIN), counts, so the link enters proving.
    s.rx("FF FF 02 01 00");
    EXPECT_EQ(3u, s.state());
}

// ------------------------------------------------------------------ logs

TEST_F(SlcTest, HeaderShortInfoAndStateChangeTrace)
{
    Side& s = make();
    std::ostringstream h;
    s.link->PutHeader(h);
    // PutHeader adds the state in parentheses and a trailing colon with a space, while
    // PutShortInfo has neither.
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (idle): ", h.str());
    std::ostringstream i;
    s.link->PutShortInfo(i);
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1]", i.str());
    std::ostringstream p;
    s.link->protocol_info(p);
    EXPECT_EQ("MTP/L2", p.str());
    EXPECT_STREQ("MTP/L2", s.link->name().name());

    // With trace.state set, each state change gives one line, and those lines carry no state in
    // parentheses.
    s.link->trace.state = true;
    StreamCapture log(std::clog);
    s.link->activate();
    s.rx(kSIO);
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"idle\" to \"not aligned\"\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1]: change state from \"not aligned\" to \"aligned\"\n",
              log.str());
}

// With no trace switch set, a whole alignment writes nothing to std::clog or std::cerr.
TEST_F(SlcTest, SwitchesOffWriteNothingInAWholeAlignment)
{
    Side& s = make();
    StreamCapture log(std::clog);
    StreamCapture err(std::cerr);
    s.link->activate();
    s.rx(kSIO);
    s.rx(kSIN);
    advance(8200);
    s.rx(kFISU);
    EXPECT_EQ(5u, s.state());
    EXPECT_EQ("", log.str());
    EXPECT_EQ("", err.str());
}

TEST_F(SlcTest, TraceSwitchesWriteTheirLines)
{
    Side& s = make();
    s.link->trace.raw_receive = true;
    s.link->trace.raw_transmit = true;
    s.link->trace.timers = true;
    s.link->trace.mtp_activate = true;
    StreamCapture log(std::clog);
    s.link->activate();
    s.rx(kSIO);
    s.rx(kSIN);
    advance(8200);
    s.link->deactivate();
    std::string const hdr = "SS7/L2 [dpc=5, slc=0, trunk=1] ";
    // Raw octets are written with a 0x prefix and no zero padding, and the header carries the
    // state the link is in when the line is written.
    EXPECT_EQ(hdr + "(idle): local_activate: executing...\n" +
                  hdr + "(not aligned):  rx raw 0xFF 0xFF 0x1 0x0\n" +
                  hdr + "(aligned): set T3\n" +
                  hdr + "(aligned):  rx raw 0xFF 0xFF 0x1 0x1\n" +
                  hdr + "(proving): set T4\n" +
                  hdr + "(proving): T4 expired.\n" +
                  hdr + "(aligned ready):  tx raw 0xFF 0xFF 0x0\n" +
                  hdr + "(aligned ready): local_deactivate()\n",
              log.str());
}

TEST_F(SlcTest, TimerExpiriesAreTraced)
{
    Side& s = make();
    s.link->trace.timers = true;
    StreamCapture log(std::clog);
    s.link->activate();
    // The three expiries follow in turn: T2 at 7000 ms, T3 1500 ms after the SIO, and T1 45000 ms
    // after the 8200 ms of proving.
    advance(7000);
    s.rx(kSIO);
    advance(1500);
    s.rx(kSIN);
    advance(8200 + 45000);
    EXPECT_EQ(1, lines(log.str(), "(not aligned): T2 expired"));
    EXPECT_EQ(1, lines(log.str(), "(aligned): T3 expired"));
    EXPECT_EQ(1, lines(log.str(), "(aligned ready): T1 expired"));
}

TEST_F(SlcTest, ChannelErrorAndReadyAreLogged)
{
    Side& s = make();
    StreamCapture log(std::clog);
    // In idle a channel error and a ready notice are only logged, with the cause written as a
    // number.
    s.link->on_hdlc_error(HDLC::Notify::Cause::readError);
    s.link->on_hdlc_ready();
    EXPECT_EQ("SS7/L2 [dpc=5, slc=0, trunk=1] (idle): hdlc error [cause=0]\n"
              "SS7/L2 [dpc=5, slc=0, trunk=1] (idle): hdlc ready\n",
              log.str());
    EXPECT_EQ(0u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
}

TEST(SlcNames, StatesAndIndications)
{
    std::vector<std::string> states;
    // Index 6 is past the six states and prints as "unknown".
    for (unsigned t = 0; t < 7; ++t)
        states.push_back(SS7::state_name(t));
    EXPECT_EQ((std::vector<std::string>{"idle", "not aligned", "aligned", "proving", "aligned ready", "worked",
                                        "unknown"}),
              states);
    std::ostringstream os;
    // Values 0 to 3 have names, and any other value is written as "unknown:" followed by its hex
    // value.
    for (unsigned v : {0u, 1u, 2u, 3u, 4u, 0xABu})
        os << static_cast<SLC::Indication>(v) << '|';
    EXPECT_EQ("out of alignment|normal alignment|emergency alignment|out of service|unknown:0x4|unknown:0xAB|",
              os.str());
}

TEST_F(SlcTest, CongestionLimiterLetsOneThroughASecond)
{
    Side& s = make();
    // The call returns true until 1000 ms have passed since the stamp; at 1000 ms it returns false
    // once and takes a new stamp, so the next call is true again.
    EXPECT_TRUE(s.link->CoutCongestion()); // the stamp is the construction time
    advance(999);
    EXPECT_TRUE(s.link->CoutCongestion());
    advance(1);
    EXPECT_FALSE(s.link->CoutCongestion());
    EXPECT_TRUE(s.link->CoutCongestion());
}

// ------------------------------------------------------------------ two links back to back

TEST_F(SlcTest, BackToBackNormalAlignmentTakesTheProvingPeriod)
{
    // backToBack connects a and b so that each one's sent units reach the other as time runs.
    backToBack();
    a->link->activate();
    b->link->activate();
    // Both sides prove for 8200 ms, so at 8190 ms both are still proving and by 8210 ms both are
    // in service.
    run(8190);
    EXPECT_EQ(3u, a->state());
    EXPECT_EQ(3u, b->state());
    run(20);
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
    EXPECT_EQ(1, a->stack->activations);
    EXPECT_EQ(1, b->stack->activations);
    // A further minute in service causes no failure.
    run(60000);
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
}

TEST_F(SlcTest, BackToBackEmergencyAlignmentTakes500ms)
{
    // With both sides in emergency mode, proving lasts only the 500 ms of T4e.
    backToBack(true, true);
    a->link->activate();
    b->link->activate();
    run(490);
    EXPECT_EQ(3u, a->state());
    run(20);
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
}

TEST_F(SlcTest, BackToBackAStartedLinkAgainstAnUnstartedOneFailsAndRetriesNothing)
{
    backToBack();
    a->link->activate();
    // Alone, a fails on T2 and returns to idle, while the unstarted b sends nothing.
    run(7000);
    EXPECT_EQ(0u, a->state());
    EXPECT_EQ(0u, b->state());
    EXPECT_TRUE(b->channel.sent.empty());
    // Once b is started the two align, a following b's status units.
    b->link->activate();
    // The 9000 ms allowed is more than the 8200 ms proving period.
    run(9000);
    EXPECT_EQ(5u, a->state());
    EXPECT_EQ(5u, b->state());
}

} // namespace

namespace {

// ------------------------------------------------------------------ events the states ignore

struct IgnoredCase {
    char const* name;
    std::vector<std::string> peer; // brings the started link into the state
    unsigned wait;                 // then this many ms pass
    // This is the state the link must be in before the ignored events arrive.
    unsigned state;
};

void PrintTo(IgnoredCase const& c, std::ostream* os)
{
    *os << c.name;
}

// This fixture runs the same ignored-event check for each IgnoredCase.
class IgnoredInAlignment : public SlcTest, public ::testing::WithParamInterface<IgnoredCase> {};

// Before proving, a FISU or MSU from the peer and an MSU from the owner change nothing.
TEST_P(IgnoredInAlignment, FisusAndMsusChangeNothing)
{
    IgnoredCase const& c = GetParam();
    Side& s = make();
    s.link->activate();
    for (auto const& u : c.peer)
        s.rx(u);
    // The idle case waits out T2 so the link is idle but still started.
    advance(c.wait);
    ASSERT_EQ(c.state, s.state());
    s.channel.take();
    // The release count is taken here because the idle case already has one release from T2.
    std::size_t const releases = s.stack->releases.size();
    StreamCapture log(std::clog);
    StreamCapture err(std::cerr);
    s.rx(kFISU);
    s.rx("FF 80 05 83 00 01 02 03");
    // An MSU from the owner is refused with notInService until the link is in service.
    EXPECT_EQ(SLC::Acceptance::notInService, s.send(body(5)));
    EXPECT_EQ(c.state, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    EXPECT_TRUE(s.stack->received.empty());
    EXPECT_EQ(releases, s.stack->releases.size());
    EXPECT_EQ(0, s.stack->activations);
    EXPECT_EQ("", log.str());
    EXPECT_EQ("", err.str());
}

INSTANTIATE_TEST_SUITE_P(States, IgnoredInAlignment,
                         ::testing::Values(IgnoredCase{"idle", {}, 7000, 0}, IgnoredCase{"not_aligned", {}, 0, 1},
                                           IgnoredCase{"aligned", {kSIO}, 0, 2}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(SlcTest, AStartedIdleLinkIgnoresSiosAndUnknownStatus)
{
    Side& s = make();
    s.link->activate();
    advance(7000); // T2: idle, still started
    ASSERT_EQ(0u, s.state());
    s.channel.take();
    // Besides SIOS, status 04, status 05 and an undefined status AB also do nothing in a started
    // idle link.
    for (std::string const& status : {kSIOS, std::string("FF FF 01 04"), std::string("FF FF 01 05"),
                                       std::string("FF FF 01 AB")}) {
        s.rx(status);
        EXPECT_EQ(0u, s.state()) << status;
    }
    EXPECT_TRUE(s.channel.sent.empty());
    // The single release is the one from T2.
    EXPECT_EQ(1u, s.stack->releases.size());
}

TEST_F(SlcTest, ActivationWhileProvingOrAlignedReadyIsIgnored)
{
    Side& s = make();
    s.link->activate();
    s.rx(kSIN);
    s.channel.take();
    // Activation during proving and during aligned ready is ignored, and T1 is not restarted.
    s.link->activate();
    EXPECT_EQ(3u, s.state());
    advance(8200);
    s.channel.take();
    s.link->activate();
    EXPECT_EQ(4u, s.state());
    EXPECT_TRUE(s.channel.sent.empty());
    // T1 still expires 45000 ms after aligned ready was entered, which shows the second activate
    // left it running.
    advance(44999); // T1 was not started again
    EXPECT_EQ(4u, s.state());
    advance(1);
    EXPECT_EQ(0u, s.state());
}

// ------------------------------------------------------------------ timer constants

TEST(SlcTimers, Q703Values)
{
    EXPECT_EQ(45000u, SLC::T1.ms);
    EXPECT_EQ(7000u, SLC::T2.ms);
    EXPECT_EQ(1500u, SLC::T3.ms);
    EXPECT_EQ(8200u, SLC::T4n.ms);
    EXPECT_EQ(500u, SLC::T4e.ms);
    EXPECT_EQ(100u, SLC::T5.ms);
    EXPECT_EQ(4500u, SLC::T6.ms);
    EXPECT_EQ(12000u, SLC::T7.ms);
    // Normal and emergency proving share one expiry handler and differ only in duration.
    EXPECT_TRUE(SLC::T4n.handler == SLC::T4e.handler);
}

// ------------------------------------------------------------------ a second time in service

TEST_F(SlcTest, EachEntryIntoServiceStartsTheSequenceNumbersAfresh)
{
    Side& s = inService();
    s.send(body(5, 1));
    s.rx(msu(0, true, 0, true, body(4, 1)));
    s.rx(msu(0, true, 1, true, body(4, 2)));
    // Two MSUs received in service leave BSN at 1.
    ASSERT_EQ(1u, s.link->get_bsn());
    // Stopping and starting again goes back through alignment.
    s.link->deactivate();
    s.link->activate();
    s.rx(kSIN);
    s.channel.take();
    s.rx(kFISU);
    ASSERT_EQ(5u, s.state());
    EXPECT_EQ((Units{kFISU, kFISU}), s.channel.take());
    // The new period starts with BSN 127 again.
    EXPECT_EQ(127u, s.link->get_bsn());
    s.send("83 01 02 03 04");
    // Our first MSU after the restart goes out with FSN 0 again (80) and LI 5 for five octets.
    EXPECT_EQ(Units{"FF 80 05 83 01 02 03 04"}, s.channel.take());
    s.rx(msu(0, true, 0, true, body(4, 3))); // the peer starts again at FSN 0 as well
    EXPECT_EQ(Units{"80 80 00"}, s.channel.take()); // BSN 0 back, FSN 0 of our MSU
    EXPECT_EQ((Units{body(4, 1), body(4, 2), body(4, 3)}), s.stack->received);
    // The retransmission buffer is empty: nothing sent in the new period is still held for
    // retransmission.
    EXPECT_EQ(0, s.link->get_rtb_count());
}

} // namespace
