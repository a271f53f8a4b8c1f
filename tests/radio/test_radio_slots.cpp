// The radio RTP slots and their factories, driven through the slot table on a controller server
// of the test's own, on the simulated "/dev/rtp", "/dev/rtp_ext", "/dev/voice" and "/dev/dsp",
// on virtual time: which factory takes which create, the records the drivers get, refused
// creates that leave nothing behind, the radio state sent once the slot is announced, the
// controller's radio commands, reports and aborts, the codec change around which the extension
// session is stopped and bound again to the slot's session, the squelch that switches the RTP
// input, destruction, and the codec counts of the resource report.

#include "tests/slots/bus_slots_support.h"
#include "tests/slots/rtp_support.h"
#include "tests/board/sim_support.h"

#include "tests/radio/monotonic_clock.h"
#include "tests/support/radio_messages.h"

#include "radio/rtp_ext_factory.h"
#include "radio/rtp_ext_slot.h"
#include "radio/vorn_packet.h"
#include "slots/map.h"
#include "slots/rtp.h"

#include "board/device_names.h"
#include "board/dsp.h"
#include "board/rtp.h"
#include "board/rtp_ext.h"
#include "board/sim/dsp.h"
#include "board/sim/rtp.h"
#include "board/sim/rtp_ext.h"
#include "board/sim/text.h"
#include "board/sim/voice.h"
#include "hardware/dsproc_receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace bustest;
using Board::Sim::Fault;
using Board::Sim::RtpExtModel;
using Board::Sim::RtpModel;
using radiotest::MonotonicClock;

using rtptest::freeRtpPort;
using simtest::openDescriptors;

using Build = std::function<void(TERM::RtpParams::Ref)>;

class RadioSlotsTest : public DeviceSlotsTest {
protected:
    // Calls each factory's instance() once, so all four exist before any create is tried.
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        MapFactory::instance();
        RtpFactory::instance();
        RtpVORNFactory::instance();
        RtpED137Factory::instance();
    }

    // Each test gets fresh RTP, extension and voice models, so counts and sessions do not carry
    // over; the board owns them and the fixture keeps raw pointers.
    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        MonotonicClock::install();
        auto& board = Board::Sim::Core::instance();
        auto freshRtp = std::make_unique<RtpModel>();
        rtp = freshRtp.get();
        board.setModel(GetRtpDevName(), std::move(freshRtp));
        auto freshExt = std::make_unique<RtpExtModel>();
        ext = freshExt.get();
        board.setModel("/dev/rtp_ext", std::move(freshExt));
        auto freshVoice = std::make_unique<Board::Sim::VoiceModel>();
        voice = freshVoice.get();
        board.setModel(GetVoiceDevName(), std::move(freshVoice));
        // A free port per test, since a radio create refuses a local port whose RTCP neighbour is
        // taken.
        localPort = freeRtpPort();
    }

    void TearDown() override
    {
        // The base is torn down first, while the monotonic clock is still installed.
        DeviceSlotsTest::TearDown();
        MonotonicClock::uninstall();
    }

    // An A-law session to 127.0.0.1:30000 from 127.0.0.1:<a free port> with the radio status
    // given, changed by `build`.
    Strings Create(int slot, TERM::RadioStatus const& status, Build const& build = nullptr)
    {
        // `build` runs last, so it can change or omit any field set here.
        return Command(slot, [&](LGCP::Command::Ref c) {
            LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
            TERM::RtpParams::Ref codec = p.set_codecRTP();
            codec.set_payload(TERM::Payload::ptG711_Alaw);
            codec.set_dhost().set_iaddr("127.0.0.1");
            codec.ref_dhost().set_port(30000);
            codec.set_shost().set_iaddr("127.0.0.1");
            codec.ref_shost().set_port(localPort);
            codec.set_radio().set_status(status);
            p.set_txPayload(TERM::Payload::ptG711_Alaw);
            p.set_rxPayload(TERM::Payload::ptG711_Alaw);
            if (build)
                build(codec);
        });
    }
    // Plain ED137 state: PTT off, squelch off.
    Strings CreateEd137(int slot, Build const& build = nullptr)
    {
        return Create(slot, testsupport::ed137Status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off), build);
    }
    Strings CreateVorn(int slot, Build const& build = nullptr) { return Create(slot, testsupport::vornStatus(), build); }

    Strings Ioctl(int slot, std::function<void(LGCP::IoctlParams::Ref)> const& build)
    {
        return Command(slot, [&](LGCP::Command::Ref c) { build(c.select_ioctl()); });
    }
    Strings RadioCommand(int slot, TERM::RadioModifier const& m)
    {
        return Ioctl(slot, [&](LGCP::IoctlParams::Ref p) { p.select_rtpExt(m); });
    }
    Strings EncoderMode(int slot, LGCP::CodecMode::NamedNumber mode)
    {
        return Ioctl(slot, [&](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(mode); });
    }

    // Null when the slot is absent or is not a radio slot, as with a plain RTP create.
    RtpExtSlot* Radio(unsigned n) { return dynamic_cast<RtpExtSlot*>(At(n)); }


    // Sessions the RTP model has seen begun.
    std::vector<RtpModel::Session> Sessions() const { return rtptest::begunSessions(*rtp); }
    // The extension session of a slot's control (null when it has none).
    RtpExtModel::Session const* ExtSession(unsigned n)
    {
        // Null when the control's extension descriptor matches no channel, as with -1.
        Board::Sim::Channel* ch = Board::Sim::Core::instance().find(Radio(n)->GetRadioControl()->GetExtFd());
        return ch ? ext->session(ch->id()) : nullptr;
    }
    // The contents a slot's extension session got, in hex.
    Strings Written(unsigned n)
    {
        Strings out;
        if (RtpExtModel::Session const* s = ExtSession(n))
            for (RtpExtModel::Written const& w : s->written)
                out.push_back(Board::Sim::hexText(w.bytes));
        return out;
    }
    // The label of the RTP open a slot's session is on now ("/dev/rtp#3").
    std::string RtpOpen(unsigned n)
    {
        // The label of the open now behind the slot's session; it changes when a codec change
        // restarts the session.
        return Board::Sim::Core::instance().find(Radio(n)->sessionFd())->label();
    }

    // Pointers into the board's models, replaced by each SetUp.
    RtpModel* rtp = nullptr;
    RtpExtModel* ext = nullptr;
    Board::Sim::VoiceModel* voice = nullptr;
    // Local RTP port; RTCP goes on the next one.
    unsigned localPort = 0;
};

