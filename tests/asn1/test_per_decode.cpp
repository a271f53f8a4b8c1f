// Aligned PER decoder: the encodings read back, the limits, input the schema does not
// describe, values outside their constraints, and truncated or hostile input.
#include "asn1/per.h"

#include "per_examples.h"
#include "per_roundtrip.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace records;

namespace {

// Decodes hex into a fresh value of `info`; null when the decode fails.
Value decodeHex(const void* info, const std::string& text) {
  const std::vector<char> input = octets(text);
  Value value = make(info);
  PERDecoder decoder(input.data(), input.data() + input.size(), nullptr);
  if (!value->accept(decoder)) return nullptr;
  return value;
}

int intOf(const Value& value) { return static_cast<INTEGER&>(*value).getValue(); }

class DecodesBack : public ::testing::TestWithParam<Example> {};

TEST_P(DecodesBack, ToAnEqualValue) {
  const Example& example = GetParam();
  const Value original = example.make();
  const Value decoded = decodeHex(original->info(), example.hex);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == *original);
}

INSTANTIATE_TEST_SUITE_P(Examples, DecodesBack, ::testing::ValuesIn(decodingBack(perExamples())),
                         [](const ::testing::TestParamInfo<Example>& info) {
                           return std::string(info.param.name);
                         });

