// The value model and the simple kinds: creation from records, copy, compare, names.
#include "asn1/kinds.h"
#include "asn1/strings.h"

#include "records.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace ASN1;

namespace {

// The runtime's own records are constant data: usable at compile time.
static_assert(INTEGER::theInfo.head.typeTag == 2, "INTEGER record is constant");
// AbstractData::create calls the record head's createFn; a head whose createFn is null makes
// nothing, as NullRecordGivesNothing shows.
static_assert(INTEGER::theInfo.head.createFn == &INTEGER::create, "INTEGER record is constant");
static_assert(IA5String::theInfo.characterSet == IA5StringSet, "IA5 record is constant");
// Field records are held as untyped pointers in field order, so the third field of Message is
// described by the PDU record.
static_assert(records::Message.fieldInfos[2] == &records::PDU, "generated-style record");

// Checks the dynamic kind of a made value; the narrow character-string records make plain
// AbstractString objects, so those are checked against that base kind.
template <class Kind>
bool madeAs(const AbstractData* value) {
  return dynamic_cast<const Kind*>(value) != nullptr;
}

TEST(AbstractDataCreate, NullRecordGivesNothing) {
  EXPECT_EQ(AbstractData::create(nullptr), nullptr);
  // A record head with a null create function and tag 16: create has nothing to call and returns
  // nullptr instead of a value.
  static constexpr AbstractData::InfoType incomplete = {nullptr, 16};
  EXPECT_EQ(AbstractData::create(&incomplete), nullptr);
}

TEST(AbstractDataCreate, IntegerRecordGivesZero) {
  std::unique_ptr<AbstractData> value(AbstractData::create(&INTEGER::theInfo));
  ASSERT_TRUE(madeAs<INTEGER>(value.get()));
  EXPECT_EQ(static_cast<INTEGER&>(*value).getValue(), 0);
  EXPECT_EQ(value->getTag(), 2u);
  EXPECT_EQ(value->info(), &INTEGER::theInfo);
}

TEST(AbstractDataCreate, EveryBareRecordMakesItsKindWithItsTag) {
  struct Case {
    const void* info;
    std::uint32_t tag;
    bool (*isKind)(const AbstractData*);
  };
  // Each record head's tag is the tag the made value reports; OpenData and the CHOICE record carry
  // tag 0.
  const Case cases[] = {
      {&Null::theInfo, 5, &madeAs<Null>},
      {&BOOLEAN::theInfo, 1, &madeAs<BOOLEAN>},
      {&INTEGER::theInfo, 2, &madeAs<INTEGER>},
      {&OBJECT_IDENTIFIER::theInfo, 6, &madeAs<OBJECT_IDENTIFIER>},
      {&OpenData::theInfo, 0, &madeAs<OpenData>},
      {&BIT_STRING::theInfo, 3, &madeAs<BIT_STRING>},
      {&OCTET_STRING::theInfo, 4, &madeAs<OCTET_STRING>},
      {&NumericString::theInfo, 18, &madeAs<AbstractString>},
      {&PrintableString::theInfo, 19, &madeAs<AbstractString>},
      {&IA5String::theInfo, 22, &madeAs<AbstractString>},
      {&VisibleString::theInfo, 26, &madeAs<AbstractString>},
      {&GeneralString::theInfo, 27, &madeAs<AbstractString>},
      {&BMPString::theInfo, 30, &madeAs<BMPString>},
      {&GeneralizedTime::theInfo, 24, &madeAs<GeneralizedTime>},
      {&records::StandbyState, 10, &madeAs<ENUMERATED>},
      {&records::Message, 16, &madeAs<SEQUENCE>},
      {&records::PDU, 0, &madeAs<CHOICE>},
      {&records::IntegerList, 16, &madeAs<SEQUENCE_OF_Base>},
      {&records::SmallIntegerSet, 17, &madeAs<SEQUENCE_OF_Base>},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AbstractData> value(AbstractData::create(c.info));
    ASSERT_NE(value, nullptr) << "tag " << c.tag;
    EXPECT_TRUE(c.isKind(value.get())) << "tag " << c.tag;
    EXPECT_EQ(value->getTag(), c.tag);
    EXPECT_EQ(value->info(), c.info);
    // Clones and creations agree on the kind, carry the record and equal the original.
    std::unique_ptr<AbstractData> copy(value->clone());
    EXPECT_TRUE(c.isKind(copy.get())) << "tag " << c.tag;
    EXPECT_EQ(copy->info(), c.info);
    EXPECT_TRUE(*copy == *value) << "tag " << c.tag;
    // clone returns a new object, never the original's address.
    EXPECT_NE(copy.get(), value.get());
  }
}

TEST(CountBits, Table) {
  const struct {
    unsigned n, bits;
  } cases[] = {{0, 32},      {1, 0},         {2, 1},          {3, 2},          {128, 7},
               {129, 8},     {256, 8},       {257, 9},        {65536, 16},     {65537, 17},
               {0x80000000u, 31}, {0x80000001u, 32}, {0xFFFFFFFFu, 32}};
  // CountBits(n) is the bit length of n - 1, the bits needed to tell n values apart: 3 needs 2,
  // 129 needs 8 because 128 is 0b10000000, 0x80000000 needs 31, and 0 wraps n - 1 to 0xFFFFFFFF
  // and so gives 32.
  for (const auto& c : cases) EXPECT_EQ(CountBits(c.n), c.bits) << "n=" << c.n;
}

TEST(LexicographicCompareBytes, PrefixesAndUnsignedOctets) {
  const std::string ab = "ab", abc = "abc", empty;
  // A proper prefix orders first with -1, and the longer range gives 1.
  EXPECT_EQ(lexicographic_compare_bytes(ab.begin(), ab.end(), abc.begin(), abc.end()), -1);
  EXPECT_EQ(lexicographic_compare_bytes(abc.begin(), abc.end(), ab.begin(), ab.end()), 1);
  EXPECT_EQ(lexicographic_compare_bytes(empty.begin(), empty.end(), empty.begin(), empty.end()),
            0);
  EXPECT_EQ(lexicographic_compare_bytes(abc.begin(), abc.end(), abc.begin(), abc.end()), 0);
  const char high[] = {'\x80'}, low[] = {'\x7F'};
  // Octets compare as unsigned, so 0x80 (128) orders after 0x7F (127); the result is the
  // difference of the first unequal octets, here 1.
  EXPECT_GT(lexicographic_compare_bytes(high, high + 1, low, low + 1), 0);
  EXPECT_EQ(lexicographic_compare_bytes(high, high + 1, low, low + 1), 1);
  const char x[] = {'a', '\xFF'}, y[] = {'a', '\x01'};
  // At the second octet 0x01 - 0xFF = 1 - 255 = -254, so the result is not clamped to -1.
  EXPECT_EQ(lexicographic_compare_bytes(y, y + 2, x, x + 2), 1 - 255);
}

TEST(Null, AllValuesEqual) {
  Null a;
  Null b(&Null::theInfo);
  EXPECT_EQ(a.info(), &Null::theInfo);
  // Null holds no value, so any two compare equal whichever constructor built them.
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.compare(b), 0);
}

