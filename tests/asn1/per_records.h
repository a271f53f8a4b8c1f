// Hand-written records for the PER coder tests and the decoder's fuzz target: the shapes the
// byte examples need, and one SEQUENCE, `Kinds`, with a field of every kind and constraint form.
#pragma once

#include "records.h"

namespace records {

// INTEGER ranges
inline constexpr ConstrainedObject::InfoType Int0to127 = {{&INTEGER::create, 2}, Bounded, 0, 127};
// The 256 values fill exactly one octet, which is written octet-aligned, so 5 is 05. In Int0to127
// the same 5 takes seven bits, 0000101 and a pad bit, giving 0A.
inline constexpr ConstrainedObject::InfoType Int0to255 = {{&INTEGER::create, 2}, Bounded, 0, 255};
// Values go as offsets from the lower bound, so -5 becomes 123, which is 7B.
inline constexpr ConstrainedObject::InfoType IntMinus128to127 = {
    {&INTEGER::create, 2}, Bounded, -128, 127};
// The range of 287976 values exceeds two octets, so the offset goes as a count of octets and then
// the octets; 112001 is offset 1, giving 00 01.
inline constexpr ConstrainedObject::InfoType Int112000to399975 = {
    {&INTEGER::create, 2}, Bounded, 112000, 399975};
// A single value, which takes no bits, as SingleValueRange expects.
inline constexpr ConstrainedObject::InfoType Int7to7 = {{&INTEGER::create, 2}, Bounded, 7, 7};
inline constexpr ConstrainedObject::InfoType Int0to4 = {{&INTEGER::create, 2}, Bounded, 0, 4};
// INTEGER (0..10, ...), INTEGER (0..MAX), INTEGER (-5..MAX)
inline constexpr ConstrainedObject::InfoType IntExt0to10 = {
    {&INTEGER::create, 2}, Extendable, 0, 10};
// Lower-bounded values are expected as a length and the value's own octets, not as an offset from
// the bound: 200 gives 02 00 C8.
inline constexpr ConstrainedObject::InfoType IntFrom0 = {
    {&INTEGER::create, 2}, LowerBounded, 0, 0xFFFFFFFFu};
// With -5 as the lower bound, -1 is still written as itself, 01 FF, as an unconstrained value
// would be.
inline constexpr ConstrainedObject::InfoType IntFromMinus5 = {
    {&INTEGER::create, 2}, LowerBounded, -5, 0xFFFFFFFFu};

// Pairs of value and name.
inline constexpr IntegerWithNamedNumber::NameEntry levelNames[] = {{-1, "low"}, {1, "high"}};
// The record is unconstrained with named numbers. The names leave the encoding as for INTEGER, so
// -1 gives 01 FF.
inline constexpr IntegerWithNamedNumber::InfoType Level = {
    {{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0xFFFFFFFFu}, levelNames, 2};

// PayloadType ::= ENUMERATED { pt0, ..., pt13, ptR2S=123 }: 15 root items, largest value 123.
inline constexpr const char* payloadNames[] = {
    "pt0", "pt1", "pt2",  "pt3",  "pt4",  "pt5",  "pt6",      "pt7",
    "pt8", "pt9", "pt10", "pt11", "pt12", "pt13", "ptR2S=123"};
inline constexpr ENUMERATED::InfoType PayloadType = {
    {&ENUMERATED::create, 10}, false, 123, payloadNames, 15};

// Strings
inline constexpr ConstrainedObject::InfoType Octets0to20000 = {
    {&OCTET_STRING::create, 4}, Bounded, 0, 20000};
// A fixed size of exactly two octets.
inline constexpr ConstrainedObject::InfoType Octets2 = {{&OCTET_STRING::create, 4}, Bounded, 2, 2};
// "101" takes its length 3 in four bits (0011), then the three bits, giving 3A.
inline constexpr ConstrainedObject::InfoType Bits0to12 = {{&BIT_STRING::create, 3}, Bounded, 0, 12};
// The size is extensible, so more than four bits goes as an extension.
inline constexpr ConstrainedObject::InfoType Bits1to4Ext = {
    {&BIT_STRING::create, 3}, Extendable, 1, 4};
// IA5String (SIZE (1..64)) over the 128-character IA5 set. For "ab", the length offset 1 takes six
// bits padded to an octet (04), then each character takes one aligned octet.
inline constexpr AbstractString::InfoType Dname = {
    {{&AbstractString::create, 22}, Bounded, 1, 64}, IA5StringSet, 128, 7, 7, 8};
// With at most two characters of eight bits each, nothing is aligned: 10 for length 2, then a and
// b on eight bits each, giving 98 58 80.
inline constexpr AbstractString::InfoType Ia5Upto2 = {
    {{&AbstractString::create, 22}, Bounded, 0, 2}, IA5StringSet, 128, 7, 7, 8};
// Each character takes four bits, with the space at 0 and digits from 1. So "19" is length offset
// 01, then 0010 and 1010, giving 4A 80.
inline constexpr AbstractString::InfoType Numeric1to3 = {
    {{&AbstractString::create, 18}, Bounded, 1, 3}, NumericStringSet, 11, 4, 4, 4};
// The length is fixed at one, so only the 16-bit character is written: 00 41.
inline constexpr BMPString::InfoType Bmp1to1 = {
    {{&BMPString::create, 30}, Bounded, 1, 1}, 0, 65535, 16, 16};

// The digits field of Texts and Sized.
inline constexpr AbstractString::InfoType Numeric0to10 = {
    {{&AbstractString::create, 18}, Bounded, 0, 10}, NumericStringSet, 11, 4, 4, 4};
// The wide field of Texts and Sized.
inline constexpr BMPString::InfoType Bmp0to4 = {
    {{&BMPString::create, 30}, Bounded, 0, 4}, 0, 65535, 16, 16};
// The bits field of Sized.
inline constexpr ConstrainedObject::InfoType Bits0to40 = {{&BIT_STRING::create, 3}, Bounded, 0, 40};
// An upper bound of 64K or more, for which X.691 writes the size in the general length form
// instead of as a constrained count.
inline constexpr ConstrainedObject::InfoType Octets0to100000 = {
    {&OCTET_STRING::create, 4}, Bounded, 0, 100000};

// Ext3 ::= CHOICE { a INTEGER, b BOOLEAN, c NULL, ..., x INTEGER (0..127), y NULL }
inline constexpr const void* ext3Infos[] = {&INTEGER::theInfo, &BOOLEAN::theInfo, &Null::theInfo,
                                            &Int0to127, &Null::theInfo};
inline constexpr const char* ext3Names[] = {"a", "b", "c", "x", "y"};
// Extensible, with 3 root alternatives out of 5 and no tag array. ChoiceRoot selects c: extension
// bit 0, then index 2 in two bits, giving 40.
inline constexpr CHOICE::InfoType Ext3 = {
    {&CHOICE::create, 0}, true, ext3Infos, 3, 5, nullptr, ext3Names};

// Single ::= CHOICE { only NULL }
inline constexpr const void* singleInfos[] = {&Null::theInfo};
inline constexpr const char* singleNames[] = {"only"};
// One root alternative and no extension marker, so selection takes no bits.
inline constexpr CHOICE::InfoType Single = {
    {&CHOICE::create, 0}, false, singleInfos, 1, 1, nullptr, singleNames};

// TwoOptional ::= SEQUENCE { a INTEGER (0..1023) OPTIONAL, b BOOLEAN OPTIONAL }
inline constexpr const void* twoOptionalInfos[] = {&Int0to1023, &BOOLEAN::theInfo};
// The presence index of each optional field.
inline constexpr int twoOptionalIds[] = {0, 1};
inline constexpr const char* twoOptionalNames[] = {"a", "b"};
// Not extensible, with two root fields, both optional.
inline constexpr SEQUENCE::InfoType TwoOptional = {
    {&SEQUENCE::create, 16}, false, twoOptionalInfos, twoOptionalIds, 2, 0, 2,
    nullptr, nullptr, twoOptionalNames};

// Lists
inline constexpr SEQUENCE_OF_Base::InfoType NullList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Null::theInfo};
// A SEQUENCE OF Ext3 with no size constraint.
inline constexpr SEQUENCE_OF_Base::InfoType Ext3List = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &Ext3};

