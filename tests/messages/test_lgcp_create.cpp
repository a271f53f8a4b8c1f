// The create command's parameters: each alternative on the wire as the controller sends it,
// read back through the accessors of the factory that takes it; the ranges the decoder
// enforces; the names the records keep.
#include "messages/LGCP.h"
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Frame = frames::Frame<LGCP::Message>;

// Every frame is a command with seq 3 and slot 10: C0 01 03 00 0A, then the PDU index (2
// bits), the command's extension bit and index 4 (4 bits) and the extension bit of
// CreateParams: 08. The alternative's index follows in 5 bits.
LGCP::view::CreateParams::Ref create(LGCP::Message& m) {
  // seq and slot are written on every call, and those two values are what the fixed prefix C0 01
  // 03 00 0A carries, so every row's frame starts the same way.
  m.set_seq(3);
  m.set_slot(10);
  // Each select_ goes one level down (PDU to command, command to create), and the returned Ref is
  // what the rows' setters fill, so the alternative chosen from it is the one that travels.
  return m.set_pdu().select_command().select_create();
}

// The read side of create: the getters walk the same path over a const message, PDU, command, then
// create.
LGCP::view::CreateParams::ConstRef created(const LGCP::Message& m) {
  return m.get_pdu().get_command().get_create();
}

// Converts through the string type's conversion to std::string, so EXPECT_EQ compares plain text.
std::string text(const ASN1::AbstractString& value) { return value; }

