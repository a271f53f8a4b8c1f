// What the generated message classes share. The runtime makes every sub-value as its base kind
// (SEQUENCE, CHOICE, ENUMERATED, ...) from the type's record, never as a generated class; the
// accessors therefore hand such values out as views (`T::Ref`, `T::ConstRef`: handles on the
// kind object, see asn1/templates.h), never as a cast to a class the object is not.
#pragma once

#include "asn1/kinds.h"
#include "asn1/strings.h"
#include "asn1/templates.h"

#include <memory>
#include <string>
#include <vector>

// Marks the records: their initialisers must be constant, so that every record is complete
// before any code runs, whatever the order of the static initialisers.
#if defined(__clang__)
#define MESSAGES_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__)
#define MESSAGES_CONSTINIT __constinit
#else
#define MESSAGES_CONSTINIT
#endif

namespace messages {

// Read-only view of an ENUMERATED value of type T.
template <class T>
class EnumConstRef : public ASN1::ConstView<ASN1::ENUMERATED> {
 public:
  using NamedNumber = typename T::NamedNumber;

  explicit EnumConstRef(const ASN1::ENUMERATED& object) : ConstView(object) {}
  EnumConstRef(const T& object) : ConstView(object) {}

  operator NamedNumber() const { return static_cast<NamedNumber>(kind().asInt()); }
  bool is(NamedNumber value) const { return kind().asInt() == value; }
};

// View of an ENUMERATED value of type T that may change it.
template <class T>
class EnumRef : public ASN1::View<ASN1::ENUMERATED> {
 public:
  using NamedNumber = typename T::NamedNumber;

  explicit EnumRef(ASN1::ENUMERATED& object) : View(object) {}
  EnumRef(T& object) : View(object) {}
  operator EnumConstRef<T>() const { return EnumConstRef<T>(kind()); }

  operator NamedNumber() const { return static_cast<NamedNumber>(kind().asInt()); }
  bool is(NamedNumber value) const { return kind().asInt() == value; }
  // Stores the value unchanged, also one that no item has.
  const EnumRef& operator=(NamedNumber value) const {
    kind().setFromInt(value);
    return *this;
  }
};

// The component at `index`, as the typed layer hands a T out. Not checked: the slot of an
// OPTIONAL component that was never included holds no object.
template <class T>
typename ASN1::TypedView<T>::const_reference field(const ASN1::SEQUENCE& value, unsigned index) {
  return ASN1::TypedView<T>::view(*value.getField(index));
}
template <class T>
typename ASN1::TypedView<T>::reference field(ASN1::SEQUENCE& value, unsigned index) {
  return ASN1::TypedView<T>::view(*value.getField(index));
}

// Marks an OPTIONAL component or extension addition present, making its object when the slot
// is empty (an omitted component keeps its object and value).
template <class T>
typename ASN1::TypedView<T>::reference include(ASN1::SEQUENCE& value, unsigned optionalId,
                                               unsigned index) {
  return ASN1::TypedView<T>::view(*value.includeOptionalField(optionalId, index));
}

// The selected alternative as a T, whatever the selection index says.
template <class T>
typename ASN1::TypedView<T>::const_reference selected(const ASN1::CHOICE& value) {
  return ASN1::TypedView<T>::view(*value.getSelection());
}
template <class T>
typename ASN1::TypedView<T>::reference selected(ASN1::CHOICE& value) {
  return ASN1::TypedView<T>::view(*value.getSelection());
}

// A new object for alternative `index` of a CHOICE, made from the alternative's record. It
// replaces the current selection (deleting it, also when it is the same alternative) only at
// select(), so that a value read from the current selection can be written into it first;
// until then the CHOICE is unchanged, and the object is deleted if it is never selected.
class Alternative {
 public:
  Alternative(ASN1::CHOICE& choice, int index)
      : choice_(choice),
        index_(index),
        object_(ASN1::AbstractData::create(choice.info()->selectionInfos[index])) {}
  Alternative(const Alternative&) = delete;
  Alternative& operator=(const Alternative&) = delete;

  ASN1::AbstractData& object() const { return *object_; }
  void select() { choice_.setSelection(index_, object_.release()); }

 private:
  ASN1::CHOICE& choice_;
  int index_;
  std::unique_ptr<ASN1::AbstractData> object_;
};

// Selects alternative `index` with a fresh object holding the kind's default value.
template <class T>
typename ASN1::TypedView<T>::reference select(ASN1::CHOICE& value, int index) {
  Alternative made(value, index);
  typename ASN1::TypedView<T>::reference result = ASN1::TypedView<T>::view(made.object());
  made.select();
  return result;
}

}  // namespace messages
