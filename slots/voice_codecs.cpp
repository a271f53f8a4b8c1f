/*
 * Asks the voice device how many channels each codec has and copies those counts into the resource
 * report. Query clears every count, opens the device read-only, and makes one ioctl for each of
 * the five codecs. Report then copies whatever Query left.
 */
#include "slots/voice_codecs.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/voice.h"
#include "runtime/fd.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <iostream>

void VoiceCodecChannels::Query(std::function<void(std::ostream&)> const& header)
{
    *this = VoiceCodecChannels();
    Fd voice(Board::open(GetVoiceDevName(), O_RDONLY | O_CLOEXEC));
    if (!voice.is_valid()) {
        // errno is saved before the header and the stream writes, which could change it.
        int const error = errno;
        header(std::cerr);
        std::cerr << "device \"" << GetVoiceDevName() << "\" open fail: " << std::strerror(error) << std::endl;
        return;
    }
    struct {
        std::uint32_t codec;
        std::uint32_t* count;
    } const codecs[] = {
        {Board::VOICE_CODEC_G729, &g729},       {Board::VOICE_CODEC_G723, &g723},
        {Board::VOICE_CODEC_G711, &g711},       {Board::VOICE_CODEC_G711_MCC, &g711mcc},
        {Board::VOICE_CODEC_UNIVERSAL, &universal},
    };
    for (auto const& c : codecs) {
        std::uint8_t word[Board::voiceCodecWordSize];
        Board::packCodec(c.codec, word);
        int const n = Board::ioctl(voice.lowlevel_fd(), Board::VOICE_CODEC_CHANNELS, word);
        // Only a positive answer is kept; 0 or an error leaves the count at 0.
        if (n > 0)
            *c.count = static_cast<std::uint32_t>(n);
    }
}

void VoiceCodecChannels::Report(LGCP::Resources& resources) const
{
    resources.set_rtp_g729(static_cast<int>(g729));
    resources.set_rtp_g723(static_cast<int>(g723));
    resources.set_rtp_g711(static_cast<int>(g711));
    resources.set_rtp_g711mcc(static_cast<int>(g711mcc));
    resources.set_universal(static_cast<int>(universal));
}
