// The value model and the simple kinds.
#include "asn1/kinds.h"

#include "asn1/internal.h"
#include "asn1/visitor.h"

#include <boost/polymorphic_cast.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ASN1 {

// Every record is read through its head and, for the constrained kinds, through its
// constraint part: both must be the first member of a standard-layout record.
static_assert(std::is_standard_layout<AbstractData::InfoType>::value, "record layout");
// Each record is read by casting its `const void*` to the head type, and INTEGER-based records
// also through their constraint part. This is only sound when the first member sits at offset
// zero, which standard layout guarantees; a record that gains a virtual function or base would
// stop compiling here.
static_assert(std::is_standard_layout<ConstrainedObject::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<IntegerWithNamedNumber::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<ENUMERATED::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<SEQUENCE::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<CHOICE::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<SEQUENCE_OF_Base::InfoType>::value, "record layout");
static_assert(std::is_standard_layout<TypeConstrainedOpenData::InfoType>::value,
              "record layout");

// ---- Null

AbstractData* Null::create(const void* info) { return new Null(info); }
// Null has a single value, so any two Null objects compare equal and `other` is never read.
int Null::do_compare(const AbstractData&) const { return 0; }
AbstractData* Null::do_clone() const { return new Null(*this); }
bool Null::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool Null::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- BOOLEAN

AbstractData* BOOLEAN::create(const void* info) { return new BOOLEAN(info); }

// Casts to BOOLEAN, since the caller guarantees the same kind; in debug builds boost checks this
// with dynamic_cast.
int BOOLEAN::do_compare(const AbstractData& other) const {
  const BOOLEAN& that = *boost::polymorphic_downcast<const BOOLEAN*>(&other);
  // Gives -1, 0 or 1, with false ordered before true.
  return static_cast<int>(value_) - static_cast<int>(that.value_);
}

AbstractData* BOOLEAN::do_clone() const { return new BOOLEAN(*this); }
bool BOOLEAN::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool BOOLEAN::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- INTEGER

AbstractData* INTEGER::create(const void* info) { return new INTEGER(info); }

// The result is zero exactly when the two words are equal; otherwise its sign is that of the
// 32-bit wrapped difference, so 5 against 3 gives 2.
int INTEGER::do_compare(const AbstractData& other) const {
  const INTEGER& that = *boost::polymorphic_downcast<const INTEGER*>(&other);
  return internal::wrappingDifference(value_, that.value_);
}

AbstractData* INTEGER::do_clone() const { return new INTEGER(*this); }
bool INTEGER::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool INTEGER::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- IntegerWithNamedNumber

AbstractData* IntegerWithNamedNumber::create(const void* info) {
  return new IntegerWithNamedNumber(info);
}

// Uses a binary search, which relies on the entries being sorted by ascending value.
bool IntegerWithNamedNumber::getName(std::string& name) const {
  const InfoType* record = info();
  if (!record->nameEntries) return false;
  const NameEntry* first = record->nameEntries;
  const NameEntry* last = first + record->nameEntryCount;
  // lower_bound gives the first entry whose value is not below the stored one, so the first of
  // several entries with equal values is used. With entries 0 "a", 2 "b", 5 "c" and a stored value
  // of 3, it lands on 5 and the method returns false.
  const NameEntry* entry = std::lower_bound(first, last, getValue(), NameEntryCmp());
  if (entry == last || entry->value != getValue() || !entry->name) return false;
  name = entry->name;
  return true;
}

// Uses a linear scan, because the table is sorted by value and not by name. Entries with a null
// name never match.
bool IntegerWithNamedNumber::setFromName(const std::string& name) {
  const InfoType* record = info();
  if (!record->nameEntries) return false;
  for (unsigned i = 0; i < record->nameEntryCount; ++i) {
    const NameEntry& entry = record->nameEntries[i];
    if (entry.name && name == entry.name) {
      setValue(entry.value);
      return true;
    }
  }
  return false;
}

// A copy stays of this kind, so that it keeps being visited and printed by its names.
AbstractData* IntegerWithNamedNumber::do_clone() const {
  return new IntegerWithNamedNumber(*this);
}
bool IntegerWithNamedNumber::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool IntegerWithNamedNumber::do_accept(ConstVisitor& visitor) const {
  return visitor.visit(*this);
}

// ---- ENUMERATED

namespace {

// One item of an ENUMERATED names table: its identifier (the text before any "=") and value.
struct EnumItem {
  // The empty default makes a null table slot read as an item with an empty identifier.
  const char* id = "";
  std::size_t idLength = 0;
  int value = 0;
};

// Walks the first nameCount items in order, numbering them; the first item for which
// `matches` holds goes to `found`.
template <class Match>
bool findItem(const ENUMERATED::InfoType* record, Match matches, EnumItem& found) {
  if (!record->names) return false;
  int next = 0;
  for (unsigned i = 0; i < record->nameCount; ++i) {
    EnumItem item;
    // A null slot keeps "", so it gets idLength 0 and the running number.
    if (record->names[i]) item.id = record->names[i];
    if (const char* equals = std::strchr(item.id, '=')) {
      item.idLength = static_cast<std::size_t>(equals - item.id);
      // Reads the decimal digits after "="; text without digits gives 0.
      item.value = static_cast<int>(std::strtol(equals + 1, nullptr, 10));
    } else {
      item.idLength = std::strlen(item.id);
      item.value = next;
    }
    // Adds one in unsigned arithmetic so the count wraps instead of overflowing a signed int. For
    // the items "a", "b=5", "c", the values come out as 0, 5 and 6.
    next = static_cast<int>(static_cast<std::uint32_t>(item.value) + 1u);
    // Every earlier item is numbered before the match is tested, so a later item gets its correct
    // value.
    if (matches(item)) {
      found = item;
      return true;
    }
  }
  return false;
}

}  // namespace

