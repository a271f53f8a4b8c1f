// What the generated message classes need of the runtime: classes that derive from a kind
// and add no data, records written as constant aggregates (list records over an element
// type, a constrained string record with the IA5 table, ENUMERATED tables with their
// counts), whole objects and their clones of the base kind.
#include "asn1/kinds.h"
#include "asn1/strings.h"

#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

namespace {

using namespace ASN1;

// A list record for any element type, as the typed list template will hold it.
template <class T>
struct ListOf {
  static constexpr SEQUENCE_OF_Base::InfoType theInfo = {
      {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &T::theInfo};
};

// Tone ::= SEQUENCE { frequency INTEGER (0..4095), level INTEGER OPTIONAL }
class Tone : public SEQUENCE {
 public:
  static constexpr ConstrainedObject::InfoType frequencyInfo = {
      {&INTEGER::create, 2}, Bounded, 0, 4095};
  static constexpr const void* fieldInfos[] = {&frequencyInfo, &INTEGER::theInfo};
  static constexpr int fieldIds[] = {-1, 0};
  static constexpr const char* fieldNames[] = {"frequency", "level"};
  static constexpr InfoType theInfo = {
      {&SEQUENCE::create, 16}, false, fieldInfos, fieldIds, 2, 0, 1,
      nullptr, nullptr, fieldNames};

  Tone() : SEQUENCE(&theInfo) {}
  Tone(const Tone&) = default;
  Tone& operator=(const Tone&) = default;
  ~Tone() override = default;
};

// Mode ::= ENUMERATED { idle, active=4, ... }
class Mode : public ENUMERATED {
 public:
  enum NamedNumber { idle = 0, active = 4 };
  static constexpr const char* names[] = {"idle", "active=4"};
  static constexpr InfoType theInfo = {{&ENUMERATED::create, 10}, true, 4, names, 2};

  Mode() : ENUMERATED(&theInfo) {}
  explicit Mode(NamedNumber value) : ENUMERATED(&theInfo) { setFromInt(value); }
  operator NamedNumber() const { return static_cast<NamedNumber>(asInt()); }
};

// Tones ::= SEQUENCE { tones SEQUENCE OF Tone, name IA5String (SIZE (1..64)), mode Mode }
class Tones : public SEQUENCE {
 public:
  static constexpr AbstractString::InfoType nameInfo = {
      {{&AbstractString::create, 22}, Bounded, 1, 64}, IA5StringSet, 128, 7, 7, 8};
  static constexpr const void* fieldInfos[] = {&ListOf<Tone>::theInfo, &nameInfo,
                                               &Mode::theInfo};
  static constexpr int fieldIds[] = {-1, -1, -1};
  static constexpr const char* fieldNames[] = {"tones", "name", "mode"};
  static constexpr InfoType theInfo = {
      {&SEQUENCE::create, 16}, false, fieldInfos, fieldIds, 3, 0, 0,
      nullptr, nullptr, fieldNames};

  Tones() : SEQUENCE(&theInfo) {}
};

// Everything the generated records reach is settled at compile time: no static initialiser
// has to run before a value is made, whatever the order of the translation units.
static_assert(ListOf<Tone>::theInfo.elementInfo == &Tone::theInfo, "constant list record");
static_assert(ListOf<Tone>::theInfo.constraint.head.createFn == &SEQUENCE_OF_Base::create,
              "constant list record");
static_assert(Tones::nameInfo.characterSet == IA5StringSet, "constant string record");
static_assert(Tones::theInfo.fieldInfos[0] == &ListOf<Tone>::theInfo, "constant record");

// The generated classes add no data to their kind.
static_assert(sizeof(Tone) == sizeof(SEQUENCE), "no data added");
static_assert(sizeof(Mode) == sizeof(ENUMERATED), "no data added");

TEST(GeneratedClasses, WholeObjectHoldsMandatoryFieldsOfTheBaseKinds) {
  Tones tones;
  const AbstractData* list = tones.getField(0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(typeid(*list), typeid(SEQUENCE_OF_Base));
  EXPECT_EQ(list->info(), &ListOf<Tone>::theInfo);
  const AbstractData* name = tones.getField(1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(typeid(*name), typeid(AbstractString));
  EXPECT_EQ(static_cast<const AbstractString&>(*name).getCharacterSet(), IA5StringSet);
  const AbstractData* mode = tones.getField(2);
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(typeid(*mode), typeid(ENUMERATED));
  EXPECT_EQ(static_cast<const ENUMERATED&>(*mode).getName(), "idle");
}

TEST(GeneratedClasses, ListElementsAreMadeFromTheElementRecord) {
  Tones tones;
  SEQUENCE_OF_Base& list = static_cast<SEQUENCE_OF_Base&>(*tones.getField(0));
  list.resize(2);
  for (const auto& element : list) {
    EXPECT_EQ(typeid(*element), typeid(SEQUENCE));
    EXPECT_EQ(element->info(), &Tone::theInfo);
  }
  // Appending a whole object appends a clone of the base kind carrying its record.
  Tone tone;
  static_cast<INTEGER&>(*tone.getField(0)) = 440;
  list.push_back(tone.clone());
  static_cast<INTEGER&>(*tone.getField(0)) = 880;
  const SEQUENCE& appended = static_cast<const SEQUENCE&>(**(list.end() - 1));
  EXPECT_EQ(typeid(appended), typeid(SEQUENCE));
  EXPECT_EQ(appended.info(), &Tone::theInfo);
  EXPECT_EQ(static_cast<const INTEGER&>(*appended.getField(0)).getValue(), 440);
}

TEST(GeneratedClasses, CloneOfAWholeObjectIsTheBaseKind) {
  Tone tone;
  static_cast<INTEGER&>(*tone.includeOptionalField(0, 1)) = -3;
  std::unique_ptr<SEQUENCE> copy(tone.clone());
  EXPECT_EQ(typeid(*copy), typeid(SEQUENCE));
  EXPECT_EQ(copy->info(), &Tone::theInfo);
  EXPECT_TRUE(*copy == tone);
  EXPECT_TRUE(tone == *copy);
  static_cast<INTEGER&>(*copy->getField(1)) = 3;
  EXPECT_TRUE(*copy != tone);

  Tone assigned;
  assigned = tone;
  EXPECT_TRUE(assigned == tone);
  Tone copied(tone);
  EXPECT_TRUE(copied == tone);
  EXPECT_NE(copied.getField(1), tone.getField(1));
}

TEST(GeneratedClasses, EnumeratedWholeObject) {
  Mode mode(Mode::active);
  EXPECT_EQ(mode.getName(), "active");
  EXPECT_EQ(static_cast<Mode::NamedNumber>(mode), Mode::active);
  std::unique_ptr<AbstractData> copy(mode.clone());
  EXPECT_EQ(typeid(*copy), typeid(ENUMERATED));
  EXPECT_TRUE(*copy == mode);
  mode.setFromInt(5);  // between items: stored, no name
  EXPECT_EQ(mode.asInt(), 5);
  EXPECT_EQ(mode.getName(), "");
}

}  // namespace
