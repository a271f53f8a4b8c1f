// BER coder: the octets of every kind and tag form, checked against an independent decoder
// (openssl asn1parse); reading them back; the input that must fail; and hostile input
// (truncated, corrupted, deeply nested) failing cleanly.
#include "asn1/ber.h"

#include "asn1/coder.h"
#include "asn1/printer.h"

#include "per_examples.h"
#include "recursive_records.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace records;

namespace {

// ---- records of the BER examples

// Tagged ::= SEQUENCE { f0 INTEGER OPTIONAL, f1 INTEGER, f2 PDU OPTIONAL }, automatic tags
constexpr const void* taggedInfos[] = {&INTEGER::theInfo, &INTEGER::theInfo, &PDU};
// f0 has optional id 0 and f2 optional id 1; f1, marked -1, is mandatory. includeOptionalField
// below takes the id first and the field index second: (0, 0) for f0, (1, 2) for f2.
constexpr int taggedIds[] = {0, -1, 1};
constexpr const char* taggedNames[] = {"f0", "f1", "f2"};
// With a null tag table the fields take the automatic context tags [0], [1] and [2]: f1 = 5 is
// written 81 01 05.
constexpr SEQUENCE::InfoType Tagged = {
    {&SEQUENCE::create, 16}, false, taggedInfos, taggedIds, 3, 0, 2, nullptr, nullptr,
    taggedNames};

// Far ::= SEQUENCE { a [200] INTEGER }
constexpr const void* farInfos[] = {&INTEGER::theInfo};
constexpr int farIds[] = {-1};
constexpr const char* farNames[] = {"a"};
// One tag per field. [200] lies beyond 30, so it needs the high tag number form: the octet 9F,
// then 200 in base 128 (1 * 128 + 72) as 81 48.
constexpr std::uint32_t farTags[] = {0x8000C8u};
constexpr SEQUENCE::InfoType Far = {
    {&SEQUENCE::create, 16}, false, farInfos, farIds, 1, 0, 0, nullptr, farTags, farNames};

// Carrier ::= SEQUENCE { open ANY OPTIONAL, typed INTEGER (0..7) as an open type OPTIONAL }
constexpr const void* carrierInfos[] = {&OpenData::theInfo, &OpenInt0to7};
// Both fields are optional and sit under the automatic tags [0] and [1], as the OpenFields
// encoding shows.
constexpr int carrierIds[] = {0, 1};
constexpr const char* carrierNames[] = {"open", "typed"};
constexpr SEQUENCE::InfoType Carrier = {
    {&SEQUENCE::create, 16}, false, carrierInfos, carrierIds, 2, 0, 2, nullptr, nullptr,
    carrierNames};

// Nested ::= CHOICE { pdu PDU, x [5] INTEGER }: alternative 0 an untagged CHOICE
constexpr const void* nestedInfos[] = {&PDU, &INTEGER::theInfo};
constexpr const char* nestedNames[] = {"pdu", "x"};
// A tag of 0 leaves alternative 0 untagged, so a PDU selection is written under PDU's own
// alternative tag with nothing around it; x goes under [5].
constexpr std::uint32_t nestedTags[] = {0, 0x800005u};
constexpr CHOICE::InfoType NestedChoice = {
    {&CHOICE::create, 0}, false, nestedInfos, 2, 2, nestedTags, nestedNames};

// Holder ::= SEQUENCE { c NestedChoice }: an explicit wrapper around an untagged CHOICE
constexpr const void* holderInfos[] = {&NestedChoice};
constexpr int holderIds[] = {-1};
constexpr const char* holderNames[] = {"c"};
// A field of Holder under its automatic tag [0] gets an explicit wrapper, since an untagged CHOICE
// cannot take an implicit tag: A0 03 around 81 01 FF.
constexpr SEQUENCE::InfoType Holder = {
    {&SEQUENCE::create, 16}, false, holderInfos, holderIds, 1, 0, 0, nullptr, nullptr,
    holderNames};

// Lets an element of a list carry trailing elements that AllOptional does not know.
constexpr SEQUENCE_OF_Base::InfoType AllOptionalList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &AllOptional};

// Universal ::= SEQUENCE { every kind under its own universal tag }
constexpr const char* colourNames[] = {"red", "green", "blue=7"};
// blue=7 makes 7 the value of the third name; universal() sets 7, and openssl reads it as
// ENUMERATED :07.
constexpr ENUMERATED::InfoType Colour = {{&ENUMERATED::create, 10}, false, 7, colourNames, 3};
// 17 is the universal tag number of SET, so this list is written under 31, where IntegerList (16,
// SEQUENCE) is written under 30.
constexpr SEQUENCE_OF_Base::InfoType IntegerSet = {
    {{&SEQUENCE_OF_Base::create, 17}, Unconstrained, 0, 0xFFFFFFFFu}, &INTEGER::theInfo};
constexpr const void* universalInfos[] = {
    &BOOLEAN::theInfo,         &INTEGER::theInfo,        &Null::theInfo,
    &OBJECT_IDENTIFIER::theInfo, &BIT_STRING::theInfo,   &OCTET_STRING::theInfo,
    &IA5String::theInfo,       &NumericString::theInfo,  &PrintableString::theInfo,
    &VisibleString::theInfo,   &GeneralString::theInfo,  &BMPString::theInfo,
    &GeneralizedTime::theInfo, &Colour,                  &IntegerSet,
    &IntegerList};
// Every field is mandatory, so every kind appears in the encoding.
constexpr int universalIds[] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
constexpr const char* universalNames[] = {
    "flag", "number", "nothing", "oid", "bits", "octets", "ia5", "numeric", "printable",
    "visible", "general", "bmp", "time", "colour", "set", "list"};
// SEQUENCE::defaultTag puts each field under its kind's universal tag instead of a context tag,
// which lets openssl name the kind of each element.
constexpr SEQUENCE::InfoType Universal = {
    {&SEQUENCE::create, 16}, false, universalInfos, universalIds, 16, 0, 0, nullptr,
    &SEQUENCE::defaultTag, universalNames};

// ---- helpers

// The BER encoding in hex, or "fails".
std::string berHex(const AbstractData& value) {
  // Writing "fails" in place of hex makes an encoding failure show up as a plain mismatch in
  // EXPECT_EQ.
  std::vector<char> out;
  BEREncoder encoder(out);
  if (!value.accept(encoder)) return "fails";
  return hex(out);
}

// The EXPECT records a failed encode but still returns the octets, so the caller carries on with
// them.
std::vector<char> ber(const AbstractData& value) {
  std::vector<char> out;
  BEREncoder encoder(out);
  EXPECT_TRUE(value.accept(encoder));
  return out;
}

// The decoder spans the whole vector; octets after the value are not an error (see
// TrailingOctetsAreIgnored).
bool decodeInto(AbstractData& value, const std::vector<char>& input) {
  BERDecoder decoder(input.data(), input.data() + input.size(), nullptr);
  return value.accept(decoder);
}

// Decodes hex into a fresh value of `info`; null when the decode fails.
Value decodeHex(const void* info, const std::string& text) {
  Value value = make(info);
  if (!decodeInto(*value, octets(text))) return nullptr;
  return value;
}

// Only f1, the mandatory field, is set here; the more callback can add optional fields.
Value tagged(int f1, const std::function<void(SEQUENCE&)>& more = nullptr) {
  Value value = make(&Tagged);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  setInt(*s.getField(1), f1);
  if (more) more(s);
  return value;
}

