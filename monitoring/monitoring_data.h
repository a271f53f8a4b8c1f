#ifndef MONITORING_MONITORING_DATA_H
#define MONITORING_MONITORING_DATA_H
// The board's monitoring state: the last known value of every monitored fact, each setter
// telling whether the value changed, and the status files under /var/monitoring/ that local
// programs read, written when a value changes (and on every display of the controller). It
// holds one record per E1 framer and per network interface found at start; lists only grow,
// entries replaced by their key, except the extension boards, forgotten when the controller
// goes, and the trap receivers, replaced by each display of them. What the controller can make
// it keep is bounded: at most maxKept boards, em-phones, terminal counters and snmp-set items,
// each found by its key without a walk through the list; a new one beyond that is refused with
// one line a display. Building it empties the directory (subdirectories with content stay) and
// makes it; so does destroying it, emptying.

#include "messages/HSP.h"
#include "messages/LGCP.h"
#include "messages/MON.h"
#include "messages/TERM.h"
#include "runtime/inet_addr.h"

#include <cstdint>
#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

// The decimal text of a number (what the SNMP items carry).
std::string to_string(unsigned int value);
// The host's address text as it came, without the port.
std::string host2str(TERM::HostAddress::ConstRef host);

// One E1 framer, as its driver's status text tells it.
class FramerDataHolder {
public:
    // Labels of the lines the status text is read by (the driver's own spelling).
    static constexpr char const* stateLabel = "Current state           : ";
    static constexpr char const* signalLossLabel = "Loss of Signal          : ";
    static constexpr char const* frameAlignLossLabel = "Loss of Frame Alignment : ";
    static constexpr char const* negSlipLabel = "Receive Slip Negative   : ";
    static constexpr char const* posSlipLabel = "Receive Slip Positive   : ";

    FramerDataHolder(int number, std::string path);

    // The bytes read from the status file; true when any field changed.
    bool setFramerStatus(std::vector<unsigned char> const& text);

    std::uint8_t connected = 0;
    std::string stateText = "absent";
    std::uint8_t signalLoss = 1;
    std::uint8_t frameAlignLoss = 1;
    int negSlips = 0;
    int posSlips = 0;
    int framerNumber;
    std::string statusPath;
};

// One network interface: its running state, taken as up once two of its last three samples
// say running.
class NetIfDataHolder {
public:
    // The SNMP interface status numbers.
    static constexpr int statusUp = 1;
    static constexpr int statusDown = 2;
    static constexpr std::size_t samplesKept = 3;

    NetIfDataHolder(int index, std::string name);

    // Samples the interface's running flag; true when the up state changed. A failed request
    // (traced) changes nothing.
    bool updateNetIf();
    // One sample, 1 running or 0 not; true when the up state changed (the first always does).
    bool setNetIfStatus(int sample);

    int up = -1;
    int operStatus = statusDown;
    int adminStatus = statusDown;
    std::list<int> samples;
    int ifIndex;
    std::string ifName;
};

class MonitoringDataHolder {
public:
    static constexpr char const* defaultDirectory = "/var/monitoring/";
    // The process whose presence tells a controller that is not connected from one not running.
    static constexpr char const* controllerProcess = "controller";
    // Where the framers' status files are: this followed by the digit 0 to 3.
    static constexpr char const* framerPathPrefix = "/proc/driver/hdlc/peb22554/";
    static constexpr int framers = 4;
    // Interfaces looked for, by index.
    static constexpr int interfaceIndexes = 16;
    // The most boards, em-phones, terminal counters and snmp-set items kept, of each kind: far
    // above what a board is built for, and small enough that a careless controller cannot fill
    // the memory or a RAM-backed /var with their entries and files.
    static constexpr std::size_t maxKept = 4096;

    // What a saver writes.
    struct SaveStatusArg {
        LGCP::BoardStatusParams const* board = nullptr;
        LGCP::EmPhoneStatusParams const* phone = nullptr;
        long number = 0;
        std::string const* text = nullptr;
    };
    // Appends the file's text to `out`.
    using Saver = void (MonitoringDataHolder::*)(std::string& out, SaveStatusArg const& arg);