// Each row gives a name, a builder, the expected octets and a check; frames::expectFrames takes
// the whole table. After the header octet 08, the next five bits hold the alternative's index, so
// the octet after 08 starts with 00000 for mixerOut and goes up to 10010 for ats-qsig-b.
TEST(CreateParams, AlternativesTravelAndReadAsTheirFactoriesReadThem) {
  const std::vector<Frame> table = {
      {"mixerOut: unit 0, channel tdm 4, one input rtp 1 with gain -3",
       [](LGCP::Message& m) {
         // Index 0 leaves the octet after 08 at 00; the gain -3 closes the frame as length 01 and
         // its two's-complement octet FD.
         LGCP::view::MixerOutParams::Ref out = create(m).select_mixerOut();
         out.set_unit(0);
         out.set_channel().select_tdm(4);
         LGCP::MixerInput input;
         input.set_channel().select_rtp(1);
         input.set_gain(-3);
         // The input is built as a standalone MixerInput and appended to the list, while the other
         // fields are set in place through the view.
         out.set_inputs().push_back(input);
       },
       // index 0; unit; channel bit 0 (tdm), 4; one input: channel bit 1 (rtp), 1; gain -3
       "C0 01 03 00 0A 08 00 01 00 00 01 04 01 80 01 01 01 FD",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         // ASSERT rather than EXPECT: the reads below assume this alternative, so a wrong
         // selection ends the check here.
         ASSERT_TRUE(c.mixerOut_isSelected());
         const LGCP::view::MixerOutParams::ConstRef out = c.get_mixerOut();
         EXPECT_EQ(out.get_unit().getValue(), 0);
         ASSERT_TRUE(out.get_channel().tdm_isSelected());
         EXPECT_EQ(out.get_channel().get_tdm().getValue(), 4);
         ASSERT_EQ(out.get_inputs().size(), 1u);
         ASSERT_TRUE(out.get_inputs()[0].get_channel().rtp_isSelected());
         EXPECT_EQ(out.get_inputs()[0].get_channel().get_rtp().getValue(), 1);
         EXPECT_EQ(out.get_inputs()[0].get_gain().getValue(), -3);
       }},
      {"mixerIn: unit 1, channel tdm 2, ecm with ec only, no summator, no rtp",
       [](LGCP::Message& m) {
         // 0A is 00001 010: index 1, then the presence bits for summator, ecm and rtp in the order
         // the row comment gives, with only ecm set.
         LGCP::view::MixerInParams::Ref in = create(m).select_mixerIn();
         in.set_unit(1);
         in.set_channel().select_tdm(2);
         // Only ec is set; es keeps its default, goes out as the 0 in the final 80 and reads back
         // false.
         in.set_ecm().set_ec(true);
       },
       // index 1 (00001), bitmap 010, unit; channel bit 0, 2; ec 1, es 0
       "C0 01 03 00 0A 08 0A 01 01 00 01 02 80",
       [](const LGCP::Message& m) {
         const LGCP::view::MixerInParams::ConstRef in = created(m).get_mixerIn();
         EXPECT_EQ(in.get_unit().getValue(), 1);
         EXPECT_EQ(in.get_channel().get_tdm().getValue(), 2);
         EXPECT_FALSE(in.summator_isPresent());
         ASSERT_TRUE(in.ecm_isPresent());
         EXPECT_TRUE(in.get_ecm().get_ec());
         EXPECT_FALSE(in.get_ecm().get_es());
         EXPECT_FALSE(in.rtp_isPresent());
       }},
      {"voice player file: names [a], repeat 2",
       [](LGCP::Message& m) {
         // 1D is 00011 101: index 3, VoiceParams bit 1 for player, PlayerParams' extension bit 0,
         // then bit 1 for file.
         LGCP::view::PlayerParams_file::Ref file = create(m).select_voice().select_player()
                                                        .select_file();
         // The name list holds one IA5String built with its type record; on the wire it is count
         // 01, length 01, then 61.
         file.set_name().push_back(ASN1::IA5String(std::string("a"), &ASN1::IA5String::theInfo));
         file.set_repeat(2);
       },
       // index 3, VoiceParams bit 1 (player), PlayerParams extension bit 0 and bit 1 (file)
       "C0 01 03 00 0A 08 1D 01 01 61 01 02",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.voice_isSelected());
         ASSERT_TRUE(c.get_voice().player_isSelected());
         const LGCP::view::PlayerParams::ConstRef player = c.get_voice().get_player();
         EXPECT_FALSE(player.network_isSelected());
         ASSERT_TRUE(player.file_isSelected());
         ASSERT_EQ(player.get_file().get_name().size(), 1u);
         EXPECT_EQ(text(player.get_file().get_name()[0]), "a");
         EXPECT_EQ(player.get_file().get_repeat().getValue(), 2);
       }},
      {"voice record to 10.0.0.2:5000",
       [](LGCP::Message& m) {
         // record is a TERM HostAddress. 18 is 00011 000: index 3 and VoiceParams bit 0, and the
         // address text follows with its length 08.
         TERM::view::HostAddress::Ref host = create(m).select_voice().select_record();
         host.set_iaddr("10.0.0.2");
         // 5000 fills the two port octets as 13 88.
         host.set_port(5000);
       },
       // index 3, VoiceParams bit 0; the address text, the port in two octets
       "C0 01 03 00 0A 08 18 08 31 30 2E 30 2E 30 2E 32 13 88",
       [](const LGCP::Message& m) {
         const LGCP::view::VoiceParams::ConstRef voice = created(m).get_voice();
         ASSERT_TRUE(voice.record_isSelected());
         EXPECT_EQ(text(voice.get_record().get_iaddr()), "10.0.0.2");
         EXPECT_EQ(voice.get_record().get_port().getValue(), 5000u);
       }},
      {"pstn isdn: pri, trunk 1, log 2, network side",
       [](LGCP::Message& m) {
         // 32 is 00110 010: index 6, PstnParams index 01, IsdnParams' extension bit 0; the one-bit
         // type pri spills into the next octet as 80.
         LGCP::view::IsdnParams::Ref isdn = create(m).select_pstn().select_isdn();
         isdn.set_type(LGCP::IsdnType::pri);
         isdn.set_trunk(1);
         isdn.set_log(2);
         // The network side is the single set bit of the last octet 80; the isdn row further down,
         // with the user side, ends in 00.
         isdn.set_side().select_network();
       },
       // index 6, PstnParams index 1 in 2 bits, IsdnParams extension bit, type 1 in 1 bit
       "C0 01 03 00 0A 08 32 80 01 01 01 02 80",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.pstn_isSelected());
         ASSERT_TRUE(c.get_pstn().isdn_isSelected());
         const LGCP::view::IsdnParams::ConstRef isdn = c.get_pstn().get_isdn();
         const LGCP::IsdnType::NamedNumber type = isdn.get_type();
         EXPECT_EQ(type, LGCP::IsdnType::pri);
         EXPECT_EQ(isdn.get_trunk().getValue(), 1);
         EXPECT_EQ(isdn.get_log().getValue(), 2);
         EXPECT_TRUE(isdn.get_side().network_isSelected());
       }},
      {"pstn cas: the parameters nobody reads still travel",
       [](LGCP::Message& m) { create(m).select_pstn().select_cas().set_trunk(3); },
       "C0 01 03 00 0A 08 34 01 03",
       [](const LGCP::Message& m) { EXPECT_TRUE(created(m).get_pstn().cas_isSelected()); }},
      {"trunk_bri: trunk 1, timeslot 5 (differs from trunk by the index only)",
       [](LGCP::Message& m) {
         // trunk_bri shares its parameter type with trunk, so only the index tells them apart: 40
         // is 01000 000, index 8. Trunk takes one whole octet (01), and timeslot 5 takes five
         // bits, 00101 then padding, which gives 28.
         LGCP::view::TrunkParams::Ref trunk = create(m).select_trunk_bri();
         trunk.set_trunk(1);
         trunk.set_timeslot(5);
       },
       "C0 01 03 00 0A 08 40 01 28",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         // trunk_isSelected must be false, so the two alternatives stay apart after decoding even
         // though their contents encode alike.
         EXPECT_FALSE(c.trunk_isSelected());
         ASSERT_TRUE(c.trunk_bri_isSelected());
         EXPECT_EQ(c.get_trunk_bri().get_trunk().getValue(), 1u);
         EXPECT_EQ(c.get_trunk_bri().get_timeslot().getValue(), 5u);
       }},
      {"map with neither direction",
       [](LGCP::Message& m) { create(m).select_map(); },
       "C0 01 03 00 0A 08 48",
       [](const LGCP::Message& m) {
         // 48 is 01001 000: index 9, then a two-bit bitmap 00 with neither direction present.
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.map_isSelected());
         EXPECT_FALSE(c.get_map().transmitter_isPresent());
         EXPECT_FALSE(c.get_map().receiver_isPresent());
       }},
      {"map with only the receiver, bus 15, channel 127",
       [](LGCP::Message& m) {
         // Trace of 4B FF C0: 01001 for index 9, bitmap bits 0 and 1 for receiver only, then bus
         // 15 as four bits 1111 and channel 127 as seven bits 1111111 running across the octets,
         // then six padding zeros. Both values sit at the top of their ranges.
         LGCP::view::SharedChannel::Ref receiver = create(m).select_map().set_receiver();
         receiver.set_bus(15);
         receiver.set_channel(127);
       },
       "C0 01 03 00 0A 08 4B FF C0",
       [](const LGCP::Message& m) {
         const LGCP::view::MapParams::ConstRef map = created(m).get_map();
         EXPECT_FALSE(map.transmitter_isPresent());
         ASSERT_TRUE(map.receiver_isPresent());
         EXPECT_EQ(map.get_receiver().get_bus().getValue(), 15u);
         EXPECT_EQ(map.get_receiver().get_channel().getValue(), 127u);
       }},
      {"ext: transmitter 3, receiver 4",
       [](LGCP::Message& m) {
         // 50 is 01010 000, index 10; each integer follows as a length octet and a value.
         LGCP::view::ExtParams::Ref ext = create(m).select_ext();
         ext.set_transmitter(3);
         ext.set_receiver(4);
       },
       "C0 01 03 00 0A 08 50 01 03 01 04",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.ext_isSelected());
         EXPECT_EQ(c.get_ext().get_transmitter().getValue(), 3);
         EXPECT_EQ(c.get_ext().get_receiver().getValue(), 4);
       }},
      {"mcc: transparent, ss7",
       [](LGCP::Message& m) {
         // 5D is 01011 101: index 11, type transparent as 10 in two bits and mode ss7 as 1, so the
         // whole alternative fits in the index octet.
         LGCP::view::MccParams::Ref mcc = create(m).select_mcc();
         mcc.set_type(LGCP::MccType::transparent);
         mcc.set_mode(LGCP::MccMode::ss7);
       },
       // index 11, type 2 in 2 bits, mode 1 in 1 bit
       "C0 01 03 00 0A 08 5D",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.mcc_isSelected());
         const LGCP::MccType::NamedNumber type = c.get_mcc().get_type();
         const LGCP::MccMode::NamedNumber mode = c.get_mcc().get_mode();
         EXPECT_EQ(type, LGCP::MccType::transparent);
         EXPECT_EQ(mode, LGCP::MccMode::ss7);
       }},
      {"echo: bus 2, channel 5",
       [](LGCP::Message& m) {
         // 60 is 01100 000, index 12; bus and channel follow as length-and-value pairs.
         LGCP::view::EchoParams::Ref echo = create(m).select_echo();
         echo.set_bus(2);
         echo.set_channel(5);
       },
       "C0 01 03 00 0A 08 60 01 02 01 05",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.echo_isSelected());
         EXPECT_EQ(c.get_echo().get_bus().getValue(), 2);
         EXPECT_EQ(c.get_echo().get_channel().getValue(), 5);
       }},
      {"t38soft: hosts, sizes and one argument",
       [](LGCP::Message& m) {
         // 68 is 01101 000: index 13 and T38Soft's extension bit. Each host is a length-prefixed
         // address text and then a two-octet port: 01 31 00 01, then 01 32 00 02.
         LGCP::view::T38Soft::Ref t38 = create(m).select_t38soft();
         t38.set_dhost().set_iaddr("1");
         t38.set_dhost().set_port(1);
         t38.set_shost().set_iaddr("2");
         t38.set_shost().set_port(2);
         // 160 is above 127, so it takes the two octets 00 A0 after length 02, while -1 is 01 FF
         // and 0 is 01 00.
         t38.set_rx_packet_size(160);
         t38.set_rx_threshold(-1);
         t38.set_tx_threshold(0);
         // args is a list of IA5Strings: count 01, then length 02 and 2D 76.
         t38.set_args().push_back(ASN1::IA5String(std::string("-v"), &ASN1::IA5String::theInfo));
       },
       // index 13, T38Soft extension bit; two host addresses; 160 needs two octets
       "C0 01 03 00 0A 08 68 01 31 00 01 01 32 00 02 02 00 A0 01 FF 01 00 01 02 2D 76",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.t38soft_isSelected());
         const LGCP::view::T38Soft::ConstRef t38 = c.get_t38soft();
         EXPECT_EQ(text(t38.get_dhost().get_iaddr()), "1");
         EXPECT_EQ(t38.get_shost().get_port().getValue(), 2u);
         EXPECT_EQ(t38.get_rx_packet_size().getValue(), 160);
         EXPECT_EQ(t38.get_rx_threshold().getValue(), -1);
         EXPECT_EQ(t38.get_tx_threshold().getValue(), 0);
         ASSERT_EQ(t38.get_args().size(), 1u);
         EXPECT_EQ(text(t38.get_args()[0]), "-v");
       }},
      {"isdn: bri, trunk 0, log 0, user side",
       [](LGCP::Message& m) { create(m).select_isdn().set_side().select_user(); },
       "C0 01 03 00 0A 08 70 01 00 01 00 00",
       [](const LGCP::Message& m) {
         // Only the side is set in this row, so type, trunk and log keep their defaults: 70 is
         // 01110 000, index 14 with type bri as 0; trunk and log go out as 01 00 each and the user
         // side as 00.
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.isdn_isSelected());
         const LGCP::IsdnType::NamedNumber type = c.get_isdn().get_type();
         EXPECT_EQ(type, LGCP::IsdnType::bri);
         EXPECT_FALSE(c.get_isdn().get_side().network_isSelected());
       }},
      {"hdlcParams: trunk 1, log 2, address 3",
       [](LGCP::Message& m) {
         // 78 is 01111 000, index 15; trunk, log and address follow as three length-and-value
         // pairs.
         LGCP::view::HdlcParams::Ref hdlc = create(m).select_hdlcParams();
         hdlc.set_trunk(1);
         hdlc.set_log(2);
         hdlc.set_address(3);
       },
       "C0 01 03 00 0A 08 78 01 01 01 02 01 03",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.hdlcParams_isSelected());
         EXPECT_EQ(c.get_hdlcParams().get_trunk().getValue(), 1);
         EXPECT_EQ(c.get_hdlcParams().get_log().getValue(), 2);
         EXPECT_EQ(c.get_hdlcParams().get_address().getValue(), 3);
       }},
      {"spi-tdm: decodes although no factory takes it",
       [](LGCP::Message& m) { create(m).select_spi_tdm().set_channel(7); },
       "C0 01 03 00 0A 08 80 01 07",
       [](const LGCP::Message& m) {
         // 80 is 10000 000, index 16. The check compares the raw selection number with spi_tdm's
         // Id.
         EXPECT_EQ(created(m).kind().currentSelection(), LGCP::CreateParams::spi_tdm::Id);
       }},
      {"ats-qsig: network side",
       [](LGCP::Message& m) { create(m).select_ats_qsig().set_side().select_network(); },
       "C0 01 03 00 0A 08 8A",
       [](const LGCP::Message& m) {
         // Index 17 fills the top five bits of 8A.
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.ats_qsig_isSelected());
         EXPECT_TRUE(c.get_ats_qsig().get_side().network_isSelected());
       }},
      {"ats-qsig-b: slot 1023, subslot 3, both at the top of their ranges",
       [](LGCP::Message& m) {
         // 90 is 10010 000: index 18 and the extension bit. Slot 1023 fills the two octets 03 FF.
         // Subslot goes out less one, so 3 is sent as 10 in two bits, giving 80. The refused
         // frames further down push each of these one past its top.
         LGCP::view::AtsQsigBParams::Ref b = create(m).select_ats_qsig_b();
         b.set_slot(1023);
         b.set_subslot(3);
       },
       // index 18, extension bit; slot in two octets; subslot 3 as 2 in 2 bits
       "C0 01 03 00 0A 08 90 03 FF 80",
       [](const LGCP::Message& m) {
         const LGCP::view::CreateParams::ConstRef c = created(m);
         ASSERT_TRUE(c.ats_qsig_b_isSelected());
         EXPECT_EQ(c.get_ats_qsig_b().get_slot().getValue(), 1023u);
         EXPECT_EQ(c.get_ats_qsig_b().get_subslot().getValue(), 3u);
       }},
  };
  // The rows cover indexes 0 to 18 except rtpOnMixer, rtp, modem and trunk; the next test
  // round-trips the first three, and trunk appears in the range checks.
  frames::expectFrames(table);
}

