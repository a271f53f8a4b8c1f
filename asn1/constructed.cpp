// SEQUENCE, CHOICE, SEQUENCE OF and the open types.
#include "asn1/kinds.h"

#include "asn1/internal.h"
#include "asn1/visitor.h"

#include <boost/polymorphic_cast.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace ASN1 {

namespace {

// Puts the clone under a unique_ptr at once, so if a later step in the caller throws, such as a
// vector growing, the clone is freed rather than lost.
std::unique_ptr<AbstractData> cloneOf(const AbstractData& value) {
  return std::unique_ptr<AbstractData>(value.clone());
}

// A record without a field-info table answers null for every index. The index is not checked here,
// so callers pass one below the record's total field count.
const void* fieldInfo(const SEQUENCE::InfoType* record, unsigned index) {
  return record->fieldInfos ? record->fieldInfos[index] : nullptr;
}

// A negative id, including the -1 given when the record has no id table, marks a field that is not
// optional. FieldVector and do_compare treat such a field as always present.
int fieldId(const SEQUENCE::InfoType* record, unsigned index) {
  return record->fieldIds ? record->fieldIds[index] : -1;
}

}  // namespace

// ---- SEQUENCE::Octets

SEQUENCE::Octets::Octets(const Octets& other) {
  // Sizes this map to the other's octet count first, so the memcpy has room in either inline or
  // pooled storage.
  resize(other.count);
  std::memcpy(data(), other.data(), other.count);
}

// Copy and swap. If building the copy throws, this object is unchanged. The old storage is
// released when the copy is destroyed.
SEQUENCE::Octets& SEQUENCE::Octets::operator=(const Octets& other) {
  if (this != &other) {
    Octets copy(other);
    swap(copy);
  }
  return *this;
}

// storage.heap is in use only when capacity exceeds Inline. The release passes the same size that
// grow allocated.
SEQUENCE::Octets::~Octets() {
  if (capacity > Inline) detail::ValuePool::release(storage.heap, capacity);
}

// Only past 128 bits, which no map from the wire reaches.
void SEQUENCE::Octets::grow(std::size_t n) {
  // Rounds up to whole octets of eight, e.g. n = 17 gives 24. The new block is allocated before
  // the old one is released, so a throwing allocate leaves the map as it was. Octets past the old
  // count are zeroed, so newly covered octets read as clear.
  const std::size_t grown = (n + 7) / 8 * 8;
  unsigned char* heap = static_cast<unsigned char*>(detail::ValuePool::allocate(grown));
  std::memcpy(heap, data(), count);
  std::memset(heap + count, 0, grown - count);
  if (capacity > Inline) detail::ValuePool::release(storage.heap, capacity);
  storage.heap = heap;
  capacity = static_cast<std::uint32_t>(grown);
  count = static_cast<std::uint32_t>(n);
}

// Zeroes the octets from n up to count and keeps count. n must not exceed count.
void SEQUENCE::Octets::clearFrom(std::size_t n) { std::memset(data() + n, 0, count - n); }

// The heap pointer does not point into the object, so the storage moves as plain octets.
void SEQUENCE::Octets::swap(Octets& other) noexcept {
  std::swap(count, other.count);
  std::swap(capacity, other.capacity);
  std::swap(storage, other.storage);
}

// The length must match exactly. An empty pair answers true without calling memcmp, so the data
// pointers need not be usable.
bool SEQUENCE::Octets::sameAs(const unsigned char* other, std::size_t n) const {
  return n == count && (n == 0 || std::memcmp(data(), other, n) == 0);
}

// ---- SEQUENCE::BitMap

void SEQUENCE::BitMap::set(unsigned i) {
  // Bit 0 is the most significant bit of octet 0, e.g. i = 10 gives octet 1 and mask 0x80 >> 2 =
  // 0x20. Indices at or past bitCount are ignored.
  if (i < bitCount) octets[i / 8] |= static_cast<unsigned char>(0x80u >> (i % 8));
}

// Uses the same numbering as set. Out-of-range indices leave the map untouched.
void SEQUENCE::BitMap::clear(unsigned i) {
  if (i < bitCount) octets[i / 8] &= static_cast<unsigned char>(~(0x80u >> (i % 8)));
}

void SEQUENCE::BitMap::swap(BitMap& other) noexcept {
  std::swap(bitCount, other.bitCount);
  octets.swap(other.octets);
}

// ---- SEQUENCE::FieldVector

