/*
 * Implements the monitoring service. Three self-rearming timers call the do*Check methods, and
 * each check reads a status file, the framer files, "/dev/hal" or the process table. The value
 * goes to a MonitoringDataHolder setter, and the matching sendSnmp* runs only when that setter
 * returns true. Controller display commands take the same path through OnDisplayCMD, after
 * indexInRange has dropped impossible indexes. The LED byte ledBits is shared by setFramerLed,
 * IsOpen and the destructor, and is written whole to "/dev/hal" after each change. halFd is opened
 * by IsOpen on first need and reused by readHalByte.
 */
#include "monitoring/monitoring_ctl.h"

#include "asn1/printer.h"
#include "board/device.h"
#include "board/hal.h"
#include "infra/traces.h"
#include "server/param_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

namespace hal = Board::Hal;

// A board's position, an em-phone's id (plus one) and an extension board's counter owner are
// the agents' table index of what a display reports: a number that cannot be one is dropped,
// and the display is answered as any other.
bool indexInRange(LGCP::DisplayParams::ConstRef params)
{
    // A board display is checked only when it carries a status, and its position must not be
    // negative.
    if (params.board_isSelected() && params.get_board().boardStatus_isSelected())
        return param::inRange("display board position",
                              params.get_board().get_boardStatus().get_position().getValue(), {0, INT_MAX});
    // The bound is INT_MAX - 1 so that the id plus one still fits an int.
    if (params.emPhone_isSelected() && params.get_emPhone().phoneStatus_isSelected())
        return param::inRange("display em-phone id", params.get_emPhone().get_phoneStatus().get_id().getValue(),
                              {0, INT_MAX - 1});
    // A counter is checked only when its owner is an extension board and it has an owner id;
    // counters of other owners, or without an id, pass.
    if (params.termCounter_isSelected()) {
        LGCP::TermCounter::ConstRef const counter = params.get_termCounter();
        LGCP::TermCounterOwner::NamedNumber const owner = counter.get_owner();
        if (owner == LGCP::TermCounterOwner::extBoard && counter.ownerId_isPresent())
            return param::inRange("display counter owner id", counter.get_ownerId().getValue(), {0, INT_MAX});
    }
    // Display kinds that carry no index pass unchecked.
    return true;
}

// The version files and what each is.
struct VersionFile {
    // Status file read by doVersionsCheck as one line of at most versionLineLimit bytes.
    char const* path;
    // Holder setter. It returns true only when the text differs from the kept one, and only then
    // is `send` called.
    bool (MonitoringDataHolder::*set)(std::string const&);
    // Pushes the new value to the SNMP agents.
    void (MonitoringCtl::*send)();
    // Prefix of the trace line for this file.
    char const* label;
};

// Walked in order on each background check; a file that does not open is skipped, and its kept
// value stays as it was.
VersionFile const versionFiles[] = {
    {"/var/version", &MonitoringDataHolder::setBuildVersion, &MonitoringCtl::sendSnmpStatusBuildVersion,
     "BuildVersion - "},
    {"/var/u-boot-version", &MonitoringDataHolder::setBootVersion, &MonitoringCtl::sendSnmpStatusBootVersion,
     "BootVersion - "},
    {"/var/fpga-version", &MonitoringDataHolder::setFPGAVersion, &MonitoringCtl::sendSnmpStatusFPGAVersion,
     "FPGAVersion - "},
    {"/var/board-version", &MonitoringDataHolder::setBoardVersion, &MonitoringCtl::sendSnmpStatusBoardVersion,
     "BoardVersion - "},
};

// Bytes read in one read() for a version or temperature line; longer text is cut there.
constexpr std::size_t versionLineLimit = 254;
// Bytes read from a framer status file; anything past them is never seen by setFramerStatus.
constexpr std::size_t framerReadLimit = 1024;
constexpr char const* temperatureFile = "/proc/temperature";
constexpr char const* whitespace = " \t\n\r\f\v";

