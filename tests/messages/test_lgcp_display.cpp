// The display command's parameters: each alternative on the wire and read as the monitoring
// service reads it, the copies the service keeps of what it received, the one range the
// schema enforces, and the names the records keep.
#include "messages/HSP.h"
#include "messages/LGCP.h"
#include "messages/MON.h"
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Frame = frames::Frame<LGCP::Message>;

// A display command with seq 1 and no slot: 80 01 01, then the PDU index (2 bits), the
// command's extension bit and index 13 (4 bits), DisplayParams' extension bit: 1A. The
// alternative's index follows in 3 bits.
LGCP::view::DisplayParams::Ref display(LGCP::Message& m) {
  // Only seq is set and no slot is written, so the header is the three octets 80 01 01, where a
  // create frame has five.
  m.set_seq(1);
  return m.set_pdu().select_command().select_display();
}

// The read side of display: PDU, command, display over a const message.
LGCP::view::DisplayParams::ConstRef shown(const LGCP::Message& m) {
  return m.get_pdu().get_command().get_display();
}

// Converts a string type to std::string so EXPECT_EQ compares text.
std::string text(const ASN1::AbstractString& value) { return value; }
// Copies an OCTET STRING's octets into a std::string, so versions and software names compare as
// text.
std::string bytes(const ASN1::OCTET_STRING& value) {
  return std::string(value.begin(), value.end());
}

