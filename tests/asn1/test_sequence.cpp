// SEQUENCE: construction from the record, the optional and extension bitmaps, deep copy,
// comparison and the field accessors.
#include "asn1/kinds.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ASN1;

namespace {

using Octets = std::vector<unsigned char>;

// Bit 0 is the top bit of byte 0, so resize(9) needs two bytes and bit 8 is 0x80 in byte 1; set(3)
// then adds 0x10 to give 0x90. Reading past the size, even on an empty map, gives false.
TEST(BitMap, BitsAreMostSignificantFirst) {
  SEQUENCE::BitMap map;
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map[0]);
  map.resize(9);
  EXPECT_EQ(map.getData(), (Octets{0, 0}));
  map.set(0);
  EXPECT_EQ(map.getData(), (Octets{0x80, 0}));
  map.set(8);
  EXPECT_EQ(map.getData(), (Octets{0x80, 0x80}));
  // set and clear past the size neither grow the map nor change any byte.
  map.set(9);  // beyond the size: ignored
  map.clear(9);
  EXPECT_EQ(map.getData(), (Octets{0x80, 0x80}));
  EXPECT_FALSE(map[9]);
  EXPECT_TRUE(map[0]);
  EXPECT_TRUE(map[8]);
  map.set(3);
  EXPECT_EQ(map.getData()[0], 0x90);
  map.clear(0);
  EXPECT_EQ(map.getData()[0], 0x10);
}

TEST(BitMap, ShrinkingForgetsTheBitsPastTheNewSize) {
  SEQUENCE::BitMap map;
  map.resize(12);
  for (unsigned i : {1u, 5u, 10u}) map.set(i);
  // Only bits 0 to 2 survive; bit 1 is 0x40, and bits 5 and 10 are dropped, so growing again
  // brings zeros.
  map.resize(3);
  EXPECT_EQ(map.getData(), (Octets{0x40}));
  map.resize(12);  // growing again brings back no old bit
  EXPECT_EQ(map.getData(), (Octets{0x40, 0x00}));
  EXPECT_FALSE(map[5]);
  EXPECT_FALSE(map[10]);

  SEQUENCE::BitMap other;
  other.resize(1);
  other.set(0);
  // swap exchanges both sizes and bits.
  map.swap(other);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(map[0]);
  EXPECT_EQ(other.size(), 12u);
  EXPECT_TRUE(other[1]);
}

// A new value allocates only the mandatory fields: the two OPTIONAL fields are null, and the pdu
// CHOICE is made from its record with nothing selected. The optional bitmap has one bit per
// OPTIONAL root field, here two.
TEST(Sequence, NewValueHoldsExactlyItsMandatoryFields) {
  SEQUENCE message(&records::Message);
  EXPECT_EQ(message.getField(0), nullptr);
  EXPECT_EQ(message.getField(1), nullptr);
  ASSERT_NE(message.getField(2), nullptr);
  const CHOICE* pdu = dynamic_cast<const CHOICE*>(message.getField(2));
  ASSERT_NE(pdu, nullptr);
  EXPECT_EQ(pdu->info(), &records::PDU);
  EXPECT_EQ(pdu->currentSelection(), -1);
  EXPECT_FALSE(message.hasOptionalField(0));
  EXPECT_FALSE(message.hasOptionalField(1));
  EXPECT_EQ(message.getOptionalMap().size(), 2u);
  EXPECT_EQ(message.getExtensionMap().size(), 0u);
  EXPECT_EQ(message.getField(3), nullptr);  // beyond the fields
  EXPECT_FALSE(message.extendable());
}

TEST(Sequence, IncludeAndRemoveAnOptionalField) {
  SEQUENCE message(&records::Message);
  // The first argument is the presence bit and the second the field index; the field is made from
  // its own record and its bit is set.
  AbstractData* slot = message.includeOptionalField(1, 1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot, message.getField(1));
  ASSERT_NE(dynamic_cast<INTEGER*>(slot), nullptr);
  EXPECT_EQ(slot->info(), &records::Int0to1023);
  EXPECT_TRUE(message.hasOptionalField(1));
  EXPECT_FALSE(message.hasOptionalField(0));
  static_cast<INTEGER&>(*slot) = 5;

  // Including again returns the existing object and keeps its value.
  EXPECT_EQ(message.includeOptionalField(1, 1), slot);  // the same object, value kept
  EXPECT_EQ(static_cast<INTEGER&>(*slot).getValue(), 5);

  // Removing clears only the bit; the object is kept and is reused by a later include, so equality
  // ignores the objects of absent fields.
  message.removeOptionalField(1);
  EXPECT_FALSE(message.hasOptionalField(1));
  EXPECT_EQ(message.getField(1), slot);  // still allocated
  EXPECT_TRUE(message == SEQUENCE(&records::Message));

  EXPECT_EQ(message.includeOptionalField(1, 1), slot);
  EXPECT_EQ(static_cast<INTEGER&>(*slot).getValue(), 5);
  // A bit past both bitmaps is ignored.
  message.removeOptionalField(7);  // beyond both bitmaps: ignored
  EXPECT_TRUE(message.hasOptionalField(1));
}

