// ASN.1 values: one class per kind, each object bound to a constant type info record.
// The record carries the whole type (constraints, fields, alternatives, names); the object
// only the data. Composite values own what they hold; copies are deep; assignment copies
// the value and keeps the target's record. Nothing here throws except std::bad_alloc.
//
// Info records are plain aggregates: every record starts with `AbstractData::InfoType` as its
// first member (directly or through `ConstrainedObject::InfoType`), so any record can be read
// through its head, and every record can be written as a constant initialiser.
#pragma once

#include "asn1/value_pool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ASN1 {

class AbstractData;
class Visitor;
class ConstVisitor;

// Makes a new value of the record's kind, bound to that very record.
using CreateFn = AbstractData* (*)(const void* info);

// Limits of the decoders: longest string (bits, octets or characters) and longest list or
// extension bitmap accepted from the wire.
constexpr unsigned MaximumStringSize = 16384;
constexpr unsigned MaximumArraySize = 128;

// Value range of an INTEGER or SIZE range of a string or list, with lowerLimit/upperLimit.
enum ConstraintType { Unconstrained = 0, LowerBounded = 1, Bounded = 2, Extendable = 3 };

namespace detail {
// Per-kind base that holds nothing: objects of the kind (and of the classes derived from it)
// take their storage from the value pool, so that building and dropping the many small
// values of a message does not go to the general heap each time.
template <class Kind>
class Allocator {
 public:
  static void* operator new(std::size_t size) { return ValuePool::allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept {
    ValuePool::release(p, size);
  }
  // Placement stays available to code that builds a value in storage of its own.
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};
}  // namespace detail

// Smallest b in 0..31 with 2^b >= n; 32 when n is 0 or above 2^31.
inline unsigned CountBits(unsigned n) {
  if (n == 0 || n > 0x80000000u) return 32;
  if (n == 1) return 0;
  return 32 - static_cast<unsigned>(__builtin_clz(n - 1));
}

// Compares two octet ranges, octets taken as 0..255: at the first difference the first octet
// minus the second; a proper prefix is smaller (-1, or 1 when the second is the prefix).
template <class It1, class It2>
int lexicographic_compare_bytes(It1 first1, It1 last1, It2 first2, It2 last2) {
  for (; first1 != last1 && first2 != last2; ++first1, ++first2) {
    const int a = static_cast<unsigned char>(*first1);
    const int b = static_cast<unsigned char>(*first2);
    if (a != b) return a - b;
  }
  if (first1 == last1) return first2 == last2 ? 0 : -1;
  return 1;
}

// Base of every value: one pointer to its type info record and four virtual operations.
class AbstractData {
 public:
  struct InfoType {
    CreateFn createFn;
    std::uint32_t typeTag;  // (tag class << 22) | tag number; 0 for CHOICE and open types
  };

  virtual ~AbstractData() = default;

  // Null for a null record or a record without createFn.
  static AbstractData* create(const void* info) {
    if (!info) return nullptr;
    const CreateFn make = static_cast<const InfoType*>(info)->createFn;
    return make ? make(info) : nullptr;
  }

  AbstractData* clone() const { return do_clone(); }
  int compare(const AbstractData& other) const { return do_compare(other); }
  bool operator==(const AbstractData& other) const { return compare(other) == 0; }
  bool operator!=(const AbstractData& other) const { return compare(other) != 0; }
  bool accept(Visitor& visitor) { return do_accept(visitor); }
  bool accept(ConstVisitor& visitor) const { return do_accept(visitor); }

  const void* info() const { return info_; }
  std::uint32_t getTag() const { return head()->typeTag; }

  // The value fits its type's constraints, values outside an extensible root admitted.
  bool isValid() const;
  // The value fits the roots of its types, extensible or not.
  bool isStrictlyValid() const;

 protected:
  explicit AbstractData(const void* info) : info_(info) {}
  AbstractData(const AbstractData&) = default;
  // Copies nothing: an object keeps the record it was made with.
  AbstractData& operator=(const AbstractData&) { return *this; }