void SEQUENCE::FieldVector::open(unsigned n) {
  // With n = 0, slots stays null and allocated stays 0, so the destructor skips the release.
  // allocated counts pointers; the byte size is computed again on release.
  if (n == 0) return;
  slots = static_cast<AbstractData**>(detail::ValuePool::allocate(n * sizeof(AbstractData*)));
  allocated = n;
}

// Both delegate to the default constructor and fill slot by slot, so that when making an
// object throws, the destructor deletes exactly the objects made before.
SEQUENCE::FieldVector::FieldVector(const InfoType* record) : FieldVector() {
  const unsigned roots = record->rootFieldCount;
  const unsigned n = roots + record->extensionFieldCount;
  open(n);
  const void* const* infos = record->fieldInfos;
  const int* ids = record->fieldIds;
  AbstractData** const slot = slots;
  // E.g. a record with 3 root and 2 extension fields gives 5 slots. Slots 3 and 4 always start
  // null.
  for (unsigned i = 0; i < n; ++i) {
    AbstractData* object = nullptr;
    // Only root fields with no optional id get an object up front. Optional root fields and every
    // extension field start empty until they are included.
    if (i < roots && infos && (!ids || ids[i] < 0)) object = AbstractData::create(infos[i]);
    slot[i] = object;
    count = i + 1;
  }
}

SEQUENCE::FieldVector::FieldVector(const FieldVector& other) : FieldVector() {
  // A null slot in the other vector stays null in the copy. Each clone is appended as soon as it
  // is made, which keeps count in step for the destructor.
  open(other.count);
  for (unsigned i = 0; i < other.count; ++i)
    append(other.slots[i] ? other.slots[i]->clone() : nullptr);
}

SEQUENCE::FieldVector::~FieldVector() {
  // Deletes only the first count slots. Deleting a null slot does nothing.
  for (unsigned i = 0; i < count; ++i) delete slots[i];
  if (slots) detail::ValuePool::release(slots, allocated * sizeof(AbstractData*));
}

// Takes ownership of object in every case. An index past count deletes it at once. Storing the
// pointer a slot already holds is a no-op, so the object is not deleted from under its own slot.
// The slot is repointed before the old object is deleted.
void SEQUENCE::FieldVector::reset(unsigned i, AbstractData* object) {
  if (i >= count) {
    delete object;
    return;
  }
  if (slots[i] == object) return;
  AbstractData* previous = slots[i];
  slots[i] = object;
  delete previous;
}

void SEQUENCE::FieldVector::swap(FieldVector& other) noexcept {
  std::swap(slots, other.slots);
  std::swap(count, other.count);
  std::swap(allocated, other.allocated);
}

// ---- SEQUENCE

AbstractData* SEQUENCE::create(const void* info) { return new SEQUENCE(info); }

SEQUENCE::SEQUENCE(const void* info)
    : AbstractData(info), fields(static_cast<const InfoType*>(info)) {
  // The optional-root bits start all clear. The extension map gets bits only when the record lists
  // default extensions.
  const InfoType* record = this->info();
  if (record->optionalFieldCount != 0) optionalMap.resize(record->optionalFieldCount);
  if (record->defaultExtensions) {
    extensionMap.resize(record->extensionFieldCount);
    for (unsigned j = 0; j < record->extensionFieldCount; ++j) {
      if (record->defaultExtensions[j] == 0) continue;
      extensionMap.set(j);
      // Extension fields follow the roots, e.g. with 4 root fields, extension j = 1 lives at index
      // 5. Its bit is set and its object made, so defaulted extensions start present.
      const unsigned index = record->rootFieldCount + j;
      fields.reset(index, AbstractData::create(fieldInfo(record, index)));
    }
  }
}

// Deep copy: FieldVector clones each field, and both maps copy their octets.
SEQUENCE::SEQUENCE(const SEQUENCE& other)
    : AbstractData(other),
      fields(other.fields),
      optionalMap(other.optionalMap),
      extensionMap(other.extensionMap) {}

// Copy and swap, so a throw while copying leaves this object intact. Self-assignment copies and
// then swaps, which still leaves equal contents.
SEQUENCE& SEQUENCE::operator=(const SEQUENCE& other) {
  SEQUENCE copy(other);
  swap(copy);
  return *this;
}

// Exchanges fields and both maps only. Each object keeps its own info record, so assignment keeps
// the target's record.
void SEQUENCE::swap(SEQUENCE& other) {
  fields.swap(other.fields);
  optionalMap.swap(other.optionalMap);
  extensionMap.swap(other.extensionMap);
}

