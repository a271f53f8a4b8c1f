// The ED-137 gateway control on the simulated header-extension engine, on virtual time: the
// radio's state sent in the rx form at once and refreshed every interval (also after a command
// in the tx form), the far end's tx-form extensions reported (a run from one source once, the
// same state again only after an interval, never for a session that does not hear), the loss
// of the far end reported once per loss whatever the time of day does, the source filter and
// the squelch, and the conversions of the controller's values.

#include "tests/board/fault_case.h"
#include "tests/messages/wire.h"
#include "tests/radio/radio_support.h"

#include "radio/ed137_control.h"
#include "tests/support/radio_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace radiotest;
using RTPSignalling::ED137RadioGWControl;
using RTPSignalling::ED137RadioParams;
using RTPSignalling::ED137RadioState;
using RTPSignalling::RadioControl;

using testsupport::Sqi;

TERM::RadioStatus status(TERM::ED137RadioPTT::NamedNumber ptt, TERM::ED137RadioSQU::NamedNumber squ,
                         std::optional<Sqi> sqi = std::nullopt)
{
    return testsupport::ed137Status(ptt, squ, sqi);
}

TERM::RadioModifier command(char const* addr, bool rx, TERM::ED137RadioPTT::NamedNumber ptt,
                            TERM::ED137RadioSQU::NamedNumber squ = TERM::ED137RadioSQU::squ_off)
{
    return testsupport::ed137Command(addr, rx, ptt, squ);
}

// The report of a tx-form extension with PTT `ptt` from `addr`/`ssrc`, while the radio's state
// is all zero.
std::string txReport(char const* addr, unsigned ssrc, char const* ptt)
{
    return std::string("{ status ed-137 : { header { ptt ptt-off, squ squ-off, ptt-id 0, ptt-mute FALSE, "
                       "ptt-summation FALSE, sct FALSE }, sqi { bss-method rssi, bss-quality 0 } }, request ed-137 : "
                       "{ addr { session-addr \"") +
           addr + "\", session-ssrc " + std::to_string(ssrc) + " }, params tx : { header { ptt " + ptt +
           ", squ squ-off, ptt-id 0, ptt-mute FALSE, ptt-summation FALSE, sct FALSE } } } }";
}

class ED137Test : public RadioTest {
protected:
    // The gateway control as the radio slot sets it up.
    std::unique_ptr<ED137RadioGWControl> Gateway(ED137RadioParams const& params = ED137RadioParams())
    {
        Board::rtp_ext_attach_session_params attach;
        attach.fd_rtp = rtp.lowlevel_fd();
        attach.pid_rtp = -1;
        auto control = std::make_unique<ED137RadioGWControl>(16384, attach, r2sInit());
        control->SetParams(params);
        control->Bind(&listener);
        control->SetDebug(false);
        control->SetTimerInterval(params.r2s_keepalive_period * params.r2s_keepalive_multiplier / 2);
        control->SetTimerEnable(true);
        control->SetRadioControlMode(RadioControl::GW);
        return control;
    }
};

TEST_F(ED137Test, AFreshGatewaySendsSilenceAtItsFirstTickAndEverySecond)
{
    auto gw = Gateway();
    EXPECT_TRUE(Written(*gw).empty());
    runFor(3000);
    EXPECT_EQ((Strings{"1000 00 00 00 00", "2000 00 00 00 00", "3000 00 00 00 00"}), Written(*gw));
}

TEST_F(ED137Test, TheLossOfTheFarEndIsReportedOncePerLoss)
{
    auto gw = Gateway();
    runFor(1999);
    EXPECT_TRUE(listener.Take().empty());
    runFor(1);
    EXPECT_EQ(Strings{"abort 151"}, listener.Take());
    runFor(3000);
    EXPECT_TRUE(listener.Take().empty());

    // The far end comes back, then goes silent again: one more report.
    Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    EXPECT_EQ(Strings{txReport("192.0.2.1", 0x11, "normal-ptt-on")}, listener.Take());
    runFor(1998);
    EXPECT_TRUE(listener.Take().empty());
    runFor(1000);
    EXPECT_EQ(Strings{"abort 151"}, listener.Take());
    runFor(5000);
    EXPECT_TRUE(listener.Take().empty());
}

