// The TERM module as the controller link carries it: RTP session parameters, modem and DSP
// parameters and the VORN and ED-137 radio types. Whole values byte for byte, the constraints
// that make a value fail to encode or decode, and the name tables of the enumerations whose
// items state their values.
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ASN1::AbstractData;
using frames::Value;

// An address that the examples share: "10.0.0.1" is eight characters, 31 30 2E 30 2E 30 2E 31.
const char* const address = "10.0.0.1";

// Builds the smallest RtpParams that encodes: payload and destination set, all twelve optional
// components absent. The first encoding case and the decode test below use its octets, and most
// Limit cases start from it and set one optional on top.
Value rtpWithoutOptionals() {
  auto params = std::make_unique<TERM::RtpParams>();
  params->set_payload(TERM::Payload::ptG711_Alaw);
  // The Ref returned by set_dhost writes into params' own destination component, so the two
  // setters below fill the value that is returned.
  TERM::view::HostAddress::Ref dhost = params->set_dhost();
  dhost.set_iaddr(address);
  dhost.set_port(5004);
  return params;
}

// A session response with the mandatory components set; `fid` present when given.
std::unique_ptr<TERM::ED137RadioResponse> ed137Response() {
  // fid, sigtime and the other optionals are left unset, so the fid and sigtime Limit cases each
  // add only the component they test.
  auto response = std::make_unique<TERM::ED137RadioResponse>();
  response->set_type(TERM::ED137RadioType::radio_txrx);
  response->set_txrxmode(TERM::ED137RadioTxRxMode::txrx);
  response->set_ptt_id(0);
  return response;
}

// fid is sent as its offset from 112000. 112000 gives offset 0 in one octet; 399975 gives 287975 =
// 0x0464E7 in three octets, the 04 64 E7 of the upper-bound case.
Value ed137WithFid(unsigned fid) {
  auto response = ed137Response();
  response->set_fid(fid);
  return response;
}

// A VORN command for the session 10.0.0.1 / SSRC 1 carrying flags with only `ptt` set, under
// alternative `Id` (one of the seven that share the flags record).
template <class Alternative>
Value vornPtt() {
  auto modifier = std::make_unique<TERM::VornRadioModifier>();
  TERM::view::RadioModifierAddr::Ref addr = modifier->set_addr();
  addr.set_session_addr(address);
  addr.set_session_ssrc(1);
  TERM::RadioCommandGWSetFlags command;
  command.set_flags().set_ptt(true);
  // The CHOICE is built from the index and the shared record. Only the index differs between the
  // two vornPtt cases: after the extension bit, 0 in five bits gives octet 00 and 2 gives 0000
  // 1000 = 08.
  modifier->set_params(TERM::VornRadioModifierParams(Alternative::Id, command));
  return modifier;
}

// The NamedNumber parameter takes any cast number, not only the named items, so values that no
// item names can still be built.
template <class T>
Value item(typename T::NamedNumber value) {
  return std::make_unique<T>(value);
}

// dscp(3) yields a value between items. 3 in six bits is 000011, padded to 0000 1100 = 0C.
Value dscp(int value) {
  return item<TERM::IpQoSDSCP>(static_cast<TERM::IpQoSDSCP::NamedNumber>(value));
}