AbstractData* SEQUENCE::includeOptionalField(unsigned optionalId, unsigned index) {
  // Ids below the root optional count are root bits. Higher ids continue into the extension map.
  // E.g. with 3 optional roots, optionalId 5 is extension bit 2, and the map grows to 3 bits if it
  // was shorter.
  if (optionalId < optionalMap.size()) {
    optionalMap.set(optionalId);
  } else {
    const unsigned bit = optionalId - optionalMap.size();
    if (bit >= extensionMap.size()) extensionMap.resize(bit + 1);
    extensionMap.set(bit);
  }
  // An existing object is kept, with its contents, so including a field twice does not reset it.
  // The returned pointer is the field's object, new or old.
  if (index < fields.size() && !fields.get(index))
    fields.reset(index, AbstractData::create(fieldInfo(info(), index)));
  return fields.get(index);
}

// Clears only the presence bit; the field object stays. BitMap::clear ignores an extension bit
// past the map's size.
void SEQUENCE::removeOptionalField(unsigned optionalId) {
  if (optionalId < optionalMap.size()) optionalMap.clear(optionalId);
  else extensionMap.clear(optionalId - optionalMap.size());
}

const char* SEQUENCE::getFieldName(int index) const {
  const InfoType* record = info();
  // Null for an index outside the fields or a record without names. Callers such as InvalidTracer
  // then fall back to the index.
  if (index < 0 || static_cast<unsigned>(index) >= fields.size() || !record->fieldNames)
    return nullptr;
  return record->fieldNames[index];
}

std::uint32_t SEQUENCE::getFieldTag(int index) const {
  const InfoType* record = info();
  if (index < 0 || static_cast<unsigned>(index) >= fields.size()) return 0;
  // With no tag table, the tag is the index with bit 23 set, e.g. index 3 gives 0x800003.
  if (!record->fieldTags) return 0x800000u | static_cast<std::uint32_t>(index);
  // A table pointing at defaultTag means each field uses its own type's tag. A field without info
  // answers 0.
  if (record->fieldTags == &defaultTag) {
    const void* field = fieldInfo(record, static_cast<unsigned>(index));
    return field ? static_cast<const AbstractData::InfoType*>(field)->typeTag : 0;
  }
  return record->fieldTags[index];
}

// Reports which of getFieldTag's three cases applies: 0 for no table, 2 for the defaultTag marker,
// 1 for a real table.
int SEQUENCE::tagMode() const {
  const InfoType* record = info();
  if (!record->fieldTags) return 0;
  return record->fieldTags == &defaultTag ? 2 : 1;
}

// Field by field in record order; only the bits decide presence.
int SEQUENCE::do_compare(const AbstractData& other) const {
  // The other value must be a SEQUENCE. polymorphic_downcast checks this only in debug builds.
  const SEQUENCE& that = *boost::polymorphic_downcast<const SEQUENCE*>(&other);
  const InfoType* record = info();
  for (unsigned i = 0; i < record->rootFieldCount; ++i) {
    const int id = fieldId(record, i);
    const bool here = id < 0 || hasOptionalField(static_cast<unsigned>(id));
    const bool there = id < 0 || that.hasOptionalField(static_cast<unsigned>(id));
    if (const int r = internal::comparePresent(getField(i), here, that.getField(i), there))
      return r;
  }
  for (unsigned j = 0; j < record->extensionFieldCount; ++j) {
    // Extension presence ids continue after the root optional ids, as in includeOptionalField.
    // E.g. 2 optional roots make extension 0 id 2.
    const unsigned id = record->optionalFieldCount + j;
    const unsigned index = record->rootFieldCount + j;
    if (const int r = internal::comparePresent(getField(index), hasOptionalField(id),
                                               that.getField(index), that.hasOptionalField(id)))
      return r;
  }
  return 0;
}

AbstractData* SEQUENCE::do_clone() const { return new SEQUENCE(*this); }
bool SEQUENCE::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool SEQUENCE::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- CHOICE

AbstractData* CHOICE::create(const void* info) { return new CHOICE(info, -1, nullptr); }

// Takes ownership of object. create passes -1 and null for a CHOICE with nothing chosen.
CHOICE::CHOICE(const void* info, int index, AbstractData* object)
    : AbstractData(info), choice(object), selection(index) {}

