/*
 * Runs each configured agent link and the controller that feeds them. SnmpAgentCtrl makes one
 * SnmpAgentInstance per configuration subsection. Each instance reads its host and name, opens a
 * ConnectorNet bound to itself, and through the connector's callbacks tracks its state and the
 * time of the last frame received. SnmpAgentCtrl::Send looks up an item's row and appends a
 * numbered set command to every pending batch whose kind bit is in the row's mask, then arms the
 * deferred call. OnDpcSend splits each non-empty batch and hands the parts to the links of that
 * kind. Every outgoing message passes through SnmpAgentInstance::Send, which encodes it in PER,
 * drops it if it exceeds a TPKT body and restarts the ping timer.
 */
#include "monitoring/snmp_agent.h"

#include "asn1/coder.h"
#include "infra/connector_net.h"
#include "infra/ini_reader.h"
#include "runtime/clock.h"
#include "runtime/tpkt_protocol.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <iterator>
#include <sstream>
#include <vector>

// The default is empty, so a listener that does not override it is told nothing.
void ISnmpAgentNotify::OnSnmpAgentConnect(std::string const&) {}

namespace {

// Maps the configuration text to an agent kind; the entry with a null text closes the table.
IniFile::Symbol<SnmpAgentInstance::MonitoringAddressType> const monitoringAddressTypes[] = {
    {"rozuro", SnmpAgentInstance::rozuro},
    {"rozuro.qx", SnmpAgentInstance::rozuroQx},
    {"velko", SnmpAgentInstance::velko},
    {nullptr, SnmpAgentInstance::none},
};

} // namespace

// ---------------------------------------------------------------- one link

SnmpAgentInstance::SnmpAgentInstance() = default;

SnmpAgentInstance::~SnmpAgentInstance()
{
    // The link goes first, closing the connection, then the ping.
    connector.reset();
    pingTimer.reset();
}

bool SnmpAgentInstance::ParseHost(std::string const& host)
{
    std::size_t const colon = host.find(':');
    unsigned short port = 0;
    if (colon == std::string::npos || !INet4::parsePort(host.substr(colon + 1), port)) {
        std::cerr << "snmpagent: host \"" << host << "\": no valid port (a.b.c.d:port, port 1 to 65535)"
                  << std::endl;
        return false;
    }
    INet4::Addr parsed;
    if (!parsed.Assign(host.substr(0, colon), nullptr)) {
        std::cerr << "snmpagent: host \"" << host << "\": not an IPv4 address" << std::endl;
        return false;
    }
    parsed.port(port);
    // The address is replaced only after both parts have parsed, so a failed call leaves the
    // previous address in place.
    address = parsed;
    return true;
}

// A reader or host failure returns before the connector exists, so IsConnected stays false and
// Send drops everything for this link.
void SnmpAgentInstance::Activate(IniFile::SubSection& subsection)
{
    std::string host;
    std::string name;
    MonitoringAddressType type = none;
    IniFile::Reader reader("snmpagent: ", std::cerr);
    reader.mRequired.add(&host, "host", nullptr);
    reader.mRequired.add(&name, "name", nullptr);
    reader.mRequired.add(&type, "name", monitoringAddressTypes);
    if (!reader(subsection))
        return;
    // Name and kind are kept even when the host then fails, so OnDpcSend still counts this link as
    // one of its kind, though the link never sends.
    instanceName = name;
    addressType = type;
    if (!ParseHost(host))
        return;

    state = stateConfigured;
    connector = std::make_unique<Control::ConnectorNet>(std::string(address.GetStrAddr()), address.port());
    std::ostringstream label;
    label << "snmpagent." << instanceName << " " << address;
    displayName = label.str();
    connector->service_name(displayName);
    // Bind comes before Activate, so callbacks from the connector find this instance.
    connector->Bind(this);
    connector->Activate();
}

bool SnmpAgentInstance::IsConnected() const
{
    // This is false before a successful Activate, because the connector is created only there.
    return connector && connector->IsConnected();
}

