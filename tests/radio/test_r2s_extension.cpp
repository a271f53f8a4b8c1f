// The ED-137 R2S extension: fixed byte vectors of both forms with and without items, the room
// the packers demand, the parsers' handling of lying, undefined and surplus items, appends.
#include "radio/r2s_extension.h"
#include "tests/support/hex_octets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(std::string const& text)
{
    return testsupport::octets<Bytes>(text);
}

r2s_proto rxRecord()
{
    r2s_proto p;
    r2s_proto_init(&p, R2S_PROTO_RX);
    return p;
}

r2s_proto txRecord()
{
    r2s_proto p;
    r2s_proto_init(&p, R2S_PROTO_TX);
    return p;
}

// Packs into a buffer that ends where its allocation ends, so a write past it is caught.
int packInto(r2s_proto const& p, int room, Bytes* out = nullptr)
{
    // The allocation is exactly room bytes (at least 1, so a zero or negative room still gets a
    // buffer), so any write past room goes out of bounds where memory tools can catch it.
    auto buf = std::make_unique<unsigned char[]>(static_cast<std::size_t>(room > 0 ? room : 1));
    int n = r2s_proto_pack(&p, buf.get(), room);
    // out is filled only on success; for an error code it is left as it was.
    if (out && n > 0)
        out->assign(buf.get(), buf.get() + n);
    return n;
}

Bytes pack(r2s_proto const& p)
{
    Bytes out;
    // 1024 bytes is more than any record in these tests needs.
    packInto(p, 1024, &out);
    return out;
}

// Parses from a copy of exactly the given bytes.
int unpack(r2s_proto& p, Bytes const& wire, bool tx)
{
    // The parser receives the exact byte count, so any read past the given bytes goes beyond the
    // declared length.
    auto copy = std::make_unique<unsigned char[]>(wire.size() + 1);
    std::memcpy(copy.get(), wire.data(), wire.size());
    int length = static_cast<int>(wire.size());
    return tx ? r2s_proto_unpack_tx(&p, copy.get(), length) : r2s_proto_unpack_rx(&p, copy.get(), length);
}

// ---- headers ----

TEST(R2sExtension, RxHeaderWithoutItems)
{
    r2s_proto p = rxRecord();
    r2s_proto_set_rx_header(&p, 1, 1, 5, 0, 0, 0);
    // ptt_type 1 gives 0x20 and squ gives 0x10; ptt_id 5 (binary 000101) puts 0001 in the low
    // nibble of byte 0 and 01 in the top two bits of byte 1, giving 31 40; with no items two zero
    // bytes follow, for four bytes in all.
    Bytes const wire = hex("31 40 00 00");
    EXPECT_EQ(pack(p), wire);

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, wire, false), 0);
    // Parsing sets the type itself: 2 for the rx form, 1 for the tx form.
    EXPECT_EQ(q.type, 2u);
    EXPECT_EQ(q.rx.ptt_type, 1u);
    EXPECT_EQ(q.rx.squ, 1u);
    EXPECT_EQ(q.rx.ptt_id, 5u);
    EXPECT_EQ(q.rx.pm + q.rx.ptts + q.rx.sct, 0u);
    EXPECT_EQ(q.additional_count, 0u);
}

TEST(R2sExtension, TxHeaderWithoutItems)
{
    r2s_proto p = txRecord();
    r2s_proto_set_tx_header(&p, 4, 63, 1, 1);
    // ptt_type 4 gives 0x80 and ptt_id 63 fills 0x0F and 0xC0; pm (0x20) and ptts (0x10) complete
    // F0.
    Bytes const wire = hex("8F F0 00 00");
    EXPECT_EQ(pack(p), wire);

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, wire, true), 0);
    EXPECT_EQ(q.type, 1u);
    EXPECT_EQ(q.tx.ptt_type, 4u);
    EXPECT_EQ(q.tx.ptt_id, 63u);
    EXPECT_EQ(q.tx.pm, 1u);
    EXPECT_EQ(q.tx.ptts, 1u);
}

