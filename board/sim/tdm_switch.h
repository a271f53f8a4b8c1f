#ifndef BOARD_SIM_TDM_SWITCH_H
#define BOARD_SIM_TDM_SWITCH_H
// Internal to the simulated board: the board's TDM switch as its driver keeps it. Every
// channel number 0 .. channels - 1 names an output, each of which is off (as at power-on), fed
// from one source channel, or sending a constant byte. Nothing else of the board is simulated
// behind a channel, so the bytes known to be on a channel are a constant the switch sends and a
// byte that a party outside the switch (another board on a shared bus) puts on a channel the
// switch leaves off; any other channel reads as an undriven line, 0xFF. A stuck channel (a
// fault on the line) reads its stuck byte whatever is put on it.

#include <cstddef>
#include <cstdint>
#include <map>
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

    // The byte a party outside the switch puts on a channel, heard while the switch leaves the
    // output off; clearLine takes it away again.
    void setLine(std::int32_t channel, std::uint8_t byte) { lines[channel] = byte; }
    void clearLine(std::int32_t channel) { lines.erase(channel); }
    // A channel that reads `byte` whatever is on it, until unstuck.
    void setStuck(std::int32_t channel, std::uint8_t byte) { stuck[channel] = byte; }
    void clearStuck(std::int32_t channel) { stuck.erase(channel); }
    std::map<std::int32_t, std::uint8_t> const& lineBytes() const { return lines; }
    std::map<std::int32_t, std::uint8_t> const& stuckBytes() const { return stuck; }

    // The bytes a party that shares the bus sends for a bus test: the low 8 bits of successive
    // values of the C library's random() after srandom(seed), computed on a generator state of
    // its own so that nobody else's random() sequence moves.
    static std::vector<std::uint8_t> testPattern(std::uint32_t seed, std::size_t count);
    Output const& output(std::int32_t channel) const { return outputs[static_cast<std::size_t>(channel)]; }

    // Outputs that are not off.
    std::size_t driven() const { return drivenCount; }
    // Every output that is not off, in ascending order of channel.
    std::vector<std::int32_t> drivenOutputs() const;

private:
    void set(std::int32_t channel, Output const& to);

    std::vector<Output> outputs;
    std::size_t drivenCount = 0;
    std::map<std::int32_t, std::uint8_t> lines;
    std::map<std::int32_t, std::uint8_t> stuck;
};

} // namespace Sim
} // namespace Board

#endif
