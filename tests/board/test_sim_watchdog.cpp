// The watchdog model, alone and as the loop drives it through the device seam.

#include "sim_support.h"

#include "board/board.h"
#include "board/device.h"
#include "board/sim/watchdog.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::Fault;
using Board::Sim::Watchdog;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

char const* const kDevice = "/dev/misc/gw-wd";

class WatchdogModel : public SimTest {
protected:
    // static_cast assumes this device's model is a Watchdog.
    Watchdog& model() { return static_cast<Watchdog&>(*board().device(kDevice)->model); }

    // "START@0 PING@1000 ...": each command with its time from the start of the test.
    std::string commands()
    {
        std::string text;
        for (Watchdog::Record const& r : model().records()) {
            text += (text.empty() ? "" : " ") + r.command + "@" +
                    std::to_string(r.ms - static_cast<uint32_t>(kStartMs & 0xFFFFFFFF));
            // The time of day is kept beside the loop's clock.
            EXPECT_EQ(static_cast<int>((kStartMs + (r.ms - static_cast<uint32_t>(kStartMs & 0xFFFFFFFF))) / 1000),
                      r.wall.tv_sec);
        }
        return text;
    }

    std::string inspect()
    {
        std::ostringstream out;
        model().inspect(out);
        return out.str();
    }
};