// Inputs that must fail, each with the record it is read as.
struct Rejected {
  const char* name;
  const void* info;
  const char* hex;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class Rejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(Rejects, Input) { EXPECT_FALSE(decodeHex(GetParam().info, GetParam().hex)); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, Rejects,
    ::testing::Values(
        // Truncated input: a field that is not all there fails; it does not read as zero.
        Rejected{"RangeWithOneOctetLeft", &Int0to1023, "03"},
        Rejected{"BooleanAtEnd", &BOOLEAN::theInfo, ""},
        Rejected{"EmptyMessage", &Message, ""},
        Rejected{"UnconstrainedIntegerShort", &INTEGER::theInfo, "02 FF"},
        Rejected{"IntegerOfFiveOctets", &INTEGER::theInfo, "05 01 02 03 04 05"},
        Rejected{"SequenceOfShortElements", &IntegerList, "03 01 05 01 06"},
        Rejected{"ObjectIdentifierShort", &OBJECT_IDENTIFIER::theInfo, "03 2A 86"},
        Rejected{"ObjectIdentifierInsideArc", &OBJECT_IDENTIFIER::theInfo, "01 86"},
        Rejected{"OctetStringShort", &OCTET_STRING::theInfo, "03 01 02"},
        Rejected{"BitStringShort", &BIT_STRING::theInfo, "11 FF FF"},
        Rejected{"StringShort", &IA5String::theInfo, "03 61 62"},
        Rejected{"TimeShort", &GeneralizedTime::theInfo, "0F 32 30"},
        // Limits and the fragmented form.
        Rejected{"ListAboveLimit", &NullList, "80 81"},
        Rejected{"FragmentedLength", &OCTET_STRING::theInfo, "C1 00"},
        Rejected{"StringAboveLimit", &Octets0to20000, "40 01"},
        Rejected{"IndexOutsideAlphabet", &NumericString::theInfo, "01 B0"},
        Rejected{"ExtensionCountAboveLimit", &NumberType, "95 01 80 FF FF"},
        // Values above their upper bound, though their field can hold them.
        Rejected{"AboveSmallRange", &Int0to4, "A0"},
        Rejected{"AboveAlignedRange", &Int0to1023, "04 00"},
        Rejected{"AboveLargeRange", &Int112000to399975, "80 FF FF FF"},
        Rejected{"EnumeratedAboveMaximum", &StandbyState, "88"},
        Rejected{"RootAlternativeBeyondRoots", &PDU, "C0"},
        Rejected{"SizeAboveRange", &Ia5Upto2, "C0 00 00"},
        // Open types that claim more octets than there are.
        Rejected{"ExtensionAlternativeRunsPastInput", &Ext3, "80 02 0A"},
        Rejected{"AdditionRunsPastInput", &NumberType, "94 02 02 80"},
        Rejected{"UnknownAdditionRunsPastInput", &NumberType, "94 09 80 01 AA 03 BB CC"},
        // A contained value is read from its own octets only.
        Rejected{"TypedOpenTypeReadsOnlyItsOctets", &OpenInt0to7, "00 60"},
        Rejected{"TimeDifferentialBeyondTextForm", &GeneralizedTime::theInfo,
                 "13 32 30 32 34 30 33 30 35 30 37 30 38 30 39 2B 39 39 36 30"}),
    [](const ::testing::TestParamInfo<Rejected>& info) { return std::string(info.param.name); });

TEST(PerDecoder, UnconstrainedIntegersAreSignExtended) {
  EXPECT_EQ(intOf(decodeHex(&INTEGER::theInfo, "02 FF 7F")), -129);
  EXPECT_EQ(intOf(decodeHex(&INTEGER::theInfo, "01 80")), -128);
  EXPECT_EQ(intOf(decodeHex(&INTEGER::theInfo, "00")), 0);
  // Not minimal, still the same number.
  EXPECT_EQ(intOf(decodeHex(&INTEGER::theInfo, "03 00 00 05")), 5);
}

TEST(PerDecoder, LowerBoundOfZeroOrMoreReadsUnsigned) {
  EXPECT_EQ(intOf(decodeHex(&IntFrom0, "01 FF")), 255);
  EXPECT_EQ(intOf(decodeHex(&IntFromMinus5, "01 FF")), -1);
}

TEST(PerDecoder, ValuesUpToTheUpperBoundAreTaken) {
  EXPECT_EQ(intOf(decodeHex(&Int0to4, "80")), 4);
  EXPECT_EQ(intOf(decodeHex(&Int0to1023, "03 FF")), 1023);
  EXPECT_EQ(intOf(decodeHex(&Int112000to399975, "80 04 64 E7")), 399975);
  EXPECT_EQ(static_cast<ENUMERATED&>(*decodeHex(&StandbyState, "80")).asInt(), 16);
}

TEST(PerDecoder, ListOf128IsTheLimit) {
  const Value list = decodeHex(&NullList, "80 80");
  ASSERT_TRUE(list);
  EXPECT_EQ(static_cast<SEQUENCE_OF_Base&>(*list).size(), 128u);

  Value refused = make(&NullList);
  const std::vector<char> input = octets("80 81");
  PERDecoder decoder(input.data(), input.data() + input.size(), nullptr);
  EXPECT_FALSE(refused->accept(decoder));
  EXPECT_EQ(static_cast<SEQUENCE_OF_Base&>(*refused).size(), 0u);  // nothing was created
}

TEST(PerDecoder, FailedElementAndThoseAfterItAreRemoved) {
  Value list = make(&IntegerList);
  const std::vector<char> input = octets("03 01 05 01 06 02 FF");
  PERDecoder decoder(input.data(), input.data() + input.size(), nullptr);
  EXPECT_FALSE(list->accept(decoder));
  EXPECT_EQ(static_cast<SEQUENCE_OF_Base&>(*list).size(), 2u);
}

TEST(PerDecoder, AdditionsBeyondTheSchemaAreSkipped) {
  // Three additions announced: the known screeningInd absent, two unknown ones of which the
  // last ends exactly at the last input octet.
  const Value value = decodeHex(&NumberType, "94 09 80 01 AA 02 BB CC");
  ASSERT_TRUE(value);
  const SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  EXPECT_TRUE(*value == *numberType(1, 2));
  EXPECT_FALSE(s.hasOptionalField(0));
}

// TonecThenByte ::= SEQUENCE { code TonecCode, n INTEGER (0..255) }
constexpr const void* tonecThenByteInfos[] = {&TonecCode, &Int0to255};
constexpr int tonecThenByteIds[] = {-1, -1};
constexpr const char* tonecThenByteNames[] = {"code", "n"};
constexpr SEQUENCE::InfoType TonecThenByte = {
    {&SEQUENCE::create, 16}, false, tonecThenByteInfos, tonecThenByteIds, 2, 0, 0,
    nullptr, nullptr, tonecThenByteNames};

TEST(PerDecoder, AlternativeBeyondTheSchemaIsSkipped) {
  // The 9th alternative where the schema knows 7, then the next field after its open type.
  const Value value = decodeHex(&TonecThenByte, "82 02 AA BB 2A");
  ASSERT_TRUE(value);
  const SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  const CHOICE& code = static_cast<const CHOICE&>(*s.getField(0));
  EXPECT_EQ(code.currentSelection(), -2);
  EXPECT_EQ(code.getSelection(), nullptr);
  EXPECT_EQ(static_cast<const INTEGER&>(*s.getField(1)).getValue(), 42);
}

TEST(PerDecoder, ExtensionAlternativeSkipsUnusedOctetsOfItsOpenType) {
  const Value value = decodeHex(&TonecThenByte, "80 03 00 FF FF 2A");  // dtmfDone in 3 octets
  ASSERT_TRUE(value);
  const SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  EXPECT_EQ(static_cast<const CHOICE&>(*s.getField(0)).currentSelection(), 6);
  EXPECT_EQ(static_cast<const INTEGER&>(*s.getField(1)).getValue(), 42);
}

TEST(PerDecoder, ChoiceWithoutPreambleMayEndTheInput) {
  const Value value = decodeHex(&Single, "");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<CHOICE&>(*value).currentSelection(), 0);
}

TEST(PerDecoder, TrailingOctetsAreIgnored) {
  const Value value = decodeHex(&BOOLEAN::theInfo, "80 FF FF");
  ASSERT_TRUE(value);
  EXPECT_TRUE(static_cast<BOOLEAN&>(*value));
}

