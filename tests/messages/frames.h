// Frames as tables for the message tests: how a value is built, the octets it travels as, and
// what its reader finds in the decoded value through the accessors it uses; values of any type
// with their octets; and the check of an enumeration's name table.
#pragma once

#include "asn1/kinds.h"
#include "asn1/printer.h"

#include "wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace frames {

template <class Message>
struct Frame {
  const char* what;
  std::function<void(Message&)> build;
  const char* hex;
  // Reads the decoded value as its taker does; may be empty.
  std::function<void(const Message&)> read;
};

// Each frame encodes to its octets, and those octets decode to the value it was built from.
template <class Message>
void expectFrames(const std::vector<Frame<Message>>& table) {
  for (const Frame<Message>& frame : table) {
    SCOPED_TRACE(frame.what);
    Message built;
    frame.build(built);
    EXPECT_EQ(wire::encodeHex(built), frame.hex);
    Message decoded;
    if (!wire::decodeHex(frame.hex, decoded)) {
      ADD_FAILURE() << "does not decode: " << frame.hex;
      continue;
    }
    EXPECT_TRUE(decoded == built) << ASN1::asValueNotation(decoded) << "\n"
                                  << ASN1::asValueNotation(built);
    if (frame.read) frame.read(decoded);
  }
}

using Value = std::unique_ptr<ASN1::AbstractData>;

// A value of any type and the octets it travels as.
struct Encoding {
  const char* what;
  std::function<Value()> build;
  const char* hex;
};

// Each value encodes to its octets, and those octets decode to an equal value of its type.
inline void expectEncodings(const std::vector<Encoding>& cases) {
  for (const Encoding& c : cases) {
    SCOPED_TRACE(c.what);
    const Value built = c.build();
    EXPECT_EQ(wire::encodeHex(*built), c.hex);
    const Value decoded(ASN1::AbstractData::create(built->info()));
    ASSERT_TRUE(wire::decodeHex(c.hex, *decoded));
    EXPECT_TRUE(*decoded == *built) << ASN1::asValueNotation(*decoded);
  }
}

// Octets that must not decode as a Message.
template <class Message>
void expectRefused(const std::vector<std::pair<const char*, std::string>>& table) {
  for (const auto& [what, hex] : table) {
    SCOPED_TRACE(what);
    Message decoded;
    EXPECT_FALSE(wire::decodeHex(hex, decoded));
  }
}

// An enumeration's record: its name table (the identifiers in the order given, those of items
// that state their values followed by "=" and the value), its largest value and whether it is
// extensible.
struct NameTable {
  const char* what;
  const ASN1::ENUMERATED::InfoType& record;
  std::vector<std::string> names;
  int maxValue;
  bool extensible;
};

inline void expectNameTables(const std::vector<NameTable>& tables) {
  for (const NameTable& t : tables) {
    SCOPED_TRACE(t.what);
    ASSERT_EQ(t.record.nameCount, t.names.size());
    for (unsigned i = 0; i < t.record.nameCount; ++i) EXPECT_EQ(t.record.names[i], t.names[i]);
    EXPECT_EQ(t.record.maxValue, t.maxValue);
    EXPECT_EQ(t.record.extensible, t.extensible);
  }
}

// An enumeration whose items count up from 0 in the order given: its name table holds the
// bare identifiers, and the largest value is the last item's.
inline void expectPlainEnumeration(const char* what, const ASN1::ENUMERATED::InfoType& record,
                                   const std::vector<std::string>& names, bool extensible) {
  expectNameTables({{what, record, names, static_cast<int>(names.size()) - 1, extensible}});
}

// The names of a SEQUENCE's components or a CHOICE's alternatives, as the records keep them.
inline std::vector<std::string> names(const char* const* table, unsigned count) {
  return std::vector<std::string>(table, table + count);
}

}  // namespace frames
