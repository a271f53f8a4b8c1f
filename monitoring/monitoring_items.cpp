// The monitoring items as the SNMP agents get them: each sender reads its values from the state
// holder (or from the display that brought them) and queues them on the agent links.

#include "monitoring/monitoring_ctl.h"

#include "infra/version.h"

#include <cstring>
#include <vector>

namespace {

using Item = SnmpAgentCtrl;

// Read by sendSnmpDriverBuild, which hands driverLineLimit to ReadLine as the bound on the line it
// reads.
constexpr char const* driverVersionFile = "/proc/voice/version";
constexpr std::size_t driverLineLimit = 126;
// tokens splits only at spaces and then trims these characters from each word's ends, so a
// trailing newline or a tab never stays on a word.
constexpr char const* trimmed = " \t\n\r\f\v";

// Unlike to_string(unsigned) in monitoring_data.h, this keeps the sign: -1 gives "-1".
std::string signedText(int value)
{
    return std::to_string(value);
}

// An enumeration's number, as the items carry it.
template <class View>
int number(View const& value)
{
    // kind().asInt() turns an enumeration view into the int the items carry; sendTermCounters
    // compares the same number against the owner it sends.
    return value.kind().asInt();
}

// The words of a line: split at runs of spaces only, each then trimmed of all whitespace at
// both ends (and kept even when that leaves nothing).
std::vector<std::string> tokens(std::string const& line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    // Runs of spaces are skipped here, so "v 1.2 Jan  5\n" gives the words v, 1.2, Jan and 5 (the
    // newline trimmed off the last one).
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
        std::size_t const end = line.find(' ', at);
        std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::size_t const first = word.find_first_not_of(trimmed);
        // A word made only of tabs or other whitespace becomes empty but is still pushed, so it
        // still counts toward the word total.
        word = first == std::string::npos ? std::string() : word.substr(first, word.find_last_not_of(trimmed) - first + 1);
        words.push_back(word);
        if (end == std::string::npos)
            break;
        // at points at the space; the next find_first_not_of steps past it and any spaces after
        // it.
        at = end;
    }
    return words;
}

} // namespace

// A failed read or an empty line sends nothing at all, not even "none".
void MonitoringCtl::sendSnmpDriverBuild()
{
    std::string line;
    if (!ReadLine(driverVersionFile, driverLineLimit, line) || line.empty())
        return;
    std::vector<std::string> const words = tokens(line);
    std::string value = "none";
    // The first word is always dropped: "v 1.2 Jan 5" sends "1.2 [Jan 5]", "v 1.2 Jan" sends "1.2
    // [Jan]", and fewer than three words send "none"; words past the fourth are ignored.
    if (words.size() > 3)
        value = words[1] + " [" + words[2] + " " + words[3] + "]";
    else if (words.size() == 3)
        value = words[1] + " [" + words[2] + "]";
    agents.Send(Item::driverBuild, value);
}

void MonitoringCtl::sendSnmpSoftwareBuild()
{
    agents.Send(Item::softwareBuild, Version::current.tag());
}

void MonitoringCtl::sendSnmpPowerStatus()
{
    // The status number goes through unsigned into to_string, so it is sent as plain decimal
    // digits.
    agents.Send(Item::powerStatus, to_string(static_cast<unsigned>(holder.getPowerStatus())));
}

void MonitoringCtl::sendSnmpControllerStatus()
{
    agents.Send(Item::controllerStatus, to_string(static_cast<unsigned>(holder.getSelfControllerStatus())));
}

void MonitoringCtl::sendSnmpGatewayDip()
{
    agents.Send(Item::gatewayDip, to_string(static_cast<unsigned>(holder.getDipValue())));
}

void MonitoringCtl::sendSnmpGatewayConfigVersion()
{
    agents.Send(Item::gatewayConfigVersion, to_string(static_cast<unsigned>(holder.getConfigVersion())));
}

void MonitoringCtl::sendSnmpTemperature()
{
    agents.Send(Item::temperature, holder.getTemperature());
}

