/*
 * Keeps the board's last known monitoring values and mirrors them into status files under root.
 * Each setter compares the new value with the stored one and writes a file only on change. Writing
 * goes through SaveStatusToFile, which takes a member saver to render the text and a SaveStatusArg
 * carrying what that saver needs. Display entries (boards, em-phones, terminal counters, SNMP set
 * items) live in lists capped at maxKept, with maps from their keys to their places so that an
 * update finds its entry. Framer and network-interface holders are found once by the constructor,
 * then updated in place by the checks.
 */
#include "monitoring/monitoring_data.h"

#include "monitoring/status_file.h"

#include "asn1/printer.h"
#include "board/device.h"
#include "infra/traces.h"
#include "runtime/fd.h"
#include "runtime/net.h"
#include "runtime/process.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

std::string to_string(unsigned int value)
{
    return std::to_string(value);
}

// The address text as the message carries it, not parsed.
std::string host2str(TERM::HostAddress::ConstRef host)
{
    return host.get_iaddr();
}

namespace {

// The system's text for an error number, between double quotes.
std::string quotedError(int error)
{
    return std::string("\"") + std::strerror(error) + "\"";
}

// An error number for a status-file line: the number, and beside it the system's text.
std::string codeText(int error)
{
    return std::to_string(error) + " (" + std::strerror(error) + ")";
}

// A display's entry that is new, refused: so many of its kind are kept already.
template <class Key>
void refuseNew(char const* kind, Key const& key, char const* kinds)
{
    // Written to std::cerr whether or not tracing is on.
    std::cerr << "monitoring: " << kind << " " << key << " refused: " << MonitoringDataHolder::maxKept << " "
              << kinds << " kept already" << std::endl;
}

// Where a display's entry goes: into the kept one of its key, or a new one at the end of the
// list, known from then on by its key.
template <class T, class Index, class Key>
void keep(std::list<T>& entries, Index& index, Key const& key, T const& value)
{
    // A known key overwrites its entry in place and keeps its list position. List iterators stay
    // valid across push_back, so index entries never need to be updated.
    auto const found = index.find(key);
    if (found != index.end()) {
        *found->second = value;
        return;
    }
    entries.push_back(value);
    index.emplace(key, std::prev(entries.end()));
}

// The leading decimal number of a text, 0 when there is none.
int leadingNumber(std::string const& text)
{
    // atoi skips leading spaces and stops at the first non-digit: "12 slips" gives 12, "none"
    // gives 0.
    return std::atoi(text.c_str());
}

} // namespace

// ---------------------------------------------------------------- framers

FramerDataHolder::FramerDataHolder(int number, std::string path) : framerNumber(number), statusPath(std::move(path)) {}

bool FramerDataHolder::setFramerStatus(std::vector<unsigned char> const& text)
{
    // The raw bytes as one string, split below at each newline; a last line without a newline is
    // still read.
    std::string const all(text.begin(), text.end());
    bool changed = false;
    // Assigns only when the value differs, and records that something changed.
    auto set = [&changed](auto& field, auto value) {
        if (field != value) {
            field = value;
            changed = true;
        }
    };
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        std::string const line = all.substr(start, end - start);
        // Steps past the newline; after the last line, start passes the end and the loop stops.
        start = end + 1;
        // The value is the rest of the line after its label, wherever the label stands.
        auto value = [&line](char const* label, std::string& out) {
            // Every line is tried against every label, so a label may stand on any line, and a
            // later line overrides an earlier one.
            std::size_t const at = line.find(label);
            if (at == std::string::npos)
                return false;
            out = line.substr(at + std::strlen(label));
            return true;
        };
        std::string v;
        // The state text is compared whole: any value other than exactly "No Carrier" counts as
        // connected.
        if (value(stateLabel, v) && v != stateText) {
            stateText = v;
            connected = v != "No Carrier" ? 1 : 0;
            changed = true;
        }
        // Values are matched exactly, so "yes " with a trailing space reads as 0.
        if (value(signalLossLabel, v))
            set(signalLoss, static_cast<std::uint8_t>(v == "yes" ? 1 : 0));
        if (value(frameAlignLossLabel, v))
            set(frameAlignLoss, static_cast<std::uint8_t>(v == "yes" ? 1 : 0));
        if (value(negSlipLabel, v))
            set(negSlips, leadingNumber(v));
        if (value(posSlipLabel, v))
            set(posSlips, leadingNumber(v));
    }
    return changed;
}

