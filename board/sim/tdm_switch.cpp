#include "board/sim/tdm_switch.h"

namespace Board {
namespace Sim {

TdmSwitch::TdmSwitch() : outputs(static_cast<std::size_t>(channels)) {}

void TdmSwitch::set(std::int32_t channel, Output const& to)
{
    Output& o = outputs[static_cast<std::size_t>(channel)];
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
    Output const& o = output(channel);
    return o.kind == Output::Constant ? o.byte : undriven;
}

std::vector<std::int32_t> TdmSwitch::drivenOutputs() const
{
    std::vector<std::int32_t> found;
    found.reserve(drivenCount);
    for (std::int32_t ch = 0; ch < channels && found.size() < drivenCount; ++ch)
        if (outputs[static_cast<std::size_t>(ch)].kind != Output::Off)
            found.push_back(ch);
    return found;
}

} // namespace Sim
} // namespace Board
