// The monitoring service of the server program, as a controller, an SNMP agent and the board's
// control socket see it: power and DIP changes reaching the status files, the controller and the
// agent; display commands lighting the LEDs and writing the files; the files that go with the
// controller and those that stay; and an agent that falls silent, dropped and taken back with the
// whole state. Where the server waits on its timers, the board's clock is moved on ("time skip").

#include "tests/support/board_client.h"
#include "tests/support/controller_client.h"
#include "tests/support/controller_messages.h"
#include "tests/support/e2e_launcher.h"
#include "tests/support/snmp_agent.h"

#include "messages/LGCP.h"
#include "messages/TERM.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::BoardClient;
using e2e::ControllerClient;
using e2e::ServerProcess;
using testsupport::SnmpAgent;

std::string const kDir = "/var/monitoring/";

class MonitoringE2E : public ::testing::Test {
protected:
    // The server started with one velko agent, which has taken the whole state.
    void SetUp() override
    {
        E2E_REQUIRE_SANDBOX(launcher.sandbox);
        ASSERT_TRUE(agent.Listen());
        std::string const config = "[snmpagent]\nname=velko\nhost=" + agent.Host() + "\n";
        ASSERT_TRUE(launcher.Start({}, config.c_str()));
        ASSERT_TRUE(board.Connect());
        ASSERT_TRUE(agent.WaitConnection(0));
        ASSERT_TRUE(agent.WaitMessages(1));
        wholeState = agent.Take().front();
    }

    // Waits until the file holds `text` ("" waits for it to be gone); what it holds then.
    std::string FileBecomes(std::string const& name, std::string const& text)
    {
        std::string now;
        auto const deadline = e2e::deadlineIn();
        for (;;) {
            bool const there = e2e::readFile(kDir + name, now);
            if (!there)
                now.clear();
            if (now == text || e2e::remainingMs(deadline) <= 0)
                return there ? now : "";
            ::usleep(10000);
        }
    }

    // Waits for an agent message that holds every one of `items`; that message, or "".
    std::string AgentGets(std::vector<std::string> const& items)
    {
        std::string found;
        agent.WaitFor([&] {
            for (std::string const& m : agent.Take()) {
                bool all = true;
                for (std::string const& item : items)
                    all = all && m.find(item) != std::string::npos;
                if (all)
                    found = m;
            }
            return !found.empty();
        });
        return found;
    }

    std::string Power(LGCP::Message const& m)
    {
        return LGCP::POWERStatus::theInfo.names[m.get_pdu().get_signal().get_power().kind().asInt()];
    }

    std::string Skip(unsigned ms) { return board.Command("time skip " + std::to_string(ms)).status; }

    e2e::Launcher launcher;
    BoardClient board;
    SnmpAgent agent;
    std::string wholeState;
};

TEST_F(MonitoringE2E, TheWholeStateComesFirst)
{
    for (char const* item : {" gatewayCommon.driverBuild[0]=2.4.1 [build-512 2023-11-14] ",
                             " gatewayCommon.softwareBuild[0]=", " e1Table.e1StatusDsc[4]=", " ifTable.ifDescr[1]=lo"})
        EXPECT_NE(std::string::npos, wholeState.find(item)) << item << " in " << wholeState;
    EXPECT_EQ(0u, wholeState.find("set 1 gatewayCommon.driverBuild[0]=")) << wholeState;
}

