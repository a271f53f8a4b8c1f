// The visitor bases and the two SEQUENCE walks.
#include "asn1/visitor.h"

namespace ASN1 {

namespace {

// Gives the optional-field id of root field `index`, or -1 when the record has no fieldIds table;
// both walks treat -1 as a mandatory field.
int fieldId(const SEQUENCE::InfoType* record, unsigned index) {
  return record->fieldIds ? record->fieldIds[index] : -1;
}

}  // namespace

// ---- Visitor

bool Visitor::do_visit(IntegerWithNamedNumber& value) {
  return visit(static_cast<INTEGER&>(value));
}

// With these defaults the walk goes into the roots (3) and then fails at the first root field (0),
// so a visitor must override visitExtensionRoot to pass any SEQUENCE with root fields.
int Visitor::preVisitExtensionRoots(SEQUENCE&) { return 3; }
int Visitor::visitExtensionRoot(SEQUENCE&, int, int) { return 0; }
int Visitor::preVisitExtensions(SEQUENCE&) { return 3; }
int Visitor::visitKnownExtension(SEQUENCE&, int, int) { return 0; }
bool Visitor::visitUnknownExtensions(SEQUENCE&) { return true; }

// Each hook's code decides the walk: 0 fails it, 1 ends it at once as a success, and 2 or 3 go on.
// A 2 from preVisitExtensionRoots still walks every root, then succeeds with no extension hook.
// With two root fields and an answer of 2, visitExtensionRoot runs for indexes 0 and 1 and visit
// returns true.
bool Visitor::visit(SEQUENCE& value) {
  const int roots = preVisitExtensionRoots(value);
  if (roots == 0) return false;
  if (roots == 1) return true;

  const SEQUENCE::InfoType* record = value.info();
  for (unsigned i = 0; i < record->rootFieldCount; ++i) {
    const int code = visitExtensionRoot(value, static_cast<int>(i), fieldId(record, i));
    if (code == 0) return false;
    if (code == 1) return true;
  }
  if (roots != 3) return true;

  const int extensions = preVisitExtensions(value);
  // From preVisitExtensions, 0 fails, 1 or 2 end the walk as a success, and only 3 visits the
  // known extensions.
  if (extensions != 3) return extensions != 0;
  for (unsigned j = 0; j < record->extensionFieldCount; ++j) {
    // Extension j has field index rootFieldCount + j and presence id optionalFieldCount + j. With
    // 3 root fields of which 2 are optional, extension 1 gets index 4 and id 3.
    const int code = visitKnownExtension(value, static_cast<int>(record->rootFieldCount + j),
                                         static_cast<int>(record->optionalFieldCount + j));
    // visitUnknownExtensions runs only when every known extension answered 3.
    if (code != 3) return code != 0;
  }
  return visitUnknownExtensions(value);
}

// ---- ConstVisitor

bool ConstVisitor::do_visit(const AbstractData&) { return true; }
// Each kind passes itself on as an AbstractData, so overriding only do_visit(const AbstractData&)
// covers all of these kinds.
bool ConstVisitor::do_visit(const Null& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const BOOLEAN& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const INTEGER& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const IntegerWithNamedNumber& value) {
  return do_visit(static_cast<const INTEGER&>(value));
}
bool ConstVisitor::do_visit(const ENUMERATED& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const OBJECT_IDENTIFIER& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const BIT_STRING& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const OCTET_STRING& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const AbstractString& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const BMPString& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const CHOICE& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const OpenData& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const GeneralizedTime& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::do_visit(const SEQUENCE_OF_Base& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}

bool ConstVisitor::preVisitExtensionRoots(const SEQUENCE& value) {
  return do_visit(static_cast<const AbstractData&>(value));
}
bool ConstVisitor::visitExtensionRoot(const SEQUENCE&, int) { return false; }
bool ConstVisitor::preVisitExtensions(const SEQUENCE&) { return true; }
bool ConstVisitor::visitKnownExtension(const SEQUENCE&, int) { return false; }
bool ConstVisitor::afterVisitSequence(const SEQUENCE&) { return true; }

// Unlike the mutating walk, absent fields get no hook here. A root field with an id is skipped
// when its bit is clear, one with id -1 is always visited, and the first false ends the walk.
bool ConstVisitor::visit(const SEQUENCE& value) {
  if (!preVisitExtensionRoots(value)) return false;

  const SEQUENCE::InfoType* record = value.info();
  for (unsigned i = 0; i < record->rootFieldCount; ++i) {
    const int id = fieldId(record, i);
    if (id >= 0 && !value.hasOptionalField(static_cast<unsigned>(id))) continue;
    if (!visitExtensionRoot(value, static_cast<int>(i))) return false;
  }

  // An extension bitmap that exists, even with every bit clear, gets the extension hooks.
  if (value.getExtensionMap().size() > 0) {
    if (!preVisitExtensions(value)) return false;
    for (unsigned j = 0; j < record->extensionFieldCount; ++j) {
      // Known extension j counts as present when optional id optionalFieldCount + j is set.
      if (!value.hasOptionalField(record->optionalFieldCount + j)) continue;
      if (!visitKnownExtension(value, static_cast<int>(record->rootFieldCount + j)))
        return false;
    }
  }
  // Reached only when no hook has failed.
  return afterVisitSequence(value);
}

}  // namespace ASN1
