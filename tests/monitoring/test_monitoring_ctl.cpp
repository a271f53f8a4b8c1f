// The monitoring service on the simulated board, on virtual time, with a controller of the
// test's own and stand-in agents: the checks and their periods, the power signal, the DIP
// switches, the LEDs, the display command, the own controller status, the stored configuration's
// version, the versions and temperature, the framers, and the whole state an agent gets when it
// connects.

#include "monitoring_support.h"

#include "board/sim/faults.h"
#include "infra/version.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using controltest::Script;
using montest::Lines;
using testsupport::SnmpAgent;
using Board::Sim::Fault;
using HS = HSP::ControllerStatus;

// The agent's items so far, without their numbers, pings left out.
Lines ItemsOf(SnmpAgent& a)
{
    // TakeItems empties the agent's store, so each call returns only the items that arrived since
    // the previous take, whichever helper made it.
    return a.TakeItems();
}

// The whole-state messages among the agent's so far (the software build comes with them alone).
int WholeStates(SnmpAgent& a)
{
    // The search string begins with a blank, so it matches the item after its number inside a
    // message such as "set 1 ...driverBuild[0]=... 2 gatewayCommon.softwareBuild[0]=...". Take
    // also empties the agent, so a second count sees only later messages.
    int n = 0;
    for (std::string const& m : a.Take())
        if (m.find(" gatewayCommon.softwareBuild[0]=") != std::string::npos)
            ++n;
    return n;
}

// Those of them that hold `what`.
Lines ItemsOf(SnmpAgent& a, std::string const& what)
{
    // Like the other overload, this takes every item, so items that do not match are dropped and
    // will not be seen by a later call.
    Lines out;
    for (std::string const& item : a.TakeItems())
        if (item.find(what) != std::string::npos)
            out.push_back(item);
    return out;
}

// Each helper below leaves the agent's messages and the log empty before it returns, so a test's
// assertions see only what its own steps cause.
class ServiceTest : public montest::MonitoringTest {
protected:
    // Built with one agent of the kind connected and its whole state taken, before any check.
    SnmpAgent& JustBuilt(std::string const& kind = "velko")
    {
        SnmpAgent& a = Agent();
        // Building with one agent in the list lets the service connect to it. The 1 ms run lets
        // that connection and its whole-state message happen before the take.
        Build(Agents({{kind, a.Host()}}));
        runFor(1);
        a.Take();
        // Log() returns the log lines so far and clears them; Grep relies on the same call.
        Log();
        return a;
    }

    // Built with one velko agent connected, past the first run of every check (5000 ms), with
    // what the agent got until then taken; the log empty.
    SnmpAgent& WithVelko()
    {
        SnmpAgent& a = JustBuilt();
        // 5000 ms passes the first runs at 1000, 2000 and 5000 ms.
        runFor(5000);
        a.Take();
        Log();
        return a;
    }

    // The same with the controller connected, what it and the agent got taken.
    SnmpAgent& ConnectedWithVelko()
    {
        SnmpAgent& a = WithVelko();
        // The 1 ms run lets the connect's own signals reach the controller, and Received() then
        // clears them.
        Connect();
        runFor(1);
        Received();
        a.Take();
        Log();
        return a;
    }

    // The fault makes opens of `path` fail with ENOENT, and `times` is passed on as is. With 4 and
    // /dev/hal, the power and DIP reads at 2000 and 4000 ms fail and the ones at 6000 ms open.
    void FailOpen(std::string const& path, int times = -1)
    {
        board().faults().add(Fault{Fault::Open, path, true, 0, ENOENT, 0, times});
    }

    std::string LedHistory()
    {
        // Every LED byte written, in order and separated by blanks. For example, a dark start
        // followed by one display gives "0x00 0x30".
        std::string text;
        for (auto const& w : hal().ledWrites())
            text += (text.empty() ? "" : " ") + Board::Sim::Hal::byteText(w.byte);
        return text;
    }

    // The holder's own host address as text. The own status file sits under controller/<this
    // address>/status.
    std::string Self() { return service->Holder().getSelfHostAddress().GetStrAddr(); }

    // The lines of the log that hold `what`.
    Lines Grep(std::string const& what)
    {
        // Log() is emptied here as well, so lines that do not match are lost to any later Grep.
        Lines out;
        for (std::string const& line : Log())
            if (line.find(what) != std::string::npos)
                out.push_back(line);
        return out;
    }

};

// ---- the timers

TEST_F(ServiceTest, ChecksRunAfterOneTwoAndFiveSecondsAndThenAtTheirPeriods)
{
    Build();
    std::vector<std::string> seen;
    // The trace is cleared so that only the events of this run are counted.
    board().trace().clear();
    Script script;
    script.runUntil(125000);
    // Each check leaves its mark on the board: the version files once a minute, /dev/hal every
    // two seconds (its open at the first), the controller through nothing of the board.
    std::vector<uint64_t> versions, power;
    for (std::string const& line : board().trace().lines()) {
        // Each trace line carries "t=<ms>". Subtracting the low 32 bits of the start time gives
        // the ms since the start.
        uint64_t const t = std::stoull(line.substr(line.find(" t=") + 3)) - (simtest::kStartMs & 0xFFFFFFFF);
        if (line.find(" /var/version status-open") != std::string::npos)
            versions.push_back(t);
        if (line.find(" ioctl 0xC0014206 ") != std::string::npos)
            power.push_back(t);
    }
    // The versions check runs first at 1000 ms and then every 60000 ms. The next run, at 181000,
    // lies past 125000.
    EXPECT_EQ((std::vector<uint64_t>{1000, 61000, 121000}), versions);
    ASSERT_FALSE(power.empty());
    EXPECT_EQ(2000u, power.front()); // later reads of an unchanged byte are left out of the trace
    // With no controller connected and no controller process, the own status check at 5000 ms
    // gives notrun.
    EXPECT_EQ(HS::notrun, service->Holder().getSelfControllerStatus());
}

// ---- power

