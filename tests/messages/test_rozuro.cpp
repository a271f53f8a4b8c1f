// The VORN radio-gateway packets as a controller sends them in a protoVorn command: the
// envelope, the message ids with the payload alternative of the same index, the channel
// configuration records, the line-interface payloads and the P1 file-loading packets. The
// server only decodes and copies these values, so what matters is that every encoding a
// controller may send decodes completely and copies whole.
#include "messages/LGCP.h"
#include "messages/ROZURO.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using ASN1::AbstractData;
using frames::Value;
using ROZURO::ProtoVornMsgID;

// ---- building packets

void bytes(ASN1::SEQUENCE_OF<ASN1::INTEGER>::Ref list, std::initializer_list<int> values) {
  // Resizes first so each value goes into an existing slot by index; the list ends exactly as long
  // as the initializer, shrinking if it was longer.
  list.resize(static_cast<unsigned>(values.size()));
  unsigned i = 0;
  for (int v : values) list[i++] = v;
}

// Appends a packet with header fields of its own and returns its payload to be filled.
ROZURO::view::ProtoVornPacketPayload::Ref addPacket(ROZURO::view::ProtoVornPackets::Ref packets,
                                                    ProtoVornMsgID::NamedNumber id) {
  // ref_packets gives a Ref to the list itself, so the new element is part of packets and the
  // payload Ref returned below writes into it.
  ASN1::SEQUENCE_OF<ROZURO::ProtoVornPacket>::Ref list = packets.ref_packets();
  list.resize(list.size() + 1);
  ROZURO::view::ProtoVornPacket::Ref packet = list[list.size() - 1];
  // Header fields vary with the new list size: the third packet gets msgLength 15, msgSeqNum 3 and
  // dstChannel 3, and the fourth gets dstChannel 0, so packets differ in more than their payload.
  packet.set_msgLength(12 + static_cast<int>(list.size()));
  packet.set_msgSeqNum(static_cast<int>(list.size()));
  packet.set_msgID(id);
  packet.set_stateProtocol(ROZURO::ProtoVornProtocol::protocol_v2);
  packet.set_stateMode(ROZURO::ProtoVornMode::radio);
  packet.set_stateMaster(1);
  packet.set_srcAddr(ROZURO::ProtoVornAddress::lgw);
  packet.set_srcChannel(0);
  // The id's high byte names the equipment: 0x10.. gateway, 0x20.. digital, 0x30.. analog.
  if (id < ProtoVornMsgID::dli_set_id) {
    packet.set_dstAddr(ROZURO::ProtoVornAddress::rgw);
  } else if (id < ProtoVornMsgID::ali_set_id) {
    packet.set_dstAddr(ROZURO::ProtoVornAddress::dli);
  } else {
    packet.set_dstAddr(ROZURO::ProtoVornAddress::ali);
  }
  packet.set_dstChannel(static_cast<int>(list.size()) % 4);
  // The payload is left unselected; each caller picks its alternative, which need not match the
  // id, as the test of a mismatched payload relies on.
  return packet.set_payload();
}

// A P1 acknowledgement of a file start: block size 512, block delay 10.
void fileStartAck(ROZURO::view::ProtoVornPacketP1ServerPacket::Ref packet) {
  // Only the file-start part of the acknowledgement payload is set, so its other part stays
  // absent, which gives the short ending of the expected server frame.
  packet.set_command(ROZURO::ProtoVornPacketP1ServerCommand::p1_srv_ack);
  packet.set_session(1);
  ROZURO::view::ProtoVornPacketP1SrvAckPacket::Ref ack = packet.set_payload().select_p1_srv_ack();
  ack.set_result(ROZURO::ProtoVornPacketP1SrvAckResult::p1_srv_sts_success);
  ack.set_ack_command(ROZURO::ProtoVornPacketP1ClientCommand::p1_cln_file_start);
  ROZURO::view::ProtoVornPacketP1SrvAckFileStart::Ref start = ack.set_payload().set_p1_file_start();
  start.set_block_size(512);
  start.set_block_delay(10);
}

// Ten packets of gw-, dli- and ali- payloads, each filled beyond its defaults; the payload
// alternative index of each packet, in order.
const std::vector<int> mixedIndexes = {1, 6, 2, 25, 34, 47, 49, 51, 64, 62};

