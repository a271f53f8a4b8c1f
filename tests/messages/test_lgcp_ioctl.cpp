// The ioctl command's operations and the responses slots report in the ioctl signal: their
// wire form, how the slots read and build them, the decoder's limits on lists and octet
// strings, and the names the records keep.
#include "messages/ACP.h"
#include "messages/LGCP.h"
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Frame = frames::Frame<LGCP::Message>;

// An ioctl to slot 3 without seq: 40 00 03, then the PDU index (2 bits), the command's
// extension bit, index 9 (4 bits) and the extension bit of IoctlParams: 12. The operation's
// index follows in 6 bits (38 root alternatives).
LGCP::view::IoctlParams::Ref ioctl(LGCP::Message& m) {
  // Slot 3 is what yields the leading 40 00 03 that every frame in the first table but the cas one
  // starts with.
  m.set_slot(3);
  // The set/select chain builds the path down to the IoctlParams choice, and the returned Ref
  // writes into m itself. That is how each builder lambda fills its operation in place before m is
  // encoded.
  return m.set_pdu().select_command().select_ioctl();
}

// This is the read-side twin of ioctl. The readers check the matching *_isSelected with ASSERT
// before calling it, so a get_ of an unselected alternative is never reached.
LGCP::view::IoctlParams::ConstRef operation(const LGCP::Message& m) {
  return m.get_pdu().get_command().get_ioctl();
}

