// Fuzz target of message decoding over the real protocol modules: the same octets are decoded
// as the controller link's LGCP::Message and as the agent link's MON::Message. Property: what
// decodes prints, re-encodes (unless it holds an alternative beyond the schema) and decodes
// again to an equal value. A sanitizer report, a leak or a broken property is a finding.
// Every decoded value also feeds the schema counters (fuzz/schema_feedback.h).
#include "fuzz/schema_feedback.h"
#include "tests/messages/decode_roundtrip.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const schemafeedback::Numbering numbering{&LGCP::Message::theInfo, &MON::Message::theInfo};
  const auto feedback = [](const ASN1::AbstractData& value) {
    schemafeedback::Walk(numbering).run(value);
  };
  const std::string failure = roundtrip::checkMessages(data, size, feedback);
  if (!failure.empty()) {
    std::fprintf(stderr, "message round trip: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