// Each case gives a description, a factory that builds a fresh value, and the hex that value's
// encoding must equal.
TEST(TermEncodings, WholeValuesOctetForOctet) {
  frames::expectEncodings({
      // Extension bit and twelve absent-bits, payload 0 in seven bits, then the address:
      // aligned length 8, the characters, the port in two aligned octets (5004 = 0x138C).
      {"RtpParams with none of its twelve optional components", rtpWithoutOptionals,
       "00 00 00 08 31 30 2E 30 2E 30 2E 31 13 8C"},
      // fid (112000..399975) needs up to three octets: its length 1..3 in two bits, then the
      // offset from 112000 in that many aligned octets.
      {"ED137RadioResponse with fid at its lower bound", [] { return ed137WithFid(112000); },
       "00 80 48 00 00"},
      {"ED137RadioResponse with fid at its upper bound", [] { return ed137WithFid(399975); },
       "00 80 4A 04 64 E7 00"},
      // Index 0 against 2 among twenty alternatives, in five bits after the extension bit.
      {"VornRadioModifier gw-set-flags", vornPtt<TERM::VornRadioModifierParams::gw_set_flags>,
       "08 31 30 2E 30 2E 30 2E 31 00 01 00 01 00 80 00 00 00"},
      {"VornRadioModifier gw-set-ptt", vornPtt<TERM::VornRadioModifierParams::gw_set_ptt>,
       "08 31 30 2E 30 2E 30 2E 31 00 01 08 01 00 80 00 00 00"},
      {"IpQoSDSCP holding 3, which no item has: 3 in six bits", [] { return dscp(3); }, "0C"},
      {"RadioStandby active: 0 in one bit",
       [] { return item<TERM::RadioStandby>(TERM::RadioStandby::active); }, "00"},
      {"RadioStandby standby: 1 in one bit",
       [] { return item<TERM::RadioStandby>(TERM::RadioStandby::standby); }, "80"},
  });
}

TEST(TermEncodings, RtpParamsWithoutOptionalsHoldOnlyPayloadAndDestination) {
  TERM::RtpParams params;
  ASSERT_TRUE(wire::decodeHex("00 00 00 08 31 30 2E 30 2E 30 2E 31 13 8C", params));
  // Checking the count first means the loop over ids 0..11 covers every optional component, and no
  // more.
  EXPECT_EQ(TERM::RtpParams::theInfo.optionalFieldCount, 12u);
  for (unsigned id = 0; id < 12; ++id) EXPECT_FALSE(params.hasOptionalField(id)) << id;
  EXPECT_FALSE(params.shost_isPresent());
  EXPECT_FALSE(params.radio_isPresent());
  EXPECT_FALSE(params.qos_dscp_isPresent());
  EXPECT_TRUE(params.get_payload().is(TERM::Payload::ptG711_Alaw));
  // The cast makes the comparison with the C string compare characters rather than pointers.
  EXPECT_EQ(static_cast<const std::string&>(params.get_dhost().get_iaddr()), address);
  EXPECT_EQ(params.get_dhost().get_port().getValue(), 5004u);
}

// Each case holds a value that breaks one constraint and, beside it, the nearest value that
// keeps it, so that the failure is the constraint's and nothing else's.
struct Limit {
  const char* what;
  std::function<void(AbstractData&, bool)> set;  // true: the failing value
  // Returns a new base value that encodes. Each side of a case calls it, so the good and failing
  // values share no state.
  std::function<Value()> make;
};