TEST_F(ED137Test, AFarEndThatKeepsSendingIsNeverLost)
{
    auto gw = Gateway();
    for (int i = 0; i < 20; ++i) {
        Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
        runFor(499);
    }
    Strings const reports = listener.Take();
    // The unchanged state again once an interval, and nothing else.
    EXPECT_EQ(10u, reports.size());
    for (std::string const& r : reports)
        EXPECT_EQ(txReport("192.0.2.1", 0x11, "normal-ptt-on"), r);
}

TEST_F(ED137Test, AStepForwardOfTheTimeOfDayFakesNoLoss)
{
    auto gw = Gateway();
    for (int i = 0; i < 12; ++i) {
        if (i == 6)
            MonotonicClock::stepTimeOfDay(3600 * 1000);
        Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
        runFor(499);
    }
    for (std::string const& r : listener.Take())
        EXPECT_NE("abort 151", r);
}

TEST_F(ED137Test, AStepBackOfTheTimeOfDayHidesNoLoss)
{
    auto gw = Gateway();
    Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    listener.Take();
    runFor(1500);
    MonotonicClock::stepTimeOfDay(-3 * 3600 * 1000);
    // The loop lets a tick that now lies hours ahead come a second on.
    runFor(4 * 3600 * 1000);
    EXPECT_EQ(Strings{"abort 151"}, listener.Take());
}

TEST_F(ED137Test, TheControllersStatusGoesOutAtOnceAndOnlyWhenItChanges)
{
    auto gw = Gateway();
    Records(*gw);
    runFor(300);
    EXPECT_TRUE(gw->SendASNToChan(status(TERM::ED137RadioPTT::normal_ptt_on, TERM::ED137RadioSQU::squ_on)));
    EXPECT_EQ(Strings{"300 30 00 00 00"}, Written(*gw));
    EXPECT_TRUE(gw->GetSQU());
    // PTT on: the filter names the session of the radio's state, none yet.
    EXPECT_EQ(Strings{"filter 0.0.0.0"}, Records(*gw));
    EXPECT_TRUE(gw->SendASNToChan(status(TERM::ED137RadioPTT::normal_ptt_on, TERM::ED137RadioSQU::squ_on)));
    EXPECT_TRUE(Written(*gw).empty());
    // Refreshed 10 ms after one interval has passed since it went.
    runFor(1009);
    EXPECT_TRUE(Written(*gw).empty());
    runFor(1);
    EXPECT_EQ(Strings{"1310 30 00 00 00"}, Written(*gw));

    EXPECT_TRUE(gw->SendASNToChan(status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off)));
    EXPECT_FALSE(gw->GetSQU());
    EXPECT_EQ(Strings{"1310 00 00 00 00"}, Written(*gw));
    EXPECT_EQ(Strings{"unfilter"}, Records(*gw));
}

TEST_F(ED137Test, AStatusOfAnotherProtocolIsRefusedAndChangesNothing)
{
    auto gw = Gateway();
    TERM::RadioStatus vorn;
    TERM::RadioStatus::Ref(vorn).select_vorn();
    EXPECT_FALSE(gw->SendASNToChan(vorn));
    TERM::RadioModifier vornCommand;
    TERM::RadioModifier::Ref(vornCommand).select_vorn();
    EXPECT_FALSE(gw->SendASNToChan(vornCommand));
    EXPECT_TRUE(Written(*gw).empty());
    EXPECT_TRUE(gw->RadioState().IsEqual(ED137RadioState()));
}

