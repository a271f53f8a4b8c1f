// RTP slots and their factory, driven through the slot table on a controller server of the
// test's own, on the simulated "/dev/rtp" and "/dev/voice": the session record the driver gets,
// refused creates (payload, addresses, ports, driver refusals) that leave nothing open, the
// RTCP SDES and BYE caught on a loopback socket, the stream hooks, PD events, payload restarts,
// the tone and DSP events of the slot's channel and the codec counts of the resource report.

#include "tests/board/fault_case.h"
#include "tests/slots/bus_slots_support.h"
#include "tests/slots/rtp_support.h"

#include "slots/map.h"
#include "slots/rtp.h"

#include "asn1/printer.h"
#include "board/device_names.h"
#include "board/dsp.h"
#include "board/rtp.h"
#include "board/sim/dsp.h"
#include "board/sim/dtmf.h"
#include "board/sim/rtp.h"
#include "board/sim/voice.h"
#include "hardware/dsproc_receiver.h"
#include "hardware/tonec_receiver.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;
using Board::Sim::RtpModel;

// Renders bytes as spaced upper-case hex pairs, the form the wire checks below compare against.
std::string hexOf(std::string const& bytes) { return testsupport::hex(bytes.data(), bytes.size()); }

// Counts the entries of /proc/self/fd. The total includes the directory's own "." and ".." entries
// and the descriptor opendir holds while reading, so it is only meaningful as a before-and-after
// difference. It returns 0 when the folder cannot be opened.
int openDescriptors()
{
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dir && ::readdir(dir))
        ++n;
    if (dir)
        ::closedir(dir);
    return n;
}

using rtptest::Catcher;
using rtptest::freeRtpPort;

using Build = std::function<void(LGCP::CreateRtpParams::Ref)>;

// Fixture for every RTP test. Each test gets fresh simulated "/dev/rtp" and "/dev/voice" models
// and its own free local port. Slot commands go through the shared slot-table helpers of
// DeviceSlotsTest.
class RtpTest : public DeviceSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        // Touching both singletons makes the map and RTP factories exist before the first create
        // reaches the slot table.
        MapFactory::instance();
        RtpFactory::instance();
    }

    // The simulator core owns the models; `rtp` and `voice` keep raw pointers. They stay valid
    // only until that device's model is replaced, which is why the negative-channel test reassigns
    // `rtp` itself.
    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        auto fresh = std::make_unique<RtpModel>();
        rtp = fresh.get();
        Board::Sim::Core::instance().setModel(GetRtpDevName(), std::move(fresh));
        auto voiceModel = std::make_unique<Board::Sim::VoiceModel>();
        voice = voiceModel.get();
        Board::Sim::Core::instance().setModel(GetVoiceDevName(), std::move(voiceModel));
        // A port found free now, used as the session's local port in every default create.
        localPort = freeRtpPort();
    }


    // An A-law session to 127.0.0.1:`remotePort` from 127.0.0.1:`localPort`, changed by `build`.
    Strings Create(int slot, unsigned remotePort, Build const& build = nullptr)
    {
        // The lambda captures by reference, so `remotePort` and `build` are used while Command
        // runs, not after. `build` runs last, so it can override or omit any default set before
        // it, including the local host.
        return Command(slot, [&](LGCP::Command::Ref c) {
            LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
            TERM::RtpParams::Ref codec = p.set_codecRTP();
            codec.set_payload(TERM::Payload::ptG711_Alaw);
            codec.set_dhost().set_iaddr("127.0.0.1");
            codec.ref_dhost().set_port(remotePort);
            codec.set_shost().set_iaddr("127.0.0.1");
            codec.ref_shost().set_port(localPort);
            p.set_txPayload(TERM::Payload::ptG711_Alaw);
            p.set_rxPayload(TERM::Payload::ptG711_Alaw);
            if (build)
                build(p);
        });
    }

    Strings Ioctl(int slot, std::function<void(LGCP::IoctlParams::Ref)> const& build)
    {
        return Command(slot, [&](LGCP::Command::Ref c) { build(c.select_ioctl()); });
    }

    // Null when slot `n` is empty or holds a slot of another kind.
    RtpSlot* Rtp(unsigned n) { return dynamic_cast<RtpSlot*>(At(n)); }

    // A shared-bus channel (slot 8) made the source of the slot; the answer to the connect.
    Strings ConnectSource(int slot)
    {
        // Slot 8 is created anew as a map slot transmitting from bus 1, channel 5. Connect(8,
        // slot) then makes it the source of the RTP slot, so the returned answer is slot 8's, as
        // the tests expect with Answer(8).
        Command(8, [](LGCP::Command::Ref c) {
            LGCP::MapParams::Ref p = c.select_create().select_map();
            p.set_transmitter().set_bus(1);
            p.ref_transmitter().set_channel(5);
        });
        return Connect(8, static_cast<unsigned>(slot));
    }

    // A snapshot of the sessions the simulated engine has begun and not ended; indexing it twice
    // builds it twice.
    std::vector<RtpModel::Session> Sessions() const { return rtptest::begunSessions(*rtp); }

    // Arms a fault on "/dev/rtp" for the given kind and request word; by default it fires once.
    static void Fail(Fault::Kind kind, Board::RequestWord word, int error, int times = 1)
    {
        FailOn(GetRtpDevName(), kind, word, error, times);
    }

    // A PD event of the session on the slot's channel; false when the engine does not take it.
    bool EmitPd(std::int32_t value, std::int32_t timeout)
    {
        // The channel is defaultFirstChannel because the first session of a test is granted that
        // channel, as RecordOfEveryOption checks.
        Board::rtp_event_record e;
        e.type = Board::RTP_EVENT_PD;
        e.value = value;
        e.timeout = timeout;
        return rtp->emit(RtpModel::defaultFirstChannel, e);
    }

    // Set in SetUp, replaced by ANegativeChannelIsRefusedAndLaterErrorLinesStillCome.
    RtpModel* rtp = nullptr;
    Board::Sim::VoiceModel* voice = nullptr;
    unsigned localPort = 0;
};

