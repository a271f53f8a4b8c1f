// Aligned PER decoder. The input is untrusted: every read is checked against the end, every
// count against its limit before anything is sized, and a value outside its constraint fails.
#include "asn1/per.h"

#include "asn1/per_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

namespace ASN1 {

namespace {

using per::NoUpperBound;
using per::octetsFor;

// Field objects are created on demand from the record, as the value's own constructor would.
AbstractData* rootField(SEQUENCE& value, unsigned index, int optionalId) {
  if (AbstractData* field = value.getField(index)) return field;
  if (optionalId < 0) return nullptr;  // a mandatory field without record
  return value.includeOptionalField(static_cast<unsigned>(optionalId), index);
}

}  // namespace

PERDecoder::PERDecoder(const char* begin, const char* end_, CoderEnv* env, bool aligned)
    : Visitor(env),
      position(reinterpret_cast<const unsigned char*>(begin)),
      end(reinterpret_cast<const unsigned char*>(end_)),
      bitsLeft(8),
      alignedVariant(aligned) {
  if (!position || !end || end < position) position = end = nullptr;
}

// ---- cursor

std::size_t PERDecoder::octetsLeft() const {
  return atEnd() ? 0 : static_cast<std::size_t>(end - position);
}

std::size_t PERDecoder::getBitsLeft() const {
  if (atEnd()) return 0;
  return octetsLeft() * 8 + bitsLeft - 8;
}

void PERDecoder::byteAlign() {
  if (bitsLeft != 8) {
    ++position;
    bitsLeft = 8;
  }
}

void PERDecoder::setPosition(const char* p) {
  const unsigned char* target = reinterpret_cast<const unsigned char*>(p);
  position = target > end ? end : target;
  bitsLeft = 8;
}

void PERDecoder::rollback(memento_type m) {
  if (!m.position) return;
  if (m.position >= end) {
    position = end;
    bitsLeft = 8;
    return;
  }
  position = m.position;
  bitsLeft = static_cast<unsigned short>(m.bitsLeft >= 1 && m.bitsLeft <= 8 ? m.bitsLeft : 8);
}

// ---- bit input

bool PERDecoder::decodeBits(unsigned n, unsigned& value) {
  if (n > 32 || getBitsLeft() < n) return false;
  if (n == 0) {
    value = 0;
    return true;
  }
  // The octets that hold the n bits (at most five, all within the input) in one window.
  const unsigned total = 8u - bitsLeft + n;
  const unsigned octets = (total + 7) / 8;
  std::uint64_t window = 0;
  for (unsigned i = 0; i < octets; ++i) window = window << 8 | position[i];
  value = static_cast<unsigned>((window >> (8 * octets - total)) & ((std::uint64_t{1} << n) - 1));
  position += total / 8;
  bitsLeft = static_cast<unsigned short>(8 - total % 8);
  return true;
}

bool PERDecoder::decodeBitMap(std::vector<unsigned char>& bits, unsigned n) {
  if (getBitsLeft() < n) return false;
  bits.assign(octetsFor(n), 0);
  return decodeBitMap(bits.data(), n);
}

bool PERDecoder::decodeBitMap(unsigned char* bits, unsigned n) {
  if (n <= 8) {  // the usual map of a few optional fields
    unsigned octet = 0;
    if (!decodeMultiBit(n, octet)) return false;
    if (n > 0) bits[0] = static_cast<unsigned char>(octet << (8 - n));
    return true;
  }
  if (getBitsLeft() < n) return false;
  for (unsigned i = 0; n > 0; ++i) {
    const unsigned take = std::min(n, 8u);
    unsigned chunk = 0;
    decodeMultiBit(take, chunk);
    bits[i] = static_cast<unsigned char>(chunk << (8 - take));
    n -= take;
  }
  return true;
}

unsigned PERDecoder::decodeBlock(char* dst, unsigned n) {
  if (n == 0) return 0;
  byteAlign();
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(n, octetsLeft()));
  if (count > 0) std::memcpy(dst, position, count);
  position += count;
  return count;
}

// ---- numbers and lengths

