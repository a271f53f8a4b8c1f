// The server program on the simulated board as a controller sees its E1 trunks: the statuses of
// every second while the board's control socket changes the framers, the TCLK mask set and
// reset, CAS opened, read and reported as the board changes a channel's bits, and the status
// chain going on without a controller.

#include "tests/hardware/e1_support.h"
#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/controller_messages.h"
#include "tests/support/e2e_launcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::BoardClient;
using e2e::ControllerClient;
using Build = std::function<void(LGCP::Command::Ref)>;

Build trunkCfg(int trunk, LGCP::TrunkMode::NamedNumber mode)
{
    return [=](LGCP::Command::Ref c) {
        auto cfg = c.select_trunkCfg();
        cfg.set_trunk(trunk);
        cfg.set_mode(mode);
    };
}

Build casOpen(int path, int timeslot, int bits)
{
    return [=](LGCP::Command::Ref c) {
        auto command = c.select_ioctl().select_cas();
        command.set_channel().set_path(path);
        command.set_channel().set_timeslot(timeslot);
        command.set_cmd().select_open(bits);
    };
}

Build casGet(int path, int timeslot)
{
    return [=](LGCP::Command::Ref c) {
        auto command = c.select_ioctl().select_cas();
        command.set_channel().set_path(path);
        command.set_channel().set_timeslot(timeslot);
        command.set_cmd().select_get();
    };
}

class E1E2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        E2E_REQUIRE_SANDBOX(launcher.sandbox);
        ASSERT_TRUE(launcher.Start());
        ASSERT_TRUE(board.Connect());
        controller.KeepStatusSignals();
        ASSERT_TRUE(controller.Connect());
    }

    // The next signal, described; "nothing" when none comes. The BRI ports' own status, which
    // comes every second too, is passed over.
    std::string NextSignal()
    {
        LGCP::Message m;
        do {
            if (!controller.WaitSignal(m))
                return "nothing";
        } while (m.get_pdu().get_signal().trunkStatus_isSelected() &&
                 m.get_pdu().get_signal().get_trunkStatus().get_type().is_bri());
        std::string text = e1test::describe(m.get_pdu().get_signal());
        if (m.slot_isPresent() || m.seq_isPresent())
            text += " (" + testsupport::summary(m) + ")";
        return text;
    }

    // Signals are read until one starts with `prefix`: it is returned, or "nothing".
    std::string SignalStarting(std::string const& prefix, int limit = 40)
    {
        for (int i = 0; i < limit; ++i) {
            std::string const s = NextSignal();
            if (s == "nothing" || s.compare(0, prefix.size(), prefix) == 0)
                return s;
        }
        return "nothing";
    }

    // One line of "inspect PATH" that starts with `key`.
    std::string Inspect(std::string const& path, std::string const& key)
    {
        BoardClient::Answer const a = board.Command("inspect " + path);
        EXPECT_TRUE(a.ok && a.complete) << BoardClient::Text(a);
        for (std::string const& line : a.lines)
            if (line.compare(0, key.size(), key) == 0)
                return line;
        return "no " + key;
    }

    std::string Board(std::string const& line)
    {
        BoardClient::Answer const a = board.Command(line);
        return a.status;
    }

    e2e::Launcher launcher;
    BoardClient board;
    ControllerClient controller;
};