// ---------------------------------------------------------------- network interfaces

NetIfDataHolder::NetIfDataHolder(int index, std::string name) : ifIndex(index), ifName(std::move(name)) {}

bool NetIfDataHolder::updateNetIf()
{
    // An ordinary datagram socket serves interface requests: no raw-socket privilege needed.
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // When no socket can be made, the status stays as it was and no change is reported.
    if (!s.is_valid()) {
        int const error = errno;
        if (traces.monitoring.internal)
            std::clog << "Error open socket: " << " errno=" << quotedError(error) << std::endl;
        return false;
    }
    // Zeroed request. The name is filled in from the index first, because the flags request looks
    // the interface up by its name.
    ifreq request{};
    request.ifr_ifindex = ifIndex;
    if (Board::interfaceRequest(s.lowlevel_fd(), SIOCGIFNAME, &request) < 0 ||
        Board::interfaceRequest(s.lowlevel_fd(), SIOCGIFFLAGS, &request) < 0) {
        int const error = errno;
        if (traces.monitoring.internal)
            std::clog << "Error ioctl socket: " << " errno=" << quotedError(error) << std::endl;
        return false;
    }
    // IFF_RUNNING gives one sample, 1 or 0.
    return setNetIfStatus((request.ifr_flags & IFF_RUNNING) ? 1 : 0);
}

bool NetIfDataHolder::setNetIfStatus(int sample)
{
    // Keeps a window of the last samplesKept samples, dropping the oldest first.
    samples.push_back(sample);
    while (samples.size() > samplesKept)
        samples.pop_front();
    int sum = 0;
    for (int s : samples)
        sum += s;
    // Up when more than one kept sample says running: samples 1, 0, 1 sum to 2, which is up, but a
    // single 1 is not enough.
    int const state = sum > 1 ? 1 : 0;
    bool const changed = state != up;
    up = state;
    // Administrative and operational status both follow the smoothed state.
    operStatus = adminStatus = up ? statusUp : statusDown;
    return changed;
}

// ---------------------------------------------------------------- the holder

MonitoringDataHolder::MonitoringDataHolder(std::string directory, std::string controllerName)
    : root(std::move(directory)), controllerName(std::move(controllerName))
{
    // Files left in root are removed before anything is found or written, and the directories are
    // made last.
    ClearMonitorFiles();
    FindSelfAddress();
    FindFramers();
    FindInterfaces();
    CheckForMonDir(root);
    CheckForMonDir(root + "term_cnts/");
}

MonitoringDataHolder::~MonitoringDataHolder()
{
    // The status files do not outlive the holder.
    ClearMonitorFiles();
}

void MonitoringDataHolder::FindSelfAddress()
{
    std::list<INet4::Addr> found;
    // The first private IPv4 address found stands for this board; when there is none, the loopback
    // address is used.
    Net::ifconfig(found, Net::IFCONFIG_PRIVATE);
    if (!found.empty())
        selfAddress = found.front();
    else
        selfAddress.Assign("127.0.0.1", nullptr);
}

void MonitoringDataHolder::FindFramers()
{
    for (int i = 0; i < framers; ++i) {
        // Paths count from 0 but framer numbers from 1, so the file with suffix 0 belongs to
        // framer 1. Only framers whose file exists now are ever checked.
        std::string const path = framerPathPrefix + std::to_string(i);
        if (Board::statusExists(path.c_str()))
            framerList.emplace_back(i + 1, path);
    }
}