int PERDecoder::decodeUnsigned(unsigned lo, unsigned hi, unsigned& v) {
  if (lo == hi) {
    v = lo;
    return 0;
  }
  if (atEnd()) return -1;
  const unsigned range = hi - lo + 1;  // 0 stands for all 2^32 values
  unsigned offset = 0;
  if (range != 0 && range <= 255) {
    if (!decodeMultiBit(CountBits(range), offset)) return -1;
  } else if (range == 256) {
    byteAlign();
    if (!decodeMultiBit(8, offset)) return -1;
  } else if (range != 0 && range <= 65536) {
    byteAlign();
    if (!decodeMultiBit(16, offset)) return -1;
  } else {
    const unsigned maxOctets = octetsFor(CountBits(range));
    unsigned octets = 0;
    if (decodeUnsigned(1, maxOctets, octets) != 0) return -1;
    byteAlign();
    if (!decodeMultiBit(8 * octets, offset)) return -1;
  }
  // A field wider than the range can hold more than the range: such a value is refused, so
  // that nothing above the upper bound reaches the code that indexes with it.
  if (offset > hi - lo) return -1;
  v = lo + offset;
  return 0;
}

bool PERDecoder::decodeGeneralLength(unsigned& n) {
  byteAlign();
  if (atEnd()) return false;
  const unsigned first = *position++;
  if ((first & 0x80u) == 0) {
    n = first;
    return true;
  }
  if ((first & 0x40u) != 0) return false;  // fragmented form: 16384 or more
  if (atEnd()) return false;
  n = ((first & 0x3Fu) << 8) | *position++;
  return true;
}

int PERDecoder::decodeLength(unsigned lo, unsigned hi, unsigned& n) {
  if (hi <= 65535) return decodeUnsigned(lo, hi, n);
  unsigned length = 0;
  if (!decodeGeneralLength(length)) return -1;
  // A size outside a fixed size range is refused, as the encoder refuses to send it.
  if (length < lo || length > hi) return -1;
  n = length;
  return 0;
}

bool PERDecoder::decodeSmallUnsigned(unsigned& v) {
  if (atEnd()) return false;
  if (!decodeSingleBit()) return decodeMultiBit(6, v);
  unsigned octets = 0;
  if (!decodeGeneralLength(octets) || octets > 4) return false;
  byteAlign();
  return decodeMultiBit(8 * octets, v);
}

int PERDecoder::decodeConstrainedLength(ConstrainedObject& object, unsigned& n) {
  switch (object.getConstraintType()) {
    case Extendable:
      if (decodeSingleBit()) return decodeLength(0, NoUpperBound, n);
      return decodeLength(static_cast<unsigned>(object.getLowerLimit()), object.getUpperLimit(),
                          n);
    case Bounded:
      return decodeLength(static_cast<unsigned>(object.getLowerLimit()), object.getUpperLimit(),
                          n);
    default:
      // A lower bound alone counts as no constraint, as on the sending side.
      return decodeLength(0, NoUpperBound, n);
  }
}

// k octets as a big-endian number, sign-extended when asked; k above 4 fails, k = 0 gives 0.
bool PERDecoder::decodeTwosComplement(bool signExtend, unsigned& word) {
  unsigned octets = 0;
  if (!decodeGeneralLength(octets) || octets > 4) return false;
  if (octets == 0) {
    word = 0;
    return true;
  }
  // The general length left the input aligned.
  if (octets > octetsLeft()) return false;
  unsigned value = 0;
  for (unsigned i = 0; i < octets; ++i) value = value << 8 | position[i];
  position += octets;
  if (signExtend && octets < 4 && (value & (1u << (8 * octets - 1))) != 0)
    value |= ~((1u << (8 * octets)) - 1);
  word = value;
  return true;
}

// ---- open-type wrappers

bool PERDecoder::decodeWrapped(AbstractData& value, unsigned length) {
  if (length > octetsLeft()) return false;
  const unsigned char* const stop = position + length;
  const unsigned char* const outerEnd = end;
  end = stop;
  const bool ok = decodeValue(value);
  end = outerEnd;
  position = stop;
  bitsLeft = 8;
  return ok;
}

// ---- dispatch

// The values inside a message are mostly of a few kinds, made by the runtime as exactly those
// classes. For them a decoder that is exactly a PERDecoder calls its own operation directly,
// and walks a SEQUENCE's fields itself, instead of going through accept() and the visitor's
// hooks: the steps are the same, two indirect calls per value fewer. Any other object (a class
// derived from a kind, or a decoder derived from this one) takes the visitor's way.
bool PERDecoder::decodeValue(AbstractData& value) {
  // The same type has one type_info object in a program linked statically, which this runtime
  // is; should there be two, the comparison fails and the value takes accept().
  if (&typeid(*this) == &typeid(PERDecoder)) {
    const std::type_info* type = &typeid(value);
    if (type == &typeid(CHOICE)) return PERDecoder::do_visit(static_cast<CHOICE&>(value));
    if (type == &typeid(SEQUENCE)) return decodeSequence(static_cast<SEQUENCE&>(value));
    if (type == &typeid(INTEGER)) return PERDecoder::do_visit(static_cast<INTEGER&>(value));
    if (type == &typeid(ENUMERATED)) return PERDecoder::do_visit(static_cast<ENUMERATED&>(value));
    if (type == &typeid(Null)) return true;
    if (type == &typeid(BOOLEAN)) return PERDecoder::do_visit(static_cast<BOOLEAN&>(value));
  }
  return value.accept(*this);
}