void MonitoringCtl::sendSnmpStatusBuildVersion()
{
    agents.Send(Item::sgBuildVersion, holder.getBuildVersion());
}

void MonitoringCtl::sendSnmpStatusFPGAVersion()
{
    agents.Send(Item::sgFPGAVersion, holder.getFPGAVersion());
}

void MonitoringCtl::sendSnmpStatusBootVersion()
{
    agents.Send(Item::sgBootVersion, holder.getBootVersion());
}

void MonitoringCtl::sendSnmpStatusBoardVersion()
{
    agents.Send(Item::sgBoardVersion, holder.getBoardVersion());
}

void MonitoringCtl::sendSnmpBoardStatus(LGCP::BoardStatusParams::ConstRef board)
{
    // An extension board is indexed by its position as stored, with no offset.
    int const index = board.get_position().getValue();
    agents.Send(Item::extBoardStatus, index, signedText(number(board.get_status())));
    agents.Send(Item::extBoardSoftVer, index, std::string(board.get_version()));
    agents.Send(Item::extBoardType, index, signedText(number(board.get_type())));
}

void MonitoringCtl::sendSnmpBoardStatuses()
{
    for (LGCP::BoardStatusParams const& board : holder.GetBoardStatus())
        sendSnmpBoardStatus(board);
}

void MonitoringCtl::sendSnmpEmPhoneStatus(LGCP::EmPhoneStatusParams::ConstRef phone)
{
    // Em-phone ids count from 0 and the item index from 1: id 0 is sent as index 1.
    int const index = phone.get_id().getValue() + 1;
    agents.Send(Item::emPhonePanelSoftVer, index, std::string(phone.get_panelSV()));
    agents.Send(Item::emPhoneCtrlSoftVer, index, std::string(phone.get_ctrlSV()));
    agents.Send(Item::emPhoneFpgaSoftVer, index, std::string(phone.get_fpgaSV()));
    agents.Send(Item::emPhoneStatus, index, signedText(number(phone.get_status())));
    agents.Send(Item::emPhonePowerStatus, index, signedText(number(phone.get_powerStatus())));
    agents.Send(Item::emPhoneMode, index, signedText(number(phone.get_mode())));
    agents.Send(Item::emPhoneHookStatus, index, signedText(number(phone.get_hookStatus())));
    agents.Send(Item::emPhoneBaseStatus, index, signedText(number(phone.get_baseStatus())));
}

void MonitoringCtl::sendSnmpEmPhoneStatuses()
{
    for (LGCP::EmPhoneStatusParams const& phone : holder.GetEmPhoneStatus())
        sendSnmpEmPhoneStatus(phone);
}

// Walks every kept counter in list order and sends those of `owner`. Only extension-board counters
// carry an index of their own; the other owners send each of their counters under index 0.
void MonitoringCtl::sendTermCounters(LGCP::TermCounterOwner::NamedNumber owner, SnmpAgentCtrl::MonitoringItemType type)
{
    for (LGCP::TermCounter const& counter : holder.GetTermCounters()) {
        // The owner's enumeration number is compared with the NamedNumber passed in.
        if (number(counter.get_owner()) != owner)
            continue;
        int index = 0;
        if (owner == LGCP::TermCounterOwner::extBoard) {
            // An extension board's counter is known by its board; one without is not sent.
            if (!counter.ownerId_isPresent())
                continue;
            index = counter.get_ownerId().getValue();
        }
        // The count goes out as unsigned decimal text.
        agents.Send(type, index, to_string(static_cast<unsigned>(counter.get_cnt().getValue())));
    }
}

void MonitoringCtl::sendSnmpRouterTermCnt()
{
    sendTermCounters(LGCP::TermCounterOwner::router, Item::routerTermCnt);
}

void MonitoringCtl::sendSnmpControllerTermCnt()
{
    sendTermCounters(LGCP::TermCounterOwner::controller, Item::controllerTermCnt);
}

