// Signals as the slots and services build them: each alternative's wire form, the one-step
// constructors, the extension alternative of TonecCode and the extension values of
// DeactivateCause, and the names the records keep.
#include "messages/ACP.h"
#include "messages/LGCP.h"
#include "messages/ROZURO.h"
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

// The message passed in must already select signal in its pdu.
LGCP::view::Signal::ConstRef signal(const LGCP::Message& m) {
  return m.get_pdu().get_signal();
}

// A slot's signal: no seq, the slot's number.
void fromSlot(LGCP::Message& m, const LGCP::Signal& s) {
  // Slot 3 with no seq gives the three octets 40 00 03 at the head of every frame in the first
  // test.
  m.omit_seq();
  m.set_slot(3);
  m.set_pdu().select_signal(s);
}

// Frames of slot 3: 40 00 03, then the PDU index 2 (2 bits), the signal's extension bit and its
// index in 5 bits (23 root alternatives).
TEST(Signal, AlternativesTravelAsTheSlotsSendThem) {
  // The fourth octet packs PDU index 2, the extension bit and the 5-bit signal index: tonec's 0x81
  // is 10 0 00001, index 1.
  const std::vector<Frame> table = {
      {"tonec: dtmf 127, a root alternative with a 7-bit value",
       [](LGCP::Message& m) {
         LGCP::TonecEvent event;
         event.set_timestamp(0);
         // dtmf takes 7 bits, so 127 is its largest value; 128 is refused in the range test below.
         event.set_event().select_dtmf(127);
         fromSlot(m, LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       // index 1; timestamp 0; TonecCode extension bit 0, index 0 in 3 bits, 127 in 7 bits
       "40 00 03 81 01 00 0F E0",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(signal(m).tonec_isSelected());
         const LGCP::view::TonecCode::ConstRef code = signal(m).get_tonec().get_event();
         ASSERT_TRUE(code.dtmf_isSelected());
         EXPECT_EQ(code.get_dtmf().getValue(), 127u);
       }},
      {"tonec: iva code 20 at 5",
       [](LGCP::Message& m) {
         LGCP::TonecEvent event;
         event.set_timestamp(5);
         // iva's code runs 1..21 and is sent as an offset from 1: 20 becomes 19, binary 10011 in 5
         // bits.
         event.set_event().select_iva().select_code(20);
         fromSlot(m, LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       // TonecCode index 4, IvaCode index 0 in 1 bit, 20 as 19 in 5 bits (1..21)
       "40 00 03 81 01 05 44 C0",
       [](const LGCP::Message& m) {
         const LGCP::view::TonecEvent::ConstRef event = signal(m).get_tonec();
         EXPECT_EQ(event.get_timestamp().getValue(), 5);
         ASSERT_TRUE(event.get_event().iva_isSelected());
         EXPECT_EQ(event.get_event().get_iva().get_code().getValue(), 20u);
       }},
      {"tonec: iva ringoff",
       [](LGCP::Message& m) {
         LGCP::TonecEvent event;
         event.set_event().select_iva().select_ringoff();
         fromSlot(m, LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       "40 00 03 81 01 00 48",
       [](const LGCP::Message& m) {
         EXPECT_TRUE(signal(m).get_tonec().get_event().get_iva().ringoff_isSelected());
       }},
      {"tonec: ced and cng",
       [](LGCP::Message& m) {
         LGCP::TonecEvent event;
         event.set_timestamp(1);
         // Only cng is selected; checking that ced is not guards against the two neighbouring
         // alternatives being confused on decode.
         event.set_event().select_cng();
         fromSlot(m, LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       "40 00 03 81 01 01 30",
       [](const LGCP::Message& m) {
         EXPECT_TRUE(signal(m).get_tonec().get_event().cng_isSelected());
         EXPECT_FALSE(signal(m).get_tonec().get_event().ced_isSelected());
       }},
      {"tonec: tone-presence 1000 Hz present, timestamp 0",
       [](LGCP::Message& m) {
         LGCP::TonecEvent event;
         event.set_timestamp(0);
         LGCP::view::TonePresence::Ref presence = event.set_event().select_tone_presence();
         // 1000 does not fit in one octet, so the frame carries a length of 2 before the
         // frequency.
         presence.set_freq(1000);
         presence.set_presence(true);
         fromSlot(m, LGCP::Signal(LGCP::Signal::tonec::Id, event));
       },
       "40 00 03 81 01 00 50 02 03 E8 80",
       [](const LGCP::Message& m) {
         const LGCP::view::TonecCode::ConstRef code = signal(m).get_tonec().get_event();
         ASSERT_TRUE(code.tone_presence_isSelected());
         EXPECT_EQ(code.get_tone_presence().get_freq().getValue(), 1000);
         EXPECT_TRUE(code.get_tone_presence().get_presence());
       }},
      {"number, which nothing sends, still travels",
       [](LGCP::Message& m) {
         // number travels as a length-prefixed octet string: the length 02 for its two characters.
         fromSlot(m, LGCP::Signal(LGCP::Signal::number::Id, std::string("12")));
       },
       "40 00 03 82 02 31 32",
       [](const LGCP::Message& m) {
         EXPECT_EQ(static_cast<const std::string&>(signal(m).get_number()), "12");
       }},
      {"activated",
       [](LGCP::Message& m) {
         // activated carries a NULL, so after the header the index octet 0x85, that is 10 0 00101,
         // is the whole signal.
         fromSlot(m, LGCP::Signal(LGCP::Signal::activated::Id, ASN1::Null()));
       },
       "40 00 03 85",
       [](const LGCP::Message& m) { EXPECT_TRUE(signal(m).activated_isSelected()); }},
      {"deactivated networkError: DeactivateCause's extension bit, 0 in 1 bit",
       [](LGCP::Message& m) {
         // networkError is item 0, so the octet after the index is 00; otherError below sets the
         // second bit and gives 0x40.
         fromSlot(m, LGCP::Signal(LGCP::Signal::deactivated::Id,
                                  LGCP::DeactivateCause::networkError));
       },
       "40 00 03 86 00",
       [](const LGCP::Message& m) {
         EXPECT_TRUE(signal(m).get_deactivated().is_networkError());
       }},
      {"deactivated otherError",
       [](LGCP::Message& m) {
         fromSlot(m, LGCP::Signal(LGCP::Signal::deactivated::Id,
                                  LGCP::DeactivateCause::otherError));
       },
       "40 00 03 86 40",
       [](const LGCP::Message& m) {
         const LGCP::DeactivateCause::NamedNumber cause = signal(m).get_deactivated();
         EXPECT_EQ(cause, LGCP::DeactivateCause::otherError);
       }},
      {"abort 3",
       [](LGCP::Message& m) { fromSlot(m, LGCP::Signal(LGCP::Signal::abort::Id, 3)); },
       "40 00 03 87 01 03",
       [](const LGCP::Message& m) { EXPECT_EQ(signal(m).get_abort().getValue(), 3); }},
      {"abort with a raw wait status",
       [](LGCP::Message& m) { fromSlot(m, LGCP::Signal(LGCP::Signal::abort::Id, 0x0100)); },
       "40 00 03 87 02 01 00",
       [](const LGCP::Message& m) { EXPECT_EQ(signal(m).get_abort().getValue(), 256); }},
      {"userData 01 02",
       [](LGCP::Message& m) {
         fromSlot(m, LGCP::Signal(LGCP::Signal::userData::Id, std::vector<char>{1, 2}));
       },
       "40 00 03 88 02 01 02",
       [](const LGCP::Message& m) {
         EXPECT_EQ(static_cast<const std::vector<char>&>(signal(m).get_userData()),
                   (std::vector<char>{1, 2}));
       }},
      {"transmitter inactive",
       [](LGCP::Message& m) {
         LGCP::Signal s;
         // The alternative is selected on an empty Signal and then its inner choice; transmitter
         // is index 10 and receiver index 9, hence 0x8A and 0x89.
         s.select_transmitter().select_inactive();
         fromSlot(m, s);
       },
       "40 00 03 8A 00",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(signal(m).transmitter_isSelected());
         EXPECT_TRUE(signal(m).get_transmitter().inactive_isSelected());
       }},
      {"receiver inactive",
       [](LGCP::Message& m) {
         LGCP::Signal s;
         s.select_receiver().select_inactive();
         fromSlot(m, s);
       },
       "40 00 03 89 00",
       [](const LGCP::Message& m) {
         EXPECT_TRUE(signal(m).get_receiver().inactive_isSelected());
         EXPECT_FALSE(signal(m).get_receiver().active_isSelected());
       }},
      {"loadAvg, which nothing sends, still travels",
       [](LGCP::Message& m) {
         LGCP::Signal s;
         // Only two of the seven averages are set; the other five still travel, each as a single
         // zero octet after its length.
         LGCP::view::LoadAverage::Ref load = s.select_loadAvg();
         load.set_average1(1);
         load.set_cpuSysage(7);
         fromSlot(m, s);
       },
       "40 00 03 8D 01 01 01 00 01 00 01 00 01 00 01 00 01 07",
       [](const LGCP::Message& m) {
         EXPECT_EQ(signal(m).get_loadAvg().get_average1().getValue(), 1);
         EXPECT_EQ(signal(m).get_loadAvg().get_cpuSysage().getValue(), 7);
       }},
      {"vad: only the transmit direction",
       [](LGCP::Message& m) {
         LGCP::VADEvent vad;
         // VADEvent has two optional fields and so a two-bit bitmap; only vad-tx is present.
         vad.set_vad_tx(true);
         fromSlot(m, LGCP::Signal(LGCP::Signal::vad::Id, vad));
       },
       // index 16; bitmap 01, vad-tx 1
       "40 00 03 90 60",
       [](const LGCP::Message& m) {
         const LGCP::view::VADEvent::ConstRef vad = signal(m).get_vad();
         EXPECT_FALSE(vad.vad_rx_isPresent());
         ASSERT_TRUE(vad.vad_tx_isPresent());
         EXPECT_TRUE(vad.get_vad_tx());
       }},
      {"sd: sd-rx false but present",
       [](LGCP::Message& m) {
         LGCP::SDEvent sd;
         // Presence and value are separate: an sd-rx set to false is still present, which the
         // checker tells apart from absent.
         sd.set_sd_rx(false);
         fromSlot(m, LGCP::Signal(LGCP::Signal::sd::Id, sd));
       },
       "40 00 03 93 80",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(signal(m).get_sd().sd_rx_isPresent());
         EXPECT_FALSE(signal(m).get_sd().get_sd_rx());
       }},
      {"bss: the score 0.5 as text",
       [](LGCP::Message& m) {
         LGCP::BSSEvent bss;
         // The score travels as text, eight characters, as the length octet 08 shows.
         bss.set_score(std::string("0.500000"));
         fromSlot(m, LGCP::Signal(LGCP::Signal::bss::Id, bss));
       },
       "40 00 03 94 00 08 30 2E 35 30 30 30 30 30",
       [](const LGCP::Message& m) {
         EXPECT_EQ(static_cast<const std::string&>(signal(m).get_bss().get_score()), "0.500000");
       }},
      {"rtp: pd value 1, timeout 2 (RtpEvent has a single alternative: no index)",
       [](LGCP::Message& m) {
         LGCP::RtpEvent rtp;
         // With one alternative the choice spends no index bits, so pd's fields follow the signal
         // index directly.
         LGCP::view::RtpPDEvent::Ref pd = rtp.select_pd();
         pd.set_value(1);
         pd.set_timeout(2);
         fromSlot(m, LGCP::Signal(LGCP::Signal::rtp::Id, rtp));
       },
       "40 00 03 95 01 01 01 02",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(signal(m).get_rtp().pd_isSelected());
         EXPECT_EQ(signal(m).get_rtp().get_pd().get_value().getValue(), 1);
         EXPECT_EQ(signal(m).get_rtp().get_pd().get_timeout().getValue(), 2);
       }},
      {"selcal in progress",
       [](LGCP::Message& m) {
         LGCP::SelcalEvent selcal;
         selcal.set_in_progress(true);
         fromSlot(m, LGCP::Signal(LGCP::Signal::selcal::Id, selcal));
       },
       "40 00 03 96 40",
       [](const LGCP::Message& m) { EXPECT_TRUE(signal(m).get_selcal().get_in_progress()); }},
  };
  frames::expectFrames(table);
}

// Service reports concern no slot: no seq, no slot, bitmap 00.
TEST(Signal, ServiceReportsCarryNeitherSlotNorSeq) {
  const std::vector<Frame> table = {
      {"power both",
       [](LGCP::Message& m) {
         LGCP::POWERStatus power;
         power.set_both();
         // The status is assigned into the power alternative selected in place; neither seq nor
         // slot is set, so the message bitmap stays 00.
         m.set_pdu().select_signal().select_power() = power;
       },
       // bitmap 00, PDU 2, extension bit, index 17, POWERStatus 3 in 2 bits
       "24 70",
       [](const LGCP::Message& m) {
         EXPECT_FALSE(m.seq_isPresent());
         EXPECT_FALSE(m.slot_isPresent());
         EXPECT_TRUE(signal(m).get_power().is_both());
       }},
      {"cas: channel path 1 timeslot 2, rx 13, tx 5",
       [](LGCP::Message& m) {
         LGCP::Signal s;
         LGCP::view::CasSignalling::Ref cas = s.select_cas();
         cas.set_channel().set_path(1);
         cas.set_channel().set_timeslot(2);
         cas.set_rx(13);
         cas.set_tx(5);
         // cas is index 14: 00 10 0 01110 puts 0x23 in the first octet.
         m.set_pdu().select_signal(s);
       },
       "23 80 01 01 01 02 01 0D 01 05",
       [](const LGCP::Message& m) {
         const LGCP::view::CasSignalling::ConstRef cas = signal(m).get_cas();
         EXPECT_EQ(cas.get_channel().get_path().getValue(), 1);
         EXPECT_EQ(cas.get_channel().get_timeslot().getValue(), 2);
         EXPECT_EQ(cas.get_rx().getValue(), 13);
         EXPECT_EQ(cas.get_tx().getValue(), 5);
       }},
  };
  frames::expectFrames(table);

  LGCP::Message status;
  LGCP::Signal s;
  s.select_trunkStatus().set_trunk(2);
  status.set_pdu().select_signal(s);
  std::vector<char> octets;
  // On failure the built message is printed in value notation for the report.
  ASSERT_TRUE(wire::encode(status, octets)) << ASN1::asValueNotation(status);
  // bitmap 00, PDU 2, extension bit 0, index 11 in 5 bits.
  EXPECT_EQ(static_cast<unsigned char>(octets[0]), 0x22u);
  LGCP::Message decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  ASSERT_TRUE(signal(decoded).trunkStatus_isSelected());
  EXPECT_EQ(signal(decoded).get_trunkStatus().get_trunk().getValue(), 2);
}

// Every alternative has its one-step constructor; it selects the alternative by its Id.
TEST(Signal, OneStepConstructorsSelectByTheirId) {
  // A default Resources is enough, since only the selection is checked, not the contents.
  LGCP::Resources resources;
  const std::vector<std::pair<int, LGCP::Signal>> built = {
      {0, LGCP::Signal(LGCP::Signal::query::Id, resources)},
      {1, LGCP::Signal(LGCP::Signal::tonec::Id, LGCP::TonecEvent())},
      {2, LGCP::Signal(LGCP::Signal::number::Id, std::string("1"))},
      {3, LGCP::Signal(LGCP::Signal::modemProceeding::Id, TERM::ModemProceeding())},
      {4, LGCP::Signal(LGCP::Signal::modemInformation::Id, TERM::ModemInformation())},
      {5, LGCP::Signal(LGCP::Signal::activated::Id, ASN1::Null())},
      {6, LGCP::Signal(LGCP::Signal::deactivated::Id, LGCP::DeactivateCause::networkError)},
      {7, LGCP::Signal(LGCP::Signal::abort::Id, 1)},
      {8, LGCP::Signal(LGCP::Signal::userData::Id, std::vector<char>{})},
      {12, LGCP::Signal(LGCP::Signal::ioctl::Id, LGCP::IoctlResponse())},
      {15, LGCP::Signal(LGCP::Signal::rtpExt::Id, TERM::RtpRadioRequest())},
      {16, LGCP::Signal(LGCP::Signal::vad::Id, LGCP::VADEvent())},
      {18, LGCP::Signal(LGCP::Signal::protoVorn::Id, ROZURO::ProtoVornPackets())},
      {19, LGCP::Signal(LGCP::Signal::sd::Id, LGCP::SDEvent())},
      {20, LGCP::Signal(LGCP::Signal::bss::Id, LGCP::BSSEvent())},
      {21, LGCP::Signal(LGCP::Signal::rtp::Id, LGCP::RtpEvent())},
      {22, LGCP::Signal(LGCP::Signal::selcal::Id, LGCP::SelcalEvent())},
  };
  for (const auto& [index, s] : built) {
    SCOPED_TRACE(index);
    // currentSelection() gives the index the Id maps to, the same position as in selectionNames.
    EXPECT_EQ(s.currentSelection(), index);
    ASSERT_NE(s.getSelection(), nullptr);
    // The selection's info pointer must be the very entry for that index in selectionInfos, not
    // just an equal one.
    EXPECT_EQ(s.getSelection()->info(), LGCP::Signal::selectionInfos[index]);
  }
  // The copy is the signal's own: changing the source afterwards changes nothing.
  LGCP::VADEvent vad;
  const LGCP::Signal s(LGCP::Signal::vad::Id, vad);
  vad.set_vad_rx(true);
  EXPECT_FALSE(s.get_vad().vad_rx_isPresent());
}

// dtmfDone follows the extension marker of TonecCode: the extension bit set, its index 0
// among the extensions, its empty value as an open type of one zero octet.
TEST(Signal, TonecCodeExtensionAlternative) {
  LGCP::TonecCode done;
  done.select_dtmfDone();
  EXPECT_EQ(wire::encodeHex(done), "80 01 00");
  LGCP::TonecCode decoded;
  ASSERT_TRUE(wire::decodeHex("80 01 00", decoded));
  EXPECT_TRUE(decoded.dtmfDone_isSelected());
  // The six root alternatives take 0..5, so dtmfDone, the first extension, is selection 6.
  EXPECT_EQ(decoded.currentSelection(), 6);

  // An extension the schema does not know decodes (its octets skipped) but cannot be sent
  // again.
  LGCP::TonecCode unknown;
  // Extension index 1 names no alternative this schema has; the decoder skips its one-octet open
  // type.
  ASSERT_TRUE(wire::decodeHex("81 01 00", unknown));
  // -2 marks an unknown extension, set apart from every real index.
  EXPECT_EQ(unknown.currentSelection(), -2);
  EXPECT_FALSE(unknown.dtmfDone_isSelected());
  // With no known alternative to write out, the record refuses to encode.
  EXPECT_EQ(wire::encodeHex(unknown), "fails");
}

// DeactivateCause is extensible: a value above its largest item travels as an extension
// value; R1Code and POWERStatus are not, and refuse such a value.
TEST(Signal, EnumerationValuesBeyondTheItems) {
  // 2 is one past otherError, the largest item, so it must be sent as an extension value.
  LGCP::DeactivateCause cause(static_cast<LGCP::DeactivateCause::NamedNumber>(2));
  const std::string hex = wire::encodeHex(cause);
  ASSERT_NE(hex, "fails");
  // wire::octets turns the hex back into bytes; the top bit is the enumeration's extension bit.
  EXPECT_EQ(static_cast<unsigned char>(wire::octets(hex)[0]) & 0x80u, 0x80u) << hex;
  LGCP::DeactivateCause decoded;
  ASSERT_TRUE(wire::decodeHex(hex, decoded));
  EXPECT_EQ(decoded.asInt(), 2);
  // 2 has no name, so value notation prints the bare number.
  EXPECT_EQ(ASN1::asValueNotation(decoded), "2");

  // R1Code has three items, 0..2, and POWERStatus four, 0..3; neither is extensible, so 3 and 4
  // are refused.
  EXPECT_EQ(wire::encodeHex(LGCP::R1Code(static_cast<LGCP::R1Code::NamedNumber>(3))), "fails");
  EXPECT_EQ(wire::encodeHex(LGCP::POWERStatus(static_cast<LGCP::POWERStatus::NamedNumber>(4))),
            "fails");

  // The same record is reselected before each check, each time with a value just outside its
  // range.
  LGCP::TonecCode code;
  // 0 is below iva's lower bound 1, and 22 above its upper bound 21.
  code.select_iva().select_code(0);
  EXPECT_EQ(wire::encodeHex(code), "fails");
  code.select_iva().select_code(22);
  EXPECT_EQ(wire::encodeHex(code), "fails");
  code.select_dtmf(128);
  EXPECT_EQ(wire::encodeHex(code), "fails");

  // IvaCode's code 1..21 in 5 bits: 22..32 exist on the wire and are refused.
  frames::expectRefused<LGCP::Message>({{"iva code 22", "40 00 03 81 01 05 45 40"},
                                        {"iva code 32", "40 00 03 81 01 05 47 C0"}});
}

TEST(Signal, RecordsKeepTheNamesAsWritten) {
  // 23 names, which need the 5-bit index used in the frames above.
  EXPECT_EQ(frames::names(LGCP::Signal::selectionNames, 23),
            (std::vector<std::string>{"query", "tonec", "number", "modemProceeding",
                                      "modemInformation", "activated", "deactivated", "abort",
                                      "userData", "receiver", "transmitter", "trunkStatus",
                                      "ioctl", "loadAvg", "cas", "rtpExt", "vad", "power",
                                      "protoVorn", "sd", "bss", "rtp", "selcal"}));
  EXPECT_TRUE(LGCP::Signal::theInfo.extensible);
  // dtmfDone comes last, after the six root alternatives, as the extension.
  EXPECT_EQ(frames::names(LGCP::TonecCode::selectionNames, 7),
            (std::vector<std::string>{"dtmf", "r1", "ced", "cng", "iva", "tone-presence",
                                      "dtmfDone"}));
  EXPECT_EQ(frames::names(LGCP::LoadAverage::fieldNames, 7),
            (std::vector<std::string>{"average1", "average5", "average15", "cpuUseage",
                                      "cpuNicage", "cpuIdlage", "cpuSysage"}));
  // in-progress keeps its hyphen, while the accessor is set_in_progress.
  EXPECT_STREQ(LGCP::SelcalEvent::fieldNames[0], "in-progress");
  EXPECT_EQ(frames::names(LGCP::VADEvent::fieldNames, 2),
            (std::vector<std::string>{"vad-rx", "vad-tx"}));

  frames::expectPlainEnumeration("R1Code", LGCP::R1Code::theInfo, {"none", "noise", "silence"},
                                 false);
  // True only for DeactivateCause, matching the extension value it accepted above.
  frames::expectPlainEnumeration("DeactivateCause", LGCP::DeactivateCause::theInfo,
                                 {"networkError", "otherError"}, true);
  frames::expectPlainEnumeration("POWERStatus", LGCP::POWERStatus::theInfo,
                                 {"unknown", "standby", "main", "both"}, false);

  LGCP::Message message;
  fromSlot(message, LGCP::Signal(LGCP::Signal::deactivated::Id,
                                 LGCP::DeactivateCause::networkError));
  const std::string printed = ASN1::asValueNotation(message);
  // A choice prints as the alternative's name, a colon and then its value.
  EXPECT_NE(printed.find("deactivated : networkError"), std::string::npos) << printed;
}

}  // namespace