TEST(PerDecoder, LongBitStringKeepsItsUnusedBitsClear) {
  const Value value = decodeHex(&BIT_STRING::theInfo, "11 FF FF FF");
  ASSERT_TRUE(value);
  const BIT_STRING& bits = static_cast<BIT_STRING&>(*value);
  EXPECT_EQ(bits.size(), 17u);
  EXPECT_EQ(bits.getData().back(), 0x80);
}

TEST(PerDecoder, OpenTypeKeepsItsOctetsForASecondPass) {
  Value value = decodeHex(&OpenData::theInfo, "02 AB CD");
  ASSERT_TRUE(value);
  OpenData& open = static_cast<OpenData&>(*value);
  ASSERT_TRUE(open.has_buf());
  EXPECT_EQ(hex(*open.get_buf()), "AB CD");
  EXPECT_FALSE(open.has_data());

  // The second pass decodes the kept octets into the value object.
  OpenData typed(new INTEGER(&Int0to7), &OpenData::theInfo);
  typed.grab(new std::vector<char>{'\x60'});
  struct Revisit : PERDecoder {
    Revisit() : PERDecoder(nullptr, nullptr, nullptr) {}
    bool run(OpenData& v) { return do_revisit(v); }
  } revisit;
  ASSERT_TRUE(revisit.run(typed));
  EXPECT_EQ(static_cast<INTEGER&>(*typed.get_data()).getValue(), 3);
  EXPECT_FALSE(revisit.run(open));  // octets but no value object
}

TEST(PerDecoder, ExtensionEnumerationFallsBackToTheRootValue) {
  // Extension bit, size 0, then a root value: 1 0000000 010 -> 80 40.
  const Value value = decodeHex(&CallPriority, "80 40");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<ENUMERATED&>(*value).asInt(), 2);
}

TEST(PerDecoder, Primitives) {
  const std::vector<char> input = octets("A5 0F");
  PERDecoder d(input.data(), input.data() + input.size(), nullptr);
  EXPECT_EQ(d.getBitsLeft(), 16u);
  unsigned v = 0;
  EXPECT_TRUE(d.decodeMultiBit(3, v));
  EXPECT_EQ(v, 5u);  // 101
  EXPECT_EQ(d.getBitsLeft(), 13u);
  EXPECT_FALSE(d.decodeMultiBit(14, v));
  EXPECT_FALSE(d.decodeMultiBit(33, v));
  char copy[4] = {};
  EXPECT_EQ(d.decodeBlock(copy, 4), 1u);  // aligned first, then only one octet left
  EXPECT_EQ(copy[0], 0x0F);
  EXPECT_TRUE(d.atEnd());
  EXPECT_FALSE(d.decodeSingleBit());  // 0 at the end, no failure
  EXPECT_EQ(d.getBitsLeft(), 0u);

  d.setPosition(input.data() + 1);
  EXPECT_EQ(d.getBitsLeft(), 8u);
  d.rollback({reinterpret_cast<const unsigned char*>(input.data()), 4});
  EXPECT_EQ(d.getBitsLeft(), 12u);
  d.rollback({nullptr, 8});  // restores nothing
  EXPECT_EQ(d.getBitsLeft(), 12u);
  std::vector<unsigned char> bits;
  EXPECT_TRUE(d.decodeBitMap(bits, 6));  // 0101 00 -> 0x50
  ASSERT_EQ(bits.size(), 1u);
  EXPECT_EQ(bits[0], 0x50);
}

// A value of every kind and constraint form, every field present, survives the trip.
TEST(PerDecoder, EveryKindRoundTrips) {
  const Value value = everyKind();
  const SEQUENCE& s = static_cast<const SEQUENCE&>(*value);
  std::vector<char> out;
  PEREncoder encoder(out);
  ASSERT_TRUE(value->accept(encoder));
  const Value decoded = make(&Kinds);
  PERDecoder decoder(out.data(), out.data() + out.size(), nullptr);
  ASSERT_TRUE(decoded->accept(decoder));
  for (unsigned i = 0; i < kKindsRootCount + kKindsExtensionCount; ++i) {
    const SEQUENCE& d = static_cast<const SEQUENCE&>(*decoded);
    ASSERT_TRUE(d.getField(i)) << kindsNames[i];
    EXPECT_TRUE(*d.getField(i) == *s.getField(i)) << kindsNames[i];
  }
  EXPECT_TRUE(*decoded == *value);

  // Every octet is needed: any shorter input fails, none crashes or reads past its end.
  for (std::size_t n = 0; n < out.size(); ++n) {
    const std::vector<char> cut(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    Value partial = make(&Kinds);
    PERDecoder d(cut.data(), cut.data() + cut.size(), nullptr);
    EXPECT_FALSE(partial->accept(d)) << "cut at " << n;
  }
}

// Inputs on which the fuzz target caught the decoder and the encoder disagreeing (each one
// before a fix): every one must now hold the round-trip property.
TEST(PerDecoder, FuzzFindingsHoldTheRoundTripProperty) {
  testsupport::expectEveryKeptInputHolds(testsupport::besideSource(__FILE__, "per_regressions"),
                                         checkPerRoundTrip);
}

}  // namespace