void MonitoringCtl::sendSnmpServerTermCnt()
{
    sendTermCounters(LGCP::TermCounterOwner::server, Item::serverTermCnt);
}

void MonitoringCtl::sendSnmpBoardTermCnt()
{
    sendTermCounters(LGCP::TermCounterOwner::extBoard, Item::extBoardTermCnt);
}

void MonitoringCtl::sendSnmpFramerStatus(FramerDataHolder const& framer)
{
    // The framer number (0 to 3, from its status file) is the item index.
    int const index = framer.framerNumber;
    // connected and the loss flags are uint8_t; they are widened to int, so the text is "0" or
    // "1", not a raw character.
    agents.Send(Item::e1Connected, index, signedText(framer.connected));
    agents.Send(Item::e1StatusDsc, index, framer.stateText);
    agents.Send(Item::e1SignalLoss, index, signedText(framer.signalLoss));
    agents.Send(Item::e1FrameAlignLoss, index, signedText(framer.frameAlignLoss));
    agents.Send(Item::e1NegSlipCount, index, signedText(framer.negSlips));
    agents.Send(Item::e1PosSlipCount, index, signedText(framer.posSlips));
}

void MonitoringCtl::sendSnmpFramerStatus()
{
    for (FramerDataHolder const& framer : holder.GetFramers())
        sendSnmpFramerStatus(framer);
}

void MonitoringCtl::sendSnmpNetIfStatus(NetIfDataHolder const& netIf)
{
    // The statuses are the SNMP numbers kept by NetIfDataHolder: 1 up, 2 down.
    agents.Send(Item::ifOperStatus, netIf.ifIndex, signedText(netIf.operStatus));
    agents.Send(Item::ifAdminStatus, netIf.ifIndex, signedText(netIf.adminStatus));
    agents.Send(Item::ifDescr, netIf.ifIndex, netIf.ifName);
}

void MonitoringCtl::sendSnmpNetIfStatus()
{
    for (NetIfDataHolder const& netIf : holder.GetNetIfs())
        sendSnmpNetIfStatus(netIf);
}

void MonitoringCtl::sendSnmpTrapReceivers()
{
    // The receivers go as one list, replacing whatever the agents had.
    agents.SendTrapsink(holder.GetTrapHosts());
}

void MonitoringCtl::sendSnmpCommands()
{
    agents.Send(holder.GetSnmpCommands());
}

// Sends the commands passed in rather than the ones held, so a display's items can go out as they
// arrive.
void MonitoringCtl::sendSnmpCommands(MON::SnmpSetCommands const& commands)
{
    agents.Send(commands);
}

void MonitoringCtl::OnSnmpAgentConnect(std::string const&)
{
    // A connection only activates the deferred send; the full set goes out in OnDpcSend.
    sendDpc.Activate();
}

void MonitoringCtl::OnDpcSend()
{
    // Every item is resent, trap receivers first and the snmp-set commands last.
    sendSnmpTrapReceivers();
    sendSnmpDriverBuild();
    sendSnmpSoftwareBuild();
    sendSnmpPowerStatus();
    sendSnmpControllerStatus();
    sendSnmpGatewayDip();
    sendSnmpGatewayConfigVersion();
    sendSnmpTemperature();
    sendSnmpStatusBuildVersion();
    sendSnmpStatusFPGAVersion();
    sendSnmpStatusBootVersion();
    sendSnmpStatusBoardVersion();
    sendSnmpBoardStatuses();
    sendSnmpEmPhoneStatuses();
    sendSnmpRouterTermCnt();
    sendSnmpControllerTermCnt();
    sendSnmpServerTermCnt();
    sendSnmpBoardTermCnt();
    sendSnmpFramerStatus();
    sendSnmpNetIfStatus();
    sendSnmpCommands();
    // Deactivated once the whole set is queued; a later agent connection activates it again
    // through OnSnmpAgentConnect.
    sendDpc.Deactivate();
}