// ---------------------------------------------------------------- the session record

struct CodecCase {
    char const* name;
    // The session payload goes in codecRTP; tx and rx are the per-direction payloads of the
    // create.
    TERM::Payload::NamedNumber session, tx, rx;
    // The RTP payload type numbers expected in the session record for transmit and receive.
    int txPt, rxPt;
};

void PrintTo(CodecCase const& c, std::ostream* os)
{
    *os << c.name;
}

class RtpCodecTest : public RtpTest, public ::testing::WithParamInterface<CodecCase> {};

// The cases show the rule: a G.711 direction payload replaces the session payload in its
// direction. For example, alaw_tx_ulaw gives tx 0 while rx stays 8. A different low-rate codec in
// one direction falls back to the session payload: g729_tx_g723_ignored gives 18 both ways.
TEST_P(RtpCodecTest, PayloadTypesOfBothDirections)
{
    CodecCase const& c = GetParam();
    Strings const out = Create(10, 30000, [&](LGCP::CreateRtpParams::Ref p) {
        p.ref_codecRTP().set_payload(c.session);
        p.set_txPayload(c.tx);
        p.set_rxPayload(c.rx);
    });
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(Answer(10) + ", success", out[0]);
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(c.txPt, Sessions()[0].params.tx_pt);
    EXPECT_EQ(c.rxPt, Sessions()[0].params.rx_pt);
}

using P = TERM::Payload;
INSTANTIATE_TEST_SUITE_P(
    Codecs, RtpCodecTest,
    ::testing::Values(CodecCase{"alaw", P::ptG711_Alaw, P::ptG711_Alaw, P::ptG711_Alaw, 8, 8},
                      CodecCase{"alaw_tx_ulaw", P::ptG711_Alaw, P::ptG711_Ulaw, P::ptG711_Alaw, 0, 8},
                      CodecCase{"alaw_rx_g729_ignored", P::ptG711_Alaw, P::ptG711_Alaw, P::ptG729, 8, 8},
                      CodecCase{"ulaw_rx_alaw", P::ptG711_Ulaw, P::ptG711_Ulaw, P::ptG711_Alaw, 0, 8},
                      CodecCase{"g729_tx_g723_ignored", P::ptG729, P::ptG723, P::ptG729, 18, 18},
                      CodecCase{"g729_tx_ulaw", P::ptG729, P::ptG711_Ulaw, P::ptG729, 0, 18},
                      CodecCase{"g723", P::ptG723, P::ptG723, P::ptG723, 4, 4},
                      CodecCase{"mcc_alaw", P::ptG711mcc_Alaw, P::ptG711mcc_Alaw, P::ptG711mcc_Alaw, 136, 136},
                      CodecCase{"mcc_ulaw", P::ptG711mcc_Ulaw, P::ptG711mcc_Ulaw, P::ptG711mcc_Ulaw, 128, 128},
                      CodecCase{"g728", P::ptG728, P::ptG728, P::ptG728, 15, 15}),
    [](::testing::TestParamInfo<CodecCase> const& info) { return std::string(info.param.name); });

TEST_F(RtpTest, RecordOfEveryOption)
{
    Create(3, 30000, [](LGCP::CreateRtpParams::Ref p) {
        TERM::RtpParams::Ref codec = p.ref_codecRTP();
        codec.ref_dhost().set_iaddr("192.0.2.200");
        codec.ref_shost().set_iaddr("10.1.2.3");
        codec.set_pfactor(3);
        codec.set_vad(true);
        codec.set_crate(7);
        codec.set_ssrc(0xFEDCBA98u);
        codec.set_ttl(64);
        codec.set_qos_dscp(TERM::IpQoSDSCP::ef);
    });
    ASSERT_EQ(1u, Sessions().size());
    Board::rtp_connection_params const p = Sessions()[0].params;
    EXPECT_EQ(0xC00002C8u, p.dst_ip);
    EXPECT_EQ(30000, p.dst_port);
    EXPECT_EQ(0x0A010203u, p.src_ip);
    EXPECT_EQ(localPort, p.src_port);
    EXPECT_EQ(3, p.packet_factor);
    EXPECT_EQ(1, p.vad);
    // The record keeps crate only as on or off: 7 becomes 1 here, and 0 stays 0 in the test below.
    EXPECT_EQ(1, p.crate);
    EXPECT_EQ(0xFEDCBA98u, p.ssrc);
    EXPECT_EQ(64u, p.ttl);
    // The EF code point 46, shifted left two bits into the TOS byte, gives 184.
    EXPECT_EQ(184, p.tos);
    // The first session of the test takes the engine's first channel.
    EXPECT_EQ(RtpModel::defaultFirstChannel, Sessions()[0].tdm);
}

