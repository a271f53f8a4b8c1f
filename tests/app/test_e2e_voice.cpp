// The server program on the simulated board, driven as a controller drives it: voice players
// and recorders on transparent channels of the simulated "/dev/mcc/ctl". Phrase files written
// into the sandbox's own "/usr/local/voice" play into the channel a given number of times and
// come out at the channel's line side; a name that would leave the folder is refused; a network
// player fetches its stream from a real TCP peer on the loopback after sending it the stream id;
// a recorder copies what its channel gets to a TCP peer and says why it stops.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/voice_commands.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ServerProcess;

// The first channel of the simulated controller's pool: the first voice slot's channel.
constexpr int kFirst = 256;
// E1 trunk 1 timeslot 5.
constexpr int kTrunkChannel = 37;
// Where the players' and recorders' peers listen.
char const* const kLoopback = "127.0.0.1";

using namespace testsupport::voice;

// A TCP listener on the sandbox's loopback.
struct Peer {
    Peer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof addr;
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        EXPECT_EQ(0, ::listen(fd, 4));
        EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size));
        port = ntohs(addr.sin_port);
    }
    ~Peer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Peer(Peer const&) = delete;
    Peer& operator=(Peer const&) = delete;

    // The next connection, waiting up to ms; -1 when none comes.
    int Accept(int ms = e2e::kDeadlineMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int fd = -1;
    int port = 0;
};

// Reads until n bytes have come, the peer closes, or nothing comes in time.
std::string ReadBytes(int fd, std::size_t n, int ms = e2e::kDeadlineMs)
{
    std::string got;
    e2e::Clock::time_point const deadline = e2e::deadlineIn(ms);
    char buffer[8192];
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, e2e::remainingMs(deadline)) != 1)
            break;
        ssize_t const r = ::recv(fd, buffer, std::min(sizeof buffer, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(r));
    }
    return got;
}

class VoiceE2E : public SlotE2E {
protected:
    // The next signal with its abort code or ioctl answer: "slot 3, abort 0",
    // "slot 3, ioctl startPlaying", "slot 5, ioctl stopRecording 1", "slot 3, transmitter
    // inactive"; "nothing" when none comes.
    std::string Next()
    {
        LGCP::Message m;
        if (!controller.WaitSignal(m))
            return "nothing";
        std::string text = describe(m);
        LGCP::Signal::ConstRef s = m.get_pdu().get_signal();
        if (s.abort_isSelected())
            text += " " + std::to_string(s.get_abort().getValue());
        if (s.ioctl_isSelected()) {
            if (s.get_ioctl().startPlaying_isSelected())
                text += " startPlaying";
            else if (s.get_ioctl().stopRecording_isSelected())
                text += " stopRecording " + std::to_string(static_cast<int>(s.get_ioctl().get_stopRecording()));
        }
        std::string const prefix = "no seq, ";
        return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
    }

    // A trunk slot as the player's receiver or the recorder's source: its two stream reports.
    void MakeTrunk(int slot)
    {
        ASSERT_NE(std::string::npos, On(slot, createTrunk(1, 5)).find(Success(slot)));
        EXPECT_EQ("slot " + std::to_string(slot) + ", signal transmitter active " + std::to_string(kTrunkChannel),
                  Next());
        EXPECT_EQ("slot " + std::to_string(slot) + ", signal receiver active " + std::to_string(kTrunkChannel), Next());
    }

    bool Said(std::string const& what) { return launcher.server.WaitFor(ServerProcess::Err, what); }
};

// ---------------------------------------------------------------- phrase files

