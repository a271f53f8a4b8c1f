// The server program on the simulated board, driven as a controller drives it: an RTP slot
// created and destroyed with its SDES and BYE caught on a loopback UDP socket of the test's own
// (every byte, and read the way RFC 3550 lays the packets out), the session as the simulated
// "/dev/rtp" holds it, PD, DTMF, VAD and SD events steered through the board's control socket,
// a payload restart, refused creates and the codec counts of the resource report.

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/controller_messages.h"
#include "tests/support/e2e_launcher.h"
#include "tests/support/rfc3550.h"

#include "asn1/printer.h"
#include "messages/TERM.h"

#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::BoardClient;
using e2e::ControllerClient;
using e2e::ServerProcess;
using Build = std::function<void(LGCP::Command::Ref)>;

// The remote RTP port of the sessions: RTCP goes to the next one, where the test listens.
constexpr unsigned kRemotePort = 40000;
constexpr unsigned kLocalPort = 40100;
// The first channel of the simulated engine's pool.
constexpr int kChannel = 16384;

using CodecBuild = std::function<void(TERM::RtpParams::Ref)>;

Build createRtp(CodecBuild const& more = nullptr)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
        TERM::RtpParams::Ref codec = p.set_codecRTP();
        codec.set_payload(TERM::Payload::ptG711_Alaw);
        codec.set_dhost().set_iaddr("127.0.0.1");
        codec.ref_dhost().set_port(kRemotePort);
        codec.set_shost().set_iaddr("127.0.0.1");
        codec.ref_shost().set_port(kLocalPort);
        codec.set_ssrc(0x01020304u);
        p.set_txPayload(TERM::Payload::ptG711_Alaw);
        p.set_rxPayload(TERM::Payload::ptG711_Alaw);
        if (more)
            more(codec);
    };
}

Build ioctl(std::function<void(LGCP::IoctlParams::Ref)> const& build)
{
    return [=](LGCP::Command::Ref c) { build(c.select_ioctl()); };
}

void destroy(LGCP::Command::Ref c)
{
    c.select_destroy();
}

