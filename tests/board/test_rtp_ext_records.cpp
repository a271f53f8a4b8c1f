// The header-extension engine's request words and records, checked byte for byte against the
// layouts the driver defines, and read back.

#include "board/rtp_ext.h"

#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace Board;
using testsupport::hex;

// The array's length comes from its type, so every byte of the record is shown and compared, not
// just a prefix.
template <std::size_t N>
std::string hexOf(std::uint8_t const (&bytes)[N])
{
    return hex(reinterpret_cast<char const*>(bytes), N);
}

// `record` is the argument size the word must carry in its size field; 0 means the word passes no
// record.
struct Word {
    char const* name;
    RequestWord word;
    std::uint32_t expected;
    std::size_t record;
};

class RtpExtRequestWords : public ::testing::TestWithParam<Word> {};

TEST_P(RtpExtRequestWords, AreTheDriversWordsAndCarryTheirRecordSize)
{
    EXPECT_EQ(GetParam().expected, GetParam().word) << GetParam().name << std::hex << " " << GetParam().word;
    // Ioc::size takes the 13 bits above the type byte. For example, 0xC0144500 gives 0x14, the
    // 20-byte init record.
    EXPECT_EQ(GetParam().record, Ioc::size(GetParam().word));
}

// Every word but the last has type 'E' (0x45) and numbers 0 to 5. rtpAttach is type 'R' (0x52),
// number 9, yet carries the same 8-byte record as the extension attach.
INSTANTIATE_TEST_SUITE_P(Board, RtpExtRequestWords,
                         ::testing::Values(Word{"init", RTP_EXT_INIT, 0xC0144500, rtpExtInitParamsSize},
                                           Word{"attach", RTP_EXT_ATTACH, 0xC0084501, rtpExtAttachParamsSize},
                                           Word{"detach", RTP_EXT_DETACH, 0x20004502, 0},
                                           Word{"source", RTP_EXT_SOURCE, 0xC00C4503, rtpExtSourceParamsSize},
                                           Word{"filter", RTP_EXT_FILTER, 0xC0084504, rtpExtFilterParamsSize},
                                           Word{"unfilter", RTP_EXT_UNFILTER, 0x20004505, 0},
                                           Word{"rtpAttach", RTP_ATTACH_SESSION, 0xC0085209, rtpExtAttachParamsSize}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(RtpExtInitParams, ProfileThenFourWords)
{
    rtp_ext_init_params p;
    p.etype = RTP_EXT_PROFILE_R2S;
    p.keepalive_on = 1;
    p.keepalive_pt = 123;
    p.keepalive_packets = 75;
    p.sigtime = 3;
    std::uint8_t out[rtpExtInitParamsSize];
    // The 0x55 prefill would show through in any byte that pack skipped.
    std::memset(out, 0x55, sizeof out);
    pack(p, out);
    // etype takes two bytes, 01 67, followed by two zero bytes. Then come four big-endian words:
    // 1, 123 (0x7B), 75 (0x4B) and 3.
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
    // A pid of -1 packs as FF FF FF FF in two's complement.
    p.pid_rtp = -1;
    std::uint8_t out[rtpExtAttachParamsSize];
    pack(p, out);
    EXPECT_EQ("00 00 00 11 FF FF FF FF", hexOf(out));
    // A different record type packed into the same 8-byte layout; unpackAttach reads it back field
    // by field.
    rtp_attach_session_params q;
    q.fd_rtp = 5;
    q.pid_rtp = 0x1234;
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
    // The third word is written as zero over the 0x55 prefill, so the record is fully defined on
    // output.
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
    EXPECT_EQ("0A 00 00 05 00 00 00 00", hexOf(out));
    EXPECT_EQ(0x0A000005u, unpackFilter(out).addr);
}

} // namespace