CHOICE::CHOICE(const CHOICE& other)
    : AbstractData(other),
      choice(other.choice ? other.choice->clone() : nullptr),
      selection(other.selection) {}

CHOICE& CHOICE::operator=(const CHOICE& other) {
  CHOICE copy(other);
  swap(copy);
  return *this;
}

void CHOICE::swap(CHOICE& other) {
  choice.swap(other.choice);
  std::swap(selection, other.selection);
}

// Takes ownership. The same pointer is not reset, so the current object is not deleted. index is
// stored as given, without checking it against the object.
AbstractData* CHOICE::setSelection(int index, AbstractData* object) {
  if (object != choice.get()) choice.reset(object);
  selection = index;
  return object;
}

bool CHOICE::select(int index) {
  // Re-selecting the current index keeps the existing object and answers true.
  if (index == selection) return true;
  const int previous = selection;
  selection = index;
  try {
    return createSelection();
  } catch (...) {
    selection = previous;  // the previous object is still there
    throw;
  }
}

bool CHOICE::knownIndex(int index) const {
  return index >= 0 && static_cast<unsigned>(index) < info()->knownSelectionCount;
}

// createSelection replaces the object only after a new one is made, so an index restored after a
// throw still matches it.
bool CHOICE::createSelection() {
  const InfoType* record = info();
  if (knownIndex(selection) && record->selectionInfos) {
    if (AbstractData* object = AbstractData::create(record->selectionInfos[selection])) {
      choice.reset(object);
      return true;
    }
  }
  // A failed selection is marked -2, distinct from the -1 of a CHOICE never selected, and it holds
  // no object.
  selection = -2;
  choice.reset();
  return false;
}

const char* CHOICE::getSelectionName() const {
  const InfoType* record = info();
  if (!knownIndex(selection) || !record->selectionNames) return nullptr;
  return record->selectionNames[selection];
}

std::uint32_t CHOICE::getSelectionTag() const {
  const InfoType* record = info();
  // With no tag table, the selection index gets bit 23 set, e.g. 2 gives 0x800002. A negative
  // selection sets every bit. With a table, an unknown index gives 0.
  if (!record->selectionTags)
    return static_cast<std::uint32_t>(selection) | 0x800000u;
  return knownIndex(selection) ? record->selectionTags[selection] : 0;
}

int CHOICE::do_compare(const AbstractData& other) const {
  const CHOICE& that = *boost::polymorphic_downcast<const CHOICE*>(&other);
  // Different or negative selections are ordered by their indices alone. Only equal selections of
  // 0 or more compare the chosen objects.
  if (selection < 0 || selection != that.selection)
    return internal::wrappingDifference(selection, that.selection);
  return internal::comparePresent(choice.get(), true, that.choice.get(), true);
}

AbstractData* CHOICE::do_clone() const { return new CHOICE(*this); }
bool CHOICE::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool CHOICE::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- SEQUENCE_OF_Base

AbstractData* SEQUENCE_OF_Base::create(const void* info) { return new SEQUENCE_OF_Base(info); }

SEQUENCE_OF_Base::SEQUENCE_OF_Base(const SEQUENCE_OF_Base& other) : ConstrainedObject(other) {
  elements.reserve(other.elements.size());
  for (const auto& element : other.elements) elements.push_back(cloneOf(*element));
}

SEQUENCE_OF_Base& SEQUENCE_OF_Base::operator=(const SEQUENCE_OF_Base& other) {
  SEQUENCE_OF_Base copy(other);
  // Only the elements are exchanged. The copy is built fully before the swap, so a throw leaves
  // this list unchanged. The old elements die with the copy.
  elements.swap(copy.elements);
  return *this;
}

void SEQUENCE_OF_Base::push_back(AbstractData* element) {
  // Ownership is taken before push_back, so a throwing push_back still frees element. A null
  // element is dropped.
  std::unique_ptr<AbstractData> owned(element);
  if (owned) elements.push_back(std::move(owned));
}

void SEQUENCE_OF_Base::insert(iterator position, unsigned n, const AbstractData& x) {
  // The offset is taken before any growth, since reserve can invalidate position. Clones are made
  // first, so a throw leaves the list unchanged.
  const auto offset = position - elements.begin();
  Elements clones;
  clones.reserve(n);
  for (unsigned i = 0; i < n; ++i) clones.push_back(cloneOf(x));
  elements.reserve(elements.size() + clones.size());
  elements.insert(elements.begin() + offset, std::make_move_iterator(clones.begin()),
                  std::make_move_iterator(clones.end()));
}