// Each rx header field alone lands on its bits; the tx form has no squelch or SCT bit.
struct HeaderCase {
    char const* name;
    std::uint32_t ptt_type, squ, ptt_id, pm, ptts, sct;
    // The expected packed bytes of the rx form and the tx form for the same header values.
    char const* rx;
    char const* tx;
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(HeaderCase const& c, std::ostream* os)
{
    *os << c.name;
}

class R2sHeaderBits : public testing::TestWithParam<HeaderCase> {};

TEST_P(R2sHeaderBits, BothForms)
{
    HeaderCase const& c = GetParam();
    r2s_proto rx = rxRecord();
    r2s_proto_set_rx_header(&rx, c.ptt_type, c.squ, c.ptt_id, c.pm, c.ptts, c.sct);
    EXPECT_EQ(pack(rx), hex(c.rx));
    r2s_proto tx = txRecord();
    r2s_proto_set_tx_header(&tx, c.ptt_type, c.ptt_id, c.pm, c.ptts);
    EXPECT_EQ(pack(tx), hex(c.tx));

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, hex(c.rx), false), 0);
    // Each parsed field is compared with the input masked to its width, which matches the
    // wide_values case.
    EXPECT_EQ(q.rx.ptt_type, c.ptt_type & 7);
    EXPECT_EQ(q.rx.squ, c.squ & 1);
    EXPECT_EQ(q.rx.ptt_id, c.ptt_id & 0x3F);
    EXPECT_EQ(q.rx.pm, c.pm & 1);
    EXPECT_EQ(q.rx.ptts, c.ptts & 1);
    EXPECT_EQ(q.rx.sct, c.sct & 1);
}

// wide_values shows each value being cut to its width without spilling into its neighbours: 0xF
// becomes ptt_type 7, 0x7F becomes ptt_id 0x3F, and 2 for squ, pm and sct becomes 0, giving EF D0.
INSTANTIATE_TEST_SUITE_P(
    Fields, R2sHeaderBits,
    testing::Values(HeaderCase{"ptt_type", 7, 0, 0, 0, 0, 0, "E0 00 00 00", "E0 00 00 00"},
                    HeaderCase{"squ", 0, 1, 0, 0, 0, 0, "10 00 00 00", "00 00 00 00"},
                    HeaderCase{"ptt_id_high", 0, 0, 0x3C, 0, 0, 0, "0F 00 00 00", "0F 00 00 00"},
                    HeaderCase{"ptt_id_low", 0, 0, 0x03, 0, 0, 0, "00 C0 00 00", "00 C0 00 00"},
                    HeaderCase{"pm", 0, 0, 0, 1, 0, 0, "00 20 00 00", "00 20 00 00"},
                    HeaderCase{"ptts", 0, 0, 0, 0, 1, 0, "00 10 00 00", "00 10 00 00"},
                    HeaderCase{"sct", 0, 0, 0, 0, 0, 1, "00 08 00 00", "00 00 00 00"},
                    HeaderCase{"wide_values", 0xF, 2, 0x7F, 2, 3, 2, "EF D0 00 00", "EF D0 00 00"}),
    [](testing::TestParamInfo<HeaderCase> const& info) { return std::string(info.param.name); });

// ---- items ----

TEST(R2sExtension, RxSignalQualityItem)
{
    r2s_proto p = rxRecord();
    r2s_proto_add_rx_sqi(&p, 20, 2);
    // After the header 00 01 (X set), item byte 0x11 means type 1 with length 1; the value is 20
    // << 3 | 2 = 0xA2, with quality in the top five bits and method in the low three.
    Bytes const wire = hex("00 01 11 A2");
    EXPECT_EQ(pack(p), wire);

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, wire, false), 0);
    ASSERT_EQ(q.additional_count, 1u);
    EXPECT_EQ(q.additionals[0].kind, R2S_RX_SQI);
    EXPECT_EQ(q.additionals[0].rx_sqi.quality, 20u);
    EXPECT_EQ(q.additionals[0].rx_sqi.method, 2u);
}

