// The VORN radio controls on the simulated header-extension engine, on virtual time: the
// gateway side's PTT priority rule, its reports to the controller and the source filter on the
// PTT holder, the read bursts collapsed, the controller's reports written as WM_ packets and
// repeated every second per kind, the whole status that sends nothing, and the workstation
// side's GW_ commands. Packets written are compared with their bytes.

#include "tests/radio/radio_support.h"

#include "radio/vorn_control.h"
#include "board/rtp.h"
#include "tests/support/radio_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

using namespace radiotest;
using RTPSignalling::RadioControl;
using RTPSignalling::VornRadioGWControl;
using RTPSignalling::VornRadioWSControl;

using testsupport::vornFlags;

// Thin wrappers over the shared message builders, so the tests read shorter; sql chooses the
// squelch carried in the whole status, which GetSQU then mirrors.
TERM::RadioStatus status(bool sql = false)
{
    return testsupport::vornStatus(sql);
}

// A controller command addressed to addr; the params callback selects exactly one alternative of
// the VORN modifier and fills it.
TERM::RadioModifier command(char const* addr, testsupport::VornParams const& params)
{
    return testsupport::vornCommand(addr, params);
}

// The controller's report that holder now transmits at prio; the ssrc default of 17 matches the
// source port the tests deliver from.
TERM::RadioModifier transmitting(char const* holder, int prio, unsigned ssrc = 17)
{
    return testsupport::vornTransmitting(holder, prio, ssrc);
}

// A packet of the far end, packed by the codec.
std::string packet(std::function<void(sig_proto&)> const& fill)
{
    // Initialising first gives every field the fill lambda leaves alone the codec's default, so
    // one builder serves every packet type.
    sig_proto p;
    sig_proto_init(&p);
    fill(p);
    // When packing fails the EXPECT records it and an empty string goes to hexText, rather than a
    // negative count cast to a huge size.
    unsigned char buffer[1024];
    int const n = sig_proto_pack(&p, buffer, sizeof buffer);
    EXPECT_GT(n, 0);
    return Board::Sim::hexText(std::string(reinterpret_cast<char const*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0));
}

// Lower numbers rank higher. The same builder also makes selective calls and WM_FLAG packets by
// changing type, as the burst and access tests do.
std::string pttRequest(int prio, bool ptt = true, std::uint32_t type = GW_FLAG_PTT)
{
    return packet([=](sig_proto& p) {
        p.type = type;
        p.priority = static_cast<std::uint32_t>(prio);
        p.flag_p = ptt ? 1 : 0;
    });
}

// Squelch 2 and RTE 2 lie inside the ranges VornEnumeratedValues checks, so every wmChan packet is
// reported and only id varies.
std::string wmChan(unsigned id)
{
    return packet([=](sig_proto& p) {
        p.type = WM_CHAN;
        sig_proto_set_wm_chan(&p, id, 100.0f, 2, 2);
    });
}

// A caller identity in the 255-byte room the codec's setters read.
std::uint8_t const* callerId(std::string const& text)
{
    // One static room is shared: each call zeroes and overwrites it, so the returned pointer is
    // good only until the next call. Octets past the text read as zero, and text beyond 256 bytes
    // is cut off.
    static std::uint8_t room[256];
    std::memset(room, 0, sizeof room);
    std::memcpy(room, text.data(), std::min(text.size(), sizeof room));
    return room;
}

// Fixture giving a gateway wired to the test listener; Written and Records appear to drain what
// they return, so each check sees only what happened since the last one.
class VornTest : public RadioTest {
protected:
    // Attaches the extension to the fixture's own rtp socket and this process's pid, so the
    // gateway owns the session it filters; the last test binds to another process's session
    // instead.
    Board::rtp_ext_attach_session_params attach()
    {
        Board::rtp_ext_attach_session_params a;
        a.fd_rtp = rtp.lowlevel_fd();
        a.pid_rtp = static_cast<int>(::getpid());
        return a;
    }
    // Static because the profile choice needs no fixture state; every control built here speaks
    // VORN.
    static Board::rtp_ext_init_params vornInit()
    {
        Board::rtp_ext_init_params p;
        p.etype = Board::RTP_EXT_PROFILE_VORN;
        return p;
    }
    // The gateway as the radio slot sets it up, with the controller's status given.
    std::unique_ptr<VornRadioGWControl> Gateway(bool timer = true)
    {
        auto control = std::make_unique<VornRadioGWControl>(16384, attach(), vornInit());
        // Binding routes the gateway's reports to listener, which the tests empty with Take.
        control->Bind(&listener);
        control->SetDebug(false);
        // Tests that count written packets pass false, so the once-a-second repeats cannot slip in
        // among them.
        control->SetTimerEnable(timer);
        control->SetRadioControlMode(RadioControl::GW);
        // The whole status comes first and writes nothing; its values (channel 42, priority 15,
        // standby group 3) are what later reports carry.
        EXPECT_TRUE(control->SendASNToChan(status()));
        // The returned records are discarded, so a test starts with none left over from setup.
        Records(*control);
        return control;
    }
    // The contents written, as "<ms> <type byte>".
    Strings Types(RadioControl const& control)
    {
        Strings out;
        for (std::string const& w : Written(control))
            out.push_back(w.substr(0, w.find(' ') + 3));
        return out;
    }
};