void MonitoringDataHolder::FindInterfaces()
{
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.is_valid())
        return;
    // Each index below interfaceIndexes is probed once, and indexes with no interface are skipped.
    // An interface that appears later is never added.
    for (int index = 0; index < interfaceIndexes; ++index) {
        ifreq request{};
        request.ifr_ifindex = index;
        // The name is bounded by IFNAMSIZ because ifr_name need not hold a NUL.
        if (Board::interfaceRequest(s.lowlevel_fd(), SIOCGIFNAME, &request) == 0)
            netIfs.emplace_back(index, std::string(request.ifr_name, ::strnlen(request.ifr_name, IFNAMSIZ)));
    }
}

// ---------------------------------------------------------------- checks' setters

bool MonitoringDataHolder::setDipValue(int value)
{
    // Setters of this kind return true only on a change and write the file only then; whether the
    // write worked is not returned.
    if (value == dipValue)
        return false;
    dipValue = value;
    SaveStatusToFile(root + "dip", &MonitoringDataHolder::DipStatusSaver, SaveStatusArg());
    return true;
}

bool MonitoringDataHolder::setPowerStatus(LGCP::POWERStatus::NamedNumber status)
{
    if (status == power)
        return false;
    power = status;
    SaveStatusToFile(root + "powerstatus", &MonitoringDataHolder::PowerStatusSaver, SaveStatusArg());
    return true;
}

bool MonitoringDataHolder::setConfigVersion(unsigned long version, unsigned long long stamp)
{
    if (version == configVersion && stamp == configStamp)
        return false;
    configVersion = version;
    configStamp = stamp;
    SaveStatusToFile(root + "config_version", &MonitoringDataHolder::ConfigVersionSaver, SaveStatusArg());
    return true;
}

namespace {

// Compares and stores the text without writing any file.
bool setText(std::string& field, std::string const& text)
{
    if (field == text)
        return false;
    field = text;
    return true;
}

} // namespace

bool MonitoringDataHolder::setTemperature(std::string const& text)
{
    return setText(temperatureText, text);
}

bool MonitoringDataHolder::setBuildVersion(std::string const& text)
{
    return setText(buildVersion, text);
}

bool MonitoringDataHolder::setFPGAVersion(std::string const& text)
{
    return setText(fpgaVersion, text);
}

bool MonitoringDataHolder::setBootVersion(std::string const& text)
{
    return setText(bootVersion, text);
}

bool MonitoringDataHolder::setBoardVersion(std::string const& text)
{
    return setText(boardVersion, text);
}

bool MonitoringDataHolder::setControllerStatus(LGCP::ControllerInfo::ConstRef info, bool fromController)
{
    std::string const host = host2str(info.get_host());
    INet4::Addr address;
    // `parsed` records whether the host text is an IPv4 address; only a parsed address gets a
    // status file below.
    bool const parsed = address.Assign(host, nullptr);
    HSP::ControllerStatus::NamedNumber const status = info.get_status();
    bool const self = address == selfAddress;
    // The status for this board's own address is kept twice: the latest from any source, and apart
    // from it the latest that came from the controller.
    if (self) {
        selfStatus = status;
        if (fromController)
            selfStatusFromController = status;
    }

    // A host not yet listed counts as a change and is appended.
    bool changed = true;
    LGCP::ControllerInfo* match = nullptr;
    // Of the listed entries that compare equal, the last one is updated.
    for (LGCP::ControllerInfo& entry : controllers)
        if (entry.get_host().kind() == info.get_host().kind())
            match = &entry;
    if (match) {
        changed = static_cast<HSP::ControllerStatus::NamedNumber>(match->get_status()) != status;
        match->set_status(status);
    } else {
        controllers.emplace_back(info);
    }

    if (changed) {
        if (traces.monitoring.internal)
            std::clog << "New controller " << address.GetStrAddr() << " status - " << info.get_status() << std::endl;
        if (!parsed) {
            // Its directory would be named after an address nobody gave.
            std::cerr << "monitoring: controller host \"" << host << "\" is not an IPv4 address: no status file"
                      << std::endl;
        } else {
            CheckForMonControllerDir(address);
            SaveStatusArg arg;
            arg.number = status;
            SaveStatusToFile(root + "controller/" + address.GetStrAddr() + "/status",
                             &MonitoringDataHolder::ControllerStatusSaver, arg);
        }
    }
    // True only when this board's own status changed; a change for another host writes its file
    // but is not reported.
    return changed && self;
}

