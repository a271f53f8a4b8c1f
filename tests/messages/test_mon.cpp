// The SNMP agent link PDU: what the server sends (set batches, trap receivers, ping) and what
// an agent may send back, byte for byte; the list operations the agent link uses; the
// extension bits the types do and do not carry; and that every MON type hangs off the PDU.
#include "messages/MON.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Frame = frames::Frame<MON::Message>;

// Converts a decoded string value to std::string, so EXPECT_EQ can compare it with a literal and
// print both sides when they differ.
std::string text(const ASN1::AbstractString& value) { return value; }

// Builds one set command that names its target by INI section, name and row index, so the
// SnmpSetCommandId CHOICE takes its name alternative; the value is stored as text.
MON::SnmpSetCommand named(int uniq, const char* section, const char* name, int index,
                          const char* value) {
  MON::SnmpSetCommand command;
  command.set_uniq(uniq);
  // item is a Ref into command, so the three setters below fill the command's own IniName and not
  // a copy of it.
  MON::view::IniName::Ref item = command.set_id().select_name();
  item.set_section(section);
  item.set_name(name);
  item.set_index(index);
  command.set_value(std::string(value));
  return command;
}

// The optional port is omitted, so its presence bit encodes as 0 and only the host follows, as the
// "00 01 61" expectation further down shows.
MON::SnmpTrapsink sink(const char* host) {
  MON::SnmpTrapsink trapsink;
  trapsink.set_host(std::string(host));
  trapsink.omit_port();
  return trapsink;
}

// Each row gives a description, a builder, the expected hex of the whole Message and a checker
// that runs on the decoded value.
TEST(AgentLink, WhatTheServerSends) {
  const std::vector<Frame> table = {
      {"ping: pdu index 0 in 2 bits, Command's extension bit 0, index 3 in 2 bits",
       [](MON::Message& m) {
         // Trace of "18": PDU index 0 as 00, Command's extension bit 0, then ping index 3 as 11,
         // padded to the octet: 0001 1000.
         m.set_pdu().select_command(MON::Command(MON::Command::ping::Id, ASN1::Null()));
       },
       "18",
       [](const MON::Message& m) {
         ASSERT_TRUE(m.get_pdu().command_isSelected());
         EXPECT_TRUE(m.get_pdu().get_command().ping_isSelected());
       }},
      {"snmp-set with an empty list (valid; never sent)",
       [](MON::Message& m) { m.set_pdu().select_command().select_snmp_set(); },
       "00 00",
       [](const MON::Message& m) {
         ASSERT_TRUE(m.get_pdu().get_command().snmp_set_isSelected());
         // An empty SEQUENCE OF still carries its count, so the frame is the header octet 00
         // followed by the count 00.
         EXPECT_TRUE(m.get_pdu().get_command().get_snmp_set().get_commands().empty());
       }},
      {"snmp-set batch: one item named by section, name and row",
       [](MON::Message& m) {
         MON::Command command;
         // "t", "n" and "5" travel as the ASCII octets 74, 6E and 35, each behind a one-octet
         // length 01, and the row 2 travels as 01 02.
         command.select_snmp_set().set_commands().push_back(named(1, "t", "n", 2, "5"));
         m.set_pdu().select_command(command);
       },
       // count 1; uniq; SnmpSetCommandId's extension bit, index 1, IniName's extension bit
       "00 01 00 01 01 40 01 74 01 6E 01 02 01 35",
       [](const MON::Message& m) {
         const auto commands = m.get_pdu().get_command().get_snmp_set().get_commands();
         ASSERT_EQ(commands.size(), 1u);
         EXPECT_EQ(commands[0].get_uniq().getValue(), 1);
         ASSERT_TRUE(commands[0].get_id().name_isSelected());
         const MON::view::IniName::ConstRef item = commands[0].get_id().get_name();
         EXPECT_EQ(text(item.get_section()), "t");
         EXPECT_EQ(text(item.get_name()), "n");
         EXPECT_EQ(item.get_index().getValue(), 2);
         EXPECT_EQ(text(commands[0].get_value()), "5");
       }},
      {"snmp-trapsink-set: one receiver, port absent",
       [](MON::Message& m) {
         // Header 08 is PDU index 00, Command's extension bit 0 and trapsink-set index 01; then
         // come the count 01 and the receiver's own 00 01 61.
         m.set_pdu().select_command().select_snmp_trapsink_set().set_trapsinks().push_back(
             sink("a"));
       },
       "08 01 00 01 61",
       [](const MON::Message& m) {
         const auto sinks = m.get_pdu().get_command().get_snmp_trapsink_set().get_trapsinks();
         ASSERT_EQ(sinks.size(), 1u);
         EXPECT_EQ(text(sinks[0].get_host()), "a");
         EXPECT_FALSE(sinks[0].port_isPresent());
       }},
  };
  frames::expectFrames(table);
}