TEST_F(VoiceE2E, PhraseFilesPlayIntoTheSwitchTheirCountOfRoundsAndThePlayerEnds)
{
    // The first phrase is longer than the channel's queue and its line socket hold together
    // (under 1 MB on this machine): the player cannot have played everything, and left the trunk's
    // timeslot, before the switch is looked at.
    std::string const hello = audio(2000000, 1), bye = audio(1500, 2);
    e2e::writeFile("/usr/local/voice/hello", hello);
    e2e::writeFile("/usr/local/voice/bye", bye);
    ASSERT_NE(std::string::npos, On(3, createFile({"hello", "missing", "bye"}, 2)).find(Success(3)));
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    int const line = LineSide(kFirst);
    ASSERT_GE(line, 0);

    EXPECT_NE(std::string::npos, On(3, connectTo(1)).find(Success(3)));
    EXPECT_EQ("slot 3, signal transmitter active " + std::to_string(kFirst), Next());
    // The player's channel drives the trunk's timeslot.
    EXPECT_EQ("source " + std::to_string(kFirst), Output(kTrunkChannel));

    std::string const want = hello + bye + hello + bye;
    std::string const got = ReadBytes(line, want.size());
    EXPECT_EQ(want.size(), got.size());
    EXPECT_TRUE(want == got) << "the line side did not get the phrases twice, in order";
    EXPECT_EQ("slot 3, signal transmitter inactive", Next());
    EXPECT_EQ("slot 3, signal abort 0", Next());
    EXPECT_EQ("", ReadBytes(line, 1, 200)) << "played more than two rounds";
    EXPECT_EQ("constant 0xD5", Output(kTrunkChannel));
    ExpectNoSignal();
    ::close(line);
}

TEST_F(VoiceE2E, ANameThatWouldLeaveTheVoiceFolderIsRefused)
{
    e2e::writeFile("/usr/local/etc/secret", "not for the line");
    ASSERT_NE(std::string::npos, On(3, createFile({"../etc/secret"}, 1)).find(Success(3)));
    EXPECT_TRUE(Said("player[" + std::to_string(kFirst) +
                     "]: phrase name \"../etc/secret\" refused: not a name in /usr/local/voice/"));
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    // Nothing to play: the connect is refused and one abort follows.
    std::string const answer = On(3, connectTo(1));
    EXPECT_NE(std::string::npos, answer.find("error")) << answer;
    EXPECT_EQ("slot 3, signal abort 0", Next());
    EXPECT_EQ("ok none", board.Command("mcc take " + std::to_string(kFirst)).status);
    ExpectNoSignal();
}

// ---------------------------------------------------------------- network player

TEST_F(VoiceE2E, ANetworkPlayerSendsItsIdThenPlaysThePeersStreamUntilThePeerCloses)
{
    Peer peer;
    ASSERT_NE(std::string::npos, On(3, createNetwork(kLoopback, peer.port, 258)).find(Success(3)));
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    int const line = LineSide(kFirst);
    ASSERT_GE(line, 0);
    EXPECT_NE(std::string::npos, On(3, connectTo(1)).find(Success(3)));
    EXPECT_EQ("slot 3, signal transmitter active " + std::to_string(kFirst), Next());

    int const conn = peer.Accept();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(std::string("\x00\x00\x01\x02", 4), ReadBytes(conn, 4));
    EXPECT_EQ("slot 3, signal ioctl startPlaying", Next());
    std::string const where = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_TRUE(Said("player[" + std::to_string(kFirst) + "]: connected to " + where + "."));

    std::string const stream = audio(30000, 3);
    ASSERT_EQ(static_cast<ssize_t>(stream.size()), ::send(conn, stream.data(), stream.size(), MSG_NOSIGNAL));
    EXPECT_TRUE(stream == ReadBytes(line, stream.size())) << "the channel did not get the stream unchanged";
    ::close(conn);
    EXPECT_EQ("slot 3, signal transmitter inactive", Next());
    EXPECT_EQ("slot 3, signal abort 0", Next());
    EXPECT_TRUE(Said("player[" + std::to_string(kFirst) + "]: connection to " + where + " closed."));
    // A released player does not connect again.
    EXPECT_NE(std::string::npos, On(3, connectTo(1)).find(Success(3)));
    EXPECT_EQ("slot 3, signal transmitter active " + std::to_string(kFirst), Next());
    EXPECT_LT(peer.Accept(200), 0);
    ::close(line);
}