// The values are chosen so that the openssl listing below is fixed. -129 is FF 7F, printed as -81
// in hex; 300 is 01 2C; INT_MIN prints as -80000000; and L"A\x0141" is two BMP characters, four
// octets.
Value universal() {
  Value value = make(&Universal);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  static_cast<BOOLEAN&>(*s.getField(0)) = true;
  setInt(*s.getField(1), -129);
  static_cast<OBJECT_IDENTIFIER&>(*s.getField(3)) =
      static_cast<OBJECT_IDENTIFIER&>(*oid({2, 999, 1234567}));
  static_cast<BIT_STRING&>(*s.getField(4)) =
      static_cast<BIT_STRING&>(*bitString(&BIT_STRING::theInfo, "1010"));
  static_cast<OCTET_STRING&>(*s.getField(5)) = std::vector<char>{'\x00', '\x0A', '\xFF'};
  static_cast<AbstractString&>(*s.getField(6)).assign("hi there");
  static_cast<AbstractString&>(*s.getField(7)).assign("12 34");
  static_cast<AbstractString&>(*s.getField(8)).assign("Ab(1)");
  static_cast<AbstractString&>(*s.getField(9)).assign("~x");
  static_cast<AbstractString&>(*s.getField(10)).assign("g");
  static_cast<BMPString&>(*s.getField(11)).assign(L"A\x0141", 2);
  static_cast<GeneralizedTime&>(*s.getField(12)).set("20240305070809Z");
  static_cast<ENUMERATED&>(*s.getField(13)).setFromInt(7);
  static_cast<SEQUENCE_OF_Base&>(*s.getField(14)) = static_cast<SEQUENCE_OF_Base&>(
      *list(&IntegerSet, 2, [](AbstractData& v) { setInt(v, 300); }));
  static_cast<SEQUENCE_OF_Base&>(*s.getField(15)) = static_cast<SEQUENCE_OF_Base&>(
      *list(&IntegerList, 1, [](AbstractData& v) { setInt(v, INT_MIN); }));
  return value;
}

// everyKind() with an open type whose octets are a BER element of their own, so that an
// outside decoder can read the whole encoding.
Value everyKindForBer() {
  // The octets 05 00 are a whole NULL element, so openssl finds a well-formed element where the
  // open type is.
  Value value = everyKind();
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  static_cast<OpenData&>(*s.getField(kOpen)).grab(new std::vector<char>{'\x05', '\x00'});
  return value;
}

// ---- the independent decoder

std::string findOpenssl() {
  // An empty PATH entry stands for the current directory. An empty string comes back when no entry
  // holds an executable openssl, and the fixture then skips.
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/openssl";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// Its listing of `der`, one element a line, blanks collapsed: "0:d=0 hl=2 l= 3 cons: SEQUENCE".
// `ok` tells whether it ran, exited 0 and reported no encoding error.
std::vector<std::string> asn1parse(const std::string& openssl, const std::vector<char>& der,
                                   bool& ok) {
  // ok stays false on every early return.
  ok = false;
  std::string name = (std::filesystem::temp_directory_path() / "ber_test_XXXXXX").string();
  // mkstemp replaces the trailing XXXXXX in place, which is why it gets the string's own buffer.
  // It also creates the file, so the name cannot be taken between choosing it and opening it.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  // A short write leaves written false, and openssl is then not run at all.
  const bool written =
      ::write(fd, der.data(), der.size()) == static_cast<ssize_t>(der.size());
  ::close(fd);
  std::vector<std::string> lines;
  std::string raw;
  int status = -1;
  if (written) {
    // Standard error goes into the same pipe, so openssl's error messages appear among the lines
    // and can be caught below.
    const std::string command = openssl + " asn1parse -inform DER -in " + name + " 2>&1";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[512];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) raw.append(buffer, n);
      // pclose returns the command's wait status; 0 means it exited normally with code 0.
      status = ::pclose(pipe);
    }
  }
  ::unlink(name.c_str());
  std::istringstream text(raw);
  std::string line;
  bool error = false;
  while (std::getline(text, line)) {
    // Collapsing runs of blanks removes openssl's column padding, so the expected lines can be
    // written with single spaces.
    std::istringstream words(line);
    std::string word;
    std::string collapsed;
    while (words >> word) collapsed += (collapsed.empty() ? "" : " ") + word;
    // "rror" matches both "Error" and "error".
    if (collapsed.find("rror") != std::string::npos) error = true;
    lines.push_back(collapsed);
  }
  // All three must hold: the file was written, openssl exited 0, and no line reported an error.
  ok = written && status == 0 && !error;
  return lines;
}

class OutsideDecoder : public ::testing::Test {
 protected:
  // Looks openssl up for each test; without it the test is skipped, not failed.
  void SetUp() override {
    openssl = findOpenssl();
    if (openssl.empty())
      GTEST_SKIP() << "openssl is not installed (Debian package openssl): the BER output "
                      "cannot be checked against an independent decoder";
  }

  // The encode must succeed (ber checks it) and openssl must accept the octets. The listing is
  // returned either way, for the caller to compare.
  std::vector<std::string> parse(const AbstractData& value) {
    bool ok = false;
    std::vector<std::string> lines = asn1parse(openssl, ber(value), ok);
    EXPECT_TRUE(ok) << ::testing::PrintToString(lines);
    return lines;
  }

  std::string openssl;
};

// ---- encoder

struct Encoding {
  const char* name;
  Make make;
  // The expected octets in hex, separated by single blanks as hex() writes them.
  const char* hex;
  // False where decoding gives another value by design: an untagged open type arrives as the
  // octets of its element.
  bool decodesBack = true;
};

void PrintTo(const Encoding& c, std::ostream* os) { *os << c.name; }

class Encodes : public ::testing::TestWithParam<Encoding> {};

// Writes these octets, and the length functions count exactly what is written.
TEST_P(Encodes, TheseOctets) {
  // Besides the octets themselves, getObjectLength must count exactly as many octets as were
  // written.
  const Value value = GetParam().make();
  const std::string written = berHex(*value);
  EXPECT_EQ(written, GetParam().hex);
  EXPECT_EQ(getObjectLength(*value, 0xFFFFFFFFu), octets(written).size());
}

