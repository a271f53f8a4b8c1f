// The server program on the simulated board, driven from outside: its watchdog seen through
// the board's control socket, faults injected there, and the socket's file handled safely.

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/e2e_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using e2e::BoardClient;
using e2e::ServerProcess;

class BoardE2E : public ::testing::Test {
protected:
    void SetUp() override { E2E_REQUIRE_SANDBOX(launcher.sandbox); }

    // The loop's millisecond clock of a trace line ("12 t=345 wall=...").
    static uint32_t timeOf(std::string const& line)
    {
        size_t const at = line.find(" t=");
        return at == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(at + 3)));
    }

    static bool has(BoardClient::Answer const& a, std::string const& line)
    {
        return std::find(a.lines.begin(), a.lines.end(), line) != a.lines.end();
    }

    // The controller's ping, summed up as its answer came (or did not).
    static std::string ping(e2e::ControllerClient& controller)
    {
        return controller.Command([](LGCP::Command::Ref c) { c.select_ping(); });
    }

    e2e::Launcher launcher;
};

TEST_F(BoardE2E, TheWatchdogStartsIsPingedEverySecondAndStopsAsTheServerEnds)
{
    ASSERT_TRUE(launcher.Start());
    BoardClient board;
    ASSERT_TRUE(board.Connect());
    ASSERT_TRUE(board.Follow());
    std::string line;
    // During start-up the RTP factory's codec query opens /dev/voice first (and closes it), the
    // other factories' queries follow, then the switch opens /dev/hal; the watchdog's open comes
    // after the opens of the services (whose number it takes).
    ASSERT_TRUE(board.WaitLine(" /dev/voice#1 open O_RDONLY|O_CLOEXEC = ", line));
    ASSERT_TRUE(board.WaitLine(" /dev/hal#", line));
    EXPECT_NE(std::string::npos, line.find(" open O_RDWR|O_CLOEXEC = ")) << line;
    ASSERT_TRUE(board.WaitLine(" open O_WRONLY|O_CLOEXEC = ", line));
    size_t const at = line.find(" /dev/misc/gw-wd#");
    ASSERT_NE(std::string::npos, at) << line;
    std::string const wd = line.substr(at, line.find(' ', at + 1) - at);
    ASSERT_TRUE(board.WaitLine(wd + " write \"START\" = 5", line));
    uint32_t last = timeOf(line);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(board.WaitLine(wd + " write \"PING\" = 4", line));
        uint32_t const now = timeOf(line);
        // Never twice within a second; and one comes every second or so (the bound allows for
        // a busy machine).
        if (i > 0) {
            EXPECT_GE(now - last, 999u) << line;
            EXPECT_LE(now - last, 2500u) << line;
        }
        last = now;
    }

    // A controller and the board's socket at once.
    e2e::ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 1, no slot, success", ping(controller));

    launcher.server.Signal(SIGTERM);
    ASSERT_TRUE(board.WaitLine(wd + " write \"STOP\" = 4", line));
    ASSERT_TRUE(board.WaitLine(wd + " last-close", line));
    // The stream ends with the server, and the socket's file goes with it.
    while (board.NextLine(line)) {
    }
    EXPECT_TRUE(board.Ended());
    EXPECT_EQ(0, launcher.server.WaitExit());
    EXPECT_FALSE(e2e::exists(e2e::kBoardSocket));
    EXPECT_TRUE(controller.WaitClosed());
}