struct PowerCase {
    // Each row gives the byte set on the simulated HAL, the power status expected in the holder,
    // and the expected text of the powerstatus file.
    char const* name;
    std::uint8_t byte;
    LGCP::POWERStatus::NamedNumber status;
    char const* file;
};

// gtest prints the case's name instead of its raw bytes.
void PrintTo(PowerCase const& c, std::ostream* os)
{
    *os << c.name;
}

class PowerByte : public ServiceTest, public ::testing::WithParamInterface<PowerCase> {};

TEST_P(PowerByte, BecomesThePowerStatus)
{
    PowerCase const& c = GetParam();
    // The byte is set before Build, so the first power check at 2000 ms already reads it.
    hal().setPower(c.byte);
    Build();
    runFor(2000);
    EXPECT_EQ(c.status, service->Holder().getPowerStatus());
    // Read returns "<missing>" for a file that was never written. An unknown status writes no
    // file.
    EXPECT_EQ(c.file, c.status == LGCP::POWERStatus::unknown ? "<missing>" : Read("powerstatus"));
}

// Bytes 1 to 3 map to standby, main and both, and 0 is also taken as both. 4 and 7 give unknown.
// The file holds the status as a number: 1, 2 or 3.
PowerCase const powerCases[] = {
    {"ZeroIsBoth", 0, LGCP::POWERStatus::both, "3"},
    {"Standby", 1, LGCP::POWERStatus::standby, "1"},
    {"Main", 2, LGCP::POWERStatus::main, "2"},
    {"Both", 3, LGCP::POWERStatus::both, "3"},
    {"FourIsUnknown", 4, LGCP::POWERStatus::unknown, "<missing>"},
    {"SevenIsUnknown", 7, LGCP::POWERStatus::unknown, "<missing>"},
};

// Each test instance is named after its case, for example Cases/PowerByte.Standby.
INSTANTIATE_TEST_SUITE_P(Cases, PowerByte, ::testing::ValuesIn(powerCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, APowerChangeIsTracedSignalledToTheControllerAndSentToTheAgents)
{
    SnmpAgent& a = WithVelko();
    Connect();
    runFor(1);
    // The simulated board starts with main power, and every connect signals the status.
    EXPECT_EQ((Lines{"signal power main"}), Received());
    a.Take();
    Log();
    // The change shows up at the next 2000 ms power check, which is the next step.
    hal().setPower(3);
    runFor(2000);
    EXPECT_EQ(Lines{"log:New power status - both"}, Grep("power"));
    EXPECT_EQ(Lines{"signal power both"}, Received());
    // The agent receives both as 3, the same number as the file.
    EXPECT_EQ(Lines{"gatewayCommon.powerStatus[0]=3"}, ItemsOf(a));
    EXPECT_EQ("3", Read("powerstatus"));
}

TEST_F(ServiceTest, TheFirstConnectSignalsTheChangeAndThenTheStatus)
{
    // The controller connects before the power check has ever run.
    Build();
    Connect();
    runFor(1);
    // The connect's own check finds the first power state (a change), then the connect's signal.
    EXPECT_EQ((Lines{"signal power main", "signal power main"}), Received());
}

TEST_F(ServiceTest, EveryConnectSignalsThePowerStatusChangedOrNot)
{
    // After 2000 ms the first state is already known, so the connect brings only its own signal.
    Build();
    runFor(2000);
    Connect();
    runFor(1);
    EXPECT_EQ(Lines{"signal power main"}, Received());
    Disconnect();
    // A reconnect with no change in between still signals.
    Connect();
    runFor(1);
    EXPECT_EQ(Lines{"signal power main"}, Received());
}

TEST_F(ServiceTest, APowerChangeWithoutAControllerWaitsForTheNextConnect)
{
    // Nothing can be signalled while no controller is connected. The next connect sends the
    // current status, not each change on the way.
    Build();
    hal().setPower(1);
    runFor(2000);
    EXPECT_EQ(LGCP::POWERStatus::standby, service->Holder().getPowerStatus());
    Connect();
    runFor(1);
    EXPECT_EQ(Lines{"signal power standby"}, Received());
}

// ---- DIP switches

TEST_F(ServiceTest, ADipChangeIsTracedAsANumberWrittenAndSent)
{
    SnmpAgent& a = WithVelko();
    // The DIP byte is read every 2000 ms, like the power byte.
    hal().setDip(5);
    runFor(2000);
    EXPECT_EQ(Lines{"log:New dip - 5"}, Grep("dip"));
    EXPECT_EQ("5", Read("dip"));
    EXPECT_EQ(Lines{"gatewayCommon.gatewayDip[0]=5"}, ItemsOf(a));
    // The same value again leaves no trace line, because only a change is logged.
    hal().setDip(5);
    runFor(2000);
    EXPECT_TRUE(Grep("dip").empty());
}

TEST_F(ServiceTest, AHalThatDoesNotOpenSkipsPowerAndDipUntilItDoes)
{
    // The power and DIP checks at 2000 and 4000 ms each try once.
    FailOpen("/dev/hal", 4);
    // The DIP reads -1 as long as the HAL has not opened. Once it opens, the simulated board's DIP
    // reads 0 and its power reads main.
    Build();
    runFor(4000);
    EXPECT_EQ(LGCP::POWERStatus::unknown, service->Holder().getPowerStatus());
    EXPECT_EQ(-1, service->Holder().getDipValue());
    runFor(2000);
    EXPECT_EQ(LGCP::POWERStatus::main, service->Holder().getPowerStatus());
    EXPECT_EQ(0, service->Holder().getDipValue());
    // Opened, its LEDs start dark.
    EXPECT_EQ("0x00", LedHistory());
}

// ---- LEDs

TEST_F(ServiceTest, FramerDisplaysSetTheLedBitsOfTheirFramer)
{
    // Connect and Received put the controller in place and clear the connect's power signals, so
    // only the display replies remain.
    Build();
    Connect();
    runFor(1);
    Received();
    // Framer n owns two bits of the LED byte: framer 0 owns 0x03, framer 2 owns 0x30 and framer 3
    // owns 0xC0. A display changes only its own framer's bits, so the last step adds 0xC0 to the
    // 0x01 left by framer 0, giving 0xC1.
    struct Step {
        unsigned e1;
        bool line;
        bool up;
        char const* leds;
    } const steps[] = {
        {2, true, true, "0x30"},   // line up: both lamps
        {2, false, true, "0x20"},  // link up: the link lamp goes out
        {2, true, true, "0x20"},   // line up again: the link lamp stays out
        {2, false, false, "0x30"}, // link down
        {2, true, false, "0x00"},  // line down: both out
        {0, false, false, "0x01"}, // link down without a line
        {3, true, true, "0xC1"},
    };
    // The first byte is the one written when /dev/hal opens.
    std::string expected = "0x00";
    int seq = 1;
    for (Step const& s : steps) {
        // Each display goes with its own sequence number, and the reply carries it back.
        Send(montest::framer(s.e1, s.line, s.up), seq);
        expected += std::string(" ") + s.leds;
        EXPECT_EQ(Lines{"seq " + std::to_string(seq) + ", no slot, success"}, Received()) << s.leds;
        ++seq;
    }
    // Every display writes the byte, changed or not.
    EXPECT_EQ(expected, LedHistory());
    EXPECT_EQ(0xC1, service->LedBits());

    // At the end the lamps go out.
    server.reset();
    service.reset();
    EXPECT_EQ(expected + " 0x00", LedHistory());
}

TEST_F(ServiceTest, AFramerDisplayWithoutHalIsAnsweredAndChangesNoBit)
{
    // With no count given, /dev/hal does not open during this test, so no LED byte is ever
    // written.
    FailOpen("/dev/hal");
    Build();
    Connect();
    runFor(1);
    Received();
    // The display still gets a success reply.
    Send(montest::framer(2, true, true));
    EXPECT_EQ(Lines{"seq 1, no slot, success"}, Received());
    EXPECT_EQ(0, service->LedBits());
    EXPECT_EQ("", LedHistory());
}

TEST_F(ServiceTest, OtherCommandsAreNotTaken)
{
    Build();
    Connect();
    runFor(1);
    Received();
    LGCP::Message const ping = ctrltest::ping(4);
    // A ping is framed by hand and written straight to the service's socket, because only display
    // commands are taken by the service.
    std::string const frame = ctrltest::tpkt(ctrltest::encode(ping));
    // The write must be whole, or the service would read a cut frame.
    ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::write(link->peer.lowlevel_fd(), frame.data(), frame.size()));
    runFor(1);
    // The service refuses the ping and answers with an error under the ping's own sequence number,
    // 4.
    EXPECT_EQ(Lines{"seq 4, no slot, error unexpectedMsgType"}, Received());
}

