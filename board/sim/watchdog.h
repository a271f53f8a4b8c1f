#ifndef BOARD_SIM_WATCHDOG_H
#define BOARD_SIM_WATCHDOG_H
// Internal to the simulated board: the watchdog device "/dev/misc/gw-wd". It takes the commands
// "START", "PING" and "STOP", each written whole, and keeps every command with the loop's
// millisecond clock and the time of day it arrived (the last `kept` of them, and counts of all).
// Like the board's watchdog it has one user at a time: a second open fails with EBUSY. Anything
// else written fails with EINVAL; it has nothing to read and takes no request.

#include "board/sim/model.h"
#include "runtime/clock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace Board {
namespace Sim {

class Watchdog : public Model {
public:
    struct Record {
        std::string command;
        std::uint32_t ms;
        Mux::timeval wall;
    };

    enum class State { Stopped, Running };

    static constexpr std::size_t kept = 256;

    char const* name() const override { return "watchdog"; }
    int onOpen(Channel& ch) override;
    long onWrite(Channel& ch, std::uint8_t const* data, std::size_t length) override;
    void inspect(std::ostream& out) const override;

    State state() const { return state_; }
    std::deque<Record> const& records() const { return records_; }
    unsigned starts() const { return counts[0]; }
    unsigned pings() const { return counts[1]; }
    unsigned stops() const { return counts[2]; }

private:
    State state_ = State::Stopped;
    std::deque<Record> records_;
    unsigned counts[3] = {0, 0, 0};
};

} // namespace Sim
} // namespace Board

#endif
