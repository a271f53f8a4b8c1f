// Aligned PER encoder: the exact octets of every kind and constraint form, the primitives,
// and the values it refuses.
#include "asn1/per.h"

#include "per_examples.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace records;

namespace {

// Each example from perExamples is built and encoded; encodeHex gives the octets as spaced hex, or
// "fails" when the encoder refuses, as the Refuses cases rely on.
class Encodes : public ::testing::TestWithParam<Example> {};

TEST_P(Encodes, ToExactOctets) {
  const Example& example = GetParam();
  EXPECT_EQ(encodeHex(*example.make()), example.hex);
}

INSTANTIATE_TEST_SUITE_P(Examples, Encodes, ::testing::ValuesIn(perExamples()),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.name);
                         });

// Primitives, each written into a fresh encoder.
struct Primitive {
  const char* name;
  // Runs against a fresh encoder; its answer decides whether the output or the word "fails" is
  // compared.
  std::function<bool(PEREncoder&)> write;
  const char* hex;  // "fails" when the write must answer false
};

void PrintTo(const Primitive& c, std::ostream* os) { *os << c.name; }

class WritesPrimitive : public ::testing::TestWithParam<Primitive> {};

TEST_P(WritesPrimitive, ToExactOctets) {
  std::vector<char> out;
  PEREncoder encoder(out);
  const bool ok = GetParam().write(encoder);
  // On a refused write the octets are not compared at all, only the word "fails" against the
  // expected text.
  EXPECT_EQ(ok ? hex(out) : std::string("fails"), GetParam().hex);
}

// An upper bound far above any length written here, so each length goes out in the general form
// rather than as a number within a constrained range.
constexpr unsigned NoBound = 0x7FFFFFFFu;

// Lengths trace as follows: 127 fits one octet, 7F; 200 takes the two-octet form whose top bits
// are 10, so 0x8000 plus 200 gives 80 C8; 9000 is 0x2328, giving A3 28; 16383 is 0x3FFF, giving BF
// FF, the largest this form holds; 16384 would need fragments, which the encoder refuses.
INSTANTIATE_TEST_SUITE_P(
    Primitives, WritesPrimitive,
    ::testing::Values(
        Primitive{"GeneralLength127", [](PEREncoder& e) { return e.encodeLength(127, 0, NoBound); },
                  "7F"},
        Primitive{"GeneralLength200", [](PEREncoder& e) { return e.encodeLength(200, 0, NoBound); },
                  "80 C8"},
        Primitive{"GeneralLength9000",
                  [](PEREncoder& e) { return e.encodeLength(9000, 0, NoBound); }, "A3 28"},
        Primitive{"GeneralLength16383",
                  [](PEREncoder& e) { return e.encodeLength(16383, 0, NoBound); }, "BF FF"},
        // The fragmented form is not written.
        Primitive{"GeneralLength16384",
                  [](PEREncoder& e) { return e.encodeLength(16384, 0, NoBound); }, "fails"},
        Primitive{"LengthOutsideRange", [](PEREncoder& e) { return e.encodeLength(5, 6, 9); },
                  "fails"},
        Primitive{"SmallNumber5",
                  [](PEREncoder& e) {
                    // 5 fits the short form: a 0 bit, then six bits 000101, then padding, which
                    // gives 00001010, or 0A.
                    e.encodeSmallUnsigned(5);
                    return true;
                  },
                  "0A"},
        Primitive{"SmallNumber70",
                  [](PEREncoder& e) {
                    // 70 is above 63, so the encoder writes a 1 bit, then a one-octet length 01 on
                    // the next octet boundary, then the value octet 46.
                    e.encodeSmallUnsigned(70);
                    return true;
                  },
                  "80 01 46"},
        Primitive{"BitsMostSignificantFirst",
                  [](PEREncoder& e) {
                    // 5 in three bits is 101 and the next bit adds a 1, so the bits 1011 are
                    // padded out to B0.
                    e.encodeMultiBit(5, 3);
                    e.encodeSingleBit(true);
                    // A write of zero bits adds nothing, whatever value it is given.
                    e.encodeMultiBit(0xFFFFFFFFu, 0);
                    return true;
                  },
                  "B0"},
        Primitive{"EmptyBlockDoesNotAlign",
                  [](PEREncoder& e) {
                    e.encodeSingleBit(true);
                    // A zero-length block does not move to an octet boundary, so the next bit
                    // follows at once: 11 padded gives C0.
                    e.encodeBlock("x", 0);
                    e.encodeSingleBit(true);
                    return true;
                  },
                  "C0"},
        Primitive{"BlockAligns",
                  [](PEREncoder& e) {
                    e.encodeSingleBit(true);
                    // After one bit the block first pads out to the octet boundary, giving 80, and
                    // then its octets 01 02 follow unchanged.
                    e.encodeBlock("\x01\x02", 2);
                    return true;
                  },
                  "80 01 02"},
        Primitive{"OutsideRangeWritesNothing",
                  [](PEREncoder& e) {
                    e.encodeSingleBit(true);
                    // 8 is outside 0..7 and adds no bits; 7 then takes three bits 111 after the
                    // leading 1, so 1111 is padded to F0. Any bits left behind by the refused
                    // write would change that octet.
                    return !e.encodeUnsigned(8, 0, 7) && e.encodeUnsigned(7, 0, 7);
                  },
                  "F0"}),
    [](const ::testing::TestParamInfo<Primitive>& info) { return std::string(info.param.name); });