// The packets are built in the order of mixedIndexes, each index being the position of the
// packet's id in the message id table, such as gw-keep-alive 1, gw-rad-ptt-on 6 and gw-rad-command
// 25, because the payload alternatives follow the ids in the same order; each block fills
// something beyond the defaults so a round trip that dropped a field would fail.
ROZURO::ProtoVornPackets mixedPackets() {
  ROZURO::ProtoVornPackets packets;
  addPacket(packets, ProtoVornMsgID::gw_keep_alive)
      .select_gw_keep_alive()
      .select_keep_alive_v2()
      .set_gateway_id(7);
  {
    ROZURO::view::ProtoVornPacketPayloadGWRadPTTCmd::Ref ptt =
        addPacket(packets, ProtoVornMsgID::gw_rad_ptt_on).select_gw_rad_ptt_on();
    ptt.set_channel(1);
    bytes(ptt.set_payload(), {0x10, 0xFF});
  }
  {
    ROZURO::view::ProtoVornPacketPayloadRadioAnalogV1::Ref config =
        addPacket(packets, ProtoVornMsgID::gw_set_config)
            .select_gw_set_config()
            .select_radio_analog_v1();
    // resize(1) creates a default channel, then ref_channels()[0] edits that element in place.
    config.set_channels().resize(1);
    ROZURO::view::ProtoVornPacketPayloadRadioChannelAnalogV1::Ref channel =
        config.ref_channels()[0];
    channel.set_radio_type(1);
    channel.set_agc1_tx(true);
    ROZURO::view::ProtoVornPacketPayloadAnalogUartConfig::Ref uart = channel.set_uart_config();
    uart.set_baud(9600);
    uart.set_data_bits(ROZURO::ProtoVornUartDataBits::bits8);
    uart.set_mode(ROZURO::ProtoVornUartMode::rs232);
    // gain_id holds enumeration items assigned by name, while gain_values and pattern hold plain
    // integers, one of them negative.
    config.set_gain_id().resize(2);
    config.ref_gain_id()[0] = ROZURO::ProtoVornAnalogGainIDV1::fake;
    config.ref_gain_id()[1] = ROZURO::ProtoVornAnalogGainIDV1::spi;
    bytes(config.set_gain_values(), {-3, 5});
    bytes(config.set_pattern(), {1, 0});
  }
  {
    ROZURO::view::ProtoVornPacketPayloadGWRadCommand::Ref command =
        addPacket(packets, ProtoVornMsgID::gw_rad_command).select_gw_rad_command();
    command.set_channel(1);
    command.set_command(ROZURO::ProtoRozuRoRadioCommand::selCh);
    ROZURO::view::ProtoVornPacketPayloadRadCommandSelectChannel::Ref select =
        command.set_payload().select_selCh();
    select.set_select_interface(2);
    select.set_select_channel(3);
  }
  {
    ROZURO::view::ProtoVornPacketPayloadRadioDigitalKeepAliveV1::Ref alive =
        addPacket(packets, ProtoVornMsgID::dli_keep_alive)
            .select_dli_keep_alive()
            .select_radio_v1();
    alive.set_id(3);
    // Only the second channel is changed; the first keeps its defaults, so default and set values
    // both travel.
    alive.set_channels().resize(2);
    alive.ref_channels()[1].set_sql(true);
    alive.ref_channels()[1].set_detected_rx(true);
  }
  {
    ROZURO::view::ProtoVornPacketPayloadDigitalRadCommand::Ref command =
        addPacket(packets, ProtoVornMsgID::dli_rad_command).select_dli_rad_command();
    command.set_command(ROZURO::ProtoVornDigitalRadioCommand::bssScore);
    // The snr reading is passed as text.
    command.set_payload().select_bssScore().set_snr("12.5");
  }
  // The same acknowledgement whose exact octets the P1 encoding test checks.
  fileStartAck(addPacket(packets, ProtoVornMsgID::dli_server_p1).select_dli_server_p1());
  {
    ROZURO::view::ProtoVornPacketPayloadDigitalSetInfo::Ref info =
        addPacket(packets, ProtoVornMsgID::dli_set_info).select_dli_set_info();
    info.set_request_code(ROZURO::ProtoVornDigitalRequestInfo::infoRcEchoEstimate2WireLine1);
    // infoRcEchoEstimate2WireLine1 has the value 2: its name table states 1 for Line0 and counts
    // up from there.
    info.set_data().select_power().set_power("3.3");
  }
  {
    ROZURO::view::ProtoVornPacketPayloadAnalogHwState::Ref hw =
        addPacket(packets, ProtoVornMsgID::ali_hw_state).select_ali_hw_state();
    hw.set_processor_load(40);
    hw.set_fault_power1(true);
    hw.set_fault_sound_spi(true);
  }
  {
    ROZURO::view::ProtoVornPacketPayloadAnalogRadState::Ref state =
        addPacket(packets, ProtoVornMsgID::ali_rad_state).select_ali_rad_state();
    state.set_channel(2);
    state.set_payload().select_stateBits().set_attach(true);
  }
  return packets;
}

// Wraps one enumeration item in a heap value of type T, the Value form the encoding tables take.
template <class T>
Value item(typename T::NamedNumber value) {
  return std::make_unique<T>(value);
}

