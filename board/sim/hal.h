#ifndef BOARD_SIM_HAL_H
#define BOARD_SIM_HAL_H
// Internal to the simulated board: the "/dev/hal" device. Today it holds the TDM switch
// (connect, disable, constant byte, read byte; the words and records of board/hal.h); the
// device's other users bring their requests with them. Every open reaches the same switch.
// A request without a record, or naming a channel the switch does not have, fails with EFAULT
// or EINVAL and changes nothing; any other word fails with ENOTTY.
//
// The server disables every shared-bus output that should be off again and again; such a
// disable of an output already off is counted but left out of the trace unless it fails.

#include "board/sim/model.h"
#include "board/sim/tdm_switch.h"

#include <cstdint>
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
    };

    char const* name() const override { return "hal"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    bool repeats(Channel& ch, RequestWord word, RequestArg const& arg) const override;
    void inspect(std::ostream& out) const override;

    TdmSwitch const& tdmSwitch() const { return switch_; }
    Counts const& counts() const { return counts_; }

    // "output 8200 source 5", "output 40 constant 0xD5", "output 8201 off".
    std::string outputText(std::int32_t channel) const;

private:
    TdmSwitch switch_;
    Counts counts_;
};

} // namespace Sim
} // namespace Board

#endif