TEST(Sequence, ExtensionFieldGrowsTheExtensionBitmap) {
  SEQUENCE number(&records::NumberType);
  EXPECT_NE(number.getField(0), nullptr);
  EXPECT_NE(number.getField(1), nullptr);
  EXPECT_EQ(number.getField(2), nullptr);
  EXPECT_EQ(number.getExtensionMap().size(), 0u);
  EXPECT_FALSE(number.hasOptionalField(0));

  // With no OPTIONAL root fields, presence bit 0 is extension bit 0, and including it grows the
  // extension map to one bit.
  AbstractData* screening = number.includeOptionalField(0, 2);
  ASSERT_NE(dynamic_cast<BOOLEAN*>(screening), nullptr);
  EXPECT_EQ(number.getExtensionMap().size(), 1u);
  EXPECT_TRUE(number.hasOptionalField(0));

  // Removal keeps the extension map's size and the field's object, clearing only the bit.
  number.removeOptionalField(0);
  EXPECT_EQ(number.getExtensionMap().size(), 1u);
  EXPECT_FALSE(number.getExtensionMap()[0]);
  EXPECT_FALSE(number.hasOptionalField(0));
  EXPECT_EQ(number.getField(2), screening);
}

TEST(Sequence, LaterExtensionGrowsTheBitmapToItsBit) {
  SEQUENCE value(&records::Ext2);
  // Presence bits count the optional bits first, so bit 2 here is extension bit 1; the map grows
  // to two bits, leaving bit 1 for field 2 clear and field 2 unmade.
  value.includeOptionalField(2, 3);  // y: extension bit 1
  EXPECT_EQ(value.getExtensionMap().size(), 2u);
  EXPECT_FALSE(value.hasOptionalField(1));
  EXPECT_TRUE(value.hasOptionalField(2));
  EXPECT_EQ(value.getField(2), nullptr);
  EXPECT_NE(value.getField(3), nullptr);
}

TEST(Sequence, DefaultExtensionsArePresentInANewValue) {
  // A new value already has a two-bit extension map with bit 1 set and field 2 made, while field 1
  // stays absent.
  SEQUENCE value(&records::Defaults);
  EXPECT_EQ(value.getExtensionMap().size(), 2u);
  EXPECT_FALSE(value.hasOptionalField(0));
  EXPECT_TRUE(value.hasOptionalField(1));
  EXPECT_EQ(value.getField(1), nullptr);
  EXPECT_NE(dynamic_cast<const BOOLEAN*>(value.getField(2)), nullptr);
}

TEST(Sequence, CloneIsDeepAndCarriesTheRecord) {
  SEQUENCE original(&records::Message);
  static_cast<INTEGER&>(*original.includeOptionalField(0, 0)) = 42;
  CHOICE& pdu = static_cast<CHOICE&>(*original.getField(2));
  ASSERT_TRUE(pdu.select(0));

  // clone returns a plain SEQUENCE with the same record and newly made field objects, so changing
  // the copy leaves the original as it was.
  std::unique_ptr<SEQUENCE> copy(original.clone());
  EXPECT_EQ(typeid(*copy), typeid(SEQUENCE));
  EXPECT_EQ(copy->info(), &records::Message);
  EXPECT_TRUE(*copy == original);
  EXPECT_NE(copy->getField(0), original.getField(0));
  EXPECT_NE(copy->getField(2), original.getField(2));
  EXPECT_TRUE(copy->hasOptionalField(0));

  static_cast<INTEGER&>(*copy->getField(0)) = 43;
  EXPECT_EQ(static_cast<INTEGER&>(*original.getField(0)).getValue(), 42);
  EXPECT_TRUE(*copy != original);
}

TEST(Sequence, CopyKeepsTheObjectsOfRemovedFields) {
  SEQUENCE original(&records::Message);
  static_cast<INTEGER&>(*original.includeOptionalField(1, 1)) = 9;
  original.removeOptionalField(1);
  // The copy constructor also copies the objects of removed fields, with their values and with
  // their bits still clear.
  SEQUENCE copy(original);
  ASSERT_NE(copy.getField(1), nullptr);
  EXPECT_FALSE(copy.hasOptionalField(1));
  EXPECT_EQ(static_cast<const INTEGER&>(*copy.getField(1)).getValue(), 9);
}

