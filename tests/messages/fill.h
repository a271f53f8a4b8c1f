// Filled values of every generated type: the walk that fills a tree with every OPTIONAL component
// and extension addition present (a CHOICE filled first takes the alternative asked for, every
// CHOICE below it takes its own turn), and the table of every type of every module. What the
// leaves hold (numbers, strings, octets) is up to each test: a subclass of Filler chooses them
// for what the test stresses.
//
// The fillers themselves are generated from the schema (test_types.inc); they call the Filler
// below by name, so it lives in their namespace.
#pragma once

#include "messages/support.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace generated {

class Filler {
 public:
  // A CHOICE filled first takes `alternative` (any CHOICE below it takes its own turn); -1 for
  // none.
  explicit Filler(int alternative) : forced_(alternative) {}
  virtual ~Filler() = default;
  Filler(const Filler&) = delete;
  Filler& operator=(const Filler&) = delete;

  // One level deeper for the life of the object.
  class Level {
   public:
    explicit Level(Filler& f) : f_(f) { ++f_.depth_; }
    ~Level() { --f_.depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Filler& f_;
  };

  // Deep in a tree there are neither optional components nor list elements, so that a
  // recursive schema still ends; near the top a list has two elements, further down one.
  bool optionals() const { return depth_ <= deep; }
  unsigned length() const { return depth_ <= 3 ? 2 : depth_ <= deep ? 1 : 0; }
  // The alternative asked for first, then one in turn; deep in a tree `simple`, the one that
  // ends the value.
  int choose(int alternatives, int simple) {
    if (forced_ >= 0) {
      const int chosen = forced_;
      forced_ = -1;
      return chosen;
    }
    if (depth_ > deep) return simple;
    return static_cast<int>(next() % static_cast<unsigned>(alternatives));
  }
  // One of an enumeration's values, in turn; 0 when it has none.
  int pick(std::initializer_list<int> values) {
    if (values.size() == 0) return 0;
    return values.begin()[next() % values.size()];
  }

  // The leaves.
  virtual int integer() = 0;
  // Within lo..hi; a negative range comes as the word's bits.
  virtual unsigned range(long long lo, unsigned long long hi) = 0;
  virtual bool boolean() = 0;
  // (0, 0) for an unconstrained string, else its SIZE range.
  virtual std::string text(unsigned lo, unsigned hi) = 0;
  virtual std::vector<char> octets() = 0;
  virtual ASN1::OBJECT_IDENTIFIER oid() = 0;

 protected:
  // Counts every choice and leaf made so far in the tree, so that neighbours differ.
  unsigned next() { return counter_++; }

 private:
  static constexpr int deep = 8;

  int depth_ = 0;
  int forced_;
  unsigned counter_ = 0;
};

}  // namespace generated

#include "messages/test_types.inc"

namespace generated {

using Value = std::unique_ptr<ASN1::AbstractData>;

enum Kind { SEQUENCE, CHOICE, ENUMERATED, STRING };

// One generated type; the functions act on whole objects of its class.
struct TypeCase {
  const char* module;
  const char* name;
  Kind kind;
  const void* info;
  int alternatives;
  Value (*make)();
  Value (*copy)(const ASN1::AbstractData&);
  void (*assign)(ASN1::AbstractData&, const ASN1::AbstractData&);
  void (*fill)(ASN1::AbstractData&, Filler&);
};

template <class T>
TypeCase typeCase(const char* module, const char* name, Kind kind, int alternatives) {
  return {module,
          name,
          kind,
          &T::theInfo,
          alternatives,
          [] { return Value(new T); },
          [](const ASN1::AbstractData& from) { return Value(new T(static_cast<const T&>(from))); },
          [](ASN1::AbstractData& to, const ASN1::AbstractData& from) {
            static_cast<T&>(to) = static_cast<const T&>(from);
          },
          [](ASN1::AbstractData& value, Filler& f) {
            generated::fill(typename T::Ref(static_cast<T&>(value)), f);
          }};
}

inline const std::vector<TypeCase>& allTypes() {
#define MESSAGES_CASE(T, module, name, kind, alternatives) \
  typeCase<T>(module, name, kind, alternatives),
  static const std::vector<TypeCase> types = {MESSAGES_TYPES(MESSAGES_CASE)};
#undef MESSAGES_CASE
  return types;
}

// "LGCP::Message"
inline std::string nameOf(const TypeCase& type) {
  return std::string(type.module) + "::" + type.name;
}

}  // namespace generated