// ---- display commands

TEST_F(ServiceTest, ABoardDisplayWritesItsFileAndSendsItsThreeItems)
{
    SnmpAgent& a = ConnectedWithVelko();
    // The items are indexed by the board's position, 3. Ready is sent as 3 and fxs as 2.
    Send(montest::board(3, "v2", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs));
    EXPECT_EQ("3\nv2\n2\n", Read("board3"));
    EXPECT_EQ((Lines{"extBoardTable.extBoardStatus[3]=3", "extBoardTable.extBoardSoftVer[3]=v2",
                     "extBoardTable.extBoardType[3]=2"}),
              ItemsOf(a));
    // The same again is sent again.
    Send(montest::board(3, "v2", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs), 2);
    // The three items come in one message.
    EXPECT_EQ(1u, a.Take().size());
    // Channel displays send nothing.
    Send(
        [](LGCP::DisplayParams::Ref d) {
            // This channel display and the one after it get success replies but send nothing to
            // the agent.
            LGCP::BoardChannelStatusParams::Ref c = d.select_board().select_boardChannelStatus();
            c.set_position(3);
            c.set_channel(1);
        },
        3);
    Send(
        [](LGCP::DisplayParams::Ref d) {
            LGCP::EmPhoneChannelStatusParams::Ref c = d.select_emPhone().select_phoneChannelStatus();
            c.set_phoneId(1);
            c.set_channel(1);
        },
        4);
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ((Lines{"seq 1, no slot, success", "seq 2, no slot, success", "seq 3, no slot, success",
                     "seq 4, no slot, success"}),
              Received());
}

TEST_F(ServiceTest, AnEmPhoneIsSentUnderItsIdPlusOne)
{
    SnmpAgent& a = ConnectedWithVelko();
    using P = LGCP::EmPhoneConnectionStatus;
    // The em-phone's id 0 becomes index 1. Ready is sent as 2, both power as 3, sleep as 2,
    // connected as 1 and disconnected as 2.
    Send(montest::emPhone(0, "p1", "c1", "f1", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::both,
                          LGCP::EmPhoneMode::sleep, P::connected, P::disconnected));
    EXPECT_EQ((Lines{"emPhoneTable.emPhonePanelSoftVer[1]=p1", "emPhoneTable.emPhoneCtrlSoftVer[1]=c1",
                     "emPhoneTable.emPhoneFpgaSoftVer[1]=f1", "emPhoneTable.emPhoneStatus[1]=2",
                     "emPhoneTable.emPhonePowerStatus[1]=3", "emPhoneTable.emPhoneMode[1]=2",
                     "emPhoneTable.emPhoneHookStatus[1]=1", "emPhoneTable.emPhoneBaseStatus[1]=2"}),
              ItemsOf(a));
}

TEST_F(ServiceTest, ACounterDisplaySendsEveryStoredCounterOfAllFourKinds)
{
    SnmpAgent& a = ConnectedWithVelko();
    using O = LGCP::TermCounterOwner;
    // The counter displays are stored first, and their messages are then taken away, so only the
    // last display's message is checked.
    Send(montest::counter(O::extBoard, 2, 8), 1);
    Send(montest::counter(O::router, -1, 4), 2);
    Send(montest::counter(O::none, -1, 6), 3);
    Send(montest::counter(O::extBoard, -1, 1), 4);
    a.Take();
    // -1 is sent as its unsigned 32-bit value, 4294967295. The expected items are router 4, server
    // 4294967295 and the external board at position 2 with 8; the other two stored displays give
    // no item.
    Send(montest::counter(O::server, -1, -1), 5);
    EXPECT_EQ((Lines{"gatewayTermCounters.routerTermCnt[0]=4", "gatewayTermCounters.serverTermCnt[0]=4294967295",
                     "extBoardTermCntTable.extBoardTermCnt[2]=8"}),
              ItemsOf(a));
}