// Integers take the fewest octets of two's complement: 128 needs 00 80, since 80 alone is -128,
// and -129 is FF 7F. Object identifiers merge the first two arcs: {1, 2, 840} gives 40 * 1 + 2 =
// 42 = 2A, then 840 = 6 * 128 + 72 as 86 48. {2, 999, 3} gives 80 + 999 = 1079 = 8 * 128 + 55 as
// 88 37. A bit string leads with its count of unused bits, so the four bits 1010 give 04 A0.
const Encoding encodings[] = {
    {"Null", [] { return make(&Null::theInfo); }, "05 00"},
    {"True", [] { return Value(new BOOLEAN(true, &BOOLEAN::theInfo)); }, "01 01 FF"},
    {"False", [] { return Value(new BOOLEAN(false, &BOOLEAN::theInfo)); }, "01 01 00"},
    {"Zero", [] { return integer(&INTEGER::theInfo, 0); }, "02 01 00"},
    {"Int127", [] { return integer(&INTEGER::theInfo, 127); }, "02 01 7F"},
    {"Int128", [] { return integer(&INTEGER::theInfo, 128); }, "02 02 00 80"},
    {"Minus1", [] { return integer(&INTEGER::theInfo, -1); }, "02 01 FF"},
    {"Minus129", [] { return integer(&INTEGER::theInfo, -129); }, "02 02 FF 7F"},
    {"Int65536", [] { return integer(&INTEGER::theInfo, 65536); }, "02 03 01 00 00"},
    {"IntMin", [] { return integer(&INTEGER::theInfo, INT_MIN); }, "02 04 80 00 00 00"},
    {"UnsignedTop", [] { return integer(&Int0to4294967295, -1); }, "02 05 00 FF FF FF FF"},
    {"NamedNumber", [] { return Value(new IntegerWithNamedNumber(1, &Level)); }, "02 01 01"},
    {"Enumerated3", [] { return enumerated(&StandbyState, 3); }, "0A 01 03"},
    {"EnumeratedBig", [] { return enumerated(&PayloadType, 200); }, "0A 02 00 C8"},
    {"Oid", [] { return oid({1, 2, 840}); }, "06 03 2A 86 48"},
    // X.690 8.19: the first two arcs share one subidentifier, 40 * first + second; only under
    // the first arc 2 may the second reach 40 and beyond
    {"OidX690Example", [] { return oid({2, 999, 3}); }, "06 03 88 37 03"},
    {"OidJointSecondArc100", [] { return oid({2, 100, 3}); }, "06 03 81 34 03"},
    {"OidRsa", [] { return oid({1, 2, 840, 113549}); }, "06 06 2A 86 48 86 F7 0D"},
    {"OidZeroZero", [] { return oid({0, 0}); }, "06 01 00"},
    {"OidLastUnderArc0", [] { return oid({0, 39}); }, "06 01 27"},
    {"OidLastUnderArc1", [] { return oid({1, 39}); }, "06 01 4F"},
    {"OidFirstUnderArc2", [] { return oid({2, 0}); }, "06 01 50"},
    {"OidArc2Then47", [] { return oid({2, 47}); }, "06 01 7F"},
    {"OidArc2Then48", [] { return oid({2, 48}); }, "06 02 81 00"},
    {"OidArc2ThenLargest", [] { return oid({2, 4294967295u}); }, "06 05 90 80 80 80 4F"},
    {"OidEmpty", [] { return oid({}); }, "06 00"},
    {"Bits8", [] { return bitString(&BIT_STRING::theInfo, "10100101"); }, "03 02 00 A5"},
    {"Bits4", [] { return bitString(&BIT_STRING::theInfo, "1010"); }, "03 02 04 A0"},
    {"BitsNone", [] { return bitString(&BIT_STRING::theInfo, ""); }, "03 01 00"},
    {"OctetsEmpty", [] { return octetString(&OCTET_STRING::theInfo, {}); }, "04 00"},
    {"Octets", [] { return octetString(&OCTET_STRING::theInfo, {'\xDE', '\xAD'}); },
     "04 02 DE AD"},
    {"Ia5", [] { return string(&IA5String::theInfo, "hi"); }, "16 02 68 69"},
    {"Numeric", [] { return string(&NumericString::theInfo, "1 2"); }, "12 03 31 20 32"},
    {"Bmp", [] { return Value(new BMPString(L"A", &BMPString::theInfo)); }, "1E 02 00 41"},
    {"BmpRow", [] { return Value(new BMPString(L"\x0141", &BMPString::theInfo)); },
     "1E 02 01 41"},
    {"Time", [] { return Value(new GeneralizedTime("20240305070809Z")); },
     "18 0F 32 30 32 34 30 33 30 35 30 37 30 38 30 39 5A"},
    {"FieldOneOfThree", [] { return tagged(5); }, "30 03 81 01 05"},
    {"ChoiceField",
     [] {
       // f2 under [2] is constructed (A2): an explicit wrapper around the PDU element 80 01 07.
       return tagged(5, [](SEQUENCE& s) {
         static_cast<CHOICE&>(*s.includeOptionalField(1, 2)) =
             static_cast<CHOICE&>(*choice(&PDU, 0, [](AbstractData& v) { setInt(v, 7); }));
       });
     },
     "30 08 81 01 05 A2 03 80 01 07"},
    {"ChoiceAtTop", [] { return choice(&PDU, 0, [](AbstractData& v) { setInt(v, 7); }); },
     "80 01 07"},
    {"ChoiceInUntaggedChoice",
     [] {
       // Selects pdu, and inside it PDU's alternative 1 set to TRUE. The outer untagged CHOICE
       // adds no octets, so only 81 01 FF is written.
       return choice(&NestedChoice, 0, [](AbstractData& v) {
         static_cast<CHOICE&>(v).select(1);
         static_cast<BOOLEAN&>(*static_cast<CHOICE&>(v).getSelection()) = true;
       });
     },
     "81 01 FF"},
    {"UntaggedChoiceInATaggedField",
     [] {
       // The same CHOICE as a field of Holder: A0 03 is the explicit wrapper under the field's
       // automatic tag [0].
       Value value = make(&Holder);
       CHOICE& c = static_cast<CHOICE&>(*static_cast<SEQUENCE&>(*value).getField(0));
       c = static_cast<CHOICE&>(*choice(&NestedChoice, 0, [](AbstractData& v) {
         static_cast<CHOICE&>(v).select(1);
         static_cast<BOOLEAN&>(*static_cast<CHOICE&>(v).getSelection()) = true;
       }));
       return value;
     },
     "30 05 A0 03 81 01 FF"},
    {"ChoiceTableExtension", [] { return choice(&TonecCode, 6); }, "96 00"},
    {"SequenceOf", [] { return list(&IntegerList, 2, [](AbstractData&) {}); },
     "30 06 02 01 00 02 01 00"},
    {"SetOf", [] { return list(&SmallIntegerSet, 2, [](AbstractData& v) { setInt(v, 2); }); },
     "31 06 02 01 02 02 01 02"},
    {"EmptySequence", [] { return make(&Empty); }, "30 00"},
    {"TagTable",
     [] {
       // Ext2 takes its tags from its own table: [5] for field 0 and [7] for field index 2,
       // written 85 and 87.
       Value value = make(&Ext2);
       SEQUENCE& s = static_cast<SEQUENCE&>(*value);
       setInt(*s.getField(0), 1);
       setInt(*s.includeOptionalField(1, 2), 2);
       return value;
     },
     "30 06 85 01 01 87 01 02"},
    {"OwnTags",
     [] {
       // make leaves a second BOOLEAN present, so after TRUE (01 01 FF) a FALSE (01 01 00)
       // follows, each under the universal BOOLEAN tag.
       Value value = make(&Defaults);
       static_cast<BOOLEAN&>(*static_cast<SEQUENCE&>(*value).getField(0)) = true;
       return value;
     },
     "30 06 01 01 FF 01 01 00"},
    {"TagNumber200", [] {
       // 7 in field a goes under [200]: the tag octets 9F 81 48, the length 01 and the contents
       // 07, five octets in all inside 30 05.
       Value value = make(&Far);
       setInt(*static_cast<SEQUENCE&>(*value).getField(0), 7);
       return value;
     },
     "30 05 9F 81 48 01 07"},
    {"OpenValueAtTop",
     [] { return Value(new OpenData(new INTEGER(5, &INTEGER::theInfo), &OpenData::theInfo)); },
     "02 01 05", false},
    {"OpenOctetsAtTop",
     [] {
       // Grabbed octets are written as they stand, with no header added; 05 00 is already a whole
       // NULL element.
       Value value = make(&OpenData::theInfo);
       static_cast<OpenData&>(*value).grab(new std::vector<char>{'\x05', '\x00'});
       return value;
     },
     "05 00"},
    {"OpenFields",
     [] {
       // Field 0 is a bare open type: its octets 01 01 FF go inside the constructed [0] wrapper A0
       // 03. Field 1 is a typed open type holding INTEGER 3, whose element 02 01 03 goes inside A1
       // 03.
       Value value = make(&Carrier);
       SEQUENCE& s = static_cast<SEQUENCE&>(*value);
       static_cast<OpenData&>(*s.includeOptionalField(0, 0))
           .grab(new std::vector<char>{'\x01', '\x01', '\xFF'});
       setInt(*static_cast<OpenData&>(*s.includeOptionalField(1, 1)).get_data(), 3);
       return value;
     },
     "30 0A A0 03 01 01 FF A1 03 02 01 03"},
};

INSTANTIATE_TEST_SUITE_P(Ber, Encodes, ::testing::ValuesIn(encodings),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           return std::string(info.param.name);
                         });