// The names that carry the stored configuration's version, and the one that does not.
constexpr char const* configPrefix = "config.";
// Left out even though it begins with configPrefix.
constexpr char const* configSaved = "config.2save.tar.bz2";
// Characters taken after the prefix: 8 version digits, a separator and 16 stamp digits. For
// "config.0000001a-00000000651a2b3c.tar" the cut is "0000001a-00000000651a2b3c", which gives
// version 0x1a and stamp 0x651a2b3c.
constexpr std::size_t configCut = 25;
constexpr std::size_t versionDigits = 8;
constexpr std::size_t stampStart = 9;
constexpr std::size_t stampDigits = 16;

// Up to `digits` hexadecimal digits from the start of `text`; false when there is none.
bool readHex(std::string const& text, std::size_t digits, unsigned long long& value)
{
    // Digits are shifted in one at a time. Reading stops at the first character that is not hex or
    // after `digits` characters, so "1aZ" with 8 allowed gives 0x1a.
    unsigned long long v = 0;
    std::size_t n = 0;
    for (; n < digits && n < text.size(); ++n) {
        char const c = text[n];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v << 4 | static_cast<unsigned>(d);
    }
    // On failure `value` is left untouched, so the caller keeps what it held before.
    if (n == 0)
        return false;
    value = v;
    return true;
}

// Switch for the internal trace lines this file writes to std::clog.
bool trace()
{
    return traces.monitoring.internal;
}

} // namespace

// Function-local static, built on the first call and destroyed at exit, which runs the
// destructor's LED clean-up.
MonitoringCtl* MonitoringCtl::instance()
{
    static MonitoringCtl service;
    return &service;
}

MonitoringCtl::MonitoringCtl(std::string const& directory, std::string const& controllerName)
    : holder(directory, controllerName)
{
    // Each timer is armed once here and re-armed by its own handler. The background check first
    // fires after bkgFirst and then every bkgPeriod.
    bkgTimer.set(bkgFirst, &MonitoringCtl::onBkgCheckTimer, this);
    powerTimer.set(powerPeriod, &MonitoringCtl::onPowerCheckTimer, this);
    controllerTimer.set(controllerPeriod, &MonitoringCtl::onControllerCheckTimer, this);
    // The deferred call that sends the whole state to every agent.
    sendDpc.Bind(this, &MonitoringCtl::OnDpcSend);
}

MonitoringCtl::~MonitoringCtl()
{
    // The LEDs are turned off before the descriptor is closed; if "/dev/hal" never opened there is
    // nothing to write to.
    if (halFd >= 0) {
        ledBits = 0;
        writeLeds();
        Board::close(halFd);
        halFd = -1;
    }
}

void MonitoringCtl::PutHeader(std::ostream& os) const
{
    os << "monitoring: ";
}

void MonitoringCtl::Configure(IniFile::File& file)
{
    // Agents are made from the [snmpagent] section first, then bound to this service, which
    // implements ISnmpAgentNotify.
    agents.CreateInstances(file["snmpagent"]);
    agents.Bind(this);
}

// ---------------------------------------------------------------- the controller

void MonitoringCtl::OnConnect()
{
    // What a controller says of the board's own state belongs to its connection: a new one,
    // the same controller restarted or another, is unknown until it says.
    holder.ForgetSelfStatusFromController();
    // doPowerCheck signals only a change, so sendPowerStatus follows it to give the new connection
    // the current state in every case.
    doPowerCheck();
    sendPowerStatus();
    doControllerCheck();
}

void MonitoringCtl::OnDisconnect()
{
    // Board status files and kept boards are dropped with the link, and the controller check then
    // reports the state without it.
    holder.ClearControllerFiles();
    doControllerCheck();
}

bool MonitoringCtl::OnCommand(LGCP::Command::ConstRef command)
{
    // Only display commands are taken; returning false leaves any other command unhandled here.
    if (!command.display_isSelected())
        return false;
    // A display with an impossible index is dropped, but it is still answered with Success like
    // any other.
    if (indexInRange(command.get_display()))
        OnDisplayCMD(command.get_display());
    Success();
    return true;
}