TEST(Boolean, ValueCopyAndCompare) {
  BOOLEAN a(&BOOLEAN::theInfo);
  // A BOOLEAN built from a record alone starts false; it converts to bool for these checks.
  EXPECT_FALSE(a);
  BOOLEAN b(true, &BOOLEAN::theInfo);
  EXPECT_TRUE(b);
  // true orders after false.
  EXPECT_GT(b.compare(a), 0);
  EXPECT_LT(a.compare(b), 0);
  a = true;
  EXPECT_TRUE(a == b);
  // The clone is a separate value: setting b to false afterwards leaves the copy true.
  std::unique_ptr<AbstractData> copy(b.clone());
  b = false;
  EXPECT_TRUE(static_cast<BOOLEAN&>(*copy));
}

TEST(Integer, AssignmentCopiesTheValueAndKeepsTheRecord) {
  INTEGER ranged(5, &records::Int0to1023);
  INTEGER plain(&INTEGER::theInfo);
  // Assignment copies only the value; plain keeps its own unconstrained record while ranged keeps
  // 0..1023.
  plain = ranged;
  EXPECT_EQ(plain.getValue(), 5);
  EXPECT_EQ(plain.info(), &INTEGER::theInfo);
  EXPECT_FALSE(plain.constrained());
  EXPECT_TRUE(ranged.constrained());
  EXPECT_EQ(ranged.getLowerLimit(), 0);
  EXPECT_EQ(ranged.getUpperLimit(), 1023u);
  // operator== between INTEGERs compares the values only.
  EXPECT_TRUE(plain == ranged);

  // Copy construction, unlike assignment, takes the source's record as well.
  INTEGER copy(ranged);
  EXPECT_EQ(copy.info(), &records::Int0to1023);
  // clone returns INTEGER* here, so no cast is needed; assigning 7 to ranged later reaches neither
  // copy.
  std::unique_ptr<INTEGER> clone(ranged.clone());
  ranged = 7;
  EXPECT_EQ(clone->getValue(), 5);
  EXPECT_EQ(copy.getValue(), 5);
}

