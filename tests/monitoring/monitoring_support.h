#ifndef TESTS_MONITORING_MONITORING_SUPPORT_H
#define TESTS_MONITORING_MONITORING_SUPPORT_H
// Helpers of the monitoring tests: a board just switched on with the loop on virtual time (over
// real loopback sockets for the agent links), the status files in a directory of the test's own,
// every log line stamped with the virtual time, a controller server of the test's own whose
// controller is the test, stand-in agents served from the loop, and the display commands.

#include "monitoring/monitoring_ctl.h"
#include "monitoring/status_file.h"

#include "tests/board/sim_support.h"
#include "tests/hardware/line_support.h"
#include "tests/infra/control_support.h"
#include "tests/infra/support.h"
#include "tests/server/ctrl_support.h"
#include "tests/support/snmp_agent.h"

#include "board/hal.h"
#include "board/sim/hal.h"
#include "infra/ini_file.h"
#include "infra/traces.h"
#include "runtime/strm_protocol.h"
#include "server/ctrl_server.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace montest {

using controltest::Lines;
using Display = std::function<void(LGCP::DisplayParams::Ref)>;

// ---- display commands

inline std::function<void(LGCP::Command::Ref)> display(Display const& fill)
{
    return [fill](LGCP::Command::Ref c) { fill(c.select_display()); };
}

inline Display board(int position, std::string const& version, LGCP::ExtBoardStatus::NamedNumber status,
                     LGCP::ExtBoardType::NamedNumber type)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::BoardStatusParams::Ref b = d.select_board().select_boardStatus();
        b.set_position(position);
        b.set_version(std::vector<char>(version.begin(), version.end()));
        b.set_status(status);
        b.set_type(type);
    };
}

inline Display framer(unsigned e1, bool isLine, bool up)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::FramerInfo::Ref f = d.select_framer();
        f.set_e1(e1);
        if (isLine)
            f.set_info().select_line(up);
        else
            f.set_info().select_link(up);
    };
}

inline Display controllerAt(std::string const& iaddr, HSP::ControllerStatus::NamedNumber status)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::ControllerInfo::Ref c = d.select_controller();
        c.set_host().set_iaddr(iaddr);
        c.set_status(status);
    };
}

// A terminal counter; ownerId < 0 leaves it out.
inline Display counter(LGCP::TermCounterOwner::NamedNumber owner, int ownerId, int cnt)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::TermCounter::Ref t = d.select_termCounter();
        t.set_owner(owner);
        if (ownerId >= 0)
            t.set_ownerId(ownerId);
        t.set_cnt(cnt);
    };
}

inline Display trapReceivers(std::vector<std::string> const& hosts)
{
    return [=](LGCP::DisplayParams::Ref d) {
        auto list = d.select_snmpTrapReceivers();
        for (std::string const& h : hosts)
            list.push_back(ASN1::IA5String(h, &ASN1::IA5String::theInfo));
    };
}

// One snmp-set item named by section, name and index.
struct SetItem {
    int uniq;
    std::string section;
    std::string name;
    int index;
    std::string value;
};

inline MON::SnmpSetCommands setCommands(std::vector<SetItem> const& items)
{
    MON::SnmpSetCommands commands;
    for (SetItem const& i : items) {
        MON::SnmpSetCommand c;
        c.set_uniq(i.uniq);
        MON::IniName::Ref n = c.set_id().select_name();
        n.set_section(i.section);
        n.set_name(i.name);
        n.set_index(i.index);
        c.set_value(i.value);
        commands.ref_commands().push_back(c);
    }
    return commands;
}

inline Display snmpSet(std::vector<SetItem> const& items)
{
    return [=](LGCP::DisplayParams::Ref d) { d.select_snmp_set(setCommands(items)); };
}

inline Display emPhone(int id, std::string const& panel, std::string const& ctrl, std::string const& fpga,
                       LGCP::EmPhoneStatus::NamedNumber status, LGCP::POWERStatus::NamedNumber power,
                       LGCP::EmPhoneMode::NamedNumber mode, LGCP::EmPhoneConnectionStatus::NamedNumber hook,
                       LGCP::EmPhoneConnectionStatus::NamedNumber base)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::EmPhoneStatusParams::Ref p = d.select_emPhone().select_phoneStatus();
        p.set_id(id);
        p.set_panelSV(std::vector<char>(panel.begin(), panel.end()));
        p.set_ctrlSV(std::vector<char>(ctrl.begin(), ctrl.end()));
        p.set_fpgaSV(std::vector<char>(fpga.begin(), fpga.end()));
        p.set_status(status);
        p.set_powerStatus(power);
        p.set_mode(mode);
        p.set_hookStatus(hook);
        p.set_baseStatus(base);
    };
}

