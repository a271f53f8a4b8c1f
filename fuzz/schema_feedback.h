// Schema coverage as extra fuzzer feedback. Besides the code's own edges, libFuzzer counts the
// bytes of the "__libfuzzer_extra_counters" section; we give one counter to every constructed
// and enumerated type reached from the root records, one to every alternative of each CHOICE
// and one to every OPTIONAL component and extension addition of each SEQUENCE. After a value
// decodes, a walk over it bumps the counters of the types, alternatives and components it
// holds, so an input that reaches a new part of the schema counts as new even when the same
// code decoded it. Counters are numbered once, from the info records alone.
//
// One translation unit per fuzz target includes this header.
#pragma once

#include "asn1/kinds.h"
#include "asn1/visitor.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace schemafeedback {

constexpr std::size_t CounterCount = 1u << 14;

// Read by libFuzzer after every input; nothing else reads them.
__attribute__((used, section("__libfuzzer_extra_counters"))) static std::uint8_t
    counters[CounterCount];

enum class Kind { Sequence, Choice, List, Enumerated, Other };

inline Kind kindOf(const void* info) {
  const ASN1::CreateFn create = static_cast<const ASN1::AbstractData::InfoType*>(info)->createFn;
  if (create == &ASN1::SEQUENCE::create) return Kind::Sequence;
  if (create == &ASN1::CHOICE::create) return Kind::Choice;
  if (create == &ASN1::SEQUENCE_OF_Base::create) return Kind::List;
  if (create == &ASN1::ENUMERATED::create) return Kind::Enumerated;
  return Kind::Other;
}

// The first counter of every type reached from the roots. A SEQUENCE type's counter is followed
// by one per optional id (root OPTIONAL components, then extension additions); a CHOICE type's
// by one per known alternative; lists and enumerations have the one. Types of other kinds
// (integers, strings, NULL) are shared records and get none.
class Numbering {
 public:
  explicit Numbering(std::initializer_list<const void*> roots) {
    for (const void* root : roots) add(root);
    if (next_ > CounterCount) {
      std::fprintf(stderr, "schema feedback: %zu counters needed, %zu available\n", next_,
                   CounterCount);
      std::abort();
    }
  }

  // The first counter of the type of this record; -1 when it has none.
  long first(const void* info) const {
    const auto found = first_.find(info);
    return found == first_.end() ? -1 : static_cast<long>(found->second);
  }
  std::size_t size() const { return next_; }

 private:
  // Iterative, so that a deep schema cannot overflow the stack.
  void add(const void* root) {
    std::vector<const void*> pending{root};
    while (!pending.empty()) {
      const void* info = pending.back();
      pending.pop_back();
      if (info == nullptr || first_.count(info) != 0) continue;
      switch (kindOf(info)) {
        case Kind::Sequence: {
          const auto* record = static_cast<const ASN1::SEQUENCE::InfoType*>(info);
          first_[info] = next_;
          next_ += 1 + record->optionalFieldCount + record->extensionFieldCount;
          for (unsigned i = 0; i < record->rootFieldCount + record->extensionFieldCount; ++i)
            pending.push_back(record->fieldInfos[i]);
          break;
        }
        case Kind::Choice: {
          const auto* record = static_cast<const ASN1::CHOICE::InfoType*>(info);
          first_[info] = next_;
          next_ += 1 + record->knownSelectionCount;
          for (unsigned i = 0; i < record->knownSelectionCount; ++i)
            pending.push_back(record->selectionInfos[i]);
          break;
        }
        case Kind::List:
          first_[info] = next_++;
          pending.push_back(
              static_cast<const ASN1::SEQUENCE_OF_Base::InfoType*>(info)->elementInfo);
          break;
        case Kind::Enumerated:
          first_[info] = next_++;
          break;
        case Kind::Other:
          break;
      }
    }
  }

  std::unordered_map<const void*, std::size_t> first_;
  std::size_t next_ = 0;
};

// Bumps the counters of one decoded value. Bounded: at most MaximumDepth levels and
// MaximumNodes values are looked at, whatever the value holds.
class Walk : public ASN1::ConstVisitor {
 public:
  static constexpr unsigned MaximumDepth = 64;
  static constexpr unsigned MaximumNodes = 8192;

  explicit Walk(const Numbering& numbering) : numbering_(numbering) {}

  void run(const ASN1::AbstractData& value) { enter(value); }

 protected:
  bool do_visit(const ASN1::ENUMERATED& value) override {
    bump(numbering_.first(value.info()));
    return true;
  }
  bool do_visit(const ASN1::CHOICE& value) override {
    const long first = numbering_.first(value.info());
    bump(first);
    const int selection = value.currentSelection();
    if (first >= 0 && selection >= 0 &&
        static_cast<unsigned>(selection) < value.info()->knownSelectionCount)
      bump(first + 1 + selection);
    if (const ASN1::AbstractData* alternative = value.getSelection()) enter(*alternative);
    return true;
  }
  bool do_visit(const ASN1::SEQUENCE_OF_Base& value) override {
    bump(numbering_.first(value.info()));
    for (const auto& element : value) {
      if (!enter(*element)) break;
    }
    return true;
  }
  bool preVisitExtensionRoots(const ASN1::SEQUENCE& value) override {
    const long first = numbering_.first(value.info());
    bump(first);
    if (first >= 0) {
      const ASN1::SEQUENCE::InfoType* record = value.info();
      for (unsigned id = 0; id < record->optionalFieldCount + record->extensionFieldCount; ++id) {
        if (value.hasOptionalField(id)) bump(first + 1 + id);
      }
    }
    return true;
  }
  bool visitExtensionRoot(const ASN1::SEQUENCE& value, int index) override {
    return field(value, index);
  }
  bool visitKnownExtension(const ASN1::SEQUENCE& value, int index) override {
    return field(value, index);
  }

 private:
  static void bump(long counter) {
    if (counter < 0 || static_cast<std::size_t>(counter) >= CounterCount) return;
    if (counters[counter] != 0xFF) ++counters[counter];
  }

  // False once the budget is spent: the walk then stops everywhere.
  bool enter(const ASN1::AbstractData& value) {
    if (depth_ >= MaximumDepth || nodes_ >= MaximumNodes) return false;
    ++depth_;
    ++nodes_;
    value.accept(*this);
    --depth_;
    return nodes_ < MaximumNodes;
  }
  bool field(const ASN1::SEQUENCE& value, int index) {
    const ASN1::AbstractData* f = value.getField(static_cast<unsigned>(index));
    return f == nullptr || enter(*f);
  }

  const Numbering& numbering_;
  unsigned depth_ = 0;
  unsigned nodes_ = 0;
};

}  // namespace schemafeedback
