// The SNMP agent links against stand-in agents over loopback, on virtual time: configuration,
// the item table, batching per agent kind within one loop pass, the immediate sends, the ping
// 5 s after the last message, the drop of an agent silent for more than 30 s and the reconnect,
// and what the gateway does with what an agent sends.

#include "monitoring_support.h"

#include "monitoring/snmp_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using controltest::Script;
using montest::Lines;
using testsupport::SnmpAgent;

// Counts the connects it is told of, and may queue an item at each.
struct ConnectNotes : ISnmpAgentNotify {
    // Records the instance name first and only then runs the optional hook, so the hook runs
    // inside the connect notice itself; SentToAtConnect uses it to queue an item on every connect,
    // reconnects included.
    void OnSnmpAgentConnect(std::string const& name) override
    {
        names.push_back(name);
        if (onConnect)
            onConnect();
    }
    // Instance names, not hosts, in connect order; a reconnect appends the same name again, which
    // is why the silent-agent test expects {"velko", "velko"}.
    std::vector<std::string> names;
    // Empty unless a test sets it; tests may set it after Links, because no link connects until
    // virtual time runs.
    std::function<void()> onConnect;
};

class AgentLinkTest : public montest::MonitoringTest {
protected:
    void TearDown() override
    {
        // The control and its links are destroyed before the base fixture's own teardown runs.
        ctrl.reset();
        MonitoringTest::TearDown();
    }

    // The links of `config`, bound to `notes`.
    SnmpAgentCtrl& Links(std::string const& config)
    {
        // Each call replaces any earlier control, so its links are destroyed right here.
        ctrl = std::make_unique<SnmpAgentCtrl>();
        std::istringstream in(config);
        in >> file;
        // Links are made only from the "snmpagent" section; empty text gives a control with no
        // instances, as WithoutAgentsTheBatchesAreEmptiedAllTheSame expects.
        ctrl->CreateInstances(file["snmpagent"]);
        // Bound after the instances exist. The links only connect once time runs:
        // APingIsOneOctetInItsFrame finds no connection before runFor(1).
        ctrl->Bind(&notes);
        return *ctrl;
    }

    SnmpAgentInstance& Link(std::size_t i)
    {
        // The i-th instance in creation order, which follows the config; i must be below the
        // instance count, and the element is a pointer, hence the double dereference.
        auto it = ctrl->GetInstances().begin();
        std::advance(it, i);
        return **it;
    }

    // The timed log lines of the links themselves.
    Lines LinkLog()
    {
        Lines out;
        // take() hands over the timeline's lines, so each call sees only lines logged since the
        // last one; the silent-agent test relies on this to get just the 45000 reconnect line.
        for (std::string const& line : timeline.take())
            if (line.find("snmpagent") != std::string::npos)
                out.push_back(line);
        return out;
    }

    std::string Name(std::string const& instance, SnmpAgent const& a) const
    {
        // E.g. Name("velko", a) is "snmpagent.velko " followed by the agent's host text, the
        // prefix of every log line a link writes.
        return "snmpagent." + instance + " " + a.Host();
    }

    // A velko agent, silent or not, whose link sends one item at every connect.
    SnmpAgent& SentToAtConnect(bool silent)
    {
        SnmpAgent& a = Agent();
        a.Silent(silent);
        Links(Agents({{"velko", a.Host()}}));
        // Every connect queues softwareBuild, mask 6, in both kind batches. The velko link
        // therefore gets number 1 at the first connect and 3 at the reconnect, because the unused
        // rozuro.qx batch takes 2.
        notes.onConnect = [this] { ctrl->Send(SnmpAgentCtrl::softwareBuild, "tag"); };
        return a;
    }

    IniFile::File file;
    ConnectNotes notes;
    std::unique_ptr<SnmpAgentCtrl> ctrl;
};

// ---- the table and the wire

