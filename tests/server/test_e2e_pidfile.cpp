// The pid file when the server is started a second time by mistake, in the same namespaces as
// the first: the second cannot have the port and waits for it, and must leave the first's pid
// file as it is, while it runs and when it stops; when the first stops, the second takes the
// ports it waited for, and its log says what it has and what it goes without. See e2e_support.h
// for the namespaces that keep the servers away from the machine's files.

#include "e2e_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using e2e::ControllerClient;
using e2e::Launcher;
using e2e::ServerProcess;

char const* const kPidFile = "/var/run/server.pid";

std::string pidFile()
{
    std::string text;
    return e2e::readFile(kPidFile, text) ? text : "<none>";
}

class PidFileE2E : public ::testing::Test {
protected:
    void SetUp() override { E2E_REQUIRE_SANDBOX(sandbox); }

    // Starts a server on the default port and waits for its start line.
    static void Start(ServerProcess& server)
    {
        server.Start({});
        ASSERT_TRUE(server.WaitFor(ServerProcess::Out, Launcher::StartLine(20001)))
            << server.Text(ServerProcess::Out) << server.Text(ServerProcess::Err);
    }

    // The lines of a server started while the one with process id `first` runs: it goes without
    // a pid file and the board's control socket, and waits for the controller's port and the
    // login relay's.
    static void ExpectWaitingBeside(ServerProcess& server, std::string const& first)
    {
        for (std::string const& line :
             {"pid file /var/run/server.pid belongs to running process " + first +
                  ": left alone, and this process writes none",
              std::string("board: control socket /var/run/server-board.sock: in use"),
              std::string("board: simulated board, no control socket"),
              std::string("can't bind to socket: \"Address already in use\"  waiting... (port 20001)"),
              std::string("fail to bind auth socket: Address already in use; trying again every 5 s")})
            EXPECT_TRUE(server.WaitFor(ServerProcess::Err, line)) << line << "\n" << server.Text(ServerProcess::Err);
    }

    static void Stop(ServerProcess& server)
    {
        server.Signal(SIGTERM);
        int const status = server.WaitExit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }

    e2e::Sandbox sandbox;
};

TEST_F(PidFileE2E, SecondInstanceLeavesTheFirstOnesPidFileAlone)
{
    ServerProcess first;
    ASSERT_NO_FATAL_FAILURE(Start(first));
    std::string const firstPid = std::to_string(first.Pid());
    ASSERT_EQ(firstPid, pidFile());

    ServerProcess second;
    ASSERT_NO_FATAL_FAILURE(Start(second));
    // It says why it has no pid file, and still runs as before: it waits for the port.
    ASSERT_NO_FATAL_FAILURE(ExpectWaitingBeside(second, firstPid));
    EXPECT_EQ(firstPid, pidFile());

    ASSERT_NO_FATAL_FAILURE(Stop(second));
    EXPECT_EQ(firstPid, pidFile());

    // The first still serves, and removes its own file when it stops.
    ControllerClient controller;
    ASSERT_TRUE(controller.Connect(20001));
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));
    ASSERT_NO_FATAL_FAILURE(Stop(first));
    EXPECT_FALSE(e2e::exists(kPidFile));
}

TEST_F(PidFileE2E, SecondInstanceTakesThePortsWhenTheFirstStopsAndSaysWhatItGoesWithout)
{
    ServerProcess first;
    ASSERT_NO_FATAL_FAILURE(Start(first));
    ServerProcess second;
    ASSERT_NO_FATAL_FAILURE(Start(second));
    ASSERT_NO_FATAL_FAILURE(ExpectWaitingBeside(second, std::to_string(first.Pid())));

    // The first takes its pid file and its board socket with it; the second takes the ports at
    // its next attempt, and says so.
    ASSERT_NO_FATAL_FAILURE(Stop(first));
    EXPECT_TRUE(second.WaitFor(ServerProcess::Err, "bound to port 20001 after waiting"))
        << second.Text(ServerProcess::Err);
    EXPECT_TRUE(second.WaitFor(ServerProcess::Err, "auth socket bound to 127.0.0.1:52000 after waiting"))
        << second.Text(ServerProcess::Err);
    ControllerClient controller;
    ASSERT_TRUE(controller.Connect(20001));
    EXPECT_EQ("seq 1, no slot, success", controller.Request(ctrltest::ping(1)));
    // What it said it goes without, it goes without.
    EXPECT_FALSE(e2e::exists(kPidFile));
    EXPECT_FALSE(e2e::exists(e2e::kBoardSocket));
    ASSERT_NO_FATAL_FAILURE(Stop(second));
}

TEST_F(PidFileE2E, FileLeftByAServerThatIsGoneIsTakenOver)
{
    // A server killed without its handlers running leaves its file behind.
    ServerProcess killed;
    ASSERT_NO_FATAL_FAILURE(Start(killed));
    ASSERT_EQ(std::to_string(killed.Pid()), pidFile());
    killed.Signal(SIGKILL);
    killed.WaitExit();
    ASSERT_TRUE(e2e::exists(kPidFile));

    ServerProcess next;
    ASSERT_NO_FATAL_FAILURE(Start(next));
    EXPECT_EQ(std::to_string(next.Pid()), pidFile());
    EXPECT_EQ(std::string::npos, next.Text(ServerProcess::Err).find("pid file"));
    ASSERT_NO_FATAL_FAILURE(Stop(next));
    EXPECT_FALSE(e2e::exists(kPidFile));
}

} // namespace