TEST(Integer, StoresAnyWordWithoutCheck) {
  INTEGER value(&records::Int0to1023);
  // The record's range is not checked on store: 2000 is kept although the record allows 0..1023.
  value.setValue(2000);
  EXPECT_EQ(value.getValue(), 2000);
  INTEGER full(&records::Int0to4294967295);
  // -1 is stored as the all-ones word and reads back as 4294967295 through an unsigned cast.
  full = -1;
  EXPECT_EQ(static_cast<unsigned>(full.getValue()), 4294967295u);
}

TEST(Integer, CompareWrapsButSeparatesEveryPairOfValues) {
  // The extreme pairs have differences that do not fit in int, so only whether compare gives zero
  // is checked, which still separates equal from unequal values.
  const int cases[][2] = {{0, 0}, {1, 2}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {-1, 0}};
  for (const auto& c : cases) {
    INTEGER a(c[0], &INTEGER::theInfo), b(c[1], &INTEGER::theInfo);
    EXPECT_EQ(a.compare(b) == 0, c[0] == c[1]) << c[0] << " vs " << c[1];
    EXPECT_EQ(static_cast<const AbstractData&>(a) != b, c[0] != c[1]);
  }
  INTEGER a(1, &INTEGER::theInfo), b(2, &INTEGER::theInfo);
  // For small values compare gives the difference, 1 - 2 = -1.
  EXPECT_EQ(a.compare(b), -1);
}

// 0 "zero", 3 "three", 10 "ten", sorted by value
constexpr IntegerWithNamedNumber::NameEntry numberNames[] = {
    {-4, "minus-four"}, {0, "zero"}, {3, "three"}, {10, "ten"}};
// An unconstrained INTEGER head with tag 2 and IntegerWithNamedNumber::create, followed by the
// name table and its entry count of 4.
constexpr IntegerWithNamedNumber::InfoType Numbers = {
    {{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0xFFFFFFFFu}, numberNames, 4};

TEST(IntegerWithNamedNumber, NamesByValue) {
  IntegerWithNamedNumber value(&Numbers);
  std::string name;
  const struct {
    int value;
    const char* name;
  } cases[] = {{-4, "minus-four"}, {0, "zero"}, {3, "three"}, {10, "ten"},
               {1, nullptr},       {11, nullptr}, {-5, nullptr}};
  for (const auto& c : cases) {
    value.setValue(c.value);
    name = "unchanged";
    // getName writes the name and returns true only when the value has an entry; otherwise it
    // returns false and leaves the string as it was.
    EXPECT_EQ(value.getName(name), c.name != nullptr) << c.value;
    if (c.name) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_EQ(name, "unchanged");
    }
  }
  EXPECT_TRUE(value.setFromName("three"));
  EXPECT_EQ(value.getValue(), 3);
  // An unknown name fails and keeps the value 3 set before.
  EXPECT_FALSE(value.setFromName("four"));
  EXPECT_EQ(value.getValue(), 3);
}