// Lengths up to 127 take one octet. Beyond that comes 81, 82 or 83, followed by the length in one,
// two or three octets: 200 as 81 C8, 65536 as 83 01 00 00.
TEST(BerEncoder, LengthForms) {
  const struct {
    unsigned size;
    const char* header;
  } cases[] = {{127, "04 7F"}, {128, "04 81 80"}, {200, "04 81 C8"}, {255, "04 81 FF"},
               {256, "04 82 01 00"}, {65536, "04 83 01 00 00"}};
  for (const auto& c : cases) {
    const Value value = octetString(&OCTET_STRING::theInfo, std::vector<char>(c.size, 'x'));
    const std::vector<char> out = ber(*value);
    const std::string header = c.header;
    ASSERT_GT(out.size(), c.size) << c.size;
    // The header is what is left after cutting the c.size contents octets off the end.
    EXPECT_EQ(hex(std::vector<char>(out.begin(), out.end() - c.size)), header) << c.size;
    EXPECT_EQ(getObjectLength(*value, 0xFFFFFFFFu), out.size());
  }
}

// The fewest octets that hold the number in two's complement: 127 fits in one, 128 needs two (00
// 80), 8388607 = 2^23 - 1 fits in three, and 8388608 = 2^23 needs four.
TEST(BerEncoder, IntegerLengths) {
  const struct {
    int value;
    unsigned octets;
  } cases[] = {{0, 1},       {-128, 1},     {127, 1},      {128, 2},     {-129, 2},
               {32767, 2},   {-32768, 2},   {32768, 3},    {8388607, 3}, {-8388608, 3},
               {8388608, 4}, {INT_MAX, 4},  {INT_MIN, 4}};
  for (const auto& c : cases) EXPECT_EQ(getIntegerDataLength(c.value), c.octets) << c.value;
}

// Rtp ::= SEQUENCE { ssrc INTEGER (0..4294967295), pt INTEGER (0..127) }, automatic tags
constexpr const void* rtpInfos[] = {&Int0to4294967295, &Int0to127};
// Both fields are mandatory and sit under the automatic tags [0] and [1].
constexpr int rtpIds[] = {-1, -1};
constexpr const char* rtpNames[] = {"ssrc", "pt"};
constexpr SEQUENCE::InfoType Rtp = {
    {&SEQUENCE::create, 16}, false, rtpInfos, rtpIds, 2, 0, 0, nullptr, nullptr, rtpNames};

// Whole numbers as X.690 8.3 writes them: the fewest octets of two's complement that hold the
// number itself, so a type read unsigned (a non-negative lower bound) puts a zero octet in
// front of a value of 2^31 and more.
struct IntegerVector {
  const char* name;
  const void* info;
  long long number;  // as the type reads it
  const char* hex;
};

void PrintTo(const IntegerVector& c, std::ostream* os) { *os << c.name; }

class IntegerVectors : public ::testing::TestWithParam<IntegerVector> {};

TEST_P(IntegerVectors, EncodeAndDecode) {
  const IntegerVector& c = GetParam();
  // The 32-bit word the value keeps: 4294967295 becomes -1, 2147483648 becomes INT_MIN and
  // 3000000000 becomes -1294967296. The type's bounds then decide which number that word stands
  // for.
  const int word = static_cast<int>(static_cast<std::uint32_t>(c.number));
  // An ENUMERATED takes its number through setFromInt; every other record here is set through
  // setInt.
  Value value = make(c.info);
  if (auto* e = dynamic_cast<ENUMERATED*>(value.get()))
    e->setFromInt(word);
  else
    setInt(*value, word);
  EXPECT_EQ(berHex(*value), c.hex);
  EXPECT_EQ(getObjectLength(*value, 0xFFFFFFFFu), octets(c.hex).size());
  // Decoding the expected hex must give a value equal to the one encoded.
  const Value decoded = decodeHex(c.info, c.hex);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == *value) << asValueNotation(*decoded);
}

// With a non-negative lower bound the word reads unsigned. 2^31 then needs a leading 00 (00 80 00
// 00 00), as does 3000000000 = B2 D0 5E 00, whose top bit is set. An INTEGER without bounds keeps
// 2147483647 and -2147483648 in four octets.
const IntegerVector integerVectors[] = {
    {"Zero", &INTEGER::theInfo, 0, "02 01 00"},
    {"Int127", &INTEGER::theInfo, 127, "02 01 7F"},
    {"Int128", &INTEGER::theInfo, 128, "02 02 00 80"},
    {"Int255", &INTEGER::theInfo, 255, "02 02 00 FF"},
    {"Int256", &INTEGER::theInfo, 256, "02 02 01 00"},
    {"Minus1", &INTEGER::theInfo, -1, "02 01 FF"},
    {"Minus128", &INTEGER::theInfo, -128, "02 01 80"},
    {"Minus129", &INTEGER::theInfo, -129, "02 02 FF 7F"},
    {"Minus256", &INTEGER::theInfo, -256, "02 02 FF 00"},
    {"Int32768", &INTEGER::theInfo, 32768, "02 03 00 80 00"},
    {"IntMax", &INTEGER::theInfo, 2147483647, "02 04 7F FF FF FF"},
    {"IntMin", &INTEGER::theInfo, -2147483648LL, "02 04 80 00 00 00"},
    {"UnsignedZero", &Int0to4294967295, 0, "02 01 00"},
    {"Unsigned127", &Int0to4294967295, 127, "02 01 7F"},
    {"Unsigned128", &Int0to4294967295, 128, "02 02 00 80"},
    {"Unsigned255", &Int0to4294967295, 255, "02 02 00 FF"},
    {"Unsigned256", &Int0to4294967295, 256, "02 02 01 00"},
    {"Unsigned65535", &Int0to4294967295, 65535, "02 03 00 FF FF"},
    {"Unsigned2To23", &Int0to4294967295, 8388608, "02 04 00 80 00 00"},
    {"Unsigned2To31Minus1", &Int0to4294967295, 2147483647, "02 04 7F FF FF FF"},
    {"Unsigned2To31", &Int0to4294967295, 2147483648LL, "02 05 00 80 00 00 00"},
    {"Unsigned2To32Minus1", &Int0to4294967295, 4294967295LL, "02 05 00 FF FF FF FF"},
    {"Range0to255", &Int0to255, 255, "02 02 00 FF"},
    {"RangeSigned", &IntMinus128to127, -128, "02 01 80"},
    {"LowerBoundZero", &IntFrom0, 3000000000LL, "02 05 00 B2 D0 5E 00"},
    {"LowerBoundNegative", &IntFromMinus5, -5, "02 01 FB"},
    {"NamedNumber", &Level, -1, "02 01 FF"},
    {"Enumerated", &StandbyState, 16, "0A 01 10"},
};

INSTANTIATE_TEST_SUITE_P(Ber, IntegerVectors, ::testing::ValuesIn(integerVectors),
                         [](const ::testing::TestParamInfo<IntegerVector>& info) {
                           return std::string(info.param.name);
                         });

// An SSRC of 4294967295 in its field's context tag, and the field after it in place.
TEST(BerEncoder, UnsignedFieldUnderItsContextTag) {
  // ssrc gets the word -1, which this field reads as 4294967295: five contents octets, 00 FF FF FF
  // FF, under [0] (80 05). pt = 96 = 0x60 follows under [1] as 81 01 60, and the header 30 0A
  // brings the total to 12 octets.
  Value value = make(&Rtp);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  setInt(*s.getField(0), -1);
  setInt(*s.getField(1), 96);
  EXPECT_EQ(berHex(*value), "30 0A 80 05 00 FF FF FF FF 81 01 60");
  EXPECT_EQ(getObjectLength(*value, 0xFFFFFFFFu), 12u);
  const Value decoded = decodeHex(&Rtp, "30 0A 80 05 00 FF FF FF FF 81 01 60");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == *value) << asValueNotation(*decoded);
}

