// BER decoder. The input is untrusted: every header is checked against the end of the element
// around it before anything is read or sized, and nesting is bounded.
#include "asn1/ber.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ASN1 {

namespace {

// Largest tag number that the tag form (class << 22 | number) holds.
constexpr unsigned MaximumTagNumber = 0x3FFFFFu;

}  // namespace

BERDecoder::BERDecoder(const char* begin, const char* end_, CoderEnv* env)
    : Visitor(env),
      position(reinterpret_cast<const unsigned char*>(begin)),
      end(reinterpret_cast<const unsigned char*>(end_)) {
  if (!position || !end || end < position) position = end = nullptr;
}

// ---- cursor

std::size_t BERDecoder::octetsLeft() const {
  return atEnd() ? 0 : static_cast<std::size_t>(end - position);
}

unsigned BERDecoder::decodeByte() {
  if (atEnd()) return 0;
  return *position++;
}

unsigned BERDecoder::decodeBlock(char* dst, unsigned n) {
  const unsigned count = static_cast<unsigned>(std::min<std::size_t>(n, octetsLeft()));
  if (count > 0) std::memcpy(dst, position, count);
  position += count;
  return count;
}

void BERDecoder::rollback(const char* p) { position = reinterpret_cast<const unsigned char*>(p); }

// ---- headers

bool BERDecoder::decodeHeader(unsigned& tag, bool& primitive, unsigned& length) {
  if (atEnd()) return false;
  const unsigned first = decodeByte();
  primitive = (first & 0x20u) == 0;
  unsigned number = first & 0x1Fu;
  if (number == 0x1F) {
    number = 0;
    unsigned octet = 0;
    do {
      if (atEnd() || number > (MaximumTagNumber >> 7)) return false;
      octet = decodeByte();
      number = (number << 7) | (octet & 0x7Fu);
    } while (octet & 0x80u);
  }
  tag = ((first & 0xC0u) << 16) | number;

  if (atEnd()) return false;
  const unsigned octet = decodeByte();
  if (octet < 0x80) {
    length = octet;
  } else {
    // 0x80, the indefinite form, reads as length zero: no end-of-contents octets are sought.
    std::uint32_t value = 0;
    for (unsigned count = octet & 0x7Fu; count > 0; --count) {
      if (atEnd() || value > 0x00FFFFFFu) return false;  // a length beyond 32 bits
      value = (value << 8) | decodeByte();
    }
    length = value;
  }
  return length <= octetsLeft();
}

bool BERDecoder::decodeHeader(AbstractData& value, unsigned& length) {
  const unsigned char* const start = position;
  unsigned tag = 0;
  bool primitive = true;
  if (decodeHeader(tag, primitive, length)) {
    if (tag == value.getTag()) return true;
    if (tagCheckSkips > 0) {
      --tagCheckSkips;
      return true;
    }
  }
  position = start;
  return false;
}

// ---- nesting

bool BERDecoder::decodeNested(AbstractData& value) {
  if (depth >= MaximumDepth) return false;
  const std::size_t frames = contentEnds.size();
  const unsigned char* const outerEnd = end;
  ++depth;
  const bool ok = value.accept(*this);
  --depth;
  // A value that failed part-way may leave a SEQUENCE open or a tag skip pending; neither may
  // reach the values after it.
  contentEnds.resize(frames);
  end = outerEnd;
  tagCheckSkips = 0;
  return ok;
}

bool BERDecoder::decodeWithin(AbstractData& value, const unsigned char* stop) {
  const unsigned char* const outerEnd = end;
  end = stop;
  const bool ok = decodeNested(value);
  end = outerEnd;
  if (ok) position = stop;
  return ok;
}

// ---- simple kinds

bool BERDecoder::do_visit(Null& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  position += length;
  return true;
}

bool BERDecoder::do_visit(BOOLEAN& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  for (; length > 0; --length) value = decodeByte() != 0;
  return true;
}

// Two's complement, most significant octet first. The number must fit the 32-bit word the
// value keeps: a type with a non-negative lower bound keeps 0..2^32-1 (its word read unsigned),
// any other -2^31..2^31-1. A number beyond that fails rather than keeping its low 32 bits, which
// would hand the caller another value. No contents is no number.
bool BERDecoder::decodeInteger(AbstractData& value, bool unsignedWord, std::uint32_t& word) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length == 0) return false;
  std::int64_t number = static_cast<std::int8_t>(decodeByte());
  for (; length > 1; --length) {
    // Each octet only moves the number further from zero (sign octets keep 0 and -1), so
    // one already out of every range stops here, long before 64 bits overflow.
    if (number < INT32_MIN || number > UINT32_MAX) return false;
    number = number * 256 + decodeByte();
  }
  const bool fits = unsignedWord ? number >= 0 && number <= UINT32_MAX
                                 : number >= INT32_MIN && number <= INT32_MAX;
  if (!fits) return false;
  word = static_cast<std::uint32_t>(number);
  return true;
}

