// Fuzz target of the value-notation parser over the real protocol modules: the same text is
// parsed as the controller link's LGCP::Message and as the agent link's MON::Message.
// Property: text that parses prints, and that text parses back to an equal value and prints
// again to the same text. A sanitizer report, a leak or a broken property is a finding.
// Every parsed value also feeds the schema counters (fuzz/schema_feedback.h).
#include "fuzz/schema_feedback.h"
#include "tests/messages/avn_roundtrip.h"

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
  const std::string failure = avnroundtrip::checkMessages(data, size, feedback);
  if (!failure.empty()) {
    std::fprintf(stderr, "value notation round trip: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
