// ASN.1 value notation as the traces show it: several lines, two-blank indentation, no line
// end after the value. Printing never throws on its own; a value it cannot print (a CHOICE
// with nothing selected, an empty open type) stops it, leaving what was written so far.
#pragma once

#include "asn1/kinds.h"
#include "asn1/strings.h"
#include "asn1/visitor.h"

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

namespace ASN1 {

// Writes one value to the stream. Every hook answers whether the stream is still good; after
// a failure the indentation and the field stack stay as they were, so one object prints one
// value.
class AVNEncoder : public ConstVisitor {
 public:
  explicit AVNEncoder(std::ostream& os) : strm(os) {}

 protected:
  bool do_visit(const Null& value) override;
  bool do_visit(const BOOLEAN& value) override;
  bool do_visit(const INTEGER& value) override;
  bool do_visit(const IntegerWithNamedNumber& value) override;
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
  bool afterVisitSequence(const SEQUENCE& value) override;

 private:
  bool printField(const SEQUENCE& value, int index);
  bool printOctets(const std::vector<char>& octets);
  void blanks(int count);

  std::ostream& strm;
  std::int32_t indent = 0;
  std::vector<bool> fieldWritten;  // one entry per SEQUENCE being printed
};

// Prints `value` on `os`; the state bits to raise on it: failbit when the printer failed.
std::ios_base::iostate print_on(const AbstractData& value, std::ostream& os);

// The text of `value`, also when printing stopped early (the text up to that point).
std::string asValueNotation(const AbstractData& value);

// The form of every trace: nothing on a stream that is not good; failbit when the value
// cannot be printed. An exception while printing raises badbit (std::bad_alloc) or failbit
// and reaches the caller only when the stream's exception mask holds that bit.
std::ostream& operator<<(std::ostream& os, const AbstractData& value);

// A character string on its own (not as a field) prints its characters as they are, without
// the quotes of value notation.
std::ostream& operator<<(std::ostream& os, const AbstractString& value);

}  // namespace ASN1
