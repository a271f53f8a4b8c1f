#ifndef MONITORING_MONITORING_CTL_H
#define MONITORING_MONITORING_CTL_H
// The monitoring service, the last controller service bound. It keeps the board's monitoring
// picture current on three timers: versions, the stored configuration's version, the E1 framers
// and the temperature once a minute; power, DIP switches and network interfaces every two
// seconds; the state of the controller link every five seconds. Every fact goes to its state
// holder (which writes the status files when the value changed) and every change to the SNMP
// agents. It takes the controller's display command, drives the front-panel LEDs of the E1
// framers through "/dev/hal" and signals every change of the power state to the controller (and
// the current state at every connect). Its checks run whether or not a controller or an agent
// is there; a "/dev/hal" that does not open is tried again at each use.

#include "monitoring/monitoring_data.h"
#include "monitoring/snmp_agent.h"

#include "board/device.h"
#include "infra/ini_file.h"
#include "runtime/dpc.h"
#include "runtime/timer.h"
#include "server/ctrl_service.h"

#include <cstdint>
#include <iosfwd>
#include <string>

class MonitoringCtl : public CtrlSrv::Service, public ISnmpAgentNotify {
public:
    // The periods of the checks (ms), each counted from the end of the one before.
    static constexpr unsigned bkgFirst = 1000;
    static constexpr unsigned bkgPeriod = 60000;
    static constexpr unsigned powerPeriod = 2000;
    static constexpr unsigned controllerPeriod = 5000;

    // Where the stored configuration's version is read from, in the names of its files.
    static constexpr char const* configDirectory = "/usr/local/etc/";

    static MonitoringCtl* instance();

    // A service of its own with its status files under `directory`, looking for the local
    // controller process by `controllerName`; instance() is the one the server binds, with its
    // files under /var/monitoring/ and the process "controller".
    explicit MonitoringCtl(std::string const& directory = MonitoringDataHolder::defaultDirectory,
                           std::string const& controllerName = MonitoringDataHolder::controllerProcess);
    // The LEDs off and "/dev/hal" closed, the status files removed.
    ~MonitoringCtl() override;

    // One SNMP agent link for every subsection of [snmpagent] (none when the file did not open).
    void Configure(IniFile::File& file);

    void OnConnect() override;
    void OnDisconnect() override;
    bool OnCommand(LGCP::Command::ConstRef command) override;
    void OnSnmpAgentConnect(std::string const& name) override;

    void OnDisplayCMD(LGCP::DisplayParams::ConstRef params);
    void setFramerLed(LGCP::FramerInfo::ConstRef info);
    // Opens "/dev/hal" on first need; true while it is open.
    bool IsOpen();

    void onBkgCheckTimer(Timer*);
    void onPowerCheckTimer(Timer*);
    void onControllerCheckTimer(Timer*);
    void doVersionsCheck();
    void doConfigCheck();
    void doFramerCheck();
    void doTemperatureCheck();
    void doPowerCheck();
    void doDipCheck();
    void doNetIfCheck();
    void doControllerCheck();
    void sendPowerStatus();

    // ---- the SNMP items
    void sendSnmpDriverBuild();
    void sendSnmpSoftwareBuild();
    void sendSnmpPowerStatus();
    void sendSnmpControllerStatus();
    void sendSnmpGatewayDip();
    void sendSnmpGatewayConfigVersion();
    void sendSnmpTemperature();
    void sendSnmpStatusBuildVersion();
    void sendSnmpStatusFPGAVersion();
    void sendSnmpStatusBootVersion();
    void sendSnmpStatusBoardVersion();
    void sendSnmpBoardStatus(LGCP::BoardStatusParams::ConstRef board);
    void sendSnmpBoardStatuses();
    void sendSnmpEmPhoneStatus(LGCP::EmPhoneStatusParams::ConstRef phone);
    void sendSnmpEmPhoneStatuses();
    void sendSnmpRouterTermCnt();
    void sendSnmpControllerTermCnt();
    void sendSnmpServerTermCnt();
    void sendSnmpBoardTermCnt();
    void sendSnmpFramerStatus(FramerDataHolder const& framer);
    void sendSnmpFramerStatus();
    void sendSnmpNetIfStatus(NetIfDataHolder const& netIf);
    void sendSnmpNetIfStatus();
    void sendSnmpTrapReceivers();
    void sendSnmpCommands();
    void sendSnmpCommands(MON::SnmpSetCommands const& commands);
    // The whole state, to every agent link.
    void OnDpcSend();

    void PutHeader(std::ostream& os) const;

    MonitoringDataHolder& Holder() { return holder; }
    SnmpAgentCtrl& Agents() { return agents; }
    std::uint8_t LedBits() const { return ledBits; }

private:
    // The first line of a status file, at most `limit` characters with its newline; false when
    // the file does not open.
    static bool ReadLine(char const* path, std::size_t limit, std::string& line);
    void sendTermCounters(LGCP::TermCounterOwner::NamedNumber owner, SnmpAgentCtrl::MonitoringItemType type);
    void writeLeds();
    // One byte read from "/dev/hal" (opened if need be); false when it cannot be.
    bool readHalByte(Board::RequestWord word, std::uint8_t& byte);

    int halFd = -1;
    MonitoringDataHolder holder;
    SnmpAgentCtrl agents;
    Timer bkgTimer;
    Timer powerTimer;
    Timer controllerTimer;
    std::uint8_t ledBits = 0;
    Dpc sendDpc;
};

#endif
