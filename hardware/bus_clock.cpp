/*
 * Selects the clock source of the board's buses by writing a driver source number to the HAL
 * device with an ioctl. Controller clockCfg commands, and the default applied on every connect and
 * disconnect, go through SetClockSrc, which maps the configuration to freerun, x3 or an explicit
 * external source before DrvSetClkSrc sends and logs it. IsOpen opens the device the first time it
 * is needed, and only the destructor closes it.
 */
#include "hardware/bus_clock.h"

#include "hardware/spi_ctrl.h"

#include "asn1/printer.h"
#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "runtime/ext.h"

#include <fcntl.h>

#include <cstdint>
#include <iostream>

namespace {

// Indexed by the driver's source number, so freerun (4) prints as "freerun" and x3 (5) as "X3".
char const* const sourceNames[] = {"f0", "f1", "f2", "f3", "freerun", "X3", "?1", "?2"};
constexpr int namedSources = sizeof sourceNames / sizeof sourceNames[0];

} // namespace

BusCtl* BusCtl::instance()
{
    static BusCtl clock;
    return &clock;
}

BusCtl::BusCtl(spiCtrl* spi) : spi(spi) {}

BusCtl::~BusCtl()
{
    if (fd >= 0)
        Board::close(fd);
}

spiCtrl& BusCtl::Spi()
{
    return spi ? *spi : *spiCtrl::instance();
}

void BusCtl::PutHeader(std::ostream& os) const
{
    os << "clkctl: ";
}

void BusCtl::DisableControl()
{
    std::clog << "clock control disabled." << std::endl;
    enabled = false;
}

void BusCtl::OnConnect()
{
    if (enabled)
        SetDefaultClock();
}

void BusCtl::OnDisconnect()
{
    if (enabled)
        SetDefaultClock();
}

bool BusCtl::OnCommand(LGCP::Command::ConstRef command)
{
    if (!command.clockCfg_isSelected())
        return false;
    // Returning true with an error answer means clockCfg is still claimed while control is
    // disabled.
    if (!enabled) {
        Error(LGCP::ErrorCause::unsupported);
        return true;
    }
    // The answer says the command was taken; what the selection did is in the log.
    SetClockSrc(command.get_clockCfg());
    Success();
    return true;
}

void BusCtl::SetDefaultClock()
{
    LGCP::ClockCfg cfg;
    cfg.set_clkSel0(LGCP::ClkSel0::internal);
    cfg.set_bextEn(LGCP::BExtEn::disabled);
    // The -1 is never used: an internal selection always maps to freerun before the source is
    // read.
    cfg.set_source(-1);
    SetClockSrc(cfg);
}

void BusCtl::SetClockSrc(LGCP::ClockCfg::ConstRef cfg)
{
    // Without the device, the line service is told -1 and no source is selected.
    if (!IsOpen()) {
        Spi().clock(-1);
        std::cerr << ext::header(this) << "set clock source fail: code 1." << std::endl;
        return;
    }
    std::cerr << ext::header(this) << "set clock source cmd: " << cfg << std::endl;
    int source;
    if (cfg.get_clkSel0().is_internal()) {
        source = freerun;
    } else if (cfg.get_bextEn().is_enabled()) {
        source = cfg.get_source().getValue();
        // A negative external source leaves the clock unchanged; only the command line has been
        // logged.
        if (source < 0)
            return;
    } else {
        source = x3;
    }
    DrvSetClkSrc(source);
}

void BusCtl::DrvSetClkSrc(int source)
{
    if (!IsOpen()) {
        std::cerr << ext::header(this) << "device open error" << std::endl;
        return;
    }
    std::uint8_t record[Board::Hal::clockRecordSize];
    Board::RecordWriter(record, sizeof record).i32(source);
    if (Board::ioctl(fd, Board::Hal::clockSelect, record) < 0) {
        std::cerr << ext::header(this) << "HW_CLOCK_SELECT fail." << std::endl;
        return;
    }
    std::cerr << ext::header(this) << "clock source = ";
    // A source the name table does not cover is shown by its number.
    if (source >= 0 && source < namedSources)
        std::cerr << sourceNames[source];
    else
        std::cerr << source;
    std::cerr << std::endl;
}

bool BusCtl::IsOpen()
{
    if (fd >= 0)
        return true;
    // A failed open leaves fd at -1, so the next call tries again. After DisableControl no open is
    // tried, but a descriptor that is already open stays in use.
    if (!enabled)
        return false;
    fd = Board::open(Board::Hal::path, O_RDWR | O_CLOEXEC);
    return fd >= 0;
}