// The controller's enumerations are extensible: a value past the names the extension has would
// go out cut to its field's bits (PTT 9 as normal PTT on), so it is refused and nothing changes.
TEST_F(ED137Test, AControllerValueTheExtensionHasNoNameForIsRefused)
{
    auto gw = Gateway();
    auto const unnamedPtt = static_cast<TERM::ED137RadioPTT::NamedNumber>(9);
    auto const unnamedSqu = static_cast<TERM::ED137RadioSQU::NamedNumber>(2);
    auto const unnamedMethod = static_cast<TERM::ED137RadioBSSMethod::NamedNumber>(4);
    EXPECT_FALSE(gw->SendASNToChan(status(unnamedPtt, TERM::ED137RadioSQU::squ_on)));
    EXPECT_FALSE(gw->SendASNToChan(status(TERM::ED137RadioPTT::ptt_off, unnamedSqu)));
    EXPECT_FALSE(gw->SendASNToChan(status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, Sqi{unnamedMethod, 1})));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.7", true, unnamedPtt)));
    EXPECT_FALSE(gw->SendASNToChan(command("192.0.2.7", false, TERM::ED137RadioPTT::normal_ptt_on, unnamedSqu)));
    EXPECT_TRUE(Written(*gw).empty());
    EXPECT_TRUE(gw->RadioState().IsEqual(ED137RadioState()));
    // The last named values still go.
    EXPECT_TRUE(gw->SendASNToChan(status(TERM::ED137RadioPTT::emergency_ptt_on, TERM::ED137RadioSQU::squ_on,
                                         Sqi{TERM::ED137RadioBSSMethod::psd, 1})));
    EXPECT_EQ(1u, Written(*gw).size());
}

TEST_F(ED137Test, SignalQualityGoesAsAnItem)
{
    auto gw = Gateway();
    EXPECT_TRUE(gw->SendASNToChan(
        status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, Sqi{TERM::ED137RadioBSSMethod::c_n, 20})));
    EXPECT_EQ(Strings{"0 00 01 11 A2"}, Written(*gw));
    // Kept for the refresh.
    runFor(1000);
    EXPECT_EQ(Strings{"1000 00 01 11 A2"}, Written(*gw));
}

TEST_F(ED137Test, ACommandInTheTxFormIsRefreshedInTheRxForm)
{
    auto gw = Gateway();
    gw->SendASNToChan(status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_on));
    EXPECT_EQ(Strings{"0 10 00 00 00"}, Written(*gw));
    runFor(500);
    // The tx form has no squelch bit; the rx form of the refresh carries the command's.
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.7", false, TERM::ED137RadioPTT::normal_ptt_on, TERM::ED137RadioSQU::squ_on)));
    EXPECT_EQ(Strings{"500 20 00 00 00"}, Written(*gw));
    runFor(2000);
    EXPECT_EQ((Strings{"1000 30 00 00 00", "2000 30 00 00 00"}), Written(*gw));
}

TEST_F(ED137Test, ACommandNamesTheSessionTheFilterFollowsWhilePttIsOn)
{
    auto gw = Gateway();
    Records(*gw);
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.7", true, TERM::ED137RadioPTT::priority_ptt_on, TERM::ED137RadioSQU::squ_on)));
    EXPECT_EQ(Strings{"0 70 00 00 00"}, Written(*gw));
    EXPECT_EQ(Strings{"filter 192.0.2.7"}, Records(*gw));
    EXPECT_EQ(0x55u, gw->RadioState().session_ssrc);
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.7", true, TERM::ED137RadioPTT::ptt_off)));
    EXPECT_EQ(Strings{"unfilter"}, Records(*gw));
}

TEST_F(ED137Test, ACommandWhoseAddressIsNoDottedQuadIsRefused)
{
    auto gw = Gateway();
    Records(*gw);
    for (char const* bad : {"192.0.2", "not an address", "0x7f.1", ""}) {
        EXPECT_FALSE(gw->SendASNToChan(command(bad, true, TERM::ED137RadioPTT::normal_ptt_on))) << bad;
        EXPECT_TRUE(Written(*gw).empty()) << bad;
        EXPECT_TRUE(Records(*gw).empty()) << bad;
        EXPECT_TRUE(gw->RadioState().IsEqual(ED137RadioState())) << bad;
    }
}