TEST(BerEncoder, FailsOnValuesWithoutEncoding) {
  // None of these can be written: a CHOICE with nothing selected, a SEQUENCE holding one, and an
  // open type with neither octets nor a value.
  EXPECT_EQ(berHex(*make(&PDU)), "fails");  // nothing selected
  EXPECT_EQ(berHex(*make(&Message)), "fails");  // the same, as a field
  EXPECT_EQ(berHex(*make(&OpenData::theInfo)), "fails");
  // Alternative 2 of TonecCode exists as an index but has no record behind it, so there is nothing
  // to encode.
  Value unknown = make(&TonecCode);
  static_cast<CHOICE&>(*unknown).select(2);  // an alternative without record
  ASSERT_TRUE(static_cast<CHOICE&>(*unknown).isUnknownSelection());
  EXPECT_EQ(berHex(*unknown), "fails");
}

// First arcs that share no first subidentifier would arrive as another value ({3 1} as {2 41},
// {1 40} as {2 0}); a lone arc has no subidentifier at all and would arrive as no arc.
TEST(BerEncoder, FailsOnObjectIdentifiersWithoutContents) {
  // {3, 1} and {4294967295, 0} have a first arc above 2. {0, 40} and {1, 40, 5} have a second arc
  // of 40 or more under arc 0 or 1. {1} and {5} are lone arcs.
  for (const auto& arcs : std::vector<std::vector<unsigned>>{
           {3, 1}, {0, 40}, {1, 40, 5}, {4294967295u, 0}, {1}, {5}}) {
    Value value = make(&OBJECT_IDENTIFIER::theInfo);
    for (const unsigned arc : arcs) static_cast<OBJECT_IDENTIFIER&>(*value).append(arc);
    EXPECT_EQ(berHex(*value), "fails") << ::testing::PrintToString(arcs);
  }
  // The failure of one field spreads to the whole SEQUENCE: {1 50} inside universal() makes its
  // whole encoding fail.
  Value value = universal();
  static_cast<OBJECT_IDENTIFIER&>(*static_cast<SEQUENCE&>(*value).getField(3)) =
      static_cast<OBJECT_IDENTIFIER&>(*oid({1, 50}));
  EXPECT_EQ(berHex(*value), "fails");
}

TEST(BerEncoder, PrimitiveChecker) {
  // Answers true for NULL and OCTET STRING values, and false for a SEQUENCE, a list, a CHOICE and
  // an empty open type.
  PrimitiveChecker checker;
  EXPECT_TRUE(make(&Null::theInfo)->accept(checker));
  EXPECT_TRUE(octetString(&OCTET_STRING::theInfo, {})->accept(checker));
  EXPECT_FALSE(make(&Empty)->accept(checker));
  EXPECT_FALSE(make(&IntegerList)->accept(checker));
  EXPECT_FALSE(choice(&PDU, 2)->accept(checker));
  EXPECT_FALSE(make(&OpenData::theInfo)->accept(checker));
}

// ---- the same octets, read by openssl

TEST_F(OutsideDecoder, ReadsEveryUniversalKind) {
  // Each offset follows from the line before it, offset plus header plus contents length: BOOLEAN
  // at 2 + 2 + 1 puts INTEGER at 5, and 5 + 2 + 2 puts NULL at 9. The whole is 2 + 100 octets.
  // openssl prints INTEGER and ENUMERATED contents in hex, so -129 shows as -81 and 300 as 012C.
  const std::vector<std::string> expected = {
      "0:d=0 hl=2 l= 100 cons: SEQUENCE",
      "2:d=1 hl=2 l= 1 prim: BOOLEAN :255",
      "5:d=1 hl=2 l= 2 prim: INTEGER :-81",
      "9:d=1 hl=2 l= 0 prim: NULL",
      "11:d=1 hl=2 l= 5 prim: OBJECT :2.999.1234567",
      "18:d=1 hl=2 l= 2 prim: BIT STRING",
      "22:d=1 hl=2 l= 3 prim: OCTET STRING [HEX DUMP]:000AFF",
      "27:d=1 hl=2 l= 8 prim: IA5STRING :hi there",
      "37:d=1 hl=2 l= 5 prim: NUMERICSTRING :12 34",
      "44:d=1 hl=2 l= 5 prim: PRINTABLESTRING :Ab(1)",
      "51:d=1 hl=2 l= 2 prim: VISIBLESTRING :~x",
      "55:d=1 hl=2 l= 1 prim: GENERALSTRING",
      "58:d=1 hl=2 l= 4 prim: BMPSTRING",
      "64:d=1 hl=2 l= 15 prim: GENERALIZEDTIME :20240305070809Z",
      "81:d=1 hl=2 l= 1 prim: ENUMERATED :07",
      "84:d=1 hl=2 l= 8 cons: SET",
      "86:d=2 hl=2 l= 2 prim: INTEGER :012C",
      "90:d=2 hl=2 l= 2 prim: INTEGER :012C",
      "94:d=1 hl=2 l= 6 cons: SEQUENCE",
      "96:d=2 hl=2 l= 4 prim: INTEGER :-80000000",
  };
  const std::vector<std::string> lines = parse(*universal());
  EXPECT_EQ(lines, expected);
}

// openssl prints a positive number beyond 32 bits in hex, a negative one with its sign.
TEST_F(OutsideDecoder, ReadsUnsignedIntegersAsPositive) {
  // In hex, 4294967295 is FFFFFFFF, and the word INT_MIN read unsigned is 2^31, 80000000. Both
  // take five octets because of the leading 00, while INTEGER -1 takes one.
  EXPECT_EQ(parse(*integer(&Int0to4294967295, -1)),
            (std::vector<std::string>{"0:d=0 hl=2 l= 5 prim: INTEGER :FFFFFFFF"}));
  EXPECT_EQ(parse(*integer(&Int0to4294967295, INT_MIN)),
            (std::vector<std::string>{"0:d=0 hl=2 l= 5 prim: INTEGER :80000000"}));
  EXPECT_EQ(parse(*integer(&INTEGER::theInfo, -1)),
            (std::vector<std::string>{"0:d=0 hl=2 l= 1 prim: INTEGER :-01"}));
}

TEST_F(OutsideDecoder, ReadsContextTagsAndExplicitWrappers) {
  // f0 = 65536 needs three contents octets (01 00 00) under [0]. f2's PDU alternative 2 is an
  // empty primitive [2] inside the constructed wrapper [2].
  const Value value = tagged(5, [](SEQUENCE& s) {
    setInt(*s.includeOptionalField(0, 0), 65536);
    static_cast<CHOICE&>(*s.includeOptionalField(1, 2)) =
        static_cast<CHOICE&>(*choice(&PDU, 2));
  });
  const std::vector<std::string> expected = {
      "0:d=0 hl=2 l= 12 cons: SEQUENCE",
      "2:d=1 hl=2 l= 3 prim: cont [ 0 ]",
      "7:d=1 hl=2 l= 1 prim: cont [ 1 ]",
      "10:d=1 hl=2 l= 2 cons: cont [ 2 ]",
      "12:d=2 hl=2 l= 0 prim: cont [ 2 ]",
  };
  EXPECT_EQ(parse(*value), expected);

  // A tag of 200 takes three identifier octets plus one length octet, hence hl=4.
  Value far = make(&Far);
  setInt(*static_cast<SEQUENCE&>(*far).getField(0), 7);
  EXPECT_EQ(parse(*far), (std::vector<std::string>{"0:d=0 hl=2 l= 5 cons: SEQUENCE",
                                                   "2:d=1 hl=4 l= 1 prim: cont [ 200 ]"}));
}