TEST(AgentItems, TheTableHasItsThirtyFiveRowsInOrder)
{
    SnmpAgentCtrl ctrl;
    std::vector<std::string> rows;
    // Each row is "type mask group.item". The mask selects batches: powerStatus (6) goes to both
    // the velko (2) and rozuro.qx (4) batches, extBoardStatus (2) to velko only and sgBuildVersion
    // (4) to rozuro.qx only, as UpdatesLeaveOncePerPassAsOneSetMessagePerKind shows.
    for (SnmpAgentCtrl::MonitoringItem const& item : ctrl.GetItems())
        rows.push_back(std::to_string(item.type) + " " + std::to_string(item.mask) + " " + item.group + "." +
                       item.itemName);
    std::vector<std::string> const expected = {
        "0 6 gatewayCommon.driverBuild",
        "1 6 gatewayCommon.softwareBuild",
        "2 6 gatewayCommon.powerStatus",
        "3 6 gatewayCommon.controllerStatus",
        "4 6 gatewayCommon.gatewayDip",
        "5 6 gatewayCommon.gatewayConfigVersion",
        "6 2 extBoardTable.extBoardStatus",
        "7 2 extBoardTable.extBoardSoftVer",
        "8 2 extBoardTable.extBoardType",
        "9 2 emPhoneTable.emPhonePanelSoftVer",
        "10 2 emPhoneTable.emPhoneCtrlSoftVer",
        "11 2 emPhoneTable.emPhoneFpgaSoftVer",
        "12 2 emPhoneTable.emPhoneStatus",
        "13 2 emPhoneTable.emPhonePowerStatus",
        "14 2 emPhoneTable.emPhoneMode",
        "15 2 emPhoneTable.emPhoneHookStatus",
        "16 2 emPhoneTable.emPhoneBaseStatus",
        "17 6 gatewayTermCounters.routerTermCnt",
        "18 6 gatewayTermCounters.controllerTermCnt",
        "19 6 gatewayTermCounters.serverTermCnt",
        "20 2 extBoardTermCntTable.extBoardTermCnt",
        "21 2 e1Table.e1Connected",
        "22 2 e1Table.e1StatusDsc",
        "23 2 e1Table.e1SignalLoss",
        "24 2 e1Table.e1FrameAlignLoss",
        "25 2 e1Table.e1NegSlipCount",
        "26 2 e1Table.e1PosSlipCount",
        "27 4 statusGeneral.sgBuildVersion",
        "28 4 statusGeneral.sgFPGAVersion",
        "29 4 statusGeneral.sgBootVersion",
        "30 4 statusGeneral.sgBoardVersion",
        "31 6 ifTable.ifDescr",
        "32 6 ifTable.ifAdminStatus",
        "33 6 ifTable.ifOperStatus",
        "34 2 gatewayCommon.temperature",
    };
    // Comparing whole vectors makes a failure show every row that moved, not just the first.
    EXPECT_EQ(expected, rows);
}

TEST(AgentItems, OnlyTheVelkoAndRozuroQxKindsHaveBatches)
{
    SnmpAgentCtrl ctrl;
    // Pending takes an address type; only types 2 (velko) and 4 (rozuro.qx) own a batch, and a
    // batch is a set command whose list starts empty.
    EXPECT_EQ(nullptr, ctrl.Pending(0));
    EXPECT_EQ(nullptr, ctrl.Pending(1));
    ASSERT_NE(nullptr, ctrl.Pending(2));
    ASSERT_NE(nullptr, ctrl.Pending(4));
    EXPECT_TRUE(ctrl.Pending(2)->snmp_set_isSelected());
    EXPECT_TRUE(ctrl.Pending(4)->get_snmp_set().get_commands().empty());
}

TEST_F(AgentLinkTest, APingIsOneOctetInItsFrame)
{
    SnmpAgent& a = Agent();
    Links(Agents({{"velko", a.Host()}}));
    // Before the link connects, a ping is not queued for later: only the one ping sent after
    // runFor(1) reaches the agent.
    Link(0).OnPingTimer(nullptr); // not connected yet: dropped
    runFor(1);
    ASSERT_TRUE(Link(0).IsConnected());
    Link(0).OnPingTimer(nullptr);
    runFor(1);
    ASSERT_EQ(1u, a.frames.size());
    // The 4-octet header's length field counts the header itself, so 5 means one message octet.
    // The same 4 octets explain the 65531 limit in AMessageTooLongForAFrameIsNotSentAndSaysSo.
    EXPECT_EQ("03 00 00 05 18", testsupport::hex(a.frames[0].data(), a.frames[0].size()));
}

