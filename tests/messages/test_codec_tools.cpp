// The codec programs' shared tools: hex text lines, the echo of a payload file, the reading of
// a benchmark's payload file, and the random values and commands made from the info records.
#include "bench/codec_tools.h"

#include "messages/LGCP.h"

#include "asn1/coder.h"
#include "asn1/printer.h"
#include "asn1/strings.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using codectools::HexLine;

// Each int is narrowed to char, so 0xFF comes out with all bits set and the vector compares equal
// to octets from the coder, whether char is signed or not.
std::vector<char> bytes(std::initializer_list<int> values) {
  std::vector<char> octets;
  for (int v : values) octets.push_back(static_cast<char>(v));
  return octets;
}

// Aligned PER straight through the coder entry points, independent of the tools under test.
bool encode(const ASN1::AbstractData& value, std::vector<char>& out) {
  // A fresh environment on each call, with the rule set to PER, so no setting carries over from an
  // earlier encode or decode.
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  // The vector is cleared first because back_inserter only appends; a reused vector then holds
  // just this value's octets.
  out.clear();
  return ASN1::encode(value, &env, std::back_inserter(out));
}
// The value must already be created from the record the octets were encoded with, because decode
// fills an existing object rather than making one.
bool decode(const std::vector<char>& octets, ASN1::AbstractData& value) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  return ASN1::decode(octets.data(), octets.data() + octets.size(), &env, value, true);
}

// ---- hex lines

struct HexCase {
  // name becomes the test's suffix, line is the text read, form the class readHexLine must return,
  // and octets what the vector must hold afterwards.
  const char* name;
  const char* line;
  HexLine form;
  std::vector<char> octets;
};
// gtest finds this PrintTo by argument lookup, so a failing case is shown as its quoted input line
// instead of the struct's raw bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }

class HexLines : public testing::TestWithParam<HexCase> {};

TEST_P(HexLines, Read) {
  const HexCase& c = GetParam();
  // The 0x55 placeholder shows that readHexLine replaces the vector on every outcome; for Empty
  // and error lines c.octets is empty, so any leftover octet fails the test.
  std::vector<char> octets = bytes({0x55});  // whatever was there before goes
  EXPECT_EQ(codectools::readHexLine(c.line, octets), c.form);
  EXPECT_EQ(octets, c.octets);
}