// After 1A, the display alternative's index takes the top three bits: 000 for board up to 110 for
// snmp-set.
TEST(DisplayParams, AlternativesTravelAndReadAsTheMonitoringServiceReadsThem) {
  const std::vector<Frame> table = {
      {"board status: position 2, version 1.0, ready, fxs",
       [](LGCP::Message& m) {
         // Version 1.0 goes out with its length 03. D0 is 11 010 000: status ready as 3 in two
         // bits and type fxs as 2 in three bits.
         LGCP::view::BoardStatusParams::Ref board = display(m).select_board().select_boardStatus();
         board.set_position(2);
         board.set_version(std::vector<char>{'1', '.', '0'});
         board.set_status(LGCP::ExtBoardStatus::ready);
         board.set_type(LGCP::ExtBoardType::fxs);
       },
       // index 0, BoardInfo extension bit and index 0, BoardStatusParams' extension bit;
       // status 3 in 2 bits, type 2 in 3 bits
       "80 01 01 1A 00 01 02 03 31 2E 30 D0",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).board_isSelected());
         ASSERT_TRUE(shown(m).get_board().boardStatus_isSelected());
         // The sibling alternative must not be selected too, so the two BoardInfo choices stay
         // distinct after decoding.
         EXPECT_FALSE(shown(m).get_board().boardChannelStatus_isSelected());
         const LGCP::view::BoardStatusParams::ConstRef board =
             shown(m).get_board().get_boardStatus();
         EXPECT_EQ(board.get_position().getValue(), 2);
         EXPECT_EQ(bytes(board.get_version()), "1.0");
         const LGCP::ExtBoardStatus::NamedNumber status = board.get_status();
         const LGCP::ExtBoardType::NamedNumber type = board.get_type();
         EXPECT_EQ(status, LGCP::ExtBoardStatus::ready);
         EXPECT_EQ(type, LGCP::ExtBoardType::fxs);
       }},
      {"board channel status: recognised, content not read",
       [](LGCP::Message& m) {
         // Only the callerID of the channel status is set; this row checks just which BoardInfo
         // alternative is chosen.
         LGCP::view::BoardChannelStatusParams::Ref channel =
             display(m).select_board().select_boardChannelStatus();
         channel.set_position(1);
         channel.set_channel(2);
         channel.set_status().set_callerID(std::vector<char>{'1'});
       },
       "80 01 01 1A 08 01 01 01 02 00 01 31 00",
       [](const LGCP::Message& m) {
         EXPECT_TRUE(shown(m).get_board().boardChannelStatus_isSelected());
         EXPECT_FALSE(shown(m).get_board().boardStatus_isSelected());
       }},
      {"snmpTrapReceivers: one receiver",
       [](LGCP::Message& m) {
         // 20 is 001 00000, index 1; the list follows as count 01, then length 01 and 61.
         display(m).select_snmpTrapReceivers().push_back(
             ASN1::IA5String(std::string("a"), &ASN1::IA5String::theInfo));
       },
       "80 01 01 1A 20 01 01 61",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).snmpTrapReceivers_isSelected());
         ASSERT_EQ(shown(m).get_snmpTrapReceivers().size(), 1u);
         EXPECT_EQ(text(shown(m).get_snmpTrapReceivers()[0]), "a");
       }},
      {"framer: e1 3, link false",
       [](LGCP::Message& m) {
         // 4D is 010 0 11 0 1: index 2, FramerInfo's extension bit, e1 3 in two bits,
         // FramerInfoData's extension bit, and link as index 1. The flag false lands in the next
         // octet as 00.
         LGCP::view::FramerInfo::Ref framer = display(m).select_framer();
         framer.set_e1(3);
         framer.set_info().select_link(false);
       },
       // index 2, FramerInfo's extension bit, e1 in two bits, FramerInfoData's extension
       // bit, index 1, the flag
       "80 01 01 1A 4D 00",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).framer_isSelected());
         const LGCP::view::FramerInfo::ConstRef framer = shown(m).get_framer();
         EXPECT_EQ(framer.get_e1().getValue(), 3u);
         EXPECT_FALSE(framer.get_info().line_isSelected());
         ASSERT_TRUE(framer.get_info().link_isSelected());
         EXPECT_FALSE(framer.get_info().get_link());
       }},
      {"framer: e1 0, line true",
       [](LGCP::Message& m) { display(m).select_framer().set_info().select_line(true); },
       "80 01 01 1A 40 80",
       [](const LGCP::Message& m) {
         // 40 80 has the same layout with e1 0 and line as index 0, then the flag true as 80.
         ASSERT_TRUE(shown(m).get_framer().get_info().line_isSelected());
         EXPECT_TRUE(shown(m).get_framer().get_info().get_line());
       }},
      {"emPhone status: all nine components",
       [](LGCP::Message& m) {
         // All nine components are set; the empty fpgaSV goes out as the single length octet 00.
         LGCP::view::EmPhoneStatusParams::Ref phone =
             display(m).select_emPhone().select_phoneStatus();
         phone.set_id(1);
         phone.set_panelSV(std::vector<char>{'p'});
         phone.set_ctrlSV(std::vector<char>{'c'});
         phone.set_fpgaSV(std::vector<char>{});
         // The five enumerations pack two bits each into A9 80: status ready 2, powerStatus main
         // 2, mode sleep 2, hookStatus connected 1, baseStatus disconnected 2.
         phone.set_status(LGCP::EmPhoneStatus::ready);
         phone.set_powerStatus(LGCP::POWERStatus::main);
         phone.set_mode(LGCP::EmPhoneMode::sleep);
         phone.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
         phone.set_baseStatus(LGCP::EmPhoneConnectionStatus::disconnected);
       },
       // index 3, EmPhoneInfo's extension bit and index 0, the params' extension bit; then
       // the five enumerations in 2 bits each: 10 10 10 01 10
       "80 01 01 1A 60 01 01 01 70 01 63 00 A9 80",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).emPhone_isSelected());
         ASSERT_TRUE(shown(m).get_emPhone().phoneStatus_isSelected());
         const LGCP::view::EmPhoneStatusParams::ConstRef phone =
             shown(m).get_emPhone().get_phoneStatus();
         EXPECT_EQ(phone.get_id().getValue(), 1);
         EXPECT_EQ(bytes(phone.get_panelSV()), "p");
         EXPECT_EQ(bytes(phone.get_ctrlSV()), "c");
         EXPECT_EQ(bytes(phone.get_fpgaSV()), "");
         EXPECT_TRUE(phone.get_status().is_ready());
         EXPECT_TRUE(phone.get_powerStatus().is_main());
         EXPECT_TRUE(phone.get_mode().is_sleep());
         EXPECT_TRUE(phone.get_hookStatus().is_connected());
         EXPECT_TRUE(phone.get_baseStatus().is_disconnected());
       }},
      {"controller: host 10.0.0.1 port 0, active",
       [](LGCP::Message& m) {
         // ControllerInfo is built whole and passed to select_controller. Its port is never set
         // and goes out as 00 00.
         LGCP::ControllerInfo controller;
         controller.set_host().set_iaddr("10.0.0.1");
         controller.set_status(HSP::ControllerStatus::active);
         display(m).select_controller(controller);
       },
       // index 4, ControllerInfo's extension bit; the address, the port in two octets,
       // status 2 in 3 bits (0..5)
       "80 01 01 1A 80 08 31 30 2E 30 2E 30 2E 31 00 00 40",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).controller_isSelected());
         const LGCP::view::ControllerInfo::ConstRef controller = shown(m).get_controller();
         EXPECT_EQ(text(controller.get_host().get_iaddr()), "10.0.0.1");
         const HSP::ControllerStatus::NamedNumber status = controller.get_status();
         EXPECT_EQ(status, HSP::ControllerStatus::active);
       }},
      {"termCounter: router, no ownerId, cnt 7",
       [](LGCP::Message& m) {
         // A1 is 101 0 0 001: index 5, the extension bit, the ownerId presence bit 0, and owner
         // router as 1 in three bits.
         LGCP::view::TermCounter::Ref counter = display(m).select_termCounter();
         counter.set_owner(LGCP::TermCounterOwner::router);
         counter.set_cnt(7);
       },
       // index 5, TermCounter's extension bit, bitmap 0, owner 1 in 3 bits
       "80 01 01 1A A1 01 07",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).termCounter_isSelected());
         const LGCP::view::TermCounter::ConstRef counter = shown(m).get_termCounter();
         EXPECT_TRUE(counter.get_owner().is_router());
         EXPECT_FALSE(counter.ownerId_isPresent());
         EXPECT_EQ(counter.get_cnt().getValue(), 7);
       }},
      {"termCounter: extBoard with ownerId 2",
       [](LGCP::Message& m) {
         LGCP::view::TermCounter::Ref counter = display(m).select_termCounter();
         counter.set_owner(LGCP::TermCounterOwner::extBoard);
         // With ownerId present the presence bit is 1 and extBoard is 4, so AC is 101 0 1 100; cnt
         // -1 goes out as 01 FF.
         counter.set_ownerId(2);
         counter.set_cnt(-1);
       },
       "80 01 01 1A AC 01 02 01 FF",
       [](const LGCP::Message& m) {
         const LGCP::view::TermCounter::ConstRef counter = shown(m).get_termCounter();
         const LGCP::TermCounterOwner::NamedNumber owner = counter.get_owner();
         EXPECT_EQ(owner, LGCP::TermCounterOwner::extBoard);
         ASSERT_TRUE(counter.ownerId_isPresent());
         EXPECT_EQ(counter.get_ownerId().getValue(), 2);
         EXPECT_EQ(counter.get_cnt().getValue(), -1);
       }},
      {"snmp-set: one command named by object identifier",
       [](LGCP::Message& m) {
         // The command is a MON type built standalone and appended to the snmp-set list; index 6
         // makes the octet after 1A C0.
         MON::SnmpSetCommand command;
         command.set_uniq(1);
         command.set_id().select_oid(std::string("1.3"));
         command.set_value(std::string("5"));
         display(m).select_snmp_set().set_commands().push_back(command);
       },
       // index 6, SnmpSetCommands' extension bit; count 1; the command's extension bit,
       // uniq; SnmpSetCommandId's extension bit and index 0; the texts
       "80 01 01 1A C0 01 00 01 01 00 03 31 2E 33 01 35",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(shown(m).snmp_set_isSelected());
         const auto commands = shown(m).get_snmp_set().get_commands();
         ASSERT_EQ(commands.size(), 1u);
         EXPECT_EQ(commands[0].get_uniq().getValue(), 1);
         EXPECT_EQ(text(commands[0].get_id().get_oid()), "1.3");
         EXPECT_EQ(text(commands[0].get_value()), "5");
       }},
  };
  frames::expectFrames(table);
}

