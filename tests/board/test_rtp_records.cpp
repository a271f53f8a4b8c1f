// The RTP, header-extension and voice drivers' request words and records, checked byte for byte
// against the layouts the drivers define, and read back.

#include "board/rtp.h"
#include "board/rtp_ext.h"
#include "board/voice.h"

#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>
#include <string>

namespace {

using namespace Board;
using testsupport::hex;

template <std::size_t N>
std::string hexOf(std::uint8_t const (&bytes)[N])
{
    return hex(reinterpret_cast<char const*>(bytes), N);
}

// Parses hex text into a fixed array. A failed ASSERT in a helper returns only from the helper,
// but the test is still marked failed.
template <std::size_t N>
void fill(std::uint8_t (&bytes)[N], std::string const& text)
{
    std::vector<char> v = testsupport::octets(text);
    ASSERT_EQ(N, v.size());
    for (std::size_t i = 0; i < N; ++i)
        bytes[i] = static_cast<std::uint8_t>(v[i]);
}

// One row: the word built by the header and the value the driver defines for it.
struct Word {
    char const* name;
    RequestWord word;
    std::uint32_t expected;
};

// Shows a row by its name in gtest's failure output.
void PrintTo(Word const& c, std::ostream* os)
{
    *os << c.name;
}

class RtpRequestWords : public ::testing::TestWithParam<Word> {};

TEST_P(RtpRequestWords, AreTheDriversWords)
{
    // On a mismatch the built word is also printed in hex, next to its name.
    EXPECT_EQ(GetParam().expected, GetParam().word) << GetParam().name << std::hex << " " << GetParam().word;
}

// Each expected word splits as in the RequestWords table. For example, 0xC02C5200 is direction 6,
// size 0x2C (44), type 'R' (0x52), number 0, and 0x2000520A is direction 1, size 0, number 10.
INSTANTIATE_TEST_SUITE_P(Board, RtpRequestWords,
                         ::testing::Values(Word{"begin", RTP_BEGIN_SESSION, 0xC02C5200},
                                           Word{"addChannel", RTP_ADD_CHANNEL, 0xC0105202},
                                           Word{"teardown3", RTP_TEARDOWN_SECOND, 0x20005203},
                                           Word{"inputOn", RTP_INPUT_ON, 0x20005204},
                                           Word{"inputOff", RTP_INPUT_OFF, 0x20005205},
                                           Word{"teardown10", RTP_TEARDOWN_FIRST, 0x2000520A},
                                           Word{"teardown11", RTP_TEARDOWN_THIRD, 0x2000520B},
                                           Word{"setEvent", RTP_SET_EVENT, 0xC024520C},
                                           Word{"resetEvent", RTP_RESET_EVENT, 0x8004520D},
                                           Word{"voiceCodecChannels", VOICE_CODEC_CHANNELS, 0x40045602},
                                           Word{"extInit", RTP_EXT_INIT, 0xC0144500},
                                           Word{"extAttach", RTP_EXT_ATTACH, 0xC0084501},
                                           Word{"extDetach", RTP_EXT_DETACH, 0x20004502},
                                           Word{"extSource", RTP_EXT_SOURCE, 0xC00C4503},
                                           Word{"extFilter", RTP_EXT_FILTER, 0xC0084504},
                                           Word{"extUnfilter", RTP_EXT_UNFILTER, 0x20004505},
                                           Word{"rtpAttach", RTP_ATTACH_SESSION, 0xC0085209}),
                         [](auto const& info) { return std::string(info.param.name); });

// The step table holds the three teardown words by their low byte, in the order 10, 3, 11, which
// differs from numeric order.
TEST(RtpTeardown, StepsGoTenThenThreeThenEleven)
{
    // Counts the array's entries, so a step added or removed fails here before the values are
    // checked.
    ASSERT_EQ(3u, sizeof rtpTeardownSteps / sizeof rtpTeardownSteps[0]);
    EXPECT_EQ(0x2000520Au, rtpTeardownSteps[0]);
    EXPECT_EQ(0x20005203u, rtpTeardownSteps[1]);
    EXPECT_EQ(0x2000520Bu, rtpTeardownSteps[2]);
}

// Ties each record's size constant to the size field of the word that carries it, so changing one
// without the other fails here.
TEST(RtpRecords, SizesAreTheArgumentSizesOfTheirWords)
{
    EXPECT_EQ(44u, rtpConnectionParamsSize);
    EXPECT_EQ(Ioc::size(RTP_BEGIN_SESSION), rtpConnectionParamsSize);
    EXPECT_EQ(16u, rtpChannelInfoSize);
    EXPECT_EQ(Ioc::size(RTP_ADD_CHANNEL), rtpChannelInfoSize);
    EXPECT_EQ(36u, rtpPdParamsSize);
    EXPECT_EQ(Ioc::size(RTP_SET_EVENT), rtpPdParamsSize);
    EXPECT_EQ(36u, rtpEventSize);
    // The reset word 0x8004520D carries only a 4-byte type word, direction 4 and size 4, not the
    // full 36-byte event.
    EXPECT_EQ(Ioc::size(RTP_RESET_EVENT), rtpEventTypeSize);
    EXPECT_EQ(Ioc::size(VOICE_CODEC_CHANNELS), voiceCodecWordSize);
    EXPECT_EQ(Ioc::size(RTP_EXT_INIT), rtpExtInitParamsSize);
    EXPECT_EQ(Ioc::size(RTP_EXT_ATTACH), rtpExtAttachParamsSize);
    EXPECT_EQ(Ioc::size(RTP_EXT_SOURCE), rtpExtSourceParamsSize);
    EXPECT_EQ(Ioc::size(RTP_EXT_FILTER), rtpExtFilterParamsSize);
    EXPECT_EQ(Ioc::size(RTP_ATTACH_SESSION), rtpExtAttachParamsSize);
}

// Every field is nonzero, so a field written at the wrong offset or left out shows in the expected
// bytes.
rtp_connection_params sampleSession()
{
    rtp_connection_params p;
    p.dst_ip = 0xC0A80A14;  // 192.168.10.20
    p.dst_port = 5004;      // 13 8C
    p.src_ip = 0x0A000001;  // 10.0.0.1
    p.src_port = 6000;      // 17 70
    p.rx_pt = 18;
    p.tx_pt = 8;
    p.packet_factor = 2;
    p.vad = 1;
    p.crate = 1;
    p.ssrc = 0x12345678;
    p.ttl = 64;
    // 184 is 0xB8, the last byte of the record.
    p.tos = 184;  // EF: 46 << 2
    return p;
}

TEST(RtpConnectionParams, PacksEveryFieldAtItsOffsetBigEndian)
{
    std::uint8_t out[rtpConnectionParamsSize];
    std::memset(out, 0xAA, sizeof out);  // the unused bytes must be written as zero
    pack(sampleSession(), out);
    EXPECT_EQ("C0 A8 0A 14 13 8C 00 00 "  // dst_ip, dst_port, unused
              "0A 00 00 01 17 70 00 12 "  // src_ip, src_port, rx_pt
              "00 08 00 02 01 01 00 00 "  // tx_pt, packet_factor, vad, crate, unused
              "12 34 56 78 "              // ssrc at 24
              "00 00 00 00 00 00 00 00 "  // unused
              "00 00 00 40 "              // ttl at 36
              "00 00 00 B8",              // tos at 40
              hexOf(out));
    // rx_pt is a 16-bit big-endian field at offset 14, so its value 18 appears in the low byte at
    // index 15.
    EXPECT_EQ(0x12, out[15]) << "rx_pt at offset 14";
}

TEST(RtpConnectionParams, DefaultRecordIsZeroButForAnAbsentTos)
{
    std::uint8_t out[rtpConnectionParamsSize];
    std::memset(out, 0x55, sizeof out);
    // A default-constructed record packs to all zeros except tos, whose bytes FF FF FF FF give -1.
    pack(rtp_connection_params{}, out);
    EXPECT_EQ("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF",
              hexOf(out));
}

TEST(RtpConnectionParams, ReadsBackFromTheDriversBytes)
{
    std::uint8_t in[rtpConnectionParamsSize];
    // Traced fields: FF FE is dst_port 65534, FF FF is src_port 65535, 00 60 and 00 61 are payload
    // types 96 and 97, 01 F4 is packet factor 500, 00 00 00 FF is ttl 255, and the final FF FF FF
    // FF is tos -1.
    fill(in, "7F 00 00 01 FF FE 00 00 00 00 00 00 FF FF 00 60 00 61 01 F4 00 01 00 00 "
             "DE AD BE EF 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF FF");
    rtp_connection_params p = unpack(in);
    EXPECT_EQ(0x7F000001u, p.dst_ip);
    EXPECT_EQ(65534, p.dst_port);
    EXPECT_EQ(0u, p.src_ip);
    EXPECT_EQ(65535, p.src_port);
    EXPECT_EQ(96, p.rx_pt);
    EXPECT_EQ(97, p.tx_pt);
    EXPECT_EQ(500, p.packet_factor);
    EXPECT_EQ(0, p.vad);
    EXPECT_EQ(1, p.crate);
    EXPECT_EQ(0xDEADBEEFu, p.ssrc);
    EXPECT_EQ(255u, p.ttl);
    EXPECT_EQ(-1, p.tos);

    // Repacking what was unpacked must reproduce all 44 bytes, so no field is dropped, moved or
    // widened on the round trip.
    std::uint8_t again[rtpConnectionParamsSize];
    pack(p, again);
    EXPECT_EQ(hexOf(in), hexOf(again));
}

TEST(RtpChannelInfo, AskingForAnyChannel)
{
    std::uint8_t out[rtpChannelInfoSize];
    std::memset(out, 0x77, sizeof out);
    // The default record fills the first three words with -1 (FF FF FF FF) and bss, the fourth
    // word, with 0.
    pack(rtp_channel_info{}, out);
    EXPECT_EQ("FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 00", hexOf(out));
}

TEST(RtpChannelInfo, BestSignalSelectionIsTheFourthWord)
{
    rtp_channel_info c;
    c.bss = 1;
    std::uint8_t out[rtpChannelInfoSize];
    pack(c, out);
    EXPECT_EQ("FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 01", hexOf(out));
    EXPECT_EQ(1, unpack(out).bss);
}

TEST(RtpChannelInfo, TheReplyCarriesTheChannelInTdm)
{
    std::uint8_t in[rtpChannelInfoSize];
    // 00 00 01 2C in the first word is 300, the channel's TDM number. The next two words stay -1.
    fill(in, "00 00 01 2C FF FF FF FF FF FF FF FF 00 00 00 00");
    rtp_channel_info c = unpack(in);
    EXPECT_EQ(300, c.tdm);
    EXPECT_EQ(-1, c.dev_no);
    EXPECT_EQ(-1, c.chn);
}

TEST(RtpPdParams, TimeoutGoesIntoTheThirdAndSixthWords)
{
    rtp_pd_params p;
    p.timeout = 3000;
    std::uint8_t out[rtpPdParamsSize];
    std::memset(out, 0x33, sizeof out);
    // The type word 1 comes first. Timeout 3000 (0x0BB8) is written twice, at bytes 8 to 11 and 20
    // to 23, and every other byte is zero over the 0x33 prefill.
    pack(p, out);
    EXPECT_EQ("00 00 00 01 00 00 00 00 00 00 0B B8 00 00 00 00 00 00 00 00 "
              "00 00 0B B8 00 00 00 00 00 00 00 00 00 00 00 00",
              hexOf(out));
    rtp_pd_params back = unpackPdParams(out);
    EXPECT_EQ(RTP_EVENT_PD, back.type);
    EXPECT_EQ(3000, back.timeout);
}

TEST(RtpEvent, ReadsTypeValueAndTimeoutAndIgnoresTheTail)
{
    std::uint8_t in[rtpEventSize];
    // Only the first three words are read: type 1, FF FF FF FE as -2, and 00 00 07 D0 as 2000. The
    // remaining 24 bytes are filler that unpackEvent must skip.
    fill(in, "00 00 00 01 FF FF FF FE 00 00 07 D0 11 22 33 44 55 66 77 88 99 AA BB CC "
             "DD EE FF 00 01 02 03 04 05 06 07 08");
    rtp_event_record e = unpackEvent(in);
    EXPECT_EQ(1u, e.type);
    EXPECT_EQ(-2, e.value);
    EXPECT_EQ(2000, e.timeout);
}

TEST(RtpEvent, PackedForInjectionIsThirtySixBytes)
{
    rtp_event_record e;
    e.type = RTP_EVENT_PD;
    e.value = 1;
    e.timeout = 500;
    // packed returns a 36-byte string with the three words first (timeout 500 is 0x01F4) and zeros
    // after them.
    std::string bytes = packed(e);
    EXPECT_EQ("00 00 00 01 00 00 00 01 00 00 01 F4 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00 00 00 00 00 00 00 00 00 00 00 00",
              hex(bytes.data(), bytes.size()));
}

TEST(RtpResetEvent, TypeWordIsBigEndian)
{
    std::uint8_t out[rtpEventTypeSize];
    // The 4-byte argument of the reset word holds the event type, big-endian.
    packEventType(RTP_EVENT_PD, out);
    EXPECT_EQ("00 00 00 01", hexOf(out));
}

TEST(VoiceCodec, IdsAndTheirWord)
{
    EXPECT_EQ(4u, VOICE_CODEC_G729);
    EXPECT_EQ(2u, VOICE_CODEC_G723);
    EXPECT_EQ(1u, VOICE_CODEC_G711);
    EXPECT_EQ(8u, VOICE_CODEC_G711_MCC);
    // 65 is 0x41, the byte that ends the packed codec word below.
    EXPECT_EQ(65u, VOICE_CODEC_UNIVERSAL);
    std::uint8_t out[voiceCodecWordSize];
    packCodec(VOICE_CODEC_UNIVERSAL, out);
    EXPECT_EQ("00 00 00 41", hexOf(out));
}

TEST(RtpExtInitParams, ProfileThenFourWords)
{
    rtp_ext_init_params p;
    p.etype = RTP_EXT_PROFILE_R2S;
    p.keepalive_on = 1;
    p.keepalive_pt = 123;
    p.keepalive_packets = 75;
    p.sigtime = 3;
    std::uint8_t out[rtpExtInitParamsSize];
    std::memset(out, 0x55, sizeof out);
    pack(p, out);
    // Two bytes of profile, two of zero padding, then keepalive on, its payload type, its packet
    // count and sigtime, one 32-bit word each.
    EXPECT_EQ("01 67 00 00 00 00 00 01 00 00 00 7B 00 00 00 4B 00 00 00 03", hexOf(out));
    rtp_ext_init_params const back = unpackInit(out);
    EXPECT_EQ(0x0167, back.etype);
    EXPECT_EQ(1u, back.keepalive_on);
    EXPECT_EQ(123u, back.keepalive_pt);
    EXPECT_EQ(75u, back.keepalive_packets);
    EXPECT_EQ(3u, back.sigtime);
}

TEST(RtpExtAttachParams, DescriptorThenProcess)
{
    rtp_ext_attach_session_params p;
    p.fd_rtp = 17;
    // -1 checks that the signed pid keeps all four bytes set when packed.
    p.pid_rtp = -1;
    std::uint8_t out[rtpExtAttachParamsSize];
    pack(p, out);
    EXPECT_EQ("00 00 00 11 FF FF FF FF", hexOf(out));
    rtp_attach_session_params q;
    q.fd_rtp = 5;
    q.pid_rtp = 0x1234;
    // Packing q over the same buffer replaces all eight bytes, so nothing of the earlier record is
    // left.
    pack(q, out);
    EXPECT_EQ("00 00 00 05 00 00 12 34", hexOf(out));
    EXPECT_EQ(5, unpackAttach(out).fd_rtp);
    EXPECT_EQ(0x1234, unpackAttach(out).pid_rtp);
}

TEST(RtpExtSourceParams, SsrcThenAddressInNetworkOrder)
{
    rtp_ext_source_params p;
    p.ssrc = 0x01020304;
    p.addr = 0xC0000201; // 192.0.2.1
    std::uint8_t out[rtpExtSourceParamsSize];
    std::memset(out, 0x55, sizeof out);
    pack(p, out);
    // The ssrc and the address each keep their big-endian byte order, and the final word is zeroed
    // over the prefill.
    EXPECT_EQ("01 02 03 04 C0 00 02 01 00 00 00 00", hexOf(out));
    EXPECT_EQ(0x01020304u, unpackSource(out).ssrc);
    EXPECT_EQ(0xC0000201u, unpackSource(out).addr);
}

TEST(RtpExtFilterParams, AddressThenAZeroWord)
{
    rtp_ext_filter_params p;
    p.addr = 0x0A000005;
    std::uint8_t out[rtpExtFilterParamsSize];
    std::memset(out, 0x55, sizeof out);
    pack(p, out);
    // The address fills the first word and the second is written as zero.
    EXPECT_EQ("0A 00 00 05 00 00 00 00", hexOf(out));
    EXPECT_EQ(0x0A000005u, unpackFilter(out).addr);
}

} // namespace
