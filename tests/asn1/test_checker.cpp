// Validity checkers: each kind's constraint test in both strengths, and the tracer's path and
// message for the first violation.
#include "asn1/checker.h"

#include "checker_records.h"
#include "records.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace ASN1;
using namespace checker_records;

namespace {

using Value = std::unique_ptr<AbstractData>;

// One value with its expected verdicts: relaxed, strict, and the line trace_invalid writes
// for the name "v" (empty when the tracer passes it).
struct Case {
  const char* what;
  std::function<Value()> make;
  bool valid;
  bool strictlyValid;
  std::string trace;
};

// Builds one value from the case and checks three things against it: the relaxed verdict, the
// strict verdict, and what trace_invalid does when named "v". The tracer's return value must be
// true exactly when the expected trace is empty. Its output must be "v" plus the trace plus a
// newline, or nothing at all. For the trace " The INTEGER value 9 is greater than upper bound 7"
// the stream must hold "v The INTEGER value 9 is greater than upper bound 7\n".
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  // Each call of make builds a fresh value, so no case sees another case's changes; the ASSERT
  // ends only this case, not the whole test.
  const Value value = c.make();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(c.valid, value->isValid());
  EXPECT_EQ(c.strictlyValid, value->isStrictlyValid());
  std::ostringstream os;
  // trace_invalid returns true when it finds no violation and false when it writes one.
  EXPECT_EQ(c.trace.empty(), trace_invalid(os, "v", *value));
  EXPECT_EQ(c.trace.empty() ? "" : "v" + c.trace + "\n", os.str());
}

// The value is held as an int, so numbers above INT_MAX are passed through a cast and rely on the
// record reading them back as unsigned.
Value integer(const void* info, int n) { return Value(new INTEGER(n, info)); }

// Arcs are appended in the order given; an empty list leaves the identifier with no arc at all.
Value oid(std::initializer_list<unsigned> arcs) {
  auto* value = new OBJECT_IDENTIFIER(&OBJECT_IDENTIFIER::theInfo);
  for (const unsigned arc : arcs) value->append(arc);
  return Value(value);
}

// The number goes in through setFromInt, which lets the tests place numbers above the record's
// maximum and below zero.
Value enumerated(const void* info, int n) {
  auto* value = new ENUMERATED(info);
  value->setFromInt(n);
  return Value(value);
}

// Only the length matters to the size checks, so the content is n copies of one octet.
Value octets(const void* info, unsigned n) { return Value(new OCTET_STRING(n, 0x41, info)); }

// Resizing to n bits gives a string whose bit count alone is compared with the size bounds.
Value bits(const void* info, unsigned n) {
  auto* value = new BIT_STRING(info);
  value->resize(n);
  return Value(value);
}

Value text(const void* info, const std::string& s) { return Value(new AbstractString(info, s)); }

Value wide(const void* info, const std::wstring& s) { return Value(new BMPString(s, info)); }

// Milliseconds are fixed at 0 and the last flag at false; the "milliseconds take no part" case
// passes other values directly.
Value timeOf(int year, int month, int day, int hour, int minute, int second, int zone) {
  return Value(new GeneralizedTime(year, month, day, hour, minute, second, 0, zone, false));
}

// Index -1 leaves the CHOICE with nothing selected; any other index goes through select, which
// marks an index outside the known alternatives as an unknown selection.
Value choice(const void* info, int index) {
  auto* value = static_cast<CHOICE*>(AbstractData::create(info));
  if (index != -1) value->select(index);
  return Value(value);
}

// resize creates the elements, and each one is then cast to INTEGER, so the record's element type
// must be an INTEGER.
Value list(const void* info, const std::vector<int>& elements) {
  auto* value = static_cast<SEQUENCE_OF_Base*>(AbstractData::create(info));
  value->resize(static_cast<unsigned>(elements.size()));
  unsigned i = 0;
  for (auto& element : *value) static_cast<INTEGER&>(*element).setValue(elements[i++]);
  return Value(value);
}

