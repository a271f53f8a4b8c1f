// SEQUENCE OF: elements from elementInfo, ownership on every change, deep copy, comparison.
#include "asn1/kinds.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ASN1;

namespace {

// Reads each element as INTEGER through static_cast, so it suits only lists of integers.
std::vector<int> values(const SEQUENCE_OF_Base& list) {
  std::vector<int> result;
  for (const auto& element : list) result.push_back(static_cast<const INTEGER&>(*element).getValue());
  return result;
}

// Hands each newly allocated INTEGER to push_back; nothing here deletes them, so the list is left
// to own them.
void fill(SEQUENCE_OF_Base& list, std::initializer_list<int> numbers) {
  for (int n : numbers) list.push_back(new INTEGER(n, &INTEGER::theInfo));
}

TEST(SequenceOf, NewListIsEmptyAndCarriesItsRecord) {
  // A list is made through its record: empty even though the record's lower limit is 1, with tag,
  // constraint and limits read from the record.
  std::unique_ptr<AbstractData> created(AbstractData::create(&records::SmallIntegerSet));
  SEQUENCE_OF_Base& list = dynamic_cast<SEQUENCE_OF_Base&>(*created);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.size(), 0u);
  EXPECT_EQ(list.getTag(), 17u);
  EXPECT_EQ(list.getConstraintType(), Bounded);
  EXPECT_EQ(list.getLowerLimit(), 1);
  EXPECT_EQ(list.getUpperLimit(), 4u);
}

TEST(SequenceOf, ResizeMakesAndDeletesElements) {
  SEQUENCE_OF_Base list(&records::MessageList);
  // Growing makes each new element from the element record, so every Message already has its
  // mandatory pdu.
  list.resize(3);
  ASSERT_EQ(list.size(), 3u);
  for (const auto& element : list) {
    const SEQUENCE* message = dynamic_cast<const SEQUENCE*>(element.get());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->info(), &records::Message);
    EXPECT_NE(message->getField(2), nullptr);  // made from its record, mandatory field and all
  }
  const AbstractData* first = list.begin()->get();
  // Shrinking keeps the leading elements as the same objects; resizing to the current size changes
  // nothing.
  list.resize(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin()->get(), first);
  list.resize(1);
  EXPECT_EQ(list.size(), 1u);
  list.resize(0);
  EXPECT_TRUE(list.empty());
}

TEST(SequenceOf, ResizeStopsWhenTheElementRecordCannotMakeValues) {
  // An element record without a create function makes no values, so resize adds nothing rather
  // than null elements.
  static constexpr AbstractData::InfoType incomplete = {nullptr, 2};
  static constexpr SEQUENCE_OF_Base::InfoType broken = {
      {{&SEQUENCE_OF_Base::create, 16}, Unconstrained, 0, 0xFFFFFFFFu}, &incomplete};
  SEQUENCE_OF_Base list(&broken);
  list.resize(2);
  EXPECT_EQ(list.size(), 0u);  // never a null element
  EXPECT_EQ(list.createElement(), nullptr);
}

TEST(SequenceOf, PushBackTakesOwnershipAndIgnoresNull) {
  SEQUENCE_OF_Base list(&records::IntegerList);
  fill(list, {1, 2});
  // A null pointer is not added.
  list.push_back(nullptr);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2}));
}

TEST(SequenceOf, InsertClones) {
  SEQUENCE_OF_Base list(&records::IntegerList);
  fill(list, {1, 2});
  INTEGER seven(7, &INTEGER::theInfo);
  // Each inserted element is a clone, so the later change to seven does not reach the list, and a
  // count of zero inserts nothing.
  list.insert(list.begin() + 1, 2, seven);
  EXPECT_EQ(values(list), (std::vector<int>{1, 7, 7, 2}));
  seven = 8;
  EXPECT_EQ(values(list), (std::vector<int>{1, 7, 7, 2}));
  list.insert(list.end(), 0, seven);
  EXPECT_EQ(list.size(), 4u);

  SEQUENCE_OF_Base other(&records::IntegerList);
  fill(other, {5, 6});
  list.insert(list.begin(), other.begin(), other.end());
  EXPECT_EQ(values(list), (std::vector<int>{5, 6, 1, 7, 7, 2}));
  EXPECT_NE(list.begin()->get(), other.begin()->get());

  // A range of the list itself, inserted into it (the list grows on the way).
  const SEQUENCE_OF_Base& self = list;
  // Copying a range of the list into itself still yields the first three values, 5, 6 and 1,
  // though the list grows while inserting.
  list.insert(list.end(), self.begin(), self.begin() + 3);
  EXPECT_EQ(values(list), (std::vector<int>{5, 6, 1, 7, 7, 2, 5, 6, 1}));
}

TEST(SequenceOf, EraseAndClearDelete) {
  SEQUENCE_OF_Base list(&records::IntegerList);
  fill(list, {1, 2, 3, 4});
  // erase returns the position after the erased range, here the element 4, or end() when the range
  // reached the end.
  auto next = list.erase(list.begin() + 1, list.begin() + 3);
  ASSERT_NE(next, list.end());
  EXPECT_EQ(static_cast<INTEGER&>(**next).getValue(), 4);
  EXPECT_EQ(values(list), (std::vector<int>{1, 4}));
  next = list.erase(list.begin() + 1, list.end());
  EXPECT_EQ(next, list.end());
  list.clear();
  EXPECT_TRUE(list.empty());
}

TEST(SequenceOf, AssignmentReplacesEveryElementByAClone) {
  SEQUENCE_OF_Base source(&records::IntegerList), target(&records::SmallIntegerSet);
  fill(source, {1, 2});
  fill(target, {9, 9, 9});
  // The target gets clones of the source's elements but keeps its own record, and the record's
  // size limit of 1 to 4 is not checked here.
  target = source;
  EXPECT_EQ(values(target), (std::vector<int>{1, 2}));
  EXPECT_EQ(target.info(), &records::SmallIntegerSet);
  EXPECT_NE(target.begin()->get(), source.begin()->get());
  static_cast<INTEGER&>(**target.begin()) = 5;
  EXPECT_EQ(values(source), (std::vector<int>{1, 2}));

  SEQUENCE_OF_Base& self = target;
  // Self-assignment keeps the values, including the 5 set through the target.
  target = self;
  EXPECT_EQ(values(target), (std::vector<int>{5, 2}));

  SEQUENCE_OF_Base copy(source);
  EXPECT_TRUE(copy == source);
  std::unique_ptr<SEQUENCE_OF_Base> clone(source.clone());
  EXPECT_EQ(clone->info(), &records::IntegerList);
  EXPECT_TRUE(*clone == source);
}

// Elements are compared in order before sizes: {1, 3} beats {1, 2, 9} at 3 > 2 though shorter, and
// a list that is a prefix of the other is smaller.
TEST(SequenceOf, CompareElementsThenSizes) {
  const struct {
    std::initializer_list<int> a, b;
    int sign;
  } cases[] = {
      {{}, {}, 0},         {{1, 2}, {1, 2}, 0}, {{1}, {1, 2}, -1},
      {{1, 2}, {1}, 1},    {{1, 3}, {1, 2, 9}, 1}, {{0}, {}, 1},
  };
  for (const auto& c : cases) {
    SEQUENCE_OF_Base a(&records::IntegerList), b(&records::IntegerList);
    fill(a, c.a);
    fill(b, c.b);
    const int r = a.compare(b);
    // Only the sign of compare is fixed, so it is folded to -1, 0 or 1 before checking.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

}  // namespace
