// Texts kept in avn_regressions/ (findings of the value-notation fuzz target, each kept when it
// was mended): every one must hold the print-and-parse-back property over both messages.
#include "tests/messages/avn_roundtrip.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ValueNotationRoundTrip, KeptInputsHoldTheProperty) {
  testsupport::expectEveryKeptInputHolds(
      testsupport::besideSource(__FILE__, "avn_regressions"),
      [](const unsigned char* data, std::size_t size) { return avnroundtrip::checkMessages(data, size); });
}

}  // namespace
