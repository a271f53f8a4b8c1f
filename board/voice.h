#ifndef BOARD_VOICE_H
#define BOARD_VOICE_H
// The board's voice driver, "/dev/voice", as far as the server asks it: how many channels the
// board offers for a codec. The argument is the address of one big-endian u32 holding the
// codec id; the count is the request's result (0 or negative: none), not the word.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>

namespace Board {

//                                                       0x40045602 codec id word
constexpr RequestWord VOICE_CODEC_CHANNELS = Ioc::ior('V', 2, 4);

constexpr std::size_t voiceCodecWordSize = 4;

// Codec ids.
constexpr std::uint32_t VOICE_CODEC_G729 = 4;
constexpr std::uint32_t VOICE_CODEC_G723 = 2;
constexpr std::uint32_t VOICE_CODEC_G711 = 1;
constexpr std::uint32_t VOICE_CODEC_G711_MCC = 8;
constexpr std::uint32_t VOICE_CODEC_UNIVERSAL = 65;

inline void packCodec(std::uint32_t codec, std::uint8_t (&out)[voiceCodecWordSize])
{
    store32be(out, codec);
}

} // namespace Board

#endif
