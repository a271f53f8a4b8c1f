// Values and their complete aligned PER encodings: the encoder must produce exactly these
// octets and the decoder must read them back to equal values.
#pragma once

#include "per_helpers.h"

#include <climits>
#include <ostream>
#include <string>
#include <vector>

namespace records {

// FlagOctets ::= SEQUENCE { flag BOOLEAN, data OCTET STRING (SIZE (2)) }
inline constexpr const void* flagOctetsInfos[] = {&BOOLEAN::theInfo, &Octets2};
// Each -1 marks a mandatory field, so no presence bits come before the BOOLEAN.
inline constexpr int flagOctetsIds[] = {-1, -1};
inline constexpr const char* flagOctetsNames[] = {"flag", "data"};
// The record is not extensible and has two root fields, no extension additions and no optional
// fields; the null pointers give no default-presence table and no tag array. Since data is fixed
// at two octets, OctetStringBitField expects the flag bit followed directly by both octets with no
// padding: 1, then AB CD, gives D5 E6 80.
inline constexpr SEQUENCE::InfoType FlagOctets = {
    {&SEQUENCE::create, 16}, false, flagOctetsInfos, flagOctetsIds, 2, 0, 0,
    nullptr, nullptr, flagOctetsNames};

// Texts ::= SEQUENCE { digits NumericString (SIZE (0..10)), wide BMPString (SIZE (0..4)),
//                     flag BOOLEAN }: characters aligned, but only when there are any.
inline constexpr const void* textsInfos[] = {&Numeric0to10, &Bmp0to4, &BOOLEAN::theInfo};
inline constexpr int textsIds[] = {-1, -1, -1};
inline constexpr const char* textsNames[] = {"digits", "wide", "flag"};
// The layout matches FlagOctets, with three mandatory fields. In StringsAligned, "1" gives length
// 0001 and padding to the octet (10). Then come the digit's index 2 in four bits, the BMP length
// 001 and a pad bit (22), the character on 16 bits (00 41) and the flag bit (80). With both
// strings empty nothing is padded, so EmptyStringsNotAligned is the single octet 01.
inline constexpr SEQUENCE::InfoType Texts = {
    {&SEQUENCE::create, 16}, false, textsInfos, textsIds, 3, 0, 0,
    nullptr, nullptr, textsNames};

// One row of the table: a name, a factory for a fresh value, and that value's expected encoding.
struct Example {
  const char* name;
  // The factory is called anew for each use, so encoder and decoder checks never share or change
  // one value.
  Make make;
  // The octets are written as space-separated hex pairs. An empty string means the value encodes
  // to no octets at all, as for NULL or a single-value range.
  const char* hex;
  // False where decoding gives another value by design: a one-arc OBJECT IDENTIFIER has no
  // contents, a list above the decoder's limit, an open type arrives as raw octets.
  bool decodesBack = true;
};

// Lets a test that takes Example as a parameter print only its name.
inline void PrintTo(const Example& c, std::ostream* os) { *os << c.name; }

// Fills the two root fields of NumberType and leaves the extension addition absent; both values
// must fit INTEGER (0..7).
inline Value numberType(int type, int plan) {
  Value value = make(&NumberType);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  setInt(*s.getField(0), type);
  setInt(*s.getField(1), plan);
  return value;
}

// Builds a BIT STRING of bits.size() bits from '0' and '1' characters, most significant bit first
// in each octet. Bit i sets mask 0x80 >> (i % 8) in octet i / 8, so "101" gives the octet A0. Any
// character other than '1' leaves its bit as resize left it.
inline Value bitString(const void* info, const std::string& bits) {
  Value value = make(info);
  BIT_STRING& b = static_cast<BIT_STRING&>(*value);
  b.resize(static_cast<unsigned>(bits.size()));
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') b.getData()[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
  }
  return value;
}

// Appends the arcs in order; an empty list yields an identifier with no arcs, which encodes as 00.
inline Value oid(std::initializer_list<unsigned> arcs) {
  Value value = make(&OBJECT_IDENTIFIER::theInfo);
  for (unsigned arc : arcs) static_cast<OBJECT_IDENTIFIER&>(*value).append(arc);
  return value;
}

// Resizes the list to n elements built from its element record, then hands each element to fill; a
// no-op fill keeps the elements as created.
inline Value list(const void* info, unsigned n, const std::function<void(AbstractData&)>& fill) {
  Value value = make(info);
  SEQUENCE_OF_Base& l = static_cast<SEQUENCE_OF_Base&>(*value);
  l.resize(n);
  for (auto& element : l) fill(*element);
  return value;
}

