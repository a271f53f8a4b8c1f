// The typed layer over the kinds: typed lists (SEQUENCE_OF, SET_OF) and fixed-range INTEGERs
// (Constrained_INTEGER). The runtime makes every value as its base kind, never as a typed
// class, so nothing here casts an object to a class it is not: typed values are handed out
// as views (non-owning handles on the kind object) or as references to the kind itself.
#pragma once

#include "asn1/kinds.h"
#include "asn1/printer.h"
#include "asn1/strings.h"

#include <boost/iterator/iterator_adaptor.hpp>
#include <boost/polymorphic_cast.hpp>

#include <cstdint>
#include <iterator>
#include <ostream>
#include <type_traits>

namespace ASN1 {

// ---- views

// Handles on a value object of kind K, the bases of the `Ref` and `ConstRef` views of the
// typed classes. Copying a view copies the handle; assigning one view to another is not
// allowed, so that `view = x` can only ever mean writing a value.
template <class K>
class ConstView {
 public:
  explicit ConstView(const K& object) : object_(&object) {}
  ConstView(const ConstView&) = default;
  ConstView& operator=(const ConstView&) = delete;
  const K& kind() const { return *object_; }

 private:
  const K* object_;
};

template <class K>
class View {
 public:
  explicit View(K& object) : object_(&object) {}
  View(const View&) = default;
  View& operator=(const View&) = delete;
  K& kind() const { return *object_; }

 private:
  K* object_;
};

// A viewed value prints as its object does.
template <class K>
std::ostream& operator<<(std::ostream& os, const ConstView<K>& value) {
  return os << value.kind();
}
template <class K>
std::ostream& operator<<(std::ostream& os, const View<K>& value) {
  return os << value.kind();
}

namespace detail {
// The kinds whose own records make objects of that very class.
template <class T>
constexpr bool madeAsItself =
    std::is_same<T, Null>::value || std::is_same<T, BOOLEAN>::value ||
    std::is_same<T, INTEGER>::value || std::is_same<T, IntegerWithNamedNumber>::value ||
    std::is_same<T, OBJECT_IDENTIFIER>::value || std::is_same<T, BIT_STRING>::value ||
    std::is_same<T, OCTET_STRING>::value || std::is_same<T, AbstractString>::value ||
    std::is_same<T, BMPString>::value || std::is_same<T, GeneralizedTime>::value ||
    std::is_same<T, OpenData>::value;
}  // namespace detail

// How the typed layer hands out a value object that the runtime made for type T.
// A kind that the runtime makes as itself (INTEGER, BOOLEAN, OCTET_STRING, ...) goes out as
// a reference to it. A typed class declares `Kind` (the class its objects are made as) and
// two views, `Ref` over `Kind&` and `ConstRef` over `const Kind&` (explicit constructors,
// bases View<Kind> and ConstView<Kind>), and goes out through them. T must be complete.
template <class T, class = void>
struct TypedView {
  static_assert(sizeof(T) > 0 && detail::madeAsItself<T>,
                "a class whose values are made as another kind declares Kind, Ref and ConstRef");
  using Kind = T;
  using value_type = T;
  using reference = T&;
  using const_reference = const T&;
  static reference view(AbstractData& object) {
    return *boost::polymorphic_downcast<T*>(&object);
  }
  static const_reference view(const AbstractData& object) {
    return *boost::polymorphic_downcast<const T*>(&object);
  }
};

template <class T>
struct TypedView<T, std::void_t<typename T::Kind, typename T::Ref, typename T::ConstRef>> {
  using Kind = typename T::Kind;
  using value_type = T;
  using reference = typename T::Ref;
  using const_reference = typename T::ConstRef;
  static reference view(AbstractData& object) {
    return reference(*boost::polymorphic_downcast<Kind*>(&object));
  }
  static const_reference view(const AbstractData& object) {
    return const_reference(*boost::polymorphic_downcast<const Kind*>(&object));
  }
  static const AbstractData& object(const reference& value) { return value.kind(); }
  static const AbstractData& object(const const_reference& value) { return value.kind(); }
};

// IA5String values are made as AbstractString objects.
template <>
struct TypedView<IA5String> {
  using Kind = AbstractString;
  using value_type = AbstractString;
  using reference = AbstractString&;
  using const_reference = const AbstractString&;
  static reference view(AbstractData& object) {
    return *boost::polymorphic_downcast<AbstractString*>(&object);
  }
  static const_reference view(const AbstractData& object) {
    return *boost::polymorphic_downcast<const AbstractString*>(&object);
  }
  static const AbstractData& object(const AbstractString& value) { return value; }
};

// ---- typed lists

// The size constraint of every list type of the modules: none.
struct EmptyConstraint {
  static constexpr ConstraintType constraintType = Unconstrained;
  static constexpr std::int32_t lowerLimit = 0;
  static constexpr std::uint32_t upperLimit = 0xFFFFFFFFu;
};

namespace detail {

// V is a form of an element of T other than T itself that the list can copy (a view).
template <class T, class V>
constexpr bool isElementView =
    !std::is_same<V, T>::value &&
    (std::is_same<V, std::decay_t<typename TypedView<T>::reference>>::value ||
     std::is_same<V, std::decay_t<typename TypedView<T>::const_reference>>::value);

// Positions in a list's element vector, dereferenced as TypedView<T> hands elements out.
template <class T>
class ListIterator
    : public boost::iterator_adaptor<ListIterator<T>, SEQUENCE_OF_Base::iterator,
                                     typename TypedView<T>::value_type,
                                     std::random_access_iterator_tag,
                                     typename TypedView<T>::reference, int> {
 public:
  ListIterator() = default;
  explicit ListIterator(SEQUENCE_OF_Base::iterator position)
      : ListIterator::iterator_adaptor_(position) {}

 private:
  friend class boost::iterator_core_access;
  typename TypedView<T>::reference dereference() const {
    return TypedView<T>::view(**this->base());
  }
};

template <class T>
class ListConstIterator
    : public boost::iterator_adaptor<ListConstIterator<T>, SEQUENCE_OF_Base::const_iterator,
                                     const typename TypedView<T>::value_type,
                                     std::random_access_iterator_tag,
                                     typename TypedView<T>::const_reference, int> {
 public:
  // Singular: assign before use.
  ListConstIterator() = default;
  explicit ListConstIterator(SEQUENCE_OF_Base::const_iterator position)
      : ListConstIterator::iterator_adaptor_(position) {}
  ListConstIterator(const ListIterator<T>& other)
      : ListConstIterator::iterator_adaptor_(other.base()) {}

 private:
  friend class boost::iterator_core_access;
  typename TypedView<T>::const_reference dereference() const {
    return TypedView<T>::view(**this->base());
  }
};

// Read-only typed view of a list of T.
template <class T>
class ListConstRef : public ConstView<SEQUENCE_OF_Base> {
 public:
  using const_iterator = ListConstIterator<T>;
  using const_reference = typename TypedView<T>::const_reference;