TEST(R2sExtension, RxItemsOfEveryKindInSlotOrder)
{
    r2s_proto p = rxRecord();
    r2s_proto_set_rx_header(&p, 1, 1, 5, 0, 0, 0);
    r2s_proto_rx_additional_rrc shortRrc{1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0x12, 0x34};
    r2s_proto_rx_additional_rrc longRrc{1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0x12, 0x34};
    r2s_proto_rx_additional_mam mam{1, 0x123456, 0, 0x7ABCDE, 0x1111, 0x2222, 0x3333};
    r2s_proto_add_rx_rrc(&p, &shortRrc);
    r2s_proto_add_rx_rrc(&p, &longRrc);
    r2s_proto_add_rx_mam(&p, &mam);
    r2s_proto_add_rx_sqi(&p, 31, 7);
    // Items are written in append order, not sorted by kind: short RRC 31 A5 (the bits 10100101),
    // long RRC 34 followed by four bytes, MAM 4C followed by twelve bytes, and SQI 11 FF (31 << 3
    // | 7).
    Bytes const wire = hex("31 41  31 A5  34 AA C0 12 34  4C 92 34 56 7A BC DE 11 11 22 22 33 33  11 FF");
    EXPECT_EQ(pack(p), wire);

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, wire, false), 0);
    ASSERT_EQ(q.additional_count, 4u);
    EXPECT_EQ(q.additionals[0].rx_rrc.form, 0u);
    EXPECT_EQ(q.additionals[0].rx_rrc.b7, 1u);
    EXPECT_EQ(q.additionals[0].rx_rrc.b6, 0u);
    EXPECT_EQ(q.additionals[0].rx_rrc.b0, 1u);
    EXPECT_EQ(q.additionals[1].rx_rrc.form, 1u);
    EXPECT_EQ(q.additionals[1].rx_rrc.e7, 1u);
    EXPECT_EQ(q.additionals[1].rx_rrc.e6, 1u);
    EXPECT_EQ(q.additionals[1].rx_rrc.byte3, 0x12u);
    EXPECT_EQ(q.additionals[1].rx_rrc.byte4, 0x34u);
    EXPECT_EQ(q.additionals[2].kind, R2S_RX_MAM);
    EXPECT_EQ(q.additionals[2].rx_mam.flag_a, 1u);
    EXPECT_EQ(q.additionals[2].rx_mam.value_a, 0x123456u);
    EXPECT_EQ(q.additionals[2].rx_mam.flag_b, 0u);
    EXPECT_EQ(q.additionals[2].rx_mam.value_b, 0x7ABCDEu);
    EXPECT_EQ(q.additionals[2].rx_mam.value_c, 0x1111u);
    EXPECT_EQ(q.additionals[2].rx_mam.value_d, 0x2222u);
    EXPECT_EQ(q.additionals[2].rx_mam.value_e, 0x3333u);
    EXPECT_EQ(q.additionals[3].rx_sqi.quality, 31u);
    EXPECT_EQ(q.additionals[3].rx_sqi.method, 7u);
    // Packing the parsed record reproduces the same bytes, so parse and pack round-trip.
    EXPECT_EQ(pack(q), wire);
}

