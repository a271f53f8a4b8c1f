// Open types: value and octets owned, deep copy, comparison; the type-constrained form.
#include "asn1/kinds.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ASN1;

namespace {

// Builds an open value with no value object and the given octets, passing a heap buffer to grab;
// the tests here hand every buffer over this way and never free one themselves.
std::unique_ptr<OpenData> withOctets(std::vector<char> octets) {
  std::unique_ptr<OpenData> value(new OpenData(nullptr, &OpenData::theInfo));
  value->grab(new std::vector<char>(std::move(octets)));
  return value;
}

// A fresh value made through the generic factory from the open record holds neither a decoded
// value object nor octets, and both getters answer null.
TEST(OpenData, NewValueIsEmpty) {
  std::unique_ptr<AbstractData> created(AbstractData::create(&OpenData::theInfo));
  OpenData& open = dynamic_cast<OpenData&>(*created);
  EXPECT_TRUE(open.isEmpty());
  EXPECT_FALSE(open.has_data());
  EXPECT_FALSE(open.has_buf());
  EXPECT_EQ(open.get_data(), nullptr);
  EXPECT_EQ(open.get_buf(), nullptr);
}

TEST(OpenData, Compare) {
  OpenData emptyA(nullptr, &OpenData::theInfo), emptyB(nullptr, &OpenData::theInfo);
  // Two open values that hold nothing compare as 0; octets alone against an empty value give -1
  // whichever side calls, so neither ranks above the other.
  EXPECT_EQ(emptyA.compare(emptyB), 0);

  auto octets = withOctets({'\x01'});
  EXPECT_EQ(octets->compare(emptyA), -1);
  EXPECT_EQ(emptyA.compare(*octets), -1);  // neither side has a value: -1 from either
  EXPECT_TRUE(*octets != emptyA);

  // A side holding a value object compares 1 against a side without one, whether that side is
  // empty or holds only octets.
  OpenData number(new INTEGER(4, &INTEGER::theInfo), &OpenData::theInfo);
  EXPECT_EQ(number.compare(emptyA), 1);
  EXPECT_EQ(number.compare(*octets), 1);
  OpenData other(new INTEGER(6, &INTEGER::theInfo), &OpenData::theInfo);
  // When both sides hold value objects, the held INTEGERs decide, so 4 against 6 is negative.
  EXPECT_LT(number.compare(other), 0);

  // Octets compare as unsigned values, shorter prefix first.
  EXPECT_GT(withOctets({'\x80'})->compare(*withOctets({'\x7F'})), 0);
  // 'a' is a prefix of "ab", so the shorter buffer sorts first and gives -1.
  EXPECT_EQ(withOctets({'a'})->compare(*withOctets({'a', 'b'})), -1);
  EXPECT_EQ(withOctets({'a', 'b'})->compare(*withOctets({'a', 'b'})), 0);
}

TEST(OpenData, GrabReplacesTheOctets) {
  OpenData open(nullptr, &OpenData::theInfo);
  std::vector<char>* first = new std::vector<char>{'x'};
  open.grab(first);
  EXPECT_EQ(open.get_buf(), first);
  // Grabbing the pointer already held leaves that buffer in place, so its single octet is still
  // there to read.
  open.grab(first);  // the same buffer again stays
  EXPECT_EQ(open.get_buf()->size(), 1u);
  open.grab(new std::vector<char>{'y', 'z'});
  EXPECT_EQ(open.get_buf()->size(), 2u);
  // A null pointer leaves the value with no octets at all.
  open.grab(nullptr);
  EXPECT_FALSE(open.has_buf());
}

TEST(OpenData, CopyIsDeep) {
  OpenData original(new INTEGER(4, &INTEGER::theInfo), &OpenData::theInfo);
  original.grab(new std::vector<char>{'\x01', '\x04'});
  // Copy construction duplicates both the value object and the octet buffer: the pointers differ
  // while the contents and the comparison stay equal.
  OpenData copy(original);
  EXPECT_TRUE(copy == original);
  ASSERT_TRUE(copy.has_data());
  ASSERT_TRUE(copy.has_buf());
  EXPECT_NE(copy.get_data(), original.get_data());
  EXPECT_NE(copy.get_buf(), original.get_buf());
  EXPECT_EQ(*copy.get_buf(), *original.get_buf());

  OpenData target(nullptr, &OpenData::theInfo);
  target = original;
  EXPECT_TRUE(target == original);
  OpenData empty(nullptr, &OpenData::theInfo);
  // swap exchanges the contents, so target ends empty and the empty value now holds what original
  // held.
  target.swap(empty);
  EXPECT_TRUE(target.isEmpty());
  EXPECT_TRUE(empty == original);
}

TEST(TypeConstrainedOpenData, CreatedHoldingItsType) {
  // Creating from the type-constrained record puts a value object built from that record's
  // typeInfo in place at once, with no octets yet.
  std::unique_ptr<AbstractData> created(AbstractData::create(&records::OpenInt0to7));
  auto& open = dynamic_cast<TypeConstrainedOpenData&>(*created);
  ASSERT_TRUE(open.has_data());
  EXPECT_EQ(open.get_data()->info(), &records::Int0to7);
  EXPECT_FALSE(open.has_buf());
  EXPECT_EQ(open.info()->typeInfo, &records::Int0to7);

  // A clone keeps the derived kind and the same record, not only the base open kind.
  std::unique_ptr<AbstractData> copy(created->clone());
  EXPECT_NE(dynamic_cast<TypeConstrainedOpenData*>(copy.get()), nullptr);
  EXPECT_EQ(copy->info(), &records::OpenInt0to7);
  EXPECT_TRUE(*copy == *created);
}

}  // namespace
