/*
 * Drives the eight line interfaces through register requests on the HAL device. The constructor
 * opens the device, then sets up and enables each port. Every register access goes through
 * request, which packs port, register and value as bytes and sends a write or read ioctl. An
 * ENODEV answer calls Absent, which clears spiPresent and stops the timer, and after that every
 * call does nothing. OnConnect arms the status timer, and status re-arms it after reporting each
 * port's line state as a trunkStatus signal.
 */
#include "hardware/spi_ctrl.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "messages/ACP.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <iostream>

namespace {

constexpr unsigned slipBit = 0x20;

bool validPort(int port)
{
    // Valid ports are 0..7.
    return port >= 0 && port < spiCtrl::ports;
}

} // namespace

spiCtrl* spiCtrl::instance()
{
    static spiCtrl spi;
    return &spi;
}

spiCtrl::spiCtrl()
{
    init_device_and_channels();
}

spiCtrl::~spiCtrl()
{
    // With no descriptor nothing was set up, so nothing is switched off.
    if (fd < 0)
        return;
    // The timer is stopped first, so no status report runs while the ports are being torn down.
    statusTimer.reset();
    for (int port = 0; port < ports; ++port)
        disable_channel(port);
    clock(-1);
    Board::close(fd);
    fd = -1;
}

void spiCtrl::OnConnect()
{
    // The first report comes one statusPeriod after the connect, not at the connect itself.
    if (fd >= 0 && spiPresent)
        statusTimer.set(statusPeriod, &spiCtrl::status, this);
}

void spiCtrl::OnDisconnect()
{
    statusTimer.reset();
}

void spiCtrl::init_device_and_channels()
{
    // This guard ends the recursion: init_channel and the other port calls call back in here, and
    // once fd is valid the call returns at once.
    if (fd >= 0 || !spiPresent)
        return;
    std::clog << "spi: try init" << std::endl;
    fd = Board::open(Board::Hal::path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::clog << "spi: /dev/hal open fail" << std::endl;
        return;
    }
    for (int port = 0; port < ports; ++port) {
        init_channel(port);
        enable_channel(port);
    }
}

void spiCtrl::init_channel(int port)
{
    if (!spiPresent)
        return;
    if (!validPort(port)) {
        std::clog << "spi: bad channel for init " << port << std::endl;
        return;
    }
    init_device_and_channels();
    unsigned const p = static_cast<unsigned>(port);
    // The port is held disabled while its other registers are written. enable_channel turns it on
    // afterwards.
    write(p, regEnable, portDisabled);
    write(p, regInit1, 8);
    write(p, regClock, clockNormal);
    write(p, regInit2, 96);
    write(p, regInit3, 0);
    write(p, regInit4, 0);
    write(p, regInit5, 0);
    std::clog << "spi: init channel " << port << std::endl;
}

void spiCtrl::enable_channel(int port)
{
    if (!spiPresent)
        return;
    if (!validPort(port)) {
        std::clog << "spi: bad channel for enable " << port << std::endl;
        return;
    }
    init_device_and_channels();
    write(static_cast<unsigned>(port), regEnable, portEnabled);
    std::clog << "spi: enable channel " << port << std::endl;
}

void spiCtrl::disable_channel(int port)
{
    if (!spiPresent)
        return;
    if (!validPort(port)) {
        std::clog << "spi: bad channel for disable " << port << std::endl;
        return;
    }
    init_device_and_channels();
    write(static_cast<unsigned>(port), regEnable, portDisabled);
    std::clog << "spi: disable channel " << port << std::endl;
}

void spiCtrl::clock(int port)
{
    if (!spiPresent)
        return;
    if (port < -1 || port >= ports) {
        std::clog << "spi: bad channel for set clock master " << port << std::endl;
        return;
    }
    init_device_and_channels();
    // Every port goes back to normal first, so at most one port is ever clock master.
    for (unsigned p = 0; p < ports; ++p)
        write(p, regClock, clockNormal);
    if (port < 0) {
        std::clog << "spi: clock master disabled" << std::endl;
        return;
    }
    write(static_cast<unsigned>(port), regClock, clockMaster);
    std::clog << "spi: set clock master on channel " << port << std::endl;
}

