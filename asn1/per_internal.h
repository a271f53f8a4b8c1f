// Internal to asn1/: the rules the PER encoder and decoder must apply identically.
#pragma once

#include "asn1/kinds.h"

namespace ASN1 {
namespace per {

// The upper limit that callers without a bound pass for a length.
constexpr unsigned NoUpperBound = 0x7FFFFFFFu;

// Fewest whole octets holding `bits` bits.
inline unsigned octetsFor(unsigned bits) { return (bits + 7) / 8; }

// Whether a string's characters start on an octet: no size bound, or more than 16 bits at
// the largest size (the product is taken in 32 bits).
inline bool alignedCharacters(const ConstrainedObject& object, unsigned bitsPerChar) {
  return !object.constrained() || object.getUpperLimit() * bitsPerChar > 16;
}

}  // namespace per
}  // namespace ASN1