void MonitoringCtl::OnDisplayCMD(LGCP::DisplayParams::ConstRef params)
{
    // What was refused (too many of its kind kept) is not kept, nor sent to the agents.
    bool const taken = holder.setDisplayStatus(params);
    // Framer displays only drive the LEDs. A board status reaches the agents only when the holder
    // took it.
    if (params.framer_isSelected())
        setFramerLed(params.get_framer());
    else if (taken && params.board_isSelected() && params.get_board().boardStatus_isSelected())
        sendSnmpBoardStatus(params.get_board().get_boardStatus());

    if (params.emPhone_isSelected()) {
        if (taken && params.get_emPhone().phoneStatus_isSelected())
            sendSnmpEmPhoneStatus(params.get_emPhone().get_phoneStatus());
    } else if (params.snmpTrapReceivers_isSelected()) {
        sendSnmpTrapReceivers();
    } else if (params.controller_isSelected()) {
        sendSnmpControllerStatus();
    } else if (params.termCounter_isSelected()) {
        // A counter display may change the counter of any owner, so the counters of every owner
        // are sent.
        sendSnmpRouterTermCnt();
        sendSnmpControllerTermCnt();
        sendSnmpServerTermCnt();
        sendSnmpBoardTermCnt();
    } else if (params.snmp_set_isSelected()) {
        MON::SnmpSetCommands commands(params.get_snmp_set());
        // When the holder refused some new items, only the items it now keeps, plus items whose id
        // is of neither kind, are forwarded.
        if (!taken) {
            MON::SnmpSetCommands kept;
            for (MON::SnmpSetCommand::ConstRef command : commands.get_commands()) {
                MON::SnmpSetCommandId::ConstRef id = command.get_id();
                if (holder.HasSnmpCommand(id) || !(id.oid_isSelected() || id.name_isSelected()))
                    kept.ref_commands().push_back(command);
            }
            commands = kept;
        }
        sendSnmpCommands(commands);
    }
}

void MonitoringCtl::sendPowerStatus()
{
    // The signal carries the power state the holder keeps, not a fresh reading.
    LGCP::Signal signal;
    signal.select_power(holder.getPowerStatus());
    SendSignal(signal);
}

// ---------------------------------------------------------------- "/dev/hal"

bool MonitoringCtl::IsOpen()
{
    // An open descriptor is reused; otherwise an open is tried again on every call.
    if (halFd >= 0)
        return true;
    // On a fresh open every lamp bit is cleared and written, so the LEDs start from a known state.
    ledBits = 0;
    halFd = Board::open(hal::path, O_RDWR | O_CLOEXEC);
    if (halFd < 0)
        return false;
    writeLeds();
    return true;
}

void MonitoringCtl::writeLeds()
{
    // ioctl gets the address of a local copy of the byte.
    std::uint8_t byte = ledBits;
    Board::ioctl(halFd, hal::ledWrite, &byte);
}

void MonitoringCtl::setFramerLed(LGCP::FramerInfo::ConstRef info)
{
    if (!IsOpen())
        return;
    // Two bits per E1 in the LED byte, with the E1 number taken modulo 4: e1 = 5 gives n = 1, link
    // bit 0x04 and line bit 0x08.
    unsigned const n = info.get_e1().getValue() & 3u;
    std::uint8_t const link = static_cast<std::uint8_t>(1u << (2 * n));
    std::uint8_t const line = static_cast<std::uint8_t>(1u << (2 * n + 1));
    LGCP::FramerInfoData::ConstRef data = info.get_info();
    // A link report clears the link bit when the link is up and sets it when the link is down.
    if (data.link_isSelected()) {
        if (data.get_link())
            ledBits = static_cast<std::uint8_t>(ledBits & ~link);
        else
            ledBits = static_cast<std::uint8_t>(ledBits | link);
    } else if (data.line_isSelected()) {
        if (data.get_line()) {
            // A line coming up lights its link lamp too, until the link is reported up.
            if (!(ledBits & line))
                ledBits = static_cast<std::uint8_t>(ledBits | link);
            ledBits = static_cast<std::uint8_t>(ledBits | line);
        } else {
            // A line going down clears both of its bits.
            ledBits = static_cast<std::uint8_t>(ledBits & ~(line | link));
        }
    }
    writeLeds();
}

