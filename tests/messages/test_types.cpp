// Every generated type of every module: default values as the records say, deep copies, and an
// aligned PER round trip of a value with every OPTIONAL component and extension addition
// present (every alternative of a CHOICE in turn); and the number of types of each kind per
// module. The fillers and the type table are generated from the schema (test_types.inc).
#include "asn1/printer.h"

#include "fill.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ASN1::AbstractData;
using generated::allTypes;
using generated::nameOf;
using generated::TypeCase;
using generated::Value;
using generated::SEQUENCE;
using generated::CHOICE;
using generated::ENUMERATED;
using generated::STRING;

// Leaves with varied numbers within each type's constraints.
class WireFiller : public generated::Filler {
 public:
  using Filler::Filler;

  // Each call takes the next of nine fixed values, chosen by next() modulo the table size; the
  // table holds zero, -1, both sides of 127/128 and -128/-129, 65536, the int extremes and 7.
  int integer() override {
    static const int values[] = {0, -1, 127, 128, -129, 65536, INT_MIN, INT_MAX, 7};
    return values[next() % (sizeof values / sizeof values[0])];
  }
  // lo, hi and a value between, in turn.
  unsigned range(long long lo, unsigned long long hi) override {
    // Midpoint example: lo 1, hi 10 gives 1 + (10 - 1) / 2 = 5; lo 0, hi 255 gives 127.
    switch (next() % 3) {
      case 0:
        return static_cast<unsigned>(lo);
      case 1:
        return static_cast<unsigned>(hi);
      default:
        return static_cast<unsigned>(lo + static_cast<long long>((hi - lo) / 2));
    }
  }
  bool boolean() override { return next() % 2 == 1; }
  // Unconstrained (0, 0): a few characters of the whole IA5 range; else the shortest and the
  // longest length in turn.
  std::string text(unsigned lo, unsigned hi) override {
    // hi == 0 marks an unconstrained string; the explicit length 4 keeps all four characters,
    // including the control characters 0x01 and 0x7f.
    if (hi == 0) return std::string("a\x01~\x7f", 4);
    // A constrained string is all 'x', of exactly lo or exactly hi characters.
    return std::string(next() % 2 == 0 ? lo : hi, 'x');
  }
  // Zero, the top 7-bit value and an all-ones octet.
  std::vector<char> octets() override { return {'\0', '\x7f', static_cast<char>(0xFF)}; }
  ASN1::OBJECT_IDENTIFIER oid() override {
    ASN1::OBJECT_IDENTIFIER id(&ASN1::OBJECT_IDENTIFIER::theInfo);
    // The arcs are appended in the order listed.
    for (unsigned arc : {1u, 3u, 6u, 1u, 4u, 1u, 20001u}) id.append(arc);
    return id;
  }
};

// Valid only for SEQUENCE types; every caller checks type.kind first.
const ASN1::SEQUENCE::InfoType& sequenceRecord(const TypeCase& type) {
  return *static_cast<const ASN1::SEQUENCE::InfoType*>(type.info);
}

// Every OPTIONAL root component and every extension addition of a SEQUENCE is present.
void expectAllPresent(const ASN1::SEQUENCE& value) {
  const ASN1::SEQUENCE::InfoType& record = *value.info();
  // Optional ids cover the OPTIONAL root components first, then the extension additions, so their
  // total is the bound.
  for (unsigned id = 0; id < record.optionalFieldCount + record.extensionFieldCount; ++id)
    EXPECT_TRUE(value.hasOptionalField(id)) << "optional id " << id;
}

TEST(GeneratedTypes, DefaultValuesFollowTheRecords) {
  for (const TypeCase& type : allTypes()) {
    SCOPED_TRACE(nameOf(type));
    // make() gives a freshly built default value, whose record must be the one in the type table.
    const Value value = type.make();
    EXPECT_EQ(value->info(), type.info);
    switch (type.kind) {
      case SEQUENCE: {
        const auto& sequence = static_cast<const ASN1::SEQUENCE&>(*value);
        const ASN1::SEQUENCE::InfoType& record = sequenceRecord(type);
        for (unsigned i = 0; i < record.rootFieldCount + record.extensionFieldCount; ++i) {
          const AbstractData* field = sequence.getField(i);
          // A root component with fieldIds[i] < 0 has no optional id and is mandatory; OPTIONAL
          // components and extension additions must start out absent (null).
          const bool mandatory = i < record.rootFieldCount && record.fieldIds[i] < 0;
          if (!mandatory) {
            EXPECT_EQ(field, nullptr) << "component " << record.fieldNames[i];
            continue;
          }
          ASSERT_NE(field, nullptr) << "component " << record.fieldNames[i];
          EXPECT_EQ(field->info(), record.fieldInfos[i]) << "component " << record.fieldNames[i];
        }
        // A fresh value has no optional bit set, even for components that exist.
        for (unsigned id = 0; id < record.optionalFieldCount + record.extensionFieldCount; ++id)
          EXPECT_FALSE(sequence.hasOptionalField(id));
        break;
      }
      case CHOICE:
        // A fresh CHOICE has nothing selected (-1), and encoding it must fail.
        EXPECT_EQ(static_cast<const ASN1::CHOICE&>(*value).currentSelection(), -1);
        EXPECT_EQ(wire::encodeHex(*value), "fails");
        break;
      case ENUMERATED:
        // A fresh ENUMERATED holds 0.
        EXPECT_EQ(static_cast<const ASN1::ENUMERATED&>(*value).asInt(), 0);
        break;
      case STRING:
        EXPECT_TRUE(static_cast<const ASN1::AbstractString&>(*value).empty());
        break;
    }
  }
}