// A SEQUENCE OF GeneralizedTime, used as Sized's times field.
inline constexpr SEQUENCE_OF_Base::InfoType TimeList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &GeneralizedTime::theInfo};

// Sized ::= SEQUENCE { digits NumericString (SIZE (0..10)), wide BMPString (SIZE (0..4)),
//   bits BIT STRING (SIZE (0..40)), huge OCTET STRING (SIZE (0..100000)) OPTIONAL,
//   times SEQUENCE OF GeneralizedTime OPTIONAL }
inline constexpr const void* sizedInfos[] = {&Numeric0to10, &Bmp0to4, &Bits0to40,
                                             &Octets0to100000, &TimeList};
// -1 marks the mandatory fields; 0 and 1 are the presence indices of huge and times.
inline constexpr int sizedIds[] = {-1, -1, -1, 0, 1};
inline constexpr const char* sizedNames[] = {"digits", "wide", "bits", "huge", "times"};
// Five root fields, no extension additions, two of them optional.
inline constexpr SEQUENCE::InfoType Sized = {
    {&SEQUENCE::create, 16}, false, sizedInfos, sizedIds, 5, 0, 2, nullptr, nullptr, sizedNames};

// Kinds ::= SEQUENCE { <every field below> OPTIONAL, ..., extA BOOLEAN, extB Ext3,
//                     extC Sized }
enum KindsField {
  // Each enumerator is its field's position in kindsInfos, kindsIds and kindsNames, so
  // kKindsRootCount ends up as the number of root fields, 43.
  kNull, kFlag, kInt, kSmall, kSigned, kWide, kBig, kExt, kFrom0, kFromMinus5, kFixed, kLevel,
  kState, kPriority, kPayload, kOid, kBits, kShortBits, kExtBits, kOctets, kBigOctets,
  kFixedOctets, kIa5, kDname, kTiny, kNumeric, kShortNumeric, kPrintable, kVisible, kGeneral,
  kBmp, kShortBmp, kTime, kChoice, kPdu, kSingle, kIntegers, kSet, kMessages, kChoices, kOpen,
  kTyped, kNumber, kKindsRootCount
};
// The 43 root field records come in enumerator order, followed by the three extension additions.
inline constexpr const void* kindsInfos[] = {
    &Null::theInfo, &BOOLEAN::theInfo, &INTEGER::theInfo, &Int0to1023, &IntMinus128to127,
    &Int0to4294967295, &Int112000to399975, &IntExt0to10, &IntFrom0, &IntFromMinus5, &Int7to7,
    &Level, &StandbyState, &CallPriority, &PayloadType, &OBJECT_IDENTIFIER::theInfo,
    &BIT_STRING::theInfo, &Bits0to12, &Bits1to4Ext, &OCTET_STRING::theInfo, &Octets0to20000,
    &Octets2, &IA5String::theInfo, &Dname, &Ia5Upto2, &NumericString::theInfo, &Numeric1to3,
    &PrintableString::theInfo, &VisibleString::theInfo, &GeneralString::theInfo,
    &BMPString::theInfo, &Bmp1to1, &GeneralizedTime::theInfo, &Ext3, &PDU, &Single,
    &IntegerList, &SmallIntegerSet, &MessageList, &Ext3List, &OpenData::theInfo, &OpenInt0to7,
    &NumberType,
    // extension additions
    &BOOLEAN::theInfo, &Ext3, &Sized};
