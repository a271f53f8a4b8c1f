// The server's loop on the simulated board with every service running and nothing happening:
// what one pass costs in system calls, counted one by one. A controller waits for a pass, so
// a pass that makes hundreds of calls (a look-up of every board descriptor at every request,
// say) is a controller kept waiting.

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/e2e_launcher.h"
#include "tests/support/syscall_tracer.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The system calls of one pass: its poll() and whatever the pass makes around it (timers fired,
// deferred calls run twice, the watchdog's ping and the trunk status through the board). An
// idle pass makes its poll() and little else; the bound leaves room for the odd call of the
// allocator.
constexpr std::size_t kCallsPerPass = 4;
constexpr unsigned kPasses = 4;
// Passes traced to find kPasses idle ones among them: the monitoring service's periodic checks
// (every two seconds and every five) fall into a few of them, and an idle pass is one without.
constexpr unsigned kTracedPasses = 3 * kPasses;

// The loop's poll(): the loop polls every attached handler at once, the server's other polls
// (a write waiting for room) look at one descriptor.
bool isLoopPoll(testsupport::SyscallTracer::Call const& call)
{
    return (call.nr == SYS_poll || call.nr == SYS_ppoll) && call.args[1] > 1;
}

// A pass that runs the monitoring service's periodic checks: the network interfaces every two
// seconds (a socket for their flags) or the controller's process every five (a walk of /proc).
// That is work the server is due to do, not the cost of an idle pass.
bool runsPeriodicChecks(std::vector<long> const& pass)
{
    return std::find(pass.begin(), pass.end(), SYS_socket) != pass.end() ||
           std::find(pass.begin(), pass.end(), SYS_getdents64) != pass.end();
}

// Past its start-up: every periodic job of the idle server (the watchdog's ping, the trunk
// status) has run once the watchdog has had its second ping. The client that followed the trace
// for it is gone then, so that no trace line goes anywhere, and `quiet`, a client that follows
// nothing, has had a command answered: the server had seen the follower go by then, so no pass
// to come has the follower's hang-up to service.
void settle(e2e::BoardClient& quiet)
{
    {
        e2e::BoardClient board;
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(board.Follow());
        std::string line;
        for (int ping = 0; ping < 2; ++ping)
            ASSERT_TRUE(board.WaitLine("write \"PING\" = 4", line));
    }
    ASSERT_TRUE(quiet.Connect());
    ASSERT_TRUE(quiet.Command("faults").ok);
}

std::string listed(std::vector<long> const& calls)
{
    std::ostringstream out;
    for (long call : calls)
        out << ' ' << call;
    return out.str();
}

TEST(LoopPassE2E, AnIdlePassMakesItsPollAndAFewCallsMore)
{
    e2e::Launcher launcher;
    E2E_REQUIRE_SANDBOX(launcher.sandbox);
    ASSERT_TRUE(launcher.Start());
    e2e::BoardClient quiet;
    ASSERT_NO_FATAL_FAILURE(settle(quiet));

    testsupport::SyscallTracer tracer;
    tracer.LeaveOut({"libasan", "libubsan"});
    ASSERT_EQ("", tracer.Attach(launcher.server.Pid()));
    // From one poll() to the next is a pass; the run stops at the entry of the last poll().
    auto const calls = tracer.RunUntil(isLoopPoll, kTracedPasses + 1);
    ASSERT_FALSE(tracer.timedOut());
    ASSERT_FALSE(tracer.ended());
    tracer.Detach();

    auto passes = testsupport::SyscallTracer::Stretches(calls, isLoopPoll);
    ASSERT_EQ(kTracedPasses + 1, passes.size());
    passes.pop_back();
    passes.erase(std::remove_if(passes.begin(), passes.end(), runsPeriodicChecks), passes.end());
    ASSERT_GE(passes.size(), kPasses) << "most passes of an idle server run no periodic check";
    for (auto const& pass : passes)
        EXPECT_LE(pass.size(), kCallsPerPass) << "the calls of a pass, by number:" << listed(pass);

    EXPECT_TRUE(launcher.Stop());
}

TEST(LoopPassE2E, APassThatAnswersAControllerReadsTheMessageWritesTheAnswerAndNoMore)
{
    e2e::Launcher launcher;
    E2E_REQUIRE_SANDBOX(launcher.sandbox);
    ASSERT_TRUE(launcher.Start());
    // A controller makes the server open what it serves (the trunks' CAS device among them).
    e2e::ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    ASSERT_EQ("seq 1, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    e2e::BoardClient quiet;
    ASSERT_NO_FATAL_FAILURE(settle(quiet));

    // A poll() the tracer broke into goes on as restart_syscall().
    auto const isLoopWait = [](testsupport::SyscallTracer::Call const& call) {
        return isLoopPoll(call) || call.nr == SYS_restart_syscall;
    };
    // The pass that reads a ping may be one in which a periodic job falls due as well (the
    // trunk statuses every second, the monitoring service's checks), and then it says nothing of
    // what answering costs: a few pings are tried, and one of them must be read and answered in
    // a pass that does nothing else.
    constexpr int kPings = 3;
    bool alone = false;
    std::string seen;
    for (int ping = 0; ping < kPings && !alone; ++ping) {
        testsupport::SyscallTracer tracer;
        tracer.LeaveOut({"libasan", "libubsan"});
        ASSERT_EQ("", tracer.Attach(launcher.server.Pid()));
        // The ping waits in the socket while the server is held; its pass is the one that reads.
        LGCP::Message message;
        message.set_pdu().select_command().select_ping();
        message.set_seq(2 + ping);
        ASSERT_TRUE(controller.Send(message));
        auto const calls = tracer.RunUntil(isLoopPoll, 3);
        ASSERT_FALSE(tracer.timedOut());
        tracer.Detach();

        bool answered = false;
        for (auto const& pass : testsupport::SyscallTracer::Stretches(calls, isLoopWait)) {
            if (std::find(pass.begin(), pass.end(), SYS_recvfrom) == pass.end())
                continue;
            answered = true;
            // Its wait, the message read, the answer written: the handlers the loop services
            // with nothing reported for them read nothing either.
            if (std::vector<long>(pass.begin() + 1, pass.end()) == std::vector<long>{SYS_recvfrom, SYS_sendto})
                alone = true;
            else
                seen += "\n the calls of the pass, by number:" + listed(pass);
        }
        std::vector<long> all;
        for (auto const& call : calls)
            all.push_back(call.nr);
        EXPECT_TRUE(answered) << "no pass read the ping; the calls, by number:" << listed(all);
        EXPECT_EQ("seq " + std::to_string(2 + ping) + ", no slot, success", controller.Receive());
    }
    EXPECT_TRUE(alone) << "no ping was read and answered with " << SYS_recvfrom << " " << SYS_sendto
                       << " alone:" << seen;

    controller.Close();
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