void SnmpAgentInstance::Command(MON::Command const& command)
{
    MON::Message message;
    message.set_pdu().select_command(command);
    Send(message);
}

void SnmpAgentInstance::Send(MON::Message const& message)
{
    // While the link is disconnected the message is dropped, not queued, and the ping timer is not
    // restarted.
    if (!IsConnected())
        return;
    std::vector<char> bytes;
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    if (!ASN1::encode(message, &env, std::back_inserter(bytes))) {
        std::clog << displayName << ": encode MON message fail!!!" << std::endl;
        return;
    }
    // The limit applies to the encoded octets, so it is checked after encoding. An oversize
    // message is logged and dropped without touching the ping timer or the silence check.
    if (bytes.size() > Tpkt_protocol::max_body) {
        std::clog << displayName << ": MON message of " << bytes.size() << " octets does not fit a frame of "
                  << Tpkt_protocol::max_body << ": not sent" << std::endl;
        return;
    }
    connector->Send(bytes.data(), static_cast<int>(bytes.size()));
    // The ping itself passes through Send, so restarting the timer here keeps the ping cycle going
    // after each ping.
    SetPingTimer();

    // Every send looks at how long the agent has been silent.
    std::uint32_t const now = Mux::milliseconds();
    // The unsigned difference cast to signed survives the wrap of the millisecond counter: with
    // lastReceive 0xFFFFFF00 and now 0x00000100 it gives 512 ms. With no frame since connect,
    // lastReceive is the connect time.
    if (static_cast<std::int32_t>(now - lastReceive) > silenceLimit) {
        std::clog << displayName << ": ping timeout !!!" << " now=" << now << " stamp=" << lastReceive << std::endl;
        connector->Disconnect();
    }
}

void SnmpAgentInstance::SetPingTimer()
{
    pingTimer.set(pingDelay, &SnmpAgentInstance::OnPingTimer, this);
}

void SnmpAgentInstance::OnPingTimer(Timer*)
{
    MON::Command ping;
    ping.select_ping();
    Command(ping);
}

void SnmpAgentInstance::OnConnect()
{
    state = stateConnected;
    std::clog << displayName << ": connected." << std::endl;
    // Starting the silence clock at connect gives a new agent the full limit before its first
    // frame is due.
    lastReceive = Mux::milliseconds();
    // The listener is given the configured name, not the display name.
    if (notify)
        notify->OnSnmpAgentConnect(instanceName);
}

void SnmpAgentInstance::OnDisconnect()
{
    std::clog << displayName << ": connection lost, reset snmpagent instance" << std::endl;
    // No ping fires while the link is down; the timer starts again with the first send after
    // reconnecting.
    pingTimer.reset();
    // Only a link that had connected becomes lost; one that never connected keeps stateConfigured.
    if (state == stateConnected)
        state = stateLost;
}

void SnmpAgentInstance::OnMessage(char const* data, int length)
{
    // Any frame at all is a sign of life, even one that does not decode.
    lastReceive = Mux::milliseconds();
    MON::Message message;
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    if (!ASN1::decode(data, data + length, &env, message, true)) {
        std::cerr << displayName << ": receive : decode error!" << std::endl;
        return;
    }
    OnMessage(message);
}

void SnmpAgentInstance::OnMessage(MON::Message const& message)
{
    MON::PDU::ConstRef pdu = message.get_pdu();
    // Responses and signals go to handlers that do nothing; a command from the agent is only
    // logged.
    if (pdu.response_isSelected())
        OnResponse(pdu.get_response());
    else if (pdu.signal_isSelected())
        OnSignal(pdu.get_signal());
    else if (pdu.command_isSelected())
        std::cerr << displayName << ": receive unknown message type" << std::endl;
}

// ---------------------------------------------------------------- the links and the items