// Each root field is optional, with a presence index equal to its position; the three additions
// are listed as 0.
inline constexpr int kindsIds[] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 0, 0, 0};
inline constexpr const char* kindsNames[] = {
    "null", "flag", "int", "small", "signed", "wide", "big", "ext", "from0", "fromMinus5",
    "fixed", "level", "state", "priority", "payload", "oid", "bits", "shortBits", "extBits",
    "octets", "bigOctets", "fixedOctets", "ia5", "dname", "tiny", "numeric", "shortNumeric",
    "printable", "visible", "general", "bmp", "shortBmp", "time", "choice", "pdu", "single",
    "integers", "set", "messages", "choices", "open", "typed", "number", "extA", "extB",
    "extC"};
// The number of extension additions after the root fields.
inline constexpr unsigned kKindsExtensionCount = 3;
// These checks fail the build if an array's length drifts from the enumerators plus the additions.
static_assert(sizeof kindsInfos / sizeof kindsInfos[0] == kKindsRootCount + kKindsExtensionCount,
              "Kinds fields");
static_assert(sizeof kindsNames / sizeof kindsNames[0] == kKindsRootCount + kKindsExtensionCount,
              "Kinds names");
static_assert(sizeof kindsIds / sizeof kindsIds[0] == kKindsRootCount + kKindsExtensionCount,
              "Kinds ids");
// Extensible, with 43 root fields and 3 additions, and all 43 root fields optional.
inline constexpr SEQUENCE::InfoType Kinds = {
    {&SEQUENCE::create, 16}, true, kindsInfos, kindsIds, kKindsRootCount, kKindsExtensionCount,
    kKindsRootCount, nullptr, nullptr, kindsNames};

}  // namespace records
