// The short ways of the PER coders must not change what they do: a plain decoder, which
// decodes the common kinds by direct calls, against one that takes the visitor's way for
// every value; and the encode entry point, which reuses one scratch buffer per thread and
// appends to a vector at once.
#include "asn1/coder.h"
#include "asn1/per.h"
#include "asn1/printer.h"

#include "per_examples.h"
#include "per_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

using namespace records;

namespace {

// Derived, so that no short way applies: every value goes through accept() and the walk.
class VisitingDecoder : public PERDecoder {
 public:
  using PERDecoder::PERDecoder;
};

struct Outcome {
  bool ok;
  std::string text;  // the value as far as it was filled
};

template <class Decoder>
Outcome decodeWith(const void* info, const std::vector<char>& input) {
  Value value = make(info);
  Decoder decoder(input.data(), input.data() + input.size(), nullptr);
  const bool ok = value->accept(decoder);
  return {ok, asValueNotation(*value)};
}

void expectSameOutcome(const void* info, const std::vector<char>& input, const std::string& what) {
  const Outcome plain = decodeWith<PERDecoder>(info, input);
  const Outcome visiting = decodeWith<VisitingDecoder>(info, input);
  EXPECT_EQ(plain.ok, visiting.ok) << what;
  EXPECT_EQ(plain.text, visiting.text) << what;
}

std::vector<char> encoded(const AbstractData& value) {
  std::vector<char> out;
  PEREncoder encoder(out);
  EXPECT_TRUE(value.accept(encoder));
  return out;
}

// A list of messages: SEQUENCEs with optional fields present and absent, each CHOICE
// alternative, numbers of several lengths.
Value nestedMessages() {
  int n = 0;
  return list(&MessageList, 3, [&n](AbstractData& v) {
    SEQUENCE& m = static_cast<SEQUENCE&>(v);
    if (n % 2 == 0) setInt(*m.includeOptionalField(0, 0), -40000 + n);
    setInt(*m.includeOptionalField(1, 1), 17 * n);
    CHOICE& pdu = static_cast<CHOICE&>(*m.getField(2));
    pdu.select(n % 3);
    if (n % 3 == 0) setInt(*pdu.getSelection(), n);
    if (n % 3 == 1) static_cast<BOOLEAN&>(*pdu.getSelection()) = true;
    ++n;
  });
}

// SEQUENCE OF NumberType: the first element with its known addition and one beyond the
// schema, the second without additions.
constexpr SEQUENCE_OF_Base::InfoType NumberList = {
    {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &NumberType};
const char* const numbersWithAdditions = "02 D4 0A 80 01 80 02 AB CD 12";

// Whole inputs of each shape the visitor's short ways meet.
struct Input {
  const char* name;
  const void* info;
  std::vector<char> input;
};
std::vector<Input> wholeInputs() {
  return {
      {"every kind", &Kinds, encoded(*everyKind())},
      {"messages", &MessageList, encoded(*nestedMessages())},
      {"numbers with additions", &NumberList, octets(numbersWithAdditions)},
  };
}

TEST(DecoderShortWays, SkipAdditionsBeyondTheSchemaInsideAList) {
  const std::vector<char> input = octets(numbersWithAdditions);
  for (const Outcome& outcome : {decodeWith<PERDecoder>(&NumberList, input),
                                 decodeWith<VisitingDecoder>(&NumberList, input)}) {
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.text,
              "{\n  {\n    type 5,\n    plan 2,\n    screeningInd TRUE\n  },\n  {\n    type 1,\n"
              "    plan 1\n  }\n}");
  }
}

TEST(DecoderShortWays, TakeTheVisitorsStepsOnWholeAndCutInputs) {
  for (const Input& c : wholeInputs()) {
    ASSERT_TRUE(decodeWith<PERDecoder>(c.info, c.input).ok) << c.name;
    for (std::size_t n = 0; n <= c.input.size(); ++n) {
      const std::vector<char> cut(c.input.begin(),
                                  c.input.begin() + static_cast<std::ptrdiff_t>(n));
      expectSameOutcome(c.info, cut, std::string(c.name) + " cut at " + std::to_string(n));
    }
  }
}

// Every single-bit change of the first octets: other alternatives, other presence bits,
// lengths running past the end.
TEST(DecoderShortWays, TakeTheVisitorsStepsOnDamagedInputs) {
  for (const Input& c : wholeInputs()) {
    const std::size_t octets = std::min<std::size_t>(c.input.size(), 48);
    for (std::size_t bit = 0; bit < 8 * octets; ++bit) {
      std::vector<char> damaged = c.input;
      damaged[bit / 8] = static_cast<char>(damaged[bit / 8] ^ (0x80 >> (bit % 8)));
      expectSameOutcome(c.info, damaged, std::string(c.name) + " bit " + std::to_string(bit));
    }
  }
}

// An INTEGER of a class of its own, which counts the visits it receives.
class CountingInteger : public INTEGER {
 public:
  explicit CountingInteger(int* visits) : INTEGER(&INTEGER::theInfo), visits_(visits) {}

