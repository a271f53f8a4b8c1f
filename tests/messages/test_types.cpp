// Every generated type of every module: default values as the records say, deep copies, and an
// aligned PER round trip of a value with every OPTIONAL component and extension addition
// present (every alternative of a CHOICE in turn); and the number of types of each kind per
// module. The fillers and the type table are generated from the schema (test_types.inc).
#include "messages/support.h"

#include "asn1/printer.h"

#include "wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Makes the values of a filled tree: varied numbers within each type's constraints, two list
// elements near the top and one further down, and, deep in a tree, neither optional
// components nor list elements, so that a recursive schema still ends.
class Filler {
 public:
  // A CHOICE filled first takes `alternative` (any CHOICE below it takes its own turn).
  explicit Filler(int alternative) : forced_(alternative) {}

  class Level {
   public:
    explicit Level(Filler& f) : f_(f) { ++f_.depth_; }
    ~Level() { --f_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Filler& f_;
  };

  bool optionals() const { return depth_ <= deep; }
  unsigned length() const { return depth_ <= 3 ? 2 : depth_ <= deep ? 1 : 0; }
  int choose(int alternatives, int simple) {
    if (forced_ >= 0) {
      const int chosen = forced_;
      forced_ = -1;
      return chosen;
    }
    if (depth_ > deep) return simple;
    return static_cast<int>(next() % static_cast<unsigned>(alternatives));
  }

  int integer() {
    static const int values[] = {0, -1, 127, 128, -129, 65536, INT_MIN, INT_MAX, 7};
    return values[next() % (sizeof values / sizeof values[0])];
  }
  // lo, hi and a value between, in turn; a negative range comes as the word's bits.
  unsigned range(long long lo, unsigned long long hi) {
    switch (next() % 3) {
      case 0:
        return static_cast<unsigned>(lo);
      case 1:
        return static_cast<unsigned>(hi);
      default:
        return static_cast<unsigned>(lo + static_cast<long long>((hi - lo) / 2));
    }
  }
  bool boolean() { return next() % 2 == 1; }
  // Unconstrained (0, 0): a few characters of the whole IA5 range; else the shortest and the
  // longest length in turn.
  std::string text(unsigned lo, unsigned hi) {
    if (hi == 0) return std::string("a\x01~\x7f", 4);
    return std::string(next() % 2 == 0 ? lo : hi, 'x');
  }
  std::vector<char> octets() { return {'\0', '\x7f', static_cast<char>(0xFF)}; }
  ASN1::OBJECT_IDENTIFIER oid() {
    ASN1::OBJECT_IDENTIFIER id(&ASN1::OBJECT_IDENTIFIER::theInfo);
    for (unsigned arc : {1u, 3u, 6u, 1u, 4u, 1u, 20001u}) id.append(arc);
    return id;
  }
  int pick(std::initializer_list<int> values) {
    if (values.size() == 0) return 0;
    return values.begin()[next() % values.size()];
  }

 private:
  static constexpr int deep = 8;
  unsigned next() { return counter_++; }

  int depth_ = 0;
  int forced_;
  unsigned counter_ = 0;
};

}  // namespace

#include "messages/test_types.inc"