TEST_F(ServiceTest, TrapReceiversControllersAndSetItemsAreSentAsTheyCome)
{
    SnmpAgent& velko = ConnectedWithVelko();
    // Trap receivers go to the agent as one "trapsinks" message listing the addresses.
    Send(montest::trapReceivers({"10.0.0.9"}), 1);
    EXPECT_EQ(Lines{"trapsinks 10.0.0.9"}, velko.Take());
    Send(montest::snmpSet({{40, "sys", "contact", 1, "a"}}), 2);
    Send(montest::snmpSet({{41, "sys", "location", 1, "b"}}), 3);
    // The display's own commands, not the stored list.
    EXPECT_EQ((Lines{"set 40 sys.contact[1]=a", "set 41 sys.location[1]=b"}), velko.Take());
    // Another controller's state: the board's own is sent, changed or not.
    Send(montest::controllerAt("192.0.2.1", HS::standby), 4);
    EXPECT_EQ(Lines{"gatewayCommon.controllerStatus[0]=0"}, ItemsOf(velko));
}

// ---- the own controller status

TEST_F(ServiceTest, WithoutControllerOrItsProcessTheOwnStatusIsNotRun)
{
    // A plain Agent() is used instead of JustBuilt, so the whole state stays in the agent for the
    // first check below.
    SnmpAgent& a = Agent();
    Build(Agents({{"velko", a.Host()}}));
    // The run stops 1 ms before the own status check at 5000 ms, so the status is still unknown.
    runFor(4999);
    EXPECT_EQ(HS::unknown, service->Holder().getSelfControllerStatus());
    EXPECT_EQ(Lines{"gatewayCommon.controllerStatus[0]=0"}, ItemsOf(a, "controllerStatus"));
    // Past 5000 ms, with no controller process found, the status becomes notrun. It is written and
    // sent as 5.
    runFor(2);
    EXPECT_EQ(HS::notrun, service->Holder().getSelfControllerStatus());
    EXPECT_EQ("5", Read("controller/" + Self() + "/status"));
    EXPECT_EQ(Lines{"gatewayCommon.controllerStatus[0]=5"}, ItemsOf(a, "controllerStatus"));
}

TEST_F(ServiceTest, WithTheControllerProcessRunningTheOwnStatusIsNotConnected)
{
    // StartController returns a child process id, or a negative value if it could not start one.
    pid_t const child = StartController();
    ASSERT_GE(child, 0);
    Build();
    // The child names itself: until it has, it may be taken for absent.
    for (int i = 0; i < 200 && service->Holder().getSelfControllerStatus() != HS::notconnection; ++i) {
        runFor(5000);
        ::usleep(1000);
    }
    // A running controller process with no connection gives notconnection, written as 4.
    EXPECT_EQ(HS::notconnection, service->Holder().getSelfControllerStatus());
    EXPECT_EQ("4", Read("controller/" + Self() + "/status"));
    // The child is stopped so that it does not outlive the test.
    StopController(child);
}

TEST_F(ServiceTest, AReconnectedControllerIsUnknownUntilItSaysAgain)
{
    SnmpAgent& velko = WithVelko();
    Connect();
    runFor(1);
    // Only a status sent for the board's own address sets the own status.
    Send(montest::controllerAt(Self(), HS::active));
    EXPECT_EQ(HS::active, service->Holder().getSelfControllerStatus());
    Disconnect();
    // The disconnect sets notrun at once, without waiting for a check.
    EXPECT_EQ(HS::notrun, service->Holder().getSelfControllerStatus());
    // 6000 ms covers one own status check while no controller is connected. What the agent got
    // during it is taken away.
    runFor(6000);
    velko.Take();
    // The word of the last connection is not this one's, nor is what was found while away.
    Connect();
    runFor(1);
    // The reconnect resets the status to unknown, written as 0 and sent as 0.
    EXPECT_EQ(HS::unknown, service->Holder().getSelfControllerStatus());
    EXPECT_EQ("0", Read("controller/" + Self() + "/status"));
    EXPECT_EQ(Lines{"gatewayCommon.controllerStatus[0]=0"}, ItemsOf(velko, "controllerStatus"));
    // A check while connected does not replace unknown.
    runFor(5000);
    EXPECT_EQ(HS::unknown, service->Holder().getSelfControllerStatus());
    Send(montest::controllerAt(Self(), HS::standby), 2);
    EXPECT_EQ(HS::standby, service->Holder().getSelfControllerStatus());
    // Once the controller has told its status, later checks keep it. Standby is written as 3.
    runFor(5000);
    EXPECT_EQ(HS::standby, service->Holder().getSelfControllerStatus());
    EXPECT_EQ("3", Read("controller/" + Self() + "/status"));
}

TEST_F(ServiceTest, AControllerThatNeverToldItsStateIsUnknownOnceConnected)
{
    Build();
    runFor(5000);
    // At 5000 ms, with no controller, the status is notrun. Connecting alone turns it into
    // unknown.
    EXPECT_EQ(HS::notrun, service->Holder().getSelfControllerStatus());
    Connect();
    runFor(1);
    EXPECT_EQ(HS::unknown, service->Holder().getSelfControllerStatus());
}

// ---- the controller's loss

