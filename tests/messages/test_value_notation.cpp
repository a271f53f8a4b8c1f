// Value notation over the generated modules: the text that the printer writes for a filled value
// of every generated type (every OPTIONAL component and extension addition present, every
// alternative of a CHOICE in turn) reads back into an equal value, names with underscores
// included; and message texts that leave out mandatory components are refused.
#include "asn1/avn_parser.h"
#include "asn1/printer.h"

#include "fill.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using generated::allTypes;
using generated::nameOf;
using generated::TypeCase;
using generated::Value;

// Leaves chosen to stress the text form: extreme numbers, and strings holding the characters
// that delimit value notation.
class TextFiller : public generated::Filler {
 public:
  using Filler::Filler;

  int integer() override {
    static const int values[] = {INT_MIN, -1, 0, 128, INT_MAX, -129, 4096};
    return values[next() % (sizeof values / sizeof values[0])];
  }
  // hi, lo and a value between, in turn.
  unsigned range(long long lo, unsigned long long hi) override {
    switch (next() % 3) {
      case 0:
        return static_cast<unsigned>(hi);
      case 1:
        return static_cast<unsigned>(lo);
      default:
        return static_cast<unsigned>(lo + static_cast<long long>((hi - lo) / 3));
    }
  }
  bool boolean() override { return next() % 2 == 0; }
  // Unconstrained (0, 0): the characters that separate words, fields and elements, blanks and
  // line ends; else a string of the shortest or the longest length with some of them.
  std::string text(unsigned lo, unsigned hi) override {
    static const std::string delimiters = "{a, b} : 'c'\n\t-_x\x01\x7f";
    if (hi == 0) return delimiters;
    const unsigned size = next() % 2 == 0 ? lo : hi;
    std::string s;
    for (unsigned i = 0; i < size; ++i) s += delimiters[i % delimiters.size()];
    return s;
  }
  std::vector<char> octets() override { return {'\0', '\x0a', '\x7f', static_cast<char>(0xFF)}; }
  ASN1::OBJECT_IDENTIFIER oid() override {
    ASN1::OBJECT_IDENTIFIER id(&ASN1::OBJECT_IDENTIFIER::theInfo);
    for (unsigned arc : {2u, 999u, 0u, 4294967295u}) id.append(arc);
    return id;
  }
};

TEST(ValueNotation, EveryGeneratedTypeReadsBack) {
  for (const TypeCase& type : allTypes()) {
    for (int alternative = 0; alternative < type.alternatives; ++alternative) {
      SCOPED_TRACE(nameOf(type) + " alternative " + std::to_string(alternative));
      const Value value = type.make();
      TextFiller filler(type.kind == generated::CHOICE ? alternative : -1);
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