void SEQUENCE_OF_Base::insert(iterator position, const_iterator first, const_iterator last) {
  // Clone first: the range may be part of this list and growing would invalidate it.
  const auto offset = position - elements.begin();
  Elements clones;
  clones.reserve(static_cast<std::size_t>(std::distance(first, last)));
  for (; first != last; ++first) {
    // Null elements of the source range are skipped, so fewer than distance(first, last) may be
    // inserted.
    if (*first) clones.push_back(cloneOf(**first));
  }
  elements.reserve(elements.size() + clones.size());
  elements.insert(elements.begin() + offset, std::make_move_iterator(clones.begin()),
                  std::make_move_iterator(clones.end()));
}

void SEQUENCE_OF_Base::resize(unsigned n) {
  if (n <= elements.size()) {
    elements.erase(elements.begin() + n, elements.end());
    return;
  }
  elements.reserve(n);
  // Stops at the first element createElement cannot make, leaving the list shorter than n.
  while (elements.size() < n) {
    std::unique_ptr<AbstractData> element(createElement());
    if (!element) return;
    elements.push_back(std::move(element));
  }
}

int SEQUENCE_OF_Base::do_compare(const AbstractData& other) const {
  const SEQUENCE_OF_Base& that = *boost::polymorphic_downcast<const SEQUENCE_OF_Base*>(&other);
  // The common prefix is compared element by element, then size decides. E.g. [1,2] against
  // [1,2,3] differs only by size.
  const std::size_t common = std::min(elements.size(), that.elements.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const int r = elements[i]->compare(*that.elements[i])) return r;
  }
  return internal::wrappingDifference(size(), that.size());
}

AbstractData* SEQUENCE_OF_Base::do_clone() const { return new SEQUENCE_OF_Base(*this); }
bool SEQUENCE_OF_Base::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool SEQUENCE_OF_Base::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- OpenData

AbstractData* OpenData::create(const void* info) { return new OpenData(nullptr, info); }

OpenData::OpenData(AbstractData* value, const void* info) : AbstractData(info), data(value) {}

// Deep copy of both the decoded value and the raw octets.
OpenData::OpenData(const OpenData& other)
    : AbstractData(other),
      data(other.data ? other.data->clone() : nullptr),
      buf(other.buf ? new std::vector<char>(*other.buf) : nullptr) {}

OpenData& OpenData::operator=(const OpenData& other) {
  OpenData copy(other);
  swap(copy);
  return *this;
}

void OpenData::swap(OpenData& other) {
  data.swap(other.data);
  buf.swap(other.buf);
}

// Takes ownership of octets. Passing the buffer already held is a no-op, so it is not freed.
void OpenData::grab(std::vector<char>* octets) {
  if (octets != buf.get()) buf.reset(octets);
}

int OpenData::do_compare(const AbstractData& other) const {
  const OpenData& that = *boost::polymorphic_downcast<const OpenData*>(&other);
  if (data && that.data) return data->compare(*that.data);
  if (buf && that.buf)
    return lexicographic_compare_bytes(buf->begin(), buf->end(), that.buf->begin(),
                                       that.buf->end());
  // Any other mix answers 1 when this side has a decoded value, else -1. E.g. raw octets against a
  // decoded value give -1.
  if (isEmpty() && that.isEmpty()) return 0;
  return data ? 1 : -1;
}

AbstractData* OpenData::do_clone() const { return new OpenData(*this); }
bool OpenData::do_accept(Visitor& visitor) { return visitor.visit(*this); }
bool OpenData::do_accept(ConstVisitor& visitor) const { return visitor.visit(*this); }

// ---- TypeConstrainedOpenData

AbstractData* TypeConstrainedOpenData::create(const void* info) {
  const InfoType* record = static_cast<const InfoType*>(info);
  // The carried value stays under unique_ptr until the object that holds it exists, so a throwing
  // new frees it. release then hands it over.
  std::unique_ptr<AbstractData> carried(AbstractData::create(record->typeInfo));
  AbstractData* value = new TypeConstrainedOpenData(carried.get(), info);
  carried.release();
  return value;
}

// A copy stays of this kind, so that decoders keep treating it as constrained to its type.
AbstractData* TypeConstrainedOpenData::do_clone() const {
  return new TypeConstrainedOpenData(*this);
}
bool TypeConstrainedOpenData::do_accept(Visitor& visitor) { return visitor.visit(*this); }

}  // namespace ASN1
