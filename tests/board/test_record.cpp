// Big-endian record packing, both ways, on a record laid out as the RTP driver takes it: the
// begin-session parameters, 44 bytes.

#include "board/record.h"

#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace Board;
using testsupport::hex;
using testsupport::octets;

// The fields in packing order; the struct's own layout and padding play no part, since pack and
// unpack go field by field.
struct SessionParams {
    std::uint32_t destination;
    std::uint16_t destinationPort;
    std::uint32_t source;
    std::uint16_t sourcePort;
    std::uint16_t rxPt, txPt, packetFactor;
    std::uint8_t vad, comfort;
    std::uint32_t ssrc;
    std::int32_t ttl, tos;
};

// Sum of the fields and gaps: 4+2+2 pad, 4+2+2+2+2, 1+1+2 pad, 4, 8 pad, 4+4, giving 44.
constexpr std::size_t sessionSize = 44;

// The pad bytes are written as zeros, so ssrc lands at offset 24 and ttl at 36. The result is true
// only if the writer never ran out of room and wrote exactly 44 bytes.
bool pack(SessionParams const& p, std::uint8_t* out, std::size_t size)
{
    RecordWriter w(out, size);
    w.u32(p.destination).u16(p.destinationPort).zeros(2);
    w.u32(p.source).u16(p.sourcePort).u16(p.rxPt).u16(p.txPt).u16(p.packetFactor);
    w.u8(p.vad).u8(p.comfort).zeros(2).u32(p.ssrc).zeros(8).i32(p.ttl).i32(p.tos);
    return w.ok() && w.length() == sessionSize;
}

// Mirrors pack, skipping the gaps. The result is false if any read ran past the end or bytes are
// left over, so a short buffer and a long one both fail.
bool unpack(std::uint8_t const* in, std::size_t size, SessionParams& p)
{
    RecordReader r(in, size);
    p.destination = r.u32();
    p.destinationPort = r.u16();
    r.skip(2);
    p.source = r.u32();
    p.sourcePort = r.u16();
    p.rxPt = r.u16();
    p.txPt = r.u16();
    p.packetFactor = r.u16();
    p.vad = r.u8();
    p.comfort = r.u8();
    r.skip(2);
    p.ssrc = r.u32();
    r.skip(8);
    p.ttl = r.i32();
    p.tos = r.i32();
    return r.ok() && r.remaining() == 0;
}

// 192.0.2.10:5004, no source, payload types 8, two frames a packet, VAD on, TTL 64, TOS unset.
SessionParams const example{0xC000020A, 5004, 0, 0, 8, 8, 2, 1, 0, 0x12345678, 64, -1};
// The fields traced: 13 8C is port 5004, 00 08 the payload types, 00 02 the packet factor, 01 the
// VAD byte, 00 00 00 40 ttl 64, and FF FF FF FF tos -1.
char const* const exampleBytes = "C0 00 02 0A 13 8C 00 00 00 00 00 00 00 00 00 08 00 08 00 02 01 00 00 00 "
                                 "12 34 56 78 00 00 00 00 00 00 00 00 00 00 00 40 FF FF FF FF";

std::string hexOf(std::uint8_t const* p, std::size_t n)
{
    return hex(std::vector<char>(p, p + n));
}

TEST(Record, PacksFieldByFieldInBigEndianOrder)
{
    std::uint8_t out[sessionSize];
    // Prefilling with 0xAA shows that the writer also zeroes the padding instead of leaving it
    // alone.
    std::fill(out, out + sessionSize, 0xAA);
    ASSERT_TRUE(pack(example, out, sizeof out));
    EXPECT_EQ(exampleBytes, hexOf(out, sizeof out));
}

TEST(Record, UnpacksTheSameBytesIntoTheSameFields)
{
    std::vector<char> const in = octets(exampleBytes);
    SessionParams p{};
    ASSERT_TRUE(unpack(reinterpret_cast<std::uint8_t const*>(in.data()), in.size(), p));
    EXPECT_EQ(0xC000020Au, p.destination);
    EXPECT_EQ(5004, p.destinationPort);
    EXPECT_EQ(0u, p.source);
    EXPECT_EQ(8, p.rxPt);
    EXPECT_EQ(8, p.txPt);
    EXPECT_EQ(2, p.packetFactor);
    EXPECT_EQ(1, p.vad);
    EXPECT_EQ(0, p.comfort);
    EXPECT_EQ(0x12345678u, p.ssrc);
    EXPECT_EQ(64, p.ttl);
    EXPECT_EQ(-1, p.tos);
}

TEST(Record, ARecordTooShortFailsWithoutTouchingWhatLiesBeyond)
{
    // The writer stops at the end of its buffer: the guard byte after it stays.
    std::uint8_t out[sessionSize + 1];
    std::fill(out, out + sizeof out, 0xAA);
    // With room for 43 bytes, ttl fits at 36 to 39, but tos needs 40 to 43 and is refused. Index
    // 43 is past the given size, so it and the extra byte must keep 0xAA.
    EXPECT_FALSE(pack(example, out, sessionSize - 1));
    EXPECT_EQ(0xAA, out[sessionSize - 1]);
    EXPECT_EQ(0xAA, out[sessionSize]);

    // The reader gives 0 for what is missing and says so.
    std::vector<char> const in = octets(exampleBytes);
    SessionParams p{};
    // One byte short, the four bytes of tos are not all there, so tos reads as 0. The complete ttl
    // before it still reads 64.
    EXPECT_FALSE(unpack(reinterpret_cast<std::uint8_t const*>(in.data()), in.size() - 1, p));
    EXPECT_EQ(0, p.tos);
    EXPECT_EQ(64, p.ttl);

    // A field that does not fit is not written in part either.
    std::uint8_t three[3] = {1, 2, 3};
    RecordWriter w(three, sizeof three);
    // 0xBEEF fills bytes 0 and 1. 0xCAFE needs two bytes but only one is left, so it is refused.
    // The u8(9) that follows writes nothing either, even though a byte is free, which is why byte
    // 2 keeps its 3.
    w.u16(0xBEEF).u16(0xCAFE).u8(9);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ("BE EF 03", hexOf(three, 3));
}

TEST(Record, LoadsAndStoresOfSingleFields)
{
    std::uint8_t b[4];
    store32be(b, 0x01020304);
    EXPECT_EQ("01 02 03 04", hexOf(b, 4));
    EXPECT_EQ(0x01020304u, load32be(b));
    store16be(b, 0xFEDC);
    EXPECT_EQ(0xFEDCu, load16be(b));
    std::uint8_t const high[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(0xFFFFFFFEu, load32be(high));
    // The same bits read as signed: 0xFFFFFFFE comes back as -2 through i32.
    EXPECT_EQ(-2, RecordReader(high, 4).i32());
}

} // namespace