// The lambda turns each case's name into the test name, so each name must be unique and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    CodecTools, HexLines,
    testing::Values(
        HexCase{"Spaced", "80 01 07 18", HexLine::Octets, bytes({0x80, 0x01, 0x07, 0x18})},
        HexCase{"Packed", "80010718", HexLine::Octets, bytes({0x80, 0x01, 0x07, 0x18})},
        HexCase{"MixedCase", "ab cD Ef 09", HexLine::Octets, bytes({0xAB, 0xCD, 0xEF, 0x09})},
        // Blanks count nowhere, also between the two digits of one octet.
        HexCase{"BlanksInsideOctets", "\t8 0  0\t1 \r", HexLine::Octets, bytes({0x80, 0x01})},
        HexCase{"ZeroOctet", "00", HexLine::Octets, bytes({0x00})},
        HexCase{"Empty", "", HexLine::Empty, {}},
        HexCase{"BlanksOnly", " \t \r", HexLine::Empty, {}},
        HexCase{"OddPacked", "801", HexLine::OddDigitCount, {}},
        HexCase{"OddSpaced", "80 01 0", HexLine::OddDigitCount, {}},
        HexCase{"NotADigit", "80 0g", HexLine::BadCharacter, {}},
        HexCase{"Prefix", "0x80", HexLine::BadCharacter, {}},
        HexCase{"Comma", "80,01", HexLine::BadCharacter, {}},
        HexCase{"VerticalTab", "80\v01", HexLine::BadCharacter, {}},
        HexCase{"Minus", "-1", HexLine::BadCharacter, {}},
        HexCase{"NonAscii", "80 \xC3\xA9", HexLine::BadCharacter, {}},
        // A bad character wins over an odd count.
        HexCase{"BadBeforeOdd", "8 z", HexLine::BadCharacter, {}}),
    [](const testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

// Two upper-case digits per octet, one space between octets and none at the end: 0xc8 prints as
// "C8", and no octets give empty text.
TEST(CodecTools, HexTextOfOctets) {
  EXPECT_EQ(codectools::toHex({}), "");
  EXPECT_EQ(codectools::toHex(bytes({0x00})), "00");
  EXPECT_EQ(codectools::toHex(bytes({0x80, 0x01, 0x0A, 0xFF, 0xc8})), "80 01 0A FF C8");
}

// ---- echo

struct EchoCase {
  const char* name;
  const char* line;
  const char* echo;
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }

class Echo : public testing::TestWithParam<EchoCase> {};

// Each line is read as hex, decoded as a message and encoded again; the cases show "ERROR" when
// any of those steps fails, and empty text for a blank line.
TEST_P(Echo, Line) { EXPECT_EQ(codectools::echoLine(GetParam().line), GetParam().echo); }

INSTANTIATE_TEST_SUITE_P(
    CodecTools, Echo,
    testing::Values(
        // The controller link's frames, byte for byte.
        EchoCase{"Ping", "80 01 07 18", "80 01 07 18"},
        EchoCase{"PingPacked", "80010718", "80 01 07 18"},
        EchoCase{"LowerCaseSuccessWithSeqAndSlot", "c0 02 00 c8 00 05 40", "C0 02 00 C8 00 05 40"},
        EchoCase{"UnexpectedMsgType", "80 01 01 64", "80 01 01 64"},
        EchoCase{"DestroySlot5", "40 00 05 0A", "40 00 05 0A"},
        // What the decoder leaves after a whole message is not part of it.
        EchoCase{"TrailingOctet", "80 01 07 18 FF", "80 01 07 18"}, EchoCase{"EmptyLine", "  ", ""},
        EchoCase{"OddDigitCount", "80 01 07 1", "ERROR"}, EchoCase{"NotHex", "ping", "ERROR"},
        EchoCase{"Truncated", "80 01 07", "ERROR"},
        // Decodes, but slot 65535 lies outside 0..1023 and cannot be encoded again.
        EchoCase{"SlotBeyondRange", "40 FF FF 0A", "ERROR"},
        // Command alternative 16 (extension bit, small number 1, one octet of open type):
        // decodes as an alternative beyond the schema, which cannot be encoded again.
        EchoCase{"CommandBeyondSchema", "80 01 07 20 40 01 00", "ERROR"}),
    [](const testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// Checks the decoded fields directly rather than only the echo: seq present with 7, slot absent,
// and the pdu a command with ping selected.
TEST(CodecTools, PingDecodesToItsValue) {
  LGCP::Message message;
  const std::vector<char> octets = bytes({0x80, 0x01, 0x07, 0x18});
  ASSERT_TRUE(codectools::decodeMessage(octets.data(), octets.data() + octets.size(), message));
  ASSERT_TRUE(message.seq_isPresent());
  EXPECT_EQ(message.get_seq().getValue(), 7);
  EXPECT_FALSE(message.slot_isPresent());
  ASSERT_TRUE(message.get_pdu().command_isSelected());
  EXPECT_TRUE(message.get_pdu().get_command().ping_isSelected());
}

// The blank lines give no output, " zz" and the truncated last line give ERROR, and the CRLF line
// is echoed without its carriage return; every output line ends in a newline, including the last.
TEST(CodecTools, EchoWritesOneLinePerNonEmptyLine) {
  std::istringstream in("80 01 07 18\n\n zz\n40 00 05 0a\r\n\n80 01 07");
  std::ostringstream out;
  codectools::echo(in, out);
  EXPECT_EQ(out.str(), "80 01 07 18\nERROR\n40 00 05 0A\nERROR\n");
}

// ---- payload files

TEST(CodecTools, PayloadsKeepTheDecodableLinesAndCountTheRest) {
  std::istringstream in(
      "80 01 07 18\n"
      "\n"
      "80 01 0\n"        // odd digit count
      "40 00 05 0A\r\n"  // CRLF file
      "80 01 07\n"       // does not decode
      "hello\n"          // not hex
      "80 01 01 64");    // no newline at the end
  const codectools::Payloads payloads = codectools::readPayloads(in);
  EXPECT_EQ(payloads.lines, 7u);
  EXPECT_EQ(payloads.undecodable, 3u);
  EXPECT_EQ(payloads.firstUndecodableLine, 3u);
  const std::vector<std::vector<char>> expected = {bytes({0x80, 0x01, 0x07, 0x18}),
                                                   bytes({0x40, 0x00, 0x05, 0x0A}),
                                                   bytes({0x80, 0x01, 0x01, 0x64})};
  EXPECT_EQ(payloads.octets, expected);
}

TEST(CodecTools, PayloadsOfAFileWithoutMessages) {
  std::istringstream empty("");
  codectools::Payloads payloads = codectools::readPayloads(empty);
  EXPECT_TRUE(payloads.octets.empty());
  EXPECT_EQ(payloads.lines, 0u);
  EXPECT_EQ(payloads.firstUndecodableLine, 0u);

  std::istringstream bad("\nzz\n");
  payloads = codectools::readPayloads(bad);
  EXPECT_TRUE(payloads.octets.empty());
  EXPECT_EQ(payloads.undecodable, 1u);
  EXPECT_EQ(payloads.firstUndecodableLine, 2u);
}

// ---- random numbers

// The published outputs of splitmix64 from state 0: the same numbers on every platform.
TEST(CodecTools, RandomIsSplitmix64) {
  // Seed 0 makes the stream fixed, so these three outputs pin the generator down exactly.
  codectools::Random random(0);
  EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(random.next(), 0x06C45D188009454Full);
}

// One generator is shared across all ranges, so each range draws from where the previous one
// stopped; the last two ranges reach UINT32_MAX, where hi - lo + 1 wraps to 0 for the full word.
TEST(CodecTools, RandomBetweenStaysInItsRange) {
  codectools::Random random(42);
  struct Range {
    std::uint32_t lo, hi;
  };
  for (const Range r : {Range{5, 5}, Range{0, 1}, Range{10, 12}, Range{0, UINT32_MAX},
                        Range{UINT32_MAX - 1, UINT32_MAX}}) {
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 300; ++i) {
      const std::uint32_t v = random.between(r.lo, r.hi);
      ASSERT_GE(v, r.lo);
      ASSERT_LE(v, r.hi);
      seen.insert(v);
    }
    // Small ranges are covered whole.
    if (r.hi - r.lo < 3) {
      // Only ranges of at most three values get here, so 300 draws must show all of them; for
      // 10..12 the set must be {10, 11, 12}.
      EXPECT_EQ(seen.size(), r.hi - r.lo + 1u) << r.lo << ".." << r.hi;
    }
  }
}

// ---- random values from hand-made records

using namespace ASN1;
using Value = std::unique_ptr<AbstractData>;

// Hand-made INTEGER records: a signed byte, the whole unsigned word, a single value and a range
// far from zero.
constexpr ConstrainedObject::InfoType SmallRange = {{&INTEGER::create, 2}, Bounded, -128, 127};
constexpr ConstrainedObject::InfoType WordRange = {{&INTEGER::create, 2}, Bounded, 0, UINT32_MAX};
constexpr ConstrainedObject::InfoType FixedRange = {{&INTEGER::create, 2}, Bounded, 5, 5};
constexpr ConstrainedObject::InfoType HighRange = {{&INTEGER::create, 2}, Bounded, 112000, 399975};

struct RangeCase {
  const ConstrainedObject::InfoType* record;
  long long lo, hi;
};

TEST(RandomValues, NumbersStayInTheirRangeAndReachItsBounds) {
  for (const RangeCase& c :
       {RangeCase{&SmallRange, -128, 127}, RangeCase{&WordRange, 0, UINT32_MAX},
        RangeCase{&FixedRange, 5, 5}, RangeCase{&HighRange, 112000, 399975}}) {
    // A fresh generator per record, all with seed 3; reaching both ends of 0..UINT32_MAX within
    // 200 draws requires the bounds to be picked on their own, not just to turn up by chance.
    codectools::RandomValues values(3);
    bool low = false, high = false;
    for (int i = 0; i < 200; ++i) {
      const Value value(AbstractData::create(c.record));
      ASSERT_TRUE(values.fill(*value)) << values.error();
      const int word = static_cast<INTEGER&>(*value).getValue();
      // The number is stored as an int; when the lower bound is not negative its bits are reread
      // as unsigned, so UINT32_MAX, stored as -1, compares as 4294967295.
      const long long v =
          c.lo < 0 ? word : static_cast<long long>(static_cast<std::uint32_t>(word));
      ASSERT_GE(v, c.lo);
      ASSERT_LE(v, c.hi);
      low = low || v == c.lo;
      high = high || v == c.hi;
    }
    EXPECT_TRUE(low && high) << c.lo << ".." << c.hi;
  }
}

// The record has no bounds, so PER writes a length octet and then the number's octets; taking the
// length octet away leaves the width, and 200 draws must show every width from 1 to 4.
TEST(RandomValues, UnconstrainedNumbersTakeEveryWidth) {
  codectools::RandomValues values(5);
  std::set<std::size_t> widths;
  for (int i = 0; i < 200; ++i) {
    INTEGER value(&INTEGER::theInfo);
    ASSERT_TRUE(values.fill(value));
    std::vector<char> octets;
    ASSERT_TRUE(encode(value, octets));
    widths.insert(octets.size() - 1);  // after the length octet
  }
  EXPECT_EQ(widths, (std::set<std::size_t>{1, 2, 3, 4}));
}

// Items with a number below 0 are in schemas but cannot be encoded.
constexpr const char* standbyNames[] = {"not-use=-1", "active=0", "standby"};
// Standby counts on after active, so standby is 1; the expected set {0, 1} shows the item at -1 is
// never picked.
constexpr ENUMERATED::InfoType Standby = {{&ENUMERATED::create, 10}, false, 1, standbyNames, 3};
constexpr const char* sparseNames[] = {"initial", "speak=4", "active=16"};
// Sparse keeps its stated values, and only 0, 4 and 16 may appear.
constexpr ENUMERATED::InfoType Sparse = {{&ENUMERATED::create, 10}, true, 16, sparseNames, 3};
constexpr const char* negativeNames[] = {"below=-2", "under"};
// under follows below=-2 and so is -1, as maxValue records; with no item at 0 or above, fill must
// fail.
constexpr ENUMERATED::InfoType Negative = {{&ENUMERATED::create, 10}, false, -1, negativeNames, 2};

TEST(RandomValues, EnumerationsTakeTheItemsThatCanBeEncoded) {
  codectools::RandomValues values(9);
  std::set<int> standby, sparse;
  for (int i = 0; i < 100; ++i) {
    ENUMERATED a(&Standby), b(&Sparse);
    ASSERT_TRUE(values.fill(a));
    ASSERT_TRUE(values.fill(b));
    standby.insert(a.asInt());
    sparse.insert(b.asInt());
  }
  EXPECT_EQ(standby, (std::set<int>{0, 1}));
  EXPECT_EQ(sparse, (std::set<int>{0, 4, 16}));

  ENUMERATED none(&Negative);
  EXPECT_FALSE(values.fill(none));
  EXPECT_NE(values.error(), "");
}

// A NumericString record of SIZE 3..5: every length from 3 to 5 must appear, and only digits and
// space.
constexpr AbstractString::InfoType ShortNumeric = {
    {{&AbstractString::create, 18}, Bounded, 3, 5}, NumericStringSet, 11, 4, 4, 4};
// The SIZE range lies wholly above the lengths fill will make, so fill must refuse it rather than
// make a shorter string.
constexpr ConstrainedObject::InfoType HugeOctets = {
    {&OCTET_STRING::create, 4}, Bounded, 20000, 30000};

TEST(RandomValues, StringsKeepTheirSizeAndAlphabet) {
  codectools::RandomValues values(11);
  std::set<std::size_t> lengths;
  for (int i = 0; i < 100; ++i) {
    AbstractString text(&ShortNumeric);
    ASSERT_TRUE(values.fill(text));
    lengths.insert(text.size());
    EXPECT_EQ(text.find_first_not_of(" 0123456789"), std::string::npos) << text;
  }
  EXPECT_EQ(lengths, (std::set<std::size_t>{3, 4, 5}));

  // Such a string would need the fragmented length form, which the decoder refuses.
  OCTET_STRING octets(&HugeOctets);
  EXPECT_FALSE(values.fill(octets));
  EXPECT_NE(values.error(), "");
}

TEST(RandomValues, KindsWithoutRandomFormAreRefused) {
  codectools::RandomValues values(1);
  // The error text must name the record's tag, here 3, so the reason for a refused kind can be
  // seen.
  BIT_STRING bits(&BIT_STRING::theInfo);
  EXPECT_FALSE(values.fill(bits));
  EXPECT_NE(values.error().find("tag 3"), std::string::npos) << values.error();
}

// Ext ::= SEQUENCE { a INTEGER (-128..127), b BOOLEAN OPTIONAL, ..., c IA5String (SIZE
//   (3..5)), d NumericString (SIZE (3..5)) }
constexpr const void* extInfos[] = {&SmallRange, &BOOLEAN::theInfo, &ShortNumeric, &ShortNumeric};
constexpr int extIds[] = {-1, 0, 0, 0};
constexpr const char* extNames[] = {"a", "b", "c", "d"};
// The test below reads b, c and d as optional ids 0, 1 and 2 through hasOptionalField.
constexpr SEQUENCE::InfoType Ext = {
    {&SEQUENCE::create, 16}, true, extInfos, extIds, 2, 2, 1, nullptr, nullptr, extNames};

// Tree ::= CHOICE { leaf INTEGER (5..5), node Node }
// Node ::= SEQUENCE { left Tree, right Tree, more SEQUENCE OF Tree OPTIONAL }
extern const CHOICE::InfoType Tree;
// Tree is declared extern first because Trees and Node take its address before it is defined; the
// three records point at one another, which is what makes Tree recursive.
constexpr SEQUENCE_OF_Base::InfoType Trees = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Tree};
constexpr const void* nodeInfos[] = {&Tree, &Tree, &Trees};
constexpr int nodeIds[] = {-1, -1, 0};
constexpr const char* nodeNames[] = {"left", "right", "more"};
constexpr SEQUENCE::InfoType Node = {
    {&SEQUENCE::create, 16}, false, nodeInfos, nodeIds, 3, 0, 1, nullptr, nullptr, nodeNames};
constexpr const void* treeInfos[] = {&FixedRange, &Node};
constexpr const char* treeNames[] = {"leaf", "node"};
// Alternative 1 is node, the only one that leads deeper; leaf is a single fixed value, so a leaf
// ends a branch.
constexpr CHOICE::InfoType Tree = {
    {&CHOICE::create, 0}, false, treeInfos, 2, 2, nullptr, treeNames};

// Loop ::= SEQUENCE { again Again }   Again ::= CHOICE { loop Loop }: no value ends.
extern const CHOICE::InfoType Again;
constexpr const void* loopInfos[] = {&Again};
constexpr int loopIds[] = {-1};
constexpr const char* loopNames[] = {"again"};
constexpr SEQUENCE::InfoType Loop = {
    {&SEQUENCE::create, 16}, false, loopInfos, loopIds, 1, 0, 0, nullptr, nullptr, loopNames};
constexpr const void* againInfos[] = {&Loop};
constexpr const char* againNames[] = {"loop"};
// Again's only alternative is loop and Loop's only component is again, so no finite value exists
// and fill must report failure instead of recursing.
constexpr CHOICE::InfoType Again = {
    {&CHOICE::create, 0}, false, againInfos, 1, 1, nullptr, againNames};

// Encodes, decodes into a fresh value of the same record, and encodes again to the same octets.
void expectRoundTrip(const AbstractData& value) {
  // A fatal assertion in this helper returns only from the helper; the calling loop goes on with
  // its next value.
  std::vector<char> octets, again;
  ASSERT_TRUE(encode(value, octets)) << asValueNotation(value);
  // The decoded value is created from the same record, so hand-made records like Ext and Tree
  // round-trip as well as generated types.
  const Value decoded(AbstractData::create(value.info()));
  ASSERT_TRUE(decode(octets, *decoded)) << codectools::toHex(octets);
  EXPECT_TRUE(*decoded == value) << asValueNotation(value) << "\n" << asValueNotation(*decoded);
  ASSERT_TRUE(encode(*decoded, again));
  // Both encodings are compared as hex text, so a mismatch prints readable octets.
  EXPECT_EQ(codectools::toHex(again), codectools::toHex(octets));
}

TEST(RandomValues, OptionalComponentsAndAdditionsComeAndGo) {
  codectools::RandomValues values(13);
  // Per optional id (b, then the additions c and d): seen absent, seen present.
  bool seen[3][2] = {};
  // seen[id][present] is indexed by the bool itself; over 64 values each of b, c and d must appear
  // both absent and present.
  for (int i = 0; i < 64; ++i) {
    SEQUENCE value(&Ext);
    ASSERT_TRUE(values.fill(value)) << values.error();
    for (unsigned id = 0; id < 3; ++id) seen[id][value.hasOptionalField(id)] = true;
    // Strict validity checks the value against its record's constraints, beyond what encoding
    // would catch.
    EXPECT_TRUE(value.isStrictlyValid()) << asValueNotation(value);
    expectRoundTrip(value);
  }
  for (unsigned id = 0; id < 3; ++id) {
    EXPECT_TRUE(seen[id][0]) << "optional id " << id << " never absent";
    EXPECT_TRUE(seen[id][1]) << "optional id " << id << " never present";
  }
}

// Bounded below only: the test reads the value as an int, so values must stay between 10 and
// INT_MAX.
constexpr ConstrainedObject::InfoType FromTen = {
    {&INTEGER::create, 2}, LowerBounded, 10, 0xFFFFFFFFu};

TEST(RandomValues, SemiConstrainedNumbersStayAtOrAboveTheirBound) {
  codectools::RandomValues values(17);
  for (int i = 0; i < 100; ++i) {
    INTEGER value(&FromTen);
    ASSERT_TRUE(values.fill(value));
    EXPECT_GE(value.getValue(), 10);
    expectRoundTrip(value);
  }
}

// Depth of the deepest Tree in a value of Tree.
unsigned treeDepth(const AbstractData& tree) {
  const auto& choice = static_cast<const CHOICE&>(tree);
  if (choice.currentSelection() != 1) return 1;
  const auto& node = static_cast<const SEQUENCE&>(*choice.getSelection());
  unsigned deepest = std::max(treeDepth(*node.getField(0)), treeDepth(*node.getField(1)));
  // Optional id 0 is more, Node's only optional component; the list's elements count like left and
  // right.
  if (node.hasOptionalField(0)) {
    for (const auto& t : static_cast<const SEQUENCE_OF_Base&>(*node.getField(2)))
      deepest = std::max(deepest, treeDepth(*t));
  }
  return deepest + 1;
}

// Forty seeds give forty independent trees; each must fill, round-trip, and add to the deepest
// depth seen.
TEST(RandomValues, RecursiveTypesEnd) {
  unsigned deepest = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    codectools::RandomValues values(seed);
    CHOICE tree(&Tree, -1, nullptr);
    ASSERT_TRUE(values.fill(tree)) << values.error();
    deepest = std::max(deepest, treeDepth(tree));
    expectRoundTrip(tree);
  }
  // Trees grow below the top (a node is picked half the time) but stay small.
  EXPECT_GT(deepest, 2u);
  // The upper bound holds for every seed, so a filler that let recursion run deep would fail here.
  EXPECT_LE(deepest, 10u);

  codectools::RandomValues values(1);
  SEQUENCE loop(&Loop);
  EXPECT_FALSE(values.fill(loop));
  EXPECT_NE(values.error(), "");
}