// Visitor::visit(SEQUENCE&) with this decoder's hooks, whose codes are only 0 and 2 or 3.
bool PERDecoder::decodeSequence(SEQUENCE& value) {
  const int roots = PERDecoder::preVisitExtensionRoots(value);
  if (roots == 0) return false;
  const SEQUENCE::InfoType* record = value.info();
  const int* ids = record->fieldIds;
  for (unsigned i = 0; i < record->rootFieldCount; ++i) {
    if (PERDecoder::visitExtensionRoot(value, static_cast<int>(i), ids ? ids[i] : -1) == 0)
      return false;
  }
  if (roots != 3) return true;
  if (PERDecoder::preVisitExtensions(value) == 0) return false;
  for (unsigned j = 0; j < record->extensionFieldCount; ++j) {
    if (PERDecoder::visitKnownExtension(value, static_cast<int>(record->rootFieldCount + j),
                                        static_cast<int>(record->optionalFieldCount + j)) == 0)
      return false;
  }
  return PERDecoder::visitUnknownExtensions(value);
}

// ---- kinds

bool PERDecoder::do_visit(Null&) { return true; }

bool PERDecoder::do_visit(BOOLEAN& value) {
  if (atEnd()) return false;
  value = decodeSingleBit();
  return true;
}

bool PERDecoder::do_visit(INTEGER& value) {
  const unsigned lower = static_cast<unsigned>(value.getLowerLimit());
  unsigned word = 0;
  switch (value.getConstraintType()) {
    case Extendable:
      if (decodeSingleBit()) {
        if (!decodeTwosComplement(true, word)) return false;
        break;
      }
      [[fallthrough]];  // inside the range
    case Bounded:
      if (decodeUnsigned(lower, value.getUpperLimit(), word) != 0) return false;
      break;
    case LowerBounded:
      // The word is unsigned when the bound is 0 or more, signed otherwise.
      if (!decodeTwosComplement(value.getLowerLimit() < 0, word)) return false;
      break;
    default:
      if (!decodeTwosComplement(true, word)) return false;
      break;
  }
  value.setValue(static_cast<int>(word));
  return true;
}

bool PERDecoder::do_visit(ENUMERATED& value) {
  const int maximum = value.getMaximum();
  if (value.extendable() && decodeSingleBit()) {
    // The extension form our encoder writes: the value's size plus one, then the value.
    unsigned size = 0;
    if (!decodeSmallUnsigned(size)) return false;
    if (size != 0) {
      const memento_type start = {position, bitsLeft};
      unsigned v = 0;
      if (decodeUnsigned(0, size - 1, v) == 0) {
        if (v > static_cast<unsigned>(INT_MAX)) return false;
        value.setFromInt(static_cast<int>(v));
        return true;
      }
      rollback(start);
    }
  }
  if (maximum < 0) return false;
  unsigned v = 0;
  if (decodeUnsigned(0, static_cast<unsigned>(maximum), v) != 0) return false;
  value.setFromInt(static_cast<int>(v));
  return true;
}

bool PERDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  unsigned count = 0;
  if (decodeUnsigned(0, 255, count) != 0) return false;
  if (count > 0) byteAlign();
  if (count > octetsLeft()) return false;
  const unsigned char* contents = position;
  position += count;
  return value.decodeCommon(contents, count);
}

bool PERDecoder::do_visit(OCTET_STRING& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) != 0 || n > MaximumStringSize) return false;
  if (n <= 2) {
    if (getBitsLeft() < 8u * n) return false;
    value.resize(n);
    for (unsigned i = 0; i < n; ++i) {
      unsigned octet = 0;
      decodeMultiBit(8, octet);
      value[i] = static_cast<char>(octet);
    }
    return true;
  }
  byteAlign();
  if (n > octetsLeft()) return false;
  value.resize(n);
  return decodeBlock(value.data(), n) == n;
}