TEST_F(ServiceTest, TheControllersLossTakesTheBoardFilesAndKeepsTheOthers)
{
    Build();
    Connect();
    runFor(1);
    // Each kind of stored display goes with its own sequence number, 1 to 4.
    Send(montest::board(1, "v", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs), 1);
    Send(montest::counter(LGCP::TermCounterOwner::router, -1, 2), 2);
    Send(montest::controllerAt("192.0.2.5", HS::active), 3);
    Send(montest::snmpSet({{1, "sys", "contact", 0, "x"}}), 4);
    // Only the board displays go with the controller: their files and the holder's board list are
    // emptied. The counters, the other controller's status and the set items stay as files, and
    // the own status becomes notrun (5).
    Disconnect();
    EXPECT_FALSE(Exists("board1"));
    EXPECT_TRUE(service->Holder().GetBoardStatus().empty());
    EXPECT_EQ("2", Read("term_cnts/router"));
    EXPECT_EQ("2", Read("controller/192.0.2.5/status"));
    EXPECT_EQ("x", Read("sys/0/contact"));
    EXPECT_EQ("5", Read("controller/" + Self() + "/status"));
}

// ---- the stored configuration's version

struct ConfigCase {
    // `entries` are created as empty files or folders. `file` is the expected config_version text.
    char const* name;
    std::vector<std::string> entries; // under /usr/local/etc/; one ending in "/" is a folder
    char const* file;                 // config_version, "<missing>" for no change
};

void PrintTo(ConfigCase const& c, std::ostream* os)
{
    *os << c.name;
}

class ConfigNames : public ServiceTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigNames, GiveTheVersion)
{
    ConfigCase const& c = GetParam();
    // An entry name ending in "/" becomes a folder.
    for (std::string const& e : c.entries)
        board().setStatusFile("/usr/local/etc/" + e, "");
    Build();
    // The configuration check runs first at 1000 ms.
    runFor(1000);
    EXPECT_EQ(c.file, Read("config_version"));
}