TEST_F(MonitoringE2E, PowerAndDipChangesReachTheFilesTheControllerAndTheAgent)
{
    // The first power check, then the controller: its connect brings the power status.
    EXPECT_EQ("ok time skipped 2000 ms", Skip(2000));
    EXPECT_EQ("2", FileBecomes("powerstatus", "2"));
    ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    LGCP::Message power;
    ASSERT_TRUE(controller.WaitPowerStatus(power));
    EXPECT_EQ("main", Power(power));

    // Both set in one pass of the server's loop, seen at its next check.
    std::vector<BoardClient::Answer> const set = board.Commands({"power 3", "dip 5"});
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ("ok power 3", set[0].status);
    EXPECT_EQ("ok dip 0x05", set[1].status);
    EXPECT_EQ("ok time skipped 4000 ms", Skip(2000));

    EXPECT_EQ("3", FileBecomes("powerstatus", "3"));
    EXPECT_EQ("5", FileBecomes("dip", "5"));
    ASSERT_TRUE(controller.WaitPowerStatus(power));
    EXPECT_EQ("both", Power(power));
    EXPECT_FALSE(power.slot_isPresent());
    EXPECT_TRUE(controller.PowerStatuses().empty());
    // One snmp-set carries both.
    EXPECT_NE("", AgentGets({" gatewayCommon.powerStatus[0]=3 ", " gatewayCommon.gatewayDip[0]=5"}));
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(MonitoringE2E, DisplaysLightTheLedsAndWriteTheFilesAndTheBoardFilesGoWithTheController)
{
    ControllerClient controller;
    ASSERT_TRUE(controller.Connect());
    auto display = [&](std::function<void(LGCP::DisplayParams::Ref)> const& fill) {
        return controller.Command([&](LGCP::Command::Ref c) { fill(c.select_display()); });
    };
    EXPECT_EQ("seq 1, no slot, success", display([](LGCP::DisplayParams::Ref d) {
                  LGCP::FramerInfo::Ref f = d.select_framer();
                  f.set_e1(1);
                  f.set_info().select_line(true);
              }));
    EXPECT_EQ("seq 2, no slot, success", display([](LGCP::DisplayParams::Ref d) {
                  LGCP::FramerInfo::Ref f = d.select_framer();
                  f.set_e1(1);
                  f.set_info().select_link(true);
              }));
    BoardClient::Answer const hal = board.Command("inspect /dev/hal");
    std::vector<std::string> leds;
    for (std::string const& line : hal.lines)
        if (line.compare(0, 4, "led ") == 0 || line.compare(0, 5, "leds ") == 0)
            leds.push_back(line.substr(0, 4) == "led " ? line.substr(line.rfind(' ') + 1) : line);
    EXPECT_EQ((std::vector<std::string>{"leds 0x08 writes 3", "0x00", "0x0C", "0x08"}), leds) << BoardClient::Text(hal);

    EXPECT_EQ("seq 3, no slot, success", display([](LGCP::DisplayParams::Ref d) {
                  LGCP::BoardStatusParams::Ref b = d.select_board().select_boardStatus();
                  b.set_position(2);
                  b.set_version(std::vector<char>{'v', '7'});
                  b.set_status(LGCP::ExtBoardStatus::ready);
                  b.set_type(LGCP::ExtBoardType::isdn);
              }));
    EXPECT_EQ("seq 4, no slot, success", display([](LGCP::DisplayParams::Ref d) {
                  LGCP::ControllerInfo::Ref c = d.select_controller();
                  c.set_host().set_iaddr("127.0.0.1");
                  c.set_status(HSP::ControllerStatus::active);
              }));
    EXPECT_EQ("seq 5, no slot, success", display([](LGCP::DisplayParams::Ref d) {
                  LGCP::TermCounter::Ref t = d.select_termCounter();
                  t.set_owner(LGCP::TermCounterOwner::router);
                  t.set_cnt(12);
              }));
    EXPECT_EQ("3\nv7\n1\n", FileBecomes("board2", "3\nv7\n1\n"));
    EXPECT_EQ("2", FileBecomes("controller/127.0.0.1/status", "2"));
    EXPECT_EQ("12", FileBecomes("term_cnts/router", "12"));
    EXPECT_NE("", AgentGets({" extBoardTable.extBoardSoftVer[2]=v7 "}));

    controller.Close();
    EXPECT_EQ("", FileBecomes("board2", ""));
    EXPECT_EQ("12", FileBecomes("term_cnts/router", "12"));
    // The controller's own entry: it is gone, its process is not there.
    EXPECT_EQ("5", FileBecomes("controller/127.0.0.1/status", "5"));
    std::string text;
    EXPECT_TRUE(e2e::readFile(kDir + "controller/self/status", text));
    EXPECT_TRUE(launcher.Stop());
    // The server takes its files with it.
    EXPECT_FALSE(e2e::exists(kDir + "powerstatus"));
}

TEST_F(MonitoringE2E, ASilentAgentIsDroppedAfterThirtySecondsAndGetsEverythingAgainWhenBack)
{
    agent.Silent();
    EXPECT_EQ("ok time skipped 31000 ms", Skip(31000));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "snmpagent.velko " + agent.Host() + ": ping timeout !!!"));
    EXPECT_TRUE(agent.WaitClosed());
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, ": connection lost, reset snmpagent instance"));
    // What went before the drop is the message that found the silence.
    EXPECT_FALSE(agent.Take().empty());

    agent.Silent(false);
    EXPECT_EQ("ok time skipped 41000 ms", Skip(10000));
    ASSERT_TRUE(agent.WaitConnection(1));
    EXPECT_NE("", AgentGets({" gatewayCommon.driverBuild[0]=", " gatewayCommon.softwareBuild[0]="}));
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
