// Value notation: the text of each kind, the layout of nested values, the values that cannot
// be printed, and how the stream insertion treats stream state and exceptions.
#include "asn1/printer.h"

#include "records.h"

#include <gtest/gtest.h>

#include <functional>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace ASN1;

namespace {

// Inner ::= SEQUENCE { c BOOLEAN }
constexpr const void* innerInfos[] = {&BOOLEAN::theInfo};
constexpr int innerIds[] = {-1};
constexpr const char* innerNames[] = {"c"};
constexpr SEQUENCE::InfoType Inner = {
    {&SEQUENCE::create, 16}, false, innerInfos, innerIds, 1, 0, 0, nullptr, nullptr, innerNames};

// Outer ::= SEQUENCE { a INTEGER, b Inner, d SEQUENCE OF INTEGER }
constexpr const void* outerInfos[] = {&INTEGER::theInfo, &Inner, &records::IntegerList};
constexpr int outerIds[] = {-1, -1, -1};
constexpr const char* outerNames[] = {"a", "b", "d"};
constexpr SEQUENCE::InfoType Outer = {
    {&SEQUENCE::create, 16}, false, outerInfos, outerIds, 3, 0, 0, nullptr, nullptr, outerNames};

// Wrapper ::= SEQUENCE { w CHOICE { inner Inner } }
constexpr const void* innerChoiceInfos[] = {&Inner};
constexpr const char* innerChoiceNames[] = {"inner"};
constexpr CHOICE::InfoType InnerChoice = {
    {&CHOICE::create, 0}, false, innerChoiceInfos, 1, 1, nullptr, innerChoiceNames};
constexpr const void* wrapperInfos[] = {&InnerChoice};
constexpr const char* wrapperNames[] = {"w"};
constexpr SEQUENCE::InfoType Wrapper = {
    {&SEQUENCE::create, 16}, false, wrapperInfos, innerIds, 1, 0, 0, nullptr, nullptr,
    wrapperNames};

constexpr ConstrainedObject::InfoType IntMinus128to127 = {{&INTEGER::create, 2}, Bounded, -128, 127};
constexpr ConstrainedObject::InfoType IntFrom0 = {
    {&INTEGER::create, 2}, LowerBounded, 0, 0xFFFFFFFFu};

constexpr IntegerWithNamedNumber::NameEntry namedEntries[] = {
    {-1, "minus-one"}, {0, "zero"}, {7, "seven"}};
constexpr IntegerWithNamedNumber::InfoType Named = {
    {{&IntegerWithNamedNumber::create, 2}, Unconstrained, 0, 0xFFFFFFFFu}, namedEntries, 3};

// Prints through operator<< into a fresh stream and returns only the text, so the stream state is
// lost; the tests that check failbit or badbit use their own ostringstream.
std::string print(const AbstractData& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

// Casts the value down to SEQUENCE, takes field index and casts it to T; a wrong kind throws
// std::bad_cast, and the pointer from getField is dereferenced unchecked, so use it only on fields
// that exist.
template <class T>
T& field(AbstractData& sequence, unsigned index) {
  return dynamic_cast<T&>(*dynamic_cast<SEQUENCE&>(sequence).getField(index));
}

// The optional info picks a constrained INTEGER record; by default the value is unconstrained and
// prints signed.
std::unique_ptr<AbstractData> integer(int value, const void* info = &INTEGER::theInfo) {
  return std::make_unique<INTEGER>(value, info);
}

// Sets the value by number rather than by item, so numbers that match no item (5, 17, -1 below)
// can be built too.
std::unique_ptr<AbstractData> enumerated(const ENUMERATED::InfoType& info, int value) {
  auto result = std::make_unique<ENUMERATED>(&info);
  result->setFromInt(value);
  return result;
}

// Packs the bits most significant first: bit i goes into byte i/8 under the mask 0x80 >> (i % 8),
// after resize has made room. For {1, 0, 1}, byte 0 becomes 0x80 | 0x20 = 0xA0; for the nine-bit
// case, bit 7 sets 0x01 in byte 0 and bit 8 sets 0x80 in byte 1.
std::unique_ptr<AbstractData> bits(std::initializer_list<int> values) {
  auto result = std::make_unique<BIT_STRING>(&BIT_STRING::theInfo);
  result->resize(static_cast<unsigned>(values.size()));
  unsigned i = 0;
  for (int v : values) {
    if (v) result->getData()[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
    ++i;
  }
  return result;
}

// The element type is char, so bytes above 0x7F need a cast, as the 0xFF cases show.
std::unique_ptr<AbstractData> octets(std::vector<char> data) {
  return std::make_unique<OCTET_STRING>(data, &OCTET_STRING::theInfo);
}

// Arcs are appended in the order given; an empty list gives an OID with no arcs, which prints as
// "{ }".
std::unique_ptr<AbstractData> oid(std::initializer_list<unsigned> arcs) {
  auto result = std::make_unique<OBJECT_IDENTIFIER>(&OBJECT_IDENTIFIER::theInfo);
  for (unsigned arc : arcs) result->append(arc);
  return result;
}

// Index -1 with a null alternative makes a CHOICE with nothing selected, which the
// unprintable-value tests rely on.
std::unique_ptr<AbstractData> choice(const CHOICE::InfoType& info, int index,
                                     AbstractData* alternative) {
  return std::make_unique<CHOICE>(&info, index, alternative);
}

// what labels the trace, make builds a fresh value for each case, and text is the exact output
// expected.
struct KindCase {
  const char* what;
  std::function<std::unique_ptr<AbstractData>()> make;
  const char* text;
};

TEST(Printer, EachKind) {
  // Integers whose record starts at 0 print the stored value as unsigned 32-bit, so -1 gives
  // 4294967295 and -2 gives 4294967294, while the record with lower bound -128 keeps -5.
  // Enumeration values print by item name, and any number matching no item prints as the number.
  // Characters of a BMPString beyond ASCII switch the whole string to quadruples: 0x141 = 1 * 256
  // + 65 gives { 0, 0, 1, 65}. Inner quotes and backslashes of an IA5String appear as they are
  // between the outer quotes.
  const KindCase cases[] = {
      {"NULL", [] { return std::make_unique<Null>(); }, "NULL"},
      {"TRUE", [] { return std::make_unique<BOOLEAN>(true, &BOOLEAN::theInfo); }, "TRUE"},
      {"FALSE", [] { return std::make_unique<BOOLEAN>(&BOOLEAN::theInfo); }, "FALSE"},
      {"INTEGER", [] { return integer(5); }, "5"},
      {"unconstrained -1", [] { return integer(-1); }, "-1"},
      {"0..4294967295 at the top",
       [] { return integer(-1, &records::Int0to4294967295); }, "4294967295"},
      {"lower bound 0 only", [] { return integer(-2, &IntFrom0); }, "4294967294"},
      {"negative lower bound", [] { return integer(-5, &IntMinus128to127); }, "-5"},
      {"named number", [] { return std::make_unique<IntegerWithNamedNumber>(7, &Named); },
       "seven"},
      {"negative named number",
       [] { return std::make_unique<IntegerWithNamedNumber>(-1, &Named); }, "minus-one"},
      {"number without name",
       [] { return std::make_unique<IntegerWithNamedNumber>(3, &Named); }, "3"},
      {"plain enumeration item", [] { return enumerated(records::StandbyState, 2); }, "listen"},
      {"numbered item", [] { return enumerated(records::StandbyState, 4); }, "speak"},
      {"last numbered item", [] { return enumerated(records::StandbyState, 16); }, "active"},
      {"value between items", [] { return enumerated(records::StandbyState, 5); }, "5"},
      {"value beyond the table", [] { return enumerated(records::StandbyState, 17); }, "17"},
      {"negative value", [] { return enumerated(records::StandbyState, -1); }, "-1"},
      {"item after a numbered first",
       [] { return enumerated(records::CallPriority, 4); }, "non-urgent"},
      {"below a numbered first", [] { return enumerated(records::CallPriority, 0); }, "0"},
      {"OBJECT IDENTIFIER", [] { return oid({1, 2, 840, 4294967295u}); },
       "{ 1 2 840 4294967295 }"},
      {"empty OBJECT IDENTIFIER", [] { return oid({}); }, "{ }"},
      {"BIT STRING", [] { return bits({1, 0, 1}); }, "'101'B"},
      {"nine bits", [] { return bits({0, 0, 0, 0, 0, 0, 0, 1, 1}); }, "'000000011'B"},
      {"empty BIT STRING", [] { return bits({}); }, "''B"},
      {"OCTET STRING", [] { return octets({0x00, 0x0A, static_cast<char>(0xFF)}); },
       "'00 0a ff'H"},
      {"empty OCTET STRING", [] { return octets({}); }, "''H"},
      {"IA5String",
       [] { return std::make_unique<IA5String>("say \"hi\"\\", &IA5String::theInfo); },
       "\"say \"hi\"\\\""},
      {"empty IA5String", [] { return std::make_unique<IA5String>("", &IA5String::theInfo); },
       "\"\""},
      {"BMPString of ASCII", [] { return std::make_unique<BMPString>(L"Hi", &BMPString::theInfo); },
       "\"Hi\""},
      {"BMPString beyond ASCII",
       [] { return std::make_unique<BMPString>(L"A\x0141", &BMPString::theInfo); },
       "{{ 0, 0, 0, 65}, { 0, 0, 1, 65}}"},
      {"GeneralizedTime",
       [] { return std::make_unique<GeneralizedTime>(2023, 9, 6, 19, 47, 5, 250, 0, true); },
       "\"20230906194705.250Z\""},
      {"open type with a value",
       [] { return std::make_unique<OpenData>(integer(42).release(), &OpenData::theInfo); },
       "42"},
      {"open type with octets only",
       [] {
         // With no decoded value, the octets handed over by grab are printed as an OCTET STRING
         // would be.
         auto open = std::make_unique<OpenData>(nullptr, &OpenData::theInfo);
         open->grab(new std::vector<char>{0x01, static_cast<char>(0xAB)});
         return open;
       },
       "'01 ab'H"},
      {"open type of one type",
       [] { return std::unique_ptr<AbstractData>(AbstractData::create(&records::OpenInt0to7)); },
       "0"},
      {"CHOICE", [] { return choice(records::PDU, 0, integer(5).release()); }, "command : 5"},
      {"extension alternative",
       [] { return choice(records::TonecCode, 6, new Null()); }, "dtmfDone : NULL"},
  };
  // SCOPED_TRACE tags any failure with the case label, because all the cases share one loop.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<AbstractData> value = c.make();
    std::ostringstream os;
    os << *value;
    EXPECT_EQ(os.str(), c.text);
    // Every printable kind must leave the stream good, not just write the right text.
    EXPECT_TRUE(os.good());
  }
}

// Each level indents by two spaces, a field prints as its name, a space and its value, every field
// but the last ends in a comma, and a closing brace lines up with the line that opened it.
TEST(Printer, NestedValueByteForByte) {
  std::unique_ptr<AbstractData> value(AbstractData::create(&Outer));
  // Outer has no OPTIONAL fields, so all three fields exist from creation and field can
  // dereference them.
  field<INTEGER>(*value, 0) = 5;
  field<BOOLEAN>(field<SEQUENCE>(*value, 1), 0) = true;
  // The list owns nothing yet; the released integers become its elements 1 and 2.
  SEQUENCE_OF_Base& list = field<SEQUENCE_OF_Base>(*value, 2);
  list.push_back(integer(1).release());
  list.push_back(integer(2).release());

  EXPECT_EQ(print(*value),
            "{\n"
            "  a 5,\n"
            "  b {\n"
            "    c TRUE\n"
            "  },\n"
            "  d {\n"
            "    1,\n"
            "    2\n"
            "  }\n"
            "}");
}

// An empty record, a record whose fields are all absent and an empty list all print the same
// two-line "{\n}".
TEST(Printer, EmptySequencesAndLists) {
  const std::unique_ptr<AbstractData> empty(AbstractData::create(&records::Empty));
  EXPECT_EQ(print(*empty), "{\n}");
  const std::unique_ptr<AbstractData> allAbsent(AbstractData::create(&records::AllOptional));
  EXPECT_EQ(print(*allAbsent), "{\n}");
  const std::unique_ptr<AbstractData> list(AbstractData::create(&records::IntegerList));
  EXPECT_EQ(print(*list), "{\n}");

  // Inside a field the closing brace goes under the field's name.
  const std::unique_ptr<AbstractData> outer(AbstractData::create(&Outer));
  EXPECT_EQ(print(*outer),
            "{\n"
            "  a 0,\n"
            "  b {\n"
            "    c FALSE\n"
            "  },\n"
            "  d {\n"
            "  }\n"
            "}");
}

TEST(Printer, OptionalFieldsAndChoiceOnTheFieldLine) {
  // Presence bit 1 maps to field 1 here, while field 2, the mandatory pdu CHOICE, exists from
  // construction and only needs a selection.
  SEQUENCE message(&records::Message);
  *static_cast<INTEGER*>(message.includeOptionalField(1, 1)) = 1023;
  // The selected alternative prints on the field's own line as name, " : ", value.
  static_cast<CHOICE&>(*message.getField(2)).setSelection(0, integer(-3).release());
  EXPECT_EQ(print(message),
            "{\n"
            "  slot 1023,\n"
            "  pdu command : -3\n"
            "}");

  SEQUENCE wrapper(&Wrapper);
  // select makes the alternative from its record, so the nested Inner prints its default FALSE and
  // its opening brace stays on the "w inner :" line.
  static_cast<CHOICE&>(*wrapper.getField(0)).select(0);
  EXPECT_EQ(print(wrapper),
            "{\n"
            "  w inner : {\n"
            "    c FALSE\n"
            "  }\n"
            "}");
}

// Each element's pdu gets a selection, because an unselected CHOICE stops the print with failbit.
TEST(Printer, ListOfSequences) {
  SEQUENCE_OF_Base list(&records::MessageList);
  list.resize(2);
  auto& first = static_cast<SEQUENCE&>(**list.begin());
  static_cast<CHOICE&>(*first.getField(2)).setSelection(0, integer(1).release());
  auto& second = static_cast<SEQUENCE&>(**(list.begin() + 1));
  *static_cast<INTEGER*>(second.includeOptionalField(0, 0)) = 2;
  // The second element also has seq present (presence bit 0, field 0) and selects alternative 2
  // with a NULL value.
  static_cast<CHOICE&>(*second.getField(2)).setSelection(2, new Null());
  EXPECT_EQ(print(list),
            "{\n"
            "  {\n"
            "    pdu command : 1\n"
            "  },\n"
            "  {\n"
            "    seq 2,\n"
            "    pdu signal : NULL\n"
            "  }\n"
            "}");
}

// NumberType has two mandatory root fields and an extension addition at field 2, driven by
// extension bit 0.
TEST(Printer, ExtensionFields) {
  SEQUENCE number(&records::NumberType);
  static_cast<INTEGER&>(*number.getField(0)) = 1;
  static_cast<INTEGER&>(*number.getField(1)) = 2;
  EXPECT_EQ(print(number), "{\n  type 1,\n  plan 2\n}");

  *static_cast<BOOLEAN*>(number.includeOptionalField(0, 2)) = true;
  EXPECT_EQ(print(number), "{\n  type 1,\n  plan 2,\n  screeningInd TRUE\n}");

  // Removing clears the bit only; the field object stays but is no longer printed.
  number.removeOptionalField(0);
  EXPECT_EQ(print(number), "{\n  type 1,\n  plan 2\n}");

  // Only the second of two additions present; the absent OPTIONAL root field is skipped.
  SEQUENCE ext(&records::Ext2);
  *static_cast<INTEGER*>(ext.includeOptionalField(2, 3)) = 9;
  // Field a prints its default 0, optional field 1 and the first addition (field 2) are absent,
  // and y is field 3 under presence bit 2.
  EXPECT_EQ(print(ext), "{\n  a 0,\n  y 9\n}");
}

// A peer may select an alternative the schema does not know; the trace marks it and the
// stream stays usable for the lines after it.
TEST(Printer, UnknownAlternativeIsMarked) {
  // select returns false for an index the record does not list, yet the CHOICE records that an
  // unknown alternative was chosen.
  CHOICE tonec(&records::TonecCode, -1, nullptr);
  EXPECT_FALSE(tonec.select(7));
  ASSERT_TRUE(tonec.isUnknownSelection());

  std::ostringstream os;
  os << tonec;
  // The marker is written and, unlike an unselected CHOICE, the stream stays good.
  EXPECT_EQ(os.str(), "<unknown alternative>");
  EXPECT_TRUE(os.good());
}

// A CHOICE with nothing selected writes nothing and sets failbit.
TEST(Printer, UnprintableValuesStopAndFail) {
  const std::unique_ptr<AbstractData> unselected = choice(records::PDU, -1, nullptr);
  std::ostringstream os;
  os << *unselected;
  EXPECT_EQ(os.str(), "");
  EXPECT_TRUE(os.fail());

  // An open type with neither a value nor octets fails the same way.
  const OpenData empty(nullptr, &OpenData::theInfo);
  std::ostringstream os2;
  os2 << empty;
  EXPECT_EQ(os2.str(), "");
  EXPECT_TRUE(os2.fail());

  // The text up to the field that cannot be printed stays.
  SEQUENCE message(&records::Message);
  static_cast<INTEGER*>(message.includeOptionalField(0, 0))->setValue(1);
  std::ostringstream os3;
  os3 << message;
  // The output already written for earlier fields stays in the buffer; the failure sets failbit
  // but not badbit, which the exception cases keep for bad_alloc.
  EXPECT_EQ(os3.str(), "{\n  seq 1,\n  pdu ");
  EXPECT_TRUE(os3.fail());
  EXPECT_FALSE(os3.bad());

  // print_on returns the resulting state, here failbit, since os3 has already failed and message
  // cannot be printed.
  EXPECT_EQ(print_on(message, os3), std::ios_base::failbit);
  // asValueNotation gives back the partial text rather than an empty string.
  EXPECT_EQ(asValueNotation(message), "{\n  seq 1,\n  pdu ");
}

TEST(Printer, PrintOnReportsSuccessAndTheTextIsTheSame) {
  const std::unique_ptr<AbstractData> value = integer(12);
  std::ostringstream os;
  // On success print_on reports goodbit and writes the same text that asValueNotation returns.
  EXPECT_EQ(print_on(*value, os), std::ios_base::goodbit);
  EXPECT_EQ(os.str(), "12");
  EXPECT_EQ(asValueNotation(*value), "12");
}

TEST(Printer, OctetsLeaveTheBaseAndABlankFill) {
  const std::unique_ptr<AbstractData> value = octets({0x0A, static_cast<char>(0xBC)});
  std::ostringstream os;
  // After the insertion, the hex, uppercase and showbase flags still apply to 255, yet the octets
  // print in lower case with no prefix, and the fill reads as a blank.
  os << std::hex << std::uppercase << std::showbase << std::setfill('*');
  os << *value << ' ' << 255;
  EXPECT_EQ(os.str(), "'0a bc'H 0XFF");
  EXPECT_EQ(os.fill(), ' ');
}

TEST(Printer, NumbersFollowTheStreamFormatting) {
  const std::unique_ptr<AbstractData> value = integer(255);
  std::ostringstream os;
  // INTEGER values follow the stream's base flags: 255 in hex prints as ff.
  os << std::hex << *value;
  EXPECT_EQ(os.str(), "ff");
}

TEST(Printer, StringOnItsOwnPrintsItsCharacters) {
  const IA5String name("trunk \"7\"", &IA5String::theInfo);
  std::ostringstream os;
  // Inserted with its static type IA5String, the value gives its bare characters; inserted as
  // AbstractData in EachKind, or through asValueNotation, it is quoted.
  os << name;
  EXPECT_EQ(os.str(), "trunk \"7\"");
  EXPECT_EQ(asValueNotation(name), "\"trunk \"7\"\"");
}

// A value kind whose visit throws, to reach the insertion's exception handling.
class Throwing : public AbstractData {
 public:
  // Borrows Null's record only so that the base can be constructed.
  explicit Throwing(std::function<void()> raise) : AbstractData(&Null::theInfo), raise_(raise) {}

 protected:
  int do_compare(const AbstractData&) const override { return 0; }
  // The copy shares the same raise_ function.
  AbstractData* do_clone() const override { return new Throwing(raise_); }
  bool do_accept(Visitor&) override { return false; }
  // Printing uses the const visitor, so this overload is the one that throws during insertion.
  bool do_accept(ConstVisitor&) const override {
    raise_();
    return true;
  }

 private:
  std::function<void()> raise_;
};

// Records which exception escaped the insertion, if any; streamFailure would mean
// std::ios_base::failure.
enum class Thrown { none, badAlloc, other, streamFailure };

// mask is the exception mask set before the insertion, state is the rdstate expected afterwards.
struct ExceptionCase {
  const char* what;
  std::function<void()> raise;
  std::ios_base::iostate mask;
  std::ios_base::iostate state;
  Thrown thrown;
};

// std::bad_alloc sets badbit and any other exception sets failbit; the original exception passes
// through only when the bit it set is in the mask, and no case expects std::ios_base::failure.
TEST(Printer, ExceptionsRaiseBitsAndPassOnlyWhenMasked) {
  const auto badAlloc = [] { throw std::bad_alloc(); };
  const auto other = [] { throw std::runtime_error("boom"); };
  const ExceptionCase cases[] = {
      {"bad_alloc, no mask", badAlloc, std::ios_base::goodbit, std::ios_base::badbit,
       Thrown::none},
      {"other, no mask", other, std::ios_base::goodbit, std::ios_base::failbit, Thrown::none},
      {"bad_alloc, badbit masked", badAlloc, std::ios_base::badbit, std::ios_base::badbit,
       Thrown::badAlloc},
      {"other, failbit masked", other, std::ios_base::failbit, std::ios_base::failbit,
       Thrown::other},
      {"other, only badbit masked", other, std::ios_base::badbit, std::ios_base::failbit,
       Thrown::none},
      {"bad_alloc, only failbit masked", badAlloc, std::ios_base::failbit, std::ios_base::badbit,
       Thrown::none},
  };
  for (const ExceptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Throwing value(c.raise);
    std::ostringstream os;
    // The mask is set while the stream is still good, so setting it cannot throw here.
    os.exceptions(c.mask);
    Thrown thrown = Thrown::none;
    try {
      os << value;
    } catch (const std::ios_base::failure&) {
      thrown = Thrown::streamFailure;
    } catch (const std::bad_alloc&) {
      thrown = Thrown::badAlloc;
    } catch (const std::runtime_error&) {
      thrown = Thrown::other;
    }
    EXPECT_EQ(thrown, c.thrown);
    EXPECT_EQ(os.rdstate(), c.state);
    // The insertion must restore the caller's exception mask.
    EXPECT_EQ(os.exceptions(), c.mask);
  }
}

// The value is not even visited: its exception would have raised badbit.
TEST(Printer, FailedStreamGetsNothing) {
  const Throwing value([] { throw std::bad_alloc(); });
  std::ostringstream os;
  // Because the stream already failed, value is never visited; had it been, its bad_alloc would
  // have added badbit.
  os.setstate(std::ios_base::failbit);
  os << value;
  EXPECT_EQ(os.rdstate(), std::ios_base::failbit);
  os.clear();
  EXPECT_EQ(os.str(), "");
}

TEST(Printer, UnprintableValueOnAStreamThatThrowsOnFailure) {
  const std::unique_ptr<AbstractData> unselected = choice(records::PDU, -1, nullptr);
  std::ostringstream os;
  // With failbit in the mask, an unprintable value surfaces as std::ios_base::failure, and failbit
  // stays set.
  os.exceptions(std::ios_base::failbit);
  EXPECT_THROW(os << *unselected, std::ios_base::failure);
  EXPECT_TRUE(os.fail());
}

}  // namespace
