// The pid file when the server is started a second time by mistake, in the same namespaces as
// the first: the second cannot have the port and waits for it, and must leave the first's pid
// file as it is, while it runs and when it stops. See e2e_support.h for the namespaces that keep
// the servers away from the machine's files.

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
    EXPECT_TRUE(second.WaitFor(ServerProcess::Err,
                               "pid file /var/run/server.pid belongs to running process " + firstPid + ": left alone"))
        << second.Text(ServerProcess::Err);
    EXPECT_TRUE(second.WaitFor(ServerProcess::Err, "can't bind to socket")) << second.Text(ServerProcess::Err);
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
