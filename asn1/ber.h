// BER (X.690) over the value tree, definite lengths only. The encoder writes the shortest
// length forms, primitive strings, implicit tags for fields and alternatives and explicit
// ones around CHOICEs and open types. The decoder reads what the encoder writes and fails
// cleanly on anything else. Neither prints nor throws (except std::bad_alloc).
#pragma once

#include "asn1/visitor.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ASN1 {

// Fewest octets, 1 to 4, that hold v in two's complement. (An INTEGER whose type reads its word
// unsigned is encoded in five octets, a zero one first, when it holds 2^31 or more.)
unsigned getIntegerDataLength(int v);
// Octets of the value's contents (its encoding without identifier and length).
unsigned getDataLength(const AbstractData& value);
// Octets of the value's whole encoding under `tag` (0xFFFFFFFF: the value's own tag). An
// untagged CHOICE or open type writes no header of its own: its contents only.
unsigned getObjectLength(const AbstractData& value, unsigned tag);

// Appends the encoding of one value to a caller-owned vector. After a failure the vector
// holds a partial encoding; callers discard it.
class BEREncoder : public ConstVisitor {
 public:
  // Empties `out` and reserves 256 octets in it.
  explicit BEREncoder(std::vector<char>& out);

  // Identifier and length octets of `value` under the pending tag (-1: its own tag).
  void encodeHeader(const AbstractData& value);
  void encodeByte(unsigned octet);
  void encodeBlock(const char* data, unsigned n);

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
  bool visitKnownExtension(const SEQUENCE& value, int index) override;

 private:
  bool encodeField(const SEQUENCE& value, int index);
  // The low `octets` octets of `word`, most significant first; a fifth octet is a zero one.
  void encodeTwosComplement(std::uint32_t word, unsigned octets);

  std::vector<char>& out;
  std::int32_t pendingTag;  // the tag of the next header; -1: the value's own
};

// Counts the contents octets of the values it visits, exactly as the encoder writes them.
class DataLengthCounter : public ConstVisitor {
 public:
  unsigned getDataLen() const { return length; }
  // Identifier octets for `tag`, length octets and the contents counted so far.
  unsigned getObjectLen(unsigned tag) const;

 protected:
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

  bool visitExtensionRoot(const SEQUENCE& value, int index) override;
  bool visitKnownExtension(const SEQUENCE& value, int index) override;

 private:
  bool countField(const SEQUENCE& value, int index);

  std::uint32_t length = 0;
};

// accept() answers true when the value's encoding is primitive, false when constructed
// (SEQUENCE, SEQUENCE OF, SET OF, and the headers of CHOICEs and open types).
class PrimitiveChecker : public ConstVisitor {
 protected:
  bool do_visit(const CHOICE& value) override;
  bool do_visit(const OpenData& value) override;
  bool do_visit(const SEQUENCE_OF_Base& value) override;
  bool preVisitExtensionRoots(const SEQUENCE& value) override;
};

// Fills a value from octets; never reads outside [begin, end) and never modifies them. Every
// element stays inside the contents of the element around it. Strings are limited to
// MaximumStringSize units, lists to MaximumArraySize elements and nesting to MaximumDepth
// levels below the value decoded. Octets after the value are ignored. After a failure the
// value is partly filled; callers discard it.
class BERDecoder : public Visitor {
 public:
  static constexpr unsigned MaximumDepth = 64;

  BERDecoder(const char* begin, const char* end, CoderEnv* env);

  // One header, whatever its tag; false when it ends early, its tag number needs more than
  // 22 bits, its length more than 32 bits, or its contents run past the end.
  bool decodeHeader(unsigned& tag, bool& primitive, unsigned& length);
  // A header carrying the value's own tag, or any tag while a skip is pending (which it uses
  // up); on failure the position is where it was.
  bool decodeHeader(AbstractData& value, unsigned& length);
  // Reads the tags in front of a CHOICE's alternative and selects that alternative; the
  // position stays at the alternative's header, `alternativeEnd` is set to its end.
  bool decodeChoicePreamle(CHOICE& choice, const char*& alternativeEnd);
  // Copies min(n, octets left) octets and moves past them; returns the count.
  unsigned decodeBlock(char* dst, unsigned n);
  // The next octet (0..255); 0, without moving, at the end.
  unsigned decodeByte();
  bool atEnd() const { return position >= end; }
  // Moves to p, which must lie within the input.
  void rollback(const char* p);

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
  int visitKnownExtension(SEQUENCE& value, int index, int optionalId) override;
  bool visitUnknownExtensions(SEQUENCE& value) override;

 private:
  // A SEQUENCE being decoded: the end of its contents, and the end that held around it.
  struct ContentFrame {
    const unsigned char* contentsEnd;
    const unsigned char* outerEnd;
  };

  std::size_t octetsLeft() const;
  // Decodes a value one level down; whatever it leaves open or pending is closed afterwards.
  bool decodeNested(AbstractData& value);
  // The same, reading nothing at or beyond `stop`, and moving to `stop` on success.
  bool decodeWithin(AbstractData& value, const unsigned char* stop);
  bool decodeInteger(AbstractData& value, std::uint32_t& word);
  int decodeField(SEQUENCE& value, int index, int optionalId);
  bool setID(CHOICE& choice, unsigned key, unsigned level);

  const unsigned char* position;
  const unsigned char* end;
  std::vector<ContentFrame> contentEnds;
  std::int32_t tagCheckSkips = 0;  // coming headers whose tag need not be the value's own
  unsigned depth = 0;
};

}  // namespace ASN1
