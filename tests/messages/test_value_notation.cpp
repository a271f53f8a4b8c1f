// Value notation over the generated modules: the text that the printer writes for a filled value
// of every generated type (every OPTIONAL component and extension addition present, every
// alternative of a CHOICE in turn) reads back into an equal value, names with underscores
// included; and message texts that leave out mandatory components are refused.
#include "messages/support.h"

#include "asn1/avn_parser.h"
#include "asn1/printer.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes the values of a filled tree, chosen to stress the text form: extreme numbers, strings
// holding the characters that delimit value notation, and, deep in a tree, neither optional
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
    static const int values[] = {INT_MIN, -1, 0, 128, INT_MAX, -129, 4096};
    return values[next() % (sizeof values / sizeof values[0])];
  }
  // lo, hi and a value between, in turn; a negative range comes as the word's bits.
  unsigned range(long long lo, unsigned long long hi) {
    switch (next() % 3) {
      case 0:
        return static_cast<unsigned>(hi);
      case 1:
        return static_cast<unsigned>(lo);
      default:
        return static_cast<unsigned>(lo + static_cast<long long>((hi - lo) / 3));
    }
  }
  bool boolean() { return next() % 2 == 0; }
  // Unconstrained (0, 0): the characters that separate words, fields and elements, blanks and
  // line ends; else a string of the shortest or the longest length with some of them.
  std::string text(unsigned lo, unsigned hi) {
    static const std::string delimiters = "{a, b} : 'c'\n\t-_x\x01\x7f";
    if (hi == 0) return delimiters;
    const unsigned size = next() % 2 == 0 ? lo : hi;
    std::string s;
    for (unsigned i = 0; i < size; ++i) s += delimiters[i % delimiters.size()];
    return s;
  }
  std::vector<char> octets() { return {'\0', '\x0a', '\x7f', static_cast<char>(0xFF)}; }
  ASN1::OBJECT_IDENTIFIER oid() {
    ASN1::OBJECT_IDENTIFIER id(&ASN1::OBJECT_IDENTIFIER::theInfo);
    for (unsigned arc : {2u, 999u, 0u, 4294967295u}) id.append(arc);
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

// One generated type: makes a fresh object of its class and fills one.
struct TypeCase {
  std::string name;
  Kind kind;
  int alternatives;
  Value (*make)();
  void (*fill)(AbstractData&, Filler&);
};

template <class T>
TypeCase typeCase(const char* module, const char* name, Kind kind, int alternatives) {
  return {std::string(module) + "::" + name, kind, alternatives, [] { return Value(new T); },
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

TEST(ValueNotation, EveryGeneratedTypeReadsBack) {
  for (const TypeCase& type : allTypes()) {
    for (int alternative = 0; alternative < type.alternatives; ++alternative) {
      SCOPED_TRACE(type.name + " alternative " + std::to_string(alternative));
      const Value value = type.make();
      Filler filler(type.kind == CHOICE ? alternative : -1);
      type.fill(*value, filler);
      const std::string text = ASN1::asValueNotation(*value);

      const Value parsed = type.make();
      if (!ASN1::setFromValueNotation(*parsed, text)) {
        ADD_FAILURE() << "does not read back:\n" << text;
        continue;
      }
      EXPECT_TRUE(*parsed == *value) << text << "\nread back as\n"
                                     << ASN1::asValueNotation(*parsed);
      EXPECT_EQ(ASN1::asValueNotation(*parsed), text);
    }
  }
}

// Names that keep an underscore from the schema, as a field and as an alternative.
TEST(ValueNotation, NamesWithUnderscores) {
  LGCP::MixerResources_subtype resources;
  ASSERT_TRUE(ASN1::setFromValueNotation(
      resources,
      "{ unit 1, tdm_inputs 2, tdm_outputs 3, mixer_inputs 4, dpu_per_mixer 5, dpu_per_ec 6, "
      "dpu_per_lms 7 }"));
  EXPECT_EQ(resources.get_tdm_inputs().getValue(), 2);
  EXPECT_EQ(resources.get_dpu_per_lms().getValue(), 7);

  LGCP::CreateParams create;
  ASSERT_TRUE(ASN1::setFromValueNotation(
      create, "trunk_bri : { trunk 1, timeslot 2 }"))
      << ASN1::asValueNotation(create);
  EXPECT_TRUE(create.trunk_bri_isSelected());
}

// A message must carry its pdu, written or not; a comma promises a further component.
TEST(ValueNotation, MessageWithoutItsMandatoryComponentsIsRefused) {
  for (const char* text : {"{ seq 5 }", "{}", "{ }", "{ seq 5, slot 3 }",
                           "{ seq 5, pdu command : ping : NULL, }", "{ seq 5, }"}) {
    SCOPED_TRACE(text);
    LGCP::Message message;
    EXPECT_FALSE(ASN1::setFromValueNotation(message, text));
  }
  LGCP::Message message;
  EXPECT_TRUE(ASN1::setFromValueNotation(message, "{ seq 5, pdu command : ping : NULL }"));
  EXPECT_TRUE(message.get_pdu().command_isSelected());
}

}  // namespace