// e1 has two bits, 0..3. Encoding fails at 4, and the same message then encodes once e1 is set
// back to 3.
TEST(DisplayParams, OnlyTheFramerNumberIsBounded) {
  LGCP::Message message;
  LGCP::view::FramerInfo::Ref framer = display(message).select_framer();
  framer.set_info().select_link(false);
  framer.set_e1(4);
  EXPECT_EQ(wire::encodeHex(message), "fails");
  framer.set_e1(3);
  EXPECT_EQ(wire::encodeHex(message), "80 01 01 1A 4D 00");

  // Each builder receives the view from display, so it only chooses the alternative and the bad
  // value.
  struct Case {
    const char* what;
    void (*build)(LGCP::view::DisplayParams::Ref);
  };
  // Each value sits just past its enumeration's items: ExtBoardType and TermCounterOwner have five
  // (0..4) and ControllerStatus six (0..5). The last two cases leave a required choice unselected.
  const Case cases[] = {
      {"ExtBoardType 5", [](LGCP::view::DisplayParams::Ref d) {
         d.select_board().select_boardStatus().set_type(
             static_cast<LGCP::ExtBoardType::NamedNumber>(5));
       }},
      {"TermCounterOwner 5", [](LGCP::view::DisplayParams::Ref d) {
         d.select_termCounter().set_owner(static_cast<LGCP::TermCounterOwner::NamedNumber>(5));
       }},
      {"ControllerStatus 6", [](LGCP::view::DisplayParams::Ref d) {
         d.select_controller().set_status(static_cast<HSP::ControllerStatus::NamedNumber>(6));
       }},
      {"framer with no info selected", [](LGCP::view::DisplayParams::Ref d) {
         d.select_framer();
       }},
      {"board with nothing selected", [](LGCP::view::DisplayParams::Ref d) { d.select_board(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LGCP::Message m;
    // A fresh message per case; display sets seq before the builder runs.
    c.build(display(m));
    EXPECT_EQ(wire::encodeHex(m), "fails");
  }

  // The decoder must refuse each frame, which puts a value with no item into a 3-bit enumeration
  // field: F8 gives ExtBoardType 7, A5 gives owner 5, E0 gives controller status 7.
  frames::expectRefused<LGCP::Message>({
      {"ExtBoardType 7 in its 3 bits", "80 01 01 1A 00 01 02 03 31 2E 30 F8"},
      {"TermCounterOwner 5 in its 3 bits", "80 01 01 1A A5 01 07"},
      {"ControllerStatus 7 in its 3 bits",
       "80 01 01 1A 80 08 31 30 2E 30 2E 30 2E 31 00 00 E0"},
  });
}

// The monitoring service holds copies of what it received, by value, and changes them with
// the setters; the copies outlive the message and do not share its objects.
TEST(DisplayParams, KeptCopiesOutliveTheMessage) {
  // The maps hold the parameter types by value, keyed by the board's position and by the counter's
  // owner.
  std::map<int, LGCP::BoardStatusParams> boards;
  std::map<int, LGCP::TermCounter> counters;
  LGCP::ControllerInfo controller;
  LGCP::EmPhoneStatusParams phone;
  {
    // The messages live only inside this block, so everything read after it comes from the copies.
    LGCP::Message board;
    ASSERT_TRUE(wire::decodeHex("80 01 01 1A 00 01 02 03 31 2E 30 D0", board));
    const LGCP::view::BoardStatusParams::ConstRef received =
        shown(board).get_board().get_boardStatus();
    // BoardStatusParams is constructed from the const view, which gives an owned value keyed by
    // the decoded position 2.
    boards.emplace(received.get_position().getValue(), LGCP::BoardStatusParams(received));

    LGCP::Message counter;
    ASSERT_TRUE(wire::decodeHex("80 01 01 1A A1 01 07", counter));
    counters.emplace(LGCP::TermCounterOwner::router,
                     LGCP::TermCounter(shown(counter).get_termCounter()));

    LGCP::Message host;
    ASSERT_TRUE(wire::decodeHex("80 01 01 1A 80 08 31 30 2E 30 2E 30 2E 31 00 00 40", host));
    // Assigning the view to the ControllerInfo declared outside the block copies it there.
    controller = shown(host).get_controller();

    LGCP::Message em;
    ASSERT_TRUE(wire::decodeHex("80 01 01 1A 60 01 01 01 70 01 63 00 A9 80", em));
    phone = shown(em).get_emPhone().get_phoneStatus();
  }
  // at(2) finds the entry only if the decoded position 2 became the key.
  LGCP::BoardStatusParams& board = boards.at(2);
  // The copy carries BoardStatusParams' own type record.
  EXPECT_EQ(board.info(), &LGCP::BoardStatusParams::theInfo);
  EXPECT_EQ(bytes(board.get_version()), "1.0");
  board.set_version(std::vector<char>{'2'});
  board.set_status(LGCP::ExtBoardStatus::waitBoard);
  board.set_type(LGCP::ExtBoardType::e0);
  EXPECT_EQ(bytes(board.get_version()), "2");
  EXPECT_TRUE(board.get_status().is_waitBoard());

  LGCP::TermCounter& counter = counters.at(LGCP::TermCounterOwner::router);
  EXPECT_FALSE(counter.ownerId_isPresent());
  // The frame's 7 plus one gives 8.
  counter.set_cnt(counter.get_cnt().getValue() + 1);
  EXPECT_EQ(counter.get_cnt().getValue(), 8);

  EXPECT_EQ(text(controller.get_host().get_iaddr()), "10.0.0.1");
  controller.set_status(HSP::ControllerStatus::standby);
  EXPECT_TRUE(controller.get_status().is_standby());

  EXPECT_TRUE(phone.get_hookStatus().is_connected());
  phone.set_powerStatus(LGCP::POWERStatus::both);
  EXPECT_TRUE(phone.get_powerStatus().is_both());

  // Copies of copies are deep as well.
  const LGCP::BoardStatusParams again(board);
  // again was copied while version was 2, and changing board to 3 must leave again at 2.
  board.set_version(std::vector<char>{'3'});
  EXPECT_EQ(bytes(again.get_version()), "2");
}

// The service's own controller check: only the address of the host set, and a status.
TEST(DisplayParams, ControllerInfoOfTheServicesOwnCheck) {
  // Only the host's address is set, so the port stays 0; the status comes from a standalone
  // ControllerStatus set to unknown.
  LGCP::ControllerInfo info;
  TERM::HostAddress host;
  host.set_iaddr("192.168.1.1");
  info.set_host(host);
  HSP::ControllerStatus status;
  status.set_unknown();
  info.set_status(status);
  // Encoded standalone: the first 00 holds the extension bit and padding, 0B is the length 11,
  // then the address text, the port 00 00, and unknown as 0 in the last octet.
  EXPECT_EQ(wire::encodeHex(info), "00 0B 31 39 32 2E 31 36 38 2E 31 2E 31 00 00 00");
  EXPECT_EQ(text(info.get_host().get_iaddr()), "192.168.1.1");
  EXPECT_TRUE(info.get_status().is_unknown());
}

TEST(DisplayParams, RecordsKeepTheNamesAsWritten) {
  // The names keep snmp-set's hyphen, while the accessors use snmp_set.
  EXPECT_EQ(frames::names(LGCP::DisplayParams::selectionNames, 7),
            (std::vector<std::string>{"board", "snmpTrapReceivers", "framer", "emPhone",
                                      "controller", "termCounter", "snmp-set"}));
  // The snmp-set alternative is typed by MON's SnmpSetCommands record.
  EXPECT_EQ(LGCP::DisplayParams::selectionInfos[6], &MON::SnmpSetCommands::theInfo);
  // e1's record is the bounded integer 0..3, the one range this file's comment calls enforced.
  EXPECT_EQ(LGCP::FramerInfo::fieldInfos[0],
            (&ASN1::Constrained_INTEGER<ASN1::Bounded, 0, 3>::theInfo));
  // All four choice types are extensible, which is why the frames carry their extension bits.
  for (const ASN1::CHOICE::InfoType* choice :
       {&LGCP::DisplayParams::theInfo, &LGCP::BoardInfo::theInfo, &LGCP::FramerInfoData::theInfo,
        &LGCP::EmPhoneInfo::theInfo}) {
    EXPECT_TRUE(choice->extensible);
  }
  EXPECT_EQ(frames::names(LGCP::EmPhoneStatusParams::fieldNames, 9),
            (std::vector<std::string>{"id", "panelSV", "ctrlSV", "fpgaSV", "status",
                                      "powerStatus", "mode", "hookStatus", "baseStatus"}));

  // Items are listed in wire order, which gives the numbers the frames carry: ready 3, fxs 2,
  // router 1, extBoard 4.
  frames::expectPlainEnumeration("ExtBoardStatus", LGCP::ExtBoardStatus::theInfo,
                                 {"none", "waitResources", "waitBoard", "ready"}, false);
  frames::expectPlainEnumeration("ExtBoardType", LGCP::ExtBoardType::theInfo,
                                 {"unknown", "isdn", "fxs", "ffe", "e0"}, false);
  frames::expectPlainEnumeration("EmPhoneStatus", LGCP::EmPhoneStatus::theInfo,
                                 {"none", "notConfigured", "ready"}, false);
  frames::expectPlainEnumeration("EmPhoneMode", LGCP::EmPhoneMode::theInfo,
                                 {"unknown", "active", "sleep"}, false);
  frames::expectPlainEnumeration("EmPhoneConnectionStatus", LGCP::EmPhoneConnectionStatus::theInfo,
                                 {"unknown", "connected", "disconnected"}, false);
  frames::expectPlainEnumeration("TermCounterOwner", LGCP::TermCounterOwner::theInfo,
                                 {"none", "router", "controller", "server", "extBoard"}, false);

  // The printer writes the item's name, extBoard, and not its number.
  LGCP::Message message;
  display(message).select_termCounter().set_owner(LGCP::TermCounterOwner::extBoard);
  const std::string printed = ASN1::asValueNotation(message);
  EXPECT_NE(printed.find("owner extBoard"), std::string::npos) << printed;
}

}  // namespace