// ---------------------------------------------------------------- which factory

TEST_F(RadioSlotsTest, EachRadioProtocolHasItsFactoryAndPlainRtpStaysPlain)
{
    EXPECT_EQ(Answer(1) + ", success", CreateVorn(1).at(0));
    EXPECT_STREQ("rtp ext VORN (GW)", At(1)->GetName());
    EXPECT_EQ(RtpVORNFactory::instance(), At(1)->GetSlotFactory());
    // A new free port before each further radio create, since a second radio session on one port
    // is refused.
    localPort = freeRtpPort();
    EXPECT_EQ(Answer(2) + ", success", CreateEd137(2).at(0));
    EXPECT_STREQ("rtp ext ED137 (GW)", At(2)->GetName());
    EXPECT_EQ(RtpED137Factory::instance(), At(2)->GetSlotFactory());
    localPort = freeRtpPort();
    // Without a radio part the plain RTP factory takes the create, and the slot is no radio slot.
    Strings const plain = CreateEd137(3, [](TERM::RtpParams::Ref codec) { codec.omit_radio(); });
    EXPECT_EQ(Answer(3) + ", success", plain.at(0));
    EXPECT_STREQ("rtp", At(3)->GetName());
    EXPECT_EQ(nullptr, Radio(3));
}

TEST_F(RadioSlotsTest, ARadioStatusOfNeitherProtocolIsTakenByNoFactory)
{
    LGCP::CreateParams create;
    TERM::RtpParams::Ref codec = LGCP::CreateParams::Ref(create).select_rtp().set_codecRTP();
    codec.set_payload(TERM::Payload::ptG711_Alaw);
    codec.set_dhost().set_iaddr("127.0.0.1");
    codec.ref_dhost().set_port(30000);
    // A radio part without a status: neither radio factory nor the plain one makes a slot, nothing
    // is logged and no session begins.
    codec.set_radio();
    EXPECT_EQ(nullptr, RtpVORNFactory::instance()->INewSlot(create));
    EXPECT_EQ(nullptr, RtpED137Factory::instance()->INewSlot(create));
    EXPECT_EQ(nullptr, RtpFactory::instance()->INewSlot(create));
    EXPECT_EQ("", log->Take());
    EXPECT_TRUE(Sessions().empty());
}

// ---------------------------------------------------------------- the records