// ---- configuration

struct ConfigCase {
    char const* name;
    char const* instance;
    char const* host; // "*" stands for the agent's own
    // The address type the name gives: 2 for velko, 4 for rozuro.qx, 1 for rozuro, the number
    // itself for a numeric name, and 0 for a name that is neither.
    int addressType;
    // The link state after one millisecond: 2 is connected (compared to stateConnected below) and
    // 0 is the state left by a bad config (stateNew in AFaultyLinkLeavesTheOthersAlone).
    int state;
    char const* line; // the error line, "" for none; "*" stands for the host text
};

// Lets gtest print a case by its name rather than by its raw bytes.
void PrintTo(ConfigCase const& c, std::ostream* os)
{
    *os << c.name;
}

class AgentConfig : public AgentLinkTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(AgentConfig, ReadsHostAndKindOrSaysWhyNot)
{
    ConfigCase const& c = GetParam();
    SnmpAgent& a = Agent();
    std::string const host = std::string(c.host) == "*" ? a.Host() : c.host;
    Links(Agents({{c.instance, host}}));
    runFor(1);
    EXPECT_EQ(c.addressType, Link(0).GetAddressType());
    EXPECT_EQ(c.state, Link(0).GetState());
    Lines errors;
    // Only "err:" lines count, with the prefix removed, so info lines logged while connecting do
    // not disturb the comparison.
    for (std::string const& line : Log())
        if (line.compare(0, 4, "err:") == 0)
            errors.push_back(line.substr(4));
    std::string expected = c.line;
    std::size_t const star = expected.find('*');
    if (star != std::string::npos)
        expected.replace(star, 1, host);
    EXPECT_EQ(expected.empty() ? Lines{} : Lines{expected}, errors);
    // A link with a bad config never dials, even NameNeitherKindNorNumber, whose host is the
    // agent's own.
    EXPECT_EQ(c.state == SnmpAgentInstance::stateConnected ? 1 : 0, a.connections);
}

// Port 0, a negative port, 70000 and a non-number all fail the same check on the range 1 to 65535,
// and all yield the same line.
ConfigCase const configCases[] = {
    {"Velko", "velko", "*", 2, 2, ""},
    {"RozuroQx", "rozuro.qx", "*", 4, 2, ""},
    {"Rozuro", "rozuro", "*", 1, 2, ""},
    {"KindByNumber", "6", "*", 6, 2, ""},
    {"NameNeitherKindNorNumber", "main", "*", 0, 0, "snmpagent: required key \"name\" has invalid value=\"main\", line 2"},
    {"HostWithoutPort", "velko", "127.0.0.1", 2, 0,
     "snmpagent: host \"*\": no valid port (a.b.c.d:port, port 1 to 65535)"},
    {"PortNotANumber", "velko", "127.0.0.1:snmp", 2, 0,
     "snmpagent: host \"*\": no valid port (a.b.c.d:port, port 1 to 65535)"},
    {"PortOutOfRange", "velko", "127.0.0.1:70000", 2, 0,
     "snmpagent: host \"*\": no valid port (a.b.c.d:port, port 1 to 65535)"},
    {"NegativePort", "velko", "127.0.0.1:-5", 2, 0,
     "snmpagent: host \"*\": no valid port (a.b.c.d:port, port 1 to 65535)"},
    {"PortZero", "velko", "127.0.0.1:0", 2, 0, "snmpagent: host \"*\": no valid port (a.b.c.d:port, port 1 to 65535)"},
    {"HostNotAnAddress", "velko", "agent.example:7000", 2, 0, "snmpagent: host \"*\": not an IPv4 address"},
};