TEST_F(ED137Test, ARunFromOneSourceIsReportedOnceAsItsLast)
{
    auto gw = Gateway();
    Queue(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    Queue(*gw, "192.0.2.1", 0x11, "60 00 00 00");
    Queue(*gw, "192.0.2.2", 0x22, "80 00 00 00");
    runFor(1);
    EXPECT_EQ((Strings{txReport("192.0.2.1", 0x11, "priority-ptt-on"), txReport("192.0.2.2", 0x22, "emergency-ptt-on")}),
              listener.Take());
    EXPECT_EQ(3u, gw->GetStatistics().rx_packets);
}

TEST_F(ED137Test, TheSameStateAgainIsReportedOnlyAfterAnInterval)
{
    auto gw = Gateway();
    Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    EXPECT_EQ(1u, listener.Take().size());
    runFor(299);
    Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    EXPECT_TRUE(listener.Take().empty());
    runFor(899);
    Deliver(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    EXPECT_EQ(1u, listener.Take().size());
    // A change is reported at once.
    Deliver(*gw, "192.0.2.1", 0x11, "00 00 00 00");
    EXPECT_EQ(Strings{txReport("192.0.2.1", 0x11, "ptt-off")}, listener.Take());
}

TEST_F(ED137Test, TheLastExtensionThatParsedIsReportedWhenTheBurstEndsInOneThatDoesNot)
{
    auto gw = Gateway();
    Queue(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    Queue(*gw, "192.0.2.1", 0x11, "20");
    runFor(1);
    EXPECT_EQ(Strings{txReport("192.0.2.1", 0x11, "normal-ptt-on")}, listener.Take());
    EXPECT_EQ(-9, gw->GetStatistics().unpack_error);
}

struct Deaf {
    char const* name;
    int type;
    int txrxmode;
};

class ED137DeafSessions : public ED137Test, public ::testing::WithParamInterface<Deaf> {};

TEST_P(ED137DeafSessions, HearTheFarEndButNeverReportIt)
{
    ED137RadioParams p;
    p.type = GetParam().type;
    p.txrxmode = GetParam().txrxmode;
    auto gw = Gateway(p);
    for (int i = 0; i < 8; ++i) {
        Deliver(*gw, "192.0.2.1", 0x11, i % 2 ? "20 00 00 00" : "00 00 00 00");
        runFor(499);
    }
    EXPECT_TRUE(listener.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Radio, ED137DeafSessions,
                         ::testing::Values(Deaf{"RxOnlyRadio", 1, 2}, Deaf{"IdleRadio", 0, 2}, Deaf{"ModeRx", 2, 1}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(ED137Test, TheKeepaliveParametersSetTheLossLimit)
{
    ED137RadioParams p;
    p.r2s_keepalive_period = 100;
    p.r2s_keepalive_multiplier = 4;
    auto gw = Gateway(p);
    EXPECT_EQ(200u, gw->GetInterval());
    runFor(399);
    EXPECT_TRUE(listener.Take().empty());
    runFor(10);
    EXPECT_EQ(Strings{"abort 151"}, listener.Take());
}

TEST(ED137RadioParams, TakeTheResponsesValuesThatAreThere)
{
    TERM::ED137RadioResponse r;
    TERM::ED137RadioResponse::Ref ref(r);
    ref.set_type(TERM::ED137RadioType::radio_rxonly);
    ref.set_txrxmode(TERM::ED137RadioTxRxMode::rx);
    ref.set_sigtime(3);
    ED137RadioParams p;
    p.Init(r);
    EXPECT_EQ(1, p.type);
    EXPECT_EQ(1, p.txrxmode);
    EXPECT_EQ(3u, p.sigtime);
    EXPECT_EQ(200u, p.r2s_keepalive_period);
    EXPECT_EQ(10u, p.r2s_keepalive_multiplier);
    EXPECT_FALSE(p.transmission_depend_on_squ);
    ref.set_r2s_keepalive_period(1000);
    ref.set_r2s_keepalive_multiplier(4);
    ref.set_transmission_depend_on_squ(true);
    p.Init(r);
    EXPECT_EQ(1000u, p.r2s_keepalive_period);
    EXPECT_EQ(4u, p.r2s_keepalive_multiplier);
    EXPECT_TRUE(p.transmission_depend_on_squ);
}

TEST(ED137RadioState, ReceivedRxFormsCarryTheirSignalQuality)
{
    r2s_proto rx;
    r2s_proto_init(&rx, R2S_PROTO_RX);
    r2s_proto_set_rx_header(&rx, 2, 1, 9, 1, 0, 1);
    r2s_proto_add_rx_sqi(&rx, 5, 1);
    r2s_proto_add_rx_sqi(&rx, 20, 2);
    rx.source_addr = htonl(ip("192.0.2.1"));
    rx.source_ssrc = 9;
    ED137RadioState s;
    EXPECT_EQ(0, RTPSignalling::ED137RadioControl::DecodeProto(rx, s));
    EXPECT_EQ(0x1003u, s.flags);
    EXPECT_EQ(2u, s.ptt);
    EXPECT_EQ(1u, s.squ);
    EXPECT_EQ(9u, s.ptt_id);
    EXPECT_EQ(1u, s.sct);
    EXPECT_EQ(20u, s.bss_quality);
    EXPECT_EQ(2u, s.bss_method);
    EXPECT_EQ(9u, s.session_ssrc);
    r2s_proto none;
    r2s_proto_init(&none, 0);
    EXPECT_EQ(-1, RTPSignalling::ED137RadioControl::DecodeProto(none, s));
}

} // namespace

namespace {

// A session whose reads fail or that hangs up without data: its events stop once, so the loop
// does not come back to it on every pass, and the gateway goes on writing its state.
class ED137BrokenSession : public ED137Test, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ED137BrokenSession, StopsItsEventsOnceAndKeepsWriting)
{
    FaultCase const& c = GetParam();
    auto gw = Gateway();
    board().faults().add(Board::Sim::Fault{c.kind, RTPSignalling::GetRtpExtDevName(), true, 0, c.error, c.length, -1});
    Queue(*gw, "192.0.2.1", 0x11, "20 00 00 00");
    std::size_t const polls = VirtualTime::waits.size();
    {
        VirtualTime::PollBound bound(100);
        runFor(3000);
    }
    EXPECT_LT(VirtualTime::waits.size() - polls, 20u);
    std::string const text = err->str();
    EXPECT_NE(std::string::npos, text.find(c.line)) << text;
    EXPECT_EQ(text.find(c.line), text.rfind(c.line)) << "one line: " << text;
    EXPECT_EQ((Strings{"1000 00 00 00 00", "2000 00 00 00 00", "3000 00 00 00 00"}), Written(*gw));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, ED137BrokenSession,
    ::testing::Values(FaultCase{"read_error", Board::Sim::Fault::ReadError, EIO, 0,
                                "fail to read extensions: Input/output error, extension events stopped"},
                      FaultCase{"hang_up_without_data", Board::Sim::Fault::HangUp, 0, 0,
                                "fail to read extensions: the session failed, extension events stopped"}),
    faultCaseName);

} // namespace

namespace {

// A listener that keeps the reports themselves, for their encoding.
class Requests : public RTPSignalling::IRadioControlNotify {
public:
    void RadioControlNotify(TERM::RtpRadioRequest const& request) override { taken.push_back(request); }
    std::vector<TERM::RtpRadioRequest> taken;
};

// A far end's PTT type past emergency (5..7 fit the extension's three bits) is dropped as
// unparsable: the controller's messages have no name for it, and a report carrying it would
// go out as an extension value that a decoder of these messages reads differently, spoiling
// the rest of the report. Emergency PTT, the last value named, is reported; its report is
// checked against its aligned PER octets worked out by hand.
class ED137FarEndPtt : public ED137Test, public ::testing::WithParamInterface<char const*> {};

TEST_P(ED137FarEndPtt, PastTheNamedValuesIsDroppedAsUnparsable)
{
    auto gw = Gateway();
    Requests requests;
    gw->Bind(&requests);
    Deliver(*gw, "192.0.2.1", 17, GetParam());
    EXPECT_TRUE(requests.taken.empty());
    EXPECT_EQ(-10, gw->GetStatistics().unpack_error);
    EXPECT_EQ(0u, gw->GetStatistics().rx_packets);

    Deliver(*gw, "192.0.2.1", 17, "80 00 00 00");
    ASSERT_EQ(1u, requests.taken.size());
    // RtpRadioRequest: no extension, request present, no other option | status ed-137 | no
    // response, sqi | header ptt-off, squ-off, id 0, three FALSE | sqi rssi, 0 | request
    // ed-137 | addr: length 9, "192.0.2.1", ssrc in 1 octet: 17 | params tx | header
    // emergency-ptt-on (4), squ-off, id 0, three FALSE.
    EXPECT_EQ("40 90 00 00 02 09 31 39 32 2E 30 2E 32 2E 31 00 11 44 00 00", wire::encodeHex(requests.taken[0]));
}

INSTANTIATE_TEST_SUITE_P(Radio, ED137FarEndPtt, ::testing::Values("A0 00 00 00", "C0 00 00 00", "E0 00 00 00"),
                         [](auto const& info) { return "Ptt" + std::to_string(5 + info.index); });

// A filter the driver refused is asked for again: by the same command again, and by the status
// tick while it is wanted and not in place. Once in place nothing more is asked.
TEST_F(ED137Test, ARefusedFilterIsAskedForAgainByTheSameCommandAndByTheTick)
{
    auto gw = Gateway();
    Records(*gw);
    auto const pttOn = command("192.0.2.7", true, TERM::ED137RadioPTT::normal_ptt_on);
    FailRequest(Board::RTP_EXT_FILTER, EIO);
    EXPECT_TRUE(gw->SendASNToChan(pttOn));
    EXPECT_FALSE(gw->IsFilterOn());
    EXPECT_NE(std::string::npos, err->Take().find("set filer rtp_ext session fail !!!"));
    EXPECT_TRUE(gw->SendASNToChan(pttOn));
    EXPECT_TRUE(gw->IsFilterOn());
    EXPECT_EQ(ip("192.0.2.7"), gw->GetFilterAddr());
    EXPECT_EQ(Strings{"filter 192.0.2.7"}, Records(*gw));

    // Refused twice: the command, then its repetition; the next tick sets it.
    auto const other = command("192.0.2.8", true, TERM::ED137RadioPTT::normal_ptt_on);
    FailRequest(Board::RTP_EXT_FILTER, EIO, 2);
    EXPECT_TRUE(gw->SendASNToChan(other));
    EXPECT_TRUE(gw->SendASNToChan(other));
    EXPECT_EQ(ip("192.0.2.7"), gw->GetFilterAddr());
    runFor(1010);
    EXPECT_EQ(ip("192.0.2.8"), gw->GetFilterAddr());
    EXPECT_EQ(Strings{"filter 192.0.2.8"}, Records(*gw));
    runFor(3000);
    EXPECT_TRUE(Records(*gw).empty());

    // PTT off refused: the tick takes the filter away.
    FailRequest(Board::RTP_EXT_UNFILTER, EIO);
    EXPECT_TRUE(gw->SendASNToChan(command("192.0.2.8", true, TERM::ED137RadioPTT::ptt_off)));
    EXPECT_TRUE(gw->IsFilterOn());
    runFor(1010);
    EXPECT_FALSE(gw->IsFilterOn());
    EXPECT_EQ(Strings{"unfilter"}, Records(*gw));
}

} // namespace