// With no holder yet, a PTT request at priority 5 is only reported. The report joins the current
// status (priority 15) to the request with its source address and ssrc.
TEST_F(VornTest, APttRequestIsReportedAndTheFilterFollowsTheControllersAnswer)
{
    auto gw = Gateway(false);
    Deliver(*gw, "192.0.2.1", 17, pttRequest(5));
    Strings const reports = listener.Take();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ("{ status vorn : { flags { prio 15, ptt FALSE, bss FALSE, vad-rx FALSE, vad-tx FALSE, sql FALSE, sh FALSE, "
              "pwr FALSE, rv FALSE, resv FALSE, selcall 0, li 0 }, freq { channel 42, frequency \"100.000000\" }, remote "
              "{ no 1, ch 2 }, squelshe on, rte a1b, standby-state-channel active, standby-group 3, "
              "standby-state-receiver standby }, request vorn : { addr { session-addr \"192.0.2.1\", session-ssrc 17 }, "
              "params gw-set-ptt : { flags { prio 5, ptt TRUE, bss FALSE, vad-rx FALSE, vad-tx FALSE, sql FALSE, sh "
              "FALSE, pwr FALSE, rv FALSE, resv FALSE, selcall 0, li 0 } } } }",
              reports[0]);
    // Nobody holds PTT until the controller says so.
    EXPECT_TRUE(Records(*gw).empty());
    EXPECT_TRUE(Written(*gw).empty());

    // Only the controller's answer sets the holder: one packet goes out and the source filter
    // moves to 192.0.2.1.
    EXPECT_TRUE(gw->SendASNToChan(transmitting("192.0.2.1", 5)));
    EXPECT_EQ(Strings{"1 82 54 00 00 01 02 00 C0 00 00 00 11"}, Written(*gw));
    EXPECT_EQ(Strings{"filter 192.0.2.1"}, Records(*gw));
    EXPECT_EQ(ip("192.0.2.1"), gw->GetFilterAddr());
}

// One access case: the source address of the packet, a factory building it, and whether the
// controller should hear of it.
struct Access {
    char const* name;
    char const* from;
    std::function<std::string()> packet;
    bool reported;
};

class VornAccess : public VornTest, public ::testing::WithParamInterface<Access> {};

TEST_P(VornAccess, WhileAHolderHasPttAtPriorityFive)
{
    auto gw = Gateway(false);
    ASSERT_TRUE(gw->SendASNToChan(transmitting("192.0.2.1", 5)));
    Deliver(*gw, GetParam().from, 9, GetParam().packet());
    // Zero or one report, never more: one packet is delivered.
    EXPECT_EQ(GetParam().reported ? 1u : 0u, listener.Take().size());
    // The filter stays on the holder whatever came.
    EXPECT_TRUE(gw->IsFilterOn());
    EXPECT_EQ(ip("192.0.2.1"), gw->GetFilterAddr());
}