INSTANTIATE_TEST_SUITE_P(Cases, AgentConfig, ::testing::ValuesIn(configCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(AgentLinkTest, AFaultyLinkLeavesTheOthersAlone)
{
    SnmpAgent& a = Agent();
    SnmpAgent& b = Agent();
    // The middle link has no port, so it stays stateNew while its neighbours connect; only the two
    // connected links reach notes, in order.
    Links(Agents({{"velko", a.Host()}, {"velko", "127.0.0.1"}, {"rozuro.qx", b.Host()}}));
    runFor(1);
    EXPECT_EQ(3u, ctrl->GetInstances().size());
    EXPECT_TRUE(Link(0).IsConnected());
    EXPECT_EQ(SnmpAgentInstance::stateNew, Link(1).GetState());
    EXPECT_TRUE(Link(2).IsConnected());
    EXPECT_EQ((std::vector<std::string>{"velko", "rozuro.qx"}), notes.names);
    EXPECT_EQ(Name("velko", a), Link(0).GetDisplayName());
    Lines const log = LinkLog();
    // Streaming log[0] shows the first link line on failure, which is usually enough to see a
    // changed format.
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "0 log:" + Name("velko", a) + ": connected.")) << log[0];
}

// ---- batches

TEST_F(AgentLinkTest, UpdatesLeaveOncePerPassAsOneSetMessagePerKind)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& qx = Agent();
    SnmpAgent& rozuro = Agent();
    Links(Agents({{"velko", velko.Host()}, {"rozuro.qx", qx.Host()}, {"rozuro", rozuro.Host()}}));
    Script script;
    // All three updates come from one callback, so they fall into one loop pass and leave together
    // by t=200.
    script.at(100, [&] {
        ctrl->Send(SnmpAgentCtrl::powerStatus, "3");
        ctrl->Send(SnmpAgentCtrl::extBoardStatus, 1, "3");
        ctrl->Send(SnmpAgentCtrl::sgBuildVersion, "2.4\n");
    });
    script.runUntil(200);
    // Numbers are handed out per batch append: powerStatus takes 1 in the velko batch and 2 in the
    // rozuro.qx batch, then extBoardStatus 3 and sgBuildVersion 4, so the next is 5.
    EXPECT_EQ((Lines{"set 1 gatewayCommon.powerStatus[0]=3 3 extBoardTable.extBoardStatus[1]=3"}), velko.Take());
    // A value goes out verbatim; the trailing newline of "2.4\n" is kept.
    EXPECT_EQ((Lines{"set 2 gatewayCommon.powerStatus[0]=3 4 statusGeneral.sgBuildVersion[0]=2.4\n"}), qx.Take());
    // Kind 1 owns no batch, so a rozuro link gets no item updates at all.
    EXPECT_TRUE(rozuro.Take().empty());
    EXPECT_EQ(5, ctrl->NextUniq());
    // The batch is emptied once it has been sent, ready for the next pass.
    EXPECT_TRUE(ctrl->Pending(2)->get_snmp_set().get_commands().empty());
}

TEST_F(AgentLinkTest, TenUpdatesOfOneCallbackMakeOneMessageInQueueOrder)
{
    SnmpAgent& velko = Agent();
    Links(Agents({{"velko", velko.Host()}}));
    Script script;
    script.at(100, [&] {
        for (int i = 0; i < 10; ++i)
            ctrl->Send(SnmpAgentCtrl::e1NegSlipCount, i, std::to_string(i * 10));
    });
    script.runUntil(200);
    std::string expected = "set";
    for (int i = 0; i < 10; ++i)
        expected += " " + std::to_string(i + 1) + " e1Table.e1NegSlipCount[" + std::to_string(i) +
                    "]=" + std::to_string(i * 10);
    EXPECT_EQ(Lines{expected}, velko.Take());
}

// The set commands of an agent's set messages so far, in order, each described; and whether
// every frame fitted the TPKT length field.
Lines SetCommandsOf(SnmpAgent& a, std::size_t& messages)
{
    Lines out;
    messages = 0;
    // Frames that decoded into something other than a set command, such as pings or trap-receiver
    // lists, are skipped and not counted.
    for (MON::Message const& m : a.received) {
        MON::PDU::ConstRef pdu = m.get_pdu();
        if (!pdu.command_isSelected() || !pdu.get_command().snmp_set_isSelected())
            continue;
        ++messages;
        for (MON::SnmpSetCommand::ConstRef command : pdu.get_command().get_snmp_set().get_commands())
            out.push_back(SnmpAgent::Describe(command));
    }
    // Cleared so the next call starts after what has already been checked.
    a.received.clear();
    return out;
}