    // `directory` ends in '/'; tests keep theirs elsewhere, and look for a controller process
    // of a name of their own.
    explicit MonitoringDataHolder(std::string directory = defaultDirectory,
                                  std::string controllerName = controllerProcess);
    MonitoringDataHolder(MonitoringDataHolder const&) = delete;
    MonitoringDataHolder& operator=(MonitoringDataHolder const&) = delete;
    ~MonitoringDataHolder();

    // ---- fed by the checks; each true when the value changed
    bool setDipValue(int value);
    bool setPowerStatus(LGCP::POWERStatus::NamedNumber status);
    bool setConfigVersion(unsigned long version, unsigned long long stamp);
    bool setTemperature(std::string const& text);
    bool setBuildVersion(std::string const& text);
    bool setFPGAVersion(std::string const& text);
    bool setBootVersion(std::string const& text);
    bool setBoardVersion(std::string const& text);
    // The controller's word on a host's state (a display), or, with `fromController` false, the
    // board's own finding for its own address while no controller is connected. True only when
    // the board's own entry changed.
    bool setControllerStatus(LGCP::ControllerInfo::ConstRef info, bool fromController = true);
    // The id of the local controller process, or -1.
    int updateControllerPID();

    // A new connection of the controller: what the last one said of the board's own state is
    // forgotten, and the own status reads unknown until this one says.
    void ForgetSelfStatusFromController() { selfStatusFromController = HSP::ControllerStatus::unknown; }

    // ---- fed by the display command; each false when something new was refused, too many of
    // its kind being kept already (see maxKept), true otherwise
    bool setDisplayStatus(LGCP::DisplayParams::ConstRef params);
    // A board or em-phone is recorded only once its file is written.
    bool setBoardStatus(LGCP::BoardInfo::ConstRef info);
    bool setEmPhoneInfo(LGCP::EmPhoneInfo::ConstRef info);
    void setSnmpTrapReceivers(ASN1::SEQUENCE_OF<ASN1::IA5String>::ConstRef list);
    void setFramerStatusChanged(LGCP::FramerInfo::ConstRef info);
    bool setTermCounter(LGCP::TermCounter::ConstRef counter);
    bool setSnmpCommands(MON::SnmpSetCommands::ConstRef commands);
    // Whether an snmp-set item of this id is kept.
    bool HasSnmpCommand(MON::SnmpSetCommandId::ConstRef id) const;

    // ---- read back
    INet4::Addr const& getSelfHostAddress() const { return selfAddress; }
    // The board's own controller status as reported.
    HSP::ControllerStatus::NamedNumber getSelfControllerStatus() const { return selfStatus; }
    // The last own status the controller itself gave (unknown before any).
    HSP::ControllerStatus::NamedNumber getSelfStatusFromController() const { return selfStatusFromController; }
    LGCP::POWERStatus::NamedNumber getPowerStatus() const { return power; }
    int getDipValue() const { return dipValue; }
    unsigned long getConfigVersion() const { return configVersion; }
    unsigned long long getConfigStamp() const { return configStamp; }
    std::string const& getTemperature() const { return temperatureText; }
    std::string const& getBuildVersion() const { return buildVersion; }
    std::string const& getFPGAVersion() const { return fpgaVersion; }
    std::string const& getBootVersion() const { return bootVersion; }
    std::string const& getBoardVersion() const { return boardVersion; }
    std::list<LGCP::ControllerInfo> const& GetControllers() const { return controllers; }
    std::list<LGCP::BoardStatusParams> const& GetBoardStatus() const { return boards; }
    std::list<LGCP::EmPhoneStatusParams> const& GetEmPhoneStatus() const { return phones; }
    std::list<std::string> const& GetTrapHosts() const { return trapHosts; }
    std::list<LGCP::TermCounter> const& GetTermCounters() const { return termCounters; }
    MON::SnmpSetCommands const& GetSnmpCommands() const { return snmpCommands; }
    std::list<FramerDataHolder>& GetFramers() { return framerList; }
    std::list<NetIfDataHolder>& GetNetIfs() { return netIfs; }
    std::string const& directory() const { return root; }