  const InfoType* head() const { return static_cast<const InfoType*>(info_); }

  // `other` is of the same kind (comparing different kinds is outside the contract).
  virtual int do_compare(const AbstractData& other) const = 0;
  virtual AbstractData* do_clone() const = 0;
  virtual bool do_accept(Visitor& visitor) = 0;
  virtual bool do_accept(ConstVisitor& visitor) const = 0;

 private:
  const void* info_;
};

// Base of the kinds with a value or SIZE constraint; reads the constraint part of the record.
class ConstrainedObject : public AbstractData {
 public:
  struct InfoType {
    AbstractData::InfoType head;
    ConstraintType constraintType;
    std::int32_t lowerLimit;
    std::uint32_t upperLimit;  // 0xFFFFFFFF when there is no upper bound
  };

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  ConstraintType getConstraintType() const { return info()->constraintType; }
  int getLowerLimit() const { return info()->lowerLimit; }
  unsigned getUpperLimit() const { return info()->upperLimit; }
  bool constrained() const { return getConstraintType() != Unconstrained; }
  bool extendable() const { return getConstraintType() == Extendable; }

 protected:
  explicit ConstrainedObject(const void* info) : AbstractData(info) {}
};

class Null : public AbstractData, public detail::Allocator<Null> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {&create, 5};

  Null() : AbstractData(&theInfo) {}
  explicit Null(const void* info) : AbstractData(info) {}

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

class BOOLEAN : public AbstractData, public detail::Allocator<BOOLEAN> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {&create, 1};

  explicit BOOLEAN(const void* info) : AbstractData(info) {}
  BOOLEAN(bool value, const void* info) : AbstractData(info), value_(value) {}

  BOOLEAN& operator=(bool value) { value_ = value; return *this; }
  operator bool() const { return value_; }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

 private:
  bool value_ = false;
};

// One 32-bit word, read as signed unless the type is constrained with lowerLimit >= 0.
// Storing never checks the constraint; the encoders do.
class INTEGER : public ConstrainedObject, public detail::Allocator<INTEGER> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {{&create, 2}, Unconstrained, 0, 0xFFFFFFFFu};

  explicit INTEGER(const void* info) : ConstrainedObject(info) {}
  INTEGER(int value, const void* info) : ConstrainedObject(info), value_(value) {}

  int getValue() const { return value_; }
  void setValue(int value) { value_ = value; }
  INTEGER& operator=(int value) { setValue(value); return *this; }

  // Within the root range, or outside it in an extendable range.
  bool isValid() const;
  // Within the root range, read signed when lowerLimit is negative, unsigned otherwise; the
  // upper limit counts only for Bounded and Extendable, an Unconstrained value always passes.
  bool isStrictValid() const;

  using AbstractData::operator==;
  // Compares the values only, not the records.
  bool operator==(const INTEGER& other) const { return value_ == other.value_; }

  INTEGER* clone() const { return static_cast<INTEGER*>(do_clone()); }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

 private:
  std::int32_t value_ = 0;
};

// An INTEGER whose record also lists named numbers, sorted by ascending value.
class IntegerWithNamedNumber : public INTEGER {
 public:
  struct NameEntry {
    int value;
    const char* name;
  };
  // Orders an entry before a number when the entry's value is smaller.
  struct NameEntryCmp {
    bool operator()(const NameEntry& entry, int value) const { return entry.value < value; }
  };
  struct InfoType {
    ConstrainedObject::InfoType constraint;
    const NameEntry* nameEntries;
    unsigned nameEntryCount;
  };

  static AbstractData* create(const void* info);

  explicit IntegerWithNamedNumber(const void* info) : INTEGER(info) {}
  IntegerWithNamedNumber(int value, const void* info) : INTEGER(value, info) {}

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  // The name of the stored value; false when no entry has it.
  bool getName(std::string& name) const;
  // Stores the value of the first entry with this name; false when none has it.
  bool setFromName(const std::string& name);