TEST(R2sExtension, TxItemsOfEveryKind)
{
    r2s_proto p = txRecord();
    r2s_proto_tx_additional_climax_time_delay delay{7};
    r2s_proto_tx_additional_rrc rrc{0, 0, 0, 0, 1, 1, 1, 1};
    r2s_proto_tx_additional_rrm rrm{1, 0x12345};
    r2s_proto_add_tx_time_delay(&p, &delay);
    r2s_proto_add_tx_rrc(&p, &rrc);
    r2s_proto_add_tx_rrm(&p, &rrm);
    // The header is 00 01; delay 21 07; RRC 31 0F, from the four set low bits; RRM 43 81 23 45,
    // where the flag is the top bit of the 3-byte value 0x812345 and 0x12345 fills the rest.
    Bytes const wire = hex("00 01  21 07  31 0F  43 81 23 45");
    EXPECT_EQ(pack(p), wire);

    r2s_proto q;
    r2s_proto_init(&q, 0);
    ASSERT_EQ(unpack(q, wire, true), 0);
    ASSERT_EQ(q.additional_count, 3u);
    EXPECT_EQ(q.additionals[0].tx_time_delay.delay, 7u);
    EXPECT_EQ(q.additionals[1].tx_rrc.b4, 0u);
    EXPECT_EQ(q.additionals[1].tx_rrc.b3, 1u);
    EXPECT_EQ(q.additionals[2].tx_rrm.flag, 1u);
    EXPECT_EQ(q.additionals[2].tx_rrm.value, 0x12345u);
}

TEST(R2sExtension, ItemsOfTheOtherFormArePassedOverWhenPacking)
{
    r2s_proto tx = txRecord();
    r2s_proto_add_rx_sqi(&tx, 20, 2);  // kind 1 is not a tx item
    Bytes out;
    // Only the two header bytes are written, yet X stays set because the record holds an item, and
    // there is no padding to four bytes.
    EXPECT_EQ(packInto(tx, 16, &out), 2);
    EXPECT_EQ(out, hex("00 01"));

    r2s_proto rx = rxRecord();
    r2s_proto_tx_additional_climax_time_delay delay{7};
    r2s_proto_add_tx_time_delay(&rx, &delay);  // kind 2 is not an rx item
    r2s_proto_add_rx_sqi(&rx, 1, 1);
    // The rx packer skips the tx delay and writes only the SQI: 1 << 3 | 1 = 0x09.
    EXPECT_EQ(pack(rx), hex("00 01 11 09"));
}

// ---- the packers' room and refusals ----

struct RoomCase {
    char const* name;
    r2s_proto record;
    // The smallest room the packer accepts for the record.
    int demand;
    // The bytes actually written, which can be fewer than demand.
    int written;
};

void PrintTo(RoomCase const& c, std::ostream* os)
{
    *os << c.name;
}

// The kind numbers match the item type nibbles; each guard checks the form, so a kind that is not
// valid for the form adds nothing, and each item uses zeroed values except the RRC form.
RoomCase roomCase(char const* name, bool tx, std::vector<std::uint32_t> const& kinds, int rrcForm,
                  int demand, int written)
{
    r2s_proto p = tx ? txRecord() : rxRecord();
    for (std::uint32_t kind : kinds) {
        r2s_proto_rx_additional_rrc rrc{};
        rrc.form = static_cast<std::uint32_t>(rrcForm);
        r2s_proto_rx_additional_mam mam{};
        r2s_proto_tx_additional_climax_time_delay delay{};
        r2s_proto_tx_additional_rrm rrm{};
        r2s_proto_tx_additional_rrc txRrc{};
        if (!tx && kind == 1)
            r2s_proto_add_rx_sqi(&p, 1, 1);
        if (!tx && kind == 3)
            r2s_proto_add_rx_rrc(&p, &rrc);
        if (!tx && kind == 4)
            r2s_proto_add_rx_mam(&p, &mam);
        if (tx && kind == 2)
            r2s_proto_add_tx_time_delay(&p, &delay);
        if (tx && kind == 3)
            r2s_proto_add_tx_rrc(&p, &txRrc);
        if (tx && kind == 4)
            r2s_proto_add_tx_rrm(&p, &rrm);
    }
    return RoomCase{name, p, demand, written};
}

class R2sPackRoom : public testing::TestWithParam<RoomCase> {};

TEST_P(R2sPackRoom, RefusesBelowItsDemand)
{
    RoomCase const& c = GetParam();
    // One byte below the demand must be refused.
    EXPECT_EQ(packInto(c.record, c.demand - 1), kRadioCodecTooShort);
    EXPECT_EQ(packInto(c.record, c.demand), c.written);
}