 protected:
  bool do_accept(Visitor& visitor) override {
    ++*visits_;
    return INTEGER::do_accept(visitor);
  }

 private:
  int* visits_;
};

// An object that is not exactly of its kind keeps being decoded through its own accept().
TEST(DecoderShortWays, ObjectsOfDerivedClassesAreVisited) {
  int visits = 0;
  Value pdu = make(&PDU);
  static_cast<CHOICE&>(*pdu).setSelection(0, new CountingInteger(&visits));
  const std::vector<char> input = octets("00 01 09");  // command 9
  PERDecoder decoder(input.data(), input.data() + input.size(), nullptr);
  ASSERT_TRUE(pdu->accept(decoder));
  EXPECT_EQ(visits, 1);
  const AbstractData* selected = static_cast<CHOICE&>(*pdu).getSelection();
  ASSERT_NE(dynamic_cast<const CountingInteger*>(selected), nullptr);
  EXPECT_EQ(static_cast<const INTEGER*>(selected)->getValue(), 9);
}

// ---- encode

// The octets of signalMessage().
const char* const messageOctets = "C0 01 05 00 03 80";

// PDU command 9.
Value command() { return choice(&PDU, 0, [](AbstractData& v) { setInt(v, 9); }); }
const char* const commandOctets = "00 01 09";

CoderEnv& perEnv() {
  static CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  return env;
}

// Writes octets to a vector and, on the first one, encodes another value: an encode that
// starts while the thread's scratch buffer holds the first encoding.
struct NestingIterator {
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  std::vector<char>* out;
  std::vector<char>* nested;
  NestingIterator& operator*() { return *this; }
  NestingIterator& operator++() { return *this; }
  NestingIterator operator++(int) { return *this; }
  NestingIterator& operator=(char c) {
    if (out->empty()) {
      EXPECT_TRUE(ASN1::encode(*command(), &perEnv(), std::back_inserter(*nested)));
    }
    out->push_back(c);
    return *this;
  }
};

TEST(EncodeScratch, AnEncodeStartedDuringAnotherGetsABufferOfItsOwn) {
  std::vector<char> out;
  std::vector<char> nested;
  ASSERT_TRUE(ASN1::encode(*signalMessage(), &perEnv(), NestingIterator{&out, &nested}));
  EXPECT_EQ(hex(out), messageOctets);
  EXPECT_EQ(hex(nested), commandOctets);
}

TEST(EncodeScratch, LongAndShortEncodesFollowingEachOther) {
  const Value longString = octetString(&OCTET_STRING::theInfo, std::vector<char>(5000, 'Z'));
  for (int round = 0; round < 2; ++round) {
    std::vector<char> out;
    ASSERT_TRUE(ASN1::encode(*longString, &perEnv(), std::back_inserter(out)));
    ASSERT_EQ(out.size(), 5002u);
    EXPECT_EQ(hex(out.data(), 2), "93 88");  // 5000 in the two-octet general length
    EXPECT_EQ(out.back(), 'Z');

    std::vector<char> small;
    ASSERT_TRUE(ASN1::encode(*signalMessage(), &perEnv(), std::back_inserter(small)));
    EXPECT_EQ(hex(small), messageOctets);
  }
}

// The octets go after what the vector holds; a failed encode adds nothing.
TEST(EncodeScratch, AppendsToTheCallersVector) {
  std::vector<char> out = octets("AA BB");
  ASSERT_TRUE(ASN1::encode(*command(), &perEnv(), std::back_inserter(out)));
  EXPECT_EQ(hex(out), std::string("AA BB ") + commandOctets);
  const Value nothingSelected = make(&PDU);
  EXPECT_FALSE(ASN1::encode(*nothingSelected, &perEnv(), std::back_inserter(out)));
  EXPECT_EQ(hex(out), std::string("AA BB ") + commandOctets);

  // Any other output iterator receives the same octets.
  std::string text;
  ASSERT_TRUE(ASN1::encode(*signalMessage(), &perEnv(), std::back_inserter(text)));
  EXPECT_EQ(hex(text.data(), text.size()), messageOctets);
}

}  // namespace