// ---- envelope and message ids

TEST(RozuroPackets, EnvelopeOctetForOctet) {
  // Each row has a description, a builder returning a Value and the expected hex of that value
  // alone.
  frames::expectEncodings({
      {"ProtoVornPackets with no packet: extension bit, length 0 aligned",
       [] { return Value(new ROZURO::ProtoVornPackets); }, "00 00"},
      // Packet: the lengths and channels as aligned unconstrained numbers, msgID 4097 in two
      // aligned octets after its extension bit, protocol, mode and addresses in the bits
      // between, the payload index 0 of 66 in seven bits after its extension bit.
      {"one gw-get-id packet",
       [] {
         // Only the fields the expected hex traces are set; protocol, master, source address and
         // source channel keep their defaults.
         auto packets = std::make_unique<ROZURO::ProtoVornPackets>();
         packets->set_packets().resize(1);
         ROZURO::view::ProtoVornPacket::Ref packet = packets->ref_packets()[0];
         packet.set_msgLength(0);
         packet.set_msgSeqNum(1);
         packet.set_msgID(ProtoVornMsgID::gw_get_id);
         packet.set_stateMode(ROZURO::ProtoVornMode::radio);
         packet.set_dstAddr(ROZURO::ProtoVornAddress::rgw);
         packet.set_dstChannel(2);
         packet.set_payload().select_gw_get_id();
         return Value(std::move(packets));
       },
       "00 01 00 01 00 01 01 00 10 01 04 01 00 00 01 00 20 01 02 00"},
  });
}

// The name of item k of an enumeration and of alternative k of the CHOICE that goes with it.
std::string identifier(const char* entry) {
  // Drops the "=value" part: "gw-get-id=4097" yields "gw-get-id"; without '=', find returns npos
  // and substr keeps the whole text.
  const std::string text = entry;
  return text.substr(0, text.find('='));
}

TEST(RozuroPackets, MessageIdsAndPayloadAlternativesMatchByIndex) {
  // Index, name-table text and the value that travels, as the message id table gives them.
  struct Id {
    // The name table gives "=value" only where the value jumps, as in "gw-rad-ptt-on=4116" after
    // 0x1006; value is what asInt must return for the item.
    const char* text;
    int value;
  };
  const std::vector<Id> ids = {
      {"gw-get-id=4097", 0x1001},         {"gw-keep-alive", 0x1002},
      {"gw-set-config", 0x1003},          {"gw-get-config", 0x1004},
      {"gw-get-number", 0x1005},          {"gw-remote-keep-alive", 0x1006},
      {"gw-rad-ptt-on=4116", 0x1014},     {"gw-rad-ptt-off", 0x1015},
      {"gw-rad-sh-on", 0x1016},           {"gw-rad-sh-off", 0x1017},
      {"gw-rad-bss-on", 0x1018},          {"gw-rad-bss-off", 0x1019},
      {"gw-rad-rs485-cmd=4128", 0x1020},  {"gw-rad-rx-on", 0x1021},
      {"gw-rad-rx-off", 0x1022},          {"gw-rad-rst-on", 0x1023},
      {"gw-rad-rst-off", 0x1024},         {"gw-rad-aux-on", 0x1025},
      {"gw-rad-aux-off", 0x1026},         {"gw-rad-select-channel", 0x1027},
      {"gw-ggs-command=4352", 0x1100},    {"gw-ggs-state", 0x1101},
      {"gw-ggs-ext-state", 0x1102},       {"gw-dcon-command=4368", 0x1110},
      {"gw-dcon-state", 0x1111},          {"gw-rad-command=4384", 0x1120},
      {"gw-rad-state", 0x1121},           {"gw-test=4608", 0x1200},
      {"gw-client-p1=4864", 0x1300},      {"gw-show-debug=5120", 0x1400},
      {"gw-set-debug", 0x1401},           {"gw-get-info", 0x1402},
      {"gw-service-cmd", 0x1403},         {"dli-set-id=8192", 0x2000},
      {"dli-keep-alive=8208", 0x2010},    {"dli-get-config", 0x2011},
      {"dli-set-config", 0x2012},         {"dli-set-number", 0x2013},
      {"dli-rad-bss-qual=8224", 0x2020},  {"dli-rad-link-err", 0x2021},
      {"dli-rad-select-channel", 0x2022}, {"dli-debug=8449", 0x2101},
      {"dli-test-keep-alive", 0x2102},    {"dli-ggs-command", 0x2103},
      {"dli-ggs-state", 0x2104},          {"dli-dcon-command", 0x2105},
      {"dli-dcon-state", 0x2106},         {"dli-rad-command", 0x2107},
      {"dli-rad-state", 0x2108},          {"dli-server-p1=8960", 0x2300},
      {"dli-hw-state=9216", 0x2400},      {"dli-set-info=9472", 0x2500},
      {"ali-set-id=12288", 0x3000},       {"ali-keep-alive=12304", 0x3010},
      {"ali-get-config", 0x3011},         {"ali-set-config", 0x3012},
      {"ali-rad-rs485-sts=12320", 0x3020}, {"ali-debug=12545", 0x3101},
      {"ali-test-keep-alive", 0x3102},    {"ali-ggs-command", 0x3103},
      {"ali-ggs-state", 0x3104},          {"ali-rad-command", 0x3105},
      {"ali-rad-state", 0x3106},          {"ali-ggs-ext-state", 0x3107},
      {"ali-hw-state=12800", 0x3200},     {"ali-server-p1=13056", 0x3300},
  };
  // Sixty-six ids; the largest, ali-server-p1, is 13056 (0x3300), which maxValue must equal.
  const ROZURO::ProtoVornMsgID::InfoType& record = ROZURO::ProtoVornMsgID::theInfo;
  ASSERT_EQ(record.nameCount, ids.size());
  EXPECT_EQ(record.maxValue, 13056);
  EXPECT_TRUE(record.extensible);
  const ASN1::CHOICE::InfoType& payload = ROZURO::ProtoVornPacketPayload::theInfo;
  // Payload alternatives match the ids in number, and none are known beyond the root, so index k
  // of both names the same message.
  EXPECT_EQ(payload.rootSelectionCount, 66u);
  EXPECT_EQ(payload.knownSelectionCount, 66u);
  EXPECT_TRUE(payload.extensible);
  // For each k, the name table entry must match, the name without its value must resolve back to
  // the stated number, and payload alternative k must bear the same name.
  for (unsigned k = 0; k < ids.size(); ++k) {
    SCOPED_TRACE(ids[k].text);
    EXPECT_STREQ(record.names[k], ids[k].text);
    ROZURO::ProtoVornMsgID id;
    ASSERT_TRUE(id.setFromName(identifier(ids[k].text)));
    EXPECT_EQ(id.asInt(), ids[k].value);
    EXPECT_EQ(payload.selectionNames[k], identifier(ids[k].text));
  }
}

