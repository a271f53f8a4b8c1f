// Internal to asn1/: helpers shared by the kinds' comparisons. Not for other folders.
#pragma once

#include "asn1/kinds.h"

#include <cstdint>

namespace ASN1 {
namespace internal {

// a - b as a 32-bit two's-complement difference that wraps; zero exactly when a == b.
inline int wrappingDifference(std::uint32_t a, std::uint32_t b) {
  return static_cast<int>(a - b);
}
inline int wrappingDifference(int a, int b) {
  return wrappingDifference(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
}

// Compares two optional sub-values: both there -> their comparison; else there minus not.
inline int comparePresent(const AbstractData* a, bool aPresent, const AbstractData* b,
                          bool bPresent) {
  aPresent = aPresent && a != nullptr;
  bPresent = bPresent && b != nullptr;
  if (aPresent && bPresent) return a->compare(*b);
  return static_cast<int>(aPresent) - static_cast<int>(bPresent);
}

}  // namespace internal
}  // namespace ASN1
