// Validity checkers: read-only visitors testing a value against the constraints of its info
// records. ValidChecker admits values outside an extensible root; StrictlyValidChecker does not.
// InvalidTracer explains the first violation it meets as a path and one message.
// None prints on its own or throws (but std::bad_alloc); each answers true or false.
#pragma once

#include "asn1/visitor.h"

#include <cstddef>
#include <ostream>
#include <sstream>

namespace ASN1 {

// The constraint test behind both checkers: the strict one refuses what lies outside an
// extensible root, the relaxed one admits it.
class ConstraintChecker : public ConstVisitor {
 public:
  explicit ConstraintChecker(bool strict) : strict(strict) {}
  ~ConstraintChecker() override = default;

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
  bool visitExtensionRoot(const SEQUENCE& value, int index) override;
  bool visitKnownExtension(const SEQUENCE& value, int index) override;

 private:
  bool sizeValid(const ConstrainedObject& value, std::size_t size, bool bits) const;
  bool valid(const AbstractData* component) const;

  bool strict;
};

// Backs AbstractData::isValid.
class ValidChecker : public ConstraintChecker {
 public:
  ValidChecker() : ConstraintChecker(false) {}
};

// Backs AbstractData::isStrictlyValid.
class StrictlyValidChecker : public ConstraintChecker {
 public:
  StrictlyValidChecker() : ConstraintChecker(true) {}
};

// Collects, for one value, the path to the first offending component and its message, such as
// ".slot The INTEGER value 2000 is greater than upper bound 1023". Nothing when the value passes.
class InvalidTracer : public ConstVisitor {
 public:
  InvalidTracer() = default;
  ~InvalidTracer() override = default;

  friend std::ostream& operator<<(std::ostream& os, const InvalidTracer& tracer);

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
  bool visitExtensionRoot(const SEQUENCE& value, int index) override;
  bool visitKnownExtension(const SEQUENCE& value, int index) override;

 private:
  // Visits a component of a list or SEQUENCE; a missing one (no object) fails.
  bool check(const AbstractData* component);
  bool visitField(const SEQUENCE& value, int index);

  std::stringstream strm;
};

// Writes the text collected so far.
std::ostream& operator<<(std::ostream& os, const InvalidTracer& tracer);

// Valid: true, nothing written. Invalid: writes name (null writes nothing), the tracer's text and
// std::endl, and returns false.
bool trace_invalid(std::ostream& os, const char* name, const AbstractData& value);

}  // namespace ASN1