// Records whose `payload` CHOICE repeats the items of their command or type enumeration in
// the same order, the alternative of the same index going with each item.
TEST(RozuroPackets, EnumerationsAndTheirPayloadChoicesShareNamesInOrder) {
  // The members are references to static type records, so the array below copies none of them.
  struct Pair {
    const char* what;
    const ASN1::ENUMERATED::InfoType& items;
    const ASN1::CHOICE::InfoType& alternatives;
  };
  // GgsTypeControl appears twice, once for each signalling CHOICE it goes with.
  const Pair pairs[] = {
      {"gw radio command", ROZURO::ProtoRozuRoRadioCommand::theInfo,
       ROZURO::ProtoVornPacketPayloadGWRadCommandPayload::theInfo},
      {"gw radio state", ROZURO::ProtoRozuRoRadioState::theInfo,
       ROZURO::ProtoVornPacketPayloadGWRadStatePayload::theInfo},
      {"digital radio command", ROZURO::ProtoVornDigitalRadioCommand::theInfo,
       ROZURO::ProtoVornPacketPayloadDigitalRadCommandPayload::theInfo},
      {"digital radio state", ROZURO::ProtoVornDigitalRadioState::theInfo,
       ROZURO::ProtoVornPacketPayloadDigitalRadStatePayload::theInfo},
      {"analog radio command", ROZURO::ProtoVornAnalogRadioCommand::theInfo,
       ROZURO::ProtoVornPacketPayloadAnalogRadCommandPayload::theInfo},
      {"analog radio state", ROZURO::ProtoVornAnalogRadioState::theInfo,
       ROZURO::ProtoVornPacketPayloadAnalogRadStatePayload::theInfo},
      {"P1 client command", ROZURO::ProtoVornPacketP1ClientCommand::theInfo,
       ROZURO::ProtoVornPacketP1ClientCommandPayload::theInfo},
      {"P1 server command", ROZURO::ProtoVornPacketP1ServerCommand::theInfo,
       ROZURO::ProtoVornPacketP1ServerCommandPayload::theInfo},
      {"analog GGS signalling", ROZURO::ProtoVornGgsTypeControl::theInfo,
       ROZURO::ProtoVornPacketPayloadGgsChannelSignalingAnalog::theInfo},
      {"digital GGS signalling", ROZURO::ProtoVornGgsTypeControl::theInfo,
       ROZURO::ProtoVornPacketPayloadGgsChannelSignalingDigital::theInfo},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    // The counts are asserted equal first, so the loop below stays within both name arrays.
    ASSERT_EQ(p.items.nameCount, p.alternatives.knownSelectionCount);
    for (unsigned k = 0; k < p.items.nameCount; ++k)
      EXPECT_EQ(identifier(p.items.names[k]), p.alternatives.selectionNames[k]);
  }
}

