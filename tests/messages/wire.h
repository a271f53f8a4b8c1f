// The message tests' view of the wire: aligned PER through the coder entry points the links
// use, with octets written in hex ("80 01 07 18").
#pragma once

#include "asn1/coder.h"
#include "tests/support/hex_octets.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace wire {

using testsupport::hex;
using testsupport::octets;

// False when the value cannot be encoded; `out` then stays empty.
inline bool encode(const ASN1::AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  out.clear();
  return ASN1::encode(value, &env, std::back_inserter(out));
}

// The encoding in hex, or "fails".
inline std::string encodeHex(const ASN1::AbstractData& value) {
  std::vector<char> out;
  return encode(value, out) ? hex(out) : "fails";
}

inline bool decode(const std::vector<char>& octets, ASN1::AbstractData& value) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::per);
  return ASN1::decode(octets.data(), octets.data() + octets.size(), &env, value, true);
}

inline bool decodeHex(const std::string& text, ASN1::AbstractData& value) {
  return decode(octets(text), value);
}

// `octet` (hex text such as "00" or "00 00") `count` times, each after a space: input for the
// decoder's limits on lists and bodies.
inline std::string repeated(const std::string& octet, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += " " + octet;
  return text;
}

}  // namespace wire
