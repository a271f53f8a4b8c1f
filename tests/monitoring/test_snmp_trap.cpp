// The SNMPv2c trap encoder: BER forms of every value kind against hand-encoded octets (X.690),
// one whole message octet by octet, the session's steps and refusals, the buffer's end, the OID
// parser, the uptime, and a decoding of a finished message by tshark's SNMP dissector.

#include "monitoring/snmp_trap.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Each octet becomes two uppercase hex digits and a space, so failed comparisons print readable
// octet strings; two[4] holds "FF " and the terminator.
std::string hex(Bytes const& b)
{
    std::string out;
    char two[4];
    for (uint8_t o : b) {
        std::snprintf(two, sizeof two, "%02X ", o);
        out += two;
    }
    return out;
}

std::unique_ptr<trap_session> begun(char const* community = "public")
{
    auto s = std::make_unique<trap_session>();
    // Seed 0 fixes the request id at 991873, which the hand-encoded headers rely on.
    snmp_session_seed(s.get(), 0);
    EXPECT_EQ(trap_init(s.get(), community), 0);
    EXPECT_EQ(trap_pack_begin(s.get()), 0);
    return s;
}

Bytes message(trap_session const& s)
{
    return Bytes(s.buffer, s.buffer + s.length);
}

uint32_t const kOid1361[] = {1, 3, 6, 1};

// The one binding 1.3.6.1 = the value, as a finished message holds it; empty when it is refused.
Bytes binding(int type, void const* value, int length)
{
    auto s = begun();
    // After pack_begin, the cursor stands right after the header of the empty binding list, so the
    // binding is written from here.
    uint8_t const* start = s->cursor;
    if (trap_pack_add(s.get(), kOid1361, 4, type, value, length) != 0)
        return {};
    EXPECT_EQ(trap_pack_end(s.get()), 0);
    return Bytes(start, static_cast<uint8_t const*>(s->buffer + s->length));
}

// What binding() gives for a value of the given BER octets.
Bytes expected_binding(Bytes const& value)
{
    Bytes const head{0x30, 0x82, 0x00, static_cast<uint8_t>(5 + value.size()), 0x06, 0x03, 0x2B, 0x06, 0x01};
    Bytes b(head.size() + value.size());
    std::copy(value.begin(), value.end(), std::copy(head.begin(), head.end(), b.begin()));
    return b;
}

struct IntCase {
    int32_t value;
    Bytes ber;
};

void PrintTo(IntCase const& c, std::ostream* os) { *os << c.value; }

class TrapInteger : public ::testing::TestWithParam<IntCase> {};

TEST_P(TrapInteger, MinimalTwosComplement)
{
    // The value pointer reads four octets of a native int32_t, and the encoder keeps only the
    // octets two's complement needs.
    EXPECT_EQ(hex(binding(0x02, &GetParam().value, 4)), hex(expected_binding(GetParam().ber)));
}