bool PERDecoder::do_visit(BIT_STRING& value) {
  unsigned bits = 0;
  if (decodeConstrainedLength(value, bits) != 0 || bits > MaximumStringSize) return false;
  if (getBitsLeft() < bits) return false;
  value.resize(bits);
  if (bits == 0) return true;
  std::vector<unsigned char>& data = value.getData();
  if (bits <= 16) return decodeBitMap(data, bits);
  const unsigned octets = octetsFor(bits);
  byteAlign();
  if (octets > octetsLeft()) return false;
  std::memcpy(data.data(), position, octets);
  position += octets;
  // The bits past the end take no part in the value; keep them clear as resize() does.
  if (bits % 8 != 0) data.back() &= static_cast<unsigned char>(0xFF00u >> (bits % 8));
  return true;
}

bool PERDecoder::do_visit(AbstractString& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) != 0 || n > MaximumStringSize) return false;
  const unsigned bits = value.getNumBits(true);
  const bool aligned = per::alignedCharacters(value, bits);
  if (aligned && bits == 8) {
    value.std::string::clear();
    if (n == 0) return true;
    byteAlign();
    if (n > octetsLeft()) return false;  // a short block leaves the string empty
    value.std::string::assign(reinterpret_cast<const char*>(position), n);
    position += n;
    return true;
  }
  if (bits > 32) return false;
  if (aligned && n > 0) byteAlign();
  if (getBitsLeft() < static_cast<std::size_t>(n) * bits) return false;
  const unsigned canonical = value.getCanonicalSetBits();
  const bool byIndex = canonical > bits || canonical < 5;
  const unsigned char* table = value.getCharacterSet();
  const unsigned tableSize = table ? value.getCharacterSetSize() : 0;
  value.std::string::resize(n);
  for (unsigned i = 0; i < n; ++i) {
    unsigned code = 0;
    if (!decodeMultiBit(bits, code)) return false;
    if (byIndex) {
      if (code >= tableSize) return false;
      code = table[code];
    }
    value[i] = static_cast<char>(code);
  }
  return true;
}

bool PERDecoder::do_visit(BMPString& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) != 0 || n > MaximumStringSize) return false;
  const unsigned bits = value.getNumBits(true);
  if (bits > 32) return false;
  if (per::alignedCharacters(value, bits) && n > 0) byteAlign();
  if (getBitsLeft() < static_cast<std::size_t>(n) * bits) return false;
  const unsigned first = value.getFirstChar();
  value.std::wstring::resize(n);
  for (unsigned i = 0; i < n; ++i) {
    unsigned code = 0;
    if (!decodeMultiBit(bits, code)) return false;
    value[i] = static_cast<wchar_t>(first + code);
  }
  return true;
}

bool PERDecoder::decodeChoicePreamle(CHOICE& choice, memento_type& m) {
  m.position = nullptr;
  m.bitsLeft = 8;
  const CHOICE::InfoType* record = choice.info();
  const unsigned roots = record->rootSelectionCount;
  // Only a CHOICE whose preamble has bits needs input here; one that has none may sit at the
  // very end of an encoding.
  if (record->extensible || roots > 1) {
    if (atEnd()) return false;
  }
  if (record->extensible && decodeSingleBit()) {
    unsigned k = 0;
    unsigned length = 0;
    if (!decodeSmallUnsigned(k) || !decodeGeneralLength(length)) return false;
    if (length > octetsLeft()) return false;  // the open type runs past the input
    m.position = position + length;
    const std::uint64_t index = std::uint64_t{roots} + k;
    const unsigned known = record->knownSelectionCount;
    // An alternative beyond the schema leaves selection -2 and is skipped by the caller.
    choice.select(static_cast<int>(std::min<std::uint64_t>(index, known)));
    return true;
  }
  unsigned index = 0;
  if (roots > 1 && decodeUnsigned(0, roots - 1, index) != 0) return false;
  return choice.select(static_cast<int>(index));
}

bool PERDecoder::do_visit(CHOICE& value) {
  memento_type m;
  if (!decodeChoicePreamle(value, m)) return false;
  if (!m.position) {
    AbstractData* alternative = value.getSelection();
    return alternative && decodeValue(*alternative);
  }
  AbstractData* alternative = value.getSelection();
  if (!alternative) {
    rollback(m);
    return true;
  }
  return decodeWrapped(*alternative, static_cast<unsigned>(m.position - position));
}

