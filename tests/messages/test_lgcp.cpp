// The controller link message as the server builds and reads it: the frames of the link byte
// for byte, the behaviour of the generated accessors on whole objects and on the base-kind
// values the runtime makes, and the tables that decide the wire form (enumerations travel as
// their value, never their position).
#include "messages/HSP.h"
#include "messages/LGCP.h"
#include "messages/MON.h"
#include "messages/ROZURO.h"
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using ASN1::AbstractData;

// ---- frames of the link

struct Frame {
  // The label shown by SCOPED_TRACE when a case fails.
  const char* what;
  // Fills a default-constructed message. Encode and decode tests both rebuild each case from this
  // function.
  std::function<void(LGCP::Message&)> build;
  // The expected octets. The first octet follows the optional fields: 80 with seq only, 40 with
  // slot only, C0 with both.
  const char* hex;
};

// A function-local static, so the table is built once and the two frame tests share it.
const std::vector<Frame>& frames() {
  static const std::vector<Frame> cases = {
      {"command ping, seq 7, no slot",
       [](LGCP::Message& m) {
         // seq is an unconstrained INTEGER and travels with a length octet: 7 gives "01 07".
         m.set_seq(7);
         m.set_pdu().select_command().select_ping();
       },
       "80 01 07 18"},
      {"response success, seq 7, no slot",
       [](LGCP::Message& m) {
         m.set_seq(7);
         m.set_pdu().select_response().select_success();
       },
       "80 01 07 40"},
      {"response unexpectedMsgType, seq 1, no slot",
       [](LGCP::Message& m) {
         m.set_seq(1);
         // unexpectedMsgType has the value 4, as ReadThroughTheAccessors asserts.
         m.set_pdu().select_response().select_error(LGCP::ErrorCause::unexpectedMsgType);
       },
       "80 01 01 64"},
      {"command destroy, no seq, slot 5",
       [](LGCP::Message& m) {
         // No set_seq here, so seq stays absent and the first octet is 40.
         m.set_slot(5);
         m.set_pdu().select_command().select_destroy();
       },
       "40 00 05 0A"},
      {"response success, seq 200, slot 5",
       [](LGCP::Message& m) {
         // 200 is 0xC8. Its top bit is set, so as a signed unconstrained integer it needs a
         // leading zero: "02 00 C8".
         m.set_seq(200);
         // slot is bounded 0..1023 and travels as two fixed octets: 5 gives "00 05".
         m.set_slot(5);
         m.set_pdu().select_response().select_success();
       },
       "C0 02 00 C8 00 05 40"},
      {"command create trunk 1 timeslot 5, seq 3, slot 10",
       [](LGCP::Message& m) {
         m.set_seq(3);
         m.set_slot(10);
         // select_ returns a view into the message, so setting fields through it changes the
         // message itself.
         LGCP::view::TrunkParams::Ref trunk =
             m.set_pdu().select_command().select_create().select_trunk();
         trunk.set_trunk(1);
         trunk.set_timeslot(5);
       },
       "C0 01 03 00 0A 08 38 01 28"},
      {"command create map, transmitter bus 2 channel 5, seq 3, slot 10",
       [](LGCP::Message& m) {
         m.set_seq(3);
         m.set_slot(10);
         LGCP::view::SharedChannel::Ref transmitter =
             m.set_pdu().select_command().select_create().select_map().set_transmitter();
         transmitter.set_bus(2);
         transmitter.set_channel(5);
       },
       "C0 01 03 00 0A 08 4C 41 40"},
      {"signal tonec dtmf 5 at 1000, slot 3",
       [](LGCP::Message& m) {
         m.set_slot(3);
         LGCP::TonecEvent event;
         // The timestamp 1000 is 0x03E8 and travels as "02 03 E8"; the zero timestamp in the next
         // case is "01 00".
         event.set_timestamp(1000);
         event.set_event().select_dtmf(5);
         // The signal is built whole from its alternative id and value and then selected by copy.
         // The next case builds the same shape in place through select_ views.
         m.set_pdu().select_signal(LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       "40 00 03 81 02 03 E8 00 A0"},
      {"signal tonec dtmfDone (extension alternative) at 0, slot 3",
       [](LGCP::Message& m) {
         m.set_slot(3);
         LGCP::view::TonecEvent::Ref event = m.set_pdu().select_signal().select_tonec();
         event.set_timestamp(0);
         // dtmfDone is the seventh known selection of TonecCode, beyond its six root alternatives
         // (see HoldTheSchemaForTheRuntime).
         event.set_event().select_dtmfDone();
       },
       "40 00 03 81 01 00 80 01 00"},
      {"signal receiver active 17, slot 3",
       [](LGCP::Message& m) {
         m.set_slot(3);
         m.set_pdu().select_signal().select_receiver().select_active(17);
       },
       "40 00 03 89 80 01 11"},
  };
  return cases;
}

// encodeHex returns the text "fails" when encoding fails, so a frame that stops encoding shows up
// as a mismatch, not a crash.
TEST(ControllerFrames, EncodeAsTheLinkCarriesThem) {
  for (const Frame& frame : frames()) {
    SCOPED_TRACE(frame.what);
    LGCP::Message message;
    frame.build(message);
    EXPECT_EQ(wire::encodeHex(message), frame.hex);
  }
}

// Decoding must give back a value equal to the built one. On a mismatch, the decoded value is
// printed in value notation.
TEST(ControllerFrames, DecodeToTheValuesTheyWereBuiltFrom) {
  for (const Frame& frame : frames()) {
    SCOPED_TRACE(frame.what);
    LGCP::Message built;
    frame.build(built);
    LGCP::Message decoded;
    ASSERT_TRUE(wire::decodeHex(frame.hex, decoded));
    // Uses operator== on whole messages, not a comparison of re-encoded octets.
    EXPECT_TRUE(decoded == built) << ASN1::asValueNotation(decoded);
  }
}

TEST(ControllerFrames, ReadThroughTheAccessors) {
  LGCP::Message ping;
  ASSERT_TRUE(wire::decodeHex("80 01 07 18", ping));
  ASSERT_TRUE(ping.seq_isPresent());
  EXPECT_EQ(ping.get_seq().getValue(), 7);
  EXPECT_FALSE(ping.slot_isPresent());
  ASSERT_TRUE(ping.get_pdu().command_isSelected());
  EXPECT_TRUE(ping.get_pdu().get_command().ping_isSelected());

  LGCP::Message answer;
  ASSERT_TRUE(wire::decodeHex("C0 02 00 C8 00 05 40", answer));
  EXPECT_EQ(answer.get_seq().getValue(), 200);
  ASSERT_TRUE(answer.slot_isPresent());
  // slot is compared with 5u because the bounded slot reads as unsigned, unlike seq at 584.
  EXPECT_EQ(answer.get_slot().getValue(), 5u);
  EXPECT_TRUE(answer.get_pdu().get_response().success_isSelected());

  LGCP::Message error;
  ASSERT_TRUE(wire::decodeHex("80 01 01 64", error));
  const LGCP::view::Response::ConstRef response = error.get_pdu().get_response();
  ASSERT_TRUE(response.error_isSelected());
  // The error alternative compares directly with the enumerator.
  EXPECT_EQ(response.get_error(), LGCP::ErrorCause::unexpectedMsgType);
  EXPECT_EQ(response.get_error().kind().asInt(), 4);
}

// ---- the accessors

TEST(GeneratedMessage, DefaultMessageHasNoOptionalsAndDoesNotEncode) {
  // A default message has no optionals and a PDU with no selection, shown by currentSelection -1.
  // Encoding it fails.
  const LGCP::Message message;
  EXPECT_FALSE(message.seq_isPresent());
  EXPECT_FALSE(message.slot_isPresent());
  EXPECT_EQ(message.get_pdu().kind().currentSelection(), -1);
  EXPECT_EQ(wire::encodeHex(message), "fails");
}

// Omitting a component only clears its presence. The object and its value 5 stay, and the next set
// reuses the same object, as the equal addresses show.
TEST(GeneratedMessage, OmittedComponentKeepsItsObjectForTheNextSet) {
  LGCP::Message message;
  message.set_slot(5);
  const AbstractData* object = &message.get_slot().kind();
  message.omit_slot();
  EXPECT_FALSE(message.slot_isPresent());
  EXPECT_EQ(message.get_slot().getValue(), 5u);

  message.set_slot(7);
  EXPECT_TRUE(message.slot_isPresent());
  EXPECT_EQ(&message.get_slot().kind(), object);
  EXPECT_EQ(message.get_slot().getValue(), 7u);
}

// Selecting signal again, although it is already selected, replaces it with a fresh signal whose
// own selection is -1. The abort value 3 is gone.
TEST(GeneratedMessage, SelectingAgainGivesAFreshAlternative) {
  LGCP::PDU pdu;
  pdu.select_signal().select_abort(3);
  const LGCP::view::Signal::Ref second = pdu.select_signal();
  EXPECT_EQ(second.kind().currentSelection(), -1);
  EXPECT_TRUE(pdu.signal_isSelected());
  EXPECT_EQ(pdu.get_signal().kind().currentSelection(), -1);
}

// A value read from the current selection may be selected again: it is copied before the
// old alternative goes.
TEST(GeneratedMessage, SelectingAValueOfTheCurrentSelectionCopiesItFirst) {
  LGCP::PDU pdu;
  pdu.select_signal(LGCP::Signal(LGCP::Signal::abort::Id, 3));
  pdu.select_signal(pdu.get_signal());
  ASSERT_TRUE(pdu.get_signal().abort_isSelected());
  EXPECT_EQ(pdu.get_signal().get_abort().getValue(), 3);

  LGCP::Signal number(LGCP::Signal::number::Id, std::string("12345"));
  // The same holds for a string alternative: number is read and reselected on one object, and
  // "12345" survives.
  number.select_number(number.get_number());
  EXPECT_EQ(static_cast<const std::string&>(number.get_number()), "12345");
}

// Decoded nested values are plain ASN1::CHOICE and ASN1::SEQUENCE objects whose info points at the
// generated type's record. The typed views read them through that record.
TEST(GeneratedMessage, DecodedSubValuesAreBaseKindsViewedAsTheirTypes) {
  LGCP::Message message;
  ASSERT_TRUE(wire::decodeHex("C0 01 03 00 0A 08 38 01 28", message));
  const LGCP::view::CreateParams::ConstRef create = message.get_pdu().get_command().get_create();
  const AbstractData& createObject = create.kind();
  EXPECT_EQ(typeid(createObject), typeid(ASN1::CHOICE));
  EXPECT_EQ(createObject.info(), &LGCP::CreateParams::theInfo);
  ASSERT_TRUE(create.trunk_isSelected());
  const LGCP::view::TrunkParams::ConstRef trunk = create.get_trunk();
  const AbstractData& trunkObject = trunk.kind();
  EXPECT_EQ(typeid(trunkObject), typeid(ASN1::SEQUENCE));
  EXPECT_EQ(trunk.get_trunk().getValue(), 1u);
  EXPECT_EQ(trunk.get_timeslot().getValue(), 5u);

  // And they change in place through the mutable views.
  message.ref_pdu().ref_command().ref_create().ref_trunk().set_timeslot(6);
  // Only the last octet changes, 28 to 30 (40 to 48), one step of 8 for one more timeslot. The
  // rest of the frame is untouched.
  EXPECT_EQ(wire::encodeHex(message), "C0 01 03 00 0A 08 38 01 30");
}

// An alternative's Id is its index among the selections: abort's Id gives currentSelection 7.
TEST(GeneratedMessage, ChoiceBuiltFromAlternativeIdAndValue) {
  EXPECT_EQ(LGCP::Signal::tonec::Id, 1);
  EXPECT_EQ(LGCP::Signal::vad::Id, 16);
  EXPECT_EQ(LGCP::Command::create::Id, 4);

  const LGCP::Signal abort(LGCP::Signal::abort::Id, 3);
  EXPECT_EQ(abort.currentSelection(), 7);
  const AbstractData& alternative = *abort.getSelection();
  // A plain INTEGER alternative is held as ASN1::INTEGER with the base record.
  EXPECT_EQ(typeid(alternative), typeid(ASN1::INTEGER));
  EXPECT_EQ(alternative.info(), &ASN1::INTEGER::theInfo);
  EXPECT_EQ(abort.get_abort().getValue(), 3);

  LGCP::VADEvent vad;
  vad.set_vad_rx(true);
  const LGCP::Signal signal(LGCP::Signal::vad::Id, vad);
  EXPECT_TRUE(signal.vad_isSelected());
  const AbstractData& vadObject = *signal.getSelection();
  EXPECT_EQ(typeid(vadObject), typeid(ASN1::SEQUENCE));
  EXPECT_TRUE(signal.get_vad().vad_rx_isPresent());
  EXPECT_FALSE(signal.get_vad().vad_tx_isPresent());

  // The agent link's ping: pdu index 0 in two bits, the command's extension bit, index 3.
  const MON::Command ping(MON::Command::ping::Id, ASN1::Null());
  // ping's Id is 3, the index named in the comment above.
  EXPECT_EQ(ping.currentSelection(), 3);
  MON::Message message;
  message.set_pdu().select_command(ping);
  EXPECT_EQ(wire::encodeHex(message), "18");
}

// An alternative of a fixed range keeps its range when built from its id and a value, so it
// travels in its constrained form.
TEST(GeneratedMessage, AlternativeBuiltFromIdKeepsItsRangeRecord) {
  // Built from its Id and 9u, the connect alternative still carries the 0..1023 record. Both
  // messages therefore encode 9 as the two fixed octets "00 09".
  const LGCP::Command connect(LGCP::Command::connect::Id, 9u);
  EXPECT_EQ(connect.getSelection()->info(),
            (&ASN1::Constrained_INTEGER<ASN1::Bounded, 0, 1023>::theInfo));

  LGCP::Message byId;
  byId.set_slot(3);
  byId.set_pdu().select_command(connect);
  LGCP::Message selected;
  selected.set_slot(3);
  selected.set_pdu().select_command().select_connect(9);
  EXPECT_EQ(wire::encodeHex(byId), "40 00 03 04 00 09");
  EXPECT_EQ(wire::encodeHex(selected), "40 00 03 04 00 09");
}

// clone returns a base SEQUENCE that keeps the generated record. A ConstRef view reads it like the
// original, and the body lives in separate storage.
TEST(GeneratedMessage, CloneIsABaseKindCopy) {
  LGCP::HdlcPackage package;
  package.set_body(std::vector<char>{'\x01', '\x7E', '\x00'});
  const std::unique_ptr<ASN1::SEQUENCE> copy(package.clone());
  const AbstractData& copyObject = *copy;
  EXPECT_EQ(typeid(copyObject), typeid(ASN1::SEQUENCE));
  EXPECT_EQ(copy->info(), &LGCP::HdlcPackage::theInfo);
  const LGCP::HdlcPackage::ConstRef view(*copy);
  EXPECT_EQ(static_cast<const std::vector<char>&>(view.get_body()),
            (std::vector<char>{'\x01', '\x7E', '\x00'}));
  EXPECT_NE(&view.get_body(), &package.get_body());
}

TEST(GeneratedMessage, ListsAppendCopiesAndHandOutViews) {
  LGCP::IoctlResponse response;
  ASN1::SEQUENCE_OF<LGCP::HdlcPackage>::Ref packages = response.select_hdlcPackages();
  LGCP::HdlcPackage package;
  package.set_body(std::vector<char>{'a'});
  // push_back stores a copy, so setting the body to 'b' afterwards leaves element 0 at 'a'.
  packages.push_back(package);
  package.set_body(std::vector<char>{'b'});
  packages.push_back(package);
  ASSERT_EQ(packages.size(), 2u);
  const AbstractData& first = packages[0].kind();
  EXPECT_EQ(typeid(first), typeid(ASN1::SEQUENCE));
  EXPECT_EQ(packages[0].get_body()[0], 'a');
  EXPECT_EQ(packages[1].get_body()[0], 'b');

  LGCP::Message message;
  message.set_slot(1);
  // The list survives an encode and decode round trip inside a signal.
  message.set_pdu().select_signal().select_ioctl(response);
  LGCP::Message decoded;
  std::vector<char> octets;
  ASSERT_TRUE(wire::encode(message, octets));
  ASSERT_TRUE(wire::decode(octets, decoded));
  const auto list = decoded.get_pdu().get_signal().get_ioctl().get_hdlcPackages();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].get_body()[0], 'b');
}