// Fills Texts with the two strings and sets flag to true, so the flag's bit is always set as the
// last bit written.
inline Value texts(const std::string& digits, const std::wstring& wide) {
  Value value = make(&Texts);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  static_cast<AbstractString&>(*s.getField(0)).assign(digits);
  static_cast<BMPString&>(*s.getField(1)).assign(wide.c_str(), static_cast<unsigned>(wide.size()));
  static_cast<BOOLEAN&>(*s.getField(2)) = true;
  return value;
}

// The table is built once, on the first call, as a function-local static and returned by
// reference; each row's factory still makes a new value.
inline const std::vector<Example>& perExamples() {
  static const std::vector<Example> examples = {
      {"BooleanTrue", [] { return Value(new BOOLEAN(true, &BOOLEAN::theInfo)); }, "80"},
      {"Range0to127", [] { return integer(&Int0to127, 5); }, "0A"},
      {"Range0to255", [] { return integer(&Int0to255, 5); }, "05"},
      {"Range0to1023", [] { return integer(&Int0to1023, 5); }, "00 05"},
      {"SignedRange", [] { return integer(&IntMinus128to127, -5); }, "7B"},
      {"LargeRange", [] { return integer(&Int112000to399975, 112001); }, "00 01"},
      {"FullRangeZero", [] { return integer(&Int0to4294967295, 0); }, "00 00"},
      {"FullRange65536", [] { return integer(&Int0to4294967295, 65536); }, "80 01 00 00"},
      {"FullRangeTop", [] { return integer(&Int0to4294967295, -1); }, "C0 FF FF FF FF"},
      {"SingleValueRange", [] { return integer(&Int7to7, 7); }, ""},
      {"Unconstrained0", [] { return integer(&INTEGER::theInfo, 0); }, "01 00"},
      {"Unconstrained127", [] { return integer(&INTEGER::theInfo, 127); }, "01 7F"},
      {"Unconstrained128", [] { return integer(&INTEGER::theInfo, 128); }, "02 00 80"},
      {"UnconstrainedMinus1", [] { return integer(&INTEGER::theInfo, -1); }, "01 FF"},
      {"UnconstrainedMinus128", [] { return integer(&INTEGER::theInfo, -128); }, "01 80"},
      {"UnconstrainedMinus129", [] { return integer(&INTEGER::theInfo, -129); }, "02 FF 7F"},
      {"UnconstrainedMinus256", [] { return integer(&INTEGER::theInfo, -256); }, "02 FF 00"},
      {"UnconstrainedMax", [] { return integer(&INTEGER::theInfo, INT_MAX); }, "04 7F FF FF FF"},
      {"UnconstrainedMin", [] { return integer(&INTEGER::theInfo, INT_MIN); }, "04 80 00 00 00"},
      {"ExtensibleInside", [] { return integer(&IntExt0to10, 5); }, "28"},
      {"ExtensibleOutside", [] { return integer(&IntExt0to10, 11); }, "80 01 0B"},
      {"LowerBoundIgnored", [] { return integer(&IntFrom0, 200); }, "02 00 C8"},
      {"LowerBoundUnsignedTop", [] { return integer(&IntFrom0, -1); }, "04 FF FF FF FF"},
      {"NegativeLowerBound", [] { return integer(&IntFromMinus5, -1); }, "01 FF"},
      {"NamedNumber", [] { return Value(new IntegerWithNamedNumber(-1, &Level)); }, "01 FF"},
      {"EnumeratedByValue", [] { return enumerated(&StandbyState, 8); }, "40"},
      {"EnumeratedValueNotIndex", [] { return enumerated(&PayloadType, 123); }, "F6"},
      {"EnumeratedExtensibleRoot", [] { return enumerated(&CallPriority, 2); }, "20"},
      {"EnumeratedExtension", [] { return enumerated(&CallPriority, 6); }, "87 C0"},
      {"ObjectIdentifier", [] { return oid({1, 2, 840}); }, "03 2A 86 48"},
      {"ObjectIdentifierEmpty", [] { return oid({}); }, "00"},
      // X.690 8.19: a second arc of 40 and more only under the first arc 2
      {"ObjectIdentifierLargeSecondArc", [] { return oid({2, 999, 3}); }, "03 88 37 03"},
      {"ObjectIdentifierLargestSecondArc", [] { return oid({2, 4294967295u}); },
       "05 90 80 80 80 4F"},
      {"ObjectIdentifierLastUnderArc0", [] { return oid({0, 39}); }, "01 27"},
      {"ObjectIdentifierLastUnderArc1", [] { return oid({1, 39}); }, "01 4F"},
      {"ObjectIdentifierRsa", [] { return oid({1, 2, 840, 113549}); }, "06 2A 86 48 86 F7 0D"},
      {"BitStringShort", [] { return bitString(&BIT_STRING::theInfo, "101"); }, "03 A0"},
      {"BitStringLong", [] { return bitString(&BIT_STRING::theInfo, "11111111000000001"); },
       "11 FF 00 80"},
      {"BitStringSized", [] { return bitString(&Bits0to12, "101"); }, "3A"},
      {"BitStringEmpty", [] { return bitString(&BIT_STRING::theInfo, ""); }, "00"},
      {"OctetString", [] { return octetString(&OCTET_STRING::theInfo, {'\xDE', '\xAD'}); },
       "02 DE AD"},
      {"OctetStringSized", [] { return octetString(&Octets0to20000, {1, 2, 3}); },
       "00 03 01 02 03"},
      {"OctetStringBitField",
       [] {
         // Assigning a vector replaces the OCTET STRING's contents.
         Value value = make(&FlagOctets);
         SEQUENCE& s = static_cast<SEQUENCE&>(*value);
         static_cast<BOOLEAN&>(*s.getField(0)) = true;
         static_cast<OCTET_STRING&>(*s.getField(1)) = std::vector<char>{'\xAB', '\xCD'};
         return value;
       },
       "D5 E6 80"},
      {"Ia5String", [] { return string(&IA5String::theInfo, "ab"); }, "02 61 62"},
      {"Ia5StringSized", [] { return string(&Dname, "ab"); }, "04 61 62"},
      {"Ia5StringBitFields", [] { return string(&Ia5Upto2, "ab"); }, "98 58 80"},
      {"NumericString", [] { return string(&NumericString::theInfo, "19"); }, "02 2A"},
      {"NumericStringSized", [] { return string(&Numeric1to3, "19"); }, "4A 80"},
      {"EmptyStringsNotAligned", [] { return texts("", L""); }, "01"},
      {"StringsAligned", [] { return texts("1", L"A"); }, "10 22 00 41 80"},
      {"BmpString", [] { return Value(new BMPString(L"A", &BMPString::theInfo)); }, "01 00 41"},
      {"BmpStringSized", [] { return Value(new BMPString(L"A", &Bmp1to1)); }, "00 41"},
      {"GeneralizedTime",
       [] { return Value(new GeneralizedTime(2024, 3, 5, 7, 8, 9, 0, 0, true)); },
       "0F 32 30 32 34 30 33 30 35 30 37 30 38 30 39 5A"},
      {"Null", [] { return make(&Null::theInfo); }, ""},
      {"EmptySequence", [] { return make(&Empty); }, ""},
      {"ChoiceRoot", [] { return choice(&Ext3, 2); }, "40"},
      {"ChoiceExtension", [] { return choice(&Ext3, 3, [](AbstractData& v) { setInt(v, 5); }); },
       "80 01 0A"},
      {"ChoiceEmptyExtension", [] { return choice(&TonecCode, 6); }, "80 01 00"},
      {"ChoiceSingleRoot", [] { return choice(&Single, 0); }, ""},
      {"OptionalFields",
       [] {
         // The first argument is the optional field's presence index and the second its position.
         // Only a = 7 is present, which gives presence bits 10 (80), then 7 in two aligned octets
         // for 0..1023 (00 07).
         Value value = make(&TwoOptional);
         setInt(*static_cast<SEQUENCE&>(*value).includeOptionalField(0, 0), 7);
         return value;
       },
       "80 00 07"},
      {"ExtensionRemovedAgain",
       [] {
         // Including and then removing the extension addition must leave no trace. The encoding
         // equals a plain NumberType 1, 2: extension bit 0, then 001, 010 and a pad bit, which is
         // 14.
         Value value = numberType(1, 2);
         static_cast<SEQUENCE&>(*value).includeOptionalField(0, 2);
         static_cast<SEQUENCE&>(*value).removeOptionalField(0);
         return value;
       },
       "14"},
      {"ExtensionPresent",
       [] {
         // Includes screeningInd, the addition at position 2 with presence index 0, and sets it
         // true; this turns on the extension bit.
         Value value = numberType(1, 2);
         SEQUENCE& s = static_cast<SEQUENCE&>(*value);
         static_cast<BOOLEAN&>(*s.includeOptionalField(0, 2)) = true;
         return value;
       },
       "94 02 01 80"},
      {"SequenceOf200",
       [] { return list(&NullList, 200, [](AbstractData&) {}); }, "80 C8", false},
      {"SetOfSized",
       [] { return list(&SmallIntegerSet, 1, [](AbstractData& v) { setInt(v, 5); }); },
       "00 01 05"},
      {"OpenType",
       [] { return Value(new OpenData(new INTEGER(5, &Int0to127), &OpenData::theInfo)); },
       "01 0A", false},
      {"OpenTypeEmpty", [] { return make(&OpenData::theInfo); }, "01 00", false},
      {"TypedOpenType",
       [] {
         // A value made from OpenInt0to7 already holds an INTEGER (0..7), so get_data can be
         // written at once. The 3 in three bits (60) is wrapped behind a one-octet length.
         Value value = make(&OpenInt0to7);
         setInt(*static_cast<OpenData&>(*value).get_data(), 3);
         return value;
       },
       "01 60"},
  };
  return examples;
}

