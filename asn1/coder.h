// The entry points that turn any value into octets and back (printing is asn1/printer.h).
// A CoderEnv selects the encoding rule; encode and decode run that rule's coder. They answer
// true or false and never print or throw (except std::bad_alloc); a failed encode writes
// nothing to the caller's output, a failed decode leaves the value partly filled.
#pragma once

#include "asn1/kinds.h"

#include <loki/AssocVector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace ASN1 {

class Module;

namespace detail {

// Where a finished encoding is copied to: octet by octet through any output iterator, at once
// when the iterator appends to a vector of char.
template <class OutputIterator>
void copyOut(const std::vector<char>& octets, OutputIterator out) {
  std::copy(octets.begin(), octets.end(), out);
}

inline void copyOut(const std::vector<char>& octets,
                    std::back_insert_iterator<std::vector<char>> out) {
  // The iterator keeps its vector in a protected member.
  struct Target : std::back_insert_iterator<std::vector<char>> {
    explicit Target(const std::back_insert_iterator<std::vector<char>>& it)
        : std::back_insert_iterator<std::vector<char>>(it) {}
    std::vector<char>& vector() const { return *container; }
  };
  std::vector<char>& target = Target(out).vector();
  target.insert(target.end(), octets.begin(), octets.end());
}

// The scratch buffer of one encode: the thread's own, kept from one encode to the next so that
// an encode allocates nothing of its own, or a fresh one while the thread's is in use (an encode
// started by an output iterator while it receives another's octets).
class ScratchOctets {
 public:
  ScratchOctets();
  ~ScratchOctets();
  ScratchOctets(const ScratchOctets&) = delete;
  ScratchOctets& operator=(const ScratchOctets&) = delete;
  std::vector<char>& octets() { return *buffer; }

 private:
  std::vector<char> own;
  std::vector<char>* buffer;
  bool leased;
};

}  // namespace detail

// A plain local object of one encode or decode call. Owns nothing but its module registry,
// which starts empty and is neither filled nor read by the coders.
class CoderEnv {
 public:
  enum EncodingRules : std::uint32_t {
    avn = 0,  // ASN.1 value notation text
    ber = 1,  // BER, definite lengths
    per = 2,  // PER, aligned variant
  };

  // Orders module names by the text they point to.
  struct StringListeralCmp {
    using first_argument_type = const char*;
    using second_argument_type = const char*;
    using result_type = bool;
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };
  using ModuleRegistry = Loki::AssocVector<const char*, Module*, StringListeralCmp>;

  // The rule starts as `per`, the one every link uses; callers set it anyway.
  CoderEnv() = default;
  CoderEnv(const CoderEnv&) = delete;
  CoderEnv& operator=(const CoderEnv&) = delete;

  void set_encodingRule(EncodingRules rule) { encodingRule = rule; }
  EncodingRules get_encodingRule() const { return encodingRule; }

  // By the rule; any other rule answers false and writes nothing.
  template <class OutputIterator>
  bool encode(const AbstractData& value, OutputIterator out) const;
  template <class OutputIterator>
  bool encodePER(const AbstractData& value, OutputIterator out) const;
  template <class OutputIterator>
  bool encodeBER(const AbstractData& value, OutputIterator out) const;
  template <class OutputIterator>
  bool encodeAVN(const AbstractData& value, OutputIterator out) const;

  // Fills `value` from [begin, end) by the rule. With `flag` false the decoder is handed this
  // environment, with true none; nothing reads it, so the outcome is the same.
  bool decode(const char* begin, const char* end, AbstractData& value, bool flag);

 private:
  // Each coder writes into a scratch buffer of its own, copied out only on success.
  static bool encodePEROctets(const AbstractData& value, std::vector<char>& octets);
  static bool encodeBEROctets(const AbstractData& value, std::vector<char>& octets);
  static bool encodeAVNText(const AbstractData& value, std::string& text);

  EncodingRules encodingRule = per;
  ModuleRegistry modules;
};

// env->encode(value, out).
template <class OutputIterator>
bool encode(const AbstractData& value, CoderEnv* env, OutputIterator out) {
  return env->encode(value, out);
}

// env->decode(begin, end, value, flag).
inline bool decode(const char* begin, const char* end, CoderEnv* env, AbstractData& value,
                   bool flag) {
  return env->decode(begin, end, value, flag);
}

template <class OutputIterator>
bool CoderEnv::encode(const AbstractData& value, OutputIterator out) const {
  switch (encodingRule) {
    case per:
      return encodePER(value, out);
    case ber:
      return encodeBER(value, out);
    case avn:
      return encodeAVN(value, out);
  }
  return false;
}

template <class OutputIterator>
bool CoderEnv::encodePER(const AbstractData& value, OutputIterator out) const {
  detail::ScratchOctets scratch;
  if (!encodePEROctets(value, scratch.octets())) return false;
  detail::copyOut(scratch.octets(), out);
  return true;
}

template <class OutputIterator>
bool CoderEnv::encodeBER(const AbstractData& value, OutputIterator out) const {
  std::vector<char> octets;
  if (!encodeBEROctets(value, octets)) return false;
  std::copy(octets.begin(), octets.end(), out);
  return true;
}

template <class OutputIterator>
bool CoderEnv::encodeAVN(const AbstractData& value, OutputIterator out) const {
  std::string text;
  if (!encodeAVNText(value, text)) return false;
  std::copy(text.begin(), text.end(), out);
  return true;
}

}  // namespace ASN1