    // ---- files and directories
    // Empties the directory: files and links go, empty directories too.
    void ClearMonitorFiles();
    // The controller has gone: the extension boards' files go and the boards are forgotten.
    void ClearControllerFiles();
    void CheckForMonDir(std::string const& path);
    void CheckForMonControllerDir(INet4::Addr const& address);
    // The saver's text becomes the file's content; false (with the failure line) when it
    // cannot be written.
    bool SaveStatusToFile(std::string const& path, Saver saver, SaveStatusArg const& arg);

    void DipStatusSaver(std::string& out, SaveStatusArg const& arg);
    void PowerStatusSaver(std::string& out, SaveStatusArg const& arg);
    void ConfigVersionSaver(std::string& out, SaveStatusArg const& arg);
    void BoardStatusSaver(std::string& out, SaveStatusArg const& arg);
    void PhoneStatusSaver(std::string& out, SaveStatusArg const& arg);
    void TermCounterSaver(std::string& out, SaveStatusArg const& arg);
    void ControllerStatusSaver(std::string& out, SaveStatusArg const& arg);
    void StringParamSaver(std::string& out, SaveStatusArg const& arg);
    // Writes nothing: the channel state of an extension board has no file.
    void BoardChannelStatusSaver(std::string& out, SaveStatusArg const& arg);

private:
    void FindSelfAddress();
    void FindFramers();
    void FindInterfaces();
    // Writes the snmp-set item's file, its name checked first.
    void SaveSnmpItem(MON::IniName::ConstRef name, std::string const& value);
    // The key an snmp-set item is kept by: its oid, or its section, name and index.
    static std::string CommandKey(MON::SnmpSetCommandId::ConstRef id);

    // A kept terminal counter's key: its owner, and its owner id when it has one.
    using CounterKey = std::tuple<int, bool, long long>;
    struct CounterEntry {
        std::list<LGCP::TermCounter>::iterator entry;
        std::size_t order; // when it was added: of two that match, the first added is taken
    };

    std::string root;
    std::string controllerName;
    INet4::Addr selfAddress;
    HSP::ControllerStatus::NamedNumber selfStatus = HSP::ControllerStatus::unknown;
    HSP::ControllerStatus::NamedNumber selfStatusFromController = HSP::ControllerStatus::unknown;
    int controllerPid = -1;
    std::list<LGCP::ControllerInfo> controllers;
    LGCP::POWERStatus::NamedNumber power = LGCP::POWERStatus::unknown;
    std::list<LGCP::BoardStatusParams> boards;
    std::list<LGCP::EmPhoneStatusParams> phones;
    std::list<LGCP::TermCounter> termCounters;
    std::list<std::string> trapHosts;
    int dipValue = -1;
    unsigned long long configStamp = ~0ull;
    unsigned long configVersion = 0xFFFFFFFFul;
    std::string temperatureText;
    std::string buildVersion;
    std::string fpgaVersion;
    std::string bootVersion;
    std::string boardVersion;
    MON::SnmpSetCommands snmpCommands;
    // Where each kept entry is, by its key.
    std::map<int, std::list<LGCP::BoardStatusParams>::iterator> boardIndex;
    std::map<int, std::list<LGCP::EmPhoneStatusParams>::iterator> phoneIndex;
    std::map<CounterKey, CounterEntry> counterIndex;
    std::size_t countersAdded = 0;
    std::unordered_map<std::string, unsigned> commandIndex; // position in snmpCommands
    std::string stringParam;
    std::list<FramerDataHolder> framerList;
    std::list<NetIfDataHolder> netIfs;
};

#endif