// A value with a field of every kind: high tag numbers, long lengths, nested SEQUENCEs,
// lists, CHOICEs and open types, all read by openssl to the last octet.
TEST_F(OutsideDecoder, ReadsAFieldOfEveryKind) {
  const Value value = everyKindForBer();
  const std::vector<char> der = ber(*value);
  bool ok = false;
  const std::vector<std::string> lines = asn1parse(openssl, der, ok);
  ASSERT_TRUE(ok) << ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());

  // The outermost element spans the whole encoding.
  unsigned headerLength = 0;
  unsigned contentsLength = 0;
  // The first line's header and contents lengths must add up to every octet written, so nothing
  // trails the outer SEQUENCE.
  ASSERT_EQ(std::sscanf(lines[0].c_str(), "0:d=0 hl=%u l= %u cons: SEQUENCE", &headerLength,
                        &contentsLength),
            2)
      << lines[0];
  EXPECT_EQ(headerLength + contentsLength, der.size());

  // One element at depth 1 per field, in field order, under its context tag.
  std::vector<std::string> fieldTags;
  // Lines at depth 1 are the fields of the outer SEQUENCE; only the tag part of each is kept for
  // the comparison.
  for (const std::string& line : lines) {
    if (line.find(":d=1 ") == std::string::npos) continue;
    fieldTags.push_back(line.substr(line.find("cont [")));
  }
  ASSERT_EQ(fieldTags.size(), kKindsRootCount + kKindsExtensionCount);
  for (unsigned i = 0; i < fieldTags.size(); ++i)
    EXPECT_EQ(fieldTags[i], "cont [ " + std::to_string(i) + " ]");

  const auto has = [&lines](const std::string& part) {
    for (const std::string& line : lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("hl=4 l= 300 prim: cont [ 19 ]"));  // 300 octets: BF 13 82 01 2C
  EXPECT_TRUE(has("hl=3 l= 200 prim: cont [ 22 ]"));  // 200 characters: 96 81 C8
  EXPECT_TRUE(has("cons: cont [ 33 ]"));  // the explicit wrapper of a CHOICE field
  EXPECT_TRUE(has("d=2 hl=2 l= 1 prim: cont [ 3 ]"));  // ... around its alternative [3]
  EXPECT_TRUE(has("cons: cont [ 42 ]"));  // a nested SEQUENCE
  EXPECT_TRUE(has("d=3 hl=2 l= 2 prim: cont [ 1 ]"));  // list element field slot 1023
}

// ---- decoder

class DecodesBack : public ::testing::TestWithParam<Encoding> {};

// The cases come from the encodings table through decodingBack. Decoding the expected hex into the
// case's record must give a value equal to the one built.
TEST_P(DecodesBack, ToAnEqualValue) {
  const Value original = GetParam().make();
  const Value decoded = decodeHex(original->info(), GetParam().hex);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(*decoded == *original);
}

INSTANTIATE_TEST_SUITE_P(Ber, DecodesBack, ::testing::ValuesIn(decodingBack(encodings)),
                         [](const ::testing::TestParamInfo<Encoding>& info) {
                           return std::string(info.param.name);
                         });

TEST(BerDecoder, EveryKindRoundTrips) {
  // For each of the three values: decode what was written, compare, then encode the decoded value
  // again and expect the same octets.
  for (const Value& value : {everyKind(), everyKindForBer(), universal()}) {
    const std::vector<char> encoding = ber(*value);
    Value decoded = make(value->info());
    ASSERT_TRUE(decodeInto(*decoded, encoding));
    EXPECT_TRUE(*decoded == *value) << asValueNotation(*decoded);
    EXPECT_EQ(hex(ber(*decoded)), hex(encoding));
  }
}

TEST(BerDecoder, AllOptionalSequenceWithEmptyContents) {
  Value value = make(&AllOptional);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  s.includeOptionalField(0, 0);  // present before: the input says absent
  const std::vector<char> input = octets("30 00");
  BERDecoder decoder(input.data(), input.data() + 2, nullptr);  // the octets end the input
  ASSERT_TRUE(value->accept(decoder));
  EXPECT_FALSE(s.hasOptionalField(0));
  // atEnd shows that the decoder used both octets and nothing beyond them.
  EXPECT_TRUE(decoder.atEnd());
}

TEST(BerDecoder, Integers) {
  // Redundant leading sign octets and a long length form are accepted, as long as the number fits
  // the 32-bit word.
  const struct {
    const char* hex;
    int value;
  } cases[] = {{"02 01 FF", -1},
               {"02 02 00 FF", 255},
               {"02 01 80", -128},
               {"02 04 7F FF FF FF", INT_MAX},
               {"02 04 80 00 00 00", INT_MIN},
               {"02 06 FF FF 80 00 00 00", INT_MIN},  // redundant sign octets
               {"02 06 00 00 00 00 00 05", 5},
               {"02 82 00 01 05", 5}};  // a long length form
  for (const auto& c : cases) {
    const Value value = decodeHex(&INTEGER::theInfo, c.hex);
    ASSERT_TRUE(value) << c.hex;
    EXPECT_EQ(static_cast<INTEGER&>(*value).getValue(), c.value) << c.hex;
  }
  // An ENUMERATED is read as signed too: FF gives -1.
  const Value enumeration = decodeHex(&StandbyState, "0A 01 FF");
  ASSERT_TRUE(enumeration);
  EXPECT_EQ(static_cast<ENUMERATED&>(*enumeration).asInt(), -1);
}

TEST(BerDecoder, BooleanTakesItsLastOctet) {
  BOOLEAN value(true, &BOOLEAN::theInfo);
  ASSERT_TRUE(decodeInto(value, octets("01 00")));  // no contents: unchanged
  EXPECT_TRUE(value);
  // Of two contents octets only the last decides: 01 00 is false and 00 01 is true.
  ASSERT_TRUE(decodeInto(value, octets("01 02 01 00")));
  EXPECT_FALSE(value);
  ASSERT_TRUE(decodeInto(value, octets("01 02 00 01")));
  EXPECT_TRUE(value);
}

TEST(BerDecoder, IndefiniteLengthOctetReadsAsZero) {
  // 80 in the length position is BER's indefinite form, and these decoders take it as length 0, so
  // the OCTET STRING comes out empty.
  EXPECT_TRUE(decodeHex(&Null::theInfo, "05 80"));
  const Value empty = decodeHex(&OCTET_STRING::theInfo, "04 80 00 00");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(static_cast<OCTET_STRING&>(*empty).empty());
}

TEST(BerDecoder, BitStringKeepsItsUnusedBitsClear) {
  // Four unused bits: the low nibble F of AF is cleared, leaving 1010 as A0.
  const Value value = decodeHex(&BIT_STRING::theInfo, "03 02 04 AF");
  ASSERT_TRUE(value);
  const BIT_STRING& bits = static_cast<BIT_STRING&>(*value);
  EXPECT_EQ(bits.size(), 4u);
  EXPECT_EQ(bits.getData().at(0), 0xA0);
}

// Trailing elements the schema does not know are passed over, and the next value starts
// after the SEQUENCE's contents.
TEST(BerDecoder, SkipsUnknownElementsAtTheEndOfASequence) {
  // The first element, 30 06, holds 80 01 05 for field [0] and an unknown 85 01 00, which is
  // skipped; the second element is 30 00. The outer length 0A covers both.
  const Value value = decodeHex(&AllOptionalList, "30 0A 30 06 80 01 05 85 01 00 30 00");
  ASSERT_TRUE(value);
  const SEQUENCE_OF_Base& l = static_cast<SEQUENCE_OF_Base&>(*value);
  ASSERT_EQ(l.size(), 2u);
  const SEQUENCE& first = static_cast<const SEQUENCE&>(**l.begin());
  ASSERT_TRUE(first.hasOptionalField(0));
  EXPECT_EQ(static_cast<const INTEGER&>(*first.getField(0)).getValue(), 5);
  EXPECT_FALSE(static_cast<const SEQUENCE&>(**(l.begin() + 1)).hasOptionalField(0));
}

TEST(BerDecoder, TrailingOctetsAreIgnored) {
  // The value ends after three octets, and the FF FF after it is not looked at.
  const Value value = decodeHex(&INTEGER::theInfo, "02 01 05 FF FF");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<INTEGER&>(*value).getValue(), 5);
}