// The alternatives that travel TERM types: their frames round-trip and read through the
// accessors; the TERM types' own wire forms are tested with them.
TEST(CreateParams, TermCarryingAlternativesReadAsTheirFactoriesReadThem) {
  // No fixed octets here: each message is encoded, decoded into another message and read back.
  LGCP::Message message;
  LGCP::view::CreateRtpParams::Ref rtp = create(message).select_rtp();
  rtp.set_txPayload(TERM::Payload::ptG728);
  rtp.set_rxPayload(TERM::Payload::ptR2S);
  rtp.set_codecRTP().set_dhost().set_iaddr("10.1.1.1");
  std::vector<char> octets;
  // When encoding fails, the streamed value notation shows what was built.
  ASSERT_TRUE(wire::encode(message, octets)) << ASN1::asValueNotation(message);
  LGCP::Message decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  const LGCP::view::CreateParams::ConstRef c = created(decoded);
  ASSERT_TRUE(c.rtp_isSelected());
  // modem_isSelected must be false, so the decoded message cannot hold rtp and modem at once.
  EXPECT_FALSE(c.modem_isSelected());
  const TERM::Payload::NamedNumber tx = c.get_rtp().get_txPayload();
  EXPECT_EQ(tx, TERM::Payload::ptG728);
  EXPECT_EQ(c.get_rtp().get_rxPayload(), TERM::Payload::ptR2S);
  EXPECT_EQ(text(c.get_rtp().get_codecRTP().get_dhost().get_iaddr()), "10.1.1.1");

  // rtpOnMixer decodes although no factory takes it.
  LGCP::Message onMixer;
  // rtpOnMixer's selection is compared by Id, and then two nested values are read back: rtp 3 and
  // the destination port 4000.
  LGCP::view::RtpOnMixerParams::Ref params = create(onMixer).select_rtpOnMixer();
  params.set_unit(1);
  params.set_tdm(2);
  params.set_rtp(3);
  params.set_params().set_dhost().set_port(4000);
  // octets and decoded are reused from the rtp case, and this second round trip checks only its
  // own values.
  ASSERT_TRUE(wire::encode(onMixer, octets)) << ASN1::asValueNotation(onMixer);
  ASSERT_TRUE(wire::decode(octets, decoded));
  EXPECT_EQ(created(decoded).kind().currentSelection(), LGCP::CreateParams::rtpOnMixer::Id);
  EXPECT_EQ(created(decoded).get_rtpOnMixer().get_rtp().getValue(), 3);
  EXPECT_EQ(created(decoded).get_rtpOnMixer().get_params().get_dhost().get_port().getValue(),
            4000u);

  LGCP::Message modem;
  // modem is selected with nothing set; after decoding, its kind is compared with that of the
  // message that was sent.
  create(modem).select_modem();
  ASSERT_TRUE(wire::encode(modem, octets)) << ASN1::asValueNotation(modem);
  ASSERT_TRUE(wire::decode(octets, decoded));
  EXPECT_TRUE(created(decoded).modem_isSelected());
  EXPECT_TRUE(created(decoded).get_modem().kind() == modem.get_pdu().get_command().get_create()
                                                         .get_modem().kind());
}

