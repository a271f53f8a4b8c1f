// The server's loop on the simulated board with every service running and nothing happening:
// what one pass costs in system calls, counted one by one. A controller waits for a pass, so
// a pass that makes hundreds of calls (a look-up of every board descriptor at every request,
// say) is a controller kept waiting.

#include "tests/support/board_client.h"
#include "tests/support/e2e_launcher.h"
#include "tests/support/syscall_tracer.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>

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

// The loop's poll(): the loop polls every attached handler at once, the server's other polls
// (a write waiting for room) look at one descriptor.
bool isLoopPoll(testsupport::SyscallTracer::Call const& call)
{
    return (call.nr == SYS_poll || call.nr == SYS_ppoll) && call.args[1] > 1;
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
    {
        // Past its start-up: every periodic job of the idle server (the watchdog's ping, the
        // trunk status) has run once the watchdog has had its second ping. The board's socket
        // is left then, so that no trace line goes anywhere.
        e2e::BoardClient board;
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(board.Follow());
        std::string line;
        for (int ping = 0; ping < 2; ++ping)
            ASSERT_TRUE(board.WaitLine("write \"PING\" = 4", line));
    }

    testsupport::SyscallTracer tracer;
    tracer.LeaveOut({"libasan", "libubsan"});
    ASSERT_EQ("", tracer.Attach(launcher.server.Pid()));
    // From one poll() to the next is a pass; the run stops at the entry of the last poll().
    auto const calls = tracer.RunUntil(isLoopPoll, kPasses + 1);
    ASSERT_FALSE(tracer.timedOut());
    ASSERT_FALSE(tracer.ended());
    tracer.Detach();

    auto passes = testsupport::SyscallTracer::Stretches(calls, isLoopPoll);
    ASSERT_EQ(kPasses + 1, passes.size());
    passes.pop_back();
    for (auto const& pass : passes)
        EXPECT_LE(pass.size(), kCallsPerPass) << "the calls of a pass, by number:" << listed(pass);

    EXPECT_TRUE(launcher.Stop());
}

} // namespace