 protected:
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;
};

// Holds the schema number of an item, not its position in the names table.
class ENUMERATED : public AbstractData, public detail::Allocator<ENUMERATED> {
 public:
  // `names`: one item per enumeration item in declaration order, "identifier" or
  // "identifier=number"; an item without a number has the previous item's value plus one,
  // the first 0. `nameCount` is the number of items: lookups never read beyond it.
  struct InfoType {
    AbstractData::InfoType head;
    bool extensible;
    int maxValue;
    const char* const* names;
    unsigned nameCount;
  };

  static AbstractData* create(const void* info);

  explicit ENUMERATED(const void* info) : AbstractData(info) {}

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }
  int asInt() const { return value_; }
  void setFromInt(int value) { value_ = value; }
  int getMaximum() const { return info()->maxValue; }
  bool extendable() const { return info()->extensible; }
  // Identifier of the first item carrying the stored number; empty when no item does.
  std::string getName() const;
  // Stores the value of the first item whose identifier is `name`; false when none is.
  bool setFromName(const std::string& name);

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

 private:
  int value_ = 0;
};

class OBJECT_IDENTIFIER : public AbstractData, public detail::Allocator<OBJECT_IDENTIFIER> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {&create, 6};

  explicit OBJECT_IDENTIFIER(const void* info) : AbstractData(info) {}

  unsigned levels() const { return static_cast<unsigned>(arcs.size()); }
  // Arc i; 0 for i at or beyond levels().
  unsigned operator[](unsigned i) const { return i < arcs.size() ? arcs[i] : 0; }
  void append(unsigned arc) { arcs.push_back(arc); }

  // Whether the arcs have contents octets that read back as these arcs: none at all, or at
  // least two whose first is 0 or 1 with a second below 40, or 2 with any second (the first two
  // share one subidentifier, X.690 8.19.4).
  bool encodable() const;
  // Contents octets (X.690 8.19) appended to `out`; nothing for no arc. False, and nothing
  // appended, when the arcs are not encodable().
  bool encodeCommon(std::vector<unsigned char>& out) const;
  // Replaces the arcs by those of the contents octets; false (and no arcs) when the octets
  // end inside a subidentifier.
  bool decodeCommon(const unsigned char* data, unsigned length);

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

 private:
  std::vector<std::uint32_t> arcs;
};

// Fields in record order (root fields, then known extension fields), OPTIONAL root fields and
// extension additions marked present in two bitmaps. Optional id k < optionalFieldCount is
// root bit k; a higher id is extension bit k - optionalFieldCount. Objects of removed fields
// stay allocated (and keep their value) until the SEQUENCE is destroyed or assigned.
class SEQUENCE : public AbstractData, public detail::Allocator<SEQUENCE> {
 public:
  struct InfoType {
    AbstractData::InfoType head;
    bool extensible;
    const void* const* fieldInfos;  // root fields in order, then known extension fields
    const int* fieldIds;            // per root field: -1 mandatory, else its optional id
    unsigned rootFieldCount;
    unsigned extensionFieldCount;
    unsigned optionalFieldCount;
    // Null, or one octet per known extension field: non-zero means present in a new value.
    const unsigned char* defaultExtensions;
    // Null: automatic tags; &SEQUENCE::defaultTag: each field's own tag; else one per field.
    const std::uint32_t* fieldTags;
    const char* const* fieldNames;  // one per field, ASN.1 spelling
  };
  static constexpr std::uint32_t defaultTag = 0;

  // The octets of a bit map: a vector of octets that keeps up to `Inline` of them inside
  // itself, so that the maps of a SEQUENCE (128 bits at most from the wire) cost no
  // allocation. Compares equal to a std::vector holding the same octets. Every octet of the
  // storage past size() is 0, so growing has nothing to clear.
  class Octets {
   public:
    using value_type = unsigned char;
    using size_type = std::size_t;
    using iterator = unsigned char*;
    using const_iterator = const unsigned char*;
    using reference = unsigned char&;
    using const_reference = const unsigned char&;
    static constexpr std::uint32_t Inline = 16;