std::size_t LongestFrame(SnmpAgent const& a)
{
    std::size_t longest = 0;
    // Frame sizes include the 4-octet header, so the 0xFFFF bound below is the whole frame.
    for (std::string const& f : a.frames)
        longest = std::max(longest, f.size());
    return longest;
}

TEST_F(AgentLinkTest, ABatchLongerThanAnAgentDecodesLeavesAsConsecutiveMessagesInOrder)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& qx = Agent();
    Links(Agents({{"velko", velko.Host()}, {"rozuro.qx", qx.Host()}}));
    std::string const text(40, 't');
    Lines expected;
    Script script;
    script.at(100, [&] {
        for (int i = 0; i < 300; ++i) {
            // 300 velko-only items with 41 to 43-octet values; the split into 128, 128 and 45
            // commands comes from the list limit, not the frame size.
            ctrl->Send(SnmpAgentCtrl::e1StatusDsc, i, text + std::to_string(i));
            expected.push_back(std::to_string(i + 1) + " e1Table.e1StatusDsc[" + std::to_string(i) + "]=" + text +
                               std::to_string(i));
        }
        ctrl->Send(SnmpAgentCtrl::powerStatus, "3");
    });
    script.runUntil(200);
    // Sending may take several loop turns, so the test waits for the last command, powerStatus,
    // before reading anything.
    velko.WaitFor(
        [&] {
            return !velko.received.empty() &&
                   SnmpAgent::Describe(velko.received.back()).find("powerStatus") != std::string::npos;
        },
        2000);
    expected.push_back("301 gatewayCommon.powerStatus[0]=3");
    std::size_t messages = 0;
    EXPECT_EQ(0, velko.undecodable);
    EXPECT_EQ(expected, SetCommandsOf(velko, messages));
    // 128, 128 and 45: no list longer than the decoder takes.
    EXPECT_EQ(3u, messages);
    // The velko batch took 1 to 301 before powerStatus reached the rozuro.qx batch, hence 302.
    EXPECT_EQ(Lines{"set 302 gatewayCommon.powerStatus[0]=3"}, qx.Take());
}

TEST_F(AgentLinkTest, SetCommandsTooLongForAFrameGoAsConsecutiveMessagesToEveryLink)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& rozuro = Agent();
    Links(Agents({{"velko", velko.Host()}, {"rozuro", rozuro.Host()}}));
    runFor(1);
    // About 190 000 octets in 300 commands: the frame, not the count, splits them.
    std::vector<montest::SetItem> items;
    Lines expected;
    std::string const value(600, 'v');
    for (int i = 0; i < 300; ++i) {
        // Caller-numbered commands (10 to 309) with 600-octet values, about 630 octets each, so
        // about 100 fit in 65535 octets: three messages.
        items.push_back({i + 10, "sys", "item" + std::to_string(i), i, value});
        expected.push_back(std::to_string(i + 10) + " sys.item" + std::to_string(i) + "[" + std::to_string(i) +
                           "]=" + value);
    }
    // A whole SnmpSetCommands list bypasses the batches: it goes to every link, rozuro included,
    // and keeps its own numbers, so NextUniq stays 1.
    ctrl->Send(montest::setCommands(items));
    runFor(1);
    for (SnmpAgent* a : {&velko, &rozuro}) {
        a->WaitFor([&] { return a->received.size() >= 3; }, 2000);
        EXPECT_EQ(0, a->undecodable);
        std::size_t messages = 0;
        EXPECT_EQ(expected, SetCommandsOf(*a, messages));
        EXPECT_EQ(3u, messages);
        EXPECT_LE(LongestFrame(*a), 0xFFFFu);
        // Each as full as a frame allows, within a few octets a command.
        EXPECT_GT(a->frames.at(0).size(), 0xFFFFu - 1000);
    }
    EXPECT_EQ(1, ctrl->NextUniq());
}