TEST_F(RadioSlotsTest, TheSessionRecordWithoutOptions)
{
    int rtcpPort = 0;
    CreateEd137(4, [&](TERM::RtpParams::Ref codec) {
        // With no local host, the source address is 0 and the source port follows the remote port,
        // here set to localPort.
        codec.omit_shost();
        codec.ref_dhost().set_port(static_cast<unsigned>(localPort));
        rtcpPort = static_cast<int>(localPort) + 1;
    });
    ASSERT_EQ(1u, Sessions().size());
    Board::rtp_connection_params const p = Sessions()[0].params;
    EXPECT_EQ(0x7F000001u, p.dst_ip);
    EXPECT_EQ(0u, p.src_ip);
    EXPECT_EQ(localPort, p.src_port);
    // Payload type 8 on both directions for A-law; no packet factor, TTL 0 and TOS -1 when none is
    // given.
    EXPECT_EQ(8, p.rx_pt);
    EXPECT_EQ(8, p.tx_pt);
    EXPECT_EQ(0, p.packet_factor);
    EXPECT_EQ(0u, p.ttl);
    EXPECT_EQ(-1, p.tos);
    EXPECT_FALSE(Sessions()[0].bss);
    // The RTCP port is the RTP port plus one: taken now.
    Fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(rtcpPort));
    EXPECT_NE(0, ::bind(probe.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    // Two sessions without an SSRC get different ones.
    localPort = freeRtpPort();
    CreateEd137(5);
    ASSERT_EQ(2u, Sessions().size());
    EXPECT_NE(Sessions()[0].params.ssrc, Sessions()[1].params.ssrc);
}

TEST_F(RadioSlotsTest, AnSsrcIsNotTheCLibrarysNextRandomNumber)
{
    // Any code of the process, or a fixed seed, would make those predictable.
    std::srand(99);
    // Reseeding with the same value makes rand() repeat; an SSRC taken from rand() would equal
    // `predicted`.
    std::uint32_t const predicted = static_cast<std::uint32_t>(std::rand());
    std::srand(99);
    CreateVorn(4);
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_NE(predicted, Sessions()[0].params.ssrc);
}

TEST_F(RadioSlotsTest, BestSignalSelectionGoesToTheChannelAndTheDsp)
{
    // Restarted so the DSP receiver is running before the create asks for its timeslot.
    Hardware::DSProcReceiverService::instance().restart();
    CreateVorn(4, [](TERM::RtpParams::Ref codec) {
        TERM::RtpRadioRequest::Ref radio = codec.ref_radio();
        radio.set_bss_enable(true);
        radio.set_ng_enable(true);
        radio.set_rx_delay(40);
        radio.set_selcal_delay(7);
    });
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_TRUE(Sessions()[0].bss);
    auto* dsp = dynamic_cast<Board::Sim::DspModel*>(Board::Sim::Core::instance().device(GetDSPDevName())->model);
    ASSERT_NE(nullptr, dsp);
    // The DSP timeslot named by the session's TDM number gets both functions; rx_delay lands in
    // delays[0], selcal_delay in delays[2], and delays[1] stays 0.
    Board::Sim::DspModel::Timeslot const ts = dsp->timeslot(static_cast<std::uint32_t>(Sessions()[0].tdm));
    EXPECT_TRUE(ts.enabled & Board::Dsp::fnBSS);
    EXPECT_TRUE(ts.enabled & Board::Dsp::fnNG);
    EXPECT_EQ(40u, ts.delays[0]);
    EXPECT_EQ(0u, ts.delays[1]);
    EXPECT_EQ(7u, ts.delays[2]);
}

// One ED137 init case: the radio response to send (null: none), the packet factor (0: not set),
// and the keepalive packets, sigtime and timer interval expected.
struct InitCase {
    char const* name;
    std::function<void(TERM::ED137RadioResponse::Ref)> response; // null: none
    int pfactor;                                                  // 0: absent
    std::uint32_t packets, sigtime;
    unsigned long interval;
};

class RadioEd137Init : public RadioSlotsTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(RadioEd137Init, RecordAndTimer)
{
    InitCase const& c = GetParam();
    Create(6, testsupport::ed137Status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, std::nullopt, c.response),
           [&](TERM::RtpParams::Ref codec) {
               // Set only when nonzero, so the defaults case has no packet factor.
               if (c.pfactor)
                   codec.set_pfactor(c.pfactor);
           });
    ASSERT_NE(nullptr, Radio(6));
    RtpExtModel::Session const* s = ExtSession(6);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0x0167, s->init.etype);
    EXPECT_EQ(1u, s->init.keepalive_on);
    EXPECT_EQ(123u, s->init.keepalive_pt);
    EXPECT_EQ(c.packets, s->init.keepalive_packets);
    EXPECT_EQ(c.sigtime, s->init.sigtime);
    // An ED137 session is attached without naming a process.
    EXPECT_EQ(-1, s->attach.pid_rtp);
    EXPECT_EQ(c.interval, Radio(6)->GetRadioControl()->GetInterval());
    EXPECT_TRUE(Radio(6)->GetRadioControl()->IsTimerRunning());
}