class RtpE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE_SANDBOX(launcher.sandbox);
        ASSERT_TRUE(launcher.Start());
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(controller.Connect());
        // The peer's RTCP port, on the sandbox's own loopback.
        rtcp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(rtcp, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(kRemotePort + 1);
        ASSERT_EQ(0, ::bind(rtcp, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }

    void TearDown() override
    {
        if (rtcp >= 0)
            ::close(rtcp);
    }

    // The next datagram on the RTCP port, with the port it came from; empty after the deadline.
    std::string Datagram(unsigned* fromPort = nullptr, int ms = e2e::kDeadlineMs)
    {
        pollfd p{rtcp, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return std::string();
        char buffer[2048];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        ssize_t const n = ::recvfrom(rtcp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0)
            return std::string();
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return std::string(buffer, static_cast<size_t>(n));
    }

    std::string On(int slot, Build const& build) { return controller.Command(build, slot); }

    // The next signal in value notation on one line; "nothing" when none comes.
    std::string NextSignal()
    {
        LGCP::Message m;
        if (!controller.WaitSignal(m))
            return "nothing";
        return testsupport::summary(m) + " " + testsupport::oneLine(ASN1::asValueNotation(m.get_pdu().get_signal().kind()));
    }

    // The session lines of the simulated engine.
    std::vector<std::string> Sessions()
    {
        std::vector<std::string> out;
        for (std::string const& line : board.Command("inspect /dev/rtp").lines)
            if (line.compare(0, 8, "session ") == 0)
                out.push_back(line);
        return out;
    }

    std::string Inject(std::string const& line)
    {
        BoardClient::Answer const a = board.Command(line);
        return a.status;
    }

    e2e::Launcher launcher;
    BoardClient board;
    ControllerClient controller;
    int rtcp = -1;
};

TEST_F(RtpE2E, CreateSendsTheSdesAndDestroyTheBye)
{
    EXPECT_EQ("seq 1, slot 5, success", On(5, createRtp()));
    EXPECT_EQ("no seq, slot 5, signal transmitter transmitter : active : 16384", NextSignal());
    EXPECT_EQ("no seq, slot 5, signal receiver receiver : active : 16384", NextSignal());

    unsigned from = 0;
    std::string const sdes = Datagram(&from);
    EXPECT_EQ(kLocalPort + 1, from);
    EXPECT_EQ("81 CA 00 07 01 02 03 04 01 11 51 75 61 72 76 69 6B 20 48 61 6C 76 6F 72 65 74 68 03 00 04 00 00",
              testsupport::hex(sdes.data(), sdes.size()));
    std::vector<testsupport::RtcpPacket> packets;
    ASSERT_EQ("", testsupport::readRtcp(sdes, packets));
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(2u, packets[0].version);
    EXPECT_EQ(202u, packets[0].type);
    ASSERT_EQ(1u, packets[0].chunks.size());
    EXPECT_EQ(0x01020304u, packets[0].chunks[0].ssrc);
    ASSERT_EQ(3u, packets[0].chunks[0].items.size());
    EXPECT_EQ(1u, packets[0].chunks[0].items[0].type);
    EXPECT_EQ("Quarvik Halvoreth", packets[0].chunks[0].items[0].text);

    std::vector<std::string> const sessions = Sessions();
    ASSERT_EQ(1u, sessions.size());
    EXPECT_NE(std::string::npos, sessions[0].find("begun dst=127.0.0.1:40000 src=127.0.0.1:40100 rx-pt=8 tx-pt=8"))
        << sessions[0];
    EXPECT_NE(std::string::npos, sessions[0].find("ssrc=0x01020304")) << sessions[0];
    EXPECT_NE(std::string::npos, sessions[0].find("tdm=16384")) << sessions[0];

    EXPECT_EQ("seq 2, slot 5, success", On(5, destroy));
    std::string const bye = Datagram();
    EXPECT_EQ("81 CB 00 04 01 02 03 04 0B 73 65 73 73 69 6F 6E 20 65 6E 64", testsupport::hex(bye.data(), bye.size()));
    packets.clear();
    ASSERT_EQ("", testsupport::readRtcp(bye, packets));
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ(203u, packets[0].type);
    ASSERT_EQ(1u, packets[0].sources.size());
    EXPECT_EQ(0x01020304u, packets[0].sources[0]);
    EXPECT_EQ("session end", packets[0].reason);
    // Exactly one of each.
    EXPECT_EQ("", Datagram(nullptr, 100));
    EXPECT_TRUE(Sessions().empty());
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(RtpE2E, EventsOfTheSessionAndItsChannelReachTheController)
{
    ASSERT_EQ("seq 1, slot 5, success", On(5, createRtp()));
    NextSignal();
    NextSignal();

    // PD: enabled on the session, its record steered in.
    EXPECT_EQ("seq 2, slot 5, success",
              On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(3000); })));
    EXPECT_EQ("ok 1 taken", Inject("inject /dev/rtp 00000001 00000001 00000BB8" + std::string(48, '0')));
    EXPECT_EQ("no seq, slot 5, signal rtp rtp : pd : { value 1, timeout 3000 }", NextSignal());

    // DTMF on the slot's channel.
    EXPECT_EQ("seq 3, slot 5, success", On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); })));
    EXPECT_EQ("ok 1 taken", Inject("detect 16384 5 777"));
    EXPECT_EQ("no seq, slot 5, signal tonec tonec : { timestamp 777, event dtmf : 5 }", NextSignal());

    // VAD and SD of the DSP: the first two enables of a fresh server carry ids 1 and 2.
    EXPECT_EQ("seq 4, slot 5, success", On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); })));
    EXPECT_EQ("seq 5, slot 5, success", On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_sd_enable(true); })));
    std::string dsp;
    for (std::string const& line : board.Command("inspect /dev/dsp").lines)
        if (line.find("timeslot 16384") == 0)
            dsp = line;
    ASSERT_NE(std::string::npos, dsp.find("vad(id=1)")) << dsp;
    ASSERT_NE(std::string::npos, dsp.find("sd(id=2)")) << dsp;
    // {timeslot, id, type, data, a, b}: VAD with both directions (rx 1, tx 0), then SD 1.
    EXPECT_EQ("ok 1 taken", Inject("inject /dev/dsp 00004000 00000001 00000001 00000003 00000001 00000000"));
    EXPECT_EQ("no seq, slot 5, signal vad vad : { vad-rx TRUE, vad-tx FALSE }", NextSignal());
    EXPECT_EQ("ok 1 taken", Inject("inject /dev/dsp 00004000 00000002 00000002 00000001 00000000 00000000"));
    EXPECT_EQ("no seq, slot 5, signal sd sd : { sd-rx TRUE }", NextSignal());

    EXPECT_EQ("seq 6, slot 5, success", On(5, destroy));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(RtpE2E, EncoderModeRestartsTheSessionOnItsChannel)
{
    ASSERT_EQ("seq 1, slot 5, success", On(5, createRtp()));
    NextSignal();
    NextSignal();
    EXPECT_EQ("seq 2, slot 5, success",
              On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::ulaw); })));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "do restart RTP session (change tx payload):"));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, " - OK"));
    std::vector<std::string> const sessions = Sessions();
    ASSERT_EQ(1u, sessions.size());
    EXPECT_NE(std::string::npos, sessions[0].find("rx-pt=8 tx-pt=0")) << sessions[0];
    EXPECT_NE(std::string::npos, sessions[0].find("tdm=16384")) << sessions[0];

    // PD events of the new session still wake the server.
    EXPECT_EQ("seq 3, slot 5, success",
              On(5, ioctl([](LGCP::IoctlParams::Ref p) { p.select_pd_enable().set_timeout(100); })));
    EXPECT_EQ("ok 1 taken", Inject("inject /dev/rtp 00000001 00000000 00000064" + std::string(48, '0')));
    EXPECT_EQ("no seq, slot 5, signal rtp rtp : pd : { value 0, timeout 100 }", NextSignal());
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(RtpE2E, BadAddressesAndWrappingPortsAreRefused)
{
    std::string answer = On(5, createRtp([](TERM::RtpParams::Ref c) { c.ref_dhost().set_iaddr("10.0.0.300"); }));
    EXPECT_NE(std::string::npos, answer.find("slot 5, error")) << answer;
    answer = On(5, createRtp([](TERM::RtpParams::Ref c) { c.ref_shost().set_port(65535); }));
    EXPECT_NE(std::string::npos, answer.find("slot 5, error")) << answer;
    EXPECT_TRUE(Sessions().empty());
    EXPECT_EQ("", Datagram(nullptr, 100));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(RtpE2E, QueryReportsTheCodecCounts)
{
    EXPECT_NE(std::string::npos, controller.Command([](LGCP::Command::Ref c) { c.select_query(); }).find("success"));
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    ASSERT_TRUE(report.get_pdu().get_signal().query_isSelected());
    LGCP::view::Resources::ConstRef r = report.get_pdu().get_signal().get_query();
    // The simulated voice driver offers 16 G.729, 8 G.723, 32 G.711, no MCC G.711 and 24
    // universal channels.
    EXPECT_EQ(16, r.get_rtp_g729().getValue());
    EXPECT_EQ(8, r.get_rtp_g723().getValue());
    EXPECT_EQ(32, r.get_rtp_g711().getValue());
    EXPECT_EQ(0, r.get_rtp_g711mcc().getValue());
    EXPECT_EQ(24, r.get_universal().getValue());
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
