// Value-notation parser: what the printer writes reads back into an equal value; the texts it
// accepts besides; malformed, oversized and deeply nested text failing cleanly; and the stream
// and coder-environment entry points.
#include "asn1/avn_parser.h"

#include "asn1/coder.h"
#include "asn1/printer.h"

#include "per_examples.h"
#include "recursive_records.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace records;

namespace {

// Dscp ::= ENUMERATED { cs0, cs1(8), af11(10), af12(12), cs2(16), ef(46) }
constexpr const char* dscpNames[] = {"cs0", "cs1=8", "af11=10", "af12=12", "cs2=16", "ef=46"};
// Names with "=n" give the value its number, as in the schema line above: cs1 reads as 8, and the
// codes between the named ones carry no name.
constexpr ENUMERATED::InfoType Dscp = {{&ENUMERATED::create, 10}, false, 63, dscpNames, 6};

// The elements of this list are StandbyState enumerations, so the printer writes each element as a
// name and the parser must turn that name back into its number.
constexpr SEQUENCE_OF_Base::InfoType StateList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &StandbyState};

// Names that keep an underscore, as the protocol modules have them:
// Mode ::= ENUMERATED { in_band, out_of_band }
// Source ::= CHOICE { trunk_bri INTEGER, e1 NULL }
// Mixer ::= SEQUENCE { tdm_inputs INTEGER, dpu_per_ec INTEGER OPTIONAL, source Source,
//                      mode Mode }
constexpr const char* modeNames[] = {"in_band", "out_of_band"};
constexpr ENUMERATED::InfoType Mode = {{&ENUMERATED::create, 10}, false, 1, modeNames, 2};
constexpr const void* sourceInfos[] = {&INTEGER::theInfo, &Null::theInfo};
constexpr const char* sourceNames[] = {"trunk_bri", "e1"};
constexpr CHOICE::InfoType Source = {
    {&CHOICE::create, 0}, false, sourceInfos, 2, 2, nullptr, sourceNames};
constexpr const void* mixerInfos[] = {&INTEGER::theInfo, &INTEGER::theInfo, &Source, &Mode};
// -1 marks a mandatory field. dpu_per_ec, the one OPTIONAL field, has optional id 0;
// includeOptionalField below takes that id as its first argument and the field index 1 as its
// second.
constexpr int mixerIds[] = {-1, 0, -1, -1};
constexpr const char* mixerNames[] = {"tdm_inputs", "dpu_per_ec", "source", "mode"};
// Only the field names matter for the texts tested here, and each must keep its underscore through
// both printing and parsing.
constexpr SEQUENCE::InfoType Mixer = {
    {&SEQUENCE::create, 16}, false, mixerInfos, mixerIds, 4, 0, 1, nullptr, nullptr, mixerNames};

// Parses `text` into a fresh value of `info`; null when the parse fails.
Value parse(const void* info, const std::string& text) {
  // A fresh value for each call keeps one parse from seeing what another left behind. Returning
  // null lets callers apply ASSERT_TRUE and EXPECT_FALSE to the result alone.
  Value value = make(info);
  if (!setFromValueNotation(*value, text)) return nullptr;
  return value;
}

// everyKind() without what value notation cannot carry back: a BMPString beyond the codes the
// C library converts, an ENUMERATED value without a name and an open type.
Value everyKindForText() {
  // Starts from the shared record of every kind and overwrites only the fields that cannot make
  // the trip through text.
  Value value = everyKind();
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  // Both BMPString fields get characters within codes 0 to 127, the only ones the C locale
  // converts, so the parsed value can compare equal.
  static_cast<BMPString&>(*s.getField(kBmp)).assign(L"Az", 2);
  static_cast<BMPString&>(*s.getField(kShortBmp)).assign(L"~", 1);
  // 4 takes the place of the value without a name, since the parser reads an enumeration by name
  // only (a bare number such as "16" is rejected below).
  static_cast<ENUMERATED&>(*s.getField(kPriority)).setFromInt(4);
  // The parser accepts no text for a bare open type, so this optional field is dropped instead of
  // filled.
  s.removeOptionalField(kOpen);
  return value;
}