bool BERDecoder::do_visit(INTEGER& value) {
  std::uint32_t word = 0;
  const bool unsignedWord = value.constrained() && value.getLowerLimit() >= 0;
  if (!decodeInteger(value, unsignedWord, word)) return false;
  value.setValue(static_cast<int>(word));
  return true;
}

bool BERDecoder::do_visit(ENUMERATED& value) {
  std::uint32_t word = 0;
  if (!decodeInteger(value, false, word)) return false;
  value.setFromInt(static_cast<int>(word));
  return true;
}

bool BERDecoder::do_visit(OBJECT_IDENTIFIER& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length > MaximumStringSize) return false;
  const unsigned char* const contents = position;
  position += length;
  return value.decodeCommon(contents, length);
}

// The first octet counts the unused bits of the last one: at most 7, and none without bits.
bool BERDecoder::do_visit(BIT_STRING& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length == 0) return false;
  const unsigned unused = decodeByte();
  const unsigned octets = length - 1;
  if (unused > 7 || (octets == 0 && unused != 0)) return false;
  const unsigned bits = 8 * octets - unused;
  if (octets > MaximumStringSize || bits > MaximumStringSize) return false;
  value.resize(bits);
  std::vector<unsigned char>& data = value.getData();
  if (octets > 0) std::memcpy(data.data(), position, octets);
  position += octets;
  if (bits % 8 != 0) data.back() &= static_cast<unsigned char>(0xFF00u >> (bits % 8));
  return true;
}

bool BERDecoder::do_visit(OCTET_STRING& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length > MaximumStringSize) return false;
  const char* const contents = reinterpret_cast<const char*>(position);
  value.assign(contents, contents + length);
  position += length;
  return true;
}

bool BERDecoder::do_visit(AbstractString& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length > MaximumStringSize) return false;
  value.std::string::assign(reinterpret_cast<const char*>(position), length);
  position += length;
  return true;
}

// Two octets a character; an odd length cannot be a BMPString.
bool BERDecoder::do_visit(BMPString& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length % 2 != 0 || length / 2 > MaximumStringSize)
    return false;
  value.std::wstring::resize(length / 2);
  for (unsigned i = 0; i < length / 2; ++i) {
    const unsigned high = decodeByte();
    value[i] = static_cast<wchar_t>((high << 8) | decodeByte());
  }
  return true;
}

bool BERDecoder::do_visit(GeneralizedTime& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length) || length > MaximumStringSize) return false;
  const std::string text(reinterpret_cast<const char*>(position), length);
  position += length;
  value.set(text.c_str());
  // A differential of 100 hours or more has no four-digit text form and could not be sent on.
  return std::abs(value.zoneMinutes) < 6000;
}

// ---- CHOICE

// key: a tag in the (class << 22 | number) form. An untagged CHOICE as first alternative
// takes the tags that no other alternative has; `level` bounds that chain.
bool BERDecoder::setID(CHOICE& choice, unsigned key, unsigned level) {
  const CHOICE::InfoType* record = choice.info();
  const std::uint32_t* tags = record->selectionTags;
  // Automatic tags are context-specific: any other class names no alternative.
  if (!tags) return (key >> 22) == 2 && choice.select(static_cast<int>(key & MaximumTagNumber));

  const unsigned roots = record->rootSelectionCount;
  const std::uint32_t* hit = std::lower_bound(tags, tags + roots, key);
  if (hit != tags + roots && *hit == key) return choice.select(static_cast<int>(hit - tags));
  // Known extension alternatives need not sort after the roots: each is compared.
  for (unsigned i = roots; i < record->knownSelectionCount; ++i) {
    if (tags[i] == key) return choice.select(static_cast<int>(i));
  }
  if (roots == 0 || tags[0] != 0 || level >= MaximumDepth) return false;
  if (choice.select(0)) {
    if (CHOICE* inner = dynamic_cast<CHOICE*>(choice.getSelection())) {
      if (setID(*inner, key, level + 1)) return true;
    }
  }
  choice.setSelection(-2, nullptr);
  return false;
}

bool BERDecoder::decodeChoicePreamle(CHOICE& choice, const char*& alternativeEnd) {
  const unsigned char* start = position;
  unsigned tag = 0;
  unsigned length = 0;
  bool primitive = true;
  if (!decodeHeader(tag, primitive, length)) return false;
  if (tagCheckSkips > 0 || choice.getTag() != 0) {
    // That header was the CHOICE's own, explicit tag; it holds exactly the alternative.
    if (tagCheckSkips > 0) --tagCheckSkips;
    const unsigned char* const wrapperEnd = position + length;
    start = position;
    if (!decodeHeader(tag, primitive, length) || position + length != wrapperEnd) return false;
  }
  alternativeEnd = reinterpret_cast<const char*>(position + length);
  position = start;
  if (!setID(choice, tag, 0)) return false;
  if (choice.getSelectionTag() != 0) tagCheckSkips = 1;
  return true;
}