// Only a numerically lower priority from another source is reported, and only when it asks for PTT
// (3 versus 5): equal 5 and lower 7 are not, nor 3 with PTT off. A selective call at 3 is
// reported, and a channel adjustment is reported only from the holder.
INSTANTIATE_TEST_SUITE_P(
    Radio, VornAccess,
    ::testing::Values(Access{"HigherPriorityPttFromAnother", "192.0.2.2", [] { return pttRequest(3); }, true},
                      Access{"SamePriorityPttFromAnother", "192.0.2.2", [] { return pttRequest(5); }, false},
                      Access{"LowerPriorityPttFromAnother", "192.0.2.2", [] { return pttRequest(7); }, false},
                      Access{"HigherPriorityWithoutPttFromAnother", "192.0.2.2", [] { return pttRequest(3, false); },
                             false},
                      Access{"HigherPrioritySelectiveCallFromAnother", "192.0.2.2",
                             [] { return pttRequest(3, true, GW_SEL_CALL); }, true},
                      Access{"ChannelFromTheHolder", "192.0.2.1",
                             [] {
                                 return packet([](sig_proto& p) {
                                     p.type = GW_ADJUST_CHAN;
                                     sig_proto_set_gw_adjust_chan(&p, 7, 121.5f);
                                 });
                             },
                             true},
                      Access{"ChannelFromAnother", "192.0.2.2",
                             [] {
                                 return packet([](sig_proto& p) {
                                     p.type = GW_ADJUST_CHAN;
                                     sig_proto_set_gw_adjust_chan(&p, 7, 121.5f);
                                 });
                             },
                             false}),
    [](auto const& info) { return std::string(info.param.name); });

// A packet whose squelch, RTE or standby value is past its enumeration in the controller's
// messages is dropped as unparsable: a report carrying it could not be encoded, and the state it
// left behind would spoil every later report. The last values of each range still go.
struct Enumerated {
    char const* name;
    std::function<void(sig_proto&)> fill;
    bool reported;
};

class VornEnumeratedValues : public VornTest, public ::testing::WithParamInterface<Enumerated> {};

// Delivered from the holder's own address and ssrc, so only the value decides whether the packet
// is kept.
TEST_P(VornEnumeratedValues, OutsideTheirRangeArePacketsDropped)
{
    auto gw = Gateway(false);
    Deliver(*gw, "192.0.2.1", 17, packet(GetParam().fill));
    if (GetParam().reported) {
        EXPECT_EQ(1u, listener.Take().size());
        EXPECT_EQ(0, gw->GetStatistics().unpack_error);
    } else {
        EXPECT_TRUE(listener.Take().empty());
        EXPECT_EQ(-10, gw->GetStatistics().unpack_error);
    }
    // The next good packet is reported.
    Deliver(*gw, "192.0.2.1", 17, wmChan(3));
    EXPECT_EQ(1u, listener.Take().size());
}