TEST(Checker, Integer) {
  // A value outside an extensible range is valid but not strictly valid, as with 9 in 0..7,....
  // The tracer still reports such a value when it lies below the lower bound, as with 2 in
  // 5..7,.... With a lower bound of 0 the value is read as unsigned. For that reason -1 shows as
  // 4294967295 (2^32 - 1), and 3000000000 passes 0..4294967295 and 5..MAX even though its int form
  // is negative.
  const Case cases[] = {
      {"-5 in -128..127", [] { return integer(&IntMinus128to127, -5); }, true, true, ""},
      {"-129 in -128..127", [] { return integer(&IntMinus128to127, -129); }, false, false,
       " The INTEGER value -129 is smaller than lower bound -128"},
      {"128 in -128..127", [] { return integer(&IntMinus128to127, 128); }, false, false,
       " The INTEGER value 128 is greater than upper bound 127"},
      {"3000000000 in 0..4294967295",
       [] { return integer(&records::Int0to4294967295, static_cast<int>(3000000000u)); }, true,
       true, ""},
      {"unconstrained -5", [] { return integer(&INTEGER::theInfo, -5); }, true, true, ""},
      {"unconstrained INT_MIN", [] { return integer(&INTEGER::theInfo, INT_MIN); }, true, true,
       ""},
      {"9 in 0..7,...", [] { return integer(&Int0to7Ext, 9); }, true, false, ""},
      {"9 in 0..7", [] { return integer(&records::Int0to7, 9); }, false, false,
       " The INTEGER value 9 is greater than upper bound 7"},
      {"-1 in 0..7 reads unsigned", [] { return integer(&records::Int0to7, -1); }, false, false,
       " The INTEGER value 4294967295 is greater than upper bound 7"},
      // The tracer excuses only values above an extensible range.
      {"2 in 5..7,...", [] { return integer(&Int5to7Ext, 2); }, true, false,
       " The INTEGER value 2 is smaller than lower bound 5"},
      {"7 in 5..7,...", [] { return integer(&Int5to7Ext, 7); }, true, true, ""},
      // A lower bound alone leaves the values above it open, also beside a negative bound.
      {"5 in -10..MAX", [] { return integer(&IntFromMinus10, 5); }, true, true, ""},
      {"INT_MAX in -10..MAX", [] { return integer(&IntFromMinus10, INT_MAX); }, true, true, ""},
      {"-11 in -10..MAX", [] { return integer(&IntFromMinus10, -11); }, false, false,
       " The INTEGER value -11 is smaller than lower bound -10"},
      {"4 in 5..MAX", [] { return integer(&IntFrom5, 4); }, false, false,
       " The INTEGER value 4 is smaller than lower bound 5"},
      {"3000000000 in 5..MAX", [] { return integer(&IntFrom5, static_cast<int>(3000000000u)); },
       true, true, ""},
      {"named number 8 in 0..7", [] { return Value(new IntegerWithNamedNumber(8, &Level)); },
       false, false, " The INTEGER value 8 is greater than upper bound 7"},
      {"named number 7 in 0..7", [] { return Value(new IntegerWithNamedNumber(7, &Level)); }, true,
       true, ""},
  };
  // SCOPED_TRACE inside check labels any failure with the case's "what" text.
  for (const Case& c : cases) check(c);
}

// The INTEGER's own isValid and isStrictValid members must give the same verdicts as the checker:
// 9 under an extensible 0..7 passes only the relaxed test, and under a closed 0..7 it passes
// neither.
TEST(Checker, IntegerTestMembers) {
  const INTEGER extended(9, &Int0to7Ext);
  EXPECT_TRUE(extended.isValid());
  EXPECT_FALSE(extended.isStrictValid());
  const INTEGER bounded(9, &records::Int0to7);
  EXPECT_FALSE(bounded.isValid());
  EXPECT_FALSE(bounded.isStrictValid());
}