// encodeHex returns "fails" when encoding is refused, so each case must encode with its good value
// and must not encode with its bad one.
TEST(TermEncodings, ValuesOutsideTheirConstraintsDoNotEncode) {
  const Limit cases[] = {
      {"HostAddress port 65536 against 65535",
       [](AbstractData& v, bool bad) {
         // 65535 is the largest port that fits the two aligned octets seen in the RtpParams
         // encoding.
         static_cast<TERM::HostAddress&>(v).set_port(bad ? 65536u : 65535u);
       },
       [] { return Value(new TERM::HostAddress); }},
      {"RtpParams ttl 0 against 1",
       [](AbstractData& v, bool bad) { static_cast<TERM::RtpParams&>(v).set_ttl(bad ? 0 : 1); },
       rtpWithoutOptionals},
      {"RtpParams ttl 256 against 255",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::RtpParams&>(v).set_ttl(bad ? 256 : 255);
       },
       rtpWithoutOptionals},
      {"RtpParams dname of 65 characters against 64",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::RtpParams&>(v).set_dname(std::string(bad ? 65 : 64, 'n'));
       },
       rtpWithoutOptionals},
      {"RtpParams dname empty against one character",
       [](AbstractData& v, bool bad) {
         // The empty string is one below the one-character minimum, as 65 is one above the maximum
         // of 64.
         static_cast<TERM::RtpParams&>(v).set_dname(bad ? "" : "n");
       },
       rtpWithoutOptionals},
      {"RtpParams qos-dscp 57 against cs7 56",
       [](AbstractData& v, bool bad) {
         // 56 is cs7; 57 is one above it and has no item.
         static_cast<TERM::RtpParams&>(v).set_qos_dscp(
             static_cast<TERM::IpQoSDSCP::NamedNumber>(bad ? 57 : 56));
       },
       rtpWithoutOptionals},
      {"RtpParams payload 124 against ptR2S 123",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::RtpParams&>(v).set_payload(
             static_cast<TERM::Payload::NamedNumber>(bad ? 124 : 123));
       },
       rtpWithoutOptionals},
      {"TermActivateParams with nothing selected against empty",
       [](AbstractData& v, bool bad) {
         // With bad set, nothing is selected. A CHOICE with no alternative must fail to encode,
         // while selecting empty makes it encode.
         if (!bad) static_cast<TERM::TermActivateParams&>(v).select_empty();
       },
       [] { return Value(new TERM::TermActivateParams); }},
      {"VornRadioStatus standby-state-channel not-use against active",
       [](AbstractData& v, bool bad) {
         // not_use is an item of RadioStandby, but the one-bit encoding holds only active (0) and
         // standby (1), so it cannot be sent.
         static_cast<TERM::VornRadioStatus&>(v).set_standby_state_channel(
             bad ? TERM::RadioStandby::not_use : TERM::RadioStandby::active);
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"VornRadioStatus standby-state-receiver not-use against standby",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::VornRadioStatus&>(v).set_standby_state_receiver(
             bad ? TERM::RadioStandby::not_use : TERM::RadioStandby::standby);
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"VornRadioStatus standby-group 256 against 255",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::VornRadioStatus&>(v).set_standby_group(bad ? 256 : 255);
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"VornRadioStatus squelshe 3 against on 2",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::VornRadioStatus&>(v).set_squelshe(
             static_cast<TERM::RadioSquelshe::NamedNumber>(bad ? 3 : 2));
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"VornRadioStatus rte 8 against j3e 7",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::VornRadioStatus&>(v).set_rte(
             static_cast<TERM::RadioRTE::NamedNumber>(bad ? 8 : 7));
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"VornRadioStatus flags li 512 against 511",
       [](AbstractData& v, bool bad) {
         // ref_flags reaches into the nested flags record. li 511 is the largest value in nine
         // bits.
         static_cast<TERM::VornRadioStatus&>(v).ref_flags().set_li(bad ? 512 : 511);
       },
       [] { return Value(new TERM::VornRadioStatus); }},
      {"ED137RadioResponse fid 111999 against 112000",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::ED137RadioResponse&>(v).set_fid(bad ? 111999 : 112000);
       },
       [] { return Value(ed137Response()); }},
      {"ED137RadioResponse fid 399976 against 399975",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::ED137RadioResponse&>(v).set_fid(bad ? 399976 : 399975);
       },
       [] { return Value(ed137Response()); }},
      {"ED137RadioResponse sigtime 0 against 1",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::ED137RadioResponse&>(v).set_sigtime(bad ? 0 : 1);
       },
       [] { return Value(ed137Response()); }},
      {"ED137RadioResponse sigtime 51 against 50",
       [](AbstractData& v, bool bad) {
         static_cast<TERM::ED137RadioResponse&>(v).set_sigtime(bad ? 51 : 50);
       },
       [] { return Value(ed137Response()); }},
  };
  for (const Limit& c : cases) {
    SCOPED_TRACE(c.what);
    // The good value is built and encoded first. If it were rejected, the bad value's failure
    // would prove nothing about the constraint.
    const Value good = c.make();
    c.set(*good, false);
    EXPECT_NE(wire::encodeHex(*good), "fails");
    const Value bad = c.make();
    c.set(*bad, true);
    EXPECT_EQ(wire::encodeHex(*bad), "fails");
  }
}