int MonitoringDataHolder::updateControllerPID()
{
    // The last pid found is passed to the search each time; the caller treats a result above 0 as
    // a running process.
    controllerPid = find_proc_by_name(controllerName.c_str(), controllerPid);
    return controllerPid;
}

// ---------------------------------------------------------------- display

bool MonitoringDataHolder::setDisplayStatus(LGCP::DisplayParams::ConstRef params)
{
    // Em-phone, board, counter and snmp-set displays return whether their entry was taken.
    // Trap-receiver, framer and controller displays are always taken.
    if (params.emPhone_isSelected())
        return setEmPhoneInfo(params.get_emPhone());
    if (params.board_isSelected())
        return setBoardStatus(params.get_board());
    if (params.snmpTrapReceivers_isSelected())
        setSnmpTrapReceivers(params.get_snmpTrapReceivers());
    else if (params.framer_isSelected())
        setFramerStatusChanged(params.get_framer());
    else if (params.controller_isSelected())
        setControllerStatus(params.get_controller());
    else if (params.termCounter_isSelected())
        return setTermCounter(params.get_termCounter());
    else if (params.snmp_set_isSelected())
        return setSnmpCommands(params.get_snmp_set());
    return true;
}

bool MonitoringDataHolder::setBoardStatus(LGCP::BoardInfo::ConstRef info)
{
    // A board display without a status is taken but stores nothing.
    if (!info.boardStatus_isSelected())
        return true;
    // A local copy; the saver reads it through arg.board while the file is written.
    LGCP::BoardStatusParams const params(info.get_boardStatus());
    int const position = params.get_position().getValue();
    // Once maxKept entries are kept, only known positions are still updated, and a new position is
    // refused.
    if (boards.size() >= maxKept && boardIndex.find(position) == boardIndex.end()) {
        refuseNew("board", position, "boards");
        return false;
    }
    SaveStatusArg arg;
    arg.board = &params;
    // The entry is kept in memory only when its file was written.
    if (SaveStatusToFile(root + "board" + std::to_string(position), &MonitoringDataHolder::BoardStatusSaver, arg))
        keep(boards, boardIndex, position, params);
    return true;
}

bool MonitoringDataHolder::setEmPhoneInfo(LGCP::EmPhoneInfo::ConstRef info)
{
    if (!info.phoneStatus_isSelected())
        return true;
    LGCP::EmPhoneStatusParams const params(info.get_phoneStatus());
    int const id = params.get_id().getValue();
    if (phones.size() >= maxKept && phoneIndex.find(id) == phoneIndex.end()) {
        refuseNew("em-phone", id, "em-phones");
        return false;
    }
    SaveStatusArg arg;
    arg.phone = &params;
    if (SaveStatusToFile(root + "emphone" + std::to_string(id), &MonitoringDataHolder::PhoneStatusSaver, arg))
        keep(phones, phoneIndex, id, params);
    return true;
}

void MonitoringDataHolder::setSnmpTrapReceivers(ASN1::SEQUENCE_OF<ASN1::IA5String>::ConstRef list)
{
    // The list is replaced whole, not merged.
    trapHosts.clear();
    if (traces.monitoring.internal)
        std::clog << "Trap receivers:" << list << std::endl;
    for (ASN1::AbstractString const& host : list)
        trapHosts.push_back(host);
}

// Framer displays change nothing in the holder.
void MonitoringDataHolder::setFramerStatusChanged(LGCP::FramerInfo::ConstRef) {}