TEST_F(BoardE2E, TheControlSocketInspectsAndInjectsFaultsFromOutside)
{
    ASSERT_TRUE(launcher.Start());
    BoardClient board;
    ASSERT_TRUE(board.Connect());

    // The server has started its watchdog by the time it answers the controller's first ping.
    e2e::ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 1, no slot, success", ping(controller));

    BoardClient::Answer a = board.Command("inspect /dev/misc/gw-wd");
    ASSERT_TRUE(a.ok && a.complete) << BoardClient::Text(a);
    EXPECT_TRUE(has(a, "model watchdog")) << BoardClient::Text(a);
    EXPECT_TRUE(has(a, "open 1")) << BoardClient::Text(a);
    EXPECT_TRUE(has(a, "state running")) << BoardClient::Text(a);
    EXPECT_TRUE(has(a, "starts 1")) << BoardClient::Text(a);
    EXPECT_TRUE(std::any_of(a.lines.begin(), a.lines.end(),
                            [](std::string const& l) {
                                return l.compare(0, 24, "channel /dev/misc/gw-wd#") == 0 &&
                                       l.find(" flags=O_WRONLY|O_CLOEXEC") != std::string::npos;
                            }))
        << BoardClient::Text(a);

    // One ping fails: the server reports it, and the ping after it goes through.
    a = board.Command("fail write /dev/misc/gw-wd EIO 1");
    EXPECT_EQ("ok write /dev/misc/gw-wd EIO 1 left", a.status);
    BoardClient follower;
    ASSERT_TRUE(follower.Connect());
    ASSERT_TRUE(follower.Follow());
    std::string line;
    ASSERT_TRUE(follower.WaitLine(" write \"PING\" = -1 EIO (fault)", line));
    ASSERT_TRUE(follower.WaitLine(" write \"PING\" = 4", line));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "Mux: ping watchdog failed: Input/output error"));
    a = board.Command("faults");
    EXPECT_TRUE(a.ok && a.complete && a.lines.empty()) << BoardClient::Text(a);

    // Faults on a device nobody uses yet are armed, listed and cleared; a wrong command is
    // answered and changes nothing.
    EXPECT_EQ("ok open /dev/dtmf ENODEV", board.Command("fail open /dev/dtmf ENODEV").status);
    EXPECT_EQ("error no such device /dev/none", board.Command("fail open /dev/none ENODEV").status);
    a = board.Command("faults");
    EXPECT_EQ(std::vector<std::string>{"open /dev/dtmf ENODEV"}, a.lines);
    EXPECT_EQ("ok 1 cleared", board.Command("clear").status);
    a = board.Command("devices");
    EXPECT_TRUE(has(a, "/dev/misc/gw-wd model=watchdog open=1 opened=1")) << BoardClient::Text(a);
    EXPECT_TRUE(has(a, "/dev/dtmf model=dtmf open=0 opened=0")) << BoardClient::Text(a);

    EXPECT_EQ("seq 2, no slot, success", ping(controller));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(BoardE2E, AFileInTheWayIsLeftAloneAndTheServerRunsWithoutItsControlSocket)
{
    e2e::writeFile(e2e::kBoardSocket, "keep");
    ASSERT_TRUE(launcher.Start());
    std::string const why =
        "board: control socket /var/run/server-board.sock: something that is not a socket is in the way\n";
    std::string const without = "board: simulated board, no control socket";
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, without));
    // The reason, then what follows from it; the log never names a socket the server does not
    // have.
    std::string const err = launcher.server.Text(ServerProcess::Err);
    EXPECT_NE(std::string::npos, err.find(why + without + "\n")) << err;
    EXPECT_EQ(std::string::npos, err.find("simulated board, control socket")) << err;
    e2e::ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 1, no slot, success", ping(controller));
    EXPECT_TRUE(launcher.Stop());
    std::string text;
    ASSERT_TRUE(e2e::readFile(e2e::kBoardSocket, text));
    EXPECT_EQ("keep", text);
    // The watchdog did not need the socket.
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("watchdog"));
}

TEST_F(BoardE2E, TheSocketOfAServerThatDiedIsTakenOverByTheNext)
{
    ASSERT_TRUE(launcher.Start());
    {
        BoardClient board;
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(board.Command("help").ok);
    }
    launcher.server.Signal(SIGKILL);
    launcher.server.WaitExit();
    ASSERT_TRUE(e2e::exists(e2e::kBoardSocket));

    e2e::Launcher next;
    ASSERT_TRUE(next.Start());
    BoardClient board;
    ASSERT_TRUE(board.Connect());
    BoardClient::Answer const a = board.Command("devices");
    EXPECT_TRUE(has(a, "/dev/misc/gw-wd model=watchdog open=1 opened=1")) << BoardClient::Text(a);
    struct stat st;
    ASSERT_EQ(0, ::lstat(e2e::kBoardSocket, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(next.Stop());
}

} // namespace