// With only slot set in the ats-qsig-b parameters, the whole message fails to encode. Setting
// subslot to 1 lets it encode, so one component out of range fails every enclosing level.
TEST(GeneratedMessage, RangeComponentLeftBelowItsRangeFailsTheWholeMessage) {
  LGCP::Message message;
  message.set_seq(1);
  message.set_slot(2);
  LGCP::view::AtsQsigBParams::Ref params =
      message.set_pdu().select_command().select_create().select_ats_qsig_b();
  params.set_slot(1);
  EXPECT_EQ(wire::encodeHex(message), "fails");
  params.set_subslot(1);
  EXPECT_NE(wire::encodeHex(message), "fails");
}

// Hyphens in schema names become underscores only in accessor names. fieldNames, selectionNames
// and value notation keep the schema spelling, and a name written with an underscore in the schema
// (tdm_inputs) keeps it.
TEST(GeneratedMessage, HyphenatedNamesMapToUnderscoresInAccessorsOnly) {
  LGCP::BpcTestParams params;
  params.set_timeslot_start(4);
  params.set_timeslot_length(8);
  params.set_mode().select_write();
  EXPECT_STREQ(LGCP::BpcTestParams::fieldNames[3], "timeslot-start");
  EXPECT_STREQ(LGCP::BpcTestParams::fieldNames[4], "timeslot-length");
  EXPECT_STREQ(LGCP::CreateParams::selectionNames[18], "ats-qsig-b");
  EXPECT_STREQ(LGCP::MixerResources_subtype::fieldNames[1], "tdm_inputs");
  const std::string text = ASN1::asValueNotation(params);
  EXPECT_NE(text.find("timeslot-length 8"), std::string::npos) << text;
}