// The demand covers the worst case of each item: a short RRC needs room for 7 although it writes
// 4, and rx_all demands 2 + 2 + 5 + 13 = 22 but writes 19.
INSTANTIATE_TEST_SUITE_P(
    Items, R2sPackRoom,
    testing::Values(roomCase("rx_no_items", false, {}, 0, 4, 4),
                    roomCase("tx_no_items", true, {}, 0, 4, 4),
                    roomCase("rx_sqi", false, {1}, 0, 4, 4),
                    roomCase("rx_short_rrc", false, {3}, 0, 7, 4),
                    roomCase("rx_long_rrc", false, {3}, 1, 7, 7),
                    roomCase("rx_mam", false, {4}, 0, 15, 15),
                    roomCase("rx_all", false, {1, 3, 4}, 0, 22, 19),
                    roomCase("tx_delay", true, {2}, 0, 4, 4),
                    roomCase("tx_rrc", true, {3}, 0, 4, 4),
                    roomCase("tx_rrm", true, {4}, 0, 6, 6),
                    roomCase("tx_all", true, {2, 3, 4}, 0, 10, 10)),
    [](testing::TestParamInfo<RoomCase> const& info) { return std::string(info.param.name); });

TEST(R2sExtension, ATxRecordWithOnlyAnRxItemPacksToTheHeader)
{
    r2s_proto p = txRecord();
    r2s_proto_add_rx_sqi(&p, 20, 2);
    // With an item present, the header alone is not padded to four bytes, so 2 bytes of room are
    // enough.
    EXPECT_EQ(packInto(p, 2), 2);
    EXPECT_EQ(packInto(p, 1), kRadioCodecTooShort);
}

TEST(R2sExtension, PackRefusals)
{
    unsigned char buf[8];
    r2s_proto p;
    r2s_proto_init(&p, 0);
    // A type of 0 or 3 is neither of the two forms.
    EXPECT_EQ(r2s_proto_pack(&p, buf, 8), kRadioCodecUnknownType);
    p.type = 3;
    EXPECT_EQ(r2s_proto_pack(&p, buf, 8), kRadioCodecUnknownType);
    EXPECT_EQ(r2s_proto_pack(nullptr, buf, 8), kRadioCodecNullArgument);
    p.type = R2S_PROTO_RX;
    // A null buffer with a non-null record returns 0, not an error code.
    EXPECT_EQ(r2s_proto_pack(&p, nullptr, 8), 0);
    EXPECT_EQ(r2s_proto_pack_rx(nullptr, buf, 8), 0);
    EXPECT_EQ(r2s_proto_pack_tx(nullptr, buf, 8), 0);
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(r2s_proto_pack(&p, buf, 1), kRadioCodecTooShort);
    // The room check happens before any byte is written.
    EXPECT_EQ(buf[0], 0xAA);  // nothing written
    EXPECT_EQ(r2s_proto_pack(&p, buf, -5), kRadioCodecTooShort);
}

TEST(R2sExtension, AnRrcItemOfAnImpossibleFormStopsThePacker)
{
    r2s_proto p = rxRecord();
    r2s_proto_add_rx_sqi(&p, 1, 1);
    r2s_proto_rx_additional_rrc rrc{};
    // Form 2 is neither the short nor the long form; the whole pack fails even though the SQI
    // before it fits.
    rrc.form = 2;
    r2s_proto_add_rx_rrc(&p, &rrc);
    unsigned char buf[32];
    EXPECT_EQ(r2s_proto_pack(&p, buf, sizeof buf), kRadioCodecUnknownType);
}

