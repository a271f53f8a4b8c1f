#include "board/sim/voice.h"

#include "board/record.h"

#include <cerrno>
#include <ostream>

namespace Board {
namespace Sim {

namespace {

char const* codecName(std::uint32_t id)
{
    switch (id) {
    case VOICE_CODEC_G729:
        return "g729";
    case VOICE_CODEC_G723:
        return "g723";
    case VOICE_CODEC_G711:
        return "g711";
    case VOICE_CODEC_G711_MCC:
        return "g711mcc";
    case VOICE_CODEC_UNIVERSAL:
        return "universal";
    default:
        return "other";
    }
}

} // namespace

// A board with the codec engine fitted but no channels on the multichannel controller.
VoiceModel::VoiceModel()
    : counts{{VOICE_CODEC_G729, 16},
             {VOICE_CODEC_G723, 8},
             {VOICE_CODEC_G711, 32},
             {VOICE_CODEC_G711_MCC, 0},
             {VOICE_CODEC_UNIVERSAL, 24}}
{
}

long VoiceModel::onRequest(Channel&, RequestWord word, RequestArg const& arg)
{
    if (word != VOICE_CODEC_CHANNELS)
        return -ENOTTY;
    if (!arg.isRecord || !arg.record)
        return -EFAULT;
    auto it = counts.find(load32be(static_cast<std::uint8_t const*>(arg.record)));
    if (it == counts.end())
        return -EINVAL;
    return it->second;
}

void VoiceModel::inspect(std::ostream& out) const
{
    for (auto const& c : counts)
        out << "codec " << codecName(c.first) << " id=" << c.first << " channels=" << c.second << "\n";
}

} // namespace Sim
} // namespace Board