TEST_F(E1E2E, StatusesComeAtConnectAndEverySecondAndFollowTheFramers)
{
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ("status " + std::to_string(t) + " normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", NextSignal());
    EXPECT_EQ("ok trunk 2 state lossCarrier slips 3 lossBF 0 lossCarrier 7 lossAIS 0 lossRAI 0",
              Board("trunk 2 lossCarrier slips=3 lossCarrier=7"));
    EXPECT_EQ("status 2 lossCarrier slips 3 bf 0 carrier 7 ais 0 rai 0 e1",
              SignalStarting("status 2 lossCarrier"));
    // The next second brings every trunk again, in order.
    EXPECT_EQ("status 3 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", NextSignal());
    EXPECT_EQ("status 0 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", NextSignal());
    EXPECT_EQ("status 1 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", NextSignal());
    EXPECT_EQ("status 2 lossCarrier slips 3 bf 0 carrier 7 ais 0 rai 0 e1", NextSignal());
    EXPECT_EQ("ok trunk 2 state normal slips 3 lossBF 0 lossCarrier 7 lossAIS 0 lossRAI 0", Board("trunk 2 normal"));
    EXPECT_EQ("status 2 normal slips 3 bf 0 carrier 7 ais 0 rai 0 e1", SignalStarting("status 2 normal"));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(E1E2E, TrunkCfgSetsTheMaskAndANewControllerStartsFromZero)
{
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "E1: TCLT = 0x0"));
    EXPECT_EQ("seq 1, no slot, success", controller.Command(trunkCfg(2, LGCP::TrunkMode::slave)));
    EXPECT_EQ("seq 2, no slot, success", controller.Command(trunkCfg(0, LGCP::TrunkMode::slave)));
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "E1: TCLT = 0x5"));
    EXPECT_EQ("tclk 0x5", Inspect("/dev/maintenance", "tclk"));
    // A trunk the board does not have changes nothing.
    EXPECT_EQ("seq 3, no slot, success", controller.Command(trunkCfg(9, LGCP::TrunkMode::master)));
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "E1: trunkCfg for trunk 9 ignored: no such trunk"));
    EXPECT_EQ("tclk 0x5", Inspect("/dev/maintenance", "tclk"));

    controller.Close();
    // One controller at a time: the next one is taken once the server has seen this one go.
    ASSERT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "closed."));
    ControllerClient next;
    next.KeepStatusSignals();
    ASSERT_TRUE(next.Connect());
    // The connect's statuses go out first; the mask is reset in the same pass.
    LGCP::Message m;
    ASSERT_TRUE(next.WaitSignal(m));
    EXPECT_EQ("status 0 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", e1test::describe(m.get_pdu().get_signal()));
    EXPECT_EQ("tclk 0x0", Inspect("/dev/maintenance", "tclk"));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(E1E2E, CasIsOpenedReadAndReportedAsTheBoardChangesTheBits)
{
    EXPECT_EQ("seq 1, no slot, success", controller.Command(casOpen(1, 5, 0x1B)));
    EXPECT_EQ("cas 1 0 0 0", SignalStarting("cas"));
    EXPECT_EQ("cas 1 5 0 11", SignalStarting("cas"));
    EXPECT_TRUE(launcher.server.WaitFor(e2e::ServerProcess::Err, "E1: open cas signalling on trunk(1) - ok"));
    EXPECT_EQ("channel 1 5 open rx 0x0 tx 0xB", Inspect("/dev/e1-cas", "channel 1 5"));

    EXPECT_EQ("ok reported 1", Board("cas 1 5 9"));
    EXPECT_EQ("cas 1 5 9 11", SignalStarting("cas"));
    EXPECT_EQ("ok kept", Board("cas 2 5 9"));
    EXPECT_EQ("seq 2, no slot, success", controller.Command(casGet(1, 5)));
    EXPECT_EQ("cas 1 5 9 11", SignalStarting("cas"));
    // CAS never opened on trunk 2: nothing comes back, the command still succeeds.
    EXPECT_EQ("seq 3, no slot, success", controller.Command(casGet(2, 5)));
    EXPECT_EQ("ok reported 1", Board("cas 1 5 0x3"));
    EXPECT_EQ("cas 1 5 3 11", SignalStarting("cas"));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(E1E2E, TheStatusChainGoesOnWithoutAController)
{
    EXPECT_EQ("status 0 normal slips 0 bf 0 carrier 0 ais 0 rai 0 e1", NextSignal());
    controller.Close();
    // Every second four more reads, with nobody to hear them.
    std::string const first = Inspect("/dev/maintenance", "requests");
    std::string later = first;
    BoardClient follower;
    ASSERT_TRUE(follower.Connect());
    ASSERT_TRUE(follower.Follow());
    std::string line;
    // Status reads stay out of the trace: the count is read again whenever a trace line comes
    // or a fifth of a second passes, until it moves or the harness's deadline is up.
    auto const deadline = e2e::deadlineIn();
    while (later == first && e2e::remainingMs(deadline) > 0) {
        follower.NextLine(line, 200);
        later = Inspect("/dev/maintenance", "requests");
    }
    EXPECT_NE(first, later);
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
