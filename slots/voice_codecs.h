#ifndef SLOTS_VOICE_CODECS_H
#define SLOTS_VOICE_CODECS_H
// The board's voice codec channel counts as "/dev/voice" answers them, which the RTP slot
// factories put in the resource report: 0 for a codec the board has none of, and all 0 when the
// device does not open (the factory still works).

#include "messages/LGCP.h"

#include <cstdint>
#include <functional>
#include <iosfwd>

struct VoiceCodecChannels {
    std::uint32_t g729 = 0;
    std::uint32_t g723 = 0;
    std::uint32_t g711 = 0;
    std::uint32_t g711mcc = 0;
    std::uint32_t universal = 0;

    // Asks the device anew; a failed open is logged on the error stream after `header`.
    void Query(std::function<void(std::ostream&)> const& header);
    // The counts into their fields of the report.
    void Report(LGCP::Resources& resources) const;
};

#endif