  explicit ListConstRef(const SEQUENCE_OF_Base& list) : ConstView<SEQUENCE_OF_Base>(list) {}

  unsigned size() const { return kind().size(); }
  bool empty() const { return kind().empty(); }
  // No bounds check: i < size().
  const_reference operator[](unsigned i) const { return TypedView<T>::view(*kind().begin()[i]); }
  const_iterator begin() const { return const_iterator(kind().begin()); }
  const_iterator end() const { return const_iterator(kind().end()); }
};

// Typed view of a list of T that may change it (the view itself is a handle: its constness
// does not reach the list).
template <class T>
class ListRef : public View<SEQUENCE_OF_Base> {
 public:
  using iterator = ListIterator<T>;
  using const_iterator = ListConstIterator<T>;
  using reference = typename TypedView<T>::reference;
  using const_reference = typename TypedView<T>::const_reference;

  explicit ListRef(SEQUENCE_OF_Base& list) : View<SEQUENCE_OF_Base>(list) {}
  operator ListConstRef<T>() const { return ListConstRef<T>(kind()); }

  unsigned size() const { return kind().size(); }
  bool empty() const { return kind().empty(); }
  void clear() const { kind().clear(); }
  void reserve(unsigned n) const { kind().reserve(n); }
  void resize(unsigned n) const { kind().resize(n); }

  // Appends a deep copy (the value's clone, of its base kind with its record); the caller
  // keeps x.
  void push_back(const T& x) const { kind().push_back(static_cast<const AbstractData&>(x).clone()); }
  // The same for an element handed out by another list or accessor.
  template <class V, std::enable_if_t<isElementView<T, V>, int> = 0>
  void push_back(const V& x) const {
    kind().push_back(TypedView<T>::object(x).clone());
  }

  // No bounds check: i < size().
  reference operator[](unsigned i) const { return TypedView<T>::view(*kind().begin()[i]); }
  iterator begin() const { return iterator(kind().begin()); }
  iterator end() const { return iterator(kind().end()); }

