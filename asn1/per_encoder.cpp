// Aligned PER encoder.
#include "asn1/per.h"

#include "asn1/per_internal.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ASN1 {

namespace {

using per::NoUpperBound;
using per::octetsFor;

// Widest length the general form carries; longer lengths would need fragments.
constexpr unsigned GeneralLengthLimit = 16383;

// The INTEGER test of a value against its type's range: as signed numbers when the lower
// limit is negative, as unsigned numbers otherwise.
bool inIntegerRange(const ConstrainedObject& object, unsigned v) {
  const int lower = object.getLowerLimit();
  if (lower < 0) {
    const int value = static_cast<int>(v);
    return value >= lower && value <= static_cast<int>(object.getUpperLimit());
  }
  return v >= static_cast<unsigned>(lower) && v <= object.getUpperLimit();
}

// Index of `c` in an ascending permitted-character table; -1 when it is not there.
int indexIn(const unsigned char* table, unsigned size, unsigned char c) {
  const unsigned char* last = table + size;
  const unsigned char* found = std::lower_bound(table, last, c);
  if (found != last && *found == c) return static_cast<int>(found - table);
  // Tables are ascending; a table that is not still gets a correct answer.
  found = std::find(table, last, c);
  return found == last ? -1 : static_cast<int>(found - table);
}

bool anyKnownExtension(const SEQUENCE& value) {
  const SEQUENCE::BitMap& map = value.getExtensionMap();
  const unsigned known = std::min(map.size(), value.info()->extensionFieldCount);
  for (unsigned j = 0; j < known; ++j) {
    if (map[j]) return true;
  }
  return false;
}

}  // namespace

PEREncoder::PEREncoder(std::vector<char>& output, bool aligned)
    : out(output), freeBits(8), alignedVariant(aligned) {
  out.clear();
  out.reserve(256);
}

// ---- bit output

void PEREncoder::encodeSingleBit(bool bit) {
  if (freeBits == 8) out.push_back(0);
  --freeBits;
  if (bit) {
    const unsigned octet = static_cast<unsigned char>(out.back()) | (1u << freeBits);
    out.back() = static_cast<char>(octet);
  }
  if (freeBits == 0) freeBits = 8;
}

void PEREncoder::encodeBits(unsigned value, unsigned n) {
  if (n > 32) n = 32;
  if (n == 0) return;
  std::uint64_t bits = std::uint64_t{value} & ((std::uint64_t{1} << n) - 1);
  if (freeBits != 8) {
    // The open octet first.
    const unsigned take = n < freeBits ? n : freeBits;
    n -= take;
    freeBits = static_cast<unsigned short>(freeBits - take);
    out.back() = static_cast<char>(static_cast<unsigned char>(out.back()) |
                                   ((bits >> n) << freeBits));
    if (freeBits == 0) freeBits = 8;
    if (n == 0) return;
    bits &= (std::uint64_t{1} << n) - 1;
  }
  // Whole octets, then the start of an open one, appended at once.
  char octets[5];
  unsigned count = 0;
  while (n >= 8) {
    n -= 8;
    octets[count++] = static_cast<char>(bits >> n);
  }
  if (n > 0) {
    octets[count++] = static_cast<char>(bits << (8 - n));
    freeBits = static_cast<unsigned short>(8 - n);
  }
  if (count == 1) {
    out.push_back(octets[0]);
  } else {
    out.insert(out.end(), octets, octets + count);
  }
}

void PEREncoder::encodeBitMap(const std::vector<unsigned char>& bits, unsigned n) {
  encodeBitMap(bits.data(), bits.size(), n);
}

void PEREncoder::encodeBitMap(const unsigned char* bits, std::size_t octets, unsigned n) {
  for (unsigned i = 0; n > 0; ++i) {
    const unsigned take = std::min(n, 8u);
    const unsigned octet = i < octets ? bits[i] : 0u;
    encodeMultiBit(octet >> (8 - take), take);
    n -= take;
  }
}

void PEREncoder::encodeOctets(const unsigned char* data, std::size_t n) {
  if (n == 0) return;
  byteAlign();
  out.insert(out.end(), data, data + n);
}