TEST(IntegerWithNamedNumber, CloneKeepsTheKindAndRecord) {
  // The record's create function makes an IntegerWithNamedNumber, and assigning through the
  // INTEGER base sets the value that the name lookup on the clone then uses.
  std::unique_ptr<AbstractData> value(AbstractData::create(&Numbers));
  ASSERT_TRUE(madeAs<IntegerWithNamedNumber>(value.get()));
  static_cast<INTEGER&>(*value) = 10;
  std::unique_ptr<AbstractData> copy(value->clone());
  ASSERT_TRUE(madeAs<IntegerWithNamedNumber>(copy.get()));
  std::string name;
  EXPECT_TRUE(static_cast<IntegerWithNamedNumber&>(*copy).getName(name));
  EXPECT_EQ(name, "ten");
}

TEST(Enumerated, NamesOfANumberedTable) {
  // A fresh value is 0; StandbyState's highest value is 16 and the record is not extendable.
  ENUMERATED state(&records::StandbyState);
  EXPECT_EQ(state.asInt(), 0);
  EXPECT_EQ(state.getMaximum(), 16);
  EXPECT_FALSE(state.extendable());
  const struct {
    int value;
    const char* name;
  } cases[] = {{0, "initial"}, {1, "learn"}, {2, "listen"}, {3, ""},   {4, "speak"},
               {8, "standby"}, {16, "active"}, {17, ""},    {-1, ""}, {5, ""}};
  // Values between the numbered items (3, 5), above the maximum (17) and negative (-1) have no
  // name, and getName then gives an empty string.
  for (const auto& c : cases) {
    state.setFromInt(c.value);
    EXPECT_EQ(state.getName(), c.name) << c.value;
  }
  EXPECT_TRUE(state.setFromName("active"));
  EXPECT_EQ(state.asInt(), 16);
  // Names match whole and by case, so the form with its =number suffix, a different case and the
  // empty name all fail, and each failure keeps 16.
  EXPECT_FALSE(state.setFromName("active=16"));
  EXPECT_FALSE(state.setFromName("Active"));
  EXPECT_FALSE(state.setFromName(""));
  EXPECT_EQ(state.asInt(), 16);
}

TEST(Enumerated, TableStartingWithANumber) {
  // CallPriority is extendable and its items do not start at 0: 2 is urgent and non-urgent is 4,
  // while 0 has no name.
  ENUMERATED priority(&records::CallPriority);
  EXPECT_TRUE(priority.extendable());
  priority.setFromInt(2);
  EXPECT_EQ(priority.getName(), "urgent");
  EXPECT_TRUE(priority.setFromName("non-urgent"));
  EXPECT_EQ(priority.asInt(), 4);
  priority.setFromInt(0);
  EXPECT_EQ(priority.getName(), "");
}

TEST(Enumerated, PlainTableAliasesAndNegativeItems) {
  static constexpr const char* plainNames[] = {"red", "green", "blue"};
  // Record fields in order: create function and tag, extendable flag, highest value, name table,
  // item count. Without =number suffixes each name's value is its index, so blue is 2.
  static constexpr ENUMERATED::InfoType Plain = {{&ENUMERATED::create, 10}, false, 2,
                                                 plainNames, 3};
  ENUMERATED plain(&Plain);
  plain.setFromInt(2);
  EXPECT_EQ(plain.getName(), "blue");
  plain.setFromInt(3);  // maxValue + 1
  EXPECT_EQ(plain.getName(), "");

  static constexpr const char* aliasNames[] = {"zero", "one", "min=0", "not-use=-1"};
  // An item written name=number takes that number instead of its index, and is looked up by the
  // part before the =.
  static constexpr ENUMERATED::InfoType Alias = {{&ENUMERATED::create, 10}, false, 1,
                                                 aliasNames, 4};
  ENUMERATED alias(&Alias);
  EXPECT_EQ(alias.getName(), "zero");
  alias.setFromInt(1);
  EXPECT_TRUE(alias.setFromName("min"));
  EXPECT_EQ(alias.asInt(), 0);
  // min and zero both stand for 0; getName gives the first matching item in table order, zero.
  EXPECT_EQ(alias.getName(), "zero");
  EXPECT_TRUE(alias.setFromName("not-use"));
  EXPECT_EQ(alias.asInt(), -1);
  // The suffix is not part of the returned name, and -1 lies below every plain index.
  EXPECT_EQ(alias.getName(), "not-use");
}