TEST(IoctlParams, OperationsTravelAndReadAsTheirSlotsReadThem) {
  // Each entry holds a name, a builder that fills a Message, the octets expected in hex, and a
  // reader run against a const Message.
  const std::vector<Frame> table = {
      {"activateTonec: the one SET OF, dtmf and r1",
       [](LGCP::Message& m) {
         // Order is kept: masks[0] must read back as dtmf and masks[1] as r1. In 08 the six bits
         // 000010 give index 2, and two padding bits bring the count 02 to an octet boundary. In
         // 40 the bits 0 then 1 are the two masks.
         ASN1::SET_OF<LGCP::TonecMask>::Ref masks = ioctl(m).select_activateTonec();
         masks.push_back(LGCP::TonecMask(LGCP::TonecMask::dtmf::Id, ASN1::Null()));
         masks.push_back(LGCP::TonecMask(LGCP::TonecMask::r1::Id, ASN1::Null()));
       },
       // index 2; count 2; one bit per mask
       "40 00 03 12 08 02 40",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(operation(m).activateTonec_isSelected());
         const auto masks = operation(m).get_activateTonec();
         ASSERT_EQ(masks.size(), 2u);
         EXPECT_TRUE(masks[0].dtmf_isSelected());
         EXPECT_TRUE(masks[1].r1_isSelected());
       }},
      {"ss7Log: every switch but timers",
       [](LGCP::Message& m) {
         // Timers is the one flag left unset. In 15 = 000101 0 1, index 5 and the extension bit
         // are followed by state. FA = 1111 1 0 1 0 carries raw_receive through mtp_activate,
         // timers as 0, msu_processing, then padding.
         LGCP::view::SS7L2Log::Ref log = ioctl(m).select_ss7Log();
         log.set_state(true);
         log.set_raw_receive(true);
         log.set_raw_transmit(true);
         log.set_mtp_transmit(true);
         log.set_mtp_receive(true);
         log.set_mtp_activate(true);
         log.set_msu_processing(true);
       },
       // index 5, SS7L2Log extension bit, eight flags
       "40 00 03 12 15 FA",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(operation(m).ss7Log_isSelected());
         const LGCP::view::SS7L2Log::ConstRef log = operation(m).get_ss7Log();
         EXPECT_TRUE(log.get_state());
         EXPECT_TRUE(log.get_raw_receive());
         EXPECT_TRUE(log.get_raw_transmit());
         EXPECT_TRUE(log.get_mtp_transmit());
         EXPECT_TRUE(log.get_mtp_receive());
         EXPECT_TRUE(log.get_mtp_activate());
         // Timers was never set, so it reads as false and shows up as the lone 0 bit in FA.
         EXPECT_FALSE(log.get_timers());
         EXPECT_TRUE(log.get_msu_processing());
       }},
      {"echoSuppressor on",
       [](LGCP::Message& m) { ioctl(m).select_echoSuppressor(true); },
       "40 00 03 12 1A",
       [](const LGCP::Message& m) {
         // 1A = 000110 1 0: index 6, the boolean true, then one padding bit.
         ASSERT_TRUE(operation(m).echoSuppressor_isSelected());
         EXPECT_TRUE(operation(m).get_echoSuppressor());
       }},
      {"translateDTMF: one dual tone and only toneDuration",
       [](LGCP::Message& m) {
         LGCP::view::TranslateDtmfParams::Ref dtmf = ioctl(m).select_translateDTMF();
         LGCP::DualTone tone;
         // 697 is 02 B9 and 1209 is 04 B9. Each follows a length octet 02, after the digit count
         // 01.
         tone.set_freq1(697);
         tone.set_freq2(1209);
         dtmf.set_digits().push_back(tone);
         // Only toneDuration is present, so amp1, amp2 and pauseDuration stay absent. The value
         // 100 travels as 01 64. In 24 80, the six bits 001001 give index 9, and the next four
         // bits are the presence bitmap.
         dtmf.set_toneDuration(100);
       },
       // index 9, bitmap 0010; one digit; 697 and 1209 in two octets each
       "40 00 03 12 24 80 01 02 02 B9 02 04 B9 01 64",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(operation(m).translateDTMF_isSelected());
         const LGCP::view::TranslateDtmfParams::ConstRef dtmf = operation(m).get_translateDTMF();
         ASSERT_EQ(dtmf.get_digits().size(), 1u);
         EXPECT_EQ(dtmf.get_digits()[0].get_freq1().getValue(), 697);
         EXPECT_EQ(dtmf.get_digits()[0].get_freq2().getValue(), 1209);
         EXPECT_FALSE(dtmf.amp1_isPresent());
         EXPECT_FALSE(dtmf.amp2_isPresent());
         ASSERT_TRUE(dtmf.toneDuration_isPresent());
         EXPECT_EQ(dtmf.get_toneDuration().getValue(), 100);
         EXPECT_FALSE(dtmf.pauseDuration_isPresent());
       }},
      {"dtmf-params at the ends of their ranges",
       [](LGCP::Message& m) {
         LGCP::view::DTMFParams::Ref params = ioctl(m).select_dtmf_params();
         params.set_threshold().set_twist(1);
         params.set_threshold().set_ratio(2);
         // These values take a fixed two octets with no length octet: 1 → 00 01, 65535 → FF FF, 0
         // → 00 00. One past the top, 65536, is refused in ValuesBeyondTheRangesDoNotEncode.
         params.set_threshold().set_noise(65535);
         params.set_level().set_silence(0);
       },
       // index 10; each value in two octets
       "40 00 03 12 28 00 01 00 02 FF FF 00 00",
       [](const LGCP::Message& m) {
         const LGCP::view::DTMFParams::ConstRef params = operation(m).get_dtmf_params();
         EXPECT_EQ(params.get_threshold().get_twist().getValue(), 1u);
         EXPECT_EQ(params.get_threshold().get_ratio().getValue(), 2u);
         EXPECT_EQ(params.get_threshold().get_noise().getValue(), 65535u);
         EXPECT_EQ(params.get_level().get_silence().getValue(), 0u);
       }},
      {"encoder-mode lbrc",
       [](LGCP::Message& m) { ioctl(m).select_encoder_mode(LGCP::CodecMode::lbrc); },
       // index 12, 2 in 2 bits
       "40 00 03 12 32",
       [](const LGCP::Message& m) {
         // 32 = 001100 10: index 12, then lbrc as 2 in two bits.
         ASSERT_TRUE(operation(m).encoder_mode_isSelected());
         const LGCP::CodecMode::NamedNumber mode = operation(m).get_encoder_mode();
         EXPECT_EQ(mode, LGCP::CodecMode::lbrc);
       }},
      {"decoder-mode ulaw",
       [](LGCP::Message& m) { ioctl(m).select_decoder_mode(LGCP::CodecMode::ulaw); },
       "40 00 03 12 35",
       [](const LGCP::Message& m) {
         // 35 = 001101 01: index 13, then ulaw as 1.
         EXPECT_TRUE(operation(m).get_decoder_mode().is_ulaw());
       }},
      {"vad-params v1",
       [](LGCP::Message& m) { ioctl(m).select_vad_params().select_v1(); },
       // index 17, VADParams extension bit, index 0
       "40 00 03 12 44",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(operation(m).vad_params_isSelected());
         // 44 = 010001 0 0: index 17, the VADParams extension bit, then the choice index 0 for v1.
         EXPECT_TRUE(operation(m).get_vad_params().v1_isSelected());
       }},
      {"hdlcPackages: two packages, the second empty",
       [](LGCP::Message& m) {
         ASN1::SEQUENCE_OF<LGCP::HdlcPackage>::Ref packages = ioctl(m).select_hdlcPackages();
         // One package object is reused. Each push_back stores its contents at that moment, so
         // after set_body empties it, the first element still reads 01 7E. Trace: 50 = 010100 00
         // is index 20, then count 02, then 02 01 7E, then 00 for the empty body.
         LGCP::HdlcPackage package;
         package.set_body(std::vector<char>{'\x01', '\x7E'});
         packages.push_back(package);
         package.set_body(std::vector<char>{});
         packages.push_back(package);
       },
       "40 00 03 12 50 02 02 01 7E 00",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(operation(m).hdlcPackages_isSelected());
         const auto packages = operation(m).get_hdlcPackages();
         ASSERT_EQ(packages.size(), 2u);
         // The cast lets get_body's result be compared against a plain std::vector<char>.
         EXPECT_EQ(static_cast<const std::vector<char>&>(packages[0].get_body()),
                   (std::vector<char>{'\x01', '\x7E'}));
         EXPECT_TRUE(packages[1].get_body().empty());
       }},
      {"hdlcPackages: an empty list",
       [](LGCP::Message& m) { ioctl(m).select_hdlcPackages(); },
       "40 00 03 12 50 00",
       [](const LGCP::Message& m) { EXPECT_TRUE(operation(m).get_hdlcPackages().empty()); }},
      {"mute-enable with rx only",
       [](LGCP::Message& m) { ioctl(m).select_mute_enable().set_rx(true); },
       // index 26, bitmap 10, rx 1 (MuteParams has no extension bit)
       "40 00 03 12 6A 80",
       [](const LGCP::Message& m) {
         // 6A = 011010 10: index 26, then rx present and tx absent. In 80 the first bit is rx's
         // value, true.
         const LGCP::view::MuteParams::ConstRef mute = operation(m).get_mute_enable();
         ASSERT_TRUE(mute.rx_isPresent());
         EXPECT_TRUE(mute.get_rx());
         EXPECT_FALSE(mute.tx_isPresent());
       }},
      {"iva-params -40 dB",
       [](LGCP::Message& m) { ioctl(m).select_iva_params().set_det_lvl_dB(-40); },
       "40 00 03 12 74 01 D8",
       [](const LGCP::Message& m) {
         // D8 is 216, and 216 − 256 = −40. It is sent as one signed octet after the length octet
         // 01. 74 = 011101 00 is index 29.
         EXPECT_EQ(operation(m).get_iva_params().get_det_lvl_dB().getValue(), -40);
       }},
      {"pd-enable timeout 3000",
       [](LGCP::Message& m) { ioctl(m).select_pd_enable().set_timeout(3000); },
       "40 00 03 12 78 02 0B B8",
       [](const LGCP::Message& m) {
         // 0B B8 is 3000, sent after the length octet 02. 78 = 011110 00 is index 30.
         EXPECT_EQ(operation(m).get_pd_enable().get_timeout().getValue(), 3000);
       }},
      {"rx-gain -6 dB",
       [](LGCP::Message& m) { ioctl(m).select_rx_gain().set_gainDB(-6); },
       "40 00 03 12 80 01 FA",
       [](const LGCP::Message& m) {
         // FA is −6 as one signed octet. 80 = 100000 00 is index 32.
         EXPECT_EQ(operation(m).get_rx_gain().get_gainDB().getValue(), -6);
       }},
      {"delays with only tx",
       [](LGCP::Message& m) { ioctl(m).select_delays().set_tx(20); },
       // index 33, Delays extension bit, bitmap 010
       "40 00 03 12 84 80 01 14",
       [](const LGCP::Message& m) {
         // 84 = 100001 0 0: index 33, the extension bit, then rx absent. 80 carries tx present and
         // selcal absent. 01 14 then gives tx = 20.
         ASSERT_TRUE(operation(m).delays_isSelected());
         const LGCP::view::Delays::ConstRef delays = operation(m).get_delays();
         EXPECT_FALSE(delays.rx_isPresent());
         ASSERT_TRUE(delays.tx_isPresent());
         EXPECT_EQ(delays.get_tx().getValue(), 20);
         EXPECT_FALSE(delays.selcal_isPresent());
       }},
      {"tone-filter 2100 Hz",
       [](LGCP::Message& m) {
         LGCP::view::ToneFilter::Ref filter = ioctl(m).select_tone_filter();
         // Trace: 88 = 100010 00 is index 34. 02 08 34 gives 2100, 80 gives enable true, 01 32
         // gives 50, and 01 E2 gives −30, since E2 is 226 − 256.
         filter.set_freq(2100);
         filter.set_enable(true);
         filter.set_duration_th_msec(50);
         filter.set_det_level_dB(-30);
       },
       "40 00 03 12 88 02 08 34 80 01 32 01 E2",
       [](const LGCP::Message& m) {
         const LGCP::view::ToneFilter::ConstRef filter = operation(m).get_tone_filter();
         EXPECT_EQ(filter.get_freq().getValue(), 2100);
         EXPECT_TRUE(filter.get_enable());
         EXPECT_EQ(filter.get_duration_th_msec().getValue(), 50);
         EXPECT_EQ(filter.get_det_level_dB().getValue(), -30);
       }},
      {"tone-gen-enable 1000 Hz at -10",
       [](LGCP::Message& m) {
         LGCP::view::ToneGenerator::Ref generator = ioctl(m).select_tone_gen_enable();
         // 8C = 100011 00 is index 35. 02 03 E8 gives 1000, and 01 F6 gives −10.
         generator.set_freq(1000);
         generator.set_amp(-10);
       },
       "40 00 03 12 8C 02 03 E8 01 F6",
       [](const LGCP::Message& m) {
         EXPECT_EQ(operation(m).get_tone_gen_enable().get_freq().getValue(), 1000);
         EXPECT_EQ(operation(m).get_tone_gen_enable().get_amp().getValue(), -10);
       }},
      {"tone-gen-disable, the last operation but one",
       [](LGCP::Message& m) { ioctl(m).select_tone_gen_disable(); },
       "40 00 03 12 90",
       [](const LGCP::Message& m) { EXPECT_TRUE(operation(m).tone_gen_disable_isSelected()); }},
      {"cas without slot: open channel path 1, timeslot 16, set 13",
       [](LGCP::Message& m) {
         // The path is built without set_slot, so slot stays absent. The frame then opens with the
         // 00 bitmap, 04 8F, instead of 40 00 03. 04 8F holds 00, 00, 0, 1001, 0 and 001111. Then
         // come path 01 01, timeslot 01 10, 80 with cmd index 2, and 01 0D for 13.
         LGCP::view::CasCommand::Ref cas = m.set_pdu().select_command().select_ioctl()
                                               .select_cas();
         cas.set_channel().set_path(1);
         cas.set_channel().set_timeslot(16);
         cas.set_cmd().select_set(13);
       },
       // bitmap 00, PDU, command 9, IoctlParams extension bit, index 15; cmd 2 in 2 bits
       "04 8F 01 01 01 10 80 01 0D",
       [](const LGCP::Message& m) {
         // The slot must read back as absent, not as a default value.
         EXPECT_FALSE(m.slot_isPresent());
         ASSERT_TRUE(operation(m).cas_isSelected());
         const LGCP::view::CasCommand::ConstRef cas = operation(m).get_cas();
         EXPECT_EQ(cas.get_channel().get_path().getValue(), 1);
         EXPECT_EQ(cas.get_channel().get_timeslot().getValue(), 16);
         ASSERT_TRUE(cas.get_cmd().set_isSelected());
         EXPECT_EQ(cas.get_cmd().get_set().getValue(), 13);
       }},
  };
  // The whole table is handed to frames::expectFrames in one call.
  frames::expectFrames(table);
}

