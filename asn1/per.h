// Aligned PER (X.691, ALIGNED variant) encoder and decoder over the value tree. The schema
// comes from the values' info records only. Both answer true or false; neither prints nor
// throws (except std::bad_alloc). Only the aligned variant exists: the `aligned` flag is kept
// and reported, and selects nothing else.
//
// Fixed departures from X.691 that peers depend on: an ENUMERATED goes as its value in
// 0..maxValue, not as its index; OCTET STRINGs of 1 or 2 octets and BIT STRINGs of up to 16
// bits are bit-fields without alignment; an OBJECT IDENTIFIER's length is one aligned octet;
// a lower bound alone counts as no constraint; an empty complete encoding is zero octets;
// lengths of 16384 and more (the fragmented form) are neither written nor read.
#pragma once

#include "asn1/visitor.h"

#include <cstddef>
#include <vector>

namespace ASN1 {

// Appends the encoding of a value to a caller-owned vector. After a failure the vector holds
// a partial encoding; callers discard it.
class PEREncoder : public ConstVisitor {
 public:
  // Empties `out` and reserves 256 octets in it.
  PEREncoder(std::vector<char>& out, bool aligned = true);

  void encodeSingleBit(bool bit);
  // The low n bits of value (n <= 32), most significant first, not aligned.
  void encodeMultiBit(unsigned value, unsigned n) {
    // Most fields are a few bits: they go into the open octet or start one.
    if (n < 8 && n != 0) {
      const unsigned bits = value & ((1u << n) - 1);
      if (freeBits == 8) {
        freeBits = static_cast<unsigned short>(8 - n);
        out.push_back(static_cast<char>(bits << freeBits));
        return;
      }
      if (n <= freeBits) {
        freeBits = static_cast<unsigned short>(freeBits - n);
        const unsigned octet = static_cast<unsigned char>(out.back()) | (bits << freeBits);
        out.back() = static_cast<char>(octet);
        if (freeBits == 0) freeBits = 8;
        return;
      }
    }
    encodeBits(value, n);
  }
  // The first n bits of a bit map whose bit 0 is the top bit of octet 0; missing octets read 0.
  void encodeBitMap(const std::vector<unsigned char>& bits, unsigned n);
  // The same over `octets` octets at `bits`.
  void encodeBitMap(const unsigned char* bits, std::size_t octets, unsigned n);
  void byteAlign() { freeBits = 8; }
  // Aligns and appends n octets; n = 0 writes nothing and does not align.
  void encodeBlock(const char* data, unsigned n);
  void encodeByte(unsigned octet);
  bool aligned() const { return alignedVariant; }

  // Constrained whole number; false (nothing written) when v is outside lo..hi. The range runs
  // upward from lo and may wrap, so a signed range passed as unsigned numbers works.
  bool encodeUnsigned(unsigned v, unsigned lo, unsigned hi);
  // Length determinant; false when n is outside lo..hi or 16384 or more in the general form.
  bool encodeLength(unsigned n, unsigned lo, unsigned hi);
  // Normally small non-negative whole number.
  void encodeSmallUnsigned(unsigned v);
  // Writes the extension bit of an extensible constraint; true when v takes the unconstrained
  // form (no constraint, a lower bound alone, or outside an extensible range).
  bool encodeConstraint(const ConstrainedObject& object, unsigned v);
  // Length of a string or list of n units under the object's size constraint.
  bool encodeConstrainedLength(const ConstrainedObject& object, unsigned n);
  // `value` as an open type (length and octets, at least one octet); null is an empty value.
  bool encodeAnyType(const AbstractData* value);

 protected:
  bool do_visit(const Null& value) override;
  bool do_visit(const BOOLEAN& value) override;
  bool do_visit(const INTEGER& value) override;
  bool do_visit(const ENUMERATED& value) override;
  bool do_visit(const OBJECT_IDENTIFIER& value) override;
  bool do_visit(const BIT_STRING& value) override;
  bool do_visit(const OCTET_STRING& value) override;
  bool do_visit(const AbstractString& value) override;
  bool do_visit(const BMPString& value) override;
  bool do_visit(const CHOICE& value) override;
  bool do_visit(const OpenData& value) override;
  bool do_visit(const GeneralizedTime& value) override;
  bool do_visit(const SEQUENCE_OF_Base& value) override;

  bool preVisitExtensionRoots(const SEQUENCE& value) override;
  bool visitExtensionRoot(const SEQUENCE& value, int index) override;
  bool preVisitExtensions(const SEQUENCE& value) override;
  bool visitKnownExtension(const SEQUENCE& value, int index) override;

 private:
  void encodeOctets(const unsigned char* data, std::size_t n);
  void encodeBits(unsigned value, unsigned n);
  bool encodeTwosComplement(int value);
  bool encodeWholeOctets(unsigned value, unsigned octets);

