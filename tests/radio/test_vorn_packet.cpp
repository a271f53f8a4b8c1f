// The VORN radio-gateway packet: fixed byte vectors for the header bits and every payload
// layout, the caller-identity padding, the parser's refusals, the name table, comparisons and
// the text printers.
#include "radio/vorn_packet.h"
#include "tests/support/hex_octets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Turns the spaced hexadecimal listings used below into byte vectors, so each expected packet
// reads byte by byte as it travels.
Bytes hex(std::string const& text)
{
    return testsupport::octets<Bytes>(text);
}

// Parses a dotted IPv4 text into an in_addr in network order; every address given here is well
// formed, so inet_pton's return is not checked.
in_addr addr(char const* dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

// Each record starts from sig_proto_init's state and only then gets its type, so fields a test
// never sets hold the same values on the packed and the parsed side.
sig_proto record(std::uint32_t type)
{
    sig_proto p;
    sig_proto_init(&p);
    p.type = type;
    return p;
}

// Packs into room bytes (1024 by default, more than the largest packet here, 268 bytes) and trims
// to the count written; a negative result becomes an empty vector, which then fails any byte
// comparison instead of showing stale buffer bytes.
Bytes pack(sig_proto const& p, int room = 1024)
{
    Bytes buf(static_cast<std::size_t>(room));
    int n = sig_proto_pack(&p, buf.data(), room);
    if (n < 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Renders the record in the given mode and keeps exactly the count the printer reports; 8192 bytes
// hold the longest text here, a 255-byte identity printed one line per byte.
std::string text(sig_proto const& p, int mode)
{
    char buf[8192];
    int n = sprintf_sig_proto(buf, sizeof buf, &p, mode);
    return std::string(buf, static_cast<std::size_t>(n));
}

// ---- fixed vectors ----

TEST(VornPacket, WmTransPacksToItsBytesAndBack)
{
    // Worked header: priority 15 fills the top nibble of byte 1 (F0) and flag_p adds 0x04, giving
    // F4, after the type byte 0x82.
    sig_proto p = record(WM_TRANS);
    p.priority = 15;
    p.flag_p = 1;
    sig_proto_set_wm_transmite(&p, addr("192.0.2.1"), 1);

    Bytes const wire = hex("82 F4 00 00 01 02 00 C0 00 00 00 01");
    EXPECT_EQ(pack(p), wire);

    sig_proto q;
    sig_proto_init(&q);
    // The parse starts from a cleared record, so every field checked below can only have come from
    // the wire bytes.
    ASSERT_EQ(sig_proto_unpack(&q, wire.data(), static_cast<int>(wire.size())), 0);
    EXPECT_EQ(q.type, WM_TRANS);
    EXPECT_EQ(q.priority, 15u);
    EXPECT_EQ(q.flag_p, 1u);
    // Summing the remaining header fields checks them all against zero at once; any stray bit
    // makes the sum non-zero.
    EXPECT_EQ(q.flag_t + q.flag_r + q.flag_s + q.flag_b + q.flag_rv + q.flag_sh + q.flag_pw +
                  q.flag_rs + q.flag_c + q.status,
              0u);
    // The address comes back with the same s_addr although its wire bytes are reversed, so pack
    // and unpack undo each other.
    EXPECT_EQ(q.wm_trans.session_addr.s_addr, addr("192.0.2.1").s_addr);
    EXPECT_EQ(q.wm_trans.ssrc, 1u);
}

// Each header field alone, at its maximum, lands on its own bits and comes back.
struct HeaderCase {
    // Names the field; it becomes part of the generated test name.
    char const* name;
    // Writes the one field under test into a GW_FLAG record, leaving every other header field
    // cleared.
    std::function<void(sig_proto&)> set;
    // The four header bytes expected on the wire, type 01 first.
    char const* header;
    // Reads the same field back from the parsed record.
    std::function<std::uint32_t(sig_proto const&)> get;
    // What the getter must return, equal to the value set, since each case stays inside its
    // field's width.
    std::uint32_t value;
};

// Lets gtest show a failing case as its field and expected bytes instead of a raw dump of the
// std::function members.
void PrintTo(HeaderCase const& c, std::ostream* os)
{
    *os << c.name << " -> " << c.header;
}

class VornHeaderBits : public testing::TestWithParam<HeaderCase> {};

// Packs the single field, parses only the four header bytes (GW_FLAG carries no payload) and
// repacks the parsed record, so a bit one direction places right but the other misreads shows up.
TEST_P(VornHeaderBits, FieldLandsOnItsBits)
{
    HeaderCase const& c = GetParam();
    sig_proto p = record(GW_FLAG);
    c.set(p);
    Bytes const wire = hex(c.header);
    EXPECT_EQ(pack(p), wire);

    sig_proto q;
    sig_proto_init(&q);
    ASSERT_EQ(sig_proto_unpack(&q, wire.data(), 4), 0);
    EXPECT_EQ(c.get(q), c.value);
    EXPECT_EQ(pack(q), wire);
}

// Expands to two initialisers, the stringised field name and a lambda assigning v, which fill
// HeaderCase's name and set members in order.
#define FIELD(f, v)                                                                               \
    #f, [](sig_proto& p) { p.f = v; }
// Builds the getter returning the field from the parsed record.
#define GET(f)                                                                                    \
    [](sig_proto const& p) { return p.f; }

// Together the cases map the header: byte 1 holds priority in its top nibble, then flag_t, flag_p,
// flag_r, flag_s; byte 2 holds flag_b, flag_rv, flag_sh, flag_pw, then the top four of status's
// nine bits; byte 3 holds status's low five bits, flag_c's two bits and flag_rs. Status 0x1E0 is 1
// 1110 0000 in binary, so only its top four bits are set and byte 2 becomes 0F.
INSTANTIATE_TEST_SUITE_P(
    Fields, VornHeaderBits,
    testing::Values(HeaderCase{FIELD(priority, 15), "01 F0 00 00", GET(priority), 15},
                    HeaderCase{FIELD(flag_t, 1), "01 08 00 00", GET(flag_t), 1},
                    HeaderCase{FIELD(flag_p, 1), "01 04 00 00", GET(flag_p), 1},
                    HeaderCase{FIELD(flag_r, 1), "01 02 00 00", GET(flag_r), 1},
                    HeaderCase{FIELD(flag_s, 1), "01 01 00 00", GET(flag_s), 1},
                    HeaderCase{FIELD(flag_b, 1), "01 00 80 00", GET(flag_b), 1},
                    HeaderCase{FIELD(flag_rv, 1), "01 00 40 00", GET(flag_rv), 1},
                    HeaderCase{FIELD(flag_sh, 1), "01 00 20 00", GET(flag_sh), 1},
                    HeaderCase{FIELD(flag_pw, 1), "01 00 10 00", GET(flag_pw), 1},
                    HeaderCase{FIELD(status, 0x1E0), "01 00 0F 00", GET(status), 0x1E0},
                    HeaderCase{FIELD(status, 0x1F), "01 00 00 F8", GET(status), 0x1F},
                    HeaderCase{FIELD(flag_c, 3), "01 00 00 06", GET(flag_c), 3},
                    HeaderCase{FIELD(flag_rs, 1), "01 00 00 01", GET(flag_rs), 1}),
    [](testing::TestParamInfo<HeaderCase> const& info) {
        // The field name alone repeats, as status appears twice, so the index keeps each generated
        // name unique.
        return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

#undef FIELD
#undef GET

// Worked example: status 511 sets all nine status bits, 0F in byte 2 and F8 in byte 3, and flag_c
// 3 (06) with flag_rs (01) fills the rest of byte 3 to FF.
TEST(VornPacket, StatusSpreadsOverBytesTwoAndThree)
{
    sig_proto p = record(GW_FLAG);
    p.status = 511;
    p.flag_c = 3;
    p.flag_rs = 1;
    EXPECT_EQ(pack(p), hex("01 00 0F FF"));
}

TEST(VornPacket, WideValuesLoseTheirHighBits)
{
    // Each value is wider than its field and only the low bits travel: type 0x181 sends 81,
    // priority 0x1F sends F, status 0x3FF sends 0x1FF (0F then F8), flag_c 7 sends 3 (06), so byte
    // 3 is F8 | 06 = FE.
    sig_proto p = record(0x100 | WM_FLAG);
    p.priority = 0x1F;
    p.flag_t = 2;  // bit 0 clear: nothing travels
    p.flag_c = 7;
    p.status = 0x3FF;
    EXPECT_EQ(pack(p), hex("81 F0 0F FE"));
}

// Every payload layout, packed from a record and parsed back to the same bytes.
struct PayloadCase {
    // Labels the case for the generated test name.
    char const* name;
    // Fills a cleared record with the type and payload through the public setters.
    std::function<void(sig_proto&)> build;
    // The exact bytes expected, header included, zero-padded to a multiple of four where the
    // layout needs it.
    char const* wire;
};

// Shows a failing case as its expected bytes.
void PrintTo(PayloadCase const& c, std::ostream* os)
{
    *os << c.wire;
}

class VornPayload : public testing::TestWithParam<PayloadCase> {};

// Checks pack, then unpack, then pack again; when the parsed record differs, the mode 2 texts of
// both records are printed one above the other.
TEST_P(VornPayload, PacksToItsBytesAndParsesBack)
{
    PayloadCase const& c = GetParam();
    sig_proto p;
    sig_proto_init(&p);
    c.build(p);
    Bytes const wire = hex(c.wire);
    EXPECT_EQ(pack(p), wire);

    sig_proto q;
    sig_proto_init(&q);
    ASSERT_EQ(sig_proto_unpack(&q, wire.data(), static_cast<int>(wire.size())), 0);
    // cmp_sig_proto stands in for a field-by-field check, so one line covers every payload layout.
    EXPECT_EQ(cmp_sig_proto(&p, &q), 0) << text(p, 2) << "---\n" << text(q, 2);
    EXPECT_EQ(pack(q), wire);
}

// The vectors spell out each layout: four-byte integers and floats go most significant byte first
// (1.5f is 3F C0 00 00, -2.0f is C0 00 00 00), and single-byte payload fields sit at the start of
// a zero-padded word.
INSTANTIATE_TEST_SUITE_P(
    Types, VornPayload,
    testing::Values(
        PayloadCase{"GwAdjustChan",
                    [](sig_proto& p) {
                        // Id 0x01020304 becomes 01 02 03 04 and 1.5f its IEEE bytes, twelve bytes
                        // with the header.
                        p.type = GW_ADJUST_CHAN;
                        sig_proto_set_gw_adjust_chan(&p, 0x01020304, 1.5f);
                    },
                    "02 00 00 00 01 02 03 04 3F C0 00 00"},
        PayloadCase{"GwSelectRcChan",
                    [](sig_proto& p) {
                        // Two single-byte fields, 07 and FE, followed by two zero bytes to close
                        // the word.
                        p.type = GW_SELECT_RC_CHAN;
                        sig_proto_set_gw_select_rc_chan(&p, 7, 0xFE);
                    },
                    "0A 00 00 00 07 FE 00 00"},
        PayloadCase{"GwAdjustSquelsh",
                    [](sig_proto& p) {
                        p.type = GW_ADJUST_SQUELSHE;
                        sig_proto_set_gw_adjust_squelsh(&p, 0x33);
                    },
                    "0B 00 00 00 33 00 00 00"},
        PayloadCase{"GwAdjustRte",
                    [](sig_proto& p) {
                        p.type = GW_ADJUST_RTE;
                        sig_proto_set_gw_adjust_rte(&p, 0x44);
                    },
                    "0C 00 00 00 44 00 00 00"},
        PayloadCase{"GwAdjustStandby",
                    [](sig_proto& p) {
                        p.type = GW_ADJUST_STANDBY;
                        sig_proto_set_gw_adjust_standby(&p, 2);
                    },
                    "0D 00 00 00 02 00 00 00"},
        PayloadCase{"WmRadioQuality",
                    [](sig_proto& p) {
                        p.type = WM_RADIO_QUALITY;
                        sig_proto_set_wm_radio_quality(&p, -2.0f);
                    },
                    "83 00 00 00 C0 00 00 00"},
        PayloadCase{"WmChan",
                    [](sig_proto& p) {
                        // Id 42 takes a full word (00 00 00 2A), freq 100.0f is 42 C8 00 00, then
                        // squelsh 5 and rte 10 share one more padded word, 16 bytes.
                        p.type = WM_CHAN;
                        sig_proto_set_wm_chan(&p, 42, 100.0f, 5, 10);
                    },
                    "84 00 00 00 00 00 00 2A 42 C8 00 00 05 0A 00 00"},
        PayloadCase{"WmSelCallTrans",
                    [](sig_proto& p) {
                        // Layout: reversed address 28 1E 14 0A, ssrc as a big-endian word, a
                        // length byte 02 and the two identity bytes; 4+4+4+1+2 = 15 bytes pad to
                        // 16 with one zero.
                        p.type = WM_SEL_CALL_TRANS;
                        std::uint8_t const id[] = {'1', '2'};
                        sig_proto_set_wm_selcall_transmite(&p, addr("10.20.30.40"), 0xCAFEBABE, id,
                                                           2);
                    },
                    "85 00 00 00 28 1E 14 0A CA FE BA BE 02 31 32 00"},
        PayloadCase{"WmSelectRcChan",
                    [](sig_proto& p) {
                        p.type = WM_SELECT_RC_CHAN;
                        sig_proto_set_wm_select_rc_chan(&p, 1, 2);
                    },
                    "86 00 00 00 01 02 00 00"},
        PayloadCase{"WmStandby",
                    [](sig_proto& p) {
                        p.type = WM_STANDBY;
                        sig_proto_set_wm_standby(&p, 1, 2, 3);
                    },
                    "87 00 00 00 01 02 03 00"},
        PayloadCase{"WmFlagHeaderOnly",
                    [](sig_proto& p) {
                        // WM_FLAG travels as the header alone: set_ptt shows as 0x04 in byte 1,
                        // while the channel fields filled in next stay in the record and are never
                        // packed.
                        p.type = WM_FLAG;
                        sig_proto_set_ptt(&p, 1);
                        sig_proto_set_wm_chan(&p, 9, 9.0f, 9, 9);  // no payload travels
                    },
                    "81 04 00 00"}),
    [](testing::TestParamInfo<PayloadCase> const& info) { return std::string(info.param.name); });

// ---- caller identity and its padding ----

TEST(VornPacket, CallerIdentityIsPaddedToAMultipleOfFour)
{
    // GW_SEL_CALL puts a length byte and the identity after the header, then zero-pads: 4+1+3 = 8
    // needs no padding, while 4+1+4 = 9 pads to 12.
    sig_proto p = record(GW_SEL_CALL);
    std::uint8_t const three[] = {'A', 'B', 'C'};
    sig_proto_set_gw_selcall(&p, three, 3);
    EXPECT_EQ(pack(p), hex("09 00 00 00 03 41 42 43"));

    std::uint8_t const four[] = {'A', 'B', 'C', 'D'};
    sig_proto_set_gw_selcall(&p, four, 4);
    EXPECT_EQ(pack(p), hex("09 00 00 00 04 41 42 43 44 00 00 00"));

    // A null identity packs as length 0 whatever length is passed: 4+1 = 5 bytes, padded to 8.
    sig_proto_set_gw_selcall(&p, nullptr, 9);
    EXPECT_EQ(pack(p), hex("09 00 00 00 00 00 00 00"));
}

TEST(VornPacket, CallerIdentityParsesPaddedAndUnpadded)
{
    // The same identity arrives padded to 12 bytes and unpadded at 9; both must parse alike, so
    // the parser cannot insist on the padding.
    for (char const* wire : {"09 00 00 00 04 41 42 43 44 00 00 00", "09 00 00 00 04 41 42 43 44"}) {
        Bytes const bytes = hex(wire);
        sig_proto q;
        sig_proto_init(&q);
        ASSERT_EQ(sig_proto_unpack(&q, bytes.data(), static_cast<int>(bytes.size())), 0) << wire;
        EXPECT_EQ(q.type, GW_SEL_CALL);
        ASSERT_EQ(q.gw_sel_call.callerID_length, 4);
        EXPECT_EQ(std::memcmp(q.gw_sel_call.callerID, "ABCD", 4), 0);
        EXPECT_EQ(q.gw_sel_call.callerID[4], 0);  // nothing added, the cleared record shows
    }
}

TEST(VornPacket, LongestCallerIdentityInTheGatewayReport)
{
    // 255 is the most a single length byte can state; header, address and ssrc (12), one length
    // byte and 255 identity bytes make 268, already a multiple of four, so no padding follows.
    sig_proto p = record(WM_SEL_CALL_TRANS);
    std::uint8_t id[255];
    for (int i = 0; i < 255; ++i)
        id[i] = static_cast<std::uint8_t>(i + 1);
    sig_proto_set_wm_selcall_transmite(&p, addr("192.0.2.1"), 7, id, 255);
    Bytes wire = pack(p);
    ASSERT_EQ(wire.size(), 268u);  // 13 + 255
    // wire[12] is the length byte, wire[13] the first identity byte (id[0] = 1) and wire[267] the
    // last (id[254] = 255).
    EXPECT_EQ(wire[12], 255);
    EXPECT_EQ(wire[13], 1);
    EXPECT_EQ(wire[267], 255);

    sig_proto q;
    sig_proto_init(&q);
    ASSERT_EQ(sig_proto_unpack(&q, wire.data(), 268), 0);
    EXPECT_EQ(std::memcmp(q.wm_sel_call_trans.callerID, id, 255), 0);
    // The full comparison also covers the address and ssrc, not only the identity bytes.
    EXPECT_EQ(cmp_sig_proto(&p, &q), 0);
}

// The setter reads only the identity's own length: a short identity is not over-read (the
// sanitizer sees the read) and the rest of the field is clear.
TEST(VornPacket, CallerIdentitySetterReadsOnlyItsLength)
{
    // Filling the field with 0xEE first makes any byte the setter fails to clear visible after the
    // call.
    sig_proto p = record(GW_SEL_CALL);
    std::memset(p.gw_sel_call.callerID, 0xEE, sizeof p.gw_sel_call.callerID);
    // A heap block of exactly two bytes, so reading a third byte from it is an over-read the
    // sanitizer reports.
    auto id = std::make_unique<std::uint8_t[]>(2);
    id[0] = 'x';
    id[1] = 'y';
    sig_proto_set_gw_selcall(&p, id.get(), 2);
    EXPECT_EQ(p.gw_sel_call.callerID_length, 2);
    EXPECT_EQ(p.gw_sel_call.callerID[1], 'y');
    // Every byte past the given length, up to kSigProtoCallerIdSize, must be zero.
    for (unsigned i = 2; i < kSigProtoCallerIdSize; ++i)
        ASSERT_EQ(p.gw_sel_call.callerID[i], 0) << i;
}

// ---- room and refusals ----

TEST(VornPacket, PackRefusesABufferUnderFourBytesForAnyType)
{
    // Known and unknown types alike are refused with under four bytes, and 0xAA surviving in the
    // first byte shows nothing was written first.
    for (std::uint32_t type : {0u, 1u, 2u, 9u, 129u, 130u, 133u, 200u}) {
        sig_proto p = record(type);
        unsigned char buf[3] = {0xAA, 0xAA, 0xAA};
        EXPECT_EQ(sig_proto_pack(&p, buf, 3), kRadioCodecTooShort) << type;
        EXPECT_EQ(buf[0], 0xAA) << "nothing written for type " << type;
    }
}

// The demanded room can exceed what is written: for GW_SEL_CALL it runs to the identity length
// plus 12 (3 gives 15, writing 8), for WM_SEL_CALL_TRANS the length plus 20 (255 gives 275,
// writing 268).
struct RoomCase {
    // Packet type under test.
    std::uint32_t type;
    // Identity length, used only by the two caller-identity types.
    int callerLength;
    int demand;   // the smallest buffer the packer accepts
    int written;  // what it then writes
};

void PrintTo(RoomCase const& c, std::ostream* os)
{
    *os << "type " << c.type << ", caller identity " << c.callerLength << ", demand " << c.demand;
}

class VornPackRoom : public testing::TestWithParam<RoomCase> {};

// One byte under the demand must be refused without writing past the buffer, and the exact demand
// must be accepted.
TEST_P(VornPackRoom, RefusesBelowItsDemandAndKeepsTheHeader)
{
    RoomCase const& c = GetParam();
    sig_proto p = record(c.type);
    // Priority 3 gives header byte 1 the value 0x30, which a refused pack still leaves behind when
    // the buffer holds four bytes or more.
    p.priority = 3;
    std::uint8_t id[255] = {};
    // Only the caller-identity types take a length; every other type packs its cleared payload.
    if (c.type == GW_SEL_CALL)
        sig_proto_set_gw_selcall(&p, id, static_cast<std::uint8_t>(c.callerLength));
    if (c.type == WM_SEL_CALL_TRANS)
        sig_proto_set_wm_selcall_transmite(&p, in_addr{}, 0, id,
                                           static_cast<std::uint8_t>(c.callerLength));

    // The buffer sits at the end of its allocation, so a write past it is caught.
    auto under = std::make_unique<unsigned char[]>(static_cast<std::size_t>(c.demand - 1));
    // Filling with 0xAA lets the checks below tell bytes the packer wrote or cleared from bytes it
    // left alone.
    std::memset(under.get(), 0xAA, static_cast<std::size_t>(c.demand - 1));
    EXPECT_EQ(sig_proto_pack(&p, under.get(), c.demand - 1), kRadioCodecTooShort);
    if (c.demand - 1 >= 4) {  // room for the header: it is written before the payload's test
        EXPECT_EQ(under[0], c.type & 0xFF);
        EXPECT_EQ(under[1], 0x30);
        // Bytes past the header come back zero, not 0xAA, so a refused packet never leaves stale
        // bytes behind.
        for (int i = 4; i < c.demand - 1; ++i)
            ASSERT_EQ(under[static_cast<std::size_t>(i)], 0) << "buffer cleared at " << i;
    } else {
        // Under four bytes the packer writes nothing at all.
        EXPECT_EQ(under[0], 0xAA);
    }

    // An exact-size heap buffer, so a write past the demand would be caught here too.
    auto exact = std::make_unique<unsigned char[]>(static_cast<std::size_t>(c.demand));
    // With exactly the demanded room the count returned is the padded packet length, not the
    // demand.
    EXPECT_EQ(sig_proto_pack(&p, exact.get(), c.demand), c.written);
}

// Types 0 and 200 have no name in the table and need only the four header bytes.
INSTANTIATE_TEST_SUITE_P(Types, VornPackRoom,
                         testing::Values(RoomCase{GW_ADJUST_CHAN, 0, 12, 12},
                                         RoomCase{WM_TRANS, 0, 12, 12},
                                         RoomCase{GW_SELECT_RC_CHAN, 0, 8, 8},
                                         RoomCase{GW_ADJUST_SQUELSHE, 0, 8, 8},
                                         RoomCase{GW_ADJUST_RTE, 0, 8, 8},
                                         RoomCase{GW_ADJUST_STANDBY, 0, 8, 8},
                                         RoomCase{WM_RADIO_QUALITY, 0, 8, 8},
                                         RoomCase{WM_SELECT_RC_CHAN, 0, 8, 8},
                                         RoomCase{WM_STANDBY, 0, 8, 8},
                                         RoomCase{WM_CHAN, 0, 16, 16},
                                         RoomCase{GW_SEL_CALL, 3, 15, 8},
                                         RoomCase{GW_SEL_CALL, 255, 267, 260},
                                         RoomCase{WM_SEL_CALL_TRANS, 0, 20, 16},
                                         RoomCase{WM_SEL_CALL_TRANS, 255, 275, 268},
                                         RoomCase{GW_FLAG, 0, 4, 4},
                                         RoomCase{0, 0, 4, 4},
                                         RoomCase{200, 0, 4, 4}),
                         [](testing::TestParamInfo<RoomCase> const& info) {
                             // Type plus identity length keeps names unique, as GW_SEL_CALL and
                             // WM_SEL_CALL_TRANS each appear twice.
                             return "type" + std::to_string(info.param.type) + "_id" +
                                    std::to_string(info.param.callerLength);
                         });

// None of these types is in the name table, and the channel payload set on them is not sent.
TEST(VornPacket, UnknownTypesPackAsTheHeaderAlone)
{
    for (std::uint32_t type : {0u, 14u, 128u, 136u, 200u}) {
        sig_proto p = record(type);
        p.flag_s = 1;
        sig_proto_set_wm_chan(&p, 1, 1.0f, 1, 1);
        unsigned char buf[16];
        std::memset(buf, 0xAA, sizeof buf);
        // Only the four header bytes count as written: byte 0 the type and byte 1 flag_s (0x01).
        ASSERT_EQ(sig_proto_pack(&p, buf, sizeof buf), 4) << type;
        EXPECT_EQ(buf[0], type);
        EXPECT_EQ(buf[1], 0x01);
        // The whole 16-byte room, not just the written part, comes back zeroed.
        for (int i = 4; i < 16; ++i)
            EXPECT_EQ(buf[i], 0) << type << " at " << i;
    }
}

// Failure values differ by function: the packer answers 0 to a null record or buffer, the parser
// kRadioCodecNullArgument, the comparisons -1, the setters and printer 0, and the lookups nullptr
// or -1.
TEST(VornPacket, NullArguments)
{
    sig_proto p = record(WM_FLAG);
    unsigned char buf[16] = {};
    EXPECT_EQ(sig_proto_pack(nullptr, buf, 16), 0);
    EXPECT_EQ(sig_proto_pack(&p, nullptr, 16), 0);
    EXPECT_EQ(sig_proto_unpack(nullptr, buf, 16), kRadioCodecNullArgument);
    EXPECT_EQ(sig_proto_unpack(&p, nullptr, 16), kRadioCodecNullArgument);
    EXPECT_EQ(sig_proto_init(nullptr), 0);
    EXPECT_EQ(sig_proto_set_base(nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(sig_proto_set_gw_selcall(nullptr, nullptr, 3), 0);
    EXPECT_EQ(sig_proto_is_ptt_command(nullptr), 0);
    EXPECT_EQ(cmp_sig_proto_header(nullptr, &p), -1);
    EXPECT_EQ(cmp_sig_proto(&p, nullptr), -1);
    EXPECT_EQ(cmp_sig_proto_flags(nullptr, nullptr), -1);
    char out[64];
    EXPECT_EQ(sprintf_sig_proto(out, sizeof out, nullptr, 1), 0);
    EXPECT_EQ(sprintf_sig_proto(nullptr, 64, &p, 1), 0);
    // A zero-size output buffer is refused like a null one.
    EXPECT_EQ(sprintf_sig_proto(out, 0, &p, 1), 0);
    EXPECT_EQ(sig_proto_find_name_by_id(nullptr, 1), nullptr);
    EXPECT_EQ(sig_proto_find_id_by_name(nullptr, "GW_FLAG"), -1);
    EXPECT_EQ(init_sig_proto_queue(nullptr), 0);
}

TEST(VornPacket, UnpackRefusesUnknownTypesKeepingOnlyTheType)
{
    for (unsigned char type : {0, 14, 128, 136, 255}) {
        sig_proto p = record(WM_CHAN);
        sig_proto_set_wm_chan(&p, 5, 5.0f, 5, 5);
        p.priority = 9;
        // A full copy taken before the parse, compared bytewise afterwards.
        sig_proto before = p;
        // Twelve payload bytes are supplied, so the refusal cannot come from shortness; all header
        // bits are set.
        unsigned char const wire[] = {type, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        EXPECT_EQ(sig_proto_unpack(&p, wire, sizeof wire), kRadioCodecUnknownType) << int(type);
        // The refused parse still stores the type byte; restoring it must leave every other byte
        // of the record as it was.
        EXPECT_EQ(p.type, type);
        p.type = before.type;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << int(type);
    }
}

// The bytes each type requires: one fewer is refused and leaves the record as it was.
struct NeedCase {
    char const* wire;  // exactly the bytes required
};

void PrintTo(NeedCase const& c, std::ostream* os)
{
    *os << c.wire;
}

class VornUnpackNeeds : public testing::TestWithParam<NeedCase> {};

// Each vector is exactly the minimum: one byte fewer is refused, the exact length is accepted, and
// extra trailing bytes change nothing.
TEST_P(VornUnpackNeeds, OneByteFewerIsRefusedAndChangesNothing)
{
    Bytes const wire = hex(GetParam().wire);
    int const need = static_cast<int>(wire.size());

    sig_proto p = record(WM_FLAG);
    p.source_ssrc = 77;
    // source_ssrc 77 and flag_b 1 mark the record, showing whether the parse touches the source
    // and whether it rewrites header bits.
    p.flag_b = 1;
    sig_proto const before = p;
    // The short packet is copied to an allocation of its own size, so an over-read is caught.
    auto shortCopy = std::make_unique<unsigned char[]>(static_cast<std::size_t>(need - 1));
    std::memcpy(shortCopy.get(), wire.data(), static_cast<std::size_t>(need - 1));
    // A packet one byte short is refused with the record unchanged byte for byte, header included,
    // so nothing is written before the length is known to suffice.
    EXPECT_EQ(sig_proto_unpack(&p, shortCopy.get(), need - 1), kRadioCodecTooShort);
    EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);

    EXPECT_EQ(sig_proto_unpack(&p, wire.data(), need), 0);
    EXPECT_EQ(p.type, wire[0]);
    EXPECT_EQ(p.source_ssrc, 77u);  // the source is the receiver's
    // flag_b drops to 0 because every vector has zero header bits: a successful parse rewrites the
    // header from the wire.
    EXPECT_EQ(p.flag_b, 0u);

    Bytes longer = wire;
    longer.insert(longer.end(), 20, 0xEE);  // extra bytes are ignored
    // q starts with source_ssrc 0 against p's 77, but cmp_sig_proto leaves the source out, so the
    // two still compare equal.
    sig_proto q = record(0);
    EXPECT_EQ(sig_proto_unpack(&q, longer.data(), static_cast<int>(longer.size())), 0);
    EXPECT_EQ(cmp_sig_proto(&p, &q), 0);
}

// Minimal lengths: header-only types need 4 bytes; GW_SEL_CALL needs 5 plus its identity length,
// unpadded (8 for length 3); WM_SEL_CALL_TRANS needs 13 plus its length (15 for length 2); the
// fixed layouts need 8, 12 or 16.
INSTANTIATE_TEST_SUITE_P(Types, VornUnpackNeeds,
                         testing::Values(NeedCase{"01 00 00 00"}, NeedCase{"81 00 00 00"},
                                         NeedCase{"02 00 00 00 00 00 00 01 3F 80 00 00"},
                                         NeedCase{"09 00 00 00 00"},
                                         NeedCase{"09 00 00 00 03 41 42 43"},
                                         NeedCase{"0A 00 00 00 01 02 00 00"},
                                         NeedCase{"0B 00 00 00 01 00 00 00"},
                                         NeedCase{"0C 00 00 00 01 00 00 00"},
                                         NeedCase{"0D 00 00 00 01 00 00 00"},
                                         NeedCase{"82 00 00 00 01 02 03 04 05 06 07 08"},
                                         NeedCase{"83 00 00 00 3F 80 00 00"},
                                         NeedCase{"84 00 00 00 00 00 00 01 3F 80 00 00 02 03 00 00"},
                                         NeedCase{"85 00 00 00 01 02 03 04 05 06 07 08 00"},
                                         NeedCase{"85 00 00 00 01 02 03 04 05 06 07 08 02 41 42"},
                                         NeedCase{"86 00 00 00 01 02 00 00"},
                                         NeedCase{"87 00 00 00 01 02 03 00"}),
                         [](testing::TestParamInfo<NeedCase> const& info) {
                             Bytes const wire = hex(info.param.wire);
                             // Type byte and byte count make each name unique, since types 9 and
                             // 133 appear with two lengths.
                             return "type" + std::to_string(wire[0]) + "_" +
                                    std::to_string(wire.size()) + "bytes";
                         });

TEST(VornPacket, UnpackRefusesUnderFourBytes)
{
    unsigned char const wire[] = {0x81, 0, 0};
    // Negative counts get the same refusal as counts 0 to 3, and the record's type 7 stays
    // untouched in each case.
    for (int n : {-1, 0, 1, 2, 3}) {
        sig_proto p = record(7);
        EXPECT_EQ(sig_proto_unpack(&p, wire, n), kRadioCodecTooShort) << n;
        EXPECT_EQ(p.type, 7u);
    }
}

// A caller-identity length that claims more bytes than came is refused, whatever it claims.
TEST(VornPacket, UnpackRefusesACallerIdentityLongerThanThePacket)
{
    // Length byte FF claims 255 identity bytes, so 5 + 255 = 260 bytes are required; 254 bytes of
    // 'a' leave the packet at 259.
    Bytes wire = hex("09 00 00 00 FF");
    wire.insert(wire.end(), 254, 'a');  // one short of the 255 claimed
    sig_proto p = record(0);
    EXPECT_EQ(sig_proto_unpack(&p, wire.data(), static_cast<int>(wire.size())), kRadioCodecTooShort);
    // The 255th byte brings it to exactly 260 and the parse succeeds.
    wire.push_back('a');
    EXPECT_EQ(sig_proto_unpack(&p, wire.data(), static_cast<int>(wire.size())), 0);
    EXPECT_EQ(p.gw_sel_call.callerID_length, 255);
}

TEST(VornPacket, UnpackKeepsPayloadBytesTheTypeDoesNotCarry)
{
    sig_proto p = record(0);
    // Fills wm_standby with 1, 2, 3 before parsing a squelch packet.
    sig_proto_set_wm_standby(&p, 1, 2, 3);
    Bytes const wire = hex("0B 00 00 00 09 00 00 00");  // squelch: the first payload byte only
    // The squelch byte 09 is expected in wm_standby.state while group and receiver_state keep 2
    // and 3, so the parse writes only the byte its type carries and these fields read the same
    // storage.
    ASSERT_EQ(sig_proto_unpack(&p, wire.data(), 8), 0);
    EXPECT_EQ(p.wm_standby.state, 9);
    EXPECT_EQ(p.wm_standby.group, 2);
    EXPECT_EQ(p.wm_standby.receiver_state, 3);
}

// ---- tables and names ----

TEST(VornPacket, NameTable)
{
    // Lookup by id returns the listed name, and nullptr for 14 and for 0.
    EXPECT_STREQ(sig_proto_find_name_by_id(sig_proto_packet_const_name, 129), "WM_FLAG");
    EXPECT_STREQ(sig_proto_find_name_by_id(sig_proto_packet_const_name, 11), "GW_ADJUST_SQUELSHE");
    EXPECT_STREQ(sig_proto_find_name_by_id(sig_proto_packet_const_name, 135), "WM_STANDBY");
    EXPECT_EQ(sig_proto_find_name_by_id(sig_proto_packet_const_name, 14), nullptr);
    EXPECT_EQ(sig_proto_find_name_by_id(sig_proto_packet_const_name, 0), nullptr);
    // Name lookup is case-sensitive: "wm_flag" finds nothing. An empty name finds nothing either.
    EXPECT_EQ(sig_proto_find_id_by_name(sig_proto_packet_const_name, "wm_flag"), -1);
    EXPECT_EQ(sig_proto_find_id_by_name(sig_proto_packet_const_name, "WM_SEL_CALL_TRANS"), 133);
    EXPECT_EQ(sig_proto_find_id_by_name(sig_proto_packet_const_name, "GW_FLAG"), 1);
    EXPECT_EQ(sig_proto_find_id_by_name(sig_proto_packet_const_name, ""), -1);

    // The table lists ids 1 to 13 then 129 to 135 in ascending order, 20 entries.
    std::vector<int> const ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                  129, 130, 131, 132, 133, 134, 135};
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(sig_proto_packet_const_name[i].id, ids[i]) << i;
    // Entry 20 ends the list with id -1 and an empty name; every entry after it up to
    // kSigProtoNameTableSize is zeroed.
    EXPECT_EQ(sig_proto_packet_const_name[20].id, -1);
    EXPECT_STREQ(sig_proto_packet_const_name[20].name, "");
    for (int i = 21; i < kSigProtoNameTableSize; ++i) {
        EXPECT_EQ(sig_proto_packet_const_name[i].id, 0) << i;
        EXPECT_STREQ(sig_proto_packet_const_name[i].name, "") << i;
    }
}

TEST(VornPacket, LookupStopsAtTheTableEndWithoutATerminator)
{
    // Every slot holds a real entry, so lookups must stop at kSigProtoNameTableSize rather than at
    // a terminator.
    std::vector<s_sig_proto_table_name> table(kSigProtoNameTableSize);
    for (int i = 0; i < kSigProtoNameTableSize; ++i)
        table[static_cast<std::size_t>(i)] = {1000 + i, "x"};
    EXPECT_EQ(sig_proto_find_name_by_id(table.data(), 5000), nullptr);
    EXPECT_EQ(sig_proto_find_id_by_name(table.data(), "y"), -1);
    // All names are "x" and the first match, id 1000, is the one returned.
    EXPECT_EQ(sig_proto_find_id_by_name(table.data(), "x"), 1000);
}

TEST(VornPacket, PttCommands)
{
    // All 256 one-byte types are tried; exactly 1, 3, 9, 129, 130 and 133 count as PTT commands.
    for (std::uint32_t type = 0; type < 256; ++type) {
        sig_proto p = record(type);
        bool ptt = type == 1 || type == 3 || type == 9 || type == 129 || type == 130 || type == 133;
        EXPECT_EQ(sig_proto_is_ptt_command(&p), ptt ? 1 : 0) << type;
    }
}

TEST(VornPacket, QueueStartsWithTheInitialTypes)
{
    sig_proto_queue q;
    // Filling with 0x77 makes any slot or word the init leaves alone visible.
    std::memset(&q, 0x77, sizeof q);
    EXPECT_EQ(init_sig_proto_queue(&q), 0);
    // The 17 types the queue starts with, in this exact order (2 follows 8, and 132 comes before
    // 131).
    std::vector<std::uint32_t> const types = {1, 3, 4, 5, 6, 7, 8, 2, 9, 10, 13, 129, 130, 132, 131, 133, 135};
    // The remaining 15 of the 32 slots take 0xFFFFFFFF as their type, and no slot starts with
    // flag_p set.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(q.records[i].type, i < 17 ? types[static_cast<std::size_t>(i)] : 0xFFFFFFFFu) << i;
        EXPECT_EQ(q.records[i].flag_p, 0u);
    }
    for (std::uint32_t word : q.reserved)
        EXPECT_EQ(word, 0u);
}

TEST(VornPacket, HostOrder)
{
    // The first byte of a 16-bit 1 is 1 only on a little-endian host, the answer is_little_endian
    // must match.
    std::uint16_t word = 1;
    unsigned char first;
    std::memcpy(&first, &word, 1);
    EXPECT_EQ(is_little_endian(), first == 1 ? 1 : 0);
}

// ---- setters and comparisons ----

TEST(VornPacket, SetBaseLeavesFieldsGivenNegative)
{
    sig_proto p = record(WM_FLAG);
    // Argument order as the bytes show it: priority first, flag_t second, flag_pw ninth, flag_c
    // and status last; all at their maximum give 81 FF FF FF.
    sig_proto_set_base(&p, 15, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 511);
    EXPECT_EQ(pack(p), hex("81 FF FF FF"));
    // Only flag_t is given 0, so byte 1 loses its 0x08 (FF to F7) and each -1 leaves its field as
    // it was.
    sig_proto_set_base(&p, -1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    EXPECT_EQ(pack(p), hex("81 F7 FF FF"));
    // Zero for priority, flag_pw, flag_c and status: byte 1 loses its top nibble (07), byte 2
    // keeps flag_b, flag_rv and flag_sh (E0), byte 3 keeps only flag_rs (01).
    sig_proto_set_base(&p, 0, -1, -1, -1, -1, -1, -1, -1, 0, -1, 0, 0);
    EXPECT_EQ(pack(p), hex("81 07 E0 01"));
    // set_ptt keeps the same rule: -1 leaves flag_p set, 0 clears it.
    sig_proto_set_ptt(&p, -1);
    EXPECT_EQ(p.flag_p, 1u);
    sig_proto_set_ptt(&p, 0);
    EXPECT_EQ(p.flag_p, 0u);
}

TEST(VornPacket, HeaderComparisonLooksAtTypeAndSourceOnly)
{
    sig_proto a = record(WM_CHAN);
    sig_proto b = record(WM_CHAN);
    sig_proto_set_wm_chan(&a, 1, 1.0f, 1, 1);
    sig_proto_set_wm_chan(&b, 2, 2.0f, 2, 2);
    b.priority = 4;
    // Payload and priority differ, yet the header comparison reports equal.
    EXPECT_EQ(cmp_sig_proto_header(&a, &b), 0);

    b.type = WM_STANDBY;
    // The result is b's value minus a's: WM_STANDBY 135 against WM_CHAN 132 gives 3, and swapping
    // the arguments gives -3.
    EXPECT_EQ(cmp_sig_proto_header(&a, &b), 3);
    EXPECT_EQ(cmp_sig_proto_header(&b, &a), -3);
    b.type = WM_CHAN;
    b.source_ssrc = 10;
    // With the types equal, source_ssrc decides: 10 - 0 = 10.
    EXPECT_EQ(cmp_sig_proto_header(&a, &b), 10);
    b.source_ssrc = 0;
    b.source_addr.s_addr = 5;
    // With type and ssrc equal, the source address decides, here 5 - 0.
    EXPECT_EQ(cmp_sig_proto_header(&a, &b), 5);
}

TEST(VornPacket, FullAndFlagComparisons)
{
    sig_proto a = record(WM_CHAN);
    sig_proto_set_wm_chan(&a, 1, 1.0f, 1, 1);
    // b is a copy of a, so only the fields changed below differ.
    sig_proto b = a;
    b.source_ssrc = 99;  // the source is not printed
    EXPECT_EQ(cmp_sig_proto(&a, &b), 0);

    b.wm_chan.rte = 2;
    EXPECT_NE(cmp_sig_proto(&a, &b), 0);
    // A payload change shows in the full comparison but not in the flag comparison, which also
    // passes over priority and reacts to flag_sh.
    EXPECT_EQ(cmp_sig_proto_flags(&a, &b), 0);
    b.priority = 3;
    EXPECT_EQ(cmp_sig_proto_flags(&a, &b), 0);
    b.flag_sh = 1;
    EXPECT_NE(cmp_sig_proto_flags(&a, &b), 0);

    // A longer text on b's side answers positive.
    sig_proto c = record(WM_CHAN);
    sig_proto_set_wm_chan(&c, 1, 1.0f, 1, 100);
    EXPECT_GT(cmp_sig_proto(&a, &c), 0);
    EXPECT_LT(cmp_sig_proto(&c, &a), 0);

    // Types outside the printer table print nothing and compare equal.
    sig_proto x = record(14);
    sig_proto y = record(200);
    y.flag_p = 1;
    EXPECT_EQ(cmp_sig_proto(&x, &y), 0);
}

// ---- printers ----

TEST(VornPacket, PrintsATransmissionReport)
{
    sig_proto p = record(WM_TRANS);
    p.priority = 15;
    p.flag_p = 1;
    sig_proto_set_wm_transmite(&p, addr("192.0.2.1"), 0xAB);
    // The flag lines print in a fixed order, flag_rs before flag_pw, each name padded to a common
    // column.
    std::string const flags =
        "flag_t   : 0,\n"
        "flag_p   : 1,\n"
        "flag_r   : 0,\n"
        "flag_s   : 0,\n"
        "flag_b   : 0,\n"
        "flag_rv  : 0,\n"
        "flag_sh  : 0,\n"
        "flag_rs  : 0,\n"
        "flag_pw  : 0,\n"
        "flag_c   : 0,\n";
    // The address prints in dotted form and ssrc as eight uppercase hex digits.
    std::string const rest =
        "priority : 15,\n"
        "status   : 0,\n"
        "wm_trans.session_addr : 192.0.2.1,\n"
        "wm_trans.ssrc         : 0x000000AB,\n";
    // Across the modes: 2 names the type, 1 prints it as eight hex digits, 0 leaves out the type
    // line, 4 stops after the flags, and 6 gives the named type line and the flags.
    EXPECT_EQ(text(p, 2), "type      : WM_TRANS,\n" + flags + rest);
    EXPECT_EQ(text(p, 1), "type      : 0x00000082,\n" + flags + rest);
    EXPECT_EQ(text(p, 0), flags + rest);
    EXPECT_EQ(text(p, 4), flags);
    EXPECT_EQ(text(p, 6), "type      : WM_TRANS,\n" + flags);
}

TEST(VornPacket, PrintsPayloadLines)
{
    sig_proto p = record(GW_SEL_CALL);
    // Identity bytes print one per line with their index as two uppercase hex digits, so a
    // non-printing 0xFF shows as 0xFF.
    std::uint8_t const id[] = {0x41, 0xFF};
    sig_proto_set_gw_selcall(&p, id, 2);
    EXPECT_NE(text(p, 0).find("gw_sel_call.callerID_length: 2,\n"
                              "gw_sel_call.callerID : \n"
                              "[0] : 0x41,\n"
                              "[1] : 0xFF,\n"),
              std::string::npos);

    sig_proto q = record(WM_CHAN);
    // freq prints with four decimals, 121.5 as 121.5000.
    sig_proto_set_wm_chan(&q, 42, 121.5f, 3, 4);
    EXPECT_NE(text(q, 0).find("wm_chan.id   : 42,\n"
                              "wm_chan.freq : 121.5000,\n"
                              "wm_chan.squelsh : 3,\n"
                              "wm_chan.rte     : 4,\n"),
              std::string::npos);

    sig_proto r = record(WM_RADIO_QUALITY);
    // radio_quality prints with five decimals.
    sig_proto_set_wm_radio_quality(&r, 0.25f);
    EXPECT_NE(text(r, 0).find("wm_radio_quality.radio_quality : 0.25000,\n"), std::string::npos);

    sig_proto s = record(WM_STANDBY);
    sig_proto_set_wm_standby(&s, 1, 2, 3);
    EXPECT_NE(text(s, 0).find("wm_standby.state           : 1,\n"
                              "wm_standby.group           : 2,\n"
                              "wm_standby.receiver_state  : 3,\n"),
              std::string::npos);

    sig_proto unnamed = record(0);
    // Type 0 has no name, so even mode 2 prints its type as hex.
    EXPECT_EQ(text(unnamed, 2).rfind("type      : 0x00000000,\n", 0), 0u);
    // Type 14 is outside the printer table and yields an empty text, type line included.
    EXPECT_EQ(text(record(14), 2), "");
}

TEST(VornPacket, PrinterStaysInsideASmallBuffer)
{
    // A 255-byte identity gives the longest text here, one line per byte.
    sig_proto p = record(WM_SEL_CALL_TRANS);
    std::uint8_t id[255] = {};
    sig_proto_set_wm_selcall_transmite(&p, addr("192.0.2.1"), 1, id, 255);
    std::string const full = text(p, 2);
    // For each size the printer writes size - 1 characters and a terminator; size 1 gives an empty
    // string.
    for (long size : {1L, 2L, 10L, 23L, 24L, 300L}) {
        // Eight 'Z' bytes past the given size act as guards that must survive the call.
        std::vector<char> buf(static_cast<std::size_t>(size) + 8, 'Z');
        int n = sprintf_sig_proto(buf.data(), size, &p, 2);
        // Unlike snprintf, the count returned is what was written after truncation, not the full
        // text length.
        EXPECT_EQ(n, size - 1) << size;
        EXPECT_EQ(std::string(buf.data()), full.substr(0, static_cast<std::size_t>(size - 1)));
        for (std::size_t i = static_cast<std::size_t>(size); i < buf.size(); ++i)
            ASSERT_EQ(buf[i], 'Z') << size;
    }
}

}  // namespace

// Every printer's payload lines, whole and in order, after the header lines of an all-zero
// header.
namespace {

// make builds the record; payload holds the exact lines expected after the header lines.
struct PrinterCase {
    char const* name;
    std::function<sig_proto()> make;
    std::string payload;
};

void PrintTo(PrinterCase const& c, std::ostream* os)
{
    *os << c.name;
}

// What mode 0 prints for a record whose header is all zero: no type line, the flags, then priority
// and status.
std::string const kZeroHeaderLines =
    "flag_t   : 0,\n"
    "flag_p   : 0,\n"
    "flag_r   : 0,\n"
    "flag_s   : 0,\n"
    "flag_b   : 0,\n"
    "flag_rv  : 0,\n"
    "flag_sh  : 0,\n"
    "flag_rs  : 0,\n"
    "flag_pw  : 0,\n"
    "flag_c   : 0,\n"
    "priority : 0,\n"
    "status   : 0,\n";

class VornPrinter : public testing::TestWithParam<PrinterCase> {};

TEST_P(VornPrinter, WritesItsPayloadLines)
{
    PrinterCase const& c = GetParam();
    sig_proto const p = c.make();
    // Mode 0 must print the zero header lines followed by exactly the payload lines, nothing more.
    EXPECT_EQ(text(p, 0), kZeroHeaderLines + c.payload);
    // Flags only: no payload lines, whatever the type.
    EXPECT_EQ(text(p, 4), kZeroHeaderLines.substr(0, kZeroHeaderLines.find("priority")));
}

// Shared by both selcall cases; 0x0A prints as a hex byte, not as a line break.
std::uint8_t const kCallerId[] = {0x31, 0x0A};

// The GW_FLAG_RS case has no payload lines; every other case lists its lines in the order the
// printer writes them.
INSTANTIATE_TEST_SUITE_P(
    Types, VornPrinter,
    testing::Values(
        PrinterCase{"flag", [] { return record(GW_FLAG_RS); }, ""},
        PrinterCase{"adjust_chan",
                    [] {
                        sig_proto p = record(GW_ADJUST_CHAN);
                        // 118.25f prints with four decimals as 118.2500.
                        sig_proto_set_gw_adjust_chan(&p, 7, 118.25f);
                        return p;
                    },
                    "gw_adjust_chan.id   : 7,\n"
                    "gw_adjust_chan.freq : 118.2500,\n"},
        PrinterCase{"gw_selcall",
                    [] {
                        sig_proto p = record(GW_SEL_CALL);
                        sig_proto_set_gw_selcall(&p, kCallerId, 2);
                        return p;
                    },
                    "gw_sel_call.callerID_length: 2,\n"
                    "gw_sel_call.callerID : \n"
                    "[0] : 0x31,\n"
                    "[1] : 0x0A,\n"},
        PrinterCase{"gw_select_rc_chan",
                    [] {
                        sig_proto p = record(GW_SELECT_RC_CHAN);
                        sig_proto_set_gw_select_rc_chan(&p, 2, 9);
                        return p;
                    },
                    "gw_select_rc_chan.interface : 2,\n"
                    "gw_select_rc_chan.channel   : 9,\n"},
        PrinterCase{"squelsh",
                    [] {
                        sig_proto p = record(GW_ADJUST_SQUELSHE);
                        // Squelsh 200 prints as plain decimal.
                        sig_proto_set_gw_adjust_squelsh(&p, 200);
                        return p;
                    },
                    "gw_adjust_squelsh.squelsh   : 200,\n"},
        PrinterCase{"rte",
                    [] {
                        sig_proto p = record(GW_ADJUST_RTE);
                        sig_proto_set_gw_adjust_rte(&p, 3);
                        return p;
                    },
                    "gw_adjust_rte.rte   : 3,\n"},
        PrinterCase{"standby_command",
                    [] {
                        sig_proto p = record(GW_ADJUST_STANDBY);
                        sig_proto_set_gw_adjust_standby(&p, 1);
                        return p;
                    },
                    "gw_adjust_standby.state   : 1,\n"},
        PrinterCase{"wm_selcall",
                    [] {
                        sig_proto p = record(WM_SEL_CALL_TRANS);
                        // A length of 1 takes only the first byte of kCallerId, so only [0] is
                        // printed.
                        sig_proto_set_wm_selcall_transmite(&p, addr("10.1.2.3"), 0x1234ABCD, kCallerId, 1);
                        return p;
                    },
                    "wm_sel_call_trans.session_addr : 10.1.2.3,\n"
                    "wm_sel_call_trans.ssrc         : 0x1234ABCD,\n"
                    "wm_sel_call_trans.callerID_length: 1,\n"
                    "wm_sel_call_trans.callerID : \n"
                    "[0] : 0x31,\n"},
        PrinterCase{"wm_select_rc_chan",
                    [] {
                        sig_proto p = record(WM_SELECT_RC_CHAN);
                        sig_proto_set_wm_select_rc_chan(&p, 4, 5);
                        return p;
                    },
                    "wm_select_rc_chan.interface : 4,\n"
                    "wm_select_rc_chan.channel   : 5,\n"},
        PrinterCase{"wm_radio_quality",
                    [] {
                        sig_proto p = record(WM_RADIO_QUALITY);
                        sig_proto_set_wm_radio_quality(&p, 1.5f);
                        return p;
                    },
                    "wm_radio_quality.radio_quality : 1.50000,\n"}),
    [](testing::TestParamInfo<PrinterCase> const& info) { return std::string(info.param.name); });

}  // namespace
