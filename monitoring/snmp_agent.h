#ifndef MONITORING_SNMP_AGENT_H
#define MONITORING_SNMP_AGENT_H
// The links to the SNMP agent programs: one reconnecting TCP connection a configured agent,
// each message one MON::Message in aligned PER in a TPKT frame. Item updates are queued per
// agent kind and leave together once the code of the current loop pass has returned: one
// snmp-set message a kind, or as many consecutive ones as it takes for each to fit one frame
// and the longest list an agent decodes; trap receivers and the controller's own set commands
// (split likewise) go at once to every link. A message too long for a frame is not sent, with
// a line. A link sends only while connected (what it cannot send is lost: an agent gets the
// whole state again when it connects), pings 5 s after its last message, and is dropped when
// it sends with the agent silent for more than 30 s. What an agent sends is read and ignored.

#include "infra/control_service.h"
#include "infra/ini_file.h"
#include "messages/MON.h"
#include "runtime/dpc.h"
#include "runtime/inet_addr.h"
#include "runtime/timer.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Control {
class ConnectorNet;
}

// Told when an agent link connects.
class ISnmpAgentNotify {
public:
    virtual ~ISnmpAgentNotify() = default;
    virtual void OnSnmpAgentConnect(std::string const& name);
};

class SnmpAgentInstance : public Control::Notify {
public:
    // The kinds of agent program, bit values so that an item can name several.
    enum MonitoringAddressType : int { none = 0, rozuro = 1, velko = 2, rozuroQx = 4 };
    enum State { stateNew = 0, stateConfigured = 1, stateConnected = 2, stateLost = 3 };

    // After the last message sent, a ping follows this much later.
    static constexpr unsigned pingDelay = 5000; // ms
    // An agent silent for longer than this when the link sends is dropped.
    static constexpr std::int32_t silenceLimit = 30000; // ms

    SnmpAgentInstance();
    SnmpAgentInstance(SnmpAgentInstance const&) = delete;
    SnmpAgentInstance& operator=(SnmpAgentInstance const&) = delete;
    ~SnmpAgentInstance() override;

    // Reads the subsection's host and name and starts the link; a fault is reported on the error
    // stream and leaves the link inactive.
    void Activate(IniFile::SubSection& subsection);
    void Bind(ISnmpAgentNotify* listener) { notify = listener; }
    void UnBind() { notify = nullptr; }

    void Command(MON::Command const& command);
    void Send(MON::Message const& message);
    void SetPingTimer();
    void OnPingTimer(Timer*);

    void OnConnect() override;
    void OnDisconnect() override;
    void OnMessage(char const* data, int length) override;
    void OnMessage(MON::Message const& message);
    void OnResponse(MON::Response::ConstRef) {}
    void OnSignal(MON::Signal::ConstRef) {}

    MonitoringAddressType GetAddressType() const { return addressType; }
    std::string const& GetName() const { return instanceName; }
    std::string const& GetDisplayName() const { return displayName; }
    INet4::Addr const& GetAddress() const { return address; }
    int GetState() const { return state; }
    bool IsConnected() const;
    std::uint32_t GetLastReceive() const { return lastReceive; }
    bool PingPending() const { return pingTimer.is_running(); }

private:
    // The host text's address and port; false, with the line, when it has no valid port or no
    // IPv4 address.
    bool ParseHost(std::string const& host);

    std::unique_ptr<Control::ConnectorNet> connector;
    MonitoringAddressType addressType = none;
    std::string instanceName;
    std::string displayName;
    INet4::Addr address;
    int state = stateNew;
    std::uint32_t lastReceive = 0;
    Timer pingTimer;
    ISnmpAgentNotify* notify = nullptr;
};

class SnmpAgentCtrl {
public:
    // The item rows, by number.
    enum MonitoringItemType : int {
        driverBuild = 0,
        softwareBuild,
        powerStatus,
        controllerStatus,
        gatewayDip,
        gatewayConfigVersion,
        extBoardStatus,
        extBoardSoftVer,
        extBoardType,
        emPhonePanelSoftVer,
        emPhoneCtrlSoftVer,
        emPhoneFpgaSoftVer,
        emPhoneStatus,
        emPhonePowerStatus,
        emPhoneMode,
        emPhoneHookStatus,
        emPhoneBaseStatus,
        routerTermCnt,
        controllerTermCnt,
        serverTermCnt,
        extBoardTermCnt,
        e1Connected,
        e1StatusDsc,
        e1SignalLoss,
        e1FrameAlignLoss,
        e1NegSlipCount,
        e1PosSlipCount,
        sgBuildVersion,
        sgFPGAVersion,
        sgBootVersion,
        sgBoardVersion,
        ifDescr,
        ifAdminStatus,
        ifOperStatus,
        temperature,
        itemCount
    };

    // One row of the item table: the agent kinds that take it and its name on the link.
    struct MonitoringItem {
        MonitoringItemType type;
        int mask;
        std::string group;
        std::string itemName;
    };

    SnmpAgentCtrl();
    SnmpAgentCtrl(SnmpAgentCtrl const&) = delete;
    SnmpAgentCtrl& operator=(SnmpAgentCtrl const&) = delete;
    virtual ~SnmpAgentCtrl();

    // One link for every subsection, in file order.
    void CreateInstances(IniFile::Section& section);
    void Bind(ISnmpAgentNotify* listener);
    void UnBind();

    // Queues one item update for every batch its row's mask selects.
    void Send(MonitoringItemType type, std::string const& value);
    void Send(MonitoringItemType type, int index, std::string const& value);
    // The controller's set commands, at once, to every link; nothing for none.
    void Send(MON::SnmpSetCommands const& commands);
    // The trap receivers, at once, to every link; nothing for none.
    void SendTrapsink(std::list<std::string> const& hosts);
    // Sends the waiting batches.
    void OnDpcSend();

    // Set commands as snmp-set commands in order, each small enough that its message fits one
    // frame and holds no more commands than a decoder takes in one list; a set command that
    // cannot be encoded, or is too long for a frame of its own, is left out, with a line.
    static std::vector<MON::Command> Split(MON::SnmpSetCommands const& commands);

    std::list<std::unique_ptr<SnmpAgentInstance>> const& GetInstances() const { return instances; }
    std::list<MonitoringItem> const& GetItems() const { return items; }
    // The batch waiting for an agent kind; null for a kind without one.
    MON::Command const* Pending(int addressType) const;
    int NextUniq() const { return nextUniq; }
    // Where the numbering of item updates goes on (tests).
    void SetNextUniq(int uniq) { nextUniq = uniq; }

private:
    void AddItem(MonitoringItemType type, int mask, char const* group, char const* name);

    std::list<std::unique_ptr<SnmpAgentInstance>> instances;
    std::list<MonitoringItem> items;
    Dpc batchDpc;
    int nextUniq = 1;
    ISnmpAgentNotify* notify = nullptr;
    std::map<int, std::unique_ptr<MON::Command>> pending;
};

#endif