// ---- enumerations: their value travels, their name tables keep stated values

TEST(Enumerations, StoreAnyValueAndPrintTheIdentifierOrTheNumber) {
  HSP::StandbyState state;
  state = HSP::StandbyState::speak;
  EXPECT_EQ(ASN1::asValueNotation(state), "speak");
  EXPECT_EQ(wire::encodeHex(state), "10");  // extension bit 0, then 4 in 0..16 (5 bits)
  // 5 has no name but is stored as it is. It prints as the number and encodes as 0 then 00101,
  // giving 14.
  state = static_cast<HSP::StandbyState::NamedNumber>(5);
  EXPECT_EQ(state.asInt(), 5);
  EXPECT_EQ(ASN1::asValueNotation(state), "5");
  EXPECT_EQ(wire::encodeHex(state), "14");

  LGCP::POWERStatus power;
  // A default POWERStatus reads as unknown.
  EXPECT_TRUE(power.is_unknown());
  power.set_both();
  EXPECT_TRUE(power.is_both());
  EXPECT_FALSE(power.is_main());
  EXPECT_EQ(static_cast<LGCP::POWERStatus::NamedNumber>(power), LGCP::POWERStatus::both);
}

// Returns the enumeration behind a shared base pointer, so one array can hold values of different
// enumeration types.
template <class T>
std::shared_ptr<const AbstractData> item(typename T::NamedNumber value) {
  return std::make_shared<T>(value);
}