    Octets() = default;
    Octets(const Octets& other);
    Octets& operator=(const Octets& other);
    ~Octets();

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    unsigned char* data() { return capacity > Inline ? storage.heap : storage.octets; }
    const unsigned char* data() const {
      return capacity > Inline ? storage.heap : storage.octets;
    }
    unsigned char& operator[](std::size_t i) { return data()[i]; }
    unsigned char operator[](std::size_t i) const { return data()[i]; }
    unsigned char& back() { return data()[count - 1]; }
    iterator begin() { return data(); }
    iterator end() { return data() + count; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + count; }
    // Keeps the first octets; new ones are 0.
    void resize(std::size_t n) {
      if (n > capacity) return grow(n);
      if (n < count) clearFrom(n);
      count = static_cast<std::uint32_t>(n);
    }
    void swap(Octets& other) noexcept;

    using Vector = std::vector<unsigned char>;
    friend bool operator==(const Octets& a, const Octets& b) {
      return a.sameAs(b.data(), b.size());
    }
    friend bool operator!=(const Octets& a, const Octets& b) { return !(a == b); }
    friend bool operator==(const Octets& a, const Vector& b) {
      return a.sameAs(b.data(), b.size());
    }
    friend bool operator==(const Vector& a, const Octets& b) { return b == a; }
    friend bool operator!=(const Octets& a, const Vector& b) { return !(a == b); }
    friend bool operator!=(const Vector& a, const Octets& b) { return !(b == a); }

   private:
    bool sameAs(const unsigned char* other, std::size_t n) const;
    void grow(std::size_t n);
    void clearFrom(std::size_t n);

    union Storage {
      unsigned char octets[Inline];
      unsigned char* heap;
    };
    std::uint32_t count = 0;
    std::uint32_t capacity = Inline;  // above Inline: the octets are on the heap
    Storage storage = {};
  };

  // Bits read most significant first: bit i is octet i / 8, mask 0x80 >> i % 8.
  // Bits beyond size() read as false and are never set; octet bits past size() stay clear.
  class BitMap {
   public:
    unsigned size() const { return bitCount; }
    void resize(unsigned n) {
      octets.resize((n + 7) / 8);
      bitCount = n;
      // Bits past the end stay clear, so that growing again never revives an old bit.
      if (n % 8 != 0) octets.back() &= static_cast<unsigned char>(0xFF00u >> (n % 8));
    }
    bool operator[](unsigned i) const {
      return i < bitCount && (octets[i / 8] & (0x80u >> (i % 8))) != 0;
    }
    void set(unsigned i);
    void clear(unsigned i);
    void swap(BitMap& other) noexcept;
    const Octets& getData() const { return octets; }
    // For coders that fill the octets in place after resize().
    Octets& getData() { return octets; }

   private:
    unsigned bitCount = 0;
    Octets octets;
  };

  // One owned slot per field, null while a field has no object; copies clone every object.
  // The slot array comes from the value pool.
  class FieldVector {
   public:
    FieldVector() = default;
    // The slots of a new value of `record`: its mandatory root fields made from their
    // records, every other slot empty.
    explicit FieldVector(const InfoType* record);
    FieldVector(const FieldVector& other);
    FieldVector& operator=(const FieldVector&) = delete;
    ~FieldVector();
    unsigned size() const { return count; }
    // Null for an empty slot or an index beyond size().
    AbstractData* get(unsigned i) const { return i < count ? slots[i] : nullptr; }
    // Takes ownership of `object` (deleted at once when there is no slot i); the previous
    // object of the slot is deleted.
    void reset(unsigned i, AbstractData* object);
    void swap(FieldVector& other) noexcept;

   private:
    // Room for n slots, none in use yet.
    void open(unsigned n);
    // Fills the next slot (within the room that open() made).
    void append(AbstractData* object) { slots[count++] = object; }