TEST(GeneratedTypes, CopiesAreDeepAndEqual) {
  for (const TypeCase& type : allTypes()) {
    SCOPED_TRACE(nameOf(type));
    const Value value = type.make();
    // The filler gets alternatives - 1, which for a CHOICE is its last alternative.
    WireFiller filler(type.alternatives - 1);
    type.fill(*value, filler);

    // The copy through the table, assignment into a fresh value and clone() must each give a value
    // equal to the original.
    const Value copy = type.copy(*value);
    EXPECT_EQ(copy->info(), type.info);
    EXPECT_TRUE(*copy == *value);
    const Value assigned = type.make();
    type.assign(*assigned, *value);
    EXPECT_TRUE(*assigned == *value);
    const Value cloned(value->clone());
    EXPECT_EQ(cloned->info(), type.info);
    EXPECT_TRUE(*cloned == *value);

    if (type.kind == SEQUENCE) {
      const auto& original = static_cast<const ASN1::SEQUENCE&>(*value);
      const auto& copied = static_cast<const ASN1::SEQUENCE&>(*copy);
      const ASN1::SEQUENCE::InfoType& record = sequenceRecord(type);
      for (unsigned i = 0; i < record.rootFieldCount + record.extensionFieldCount; ++i) {
        if (original.getField(i) != nullptr) {
          // Deep copy: each component present in the original must be a separate object in the
          // copy.
          EXPECT_NE(copied.getField(i), original.getField(i)) << record.fieldNames[i];
        }
      }
    } else if (type.kind == CHOICE) {
      // The copy's selected alternative must be a separate object from the original's.
      EXPECT_NE(static_cast<const ASN1::CHOICE&>(*copy).getSelection(),
                static_cast<const ASN1::CHOICE&>(*value).getSelection());
    }
  }
}

TEST(GeneratedTypes, RoundTripWithEveryOptionalPresent) {
  for (const TypeCase& type : allTypes()) {
    // A CHOICE is tried with each alternative in turn; other kinds run once per their alternatives
    // count.
    for (int alternative = 0; alternative < type.alternatives; ++alternative) {
      SCOPED_TRACE(nameOf(type) + " alternative " + std::to_string(alternative));
      const Value value = type.make();
      // -1 tells the filler there is no alternative to select.
      WireFiller filler(type.kind == CHOICE ? alternative : -1);
      type.fill(*value, filler);
      if (type.kind == SEQUENCE) {
        expectAllPresent(static_cast<const ASN1::SEQUENCE&>(*value));
      } else if (type.kind == CHOICE) {
        EXPECT_EQ(static_cast<const ASN1::CHOICE&>(*value).currentSelection(), alternative);
      }
      // The filled value must pass its own constraint check before it is encoded.
      EXPECT_TRUE(value->isValid());

      std::vector<char> octets;
      // A successful encode followed by a decode into a fresh value must give an equal value.
      ASSERT_TRUE(wire::encode(*value, octets));
      const Value decoded = type.make();
      ASSERT_TRUE(wire::decode(octets, *decoded)) << wire::hex(octets);
      EXPECT_TRUE(*decoded == *value) << ASN1::asValueNotation(*value) << "\n"
                                      << ASN1::asValueNotation(*decoded);
      // Re-encoding the decoded value must give the same octets, so that two encodings decoding to
      // equal values are still told apart.
      std::vector<char> again;
      ASSERT_TRUE(wire::encode(*decoded, again));
      EXPECT_EQ(wire::hex(again), wire::hex(octets));

      std::ostringstream text;
      text << *value;
      // Printing must leave the stream without failbit or badbit set.
      EXPECT_TRUE(text.good());
    }
  }
}

// The modules carry exactly these types (other: the one inline IA5String subtype of TERM).
TEST(GeneratedTypes, TypeCountsPerModule) {
  struct Counts {
    // The kinds tallied per module, compared against the expected table below.
    int sequence = 0, choice = 0, enumerated = 0, other = 0;
  };
  std::map<std::string, Counts> counted;
  for (const TypeCase& type : allTypes()) {
    Counts& counts = counted[type.module];
    // Counted by the record's kind, as the runtime sees the type.
    const auto createFn = static_cast<const AbstractData::InfoType*>(type.info)->createFn;
    // The kind comes from the record's createFn, so a type whose runtime create function is none
    // of these three counts as other.
    if (createFn == &ASN1::SEQUENCE::create) ++counts.sequence;
    else if (createFn == &ASN1::CHOICE::create) ++counts.choice;
    else if (createFn == &ASN1::ENUMERATED::create) ++counts.enumerated;
    else ++counts.other;
  }
  // Per module: SEQUENCE, CHOICE, ENUMERATED, other.
  const std::map<std::string, Counts> expected = {
      {"LGCP", {63, 24, 19, 0}}, {"TERM", {84, 39, 31, 1}}, {"ACP", {21, 7, 14, 0}},
      {"MON", {11, 7, 1, 0}},    {"HSP", {11, 4, 6, 0}},    {"BASE", {1, 0, 2, 0}},
      {"ROZURO", {92, 20, 33, 0}}, {"MEDIA", {3, 7, 1, 0}}, {"CCP", {1, 1, 0, 0}},
  };
  for (const auto& [module, counts] : expected) {
    SCOPED_TRACE(module);
    // operator[] inserts zero counts for an expected module that has no types, so that module
    // fails on its counts; after this loop counted holds every expected module.
    const Counts& got = counted[module];
    EXPECT_EQ(got.sequence, counts.sequence);
    EXPECT_EQ(got.choice, counts.choice);
    EXPECT_EQ(got.enumerated, counts.enumerated);
    EXPECT_EQ(got.other, counts.other);
  }
  // Because of those insertions, the sizes match only when no module outside the expected table
  // was counted.
  EXPECT_EQ(counted.size(), expected.size());
}

}  // namespace