bool MonitoringDataHolder::setTermCounter(LGCP::TermCounter::ConstRef counter)
{
    LGCP::TermCounterOwner::NamedNumber const owner = counter.get_owner();
    bool const hasId = counter.ownerId_isPresent();
    int const id = hasId ? counter.get_ownerId().getValue() : 0;

    // The kept counter it updates: the first added of the owner's counter without an owner id
    // (which stands for every counter of its owner) and the one of the same owner id.
    CounterEntry const* match = nullptr;
    // For example, suppose an extBoard counter without an id (order 0) and one for id 3 (order 2)
    // are kept. A report for id 3 then updates the entry without an id, because that entry is
    // older.
    auto const any = counterIndex.find(CounterKey(owner, false, 0));
    if (any != counterIndex.end())
        match = &any->second;
    if (hasId) {
        auto const same = counterIndex.find(CounterKey(owner, true, id));
        if (same != counterIndex.end() && (!match || same->second.order < match->order))
            match = &same->second;
    }
    // Only a counter that would be new is refused at maxKept.
    if (!match && termCounters.size() >= maxKept) {
        std::ostringstream key;
        key << counter.get_owner();
        if (hasId)
            key << " " << id;
        refuseNew("terminal counter", key.str(), "terminal counters");
        return false;
    }

    std::string file;
    // The file is named by owner. An extension board with an id writes "board<id>". One without an
    // id, or an owner not listed, writes no file but is still kept.
    switch (owner) {
    case LGCP::TermCounterOwner::router:
        file = "router";
        break;
    case LGCP::TermCounterOwner::controller:
        file = "controller";
        break;
    case LGCP::TermCounterOwner::server:
        file = "server";
        break;
    case LGCP::TermCounterOwner::extBoard:
        if (hasId)
            file = "board" + std::to_string(id);
        break;
    default:
        break;
    }
    if (!file.empty()) {
        SaveStatusArg arg;
        arg.number = counter.get_cnt().getValue();
        SaveStatusToFile(root + "term_cnts/" + file, &MonitoringDataHolder::TermCounterSaver, arg);
    }

    if (match) {
        // The count goes into the matched entry through its list iterator; its key and order stay
        // the same.
        match->entry->set_cnt(counter.get_cnt().getValue());
        return true;
    }
    termCounters.emplace_back(counter);
    // countersAdded gives each entry its order of adding, which decides between the two possible
    // matches above.
    counterIndex.emplace(CounterKey(owner, hasId, id), CounterEntry{std::prev(termCounters.end()), countersAdded++});
    return true;
}

std::string MonitoringDataHolder::CommandKey(MON::SnmpSetCommandId::ConstRef id)
{
    // Each text with its length before it: no two different ids give one key.
    auto part = [](std::string const& text) { return std::to_string(text.size()) + ":" + text; };
    if (id.oid_isSelected())
        return "oid " + part(id.get_oid());
    // For section "net", name "mtu" and index 2 the key is "name 3:net3:mtu2".
    if (id.name_isSelected()) {
        MON::IniName::ConstRef name = id.get_name();
        return "name " + part(name.get_section()) + part(name.get_name()) +
               std::to_string(name.get_index().getValue());
    }
    // An id of neither kind gives the empty key, which setSnmpCommands never stores in the index.
    return std::string();
}

bool MonitoringDataHolder::HasSnmpCommand(MON::SnmpSetCommandId::ConstRef id) const
{
    return commandIndex.find(CommandKey(id)) != commandIndex.end();
}