// Without a local host, the source address is 0 and the source port falls back to the remote port.
// Without a DSCP, tos is -1 rather than 0.
TEST_F(RtpTest, RecordDefaultsWithoutOptions)
{
    Create(3, 30000, [](LGCP::CreateRtpParams::Ref p) {
        p.ref_codecRTP().omit_shost();
        p.ref_codecRTP().set_crate(0);
    });
    ASSERT_EQ(1u, Sessions().size());
    Board::rtp_connection_params const p = Sessions()[0].params;
    EXPECT_EQ(0u, p.src_ip);
    EXPECT_EQ(30000, p.src_port); // the remote port, without a local one
    EXPECT_EQ(0, p.packet_factor);
    EXPECT_EQ(0, p.vad);
    EXPECT_EQ(0, p.crate);
    EXPECT_EQ(0u, p.ttl);
    EXPECT_EQ(-1, p.tos);
}

TEST_F(RtpTest, SessionsWithoutSsrcGetDifferentOnes)
{
    Create(3, 30000);
    Create(4, 30002);
    ASSERT_EQ(2u, Sessions().size());
    // Neither create sets an SSRC, so each session draws its own. The second session also gets a
    // channel of its own while the first still holds one.
    EXPECT_NE(Sessions()[0].params.ssrc, Sessions()[1].params.ssrc);
    EXPECT_NE(Sessions()[0].tdm, Sessions()[1].tdm);
}

// ---------------------------------------------------------------- refused creates

struct RefusedCase {
    char const* name;
    Build build;
    char const* line; // on the log or error stream
};

void PrintTo(RefusedCase const& c, std::ostream* os)
{
    *os << c.name;
}

class RtpRefusedTest : public RtpTest, public ::testing::WithParamInterface<RefusedCase> {};

// Every refused create must answer with an error, fill no slot, begin no session and leave the
// process with as many descriptors as before. It must also write the case's line to the log or the
// error stream.
TEST_P(RtpRefusedTest, NothingLeftOpen)
{
    RefusedCase const& c = GetParam();
    int const before = openDescriptors();
    Strings const out = Create(5, 30000, c.build);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(std::string::npos, out[0].find(Answer(5) + ", error")) << out[0];
    EXPECT_EQ(nullptr, At(5));
    EXPECT_TRUE(Sessions().empty());
    // Reaping lets the simulator finish releasing closed channels before the second count, so the
    // count sees only what the slot kept.
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(before, openDescriptors());
    // Both streams are taken: some refusals are logged and others go to the error stream.
    std::string const text = log->Take() + err->Take();
    EXPECT_NE(std::string::npos, text.find(c.line)) << text;
}

// Helpers that build one override each, so a case states only the field it breaks.
Build payload(TERM::Payload::NamedNumber p)
{
    return [p](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().set_payload(p); };
}
Build remoteAddress(char const* text)
{
    return [text](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().ref_dhost().set_iaddr(text); };
}
Build localAddress(char const* text)
{
    return [text](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().ref_shost().set_iaddr(text); };
}

// The address cases show parsing is strict dotted-quad only. Names, empty text, an octet of 256,
// the short form "10.1", hex and trailing spaces are all refused. Port 65535 is refused because
// its RTCP port would be 65536. In remote_port_wraps the local host is omitted, so the local port
// falls back to the remote 65535 too. A remote port of 0 is what the simulated engine refuses at
// begin session.
INSTANTIATE_TEST_SUITE_P(
    Refused, RtpRefusedTest,
    ::testing::Values(
        RefusedCase{"r2s", payload(P::ptR2S), "rtp do not created: payload ptR2Snot found"},
        RefusedCase{"reserved", payload(P::reserv_3), "rtp do not created: payload reserv-3not found"},
        RefusedCase{"t38", payload(P::ptT38_UDP_TL), "rtp do not created: payload ptT38-UDP-TLnot found"},
        RefusedCase{"remote_name", remoteAddress("gateway"), "rtp do not created: bad address \"gateway\""},
        RefusedCase{"remote_empty", remoteAddress(""), "rtp do not created: bad address \"\""},
        RefusedCase{"remote_octet_too_big", remoteAddress("10.0.0.256"), "bad address \"10.0.0.256\""},
        RefusedCase{"remote_short_form", remoteAddress("10.1"), "bad address \"10.1\""},
        RefusedCase{"remote_hex", remoteAddress("0x7f.0.0.1"), "bad address \"0x7f.0.0.1\""},
        RefusedCase{"remote_trailing", remoteAddress("10.0.0.1 "), "bad address \"10.0.0.1 \""},
        RefusedCase{"local_bad", localAddress("1.2.3.4.5"), "bad address \"1.2.3.4.5\""},
        RefusedCase{"remote_port_wraps",
                    [](LGCP::CreateRtpParams::Ref r) {
                        r.ref_codecRTP().ref_dhost().set_port(65535);
                        r.ref_codecRTP().omit_shost();
                    },
                    "rtp do not created: port 65535 leaves no RTCP port"},
        RefusedCase{"local_port_wraps",
                    [](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().ref_shost().set_port(65535); },
                    "rtp do not created: port 65535 leaves no RTCP port"},
        RefusedCase{"begin_refused",
                    [](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().ref_dhost().set_port(0); },
                    "begin session fail !!! "}),
    [](::testing::TestParamInfo<RefusedCase> const& info) { return std::string(info.param.name); });