TEST(AgentLink, WhatAnAgentMaySend) {
  const std::vector<Frame> table = {
      {"response ping success",
       [](MON::Message& m) { m.set_pdu().select_response().select_ping().select_success(); },
       // pdu 1, Response's extension bit, index 3, CommonResponse index 0 (no extension bit)
       "58",
       [](const MON::Message& m) {
         // The one octet 58 is PDU index 01, Response's extension bit 0, ping index 11 and
         // CommonResponse's success index 0 in one bit: 0101 1000.
         ASSERT_TRUE(m.get_pdu().response_isSelected());
         EXPECT_TRUE(m.get_pdu().get_response().get_ping().success_isSelected());
       }},
      {"response snmp-set: item 1 not found",
       [](MON::Message& m) {
         MON::SnmpSetResponse response;
         response.set_uniq(1);
         // The last octet 80 holds CommonResponse's error index 1, ErrorCause's extension bit 0
         // and itemNotFound as index 0, the uniq 1 coming before it as 01 01.
         response.set_response().select_error(MON::ErrorCause::itemNotFound);
         m.set_pdu().select_response().select_snmp_set().set_responses().push_back(response);
       },
       "40 01 00 01 01 80",
       [](const MON::Message& m) {
         const auto responses = m.get_pdu().get_response().get_snmp_set().get_responses();
         ASSERT_EQ(responses.size(), 1u);
         EXPECT_EQ(responses[0].get_uniq().getValue(), 1);
         ASSERT_TRUE(responses[0].get_response().error_isSelected());
         EXPECT_TRUE(responses[0].get_response().get_error().is_itemNotFound());
       }},
      {"response snmp-trap-send wrongValue",
       [](MON::Message& m) {
         // "55" packs PDU 01, extension bit 0, trap-send index 10, error index 1, ErrorCause's
         // extension bit 0 and wrongValue as 1: 0101 0101.
         m.set_pdu().select_response().select_snmp_trap_send().select_error(
             MON::ErrorCause::wrongValue);
       },
       "55",
       [](const MON::Message& m) {
         EXPECT_TRUE(
             m.get_pdu().get_response().get_snmp_trap_send().get_error().is_wrongValue());
       }},
      {"signal snmp-set (Signal has one root alternative: no index)",
       [](MON::Message& m) {
         // s is a Ref into the message's Signal, so the setters write in place; the name's index
         // is never set and still travels, as 01 00 before the value's 01 76.
         MON::view::SnmpSetSignal::Ref s = m.set_pdu().select_signal().select_snmp_set();
         s.set_oid("1");
         s.set_name().set_section("s");
         s.set_name().set_name("n");
         s.set_value("v");
       },
       "80 01 31 00 01 73 01 6E 01 00 01 76",
       [](const MON::Message& m) {
         // The first octet 80 is PDU index 10 and Signal's extension bit 0; with one root
         // alternative Signal spends no bits on an index.
         ASSERT_TRUE(m.get_pdu().signal_isSelected());
         const MON::view::SnmpSetSignal::ConstRef s = m.get_pdu().get_signal().get_snmp_set();
         EXPECT_EQ(text(s.get_oid()), "1");
         EXPECT_EQ(text(s.get_name().get_section()), "s");
         EXPECT_EQ(text(s.get_value()), "v");
       }},
      {"command snmp-trap-send: one trap by object identifier",
       [](MON::Message& m) {
         MON::SnmpTrap trap;
         // The header 10 is PDU index 00, Command's extension bit 0 and snmp-trap-send index 10;
         // the trap's own octet 00 precedes the object identifier "1" as 01 31.
         trap.set_trap().select_oid(std::string("1"));
         m.set_pdu().select_command().select_snmp_trap_send().set_traps().push_back(trap);
       },
       "10 01 00 01 31",
       [](const MON::Message& m) {
         const auto traps = m.get_pdu().get_command().get_snmp_trap_send().get_traps();
         ASSERT_EQ(traps.size(), 1u);
         EXPECT_EQ(text(traps[0].get_trap().get_oid()), "1");
       }},
  };
  frames::expectFrames(table);
}