// A default-present extension that the input lacks is absent afterwards.
TEST(BerDecoder, PresenceFollowsTheInput) {
  // Only 01 01 FF arrives. Neither optional field is named by the input, so both end up absent,
  // and encoding again gives back the same five octets.
  const Value value = decodeHex(&Defaults, "30 03 01 01 FF");
  ASSERT_TRUE(value);
  const SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  EXPECT_FALSE(s.hasOptionalField(0));
  EXPECT_FALSE(s.hasOptionalField(1));
  EXPECT_EQ(berHex(s), "30 03 01 01 FF");
}

// An open type under a field tag holds that tag's contents, ready for the second pass.
TEST(BerDecoder, OpenTypeFieldKeepsTheContentsOfItsTag) {
  // Field [0] is a bare open type, so it keeps the element inside its wrapper, 02 01 05. Field [1]
  // knows its type and decodes INTEGER 3 at once.
  const Value value = decodeHex(&Carrier, "30 0A A0 03 02 01 05 A1 03 02 01 03");
  ASSERT_TRUE(value);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  OpenData& open = static_cast<OpenData&>(*s.getField(0));
  ASSERT_TRUE(open.has_buf());
  EXPECT_EQ(hex(*open.get_buf()), "02 01 05");
  EXPECT_EQ(static_cast<INTEGER&>(*static_cast<OpenData&>(*s.getField(1)).get_data()).getValue(),
            3);

  // A subclass only to reach do_revisit; this decoder reads no input of its own.
  struct Revisit : BERDecoder {
    Revisit() : BERDecoder(nullptr, nullptr, nullptr) {}
    bool run(OpenData& v) { return do_revisit(v); }
  } revisit;
  // do_revisit needs a value object to decode the kept octets into, and open has none.
  EXPECT_FALSE(revisit.run(open));  // octets, but no value object to fill
  // A value holding an INTEGER object plus a copy of the kept octets decodes to 5.
  OpenData filled(new INTEGER(&INTEGER::theInfo), &OpenData::theInfo);
  filled.grab(new std::vector<char>(*open.get_buf()));
  ASSERT_TRUE(revisit.run(filled));
  EXPECT_EQ(static_cast<INTEGER&>(*filled.get_data()).getValue(), 5);

  // Untagged, at the top, it holds the whole element.
  const Value top = decodeHex(&OpenData::theInfo, "02 01 05");
  ASSERT_TRUE(top);
  EXPECT_EQ(hex(*static_cast<OpenData&>(*top).get_buf()), "02 01 05");
}

// An OPTIONAL untagged CHOICE that does not match the element leaves it to the next field.
TEST(BerDecoder, UntaggedOptionalFieldGivesWayToTheNext) {
  // Pair ::= SEQUENCE { c PDU OPTIONAL, n INTEGER }, fields under their own tags
  static constexpr const void* pairInfos[] = {&PDU, &INTEGER::theInfo};
  // c has optional id 0 and n is mandatory. With SEQUENCE::defaultTag, c is recognised only by the
  // tags of PDU's alternatives.
  static constexpr int pairIds[] = {0, -1};
  static constexpr const char* pairNames[] = {"c", "n"};
  static constexpr SEQUENCE::InfoType Pair = {
      {&SEQUENCE::create, 16}, false, pairInfos, pairIds, 2, 0, 1, nullptr,
      &SEQUENCE::defaultTag, pairNames};
  // 02 is not the tag of any PDU alternative, so c stays absent and 02 01 09 goes to n.
  const Value value = decodeHex(&Pair, "30 03 02 01 09");
  ASSERT_TRUE(value);
  const SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  EXPECT_FALSE(s.hasOptionalField(0));
  EXPECT_EQ(static_cast<const INTEGER&>(*s.getField(1)).getValue(), 9);
  // 82 00 matches PDU's alternative [2], so c is present before n.
  const Value both = decodeHex(&Pair, "30 05 82 00 02 01 09");
  ASSERT_TRUE(both);
  EXPECT_TRUE(static_cast<SEQUENCE&>(*both).hasOptionalField(0));
}

// Inputs that must fail, each with the record it is read as.
struct Rejected {
  const char* name;
  const void* info;
  const char* hex;
};

void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class Rejects : public ::testing::TestWithParam<Rejected> {};

TEST_P(Rejects, Input) { EXPECT_FALSE(decodeHex(GetParam().info, GetParam().hex)); }

// Each entry breaks one rule. 1F 84 80 80 01 gives 4 * 128^3 + 1 = 2^23 + 1. 85 asks for five
// length octets. A length of 5 with only two octets behind it runs out. An unused-bit count of 08
// is more than an octet holds.
const Rejected rejected[] = {
    {"Empty", &Null::theInfo, ""},
    {"IdentifierOnly", &Null::theInfo, "05"},
    {"TagNumberCutShort", &INTEGER::theInfo, "9F 81"},
    // A universal tag numbered 2^23 + 1 would read as the context tag [1] of field f1.
    {"TagNumberBeyondTheTagForm", &Tagged, "30 07 1F 84 80 80 01 01 05"},
    {"LengthOctetsMissing", &OCTET_STRING::theInfo, "04 82 01"},
    {"LengthBeyond32Bits", &OCTET_STRING::theInfo, "04 85 01 00 00 00 01 AA"},
    {"ContentsPastTheEnd", &OCTET_STRING::theInfo, "04 05 01 02"},
    {"WrongTag", &INTEGER::theInfo, "04 01 05"},
    {"IntegerWithoutContents", &INTEGER::theInfo, "02 00"},
    // Numbers the value's 32-bit word cannot keep fail instead of keeping their low bits.
    {"IntegerAbove2To31Signed", &INTEGER::theInfo, "02 05 00 FF FF FF FE"},
    {"IntegerBelowMinus2To31", &INTEGER::theInfo, "02 05 FF 7F FF FF FF"},
    {"UnsignedAt2To32", &Int0to4294967295, "02 05 01 00 00 00 00"},
    {"UnsignedNegative", &Int0to4294967295, "02 01 FF"},
    {"UnsignedFarBeyond64Bits", &Int0to4294967295, "02 0A 01 00 00 00 00 00 00 00 00 00"},
    {"EnumeratedBeyondItsWord", &StandbyState, "0A 05 01 00 00 00 00"},
    {"EnumeratedWithoutContents", &StandbyState, "0A 00"},
    {"BitStringWithoutContents", &BIT_STRING::theInfo, "03 00"},
    {"UnusedBitsAbove7", &BIT_STRING::theInfo, "03 02 08 00"},
    {"UnusedBitsWithoutBits", &BIT_STRING::theInfo, "03 01 03"},
    {"BmpOddLength", &BMPString::theInfo, "1E 03 00 41 00"},
    {"OidCutInsideAnArc", &OBJECT_IDENTIFIER::theInfo, "06 02 2A 86"},
    {"MandatoryFieldMissing", &Tagged, "30 00"},
    {"MandatoryFieldWithAnotherTag", &Tagged, "30 03 82 01 05"},
    {"FieldPastItsSequence", &Tagged, "30 02 81 03 01 02 03"},
    {"SequencePastTheEnd", &Tagged, "30 05 81 01 05"},
    {"UnknownAlternative", &PDU, "85 00"},
    {"ChoiceWrapperHoldsMore", &Tagged, "30 0A 81 01 05 A2 05 80 01 07 05 00"},
    {"ChoiceWrapperEmpty", &Tagged, "30 05 81 01 05 A2 00"},
    {"FailingElement", &IntegerList, "30 06 02 01 01 02 00 00"},
    {"ElementPastTheList", &IntegerList, "30 03 02 02 01 02"},
    {"OpenTypePastTheEnd", &OpenData::theInfo, "02 05 01"},
    // 20240101000000+9999: a differential that no four-digit text form can send on
    {"TimeZoneBeyondItsTextForm", &GeneralizedTime::theInfo,
     "18 13 32 30 32 34 30 31 30 31 30 30 30 30 30 30 2B 39 39 39 39"},
    {"UntaggedChoiceChainWithoutEnd", &Loop, "85 00"},
};