// A radio create is answered with an error before the RTP factory logs that it creates anything,
// so no session is begun.
TEST_F(RtpTest, RadioRequestIsNotOurs)
{
    Strings const out = Create(5, 30000, [](LGCP::CreateRtpParams::Ref r) { r.ref_codecRTP().set_radio(); });
    ASSERT_FALSE(out.empty());
    EXPECT_NE(std::string::npos, out[0].find("error")) << out[0];
    EXPECT_EQ(std::string::npos, log->Take().find("do create rtp"));
    EXPECT_TRUE(Sessions().empty());
}

// The open fault fires before any channel exists, so nothing is left to reap before the count.
TEST_F(RtpTest, DeviceThatDoesNotOpen)
{
    Fail(Fault::Open, 0, ENODEV);
    int const before = openDescriptors();
    Create(5, 30000);
    EXPECT_EQ(nullptr, At(5));
    EXPECT_EQ(before, openDescriptors());
    EXPECT_NE(std::string::npos, err->Take().find("device \"/dev/rtp\" open fail: No such device"));
}

// The session was begun before the channel request failed; it must be ended, not left behind with
// its descriptor.
TEST_F(RtpTest, ChannelRefusedEndsTheSession)
{
    Fail(Fault::Request, Board::RTP_ADD_CHANNEL, ENOSPC);
    int const before = openDescriptors();
    Create(5, 30000);
    EXPECT_EQ(nullptr, At(5));
    Board::Sim::Core::instance().reap();
    EXPECT_EQ(before, openDescriptors());
    EXPECT_TRUE(Sessions().empty());
    EXPECT_NE(std::string::npos, err->Take().find("add channel fail !!!"));
}

// The engine, granting every channel it hands out as a negative number, as a broken driver
// might.
class NegativeChannelRtp : public RtpModel {
public:
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        long const result = RtpModel::onRequest(ch, word, arg);
        // Only on success: it overwrites the first four bytes of the record, where the granted
        // channel is returned, with -3 big-endian. An already failed request passes through
        // untouched.
        if (word == Board::RTP_ADD_CHANNEL && result >= 0)
            Board::store32be(static_cast<std::uint8_t*>(arg.record), static_cast<std::uint32_t>(-3));
        return result;
    }
};

