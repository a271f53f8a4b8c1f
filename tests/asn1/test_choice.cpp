// CHOICE: selection, unknown alternatives, ownership, copy and comparison.
#include "asn1/kinds.h"

#include "records.h"

#include <gtest/gtest.h>

#include <memory>

using namespace ASN1;

namespace {

// A fresh CHOICE has index -1 and no object, is not an unknown selection, and has no name. PDU
// lists three alternatives and no extension marker.
TEST(Choice, NewValueHasNothingSelected) {
  std::unique_ptr<AbstractData> created(AbstractData::create(&records::PDU));
  CHOICE& pdu = dynamic_cast<CHOICE&>(*created);
  EXPECT_EQ(pdu.currentSelection(), -1);
  EXPECT_EQ(pdu.getSelection(), nullptr);
  EXPECT_FALSE(pdu.isUnknownSelection());
  EXPECT_EQ(pdu.getSelectionName(), nullptr);
  EXPECT_EQ(pdu.getNumChoices(), 3u);
  EXPECT_FALSE(pdu.extendable());
}

// Selecting the alternative that is already current keeps its object and value. Selecting another
// alternative replaces the object, and coming back to the first afterwards gives a new INTEGER
// holding 0, not 12.
TEST(Choice, SelectKeepsTheCurrentAlternativeAndReplacesOthers) {
  CHOICE pdu(&records::PDU, -1, nullptr);
  ASSERT_TRUE(pdu.select(0));
  INTEGER* command = dynamic_cast<INTEGER*>(pdu.getSelection());
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->info(), &INTEGER::theInfo);
  *command = 12;
  EXPECT_STREQ(pdu.getSelectionName(), "command");
  EXPECT_EQ(pdu.getSelectionTag(), 0x800000u);

  EXPECT_TRUE(pdu.select(0));
  EXPECT_EQ(pdu.getSelection(), command);
  EXPECT_EQ(command->getValue(), 12);

  ASSERT_TRUE(pdu.select(1));
  EXPECT_EQ(pdu.currentSelection(), 1);
  const BOOLEAN* response = dynamic_cast<const BOOLEAN*>(pdu.getSelection());
  ASSERT_NE(response, nullptr);
  EXPECT_FALSE(*response);
  EXPECT_STREQ(pdu.getSelectionName(), "response");
  EXPECT_EQ(pdu.getSelectionTag(), 0x800001u);

  // A fresh object when selecting the same alternative again after another.
  ASSERT_TRUE(pdu.select(0));
  EXPECT_EQ(static_cast<INTEGER&>(*pdu.getSelection()).getValue(), 0);
}

// Any index outside the known alternatives, including -1, makes select return false. It then sets
// the index to -2, the unknown selection, and drops the object selected before.
TEST(Choice, IndexOutsideTheKnownAlternatives) {
  for (int index : {3, 42, -1}) {
    CHOICE pdu(&records::PDU, -1, nullptr);
    ASSERT_TRUE(pdu.select(2));
    EXPECT_FALSE(pdu.select(index)) << index;
    EXPECT_EQ(pdu.currentSelection(), -2);
    EXPECT_EQ(pdu.getSelection(), nullptr);
    EXPECT_TRUE(pdu.isUnknownSelection());
    EXPECT_EQ(pdu.getSelectionName(), nullptr);
  }
}

// TonecCode lists six alternatives plus one known extension at index 6. Index 7 fails and leaves
// tag 0. Index 2 has no record, so select fails and leaves the unknown selection.
TEST(Choice, ExtensionAlternativesAndMissingRecords) {
  CHOICE code(&records::TonecCode, -1, nullptr);
  EXPECT_TRUE(code.extendable());
  EXPECT_EQ(code.getNumChoices(), 6u);
  ASSERT_TRUE(code.select(6));  // the known extension alternative
  EXPECT_NE(dynamic_cast<Null*>(code.getSelection()), nullptr);
  EXPECT_STREQ(code.getSelectionName(), "dtmfDone");
  EXPECT_EQ(code.getSelectionTag(), 0x800016u);  // from the tag array
  EXPECT_FALSE(code.select(7));
  EXPECT_EQ(code.getSelectionTag(), 0u);
  ASSERT_TRUE(code.select(5));
  EXPECT_EQ(code.getSelection()->info(), &records::Int0to7);
  EXPECT_FALSE(code.select(2));  // an alternative without record
  EXPECT_EQ(code.currentSelection(), -2);
  EXPECT_EQ(code.getSelection(), nullptr);
}