// The four cases: defaults; a 1000 period with factor 4 and sigtime 3; a period of 30 against
// factor 4, which leaves zero keepalive packets; and a multiplier of 3, which changes only the
// interval.
INSTANTIATE_TEST_SUITE_P(
    Radio, RadioEd137Init,
    ::testing::Values(InitCase{"Defaults", nullptr, 0, 10, 1, 1000},
                      InitCase{"LongPeriodPfactorAndSigtime",
                               [](TERM::ED137RadioResponse::Ref r) {
                                   r.set_r2s_keepalive_period(1000);
                                   r.set_sigtime(3);
                               },
                               4, 75, 3, 5000},
                      InitCase{"PeriodShorterThanTenPacketFactors",
                               [](TERM::ED137RadioResponse::Ref r) { r.set_r2s_keepalive_period(30); },
                               4, 0, 1, 150},
                      InitCase{"Multiplier",
                               [](TERM::ED137RadioResponse::Ref r) { r.set_r2s_keepalive_multiplier(3); }, 0, 10,
                               1, 300}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(RadioSlotsTest, AVornSessionIsBoundByThisProcessToTheSlotsRtpSession)
{
    CreateVorn(7);
    RtpExtModel::Session const* s = ExtSession(7);
    ASSERT_NE(nullptr, s);
    // VORN uses its own type and sends no keepalive or sigtime values.
    EXPECT_EQ(0x1337, s->init.etype);
    EXPECT_EQ(0u, s->init.keepalive_on + s->init.keepalive_pt + s->init.keepalive_packets + s->init.sigtime);
    // Unlike ED137, VORN attaches naming this process and binds to the slot's own RTP open.
    EXPECT_EQ(static_cast<int>(::getpid()), s->attach.pid_rtp);
    EXPECT_EQ(RtpOpen(7), s->rtp);
    EXPECT_TRUE(Radio(7)->GetRadioControl()->IsTimerRunning());
}

TEST_F(RadioSlotsTest, AVornSessionOnlyRtpBindsTheSlotsSessionToTheNamedExtensionSession)
{
    // An extension session the test holds; the create names it by descriptor and pid.
    Fd held(Board::open("/dev/rtp_ext", O_RDWR | O_CLOEXEC));
    std::string const label = Board::Sim::Core::instance().find(held.lowlevel_fd())->label();
    auto onlyRtp = [&](TERM::RtpParams::Ref codec) {
        TERM::RtpE2M::Ref e2m = codec.set_rtp_e2m();
        e2m.set_slot(1);
        e2m.set_channel(2);
        TERM::RtpExtDescription::Ref named = e2m.set_mode().select_only_rtp();
        named.set_fd(held.lowlevel_fd());
        named.set_pid(static_cast<int>(::getpid()));
    };
    // In only-RTP mode the slot's RTP session is bound to the named extension session, and the
    // control opens none and runs no timer.
    EXPECT_EQ(Answer(7) + ", success", CreateVorn(7, onlyRtp).at(0));
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(label, Sessions()[0].ext);
    EXPECT_EQ(-1, Radio(7)->GetRadioControl()->GetExtFd());
    EXPECT_FALSE(Radio(7)->GetRadioControl()->IsTimerRunning());

    // The codec change binds the new RTP session again.
    EXPECT_EQ((Strings{Answer(7) + ", success"}), EncoderMode(7, LGCP::CodecMode::ulaw));
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(0, Sessions()[0].params.tx_pt);
    EXPECT_EQ(label, Sessions()[0].ext);
    Destroy(7);
    // Destroying the slot leaves the test's held extension session open.
    EXPECT_EQ(1u, ext->sessions().size());
}

// ---------------------------------------------------------------- refused creates

struct RefusedCase {
    char const* name;
    Build build;
    char const* line;
};

class RadioRefused : public RadioSlotsTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RadioRefused, LeaveNothingBehind)
{
    // Counted before, so the compare at the end shows that no descriptor outlived the refusal.
    int const before = openDescriptors();
    Strings const out = CreateEd137(5, GetParam().build);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Answer(5) + ", error insufficientResources", out[0]);
    EXPECT_EQ(nullptr, At(5));
    // Reaped before the model sessions are checked, so closed channels are gone.
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(rtp->sessions().empty());
    EXPECT_TRUE(ext->sessions().empty());
    EXPECT_EQ(before, openDescriptors());
    // The reason can be in either log, so both are taken.
    std::string const text = log->Take() + err->Take();
    EXPECT_NE(std::string::npos, text.find(GetParam().line)) << text;
}

// A change that sets only the payload.
Build payload(TERM::Payload::NamedNumber p)
{
    return [p](TERM::RtpParams::Ref codec) { codec.set_payload(p); };
}