bool BERDecoder::do_visit(CHOICE& value) {
  const char* alternativeEnd = nullptr;
  if (!decodeChoicePreamle(value, alternativeEnd)) return false;
  AbstractData* alternative = value.getSelection();
  if (!alternative) return false;
  return decodeWithin(*alternative, reinterpret_cast<const unsigned char*>(alternativeEnd));
}

// ---- SEQUENCE OF, SET OF

bool BERDecoder::do_visit(SEQUENCE_OF_Base& value) {
  value.clear();
  unsigned length = 0;
  if (!decodeHeader(value, length)) return false;
  const unsigned char* const contentsEnd = position + length;
  const unsigned char* const outerEnd = end;
  end = contentsEnd;
  bool ok = true;
  while (ok && position < contentsEnd) {
    std::unique_ptr<AbstractData> element(value.createElement());
    ok = element && value.size() < MaximumArraySize && decodeNested(*element);
    if (ok) value.push_back(element.release());
  }
  end = outerEnd;
  position = contentsEnd;
  return ok;
}

// ---- open types

// Under an explicit tag (its own, or a field's) the open type holds the contents of that tag;
// untagged, it holds the whole element, header included.
bool BERDecoder::do_visit(OpenData& value) {
  const unsigned char* const start = position;
  unsigned length = 0;
  const unsigned char* first = start;
  if (tagCheckSkips > 0 || value.getTag() != 0) {
    if (!decodeHeader(value, length)) return false;
    first = position;
  } else {
    unsigned tag = 0;
    bool primitive = true;
    if (!decodeHeader(tag, primitive, length)) return false;
  }
  const unsigned char* const last = position + length;
  if (static_cast<std::size_t>(last - first) > MaximumStringSize) return false;
  if (!value.has_buf()) value.grab(new std::vector<char>);
  value.get_buf()->assign(reinterpret_cast<const char*>(first),
                          reinterpret_cast<const char*>(last));
  position = last;
  return true;
}

bool BERDecoder::do_revisit(OpenData& value) {
  if (!value.has_buf() || !value.has_data()) return false;
  const std::vector<char>& octets = *value.get_buf();
  BERDecoder inner(octets.data(), octets.data() + octets.size(), get_env());
  return value.get_data()->accept(inner);
}

bool BERDecoder::do_visit(TypeConstrainedOpenData& value) {
  AbstractData* carried = value.get_data();
  if (!carried) return false;
  if (tagCheckSkips > 0 || value.getTag() != 0) {
    unsigned length = 0;
    if (!decodeHeader(value, length)) return false;
    return decodeWithin(*carried, position + length);
  }
  return decodeNested(*carried);
}

// ---- SEQUENCE

int BERDecoder::preVisitExtensionRoots(SEQUENCE& value) {
  unsigned length = 0;
  if (!decodeHeader(value, length)) return 0;
  contentEnds.push_back({position + length, end});
  end = position + length;
  return 3;
}

int BERDecoder::visitExtensionRoot(SEQUENCE& value, int index, int optionalId) {
  return decodeField(value, index, optionalId);
}

int BERDecoder::visitKnownExtension(SEQUENCE& value, int index, int optionalId) {
  return decodeField(value, index, optionalId);
}

// Presence follows the input alone: an OPTIONAL field that is not there is marked absent,
// whatever the value held before.
int BERDecoder::decodeField(SEQUENCE& value, int index, int optionalId) {
  const bool optional = optionalId >= 0;
  const unsigned id = static_cast<unsigned>(optionalId);
  const auto absent = [&]() {
    if (!optional) return 0;
    value.removeOptionalField(id);
    return 3;
  };
  if (atEnd()) return absent();

  const unsigned char* const start = position;
  unsigned tag = 0;
  unsigned length = 0;
  bool primitive = true;
  if (!decodeHeader(tag, primitive, length)) return 0;
  position = start;
  const std::uint32_t fieldTag = value.getFieldTag(index);
  if (fieldTag != 0 && fieldTag != tag) return absent();

  const unsigned slot = static_cast<unsigned>(index);
  AbstractData* field = optional ? value.includeOptionalField(id, slot) : value.getField(slot);
  if (!field) return 0;
  // The field's header carries the field tag in place of the field's own.
  if (value.tagMode() != 2 && fieldTag != 0) tagCheckSkips = 1;
  if (decodeNested(*field)) return 3;
  if (!optional || fieldTag != 0) return 0;
  // An untagged OPTIONAL field that did not match: the next field tries the same element.
  value.removeOptionalField(id);
  position = start;
  return 3;
}

// Elements after the known fields are skipped.
bool BERDecoder::visitUnknownExtensions(SEQUENCE&) {
  if (contentEnds.empty()) return false;
  const ContentFrame frame = contentEnds.back();
  contentEnds.pop_back();
  position = frame.contentsEnd;
  end = frame.outerEnd;
  return true;
}

}  // namespace ASN1