SnmpAgentCtrl::SnmpAgentCtrl()
{
    // Agent kinds 2 and 4 take item updates in batches; kind 1 and unconfigured links none.
    pending[SnmpAgentInstance::none] = nullptr;
    // Kinds with a null entry are skipped by both Send and OnDpcSend, so no updates are ever
    // queued for them.
    pending[SnmpAgentInstance::rozuro] = nullptr;
    // Each batch starts as an empty snmp-set command, and updates append to its list.
    for (int kind : {SnmpAgentInstance::velko, SnmpAgentInstance::rozuroQx}) {
        auto batch = std::make_unique<MON::Command>();
        batch->select_snmp_set();
        pending[kind] = std::move(batch);
    }

    // A row holds the item type, a mask of MonitoringAddressType bits, and the group and name sent
    // on the link. Mask 6 reaches kinds 2 and 4 and mask 2 only kind 2, so no row reaches kind 1.
    AddItem(driverBuild, 6, "gatewayCommon", "driverBuild");
    AddItem(softwareBuild, 6, "gatewayCommon", "softwareBuild");
    AddItem(powerStatus, 6, "gatewayCommon", "powerStatus");
    AddItem(controllerStatus, 6, "gatewayCommon", "controllerStatus");
    AddItem(gatewayDip, 6, "gatewayCommon", "gatewayDip");
    AddItem(gatewayConfigVersion, 6, "gatewayCommon", "gatewayConfigVersion");
    AddItem(extBoardStatus, 2, "extBoardTable", "extBoardStatus");
    AddItem(extBoardSoftVer, 2, "extBoardTable", "extBoardSoftVer");
    AddItem(extBoardType, 2, "extBoardTable", "extBoardType");
    AddItem(emPhonePanelSoftVer, 2, "emPhoneTable", "emPhonePanelSoftVer");
    AddItem(emPhoneCtrlSoftVer, 2, "emPhoneTable", "emPhoneCtrlSoftVer");
    AddItem(emPhoneFpgaSoftVer, 2, "emPhoneTable", "emPhoneFpgaSoftVer");
    AddItem(emPhoneStatus, 2, "emPhoneTable", "emPhoneStatus");
    AddItem(emPhonePowerStatus, 2, "emPhoneTable", "emPhonePowerStatus");
    AddItem(emPhoneMode, 2, "emPhoneTable", "emPhoneMode");
    AddItem(emPhoneHookStatus, 2, "emPhoneTable", "emPhoneHookStatus");
    AddItem(emPhoneBaseStatus, 2, "emPhoneTable", "emPhoneBaseStatus");
    AddItem(routerTermCnt, 6, "gatewayTermCounters", "routerTermCnt");
    AddItem(controllerTermCnt, 6, "gatewayTermCounters", "controllerTermCnt");
    AddItem(serverTermCnt, 6, "gatewayTermCounters", "serverTermCnt");
    AddItem(extBoardTermCnt, 2, "extBoardTermCntTable", "extBoardTermCnt");
    AddItem(e1Connected, 2, "e1Table", "e1Connected");
    AddItem(e1StatusDsc, 2, "e1Table", "e1StatusDsc");
    AddItem(e1SignalLoss, 2, "e1Table", "e1SignalLoss");
    AddItem(e1FrameAlignLoss, 2, "e1Table", "e1FrameAlignLoss");
    AddItem(e1NegSlipCount, 2, "e1Table", "e1NegSlipCount");
    AddItem(e1PosSlipCount, 2, "e1Table", "e1PosSlipCount");
    AddItem(sgBuildVersion, 4, "statusGeneral", "sgBuildVersion");
    AddItem(sgFPGAVersion, 4, "statusGeneral", "sgFPGAVersion");
    AddItem(sgBootVersion, 4, "statusGeneral", "sgBootVersion");
    AddItem(sgBoardVersion, 4, "statusGeneral", "sgBoardVersion");
    AddItem(ifDescr, 6, "ifTable", "ifDescr");
    AddItem(ifAdminStatus, 6, "ifTable", "ifAdminStatus");
    AddItem(ifOperStatus, 6, "ifTable", "ifOperStatus");
    AddItem(temperature, 2, "gatewayCommon", "temperature");

    // With the binding made here, Send only needs Activate to have OnDpcSend run later.
    batchDpc.Bind(this, &SnmpAgentCtrl::OnDpcSend);
}

