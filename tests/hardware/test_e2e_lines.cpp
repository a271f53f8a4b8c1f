// The server program on the simulated board, seen as a controller sees it: the BRI ports' status
// every second while connected (the first one second after the connect) as the test changes the
// line status registers through the board's control socket, the board without SPI, the bus
// clock chosen by the controller and reset at every connect and disconnect (and left alone with
// --disable-clock), and the bus test against bytes that a party on the bus sends.

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/controller_messages.h"
#include "tests/support/e2e_launcher.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::BoardClient;
using e2e::ControllerClient;
using e2e::ServerProcess;
using Build = std::function<void(LGCP::Command::Ref)>;

// "bri 3 normal slips 1".
std::string describe(LGCP::Message const& m)
{
    auto const s = m.get_pdu().get_signal().get_trunkStatus();
    std::string text = s.get_type().is_bri() ? "bri " : "e1 ";
    text += std::to_string(s.get_trunk().getValue()) + " ";
    text += ACP::TrunkState::theInfo.names[s.get_state().kind().asInt()];
    text += " slips " + std::to_string(s.get_slips().getValue());
    if (m.slot_isPresent())
        text += " slot " + std::to_string(m.get_slot().getValue());
    return text;
}

Build clockCfg(LGCP::ClkSel0::NamedNumber sel, LGCP::BExtEn::NamedNumber ext, int source)
{
    return [=](LGCP::Command::Ref c) {
        auto cfg = c.select_clockCfg();
        cfg.set_clkSel0(sel);
        cfg.set_bextEn(ext);
        cfg.set_source(source);
    };
}

Build testBpc(unsigned bus, int seed, char mode, unsigned start, unsigned length)
{
    return [=](LGCP::Command::Ref c) {
        auto p = c.select_testBpc();
        p.set_bus(bus);
        p.set_seed(seed);
        if (mode == 'r')
            p.set_mode().select_read();
        else if (mode == 'w')
            p.set_mode().select_write();
        else
            p.set_mode().select_disconnect();
        p.set_timeslot_start(start);
        p.set_timeslot_length(length);
    };
}

class LinesE2E : public ::testing::Test {
protected:
    void Start(std::vector<std::string> const& args = {})
    {
        E2E_REQUIRE_SANDBOX(launcher.sandbox);
        ASSERT_TRUE(launcher.Start(args));
        ASSERT_TRUE(board.Connect());
    }

    // The board's answer to a command that answers in one line, "ok" taken off.
    std::string Board(std::string const& command)
    {
        BoardClient::Answer const a = board.Command(command);
        EXPECT_TRUE(a.complete) << command;
        return a.ok ? a.status.substr(std::min<size_t>(3, a.status.size())) : a.status;
    }

    // The next BRI port status; the E1 trunks' own status, which comes every second too, is
    // passed over. False when none comes within ms.
    bool WaitBriStatus(LGCP::Message& m, int ms = e2e::kDeadlineMs)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !controller.WaitTrunkStatus(m, static_cast<int>(left.count())))
                return false;
            if (m.get_pdu().get_signal().get_trunkStatus().get_type().is_bri())
                return true;
        }
    }

    // The next status pass of all eight ports, described; fewer when they do not come.
    std::vector<std::string> NextPass()
    {
        std::vector<std::string> pass;
        LGCP::Message m;
        while (pass.size() < 8 && WaitBriStatus(m))
            pass.push_back(describe(m));
        return pass;
    }

    e2e::Launcher launcher;
    BoardClient board;
    ControllerClient controller;
};