    AbstractData** slots = nullptr;
    unsigned count = 0;      // slots in use, each holding an object or null
    unsigned allocated = 0;  // room for this many
  };

  static AbstractData* create(const void* info);

  // Creates the mandatory root fields (and the default-present extensions); OPTIONAL slots
  // stay empty, the extension bitmap empty.
  explicit SEQUENCE(const void* info);
  SEQUENCE(const SEQUENCE& other);
  SEQUENCE& operator=(const SEQUENCE& other);
  // Exchanges fields and both bitmaps; the records stay.
  void swap(SEQUENCE& other);
  SEQUENCE* clone() const { return static_cast<SEQUENCE*>(do_clone()); }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  bool hasOptionalField(unsigned optionalId) const {
    if (optionalId < optionalMap.size()) return optionalMap[optionalId];
    return extensionMap[optionalId - optionalMap.size()];
  }
  // Marks the field present (growing the extension bitmap when needed) and creates its object
  // from fieldInfos[index] when the slot is empty; returns the slot's object.
  AbstractData* includeOptionalField(unsigned optionalId, unsigned index);
  // Clears the bit only; ids beyond the bitmaps are ignored.
  void removeOptionalField(unsigned optionalId);

  // Null for a field without object or an index beyond the fields.
  AbstractData* getField(unsigned index) { return fields.get(index); }
  const AbstractData* getField(unsigned index) const { return fields.get(index); }
  // Null for an index beyond the fields.
  const char* getFieldName(int index) const;
  // By the three fieldTags forms; 0 for an index beyond the fields.
  std::uint32_t getFieldTag(int index) const;
  // 0 automatic tags, 1 tag array, 2 each field's own tag.
  int tagMode() const;
  bool extendable() const { return info()->extensible; }

  const BitMap& getOptionalMap() const { return optionalMap; }
  BitMap& getOptionalMap() { return optionalMap; }
  const BitMap& getExtensionMap() const { return extensionMap; }
  BitMap& getExtensionMap() { return extensionMap; }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

  FieldVector fields;
  BitMap optionalMap;
  BitMap extensionMap;
};

// At most one selected alternative. selection: -1 nothing selected, -2 an alternative outside
// the known ones, else the index into selectionInfos with `choice` made from that record.
class CHOICE : public AbstractData, public detail::Allocator<CHOICE> {
 public:
  struct InfoType {
    AbstractData::InfoType head;
    bool extensible;
    const void* const* selectionInfos;  // root alternatives, then known extension ones
    unsigned rootSelectionCount;
    unsigned knownSelectionCount;
    const std::uint32_t* selectionTags;  // null: automatic tags
    const char* const* selectionNames;
  };

  static AbstractData* create(const void* info);

  // Takes ownership of `object`.
  CHOICE(const void* info, int selection, AbstractData* object);
  CHOICE(const CHOICE& other);
  CHOICE& operator=(const CHOICE& other);
  void swap(CHOICE& other);
  CHOICE* clone() const { return static_cast<CHOICE*>(do_clone()); }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  // Deletes the previous object, takes ownership of `object`; returns it.
  AbstractData* setSelection(int index, AbstractData* object);
  // Same index: true, nothing changes. Else selects `index` through createSelection().
  bool select(int index);
  // A fresh object for `selection` from its record; for an index outside the known
  // alternatives (or without record) selection becomes -2, the object null, and false.
  bool createSelection();

  AbstractData* getSelection() { return choice.get(); }
  const AbstractData* getSelection() const { return choice.get(); }
  int currentSelection() const { return selection; }
  bool isUnknownSelection() const { return selection == -2; }
  // Null when nothing known is selected.
  const char* getSelectionName() const;
  std::uint32_t getSelectionTag() const;
  unsigned getNumChoices() const { return info()->rootSelectionCount; }
  bool extendable() const { return info()->extensible; }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

  std::unique_ptr<AbstractData> choice;
  int selection;