TEST_F(RtpTest, ANegativeChannelIsRefusedAndLaterErrorLinesStillCome)
{
    auto model = std::make_unique<NegativeChannelRtp>();
    rtp = model.get();
    Board::Sim::Core::instance().setModel(GetRtpDevName(), std::move(model));
    Strings const out = Create(5, 30000);
    ASSERT_FALSE(out.empty());
    EXPECT_NE(std::string::npos, out[0].find(Answer(5) + ", error")) << out[0];
    EXPECT_EQ(nullptr, At(5));
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(Sessions().empty()) << "the refused session is ended";
    // After the refusal's error line, std::cerr must still be writable and its next line must
    // still reach the captured stream.
    std::cerr << "a later error line" << std::endl;
    EXPECT_TRUE(std::cerr.good());
    std::string const text = err->Take();
    // The refusal line names the negative channel and ends with a newline, so the later line is
    // not run into it.
    EXPECT_NE(std::string::npos, text.find("add channel fail !!! (negative channel -3)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("a later error line\n")) << text;
}

// ---------------------------------------------------------------- RTCP on the wire

TEST_F(RtpTest, SdesAtCreateAndByeAtDestroyOnTheWire)
{
    // Catcher listens on loopback; its RTP port is the create's remote port, and the RTCP packets
    // arrive at the port after it.
    Catcher peer;
    Create(7, peer.rtpPort(), [](LGCP::CreateRtpParams::Ref p) { p.ref_codecRTP().set_ssrc(0x01020304u); });
    ASSERT_NE(nullptr, At(7));
    // CNAME "Quarvik Halvoreth", EMAIL and PHONE empty.
    EXPECT_EQ("81 CA 00 07 01 02 03 04 01 11 51 75 61 72 76 69 6B 20 48 61 6C 76 6F 72 65 74 68 03 00 04 00 00",
              hexOf(peer.Next()));
    // An empty Next means no further packet came: the create sends exactly one SDES.
    EXPECT_EQ("", peer.Next());
    Destroy(7);
    // At destroy exactly one BYE follows, carrying the same SSRC and a reason text.
    EXPECT_EQ("81 CB 00 04 01 02 03 04 0B 73 65 73 73 69 6F 6E 20 65 6E 64", hexOf(peer.Next()));
    EXPECT_EQ("", peer.Next());
}

TEST_F(RtpTest, RandomSsrcIsTheSameInSdesAndBye)
{
    Catcher peer;
    Create(7, peer.rtpPort());
    ASSERT_EQ(1u, Sessions().size());
    std::uint32_t const ssrc = Sessions()[0].params.ssrc;
    std::string const sdes = peer.Next();
    ASSERT_EQ(32u, sdes.size());
    // The sizes match the fixed SDES and BYE of the test above, and bytes 4 to 7 of each packet
    // hold the SSRC. A drawn SSRC must therefore be the one both packets carry.
    EXPECT_EQ(ssrc, Board::load32be(reinterpret_cast<std::uint8_t const*>(sdes.data()) + 4));
    Destroy(7);
    std::string const bye = peer.Next();
    ASSERT_EQ(20u, bye.size());
    EXPECT_EQ(ssrc, Board::load32be(reinterpret_cast<std::uint8_t const*>(bye.data()) + 4));
}

// ---------------------------------------------------------------- streams and teardown

TEST_F(RtpTest, CreateReportsBothStreamsOnItsChannel)
{
    // Create answers with success first, then reports both streams active on the session's
    // channel, transmitter before receiver.
    Strings const out = Create(7, 30000);
    std::string const ch = std::to_string(RtpModel::defaultFirstChannel);
    EXPECT_EQ((Strings{Answer(7) + ", success", Signal(7, "transmitter active " + ch),
                       Signal(7, "receiver active " + ch)}),
              out);
}

TEST_F(RtpTest, DestroyTearsDownAndSwitchesTheChannelOff)
{
    Create(7, 30000);
    hal->Take();
    // The create's hardware lines and request trace are dropped, so only what the destroy causes
    // is checked.
    Board::Sim::Core::instance().trace().clear();
    Destroy(7);
    // The requests of the teardown, in the order the driver got them.
    Strings words;
    auto const& lines = Board::Sim::Core::instance().trace().lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // From a trace line such as "... /dev/rtp#... ioctl 0x2000520A ...", the 10 characters
        // after the six of "ioctl " are the request word with its "0x".
        std::size_t const at = lines[i].find("ioctl 0x");
        if (lines[i].find("/dev/rtp#") != std::string::npos && at != std::string::npos)
            words.push_back(lines[i].substr(at + 6, 10));
    }
    // The teardown sends four requests in this order. The event reset is sent exactly once, and
    // the slot's channel is switched off on the switch.
    EXPECT_EQ((Strings{"0x2000520A", "0x20005203", "0x2000520B", "0x8004520D"}), words);
    EXPECT_EQ(1u, rtp->count(Board::RTP_RESET_EVENT));
    EXPECT_EQ((Strings{"disable " + std::to_string(RtpModel::defaultFirstChannel)}), hal->Take());
}

TEST_F(RtpTest, SourceSwitchesTheInput)
{
    Create(7, 30000);
    EXPECT_EQ((Strings{Answer(8) + ", success"}), ConnectSource(7));
    ASSERT_EQ(1u, Sessions().size());
    // Connecting a source turns the session's input on in both the engine and the slot;
    // disconnecting turns it off in both.
    EXPECT_TRUE(Sessions()[0].input);
    EXPECT_TRUE(Rtp(7)->isInputOn());
    Command(7, [](LGCP::Command::Ref c) { c.select_disconnect(); });
    EXPECT_FALSE(Sessions()[0].input);
    EXPECT_FALSE(Rtp(7)->isInputOn());
}

// With transmission depending on squelch, connecting a source leaves the input alone, but a
// disconnect still sends RTP_INPUT_OFF.
TEST_F(RtpTest, SquelchDependentInputIsOnlySwitchedOff)
{
    Create(7, 30000);
    Rtp(7)->setTransmissionDependOnSQU(true);
    EXPECT_EQ((Strings{Answer(8) + ", success"}), ConnectSource(7));
    EXPECT_EQ(0u, rtp->count(Board::RTP_INPUT_ON));
    Command(7, [](LGCP::Command::Ref c) { c.select_disconnect(); });
    EXPECT_EQ(1u, rtp->count(Board::RTP_INPUT_OFF));
}

// ---------------------------------------------------------------- PD events

TEST_F(RtpTest, PdEventsReachTheController)
{
    Create(7, 30000);
    // Drains the create's messages so the next command returns only its own answer.
    Messages();
    EXPECT_EQ((Strings{Answer(7) + ", success"}), Ioctl(7, [](LGCP::IoctlParams::Ref p) {
                  p.select_pd_enable().set_timeout(3000);
              }));
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_TRUE(Sessions()[0].pd);
    EXPECT_EQ(3000, Sessions()[0].pdTimeout);
    EXPECT_NE(std::string::npos, log->Take().find("rtp[16384]: RTP SET EVENT PD timeout=3000"));

    // The event is emitted on the session's channel; runFor lets the loop read it from the watched
    // descriptor and signal the controller. A PD event is logged as type 1.
    ASSERT_TRUE(EmitPd(1, 3000));
    runFor(10);
    EXPECT_EQ((Strings{"rtp : pd : { value 1, timeout 3000 }"}), SignalTexts());
    EXPECT_NE(std::string::npos, log->Take().find("rtp[16384]: rtp event:  type=1"));

    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_disable(); }));
    EXPECT_FALSE(Sessions()[0].pd);
}

TEST_F(RtpTest, OtherEventTypesAreIgnored)
{
    Create(7, 30000);
    Messages();
    Board::rtp_event_record e;
    // Type 5 is not the PD type, which is logged as 1, so it is read and dropped without a signal.
    e.type = 5;
    Board::Sim::Core::instance().inject(GetRtpDevName(), Board::packed(e));
    runFor(10);
    EXPECT_TRUE(SignalTexts().empty());
}

class RtpBrokenEventsTest : public RtpTest, public ::testing::WithParamInterface<FaultCase> {};