// A name is config.<8 hex digits>-<16 hex digits>, and the file holds it in lower case. A version
// that is not hex reads 0, and a missing stamp reads as 16 zeros. In NewestOfSeveral the result is
// the highest version, 0xb over 0xa and 2, even though byte order lists the "a" name last, because
// 'B' sorts before 'a'.
ConfigCase const configCases[] = {
    {"VersionAndStamp", {"config.0000001a-000000000000002b", "server.conf"}, "0000001a-000000000000002b"},
    {"UpperCaseDigits", {"config.0000001A-00000000000000FF.tgz"}, "0000001a-00000000000000ff"},
    {"SavedArchiveIgnored", {"config.2save.tar.bz2"}, "<missing>"},
    {"FolderIgnored", {"config.00000001-0000000000000001/"}, "<missing>"},
    {"NoHexVersionReadsZero", {"config.zzzzzzzz-000000000000002b"}, "00000000-000000000000002b"},
    {"ShortNameReadsZero", {"config.xyz"}, "00000000-0000000000000000"},
    {"VersionOnly", {"config.00000003"}, "00000003-0000000000000000"},
    // Listed by name, "0000000a" comes after "0000000B".
    {"NewestOfSeveral",
     {"config.0000000B-0000000000000001", "config.0000000a-00000000000000ff", "config.00000002-0000000000000000"},
     "0000000b-0000000000000001"},
    {"NoDirectory", {}, "<missing>"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigNames, ::testing::ValuesIn(configCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, SeveralConfigurationsGiveOneVersionSentOnce)
{
    // Two configurations with versions 1 and 2: the higher one is kept.
    board().setStatusFile("/usr/local/etc/config.00000001-0000000000000009", "");
    board().setStatusFile("/usr/local/etc/config.00000002-0000000000000001", "");
    SnmpAgent& a = JustBuilt();
    // The checks at 1000, 61000 and 121000 ms run, and only the first of them finds a change to
    // send.
    runFor(1000);
    runFor(60000);
    runFor(60000);
    // Only the version part, 2, is sent to the agent. The file holds the full name part.
    EXPECT_EQ(Lines{"gatewayCommon.gatewayConfigVersion[0]=2"}, ItemsOf(a, "gatewayConfigVersion"));
    EXPECT_EQ("00000002-0000000000000001", Read("config_version"));
}

TEST_F(ServiceTest, TheConfigurationCheckLeavesTheWorkingDirectoryAlone)
{
    board().setStatusFile("/usr/local/etc/config.00000001-0000000000000009", "");
    char before[PATH_MAX] = {};
    // The working directory is read before and after the check and must be the same.
    ASSERT_NE(nullptr, ::getcwd(before, sizeof before));
    Build();
    runFor(1000);
    EXPECT_EQ("00000001-0000000000000009", Read("config_version"));
    char after[PATH_MAX] = {};
    ASSERT_NE(nullptr, ::getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
}

// ---- versions, temperature, framers

TEST_F(ServiceTest, VersionsAndTemperatureAreReadOnceAMinuteAndSentAsStored)
{
    board().setStatusFile("/proc/temperature", "38");
    // A rozuro.qx agent receives the statusGeneral items.
    SnmpAgent& qx = JustBuilt("rozuro.qx");
    runFor(1000);
    // The version texts are kept with their trailing newlines, as read from the files.
    EXPECT_EQ("2.4.1-sim\n", service->Holder().getBuildVersion());
    EXPECT_EQ("U-Boot 2010.06\n", service->Holder().getBootVersion());
    EXPECT_EQ("1.7\n", service->Holder().getFPGAVersion());
    EXPECT_EQ("C\n", service->Holder().getBoardVersion());
    // The temperature is stored as "38" from "38". The later "40 C\n" is stored as "40".
    EXPECT_EQ("38", service->Holder().getTemperature());
    // All four versions come in one message.
    ASSERT_EQ(1u, qx.received.size()) << "one message";
    // The temperature is not a rozuro.qx item.
    EXPECT_EQ((Lines{"statusGeneral.sgBuildVersion[0]=2.4.1-sim\n", "statusGeneral.sgBootVersion[0]=U-Boot 2010.06\n",
                     "statusGeneral.sgFPGAVersion[0]=1.7\n", "statusGeneral.sgBoardVersion[0]=C\n"}),
              ItemsOf(qx));

    // A version file that goes keeps its value; one that changes is sent alone.
    board().removeStatusFile("/var/fpga-version");
    board().setStatusFile("/var/board-version", "D\n");
    board().setStatusFile("/proc/temperature", "40 C\n");
    runFor(60000);
    // The removed fpga-version file leaves the stored "1.7" as it was. The board version changed
    // to D and is the only item sent.
    EXPECT_EQ("1.7\n", service->Holder().getFPGAVersion());
    EXPECT_EQ("40", service->Holder().getTemperature());
    EXPECT_EQ(Lines{"statusGeneral.sgBoardVersion[0]=D\n"}, ItemsOf(qx, "statusGeneral"));
}

TEST_F(ServiceTest, TheTraceShowsWhatWasRead)
{
    Build();
    // By 1000 ms the versions check has run once.
    runFor(1000);
    Lines const log = Grep(" - ");
    // The trace shows the texts without their newlines, and the temperature as read from the
    // simulated board's file, "41 C".
    EXPECT_EQ((Lines{"log:BuildVersion - 2.4.1-sim", "log:BootVersion - U-Boot 2010.06", "log:FPGAVersion - 1.7",
                     "log:BoardVersion - C", "log:Temperature - 41 C"}),
              log);
}

TEST_F(ServiceTest, FramersAreReadOnceAMinuteAndSentWhenTheyChange)
{
    SnmpAgent& a = JustBuilt();
    runFor(1000);
    // Framer file 0 is sent under index 1. On the simulated board each framer starts as No
    // Carrier, with both losses at 1 and both slip counts at 0.
    EXPECT_EQ((Lines{"e1Table.e1Connected[1]=0", "e1Table.e1StatusDsc[1]=No Carrier", "e1Table.e1SignalLoss[1]=1",
                     "e1Table.e1FrameAlignLoss[1]=1", "e1Table.e1NegSlipCount[1]=0", "e1Table.e1PosSlipCount[1]=0"}),
              ItemsOf(a, "[1]="));

    // Framer file 2 is sent under index 3: Synchronized gives connected 1 and "no" gives 0 for
    // each loss.
    board().setStatusFile("/proc/driver/hdlc/peb22554/2",
                          "Current state           : Synchronized\nLoss of Signal          : no\n"
                          "Loss of Frame Alignment : no\nReceive Slip Negative   : 0\nReceive Slip Positive   : 2\n");
    runFor(60000);
    EXPECT_EQ((Lines{"e1Table.e1Connected[3]=1", "e1Table.e1StatusDsc[3]=Synchronized", "e1Table.e1SignalLoss[3]=0",
                     "e1Table.e1FrameAlignLoss[3]=0", "e1Table.e1NegSlipCount[3]=0", "e1Table.e1PosSlipCount[3]=2"}),
              ItemsOf(a, "e1Table"));
}

TEST_F(ServiceTest, AFramerFileThatFailsIsTracedAndKeepsItsValues)
{
    Build();
    runFor(1000);
    Log();
    // The first 1000 ms run and Log() leave only the later trace. Framer 0's file fails to open
    // once, and framer 1's file becomes empty, which gives a read error.
    FailOpen("/proc/driver/hdlc/peb22554/0", 1);
    board().setStatusFile("/proc/driver/hdlc/peb22554/1", "");
    runFor(60000);
    Lines const log = Grep("Error");
    // Exactly two error lines: the open error carries the strerror text of ENOENT, and the read
    // error is matched only up to its errno text.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("log:Error open file: \"/proc/driver/hdlc/peb22554/0\" errno=\"" + std::string(std::strerror(ENOENT)) + "\"",
              log[0]);
    EXPECT_EQ(0u, log[1].find("log:Error read file: \"/proc/driver/hdlc/peb22554/1\" errno=\"")) << log[1];
    // The failed read of framer 0 leaves its earlier "No Carrier" in place.
    EXPECT_EQ("No Carrier", service->Holder().GetFramers().front().stateText);
}

// ---- interfaces

TEST_F(ServiceTest, InterfacesAreSampledEveryTwoSecondsAndSentWhenTheyChange)
{
    SnmpAgent& a = JustBuilt();
    int lo = -1;
    // lo's index is looked up in the holder rather than fixed, because interface indexes depend on
    // the host.
    for (NetIfDataHolder const& n : service->Holder().GetNetIfs())
        if (n.ifName == "lo")
            lo = n.ifIndex;
    ASSERT_GE(lo, 0);
    std::string const index = "[" + std::to_string(lo) + "]";
    auto loItems = [&] {
        Lines got;
        for (std::string const& item : ItemsOf(a, "ifTable."))
            if (item.find(index) != std::string::npos)
                got.push_back(item);
        return got;
    };
    // The interfaces are sampled every 2000 ms. At 2000 ms lo's three items are sent with 2, and
    // at 4000 ms with 1.
    runFor(2000);
    EXPECT_EQ((Lines{"ifTable.ifOperStatus" + index + "=2", "ifTable.ifAdminStatus" + index + "=2",
                     "ifTable.ifDescr" + index + "=lo"}),
              loItems());
    runFor(2000);
    EXPECT_EQ((Lines{"ifTable.ifOperStatus" + index + "=1", "ifTable.ifAdminStatus" + index + "=1",
                     "ifTable.ifDescr" + index + "=lo"}),
              loItems());
    // With nothing changed, the third sample sends no lo item.
    runFor(2000);
    EXPECT_TRUE(loItems().empty());
}

// ---- the whole state

TEST_F(ServiceTest, AnAgentThatConnectsGetsTheWholeStateInOrder)
{
    SnmpAgent& qx = Agent();
    Build(Agents({{"rozuro.qx", qx.Host()}}));
    runFor(1);
    // The whole state in its fixed order. Power and own status not yet known are 0, and an unread
    // DIP and configuration version are -1 as unsigned 32-bit values. The statusGeneral items are
    // empty, and each interface gets three items with status 2.
    Lines expected{
        "gatewayCommon.driverBuild[0]=2.4.1 [build-512 2023-11-14]",
        "gatewayCommon.softwareBuild[0]=" + std::string(Version::current.tag()),
        "gatewayCommon.powerStatus[0]=0",       "gatewayCommon.controllerStatus[0]=0",
        "gatewayCommon.gatewayDip[0]=4294967295", "gatewayCommon.gatewayConfigVersion[0]=4294967295",
        "statusGeneral.sgBuildVersion[0]=",     "statusGeneral.sgFPGAVersion[0]=",
        "statusGeneral.sgBootVersion[0]=",      "statusGeneral.sgBoardVersion[0]=",
    };
    for (NetIfDataHolder const& n : service->Holder().GetNetIfs()) {
        std::string const i = "[" + std::to_string(n.ifIndex) + "]";
        expected.push_back("ifTable.ifOperStatus" + i + "=2");
        expected.push_back("ifTable.ifAdminStatus" + i + "=2");
        expected.push_back("ifTable.ifDescr" + i + "=" + n.ifName);
    }
    // At 1 ms no check has run yet, and the whole state is one message.
    ASSERT_EQ(1u, qx.received.size()) << "one message";
    EXPECT_EQ(expected, ItemsOf(qx));
}

TEST_F(ServiceTest, TheWholeStateStartsWithTrapReceiversAndTheControllersItems)
{
    SnmpAgent& velko = Agent();
    // A silent agent stays connected but does not answer.
    velko.Silent();
    Build(Agents({{"velko", velko.Host()}}));
    runFor(1);
    Connect();
    // These four displays are what the agent must get again when it comes back.
    Send(montest::trapReceivers({"10.0.0.1", "10.0.0.2"}), 1);
    Send(montest::snmpSet({{50, "sys", "contact", 1, "a"}}), 2);
    Send(montest::board(2, "b", LGCP::ExtBoardStatus::waitBoard, LGCP::ExtBoardType::isdn), 3);
    Send(montest::counter(LGCP::TermCounterOwner::extBoard, 2, 5), 4);
    velko.Take();
    // The agent falls silent long enough to be dropped; it gets everything again when back.
    runFor(35000);
    ASSERT_TRUE(velko.WaitClosed(1000));
    velko.Take();
    velko.Silent(false);
    // Unsilenced, the agent is connected again within 10000 ms.
    runFor(10000);
    EXPECT_EQ(2, velko.connections);
    Lines const sent = velko.Take();
    // Three messages in order: the trap receivers, the stored set items, and then the whole state
    // with the controller's displays in it.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ("trapsinks 10.0.0.1 10.0.0.2", sent[0]);
    EXPECT_EQ("set 50 sys.contact[1]=a", sent[1]);
    // The blanks around each item keep it from matching part of a longer item.
    for (char const* item : {" extBoardTable.extBoardStatus[2]=2 ", " extBoardTable.extBoardSoftVer[2]=b ",
                             " extBoardTable.extBoardType[2]=1 ", " extBoardTermCntTable.extBoardTermCnt[2]=5",
                             " e1Table.e1StatusDsc[4]=No Carrier "})
        EXPECT_NE(std::string::npos, sent[2].find(item)) << item;
}

TEST_F(ServiceTest, AWholeStateLongerThanAMessageHoldsReachesAReconnectingAgentWhole)
{
    SnmpAgent& velko = Agent();
    Build(Agents({{"velko", velko.Host()}}));
    runFor(1);
    velko.Take();
    using P = LGCP::EmPhoneConnectionStatus;
    // 200 em-phones with 40-octet versions give 200 × 8 = 1600 em-phone items.
    std::string const version(40, 'v');
    for (int id = 0; id < 200; ++id)
        service->Holder().setDisplayStatus(montest::params(
            montest::emPhone(id, version, version, version, LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                             LGCP::EmPhoneMode::active, P::connected, P::connected)));
    std::vector<montest::SetItem> items;
    // The 700 set items of 100 octets each are stored straight in the holder, without a
    // controller.
    for (int i = 0; i < 700; ++i)
        items.push_back({i + 1, "sys", "item" + std::to_string(i), 0, std::string(100, 'x')});
    service->Holder().setSnmpCommands(montest::setCommands(items));
    Log();
    velko.Drop();
    // Dropped, the agent is connected again within 10001 ms, and it gets everything.
    runFor(10001);
    ASSERT_EQ(2, velko.connections);
    // The ifDescr items come last in the whole state, so their arrival shows the whole state is
    // in. The wait is at most 2000 ms of real time.
    velko.WaitFor([&] {
        for (MON::Message const& m : velko.received)
            if (SnmpAgent::Describe(m).find("ifTable.ifDescr") != std::string::npos)
                return true;
        return false;
    }, 2000);
    EXPECT_EQ(0, velko.undecodable);
    // The controller's 700 items of about 120 octets are more than a frame holds.
    for (std::string const& f : velko.frames)
        EXPECT_LE(f.size(), 0xFFFFu);
    Lines const got = velko.TakeItems();
    // The controller's items first, all of them in order; then the whole state.
    ASSERT_GT(got.size(), 700u + 1600u);
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ("sys.item" + std::to_string(i) + "[0]=" + std::string(100, 'x'), got[static_cast<std::size_t>(i)])
            << i;
    // A single powerStatus item shows the whole state was sent once.
    EXPECT_EQ(1, std::count_if(got.begin(), got.end(), [](std::string const& i) {
                  return i.compare(0, 26, "gatewayCommon.powerStatus[") == 0;
              }));
    for (int id : {0, 199}) {
        std::string const index = "[" + std::to_string(id + 1) + "]=";
        EXPECT_EQ(1, std::count(got.begin(), got.end(), "emPhoneTable.emPhonePanelSoftVer" + index + version)) << id;
        EXPECT_EQ(1, std::count(got.begin(), got.end(), "emPhoneTable.emPhoneBaseStatus" + index + "1")) << id;
    }
    EXPECT_EQ(1600, std::count_if(got.begin(), got.end(),
                                  [](std::string const& i) { return i.compare(0, 13, "emPhoneTable.") == 0; }));
    // The trace has no "not sent" line, so nothing was dropped.
    EXPECT_EQ(Lines{}, Grep("not sent"));
}

TEST_F(ServiceTest, WhatIsRefusedForTooManyKeptIsNotSentToTheAgents)
{
    SnmpAgent& velko = ConnectedWithVelko();
    using P = LGCP::EmPhoneConnectionStatus;
    auto const phone = [](int id) {
        return montest::emPhone(id, "p", "c", "f", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                                LGCP::EmPhoneMode::active, P::connected, P::connected);
    };
    // maxKept is 4096, as the expected log lines show. The phones fill the bound, and the set
    // items stay one short of it.
    int const bound = static_cast<int>(MonitoringDataHolder::maxKept);
    for (int id = 0; id < bound; ++id)
        service->Holder().setDisplayStatus(montest::params(phone(id)));
    std::vector<montest::SetItem> items;
    for (int i = 0; i < bound - 1; ++i)
        items.push_back({i + 1, "sys", "item" + std::to_string(i), 0, "x"});
    service->Holder().setSnmpCommands(montest::setCommands(items));
    runFor(1);
    velko.Take();
    Log();
    // Phone id `bound` would be a new one past the bound and is refused. Phone id 0 replaces an
    // existing one and is kept.
    Send(phone(bound), 1);
    Send(phone(0), 2);
    // Item0 is updated and "new" fills the last place, so "over" is refused. Only the two kept
    // items go out, in one set message.
    Send(montest::snmpSet({{1, "sys", "item0", 0, "y"}, {2, "sys", "new", 0, "a"}, {3, "sys", "over", 0, "b"}}), 3);
    // The refusals still get success replies.
    EXPECT_EQ((Lines{"seq 1, no slot, success", "seq 2, no slot, success", "seq 3, no slot, success"}), Received());
    Lines const sent = velko.Take();
    std::string const all = [&] {
        std::string text;
        for (std::string const& m : sent)
            text += m + "\n";
        return text;
    }();
    // The refused phone would appear under index bound + 1, and it must not appear.
    EXPECT_EQ(std::string::npos, all.find("[" + std::to_string(bound + 1) + "]")) << all;
    EXPECT_NE(std::string::npos, all.find(" emPhoneTable.emPhonePanelSoftVer[1]=p ")) << all;
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "set 1 sys.item0[0]=y 2 sys.new[0]=a")) << all;
    // Each refusal is logged as an err line with its count.
    EXPECT_EQ((Lines{"err:monitoring: em-phone 4096 refused: 4096 em-phones kept already",
                     "err:monitoring: snmp-set: 1 new item refused: 4096 items kept already"}),
              Grep("refused"));
}

