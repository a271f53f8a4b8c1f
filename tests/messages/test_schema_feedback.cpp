// The schema counters of the message fuzz targets (fuzz/schema_feedback.h): a decoded value
// bumps exactly the counters of the types, alternatives and present optional components it
// holds, each counter standing for one of them alone.
#include "fuzz/schema_feedback.h"

#include "messages/LGCP.h"
#include "messages/MON.h"

#include "wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using schemafeedback::counters;

// The counters that are not 0, by number.
std::map<long, int> bumped() {
  std::map<long, int> found;
  for (std::size_t i = 0; i < schemafeedback::CounterCount; ++i) {
    if (counters[i] != 0) found[static_cast<long>(i)] = counters[i];
  }
  return found;
}

const schemafeedback::Numbering& numbering() {
  static const schemafeedback::Numbering both{&LGCP::Message::theInfo, &MON::Message::theInfo};
  return both;
}

unsigned width(const ASN1::SEQUENCE::InfoType& record) {
  return 1 + record.optionalFieldCount + record.extensionFieldCount;
}
unsigned width(const ASN1::CHOICE::InfoType& record) { return 1 + record.knownSelectionCount; }

TEST(SchemaFeedback, EveryReachedTypeHasItsOwnCounters) {
  const schemafeedback::Numbering& n = numbering();
  EXPECT_LE(n.size(), schemafeedback::CounterCount);
  // The ranges of types of both roots, of every kind, lie within the counters and apart.
  const std::map<long, unsigned> ranges = {
      {n.first(&LGCP::Message::theInfo), width(LGCP::Message::theInfo)},
      {n.first(&LGCP::PDU::theInfo), width(LGCP::PDU::theInfo)},
      {n.first(&LGCP::Command::theInfo), width(LGCP::Command::theInfo)},
      {n.first(&LGCP::Signal::theInfo), width(LGCP::Signal::theInfo)},
      {n.first(&LGCP::ErrorCause::theInfo), 1},
      {n.first(&MON::Message::theInfo), width(MON::Message::theInfo)},
      {n.first(&MON::Command::theInfo), width(MON::Command::theInfo)},
      {n.first(&MON::SnmpSetResponse::theInfo), width(MON::SnmpSetResponse::theInfo)},
      {n.first(&MON::ErrorCause::theInfo), 1}};
  ASSERT_EQ(ranges.size(), 9u) << "two types share their first counter";
  long end = 0;
  for (const auto& range : ranges) {
    EXPECT_GE(range.first, end) << "counter " << range.first;
    end = range.first + static_cast<long>(range.second);
  }
  EXPECT_LE(end, static_cast<long>(n.size()));
  // Shared records of the simple kinds get none.
  EXPECT_EQ(n.first(&ASN1::INTEGER::theInfo), -1);
  EXPECT_EQ(n.first(&ASN1::Null::theInfo), -1);
}

TEST(SchemaFeedback, ADecodedPingBumpsItsTypesAlternativesAndComponents) {
  LGCP::Message ping;  // seq 7, command ping
  ASSERT_TRUE(wire::decodeHex("80 01 07 18", ping));
  std::memset(counters, 0, sizeof counters);
  schemafeedback::Walk(numbering()).run(ping);

  const schemafeedback::Numbering& n = numbering();
  const long message = n.first(&LGCP::Message::theInfo);
  const long pdu = n.first(&LGCP::PDU::theInfo);
  const long command = n.first(&LGCP::Command::theInfo);
  const std::map<long, int> expected = {
      {message, 1}, {message + 1 + 0, 1},                           // seq present, slot not
      {pdu, 1},     {pdu + 1 + LGCP::PDU::command::Id, 1},          // the command alternative
      {command, 1}, {command + 1 + LGCP::Command::ping::Id, 1}};  // the ping alternative
  EXPECT_EQ(bumped(), expected);
}

TEST(SchemaFeedback, ListElementsAndEnumerationsCountEachTime) {
  // An agent response with two set responses, the second an error: the list, the element type
  // twice, the response CHOICE with both alternatives and the error cause once.
  MON::Message message;
  MON::SnmpSetResponse success;
  success.set_uniq(1);
  success.set_response().select_success();
  MON::SnmpSetResponse failure;
  failure.set_uniq(2);
  failure.set_response().select_error(MON::ErrorCause::wrongValue);
  auto responses = message.set_pdu().select_response().select_snmp_set();
  responses.set_responses().push_back(success);
  responses.set_responses().push_back(failure);
  std::memset(counters, 0, sizeof counters);
  schemafeedback::Walk(numbering()).run(message);

  const schemafeedback::Numbering& n = numbering();
  const long element = n.first(&MON::SnmpSetResponse::theInfo);
  const long common = n.first(&MON::CommonResponse::theInfo);
  EXPECT_EQ(counters[element], 2);
  EXPECT_EQ(counters[common], 2);
  EXPECT_EQ(counters[common + 1 + MON::CommonResponse::success::Id], 1);
  EXPECT_EQ(counters[common + 1 + MON::CommonResponse::error::Id], 1);
  EXPECT_EQ(counters[n.first(&MON::ErrorCause::theInfo)], 1);
}

}  // namespace