// Each value is encoded as its number within 0..max, not as its position. Example: ptG728 is 13 in
// 0..123, which takes seven bits, 0001101, and is padded to 00011010, giving 1A.
TEST(Enumerations, TravelAsTheirValue) {
  struct Case {
    const char* what;
    std::shared_ptr<const AbstractData> value;
    const char* hex;
  };
  const Case cases[] = {
      {"Payload ptR2S: 123 in 0..123", item<TERM::Payload>(TERM::Payload::ptR2S), "F6"},
      {"Payload ptG728: 13 in 0..123", item<TERM::Payload>(TERM::Payload::ptG728), "1A"},
      {"IpQoSDSCP ef: 46 in 0..56", item<TERM::IpQoSDSCP>(TERM::IpQoSDSCP::ef), "B8"},
      {"ED137CauseCode radio-no-permissions: 2099 in 0..2099, extensible",
       item<TERM::ED137CauseCode>(TERM::ED137CauseCode::radio_no_permissions), "00 08 33"},
      {"ED137CauseCode radio-missing-r2s-keepalive: 2001",
       item<TERM::ED137CauseCode>(TERM::ED137CauseCode::radio_missing_r2s_keepalive),
       "00 07 D1"},
      {"ProtoVornMsgID gw-get-id: 4097 in 0..13056",
       item<ROZURO::ProtoVornMsgID>(ROZURO::ProtoVornMsgID::gw_get_id), "00 10 01"},
      {"ProtoVornMsgID ali-server-p1: 13056",
       item<ROZURO::ProtoVornMsgID>(ROZURO::ProtoVornMsgID::ali_server_p1), "00 33 00"},
      {"ProtoVornAnalogGainIDV1 fake: 255 in 0..255",
       item<ROZURO::ProtoVornAnalogGainIDV1>(ROZURO::ProtoVornAnalogGainIDV1::fake), "00 FF"},
      {"ProtoVornAnalogGainIDV1 min: 0, as rtx1",
       item<ROZURO::ProtoVornAnalogGainIDV1>(ROZURO::ProtoVornAnalogGainIDV1::min), "00 00"},
      {"ControllerStatus notrun: 5 in 0..5",
       item<HSP::ControllerStatus>(HSP::ControllerStatus::notrun), "A0"},
      {"RadioStandby not-use: -1 lies outside 0..1",
       item<TERM::RadioStandby>(TERM::RadioStandby::not_use), "fails"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wire::encodeHex(*c.value), c.hex);
  }
}