// Each range is checked at its last value and one past it: squelch 2 kept and 3 dropped, RTE 7
// kept and 8 dropped. Standby 2 and a receiver standby of 3 are dropped, as are channel packets
// carrying squelch 3 or RTE 8.
INSTANTIATE_TEST_SUITE_P(
    Radio, VornEnumeratedValues,
    ::testing::Values(
        Enumerated{"SquelchOn",
                   [](sig_proto& p) {
                       p.type = GW_ADJUST_SQUELSHE;
                       sig_proto_set_gw_adjust_squelsh(&p, 2);
                   },
                   true},
        Enumerated{"SquelchPastOn",
                   [](sig_proto& p) {
                       p.type = GW_ADJUST_SQUELSHE;
                       sig_proto_set_gw_adjust_squelsh(&p, 3);
                   },
                   false},
        Enumerated{"RteJ3e",
                   [](sig_proto& p) {
                       p.type = GW_ADJUST_RTE;
                       sig_proto_set_gw_adjust_rte(&p, 7);
                   },
                   true},
        Enumerated{"RtePastJ3e",
                   [](sig_proto& p) {
                       p.type = GW_ADJUST_RTE;
                       sig_proto_set_gw_adjust_rte(&p, 8);
                   },
                   false},
        Enumerated{"StandbyPastStandby",
                   [](sig_proto& p) {
                       p.type = GW_ADJUST_STANDBY;
                       sig_proto_set_gw_adjust_standby(&p, 2);
                   },
                   false},
        Enumerated{"ChannelWithSquelchPastOn",
                   [](sig_proto& p) {
                       p.type = WM_CHAN;
                       sig_proto_set_wm_chan(&p, 1, 100.0f, 3, 2);
                   },
                   false},
        Enumerated{"ChannelWithRtePastJ3e",
                   [](sig_proto& p) {
                       p.type = WM_CHAN;
                       sig_proto_set_wm_chan(&p, 1, 100.0f, 2, 8);
                   },
                   false},
        Enumerated{"StandbyReceiverPastStandby",
                   [](sig_proto& p) {
                       p.type = WM_STANDBY;
                       sig_proto_set_wm_standby(&p, 1, 3, 2);
                   },
                   false},
        // A caller identity travels as IA5 text: octets 1..127 only.
        Enumerated{"SelectiveCallIa5",
                   [](sig_proto& p) {
                       p.type = GW_SEL_CALL;
                       // The literal is split because a hex escape runs on while hex digits
                       // follow: "\x01AB12" would be a single escape. Octets 1 and 127, both ends
                       // of the IA5 range, are kept.
                       sig_proto_set_gw_selcall(&p, callerId("\x01" "AB12~\x7F"), 7);
                   },
                   true},
        Enumerated{"SelectiveCallPastIa5",
                   [](sig_proto& p) {
                       p.type = GW_SEL_CALL;
                       // Split for the same reason, so that \x80 stays one octet above the IA5
                       // range.
                       sig_proto_set_gw_selcall(&p, callerId("AB\x80" "12"), 5);
                   },
                   false},
        Enumerated{"SelectiveCallWithAZero",
                   [](sig_proto& p) {
                       p.type = GW_SEL_CALL;
                       // The explicit length 5 keeps the embedded zero; built from the bare
                       // literal, the string would stop at it. The split also stops \0 from
                       // joining the digits after it as an octal escape.
                       sig_proto_set_gw_selcall(&p, callerId(std::string("AB\0" "12", 5)), 5);
                   },
                   false},
        Enumerated{"SelectiveCallEndingInAZero",
                   [](sig_proto& p) {
                       p.type = GW_SEL_CALL;
                       sig_proto_set_gw_selcall(&p, callerId(std::string("AB12\0", 5)), 5);
                   },
                   false},
        Enumerated{"TransmissionWithCallerIa5",
                   [](sig_proto& p) {
                       p.type = WM_SEL_CALL_TRANS;
                       in_addr a{};
                       // in_addr holds network byte order, hence htonl on the value ip() gives;
                       // that same value is what GetFilterAddr is compared with.
                       a.s_addr = htonl(ip("192.0.2.1"));
                       sig_proto_set_wm_selcall_transmite(&p, a, 17, callerId("AB12"), 4);
                   },
                   true},
        Enumerated{"TransmissionWithCallerPastIa5",
                   [](sig_proto& p) {
                       p.type = WM_SEL_CALL_TRANS;
                       in_addr a{};
                       a.s_addr = htonl(ip("192.0.2.1"));
                       sig_proto_set_wm_selcall_transmite(&p, a, 17, callerId("AB1\xFF"), 4);
                   },
                   false}),
    [](auto const& info) { return std::string(info.param.name); });

// Queued packets are read together in one run of virtual time. Three channel packets from one
// source collapse into one report carrying the last of them, channel 3.
TEST_F(VornTest, ABurstOfOneTypeFromOneSourceIsReportedOnceAsItsLast)
{
    auto gw = Gateway(false);
    Queue(*gw, "192.0.2.1", 17, wmChan(1));
    Queue(*gw, "192.0.2.1", 17, wmChan(2));
    Queue(*gw, "192.0.2.1", 17, wmChan(3));
    runFor(1);
    Strings reports = listener.Take();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("params wm-chan : { freq { channel 3,")) << reports[0];

    Queue(*gw, "192.0.2.1", 17, wmChan(1));
    // A packet of another type between two channel packets breaks the run, so all three are
    // reported, in arrival order.
    Queue(*gw, "192.0.2.1", 17, pttRequest(15, false, WM_FLAG));
    Queue(*gw, "192.0.2.1", 17, wmChan(3));
    runFor(1);
    reports = listener.Take();
    ASSERT_EQ(3u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("params wm-chan : { freq { channel 1,"));
    EXPECT_NE(std::string::npos, reports[1].find("params wm-flags : "));
    EXPECT_NE(std::string::npos, reports[2].find("params wm-chan : { freq { channel 3,"));

    // Another source ends a run as well.
    Queue(*gw, "192.0.2.1", 17, wmChan(1));
    // The same type from another address and ssrc also breaks the run: two reports.
    Queue(*gw, "192.0.2.2", 18, wmChan(2));
    runFor(1);
    EXPECT_EQ(2u, listener.Take().size());
}

