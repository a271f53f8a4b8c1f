// The property the BER decoding fuzz target checks, shared with the test that replays its
// findings: any octets, decoded by the BER decoder as the controller link's LGCP::Message and
// as the agent link's MON::Message, either fail to decode, or re-encode, and that encoding
// decodes to an equal value.
#pragma once

#include "messages/LGCP.h"
#include "messages/MON.h"
#include "roundtrip_roots.h"

#include "asn1/coder.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace berroundtrip {

// Does nothing with a decoded value.
struct IgnoreDecoded {
  void operator()(const ASN1::AbstractData&) const {}
};

inline bool decode(const std::vector<char>& octets, ASN1::AbstractData& value) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::ber);
  return ASN1::decode(octets.data(), octets.data() + octets.size(), &env, value, true);
}

inline bool encode(const ASN1::AbstractData& value, std::vector<char>& out) {
  ASN1::CoderEnv env;
  env.set_encodingRule(ASN1::CoderEnv::ber);
  out.clear();
  return ASN1::encode(value, &env, std::back_inserter(out));
}

// Empty when the property holds for these octets decoded as a Message, else what went wrong.
// `decoded` sees the value whenever the octets decode (the fuzz target's schema feedback).
template <class Message, class OnDecoded = IgnoreDecoded>
std::string check(const std::vector<char>& octets, OnDecoded&& decoded = OnDecoded()) {
  Message value;
  if (!decode(octets, value)) return std::string();
  decoded(static_cast<const ASN1::AbstractData&>(value));

  std::vector<char> again;
  if (!encode(value, again)) return "a decoded value does not encode";
  Message second;
  if (!decode(again, second)) return "the re-encoded value does not decode";
  if (second != value) return "the re-encoded value decodes to another value";
  return std::string();
}

// Both root types in turn; empty when the property holds for both.
template <class OnDecoded = IgnoreDecoded>
std::string checkMessages(const unsigned char* data, std::size_t size,
                          OnDecoded&& decoded = OnDecoded()) {
  const std::vector<char> octets(data, data + size);
  return roundtriproots::eachRoot(
      [&](auto root) { return check<typename decltype(root)::Type>(octets, decoded); });
}

}  // namespace berroundtrip