// Host names, the "10.1" short form and five-part text are refused as addresses; port 65535 has no
// port+1 for RTCP, whether it comes from the remote port (local host omitted, so the port follows
// it) or the local one; port 0 makes the driver refuse the begin.
INSTANTIATE_TEST_SUITE_P(
    Radio, RadioRefused,
    ::testing::Values(
        RefusedCase{"R2sPayload", payload(TERM::Payload::ptR2S), "]: rtp do not created: payload ptR2Snot found"},
        RefusedCase{"ReservedPayload", payload(TERM::Payload::reserv_1), "payload reserv-1not found"},
        RefusedCase{"T38Payload", payload(TERM::Payload::ptT38_TCP_TPKT), "payload ptT38-TCP-TPKTnot found"},
        RefusedCase{"RemoteName", [](TERM::RtpParams::Ref c) { c.ref_dhost().set_iaddr("radio.example"); },
                    "rtp do not created: bad address \"radio.example\""},
        RefusedCase{"RemoteShortForm", [](TERM::RtpParams::Ref c) { c.ref_dhost().set_iaddr("10.1"); },
                    "bad address \"10.1\""},
        RefusedCase{"LocalNotAnAddress", [](TERM::RtpParams::Ref c) { c.ref_shost().set_iaddr("1.2.3.4.5"); },
                    "bad address \"1.2.3.4.5\""},
        RefusedCase{"RemotePortWraps",
                    [](TERM::RtpParams::Ref c) {
                        c.ref_dhost().set_port(65535);
                        c.omit_shost();
                    },
                    "rtp do not created: port 65535 leaves no RTCP port"},
        RefusedCase{"LocalPortWraps", [](TERM::RtpParams::Ref c) { c.ref_shost().set_port(65535); },
                    "rtp do not created: port 65535 leaves no RTCP port"},
        RefusedCase{"BeginRefused", [](TERM::RtpParams::Ref c) { c.ref_dhost().set_port(0); },
                    "begin session fail !!! "}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(RadioSlotsTest, AnRtcpPortInUseRefusesTheCreate)
{
    // Holds localPort+1, the create's RTCP port, before the create.
    Fd taken(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(localPort + 1));
    ASSERT_EQ(0, ::bind(taken.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(Answer(5) + ", error insufficientResources", CreateVorn(5).at(0));
    EXPECT_NE(std::string::npos,
              log->Take().find("rtp do not created: can not bind socket [errno=Address already in use, port=" +
                               std::to_string(localPort + 1) + "]"));
    EXPECT_TRUE(rtp->sessions().empty());
}

// The radio factories bind their RTCP socket without address reuse: a second radio session on a
// local port another session holds is refused, whichever factory made the first; the plain RTP
// factory keeps its reuse.
struct PortTaken {
    char const* name;
    bool firstVorn;
    bool secondVorn;
};

class RadioRtcpPortTaken : public RadioSlotsTest, public ::testing::WithParamInterface<PortTaken> {};

TEST_P(RadioRtcpPortTaken, RefusesTheSecondCreate)
{
    // The first session holds the RTCP port; log->Take clears its lines.
    EXPECT_EQ(Answer(4) + ", success", (GetParam().firstVorn ? CreateVorn(4) : CreateEd137(4)).at(0));
    log->Take();
    EXPECT_EQ(Answer(5) + ", error insufficientResources",
              (GetParam().secondVorn ? CreateVorn(5) : CreateEd137(5)).at(0));
    EXPECT_NE(std::string::npos,
              log->Take().find("rtp do not created: can not bind socket [errno=Address already in use, port=" +
                               std::to_string(localPort + 1) + "]"));
    EXPECT_EQ(nullptr, At(5));
    // Only the first session is left begun.
    EXPECT_EQ(1u, rtp->sessions().size());
}

INSTANTIATE_TEST_SUITE_P(Radio, RadioRtcpPortTaken,
                         ::testing::Values(PortTaken{"Ed137TwiceOnOnePort", false, false},
                                           PortTaken{"VornTwiceOnOnePort", true, true},
                                           PortTaken{"VornAfterEd137", false, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(RadioSlotsTest, PlainRtpKeepsAddressReuseAndARadioSessionIsNotLetIn)
{
    // Plain RTP creates on one local port, with no radio part.
    auto plain = [&](int slot) {
        return Command(slot, [&](LGCP::Command::Ref c) {
            LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
            TERM::RtpParams::Ref codec = p.set_codecRTP();
            codec.set_payload(TERM::Payload::ptG711_Alaw);
            codec.set_dhost().set_iaddr("127.0.0.1");
            codec.ref_dhost().set_port(30000);
            codec.set_shost().set_iaddr("127.0.0.1");
            codec.ref_shost().set_port(localPort);
            p.set_txPayload(TERM::Payload::ptG711_Alaw);
            p.set_rxPayload(TERM::Payload::ptG711_Alaw);
        });
    };
    EXPECT_EQ(Answer(3) + ", success", plain(3).at(0));
    EXPECT_EQ(Answer(4) + ", success", plain(4).at(0));
    // Two plain sessions share the port, but a radio create on it is refused.
    EXPECT_EQ(Answer(5) + ", error insufficientResources", CreateEd137(5).at(0));
}

// A VORN radio state whose priority the packet header cannot carry (four bits) is refused at
// the create, and so is such a radio command; nothing is left behind and nothing written.
TEST_F(RadioSlotsTest, AVornPriorityOutsideZeroToFifteenIsRefused)
{
    TERM::RadioStatus wide = testsupport::vornStatus();
    // 16 is one past the largest four-bit value.
    TERM::RadioStatus::Ref(wide).ref_vorn().ref_flags().set_prio(16);
    EXPECT_EQ(Answer(5) + ", error insufficientResources", Create(5, wide).at(0));
    EXPECT_NE(std::string::npos, log->Take().find("rtp do not created: priority 16 outside 0..15"));
    EXPECT_EQ(nullptr, At(5));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(rtp->sessions().empty());
    EXPECT_TRUE(ext->sessions().empty());

    CreateVorn(6);
    Messages();
    // Both 16 and -1 are refused as radio commands, and nothing is written for them.
    for (int const prio : {16, -1}) {
        EXPECT_EQ((Strings{Answer(6) + ", error unsupported"}),
                  RadioCommand(6, testsupport::vornTransmitting("192.0.2.7", prio)))
            << prio;
    }
    EXPECT_EQ((Strings{Answer(6) + ", success"}), RadioCommand(6, testsupport::vornTransmitting("192.0.2.7", 15)));
    // Only the command with priority 15 is written.
    EXPECT_EQ(Strings{"82 F4 00 00 07 02 00 C0 00 00 00 11"}, Written(6));
}

// A status whose PTT the extension has no name for would be refused only after the create was
// answered: the create is refused instead.
TEST_F(RadioSlotsTest, AnEd137StatusTheExtensionCannotCarryRefusesTheCreate)
{
    // 9 is cast in as a PTT value the enumeration has no name for.
    auto const unnamed = static_cast<TERM::ED137RadioPTT::NamedNumber>(9);
    EXPECT_EQ(Answer(5) + ", error insufficientResources",
              Create(5, testsupport::ed137Status(unnamed, TERM::ED137RadioSQU::squ_off)).at(0));
    EXPECT_NE(std::string::npos, log->Take().find("rtp do not created: a radio status value the extension has no name for"));
    EXPECT_EQ(nullptr, At(5));
}

TEST_F(RadioSlotsTest, AChannelRefusedEndsTheSessionBegun)
{
    // The channel request fails after the session has begun, so the session must be torn down.
    FailOn(GetRtpDevName(), Fault::Request, Board::RTP_ADD_CHANNEL, ENOSPC);
    EXPECT_EQ(Answer(5) + ", error insufficientResources", CreateVorn(5).at(0));
    EXPECT_NE(std::string::npos, err->Take().find("add channel fail !!!"));
    // Exactly one teardown of this kind is counted.
    EXPECT_EQ(1u, rtp->count(Board::RTP_TEARDOWN_THIRD));
}

struct SessionFailure {
    char const* name;
    Fault::Kind kind;
    Board::RequestWord word;
};

class RadioSessionFailures : public RadioSlotsTest, public ::testing::WithParamInterface<SessionFailure> {};

// Each case fails one step of the extension session: its open, init or attach.
TEST_P(RadioSessionFailures, RefuseTheCreateAndEndTheRtpSession)
{
    FailOn("/dev/rtp_ext", GetParam().kind, GetParam().word, EIO);
    // Drains the HAL log so only what the refusal causes is compared.
    hal->Take();
    EXPECT_EQ(Answer(5) + ", error insufficientResources", CreateEd137(5).at(0));
    EXPECT_EQ(nullptr, At(5));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(rtp->sessions().empty());
    EXPECT_TRUE(ext->sessions().empty());
    EXPECT_EQ(1u, rtp->count(Board::RTP_TEARDOWN_SECOND));
    // The refusal disables the model's first channel and ends the RTP session.
    EXPECT_EQ((Strings{"disable " + std::to_string(RtpModel::defaultFirstChannel)}), hal->Take());
    EXPECT_NE(std::string::npos, err->Take().find("rtp do not created: radio extension session fail"));
}

INSTANTIATE_TEST_SUITE_P(Radio, RadioSessionFailures,
                         ::testing::Values(SessionFailure{"Open", Fault::Open, 0},
                                           SessionFailure{"Init", Fault::Request, Board::RTP_EXT_INIT},
                                           SessionFailure{"Attach", Fault::Request, Board::RTP_EXT_ATTACH}),
                         [](auto const& info) { return std::string(info.param.name); });

// A mode alternative this code has no case for, sent straight to the factory.
TEST_F(RadioSlotsTest, AVornModeThisGatewayDoesNotKnowEndsTheSessionItBegan)
{
    LGCP::CreateParams create;
    LGCP::CreateRtpParams::Ref request = LGCP::CreateParams::Ref(create).select_rtp();
    TERM::RtpParams::Ref codec = request.set_codecRTP();
    codec.set_payload(TERM::Payload::ptG711_Alaw);
    codec.set_dhost().set_iaddr("127.0.0.1");
    codec.ref_dhost().set_port(30000);
    codec.set_shost().set_iaddr("127.0.0.1");
    codec.ref_shost().set_port(localPort);
    codec.set_radio().set_status(testsupport::vornStatus());
    TERM::RtpE2M::Ref e2m = codec.set_rtp_e2m();
    e2m.set_slot(1);
    e2m.set_channel(1);
    e2m.set_mode().kind().select(7); // an alternative of a later version
    request.set_txPayload(TERM::Payload::ptG711_Alaw);
    request.set_rxPayload(TERM::Payload::ptG711_Alaw);

    EXPECT_EQ(nullptr, RtpVORNFactory::instance()->INewSlot(create));
    // The begun session is ended with one of each teardown step, and no extension session stays.
    EXPECT_EQ(1u, rtp->count(Board::RTP_BEGIN_SESSION));
    EXPECT_EQ(1u, rtp->count(Board::RTP_TEARDOWN_FIRST));
    EXPECT_EQ(1u, rtp->count(Board::RTP_TEARDOWN_SECOND));
    EXPECT_EQ(1u, rtp->count(Board::RTP_TEARDOWN_THIRD));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(rtp->sessions().empty());
    EXPECT_TRUE(ext->sessions().empty());
}

// ---------------------------------------------------------------- running

TEST_F(RadioSlotsTest, TheCreatesRadioStateGoesOutOnceTheSlotIsAnnounced)
{
    Strings const out = Create(4, testsupport::ed137Status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_on));
    std::string const ch = std::to_string(RtpModel::defaultFirstChannel);
    // The answer comes first, then one signal each for transmitter and receiver on the first
    // channel.
    EXPECT_EQ((Strings{Answer(4) + ", success", Signal(4, "transmitter active " + ch), Signal(4, "receiver active " + ch)}),
              out);
    // The create's radio state is written to the extension once.
    EXPECT_EQ(Strings{"10 00 00 00"}, Written(4));
    EXPECT_TRUE(Radio(4)->GetRadioStatus().ed_137_isSelected());
}

TEST_F(RadioSlotsTest, RadioCommandsAreAnsweredByTheControl)
{
    CreateEd137(4);
    // Drains the create's messages.
    Messages();
    EXPECT_EQ((Strings{Answer(4) + ", success"}),
              RadioCommand(4, testsupport::ed137Command("192.0.2.7", true, TERM::ED137RadioPTT::normal_ptt_on)));
    // The create's state was written first; the command adds a second content.
    EXPECT_EQ((Strings{"00 00 00 00", "20 00 00 00"}), Written(4));
    // A VORN command on an ED137 slot, a three-part address, and an ioctl alternative of neither
    // the radio nor the RTP slot are each answered unsupported.
    EXPECT_EQ((Strings{Answer(4) + ", error unsupported"}),
              RadioCommand(4, testsupport::vornTransmitting("192.0.2.7", 5)));
    EXPECT_EQ((Strings{Answer(4) + ", error unsupported"}),
              RadioCommand(4, testsupport::ed137Command("192.0.2", true, TERM::ED137RadioPTT::normal_ptt_on)));
    // Not a radio alternative, nor one of the RTP slot's.
    EXPECT_EQ((Strings{Answer(4) + ", error unsupported"}),
              Ioctl(4, [](LGCP::IoctlParams::Ref p) { p.select_ss7RqBSN(); }));
}

TEST_F(RadioSlotsTest, TheFarEndsReportsAndItsLossReachTheController)
{
    CreateEd137(4);
    Messages();
    RtpExtModel::Session const* s = ExtSession(4);
    ASSERT_NE(nullptr, s);
    // An empty return means the model took the delivery.
    EXPECT_EQ("", ext->deliver(s->open, 0xC0000201, 0x11, std::string("\x20\x00\x00\x00", 4)));
    // One virtual millisecond lets the control read the content and report it.
    runFor(1);
    Strings signals = SignalTexts();
    ASSERT_EQ(1u, signals.size());
    EXPECT_EQ(0u, signals[0].find("rtpExt : { status ed-137 : ")) << signals[0];
    EXPECT_NE(std::string::npos, signals[0].find("session-addr \"192.0.2.1\", session-ssrc 17")) << signals[0];
    // Silent for the keepalive period times its multiplier: one abort, and the slot stays.
    runFor(5000);
    EXPECT_EQ(Strings{"abort : 151"}, SignalTexts());
    EXPECT_NE(nullptr, At(4));
}

TEST_F(RadioSlotsTest, ACodecChangeBindsTheNewExtensionSessionToTheSlotsOwnSession)
{
    CreateEd137(4);
    // Kept to show that the codec change opens a new extension session.
    unsigned const first = ExtSession(4)->open;
    // Other sessions take the low descriptor numbers, the one the factory closed among them.
    std::vector<Fd> others;
    // These take the lowest free numbers, among them any the factory closed, so a stale number
    // would point at one of them.
    for (int i = 0; i < 4; ++i)
        others.emplace_back(Board::open(GetRtpDevName(), O_RDONLY | O_CLOEXEC));
    Board::Sim::Core::instance().trace().clear();
    EXPECT_EQ((Strings{Answer(4) + ", success"}), EncoderMode(4, LGCP::CodecMode::ulaw));
    ASSERT_NE(nullptr, ExtSession(4));
    // A new extension open, bound to the open now behind the slot and not to one of the others.
    EXPECT_NE(first, ExtSession(4)->open);
    EXPECT_EQ(RtpOpen(4), ExtSession(4)->rtp);
    EXPECT_EQ(0, Sessions().at(0).params.tx_pt);

    // Stopped before the RTP restart, set up again after it.
    Strings order;
    // `what + 6` skips "ioctl ", leaving the word; each trace line is matched against each word in
    // turn.
    for (std::string const& line : Board::Sim::Core::instance().trace().lines()) {
        for (char const* what : {"ioctl 0x20004502", "ioctl 0x2000520B", "ioctl 0xC02C5200", "ioctl 0xC0144500",
                                 "ioctl 0xC0084501"})
            if (line.find(what) != std::string::npos)
                order.push_back(what + 6);
    }
    // The binding is ended first, then the two RTP requests, then the open's two requests in the
    // order the control test shows.
    EXPECT_EQ((Strings{"0x20004502", "0x2000520B", "0xC02C5200", "0xC0144500", "0xC0084501"}), order);
}

TEST_F(RadioSlotsTest, ACodecChangeThatChangesNothingStillCyclesTheExtensionSession)
{
    CreateVorn(4);
    unsigned const first = ExtSession(4)->open;
    // The same codec still restarts the extension session with a new open.
    EXPECT_EQ((Strings{Answer(4) + ", success"}), EncoderMode(4, LGCP::CodecMode::alaw));
    ASSERT_NE(nullptr, ExtSession(4));
    EXPECT_NE(first, ExtSession(4)->open);
    EXPECT_EQ(RtpOpen(4), ExtSession(4)->rtp);
}

TEST_F(RadioSlotsTest, AFailedCodecChangeLeavesTheExtensionSessionStopped)
{
    CreateVorn(4);
    // The RTP restart fails, so the extension session stopped before it is not started again.
    FailOn(GetRtpDevName(), Fault::Request, Board::RTP_BEGIN_SESSION, EIO);
    Strings const out = EncoderMode(4, LGCP::CodecMode::ulaw);
    // Only the last message is checked: the answer comes after any others.
    EXPECT_EQ(Answer(4) + ", error unsupported", out.back());
    EXPECT_EQ(-1, Radio(4)->GetRadioControl()->GetExtFd());
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(ext->sessions().empty());
}

TEST_F(RadioSlotsTest, ARefusedRebindIsTheAnswerToTheCodecChange)
{
    CreateVorn(4);
    FailOn("/dev/rtp_ext", Fault::Request, Board::RTP_EXT_ATTACH, EIO);
    // The refused bind is the answer, though the RTP restart to ulaw (tx type 0) went through.
    EXPECT_EQ((Strings{Answer(4) + ", error unsupported"}), EncoderMode(4, LGCP::CodecMode::ulaw));
    EXPECT_EQ(0, Sessions().at(0).params.tx_pt);
}

TEST_F(RadioSlotsTest, RtpInputFollowsTheSquelchAtTheControllersIoctls)
{
    // With transmission depending on squelch, RTP input follows the squelch reports, not the
    // connection.
    Create(4, testsupport::ed137Status(TERM::ED137RadioPTT::ptt_off, TERM::ED137RadioSQU::squ_off, std::nullopt,
                                       [](TERM::ED137RadioResponse::Ref r) { r.set_transmission_depend_on_squ(true); }));
    // A map slot on bus 1, channel 5, to connect the radio slot to.
    Command(8, [](LGCP::Command::Ref c) {
        LGCP::MapParams::Ref p = c.select_create().select_map();
        p.set_transmitter().set_bus(1);
        p.ref_transmitter().set_channel(5);
    });
    EXPECT_EQ((Strings{Answer(8) + ", success"}), Connect(8, 4));
    // Connecting alone does not turn the input on.
    EXPECT_EQ(0u, rtp->count(Board::RTP_INPUT_ON));
    auto squ = [](TERM::ED137RadioSQU::NamedNumber v) {
        return testsupport::ed137Command("192.0.2.7", true, TERM::ED137RadioPTT::ptt_off, v);
    };
    RadioCommand(4, squ(TERM::ED137RadioSQU::squ_on));
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_ON));
    EXPECT_TRUE(Sessions().at(0).input);
    // A repeated squelch-on, and a tone ioctl, send no further input request.
    RadioCommand(4, squ(TERM::ED137RadioSQU::squ_on));
    Ioctl(4, [](LGCP::IoctlParams::Ref p) { p.select_activateWaitTone(); });
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_ON));
    EXPECT_EQ(0u, rtp->count(Board::RTP_INPUT_OFF));
    RadioCommand(4, squ(TERM::ED137RadioSQU::squ_off));
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_OFF));
    EXPECT_FALSE(Sessions().at(0).input);
    // A repeated squelch-off sends no second input-off.
    RadioCommand(4, squ(TERM::ED137RadioSQU::squ_off));
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_OFF));
}