INSTANTIATE_TEST_SUITE_P(Ber, Rejects, ::testing::ValuesIn(rejected),
                         [](const ::testing::TestParamInfo<Rejected>& info) {
                           return std::string(info.param.name);
                         });

TEST(BerDecoder, UntaggedChoiceChainEndsAtAKnownTag) {
  // 81 00 matches leaf [1] directly, so the chain ends at once with selection 1.
  const Value value = decodeHex(&Loop, "81 00");
  ASSERT_TRUE(value);
  EXPECT_EQ(static_cast<CHOICE&>(*value).currentSelection(), 1);
}

TEST(BerDecoder, Limits) {
  // Each NULL is two octets, and the header's length 01 00 must count all of them. One more
  // element, with the length raised to 01 02, fails.
  std::string nulls;
  for (unsigned i = 0; i < MaximumArraySize; ++i) nulls += " 05 00";
  const Value full = decodeHex(&NullList, "30 82 01 00" + nulls);
  ASSERT_TRUE(full);
  EXPECT_EQ(static_cast<SEQUENCE_OF_Base&>(*full).size(), MaximumArraySize);
  EXPECT_FALSE(decodeHex(&NullList, "30 82 01 02" + nulls + " 05 00"));

  // The long-form length 40 00 must give exactly MaximumStringSize contents octets; 40 01 with one
  // more octet fails.
  std::vector<char> longest = octets("04 82 40 00");
  longest.resize(longest.size() + MaximumStringSize, 'x');
  OCTET_STRING value(&OCTET_STRING::theInfo);
  EXPECT_TRUE(decodeInto(value, longest));
  std::vector<char> tooLong = octets("04 82 40 01");
  tooLong.resize(tooLong.size() + MaximumStringSize + 1, 'x');
  EXPECT_FALSE(decodeInto(value, tooLong));
}

// `levels` nested Nest lists, the innermost empty: each level's contents are exactly the next
// level's element, so the encoding is the headers from the outside in.
std::vector<char> nested(std::size_t levels) {
  // lengths[i] is the contents length of level i, which is the whole of level i - 1: its contents
  // plus a 2-octet header below 128, or plus 6 octets (30 84 and four length octets) from 128 on.
  // Three levels give 0, 2 and 4, written 30 04 30 02 30 00.
  std::vector<std::size_t> lengths(levels, 0);  // lengths[0]: the innermost
  for (std::size_t i = 1; i < levels; ++i)
    lengths[i] = lengths[i - 1] + (lengths[i - 1] < 128 ? 2 : 6);
  std::vector<char> out;
  // Counts down from the outermost level, writing only headers, since the innermost list is empty
  // and has no contents.
  for (std::size_t i = levels; i-- > 0;) {
    out.push_back('\x30');
    if (lengths[i] < 128) {
      out.push_back(static_cast<char>(lengths[i]));
      continue;
    }
    // 84 says that four length octets follow, most significant first.
    out.push_back('\x84');
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((lengths[i] >> shift) & 0xFF));
  }
  return out;
}

TEST(BerDecoder, NestingIsBounded) {
  // MaximumDepth + 1 levels decode. One more level fails, and so does an input of 100000 levels.
  SEQUENCE_OF_Base deepest(&Nest);
  EXPECT_TRUE(decodeInto(deepest, nested(BERDecoder::MaximumDepth + 1)));
  SEQUENCE_OF_Base tooDeep(&Nest);
  EXPECT_FALSE(decodeInto(tooDeep, nested(BERDecoder::MaximumDepth + 2)));
  SEQUENCE_OF_Base hostile(&Nest);
  EXPECT_FALSE(decodeInto(hostile, nested(100000)));
}

// Whatever decodes encodes again, and that encoding decodes to an equal value.
void expectRoundTrip(const AbstractData& value, const std::string& what) {
  // Stops the test at once if a decoded value cannot be encoded again.
  std::vector<char> again;
  BEREncoder encoder(again);
  ASSERT_TRUE(value.accept(encoder)) << what;
  Value reread = make(value.info());
  ASSERT_TRUE(decodeInto(*reread, again)) << what;
  EXPECT_TRUE(*reread == value) << what;
}

// Truncated input fails. Neither truncated input under an outer length that matches it (inner
// elements then run past their end) nor input with any octet changed makes the decoder read
// outside its input (the sanitizers watch), and whatever still decodes can be sent again.
TEST(BerDecoder, TruncatedAndCorruptedInputFailsCleanly) {
  // The outer header must be 30 82, with a two-octet length, so that its octets 2 and 3 can be
  // rewritten below.
  const std::vector<char> encoding = ber(*everyKindForBer());
  ASSERT_EQ(hex(std::vector<char>(encoding.begin(), encoding.begin() + 2)), "30 82");
  // Every proper prefix, the empty one included, must fail.
  for (std::size_t n = 0; n < encoding.size(); ++n) {
    std::vector<char> prefix(encoding.begin(), encoding.begin() + n);
    Value value = make(&Kinds);
    EXPECT_FALSE(decodeInto(*value, prefix)) << n;
    if (n < 4) continue;
    // The same octets under an outer length that matches them.
    prefix[2] = static_cast<char>((n - 4) >> 8);
    prefix[3] = static_cast<char>(n - 4);
    Value shortened = make(&Kinds);
    if (decodeInto(*shortened, prefix))
      expectRoundTrip(*shortened, "shortened to " + std::to_string(n));
  }
  for (std::size_t i = 0; i < encoding.size(); ++i) {
    // Each octet is replaced in turn by six values. 1F starts a high tag number, 80 is the
    // indefinite length and 84 a four-octet length; 00, 7F and FF are edge values.
    for (const unsigned char replacement : {0x00u, 0x1Fu, 0x7Fu, 0x80u, 0x84u, 0xFFu}) {
      std::vector<char> corrupted = encoding;
      corrupted[i] = static_cast<char>(replacement);
      Value value = make(&Kinds);
      if (decodeInto(*value, corrupted)) expectRoundTrip(*value, "octet " + std::to_string(i));
    }
  }
}

// ---- the coder environment's rule ber

TEST(BerCoderEnv, EncodesAndDecodesWithRuleBer) {
  // f2 gets PDU's alternative 2, written as 82 00 inside the wrapper A2 02.
  const Value value = tagged(5, [](SEQUENCE& s) {
    static_cast<CHOICE&>(*s.includeOptionalField(1, 2)).select(2);
  });
  // A fresh CoderEnv for each value of decode's last argument; both runs must give the same octets
  // and an equal value.
  for (const bool flag : {true, false}) {
    CoderEnv env;
    env.set_encodingRule(CoderEnv::ber);
    std::vector<char> out;
    ASSERT_TRUE(ASN1::encode(*value, &env, std::back_inserter(out)));
    EXPECT_EQ(hex(out), "30 07 81 01 05 A2 02 82 00");
    Value decoded = make(&Tagged);
    EXPECT_TRUE(ASN1::decode(out.data(), out.data() + out.size(), &env, *decoded, flag));
    EXPECT_TRUE(*decoded == *value);
  }
}

TEST(BerCoderEnv, FailedEncodeLeavesTheOutputUnchanged) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::ber);
  // Message's CHOICE field has no selection, so the encode fails, and the octets already in the
  // output must stay as they were.
  std::vector<char> out = {'\x11', '\x22'};
  EXPECT_FALSE(ASN1::encode(*make(&Message), &env, std::back_inserter(out)));
  EXPECT_EQ(hex(out), "11 22");
  // An empty range, with begin equal to end, is no input at all and must fail.
  const char none[1] = {};
  Value value = make(&Tagged);
  EXPECT_FALSE(ASN1::decode(none, none, &env, *value, true));
}

}  // namespace