// ---- what the printer writes reads back

struct Printed {
  // Also becomes the gtest test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  Make make;
};

// Lets gtest show a failing parameter by its name instead of the raw bytes of the struct.
void PrintTo(const Printed& c, std::ostream* os) { *os << c.name; }

class ReadsBack : public ::testing::TestWithParam<Printed> {};

// Print, parse into a new value of the same record, then compare. The texts in the failure
// messages show where the printer and the parser disagree.
TEST_P(ReadsBack, ToAnEqualValue) {
  const Value original = GetParam().make();
  const std::string text = asValueNotation(*original);
  const Value parsed = parse(original->info(), text);
  ASSERT_TRUE(parsed) << text;
  EXPECT_TRUE(*parsed == *original) << text << "\nread back as\n" << asValueNotation(*parsed);
}

// Values at the edges of each kind, each stored as the 32-bit word the value keeps. UnsignedTop
// stores -1 in INTEGER (0..4294967295), a type that reads that word as 4294967295. LowerBoundZero
// stores -5 where the lower bound 0 makes the word read unsigned. Both must come back as the same
// word.
const Printed printed[] = {
    {"Null", [] { return make(&Null::theInfo); }},
    {"True", [] { return Value(new BOOLEAN(true, &BOOLEAN::theInfo)); }},
    {"False", [] { return Value(new BOOLEAN(false, &BOOLEAN::theInfo)); }},
    {"Negative", [] { return integer(&INTEGER::theInfo, -70000); }},
    {"IntMin", [] { return integer(&INTEGER::theInfo, INT_MIN); }},
    {"UnsignedTop", [] { return integer(&Int0to4294967295, -1); }},
    {"LowerBoundZero", [] { return integer(&IntFrom0, -5); }},
    {"SignedRange", [] { return integer(&IntMinus128to127, -128); }},
    {"NamedNumber", [] { return Value(new IntegerWithNamedNumber(-1, &Level)); }},
    {"UnnamedNumber", [] { return Value(new IntegerWithNamedNumber(-7, &Level)); }},
    {"Enumerated", [] { return enumerated(&StandbyState, 16); }},
    {"EnumeratedWithHyphen", [] { return enumerated(&CallPriority, 4); }},
    {"Oid", [] { return oid({2, 999, 4294967295u}); }},
    {"OidEmpty", [] { return oid({}); }},
    {"Bits", [] { return bitString(&BIT_STRING::theInfo, "1011001110001111000011111"); }},
    {"BitsEmpty", [] { return bitString(&BIT_STRING::theInfo, ""); }},
    {"Octets", [] { return octetString(&OCTET_STRING::theInfo, {'\x00', '\x0A', '\xFF'}); }},
    {"OctetsEmpty", [] { return octetString(&OCTET_STRING::theInfo, {}); }},
    {"Ia5", [] { return string(&IA5String::theInfo, "hi there, {x} : 'y'"); }},
    {"StringEmpty", [] { return string(&IA5String::theInfo, ""); }},
    {"General", [] { return string(&GeneralString::theInfo, "\xE9\x01\n"); }},
    {"Bmp", [] { return Value(new BMPString(L"Az", &BMPString::theInfo)); }},
    {"Time", [] { return Value(new GeneralizedTime("20240305070809.5-0745")); }},
    {"TimeUtc", [] { return Value(new GeneralizedTime("20240305070809Z")); }},
    {"Choice", [] { return choice(&PDU, 0, [](AbstractData& v) { setInt(v, 9); }); }},
    {"ChoiceExtension", [] { return choice(&Ext3, 4); }},
    {"Sequence",
     [] {
       // Only the optional field 1 and the CHOICE in field 2 are set; field 0 keeps whatever make
       // gave it.
       Value value = make(&Message);
       SEQUENCE& s = static_cast<SEQUENCE&>(*value);
       // includeOptionalField takes the optional id first and the field index second; both are 1
       // here.
       setInt(*s.includeOptionalField(1, 1), 1023);
       // Field 2 is given alternative 2, so the CHOICE holds a value.
       static_cast<CHOICE&>(*s.getField(2)).select(2);
       return value;
     }},
    {"SequenceEmpty", [] { return make(&Empty); }},
    {"SequenceWithExtension",
     [] {
       // Adds the extension at field index 2 (optional id 0) and sets it TRUE, so the printed text
       // carries an extension the parser has to place.
       Value value = numberType(3, 4);
       static_cast<BOOLEAN&>(*static_cast<SEQUENCE&>(*value).includeOptionalField(0, 2)) = true;
       return value;
     }},
    {"DefaultExtensionRemoved",
     [] {
       // make leaves this optional field present. Removing it checks that text which leaves it out
       // reads back as absent, not as its default.
       Value value = make(&Defaults);
       static_cast<SEQUENCE&>(*value).removeOptionalField(1);
       return value;
     }},
    {"ListEmpty", [] { return make(&IntegerList); }},
    {"ListOfNames", [] { return list(&StateList, 3, [](AbstractData&) {}); }},
    {"ListOfSequences",
     [] {
       // In each of the two Message elements, the CHOICE in field 2 is set to alternative 1, so
       // every element holds a selection.
       return list(&MessageList, 2, [](AbstractData& v) {
         static_cast<CHOICE&>(*static_cast<SEQUENCE&>(v).getField(2)).select(1);
       });
     }},
    {"TypedOpenType",
     [] {
       // An open type whose inner type is known (INTEGER (0..7)) reads back through that type, and
       // 5 lies within its range. A bare OpenData is rejected instead (see the OpenType text
       // below).
       Value value = make(&OpenInt0to7);
       setInt(*static_cast<OpenData&>(*value).get_data(), 5);
       return value;
     }},
    {"EveryKind", everyKindForText},
    {"NamesWithUnderscores",
     [] {
       // Sets every field, including the optional dpu_per_ec, and picks trunk_bri and out_of_band,
       // so each printed name holds an underscore.
       Value value = make(&Mixer);
       SEQUENCE& s = static_cast<SEQUENCE&>(*value);
       setInt(*s.getField(0), 4);
       setInt(*s.includeOptionalField(0, 1), 2);
       static_cast<CHOICE&>(*s.getField(2)).select(0);
       static_cast<ENUMERATED&>(*s.getField(3)).setFromInt(1);
       return value;
     }},
};