// The report that a radio's state becomes: one value outside its range fails all of it.
TEST(TermEncodings, RadioReportWithAnUnheardStateDoesNotEncode) {
  // A freshly selected vorn status encodes as is. Each bad field set after that must make the
  // whole report fail.
  TERM::RtpRadioRequest report;
  TERM::view::VornRadioStatus::Ref status = report.set_status().select_vorn();
  EXPECT_NE(wire::encodeHex(report), "fails");
  status.set_standby_state_channel(TERM::RadioStandby::not_use);
  EXPECT_EQ(wire::encodeHex(report), "fails");
  // The channel state is restored first, so the next failure comes from standby_group 256 alone.
  status.set_standby_state_channel(TERM::RadioStandby::active);
  status.set_standby_group(256);
  EXPECT_EQ(wire::encodeHex(report), "fails");
}

TEST(TermEncodings, EnumerationValuesAboveTheRangeDoNotDecode) {
  TERM::IpQoSDSCP qos;
  // E4 is 1110 0100; its first six bits are 111001 = 57. E0 gives 111000 = 56, which is cs7.
  EXPECT_FALSE(wire::decodeHex("E4", qos));  // 57 in six bits
  EXPECT_TRUE(wire::decodeHex("E0", qos));   // 56
  EXPECT_TRUE(qos.is_cs7());
  TERM::Payload payload;
  // F8 is 1111 1000; its first seven bits are 1111100 = 124, one above ptR2S.
  EXPECT_FALSE(wire::decodeHex("F8", payload));  // 124 in seven bits
}

TEST(TermValues, EnumerationsPrintTheIdentifierOrTheNumber) {
  TERM::IpQoSDSCP qos;
  ASSERT_TRUE(wire::decodeHex("0C", qos));
  // 3 decodes although no item names it, and asInt returns it unchanged, so the printer falls back
  // to the number.
  EXPECT_EQ(qos.asInt(), 3);
  EXPECT_EQ(ASN1::asValueNotation(qos), "3");
  qos.set_ef();
  EXPECT_EQ(ASN1::asValueNotation(qos), "ef");
  // The count item is named like any other and prints as its identifier. Its value is 23.
  qos = TERM::IpQoSDSCP::count;
  EXPECT_EQ(qos.asInt(), 23);
  EXPECT_EQ(ASN1::asValueNotation(qos), "count");
  EXPECT_EQ(ASN1::asValueNotation(TERM::Payload(TERM::Payload::ptR2S)), "ptR2S");
  EXPECT_EQ(ASN1::asValueNotation(TERM::RadioStandby(TERM::RadioStandby::not_use)), "not-use");
}

TEST(TermValues, EmptyExecargsListDiffersFromAbsentOne) {
  TERM::ModemParams absent;
  absent.set_cid("101");
  absent.set_cdid("202");
  // The copy shares cid and cdid with absent, so execargs is the only difference between the two.
  TERM::ModemParams empty(absent);
  // Calling set_execargs with no elements makes the list present but empty. Equality and the
  // encoding both tell this apart from an absent list.
  empty.set_execargs();
  EXPECT_TRUE(empty.execargs_isPresent());
  EXPECT_TRUE(empty.get_execargs().empty());
  EXPECT_FALSE(empty == absent);

  const std::string absentHex = wire::encodeHex(absent);
  const std::string emptyHex = wire::encodeHex(empty);
  ASSERT_NE(absentHex, "fails");
  ASSERT_NE(emptyHex, "fails");
  EXPECT_NE(absentHex, emptyHex);

  TERM::ModemParams decoded;
  ASSERT_TRUE(wire::decodeHex(emptyHex, decoded));
  EXPECT_TRUE(decoded.execargs_isPresent());
  EXPECT_TRUE(decoded.get_execargs().empty());
  // decoded still holds the present list from the previous decode. This decode must clear it, not
  // leave it in place.
  ASSERT_TRUE(wire::decodeHex(absentHex, decoded));
  EXPECT_FALSE(decoded.execargs_isPresent());
}

