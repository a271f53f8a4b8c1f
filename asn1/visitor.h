// Visitor bases: every coder, printer and checker walks a value tree through one of them.
// accept() -> the value's do_accept -> the visitor's non-virtual visit for that kind -> its
// virtual do_visit. For SEQUENCE, visit is a walk over the fields calling fixed hooks.
// Every operation answers true (go on) or false (the walk failed); the mutating SEQUENCE hooks
// answer 0 failure, 1 finished, 2 go on (no extensions follow), 3 go on.
#pragma once

#include "asn1/kinds.h"
#include "asn1/strings.h"

namespace ASN1 {

class CoderEnv;

// Receives values as modifiable objects (the decoders).
class Visitor {
 public:
  explicit Visitor(CoderEnv* coderEnv) : env(coderEnv) {}
  virtual ~Visitor() = default;
  Visitor(const Visitor&) = delete;
  Visitor& operator=(const Visitor&) = delete;

  CoderEnv* get_env() const { return env; }

  bool visit(Null& value) { return do_visit(value); }
  bool visit(BOOLEAN& value) { return do_visit(value); }
  bool visit(INTEGER& value) { return do_visit(value); }
  bool visit(IntegerWithNamedNumber& value) { return do_visit(value); }
  bool visit(ENUMERATED& value) { return do_visit(value); }
  bool visit(OBJECT_IDENTIFIER& value) { return do_visit(value); }
  bool visit(OCTET_STRING& value) { return do_visit(value); }
  bool visit(BIT_STRING& value) { return do_visit(value); }
  bool visit(AbstractString& value) { return do_visit(value); }
  bool visit(BMPString& value) { return do_visit(value); }
  bool visit(CHOICE& value) { return do_visit(value); }
  bool visit(SEQUENCE_OF_Base& value) { return do_visit(value); }
  bool visit(OpenData& value) { return do_visit(value); }
  bool visit(TypeConstrainedOpenData& value) { return do_visit(value); }
  bool visit(GeneralizedTime& value) { return do_visit(value); }
  // preVisitExtensionRoots; visitExtensionRoot for every root field, present or not; then,
  // when extensions follow (3), preVisitExtensions, visitKnownExtension for every known
  // extension field and visitUnknownExtensions.
  bool visit(SEQUENCE& value);

 protected:
  virtual bool do_visit(Null& value) = 0;
  virtual bool do_visit(BOOLEAN& value) = 0;
  virtual bool do_visit(INTEGER& value) = 0;
  // Handled as an INTEGER.
  virtual bool do_visit(IntegerWithNamedNumber& value);
  virtual bool do_visit(ENUMERATED& value) = 0;
  virtual bool do_visit(OBJECT_IDENTIFIER& value) = 0;
  virtual bool do_visit(OCTET_STRING& value) = 0;
  virtual bool do_visit(BIT_STRING& value) = 0;
  virtual bool do_visit(AbstractString& value) = 0;
  virtual bool do_visit(BMPString& value) = 0;
  virtual bool do_visit(CHOICE& value) = 0;
  virtual bool do_visit(SEQUENCE_OF_Base& value) = 0;
  virtual bool do_visit(OpenData& value) = 0;
  // Second pass decoding the octets an open type holds into its value object.
  virtual bool do_revisit(OpenData& value) = 0;
  virtual bool do_visit(TypeConstrainedOpenData& value) = 0;
  virtual bool do_visit(GeneralizedTime& value) = 0;

  virtual int preVisitExtensionRoots(SEQUENCE& value);  // 3
  // optionalId: -1 for a mandatory field. The base fails.
  virtual int visitExtensionRoot(SEQUENCE& value, int index, int optionalId);
  virtual int preVisitExtensions(SEQUENCE& value);  // 3
  // The base fails.
  virtual int visitKnownExtension(SEQUENCE& value, int index, int optionalId);
  virtual bool visitUnknownExtensions(SEQUENCE& value);  // true

 private:
  CoderEnv* env;
};

// Receives values read-only (the encoders, the printer, the checkers). Every kind operation
// passes the value on to do_visit(const AbstractData&), which accepts it; a
// TypeConstrainedOpenData goes to the OpenData operation.
class ConstVisitor {
 public:
  ConstVisitor() = default;
  virtual ~ConstVisitor() = default;
  ConstVisitor(const ConstVisitor&) = delete;
  ConstVisitor& operator=(const ConstVisitor&) = delete;

  bool visit(const Null& value) { return do_visit(value); }
  bool visit(const BOOLEAN& value) { return do_visit(value); }
  bool visit(const INTEGER& value) { return do_visit(value); }
  bool visit(const IntegerWithNamedNumber& value) { return do_visit(value); }
  bool visit(const ENUMERATED& value) { return do_visit(value); }
  bool visit(const OBJECT_IDENTIFIER& value) { return do_visit(value); }
  bool visit(const BIT_STRING& value) { return do_visit(value); }
  bool visit(const OCTET_STRING& value) { return do_visit(value); }
  bool visit(const AbstractString& value) { return do_visit(value); }
  bool visit(const BMPString& value) { return do_visit(value); }
  bool visit(const CHOICE& value) { return do_visit(value); }
  bool visit(const OpenData& value) { return do_visit(value); }
  bool visit(const GeneralizedTime& value) { return do_visit(value); }
  bool visit(const SEQUENCE_OF_Base& value) { return do_visit(value); }
  // preVisitExtensionRoots; visitExtensionRoot for each present root field; when the
  // extension bitmap is not empty, preVisitExtensions and visitKnownExtension for each
  // present known extension field; then afterVisitSequence.
  bool visit(const SEQUENCE& value);

 protected:
  virtual bool do_visit(const AbstractData& value);  // true
  virtual bool do_visit(const Null& value);
  virtual bool do_visit(const BOOLEAN& value);
  virtual bool do_visit(const INTEGER& value);
  // Passed on to the INTEGER operation.
  virtual bool do_visit(const IntegerWithNamedNumber& value);
  virtual bool do_visit(const ENUMERATED& value);
  virtual bool do_visit(const OBJECT_IDENTIFIER& value);
  virtual bool do_visit(const BIT_STRING& value);
  virtual bool do_visit(const OCTET_STRING& value);
  virtual bool do_visit(const AbstractString& value);
  virtual bool do_visit(const BMPString& value);
  virtual bool do_visit(const CHOICE& value);
  virtual bool do_visit(const OpenData& value);
  virtual bool do_visit(const GeneralizedTime& value);
  virtual bool do_visit(const SEQUENCE_OF_Base& value);

  // Passed on to do_visit(const AbstractData&).
  virtual bool preVisitExtensionRoots(const SEQUENCE& value);
  virtual bool visitExtensionRoot(const SEQUENCE& value, int index);  // false
  virtual bool preVisitExtensions(const SEQUENCE& value);             // true
  virtual bool visitKnownExtension(const SEQUENCE& value, int index);  // false
  virtual bool afterVisitSequence(const SEQUENCE& value);             // true
};

}  // namespace ASN1