INSTANTIATE_TEST_SUITE_P(SnmpTrap, TrapInteger,
                         ::testing::Values(IntCase{0, {0x02, 0x01, 0x00}}, IntCase{127, {0x02, 0x01, 0x7F}},
                                           IntCase{128, {0x02, 0x02, 0x00, 0x80}},
                                           IntCase{-1, {0x02, 0x01, 0xFF}},
                                           IntCase{-129, {0x02, 0x02, 0xFF, 0x7F}},
                                           IntCase{-128, {0x02, 0x01, 0x80}},
                                           IntCase{256, {0x02, 0x02, 0x01, 0x00}},
                                           IntCase{0x7FFFFFFF, {0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
                                           IntCase{INT32_MIN, {0x02, 0x04, 0x80, 0x00, 0x00, 0x00}}),
                         testsupport::PrintedName());

struct UnsignedCase {
    int type;
    uint32_t value;
    Bytes ber;
};

void PrintTo(UnsignedCase const& c, std::ostream* os) { *os << std::hex << c.type << ":" << c.value; }

class TrapUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(TrapUnsigned, LeadingZeroOnlyBeforeTheTopBit)
{
    // Unsigned kinds get a leading 00 only when the top bit of the first kept octet is set: 127
    // stays 7F, while 0x80000000 grows to five octets.
    EXPECT_EQ(hex(binding(GetParam().type, &GetParam().value, 4)), hex(expected_binding(GetParam().ber)));
}

INSTANTIATE_TEST_SUITE_P(
    SnmpTrap, TrapUnsigned,
    ::testing::Values(UnsignedCase{0x41, 0x80000000u, {0x41, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
                      UnsignedCase{0x41, 0, {0x41, 0x01, 0x00}},
                      UnsignedCase{0x42, 127, {0x42, 0x01, 0x7F}},
                      UnsignedCase{0x43, 128, {0x43, 0x02, 0x00, 0x80}},
                      UnsignedCase{0x43, 0x7FFFFFFF, {0x43, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}},
                      UnsignedCase{0x47, 0xFFFFFFFFu, {0x47, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}}),
    testsupport::PrintedName());

struct OidCase {
    char const* what;
    std::vector<uint32_t> ids;
    Bytes ber;  // empty: refused
};

void PrintTo(OidCase const& c, std::ostream* os) { *os << c.what; }

class TrapOid : public ::testing::TestWithParam<OidCase> {};

TEST_P(TrapOid, AsValue)
{
    auto const& ids = GetParam().ids;
    // As a value, an OID's length is in octets (four per subidentifier), unlike the name at
    // trap_pack_add's third argument, which is a count of subidentifiers.
    Bytes got = binding(0x06, ids.data(), static_cast<int>(ids.size() * 4));
    EXPECT_EQ(hex(got), hex(GetParam().ber.empty() ? Bytes{} : expected_binding(GetParam().ber)));
}

TEST_P(TrapOid, AsName)
{
    auto const& ids = GetParam().ids;
    auto s = begun();
    uint8_t const* start = s->cursor;
    int rc = trap_pack_add(s.get(), ids.data(), static_cast<int>(ids.size()), 0x05, nullptr, 0);
    if (GetParam().ber.empty()) {
        // A refused name clears the cursor, and the session then refuses to finish.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(s->cursor, nullptr);
        EXPECT_EQ(trap_pack_end(s.get()), -1);
        return;
    }
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(trap_pack_end(s.get()), 0);
    // The binding's length counts the name plus the 05 00 NULL value that follows it.
    Bytes want{0x30, 0x82, 0x00, static_cast<uint8_t>(GetParam().ber.size() + 2)};
    want.insert(want.end(), GetParam().ber.begin(), GetParam().ber.end());
    want.insert(want.end(), {0x05, 0x00});
    EXPECT_EQ(hex(Bytes(start, static_cast<uint8_t const*>(s->buffer + s->length))), hex(want));
}

INSTANTIATE_TEST_SUITE_P(
    SnmpTrap, TrapOid,
    ::testing::Values(
        OidCase{"internet", {1, 3, 6, 1}, {0x06, 0x03, 0x2B, 0x06, 0x01}},
        OidCase{"empty", {}, {0x06, 0x01, 0x00}},
        OidCase{"first_arc_only", {1}, {0x06, 0x01, 0x28}},
        OidCase{"subid_128", {1, 3, 6, 1, 128}, {0x06, 0x05, 0x2B, 0x06, 0x01, 0x81, 0x00}},
        OidCase{"subid_3fff_4000", {1, 3, 0x3FFF, 0x4000}, {0x06, 0x06, 0x2B, 0xFF, 0x7F, 0x81, 0x80, 0x00}},
        OidCase{"subid_max", {1, 3, 0xFFFFFFFFu}, {0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
        OidCase{"joint_2_100", {2, 100}, {0x06, 0x02, 0x81, 0x34}},
        // 2 * 40 + 4294967295 needs 33 bits: five octets, not a wrapped 32-bit value.
        OidCase{"joint_beyond_32_bits", {2, 0xFFFFFFFFu}, {0x06, 0x05, 0x90, 0x80, 0x80, 0x80, 0x4F}},
        OidCase{"second_arc_40_under_1", {1, 40}, {}},
        OidCase{"second_arc_40_under_0", {0, 40}, {}},
        OidCase{"first_arc_3", {3, 1}, {}}),
    [](auto const& info) { return std::string(info.param.what); });

TEST(SnmpTrap, SubidentifierCountLimit)
{
    // 129 subidentifiers are refused, while 128 pass.
    std::vector<uint32_t> ids(129, 1);
    EXPECT_TRUE(binding(0x06, ids.data(), 129 * 4).empty());
    Bytes got = binding(0x06, ids.data(), 128 * 4);
    // Header 4, name 5, tag and length 2, then 127 content octets: the first two arcs 1.1 merge
    // into 0x29, and the other 126 ones take one octet each.
    ASSERT_EQ(got.size(), 4u + 5u + 2u + 127u);
    EXPECT_EQ(got[9], 0x06);
    EXPECT_EQ(got[10], 127);
    EXPECT_EQ(got[11], 0x29);  // 1.1
}

TEST(SnmpTrap, OtherValueKinds)
{
    uint8_t const text[] = {'a', 'b', 'c'};
    EXPECT_EQ(hex(binding(0x04, text, 3)), hex(expected_binding({0x04, 0x03, 'a', 'b', 'c'})));
    // A null value with a length writes that many zero octets rather than being refused.
    EXPECT_EQ(hex(binding(0x04, nullptr, 3)), hex(expected_binding({0x04, 0x03, 0x00, 0x00, 0x00})));
    uint8_t const address[] = {10, 0, 0, 1};
    EXPECT_EQ(hex(binding(0x40, address, 4)), hex(expected_binding({0x40, 0x04, 10, 0, 0, 1})));
    EXPECT_EQ(hex(binding(0x44, text, 2)), hex(expected_binding({0x44, 0x02, 'a', 'b'})));
    EXPECT_EQ(hex(binding(0x45, text, 1)), hex(expected_binding({0x45, 0x01, 'a'})));
    EXPECT_EQ(hex(binding(0x05, nullptr, 0)), hex(expected_binding({0x05, 0x00})));
    uint8_t const bits[] = {0x07, 0x80};
    // These octets go out as given; the encoder takes the caller's octets without checking their
    // content.
    EXPECT_EQ(hex(binding(0x03, bits, 2)), hex(expected_binding({0x03, 0x02, 0x07, 0x80})));
}

TEST(SnmpTrap, RefusedValues)
{
    int32_t i = 5;
    uint32_t u = 5;
    uint8_t bits[] = {0};
    EXPECT_TRUE(binding(0x03, bits, 0).empty());     // empty bit string
    EXPECT_TRUE(binding(0x03, nullptr, 1).empty());  // bit string without octets
    // Integer kinds need exactly four octets and a non-null pointer; anything else is refused.
    EXPECT_TRUE(binding(0x02, &i, 2).empty());       // integer not of 4 octets
    EXPECT_TRUE(binding(0x02, nullptr, 4).empty());
    EXPECT_TRUE(binding(0x41, &u, 8).empty());       // a 32-bit counter read as 8 octets
    EXPECT_TRUE(binding(0x41, nullptr, 4).empty());
    EXPECT_TRUE(binding(0x46, &u, 4).empty());       // Counter64 is not among the kinds
    EXPECT_TRUE(binding(0x30, &u, 4).empty());
    EXPECT_TRUE(binding(0x04, bits, -1).empty());
    EXPECT_TRUE(binding(0x06, nullptr, 8).empty());
}

TEST(SnmpTrap, StringLengthForms)
{
    std::vector<uint8_t> text(300, 'x');
    Bytes b200 = binding(0x04, text.data(), 200);
    ASSERT_EQ(b200.size(), 4u + 5u + 3u + 200u);
    // 200 is above 127, so the length takes the one-octet long form 81 C8; the binding length 0xD0
    // = 208 = 5 + 3 + 200.
    EXPECT_EQ(hex(Bytes(b200.begin(), b200.begin() + 12)), "30 82 00 D0 06 03 2B 06 01 04 81 C8 ");
    Bytes b300 = binding(0x04, text.data(), 300);
    ASSERT_EQ(b300.size(), 4u + 5u + 4u + 300u);
    // 300 is above 255 and needs 82 01 2C; the binding length 0x135 = 309 = 5 + 4 + 300.
    EXPECT_EQ(hex(Bytes(b300.begin(), b300.begin() + 13)), "30 82 01 35 06 03 2B 06 01 04 82 01 2C ");
}

// sysUpTime.0 = TimeTicks 12345 in a message of community "public" and request id 991873.
TEST(SnmpTrap, WholeMessage)
{
    auto s = begun();
    uint32_t const name[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    uint32_t ticks = 12345;
    ASSERT_EQ(trap_pack_add(s.get(), name, 9, 0x43, &ticks, 4), 0);
    // State runs 0 after init, 1 after begin, 2 after an add and 3 once finished.
    EXPECT_EQ(s->state, 2);
    ASSERT_EQ(trap_pack_end(s.get()), 0);
    EXPECT_EQ(s->state, 3);
    Bytes want{0x30, 0x82, 0x00, 0x30,                          // message
               0x02, 0x01, 0x01,                                // version 1 (v2c)
               0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c',        // community
               0xA7, 0x82, 0x00, 0x21,                          // SNMPv2-Trap-PDU
               0x02, 0x03, 0x0F, 0x22, 0x81,                    // request id 991873
               0x02, 0x01, 0x00, 0x02, 0x01, 0x00,              // error status, index
               0x30, 0x82, 0x00, 0x12,                          // bindings
               0x30, 0x82, 0x00, 0x0E,                          // one binding
               0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x03, 0x00,
               0x43, 0x02, 0x30, 0x39};
    EXPECT_EQ(hex(message(*s)), hex(want));
    // 52 is the outer length 0x30 = 48 plus the 4-octet outer header.
    EXPECT_EQ(s->length, 52);
    EXPECT_EQ(s->remaining, kTrapBufferSize - 52);
}

TEST(SnmpTrap, MessageWithoutBindings)
{
    auto s = begun();
    EXPECT_EQ(s->state, 1);
    ASSERT_EQ(trap_pack_end(s.get()), 0);
    Bytes m = message(*s);
    ASSERT_EQ(m.size(), 34u);
    EXPECT_EQ(hex(Bytes(m.end() - 4, m.end())), "30 82 00 00 ");
    // With no bindings the message is 34 octets: outer length 0x1E = 34 - 4, and the PDU length
    // 0x0F = 34 - 19, since the PDU header ends at octet 19.
    EXPECT_EQ(hex(Bytes(m.begin(), m.begin() + 4)), "30 82 00 1E ");
    EXPECT_EQ(hex(Bytes(m.begin() + 15, m.begin() + 19)), "A7 82 00 0F ");
}

TEST(SnmpTrap, RequestIdSequence)
{
    trap_session s{};
    snmp_session_seed(&s, 0);
    // Each init advances the id from the current seed, so a second init on the same session gives
    // the next id.
    ASSERT_EQ(trap_init(&s, "c"), 0);
    EXPECT_EQ(s.request_id, 991873);
    ASSERT_EQ(trap_init(&s, "c"), 0);
    EXPECT_EQ(s.request_id, 1288378715);  // (991873 * 850009 + 991873) mod 2^32, bit 31 off, odd
    // A negative seed whose successor is even still gives a positive, odd id.
    snmp_session_seed(&s, -1);
    ASSERT_EQ(trap_init(&s, "c"), 0);
    EXPECT_EQ(s.request_id, static_cast<int32_t>(((991873u - 850009u) & 0x7FFFFFFFu) | 1u));
    // Both calls accept a null session and return 0 rather than failing.
    EXPECT_EQ(snmp_session_seed(nullptr, 5), 0);
    EXPECT_EQ(trap_init(nullptr, "c"), 0);
}

TEST(SnmpTrap, InitPreparesEveryField)
{
    trap_session s;
    // Filling with 0xEE shows that init sets every field itself rather than relying on a zeroed
    // record.
    std::memset(&s, 0xEE, sizeof s);
    ASSERT_EQ(trap_init(&s, "public"), 0);
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.pdu_type, 0xA7);
    EXPECT_EQ(s.error_status, 0);
    EXPECT_EQ(s.error_index, 0);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.remaining, kTrapBufferSize);
    EXPECT_EQ(s.message_start, nullptr);
    EXPECT_STREQ(s.community, "public");
    EXPECT_EQ(s.community[sizeof s.community - 1], '\0');
    for (uint8_t o : s.buffer)
        ASSERT_EQ(o, 0);
}

TEST(SnmpTrap, CommunityCutTo31)
{
    std::string forty(40, 'k');
    // Position 30 is the last one kept, so the 'E' proves the cut falls after 31 characters.
    forty[30] = 'E';
    auto s = begun(forty.c_str());
    EXPECT_EQ(std::string(s->community), forty.substr(0, 31));
    ASSERT_EQ(trap_pack_end(s.get()), 0);
    // The outer header (4) and the version (3) come first, so the community tag sits at 7, its
    // length at 8 and its last character at 8 + 31.
    EXPECT_EQ(s->buffer[7], 0x04);
    EXPECT_EQ(s->buffer[8], 31);
    EXPECT_EQ(s->buffer[8 + 31], 'E');

    // The default is cut the same way.
    trap_default_community(forty.c_str());
    auto d = begun(nullptr);
    EXPECT_EQ(std::string(d->community), forty.substr(0, 31));
    // The default is shared by the whole process: each test that changes it puts "wobble" back,
    // which DefaultCommunityIsASetting expects to find.
    trap_default_community("wobble");
}

TEST(SnmpTrap, DefaultCommunityIsASetting)
{
    trap_session s{};
    EXPECT_EQ(trap_init(&s, nullptr), 0);  // the delivered default
    EXPECT_STREQ(s.community, "wobble");

    trap_default_community("configured");
    EXPECT_EQ(trap_init(&s, nullptr), 0);
    EXPECT_STREQ(s.community, "configured");
    EXPECT_EQ(trap_pack_begin(&s), 0);
    EXPECT_EQ(trap_init(&s, "given"), 0);  // a given community still wins
    EXPECT_STREQ(s.community, "given");
    trap_default_community(nullptr);  // none at all: a community must then be given
    // With no default set, a null community fails init, and the session then refuses every later
    // step.
    EXPECT_EQ(trap_init(&s, nullptr), -1);
    EXPECT_EQ(trap_pack_begin(&s), -1);
    EXPECT_EQ(trap_pack_end(&s), -1);
    trap_default_community("wobble");
}

TEST(SnmpTrap, StepsOutOfOrderAreRefused)
{
    uint32_t u = 1;
    trap_session s{};
    ASSERT_EQ(trap_init(&s, "public"), 0);
    // Steps must run init, begin, adds and end in that order; each step out of turn returns -1 and
    // leaves the session as it was.
    EXPECT_EQ(trap_pack_add(&s, kOid1361, 4, 0x41, &u, 4), -1);  // before the header
    EXPECT_EQ(trap_pack_end(&s), -1);
    ASSERT_EQ(trap_pack_begin(&s), 0);
    EXPECT_EQ(trap_pack_begin(&s), -1);
    ASSERT_EQ(trap_pack_add(&s, kOid1361, 4, 0x41, &u, 4), 0);
    ASSERT_EQ(trap_pack_end(&s), 0);
    EXPECT_EQ(trap_pack_add(&s, kOid1361, 4, 0x41, &u, 4), -1);  // finished
    EXPECT_EQ(trap_pack_end(&s), -1);
    EXPECT_EQ(trap_pack_begin(&s), -1);
    // A new init makes a finished session usable again.
    ASSERT_EQ(trap_init(&s, "public"), 0);
    EXPECT_EQ(trap_pack_begin(&s), 0);
    EXPECT_EQ(trap_pack_begin(nullptr), -1);
    EXPECT_EQ(trap_pack_add(nullptr, kOid1361, 4, 0x41, &u, 4), -1);
    EXPECT_EQ(trap_pack_end(nullptr), -1);
}

TEST(SnmpTrap, FailedStepCannotBeFinished)
{
    uint32_t u = 1;
    auto s = begun();
    // An unknown kind clears the cursor. After that, even a valid add and the end are refused, and
    // the length stays 0.
    EXPECT_EQ(trap_pack_add(s.get(), kOid1361, 4, 0x99, &u, 4), -1);
    EXPECT_EQ(s->cursor, nullptr);
    EXPECT_EQ(trap_pack_add(s.get(), kOid1361, 4, 0x41, &u, 4), -1);
    EXPECT_EQ(trap_pack_end(s.get()), -1);
    EXPECT_EQ(s->length, 0);
}

// The header of a "public" message with request id 991873 takes 34 octets, and a binding of
// 1.3.6.1 with a string of n octets (n above 255) takes 4 + 5 + 4 + n.
TEST(SnmpTrap, BufferFilledExactlyAndNoFurther)
{
    std::vector<uint8_t> text(kTrapBufferSize, 'z');
    // The header takes 34 octets, and a binding with a 2001-octet string takes 4 + 5 + 4 + 2001 =
    // 2014, so the message is exactly 2048; its outer length 0x07FC = 2044.
    auto s = begun();
    ASSERT_EQ(s->remaining, kTrapBufferSize - 34);
    ASSERT_EQ(trap_pack_add(s.get(), kOid1361, 4, 0x04, text.data(), 2001), 0);
    EXPECT_EQ(s->remaining, 0u);
    ASSERT_EQ(trap_pack_end(s.get()), 0);
    EXPECT_EQ(s->length, static_cast<int32_t>(kTrapBufferSize));
    EXPECT_EQ(hex(Bytes(s->buffer, s->buffer + 4)), "30 82 07 FC ");

    auto t = begun();
    // One more octet does not fit; the refusal leaves remaining within the buffer, and the message
    // cannot be finished.
    EXPECT_EQ(trap_pack_add(t.get(), kOid1361, 4, 0x04, text.data(), 2002), -1);
    EXPECT_LE(t->remaining, kTrapBufferSize);
    EXPECT_EQ(trap_pack_end(t.get()), -1);
}

TEST(SnmpTrap, BindingsUntilFull)
{
    std::vector<uint8_t> text(100, 'q');
    auto s = begun();
    int added = 0;
    // Each binding takes 4 + 5 + 2 + 100 = 111, so 18 fit in 2014 octets (1998), leaving 16.
    while (trap_pack_add(s.get(), kOid1361, 4, 0x04, text.data(), 100) == 0)
        ++added;
    EXPECT_EQ(added, (2048 - 34) / 111);
    EXPECT_LT(s->remaining, 111u);
    // The add that did not fit ruins the session, so even the 18 bindings that fit cannot be
    // finished.
    EXPECT_EQ(trap_pack_end(s.get()), -1);
}

TEST(SnmpTrap, CopiedRecordIsNotFinishedIntoTheOriginal)
{
    auto s = begun();
    // A copy of a begun session refuses to add or finish, while the original still finishes.
    auto copy = std::make_unique<trap_session>(*s);
    uint32_t u = 1;
    EXPECT_EQ(trap_pack_add(copy.get(), kOid1361, 4, 0x41, &u, 4), -1);
    EXPECT_EQ(trap_pack_end(copy.get()), -1);
    EXPECT_EQ(trap_pack_end(s.get()), 0);
}

struct ParseCase {
    char const* text;
    int max;
    // The count returned: the number of arcs stored, 0 for a null argument or max of 0 or less,
    // and -1 for refused text.
    int result;
    std::vector<uint32_t> stored;
};

void PrintTo(ParseCase const& c, std::ostream* os) { *os << '"' << c.text << "\" max " << c.max; }

// The text as a test name, a dot written '_' and every other character that is no letter or
// digit spelled out, so that no two texts share a name; then the maximum.
std::string parseName(ParseCase const& c)
{
    std::string name;
    for (char const ch : std::string(c.text)) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
        else if (ch == '.')
            name += '_';
        else if (ch == ' ')
            name += "Blank";
        else if (ch == '-')
            name += "Minus";
        else if (ch == '+')
            name += "Plus";
        else if (ch == ',')
            name += "Comma";
        else
            name += "Char" + std::to_string(static_cast<unsigned char>(ch));
    }
    // E.g. text "1.3.6" with max -2 gives "1_3_6_max" followed by testName of "-2"; empty text
    // becomes "Empty".
    return (name.empty() ? "Empty" : name) + "_max" + testsupport::testName(std::to_string(c.max));
}

class ParseOid : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOid, StoresOrRefuses)
{
    // Slots prefilled with a marker show exactly which ones were written; a refused text must
    // leave all eight untouched.
    std::vector<uint32_t> out(8, 0xDEADBEEF);
    auto const& c = GetParam();
    EXPECT_EQ(parse_oid(out.data(), c.max, c.text), c.result);
    std::vector<uint32_t> want = c.stored;
    want.resize(8, 0xDEADBEEF);
    EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(
    SnmpTrap, ParseOid,
    ::testing::Values(ParseCase{"1.3.6.1.4", 3, 3, {1, 3, 6}}, ParseCase{"1.3.6.1.4", 8, 5, {1, 3, 6, 1, 4}},
                      ParseCase{".1.3.6", 8, 3, {1, 3, 6}}, ParseCase{"0", 8, 1, {0}},
                      ParseCase{"1.3.007", 8, 3, {1, 3, 7}},
                      ParseCase{"1.3.4294967295", 8, 3, {1, 3, 4294967295u}},
                      ParseCase{"1.3.4294967296", 8, -1, {}}, ParseCase{"1.3.99999999999999999999", 8, -1, {}},
                      ParseCase{"1.3.6.1.4294967296", 2, -1, {}},  // checked beyond max too
                      ParseCase{"1..3", 8, -1, {}}, ParseCase{"1.3.", 8, -1, {}}, ParseCase{"..1", 8, -1, {}},
                      ParseCase{"", 8, -1, {}}, ParseCase{".", 8, -1, {}}, ParseCase{"a.b", 8, -1, {}},
                      ParseCase{"1.3.x", 8, -1, {}}, ParseCase{"1.3.6x", 8, -1, {}}, ParseCase{"-1.3", 8, -1, {}},
                      ParseCase{"1.-3", 8, -1, {}}, ParseCase{"+1.3", 8, -1, {}}, ParseCase{" 1.3", 8, -1, {}},
                      ParseCase{"1.3 ", 8, -1, {}}, ParseCase{"1,3", 8, -1, {}}, ParseCase{"0x10", 8, -1, {}},
                      ParseCase{"1.3.6", 0, 0, {}}, ParseCase{"1.3.6", -2, 0, {}}),
    [](auto const& info) { return parseName(info.param); });

TEST(SnmpTrap, ParseOidNullArguments)
{
    uint32_t out[2] = {7, 7};
    // A null output or a null text returns 0 and writes nothing.
    EXPECT_EQ(parse_oid(nullptr, 2, "1.3"), 0);
    EXPECT_EQ(parse_oid(out, 2, nullptr), 0);
    EXPECT_EQ(out[0], 7u);
}

// A long text is read whole, not cut after some characters into a different OID.
TEST(SnmpTrap, ParseOidLongText)
{
    std::string text = "1.3.6.1.4.1";
    std::vector<uint32_t> want{1, 3, 6, 1, 4, 1};
    for (uint32_t i = 0; i < 60; ++i) {
        // 60 ten-digit arcs push the text past 600 characters, and every arc must come back whole.
        text += "." + std::to_string(4000000000u + i);
        want.push_back(4000000000u + i);
    }
    ASSERT_GT(text.size(), 600u);
    std::vector<uint32_t> out(128, 0);
    ASSERT_EQ(parse_oid(out.data(), 128, text.c_str()), static_cast<int>(want.size()));
    out.resize(want.size());
    EXPECT_EQ(out, want);
    // A trailing dot after the long text is still refused.
    EXPECT_EQ(parse_oid(out.data(), 128, (text + ".").c_str()), -1);
}

uint64_t boot_hundredths()
{
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    // Hundredths of a second, the TimeTicks unit, from the boot clock, which get_uptime is
    // expected to follow.
    return static_cast<uint64_t>(t.tv_sec) * 100 + static_cast<uint64_t>(t.tv_nsec) / 10000000;
}

TEST(SnmpTrap, UptimeFollowsTheBootClock)
{
    uint64_t before = boot_hundredths();
    uint32_t first = get_uptime();
    uint32_t second = get_uptime();
    uint64_t after = boot_hundredths();
    // Both bounds are cut to 32 bits like the uptime, so the checks compare the same low bits.
    EXPECT_LE(static_cast<uint32_t>(before), first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, static_cast<uint32_t>(after));
}

// ------------------------------------------------------------ decoded by tshark

bool inCI()
{
    // Only CI set to "true" makes a missing tshark a failure; anywhere else the test is skipped.
    char const* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

void put16(std::string& out, unsigned v)
{
    // Network order, high octet first, as the IPv4 and UDP headers need.
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

void put32le(std::string& out, uint32_t v)
{
    // Low octet first: the pcap headers are written little-endian, and the magic number at the
    // start tells readers so.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// One capture file (link type raw IPv4) with the message in a UDP datagram to port 162.
std::string trap_capture(Bytes const& payload)
{
    std::string ip;
    // The IPv4 total length counts the 20-octet header, the 8-octet UDP header and the message.
    unsigned total = 20 + 8 + static_cast<unsigned>(payload.size());
    ip += "\x45";
    ip += '\0';
    put16(ip, total);
    put16(ip, 1);
    put16(ip, 0);
    ip += '\x40';
    ip += '\x11';
    // The checksum is summed with this field at zero, then written in.
    put16(ip, 0);  // checksum, below
    ip += std::string("\x7F\x00\x00\x01\x7F\x00\x00\x01", 8);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
    // Ones' complement sum: carries are folded back into 16 bits before the result is inverted.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<char>(~sum >> 8);
    ip[11] = static_cast<char>(~sum);
    put16(ip, 40000);
    put16(ip, 162);
    put16(ip, 8 + static_cast<unsigned>(payload.size()));
    // A UDP checksum of 0 means none, so the payload needs no sum.
    put16(ip, 0);  // no UDP checksum
    ip.append(payload.begin(), payload.end());

    std::string file;
    put32le(file, 0xA1B2C3D4);
    file += std::string("\x02\x00\x04\x00", 4);
    put32le(file, 0);
    put32le(file, 0);
    // Snap length 65535 and link type raw IPv4, so the record starts with the IP header itself.
    put32le(file, 65535);
    put32le(file, 101);  // LINKTYPE_RAW
    put32le(file, 1700000000);
    put32le(file, 0);
    // Captured and original lengths are equal: the whole datagram is stored.
    put32le(file, static_cast<uint32_t>(ip.size()));
    put32le(file, static_cast<uint32_t>(ip.size()));
    return file + ip;
}

std::string run(std::string const& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // A failed popen returns an empty string, which callers read as "no output".
    if (!p)
        return out;
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    // The command's exit status is ignored; only its output counts.
    pclose(p);
    return out;
}

TEST(SnmpTrap, DecodedByTshark)
{
    // An empty answer means no tshark on the PATH.
    if (run("command -v tshark").empty()) {
        if (inCI())
            FAIL() << "tshark is missing (scripts/setup.sh installs it)";
        GTEST_SKIP() << "tshark is not installed here (scripts/setup.sh installs it)";
    }
    trap_session s{};
    snmp_session_seed(&s, 0x1234);
    ASSERT_EQ(trap_init(&s, "gw-traps"), 0);
    ASSERT_EQ(trap_pack_begin(&s), 0);
    uint32_t name[16];
    auto add = [&](char const* oid, int type, void const* value, int length) {
        int n = parse_oid(name, 16, oid);
        ASSERT_GT(n, 0) << oid;
        ASSERT_EQ(trap_pack_add(&s, name, n, type, value, length), 0) << oid;
    };
    // The bindings cover the largest TimeTicks, an OID value, a negative integer, a counter with
    // its top bit set, a gauge needing a leading zero, a string, an address, and a name whose arc
    // is 2^32-1.
    uint32_t ticks = 4294967295u;
    add("1.3.6.1.2.1.1.3.0", 0x43, &ticks, 4);
    uint32_t trap_oid[16];
    int trap_n = parse_oid(trap_oid, 16, "1.3.6.1.6.3.1.1.5.3");
    // An OID value is given in octets, four per subidentifier.
    add("1.3.6.1.6.3.1.1.4.1.0", 0x06, trap_oid, trap_n * 4);
    int32_t index = -129;
    add("1.3.6.1.2.1.2.2.1.1.7", 0x02, &index, 4);
    uint32_t counter = 0x80000000u;
    add("1.3.6.1.2.1.2.2.1.10.7", 0x41, &counter, 4);
    uint32_t gauge = 128;
    add("1.3.6.1.2.1.2.2.1.5.7", 0x42, &gauge, 4);
    add("1.3.6.1.2.1.2.2.1.2.7", 0x04, "eth0", 4);
    uint8_t const address[] = {192, 168, 1, 20};
    add("1.3.6.1.2.1.4.20.1.1.192.168.1.20", 0x40, address, 4);
    add("1.3.6.1.4.1.4294967295.1", 0x05, nullptr, 0);
    ASSERT_EQ(trap_pack_end(&s), 0);

    char dir[] = "/tmp/snmp_trap_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/trap.pcap";
    {
        std::ofstream f(path, std::ios::binary);
        std::string capture = trap_capture(message(s));
        f.write(capture.data(), static_cast<std::streamsize>(capture.size()));
    }
    std::string fields = run(
        "tshark -n -r " + path +
        " -T fields -E separator='|' -E occurrence=a -E aggregator=',' -e snmp.version -e snmp.community"
        " -e snmp.data -e snmp.request_id -e snmp.error_status -e snmp.error_index -e snmp.name"
        " -e snmp.value.timeticks -e snmp.value.oid -e snmp.value.int -e snmp.value.counter"
        " -e snmp.value.g32 -e snmp.value.octets -e snmp.value.ipv4 -e _ws.malformed -e _ws.expert 2>/dev/null");
    std::string full = run("tshark -n -r " + path + " -V 2>/dev/null");
    // The capture and its directory are removed before any check, so failed checks leave nothing
    // behind.
    std::remove(path.c_str());
    rmdir(dir);

    std::vector<std::string> got;
    // Only the first line is read, since the capture holds one packet.
    std::stringstream line(fields.substr(0, fields.find('\n')));
    for (std::string f; std::getline(line, f, '|');)
        got.push_back(f);
    // Missing trailing fields become empty strings rather than out-of-range reads.
    got.resize(16);
    EXPECT_EQ(got[0], "1") << fields;  // v2c
    EXPECT_EQ(got[1], "gw-traps");
    EXPECT_EQ(got[2], "7");  // snmpV2-trap
    EXPECT_EQ(got[3], std::to_string(s.request_id));
    EXPECT_EQ(got[4], "0");
    EXPECT_EQ(got[5], "0");
    EXPECT_EQ(got[6],
              "1.3.6.1.2.1.1.3.0,1.3.6.1.6.3.1.1.4.1.0,1.3.6.1.2.1.2.2.1.1.7,1.3.6.1.2.1.2.2.1.10.7,"
              "1.3.6.1.2.1.2.2.1.5.7,1.3.6.1.2.1.2.2.1.2.7,1.3.6.1.2.1.4.20.1.1.192.168.1.20,"
              "1.3.6.1.4.1.4294967295.1");
    EXPECT_EQ(got[7], "4294967295");
    EXPECT_EQ(got[8], "1.3.6.1.6.3.1.1.5.3");
    EXPECT_EQ(got[9], "-129");
    EXPECT_EQ(got[10], "2147483648");
    EXPECT_EQ(got[11], "128");
    EXPECT_EQ(got[12], "65746830");  // "eth0"
    EXPECT_EQ(got[13], "192.168.1.20");
    // _ws.malformed and _ws.expert are empty only if the dissector found nothing to flag.
    EXPECT_EQ(got[14], "");  // nothing malformed
    EXPECT_EQ(got[15], "");  // no expert notes
    EXPECT_NE(full.find("snmpV2-trap"), std::string::npos) << full;
}

}  // namespace