// Once reading events fails, the slot must stop watching the descriptor after one error line. The
// loop must not spin on it, no signal may come out, and the session, with PD still on, must be
// untouched and still destroyable.
TEST_P(RtpBrokenEventsTest, EndTheEventWatchOnceAndTheSessionGoesOn)
{
    FaultCase const& c = GetParam();
    Create(7, 30000);
    Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(3000); });
    Messages();
    err->Take();
    Fail(c.kind, 0, c.error, -1);
    ASSERT_TRUE(EmitPd(1, 0));
    // The waits counted from here are the loop's polls during the second of virtual time.
    std::size_t const polls = VirtualTime::waits.size();
    {
        // Caps the polls of this block at 100, so a watch left on a broken descriptor fails the
        // count below instead of running on.
        VirtualTime::PollBound bound(100);
        runFor(1000);
    }
    // A handful of passes in a second: the broken descriptor is not polled again and again.
    EXPECT_LT(VirtualTime::waits.size() - polls, 10u);
    // Exactly one error line, the case's, is written for the failure.
    EXPECT_EQ(std::string("rtp[16384]: ") + c.line + "\n", err->Take());
    EXPECT_EQ(-1, Rtp(7)->watchedFd());
    EXPECT_TRUE(SignalTexts().empty());
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_TRUE(Sessions()[0].pd) << "the session itself is left as it is";
    EXPECT_EQ((Strings{Answer(7) + ", success"}), Destroy(7));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, RtpBrokenEventsTest,
    ::testing::ValuesIn(readerEnds("fail to read from rtp: short record of 0 bytes",
                                   "fail to read from rtp: Input/output error",
                                   "rtp device failed, events no longer read")),
    faultCaseName);

// The driver refusing RTP_SET_EVENT is answered as unsupported, and the errno text is logged.
TEST_F(RtpTest, RefusedPdRequestIsUnsupported)
{
    Create(7, 30000);
    Messages();
    Fail(Fault::Request, Board::RTP_SET_EVENT, EIO);
    Strings const out = Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(10); });
    EXPECT_EQ((Strings{Answer(7) + ", error unsupported"}), out);
    EXPECT_NE(std::string::npos,
              err->Take().find("rtp[16384]: RTP SET EVENT PD fail: errno=\"Input/output error\""));
}

// ---------------------------------------------------------------- payload restarts

TEST_F(RtpTest, SameEncoderModeTouchesNothing)
{
    Create(7, 30000);
    Messages();
    // Asking for the encoder mode already in use must not begin a new session; the begin count
    // before and after must match.
    unsigned long const begins = rtp->count(Board::RTP_BEGIN_SESSION);
    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::alaw); }));
    EXPECT_EQ(begins, rtp->count(Board::RTP_BEGIN_SESSION));
    std::string const text = log->Take();
    EXPECT_NE(std::string::npos, text.find("rtp[16384]: do restart RTP session (change tx payload):")) << text;
    EXPECT_NE(std::string::npos, text.find(" - Nothing to do\n")) << text;
}

// An encoder-mode change restarts the session with the new transmit payload, μ-law here, while the
// receive payload stays A-law. The event watch moves to the new session's descriptor.
TEST_F(RtpTest, EncoderModeRestartsOnTheSameChannelAndMovesTheEventWatch)
{
    Create(7, 30000);
    Messages();
    // The descriptor of the first session's event watch, kept to check it was a real one.
    int const oldWatch = Rtp(7)->watchedFd();
    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::ulaw); }));
    EXPECT_NE(std::string::npos, log->Take().find(" - OK\n"));
    Board::Sim::Core::instance().reap();
    // The old session was torn down (and so gave its channel back) before the new one asked
    // for the channel: the new one has it.
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(RtpModel::defaultFirstChannel, Sessions()[0].tdm);
    EXPECT_EQ(0, Sessions()[0].params.tx_pt);
    EXPECT_EQ(8, Sessions()[0].params.rx_pt);
    // The restart sent each teardown request once, the same teardown as a destroy.
    for (Board::RequestWord const step : Board::rtpTeardownSteps)
        EXPECT_EQ(1u, rtp->count(step));
    EXPECT_GE(Rtp(7)->watchedFd(), 0);
    EXPECT_NE(oldWatch, -1);

    // Events of the new session wake the loop.
    Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(50); });
    ASSERT_TRUE(EmitPd(2, 50));
    runFor(10);
    EXPECT_EQ((Strings{"rtp : pd : { value 2, timeout 50 }"}), SignalTexts());
}

// The create transmits A-law and receives G.729. LBRC as the encoder mode takes the create's
// receive payload, 18, for transmit.
TEST_F(RtpTest, LbrcSelectsTheReceivePayloadOfTheCreate)
{
    Create(7, 30000, [](LGCP::CreateRtpParams::Ref p) {
        p.ref_codecRTP().set_payload(P::ptG729);
        p.set_txPayload(P::ptG711_Alaw);
        p.set_rxPayload(P::ptG729);
    });
    ASSERT_EQ(8, Sessions()[0].params.tx_pt);
    ASSERT_EQ(18, Sessions()[0].params.rx_pt);
    Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::lbrc); });
    Board::Sim::Core::instance().reap();
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(18, Sessions()[0].params.tx_pt);
}

// The decoder mode changes only the receive payload: rx becomes 0 while tx stays A-law at 8.
TEST_F(RtpTest, DecoderModeRestarts)
{
    Create(7, 30000);
    Messages();
    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_decoder_mode(LGCP::CodecMode::ulaw); }));
    Board::Sim::Core::instance().reap();
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(0, Sessions()[0].params.rx_pt);
    EXPECT_EQ(8, Sessions()[0].params.tx_pt);
}