// The items that state their values; every other enumeration of the module counts up from 0.
TEST(RozuroPackets, NameTablesOfEnumerationsWithStatedValues) {
  // Items without a stated value count on from the one before: rdoc1=11 makes rdoc2 12, and
  // bssScore=64 makes sqlOn 65 and sqlOff 66; the number after each list equals the highest value
  // its items reach, 66 for that one, and in GainIDV1 min=0 and max=10 reuse the values of rtx1
  // and rsh.
  frames::expectNameTables({
      {"ProtoVornDigitalRequestInfo", ROZURO::ProtoVornDigitalRequestInfo::theInfo,
       {"infoRcEchoEstimate2WireLine0=1", "infoRcEchoEstimate2WireLine1",
        "infoRcEchoEstimate2WireLine2"},
       3, true},
      {"ProtoVornServiceCommand", ROZURO::ProtoVornServiceCommand::theInfo, {"reboot=1"}, 1, true},
      {"ProtoRozuRoRadioState", ROZURO::ProtoRozuRoRadioState::theInfo, {"selCh=14"}, 14, true},
      {"ProtoVornAnalogGainIDV1", ROZURO::ProtoVornAnalogGainIDV1::theInfo,
       {"rtx1", "rr1", "rc1", "rrx1", "rtx2", "rr2", "rc2", "rrx2", "rdoc1", "rdoc2", "rsh",
        "fake=255", "min=0", "max=10", "mux", "spi"},
       255, true},
      {"ProtoVornAnalogGainIDV2", ROZURO::ProtoVornAnalogGainIDV2::theInfo,
       {"rdoc1=11", "rdoc2", "fake=255", "min=11", "max"}, 255, true},
      {"ProtoVornDigitalRadioCommand", ROZURO::ProtoVornDigitalRadioCommand::theInfo,
       {"selCh=14", "bssScore=64", "sqlOn", "sqlOff"}, 66, true},
      {"ProtoVornDigitalRadioState", ROZURO::ProtoVornDigitalRadioState::theInfo,
       {"stateBits", "selCh=14"}, 14, true},
      {"ProtoVornAnalogRadioCommand", ROZURO::ProtoVornAnalogRadioCommand::theInfo,
       {"rs485Cmd=128", "sqlOn", "sqlOff"}, 130, true},
      {"ProtoVornPacketP1ClientCommand", ROZURO::ProtoVornPacketP1ClientCommand::theInfo,
       {"p1-any-packet", "p1-cln-load-start=4097", "p1-cln-file-start", "p1-cln-file-load",
        "p1-cln-load-end", "p1-cln-load-commit", "p1-cln-commit-status",
        "p1-cln-load-commit-force"},
       4103, true},
      {"ProtoVornPacketP1ServerCommand", ROZURO::ProtoVornPacketP1ServerCommand::theInfo,
       {"p1-any-packet", "p1-srv-ack=8193"}, 8193, true},
  });
}

// Nothing ties a packet's payload to its id: the decoder takes any pairing.
TEST(RozuroPackets, PayloadNeedNotMatchTheMessageId) {
  // A dli-range id carries an ali payload; encoding and decoding both accept the pairing and keep
  // each as it was set.
  ROZURO::ProtoVornPackets packets;
  addPacket(packets, ProtoVornMsgID::dli_debug).select_ali_hw_state();
  std::vector<char> octets;
  ASSERT_TRUE(wire::encode(packets, octets));
  ROZURO::ProtoVornPackets decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  const ROZURO::view::ProtoVornPacket::ConstRef packet = decoded.get_packets()[0];
  EXPECT_TRUE(packet.get_msgID().is(ProtoVornMsgID::dli_debug));
  EXPECT_TRUE(packet.get_payload().ali_hw_state_isSelected());
}

