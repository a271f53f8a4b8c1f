// Random controller commands for lgcp_codec_bench: N LGCP::Message values whose pdu is a
// command, one aligned-PER payload in hex a line. The values come from the types' info records
// alone (codec_tools.h), so every command and every parameter type of the schema is covered
// without a line written per command. The same SEED gives the same lines, and the first lines
// for a seed do not depend on N; without a SEED one is drawn and written to stderr.
//
//   lgcp_random_commands N [SEED]

#include "bench/codec_tools.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

int usage() {
  std::cerr << "usage: lgcp_random_commands N [SEED]\n"
               "prints N random LGCP::Message commands, aligned PER in hex, one a line;\n"
               "the same SEED (0 to 18446744073709551615) gives the same commands.\n";
  return 2;
}

// Decimal digits only, within 0..max.
bool parseNumber(const char* text, std::uint64_t max, std::uint64_t& value) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return usage();
  std::uint64_t count;
  if (!parseNumber(argv[1], UINT32_MAX, count)) return usage();
  std::uint64_t seed;
  if (argc == 3) {
    if (!parseNumber(argv[2], UINT64_MAX, seed)) return usage();
  } else {
    std::random_device device;
    seed = std::uint64_t{device()} << 32 | device();
    std::cerr << "seed " << seed << "\n";
  }

  codectools::RandomCommands commands(seed);
  std::vector<char> octets;
  std::string error;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!commands.next(octets, error)) {
      std::cerr << "lgcp_random_commands: command " << i + 1 << " of seed " << seed << ": " << error
                << "\n";
      return 1;
    }
    std::cout << codectools::toHex(octets) << '\n';
    if (!std::cout) {
      std::cerr << "lgcp_random_commands: cannot write the commands\n";
      return 1;
    }
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