SnmpAgentCtrl::~SnmpAgentCtrl()
{
    // The explicit clears fix the order as links, items, then batches. Without them, members would
    // go in reverse declaration order, with pending first.
    instances.clear();
    items.clear();
    pending.clear();
}

void SnmpAgentCtrl::AddItem(MonitoringItemType type, int mask, char const* group, char const* name)
{
    // Rows keep insertion order, and Send takes the first row of a type, so a repeated type would
    // hide the later row.
    items.push_back(MonitoringItem{type, mask, group, name});
}

void SnmpAgentCtrl::CreateInstances(IniFile::Section& section)
{
    for (IniFile::SubSection& subsection : section) {
        // An instance is kept even when its Activate fails, so the list holds one entry per
        // subsection.
        instances.push_back(std::make_unique<SnmpAgentInstance>());
        instances.back()->Activate(subsection);
    }
}

void SnmpAgentCtrl::Bind(ISnmpAgentNotify* listener)
{
    // Only the instances that exist now are bound; instances created later keep a null listener.
    notify = listener;
    for (auto& instance : instances)
        instance->Bind(listener);
}

void SnmpAgentCtrl::UnBind()
{
    notify = nullptr;
    for (auto& instance : instances)
        instance->UnBind();
}

MON::Command const* SnmpAgentCtrl::Pending(int addressType) const
{
    // A kind missing from the map also gives null.
    auto it = pending.find(addressType);
    return it == pending.end() ? nullptr : it->second.get();
}

void SnmpAgentCtrl::Send(MonitoringItemType type, std::string const& value)
{
    // Index 0 is used for items outside a table.
    Send(type, 0, value);
}

void SnmpAgentCtrl::Send(MonitoringItemType type, int index, std::string const& value)
{
    // A linear search of the item table; a type with no row is dropped silently.
    MonitoringItem const* row = nullptr;
    for (MonitoringItem const& item : items) {
        if (item.type == type) {
            row = &item;
            break;
        }
    }
    if (!row)
        return;
    for (auto& entry : pending) {
        // The kind key is tested against the row's mask: with mask 6, keys 2 and 4 match and key 0
        // never does.
        if (!(entry.first & row->mask) || !entry.second || !entry.second->snmp_set_isSelected())
            continue;
        MON::SnmpSetCommand command;
        // Each batch gets its own copy with its own number, so one update reaching two kinds uses
        // two consecutive numbers, such as 7 and 8.
        command.set_uniq(nextUniq);
        // The numbers run from 1 up and start again after the largest.
        nextUniq = nextUniq == INT_MAX ? 1 : nextUniq + 1;
        MON::IniName::Ref name = command.set_id().select_name();
        name.set_section(row->group);
        name.set_name(row->itemName);
        name.set_index(index);
        command.set_value(value);
        entry.second->ref_snmp_set().ref_commands().push_back(command);
        // Activated for every append; OnDpcSend deactivates it after sending.
        batchDpc.Activate();
    }
}

namespace {

// Returns 0 when the encoding fails, and callers read 0 as that failure.
std::size_t encodedSize(ASN1::AbstractData const& value)
{
    std::vector<char> bytes;
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    if (!ASN1::encode(value, &env, std::back_inserter(bytes)))
        return 0;
    return bytes.size();
}

std::size_t messageSize(MON::Command const& command)
{
    MON::Message message;
    message.set_pdu().select_command(command);
    return encodedSize(message);
}

} // namespace