bool PERDecoder::do_visit(SEQUENCE_OF_Base& value) {
  unsigned n = 0;
  if (decodeConstrainedLength(value, n) != 0 || n > MaximumArraySize) return false;
  value.resize(n);
  if (value.size() != n) return false;  // the element record cannot make values
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!decodeValue(**it)) {
      value.erase(it, value.end());
      return false;
    }
  }
  return true;
}

bool PERDecoder::do_visit(OpenData& value) {
  unsigned n = 0;
  if (!decodeGeneralLength(n) || n > MaximumStringSize) return false;
  if (n > 0) byteAlign();
  if (n > octetsLeft()) return false;
  if (!value.has_buf()) value.grab(new std::vector<char>);
  std::vector<char>& octets = *value.get_buf();
  const char* first = reinterpret_cast<const char*>(position);
  octets.assign(first, first + n);
  position += n;
  return true;
}

bool PERDecoder::do_revisit(OpenData& value) {
  if (!value.has_buf() || !value.has_data()) return false;
  const std::vector<char>& octets = *value.get_buf();
  PERDecoder inner(octets.data(), octets.data() + octets.size(), get_env(), alignedVariant);
  return value.get_data()->accept(inner);
}

bool PERDecoder::do_visit(TypeConstrainedOpenData& value) {
  unsigned length = 0;
  if (!decodeGeneralLength(length)) return false;
  AbstractData* carried = value.get_data();
  return carried && decodeWrapped(*carried, length);
}

bool PERDecoder::do_visit(GeneralizedTime& value) {
  unsigned length = 0;
  if (decodeLength(0, 0xFFFFFFFFu, length) != 0) return false;
  if (length > 0) byteAlign();
  if (length > octetsLeft()) return false;
  const std::string text(reinterpret_cast<const char*>(position), length);
  position += length;
  value.set(text.c_str());
  // A differential of 100 hours or more has no four-digit text form and could not be sent on.
  return std::abs(value.zoneMinutes) < 6000;
}

// ---- SEQUENCE

int PERDecoder::preVisitExtensionRoots(SEQUENCE& value) {
  const SEQUENCE::InfoType* record = value.info();
  bool extensions = false;
  if (record->extensible) {
    if (atEnd()) return 0;
    extensions = decodeSingleBit();
  }
  const unsigned optional = record->optionalFieldCount;
  SEQUENCE::BitMap& map = value.getOptionalMap();
  if (map.size() != optional) map.resize(optional);
  if (optional != 0 && !decodeBitMap(map.getData().data(), optional)) return 0;
  SEQUENCE::BitMap& extensionMap = value.getExtensionMap();
  if (!extensions && extensionMap.size() != 0) extensionMap.resize(0);
  return extensions ? 3 : 2;
}

int PERDecoder::visitExtensionRoot(SEQUENCE& value, int index, int optionalId) {
  if (optionalId >= 0 && !value.hasOptionalField(static_cast<unsigned>(optionalId))) return 3;
  AbstractData* field = rootField(value, static_cast<unsigned>(index), optionalId);
  return field && decodeValue(*field) ? 3 : 0;
}

int PERDecoder::preVisitExtensions(SEQUENCE& value) {
  unsigned count = 0;
  if (!decodeSmallUnsigned(count) || count >= MaximumArraySize) return 0;
  const unsigned n = count + 1;
  SEQUENCE::BitMap& map = value.getExtensionMap();
  map.resize(n);
  return decodeBitMap(map.getData().data(), n) ? 3 : 0;
}

int PERDecoder::visitKnownExtension(SEQUENCE& value, int index, int optionalId) {
  const SEQUENCE::InfoType* record = value.info();
  const unsigned bit = static_cast<unsigned>(index) - record->rootFieldCount;
  if (!value.getExtensionMap()[bit]) return 3;
  unsigned length = 0;
  if (!decodeGeneralLength(length)) return 0;
  AbstractData* field =
      value.includeOptionalField(static_cast<unsigned>(optionalId), static_cast<unsigned>(index));
  return field && decodeWrapped(*field, length) ? 3 : 0;
}

bool PERDecoder::visitUnknownExtensions(SEQUENCE& value) {
  const SEQUENCE::BitMap& map = value.getExtensionMap();
  for (unsigned j = value.info()->extensionFieldCount; j < map.size(); ++j) {
    if (!map[j]) continue;
    unsigned length = 0;
    if (!decodeGeneralLength(length)) return false;
    if (length > octetsLeft()) return false;
    position += length;
  }
  return true;
}

}  // namespace ASN1