 private:
  bool knownIndex(int index) const;
};

// The list behind every SEQUENCE OF and SET OF type: owned elements made from elementInfo,
// in the order they were added, never null.
class SEQUENCE_OF_Base : public ConstrainedObject, public detail::Allocator<SEQUENCE_OF_Base> {
 public:
  struct InfoType {
    ConstrainedObject::InfoType constraint;  // the SIZE constraint
    const void* elementInfo;
  };
  using Elements = std::vector<std::unique_ptr<AbstractData>>;
  using iterator = Elements::iterator;
  using const_iterator = Elements::const_iterator;

  static AbstractData* create(const void* info);

  explicit SEQUENCE_OF_Base(const void* info) : ConstrainedObject(info) {}
  SEQUENCE_OF_Base(const SEQUENCE_OF_Base& other);
  SEQUENCE_OF_Base& operator=(const SEQUENCE_OF_Base& other);
  SEQUENCE_OF_Base* clone() const { return static_cast<SEQUENCE_OF_Base*>(do_clone()); }

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

  unsigned size() const { return static_cast<unsigned>(elements.size()); }
  bool empty() const { return elements.empty(); }
  iterator begin() { return elements.begin(); }
  iterator end() { return elements.end(); }
  const_iterator begin() const { return elements.begin(); }
  const_iterator end() const { return elements.end(); }
  void reserve(unsigned n) { elements.reserve(n); }

  // Takes ownership of `element`; a null pointer is ignored.
  void push_back(AbstractData* element);
  // Inserts n clones of x before position.
  void insert(iterator position, unsigned n, const AbstractData& x);
  // Inserts a clone of every element of [first, last) before position (the range may be
  // of this very list).
  void insert(iterator position, const_iterator first, const_iterator last);
  // Shortens (deleting) or grows with createElement(); growing stops early only when the
  // element record cannot make a value.
  void resize(unsigned n);
  iterator erase(iterator first, iterator last) { return elements.erase(first, last); }
  void clear() { elements.clear(); }
  AbstractData* createElement() const { return AbstractData::create(info()->elementInfo); }

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

  Elements elements;
};

// An open type: an owned decoded value and/or its owned encoding; empty when neither.
class OpenData : public AbstractData, public detail::Allocator<OpenData> {
 public:
  static AbstractData* create(const void* info);
  static constexpr InfoType theInfo = {&create, 0};

  // Takes ownership of `data` (may be null).
  OpenData(AbstractData* data, const void* info);
  OpenData(const OpenData& other);
  OpenData& operator=(const OpenData& other);
  void swap(OpenData& other);

  bool has_data() const { return data != nullptr; }
  AbstractData* get_data() { return data.get(); }
  const AbstractData* get_data() const { return data.get(); }
  bool has_buf() const { return buf != nullptr; }
  std::vector<char>* get_buf() { return buf.get(); }
  const std::vector<char>* get_buf() const { return buf.get(); }
  bool isEmpty() const { return !data && !buf; }
  // Takes ownership of `octets` as the encoding, deleting the previous one.
  void grab(std::vector<char>* octets);

 protected:
  int do_compare(const AbstractData& other) const override;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
  bool do_accept(ConstVisitor& visitor) const override;

  std::unique_ptr<AbstractData> data;
  std::unique_ptr<std::vector<char>> buf;
};

// An open type constrained to the one type of typeInfo; made holding a value of that type.
class TypeConstrainedOpenData : public OpenData {
 public:
  struct InfoType {
    AbstractData::InfoType head;
    const void* typeInfo;
  };

  static AbstractData* create(const void* info);

  TypeConstrainedOpenData(AbstractData* data, const void* info) : OpenData(data, info) {}

  const InfoType* info() const { return static_cast<const InfoType*>(AbstractData::info()); }

 protected:
  using OpenData::do_accept;
  AbstractData* do_clone() const override;
  bool do_accept(Visitor& visitor) override;
};

}  // namespace ASN1
