#ifndef BOARD_SIM_HAL_H
#define BOARD_SIM_HAL_H
// Internal to the simulated board: the "/dev/hal" device. It holds the TDM switch (connect,
// disable, constant byte, read byte), the bus clock select and the BRI line interfaces' SPI
// registers (the words and records of board/hal.h). Every open reaches the same switch, clock
// and lines. A request without a record, or naming a channel the switch does not have, a port
// the board does not have or a clock source it does not know (sources 0 to 7), fails with
// EFAULT or EINVAL and changes nothing; any other word fails with ENOTTY.
//
// The server disables every shared-bus output that should be off again and again; such a
// disable of an output already off is counted but left out of the trace unless it fails.
//
// It also holds the DIP switches and the power state (set from outside) and the front-panel LED
// byte with a history of the bytes written to it. The server reads the DIP switches and the
// power state every two seconds: a read that finds the value it found last time is left out of
// the trace too.

#include "board/sim/bri_lines.h"
#include "board/sim/model.h"
#include "board/sim/tdm_switch.h"

#include <cstdint>
#include <deque>
#include <string>

namespace Board {
namespace Sim {

class Hal : public Model {
public:
    struct Counts {
        unsigned long connect = 0;
        unsigned long disable = 0;
        unsigned long constant = 0;
        unsigned long read = 0;
        unsigned long repeated = 0; // disables of an output that was off already
        unsigned long clock = 0;    // clock selects accepted
    };

    // One LED byte written, with the loop's clock when it came.
    struct LedWrite {
        std::uint32_t ms;
        std::uint8_t byte;
    };
    // The LED writes kept, the latest last.
    static constexpr std::size_t ledsKept = 64;
    // A board running on its main supply, its DIP switches all off.
    static constexpr std::uint8_t powerAtStart = 2;

    // The clock sources the board has: 0 .. clockSources - 1.
    static constexpr std::int32_t clockSources = 8;
    // The clock source before any select.
    static constexpr std::int32_t noClock = -1;

    char const* name() const override { return "hal"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    bool repeats(Channel& ch, RequestWord word, RequestArg const& arg) const override;
    void inspect(std::ostream& out) const override;

    TdmSwitch const& tdmSwitch() const { return switch_; }
    TdmSwitch& tdmSwitch() { return switch_; }
    Counts const& counts() const { return counts_; }
    BriLines& bri() { return lines_; }
    BriLines const& bri() const { return lines_; }
    // The source last selected, or noClock.
    std::int32_t clockSource() const { return clock_; }

    std::uint8_t dip() const { return dip_; }
    void setDip(std::uint8_t value) { dip_ = value; }
    std::uint8_t power() const { return power_; }
    void setPower(std::uint8_t value) { power_ = value; }
    std::uint8_t leds() const { return leds_; }
    std::deque<LedWrite> const& ledWrites() const { return ledWrites_; }
    unsigned long ledWriteCount() const { return ledCount_; }

    // "output 8200 source 5", "output 40 constant 0xD5", "output 8201 off".
    std::string outputText(std::int32_t channel) const;
    // "port 3 r48=0x08 r50=0x00 r51=0xC5 ...": the registers the server uses.
    std::string registersText(int port) const;
    static std::string byteText(std::uint8_t byte);

private:
    long onClock(RequestArg const& arg);
    long onRegister(RequestWord word, RequestArg const& arg);
    long onByte(RequestWord word, RequestArg const& arg);

    TdmSwitch switch_;
    Counts counts_;
    BriLines lines_;
    std::int32_t clock_ = noClock;
    std::uint8_t dip_ = 0;
    std::uint8_t power_ = powerAtStart;
    std::uint8_t leds_ = 0;
    std::deque<LedWrite> ledWrites_;
    unsigned long ledCount_ = 0;
    // What the last DIP and power reads found (-1: none yet).
    int lastDipRead_ = -1;
    int lastPowerRead_ = -1;
};

} // namespace Sim
} // namespace Board

#endif