// The operations whose content comes from TERM round-trip and read through their accessors.
TEST(IoctlParams, TermCarryingOperationsReadThroughTheirAccessors) {
  // The lambdas in cases capture nothing, so they convert to these plain function pointers.
  struct Case {
    const char* what;
    void (*build)(LGCP::view::IoctlParams::Ref);
    void (*read)(LGCP::view::IoctlParams::ConstRef);
  };
  const Case cases[] = {
      {"activateRecord",
       [](LGCP::view::IoctlParams::Ref p) { p.select_activateRecord().set_iaddr("1.2.3.4"); },
       [](LGCP::view::IoctlParams::ConstRef p) {
         ASSERT_TRUE(p.activateRecord_isSelected());
         EXPECT_EQ(static_cast<const std::string&>(p.get_activateRecord().get_iaddr()),
                   "1.2.3.4");
       }},
      {"vad-params v2",
       [](LGCP::view::IoctlParams::Ref p) {
         p.select_vad_params().select_v2().set_voice_th_msec(30);
       },
       [](LGCP::view::IoctlParams::ConstRef p) {
         ASSERT_TRUE(p.vad_params_isSelected());
         ASSERT_TRUE(p.get_vad_params().v2_isSelected());
         EXPECT_EQ(p.get_vad_params().get_v2().get_voice_th_msec().getValue(), 30);
       }},
      {"selcal",
       [](LGCP::view::IoctlParams::Ref p) { p.select_selcal().set_signs("AB"); },
       [](LGCP::view::IoctlParams::ConstRef p) {
         ASSERT_TRUE(p.selcal_isSelected());
         EXPECT_EQ(static_cast<const std::string&>(p.get_selcal().get_signs()), "AB");
         EXPECT_FALSE(p.get_selcal().amp_isPresent());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LGCP::Message message;
    // Building through ioctl gives the same slot 3 and command path that the first table uses. The
    // octets are not pinned here; only the round trip and the accessors are checked.
    c.build(ioctl(message));
    std::vector<char> octets;
    // If encoding fails, the message's value notation is printed next to the failure.
    ASSERT_TRUE(wire::encode(message, octets)) << ASN1::asValueNotation(message);
    LGCP::Message decoded;
    ASSERT_TRUE(wire::decode(octets, decoded));
    // The reader sees only the decoded copy, so every value it checks has made the trip through
    // the octets.
    c.read(operation(decoded));
  }

  // The radio slots' modifier: the TERM type under the accessor the radio control reads.
  LGCP::IoctlParams params;
  // rtpExt is selected with its default content, and is neither encoded nor filled in.
  params.select_rtpExt();
  ASSERT_TRUE(params.rtpExt_isSelected());
  // The alternative's kind() is compared by info pointer, which identifies its type as
  // TERM::RadioModifier.
  EXPECT_EQ(params.get_rtpExt().kind().info(), &TERM::RadioModifier::theInfo);
  // 16 is rtpExt's position in the selection names checked in RecordsKeepTheNamesAsWritten.
  EXPECT_EQ(params.currentSelection(), 16);
}

TEST(IoctlParams, ValuesBeyondTheRangesDoNotEncode) {
  struct Case {
    const char* what;
    void (*build)(LGCP::view::IoctlParams::Ref);
  };
  // Each case holds one value out of range. 65536 is one past the two-octet maximum. CodecMode has
  // three names (0 to 2), so 3 and −1 name nothing, even though 3 fits in two bits. The last case,
  // cas, leaves its cmd choice unselected.
  const Case cases[] = {
      {"twist 65536",
       [](LGCP::view::IoctlParams::Ref p) {
         p.select_dtmf_params().set_threshold().set_twist(65536);
       }},
      {"silence 65536",
       [](LGCP::view::IoctlParams::Ref p) {
         p.select_dtmf_params().set_level().set_silence(65536);
       }},
      {"CodecMode 3", [](LGCP::view::IoctlParams::Ref p) {
         p.select_encoder_mode(static_cast<LGCP::CodecMode::NamedNumber>(3));
       }},
      {"CodecMode -1", [](LGCP::view::IoctlParams::Ref p) {
         p.select_decoder_mode(static_cast<LGCP::CodecMode::NamedNumber>(-1));
       }},
      {"cas with no command selected",
       [](LGCP::view::IoctlParams::Ref p) { p.select_cas(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LGCP::Message message;
    c.build(ioctl(message));
    // wire::encodeHex is expected to produce the text "fails" for each of these messages rather
    // than any octets.
    EXPECT_EQ(wire::encodeHex(message), "fails");
  }
}

// A list of at most 128 packages and a body below 16384 octets decode; one more of either is
// refused (the decoder's limits), and the frame is dropped.
TEST(IoctlParams, DecoderLimitsOnPackageListsAndBodies) {
  // The same decoded message is reused across these decodes. Each size check reads what the decode
  // just before it produced.
  LGCP::Message decoded;
  // Counts of 128 and more take the two-octet length form: 80 80 is 128.
  EXPECT_TRUE(wire::decodeHex("40 00 03 12 50 80 80" + wire::repeated("00", 128), decoded));
  // 128 empty packages, each a single 00 length octet, give a list of 128.
  EXPECT_EQ(operation(decoded).get_hdlcPackages().size(), 128u);
  // Here all 129 bodies are present, so the refusal comes from the count limit, not from a short
  // frame.
  EXPECT_FALSE(wire::decodeHex("40 00 03 12 50 80 81" + wire::repeated("00", 129), decoded));

  // One package of 16383 octets (BF FF), then one of 16384 (the fragmented form C1).
  EXPECT_TRUE(wire::decodeHex("40 00 03 12 50 01 BF FF" + wire::repeated("AA", 16383), decoded));
  // BF FF sets the two-octet flag and leaves 3F FF, which is 16383.
  EXPECT_EQ(operation(decoded).get_hdlcPackages()[0].get_body().size(), 16383u);
  // Here C1 marks one fragment of 16384 octets, and all 16384 follow.
  EXPECT_FALSE(wire::decodeHex("40 00 03 12 50 01 C1" + wire::repeated("AA", 16384), decoded));

  // 98 = 100110 00 gives index 38. Its extension bit was 0, so it claims a root alternative, and
  // the root ends at 37. The cut-short CAS stops after the timeslot, before cmd. Count 03 is
  // followed by only two empty bodies.
  frames::expectRefused<LGCP::Message>({
      {"operation index 38, beyond the 38 root alternatives", "40 00 03 12 98"},
      {"CasCommandSignal cut short", "04 8F 01 01 01 10"},
      {"a package list longer than what follows", "40 00 03 12 50 03 00 00"},
  });
}

// The tone receiver keeps its own copy of the received parameters, by assignment; the copy
// outlives the message it came from.
TEST(IoctlParams, KeptCopyOfTheReceivedDtmfParameters) {
  // amp1 is present before the assignment, so its absence afterwards shows the assignment replaced
  // every field.
  LGCP::TranslateDtmfParams kept;
  kept.set_amp1(5);
  {
    LGCP::Message message;
    ASSERT_TRUE(wire::decodeHex("40 00 03 12 24 80 01 02 02 B9 02 04 B9 01 64", message));
    // Assignment from the ConstRef view copies into kept. The decoded message dies at the brace,
    // and kept must still read correctly afterwards.
    kept = operation(message).get_translateDTMF();
  }
  EXPECT_FALSE(kept.amp1_isPresent());
  ASSERT_TRUE(kept.toneDuration_isPresent());
  EXPECT_EQ(kept.get_toneDuration().getValue(), 100);
  ASSERT_EQ(kept.get_digits().size(), 1u);
  EXPECT_EQ(kept.get_digits()[0].get_freq2().getValue(), 1209);
  // kept keeps its own type info after being assigned from a view.
  EXPECT_EQ(kept.info(), &LGCP::TranslateDtmfParams::theInfo);
}

// ---- responses, in the ioctl signal of slot 3: 40 00 03, the PDU index 2, the signal's
// extension bit and index 12 (5 bits): 8C. IoctlResponse has no extension bit: its index
// follows in 4 bits.

LGCP::view::IoctlResponse::ConstRef response(const LGCP::Message& m) {
  // This is the response-side counterpart of operation. It reads the ioctl alternative of the
  // signal choice.
  return m.get_pdu().get_signal().get_ioctl();
}

// signalled turns a factory and a reader into a Frame. The builder puts make()'s value into Signal
// under the ioctl Id at slot 3. The reader is handed the IoctlResponse view, not the whole
// message.
Frame signalled(const char* what, std::function<LGCP::IoctlResponse()> make, const char* hex,
                std::function<void(LGCP::view::IoctlResponse::ConstRef)> read) {
  return {what,
          [make](LGCP::Message& m) {
            m.set_slot(3);
            m.set_pdu().select_signal(LGCP::Signal(LGCP::Signal::ioctl::Id, make()));
          },
          hex, [read](const LGCP::Message& m) { read(response(m)); }};
}

TEST(IoctlResponse, ResponsesAsTheSlotsBuildThem) {
  const std::vector<Frame> table = {
      signalled(
          "stopRecording userRequest",
          [] {
            LGCP::IoctlResponse r;
            // 18 = 0001 10 00: response index 1, then userRequest as 2 in two bits.
            r.select_stopRecording(LGCP::StopRecordingCause::userRequest);
            return r;
          },
          "40 00 03 8C 18",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            ASSERT_TRUE(r.stopRecording_isSelected());
            EXPECT_EQ(r.get_stopRecording(), LGCP::StopRecordingCause::userRequest);
          }),
      signalled(
          "startPlaying",
          [] { return LGCP::IoctlResponse(LGCP::IoctlResponse::startPlaying::Id, ASN1::Null()); },
          "40 00 03 8C 20",
          [](LGCP::view::IoctlResponse::ConstRef r) { EXPECT_TRUE(r.startPlaying_isSelected()); }),
      signalled(
          "ss7BSN 127",
          [] { return LGCP::IoctlResponse(LGCP::IoctlResponse::ss7BSN::Id, 127); },
          "40 00 03 8C 30 01 7F",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            // 30 = 0011 0000 is index 3. Then 01 7F gives 127.
            ASSERT_TRUE(r.ss7BSN_isSelected());
            EXPECT_EQ(r.get_ss7BSN().getValue(), 127);
          }),
      signalled(
          "hdlcLinkInfo: the five counters",
          [] {
            LGCP::IoctlResponse r;
            LGCP::view::HdlcLinkInfo::Ref info = r.select_hdlcLinkInfo();
            // The five counters go out in field order, each as a length octet 01 and one value
            // octet. 60 = 0110 0000 is index 6.
            info.set_txSU(1);
            info.set_txDiscard(2);
            info.set_txError(3);
            info.set_txOverflow(4);
            info.set_rxSU(5);
            return r;
          },
          "40 00 03 8C 60 01 01 01 02 01 03 01 04 01 05",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            ASSERT_TRUE(r.hdlcLinkInfo_isSelected());
            EXPECT_EQ(r.get_hdlcLinkInfo().get_txSU().getValue(), 1);
            EXPECT_EQ(r.get_hdlcLinkInfo().get_rxSU().getValue(), 5);
          }),
      signalled(
          "isdnLinkStatus congested",
          [] {
            LGCP::IoctlResponse r;
            // 78 = 0111 1 000: index 7, then congested as 1.
            r.select_isdnLinkStatus().set_congested();
            return r;
          },
          "40 00 03 8C 78",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            ASSERT_TRUE(r.isdnLinkStatus_isSelected());
            EXPECT_TRUE(r.get_isdnLinkStatus().is_congested());
          }),
      signalled(
          "isdnLinkStatus normal",
          [] {
            LGCP::IoctlResponse r;
            r.select_isdnLinkStatus().set_congested();
            // ref_isdnLinkStatus writes to the alternative already selected. set_normal overwrites
            // congested, so the frame carries 70 and not 78.
            r.ref_isdnLinkStatus().set_normal();
            return r;
          },
          "40 00 03 8C 70",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            EXPECT_TRUE(r.get_isdnLinkStatus().is_normal());
          }),
      signalled(
          "hdlcPackages: one received frame",
          [] {
            LGCP::IoctlResponse r;
            LGCP::HdlcPackage package;
            package.set_body(std::vector<char>{static_cast<char>(0xAB)});
            // 80 = 1000 0000 is index 8. Then come count 01, length 01 and the body AB.
            r.select_hdlcPackages().push_back(package);
            return r;
          },
          "40 00 03 8C 80 01 01 AB",
          [](LGCP::view::IoctlResponse::ConstRef r) {
            ASSERT_TRUE(r.hdlcPackages_isSelected());
            ASSERT_EQ(r.get_hdlcPackages().size(), 1u);
            // The cast to unsigned char keeps 0xAB from comparing as negative where char is
            // signed.
            EXPECT_EQ(static_cast<unsigned char>(r.get_hdlcPackages()[0].get_body()[0]), 0xABu);
          }),
  };
  // The frames are handed to frames::expectFrames, and the two responses after it to
  // frames::expectRefused. 90 is index 9 and F0 is index 15; both lie past the nine alternatives
  // and are refused.
  frames::expectFrames(table);

  // Index 9 of 4 bits lies beyond the nine alternatives; there is no extension to fall into.
  frames::expectRefused<LGCP::Message>({{"response index 9", "40 00 03 8C 90"},
                                        {"response index 15", "40 00 03 8C F0"}});
}

