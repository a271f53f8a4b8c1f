// Throughput of the controller link's message codec on a file of real or generated messages:
// decodes every LGCP::Message payload of the file over and over for a number of seconds, the
// way the controller server decodes a frame (a fresh message and coder environment each time),
// then encodes the decoded values the same way for as long, and prints both rates.
//
//   lgcp_codec_bench FILE [SECONDS]   "decode N msg/s, encode M msg/s" (SECONDS defaults to 3)
//   lgcp_codec_bench --echo FILE      each line's message encoded again, or ERROR
//
// FILE holds one aligned-PER payload per line in hex (see codec_tools.h for the accepted form;
// lgcp_random_commands writes such files). A plain program, not a Google Benchmark one: the
// work is a file's worth of messages, not one operation timed in isolation.

#include "bench/codec_tools.h"

#include "messages/LGCP.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What the timed loops compute from the values they make, stored where the compiler must
// assume someone reads it: no decode or encode can be dropped as unused.
volatile std::uint64_t sink;

// The clock is read once per this many messages: often enough to stop on time, rarely
// enough not to weigh on the small messages.
constexpr unsigned ClockStride = 64;
constexpr unsigned long LongestRun = 86400;

int usage() {
  std::cerr << "usage: lgcp_codec_bench FILE [SECONDS]\n"
               "       lgcp_codec_bench --echo FILE\n"
               "FILE holds LGCP::Message payloads (aligned PER) as hex text, one a line: digits\n"
               "in either case, blanks ignored, empty lines skipped. The first form decodes them\n"
               "for SECONDS (1 to 86400, default 3), then encodes the decoded values as long,\n"
               "and prints \"decode N msg/s, encode M msg/s\". --echo prints each line's\n"
               "message encoded again, or ERROR.\n";
  return 2;
}

bool parseSeconds(const char* text, unsigned& seconds) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  if (std::strlen(text) > 9) return false;  // no overflow below
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if (value == 0 || value > LongestRun) return false;
  seconds = static_cast<unsigned>(value);
  return true;
}

struct Rate {
  std::uint64_t messages = 0;
  double seconds = 0;
  long long perSecond() const {
    return seconds > 0 ? std::llround(static_cast<double>(messages) / seconds) : 0;
  }
};

// Runs `code` over the items in turn, round and round, until `seconds` have passed.
template <class Items, class Code>
Rate timed(const Items& items, unsigned seconds, Code code) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(seconds);
  Rate rate;
  std::uint64_t sum = 0;
  std::size_t next = 0;
  Clock::time_point now = start;
  while (now < deadline) {
    for (unsigned i = 0; i < ClockStride; ++i) {
      sum += code(items[next]);
      if (++next == items.size()) next = 0;
    }
    rate.messages += ClockStride;
    now = Clock::now();
  }
  rate.seconds = std::chrono::duration<double>(now - start).count();
  sink = sink + sum;
  return rate;
}

// The selected command, response or signal, and what lies below it, as a number.
std::uint64_t digest(const LGCP::Message& message) {
  const ASN1::CHOICE& pdu = message.get_pdu().kind();
  std::uint64_t d = static_cast<unsigned>(pdu.currentSelection());
  // Command, response and signal are all CHOICE types.
  if (const ASN1::AbstractData* below = pdu.getSelection())
    d = d << 8 | static_cast<unsigned>(static_cast<const ASN1::CHOICE*>(below)->currentSelection());
  return d;
}

int bench(const char* path, unsigned seconds) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "lgcp_codec_bench: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  const codectools::Payloads payloads = codectools::readPayloads(file);
  if (file.bad()) {
    std::cerr << "lgcp_codec_bench: error reading " << path << "\n";
    return 1;
  }
  if (payloads.undecodable > 0) {
    std::cerr << payloads.undecodable << " of " << payloads.undecodable + payloads.octets.size()
              << " lines do not decode and are left out (the first is line "
              << payloads.firstUndecodableLine << ")\n";
  }
  if (payloads.octets.empty()) {
    std::cerr << "lgcp_codec_bench: no line of " << path << " holds a message that decodes\n";
    return 1;
  }

  // The values that the encode loop writes: each payload decoded once, as long as it can be
  // encoded again (an alternative beyond the schema or a number beyond its range decodes but
  // cannot be sent).
  std::vector<std::unique_ptr<LGCP::Message>> values;
  unsigned unencodable = 0;
  for (const std::vector<char>& octets : payloads.octets) {
    auto message = std::make_unique<LGCP::Message>();
    codectools::decodeMessage(octets.data(), octets.data() + octets.size(), *message);
    std::vector<char> again;
    if (codectools::encodeMessage(*message, again)) {
      values.push_back(std::move(message));
    } else {
      ++unencodable;
    }
  }
  if (unencodable > 0) {
    std::cerr << unencodable << " of " << payloads.octets.size()
              << " decoded messages do not encode again and are left out of the encode run\n";
  }

  const Rate decoded = timed(payloads.octets, seconds, [](const std::vector<char>& octets) {
    LGCP::Message message;
    const bool ok =
        codectools::decodeMessage(octets.data(), octets.data() + octets.size(), message);
    return ok ? 1 + digest(message) : 0;
  });

  Rate encoded;
  if (!values.empty()) {
    encoded = timed(values, seconds, [](const std::unique_ptr<LGCP::Message>& message) {
      // As the controller server sends: a buffer with room for a usual message.
      std::vector<char> octets;
      octets.reserve(200);
      codectools::encodeMessage(*message, octets);
      return octets.size() + static_cast<unsigned char>(octets.empty() ? 0 : octets.back());
    });
  }

  std::cout << "decode " << decoded.perSecond() << " msg/s, encode " << encoded.perSecond()
            << " msg/s" << std::endl;
  return 0;
}

int echo(const char* path) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "lgcp_codec_bench: cannot read " << path << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  codectools::echo(file, std::cout);
  std::cout.flush();
  if (file.bad()) {
    std::cerr << "lgcp_codec_bench: error reading " << path << "\n";
    return 1;
  }
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--echo") == 0) return echo(argv[2]);
  if (argc < 2 || argc > 3 || argv[1][0] == '-' || argv[1][0] == '\0') return usage();
  unsigned seconds = 3;
  if (argc == 3 && !parseSeconds(argv[2], seconds)) return usage();
  return bench(argv[1], seconds);
}