// The values on their own, as the bit-level statements give them.
TEST(AgentLink, ExtensionBitsWhereTheTypesHaveThem) {
  // Without a port, only the extension and presence bits, both 0, lead the host; with port 0 the
  // presence bit makes 40 and the port follows as 01 00, so zero is still sent and is not taken as
  // absent.
  MON::SnmpTrapsink absent = sink("a");
  EXPECT_EQ(wire::encodeHex(absent), "00 01 61");
  MON::SnmpTrapsink zero = sink("a");
  zero.set_port(0);
  EXPECT_EQ(wire::encodeHex(zero), "40 01 61 01 00");

  // CommonResponse has no extension bit, so success is a single 0 bit, and error wrongValue is 1,
  // ErrorCause's extension bit 0, then 1: 1010 0000 = A0; ErrorCause on its own loses that leading
  // bit and gives 40.
  MON::CommonResponse success;
  success.select_success();
  EXPECT_EQ(wire::encodeHex(success), "00");
  MON::CommonResponse error;
  error.select_error(MON::ErrorCause::wrongValue);
  EXPECT_EQ(wire::encodeHex(error), "A0");
  EXPECT_EQ(wire::encodeHex(MON::ErrorCause(MON::ErrorCause::wrongValue)), "40");

  // These flags decide whether an extension bit is written at all, which is what each hand trace
  // of the frames above assumes.
  EXPECT_FALSE(MON::PDU::theInfo.extensible);
  EXPECT_FALSE(MON::CommonResponse::theInfo.extensible);
  EXPECT_TRUE(MON::ErrorCause::theInfo.extensible);
  EXPECT_TRUE(MON::Command::theInfo.extensible);
  EXPECT_TRUE(MON::Response::theInfo.extensible);
  EXPECT_TRUE(MON::Signal::theInfo.extensible);
  // One root selection is why the Signal frame carries no index bits after its extension bit.
  EXPECT_EQ(MON::Signal::theInfo.rootSelectionCount, 1u);
  frames::expectPlainEnumeration("ErrorCause", MON::ErrorCause::theInfo,
                                 {"itemNotFound", "wrongValue"}, true);
  // The order of the first four selection names fixes the index each alternative encodes with,
  // ping being the fourth, index 3.
  EXPECT_EQ(frames::names(MON::Command::selectionNames, 4),
            (std::vector<std::string>{"snmp-set", "snmp-trapsink-set", "snmp-trap-send",
                                      "ping"}));
  EXPECT_EQ(MON::Command::ping::Id, 3);

  // PDU has no extension: its fourth index is refused; Command's extension bit leads to an
  // alternative beyond the schema, which decodes and cannot be sent again.
  frames::expectRefused<MON::Message>({{"pdu index 3", "C0"},
                                       {"set responses without their count", "40"},
                                       {"nothing at all", ""}});
  // "20" is PDU index 00 and then Command's extension bit 1, so the alternative after it is one
  // the schema does not know; decoding keeps it, currentSelection reports -2 for it, and encoding
  // it again fails, which encodeHex reports as the text "fails".
  MON::Message unknown;
  ASSERT_TRUE(wire::decodeHex("20 00 01 00", unknown));
  EXPECT_EQ(unknown.get_pdu().get_command().kind().currentSelection(), -2);
  EXPECT_EQ(wire::encodeHex(unknown), "fails");
}

// The agent link builds its batches in place and changes kept ones.
TEST(AgentLink, ListOperations) {
  MON::SnmpSetCommands kept;
  // commands is a Ref into kept, so each push through it grows kept's own list.
  ASN1::SEQUENCE_OF<MON::SnmpSetCommand>::Ref commands = kept.set_commands();
  EXPECT_TRUE(commands.empty());
  MON::SnmpSetCommand command = named(1, "ifTable", "ifSpeed", 0, "2048000");
  commands.push_back(command);
  // push_back stored its own copy of the first command, so this change leaves element 0 at uniq 1
  // and the second push adds a separate element with uniq 2.
  command.set_uniq(2);  // the list holds its own copy
  commands.push_back(command);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(kept.get_commands()[0].get_uniq().getValue(), 1);

  // Changed in place through ref_commands().
  kept.ref_commands()[1].set_value(std::string("64000"));
  // Counting up through the list checks the order and that the in-place edit of element 1 left
  // uniqs 1 and 2 as they were.
  int uniq = 0;
  for (auto element : kept.get_commands()) {
    EXPECT_EQ(element.get_uniq().getValue(), ++uniq);
  }
  EXPECT_EQ(uniq, 2);
  EXPECT_EQ(text(kept.get_commands()[1].get_value()), "64000");

  // The display list is kept in a Command and changed through ref_snmp_set().
  MON::Command display;
  // select_snmp_set(kept) copies kept into display: the push through ref_snmp_set below makes
  // display hold three commands while kept stays at two.
  display.select_snmp_set(kept);
  ASSERT_TRUE(display.snmp_set_isSelected());
  display.ref_snmp_set().ref_commands().push_back(named(3, "s", "n", 1, "x"));
  EXPECT_EQ(display.get_snmp_set().get_commands().size(), 3u);
  EXPECT_EQ(kept.get_commands().size(), 2u);

  // The three-command Command makes a full round trip inside a Message and decodes to an equal
  // value.
  MON::Message message;
  message.set_pdu().select_command(display);
  std::vector<char> octets;
  ASSERT_TRUE(wire::encode(message, octets));
  MON::Message decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  EXPECT_TRUE(decoded == message);

  // Clearing through the ref empties the list held in display; an empty list is still a valid
  // value, as the "00 00" frame showed.
  display.ref_snmp_set().ref_commands().clear();
  EXPECT_TRUE(display.get_snmp_set().get_commands().empty());

  MON::SnmpTrapsinks sinks;
  sinks.set_trapsinks().push_back(sink("10.0.0.1"));
  sinks.set_trapsinks().push_back(sink("10.0.0.2"));
  // list is a Ref into sinks, so erase removes the first receiver from sinks itself and the second
  // one moves to position 0.
  auto list = sinks.ref_trapsinks();
  list.erase(list.begin());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(text(list[0].get_host()), "10.0.0.2");
}

