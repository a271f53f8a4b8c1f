// Fuzz target of the aligned PER decoder over a schema with a field of every kind and
// constraint form. Property: whatever decodes re-encodes, and that encoding decodes to an
// equal value. A sanitizer report, a leak or a broken property is a finding.
#include "tests/asn1/per_roundtrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = records::checkPerRoundTrip(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "PER round trip: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