  // Deletes the element at pos (which must not be end()); the position of the element that
  // followed it.
  iterator erase(iterator pos) const {
    const SEQUENCE_OF_Base::iterator slot = pos.base();
    return iterator(kind().erase(slot, slot + 1));
  }
};

// A whole list object of T with its own record; the lists inside values are SEQUENCE_OF_Base
// objects carrying that record, reached through Ref and ConstRef. Naming the class and its
// member types does not need T complete (a type may hold a list of itself); the record and
// the operations do.
template <class T, class Constraint, std::uint32_t Tag>
class TypedList : public SEQUENCE_OF_Base {
 public:
  using Kind = SEQUENCE_OF_Base;
  using Ref = ListRef<T>;
  using ConstRef = ListConstRef<T>;
  using iterator = ListIterator<T>;
  using const_iterator = ListConstIterator<T>;

  static const SEQUENCE_OF_Base::InfoType theInfo;

  TypedList() : SEQUENCE_OF_Base(&theInfo) {}

  operator Ref() { return ref(); }
  operator ConstRef() const { return cref(); }

  using SEQUENCE_OF_Base::push_back;
  void push_back(const T& x) { ref().push_back(x); }
  template <class V, std::enable_if_t<isElementView<T, V>, int> = 0>
  void push_back(const V& x) {
    ref().push_back(x);
  }

  // As TypedView<T> hands elements out; no bounds check: i < size().
  decltype(auto) operator[](unsigned i) { return ref()[i]; }
  decltype(auto) operator[](unsigned i) const { return cref()[i]; }
  iterator begin() { return ref().begin(); }
  iterator end() { return ref().end(); }
  const_iterator begin() const { return cref().begin(); }
  const_iterator end() const { return cref().end(); }
  iterator erase(iterator pos) { return ref().erase(pos); }

 private:
  Ref ref() { return Ref(static_cast<SEQUENCE_OF_Base&>(*this)); }
  ConstRef cref() const { return ConstRef(static_cast<const SEQUENCE_OF_Base&>(*this)); }
};

// Constant-initialised: complete before any value is made, whatever the order of the static
// initialisers of the translation units.
template <class T, class Constraint, std::uint32_t Tag>
const SEQUENCE_OF_Base::InfoType TypedList<T, Constraint, Tag>::theInfo = {
    {{&SEQUENCE_OF_Base::create, Tag},
     Constraint::constraintType,
     Constraint::lowerLimit,
     Constraint::upperLimit},
    &T::theInfo};

}  // namespace detail

template <class T, class Constraint = EmptyConstraint>
class SEQUENCE_OF : public detail::TypedList<T, Constraint, 16> {};

template <class T, class Constraint = EmptyConstraint>
class SET_OF : public detail::TypedList<T, Constraint, 17> {};

// ---- fixed-range INTEGER

// An INTEGER of the range Lo..Hi. Storing never checks the range; the encoders do. A range
// with a non-negative lower bound reads the stored word as unsigned, as the printer does.
template <ConstraintType Type, std::int32_t Lo, std::uint32_t Hi>
class Constrained_INTEGER : public INTEGER {
 public:
  using ValueType = std::conditional_t<(Lo >= 0), std::uint32_t, std::int32_t>;
  using Kind = INTEGER;

  class ConstRef : public ConstView<INTEGER> {
   public:
    explicit ConstRef(const INTEGER& object) : ConstView<INTEGER>(object) {}
    ConstRef(const Constrained_INTEGER& object) : ConstView<INTEGER>(object) {}
    ValueType getValue() const { return static_cast<ValueType>(kind().getValue()); }
  };

  class Ref : public View<INTEGER> {
   public:
    explicit Ref(INTEGER& object) : View<INTEGER>(object) {}
    Ref(Constrained_INTEGER& object) : View<INTEGER>(object) {}
    operator ConstRef() const { return ConstRef(kind()); }
    ValueType getValue() const { return static_cast<ValueType>(kind().getValue()); }
    // Stores v unchanged.
    const Ref& operator=(unsigned v) const {
      kind().setValue(static_cast<int>(v));
      return *this;
    }
  };

  static constexpr ConstrainedObject::InfoType theInfo = {{&INTEGER::create, 2}, Type, Lo, Hi};

  Constrained_INTEGER() : INTEGER(&theInfo) {}

  ValueType getValue() const { return static_cast<ValueType>(INTEGER::getValue()); }
  // Stores v unchanged.
  Constrained_INTEGER& operator=(unsigned v) {
    setValue(static_cast<int>(v));
    return *this;
  }
};

// A bus channel added to a base: n + x in 32-bit unsigned arithmetic.
inline unsigned operator+(unsigned n, Constrained_INTEGER<Bounded, 0, 127>::ConstRef x) {
  return n + x.getValue();
}

}  // namespace ASN1