// A controller's protoVorn command decodes completely, whatever mix of packets it holds.
TEST(RozuroPackets, CommandOfTenMixedPacketsDecodesCompletely) {
  // The packets travel inside an LGCP command with seq 9, so the whole controller frame makes the
  // round trip and not just the list.
  LGCP::Message message;
  message.set_seq(9);
  message.set_pdu().select_command().select_protoVorn(mixedPackets());
  std::vector<char> octets;
  ASSERT_TRUE(wire::encode(message, octets));

  LGCP::Message decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  // On failure the decoded value is printed in value notation.
  EXPECT_TRUE(decoded == message) << ASN1::asValueNotation(decoded);
  ASSERT_TRUE(decoded.get_pdu().get_command().protoVorn_isSelected());
  const auto packets = decoded.get_pdu().get_command().get_protoVorn().get_packets();
  ASSERT_EQ(packets.size(), mixedIndexes.size());
  // Each packet's selected alternative must be the one built, in the same order.
  for (unsigned k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].get_payload().kind().currentSelection(), mixedIndexes[k]) << k;
  }
  EXPECT_TRUE(packets[9].get_payload().get_ali_rad_state().get_payload().get_stateBits()
                  .get_attach());
  // Cut short, the frame does not decode.
  for (std::size_t cut : {octets.size() - 1, octets.size() / 2, std::size_t{3}}) {
    LGCP::Message partial;
    EXPECT_FALSE(wire::decode(std::vector<char>(octets.begin(), octets.begin() + cut), partial))
        << cut;
  }
}

// The packet report's signal copies the whole list; the copy no longer shares anything with
// the value it was made from.
TEST(RozuroPackets, SignalCopiesEveryPacket) {
  ROZURO::ProtoVornPackets packets = mixedPackets();
  // The Signal is built from packets; the edits below check that it holds its own copy.
  const LGCP::Signal signal(LGCP::Signal::protoVorn::Id, packets);
  ASSERT_TRUE(signal.protoVorn_isSelected());
  EXPECT_TRUE(signal.get_protoVorn().kind() == packets);

  // Changing packet 0 and erasing packet 1 in the source leaves the signal's list at 10 packets,
  // packet 0 still with seq 1 from addPacket and packet 1 still the ptt-on packet.
  packets.ref_packets()[0].set_msgSeqNum(99);
  packets.ref_packets().erase(packets.ref_packets().begin() + 1);
  const auto copied = signal.get_protoVorn().get_packets();
  ASSERT_EQ(copied.size(), 10u);
  EXPECT_EQ(copied[0].get_msgSeqNum().getValue(), 1);
  EXPECT_TRUE(copied[1].get_payload().gw_rad_ptt_on_isSelected());
  // Different element addresses show the signal's storage is not shared with the source.
  EXPECT_NE(&copied[1].kind(), &packets.get_packets()[1].kind());

  // Copy construction gives equal content with separate elements too.
  const ROZURO::ProtoVornPackets copy(packets);
  EXPECT_TRUE(copy == packets);
  EXPECT_NE(&copy.get_packets()[0].kind(), &packets.get_packets()[0].kind());
}

// 128 list elements are the decoder's limit; one more drops the whole value.
TEST(RozuroPackets, PacketListLongerThanTheDecoderLimitFails) {
  // All 129 packets encode; only the decoder enforces the limit.
  ROZURO::ProtoVornPackets packets;
  for (int i = 0; i < 129; ++i) addPacket(packets, ProtoVornMsgID::gw_get_id).select_gw_get_id();
  std::vector<char> tooLong;
  ASSERT_TRUE(wire::encode(packets, tooLong));
  ROZURO::ProtoVornPackets decoded;
  EXPECT_FALSE(wire::decode(tooLong, decoded));

  // Shrinking to 128 keeps the first 128 packets, and that length decodes whole.
  packets.ref_packets().resize(128);
  std::vector<char> longest;
  ASSERT_TRUE(wire::encode(packets, longest));
  ASSERT_TRUE(wire::decode(longest, decoded));
  EXPECT_EQ(decoded.get_packets().size(), 128u);
}

// ---- configuration records

TEST(RozuroConfiguration, RecordsOctetForOctet) {
  frames::expectEncodings({
      {"DCON channel signalling ats-qsig: extension bit, index 1 of 2 in one bit",
       [] {
         using Signalling = ROZURO::ProtoVornPacketPayloadDconChannelSignalingDigitalV1;
         // ats-qsig is alternative 1 of 2: extension bit 0 and the index bit 1 give 0100 0000 =
         // 40.
         auto signalling = std::make_unique<Signalling>();
         signalling->select_ats_qsig();
         return Value(std::move(signalling));
       },
       "40"},
      // Extension bit and index 4 of 9 in four bits; the record's extension bit and the list's
      // aligned length; then the channel: extension bit, type-signal's extension bit and 1 in
      // one bit, the signalling's extension bit and index 1.
      {"dcon-digital-v1 configuration of one ats-qsig channel",
       [] {
         // "20" is extension bit 0, index 4 as 0100 and the record's extension bit 0; "01" is the
         // channel count; "28" is 0, 0, 1, 0, 1 for the channel's, type-signal's and signalling's
         // bits.
         auto config = std::make_unique<ROZURO::ProtoVornPacketPayloadGWSetConfig>();
         ASN1::SEQUENCE_OF<ROZURO::ProtoVornPacketPayloadDconChannelDigitalV1>::Ref channels =
             config->select_dcon_digital_v1().set_channels();
         channels.resize(1);
         channels[0].set_type_signal(ROZURO::ProtoVornDconSignal::ats_qsig);
         channels[0].set_channel().select_ats_qsig();
         return Value(std::move(config));
       },
       "20 01 28"},
      {"ProtoVornAnalogGainIDV2 min: 11 as rdoc1, one aligned octet",
       [] { return item<ROZURO::ProtoVornAnalogGainIDV2>(ROZURO::ProtoVornAnalogGainIDV2::min); },
       "00 0B"},
      {"ProtoVornAnalogGainIDV2 max: 12 as rdoc2",
       [] { return item<ROZURO::ProtoVornAnalogGainIDV2>(ROZURO::ProtoVornAnalogGainIDV2::max); },
       "00 0C"},
      {"ProtoVornAnalogGainIDV1 max: 10 as rsh",
       [] { return item<ROZURO::ProtoVornAnalogGainIDV1>(ROZURO::ProtoVornAnalogGainIDV1::max); },
       "00 0A"},
  });
}