TEST(Enumerated, LookupsStopAtTheItemCount) {
  // The array holds a fourth item beyond the count the record gives.
  static constexpr const char* names[] = {"a", "b", "c", "d"};
  // The count 3 bounds both lookups, so the fourth name d is neither returned for 3 nor found by
  // name.
  static constexpr ENUMERATED::InfoType Short = {{&ENUMERATED::create, 10}, false, 2, names, 3};
  ENUMERATED value(&Short);
  value.setFromInt(3);
  EXPECT_EQ(value.getName(), "");
  EXPECT_FALSE(value.setFromName("d"));
  // A null table with count 0 gives no names and matches none.
  static constexpr ENUMERATED::InfoType NoTable = {{&ENUMERATED::create, 10}, false, 2,
                                                   nullptr, 0};
  ENUMERATED bare(&NoTable);
  EXPECT_EQ(bare.getName(), "");
  EXPECT_FALSE(bare.setFromName("a"));
}

TEST(Enumerated, AssignmentAndCompare) {
  ENUMERATED a(&records::StandbyState), b(&records::CallPriority);
  a.setFromInt(8);
  // As with INTEGER, assignment copies the value 8 but b keeps its CallPriority record.
  b = a;
  EXPECT_EQ(b.asInt(), 8);
  EXPECT_EQ(b.info(), &records::CallPriority);
  ENUMERATED c(&records::StandbyState);
  c.setFromInt(4);
  // compare gives the difference of the values, 8 - 4 = 4.
  EXPECT_EQ(a.compare(c), 4);
  EXPECT_TRUE(a != c);
  c.setFromInt(8);
  EXPECT_TRUE(a == c);
}

// Encodes the contents octets of an OBJECT IDENTIFIER built from arcs, checks encodeCommon's
// result against expectOk and returns what was written.
std::vector<unsigned char> encode(std::initializer_list<unsigned> arcs, bool expectOk = true) {
  OBJECT_IDENTIFIER id(&OBJECT_IDENTIFIER::theInfo);
  for (unsigned arc : arcs) id.append(arc);
  std::vector<unsigned char> out;
  EXPECT_EQ(id.encodeCommon(out), expectOk);
  return out;
}

std::vector<unsigned> decode(const std::vector<unsigned char>& octets, bool expectOk = true) {
  OBJECT_IDENTIFIER id(&OBJECT_IDENTIFIER::theInfo);
  // The arc 99 appended first shows that a successful decode replaces the arcs rather than adding
  // to them, and that a failed one leaves none.
  id.append(99);
  EXPECT_EQ(id.decodeCommon(octets.data(), static_cast<unsigned>(octets.size())), expectOk);
  std::vector<unsigned> arcs;
  for (unsigned i = 0; i < id.levels(); ++i) arcs.push_back(id[i]);
  return arcs;
}

