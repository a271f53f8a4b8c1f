// Reads a value back from the value notation that the printer (asn1/printer.h) writes. Fields
// must come in schema order, every mandatory root field among them, and a comma must be
// followed by a field; what the printer writes reads back into an equal value, except an
// ENUMERATED value without a name, a BMPString in quadruple form, an open type and a string
// holding a double quote. Parsing never prints or throws on its own.
#pragma once

#include "asn1/kinds.h"
#include "asn1/strings.h"
#include "asn1/visitor.h"

#include <ios>
#include <istream>
#include <string>
#include <vector>

namespace ASN1 {

// Reads one value from the stream, one character of look-ahead at most. Answers false at the
// first text it does not accept, the value keeping what was read until then; one object reads
// one value. Strings are limited to MaximumStringSize units, lists to MaximumArraySize
// elements, names to MaximumNameLength characters and nesting to MaximumDepth levels.
class AVNDecoder : public Visitor {
 public:
  static constexpr unsigned MaximumDepth = 64;
  static constexpr unsigned MaximumNameLength = 256;

  AVNDecoder(std::istream& is, CoderEnv* env);

 protected:
  bool do_visit(Null& value) override;
  bool do_visit(BOOLEAN& value) override;
  bool do_visit(INTEGER& value) override;
  bool do_visit(IntegerWithNamedNumber& value) override;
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
  bool readNested(AbstractData& value);
  int readField(SEQUENCE& value, int index, int optionalId);
  bool readKeyword(const char* expected);

  std::istream& strm;
  // The last entry: the field name that the SEQUENCE being read has read most recently.
  std::vector<std::string> fieldNames;
  unsigned depth = 0;
};

// Reads `value` from `is`; the state bits to raise on it: failbit when the parse failed.
std::ios_base::iostate get_from(AbstractData& value, std::istream& is);

// Parses the value from the start of `text`; the parser's answer.
bool setFromValueNotation(AbstractData& value, const std::string& text);

// Nothing on a stream that is not good; skips leading white space, then reads the value and
// raises failbit when it cannot. An exception while reading raises badbit (std::bad_alloc) or
// failbit and reaches the caller only when the stream's exception mask holds that bit.
std::istream& operator>>(std::istream& is, AbstractData& value);

}  // namespace ASN1
