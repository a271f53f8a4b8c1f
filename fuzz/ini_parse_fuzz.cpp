// Fuzz target of the configuration file parser: arbitrary bytes through the stream entry that
// the file entry shares. Property (tests/infra/ini_properties.h): the model is well formed,
// every entry stands on the line it names, reading every key back works and changes nothing,
// and carriage returns make no difference. A sanitizer report, a leak or a broken property is
// a finding.
#include "tests/infra/ini_properties.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = iniproperties::check(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "configuration model: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