TEST(RozuroConfiguration, SharedValueDecodesAsThatOneValue) {
  // min and rdoc1 share 11, so "00 0B", the extension bit then 11 in one aligned octet, decodes as
  // both names; the printer may choose either, so both texts pass.
  ROZURO::ProtoVornAnalogGainIDV2 gain;
  ASSERT_TRUE(wire::decodeHex("00 0B", gain));
  EXPECT_EQ(gain.asInt(), 11);
  EXPECT_TRUE(gain.is_min());
  EXPECT_TRUE(gain.is_rdoc1());
  const std::string text = ASN1::asValueNotation(gain);
  EXPECT_TRUE(text == "rdoc1" || text == "min") << text;
}

TEST(RozuroConfiguration, EmptyListsAreValid) {
  // select_radio_analog_v1 leaves each list of the record empty, and the v2 record gets one
  // channel whose gain lists are empty.
  ROZURO::ProtoVornPacketPayloadGWSetConfig config;
  config.select_radio_analog_v1();
  ROZURO::ProtoVornPacketPayloadAnalogSetConfig analog;
  ROZURO::view::ProtoVornPacketPayloadRadioAnalogV2::Ref v2 = analog.select_radio_v2();
  v2.set_channels().resize(1);  // a channel whose gain lists are empty
  const AbstractData* values[] = {&config, &analog};
  for (const AbstractData* value : values) {
    SCOPED_TRACE(ASN1::asValueNotation(*value));
    EXPECT_TRUE(value->isValid());
    std::vector<char> octets;
    ASSERT_TRUE(wire::encode(*value, octets));
    // AbstractData::create builds a fresh default value of the same type from the record, so one
    // loop decodes both kinds.
    const Value decoded(AbstractData::create(value->info()));
    ASSERT_TRUE(wire::decode(octets, *decoded));
    EXPECT_TRUE(*decoded == *value);
  }
  EXPECT_TRUE(config.get_radio_analog_v1().get_channels().empty());
  EXPECT_TRUE(config.get_radio_analog_v1().get_pattern().empty());
  EXPECT_TRUE(analog.get_radio_v2().get_channels()[0].get_gain_id().empty());
}

// ---- line-interface payloads

TEST(RozuroLineInterface, AnalogRadioStateTakesNoBitsAfterItsExtensionBit) {
  frames::expectEncodings({
      {"ProtoVornAnalogRadioState stateBits (range 0..0)",
       [] {
         // The root has the range 0..0, so after the extension bit no index bits follow and the
         // rest of the octet is padding.
         return item<ROZURO::ProtoVornAnalogRadioState>(
             ROZURO::ProtoVornAnalogRadioState::stateBits);
       },
       "00"},
  });
}

TEST(RozuroLineInterface, AnalogHwStateHoldsAllItsComponents) {
  const ASN1::SEQUENCE::InfoType& record = ROZURO::ProtoVornPacketPayloadAnalogHwState::theInfo;
  // Thirty-five root fields, none optional, so each must exist in a default-constructed value,
  // which getField checks below.
  EXPECT_EQ(record.rootFieldCount, 35u);
  EXPECT_EQ(record.optionalFieldCount, 0u);
  EXPECT_TRUE(record.extensible);
  const ROZURO::ProtoVornPacketPayloadAnalogHwState state;
  for (unsigned i = 0; i < record.rootFieldCount; ++i)
    EXPECT_NE(state.getField(i), nullptr) << record.fieldNames[i];
}