bool MonitoringDataHolder::setSnmpCommands(MON::SnmpSetCommands::ConstRef commands)
{
    // A handle on the stored command list: changes made through it change snmpCommands, and
    // commandIndex holds positions in it.
    auto kept = snmpCommands.ref_commands();
    std::size_t refused = 0;
    for (MON::SnmpSetCommand::ConstRef incoming : commands.get_commands()) {
        MON::SnmpSetCommandId::ConstRef id = incoming.get_id();
        // An id of neither known kind matches nothing: each is a new item.
        bool const known = id.oid_isSelected() || id.name_isSelected();
        std::string const key = CommandKey(id);
        auto const found = known ? commandIndex.find(key) : commandIndex.end();
        if (found != commandIndex.end()) {
            // A known id overwrites the value of its kept item in place.
            kept[found->second].set_value(incoming.get_value());
        } else if (kept.size() >= maxKept) {
            ++refused;
            continue;
        } else {
            // The index records the position the item is about to take.
            if (known)
                commandIndex.emplace(key, kept.size());
            kept.push_back(incoming);
        }
        // Named items are also written to a file, both when new and when updated; refused items
        // are not.
        if (id.name_isSelected())
            SaveSnmpItem(id.get_name(), incoming.get_value());
    }
    // Returns false as soon as any new item was refused, even when others were taken.
    if (refused == 0)
        return true;
    std::cerr << "monitoring: snmp-set: " << refused << " new item" << (refused == 1 ? "" : "s")
              << " refused: " << maxKept << " items kept already" << std::endl;
    return false;
}

void MonitoringDataHolder::SaveSnmpItem(MON::IniName::ConstRef name, std::string const& value)
{
    std::string const section = name.get_section();
    std::string const item = name.get_name();
    // The controller's names become path components under the monitoring directory.
    if (!Monitoring::SafeName(section) || !Monitoring::SafeName(item)) {
        std::cerr << "monitoring: snmp-set item \"" << section << "\" \"" << item
                  << "\" refused: not a safe file name" << std::endl;
        return;
    }
    // The file goes to root/section/index/item: section "net", index 0 and item "mtu" give root +
    // "net/0/mtu".
    std::string const sectionDir = root + section;
    std::string const indexDir = sectionDir + "/" + std::to_string(name.get_index().getValue());
    CheckForMonDir(sectionDir);
    CheckForMonDir(indexDir);
    // The saver reads the text through arg.text, which points at this member.
    stringParam = value;
    SaveStatusArg arg;
    arg.text = &stringParam;
    SaveStatusToFile(indexDir + "/" + item, &MonitoringDataHolder::StringParamSaver, arg);
}

// ---------------------------------------------------------------- files

void MonitoringDataHolder::ClearMonitorFiles()
{
    // Every entry under root is removed.
    Monitoring::RemoveEntries(root, [](std::string const&) { return true; });
}

void MonitoringDataHolder::ClearControllerFiles()
{
    // Only entries whose names begin with "board" are removed, each one traced. The kept boards
    // are cleared with them, so the next display stores its board anew.
    Monitoring::RemoveEntries(
        root, [](std::string const& name) { return name.compare(0, 5, "board") == 0; },
        [](std::string const& name) {
            if (traces.monitoring.internal)
                std::clog << "remove monitoring info: " << name << std::endl;
        });
    boards.clear();
    boardIndex.clear();
}

void MonitoringDataHolder::CheckForMonDir(std::string const& path)
{
    // A failure is logged with errno and does not stop the caller.
    if (Monitoring::DirectoryExists(path))
        return;
    if (!Monitoring::MakeDirectory(path)) {
        int const error = errno;
        std::clog << "FAIL create monitoring catalog <" << path << "> with code=" << codeText(error) << std::endl;
    }
}

void MonitoringDataHolder::CheckForMonControllerDir(INet4::Addr const& address)
{
    std::string const controllersDir = root + "controller/";
    // The parent controller/ directory is made on demand; if that fails, no directory for the
    // address is tried.
    if (!Monitoring::DirectoryExists(controllersDir) && !Monitoring::MakeDirectory(controllersDir)) {
        int const error = errno;
        std::clog << "FAIL create monitoring catalog <" << controllersDir << "> with code=" << codeText(error)
                  << std::endl;
        return;
    }
    std::string const dir = controllersDir + address.GetStrAddr();
    // An existing directory is left as it is, so the "self" link below is made only when this
    // board's own directory is first created.
    if (Monitoring::DirectoryExists(dir))
        return;
    if (!Monitoring::MakeDirectory(dir)) {
        int const error = errno;
        std::clog << "FAIL create monitoring catalog <" << dir << "> with code=" << codeText(error) << std::endl;
        return;
    }
    if (address == selfAddress && ::symlink(dir.c_str(), (controllersDir + "self").c_str()) != 0) {
        int const error = errno;
        std::clog << "FAIL create symlink to monitoring catalog <" << dir << "> with code=" << codeText(error)
                  << std::endl;
    }
}