// A Kinds value with every field present, each holding a value that exercises its form.
inline Value everyKind() {
  Value value = make(&Kinds);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  // Marks the field at index present and returns it. For root fields of Kinds the presence index
  // equals the position, since kindsIds lists 0 to 42.
  const auto field = [&s](int index) -> AbstractData& {
    return *s.includeOptionalField(static_cast<unsigned>(index), static_cast<unsigned>(index));
  };
  // NULL has no content, so including it is all there is to do.
  field(kNull);
  static_cast<BOOLEAN&>(field(kFlag)) = true;
  // The field is unconstrained, so this value takes three two's-complement octets behind its
  // length.
  setInt(field(kInt), -70000);
  setInt(field(kSmall), 1000);
  setInt(field(kSigned), -100);
  // Read as unsigned, -2 is 4294967294, next to the top case of FullRangeTop.
  setInt(field(kWide), -2);
  // This is the upper bound of the range, the largest offset (287975) from 112000.
  setInt(field(kBig), 399975);
  // The value lies outside the root 0..10, so it takes the extension bit and is written
  // unconstrained, as in ExtensibleOutside.
  setInt(field(kExt), 1000);
  // The value is below the lower bound 0; as in LowerBoundUnsignedTop, a negative int here is
  // expected as a four-octet unsigned value.
  setInt(field(kFrom0), -5);
  setInt(field(kFromMinus5), -5);
  // 7 is the only value of Int7to7, which takes no bits.
  setInt(field(kFixed), 7);
  // 1 is the named number "high".
  setInt(field(kLevel), 1);
  // 16 is StandbyState's largest value, written by value.
  static_cast<ENUMERATED&>(field(kState)).setFromInt(16);
  // 9 lies beyond CallPriority's root values, so it goes as an extension, as 6 does in
  // EnumeratedExtension.
  static_cast<ENUMERATED&>(field(kPriority)).setFromInt(9);
  static_cast<ENUMERATED&>(field(kPayload)).setFromInt(123);
  // The arcs are 2.100. A second arc of 40 or more is valid only under 2, and the first
  // subidentifier, 2 * 40 + 100 = 180, needs two base-128 octets.
  static_cast<OBJECT_IDENTIFIER&>(field(kOid)).append(2);
  static_cast<OBJECT_IDENTIFIER&>(field(kOid)).append(100);
  // The Value returned by bitString lives to the end of the full expression, so the copy is taken
  // before it is freed; the same holds for each copy below. The 25 bits are not a multiple of
  // eight.
  static_cast<BIT_STRING&>(field(kBits)) = static_cast<BIT_STRING&>(
      *bitString(&BIT_STRING::theInfo, "1011001110001111000011111"));
  // Twelve bits is the upper size bound of Bits0to12; the bits are left as resize gives them.
  static_cast<BIT_STRING&>(field(kShortBits)).resize(12);
  // Five bits exceed the root size 1..4, which exercises the size extension.
  static_cast<BIT_STRING&>(field(kExtBits)) =
      static_cast<BIT_STRING&>(*bitString(&Bits1to4Ext, "10101"));
  // 300 octets is more than 127, so the length takes two octets.
  static_cast<OCTET_STRING&>(field(kOctets)) = std::vector<char>(300, '\x5A');
  static_cast<OCTET_STRING&>(field(kBigOctets)) = std::vector<char>{'\x01'};
  static_cast<OCTET_STRING&>(field(kFixedOctets)) = std::vector<char>{'\xFF', '\x00'};
  // 200 characters also go past the one-octet length form.
  static_cast<AbstractString&>(field(kIa5)).assign(std::string(200, 'q'));
  static_cast<AbstractString&>(field(kDname)).assign("host-1");
  // A single character, the highest of the 128 IA5 characters.
  static_cast<AbstractString&>(field(kTiny)).assign("\x7F");
  // The space is NumericString's only non-digit character.
  static_cast<AbstractString&>(field(kNumeric)).assign("0 9");
  static_cast<AbstractString&>(field(kShortNumeric)).assign("123");
  static_cast<AbstractString&>(field(kPrintable)).assign("Hello, World.");
  static_cast<AbstractString&>(field(kVisible)).assign("~!");
  // One octet above 0x7F and one control octet.
  static_cast<AbstractString&>(field(kGeneral)).assign("\xE9\x01");
  // Two characters, one of them above 0xFF.
  static_cast<BMPString&>(field(kBmp)).assign(L"\x0141z", 2);
  // The top of BMPString's 0..65535 range.
  static_cast<BMPString&>(field(kShortBmp)).assign(L"\xFFFF", 1);
  // A time with a fraction and a negative offset, unlike the whole-second UTC form of the
  // GeneralizedTime example.
  static_cast<GeneralizedTime&>(field(kTime)).set("20240305070809.5-0745");
  // Alternative 3 is the extension x, INTEGER (0..127), set to its top value.
  static_cast<CHOICE&>(field(kChoice)) = static_cast<CHOICE&>(
      *choice(&Ext3, 3, [](AbstractData& v) { setInt(v, 127); }));
  static_cast<CHOICE&>(field(kPdu)) =
      static_cast<CHOICE&>(*choice(&PDU, 0, [](AbstractData& v) { setInt(v, 9); }));
  // Single's only alternative, which takes no bits to select.
  static_cast<CHOICE&>(field(kSingle)).select(0);
  static_cast<SEQUENCE_OF_Base&>(field(kIntegers)) = static_cast<SEQUENCE_OF_Base&>(
      *list(&IntegerList, 3, [](AbstractData& v) { setInt(v, -3); }));
  // Four elements, the upper size bound of SmallIntegerSet.
  static_cast<SEQUENCE_OF_Base&>(field(kSet)) = static_cast<SEQUENCE_OF_Base&>(
      *list(&SmallIntegerSet, 4, [](AbstractData& v) { setInt(v, 4); }));
  // Each message leaves seq absent, sets slot to its top value 1023 and selects the NULL signal.
  static_cast<SEQUENCE_OF_Base&>(field(kMessages)) =
      static_cast<SEQUENCE_OF_Base&>(*list(&MessageList, 2, [](AbstractData& v) {
        SEQUENCE& m = static_cast<SEQUENCE&>(v);
        setInt(*m.includeOptionalField(1, 1), 1023);
        static_cast<CHOICE&>(*m.getField(2)).select(2);
      }));
  // Alternative 4 is the extension y, a NULL, which still goes as a length and one zero octet, as
  // in ChoiceEmptyExtension.
  static_cast<SEQUENCE_OF_Base&>(field(kChoices)) = static_cast<SEQUENCE_OF_Base&>(
      *list(&Ext3List, 2, [](AbstractData& v) { static_cast<CHOICE&>(v).select(4); }));
  // The field holds raw octets rather than a typed value, as an untyped open type holds after
  // decoding.
  static_cast<OpenData&>(field(kOpen)).grab(new std::vector<char>{'\x01', '\x02', '\x03'});
  // The typed open field already holds its INTEGER (0..7), so it can be set directly.
  setInt(*static_cast<OpenData&>(field(kTyped)).get_data(), 5);
  static_cast<SEQUENCE&>(field(kNumber)) = static_cast<SEQUENCE&>(*numberType(3, 4));
  // The three extension additions follow the 43 root fields, starting at position kKindsRootCount.
  static_cast<BOOLEAN&>(*s.includeOptionalField(kKindsRootCount, kKindsRootCount)) = true;
  static_cast<CHOICE&>(*s.includeOptionalField(kKindsRootCount + 1, kKindsRootCount + 1))
      .select(1);
  // In Sized, digits is empty, wide has two characters, and bits has 33 bits. Both optional fields
  // are present: huge with three octets and times with two elements as created.
  SEQUENCE& sized =
      static_cast<SEQUENCE&>(*s.includeOptionalField(kKindsRootCount + 2, kKindsRootCount + 2));
  static_cast<AbstractString&>(*sized.getField(0)).assign("");
  static_cast<BMPString&>(*sized.getField(1)).assign(L"ab", 2);
  static_cast<BIT_STRING&>(*sized.getField(2)).resize(33);
  static_cast<OCTET_STRING&>(*sized.includeOptionalField(0, 3)) = std::vector<char>(3, 'h');
  static_cast<SEQUENCE_OF_Base&>(*sized.includeOptionalField(1, 4)).resize(2);
  return value;
}

}  // namespace records