void PEREncoder::encodeBlock(const char* data, unsigned n) {
  encodeOctets(reinterpret_cast<const unsigned char*>(data), n);
}

void PEREncoder::encodeByte(unsigned octet) {
  byteAlign();
  out.push_back(static_cast<char>(octet & 0xFF));
}

// ---- numbers and lengths

// `value` big-endian in exactly `octets` octets (1..4), aligned.
bool PEREncoder::encodeWholeOctets(unsigned value, unsigned octets) {
  unsigned char data[4];
  for (unsigned i = 0; i < octets; ++i)
    data[i] = static_cast<unsigned char>(value >> (8 * (octets - 1 - i)));
  byteAlign();
  out.insert(out.end(), data, data + octets);
  return true;
}

bool PEREncoder::encodeUnsigned(unsigned v, unsigned lo, unsigned hi) {
  const unsigned offset = v - lo;
  if (offset > hi - lo) return false;
  if (lo == hi) return true;
  const unsigned range = hi - lo + 1;  // 0 stands for all 2^32 values
  if (range != 0 && range <= 255) {
    encodeMultiBit(offset, CountBits(range));
    return true;
  }
  if (range == 256) {
    byteAlign();
    encodeMultiBit(offset, 8);
    return true;
  }
  if (range != 0 && range <= 65536) {
    byteAlign();
    encodeMultiBit(offset, 16);
    return true;
  }
  // Octet count k in 1..m first, then the offset in k aligned octets.
  const unsigned octets = offset == 0 ? 1 : octetsFor(CountBits(offset + 1));
  const unsigned maxOctets = octetsFor(CountBits(range));
  encodeMultiBit(octets - 1, CountBits(maxOctets));
  return encodeWholeOctets(offset, octets);
}

bool PEREncoder::encodeLength(unsigned n, unsigned lo, unsigned hi) {
  if (n < lo || n > hi) return false;
  if (hi <= 65535) return encodeUnsigned(n, lo, hi);
  // The fragmented form for 16384 and more is not sent; no decoder of ours reads it.
  if (n > GeneralLengthLimit) return false;
  byteAlign();
  if (n < 128) {
    encodeMultiBit(n, 8);
  } else {
    encodeMultiBit(0x8000u | n, 16);
  }
  return true;
}

void PEREncoder::encodeSmallUnsigned(unsigned v) {
  if (v < 64) {
    encodeMultiBit(v, 7);
    return;
  }
  encodeSingleBit(true);
  const unsigned octets = v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4;
  encodeLength(octets, 0, NoUpperBound);
  encodeWholeOctets(v, octets);
}

bool PEREncoder::encodeConstraint(const ConstrainedObject& object, unsigned v) {
  switch (object.getConstraintType()) {
    case Bounded:
      return false;
    case Extendable: {
      const bool outside = !inIntegerRange(object, v);
      encodeSingleBit(outside);
      return outside;
    }
    default:
      return true;
  }
}

bool PEREncoder::encodeConstrainedLength(const ConstrainedObject& object, unsigned n) {
  if (encodeConstraint(object, n)) return encodeLength(n, 0, NoUpperBound);
  return encodeLength(n, static_cast<unsigned>(object.getLowerLimit()), object.getUpperLimit());
}

bool PEREncoder::encodeAnyType(const AbstractData* value) {
  std::vector<char> scratch;
  {
    PEREncoder inner(scratch, alignedVariant);
    if (value && !value->accept(inner)) return false;
    // An open type is never empty on the wire: an empty value is one zero octet.
    if (scratch.empty()) inner.encodeSingleBit(false);
  }
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(scratch.size(), 0xFFFFFFFFu));
  if (!encodeLength(n, 0, NoUpperBound)) return false;
  encodeBlock(scratch.data(), n);
  return true;
}

// The value in the fewest octets that hold it as a two's-complement number, after their count.
bool PEREncoder::encodeTwosComplement(int value) {
  unsigned octets = 1;
  while (octets < 4) {
    const long long limit = 1LL << (8 * octets - 1);
    if (value >= -limit && value < limit) break;
    ++octets;
  }
  encodeLength(octets, 0, NoUpperBound);
  return encodeWholeOctets(static_cast<unsigned>(value), octets);
}