TEST_F(ServiceTest, AgentsConnectingInOnePassShareOneWholeStateAndLaterOnesBringAnother)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& qx = Agent();
    // Both agents connect in the same pass of the service.
    Build(Agents({{"velko", velko.Host()}, {"rozuro.qx", qx.Host()}}));
    runFor(1);
    // Each agent counts one whole state; the count also empties it.
    EXPECT_EQ(1, WholeStates(qx));
    EXPECT_EQ(1, WholeStates(velko));
    // The rozuro.qx agent goes and comes back: everyone gets the whole state again.
    qx.Drop();
    // 10001 ms lets the dropped agent reconnect. The whole state then goes to both agents, not
    // only to the one that came back.
    runFor(10001);
    EXPECT_EQ(2, qx.connections);
    EXPECT_EQ(1, WholeStates(qx));
    EXPECT_EQ(1, WholeStates(velko));
}

struct DriverCase {
    // `text` is the content of /proc/voice/version, or no file when it is null. `value` is the
    // expected item text, or no item when it is null.
    char const* name;
    char const* text; // null: no file
    char const* value; // null: not sent
};

void PrintTo(DriverCase const& c, std::ostream* os)
{
    *os << c.name;
}

class DriverBuild : public ServiceTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DriverBuild, IsTheSecondWordWithTheNextTwoInBrackets)
{
    DriverCase const& c = GetParam();
    if (c.text)
        board().setStatusFile("/proc/voice/version", c.text);
    else
        board().removeStatusFile("/proc/voice/version");
    SnmpAgent& qx = Agent();
    Build(Agents({{"rozuro.qx", qx.Host()}}));
    runFor(1);
    Lines const sent = qx.Take();
    // At 1 ms, with no checks run, there is one message: the whole state.
    ASSERT_EQ(1u, sent.size());
    std::string const item = " gatewayCommon.driverBuild[0]=";
    std::size_t const at = sent[0].find(item);
    if (!c.value) {
        EXPECT_EQ(std::string::npos, at) << sent[0];
        return;
    }
    ASSERT_NE(std::string::npos, at) << sent[0];
    std::size_t const from = at + item.size();
    // The driverBuild item is followed by the softwareBuild item.
    std::size_t const end = sent[0].find(" gatewayCommon.softwareBuild", from);
    // "set 1 ...driverBuild[0]=VALUE 2 gatewayCommon.softwareBuild..." : the value runs up to
    // the next item's number.
    EXPECT_EQ(c.value, sent[0].substr(from, sent[0].rfind(' ', end - 1) - from));
}

// Only blanks split words, while tabs stay inside them. Words past the fourth are dropped, and two
// words give "none". A trailing blank gives an empty bracket. An empty file or a missing file
// sends no driverBuild item.
DriverCase const driverCases[] = {
    {"FourWords", "w0 w1 w2 w3\n", "w1 [w2 w3]"},
    {"FiveWords", "w0 w1 w2 w3 w4\n", "w1 [w2 w3]"},
    {"ThreeWords", "w0 w1 w2\n", "w1 [w2]"},
    {"TwoWords", "w0 w1\n", "none"},
    {"TrailingBlank", "w0 w1 \n", "w1 []"},
    {"RunsOfBlanks", "  w0   w1  w2\n", "w1 [w2]"},
    {"TabsStayInsideWords", "w0 w1\tx w2\n", "w1\tx [w2]"},
    {"Empty", "", nullptr},
    {"NoFile", nullptr, nullptr},
};

// Each test instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Cases, DriverBuild, ::testing::ValuesIn(driverCases),
                         [](auto const& info) { return std::string(info.param.name); });

} // namespace