TEST_F(AgentLinkTest, ASetCommandThatCannotBeEncodedIsLeftOutAloneWithALine)
{
    SnmpAgent& velko = Agent();
    Links(Agents({{"velko", velko.Host()}}));
    runFor(1);
    // Discards the connect lines so the one expected line stands alone.
    Log();
    // The 70000-octet value is dropped alone; commands 1 and 3 still leave together.
    ctrl->Send(montest::setCommands({{1, "sys", "a", 0, "x"}, {2, "sys", "huge", 0, std::string(70000, 'h')},
                                     {3, "sys", "b", 0, "y"}}));
    runFor(1);
    std::size_t messages = 0;
    EXPECT_EQ((Lines{"1 sys.a[0]=x", "3 sys.b[0]=y"}), SetCommandsOf(velko, messages));
    Lines const log = Log();
    ASSERT_EQ(1u, log.size());
    // A text longer than a length the encoder writes.
    EXPECT_EQ("log:snmpagent: set command 2 cannot be encoded: not sent", log[0]);
}

TEST_F(AgentLinkTest, AMessageTooLongForAFrameIsNotSentAndSaysSo)
{
    SnmpAgent& velko = Agent();
    Links(Agents({{"velko", velko.Host()}}));
    runFor(1);
    Log();
    std::list<std::string> hosts;
    // 5000 names of about 30 octets each make a message far above 65531 octets.
    for (int i = 0; i < 5000; ++i)
        hosts.push_back("receiver-" + std::to_string(i) + ".example.org");
    ctrl->SendTrapsink(hosts);
    // A refused message leaves the link usable: the next, small list goes out normally.
    ctrl->SendTrapsink({"10.0.0.1"});
    runFor(1);
    EXPECT_EQ(Lines{"trapsinks 10.0.0.1"}, velko.Take());
    Lines const log = Log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(0u, log[0].find("log:" + Name("velko", velko) + ": MON message of ")) << log[0];
    EXPECT_NE(std::string::npos, log[0].find(" octets does not fit a frame of 65531: not sent")) << log[0];
}

TEST_F(AgentLinkTest, TheItemNumbersStartAgainAfterTheLargest)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& qx = Agent();
    Links(Agents({{"velko", velko.Host()}, {"rozuro.qx", qx.Host()}}));
    runFor(1);
    // The velko batch gets INT_MAX; the counter then starts again at 1, not at 0 or a negative
    // number, so rozuro.qx gets 1 and 2 is next.
    ctrl->SetNextUniq(INT_MAX);
    ctrl->Send(SnmpAgentCtrl::powerStatus, "3");
    runFor(1);
    EXPECT_EQ(Lines{"set " + std::to_string(INT_MAX) + " gatewayCommon.powerStatus[0]=3"}, velko.Take());
    EXPECT_EQ(Lines{"set 1 gatewayCommon.powerStatus[0]=3"}, qx.Take());
    EXPECT_EQ(2, ctrl->NextUniq());
}

TEST_F(AgentLinkTest, WithoutAgentsTheBatchesAreEmptiedAllTheSame)
{
    Links("");
    EXPECT_TRUE(ctrl->GetInstances().empty());
    Script script;
    bool queued = false;
    script.at(100, [&] {
        // gatewayDip has mask 6: both batches take it even with no links, and are still emptied at
        // the end of the pass; numbers 1 and 2 are used, leaving 3.
        ctrl->Send(SnmpAgentCtrl::gatewayDip, "5");
        queued = ctrl->Pending(2)->get_snmp_set().get_commands().size() == 1 &&
                 ctrl->Pending(4)->get_snmp_set().get_commands().size() == 1;
    });
    script.runUntil(200);
    EXPECT_TRUE(queued);
    EXPECT_TRUE(ctrl->Pending(2)->get_snmp_set().get_commands().empty());
    EXPECT_TRUE(ctrl->Pending(4)->get_snmp_set().get_commands().empty());
    EXPECT_EQ(3, ctrl->NextUniq());
}