// The lambda names each instance after its case, giving names such as
// Avn/ReadsBack.ToAnEqualValue/Null.
INSTANTIATE_TEST_SUITE_P(Avn, ReadsBack, ::testing::ValuesIn(printed),
                         [](const ::testing::TestParamInfo<Printed>& info) {
                           return std::string(info.param.name);
                         });

// ---- other texts that are accepted: each reads to the value printed as `canonical`

struct Accepted {
  const char* name;
  const void* info;
  const char* text;
  // The printer's text for the parsed value. Comparing against it checks the value without
  // building one by hand.
  const char* canonical;
};

void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class Accepts : public ::testing::TestWithParam<Accepted> {};

// Parsing must succeed, and printing the result must give the canonical text exactly, blanks and
// line breaks included.
TEST_P(Accepts, Text) {
  const Value value = parse(GetParam().info, GetParam().text);
  ASSERT_TRUE(value);
  EXPECT_EQ(asValueNotation(*value), GetParam().canonical);
}

// Hex and bit digits fill whole octets from the left, padding with zeros: '0A1'H gives 0A 10, and
// the seven bits 0000101 become 00001010, the single octet 0a. A BIT STRING keeps its count of
// bits instead, so 'A'H is the four bits 1010. Blanks may stand between the letters of NULL and
// between digits, and trailing OPTIONAL fields and extensions may be left out.
const Accepted accepted[] = {
    {"NullWithBlanks", &Null::theInfo, "N U L\tL", "NULL"},
    {"LeadingBlanks", &BOOLEAN::theInfo, " \n FALSE", "FALSE"},
    {"HexIntoOctets", &OCTET_STRING::theInfo, "'0A1'H", "'0a 10'H"},
    {"BitsIntoOctets", &OCTET_STRING::theInfo, "'0000101'B", "'0a'H"},
    {"BitsIntoBitString", &BIT_STRING::theInfo, "'101'B", "'101'B"},
    {"HexIntoBitString", &BIT_STRING::theInfo, "'A'H", "'1010'B"},
    {"BlanksInsideDigits", &BIT_STRING::theInfo, "' 1 0\n1 '  B", "'101'B"},
    {"NamedArcs", &OBJECT_IDENTIFIER::theInfo, "{ iso(1) member-body(2) 840 }", "{ 1 2 840 }"},
    {"NameOfANumber", &Level, "low", "low"},
    {"NumberOfAName", &Level, "1", "high"},
    {"Dscp", &Dscp, "cs1", "cs1"},
    {"EmptySequence", &AllOptional, "{ }", "{\n}"},
    {"TrailingOptionalsLeftOut", &Message, "{ pdu signal : NULL }",
     "{\n  pdu signal : NULL\n}"},
    {"ExtensionLeftOut", &NumberType, "{ type 1, plan 2 }", "{\n  type 1,\n  plan 2\n}"},
    {"UnderscoreNames", &Mixer, "{tdm_inputs 1,source trunk_bri:2,mode out_of_band}",
     "{\n  tdm_inputs 1,\n  source trunk_bri : 2,\n  mode out_of_band\n}"},
    {"OneLine", &Message, "{seq 5,pdu command:7}", "{\n  seq 5,\n  pdu command : 7\n}"},
    {"ListOneLine", &IntegerList, "{1,-2 , 3}", "{\n  1,\n  -2,\n  3\n}"},
    {"EmptyList", &IntegerList, "{}", "{\n}"},
};