namespace {

using ASN1::AbstractData;
using Value = std::unique_ptr<AbstractData>;

enum Kind { SEQUENCE, CHOICE, ENUMERATED, STRING };

// One generated type; the functions act on whole objects of its class.
struct TypeCase {
  const char* module;
  const char* name;
  Kind kind;
  const void* info;
  int alternatives;
  Value (*make)();
  Value (*copy)(const AbstractData&);
  void (*assign)(AbstractData&, const AbstractData&);
  void (*fill)(AbstractData&, Filler&);
};

template <class T>
TypeCase typeCase(const char* module, const char* name, Kind kind, int alternatives) {
  return {module,
          name,
          kind,
          &T::theInfo,
          alternatives,
          [] { return Value(new T); },
          [](const AbstractData& from) { return Value(new T(static_cast<const T&>(from))); },
          [](AbstractData& to, const AbstractData& from) {
            static_cast<T&>(to) = static_cast<const T&>(from);
          },
          [](AbstractData& value, Filler& f) {
            generated::fill(typename T::Ref(static_cast<T&>(value)), f);
          }};
}

const std::vector<TypeCase>& allTypes() {
#define MESSAGES_CASE(T, module, name, kind, alternatives) \
  typeCase<T>(module, name, kind, alternatives),
  static const std::vector<TypeCase> types = {MESSAGES_TYPES(MESSAGES_CASE)};
#undef MESSAGES_CASE
  return types;
}

std::string nameOf(const TypeCase& type) { return std::string(type.module) + "::" + type.name; }

const ASN1::SEQUENCE::InfoType& sequenceRecord(const TypeCase& type) {
  return *static_cast<const ASN1::SEQUENCE::InfoType*>(type.info);
}

// Every OPTIONAL root component and every extension addition of a SEQUENCE is present.
void expectAllPresent(const ASN1::SEQUENCE& value) {
  const ASN1::SEQUENCE::InfoType& record = *value.info();
  for (unsigned id = 0; id < record.optionalFieldCount + record.extensionFieldCount; ++id)
    EXPECT_TRUE(value.hasOptionalField(id)) << "optional id " << id;
}

TEST(GeneratedTypes, DefaultValuesFollowTheRecords) {
  for (const TypeCase& type : allTypes()) {
    SCOPED_TRACE(nameOf(type));
    const Value value = type.make();
    EXPECT_EQ(value->info(), type.info);
    switch (type.kind) {
      case SEQUENCE: {
        const auto& sequence = static_cast<const ASN1::SEQUENCE&>(*value);
        const ASN1::SEQUENCE::InfoType& record = sequenceRecord(type);
        for (unsigned i = 0; i < record.rootFieldCount + record.extensionFieldCount; ++i) {
          const AbstractData* field = sequence.getField(i);
          const bool mandatory = i < record.rootFieldCount && record.fieldIds[i] < 0;
          if (!mandatory) {
            EXPECT_EQ(field, nullptr) << "component " << record.fieldNames[i];
            continue;
          }
          ASSERT_NE(field, nullptr) << "component " << record.fieldNames[i];
          EXPECT_EQ(field->info(), record.fieldInfos[i]) << "component " << record.fieldNames[i];
        }
        for (unsigned id = 0; id < record.optionalFieldCount + record.extensionFieldCount; ++id)
          EXPECT_FALSE(sequence.hasOptionalField(id));
        break;
      }
      case CHOICE:
        EXPECT_EQ(static_cast<const ASN1::CHOICE&>(*value).currentSelection(), -1);
        EXPECT_EQ(wire::encodeHex(*value), "fails");
        break;
      case ENUMERATED:
        EXPECT_EQ(static_cast<const ASN1::ENUMERATED&>(*value).asInt(), 0);
        break;
      case STRING:
        EXPECT_TRUE(static_cast<const ASN1::AbstractString&>(*value).empty());
        break;
    }
  }
}

TEST(GeneratedTypes, CopiesAreDeepAndEqual) {
  for (const TypeCase& type : allTypes()) {
    SCOPED_TRACE(nameOf(type));
    const Value value = type.make();
    Filler filler(type.alternatives - 1);
    type.fill(*value, filler);

    const Value copy = type.copy(*value);
    EXPECT_EQ(copy->info(), type.info);
    EXPECT_TRUE(*copy == *value);
    const Value assigned = type.make();
    type.assign(*assigned, *value);
    EXPECT_TRUE(*assigned == *value);
    const Value cloned(value->clone());
    EXPECT_EQ(cloned->info(), type.info);
    EXPECT_TRUE(*cloned == *value);

    if (type.kind == SEQUENCE) {
      const auto& original = static_cast<const ASN1::SEQUENCE&>(*value);
      const auto& copied = static_cast<const ASN1::SEQUENCE&>(*copy);
      const ASN1::SEQUENCE::InfoType& record = sequenceRecord(type);
      for (unsigned i = 0; i < record.rootFieldCount + record.extensionFieldCount; ++i) {
        if (original.getField(i) != nullptr) {
          EXPECT_NE(copied.getField(i), original.getField(i)) << record.fieldNames[i];
        }
      }
    } else if (type.kind == CHOICE) {
      EXPECT_NE(static_cast<const ASN1::CHOICE&>(*copy).getSelection(),
                static_cast<const ASN1::CHOICE&>(*value).getSelection());
    }
  }
}

TEST(GeneratedTypes, RoundTripWithEveryOptionalPresent) {
  for (const TypeCase& type : allTypes()) {
    for (int alternative = 0; alternative < type.alternatives; ++alternative) {
      SCOPED_TRACE(nameOf(type) + " alternative " + std::to_string(alternative));
      const Value value = type.make();
      Filler filler(type.kind == CHOICE ? alternative : -1);
      type.fill(*value, filler);
      if (type.kind == SEQUENCE) {
        expectAllPresent(static_cast<const ASN1::SEQUENCE&>(*value));
      } else if (type.kind == CHOICE) {
        EXPECT_EQ(static_cast<const ASN1::CHOICE&>(*value).currentSelection(), alternative);
      }
      EXPECT_TRUE(value->isValid());

      std::vector<char> octets;
      ASSERT_TRUE(wire::encode(*value, octets));
      const Value decoded = type.make();
      ASSERT_TRUE(wire::decode(octets, *decoded)) << wire::hex(octets);
      EXPECT_TRUE(*decoded == *value) << ASN1::asValueNotation(*value) << "\n"
                                      << ASN1::asValueNotation(*decoded);
      std::vector<char> again;
      ASSERT_TRUE(wire::encode(*decoded, again));
      EXPECT_EQ(wire::hex(again), wire::hex(octets));

      std::ostringstream text;
      text << *value;
      EXPECT_TRUE(text.good());
    }
  }
}

// The modules carry exactly these types (other: the one inline IA5String subtype of TERM).
TEST(GeneratedTypes, TypeCountsPerModule) {
  struct Counts {
    int sequence = 0, choice = 0, enumerated = 0, other = 0;
  };
  std::map<std::string, Counts> counted;
  for (const TypeCase& type : allTypes()) {
    Counts& counts = counted[type.module];
    // Counted by the record's kind, as the runtime sees the type.
    const auto createFn = static_cast<const AbstractData::InfoType*>(type.info)->createFn;
    if (createFn == &ASN1::SEQUENCE::create) ++counts.sequence;
    else if (createFn == &ASN1::CHOICE::create) ++counts.choice;
    else if (createFn == &ASN1::ENUMERATED::create) ++counts.enumerated;
    else ++counts.other;
  }
  const std::map<std::string, Counts> expected = {
      {"LGCP", {63, 24, 19, 0}}, {"TERM", {84, 39, 31, 1}}, {"ACP", {21, 7, 14, 0}},
      {"MON", {11, 7, 1, 0}},    {"HSP", {11, 4, 6, 0}},    {"BASE", {1, 0, 2, 0}},
      {"ROZURO", {92, 20, 33, 0}}, {"MEDIA", {3, 7, 1, 0}}, {"CCP", {1, 1, 0, 0}},
  };
  for (const auto& [module, counts] : expected) {
    SCOPED_TRACE(module);
    const Counts& got = counted[module];
    EXPECT_EQ(got.sequence, counts.sequence);
    EXPECT_EQ(got.choice, counts.choice);
    EXPECT_EQ(got.enumerated, counts.enumerated);
    EXPECT_EQ(got.other, counts.other);
  }
  EXPECT_EQ(counted.size(), expected.size());
}

}  // namespace