// What the schema's ranges keep out: the decoder refuses a value beyond them, the encoder
// refuses to send one.
TEST(CreateParams, RangesHoldBothWays) {
  // Each frame must be refused. They follow the layouts above: C0 puts 11 in the subslot bits,
  // which means 4; 04 00 is slot 1024; 98 and F8 carry indexes 19 and 31; and 38 01 stops after
  // the trunk octet, before the timeslot.
  frames::expectRefused<LGCP::Message>({
      {"ats-qsig-b subslot 4 (bits 11 above 1)", "C0 01 03 00 0A 08 90 03 FF C0"},
      {"ats-qsig-b slot 1024", "C0 01 03 00 0A 08 90 04 00 80"},
      {"create index 19, beyond the 19 root alternatives", "C0 01 03 00 0A 08 98"},
      {"create index 31", "C0 01 03 00 0A 08 F8"},
      {"trunk frame cut short before its timeslot", "C0 01 03 00 0A 08 38 01"},
  });

  // A plain function pointer is enough because none of the lambdas capture anything.
  struct Case {
    const char* what;
    void (*build)(LGCP::Message&);
  };
  // Each builder sets one value just past the ranges the frames above show (trunk one octet up to
  // 255, timeslot five bits up to 31, bus up to 15, channel up to 127, slot up to 1023, subslot up
  // to 3), or it leaves the default subslot 0 or a choice with nothing selected.
  const Case outOfRange[] = {
      {"trunk 256", [](LGCP::Message& m) { create(m).select_trunk().set_trunk(256); }},
      {"timeslot 32", [](LGCP::Message& m) { create(m).select_trunk().set_timeslot(32); }},
      {"bus 16", [](LGCP::Message& m) { create(m).select_map().set_transmitter().set_bus(16); }},
      {"channel 128",
       [](LGCP::Message& m) { create(m).select_map().set_receiver().set_channel(128); }},
      {"subslot 4",
       [](LGCP::Message& m) { create(m).select_ats_qsig_b().set_subslot(4); }},
      {"subslot left at 0", [](LGCP::Message& m) { create(m).select_ats_qsig_b(); }},
      {"slot 1024",
       [](LGCP::Message& m) {
         LGCP::view::AtsQsigBParams::Ref b = create(m).select_ats_qsig_b();
         // subslot is set to 1 first, so only the slot is out of range.
         b.set_subslot(1);
         b.set_slot(1024);
       }},
      {"IsdnType 2 (not extensible)",
       [](LGCP::Message& m) {
         // IsdnType has only bri and pri, 0 and 1, so the cast value 2 lies past both.
         create(m).select_isdn().set_type(static_cast<LGCP::IsdnType::NamedNumber>(2));
       }},
      {"voice with nothing selected", [](LGCP::Message& m) { create(m).select_voice(); }},
  };
  // Each case builds a fresh message, so one case's values cannot carry into the next.
  for (const Case& c : outOfRange) {
    SCOPED_TRACE(c.what);
    LGCP::Message message;
    c.build(message);
    // encodeHex yields the text "fails" when the encoder refuses, instead of octets.
    EXPECT_EQ(wire::encodeHex(message), "fails");
  }
}