TEST(Enumerations, NameTablesShowEveryValueThatIsNotTheImpliedOne) {
  // Each case pairs a record with its expected name list, maximum value and extensibility. A name
  // carries "=n" where the value is stated, for example "speak=4" after "listen".
  const std::vector<frames::NameTable> cases = {
      {"LGCP ErrorCause", LGCP::ErrorCause::theInfo,
       {"invalidParams", "insufficientResources", "invalidSlot", "slotNotExists",
        "unexpectedMsgType", "internal", "unsupported", "reconnectionFail", "disconnectFail",
        "connectFail", "busError", "slotIdBusy", "destroyInProgress"},
       12, true},
      {"HSP StandbyState", HSP::StandbyState::theInfo,
       {"initial", "learn", "listen", "speak=4", "standby=8", "active=16"}, 16, true},
      {"TERM RadioStandby", TERM::RadioStandby::theInfo, {"not-use=-1", "active", "standby"}, 1,
       false},
      {"TERM IpQoSDSCP", TERM::IpQoSDSCP::theInfo,
       {"cs0", "le", "cs1=8", "af11=10", "af12=12", "af13=14", "cs2=16", "af21=18", "af22=20",
        "af23=22", "cs3=24", "af31=26", "af32=28", "af33=30", "cs4=32", "af41=34", "af42=36",
        "af43=38", "cs5=40", "voice-admit=44", "ef=46", "cs6=48", "cs7=56", "count=23"},
       56, false},
  };
  frames::expectNameTables(cases);
  // 10 is the universal tag of ENUMERATED, and every record here carries it.
  for (const frames::NameTable& c : cases) EXPECT_EQ(c.record.head.typeTag, 10u) << c.what;
  // The generated names array and the record's names are the same pointer, not a copy.
  EXPECT_EQ(LGCP::ErrorCause_enum_names__, LGCP::ErrorCause::theInfo.names);
  EXPECT_STREQ(ROZURO::ProtoVornAnalogGainIDV1_enum_names__[12], "min=0");
  // min and rtx1 are the same value, 0.
  EXPECT_EQ(ROZURO::ProtoVornAnalogGainIDV1::min, ROZURO::ProtoVornAnalogGainIDV1::rtx1);
}