TEST_F(RadioSlotsTest, WithoutSquelchDependenceASourceSwitchesTheInput)
{
    CreateEd137(4);
    Command(8, [](LGCP::Command::Ref c) {
        LGCP::MapParams::Ref p = c.select_create().select_map();
        p.set_transmitter().set_bus(1);
        p.ref_transmitter().set_channel(5);
    });
    EXPECT_EQ((Strings{Answer(8) + ", success"}), Connect(8, 4));
    // Without squelch dependence, the connection turns the input on.
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_ON));
    RadioCommand(4, testsupport::ed137Command("192.0.2.7", true, TERM::ED137RadioPTT::ptt_off));
    // A radio command does not turn it off.
    EXPECT_EQ(0u, rtp->count(Board::RTP_INPUT_OFF));
}

TEST_F(RadioSlotsTest, DestroyStopsTheExtensionSessionAndNoTickComesAfter)
{
    CreateEd137(4);
    unsigned const open = ExtSession(4)->open;
    Board::Sim::Core::instance().trace().clear();
    Destroy(4);
    EXPECT_EQ(nullptr, At(4));
    bool detached = false;
    // Any line with the request word shows the binding was ended.
    for (std::string const& line : Board::Sim::Core::instance().trace().lines())
        detached = detached || line.find("ioctl 0x20004502") != std::string::npos;
    EXPECT_TRUE(detached);
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(nullptr, ext->session(open));
    Messages();
    // 10000 ms is past the keepalive abort time; with the control gone, no tick sends a signal.
    runFor(10000);
    EXPECT_TRUE(SignalTexts().empty());
}