TEST(ObjectIdentifier, ContentsOctets) {
  using Octets = std::vector<unsigned char>;
  using Arcs = std::vector<unsigned>;
  // The first octet 0x2A is 40 * 1 + 2; 840 = 6 * 128 + 72 splits into base-128 groups 0x86
  // (continuation bit set) and 0x48.
  EXPECT_EQ(encode({1, 2, 840}), (Octets{0x2A, 0x86, 0x48}));
  EXPECT_EQ(decode({0x2A, 0x86, 0x48}), (Arcs{1, 2, 840}));
  // 2 * 40 + 100 = 180 = 1 * 128 + 52, giving 0x81 0x34.
  EXPECT_EQ(encode({2, 100}), (Octets{0x81, 0x34}));
  EXPECT_EQ(decode({0x81, 0x34}), (Arcs{2, 100}));
  EXPECT_EQ(encode({0, 39}), (Octets{0x27}));
  EXPECT_EQ(decode({0x27}), (Arcs{0, 39}));
  // The largest arc takes five base-128 groups: its top four bits give 0x8F, then three full
  // groups 0xFF and a last 0x7F.
  EXPECT_EQ(encode({1, 0, 4294967295u}), (Octets{0x28, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}));
  EXPECT_EQ(decode({0x28, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), (Arcs{1, 0, 4294967295u}));
  // A single arc cannot form the first subidentifier, so encoding fails and writes nothing; no
  // arcs at all encode to no octets.
  EXPECT_EQ(encode({1}, false), Octets{});
  EXPECT_EQ(encode({}), Octets{});
  EXPECT_EQ(decode({}), Arcs{});
  // A last octet whose continuation bit is still set is truncated input and fails.
  EXPECT_EQ(decode({0x86}, false), Arcs{});
  EXPECT_EQ(decode({0x2A, 0x86}, false), Arcs{});
}

// The first subidentifier is 40 * first arc + second arc (X.690 8.19.4): it decodes back only
// for a first arc of 0 or 1 with a second arc below 40, or a first arc of 2 with any second.
TEST(ObjectIdentifier, FirstTwoArcsMustShareOneSubidentifier) {
  using Octets = std::vector<unsigned char>;
  // 2 * 40 + 40 = 120 = 0x78; under first arc 2 the second may exceed 39.
  EXPECT_EQ(encode({2, 40}), (Octets{0x78}));
  // 2 * 40 + 999 = 1079 = 8 * 128 + 55, giving 0x88 0x37, then 3 in one octet.
  EXPECT_EQ(encode({2, 999, 3}), (Octets{0x88, 0x37, 0x03}));
  // 80 + 4294967295 = 0x10000004F needs 33 bits; its base-128 groups 0x10, 0, 0, 0, 0x4F give 0x90
  // 0x80 0x80 0x80 0x4F, and decoding splits it back into the two arcs.
  EXPECT_EQ(encode({2, 4294967295u}), (Octets{0x90, 0x80, 0x80, 0x80, 0x4F}));
  EXPECT_EQ(decode({0x90, 0x80, 0x80, 0x80, 0x4F}), (std::vector<unsigned>{2, 4294967295u}));
  // A second arc of 40 or more under first arc 0 or 1, a first arc above 2, or a lone arc cannot
  // be encoded; encodable() must agree with encodeCommon, which writes nothing on failure.
  const struct {
    std::vector<unsigned> arcs;
    bool encodable;
  } cases[] = {{{}, true},           {{0, 0}, true},       {{0, 39}, true},
               {{1, 39, 1}, true},    {{2, 0}, true},       {{2, 4294967295u}, true},
               {{0, 40}, false},      {{1, 40}, false},     {{1, 4294967295u}, false},
               {{3, 0}, false},       {{4294967295u, 1}, false},
               {{1}, false},          {{3}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arcs));
    OBJECT_IDENTIFIER id(&OBJECT_IDENTIFIER::theInfo);
    for (const unsigned arc : c.arcs) id.append(arc);
    EXPECT_EQ(id.encodable(), c.encodable);
    std::vector<unsigned char> out;
    EXPECT_EQ(id.encodeCommon(out), c.encodable);
    if (!c.encodable) {
      EXPECT_TRUE(out.empty());
    }
  }
}

TEST(ObjectIdentifier, CompareAndCopy) {
  OBJECT_IDENTIFIER shortId(&OBJECT_IDENTIFIER::theInfo), longId(&OBJECT_IDENTIFIER::theInfo);
  shortId.append(1);
  shortId.append(2);
  longId.append(1);
  longId.append(2);
  longId.append(3);
  // A proper prefix is unequal and orders first.
  EXPECT_TRUE(shortId != longId);
  EXPECT_LT(shortId.compare(longId), 0);
  OBJECT_IDENTIFIER copy(longId);
  EXPECT_TRUE(copy == longId);
  // The copy owns its arcs: appending to it leaves longId at three levels.
  copy.append(4);
  EXPECT_EQ(longId.levels(), 3u);
  // Indexing past the last level yields 0.
  EXPECT_EQ(longId[7], 0u);
  OBJECT_IDENTIFIER other(&OBJECT_IDENTIFIER::theInfo);
  other.append(1);
  other.append(3);
  // Arcs compare in order, so 1.2 sorts before 1.3.
  EXPECT_LT(shortId.compare(other), 0);
}

}  // namespace