// ---- random commands

TEST(RandomCommands, EveryCommandComesBackTheSame) {
  // Alternative indexes seen across all commands; seq and slot are indexed by presence, as seen is
  // above.
  std::set<int> alternatives;
  bool seq[2] = {}, slot[2] = {};
  std::size_t longest = 0;
  // Four seeds with 500 commands each give 2000 messages to cover every alternative and both
  // states of seq and slot.
  for (std::uint64_t seed : {1u, 2u, 3u, 1000u}) {
    codectools::RandomCommands commands(seed);
    for (int i = 0; i < 500; ++i) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " command " + std::to_string(i));
      std::vector<char> octets;
      std::string error;
      ASSERT_TRUE(commands.next(octets, error)) << error;
      longest = std::max(longest, octets.size());

      LGCP::Message message;
      ASSERT_TRUE(decode(octets, message)) << codectools::toHex(octets);
      ASSERT_TRUE(message.get_pdu().command_isSelected());
      // kind() exposes the command as a CHOICE, whose currentSelection gives the alternative's
      // index.
      const CHOICE& command = message.get_pdu().get_command().kind();
      alternatives.insert(command.currentSelection());
      seq[message.seq_isPresent()] = true;
      slot[message.slot_isPresent()] = true;
      EXPECT_TRUE(message.isStrictlyValid()) << asValueNotation(message);
      std::vector<char> again;
      ASSERT_TRUE(encode(message, again));
      // Re-encoding must give back the very octets, not just an equal value.
      EXPECT_EQ(codectools::toHex(again), codectools::toHex(octets));
    }
  }
  // The set must be exactly 0..14: every one of the 15 alternatives appears and no other index
  // does.
  std::set<int> all;
  for (int i = 0; i < 15; ++i) all.insert(i);
  EXPECT_EQ(alternatives, all);
  EXPECT_TRUE(seq[0] && seq[1]);
  EXPECT_TRUE(slot[0] && slot[1]);
  // Parameter types are filled, not only the NULL commands.
  EXPECT_GT(longest, 40u);
}

// Two generators with seed 7 must agree on every command, while seed 8 must differ at least once
// in 50 commands.
TEST(RandomCommands, TheSameSeedGivesTheSameCommands) {
  codectools::RandomCommands a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 50; ++i) {
    std::vector<char> x, y, z;
    std::string error;
    ASSERT_TRUE(a.next(x, error)) << error;
    ASSERT_TRUE(b.next(y, error)) << error;
    ASSERT_TRUE(c.next(z, error)) << error;
    EXPECT_EQ(x, y);
    differs = differs || x != z;
  }
  EXPECT_TRUE(differs);
}

}  // namespace