// Two restarts in a row, to μ-law and back to A-law, must each carry over the input switched on by
// the connect and the PD setting with its 700 ms timeout.
TEST_F(RtpTest, ARestartKeepsTheInputOnAndThePdEventsOfTheSession)
{
    Create(7, 30000);
    ASSERT_EQ((Strings{Answer(8) + ", success"}), ConnectSource(7));
    ASSERT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(700); }));
    Messages();
    for (LGCP::CodecMode::NamedNumber const mode : {LGCP::CodecMode::ulaw, LGCP::CodecMode::alaw}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EXPECT_EQ((Strings{Answer(7) + ", success"}),
                  Ioctl(7, [&](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(mode); }));
        Board::Sim::Core::instance().reap();
        ASSERT_EQ(1u, Sessions().size());
        EXPECT_TRUE(Sessions()[0].input) << "the TDM to IP direction goes on";
        EXPECT_TRUE(Rtp(7)->isInputOn());
        EXPECT_TRUE(Sessions()[0].pd);
        EXPECT_EQ(700, Sessions()[0].pdTimeout);
    }
    // The events of the restarted session still reach the controller.
    ASSERT_TRUE(EmitPd(1, 700));
    runFor(10);
    EXPECT_EQ((Strings{"rtp : pd : { value 1, timeout 700 }"}), SignalTexts());
}

// The counts of RTP_INPUT_ON and RTP_SET_EVENT must not grow: a restart sends only what was on
// before it, and here both input and PD were off.
TEST_F(RtpTest, ARestartLeavesOffWhatWasOff)
{
    Create(7, 30000);
    Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(700); });
    Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_pd_disable(); });
    Messages();
    unsigned long const inputs = rtp->count(Board::RTP_INPUT_ON);
    unsigned long const events = rtp->count(Board::RTP_SET_EVENT);
    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_decoder_mode(LGCP::CodecMode::ulaw); }));
    Board::Sim::Core::instance().reap();
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_FALSE(Sessions()[0].input);
    EXPECT_FALSE(Sessions()[0].pd);
    EXPECT_EQ(inputs, rtp->count(Board::RTP_INPUT_ON));
    EXPECT_EQ(events, rtp->count(Board::RTP_SET_EVENT));
}

// The open fault makes the new session fail after the old one is torn down. The slot then signals
// abort before its error answer and is left with no session descriptor.
TEST_F(RtpTest, FailedRestartReportsAbort)
{
    Create(7, 30000);
    Messages();
    Fail(Fault::Open, 0, EMFILE);
    Strings const out = Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::ulaw); });
    // The abort signal comes out before the answer to the ioctl.
    EXPECT_EQ((Strings{Signal(7, "abort"), Answer(7) + ", error unsupported"}), out);
    EXPECT_NE(std::string::npos, err->Take().find("rtp[16384]: fail to restart RTP session!"));
    EXPECT_EQ(-1, Rtp(7)->sessionFd());
    // The same payload asked again tries again, and the slot has its session back.
    EXPECT_EQ((Strings{Answer(7) + ", success"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::ulaw); }));
    Board::Sim::Core::instance().reap();
    ASSERT_EQ(1u, Sessions().size());
    EXPECT_EQ(0, Sessions()[0].params.tx_pt);
    // Destroying a slot whose restart failed still sends its teardown where it can, and goes.
    Destroy(7);
    EXPECT_EQ(nullptr, At(7));
}

// Here the open succeeds and the driver refuses the new session's begin; the outcome is the same
// abort and error, and the slot can still be destroyed.
TEST_F(RtpTest, RestartRefusedByTheDriver)
{
    Create(7, 30000);
    Messages();
    Fail(Fault::Request, Board::RTP_BEGIN_SESSION, EINVAL);
    Strings const out = Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_decoder_mode(LGCP::CodecMode::ulaw); });
    EXPECT_EQ((Strings{Signal(7, "abort"), Answer(7) + ", error unsupported"}), out);
    Destroy(7);
    EXPECT_EQ(nullptr, At(7));
}

// An ioctl the RTP slot does not handle is answered as unsupported rather than ignored.
TEST_F(RtpTest, UnknownIoctlIsUnsupported)
{
    Create(7, 30000);
    Messages();
    EXPECT_EQ((Strings{Answer(7) + ", error unsupported"}),
              Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_deactivateRecord(); }));
}

// ---------------------------------------------------------------- tone and DSP events

TEST_F(RtpTest, DtmfOfTheChannelReachesTheController)
{
    // Restarted so the tone receiver service begins this test afresh on the simulated DTMF device.
    Hardware::TonecReceiverService::restart();
    Create(7, 30000);
    Messages();
    EXPECT_EQ((Strings{Answer(7) + ", success"}), Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }));
    auto* dtmf = dynamic_cast<Board::Sim::Dtmf*>(Board::Sim::Core::instance().device(GetDTMFDevName())->model);
    ASSERT_NE(nullptr, dtmf);
    std::string record, why;
    // Builds a tone-detector record for digit 5 on the session's channel at timestamp 1234; `why`
    // says what went wrong when it cannot.
    ASSERT_TRUE(dtmf->eventRecord(RtpModel::defaultFirstChannel, 5, 1234, record, why)) << why;
    Board::Sim::Core::instance().inject(GetDTMFDevName(), record);
    runFor(10);
    EXPECT_EQ((Strings{"tonec : { timestamp 1234, event dtmf : 5 }"}), SignalTexts());
}

