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
  testsupport::expectEveryKeptInputHolds(
      testsupport::besideSource(__FILE__, "ber_regressions"),
      [](const unsigned char* data, std::size_t size) { return berroundtrip::checkMessages(data, size); });
}

}  // namespace