// A count beyond the slots (a record filled by hand) packs the 16 slots there are.
TEST(R2sExtension, PackerReadsNoMoreThanTheSlots)
{
    r2s_proto p = rxRecord();
    for (int i = 0; i < 16; ++i)
        r2s_proto_add_rx_sqi(&p, static_cast<std::uint32_t>(i), 0);
    // The count is cut to the 16 slots: 2 header bytes plus 16 two-byte SQI items; the last value
    // byte is quality 15 with method 0, which is 0x78.
    p.additional_count = 1000;
    Bytes out = pack(p);
    ASSERT_EQ(out.size(), 2u + 16 * 2);
    EXPECT_EQ(out[out.size() - 1], 15 << 3);
}

// ---- the parsers ----

TEST(R2sExtension, UnpackRefusesNullAndShortInput)
{
    unsigned char const wire[] = {0x31, 0x40};
    r2s_proto p = rxRecord();
    p.rx.ptt_id = 9;
    r2s_proto const before = p;
    EXPECT_EQ(r2s_proto_unpack_rx(nullptr, wire, 2), kRadioCodecNullArgument);
    EXPECT_EQ(r2s_proto_unpack_tx(nullptr, wire, 2), kRadioCodecNullArgument);
    EXPECT_EQ(r2s_proto_unpack_rx(&p, nullptr, 2), kRadioCodecNullArgument);
    EXPECT_EQ(r2s_proto_unpack_tx(&p, nullptr, 2), kRadioCodecNullArgument);
    // Lengths below the two header bytes are refused.
    for (int n : {-1, 0, 1}) {
        EXPECT_EQ(r2s_proto_unpack_rx(&p, wire, n), kRadioCodecTooShort);
        EXPECT_EQ(r2s_proto_unpack_tx(&p, wire, n), kRadioCodecTooShort);
    }
    // The refused calls leave every byte of the record unchanged.
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
}

TEST(R2sExtension, XSetWithoutItemBytes)
{
    r2s_proto p;
    r2s_proto_init(&p, 0);
    // A stale count of 5 is reset to zero, which shows that parsing replaces the items rather than
    // appending to them.
    p.additional_count = 5;
    EXPECT_EQ(unpack(p, hex("00 01"), true), 0);
    EXPECT_EQ(p.additional_count, 0u);
}

TEST(R2sExtension, XClearIgnoresWhatFollows)
{
    r2s_proto p;
    r2s_proto_init(&p, 0);
    p.additional_count = 5;
    // With X clear, the bytes after the header are not read as items.
    EXPECT_EQ(unpack(p, hex("00 00 11 A2 FF FF"), false), 0);
    EXPECT_EQ(p.additional_count, 0u);
}

// An item whose length claims more bytes than came: refused, the header and the items before
// it stay.
struct LyingCase {
    char const* name;
    bool tx;
    char const* wire;
    // How many items are kept before the cut item is refused.
    unsigned stored;
};

void PrintTo(LyingCase const& c, std::ostream* os)
{
    *os << c.wire;
}

class R2sLyingLength : public testing::TestWithParam<LyingCase> {};

TEST_P(R2sLyingLength, StopsAtTheEndOfTheBytes)
{
    LyingCase const& c = GetParam();
    r2s_proto p;
    r2s_proto_init(&p, 0);
    EXPECT_EQ(unpack(p, hex(c.wire), c.tx), kRadioCodecTooShort);
    EXPECT_EQ(p.additional_count, c.stored);
    EXPECT_EQ(p.type, c.tx ? 1u : 2u);
    // The header byte 80 decodes to ptt_type 4 and is kept even though the parse fails.
    EXPECT_EQ(p.tx.ptt_type, 4u);  // the header stays
}

// Each case ends with an item whose length nibble asks for more bytes than remain; FF asks for 15,
// and a lone 11 has no value byte at all.
INSTANTIATE_TEST_SUITE_P(
    Items, R2sLyingLength,
    testing::Values(LyingCase{"tx_rrm_cut", true, "80 01 43 00", 0},
                    LyingCase{"tx_after_one", true, "80 01 21 07 43 00 00", 1},
                    LyingCase{"rx_mam_cut", false, "80 01 4C 01 02 03 04 05 06 07 08 09 0A 0B", 0},
                    LyingCase{"rx_undefined_cut", false, "80 01 11 A2 FF 00", 1},
                    LyingCase{"header_only_item", false, "80 01 11", 0}),
    [](testing::TestParamInfo<LyingCase> const& info) { return std::string(info.param.name); });