INSTANTIATE_TEST_SUITE_P(Avn, Accepts, ::testing::ValuesIn(accepted),
                         [](const ::testing::TestParamInfo<Accepted>& info) {
                           return std::string(info.param.name);
                         });

// cs1 is declared "cs1=8" in dscpNames, so asInt gives 8 and not its position 1.
TEST(AvnParser, EnumerationTakesTheValueOfItsName) {
  const Value value = parse(&Dscp, "cs1");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<ENUMERATED&>(*value).asInt(), 8);
}

// '101'B keeps three bits, left-aligned in the first octet with the unused bits zero: 101 then
// 00000 gives A0.
TEST(AvnParser, BitAndOctetSizes) {
  const Value bits = parse(&BIT_STRING::theInfo, "'101'B");
  ASSERT_TRUE(bits);
  EXPECT_EQ(static_cast<BIT_STRING&>(*bits).size(), 3u);
  EXPECT_EQ(static_cast<BIT_STRING&>(*bits).getData().at(0), 0xA0);
  // Each hex digit is four bits, so 'A'H holds 4 bits and not a whole octet.
  const Value nibble = parse(&BIT_STRING::theInfo, "'A'H");
  ASSERT_TRUE(nibble);
  EXPECT_EQ(static_cast<BIT_STRING&>(*nibble).size(), 4u);
  // Three hex digits round up to two octets, with the last digit padded by a zero nibble.
  const Value octets = parse(&OCTET_STRING::theInfo, "'0A1'H");
  ASSERT_TRUE(octets);
  EXPECT_EQ(hex(static_cast<OCTET_STRING&>(*octets)), "0A 10");
}

// Presence follows the text alone, whatever the value held before.
TEST(AvnParser, OptionalFieldsNotNamedAreAbsent) {
  // Both optional fields are present before any parse.
  Value value = make(&TwoOptional);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  s.includeOptionalField(0, 0);
  s.includeOptionalField(1, 1);
  // "{ }" names no field, so both fields are cleared rather than kept.
  ASSERT_TRUE(setFromValueNotation(*value, "{ }"));
  EXPECT_FALSE(s.hasOptionalField(0));
  EXPECT_FALSE(s.hasOptionalField(1));
  // Naming b adds only the second field; the first stays absent, because the text does not mention
  // it.
  ASSERT_TRUE(setFromValueNotation(*value, "{ b TRUE }"));
  EXPECT_FALSE(s.hasOptionalField(0));
  EXPECT_TRUE(s.hasOptionalField(1));
}