// Values the encoder refuses.
struct Refused {
  const char* name;
  Make make;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class Refuses : public ::testing::TestWithParam<Refused> {};

// Every case below must make the encoder answer false, which encodeHex reports as "fails".
TEST_P(Refuses, Value) { EXPECT_EQ(encodeHex(*GetParam().make()), "fails"); }

Value longOid() {
  Value value = oid({1, 2});
  // Each 0xFFFFFFFF arc needs five base-128 octets, so the sixty of them plus one octet for the
  // first two arcs 1.2 make 301 content octets.
  for (int i = 0; i < 60; ++i) static_cast<OBJECT_IDENTIFIER&>(*value).append(0xFFFFFFFFu);
  return value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, Refuses,
    ::testing::Values(
        Refused{"AboveFixedRange", [] { return integer(&Int0to1023, 1024); }},
        Refused{"AboveSignedRange", [] { return integer(&IntMinus128to127, 128); }},
        Refused{"BelowSignedRange", [] { return integer(&IntMinus128to127, -129); }},
        Refused{"OtherThanSingleValue", [] { return integer(&Int7to7, 8); }},
        Refused{"BelowLargeRange", [] { return integer(&Int112000to399975, 111999); }},
        Refused{"ChoiceWithoutSelection", [] { return make(&Ext3); }},
        Refused{"NegativeEnumerated", [] { return enumerated(&CallPriority, -1); }},
        Refused{"EnumeratedAboveMaximum", [] { return enumerated(&StandbyState, 17); }},
        Refused{"StringBelowSize", [] { return string(&Dname, ""); }},
        Refused{"StringAboveSize", [] { return string(&Dname, std::string(65, 'a')); }},
        Refused{"OctetsOfWrongSize", [] { return octetString(&Octets2, {1, 2, 3}); }},
        Refused{"EmptySizedSet", [] { return make(&SmallIntegerSet); }},
        Refused{"CharacterNotInAlphabet", [] { return string(&NumericString::theInfo, "1a"); }},
        Refused{"BmpCharacterBeyondField",
                [] { return Value(new BMPString(std::wstring(1, wchar_t(0x10000)),
                                                &BMPString::theInfo)); }},
        Refused{"LongObjectIdentifier", longOid},
        // first arcs that share no first subidentifier, and a lone arc, which has none
        Refused{"ObjectIdentifierFirstArc3", [] { return oid({3, 1}); }},
        Refused{"ObjectIdentifierArc0Then40", [] { return oid({0, 40}); }},
        Refused{"ObjectIdentifierArc1Then40", [] { return oid({1, 40, 1}); }},
        Refused{"ObjectIdentifierLargeFirstArc", [] { return oid({4294967295u, 0}); }},
        Refused{"ObjectIdentifierOneArc", [] { return oid({1}); }},
        Refused{"ObjectIdentifierOneArcAbove2", [] { return oid({5}); }},
        Refused{"ObjectIdentifierInAField",
                [] {
                  // The same bad identifier is refused when it sits in an optional field of the
                  // Kinds record, so the refusal comes up through the enclosing sequence.
                  Value value = make(&Kinds);
                  static_cast<OBJECT_IDENTIFIER&>(
                      *static_cast<SEQUENCE&>(*value).includeOptionalField(kOid, kOid)) =
                      static_cast<OBJECT_IDENTIFIER&>(*oid({1, 50}));
                  return value;
                }},
        Refused{"FailingValueInOpenType",
                [] { return choice(&Ext3, 3, [](AbstractData& v) { setInt(v, 200); }); }},
        Refused{"FailingElement", [] { return list(&MessageList, 1, [](AbstractData&) {}); }},
        Refused{"StringNeedingFragments",
                [] { return string(&IA5String::theInfo, std::string(16384, 'a')); }}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// 16383 is the longest length written without fragments: the two length octets BF FF, then one
// octet per character, 16385 octets in all.
TEST(PerEncoder, LongestUnfragmentedStringIsSent) {
  const std::string text(16383, 'a');
  std::vector<char> out;
  PEREncoder encoder(out);
  ASSERT_TRUE(string(&IA5String::theInfo, text)->accept(encoder));
  ASSERT_EQ(out.size(), 2u + text.size());
  EXPECT_EQ(hex({out[0], out[1]}), "BF FF");
}

// The encoder clears the vector it is given, reserves at least 256 octets and starts on an octet
// boundary.
TEST(PerEncoder, ConstructorEmptiesTheOutput) {
  std::vector<char> out = {1, 2, 3};
  PEREncoder encoder(out);
  EXPECT_TRUE(out.empty());
  EXPECT_GE(out.capacity(), 256u);
  EXPECT_TRUE(encoder.aligned());
}

// Additions the schema does not know (a decoded value may announce them) have no value to
// send; their bits go out clear, so the encoding never promises octets it does not hold.
TEST(PerEncoder, UnknownExtensionBitsGoOutClear) {
  Value onlyUnknown = numberType(1, 2);
  // The only addition present has no field in the schema, so the output is 14: the same octet as
  // 94 in the next case but with its top bit, the extension bit, clear.
  static_cast<SEQUENCE&>(*onlyUnknown).includeOptionalField(2, 4);  // addition 3, no field
  EXPECT_EQ(encodeHex(*onlyUnknown), "14");

  Value withKnown = numberType(1, 2);
  SEQUENCE& s = static_cast<SEQUENCE&>(*withKnown);
  // Making the known addition (field 0) present sets the extension bit and sends the additions;
  // the unknown one still adds no octets of its own.
  static_cast<BOOLEAN&>(*s.includeOptionalField(0, 2)) = true;
  s.includeOptionalField(2, 4);
  EXPECT_EQ(encodeHex(*withKnown), "94 0A 00 01 80");
}

// Octets received for an open type and never decoded are sent on unchanged.
TEST(PerEncoder, RawOpenTypeOctetsGoOutAsHeld) {
  // An open value with octets but no value object sends those octets after their length.
  OpenData open(nullptr, &OpenData::theInfo);
  open.grab(new std::vector<char>{'\xAB', '\xCD'});
  EXPECT_EQ(encodeHex(open), "02 AB CD");
  // An empty buffer sends a zero length and nothing after it.
  open.grab(new std::vector<char>);
  EXPECT_EQ(encodeHex(open), "00");
}

}  // namespace
