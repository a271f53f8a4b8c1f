// Texts kept in avn_regressions/ (findings of the value-notation fuzz target, each kept when it
// was mended): every one must hold the print-and-parse-back property over both messages.
#include "tests/messages/avn_roundtrip.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ValueNotationRoundTrip, KeptInputsHoldTheProperty) {
  const std::string dir = testsupport::besideSource(__FILE__, "avn_regressions");
  std::vector<testsupport::KeptInput> inputs;
  ASSERT_TRUE(testsupport::readKeptInputs(dir, inputs)) << dir;
  EXPECT_FALSE(inputs.empty());
  for (const testsupport::KeptInput& input : inputs) {
    EXPECT_EQ(avnroundtrip::checkMessages(input.bytes.data(), input.bytes.size()), "")
        << input.name;
  }
}

}  // namespace