// The display's parameters as a value of their own.
inline LGCP::DisplayParams params(Display const& fill)
{
    LGCP::Command c;
    fill(c.select_display());
    return LGCP::DisplayParams(c.get_display());
}

// "signal power both" for a power signal, the summary of anything else.
inline std::string describe(LGCP::Message const& m)
{
    LGCP::PDU::ConstRef pdu = m.get_pdu();
    if (pdu.signal_isSelected() && pdu.get_signal().power_isSelected())
        return std::string("signal power ") + LGCP::POWERStatus::theInfo.names[pdu.get_signal().get_power().kind().asInt()];
    return testsupport::summary(m);
}

// ---- the fixture

class MonitoringTest : public linetest::LineTest {
protected:
    void SetUp() override
    {
        LineTest::SetUp();
        Multiplexer::setPollFunction(&controltest::settledPoll);
        StrmProtocol::setPollFunction(&controltest::drainPoll);
        traces.monitoring.internal = true;
        root = temp.path("monitoring") + "/";
    }
    void TearDown() override
    {
        // The server tells its services of the link's end as it goes.
        server.reset();
        service.reset();
        agents.clear();
        traces.monitoring.internal = false;
        StrmProtocol::setPollFunction(nullptr);
        LineTest::TearDown();
    }

    // ---- files
    std::string Path(std::string const& name) const { return root + name; }
    bool Exists(std::string const& name) const
    {
        struct stat st;
        return ::lstat(Path(name).c_str(), &st) == 0;
    }
    std::string Read(std::string const& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return in ? text.str() : "<missing>";
    }
    void Write(std::string const& name, std::string const& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // The names directly in the directory, sorted.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        Monitoring::RemoveEntries(root, [&names](std::string const& n) {
            names.push_back(n);
            return false;
        });
        std::sort(names.begin(), names.end());
        return names;
    }

    // ---- the local controller process
    // A name of this test process's own: tests that run at the same time see no controller of
    // another's.
    static std::string ControllerName() { return "ctl" + std::to_string(::getpid()); }
    // A child process of that name until killed; its pid.
    static pid_t StartController()
    {
        std::string const name = ControllerName();
        pid_t const child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_NAME, name.c_str());
            ::pause();
            ::_exit(0);
        }
        return child;
    }
    static void StopController(pid_t child)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    // ---- the service
    // Built with its files in the test's directory, configured from `config` (the text of a
    // configuration file), bound to a controller server of the test's own, not connected.
    MonitoringCtl& Build(std::string const& config = std::string())
    {
        service = std::make_unique<MonitoringCtl>(root, ControllerName());
        IniFile::File file;
        std::istringstream in(config);
        in >> file;
        service->Configure(file);
        Serve({service.get()});
        return *service;
    }
    void Connect() { link->Connect(); }
    void Disconnect()
    {
        link->Disconnect();
        runFor(1);
    }

    // What the controller has received so far, described.
    Lines Received() { return LineTest::Received(describe); }

    // A display command from the controller, handled in the loop.
    void Send(Display const& fill, int seq = 1) { LineTest::Send(testsupport::command(seq, -1, display(fill))); }

    // A stand-in agent served from the loop.
    testsupport::SnmpAgent& Agent()
    {
        agents.push_back(std::make_unique<testsupport::SnmpAgent>());
        testsupport::SnmpAgent& a = *agents.back();
        EXPECT_TRUE(a.Listen());
        a.Attach();
        return a;
    }

    // The agents' section of a configuration: one subsection a name and host.
    static std::string Agents(std::vector<std::pair<std::string, std::string>> const& agents)
    {
        std::string text;
        for (auto const& a : agents)
            text += "[snmpagent]\nname=" + a.first + "\nhost=" + a.second + "\n";
        return text;
    }

    testsupport::TempDir temp;
    std::string root;
    std::unique_ptr<MonitoringCtl> service;
    std::vector<std::unique_ptr<testsupport::SnmpAgent>> agents;
};

} // namespace montest

#endif