TEST(IoctlResponse, LinkStatisticsFromAcpRoundTrip) {
  // The two indices are read from the alternatives' Ids, not written as literals.
  const int ss7 = LGCP::IoctlResponse::ss7LinkInfo::Id;
  const int isdn = LGCP::IoctlResponse::isdnLinkInfo::Id;
  for (int index : {ss7, isdn}) {
    SCOPED_TRACE(index);
    LGCP::IoctlResponse r;
    // Each alternative is selected with its default content, and nothing is set in it.
    if (index == ss7) r.select_ss7LinkInfo();
    else r.select_isdnLinkInfo();
    LGCP::Message message;
    message.set_slot(3);
    message.set_pdu().select_signal().select_ioctl(r);
    std::vector<char> octets;
    ASSERT_TRUE(wire::encode(message, octets)) << ASN1::asValueNotation(message);
    LGCP::Message decoded;
    ASSERT_TRUE(wire::decode(octets, decoded));
    // The decoded response must come back under the same alternative index.
    EXPECT_EQ(response(decoded).kind().currentSelection(), index);
    // Beyond the index, the whole decoded message must compare equal to the one that was sent.
    EXPECT_TRUE(decoded == message);
  }
}

TEST(Ioctl, RecordsKeepTheNamesAsWritten) {
  // The names keep the written hyphens, as in dtmf-params and mute-enable, while the accessors use
  // underscores.
  EXPECT_EQ(frames::names(LGCP::IoctlParams::selectionNames, 38),
            (std::vector<std::string>{
                "activateRecord", "deactivateRecord", "activateTonec", "deactivateTonec",
                "ss7RqBSN", "ss7Log", "echoSuppressor", "activateWaitTone",
                "deactivateWaitTone", "translateDTMF", "dtmf-params", "dtmf-enable",
                "encoder-mode", "decoder-mode", "dtmf-disable", "cas", "rtpExt", "vad-params",
                "vad-enable", "vad-disable", "hdlcPackages", "dtmf-reject-enable",
                "dtmf-reject-disable", "sd-params", "sd-enable", "sd-disable", "mute-enable",
                "mute-disable", "iva-enable", "iva-params", "pd-enable", "pd-disable",
                "rx-gain", "delays", "tone-filter", "tone-gen-enable", "tone-gen-disable",
                "selcal"}));
  // IoctlParams is extensible, which is why its frames carry the extension bit before the six-bit
  // index. IoctlResponse is not, so its four-bit index follows at once.
  EXPECT_TRUE(LGCP::IoctlParams::theInfo.extensible);
  EXPECT_FALSE(LGCP::IoctlResponse::theInfo.extensible);
  EXPECT_EQ(LGCP::IoctlResponse::theInfo.rootSelectionCount, 9u);
  EXPECT_EQ(LGCP::IoctlResponse::ss7BSN::Id, 3);
  // 37, the last index, matches the 38 names above.
  EXPECT_EQ(LGCP::IoctlParams::selcal::Id, 37);
  // det_lvl_dB keeps its underscores in the record, unlike ToneFilter's hyphenated field names
  // below.
  EXPECT_STREQ(LGCP::IVAParams::fieldNames[0], "det_lvl_dB");
  EXPECT_EQ(frames::names(LGCP::ToneFilter::fieldNames, 4),
            (std::vector<std::string>{"freq", "enable", "duration-th-msec", "det-level-dB"}));
  EXPECT_EQ(frames::names(LGCP::SS7L2Log::fieldNames, 8),
            (std::vector<std::string>{"state", "raw-receive", "raw-transmit", "mtp-transmit",
                                      "mtp-receive", "mtp-activate", "timers",
                                      "msu-processing"}));

  // The enumeration names are listed in index order: alaw is 0, ulaw 1, lbrc 2, which matches the
  // encoded values traced above.
  frames::expectPlainEnumeration("CodecMode", LGCP::CodecMode::theInfo,
                                 {"alaw", "ulaw", "lbrc"}, false);
  // userRequest sits at index 2, which is the 10 in the stopRecording frame 18.
  frames::expectPlainEnumeration("StopRecordingCause", LGCP::StopRecordingCause::theInfo,
                                 {"connectionFail", "connectionAborted", "userRequest",
                                  "alreadyStopped"},
                                 false);
  // normal and congested are indices 0 and 1, which is the bit that tells 70 from 78.
  frames::expectPlainEnumeration("IsdnLinkStatus", LGCP::IsdnLinkStatus::theInfo,
                                 {"normal", "congested"}, false);
}

}  // namespace