// ---- texts that must fail

struct Rejected {
  const char* name;
  const void* info;
  const char* text;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class Rejects : public ::testing::TestWithParam<Rejected> {};

// Any parse that succeeds fails the case; the value itself is not examined.
TEST_P(Rejects, Text) { EXPECT_FALSE(parse(GetParam().info, GetParam().text)); }

// Numbers must fit the record. 2147483648 is 2^31, one above the largest int; 4294967296 is 2^32,
// one above the unsigned range; and -5 lies below the bound 0 of Int0to1023. Keywords are
// case-sensitive and must stand whole. An enumeration is read by name only: 16 is a StandbyState
// value elsewhere here, yet the text "16" fails. A SEQUENCE's fields must keep their order, with
// no trailing comma.
const Rejected rejected[] = {
    {"Nothing", &Null::theInfo, ""},
    {"NullCut", &Null::theInfo, "NUL"},
    {"NullLonger", &Null::theInfo, "NULLS"},
    {"NullLowerCase", &Null::theInfo, "null"},
    {"BooleanLowerCase", &BOOLEAN::theInfo, "true"},
    {"BooleanDigit", &BOOLEAN::theInfo, "1"},
    {"IntegerWord", &INTEGER::theInfo, "five"},
    {"IntegerTooLarge", &INTEGER::theInfo, "2147483648"},
    {"UnsignedTooLarge", &Int0to4294967295, "4294967296"},
    {"UnsignedNegative", &Int0to1023, "-5"},
    {"UnknownName", &Level, "medium"},
    {"EnumeratedUnknown", &StandbyState, "asleep"},
    {"EnumeratedNumber", &StandbyState, "16"},
    {"OidWithoutBraces", &OBJECT_IDENTIFIER::theInfo, "1 2"},
    {"OidWord", &OBJECT_IDENTIFIER::theInfo, "{ 1 two }"},
    {"OidUnclosed", &OBJECT_IDENTIFIER::theInfo, "{ 1 2"},
    {"OidNameUnclosed", &OBJECT_IDENTIFIER::theInfo, "{ iso(1 2 }"},
    {"OidNumberWithoutName", &OBJECT_IDENTIFIER::theInfo, "{ (1) }"},
    {"OidArcTooLarge", &OBJECT_IDENTIFIER::theInfo, "{ 1 4294967296 }"},
    {"BitDigit2", &BIT_STRING::theInfo, "'012'B"},
    {"HexDigitG", &OCTET_STRING::theInfo, "'0G'H"},
    {"HexSigned", &OCTET_STRING::theInfo, "'-1'H"},
    {"UnknownBase", &OCTET_STRING::theInfo, "'01'X"},
    {"NoBase", &OCTET_STRING::theInfo, "'01'"},
    {"DigitsUnclosed", &OCTET_STRING::theInfo, "'01"},
    {"OctetsQuoted", &OCTET_STRING::theInfo, "\"01\""},
    {"StringUnquoted", &IA5String::theInfo, "hi"},
    {"StringUnclosed", &IA5String::theInfo, "\"hi"},
    {"BmpQuadruples", &BMPString::theInfo, "{{ 0, 0, 1, 65}}"},
    // Under the C locale the system runs in, only codes 0 to 127 convert.
    {"BmpBeyondTheLocale", &BMPString::theInfo, "\"\xC3\xA9\""},
    {"TimeUnquoted", &GeneralizedTime::theInfo, "20240305070809Z"},
    {"ChoiceWithoutColon", &PDU, "command 5"},
    {"ChoiceUnknown", &PDU, "order : 5"},
    {"ChoiceWithoutName", &PDU, ": 5"},
    {"ChoiceBadValue", &PDU, "command : x"},
    {"SequenceWithoutBraces", &Message, "seq 5"},
    {"SequenceWithoutComma", &Message, "{ seq 5 pdu signal : NULL }"},
    {"SequenceOutOfOrder", &Message, "{ pdu signal : NULL, seq 5 }"},
    {"MandatoryPassedOver", &NumberType, "{ plan 1, type 2 }"},
    {"MandatoryMissingAtTheEnd", &Message, "{ seq 5 }"},
    {"MandatoriesMissingAtTheEnd", &NumberType, "{ type 1 }"},
    {"EmptyWithMandatory", &Message, "{}"},
    {"EmptyWithMandatories", &NumberType, "{ }"},
    {"CommaBeforeTheBrace", &AllOptional, "{ a 5, }"},
    {"CommaAfterTheLastField", &Message, "{ seq 5, pdu signal : NULL, }"},
    {"CommaAfterAnExtension", &NumberType, "{ type 1, plan 2, screeningInd TRUE, }"},
    {"CommaBeforeAMissingMandatory", &Message, "{ seq 5, }"},
    {"FieldBeyondTheSchema", &Message, "{ seq 5, pdu signal : NULL, extra 1 }"},
    {"SequenceUnclosed", &Message, "{ seq 5, pdu signal : NULL"},
    {"SequenceOpenOnly", &AllOptional, "{"},
    {"ListUnclosed", &IntegerList, "{ 1, 2"},
    {"ListWithoutComma", &IntegerList, "{ 1 2 }"},
    {"ListEmptyElement", &IntegerList, "{ 1,, 2 }"},
    {"ListWithoutBraces", &IntegerList, "1, 2"},
    {"ListOpenOnly", &IntegerList, "{"},
    {"OpenType", &OpenData::theInfo, "5"},
    {"TypedOpenTypeWord", &OpenInt0to7, "five"},
};

INSTANTIATE_TEST_SUITE_P(Avn, Rejects, ::testing::ValuesIn(rejected),
                         [](const ::testing::TestParamInfo<Rejected>& info) {
                           return std::string(info.param.name);
                         });

// ---- limits on text from outside

TEST(AvnParser, NestingIsBounded) {
  // A text of MaximumDepth + 1 nested lists is the deepest accepted. One more level fails, and a
  // text of 100000 levels must fail the same way.
  EXPECT_TRUE(parse(&Nest, nestedText(AVNDecoder::MaximumDepth + 1)));
  EXPECT_FALSE(parse(&Nest, nestedText(AVNDecoder::MaximumDepth + 2)));
  EXPECT_FALSE(parse(&Nest, nestedText(100000)));
}

TEST(AvnParser, SizesAreBounded) {
  // A string of exactly MaximumStringSize characters is the longest accepted; one more character
  // fails.
  const std::string longest(MaximumStringSize, 'x');
  EXPECT_TRUE(parse(&IA5String::theInfo, '"' + longest + '"'));
  EXPECT_FALSE(parse(&IA5String::theInfo, '"' + longest + "x\""));

  std::string octets;
  // Each "ab " is one octet followed by a blank, so the text holds MaximumStringSize octets; one
  // more octet fails.
  for (unsigned i = 0; i < MaximumStringSize; ++i) octets += "ab ";
  EXPECT_TRUE(parse(&OCTET_STRING::theInfo, "'" + octets + "'H"));
  EXPECT_FALSE(parse(&OCTET_STRING::theInfo, "'" + octets + "ab'H"));
  // For bits, only the failing side of the limit is checked: MaximumStringSize + 1 bits.
  EXPECT_FALSE(parse(&BIT_STRING::theInfo, "'" + std::string(MaximumStringSize + 1, '1') + "'B"));

  // "{ 0" followed by MaximumArraySize - 1 copies of ", 0" gives exactly MaximumArraySize
  // elements.
  std::string elements = "{ 0";
  for (unsigned i = 1; i < MaximumArraySize; ++i) elements += ", 0";
  EXPECT_TRUE(parse(&IntegerList, elements + " }"));
  EXPECT_FALSE(parse(&IntegerList, elements + ", 0 }"));
}

// A name longer than any name is not read to its end.
TEST(AvnParser, LongNameIsNotReadToItsEnd) {
  // The name has a million letters and names no alternative of PDU.
  std::istringstream text(std::string(1000000, 'a') + " : NULL");
  Value value = make(&PDU);
  // The decoder reads the stream directly, so tellg afterwards shows how far it went.
  AVNDecoder parser(text, nullptr);
  EXPECT_FALSE(value->accept(parser));
  // At most MaximumNameLength + 1 characters may have been taken from the stream.
  EXPECT_LE(text.tellg(), static_cast<std::streamoff>(AVNDecoder::MaximumNameLength + 1));
}

// ---- entry points

TEST(AvnParser, ExtractionReadsOneValueAndLeavesTheRest) {
  // Leading blanks are passed over and 42 is read. The stream stays good, with " rest" still in
  // it.
  std::istringstream is("  42 rest");
  INTEGER value(&INTEGER::theInfo);
  is >> value;
  EXPECT_EQ(value.getValue(), 42);
  EXPECT_TRUE(is.good());
  std::string rest;
  is >> rest;
  EXPECT_EQ(rest, "rest");

  // The closing brace is the last character, so the parser meets end of input; that may set eofbit
  // but must not set failbit.
  std::istringstream last("{\n  a 5\n}");
  Value sequence = make(&AllOptional);
  last >> *sequence;
  EXPECT_FALSE(last.fail());  // the value ends the text: end of input, but no failure
}

TEST(AvnParser, ExtractionFailures) {
  // maybe is not a BOOLEAN keyword, so extraction sets failbit.
  std::istringstream bad("maybe");
  BOOLEAN value(true, &BOOLEAN::theInfo);
  bad >> value;
  EXPECT_TRUE(bad.fail());

  // On a stream that has already failed, extraction does nothing. value keeps the true it was
  // built with, although the text says FALSE, and after clear the position is still 0.
  std::istringstream failed("FALSE");
  failed.setstate(std::ios_base::failbit);
  failed >> value;
  EXPECT_TRUE(value);  // nothing read
  failed.clear();
  EXPECT_EQ(failed.tellg(), 0);

  // With failbit among the stream's exceptions, the failure comes out as std::ios_base::failure,
  // and failbit is still set afterwards.
  std::istringstream throwing("maybe");
  throwing.exceptions(std::ios_base::failbit);
  EXPECT_THROW(throwing >> value, std::ios_base::failure);
  EXPECT_TRUE(throwing.rdstate() & std::ios_base::failbit);

  // Only badbit raises exceptions here: a parse failure sets failbit alone, so nothing is thrown.
  std::istringstream quiet("maybe");
  quiet.exceptions(std::ios_base::badbit);
  EXPECT_NO_THROW(quiet >> value);
  EXPECT_TRUE(quiet.fail());
}

TEST(AvnParser, GetFromAnswersTheStateToRaise) {
  // get_from hands back the state to raise instead of raising it on the stream: goodbit for NULL,
  // failbit for NIL.
  std::istringstream good("NULL");
  Null null;
  EXPECT_EQ(get_from(null, good), std::ios_base::goodbit);
  std::istringstream bad("NIL");
  EXPECT_EQ(get_from(null, bad), std::ios_base::failbit);
}

TEST(AvnCoderEnv, DecodesTheTextWithRuleAvn) {
  // Under the avn rule, encode writes value notation into the string through the inserter, and
  // decode parses it back.
  CoderEnv env;
  env.set_encodingRule(CoderEnv::avn);
  const Value original = everyKindForText();
  std::string text;
  ASSERT_TRUE(ASN1::encode(*original, &env, std::back_inserter(text)));
  // Decode's last argument is tried both ways, and either way must give an equal value.
  for (const bool flag : {true, false}) {
    Value decoded = make(&Kinds);
    EXPECT_TRUE(ASN1::decode(text.data(), text.data() + text.size(), &env, *decoded, flag));
    EXPECT_TRUE(*decoded == *original);
  }
  // Text cut off after a comma must fail, and so must an empty range given as two null pointers.
  const std::string malformed = "{ null NULL,";
  Value value = make(&Kinds);
  EXPECT_FALSE(ASN1::decode(malformed.data(), malformed.data() + malformed.size(), &env,
                            *value, true));
  EXPECT_FALSE(ASN1::decode(nullptr, nullptr, &env, *value, true));
}

}  // namespace