// ---------------------------------------------------------------- timers

void MonitoringCtl::onBkgCheckTimer(Timer*)
{
    doVersionsCheck();
    doConfigCheck();
    doFramerCheck();
    doTemperatureCheck();
    bkgTimer.set(bkgPeriod, &MonitoringCtl::onBkgCheckTimer, this);
}

void MonitoringCtl::onPowerCheckTimer(Timer*)
{
    doPowerCheck();
    doDipCheck();
    doNetIfCheck();
    powerTimer.set(powerPeriod, &MonitoringCtl::onPowerCheckTimer, this);
}

void MonitoringCtl::onControllerCheckTimer(Timer*)
{
    doControllerCheck();
    controllerTimer.set(controllerPeriod, &MonitoringCtl::onControllerCheckTimer, this);
}

// ---------------------------------------------------------------- checks

bool MonitoringCtl::ReadLine(char const* path, std::size_t limit, std::string& line)
{
    // A file that opens but gives nothing to read still returns true, with an empty line.
    int const fd = Board::openStatus(path);
    if (fd < 0)
        return false;
    std::vector<char> buffer(limit);
    // One read() only: a line longer than `limit` bytes is cut, and a failed read (n < 0) leaves
    // the line empty.
    ssize_t const n = ::read(fd, buffer.data(), buffer.size());
    Board::close(fd);
    line.clear();
    for (ssize_t i = 0; i < n; ++i) {
        char const c = buffer[static_cast<std::size_t>(i)];
        // The line is a text: it ends at its newline (kept) or at a NUL byte.
        if (c == '\0')
            break;
        line += c;
        if (c == '\n')
            break;
    }
    return true;
}

void MonitoringCtl::doVersionsCheck()
{
    for (VersionFile const& file : versionFiles) {
        std::string text;
        if (!ReadLine(file.path, versionLineLimit, text))
            continue;
        if (trace())
            std::clog << file.label << text << std::endl;
        // Member pointers from the table: the send runs only when the setter saw a change.
        if ((holder.*file.set)(text))
            (this->*file.send)();
    }
}

void MonitoringCtl::doConfigCheck()
{
    // When the directory cannot be listed, the stored version stays as it was.
    std::vector<std::string> names;
    if (!Board::listStatusFiles(configDirectory, names))
        return;
    // Each name read as the one before it left the numbers; the newest of the check is stored.
    unsigned long long version = 0;
    unsigned long long stamp = 0;
    bool taken = false;
    unsigned long long newestVersion = 0;
    unsigned long long newestStamp = 0;
    for (std::string const& name : names) {
        if (name.compare(0, std::strlen(configPrefix), configPrefix) != 0 ||
            name.compare(0, std::strlen(configSaved), configSaved) == 0)
            continue;
        std::string const cut = name.substr(std::strlen(configPrefix), configCut);
        // The result of readHex is not checked. A name without leading hex digits reuses the
        // version and stamp of the name before it, or 0 for the first name.
        readHex(cut, versionDigits, version);
        // A cut of 9 characters or fewer has no stamp part.
        if (cut.size() > stampStart)
            readHex(cut.substr(stampStart), stampDigits, stamp);
        // The version decides first, then the stamp; the first name accepted always becomes the
        // newest.
        if (!taken || version > newestVersion || (version == newestVersion && stamp > newestStamp)) {
            newestVersion = version;
            newestStamp = stamp;
        }
        taken = true;
    }
    // The version is narrowed to unsigned long when it is stored.
    if (taken && holder.setConfigVersion(static_cast<unsigned long>(newestVersion), newestStamp))
        sendSnmpGatewayConfigVersion();
}