std::vector<MON::Command> SnmpAgentCtrl::Split(MON::SnmpSetCommands const& commands)
{
    std::vector<MON::Command> parts;
    if (commands.get_commands().empty())
        return parts;
    parts.emplace_back();
    parts.back().select_snmp_set(commands);
    std::size_t const limit = Tpkt_protocol::max_body;
    // An agent decodes no longer list than this.
    std::size_t const count = ASN1::MaximumArraySize;
    // The count is checked first, so a list longer than a decoder takes is split even when it
    // would fit a frame, and its size is never computed.
    std::size_t const whole = commands.get_commands().size() <= count ? messageSize(parts.back()) : 0;
    // In the common case a single part holds every command unchanged.
    if (whole != 0 && whole <= limit)
        return parts;
    parts.clear();

    // A message that does not encode at all is split as well, to leave out only what cannot be.
    // Each set command takes in a message at most its own encoding and an octet of alignment;
    // the message around them its empty form and the longer count of the list.
    MON::Command empty;
    empty.select_snmp_set();
    // If the empty snmp-set message encodes to 10 octets, frame is 12, and a part holding commands
    // of 30 and 40 encoded octets counts 12 + 31 + 41 = 84.
    std::size_t const frame = messageSize(empty) + 2;
    MON::SnmpSetCommands part;
    std::size_t used = frame;
    // flush emits the current part only if it holds commands, then resets used to frame, so an
    // empty part never becomes a message.
    auto flush = [&parts, &part, &used, frame] {
        if (part.get_commands().empty())
            return;
        parts.emplace_back();
        parts.back().select_snmp_set(part);
        part.ref_commands().clear();
        used = frame;
    };
    for (MON::SnmpSetCommand::ConstRef command : commands.get_commands()) {
        // Each command is encoded alone, plus one octet; a failed encoding gives 0 + 1 = 1, which
        // is the test below.
        std::size_t const size = encodedSize(MON::SnmpSetCommand(command)) + 1;
        if (size == 1) {
            // Left out alone, it does not take the others with it.
            std::clog << "snmpagent: set command " << command.get_uniq().getValue()
                      << " cannot be encoded: not sent" << std::endl;
            continue;
        }
        // A command that cannot fit even an otherwise empty part is skipped rather than placed in
        // an oversize message.
        if (frame + size > limit) {
            std::clog << "snmpagent: set command " << command.get_uniq().getValue() << " of " << size - 1
                      << " octets does not fit a frame: not sent" << std::endl;
            continue;
        }
        // The part is flushed before adding when the command would overflow the frame or the list
        // is full, so the order is kept across parts.
        if (used + size > limit || part.get_commands().size() >= count)
            flush();
        part.ref_commands().push_back(command);
        used += size;
    }
    // Emits the last, partly filled part.
    flush();
    return parts;
}

void SnmpAgentCtrl::Send(MON::SnmpSetCommands const& commands)
{
    // Each part goes to every link whatever its kind; links that are not connected drop it.
    for (MON::Command const& command : Split(commands))
        for (auto& instance : instances)
            instance->Command(command);
}

void SnmpAgentCtrl::SendTrapsink(std::list<std::string> const& hosts)
{
    // An empty list sends nothing at all.
    if (hosts.empty())
        return;
    MON::Command command;
    auto sinks = command.select_snmp_trapsink_set().ref_trapsinks();
    for (std::string const& host : hosts) {
        MON::SnmpTrapsink sink;
        sink.set_host(host);
        sinks.push_back(sink);
    }
    for (auto& instance : instances)
        instance->Command(command);
}

void SnmpAgentCtrl::OnDpcSend()
{
    for (auto& entry : pending) {
        MON::Command* batch = entry.second.get();
        if (!batch || !batch->snmp_set_isSelected() || batch->get_snmp_set().get_commands().empty())
            continue;
        // A batch for a kind with no configured link is not sent; it is only cleared below.
        bool const taken = std::any_of(instances.begin(), instances.end(),
                                       [&entry](auto const& i) { return i->GetAddressType() == entry.first; });
        if (taken) {
            // The agent reads consecutive messages as one batch.
            for (MON::Command const& part : Split(MON::SnmpSetCommands(batch->get_snmp_set())))
                for (auto& instance : instances)
                    if (instance->GetAddressType() == entry.first)
                        instance->Command(part);
        }
        // The batch is cleared whether or not it was sent, so updates made while no link of the
        // kind exists or is connected are lost.
        batch->ref_snmp_set().ref_commands().clear();
    }
    // Deactivating ends the pending call until the next queued update activates it again.
    batchDpc.Deactivate();
}