TEST(R2sExtension, TxXSetWithACutItem)
{
    r2s_proto p;
    r2s_proto_init(&p, 0);
    EXPECT_EQ(unpack(p, hex("00 01 43 00"), true), kRadioCodecTooShort);
    EXPECT_EQ(p.additional_count, 0u);
    EXPECT_EQ(p.type, 1u);
}

TEST(R2sExtension, UndefinedItemsAreSkippedWhole)
{
    r2s_proto p;
    r2s_proto_init(&p, 0);
    // 15 is type 1 with length 5, which is not a tx item, so its five bytes are skipped and
    // parsing resumes at 21 07.
    ASSERT_EQ(unpack(p, hex("00 01  15 01 02 03 04 05  21 07"), true), 0);
    ASSERT_EQ(p.additional_count, 1u);
    EXPECT_EQ(p.additionals[0].kind, R2S_TX_CLIMAX_TIME_DELAY);
    EXPECT_EQ(p.additionals[0].tx_time_delay.delay, 7u);

    // Items of the other form, wrong lengths and a trailing zero byte are all undefined.
    ASSERT_EQ(unpack(p, hex("00 01  21 07  12 00 00  33 01 02 03  4C 00 00 00 00 00 00 00 00 00 00 00 00  11 09  00"),
                     false),
              0);
    ASSERT_EQ(p.additional_count, 2u);
    EXPECT_EQ(p.additionals[0].kind, R2S_RX_MAM);
    EXPECT_EQ(p.additionals[1].kind, R2S_RX_SQI);
    EXPECT_EQ(p.additionals[1].rx_sqi.quality, 1u);
    EXPECT_EQ(p.additionals[1].rx_sqi.method, 1u);
}

TEST(R2sExtension, NoMoreThanSixteenItemsAreStored)
{
    for (bool tx : {false, true}) {
        Bytes wire = hex("00 01");
        for (int i = 0; i < 20; ++i) {
            // Twenty 1-byte items, the delay in the tx form and the SQI in the rx form, with
            // values 0 to 19.
            wire.push_back(tx ? 0x21 : 0x11);
            wire.push_back(static_cast<unsigned char>(i));
        }
        r2s_proto p;
        r2s_proto_init(&p, 0);
        EXPECT_EQ(unpack(p, wire, tx), 0);
        // Items past the sixteenth are dropped without an error.
        ASSERT_EQ(p.additional_count, 16u);
        // value[0] of slot 15 reads 15 for the tx delay and, for the rx SQI byte 0x0F, the quality
        // 0x0F >> 3 = 1.
        EXPECT_EQ(p.additionals[15].value[0], tx ? 15u : 15u >> 3);
    }
}

// A long run of undefined items is walked to its end and stores nothing.
TEST(R2sExtension, AThousandUndefinedItems)
{
    Bytes wire = hex("00 01");
    // Each zero byte is a type-0 item of length 0, so the walk advances one byte at a time.
    wire.insert(wire.end(), 1000, 0x00);
    r2s_proto p;
    r2s_proto_init(&p, 0);
    EXPECT_EQ(unpack(p, wire, false), 0);
    EXPECT_EQ(p.additional_count, 0u);
}

// ---- appends, set-up and comparison ----

