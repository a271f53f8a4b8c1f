// Inputs kept in ber_regressions/ (findings of the BER decoding fuzz target, each kept when it
// was mended, and hand-made inputs at the decoder's edges): every one must hold the
// encode-and-decode-back property over both messages.
#include "tests/messages/ber_roundtrip.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(BerRoundTrip, KeptInputsHoldTheProperty) {
  const std::string dir = testsupport::besideSource(__FILE__, "ber_regressions");
  std::vector<testsupport::KeptInput> inputs;
  ASSERT_TRUE(testsupport::readKeptInputs(dir, inputs)) << dir;
  EXPECT_FALSE(inputs.empty());
  for (const testsupport::KeptInput& input : inputs) {
    EXPECT_EQ(berroundtrip::checkMessages(input.bytes.data(), input.bytes.size()), "")
        << input.name;
  }
}

}  // namespace