// ---- records

TEST(Records, HoldTheSchemaForTheRuntime) {
  // The Message record: a SEQUENCE (tag 16) with three root fields, two of them optional. fieldIds
  // gives seq and slot optional indices 0 and 1, and -1 marks the mandatory pdu.
  const ASN1::SEQUENCE::InfoType& message = LGCP::Message::theInfo;
  EXPECT_EQ(message.head.createFn, &ASN1::SEQUENCE::create);
  EXPECT_EQ(message.head.typeTag, 16u);
  EXPECT_FALSE(message.extensible);
  EXPECT_EQ(message.rootFieldCount, 3u);
  EXPECT_EQ(message.extensionFieldCount, 0u);
  EXPECT_EQ(message.optionalFieldCount, 2u);
  EXPECT_EQ(message.defaultExtensions, nullptr);
  EXPECT_EQ(message.fieldTags, nullptr);
  EXPECT_EQ(message.fieldInfos[0], &ASN1::INTEGER::theInfo);
  // slot's record is the shared bounded 0..1023 INTEGER record, the same one connect uses.
  EXPECT_EQ(message.fieldInfos[1], (&ASN1::Constrained_INTEGER<ASN1::Bounded, 0, 1023>::theInfo));
  EXPECT_EQ(message.fieldInfos[2], &LGCP::PDU::theInfo);
  EXPECT_EQ(std::vector<int>(message.fieldIds, message.fieldIds + 3), (std::vector<int>{0, 1, -1}));

  // A CHOICE has no universal tag, so typeTag is 0. Six root alternatives plus dtmfDone make seven
  // known.
  const ASN1::CHOICE::InfoType& tonec = LGCP::TonecCode::theInfo;
  EXPECT_EQ(tonec.head.createFn, &ASN1::CHOICE::create);
  EXPECT_EQ(tonec.head.typeTag, 0u);
  EXPECT_TRUE(tonec.extensible);
  EXPECT_EQ(tonec.rootSelectionCount, 6u);
  EXPECT_EQ(tonec.knownSelectionCount, 7u);
  EXPECT_EQ(tonec.selectionTags, nullptr);
  EXPECT_STREQ(tonec.selectionNames[6], "dtmfDone");

  // One list record per element type, shared by every type that lists it.
  const auto& packages = ASN1::SEQUENCE_OF<LGCP::HdlcPackage>::theInfo;
  EXPECT_EQ(LGCP::IoctlParams::selectionInfos[20], &packages);
  EXPECT_EQ(LGCP::IoctlResponse::selectionInfos[8], &packages);
  EXPECT_EQ(packages.elementInfo, &LGCP::HdlcPackage::theInfo);
  // The list's constraint record creates through SEQUENCE_OF_Base::create.
  EXPECT_EQ(packages.constraint.head.createFn, &ASN1::SEQUENCE_OF_Base::create);
  const auto& masks = ASN1::SET_OF<LGCP::TonecMask>::theInfo;
  EXPECT_EQ(LGCP::IoctlParams::selectionInfos[2], &masks);
  // 17 is the universal tag of SET, so SET OF lists carry it.
  EXPECT_EQ(masks.constraint.head.typeTag, 17u);
  EXPECT_EQ(masks.constraint.constraintType, ASN1::Unconstrained);
  // An unconstrained list records 0xFFFFFFFF as its upper limit.
  EXPECT_EQ(masks.constraint.upperLimit, 0xFFFFFFFFu);

  // The one string subtype: IA5 characters, SIZE (1..64).
  const ASN1::AbstractString::InfoType& dname = TERM::RtpParams::dname::value_type::theInfo;
  EXPECT_EQ(TERM::RtpParams::fieldInfos[3], &dname);
  // 22 is the universal tag of IA5String. The bounded 1..64 size and the 128-character set follow.
  EXPECT_EQ(dname.constraint.head.typeTag, 22u);
  EXPECT_EQ(dname.constraint.constraintType, ASN1::Bounded);
  EXPECT_EQ(dname.constraint.lowerLimit, 1);
  EXPECT_EQ(dname.constraint.upperLimit, 64u);
  EXPECT_EQ(dname.characterSet, ASN1::IA5StringSet);
  EXPECT_EQ(dname.characterSetSize, 128u);
}

}  // namespace