  std::vector<char>& out;
  unsigned short freeBits;  // 1..8 bits free in the last octet; 8: no octet open
  bool alignedVariant;
};

// Fills a value from octets; never reads outside [begin, end) and never modifies them. Strings
// are limited to MaximumStringSize units and lists and extension bitmaps to MaximumArraySize
// entries, checked before anything is sized. Octets after a complete value are ignored. After a
// failure the value is partly filled; callers discard it.
class PERDecoder : public Visitor {
 public:
  // A saved cursor; a null position restores nothing.
  struct memento_type {
    const unsigned char* position;
    unsigned bitsLeft;
  };

  PERDecoder(const char* begin, const char* end, CoderEnv* env, bool aligned = true);

  // The next bit; 0 (and no failure) at the end of the input.
  bool decodeSingleBit() {
    if (atEnd()) return false;
    --bitsLeft;
    const bool bit = ((*position >> bitsLeft) & 1u) != 0;
    if (bitsLeft == 0) {
      ++position;
      bitsLeft = 8;
    }
    return bit;
  }
  // The next n bits (n <= 32), most significant first; false when fewer are left.
  bool decodeMultiBit(unsigned n, unsigned& value) {
    // Most fields lie within the octet at hand.
    if (n > bitsLeft || atEnd()) return decodeBits(n, value);
    bitsLeft = static_cast<unsigned short>(bitsLeft - n);
    value = (*position >> bitsLeft) & ((1u << n) - 1);
    if (bitsLeft == 0) {
      ++position;
      bitsLeft = 8;
    }
    return true;
  }
  // n bits into a bit map (bit 0 = top bit of octet 0); the unused low bits become 0.
  bool decodeBitMap(std::vector<unsigned char>& bits, unsigned n);
  // The same into the (n + 7) / 8 octets at `bits`.
  bool decodeBitMap(unsigned char* bits, unsigned n);
  void byteAlign();
  // Aligns and copies n octets, or as many as are left; n = 0 copies nothing and does not
  // align. Returns the number copied.
  unsigned decodeBlock(char* dst, unsigned n);

  // Constrained whole number in lo..hi (wrapping upward from lo); 0 or -1. A field that
  // holds more than the range is refused: nothing above hi enters the value.
  int decodeUnsigned(unsigned lo, unsigned hi, unsigned& v);
  // Length determinant, 0 or -1; the fragmented form is refused.
  int decodeLength(unsigned lo, unsigned hi, unsigned& n);
  bool decodeSmallUnsigned(unsigned& v);
  // Size of a string or list under the object's size constraint; 0 or -1.
  int decodeConstrainedLength(ConstrainedObject& object, unsigned& n);
  // Reads a CHOICE's extension bit and index and selects the alternative. For an extension
  // alternative `m` holds the end of its open type (which lies within the input), else a null
  // position.
  bool decodeChoicePreamle(CHOICE& choice, memento_type& m);

  // Moves to octet p (the end when p lies beyond it), no bit of it read.
  void setPosition(const char* p);
  void rollback(memento_type m);
  std::size_t getBitsLeft() const;
  bool atEnd() const { return position >= end; }
  bool aligned() const { return alignedVariant; }

 protected:
  bool do_visit(Null& value) override;
  bool do_visit(BOOLEAN& value) override;
  bool do_visit(INTEGER& value) override;
  bool do_visit(ENUMERATED& value) override;
  bool do_visit(OBJECT_IDENTIFIER& value) override;
  bool do_visit(OCTET_STRING& value) override;
  bool do_visit(BIT_STRING& value) override;
  bool do_visit(AbstractString& value) override;
  bool do_visit(BMPString& value) override;
  bool do_visit(CHOICE& value) override;
  bool do_visit(SEQUENCE_OF_Base& value) override;
  bool do_visit(OpenData& value) override;
  bool do_revisit(OpenData& value) override;
  bool do_visit(TypeConstrainedOpenData& value) override;
  bool do_visit(GeneralizedTime& value) override;

  int preVisitExtensionRoots(SEQUENCE& value) override;
  int visitExtensionRoot(SEQUENCE& value, int index, int optionalId) override;
  int preVisitExtensions(SEQUENCE& value) override;
  int visitKnownExtension(SEQUENCE& value, int index, int optionalId) override;
  bool visitUnknownExtensions(SEQUENCE& value) override;

 private:
  std::size_t octetsLeft() const;
  // decodeMultiBit across octets.
  bool decodeBits(unsigned n, unsigned& value);
  bool decodeTwosComplement(bool signExtend, unsigned& word);
  bool decodeGeneralLength(unsigned& n);
  // Decodes `value` from the next `length` octets only, then moves past them; false when
  // they run past the end of the input.
  bool decodeWrapped(AbstractData& value, unsigned length);
  // value.accept(*this), by direct calls where that gives the same steps.
  bool decodeValue(AbstractData& value);
  bool decodeSequence(SEQUENCE& value);

  const unsigned char* position;
  const unsigned char* end;
  unsigned short bitsLeft;  // 1..8 unread bits of the octet at position; 8: untouched
  bool alignedVariant;
};

}  // namespace ASN1