TEST(Checker, SimpleKinds) {
  // An ENUMERATED is checked only against the range 0 to the record's maximum, which is 16 for
  // StandbyState. Above that maximum, an extensible record still passes the relaxed test. An
  // OBJECT IDENTIFIER needs at least two arcs and a first arc of at most 2. Under a first arc of 0
  // or 1 the second arc must be at most 39; under 2 any second arc passes, up to 4294967295.
  const Case cases[] = {
      {"NULL", [] { return Value(new Null()); }, true, true, ""},
      {"BOOLEAN", [] { return Value(new BOOLEAN(true, &BOOLEAN::theInfo)); }, true, true, ""},
      {"maxValue", [] { return enumerated(&records::StandbyState, 16); }, true, true, ""},
      // only the range is tested, not whether an item carries the number
      {"gap", [] { return enumerated(&records::StandbyState, 3); }, true, true, ""},
      {"above maxValue", [] { return enumerated(&records::StandbyState, 17); }, false, false,
       " This ENUMERATED has invalid value 17"},
      {"above maxValue, extensible", [] { return enumerated(&records::CallPriority, 5); }, true,
       false, " This ENUMERATED has invalid value 5"},
      // no ENUMERATED number below 0 can be encoded, extension marker or not
      {"negative", [] { return enumerated(&records::StandbyState, -1); }, false, false,
       " This ENUMERATED has invalid value -1"},
      {"negative, extensible", [] { return enumerated(&records::CallPriority, -1); }, false, false,
       " This ENUMERATED has invalid value -1"},
      {"OID without arc", [] { return Value(new OBJECT_IDENTIFIER(&OBJECT_IDENTIFIER::theInfo)); },
       false, false, " This OBJECT IDENTIFIER is not assigned"},
      // X.690 8.19.4: the first two arcs make one subidentifier, 40 * first + second
      {"OID {1}", [] { return oid({1}); }, false, false,
       " This OBJECT IDENTIFIER has a single arc"},
      {"OID {3}", [] { return oid({3}); }, false, false,
       " This OBJECT IDENTIFIER has the first arc 3, above 2"},
      {"OID {3 1}", [] { return oid({3, 1}); }, false, false,
       " This OBJECT IDENTIFIER has the first arc 3, above 2"},
      {"OID {0 40}", [] { return oid({0, 40}); }, false, false,
       " This OBJECT IDENTIFIER has the second arc 40 under the first arc 0, above 39"},
      {"OID {1 4294967295 5}", [] { return oid({1, 4294967295u, 5}); }, false, false,
       " This OBJECT IDENTIFIER has the second arc 4294967295 under the first arc 1, above 39"},
      {"OID {0 39}", [] { return oid({0, 39}); }, true, true, ""},
      {"OID {1 39 7}", [] { return oid({1, 39, 7}); }, true, true, ""},
      {"OID {2 40}", [] { return oid({2, 40}); }, true, true, ""},
      {"OID {2 4294967295}", [] { return oid({2, 4294967295u}); }, true, true, ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, BitAndOctetStringSizes) {
  // A size above the upper bound of an extensible range passes only the relaxed test. A size below
  // the lower bound fails both tests even with the extension marker, as 0 octets in 1..4,...
  // shows. Without a size constraint an empty string is accepted.
  const Case cases[] = {
      {"6 octets in 1..4,...", [] { return octets(&Octets1to4Ext, 6); }, true, false, ""},
      {"0 octets in 1..4,...", [] { return octets(&Octets1to4Ext, 0); }, false, false,
       " This OCTET STRING has size 0 smaller than its lower bound 1"},
      {"6 octets in 1..4", [] { return octets(&Octets1to4, 6); }, false, false,
       " This OCTET STRING has size 6 greater than its upper bound 4"},
      {"4 octets in 1..4", [] { return octets(&Octets1to4, 4); }, true, true, ""},
      {"no octets unconstrained", [] { return octets(&OCTET_STRING::theInfo, 0); }, true, true, ""},
      {"10 bits in 3..9", [] { return bits(&Bits3to9, 10); }, false, false,
       " This BIT STRING has size 10 greater than its upper bound 9"},
      {"2 bits in 3..9", [] { return bits(&Bits3to9, 2); }, false, false,
       " This BIT STRING has size 2 smaller than its lower bound 3"},
      {"12 bits in 3..9,...", [] { return bits(&Bits3to9Ext, 12); }, true, false, ""},
      {"3 bits in 3..9", [] { return bits(&Bits3to9, 3); }, true, true, ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, CharacterStrings) {
  // The size is checked before the alphabet, so "\x80xxxx" reports only its length. IA5 accepts
  // NUL but rejects 0x80, and GeneralString accepts 0xFF. A record whose table is not filled in
  // accepts every character. BMP characters are reported by their decimal code: 'b' appears as
  // '98'. BMP codes must lie in 0..65535, so -1 and 65536 fail while 65535 passes.
  const Case cases[] = {
      {"digits 1234", [] { return text(&Digits, "1234"); }, true, true, ""},
      {"digits 12a4", [] { return text(&Digits, "12a4"); }, false, false,
       " The character 'a' is not valid for the string"},
      {"IA5 (1..4) abcde", [] { return text(&Ia5Size1to4, "abcde"); }, false, false,
       " This AbstractString has size 5 greater than its upper bound 4"},
      {"IA5 (1..4,...) abcde", [] { return text(&Ia5Size1to4Ext, "abcde"); }, true, false, ""},
      {"IA5 (1..4,...) empty", [] { return text(&Ia5Size1to4Ext, ""); }, false, false,
       " This AbstractString has size 0 smaller than its lower bound 1"},
      // the size is reported before the alphabet
      {"IA5 (1..4) size and character", [] { return text(&Ia5Size1to4, "\x80xxxx"); }, false,
       false, " This AbstractString has size 5 greater than its upper bound 4"},
      {"IA5 octet 0x80", [] { return text(&IA5String::theInfo, "ab\x80"); }, false, false,
       " The character '\x80' is not valid for the string"},
      {"IA5 NUL", [] { return text(&IA5String::theInfo, std::string("a\0b", 3)); }, true, true,
       ""},
      {"Printable a*b", [] { return text(&PrintableString::theInfo, "a*b"); }, false, false,
       " The character '*' is not valid for the string"},
      {"General 0xFF", [] { return text(&GeneralString::theInfo, "\xff"); }, true, true, ""},
      {"table not filled in", [] { return text(&TableMissing, "abc"); }, true, true, ""},
      {"BMP AB", [] { return wide(&Capitals, L"AB"); }, true, true, ""},
      {"BMP AbC", [] { return wide(&Capitals, L"AbC"); }, false, false,
       " The character '98' is not valid for the string"},
      {"BMP ABCD", [] { return wide(&Capitals, L"ABCD"); }, false, false,
       " This BMPString has size 4 greater than its upper bound 3"},
      {"BMP code -1", [] { return wide(&BMPString::theInfo, std::wstring(1, wchar_t(-1))); },
       false, false, " The character '-1' is not valid for the string"},
      {"BMP code 65536", [] { return wide(&BMPString::theInfo, std::wstring(1, wchar_t(65536))); },
       false, false, " The character '65536' is not valid for the string"},
      {"BMP code 65535", [] { return wide(&BMPString::theInfo, std::wstring(1, wchar_t(65535))); },
       true, true, ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, CharacterTestMembers) {
  // find_first_invalid gives the index of the first character outside the alphabet ('a' at 2) and
  // -1 when there is none, including for an empty string.
  EXPECT_EQ(2, AbstractString(&Digits, "12a4").find_first_invalid());
  EXPECT_EQ(-1, AbstractString(&Digits, "1234").find_first_invalid());
  EXPECT_EQ(-1, AbstractString(&Digits, "").find_first_invalid());
  // first_illegal_at gives the index of the first rejected character, or the length when every
  // character is legal. '@' and '[' fail because they lie just outside 'A'..'Z' in ASCII.
  const BMPString capitals(L"ABcD", &Capitals);
  EXPECT_EQ(2u, capitals.first_illegal_at());
  EXPECT_TRUE(capitals.legalCharacter(L'A'));
  EXPECT_TRUE(capitals.legalCharacter(L'Z'));
  EXPECT_FALSE(capitals.legalCharacter(L'@'));
  EXPECT_FALSE(capitals.legalCharacter(L'['));
  EXPECT_EQ(2u, BMPString(L"AB", &Capitals).first_illegal_at());
}

TEST(Checker, GeneralizedTime) {
  // The year must not be 0, the month must lie in 1..12 and the day in 1..31, with no check
  // against the month's length. The hour may reach 24, but the minute stays below 60 and the
  // second must not be negative. A zone of -720 passes and 721 fails. Milliseconds are not
  // checked.
  const Case cases[] = {
      // the day is not compared with the length of its month
      {"2007-02-30", [] { return timeOf(2007, 2, 30, 0, 0, 0, 0); }, true, true, ""},
      {"month 13", [] { return timeOf(2007, 13, 1, 0, 0, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"month 0", [] { return timeOf(2007, 0, 1, 0, 0, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"year 0", [] { return timeOf(0, 1, 1, 0, 0, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"day 32", [] { return timeOf(2007, 1, 32, 0, 0, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"hour 24", [] { return timeOf(2007, 1, 31, 24, 0, 0, 0); }, true, true, ""},
      {"hour 25", [] { return timeOf(2007, 1, 31, 25, 0, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"minute 60", [] { return timeOf(2007, 1, 1, 0, 60, 0, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"second -1", [] { return timeOf(2007, 1, 1, 0, 0, -1, 0); }, false, false,
       " This GeneralizedTime is not valid"},
      {"zone -720", [] { return timeOf(2007, 1, 1, 0, 0, 0, -720); }, true, true, ""},
      {"zone 721", [] { return timeOf(2007, 1, 1, 0, 0, 0, 721); }, false, false,
       " This GeneralizedTime is not valid"},
      {"milliseconds take no part",
       [] { return Value(new GeneralizedTime(2007, 1, 1, 0, 0, 0, 5000, 0, true)); }, true, true,
       ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, Choice) {
  // PDU has three alternatives, so index 3 is an unknown selection. An extension alternative of
  // TonecCode passes only the relaxed test. A violation inside the selected object is traced under
  // the alternative's name, here ".f".
  const Case cases[] = {
      {"nothing selected", [] { return choice(&records::PDU, -1); }, false, false,
       " This CHOICE is not selected"},
      {"root alternative", [] { return choice(&records::PDU, 0); }, true, true, ""},
      {"unknown alternative", [] { return choice(&records::PDU, 3); }, false, false,
       " This selection is not understood by this decoder"},
      {"known extension alternative", [] { return choice(&records::TonecCode, 6); }, true, false,
       ""},
      {"invalid alternative",
       [] {
         // Alternative 5 of TonecCode holds an INTEGER constrained to 0..7, so setting it to 9
         // exceeds the upper bound.
         Value value = choice(&records::TonecCode, 5);
         static_cast<INTEGER&>(*static_cast<CHOICE&>(*value).getSelection()).setValue(9);
         return value;
       },
       false, false, ".f The INTEGER value 9 is greater than upper bound 7"},
      {"selection without object",
       [] {
         Value value = choice(&records::PDU, -1);
         // A known index with a null object is reported the same way as no selection.
         static_cast<CHOICE&>(*value).setSelection(0, nullptr);
         return value;
       },
       false, false, " This CHOICE is not selected"},
      {"index beyond the known alternatives",
       [] {
         Value value = choice(&records::PDU, -1);
         // An object placed at index 9, past PDU's alternatives, is reported as not understood
         // whatever the object holds.
         static_cast<CHOICE&>(*value).setSelection(9, new Null());
         return value;
       },
       false, false, " This selection is not understood by this decoder"},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, SequenceOf) {
  // The list's size is checked before its elements. After that, only the first invalid element is
  // reported, with its index in brackets: 9 at [2] is named while 10 at [3] is not.
  const Case cases[] = {
      {"empty in 1..4", [] { return list(&records::SmallIntegerSet, {}); }, false, false,
       " This SEQUENCE OF has size 0 smaller than its lower bound 1"},
      {"5 in 1..4", [] { return list(&records::SmallIntegerSet, {1, 2, 3, 4, 5}); }, false, false,
       " This SEQUENCE OF has size 5 greater than its upper bound 4"},
      {"3 in 1..2,...", [] { return list(&SmallListExt, {1, 2, 3}); }, true, false, ""},
      {"element 2 invalid, element 3 too",
       [] { return list(&SmallList, {1, 2, 9, 10}); }, false, false,
       "[2] The INTEGER value 9 is greater than upper bound 7"},
      {"elements valid", [] { return list(&SmallList, {0, 7}); }, true, true, ""},
      {"extensible element", [] {
         // The pushed element keeps its own extensible record, so 9 makes the whole list pass only
         // the relaxed test.
         auto* value = new SEQUENCE_OF_Base(&SmallList);
         value->push_back(new INTEGER(9, &Int0to7Ext));
         return Value(value);
       },
       true, false, ""},
  };
  for (const Case& c : cases) check(c);
}

TEST(Checker, OpenType) {
  // An open type with neither a decoded value nor octets is invalid. Raw octets alone are
  // accepted. A contained value is checked against its own record, including the relaxed and
  // strict distinction.
  const Case cases[] = {
      {"empty", [] { return Value(new OpenData(nullptr, &OpenData::theInfo)); }, false, false,
       " This Open Type does not contain any valid data"},
      {"octets only",
       [] {
         auto* value = new OpenData(nullptr, &OpenData::theInfo);
         // The value receives two raw octets and no decoded object.
         value->grab(new std::vector<char>(2, 'x'));
         return Value(value);
       },
       true, true, ""},
      {"invalid value",
       [] { return Value(new OpenData(new INTEGER(9, &records::Int0to7), &OpenData::theInfo)); },
       false, false, " The INTEGER value 9 is greater than upper bound 7"},
      {"value outside an extensible root",
       [] { return Value(new OpenData(new INTEGER(9, &Int0to7Ext), &OpenData::theInfo)); }, true,
       false, ""},
      {"type-constrained", [] { return Value(AbstractData::create(&records::OpenInt0to7)); }, true,
       true, ""},
  };
  for (const Case& c : cases) check(c);
}

// Field 1 ("slot") is included and set. Field 2 ("pdu") is selected only when pdu is not -1, so -1
// leaves that CHOICE empty.
SEQUENCE* message(int slot, int pdu) {
  auto* value = static_cast<SEQUENCE*>(AbstractData::create(&records::Message));
  static_cast<INTEGER&>(*value->includeOptionalField(1, 1)).setValue(slot);
  if (pdu != -1) static_cast<CHOICE&>(*value->getField(2)).select(pdu);
  return value;
}

// Field 0 is the optional extension field "x"; it is included and set only when withX is true.
SEQUENCE* extended(bool withX, int x) {
  auto* value = static_cast<SEQUENCE*>(AbstractData::create(&Extended));
  if (withX) static_cast<INTEGER&>(*value->includeOptionalField(0, 1)).setValue(x);
  return value;
}

TEST(Checker, Sequence) {
  // The path names the failing field, and only the first failing field in order is reported. An
  // absent optional field is skipped even when its object would fail. A mandatory field that has
  // no object is reported as having no value.
  const Case cases[] = {
      {"slot 2000", [] { return Value(message(2000, 0)); }, false, false,
       ".slot The INTEGER value 2000 is greater than upper bound 1023"},
      {"slot 1023", [] { return Value(message(1023, 0)); }, true, true, ""},
      {"pdu not selected", [] { return Value(message(5, -1)); }, false, false,
       ".pdu This CHOICE is not selected"},
      // the first failing field is reported
      {"slot and pdu", [] { return Value(message(2000, -1)); }, false, false,
       ".slot The INTEGER value 2000 is greater than upper bound 1023"},
      // an absent optional field is not looked at, whatever its object holds
      {"removed slot",
       [] {
         SEQUENCE* value = message(2000, 0);
         // The slot still holds 2000, but once the field is absent it is no longer checked.
         value->removeOptionalField(1);
         return Value(value);
       },
       true, true, ""},
      {"extension x = 9", [] { return Value(extended(true, 9)); }, false, false,
       ".x The INTEGER value 9 is greater than upper bound 7"},
      {"extension x = 3", [] { return Value(extended(true, 3)); }, true, true, ""},
      {"extension x removed",
       [] {
         SEQUENCE* value = extended(true, 9);
         // The extension field still holds 9 when removed, yet the value passes.
         value->removeOptionalField(0);
         return Value(value);
       },
       true, true, ""},
      {"no extension", [] { return Value(extended(false, 0)); }, true, true, ""},
      {"nested choice",
       [] {
         auto* value = static_cast<SEQUENCE*>(AbstractData::create(&Wrapper));
         // Field 0 of Wrapper is the CHOICE "code", and its alternative 5 holds an INTEGER that
         // must stay within 0..7, so 8 fails under the path ".code.f".
         auto& code = static_cast<CHOICE&>(*value->getField(0));
         code.select(5);
         static_cast<INTEGER&>(*code.getSelection()).setValue(8);
         return Value(value);
       },
       false, false, ".code.f The INTEGER value 8 is greater than upper bound 7"},
      {"empty SEQUENCE", [] { return Value(AbstractData::create(&records::Empty)); }, true, true,
       ""},
      {"mandatory field without object", [] { return Value(AbstractData::create(&Broken)); },
       false, false, ".a This component has no value"},
  };
  for (const Case& c : cases) check(c);
}

// Elements 3 and 4 both exceed 7, but the trace names only [3]. Once both are set to 7 the tracer
// returns true and writes nothing.
TEST(Checker, TracePathThroughList) {
  std::unique_ptr<SEQUENCE> msg(static_cast<SEQUENCE*>(AbstractData::create(&CommandMessage)));
  auto& commands = static_cast<SEQUENCE_OF_Base&>(*msg->getField(0));
  commands.resize(5);
  auto value = [&](unsigned i) -> INTEGER& {
    // Each list element is a SEQUENCE whose field 0 is the INTEGER named "value".
    return static_cast<INTEGER&>(*static_cast<SEQUENCE&>(**(commands.begin() + i)).getField(0));
  };
  value(3).setValue(9);
  value(4).setValue(10);

  std::ostringstream os;
  EXPECT_FALSE(trace_invalid(os, "msg", *msg));
  EXPECT_EQ("msg.commands[3].value The INTEGER value 9 is greater than upper bound 7\n", os.str());

  value(3).setValue(7);
  value(4).setValue(7);
  std::ostringstream quiet;
  EXPECT_TRUE(trace_invalid(quiet, "msg", *msg));
  EXPECT_EQ("", quiet.str());
}

TEST(Checker, TracerText) {
  // A CHOICE writes its alternative's name before it knows the outcome.
  Value pdu = choice(&records::PDU, 0);
  // Used directly, the tracer accepts a valid PDU but has already collected ".command", the
  // alternative's name, which trace_invalid does not write for a value that passes.
  InvalidTracer tracer;
  EXPECT_TRUE(pdu->accept(tracer));
  std::ostringstream os;
  os << tracer;
  EXPECT_EQ(".command", os.str());

  // A null name writes only the tracer's text.
  std::ostringstream unnamed;
  // With a null name, the line starts with the tracer's own text.
  EXPECT_FALSE(trace_invalid(unnamed, nullptr, INTEGER(9, &records::Int0to7)));
  EXPECT_EQ(" The INTEGER value 9 is greater than upper bound 7\n", unnamed.str());
}

}  // namespace
