/*
 * Keeps the switch as one Output per channel in a vector of `channels` entries, with two maps for
 * the bytes outside parties put on off lines and for stuck channels. Every change of an output
 * goes through set(), which keeps the count of outputs not off up to date so driven() needs no
 * scan. read() decides a channel's byte with the stuck byte first, then a constant, then an
 * outside byte for an off output, else 0xFF; a fed output reads 0xFF.
 */
#include "board/sim/tdm_switch.h"

#include <cstdlib>

namespace Board {
namespace Sim {

TdmSwitch::TdmSwitch() : outputs(static_cast<std::size_t>(channels)) {}

void TdmSwitch::set(std::int32_t channel, Output const& to)
{
    Output& o = outputs[static_cast<std::size_t>(channel)];
    // The count moves only on a change between off and not off; replacing a feed with a constant
    // leaves it alone.
    if (o.kind == Output::Off && to.kind != Output::Off)
        ++drivenCount;
    else if (o.kind != Output::Off && to.kind == Output::Off)
        --drivenCount;
    o = to;
}

void TdmSwitch::connect(std::int32_t output, std::int32_t source)
{
    Output o;
    o.kind = Output::Fed;
    o.source = source;
    set(output, o);
}

void TdmSwitch::disable(std::int32_t output)
{
    set(output, Output());
}

void TdmSwitch::constant(std::int32_t output, std::uint8_t byte)
{
    Output o;
    o.kind = Output::Constant;
    o.byte = byte;
    set(output, o);
}

std::uint8_t TdmSwitch::read(std::int32_t channel) const
{
    // For example an output sending constant 0x55 on a channel stuck at 0x00 reads 0x00; a line
    // byte is ignored while the output is driven.
    auto const s = stuck.find(channel);
    if (s != stuck.end())
        return s->second;
    Output const& o = output(channel);
    if (o.kind == Output::Constant)
        return o.byte;
    if (o.kind == Output::Off) {
        auto const l = lines.find(channel);
        if (l != lines.end())
            return l->second;
    }
    return undriven;
}

std::vector<std::uint8_t> TdmSwitch::testPattern(std::uint32_t seed, std::size_t count)
{
    // 128 bytes of state is the generator srandom() seeds (glibc's TYPE_3), so the sequence is
    // the one random() gives after srandom(seed).
    char state[128] = {};
    random_data data{};
    initstate_r(seed, state, sizeof state, &data);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::int32_t value = 0;
        // Only the low 8 bits of each value are kept.
        random_r(&data, &value);
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    return bytes;
}

std::vector<std::int32_t> TdmSwitch::drivenOutputs() const
{
    std::vector<std::int32_t> found;
    found.reserve(drivenCount);
    // The scan stops once `drivenCount` outputs are found, so it ends at the highest driven
    // channel rather than running through all 131072.
    for (std::int32_t ch = 0; ch < channels && found.size() < drivenCount; ++ch)
        if (outputs[static_cast<std::size_t>(ch)].kind != Output::Off)
            found.push_back(ch);
    return found;
}

} // namespace Sim
} // namespace Board
