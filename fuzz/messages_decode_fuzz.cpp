// Fuzz target of message decoding over the real protocol modules: the same octets are decoded
// as the controller link's LGCP::Message and as the agent link's MON::Message. Property: what
// decodes prints, re-encodes (unless it holds an alternative beyond the schema) and decodes
// again to an equal value. A sanitizer report, a leak or a broken property is a finding.
#include "tests/messages/decode_roundtrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = roundtrip::checkMessages(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "message round trip: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