bool MonitoringDataHolder::SaveStatusToFile(std::string const& path, Saver saver, SaveStatusArg const& arg)
{
    // The saver member renders the text, and ReplaceFile then writes it; on failure ReplaceFile
    // reports the failed step in `failure`.
    std::string text;
    (this->*saver)(text, arg);
    Monitoring::WriteFailure failure;
    if (Monitoring::ReplaceFile(path, text, failure))
        return true;
    // errno is read at once, before the logging below can change it.
    int const error = errno;
    // One line for every failure; a step after the file was made is named.
    std::clog << "FAIL create temporary file <" << path << "> with code=" << codeText(error);
    if (failure != Monitoring::WriteFailure::create)
        std::clog << " on " << Monitoring::StepName(failure);
    std::clog << std::endl;
    return false;
}

void MonitoringDataHolder::DipStatusSaver(std::string& out, SaveStatusArg const&)
{
    out += std::to_string(dipValue);
}

void MonitoringDataHolder::PowerStatusSaver(std::string& out, SaveStatusArg const&)
{
    // Power states are written as digits; unknown, and any other value, give "0".
    switch (power) {
    case LGCP::POWERStatus::main:
        out += "2";
        break;
    case LGCP::POWERStatus::standby:
        out += "1";
        break;
    case LGCP::POWERStatus::both:
        out += "3";
        break;
    default:
        out += "0";
        break;
    }
}

void MonitoringDataHolder::ConfigVersionSaver(std::string& out, SaveStatusArg const&)
{
    char text[32];
    // Eight and sixteen hex digits: version 0x1a with stamp 0x5 gives "0000001a-0000000000000005".
    std::snprintf(text, sizeof text, "%08lx-%016llx", configVersion, configStamp);
    out += text;
}

void MonitoringDataHolder::BoardStatusSaver(std::string& out, SaveStatusArg const& arg)
{
    LGCP::BoardStatusParams const& params = *arg.board;
    // Three lines: the status number, the version text, the type number.
    out += std::to_string(params.get_status().kind().asInt()) + "\n";
    out += std::string(params.get_version()) + "\n";
    out += std::to_string(params.get_type().kind().asInt()) + "\n";
}

void MonitoringDataHolder::PhoneStatusSaver(std::string& out, SaveStatusArg const& arg)
{
    LGCP::EmPhoneStatusParams const& params = *arg.phone;
    // Three software-version lines, then five numbers, one per line: status, power status, mode,
    // hook status, base status.
    out += std::string(params.get_panelSV()) + "\n";
    out += std::string(params.get_ctrlSV()) + "\n";
    out += std::string(params.get_fpgaSV()) + "\n";
    for (int number : {params.get_status().kind().asInt(), params.get_powerStatus().kind().asInt(),
                       params.get_mode().kind().asInt(), params.get_hookStatus().kind().asInt(),
                       params.get_baseStatus().kind().asInt()})
        out += std::to_string(number) + "\n";
}

void MonitoringDataHolder::TermCounterSaver(std::string& out, SaveStatusArg const& arg)
{
    out += std::to_string(arg.number);
}

void MonitoringDataHolder::ControllerStatusSaver(std::string& out, SaveStatusArg const& arg)
{
    out += std::to_string(arg.number);
}

void MonitoringDataHolder::StringParamSaver(std::string& out, SaveStatusArg const& arg)
{
    out += *arg.text;
}

// Writes nothing.
void MonitoringDataHolder::BoardChannelStatusSaver(std::string&, SaveStatusArg const&) {}
