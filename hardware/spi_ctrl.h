#ifndef HARDWARE_SPI_CTRL_H
#define HARDWARE_SPI_CTRL_H
// The eight ISDN BRI line interfaces (ports 0..7), reached over SPI through "/dev/hal".
// Building the service opens the device and brings every port up; while a controller is
// connected each port's line state goes to it once a second as a trunkStatus signal of type
// bri, the first one second after the connect. The bus clock service has it take clock
// mastership from every port; the ports are switched off at exit. A "/dev/hal" without SPI
// answers the first register request with ENODEV, and from then on the service does nothing.
// Takes no command.

#include "server/ctrl_service.h"

#include "runtime/timer.h"

#include <array>

class spiCtrl : public CtrlSrv::Service {
public:
    static constexpr int ports = 8;
    static constexpr unsigned statusPeriod = 1000; // ms

    // Registers of a line interface and the values written to them.
    enum Register : unsigned {
        regInit1 = 48,
        regEnable = 50,
        regLineStatus = 51,
        regInit2 = 52,
        regInit3 = 53,
        regInit4 = 54,
        regInit5 = 55,
        regClock = 87,
    };
    static constexpr unsigned portDisabled = 128;
    static constexpr unsigned portEnabled = 0;
    static constexpr unsigned clockNormal = 48;
    static constexpr unsigned clockMaster = 56;

    static spiCtrl* instance();

    // A service of its own, the ports brought up; instance() is the one the server binds.
    spiCtrl();
    // With a descriptor held: every port switched off, none clock master, the device closed.
    ~spiCtrl() override;

    void OnConnect() override;
    void OnDisconnect() override;
    bool OnCommand(LGCP::Command::ConstRef) override { return false; }

    void init_device_and_channels();
    void init_channel(int port);
    void enable_channel(int port);
    void disable_channel(int port);
    // Makes `port` the clock master, or no port for -1.
    void clock(int port);
    // Reads and reports the eight ports; the status timer's expiry.
    void status();
    void write(unsigned port, unsigned reg, unsigned value);
    // The register's value; 0 on any failure.
    unsigned read(unsigned port, unsigned reg);

    bool IsOpen() const { return fd >= 0; }
    bool SpiPresent() const { return spiPresent; }
    bool StatusRunning() const { return statusTimer.is_running(); }

    // The line state a line status register value stands for.
    static int LineState(unsigned lineStatus);

private:
    // One register request; false on failure (SPI found absent, or another error, logged).
    bool request(bool isWrite, unsigned port, unsigned reg, unsigned value, unsigned& result);
    bool readRegister(unsigned port, unsigned reg, unsigned& value);
    // The slips to report for a port whose line status has the slip bit set or clear.
    int Slips(int port, bool slipBit);
    void Absent();

    int fd = -1;
    Timer statusTimer;
    bool spiPresent = true;
    // Each port's slip edge: set while its slip bit stays set, so one slip is counted once.
    std::array<bool, ports> slipFlag{};
};

#endif
