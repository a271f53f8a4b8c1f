// Small helpers of the PER coder tests: building values from records and writing octets in hex.
#pragma once

#include "asn1/per.h"

#include "per_records.h"
#include "tests/support/hex_octets.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace records {

using Value = std::unique_ptr<AbstractData>;
using Make = std::function<Value()>;

using testsupport::hex;
using testsupport::octets;

// The encoding in hex, or "fails".
inline std::string encodeHex(const AbstractData& value) {
  std::vector<char> out;
  PEREncoder encoder(out);
  if (!value.accept(encoder)) return "fails";
  return hex(out);
}

inline Value make(const void* info) { return Value(AbstractData::create(info)); }

inline Value integer(const void* info, int v) { return Value(new INTEGER(v, info)); }

inline Value enumerated(const void* info, int v) {
  Value value = make(info);
  static_cast<ENUMERATED&>(*value).setFromInt(v);
  return value;
}

inline Value octetString(const void* info, const std::vector<char>& data) {
  return Value(new OCTET_STRING(data, info));
}

inline Value string(const void* info, const std::string& text) {
  return Value(new AbstractString(info, text));
}

// A CHOICE of `info` with alternative `index` selected and filled by `fill`.
inline Value choice(const void* info, int index,
                    const std::function<void(AbstractData&)>& fill = nullptr) {
  Value value = make(info);
  CHOICE& c = static_cast<CHOICE&>(*value);
  c.select(index);
  if (fill && c.getSelection()) fill(*c.getSelection());
  return value;
}

inline void setInt(AbstractData& value, int v) { static_cast<INTEGER&>(value).setValue(v); }

// Message { seq 5, slot 3, pdu signal NULL }
inline Value signalMessage() {
  Value value = make(&Message);
  SEQUENCE& s = static_cast<SEQUENCE&>(*value);
  setInt(*s.includeOptionalField(0, 0), 5);
  setInt(*s.includeOptionalField(1, 1), 3);
  static_cast<CHOICE&>(*s.getField(2)).select(2);
  return value;
}

// The rows of an example table whose octets decode back to an equal value. The others
// (`decodesBack` false) decode to another value by design and are checked when encoding only.
template <typename Rows>
auto decodingBack(const Rows& rows) {
  std::vector<std::decay_t<decltype(*std::begin(rows))>> kept;
  for (const auto& row : rows) {
    if (row.decodesBack) kept.push_back(row);
  }
  return kept;
}

}  // namespace records