TEST(Sequence, AssignmentReplacesFieldsAndKeepsTheRecord) {
  SEQUENCE source(&records::Ext2);
  static_cast<INTEGER&>(*source.getField(0)) = 1;
  source.includeOptionalField(2, 3);
  SEQUENCE target(&records::Ext2);
  target.includeOptionalField(0, 1);
  // Assignment takes the source's bitmaps and fields, dropping the target's own include of field
  // 1.
  target = source;
  EXPECT_TRUE(target == source);
  EXPECT_FALSE(target.hasOptionalField(0));
  EXPECT_EQ(target.getField(1), nullptr);
  EXPECT_EQ(target.getExtensionMap().size(), 2u);
  EXPECT_NE(target.getField(3), source.getField(3));

  const AbstractData* field = target.getField(0);
  SEQUENCE& self = target;
  // Even self-assignment replaces each field object by a copy, so old field pointers become stale
  // while the values stay equal.
  target = self;
  EXPECT_TRUE(target == source);
  EXPECT_NE(target.getField(0), nullptr);
  EXPECT_NE(target.getField(0), field);  // assignment replaces the objects by copies
}

TEST(Sequence, SwapExchangesFieldsAndBitmaps) {
  SEQUENCE a(&records::Message), b(&records::Message);
  AbstractData* seq = a.includeOptionalField(0, 0);
  a.swap(b);
  EXPECT_FALSE(a.hasOptionalField(0));
  EXPECT_EQ(a.getField(0), nullptr);
  EXPECT_TRUE(b.hasOptionalField(0));
  EXPECT_EQ(b.getField(0), seq);
}

// Presence decides first: a present optional field ranks above an absent one; equal presence falls
// through to field values, where 0 < 3.
TEST(Sequence, CompareByPresenceThenByField) {
  SEQUENCE a(&records::Message), b(&records::Message);
  EXPECT_EQ(a.compare(b), 0);
  a.includeOptionalField(0, 0);
  EXPECT_EQ(a.compare(b), 1);
  EXPECT_EQ(b.compare(a), -1);
  b.includeOptionalField(0, 0);
  EXPECT_EQ(a.compare(b), 0);
  static_cast<INTEGER&>(*b.getField(0)) = 3;
  EXPECT_LT(a.compare(b), 0);
  // An absent field's object does not count.
  a.removeOptionalField(0);
  b.removeOptionalField(0);
  EXPECT_EQ(a.compare(b), 0);
  // A mandatory field always counts.
  static_cast<CHOICE&>(*a.getField(2)).select(2);
  EXPECT_NE(a.compare(b), 0);
}

TEST(Sequence, CompareSeesEachPresentExtension) {
  // Values differing only in the first, or only in the second, of two present extensions.
  for (unsigned differing : {2u, 3u}) {
    SEQUENCE a(&records::Ext2), b(&records::Ext2);
    for (SEQUENCE* value : {&a, &b}) {
      value->includeOptionalField(1, 2);
      value->includeOptionalField(2, 3);
    }
    EXPECT_TRUE(a == b);
    static_cast<INTEGER&>(*b.getField(differing)) = 1;
    EXPECT_TRUE(a != b) << "field " << differing;
  }
  // Present in one only; and a removed extension equals one never included.
  SEQUENCE a(&records::Ext2), b(&records::Ext2);
  // An extension present in only one value makes that value larger; once removed it compares equal
  // to one never included.
  a.includeOptionalField(2, 3);
  EXPECT_EQ(a.compare(b), 1);
  a.removeOptionalField(2);
  EXPECT_EQ(a.compare(b), 0);
}

TEST(Sequence, NamesAndTags) {
  SEQUENCE message(&records::Message);
  EXPECT_STREQ(message.getFieldName(0), "seq");
  EXPECT_STREQ(message.getFieldName(2), "pdu");
  EXPECT_EQ(message.getFieldName(3), nullptr);
  // Indexes outside the fields, including negative ones, give null rather than a name.
  EXPECT_EQ(message.getFieldName(-1), nullptr);
  EXPECT_EQ(message.tagMode(), 0);
  EXPECT_EQ(message.getFieldTag(2), 0x800002u);

  SEQUENCE tagged(&records::Ext2);
  EXPECT_EQ(tagged.tagMode(), 1);
  EXPECT_EQ(tagged.getFieldTag(3), 0x800008u);
  // A field index past the fields gives tag 0.
  EXPECT_EQ(tagged.getFieldTag(4), 0u);

  SEQUENCE own(&records::Defaults);
  EXPECT_EQ(own.tagMode(), 2);
  EXPECT_EQ(own.getFieldTag(0), 1u);  // BOOLEAN
  EXPECT_EQ(own.getFieldTag(1), 2u);  // INTEGER
  EXPECT_STREQ(own.getFieldName(2), "y");
}

TEST(Sequence, EmptyRecord) {
  SEQUENCE empty(&records::Empty);
  EXPECT_EQ(empty.getField(0), nullptr);
  EXPECT_EQ(empty.getFieldName(0), nullptr);
  EXPECT_FALSE(empty.hasOptionalField(0));
  // With no field to make, the include returns null, yet the extension bitmap still grows by one
  // bit.
  EXPECT_EQ(empty.includeOptionalField(0, 0), nullptr);  // no slot: only the bit grows
  EXPECT_EQ(empty.getExtensionMap().size(), 1u);
  // Additions beyond the known ones take no part in the comparison.
  EXPECT_TRUE(SEQUENCE(&records::Empty) == empty);
}

}  // namespace