TEST(R2sExtension, ASeventeenthAppendLeavesTheRecordAsItWas)
{
    r2s_proto p = rxRecord();
    for (int i = 0; i < 16; ++i)
        r2s_proto_add_rx_sqi(&p, 1, 1);
    r2s_proto const full = p;
    r2s_proto_add_rx_sqi(&p, 2, 2);
    r2s_proto_rx_additional_mam mam{};
    r2s_proto_add_rx_mam(&p, &mam);
    r2s_proto_tx_additional_rrm rrm{};
    r2s_proto_add_tx_rrm(&p, &rrm);
    // Once the 16 slots are full, appends of any kind leave every byte unchanged.
    EXPECT_EQ(std::memcmp(&p, &full, sizeof p), 0);

    // Null record and null item arguments add nothing.
    r2s_proto_add_rx_rrc(nullptr, nullptr);
    r2s_proto q = rxRecord();
    r2s_proto_add_rx_rrc(&q, nullptr);
    EXPECT_EQ(q.additional_count, 0u);

    // Reset clears the count so that appends work again.
    r2s_proto_reset_additionals(&p);
    EXPECT_EQ(p.additional_count, 0u);
    r2s_proto_add_rx_sqi(&p, 3, 3);
    EXPECT_EQ(p.additional_count, 1u);
}

TEST(R2sExtension, InitAndHeaderSetters)
{
    r2s_proto p;
    // The 0x55 fill shows that init writes type, source_addr and additional_count itself; init
    // accepts a type outside the two forms.
    std::memset(&p, 0x55, sizeof p);
    r2s_proto_init(&p, 7);
    EXPECT_EQ(p.type, 7u);
    EXPECT_EQ(p.source_addr, 0u);
    EXPECT_EQ(p.additional_count, 0u);
    r2s_proto_set_type(&p, 1);
    EXPECT_EQ(p.type, 1u);
    r2s_proto_set_rx_header(&p, 1, 1, 1, 1, 1, 1);
    // The header setters also set the type: 2 for rx and 1 for tx.
    EXPECT_EQ(p.type, 2u);
    r2s_proto_set_tx_header(&p, 2, 2, 0, 0);
    EXPECT_EQ(p.type, 1u);
    EXPECT_EQ(p.tx.ptt_id, 2u);
    EXPECT_EQ(r2s_proto_init(nullptr, 1), 0);
    EXPECT_EQ(r2s_proto_set_rx_header(nullptr, 0, 0, 0, 0, 0, 0), 0);
}

TEST(R2sExtension, SourceComparison)
{
    r2s_proto a = txRecord();
    r2s_proto b = txRecord();
    r2s_proto_set_tx_header(&b, 4, 4, 1, 1);
    // Headers are not compared; only type and source fields count.
    EXPECT_EQ(cmp_r2s_proto_source(&a, &b), 0);
    b.type = R2S_PROTO_RX;
    // Different types give 1 or -1 depending on argument order.
    EXPECT_EQ(cmp_r2s_proto_source(&a, &b), 1);
    EXPECT_EQ(cmp_r2s_proto_source(&b, &a), -1);
    b.type = R2S_PROTO_TX;
    b.source_ssrc = 0x10;
    // With a's source fields zero, the result equals b's differing SSRC, and the same holds for
    // the address below.
    EXPECT_EQ(cmp_r2s_proto_source(&a, &b), 0x10);
    b.source_ssrc = 0;
    b.source_addr = 0x0100007F;
    EXPECT_EQ(cmp_r2s_proto_source(&a, &b), 0x0100007F);
    // A null on either side gives -1.
    EXPECT_EQ(cmp_r2s_proto_source(nullptr, &b), -1);
    EXPECT_EQ(cmp_r2s_proto_source(&a, nullptr), -1);
}

TEST(R2sExtension, ParsersNeverTouchTheSource)
{
    r2s_proto p;
    r2s_proto_init(&p, 0);
    p.source_addr = 1;
    p.source_ssrc = 2;
    // A successful rx parse leaves source_addr and source_ssrc untouched.
    ASSERT_EQ(unpack(p, hex("31 41 11 A2"), false), 0);
    EXPECT_EQ(p.source_addr, 1u);
    EXPECT_EQ(p.source_ssrc, 2u);
}

}  // namespace
