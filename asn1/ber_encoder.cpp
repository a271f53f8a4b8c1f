// BER encoder, the contents-length counter and the primitive/constructed test.
#include "asn1/ber.h"

#include <string>

namespace ASN1 {

namespace {

// Sentinel for getObjectLength's tag argument: the value is counted under its own tag rather than
// one supplied by an enclosing field or CHOICE.
constexpr unsigned OwnTag = 0xFFFFFFFFu;

// Only the low 16 bits of a tag number go on the wire.
unsigned tagNumber(std::uint32_t tag) { return tag & 0xFFFFu; }

// Base-128 groups of a tag number above 30.
unsigned numberGroups(unsigned number) {
  // Counts the 7-bit groups by shifting until nothing is left: 200 shifts to 1, then to 0, giving
  // 2 groups.
  unsigned groups = 1;
  while (number >>= 7) ++groups;
  return groups;
}

unsigned identifierOctets(std::uint32_t tag) {
  const unsigned number = tagNumber(tag);
  // Numbers up to 30 fit in the first octet; larger ones add the 0x1F escape's groups, so 31 takes
  // 1 + 1 = 2 octets.
  return number <= 30 ? 1 : 1 + numberGroups(number);
}

// Octets after the first length octet in the long form; 0 for the short form.
unsigned longLengthOctets(std::uint32_t length) {
  if (length <= 127) return 0;
  // Grows k while bits remain above the first k octets: 300 has bits above 8 but none above 16, so
  // k = 2. The loop stops at 4, which covers any 32-bit length.
  unsigned k = 1;
  while (k < 4 && (length >> (8 * k)) != 0) ++k;
  return k;
}

// A type with a non-negative lower bound reads its word unsigned (INTEGER (0..4294967295)
// holds 2^31 and more); X.690 writes the number itself, so such a value takes a zero octet in
// front of its four.
bool holdsUnsignedAbove2To31(const INTEGER& value) {
  // The value is kept as an int, so a word of 2^31 or more read unsigned shows up here as
  // negative.
  return value.constrained() && value.getLowerLimit() >= 0 && value.getValue() < 0;
}

unsigned integerContentsLength(const INTEGER& value) {
  // Five octets means a zero sign octet followed by the four octets of the word.
  return holdsUnsignedAbove2To31(value) ? 5 : getIntegerDataLength(value.getValue());
}

// CHOICEs and open types write a header of their own only under a non-zero tag; every other
// kind writes one whatever its tag.
bool headerOnlyWhenTagged(const AbstractData& value) {
  return dynamic_cast<const CHOICE*>(&value) || dynamic_cast<const OpenData*>(&value);
}

}  // namespace

// ---- lengths

unsigned getIntegerDataLength(int v) {
  // Smallest two's-complement width: 127 takes 1 octet, but 128 takes 2 (00 80), since 80 alone
  // would read as -128.
  if (v >= -0x80 && v <= 0x7F) return 1;
  if (v >= -0x8000 && v <= 0x7FFF) return 2;
  if (v >= -0x800000 && v <= 0x7FFFFF) return 3;
  return 4;
}

unsigned getDataLength(const AbstractData& value) {
  // The counter sums only contents octets; no header of the value itself is included.
  DataLengthCounter counter;
  value.accept(counter);
  return counter.getDataLen();
}

unsigned getObjectLength(const AbstractData& value, unsigned tag) {
  // OwnTag resolves to the value's tag here, so the check below sees the tag the encoder would
  // actually use.
  if (tag == OwnTag) tag = value.getTag();
  DataLengthCounter counter;
  value.accept(counter);
  // An untagged CHOICE or open type adds no header, so it contributes just its contents, which
  // already hold the alternative's whole element.
  if (tag == 0 && headerOnlyWhenTagged(value)) return counter.getDataLen();
  return counter.getObjectLen(tag);
}

unsigned DataLengthCounter::getObjectLen(unsigned tag) const {
  // Identifier octets, one first length octet, any long-form octets, then the contents: tag number
  // 5 with 200 contents octets gives 1 + 1 + 1 + 200 = 203.
  return identifierOctets(tag) + 1 + longLengthOctets(length) + length;
}

bool DataLengthCounter::do_visit(const BOOLEAN&) {
  length += 1;
  return true;
}

bool DataLengthCounter::do_visit(const INTEGER& value) {
  length += integerContentsLength(value);
  return true;
}

bool DataLengthCounter::do_visit(const ENUMERATED& value) {
  length += getIntegerDataLength(value.asInt());
  return true;
}

// Arcs without contents octets count none; the encoder fails on them.
bool DataLengthCounter::do_visit(const OBJECT_IDENTIFIER& value) {
  std::vector<unsigned char> contents;
  value.encodeCommon(contents);
  length += static_cast<std::uint32_t>(contents.size());
  return true;
}

bool DataLengthCounter::do_visit(const BIT_STRING& value) {
  // One octet counting unused bits, plus the data octets rounded up: 10 bits give 1 + 2 = 3.
  length += (value.size() + 7) / 8 + 1;
  return true;
}

bool DataLengthCounter::do_visit(const OCTET_STRING& value) {
  length += static_cast<std::uint32_t>(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const AbstractString& value) {
  length += static_cast<std::uint32_t>(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const BMPString& value) {
  length += 2 * static_cast<std::uint32_t>(value.size());
  return true;
}

bool DataLengthCounter::do_visit(const CHOICE& value) {
  const AbstractData* alternative = value.getSelection();
  // With no selection nothing is counted; the encoder's CHOICE visit returns false in that case.
  if (value.currentSelection() < 0 || !alternative) return true;
  // The alternative is counted under the selection tag, matching the pendingTag the encoder hands
  // it.
  length += getObjectLength(*alternative, value.getSelectionTag());
  return true;
}

bool DataLengthCounter::do_visit(const OpenData& value) {
  // A carried value is counted in preference to the raw buffer, in the same order the encoder
  // writes them.
  if (value.has_data())
    length += getObjectLength(*value.get_data(), OwnTag);
  else if (value.has_buf())
    length += static_cast<std::uint32_t>(value.get_buf()->size());
  return true;
}

bool DataLengthCounter::do_visit(const GeneralizedTime& value) {
  length += static_cast<std::uint32_t>(value.get().size());
  return true;
}

bool DataLengthCounter::do_visit(const SEQUENCE_OF_Base& value) {
  // Each element counts under its own tag, as the encoder clears pendingTag before each element.
  for (const auto& element : value) length += getObjectLength(*element, OwnTag);
  return true;
}

bool DataLengthCounter::visitExtensionRoot(const SEQUENCE& value, int index) {
  return countField(value, index);
}

bool DataLengthCounter::visitKnownExtension(const SEQUENCE& value, int index) {
  return countField(value, index);
}

bool DataLengthCounter::countField(const SEQUENCE& value, int index) {
  const AbstractData* field = value.getField(static_cast<unsigned>(index));
  if (!field) return false;  // the encoder fails on it too
  // Counted under the field tag, the same tag encodeField passes to the encoder through
  // pendingTag.
  length += getObjectLength(*field, value.getFieldTag(index));
  return true;
}

// ---- primitive or constructed

bool PrimitiveChecker::do_visit(const CHOICE&) { return false; }
// These visits return false, and encodeHeader sets the constructed bit 0x20 whenever the checker's
// visit returns false.
bool PrimitiveChecker::do_visit(const OpenData&) { return false; }
bool PrimitiveChecker::do_visit(const SEQUENCE_OF_Base&) { return false; }
bool PrimitiveChecker::preVisitExtensionRoots(const SEQUENCE&) { return false; }

// ---- encoder

BEREncoder::BEREncoder(std::vector<char>& output) : out(output), pendingTag(-1) {
  // Any earlier contents are dropped, so the output holds only this encoding; a pendingTag of -1
  // means no tag is handed down.
  out.clear();
  out.reserve(256);
}

void BEREncoder::encodeByte(unsigned octet) { out.push_back(static_cast<char>(octet & 0xFFu)); }

void BEREncoder::encodeBlock(const char* data, unsigned n) {
  if (n > 0) out.insert(out.end(), data, data + n);
}

void BEREncoder::encodeHeader(const AbstractData& value) {
  // A tag handed down by an enclosing field or CHOICE replaces the value's own. Nothing here
  // clears pendingTag.
  const std::uint32_t tag =
      pendingTag == -1 ? value.getTag() : static_cast<std::uint32_t>(pendingTag);
  PrimitiveChecker checker;
  const unsigned constructed = value.accept(checker) ? 0 : 0x20;
  // The class sits at bits 22-23 of the tag form; shifting right by 16 puts it at 0xC0. A
  // context-specific class, 2 << 22, becomes 0x80.
  const unsigned classBits = (tag >> 16) & 0xC0u;
  const unsigned number = tagNumber(tag);
  if (number <= 30) {
    encodeByte(classBits | constructed | number);
  } else {
    encodeByte(classBits | constructed | 0x1F);
    // Groups go most significant first, with 0x80 set on all but the last: 200 is written as 0x81
    // 0x48.
    for (unsigned group = numberGroups(number); group-- > 0;)
      encodeByte(((number >> (7 * group)) & 0x7Fu) | (group > 0 ? 0x80u : 0));
  }

  // The length comes from a fresh counter pass over the value's contents, which includes a recount
  // of everything nested inside it.
  const std::uint32_t length = getDataLength(value);
  unsigned k = longLengthOctets(length);
  if (k == 0) {
    encodeByte(length);
    return;
  }
  // Long form writes 0x80 plus the octet count, then the length most significant first: 300
  // becomes 0x82 0x01 0x2C.
  encodeByte(0x80u | k);
  while (k-- > 0) encodeByte(length >> (8 * k));
}

void BEREncoder::encodeTwosComplement(std::uint32_t word, unsigned octets) {
  // Five octets: 2^31 goes out as 00 80 00 00 00, so it is not read back as negative.
  if (octets > 4) encodeByte(0);  // the sign octet of an unsigned word of 2^31 and more
  // Only the low octets are written: -128 with 1 octet writes 0x80.
  for (unsigned n = octets > 4 ? 4 : octets; n-- > 0;) encodeByte(word >> (8 * n));
}

bool BEREncoder::do_visit(const Null& value) {
  encodeHeader(value);
  return true;
}

bool BEREncoder::do_visit(const BOOLEAN& value) {
  encodeHeader(value);
  // True is written as all ones.
  encodeByte(value ? 0xFF : 0x00);
  return true;
}

bool BEREncoder::do_visit(const INTEGER& value) {
  encodeHeader(value);
  encodeTwosComplement(static_cast<std::uint32_t>(value.getValue()),
                       integerContentsLength(value));
  return true;
}

bool BEREncoder::do_visit(const ENUMERATED& value) {
  encodeHeader(value);
  encodeTwosComplement(static_cast<std::uint32_t>(value.asInt()),
                       getIntegerDataLength(value.asInt()));
  return true;
}

bool BEREncoder::do_visit(const OBJECT_IDENTIFIER& value) {
  std::vector<unsigned char> contents;
  // The contents are built before the header, so a failure writes nothing.
  if (!value.encodeCommon(contents)) return false;
  encodeHeader(value);
  for (const unsigned char octet : contents) encodeByte(octet);
  return true;
}

// The unused bits of the last octet go out clear, whatever the value's buffer holds.
bool BEREncoder::do_visit(const BIT_STRING& value) {
  encodeHeader(value);
  const unsigned bits = value.size();
  // With 10 bits, unused is (8 - 2) % 8 = 6 and the last octet is masked with 0xFF << 6, keeping
  // 0xC0.
  const unsigned unused = (8 - bits % 8) % 8;
  encodeByte(bits == 0 ? 0 : unused);
  const std::vector<unsigned char>& data = value.getData();
  const unsigned octets = (bits + 7) / 8;
  for (unsigned i = 0; i < octets; ++i) {
    // Octets the buffer lacks are written as zero, so the output always has the counted length.
    unsigned octet = i < data.size() ? data[i] : 0;
    if (i + 1 == octets) octet &= 0xFFu << unused;
    encodeByte(octet);
  }
  return true;
}

bool BEREncoder::do_visit(const OCTET_STRING& value) {
  encodeHeader(value);
  encodeBlock(value.data(), static_cast<unsigned>(value.size()));
  return true;
}

bool BEREncoder::do_visit(const AbstractString& value) {
  encodeHeader(value);
  encodeBlock(value.data(), static_cast<unsigned>(value.size()));
  return true;
}

bool BEREncoder::do_visit(const BMPString& value) {
  encodeHeader(value);
  for (const wchar_t c : value) {
    const std::uint32_t code = static_cast<std::uint32_t>(c);
    // Only the low 16 bits of each character are written, high octet first, two octets per
    // character as counted.
    encodeByte(code >> 8);
    encodeByte(code);
  }
  return true;
}

bool BEREncoder::do_visit(const GeneralizedTime& value) {
  encodeHeader(value);
  const std::string text = value.get();
  encodeBlock(text.data(), static_cast<unsigned>(text.size()));
  return true;
}

bool BEREncoder::do_visit(const CHOICE& value) {
  const AbstractData* alternative = value.getSelection();
  if (value.currentSelection() < 0 || !alternative) return false;
  // A CHOICE writes a header only under a non-zero tag, whether that tag is handed down or its
  // own.
  const bool untagged = pendingTag == 0 || (pendingTag == -1 && value.getTag() == 0);
  if (!untagged) encodeHeader(value);
  // The alternative is written under the selection tag; 0 makes an alternative that is itself a
  // CHOICE write no header.
  pendingTag = static_cast<std::int32_t>(value.getSelectionTag());
  return alternative->accept(*this);
}

bool BEREncoder::do_visit(const OpenData& value) {
  if (value.isEmpty()) return false;
  if (pendingTag == -1) pendingTag = static_cast<std::int32_t>(value.getTag());
  // The header carries the pending tag; clearing it next lets the carried value use its own tag.
  if (pendingTag != 0) encodeHeader(value);
  pendingTag = -1;
  // A carried value is written in preference to the raw buffer, matching the counter.
  if (value.has_data()) return value.get_data()->accept(*this);
  const std::vector<char>& octets = *value.get_buf();
  encodeBlock(octets.data(), static_cast<unsigned>(octets.size()));
  return true;
}

bool BEREncoder::do_visit(const SEQUENCE_OF_Base& value) {
  encodeHeader(value);
  for (const auto& element : value) {
    // Clears the tag left by this value's own header, so each element uses its own tag.
    pendingTag = -1;
    if (!element->accept(*this)) return false;
  }
  return true;
}

bool BEREncoder::preVisitExtensionRoots(const SEQUENCE& value) {
  // The header's length covers every field, since it is counted before any field is written.
  encodeHeader(value);
  return true;
}

bool BEREncoder::visitExtensionRoot(const SEQUENCE& value, int index) {
  return encodeField(value, index);
}

bool BEREncoder::visitKnownExtension(const SEQUENCE& value, int index) {
  return encodeField(value, index);
}

bool BEREncoder::encodeField(const SEQUENCE& value, int index) {
  const AbstractData* field = value.getField(static_cast<unsigned>(index));
  if (!field) return false;
  // The field tag reaches the field's visit through pendingTag; 0 marks an untagged field.
  pendingTag = static_cast<std::int32_t>(value.getFieldTag(index));
  return field->accept(*this);
}

}  // namespace ASN1