TEST_F(VornTest, ABurstEndingInAPacketThatDoesNotUnpackReportsTheLastThatDid)
{
    auto gw = Gateway(false);
    Queue(*gw, "192.0.2.1", 17, wmChan(4));
    // A packet too short to unpack closes the burst; the last one that unpacked, channel 4, is
    // still reported, and the statistic records the failure.
    Queue(*gw, "192.0.2.1", 17, "84 00 00 00 00");
    runFor(1);
    Strings const reports = listener.Take();
    ASSERT_EQ(1u, reports.size());
    EXPECT_NE(std::string::npos, reports[0].find("params wm-chan : { freq { channel 4,"));
    EXPECT_EQ(-9, gw->GetStatistics().unpack_error);
}

TEST_F(VornTest, AWholeStatusSendsNothingAndSetsTheSquelch)
{
    // Unbound and with no listener: a whole status only updates state, so there is nothing to hear
    // and nothing to write.
    auto control = std::make_unique<VornRadioGWControl>(16384, attach(), vornInit());
    control->SetRadioControlMode(RadioControl::GW);
    EXPECT_TRUE(control->SendASNToChan(status(true)));
    EXPECT_TRUE(control->GetSQU());
    EXPECT_TRUE(Written(*control).empty());
    // The radio's state takes its values from the status: channel 42, frequency 100.0 and standby
    // group 3.
    EXPECT_EQ(42, control->RadioState().chan_id);
    EXPECT_FLOAT_EQ(100.0f, control->RadioState().freq);
    EXPECT_EQ(3, control->RadioState().standby_group);
    EXPECT_TRUE(control->SendASNToChan(status(false)));
    EXPECT_FALSE(control->GetSQU());
    EXPECT_TRUE(Written(*control).empty());
}

TEST_F(VornTest, EveryKindOfReportIsRepeatedEverySecond)
{
    auto gw = Gateway();
    // With the timer on, all four kinds go out at 1000 ms, and at 2000 ms, the tick inside the
    // next 1700.
    runFor(1000);
    EXPECT_EQ((Strings{"1000 81", "1000 84", "1000 86", "1000 87"}), Types(*gw));
    runFor(1700);
    EXPECT_EQ((Strings{"2000 81", "2000 84", "2000 86", "2000 87"}), Types(*gw));
    // The remote-control channel given 300 ms before a tick is not repeated at that tick.
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref p) {
        TERM::RadioRemote::Ref r = p.select_wm_remote().set_remote();
        r.set_no(4);
        r.set_ch(5);
    })));
    // At 2700 ms the command is written at once, as its own kind.
    EXPECT_EQ(Strings{"2700 86 F0 00 00 04 05 00 00"}, Written(*gw));
    runFor(300);
    // At 3000 ms the channel packet is only 300 ms old, so that tick repeats the other three kinds
    // alone.
    EXPECT_EQ((Strings{"3000 81", "3000 84", "3000 87"}), Types(*gw));
    // That tick came back 710 ms on, for the remote-control channel then a second old.
    runFor(709);
    // Up to 3709 ms, 1009 ms after 2700, nothing is due.
    EXPECT_TRUE(Written(*gw).empty());
    runFor(1);
    // At 3710 ms, 1010 ms after 2700, the remote-control channel is repeated with its new values.
    EXPECT_EQ(Strings{"3710 86 F0 00 00 04 05 00 00"}, Written(*gw));
    runFor(300);
    // The other kinds, written at 3000, come again at 4010, again 1010 ms on, rather than at 4000.
    EXPECT_EQ((Strings{"4010 81 F0 00 00", "4010 84 F0 00 00 00 00 00 2A 42 C8 00 00 02 02 00 00",
                       "4010 87 F0 00 00 00 03 01 00"}),
              Written(*gw));
}

TEST_F(VornTest, TheFlagsRefreshNamesTheHolderWhilePttIsOn)
{
    // Timer on, so the PTT report below is repeated with the other kinds.
    auto gw = Gateway();
    runFor(500);
    ASSERT_TRUE(gw->SendASNToChan(transmitting("192.0.2.1", 15, 1)));
    // PTT goes on at 500 ms with ssrc 1; the holder's ssrc rides in the packet.
    EXPECT_EQ(Strings{"500 82 F4 00 00 01 02 00 C0 00 00 00 01"}, Written(*gw));
    // Refreshed when it is an interval and 10 ms old.
    runFor(1010);
    // Other kinds may go out at the same tick, so the refresh is looked for among them rather than
    // compared whole.
    Strings const written = Written(*gw);
    EXPECT_NE(written.end(), std::find(written.begin(), written.end(), "1510 82 F4 00 00 01 02 00 C0 00 00 00 01"))
        << ::testing::PrintToString(written);
}