// ---- kinds

bool PEREncoder::do_visit(const Null&) { return true; }

bool PEREncoder::do_visit(const BOOLEAN& value) {
  encodeSingleBit(static_cast<bool>(value));
  return true;
}

bool PEREncoder::do_visit(const INTEGER& value) {
  const unsigned v = static_cast<unsigned>(value.getValue());
  const unsigned lower = static_cast<unsigned>(value.getLowerLimit());
  switch (value.getConstraintType()) {
    case Bounded:
      if (!inIntegerRange(value, v)) return false;
      return encodeUnsigned(v, lower, value.getUpperLimit());
    case Extendable:
      if (!encodeConstraint(value, v)) return encodeUnsigned(v, lower, value.getUpperLimit());
      return encodeTwosComplement(value.getValue());
    case LowerBounded:
      // With a lower bound of 0 or more the word is an unsigned number; from 2^31 on it goes
      // as four octets, which is how the decoder reads such a type back (no sign extension).
      if (value.getLowerLimit() >= 0 && value.getValue() < 0) {
        encodeLength(4, 0, NoUpperBound);
        return encodeWholeOctets(v, 4);
      }
      return encodeTwosComplement(value.getValue());
    default:
      return encodeTwosComplement(value.getValue());
  }
}

bool PEREncoder::do_visit(const ENUMERATED& value) {
  const int number = value.asInt();
  const int maximum = value.getMaximum();
  if (number < 0) return false;
  if (value.extendable()) {
    const bool extension = number > maximum;
    encodeSingleBit(extension);
    if (extension) {
      // No record knows extension additions: the value itself, after its size plus one.
      const unsigned v = static_cast<unsigned>(number);
      encodeSmallUnsigned(v + 1);
      return encodeUnsigned(v, 0, v);
    }
  }
  if (maximum < 0) return false;
  return encodeUnsigned(static_cast<unsigned>(number), 0, static_cast<unsigned>(maximum));
}

bool PEREncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  std::vector<unsigned char> contents;
  if (!value.encodeCommon(contents) || contents.size() > 255) return false;
  encodeUnsigned(static_cast<unsigned>(contents.size()), 0, 255);
  encodeOctets(contents.data(), contents.size());
  return true;
}

bool PEREncoder::do_visit(const BIT_STRING& value) {
  const unsigned bits = value.size();
  if (!encodeConstrainedLength(value, bits)) return false;
  if (bits == 0) return true;
  const std::vector<unsigned char>& data = value.getData();
  if (bits <= 16) {
    encodeBitMap(data, bits);
    return true;
  }
  const std::size_t octets = octetsFor(bits);
  byteAlign();
  const std::size_t held = std::min(octets, data.size());
  out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(held));
  out.resize(out.size() + (octets - held), 0);
  return true;
}

bool PEREncoder::do_visit(const OCTET_STRING& value) {
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(value.size(), 0xFFFFFFFFu));
  if (!encodeConstrainedLength(value, n)) return false;
  if (n <= 2) {
    for (unsigned i = 0; i < n; ++i) encodeMultiBit(static_cast<unsigned char>(value[i]), 8);
    return true;
  }
  encodeBlock(value.data(), n);
  return true;
}

bool PEREncoder::do_visit(const AbstractString& value) {
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(value.size(), 0xFFFFFFFFu));
  if (!encodeConstrainedLength(value, n)) return false;
  const unsigned bits = value.getNumBits(true);
  const bool aligned = per::alignedCharacters(value, bits);
  if (aligned && bits == 8) {
    encodeBlock(value.data(), n);
    return true;
  }
  if (aligned && n > 0) byteAlign();  // no characters, no padding
  const unsigned canonical = value.getCanonicalSetBits();
  const bool byIndex = canonical > bits || canonical < 5;
  const unsigned char* table = value.getCharacterSet();
  for (unsigned i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    unsigned code = c;
    if (byIndex) {
      const int index = table ? indexIn(table, value.getCharacterSetSize(), c) : -1;
      if (index < 0) return false;
      code = static_cast<unsigned>(index);
    }
    // A code wider than its field would arrive as another character.
    if (bits < 32 && code >> bits != 0) return false;
    encodeMultiBit(code, bits);
  }
  return true;
}

