#ifndef HARDWARE_BUS_CLOCK_H
#define HARDWARE_BUS_CLOCK_H
// The clock source of the board's TDM buses. The controller picks it with clockCfg; every
// controller connect and disconnect puts the board back on the free-running clock. Switched
// off from the command line (DisableControl) before any controller comes, the service never
// touches the clock again, never opens "/dev/hal", and refuses clockCfg as unsupported.

#include "server/ctrl_service.h"

#include <iosfwd>

class spiCtrl;

class BusCtl : public CtrlSrv::Service {
public:
    // The clock source numbers the driver takes.
    static constexpr int freerun = 4;
    static constexpr int x3 = 5;

    static BusCtl* instance();

    // A service of its own, telling `spi` (or, when null, the process's BRI line service)
    // when no BRI port may stay clock master; instance() is the one the server binds.
    explicit BusCtl(spiCtrl* spi = nullptr);
    ~BusCtl() override;

    void DisableControl();
    bool Enabled() const { return enabled; }

    void OnConnect() override;
    void OnDisconnect() override;
    // Takes clockCfg only.
    bool OnCommand(LGCP::Command::ConstRef command) override;

    void SetDefaultClock();
    void SetClockSrc(LGCP::ClockCfg::ConstRef cfg);
    void DrvSetClkSrc(int source);
    bool IsOpen();

    // "clkctl: ".
    void PutHeader(std::ostream& os) const;

private:
    spiCtrl& Spi();

    int fd = -1;
    bool enabled = true;
    spiCtrl* spi;
};

#endif