TEST_F(VornTest, AGatewayCommandFromTheControllerChangesTheStateAndWritesNothing)
{
    auto gw = Gateway(false);
    // A GW_ command from the controller on the gateway side changes the radio's PTT and priority,
    // and nothing goes on the wire.
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref p) {
        vornFlags(p.select_gw_set_ptt().set_flags(), 4, true);
    })));
    EXPECT_TRUE(Written(*gw).empty());
    EXPECT_EQ(1, gw->RadioState().ptt);
    EXPECT_EQ(4, gw->RadioState().priority);
}

TEST_F(VornTest, ACommandWithAnAddressThatIsNoDottedQuadIsRefused)
{
    auto gw = Gateway(false);
    // "192.0.2" has three parts, not four, so the report is refused.
    EXPECT_FALSE(gw->SendASNToChan(transmitting("192.0.2", 5)));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref p) {
        TERM::RadioCommandWMTrans::Ref t = p.select_wm_trans();
        vornFlags(t.set_flags(), 5, true);
        // A host name is not looked up: "localhost" is refused like any text that is not a dotted
        // quad.
        t.set_ip("localhost");
        t.set_ssrc(1);
    })));
    // Neither refusal left a packet, a filter or PTT behind.
    EXPECT_TRUE(Written(*gw).empty());
    EXPECT_TRUE(Records(*gw).empty());
    EXPECT_EQ(0, gw->RadioState().ptt);
}

TEST_F(VornTest, MessagesOfAnotherProtocolAreRefused)
{
    auto gw = Gateway(false);
    // The ED-137 alternatives of both the status and the command are refused by the VORN control,
    // and nothing is written.
    TERM::RadioStatus ed137;
    TERM::RadioStatus::Ref(ed137).select_ed_137();
    EXPECT_FALSE(gw->SendASNToChan(ed137));
    TERM::RadioModifier ed137Command;
    TERM::RadioModifier::Ref(ed137Command).select_ed_137();
    EXPECT_FALSE(gw->SendASNToChan(ed137Command));
    EXPECT_TRUE(Written(*gw).empty());
}

TEST_F(VornTest, TheWorkstationSendsGatewayCommandsAndHearsEveryReport)
{
    // The workstation side is bound to the listener like the gateway but sends the controller's
    // GW_ commands itself.
    VornRadioWSControl ws(16384, attach(), vornInit());
    ws.Bind(&listener);
    ws.SetRadioControlMode(RadioControl::WS);
    EXPECT_TRUE(ws.SendASNToChan(status()));
    EXPECT_TRUE(Written(ws).empty());
    EXPECT_TRUE(ws.SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref p) {
        TERM::RadioFrequency::Ref f = p.select_gw_set_freq().set_freq();
        f.set_channel(42);
        f.set_frequency("100.0");
    })));
    // Setting the frequency writes one packet at once, at virtual time 0.
    EXPECT_EQ(Strings{"0 02 F0 00 00 00 00 00 2A 42 C8 00 00"}, Written(ws));
    EXPECT_TRUE(ws.SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref p) {
        vornFlags(p.select_gw_set_ptt().set_flags(), 3, true);
    })));
    // Setting PTT at priority 3 writes its own packet; the written bytes differ with the priority
    // chosen.
    EXPECT_EQ(Strings{"0 03 34 00 00"}, Written(ws));
    // A report the gateway side's controller would give is not the workstation's to send.
    EXPECT_TRUE(ws.SendASNToChan(transmitting("192.0.2.1", 5)));
    EXPECT_TRUE(Written(ws).empty());

    Deliver(ws, "192.0.2.9", 3, wmChan(8));
    Deliver(ws, "192.0.2.9", 3, pttRequest(9));
    EXPECT_EQ(2u, listener.Take().size());
}

} // namespace