// Two records spell these component names with underscores; the accessor name is the same
// as for the hyphenated spelling of the others.
TEST(RozuroLineInterface, UnderscoredComponentNamesKeepTheirSpelling) {
  // fieldNames are indexed by component position; the underscore spellings stay in the table and
  // in value notation, while set_detected_rx serves both spellings.
  EXPECT_STREQ(ROZURO::ProtoVornPacketPayloadDigitalGgsState::fieldNames[3], "detected_rx");
  EXPECT_STREQ(ROZURO::ProtoVornPacketPayloadDigitalGgsState::fieldNames[4], "detected_tx");
  EXPECT_STREQ(ROZURO::ProtoVornPacketPayloadDigitalDconState::fieldNames[4], "detected_rx");
  EXPECT_STREQ(ROZURO::ProtoVornPacketPayloadDigitalDconState::fieldNames[5], "detected_tx");
  EXPECT_STREQ(ROZURO::ProtoVornPacketPayloadDigitalRadioState::fieldNames[6], "detected-rx");

  ROZURO::ProtoVornPacketPayloadDigitalGgsState ggs;
  ggs.set_detected_rx(true);
  ROZURO::ProtoVornPacketPayloadDigitalRadioState radio;
  radio.set_detected_rx(true);
  // Value notation prints the schema's spelling: an underscore for the GGS state, a hyphen for the
  // radio state.
  EXPECT_NE(ASN1::asValueNotation(ggs).find("detected_rx TRUE"), std::string::npos)
      << ASN1::asValueNotation(ggs);
  EXPECT_NE(ASN1::asValueNotation(radio).find("detected-rx TRUE"), std::string::npos)
      << ASN1::asValueNotation(radio);
}

// ---- P1 file loading

TEST(RozuroP1, PacketsOctetForOctet) {
  using Command = ROZURO::ProtoVornPacketP1ClientCommand;
  // A client command is an extension bit followed by its value in two aligned octets: 4103 =
  // 0x1007 gives 00 10 07.
  frames::expectEncodings({
      {"client command p1-cln-load-commit-force: 4103 in two aligned octets",
       [] { return item<Command>(Command::p1_cln_load_commit_force); }, "00 10 07"},
      {"client command p1-any-packet: 0 in the same two octets",
       [] { return item<Command>(Command::p1_any_packet); }, "00 00 00"},
      {"acknowledgement payload with neither component: extension bit and two absent-bits",
       [] { return Value(new ROZURO::ProtoVornPacketP1SrvAckPayload); }, "00"},
      // Command 4098 after its extension bit, the session, the payload index 2 of 8, then
      // the file's size and name.
      {"client file start of \"a\", 3 octets, session 1",
       [] {
         // After 00 10 02 and the session 01 01, "20" is a 0 bit and index 2 of 8 in three bits,
         // 010, giving 0010 0000; file size 3 and name "a" follow as 01 03 and 01 61.
         auto packet = std::make_unique<ROZURO::ProtoVornPacketP1ClientPacket>();
         packet->set_command(Command::p1_cln_file_start);
         packet->set_session(1);
         ROZURO::view::ProtoVornPacketP1ClnFileStartPacket::Ref start =
             packet->set_payload().select_p1_cln_file_start();
         start.set_file_size(3);
         start.set_file_name("a");
         return Value(std::move(packet));
       },
       "00 10 02 01 01 20 01 03 01 61"},
      // One INTEGER per byte: 0x41 in one octet, 0xFF in two (00 FF).
      {"client block 0 holding 41 FF, session 1",
       [] {
         // Index 3 gives 30 the same way; the count 02 precedes two INTEGERs, 0x41 as 01 41 and
         // 0xFF as 02 00 FF, since 255 needs a leading zero octet to stay positive in two's
         // complement.
         auto packet = std::make_unique<ROZURO::ProtoVornPacketP1ClientPacket>();
         packet->set_command(Command::p1_cln_file_load);
         packet->set_session(1);
         ROZURO::view::ProtoVornPacketP1ClnFileLoadPacket::Ref load =
             packet->set_payload().select_p1_cln_file_load();
         load.set_block_number(0);
         bytes(load.set_block(), {0x41, 0xFF});
         return Value(std::move(packet));
       },
       "00 10 03 01 01 30 01 00 02 01 41 02 00 FF"},
      // Command 8193, the session, alternative 1 of 2; result 0 in three bits, the
      // acknowledged command 4098, then only the file-start part: block size and delay.
      {"server acknowledgement of a file start, session 1",
       [] {
         // fileStartAck sets command 8193 (00 20 01) and session 1 (01 01); block size 512 ends
         // the frame as 02 02 00 and block delay 10 as 01 0A.
         auto packet = std::make_unique<ROZURO::ProtoVornPacketP1ServerPacket>();
         fileStartAck(*packet);
         return Value(std::move(packet));
       },
       "00 20 01 01 01 40 10 02 40 02 02 00 01 0A"},
  });
}

}  // namespace