AbstractData* ENUMERATED::create(const void* info) { return new ENUMERATED(info); }

// Returns the identifier of the first item whose number equals the stored one, so a value missing
// from the table gives an empty string.
std::string ENUMERATED::getName() const {
  EnumItem item;
  if (!findItem(info(), [this](const EnumItem& i) { return i.value == value_; }, item))
    return std::string();
  return std::string(item.id, item.idLength);
}

bool ENUMERATED::setFromName(const std::string& name) {
  EnumItem item;
  // The identifier is not terminated at idLength when an "=" follows it, so the check compares
  // lengths first and then exactly idLength characters. As a result, "ab" does not match "abc=3".
  const auto sameId = [&name](const EnumItem& i) {
    return i.idLength == name.size() && name.compare(0, i.idLength, i.id, i.idLength) == 0;
  };
  if (!findItem(info(), sameId, item)) return false;
  value_ = item.value;
  return true;
}

// Works the same as INTEGER: zero only for equal numbers.
int ENUMERATED::do_compare(const AbstractData& other) const {
  const ENUMERATED& that = *boost::polymorphic_downcast<const ENUMERATED*>(&other);
  return internal::wrappingDifference(value_, that.value_);
}

AbstractData* ENUMERATED::do_clone() const { return new ENUMERATED(*this); }
bool ENUMERATED::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool ENUMERATED::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- OBJECT_IDENTIFIER

namespace {

// One subidentifier base 128, most significant group first, bit 8 set on all but the last.
void appendSubidentifier(std::vector<unsigned char>& out, std::uint64_t value) {
  // Ten 7-bit groups cover all 64 bits of the value.
  unsigned char groups[10];
  unsigned count = 0;
  // The do-while loop makes a value of 0 emit a single 0x00 octet. For 300, the groups are 0x2C
  // and then 0x02, and the output is 0x82 0x2C.
  do {
    groups[count++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<unsigned char>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

}  // namespace

AbstractData* OBJECT_IDENTIFIER::create(const void* info) { return new OBJECT_IDENTIFIER(info); }

// A first arc above 2, or a second of 40 and more under 0 or 1, would make a first
// subidentifier that reads back as other arcs; a lone arc makes none and would read back as
// no arc.
bool OBJECT_IDENTIFIER::encodable() const {
  if (arcs.empty()) return true;
  if (arcs.size() < 2 || arcs[0] > 2) return false;
  // For example, {1, 39} and {2, 999} pass, while {1, 40} and {3, 0} fail.
  return arcs[0] == 2 || arcs[1] < 40;
}

bool OBJECT_IDENTIFIER::encodeCommon(std::vector<unsigned char>& out) const {
  // The check happens before anything is written, so a failure leaves `out` unchanged.
  if (!encodable()) return false;
  if (arcs.empty()) return true;
  // Computed in 64 bits, so a first arc of 2 with a second arc near 2^32 does not wrap.
  appendSubidentifier(out, std::uint64_t{40} * arcs[0] + arcs[1]);
  for (std::size_t i = 2; i < arcs.size(); ++i) appendSubidentifier(out, arcs[i]);
  return true;
}

bool OBJECT_IDENTIFIER::decodeCommon(const unsigned char* data, unsigned length) {
  arcs.clear();
  if (length == 0) return true;
  std::uint64_t first = 0;
  std::uint64_t value = 0;
  bool haveFirst = false;
  // This is a placeholder for the first arc, which is only known once the first subidentifier has
  // been split after the loop.
  arcs.push_back(0);  // the first two arcs share the first subidentifier
  for (unsigned i = 0; i < length; ++i) {
    value = (value << 7) | (data[i] & 0x7Fu);
    if (data[i] & 0x80) continue;
    if (haveFirst) {
      arcs.push_back(static_cast<std::uint32_t>(value));
    } else {
      first = value;
      haveFirst = true;
    }
    value = 0;
  }
  // A final octet with bit 8 set means the last subidentifier never ended. Otherwise at least one
  // subidentifier has completed, so `first` is set.
  if (data[length - 1] & 0x80) {
    arcs.clear();
    return false;
  }
  // Splits the first subidentifier into two arcs. 43 becomes 1 and 3, and 1079 (0x88 0x37) becomes
  // 2 and 999.
  if (first < 40) {
    arcs[0] = 0;
  } else if (first < 80) {
    arcs[0] = 1;
    first -= 40;
  } else {
    arcs[0] = 2;
    first -= 80;
  }
  // Puts the second arc before the arcs that the loop already appended.
  arcs.insert(arcs.begin() + 1, static_cast<std::uint32_t>(first));
  return true;
}

int OBJECT_IDENTIFIER::do_compare(const AbstractData& other) const {
  const OBJECT_IDENTIFIER& that = *boost::polymorphic_downcast<const OBJECT_IDENTIFIER*>(&other);
  // The first differing arc decides the order. If all shared arcs are equal, the shorter
  // identifier is smaller, so {1,2} against {1,2,840} gives -1.
  const std::size_t common = std::min(arcs.size(), that.arcs.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (arcs[i] != that.arcs[i]) return internal::wrappingDifference(arcs[i], that.arcs[i]);
  }
  return internal::wrappingDifference(levels(), that.levels());
}

// A copy gets its own arc vector; the info record pointer stays the same.
AbstractData* OBJECT_IDENTIFIER::do_clone() const { return new OBJECT_IDENTIFIER(*this); }
// Dispatches to the visitor's overload for OBJECT_IDENTIFIER and passes back its result.
bool OBJECT_IDENTIFIER::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool OBJECT_IDENTIFIER::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

}  // namespace ASN1