namespace {

// The packet header carries a priority in four bits: the controller's priority outside 0..15
// is refused, so that 16 does not go out as 0 (the highest) nor -1 as 15, while the access
// rule compared the whole value. The radio's state stays as it was and nothing is written.
class VornPriority : public VornTest, public ::testing::WithParamInterface<int> {};

// Each priority outside 0..15 is tried through the transmission report, WM flags, GW PTT,
// selective call and a whole status; each one is refused.
TEST_P(VornPriority, OutsideTheHeadersFieldIsRefused)
{
    int const prio = GetParam();
    auto gw = Gateway(false);
    // Emptying the error log first makes the message looked for below this test's own.
    err->Take();
    EXPECT_FALSE(gw->SendASNToChan(transmitting("192.0.2.1", prio)));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.1", [=](TERM::VornRadioModifierParams::Ref p) {
        vornFlags(p.select_wm_flags().set_flags(), prio, true);
    })));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.1", [=](TERM::VornRadioModifierParams::Ref p) {
        vornFlags(p.select_gw_set_ptt().set_flags(), prio, true);
    })));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.1", [=](TERM::VornRadioModifierParams::Ref p) {
        TERM::RadioCommandWMSelCall::Ref c = p.select_wm_selcall();
        vornFlags(c.set_flags(), prio, true);
        c.set_ip("192.0.2.1");
        c.set_ssrc(17);
        c.set_cid("AB12");
    })));
    TERM::RadioStatus whole = status();
    TERM::RadioStatus::Ref(whole).ref_vorn().ref_flags().set_prio(prio);
    EXPECT_FALSE(gw->SendASNToChan(whole));
    EXPECT_NE(std::string::npos, err->str().find("priority outside 0..15 in radio command")) << err->str();
    EXPECT_TRUE(Written(*gw).empty());
    EXPECT_TRUE(Records(*gw).empty());
    EXPECT_EQ(0, gw->RadioState().ptt);
    // Priority keeps the 15 from the setup status, and PTT stays off.
    EXPECT_EQ(15, gw->RadioState().priority);
}

// Named by index, as "Prio0" to "Prio3", because a test name cannot carry the minus sign of -1.
INSTANTIATE_TEST_SUITE_P(Radio, VornPriority, ::testing::Values(16, -1, 255, 1 << 20),
                         [](auto const& info) { return "Prio" + std::to_string(info.index); });

TEST_F(VornTest, TheEndsOfThePriorityRangeGoOutAsThey)
{
    auto gw = Gateway(false);
    // Both ends, 0 and 15, are accepted; each report writes its own packet, in call order.
    EXPECT_TRUE(gw->SendASNToChan(transmitting("192.0.2.1", 0)));
    EXPECT_TRUE(gw->SendASNToChan(transmitting("192.0.2.1", 15)));
    EXPECT_EQ((Strings{"0 82 04 00 00 01 02 00 C0 00 00 00 11", "0 82 F4 00 00 01 02 00 C0 00 00 00 11"}),
              Written(*gw));
}

// Bound to an extension session another process holds (only-rtp), the gateway has no session
// of its own to set a filter on: it asks for none, and logs no failure at every command.
TEST_F(VornTest, AGatewayBoundToAnotherProcesssSessionAsksForNoFilter)
{
    Fd held;
    Board::rtp_attach_session_params named;
    // The helper fills held and named; asserts inside it return only from the helper, hence the
    // check for a fatal failure next.
    BeginSessionBesideAHeldExtension(held, named);
    ASSERT_FALSE(HasFatalFailure());
    // Built on the shared socket and the named session instead of attach(), so the gateway has no
    // extension session of its own.
    VornRadioGWControl gw(16384, rtp, named);
    gw.SetRadioControlMode(RadioControl::GW);
    ASSERT_TRUE(gw.IsSessionUp());
    EXPECT_TRUE(gw.SendASNToChan(status()));
    // Clearing the board trace leaves only what the three commands caused.
    board().trace().clear();
    EXPECT_TRUE(gw.SendASNToChan(transmitting("192.0.2.1", 5)));
    EXPECT_TRUE(gw.SendASNToChan(transmitting("192.0.2.2", 5)));
    EXPECT_TRUE(gw.SendASNToChan(command("192.0.2.1", [](TERM::VornRadioModifierParams::Ref q) {
        vornFlags(q.select_wm_flags().set_flags(), 5, false);
    })));
    // Two holders in turn and a flags command, yet no filter is on and the error log holds no line
    // containing "filer".
    EXPECT_FALSE(gw.IsFilterOn());
    EXPECT_EQ(std::string::npos, err->str().find("filer")) << err->str();
    // No step reached the board with an ioctl, so no filter was asked for at all.
    for (std::string const& line : traceWhat())
        EXPECT_EQ(std::string::npos, line.find("ioctl")) << line;
}

} // namespace