void MonitoringCtl::doFramerCheck()
{
    for (FramerDataHolder& framer : holder.GetFramers()) {
        // A framer whose file cannot be opened keeps its last status.
        int const fd = Board::openStatus(framer.statusPath.c_str());
        if (fd < 0) {
            int const error = errno;
            if (trace())
                std::clog << "Error open file: \"" << framer.statusPath << "\" errno=\"" << std::strerror(error) << "\""
                          << std::endl;
            continue;
        }
        std::vector<unsigned char> text(framerReadLimit);
        // errno is cleared first, so that an empty read, which sets no error, is not logged with a
        // stale one.
        errno = 0;
        ssize_t const n = ::read(fd, text.data(), text.size());
        int const error = errno;
        Board::close(fd);
        if (n <= 0) {
            if (trace())
                std::clog << "Error read file: \"" << framer.statusPath << "\" errno=\"" << std::strerror(error) << "\""
                          << std::endl;
            continue;
        }
        // Only the bytes actually read are handed on.
        text.resize(static_cast<std::size_t>(n));
        if (framer.setFramerStatus(text))
            sendSnmpFramerStatus(framer);
    }
}

void MonitoringCtl::doTemperatureCheck()
{
    std::string line;
    if (!ReadLine(temperatureFile, versionLineLimit, line))
        return;
    if (trace())
        std::clog << "Temperature - " << line << std::endl;
    // The value is the text up to the first whitespace, so "47 C\n" gives "47"; a line with no
    // whitespace is taken whole.
    std::string const text = line.substr(0, line.find_first_of(whitespace));
    if (holder.setTemperature(text))
        sendSnmpTemperature();
}

bool MonitoringCtl::readHalByte(Board::RequestWord word, std::uint8_t& byte)
{
    // Zeroed first, so a failed read leaves 0.
    byte = 0;
    return IsOpen() && Board::ioctl(halFd, word, &byte) >= 0;
}

void MonitoringCtl::doPowerCheck()
{
    std::uint8_t byte;
    if (!readHalByte(hal::powerRead, byte))
        return;
    // A raw 0 is read as 3. Values 1 to 3 are cast to the enum unchanged, and anything above 3
    // becomes unknown, so 7 gives unknown.
    unsigned const value = byte == 0 ? 3 : byte;
    LGCP::POWERStatus::NamedNumber const status =
        value <= 3 ? static_cast<LGCP::POWERStatus::NamedNumber>(value) : LGCP::POWERStatus::unknown;
    // Nothing is traced or sent unless the value the holder keeps has changed.
    if (!holder.setPowerStatus(status))
        return;
    if (trace())
        std::clog << "New power status - " << LGCP::POWERStatus(status) << std::endl;
    sendPowerStatus();
    sendSnmpPowerStatus();
}

void MonitoringCtl::doDipCheck()
{
    std::uint8_t byte;
    if (!readHalByte(hal::dipRead, byte))
        return;
    if (!holder.setDipValue(byte))
        return;
    if (trace())
        std::clog << "New dip - " << static_cast<unsigned>(byte) << std::endl;
    sendSnmpGatewayDip();
}

void MonitoringCtl::doNetIfCheck()
{
    for (NetIfDataHolder& netIf : holder.GetNetIfs())
        if (netIf.updateNetIf())
            sendSnmpNetIfStatus(netIf);
}

void MonitoringCtl::doControllerCheck()
{
    // A failed connection check counts as not connected.
    bool connected = false;
    if (!CheckServerConnection(connected))
        connected = false;
    LGCP::ControllerInfo info;
    // The record always concerns this board's own host address.
    info.set_host().set_iaddr(holder.getSelfHostAddress().GetStrAddr());
    HSP::ControllerStatus::NamedNumber status;
    // Without the link, a running controller process (pid > 0) gives notconnection, and no process
    // gives notrun.
    if (connected)
        // What the controller last said of itself, not what was found while it was away.
        status = holder.getSelfStatusFromController();
    else if (holder.updateControllerPID() > 0)
        status = HSP::ControllerStatus::notconnection;
    else
        status = HSP::ControllerStatus::notrun;
    info.set_status(status);
    // Passed as not coming from the controller, so the controller's own report stays kept.
    // setControllerStatus returns true only when this board's own entry changed.
    if (holder.setControllerStatus(info, false))
        sendSnmpControllerStatus();
}
