// BIT STRING, OCTET STRING, the character strings and BMPString.
#include "asn1/strings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ASN1;

namespace {

using Octets = std::vector<unsigned char>;

// Sets the size first, then replaces the octets wholesale; bits past the size in the last octet
// are ignored by indexing.
BIT_STRING bits(unsigned size, Octets octets) {
  BIT_STRING value(&BIT_STRING::theInfo);
  value.resize(size);
  value.getData() = std::move(octets);
  return value;
}

TEST(BitString, ResizeKeepsBitsAndAddsClearOnes) {
  BIT_STRING value(&BIT_STRING::theInfo);
  EXPECT_EQ(value.size(), 0u);
  EXPECT_TRUE(value.getData().empty());
  // Growing to 9 bits adds two clear octets; reading bit 9, past the size, gives false.
  value.resize(9);
  EXPECT_EQ(value.getData(), (Octets{0, 0}));
  EXPECT_FALSE(value[8]);
  EXPECT_FALSE(value[9]);

  value.getData() = {0xFF, 0x80};
  EXPECT_TRUE(value[0]);
  EXPECT_TRUE(value[8]);
  EXPECT_FALSE(value[9]);  // beyond the size, though set in the octet
  // Shrinking to 3 bits drops the second octet and clears the unused low bits of the first, 0xFF
  // becoming 0xE0.
  value.resize(3);
  EXPECT_EQ(value.getData(), (Octets{0xE0}));
  // Growing again appends a zero octet and does not bring back the cleared bits.
  value.resize(16);
  EXPECT_EQ(value.getData(), (Octets{0xE0, 0x00}));
  EXPECT_FALSE(value[3]);
}

TEST(BitString, Compare) {
  // Equal leading bits with sizes 9 and 10: the shorter string orders first, -1.
  EXPECT_EQ(bits(9, {0xA0, 0x00}).compare(bits(10, {0xA0, 0x00})), -1);
  // Bit 0 is the high bit of the first octet, so 0x80 has it set and orders after 0x40.
  EXPECT_GT(bits(2, {0x80}).compare(bits(2, {0x40})), 0);
  EXPECT_EQ(bits(8, {0xF0}).compare(bits(8, {0xF0})), 0);
  EXPECT_LT(bits(8, {0x0F}).compare(bits(8, {0x80})), 0);  // the first differing bit decides
  BIT_STRING original = bits(12, {0xAB, 0xC0});
  std::unique_ptr<AbstractData> copy(original.clone());
  EXPECT_TRUE(*copy == original);
  // Shrinking the original changes its size, so the clone no longer matches.
  original.resize(4);
  EXPECT_TRUE(*copy != original);
}

TEST(OctetString, ConstructionAndConversion) {
  // Count and fill octet: three copies of 0x41.
  OCTET_STRING three(3, 0x41, &OCTET_STRING::theInfo);
  EXPECT_EQ(static_cast<std::string>(three), "AAA");
  // A default OCTET STRING uses the unconstrained OCTET_STRING record.
  OCTET_STRING empty;
  EXPECT_EQ(empty.info(), &OCTET_STRING::theInfo);
  EXPECT_EQ(static_cast<std::string>(empty), "");
  const std::vector<char> raw = {'a', '\0', 'b'};
  // Built from a char vector the value keeps the embedded zero, and conversion to std::string
  // carries all three octets.
  OCTET_STRING withZero(raw, &OCTET_STRING::theInfo);
  EXPECT_EQ(static_cast<std::string>(withZero), std::string("a\0b", 3));
  empty = raw;
  EXPECT_EQ(empty.size(), 3u);
  EXPECT_TRUE(empty == withZero);
}

TEST(OctetString, CompareUnsignedOctetsAndKeepRecordOnAssignment) {
  // A size constraint of 1..8, in the order header, constraint type, lower limit, upper limit.
  static constexpr ConstrainedObject::InfoType Sized = {{&OCTET_STRING::create, 4}, Bounded, 1, 8};
  OCTET_STRING high(1, 0x80, &OCTET_STRING::theInfo), low(1, 0x7F, &Sized);
  // The octets compare as unsigned, so 0x80 orders after 0x7F.
  EXPECT_GT(high.compare(low), 0);
  EXPECT_EQ(OCTET_STRING(std::vector<char>{'a'}, &Sized)
                .compare(OCTET_STRING(std::vector<char>{'a', 'b'}, &Sized)),
            -1);
  // Assignment copies the octets but low keeps its Sized record, and its clone carries that record
  // too.
  low = high;
  EXPECT_TRUE(low == high);
  EXPECT_EQ(low.info(), &Sized);
  EXPECT_EQ(low.getUpperLimit(), 8u);
  std::unique_ptr<AbstractData> copy(low.clone());
  EXPECT_EQ(copy->info(), &Sized);
  EXPECT_TRUE(*copy == high);
}

TEST(CharacterStrings, RecordsAndTables) {
  const struct {
    const AbstractString::InfoType* info;
    const unsigned char* table;
    unsigned size, canonical, unaligned, aligned;
    unsigned char first, last;
  } cases[] = {
      {&NumericString::theInfo, NumericStringSet, 11, 4, 4, 4, ' ', '9'},
      {&PrintableString::theInfo, PrintableStringSet, 74, 7, 7, 8, ' ', 'z'},
      {&VisibleString::theInfo, VisibleStringSet, 95, 7, 7, 8, 32, 126},
      {&IA5String::theInfo, IA5StringSet, 128, 7, 7, 8, 0, 127},
      {&GeneralString::theInfo, GeneralStringSet, 256, 8, 8, 8, 0, 255},
  };
  // Canonical bits is CountBits of the set size, so 74 characters need 7 bits; the aligned width
  // rounds up to a power of two, 7 to 8, and every table must be strictly ascending.
  for (const auto& c : cases) {
    AbstractString value(c.info);
    EXPECT_EQ(value.getCharacterSet(), c.table);
    EXPECT_EQ(value.getCharacterSetSize(), c.size);
    EXPECT_EQ(value.getCanonicalSetBits(), c.canonical);
    EXPECT_EQ(value.getNumBits(false), c.unaligned);
    EXPECT_EQ(value.getNumBits(true), c.aligned);
    EXPECT_FALSE(value.constrained());
    EXPECT_EQ(c.table[0], c.first);
    EXPECT_EQ(c.table[c.size - 1], c.last);
    for (unsigned i = 1; i < c.size; ++i) EXPECT_LT(c.table[i - 1], c.table[i]);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(PrintableStringSet), 74),
            " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

TEST(CharacterStrings, ValuesCompareAsUnsignedOctets) {
  AbstractString a(&IA5String::theInfo, "abc"), b(&IA5String::theInfo, std::string("abd"));
  EXPECT_LT(a.compare(b), 0);
  EXPECT_TRUE(a != b);
  // The octet 0xE9 is 233 as unsigned and so orders after z.
  AbstractString high(&GeneralString::theInfo, "\xE9"), low(&GeneralString::theInfo, "z");
  EXPECT_GT(high.compare(low), 0);
  AbstractString prefix(&IA5String::theInfo, "ab");
  EXPECT_LT(prefix.compare(a), 0);
  // A null C string builds an empty value.
  AbstractString none(&IA5String::theInfo, static_cast<const char*>(nullptr));
  EXPECT_TRUE(none.empty());
}

TEST(CharacterStrings, Ia5StringTextAndCopy) {
  static constexpr AbstractString::InfoType Name = {
      {{&AbstractString::create, 22}, Bounded, 1, 64}, IA5StringSet, 128, 7, 7, 8};
  IA5String name("gateway", &Name);
  EXPECT_EQ(static_cast<const std::string&>(name), "gateway");
  name = std::string("pbx");
  EXPECT_EQ(static_cast<const std::string&>(name), "pbx");
  EXPECT_EQ(name.getLowerLimit(), 1);
  EXPECT_EQ(name.getUpperLimit(), 64u);
  name.assign("x");
  EXPECT_EQ(name.size(), 1u);

  std::unique_ptr<AbstractData> copy(name.clone());
  EXPECT_NE(dynamic_cast<AbstractString*>(copy.get()), nullptr);
  EXPECT_EQ(copy->info(), &Name);
  EXPECT_TRUE(*copy == name);
  IA5String other("other", &IA5String::theInfo);
  // Assignment takes the text but other keeps its own unconstrained record.
  other = name;
  EXPECT_EQ(other.info(), &IA5String::theInfo);
  EXPECT_TRUE(other == name);
}

TEST(BmpString, RecordAndValues) {
  BMPString value;
  EXPECT_EQ(value.info(), &BMPString::theInfo);
  EXPECT_EQ(value.getFirstChar(), 0u);
  EXPECT_EQ(value.getLastChar(), 65535u);
  EXPECT_EQ(value.getNumBits(true), 16u);
  EXPECT_EQ(value.getNumBits(false), 16u);
  // With a count, assign takes just the first two wide characters.
  value.assign(L"\x0141\x0042xyz", 2);
  EXPECT_EQ(value.size(), 2u);
  EXPECT_EQ(value[0], L'\x0141');
  BMPString other(L"\x0141\x0043", &BMPString::theInfo);
  // The values differ first at the second character, 0x42 against 0x43.
  EXPECT_LT(value.compare(other), 0);
  BMPString same(std::wstring(L"\x0141\x0042"), &BMPString::theInfo);
  EXPECT_TRUE(value == same);
  std::unique_ptr<AbstractData> copy(other.clone());
  EXPECT_TRUE(*copy == other);
  EXPECT_TRUE(*copy != value);
}

}  // namespace