// ---------------------------------------------------------------- the codec counts

TEST_F(RadioSlotsTest, QueryCarriesTheVoiceCounts)
{
    // Counts per codec from the voice model; both radio factories report them unchanged.
    voice->counts = {{Board::VOICE_CODEC_G729, 12}, {Board::VOICE_CODEC_G723, 6}, {Board::VOICE_CODEC_G711, 30},
                     {Board::VOICE_CODEC_G711_MCC, 2}, {Board::VOICE_CODEC_UNIVERSAL, 8}};
    for (RtpRadioFactory* f : {static_cast<RtpRadioFactory*>(RtpVORNFactory::instance()),
                               static_cast<RtpRadioFactory*>(RtpED137Factory::instance())}) {
        LGCP::Resources r;
        f->Query(r);
        EXPECT_EQ(12, r.get_rtp_g729().getValue());
        EXPECT_EQ(6, r.get_rtp_g723().getValue());
        EXPECT_EQ(30, r.get_rtp_g711().getValue());
        EXPECT_EQ(2, r.get_rtp_g711mcc().getValue());
        EXPECT_EQ(8, r.get_universal().getValue());
    }
    std::ostringstream vorn, ed137;
    RtpVORNFactory::instance()->PutHeader(vorn);
    RtpED137Factory::instance()->PutHeader(ed137);
    // The header shows G723, G729, G711 and universal in that order (6, 12, 30, 8); the MCC count
    // is not shown.
    EXPECT_EQ("rtp ext VORN[6,12,30,8]: ", vorn.str());
    EXPECT_EQ("rtp ext ED137[6,12,30,8]: ", ed137.str());
}

TEST_F(RadioSlotsTest, QueryWithoutTheVoiceDeviceGivesZeros)
{
    // With the voice device unopenable, every count is zero and the open failure is logged.
    FailOn(GetVoiceDevName(), Fault::Open, 0, ENOENT);
    LGCP::Resources r;
    RtpVORNFactory::instance()->Query(r);
    EXPECT_EQ(0, r.get_rtp_g729().getValue());
    EXPECT_EQ(0, r.get_universal().getValue());
    EXPECT_NE(std::string::npos, err->Take().find("device \"/dev/voice\" open fail: No such file or directory"));
}

} // namespace