TEST_F(RtpTest, DspEventsOfTheChannelReachTheController)
{
    // As with DTMF, the DSP receiver service is restarted for this test's simulated device.
    Hardware::DSProcReceiverService::instance().restart();
    Create(7, 30000);
    Messages();
    EXPECT_EQ((Strings{Answer(7) + ", success"}), Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }));
    EXPECT_EQ((Strings{Answer(7) + ", success"}), Ioctl(7, [](LGCP::IoctlParams::Ref p) { p.select_sd_enable(true); }));
    auto* dsp = dynamic_cast<Board::Sim::DspModel*>(Board::Sim::Core::instance().device(GetDSPDevName())->model);
    ASSERT_NE(nullptr, dsp);
    std::uint32_t const ts = RtpModel::defaultFirstChannel;
    Board::Dsp::EventRecord vad;
    vad.timeslot = ts;
    // The event id must be the one the model assigned to this channel and function, or the event
    // does not reach the slot.
    vad.id = dsp->idOf(ts, Board::Dsp::fnVAD);
    vad.type = Board::Dsp::evVAD;
    vad.data = 1;
    vad.a = 1;
    dsp->emit(vad);
    Board::Dsp::EventRecord sd;
    sd.timeslot = ts;
    sd.id = dsp->idOf(ts, Board::Dsp::fnSD);
    sd.type = Board::Dsp::evSD;
    sd.data = 0;
    dsp->emit(sd);
    runFor(10);
    // Data 1 reads as TRUE and 0 as FALSE; the signals come in the order the events were emitted.
    EXPECT_EQ((Strings{"vad : { vad-rx TRUE }", "sd : { sd-rx FALSE }"}), SignalTexts());
}

// ---------------------------------------------------------------- the codec counts

TEST_F(RtpTest, QueryCarriesTheVoiceCounts)
{
    // The counts the simulated voice device reports for each codec family.
    voice->counts = {{Board::VOICE_CODEC_G729, 12}, {Board::VOICE_CODEC_G723, 6}, {Board::VOICE_CODEC_G711, 30},
                     {Board::VOICE_CODEC_G711_MCC, 0}, {Board::VOICE_CODEC_UNIVERSAL, 8}};
    LGCP::Resources r;
    RtpFactory::instance()->Query(r);
    EXPECT_EQ(12, r.get_rtp_g729().getValue());
    EXPECT_EQ(6, r.get_rtp_g723().getValue());
    EXPECT_EQ(30, r.get_rtp_g711().getValue());
    EXPECT_EQ(0, r.get_rtp_g711mcc().getValue());
    EXPECT_EQ(8, r.get_universal().getValue());
    std::ostringstream header;
    RtpFactory::instance()->PutHeader(header);
    // The header lists G.723, G.729, G.711 and universal in that order: 6, 12, 30, 8. The MCC
    // count is not in it.
    EXPECT_EQ("rtp[6,12,30,8]: ", header.str());
}

TEST_F(RtpTest, QueryWithoutTheVoiceDeviceGivesZeros)
{
    voice->counts = {{Board::VOICE_CODEC_G729, 12}};
    // IQuery keeps the counts in the factory: g729() returns the 12 read here.
    RtpFactory::instance()->IQuery();
    EXPECT_EQ(12u, RtpFactory::instance()->g729());
    Fault f;
    f.kind = Fault::Open;
    f.path = GetVoiceDevName();
    f.error = ENOENT;
    f.remaining = 1;
    // The next open of "/dev/voice" fails once with ENOENT.
    Board::Sim::Core::instance().faults().add(f);
    LGCP::Resources r;
    // Query reads the device again rather than using the kept counts, so a failed open reports 0,
    // not the earlier 12, and logs the open failure.
    RtpFactory::instance()->Query(r);
    EXPECT_EQ(0, r.get_rtp_g729().getValue());
    EXPECT_NE(std::string::npos, err->Take().find("device \"/dev/voice\" open fail: No such file or directory"));
}

// parseAddress returns the address as a host-order 32-bit value, and nothing for anything but four
// decimal octets, each from 0 to 255.
TEST(RtpAddress, StrictDottedQuads)
{
    EXPECT_EQ(0x7F000001u, RtpFactory::parseAddress("127.0.0.1").value());
    EXPECT_EQ(0xFFFFFFFFu, RtpFactory::parseAddress("255.255.255.255").value());
    EXPECT_EQ(0u, RtpFactory::parseAddress("0.0.0.0").value());
    // Refused: empty text, one or three parts, a trailing dot, trailing characters, an octet over
    // 255, a sign, and leading space.
    for (char const* bad : {"", "1", "1.2.3", "1.2.3.4.", "01.2.3.4x", "256.1.1.1", "1.2.3.-4", " 1.2.3.4"})
        EXPECT_FALSE(RtpFactory::parseAddress(bad).has_value()) << bad;
    // The eight-character string ends in a NUL byte, so text that is valid up to an embedded NUL
    // is still refused.
    EXPECT_FALSE(RtpFactory::parseAddress(std::string("1.2.3.4\0", 8)).has_value());
}

} // namespace