// Seven alternatives share the flags record; each keeps its own accessors and index, and the
// index alone tells the packet type.
TEST(TermValues, FlagCommandsShareOneRecordAndDifferByIndex) {
  using P = TERM::VornRadioModifierParams;
  TERM::RadioCommandGWSetFlags command;
  command.set_flags().set_sql(true);
  struct Case {
    int index;
    P value;
    bool selected;
  };
  const P flags(P::gw_set_flags::Id, command), ptt(P::gw_set_ptt::Id, command),
      bss(P::gw_set_bss::Id, command), sh(P::gw_set_sh::Id, command),
      pwr(P::gw_set_pwr::Id, command), rv(P::gw_set_rv::Id, command),
      resv(P::gw_set_resv::Id, command);
  // Index 1 is not among the seven alternatives that share the flags record, so it has no case
  // here.
  const Case cases[] = {
      {0, flags, flags.gw_set_flags_isSelected()}, {2, ptt, ptt.gw_set_ptt_isSelected()},
      {3, bss, bss.gw_set_bss_isSelected()},       {4, sh, sh.gw_set_sh_isSelected()},
      {5, pwr, pwr.gw_set_pwr_isSelected()},       {6, rv, rv.gw_set_rv_isSelected()},
      {7, resv, resv.gw_set_resv_isSelected()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(c.value.currentSelection(), c.index);
    EXPECT_TRUE(c.selected);
    // selectionInfos maps each index to its type record. All seven of these indexes point to the
    // same record.
    EXPECT_EQ(P::selectionInfos[c.index], &TERM::RadioCommandGWSetFlags::theInfo);
    EXPECT_EQ(c.value.getSelection()->info(), &TERM::RadioCommandGWSetFlags::theInfo);
    EXPECT_TRUE(*c.value.getSelection() == command);
  }
  // The record type is shared, but the selection is not: ptt selected index 2, so the flags
  // accessor reports false while its own accessor reaches the sql flag.
  EXPECT_FALSE(ptt.gw_set_flags_isSelected());
  EXPECT_TRUE(ptt.get_gw_set_ptt().get_flags().get_sql());
}

// Enumerations whose items state values: each stated value shows in the name table as the
// identifier, "=" and the value; the others are bare identifiers.
TEST(TermValues, NameTablesOfEnumerationsWithStatedValues) {
  // Each entry gives the type name, its info record, the name table in item order, the largest
  // value, and a flag. Bare items count on from the previous value: ptG711-Alaw is 0, and the
  // fourteen before ptR2S run 0..13.
  frames::expectNameTables({
      {"Payload", TERM::Payload::theInfo,
       {"ptG711-Alaw", "ptG711-Ulaw", "ptG723", "ptG729", "ptG711mcc-Alaw", "ptG711mcc-Ulaw",
        "reserv-1", "reserv-2", "reserv-3", "reserv-4", "reserv-5", "ptT38-UDP-TL",
        "ptT38-TCP-TPKT", "ptG728", "ptR2S=123"},
       123, false},
      {"ED137CauseCode", TERM::ED137CauseCode::theInfo,
       {"radio-session-pre-emption=2000", "radio-missing-r2s-keepalive",
        "radio-fid-does-not-match", "radio-radio-in-maintenance-mode", "radio-internal-error",
        "radio-coupling-not-allowed", "radio-radio-access-mode-doesnt-match",
        "radio-parameter-error", "radio-limit-exceeded", "radio-linked-session-clear-command",
        "radio-linked-session-disabled", "radio-radio-assignment-doesnt-match",
        "radio-rtphe-not-supported", "radio-sdp-attributes-not-compatible",
        "radio-multicast-not-supported", "radio-invalid-multicast-values",
        "radio-no-permissions=2099"},
       2099, true},
  });
  // radio-invalid-multicast-values is the sixteenth item counting on from 2000, so its value is
  // 2000 + 15 = 2015.
  EXPECT_EQ(TERM::ED137CauseCode::radio_invalid_multicast_values, 2015);
  EXPECT_EQ(TERM::ED137CauseCode::radio_no_permissions, 2099);
}

}  // namespace
