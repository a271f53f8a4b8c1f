#ifndef BOARD_SIM_TDM_SWITCH_H
#define BOARD_SIM_TDM_SWITCH_H
// Internal to the simulated board: the board's TDM switch as its driver keeps it. Every
// channel number 0 .. channels - 1 names an output, each of which is off (as at power-on), fed
// from one source channel, or sending a constant byte. Nothing else of the board is simulated
// behind a channel, so the only byte known to be on a channel is a constant the switch sends;
// any other channel reads as an undriven line, 0xFF.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Board {
namespace Sim {

class TdmSwitch {
public:
    // Large enough for every number the simulated drivers hand out (trunks, BRI ports, the
    // shared buses at 8192..10239, device channels above them), and more than 16 bits.
    static constexpr std::int32_t channels = 1 << 17;
    static constexpr std::uint8_t undriven = 0xFF;

    struct Output {
        enum Kind : std::uint8_t { Off, Fed, Constant };
        Kind kind = Off;
        std::uint8_t byte = 0;   // Constant: the byte sent
        std::int32_t source = 0; // Fed: the source channel
    };

    TdmSwitch();

    static bool valid(std::int64_t channel) { return channel >= 0 && channel < channels; }

    // Each takes channels for which valid() holds.
    void connect(std::int32_t output, std::int32_t source);
    void disable(std::int32_t output);
    void constant(std::int32_t output, std::uint8_t byte);
    std::uint8_t read(std::int32_t channel) const;
    Output const& output(std::int32_t channel) const { return outputs[static_cast<std::size_t>(channel)]; }

    // Outputs that are not off.
    std::size_t driven() const { return drivenCount; }
    // Every output that is not off, in ascending order of channel.
    std::vector<std::int32_t> drivenOutputs() const;

private:
    void set(std::int32_t channel, Output const& to);

    std::vector<Output> outputs;
    std::size_t drivenCount = 0;
};

} // namespace Sim
} // namespace Board

#endif