void spiCtrl::Absent()
{
    spiPresent = false;
    statusTimer.reset();
    std::clog << "spi: hal without spi" << std::endl;
}

bool spiCtrl::request(bool isWrite, unsigned port, unsigned reg, unsigned value, unsigned& result)
{
    if (fd < 0 || !spiPresent)
        return false;
    std::uint8_t record[Board::Hal::registerRecordSize];
    // Each field is cut to one byte, so a port, register or value above 255 is sent truncated.
    Board::RecordWriter(record, sizeof record)
        .u8(static_cast<std::uint8_t>(port))
        .u8(static_cast<std::uint8_t>(reg))
        .u8(static_cast<std::uint8_t>(value));
    int const answer = Board::ioctl(fd, isWrite ? Board::Hal::spiWrite : Board::Hal::spiRead, record);
    if (answer != -1) {
        // A successful answer carries the register byte in its low 8 bits.
        result = static_cast<unsigned>(answer) & 0xFF;
        return true;
    }
    if (errno == ENODEV) {
        // No error line is written here; Absent logs its own line. The request at the top of this
        // method then fails for every later call.
        Absent();
    } else if (isWrite) {
        std::clog << "spi: write error: channel=" << port << " addr=" << reg << " data=" << value << std::endl;
    } else {
        std::clog << "spi: read error: channel=" << port << " addr=" << reg << std::endl;
    }
    return false;
}

void spiCtrl::write(unsigned port, unsigned reg, unsigned value)
{
    unsigned ignored = 0;
    request(true, port, reg, value, ignored);
}

bool spiCtrl::readRegister(unsigned port, unsigned reg, unsigned& value)
{
    // A read still sends a value byte: 255.
    return request(false, port, reg, 255, value);
}

unsigned spiCtrl::read(unsigned port, unsigned reg)
{
    unsigned value = 0;
    return readRegister(port, reg, value) ? value : 0;
}

int spiCtrl::LineState(unsigned lineStatus)
{
    // Worked trace: 0xC5 has bit 0 and bit 2 set and top bits 0xC0, so it gives normal; 0x05 gives
    // ais; 0x04 gives lossCarrier.
    if (!(lineStatus & 0x01))
        return ACP::TrunkState::lossCarrier;
    if (!(lineStatus & 0x04))
        return ACP::TrunkState::lossBF;
    switch (lineStatus & 0xC0) {
    case 0x80:
        return ACP::TrunkState::rai;
    case 0xC0:
        return ACP::TrunkState::normal;
    default:
        return ACP::TrunkState::ais;
    }
}

int spiCtrl::Slips(int port, bool slipping)
{
    // No bounds check here; status passes only ports 0..7. Example: a slip bit that reads set,
    // set, clear, set reports 1, 0, 0, 1.
    bool& flag = slipFlag[static_cast<unsigned>(port)];
    if (!slipping) {
        flag = false;
        return 0;
    }
    if (flag)
        return 0;
    flag = true;
    return 1;
}

void spiCtrl::status()
{
    if (!spiPresent)
        return;
    for (int port = 0; port < ports; ++port) {
        unsigned lineStatus = 0;
        bool const known = readRegister(static_cast<unsigned>(port), regLineStatus, lineStatus);
        // A board found to have no SPI has no line state to report, now or later.
        if (!spiPresent)
            return;
        LGCP::Signal signal;
        auto s = signal.select_trunkStatus();
        s.set_trunk(port);
        // A register that could not be read says nothing about the line: the port's state is
        // unknown, and its slip edge is left as it was.
        s.set_state(known ? static_cast<ACP::TrunkState::NamedNumber>(LineState(lineStatus))
                          : ACP::TrunkState::unknown);
        s.set_slips(known ? Slips(port, lineStatus & slipBit) : 0);
        s.set_lossBF(0);
        s.set_lossCarrier(0);
        s.set_lossAIS(0);
        s.set_lossRAI(0);
        s.set_type(ACP::TrunkType::bri);
        SendSignal(signal);
    }
    // Re-armed only after every port is reported; the early return above leaves the timer stopped
    // for good.
    statusTimer.set(statusPeriod, &spiCtrl::status, this);
}
