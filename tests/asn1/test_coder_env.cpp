// Coder environment: the rule picks the coder; a failed encode leaves the caller's output
// alone; decode reads a whole payload into a fresh PDU.
#include "asn1/coder.h"

#include "per_helpers.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

using namespace records;

namespace {

TEST(CoderEnv, SendsAndReceivesAMessageInAlignedPer) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  EXPECT_EQ(env.get_encodingRule(), CoderEnv::per);
  std::vector<char> payload;
  payload.reserve(200);
  // signalMessage encodes in aligned PER to six octets. Decoding those octets with either value of
  // the final flag must give a message equal to the original.
  ASSERT_TRUE(ASN1::encode(*signalMessage(), &env, std::back_inserter(payload)));
  EXPECT_EQ(hex(payload), "C0 01 05 00 03 80");

  for (const bool flag : {true, false}) {
    CoderEnv receiving;
    receiving.set_encodingRule(CoderEnv::per);
    Value received = make(&Message);
    EXPECT_TRUE(ASN1::decode(payload.data(), payload.data() + payload.size(), &receiving,
                             *received, flag));
    EXPECT_TRUE(*received == *signalMessage());
  }
}

// For a rule number the environment does not handle, encode returns false and writes nothing, and
// decode also fails.
TEST(CoderEnv, UnknownRuleCodesNothing) {
  CoderEnv env;
  env.set_encodingRule(static_cast<CoderEnv::EncodingRules>(3));
  std::vector<char> out;
  EXPECT_FALSE(ASN1::encode(*signalMessage(), &env, std::back_inserter(out)));
  EXPECT_TRUE(out.empty());
  const std::vector<char> input = octets("C0 01 05 00 03 80");
  Value value = make(&Message);
  EXPECT_FALSE(ASN1::decode(input.data(), input.data() + input.size(), &env, *value, true));
}

// NULL and an empty SEQUENCE both encode successfully as zero octets.
TEST(CoderEnv, EmptyEncodingIsZeroOctets) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  std::vector<char> out;
  EXPECT_TRUE(ASN1::encode(Null(), &env, std::back_inserter(out)));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ASN1::encode(*make(&Empty), &env, std::back_inserter(out)));
  EXPECT_TRUE(out.empty());
}

TEST(CoderEnv, FailedEncodeLeavesTheOutputUnchanged) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  std::vector<char> out = {'\x11', '\x22'};
  Value noSelection = make(&Message);  // pdu with nothing selected
  // Both failures, no selection and a slot of 1024 above 1023, leave the two octets already in the
  // vector untouched.
  EXPECT_FALSE(ASN1::encode(*noSelection, &env, std::back_inserter(out)));
  Value outOfRange = signalMessage();
  setInt(*static_cast<SEQUENCE&>(*outOfRange).getField(1), 1024);  // slot above 1023
  EXPECT_FALSE(ASN1::encode(*outOfRange, &env, std::back_inserter(out)));
  EXPECT_EQ(hex(out), "11 22");
}

TEST(CoderEnv, EmptyPayloadDoesNotDecode) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::per);
  const char none[1] = {};
  Value value = make(&Message);
  // An empty input range fails to decode.
  EXPECT_FALSE(ASN1::decode(none, none, &env, *value, true));
}

TEST(CoderEnv, ValueNotationWritesThePrintersText) {
  CoderEnv env;
  env.set_encodingRule(CoderEnv::avn);
  std::string text;
  EXPECT_TRUE(ASN1::encode(BOOLEAN(true, &BOOLEAN::theInfo), &env, std::back_inserter(text)));
  EXPECT_EQ(text, "TRUE");

  // A value the printer stops on writes nothing, not the part printed before it stopped.
  Value halfPrintable = make(&Message);
  std::string none;
  // A message whose pdu is unselected stops the printer, and encode then writes none of the text
  // printed before the stop.
  EXPECT_FALSE(ASN1::encode(*halfPrintable, &env, std::back_inserter(none)));
  EXPECT_TRUE(none.empty());
}

}  // namespace