bool PEREncoder::do_visit(const BMPString& value) {
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(value.size(), 0xFFFFFFFFu));
  if (!encodeConstrainedLength(value, n)) return false;
  const unsigned bits = value.getNumBits(true);
  if (per::alignedCharacters(value, bits) && n > 0) byteAlign();
  const unsigned first = value.getFirstChar();
  for (unsigned i = 0; i < n; ++i) {
    const unsigned code = static_cast<unsigned>(value[i]);
    // A character outside the field would arrive as another character.
    if (code < first || (bits < 32 && (code - first) >> bits != 0)) return false;
    encodeMultiBit(code - first, bits);
  }
  return true;
}

bool PEREncoder::do_visit(const CHOICE& value) {
  const int index = value.currentSelection();
  if (index < 0) return false;
  const unsigned selected = static_cast<unsigned>(index);
  const unsigned roots = value.info()->rootSelectionCount;
  if (value.extendable()) {
    const bool extension = selected >= roots;
    encodeSingleBit(extension);
    if (extension) {
      encodeSmallUnsigned(selected - roots);
      return encodeAnyType(value.getSelection());
    }
  }
  if (roots > 1 && !encodeUnsigned(selected, 0, roots - 1)) return false;
  if (roots <= 1 && selected != 0) return false;
  const AbstractData* alternative = value.getSelection();
  return alternative && alternative->accept(*this);
}

bool PEREncoder::do_visit(const OpenData& value) {
  if (value.has_data() || !value.has_buf()) return encodeAnyType(value.get_data());
  // Octets received and never decoded go on as they came, so that nothing is lost in transit.
  const std::vector<char>& octets = *value.get_buf();
  const unsigned n = static_cast<unsigned>(std::min<std::size_t>(octets.size(), 0xFFFFFFFFu));
  if (!encodeLength(n, 0, NoUpperBound)) return false;
  encodeBlock(octets.data(), n);
  return true;
}

bool PEREncoder::do_visit(const GeneralizedTime& value) {
  const std::string text = value.get();
  const unsigned n = static_cast<unsigned>(text.size());
  if (!encodeLength(n, 0, 0xFFFFFFFFu)) return false;
  encodeBlock(text.data(), n);
  return true;
}

bool PEREncoder::do_visit(const SEQUENCE_OF_Base& value) {
  if (!encodeConstrainedLength(value, value.size())) return false;
  for (const auto& element : value) {
    if (!element->accept(*this)) return false;
  }
  return true;
}

// ---- SEQUENCE

bool PEREncoder::preVisitExtensionRoots(const SEQUENCE& value) {
  const bool extensions = anyKnownExtension(value);
  if (value.extendable()) {
    encodeSingleBit(extensions);
  } else if (extensions) {
    return false;  // additions in a type that has no extension marker
  }
  const SEQUENCE::Octets& bits = value.getOptionalMap().getData();
  encodeBitMap(bits.data(), bits.size(), value.info()->optionalFieldCount);
  return true;
}

bool PEREncoder::visitExtensionRoot(const SEQUENCE& value, int index) {
  const AbstractData* field = value.getField(static_cast<unsigned>(index));
  return field && field->accept(*this);
}

// The bitmap as long as the value holds it. Bits of additions the schema does not know have
// no value to send, so they go out clear.
bool PEREncoder::preVisitExtensions(const SEQUENCE& value) {
  if (!anyKnownExtension(value)) return true;
  const SEQUENCE::BitMap& map = value.getExtensionMap();
  const unsigned n = map.size();
  const unsigned known = value.info()->extensionFieldCount;
  encodeSmallUnsigned(n - 1);
  const SEQUENCE::Octets& bits = map.getData();
  if (n <= known) {
    encodeBitMap(bits.data(), bits.size(), n);
    return true;
  }
  encodeBitMap(bits.data(), bits.size(), known);
  for (unsigned j = known; j < n; ++j) encodeSingleBit(false);
  return true;
}

bool PEREncoder::visitKnownExtension(const SEQUENCE& value, int index) {
  return encodeAnyType(value.getField(static_cast<unsigned>(index)));
}

}  // namespace ASN1