TEST_F(LinesE2E, BriStatusComesEverySecondWhileConnectedAndFollowsTheLines)
{
    Start();
    for (int port = 0; port < 8; ++port)
        ASSERT_EQ("port " + std::to_string(port) + " register 51 0xC5", Board("spi " + std::to_string(port) + " 51 0xC5"));
    Board("spi 2 51 0x85");
    Board("spi 5 51 0xE5");

    auto const connected = std::chrono::steady_clock::now();
    ASSERT_TRUE(controller.Connect());
    std::vector<std::string> pass = NextPass();
    auto const first = std::chrono::steady_clock::now();
    // Nothing at the connect itself: the first pass comes one second after it.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(first - connected).count(), 900);
    EXPECT_EQ((std::vector<std::string>{"bri 0 normal slips 0", "bri 1 normal slips 0", "bri 2 rai slips 0",
                                        "bri 3 normal slips 0", "bri 4 normal slips 0", "bri 5 normal slips 1",
                                        "bri 6 normal slips 0", "bri 7 normal slips 0"}),
              pass);

    // The test changes port 3's line; a slip on port 5 is counted once.
    Board("spi 3 51 0x04");
    Board("spi 6 51 0xE5");
    pass = NextPass();
    auto const second = std::chrono::steady_clock::now();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count(), 900);
    ASSERT_EQ(8u, pass.size());
    EXPECT_EQ("bri 3 lossCarrier slips 0", pass[3]);
    EXPECT_EQ("bri 5 normal slips 0", pass[5]);
    EXPECT_EQ("bri 6 normal slips 1", pass[6]);

    // Commands meanwhile are answered as ever; the status keeps coming.
    EXPECT_EQ("seq 1, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    EXPECT_EQ(8u, NextPass().size());

    // Gone and back: nothing while away, the first pass one second after the new connect.
    controller.Close();
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ASSERT_TRUE(controller.Connect());
    auto const again = std::chrono::steady_clock::now();
    EXPECT_EQ(8u, NextPass().size());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - again).count(),
              900);
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(LinesE2E, ABoardThatLosesSpiGoesQuiet)
{
    Start();
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ(8u, NextPass().size());
    EXPECT_EQ("spi absent", Board("spi absent"));
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "spi: hal without spi"));
    // What came before the answer to a ping was sent before SPI went; after it nothing comes,
    // for longer than two status periods.
    EXPECT_EQ("seq 1, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    controller.TrunkStatuses().clear();
    LGCP::Message m;
    EXPECT_FALSE(WaitBriStatus(m, 2500));
    EXPECT_EQ("seq 2, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(LinesE2E, TheClockIsTheControllersChoiceAndFreeRunningAtEveryConnectAndDisconnect)
{
    Start();
    EXPECT_EQ("clock source -1 selects 0", Board("clock"));
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 1, no slot, success",
              controller.Command(clockCfg(LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 2)));
    EXPECT_EQ("clock source 2 selects 2", Board("clock"));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "clkctl: clock source = f2"));
    EXPECT_EQ("seq 2, no slot, success",
              controller.Command(clockCfg(LGCP::ClkSel0::external, LGCP::BExtEn::disabled, 0)));
    EXPECT_EQ("clock source 5 selects 3", Board("clock"));
    // A source the board does not have: logged, and answered success all the same.
    EXPECT_EQ("seq 3, no slot, success",
              controller.Command(clockCfg(LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 9)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "clkctl: HW_CLOCK_SELECT fail."));
    // The disconnect selects the free-running clock, and so does the next connect: once the
    // next controller is served, both have been made.
    controller.Close();
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ControllerClient next;
    ASSERT_TRUE(next.Connect());
    EXPECT_EQ("seq 1, no slot, success", next.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    EXPECT_EQ("clock source 4 selects 5", Board("clock"));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(LinesE2E, WithDisableClockTheClockIsNeverTouched)
{
    Start({"--disable-clock"});
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "clock control disabled."));
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 1, no slot, error unsupported",
              controller.Command(clockCfg(LGCP::ClkSel0::internal, LGCP::BExtEn::disabled, 0)));
    controller.Close();
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ASSERT_TRUE(controller.Connect());
    EXPECT_EQ("seq 2, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    EXPECT_EQ("clock source -1 selects 0", Board("clock"));
    EXPECT_TRUE(launcher.Stop());
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("clkctl: "));
}

TEST_F(LinesE2E, DisableClockActsWhileTheCommandLineIsRead)
{
    E2E_REQUIRE_SANDBOX(launcher.sandbox);
    // Help after it ends the program at once, with the clock control already off.
    launcher.server.Start({"--disable-clock", "--help"});
    int const status = launcher.server.WaitExit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("clock control disabled.\n", launcher.server.Text(ServerProcess::Err));
    EXPECT_EQ(0u, launcher.server.Text(ServerProcess::Out).find("Usage:\n"));
}

TEST_F(LinesE2E, TheBusTestReadsWhatAPartyOnTheBusSendsWritesAndDisconnects)
{
    Start();
    ASSERT_TRUE(controller.Connect());
    ASSERT_EQ("4 channels from 8462", Board("bus pattern 2 14 4 1234"));
    EXPECT_EQ("seq 1, no slot, success", controller.Command(testBpc(2, 1234, 'r', 14, 4)));
    // Another seed expects other bytes.
    EXPECT_EQ("seq 2, no slot, error busError", controller.Command(testBpc(2, 4321, 'r', 14, 4)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "bus 2: test failed on channel 14 expected "));

    EXPECT_EQ("seq 3, no slot, success", controller.Command(testBpc(7, 55, 'w', 0, 3)));
    EXPECT_EQ(0u, Board("output 9088").find("output 9088 constant 0x"));
    // A channel that reads back wrong fails the write test there.
    Board("bus stuck 9089 0x00");
    EXPECT_EQ("seq 4, no slot, error busError", controller.Command(testBpc(7, 55, 'w', 0, 3)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "bus 7: write failed on channel 1 write "));
    EXPECT_EQ("seq 5, no slot, success", controller.Command(testBpc(7, 55, 'd', 0, 3)));
    EXPECT_EQ("output 9088 off", Board("output 9088"));
    EXPECT_EQ("output 9090 off", Board("output 9090"));
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