TEST_F(VoiceE2E, ANetworkPlayerWhosePeerRefusesEnds)
{
    int port;
    {
        Peer gone;
        port = gone.port;
    }
    ASSERT_NE(std::string::npos, On(3, createNetwork(kLoopback, port, 1)).find(Success(3)));
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    EXPECT_NE(std::string::npos, On(3, connectTo(1)).find(Success(3)));
    EXPECT_EQ("slot 3, signal transmitter active " + std::to_string(kFirst), Next());
    EXPECT_EQ("slot 3, signal transmitter inactive", Next());
    EXPECT_EQ("slot 3, signal abort 0", Next());
    EXPECT_TRUE(Said("player[" + std::to_string(kFirst) + "]: connection to 127.0.0.1:" + std::to_string(port) +
                     " fail."));
}

// ---------------------------------------------------------------- recorder

TEST_F(VoiceE2E, ARecorderCopiesItsChannelToThePeerAndReportsWhenThePeerGoes)
{
    Peer peer;
    ASSERT_NE(std::string::npos, On(5, createRecorder(kLoopback, peer.port)).find(Success(5)));
    EXPECT_EQ("slot 5, signal receiver active " + std::to_string(kFirst), Next());
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    int const line = LineSide(kFirst);
    ASSERT_GE(line, 0);

    EXPECT_NE(std::string::npos, On(1, connectTo(5)).find(Success(1)));
    EXPECT_EQ("source " + std::to_string(kTrunkChannel), Output(kFirst));
    int const conn = peer.Accept();
    ASSERT_GE(conn, 0);
    std::string const where = "127.0.0.1:" + std::to_string(peer.port);
    EXPECT_TRUE(Said("recorder[" + std::to_string(kFirst) + "]: connected to " + where + "."));

    std::string const sent = audio(24000, 4);
    for (std::size_t at = 0; at < sent.size(); at += 2000)
        ASSERT_EQ(2000, ::send(line, sent.data() + at, 2000, 0));
    EXPECT_TRUE(sent == ReadBytes(conn, sent.size())) << "the peer did not get the channel's bytes unchanged";

    // The peer goes away with a reset; the next audio cannot be written.
    linger hard{1, 0};
    ASSERT_EQ(0, ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    ::close(conn);
    ASSERT_EQ(100, ::send(line, sent.data(), 100, 0));
    ASSERT_EQ(100, ::send(line, sent.data(), 100, 0));
    EXPECT_EQ("slot 5, signal ioctl stopRecording 1", Next());
    EXPECT_TRUE(Said("recorder[" + std::to_string(kFirst) + "]: record aborted"));
    ExpectNoSignal();
    ::close(line);
}

TEST_F(VoiceE2E, ARecorderWhosePeerRefusesReportsConnectionFailAndKeepsItsInput)
{
    int port;
    {
        Peer gone;
        port = gone.port;
    }
    ASSERT_NE(std::string::npos, On(5, createRecorder(kLoopback, port)).find(Success(5)));
    EXPECT_EQ("slot 5, signal receiver active " + std::to_string(kFirst), Next());
    ASSERT_NO_FATAL_FAILURE(MakeTrunk(1));
    EXPECT_NE(std::string::npos, On(1, connectTo(5)).find(Success(1)));
    EXPECT_EQ("slot 5, signal ioctl stopRecording 0", Next());
    EXPECT_TRUE(Said("recorder[" + std::to_string(kFirst) + "]: connection to 127.0.0.1:" + std::to_string(port) +
                     " fail."));
    ExpectNoSignal();
    EXPECT_EQ("source " + std::to_string(kTrunkChannel), Output(kFirst));
    // Destroyed, it frees its channel.
    EXPECT_NE(std::string::npos, On(5, destroy).find(Success(5)));
    bool listed = false;
    for (std::string const& l : board.Command("mcc").lines)
        listed = listed || l.find(" channel " + std::to_string(kFirst) + " ") != std::string::npos;
    EXPECT_FALSE(listed);
}

} // namespace