TEST_F(AgentLinkTest, TrapReceiversAndSetCommandsGoAtOnceToEveryLink)
{
    SnmpAgent& velko = Agent();
    SnmpAgent& rozuro = Agent();
    Links(Agents({{"velko", velko.Host()}, {"rozuro", rozuro.Host()}}));
    runFor(1);
    ctrl->SendTrapsink({"10.0.0.1", "10.0.0.2"});
    ctrl->Send(montest::setCommands({{77, "sys", "contact", 1, "x"}}));
    // An empty trap-receiver list and an empty set-command list send nothing, so each agent sees
    // two lines, not four.
    ctrl->SendTrapsink({});
    ctrl->Send(MON::SnmpSetCommands());
    runFor(1);
    Lines const expected{"trapsinks 10.0.0.1 10.0.0.2", "set 77 sys.contact[1]=x"};
    EXPECT_EQ(expected, velko.Take());
    EXPECT_EQ(expected, rozuro.Take());
    EXPECT_EQ(1, ctrl->NextUniq());
    // Having been sent something, the item-less link pings in its turn.
    runFor(5000);
    EXPECT_EQ(Lines{"ping"}, rozuro.Take());
}

// ---- ping and silence

TEST_F(AgentLinkTest, APingFollowsFiveSecondsAfterTheLastMessage)
{
    SnmpAgent& a = Agent();
    Links(Agents({{"velko", a.Host()}}));
    Script script;
    script.at(1000, [&] { ctrl->Send(SnmpAgentCtrl::gatewayDip, "1"); });
    script.at(3000, [&] { ctrl->Send(SnmpAgentCtrl::gatewayDip, "2"); });
    std::vector<std::string> seen;
    // Reading just before and just after 8000 and 13000 pins the ping times to the millisecond.
    for (uint64_t t : {7999, 8001, 12999, 13001})
        script.at(t, [&, t] {
            for (std::string const& m : a.Take())
                seen.push_back(std::to_string(t) + " " + m);
        });
    script.runUntil(13002);
    // Each update goes to both batches: the velko link sees every other number.
    EXPECT_EQ((std::vector<std::string>{"7999 set 1 gatewayCommon.gatewayDip[0]=1",
                                        "7999 set 3 gatewayCommon.gatewayDip[0]=2", "8001 ping", "13001 ping"}),
              seen);
    EXPECT_EQ(2, a.pingsAnswered);
}

TEST_F(AgentLinkTest, ASilentAgentIsDroppedAtTheFirstSendPastThirtySecondsAndReconnected)
{
    SnmpAgent& a = SentToAtConnect(true);
    std::string const name = Name("velko", a);
    Script script;
    // Pings go out at 5000 to 30000; the one at 30000 is exactly 30 s after the last frame
    // received and still passes.
    script.runUntil(34999);
    EXPECT_TRUE(Link(0).IsConnected());
    // Six pings pass the check.
    EXPECT_EQ((Lines{"set 1 gatewayCommon.softwareBuild[0]=tag", "ping", "ping", "ping", "ping", "ping", "ping"}),
              a.Take());
    script.runUntil(35000);
    std::uint32_t const start = static_cast<std::uint32_t>(simtest::kStartMs);
    // The stamp is the connect time, when the agent last counted as heard; at 35000 the gap of
    // 35000 ms exceeds 30 s.
    EXPECT_EQ((Lines{"0 log:" + name + ": connected.",
                     "35000 log:" + name + ": ping timeout !!! now=" + std::to_string(start + 35000) +
                         " stamp=" + std::to_string(start),
                     "35000 log:" + name + ": connection lost, reset snmpagent instance"}),
              LinkLog());
    EXPECT_EQ(SnmpAgentInstance::stateLost, Link(0).GetState());
    // Dropping the link also clears the ping that was waiting for an answer.
    EXPECT_FALSE(Link(0).PingPending());
    // The seventh ping went out before the link was dropped.
    EXPECT_TRUE(a.WaitClosed(1000));
    EXPECT_EQ(Lines{"ping"}, a.Take());

    // The connector comes back 10 s later; the numbers go on.
    a.Silent(false);
    script.runUntil(45001);
    EXPECT_EQ(2, a.connections);
    EXPECT_EQ((Lines{"45000 log:" + name + ": connected."}), LinkLog());
    EXPECT_EQ(Lines{"set 3 gatewayCommon.softwareBuild[0]=tag"}, a.Take());
    EXPECT_EQ((std::vector<std::string>{"velko", "velko"}), notes.names);
}