TEST(Choice, SetSelectionTakesOwnership) {
  CHOICE pdu(&records::PDU, -1, nullptr);
  INTEGER* value = new INTEGER(3, &INTEGER::theInfo);
  // setSelection returns the object it stored. Passing the same pointer again keeps that object
  // and its value, 3.
  EXPECT_EQ(pdu.setSelection(0, value), value);
  EXPECT_EQ(pdu.getSelection(), value);
  EXPECT_EQ(pdu.setSelection(0, value), value);  // the same object again is kept, not freed
  EXPECT_EQ(static_cast<INTEGER&>(*pdu.getSelection()).getValue(), 3);
  pdu.setSelection(2, new Null);  // the INTEGER is deleted (the sanitizer sees a leak if not)
  EXPECT_EQ(pdu.currentSelection(), 2);

  CHOICE built(&records::PDU, 1, new BOOLEAN(true, &BOOLEAN::theInfo));
  EXPECT_EQ(built.currentSelection(), 1);
  EXPECT_TRUE(static_cast<BOOLEAN&>(*built.getSelection()));
}

// A CHOICE with nothing selected orders before a selected one. With the same alternative the
// selected values are compared. A higher alternative index compares as 1 whatever the values are.
TEST(Choice, CompareBySelectionThenValue) {
  CHOICE a(&records::PDU, -1, nullptr), b(&records::PDU, -1, nullptr);
  EXPECT_TRUE(a == b);
  b.select(0);
  EXPECT_TRUE(a != b);
  EXPECT_LT(a.compare(b), 0);
  EXPECT_GT(b.compare(a), 0);
  a.select(0);
  EXPECT_TRUE(a == b);
  static_cast<INTEGER&>(*a.getSelection()) = 5;
  EXPECT_GT(a.compare(b), 0);
  a.select(1);
  EXPECT_EQ(a.compare(b), 1);
}

// Copy, assignment and clone each give the target its own object. Self-assignment keeps the value
// 8, and assigning an empty CHOICE clears the target's selection.
TEST(Choice, CopyAndAssignmentAreDeep) {
  CHOICE original(&records::PDU, -1, nullptr);
  original.select(0);
  static_cast<INTEGER&>(*original.getSelection()) = 7;

  CHOICE copy(original);
  EXPECT_TRUE(copy == original);
  EXPECT_NE(copy.getSelection(), original.getSelection());

  CHOICE target(&records::PDU, -1, nullptr);
  target.select(1);
  target = original;
  EXPECT_EQ(target.currentSelection(), 0);
  EXPECT_TRUE(target == original);
  static_cast<INTEGER&>(*target.getSelection()) = 8;
  EXPECT_EQ(static_cast<INTEGER&>(*original.getSelection()).getValue(), 7);

  CHOICE& self = target;
  target = self;
  EXPECT_EQ(static_cast<INTEGER&>(*target.getSelection()).getValue(), 8);

  CHOICE empty(&records::PDU, -1, nullptr);
  target = empty;
  EXPECT_EQ(target.currentSelection(), -1);
  EXPECT_EQ(target.getSelection(), nullptr);

  std::unique_ptr<CHOICE> clone(original.clone());
  EXPECT_EQ(clone->info(), &records::PDU);
  EXPECT_TRUE(*clone == original);
}

// swap exchanges the selected objects themselves: b ends up with the very pointer that a held.
TEST(Choice, SwapExchangesAlternatives) {
  CHOICE a(&records::PDU, -1, nullptr), b(&records::PDU, -1, nullptr);
  a.select(2);
  AbstractData* signal = a.getSelection();
  a.swap(b);
  EXPECT_EQ(a.currentSelection(), -1);
  EXPECT_EQ(a.getSelection(), nullptr);
  EXPECT_EQ(b.currentSelection(), 2);
  EXPECT_EQ(b.getSelection(), signal);
}

}  // namespace