TEST(CreateParams, RecordsKeepTheNamesAsWritten) {
  // The selection names keep the schema's hyphens (spi-tdm, ats-qsig, ats-qsig-b) while the
  // accessors use underscores; trunk_bri has its underscore in both.
  EXPECT_EQ(frames::names(LGCP::CreateParams::selectionNames, 19),
            (std::vector<std::string>{"mixerOut", "mixerIn", "rtpOnMixer", "voice", "rtp",
                                      "modem", "pstn", "trunk", "trunk_bri", "map", "ext", "mcc",
                                      "echo", "t38soft", "isdn", "hdlcParams", "spi-tdm",
                                      "ats-qsig", "ats-qsig-b"}));
  // Extensible, with 19 root and 19 known selections, so index 19 is the first beyond the root;
  // the refused frames use it.
  const ASN1::CHOICE::InfoType& record = LGCP::CreateParams::theInfo;
  EXPECT_TRUE(record.extensible);
  EXPECT_EQ(record.rootSelectionCount, 19u);
  EXPECT_EQ(record.knownSelectionCount, 19u);
  // trunk and trunk_bri point at the same type record, matching the trunk_bri row, where only the
  // index differs.
  EXPECT_EQ(LGCP::CreateParams::selectionInfos[7], LGCP::CreateParams::selectionInfos[8]);
  EXPECT_EQ(frames::names(LGCP::T38Soft::fieldNames, 6),
            (std::vector<std::string>{"dhost", "shost", "rx-packet-size", "rx-threshold",
                                      "tx-threshold", "args"}));

  // Items in wire order: bri 0 and pri 1, and MccType's transparent is 2, the value the mcc frame
  // carries.
  frames::expectPlainEnumeration("IsdnType", LGCP::IsdnType::theInfo, {"bri", "pri"}, false);
  frames::expectPlainEnumeration("MccType", LGCP::MccType::theInfo,
                                 {"data", "bri", "transparent"}, false);
  frames::expectPlainEnumeration("MccMode", LGCP::MccMode::theInfo, {"standard", "ss7"}, false);

  // Traces print the names as the records keep them.
  LGCP::Message message;
  // The same message is reused: each create sets seq and slot again and selects a new alternative
  // before printing.
  create(message).select_trunk_bri().set_trunk(2);
  const std::string printed = ASN1::asValueNotation(message);
  // The printer uses the record's names, so trunk_bri and rx-packet-size appear exactly as the
  // records hold them.
  EXPECT_NE(printed.find("trunk_bri"), std::string::npos) << printed;
  create(message).select_t38soft().set_rx_packet_size(5);
  const std::string t38 = ASN1::asValueNotation(message);
  EXPECT_NE(t38.find("rx-packet-size 5"), std::string::npos) << t38;
  create(message).select_mcc().set_type(LGCP::MccType::transparent);
  const std::string mcc = ASN1::asValueNotation(message);
  EXPECT_NE(mcc.find("type transparent"), std::string::npos) << mcc;
}

}  // namespace