TEST(AgentLink, DecoderLimitsOnLists) {
  // Trap receivers of an empty host each (00 00: extension bit, presence bit, length 0).
  MON::Message decoded;
  // A count of 128 needs the two-octet length form 80 80, its top bits 10 followed by fourteen
  // bits of count; 128 receivers decode and 129, sent as 80 81, are refused, so 128 is the
  // decoder's limit on this list.
  EXPECT_TRUE(wire::decodeHex("08 80 80" + wire::repeated("00 00", 128), decoded));
  EXPECT_EQ(decoded.get_pdu().get_command().get_snmp_trapsink_set().get_trapsinks().size(),
            128u);
  EXPECT_FALSE(wire::decodeHex("08 80 81" + wire::repeated("00 00", 129), decoded));
  // The count says 2 but only one receiver follows, so the decoder runs out of input and refuses
  // the frame.
  frames::expectRefused<MON::Message>({{"fewer receivers than counted", "08 02 00 01 61"}});
}

// Every MON type is reached from the PDU: walking the records from MON::Message finds all
// nineteen, and the lists' records point at their element types.
TEST(AgentLink, EveryTypeHangsOffTheMessage) {
  // Iterative depth-first walk over the type records: seen stops the walk from revisiting shared
  // types, and types collects only SEQUENCE, CHOICE and ENUMERATED records.
  std::set<const void*> seen;
  std::set<const void*> types;
  std::vector<const void*> pending = {&MON::Message::theInfo};
  while (!pending.empty()) {
    const void* info = pending.back();
    pending.pop_back();
    if (!seen.insert(info).second) continue;
    const auto* head = static_cast<const ASN1::AbstractData::InfoType*>(info);
    // Records are told apart by their createFn; a SEQUENCE queues each of its fields, root and
    // extension alike.
    if (head->createFn == &ASN1::SEQUENCE::create) {
      types.insert(info);
      const auto* record = static_cast<const ASN1::SEQUENCE::InfoType*>(info);
      for (unsigned i = 0; i < record->rootFieldCount + record->extensionFieldCount; ++i)
        pending.push_back(record->fieldInfos[i]);
    } else if (head->createFn == &ASN1::CHOICE::create) {
      types.insert(info);
      const auto* record = static_cast<const ASN1::CHOICE::InfoType*>(info);
      // Only known selections are followed, since only those have records in selectionInfos.
      for (unsigned i = 0; i < record->knownSelectionCount; ++i)
        pending.push_back(record->selectionInfos[i]);
    } else if (head->createFn == &ASN1::ENUMERATED::create) {
      types.insert(info);
    } else if (head->createFn == &ASN1::SEQUENCE_OF_Base::create) {
      // A SEQUENCE_OF is not counted itself; only its element type is queued, and any other kind
      // of record is neither counted nor followed.
      pending.push_back(static_cast<const ASN1::SEQUENCE_OF_Base::InfoType*>(info)->elementInfo);
    }
  }
  // Nineteen distinct records; a type reached by several paths is counted once because of seen.
  EXPECT_EQ(types.size(), 19u);
  const std::vector<const void*> some = {&MON::SnmpTrapsink::theInfo, &MON::SnmpTrap::theInfo,
                                         &MON::SnmpSetCommand::theInfo,
                                         &MON::SnmpSetResponse::theInfo,
                                         &MON::ErrorCause::theInfo, &MON::SnmpSetSignal::theInfo};
  // Element types reached only through lists must be among the collected ones.
  for (const void* info : some) {
    EXPECT_EQ(types.count(info), 1u);
  }
}

}  // namespace