TEST_F(AgentLinkTest, AnAgentThatAnswersStaysConnected)
{
    SnmpAgent& a = SentToAtConnect(false);
    Script script;
    // Pings at 5000, 10000, up to 120000 make 24, each answered, so the silence check never fires.
    script.runUntil(120001);
    EXPECT_TRUE(Link(0).IsConnected());
    EXPECT_EQ(1, a.connections);
    EXPECT_EQ(24, a.pingsAnswered);
    for (std::string const& line : LinkLog())
        EXPECT_EQ(std::string::npos, line.find("timeout")) << line;
}

TEST_F(AgentLinkTest, AnyFrameKeepsTheLinkAliveEvenOneThatDoesNotDecode)
{
    SnmpAgent& a = SentToAtConnect(true);
    std::string const name = Name("velko", a);
    Script script;
    for (uint64_t t : {20000, 40000, 60000})
        script.at(t, [&] { a.SendRaw(testsupport::frame("\xFF\xFF\xFF")); });
    script.runUntil(80000);
    EXPECT_TRUE(Link(0).IsConnected());
    Lines expected{"0 log:" + name + ": connected."};
    for (uint64_t t : {20000, 40000, 60000})
        expected.push_back(std::to_string(t) + " err:" + name + ": receive : decode error!");
    EXPECT_EQ(expected, LinkLog());
    // The last frame came at 60000; the ping at 90000 is exactly 30 s later and passes, while the
    // one at 95000 is 35 s later and drops the link.
    script.runUntil(95001);
    EXPECT_FALSE(Link(0).IsConnected());
}

TEST_F(AgentLinkTest, WhatAnAgentSendsIsIgnoredButACommandIsLogged)
{
    SnmpAgent& a = Agent();
    Links(Agents({{"velko", a.Host()}}));
    runFor(1);
    MON::Message response;
    // A response and a signal are dropped without a line; only the agent's ping command, which
    // arrives as a command, is logged as unknown.
    response.set_pdu().select_response().select_snmp_trapsink_set().select_error(MON::ErrorCause::wrongValue);
    MON::Message signal;
    MON::SnmpSetSignal::Ref s = signal.set_pdu().select_signal().select_snmp_set();
    s.set_oid("1.3.6");
    s.ref_name().set_section("sys");
    s.set_value("v");
    MON::Message command;
    command.set_pdu().select_command().select_ping();
    Log();
    a.Send(response);
    a.Send(signal);
    a.Send(command);
    runFor(1);
    EXPECT_EQ((Lines{"err:" + Name("velko", a) + ": receive unknown message type"}), Log());
}

TEST_F(AgentLinkTest, TheClocksWrapDoesNotLookLikeSilence)
{
    // 20 s before the millisecond clock wraps.
    std::uint64_t const wrap = (simtest::kStartMs / 4294967296ull + 1) * 4294967296ull;
    VirtualTime::nowUs = (wrap - 20000) * 1000;
    SnmpAgent& answering = Agent();
    SnmpAgent& silent = Agent();
    silent.Silent();
    Links(Agents({{"velko", answering.Host()}, {"rozuro.qx", silent.Host()}}));
    notes.onConnect = [&] { ctrl->Send(SnmpAgentCtrl::softwareBuild, "tag"); };
    Script script;
    // Both links connect before the wrap at 20000. The silent one is still dropped at exactly
    // 35000, and the answering one is not dropped when the clock turns over.
    runFor(34999);
    EXPECT_TRUE(Link(0).IsConnected());
    EXPECT_TRUE(Link(1).IsConnected());
    runFor(1);
    EXPECT_TRUE(Link(0).IsConnected());
    EXPECT_FALSE(Link(1).IsConnected());
    runFor(60000);
    EXPECT_TRUE(Link(0).IsConnected());
    EXPECT_EQ(1, answering.connections);
}

} // namespace