// Each step sets the virtual clock before writing, so a record's offset equals its atMs. Each
// write returns the whole command's length.
TEST_F(WatchdogModel, KeepsEveryCommandWithItsTimes)
{
    int const fd = Board::open(kDevice, O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Step {
        unsigned atMs;
        char const* command;
    } const steps[] = {{0, "START"}, {1000, "PING"}, {2001, "PING"}, {2500, "STOP"}};
    for (Step const& s : steps) {
        VirtualTime::nowUs = (kStartMs + s.atMs) * 1000;
        EXPECT_EQ(static_cast<ssize_t>(std::strlen(s.command)), Board::write(fd, s.command, std::strlen(s.command)));
    }
    EXPECT_EQ("START@0 PING@1000 PING@2001 STOP@2500", commands());
    EXPECT_EQ(Watchdog::State::Stopped, model().state());
    EXPECT_EQ(1u, model().starts());
    EXPECT_EQ(2u, model().pings());
    EXPECT_EQ(1u, model().stops());
    std::string const text = inspect();
    // inspect prints the state and the three counters before the records.
    EXPECT_EQ(0u, text.find("state stopped\nstarts 1\npings 2\nstops 1\nrecord START t="));
    EXPECT_NE(std::string::npos, text.find("record STOP t=" + std::to_string(static_cast<uint32_t>(kStartMs + 2500)) +
                                           " wall=1700000002.500000\n"));
    Board::close(fd);
}

// Only exact, whole commands are taken. A prefix, a doubled word, lower case, a trailing newline,
// "V" and the empty write all fail with EINVAL. The ioctl request is refused with ENOTTY.
TEST_F(WatchdogModel, TakesOnlyItsThreeCommandsEachWrittenWhole)
{
    int const fd = Board::open(kDevice, O_WRONLY);
    for (char const* wrong : {"PIN", "PINGPING", "ping", "START\n", "V", ""}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(-1, Board::write(fd, wrong, std::strlen(wrong)));
        EXPECT_EQ(EINVAL, errno);
    }
    EXPECT_EQ(4, Board::write(fd, "PING", 4));
    EXPECT_EQ("PING@0", commands());
    // A ping without a start leaves it stopped.
    EXPECT_EQ(Watchdog::State::Stopped, model().state());
    EXPECT_EQ(-1, Board::ioctlValue(fd, 0x80045705, 0));
    EXPECT_EQ(ENOTTY, errno);
    Board::close(fd);
}

// A second open fails with EBUSY while the first is held. The first is closed with ::close,
// outside the seam, and the model notices only when the next open checks.
TEST_F(WatchdogModel, OneUserAtATime)
{
    int const first = Board::open(kDevice, O_WRONLY);
    ASSERT_GE(first, 0);
    EXPECT_EQ(-1, Board::open(kDevice, O_WRONLY));
    EXPECT_EQ(EBUSY, errno);
    // Gone with a plain close, unseen until the next open looks.
    ::close(first);
    int const second = Board::open(kDevice, O_WRONLY);
    EXPECT_GE(second, 0);
    Board::close(second);
}

// Only the last `kept` records are held while `pings` counts all of them. The START was pushed
// out, so the oldest record kept is a PING.
TEST_F(WatchdogModel, KeepsItsLastRecordsAndCountsThemAll)
{
    int const fd = Board::open(kDevice, O_WRONLY);
    Board::write(fd, "START", 5);
    for (size_t i = 0; i < Watchdog::kept + 5; ++i) {
        VirtualTime::nowUs += 1000000;
        Board::write(fd, "PING", 4);
    }
    EXPECT_EQ(Watchdog::kept, model().records().size());
    EXPECT_EQ(Watchdog::kept + 5, model().pings());
    EXPECT_EQ("PING", model().records().front().command);
    EXPECT_EQ(Watchdog::State::Running, model().state());
    Board::close(fd);
}

// ---- driven by the loop

class WatchdogLoop : public WatchdogModel {
protected:
    void SetUp() override
    {
        WatchdogModel::SetUp();
        // This routes the loop's own device calls through the simulated board, which is why the
        // trace below shows the loop's opens and writes.
        Board::installDeviceCalls();
    }
};

// Over 3500 ms the loop opens the device, writes START, pings at 1000, 2000 and 3000, writes STOP
// at the end, and closes. That gives 8 trace entries, the last a "last-close", and leaves no
// channels open.
TEST_F(WatchdogLoop, StartThenAPingEachSecondThenStopAndTheLastClose)
{
    runFor(3500, true);
    EXPECT_EQ("START@0 PING@1000 PING@2000 PING@3000 STOP@3500", commands());
    EXPECT_EQ(Watchdog::State::Stopped, model().state());
    EXPECT_TRUE(board().device(kDevice)->channels.empty());
    std::vector<std::string> const what = traceWhat();
    ASSERT_EQ(8u, what.size());
    EXPECT_EQ(0u, what[0].find("/dev/misc/gw-wd#1 open O_WRONLY|O_CLOEXEC = "));
    EXPECT_EQ("/dev/misc/gw-wd#1 write \"START\" = 5", what[1]);
    EXPECT_EQ("/dev/misc/gw-wd#1 write \"STOP\" = 4", what[5]);
    EXPECT_EQ("/dev/misc/gw-wd#1 close = 0", what[6]);
    EXPECT_EQ("/dev/misc/gw-wd#1 last-close", what[7]);
}

TEST_F(WatchdogLoop, AFailedPingIsReportedAndTheNextOneGoesThrough)
{
    // A one-shot EIO on the next write to the watchdog.
    board().faults().add(Fault{Fault::Write, kDevice, true, 0, EIO, 0, 1});
    // The fault takes the first write, the start: the loop runs without a watchdog.
    CaptureStderr();
    runFor(1500, true);
    EXPECT_EQ("Mux: fail to activate watchdog: Input/output error\nMux: terminating...\n", GetCapturedStderr());
    EXPECT_EQ("", commands());
    EXPECT_TRUE(board().device(kDevice)->channels.empty());

    // Armed while the loop runs: the ping due at 3000 fails, the one at 4000 goes through.
    At arm([&] { board().faults().add(Fault{Fault::Write, kDevice, true, 0, EIO, 0, 1}); });
    arm.in(500);
    CaptureStderr();
    runFor(2500, true);
    EXPECT_EQ("Mux: ping watchdog failed: Input/output error\nMux: terminating...\n", GetCapturedStderr());
    EXPECT_EQ("START@1500 PING@2000 PING@4000 STOP@4000", commands());
}

TEST_F(WatchdogLoop, AnOpenThatFailsLeavesTheLoopWithoutWatchdog)
{
    board().faults().add(Fault{Fault::Open, kDevice, true, 0, ENODEV, 0, 1});
    CaptureStderr();
    runFor(2500, true);
    EXPECT_EQ("Mux: fail to open watchdog: No such device\nMux: terminating...\n", GetCapturedStderr());
    // Without a watchdog the loop has no ping timer, so the whole run is a single 2500 ms wait.
    EXPECT_EQ((std::vector<int>{2500}), VirtualTime::waits);
    EXPECT_EQ("", commands());
}

} // namespace
