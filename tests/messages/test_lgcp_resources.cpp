// The resource report as the slot table fills it, and the board configuration commands
// (trunk clock, bus clock, shared-bus test): wire forms, ranges and the names the records keep.
#include "messages/ACP.h"
#include "messages/LGCP.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Frame = frames::Frame<LGCP::Message>;

// The report as the slot table starts it before the factories fill their parts.
LGCP::Resources startedReport() {
  // A default record is filled field by field here; boardMajor, boardMinor and universal are left
  // untouched, and the first test still expects each to read back as 0 after a round trip.
  LGCP::Resources report;
  report.set_rtp_g729(0);
  report.set_rtp_g723(0);
  report.set_rtp_g711(0);
  report.set_rtp_g711mcc(0);
  report.set_modem(0);
  report.set_mcc_data(0);
  report.set_mcc_bri(0);
  report.set_mcc_trans(0);
  report.set_t38_instances(0);
  report.set_digital_modems(0);
  report.set_lin16(0);
  // mux is the one boolean in the report and is started true, so the frame shows a lone 1 bit in
  // its own octet rather than a zero count.
  report.set_mux(true);
  // drvVersion is the only optional field (optionalFieldCount 1 below), so omitting it makes the
  // one-bit presence bitmap 0.
  report.omit_drvVersion();
  // Clearing the lists returned by set_echoBus() and set_mixer() leaves each with no elements,
  // which the frame carries as a count of 0.
  report.set_echoBus().clear();
  report.set_mixer().clear();
  return report;
}

// Reaches through pdu and signal to the query alternative; the message passed in must already
// select signal and query, as every caller in this file does.
LGCP::view::Resources::ConstRef reported(const LGCP::Message& m) {
  return m.get_pdu().get_signal().get_query();
}

TEST(Resources, ReportOfABoardWithoutMixers) {
  // Each entry holds a name, a builder, the expected hex and a checker run on the decoded message;
  // frames::expectFrames drives encoding and decoding from the same table.
  const std::vector<Frame> table = {
      {"query signal, no seq, no slot",
       [](LGCP::Message& m) {
         // No seq or slot is set, which is why the message's own bitmap at the front of the frame
         // is 00.
         m.set_pdu().select_signal(LGCP::Signal(LGCP::Signal::query::Id, startedReport()));
       },
       // bitmap 00, PDU 2, extension bit, index 0; Resources' extension bit and its one-bit
       // bitmap (drvVersion absent); every count 0 in one octet; mixer count 0; mux 1 alone
       // in its octet before the next length; echoBus count 0.
       "20 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 00 80 01 00 01 00 01 00 00 01 00 01 00 "
       "01 00 01 00",
       [](const LGCP::Message& m) {
         const LGCP::view::Resources::ConstRef report = reported(m);
         EXPECT_FALSE(report.drvVersion_isPresent());
         EXPECT_TRUE(report.get_mux());
         EXPECT_TRUE(report.get_mixer().empty());
         EXPECT_TRUE(report.get_echoBus().empty());
         // These three counts are never set by startedReport, yet the decoded report must still
         // carry 0 in each.
         EXPECT_EQ(report.get_boardMajor().getValue(), 0);
         EXPECT_EQ(report.get_boardMinor().getValue(), 0);
         EXPECT_EQ(report.get_universal().getValue(), 0);
       }},
  };
  frames::expectFrames(table);
}

// Each factory fills its own components; mixer units are appended as copies.
TEST(Resources, FactoriesFillTheirComponents) {
  LGCP::Resources report = startedReport();
  report.set_rtp_g729(4);
  report.set_rtp_g723(5);
  report.set_rtp_g711(30);
  report.set_rtp_g711mcc(2);
  report.set_universal(64);
  report.set_modem(8);
  report.set_digital_modems(16);
  report.set_mcc_data(1);
  report.set_mcc_bri(2);
  report.set_mcc_trans(3);
  report.set_t38_instances(6);
  // echoBus holds plain INTEGERs, each built with the INTEGER type info; pushing 2 and 3 gives a
  // list of size 2 whose element [1] is 3, as checked below.
  for (int bus : {2, 3}) report.set_echoBus().push_back(ASN1::INTEGER(bus, &ASN1::INTEGER::theInfo));
  // One unit record is filled once and pushed twice with only unit changed between pushes; the
  // decoded units 0 and 1 show that the later set_unit did not reach the first pushed element.
  LGCP::MixerResources_subtype unit;
  unit.set_unit(0);
  unit.set_tdm_inputs(32);
  unit.set_tdm_outputs(32);
  unit.set_mixer_inputs(64);
  unit.set_dpu_per_mixer(1);
  unit.set_dpu_per_ec(2);
  unit.set_dpu_per_lms(3);
  report.set_mixer().push_back(unit);
  unit.set_unit(1);  // the report keeps its own copy
  report.set_mixer().push_back(unit);

  LGCP::Message message;
  message.set_pdu().select_signal(LGCP::Signal(LGCP::Signal::query::Id, report));
  std::vector<char> octets;
  // ASSERT stops the test on a failed encode, so the decode below never runs on an unfilled
  // buffer.
  ASSERT_TRUE(wire::encode(message, octets));
  LGCP::Message decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  const LGCP::view::Resources::ConstRef got = reported(decoded);
  EXPECT_EQ(got.get_rtp_g711().getValue(), 30);
  EXPECT_EQ(got.get_digital_modems().getValue(), 16);
  EXPECT_EQ(got.get_t38_instances().getValue(), 6);
  ASSERT_EQ(got.get_echoBus().size(), 2u);
  EXPECT_EQ(got.get_echoBus()[1].getValue(), 3);
  ASSERT_EQ(got.get_mixer().size(), 2u);
  EXPECT_EQ(got.get_mixer()[0].get_unit().getValue(), 0);
  EXPECT_EQ(got.get_mixer()[1].get_unit().getValue(), 1);
  EXPECT_EQ(got.get_mixer()[1].get_dpu_per_lms().getValue(), 3);
  // Besides the spot checks above, the decoded report compared whole against the built one shows
  // that no field was lost on the wire.
  EXPECT_TRUE(got.kind() == report);
}

// A report with drvVersion: the bitmap bit set, the version record in its place.
TEST(Resources, DriverVersionTakesTheOneOptionalBit) {
  LGCP::Resources report = startedReport();
  // Calling set_drvVersion() makes the optional field present; only revision is given a value.
  report.set_drvVersion().set_revision(7);
  std::vector<char> octets;
  ASSERT_TRUE(wire::encode(report, octets));
  // Extension bit 0, then the bitmap bit 1.
  EXPECT_EQ(static_cast<unsigned char>(octets[0]) & 0xC0u, 0x40u);
  LGCP::Resources decoded;
  ASSERT_TRUE(wire::decode(octets, decoded));
  ASSERT_TRUE(decoded.drvVersion_isPresent());
  EXPECT_EQ(decoded.get_drvVersion().get_revision().getValue(), 7);
  // With exactly one optional field, the bitmap is the single bit checked above.
  EXPECT_EQ(LGCP::Resources::theInfo.optionalFieldCount, 1u);
}

TEST(BoardConfiguration, CommandsTravelAndReadAsTheirServicesReadThem) {
  const std::vector<Frame> table = {
      {"trunkCfg: trunk 2 master",
       [](LGCP::Message& m) {
         // select_trunkCfg() returns a writable view into the message, so the setters below change
         // the message itself.
         LGCP::view::TrunkCfg::Ref cfg = m.set_pdu().select_command().select_trunkCfg();
         cfg.set_trunk(2);
         cfg.set_mode(LGCP::TrunkMode::master);
       },
       // bitmap 00, PDU 0, extension bit, index 10; trunk; mode 1 in 1 bit
       "05 00 01 02 80",
       [](const LGCP::Message& m) {
         const LGCP::view::TrunkCfg::ConstRef cfg = m.get_pdu().get_command().get_trunkCfg();
         EXPECT_EQ(cfg.get_trunk().getValue(), 2);
         const LGCP::TrunkMode::NamedNumber mode = cfg.get_mode();
         EXPECT_EQ(mode, LGCP::TrunkMode::master);
       }},
      {"trunkCfg: trunk -1 slave (unconstrained: the service checks it)",
       [](LGCP::Message& m) {
         // mode is never set in this case; the checker expects it to decode as slave.
         m.set_pdu().select_command().select_trunkCfg().set_trunk(-1);
       },
       "05 00 01 FF 00",
       [](const LGCP::Message& m) {
         EXPECT_EQ(m.get_pdu().get_command().get_trunkCfg().get_trunk().getValue(), -1);
         EXPECT_TRUE(m.get_pdu().get_command().get_trunkCfg().get_mode().is_slave());
       }},
      {"clockCfg: external, enabled, source -1",
       [](LGCP::Message& m) {
         // Unlike trunkCfg, this record is built on its own and then handed to
         // select_clockCfg(cfg).
         LGCP::ClockCfg cfg;
         cfg.set_clkSel0(LGCP::ClkSel0::external);
         cfg.set_bextEn(LGCP::BExtEn::enabled);
         cfg.set_source(-1);
         m.set_pdu().select_command().select_clockCfg(cfg);
       },
       // index 11; clkSel0 0 and bextEn 0 in one bit each; source
       "05 80 01 FF",
       [](const LGCP::Message& m) {
         ASSERT_TRUE(m.get_pdu().get_command().clockCfg_isSelected());
         const LGCP::view::ClockCfg::ConstRef cfg = m.get_pdu().get_command().get_clockCfg();
         const LGCP::ClkSel0::NamedNumber clock = cfg.get_clkSel0();
         const LGCP::BExtEn::NamedNumber bext = cfg.get_bextEn();
         EXPECT_EQ(clock, LGCP::ClkSel0::external);
         EXPECT_EQ(bext, LGCP::BExtEn::enabled);
         EXPECT_EQ(cfg.get_source().getValue(), -1);
       }},
      {"clockCfg: the default clock, internal, disabled, source -1",
       [](LGCP::Message& m) {
         // Same fields with the other item of each enumeration and source -1 again; only the
         // second octet of the frame differs from the case above.
         LGCP::ClockCfg cfg;
         cfg.set_clkSel0(LGCP::ClkSel0::internal);
         cfg.set_bextEn(LGCP::BExtEn::disabled);
         cfg.set_source(-1);
         m.set_pdu().select_command().select_clockCfg(cfg);
       },
       "05 E0 01 FF",
       [](const LGCP::Message& m) {
         const LGCP::view::ClockCfg::ConstRef cfg = m.get_pdu().get_command().get_clockCfg();
         EXPECT_TRUE(cfg.get_clkSel0().is_internal());
         EXPECT_TRUE(cfg.get_bextEn().is_disabled());
       }},
      {"testBpc: bus 15, seed 12345, write, from 127, length 0",
       [](LGCP::Message& m) {
         // mode is a choice of read, write and disconnect, so select_write() picks index 1 of the
         // three.
         LGCP::view::BpcTestParams::Ref test = m.set_pdu().select_command().select_testBpc();
         test.set_bus(15);
         test.set_seed(12345);
         test.set_mode().select_write();
         test.set_timeslot_start(127);
         // timeslot_start 127 and timeslot_length 0 are the two ends of the 7-bit range; the range
         // test below shows 128 refused.
         test.set_timeslot_length(0);
       },
       // index 1, bus in 4 bits; seed; mode 1 in 2 bits, start and length in 7 bits each
       "00 F8 02 30 39 7F 80",
       [](const LGCP::Message& m) {
         const LGCP::view::BpcTestParams::ConstRef test = m.get_pdu().get_command().get_testBpc();
         EXPECT_EQ(test.get_bus().getValue(), 15u);
         EXPECT_EQ(test.get_seed().getValue(), 12345);
         EXPECT_TRUE(test.get_mode().write_isSelected());
         EXPECT_EQ(test.get_timeslot_start().getValue(), 127u);
         EXPECT_EQ(test.get_timeslot_length().getValue(), 0u);
       }},
  };
  frames::expectFrames(table);

  // Both frames begin with the valid testBpc frame; the first puts 3 in the 2-bit mode index,
  // which names none of the three, and the second ends before the timeslot octet.
  frames::expectRefused<LGCP::Message>({
      {"testBpc mode index 3: none of the three", "00 F8 02 30 39 FF 80"},
      {"testBpc cut short", "00 F8 02 30 39 7F"},
  });
}

TEST(BoardConfiguration, ValuesBeyondTheRangesDoNotEncode) {
  // Captureless lambdas convert to the plain function pointer, so each case builds straight into
  // the command view of a fresh message.
  struct Case {
    const char* what;
    void (*build)(LGCP::view::Command::Ref);
  };
  const Case cases[] = {
      {"bus 16", [](LGCP::view::Command::Ref c) {
         LGCP::view::BpcTestParams::Ref t = c.select_testBpc();
         // A mode is selected so that the range under test is the only fault; the fourth case
         // leaves the mode out.
         t.set_mode().select_read();
         // bus has 4 bits, so 15 encodes and 16 is one past the top.
         t.set_bus(16);
       }},
      {"timeslot-start 128", [](LGCP::view::Command::Ref c) {
         LGCP::view::BpcTestParams::Ref t = c.select_testBpc();
         t.set_mode().select_read();
         t.set_timeslot_start(128);
       }},
      {"timeslot-length 128", [](LGCP::view::Command::Ref c) {
         LGCP::view::BpcTestParams::Ref t = c.select_testBpc();
         t.set_mode().select_read();
         t.set_timeslot_length(128);
       }},
      {"testBpc without a mode", [](LGCP::view::Command::Ref c) { c.select_testBpc(); }},
      {"TrunkMode 2", [](LGCP::view::Command::Ref c) {
         // Casting the integer gives a value TrunkMode does not name, and this enumeration has no
         // extension to carry it.
         c.select_trunkCfg().set_mode(static_cast<LGCP::TrunkMode::NamedNumber>(2));
       }},
      {"ClkSel0 2", [](LGCP::view::Command::Ref c) {
         c.select_clockCfg().set_clkSel0(static_cast<LGCP::ClkSel0::NamedNumber>(2));
       }},
      {"BExtEn -1", [](LGCP::view::Command::Ref c) {
         // -1 lies below the first item, so it is refused as well.
         c.select_clockCfg().set_bextEn(static_cast<LGCP::BExtEn::NamedNumber>(-1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LGCP::Message message;
    c.build(message.set_pdu().select_command());
    // wire::encodeHex yields the text "fails" instead of hex when the encoder refuses the value.
    EXPECT_EQ(wire::encodeHex(message), "fails");
  }
}

TEST(Resources, RecordsKeepTheNamesAsWritten) {
  // The second argument is the count of names read; the records keep the schema's hyphens while
  // the accessors use underscores, as with rtp-g729 and set_rtp_g729.
  EXPECT_EQ(frames::names(LGCP::Resources::fieldNames, 18),
            (std::vector<std::string>{"boardMajor", "boardMinor", "drvVersion", "rtp-g729",
                                      "rtp-g723", "rtp-g711", "rtp-g711mcc", "modem", "mixer",
                                      "mux", "mcc-data", "mcc-bri", "mcc-trans", "echoBus",
                                      "t38-instances", "digital-modems", "lin16",
                                      "universal"}));
  EXPECT_EQ(frames::names(LGCP::MixerResources_subtype::fieldNames, 7),
            (std::vector<std::string>{"unit", "tdm_inputs", "tdm_outputs", "mixer_inputs",
                                      "dpu_per_mixer", "dpu_per_ec", "dpu_per_lms"}));
  EXPECT_EQ(frames::names(LGCP::BpcTestMode::selectionNames, 3),
            (std::vector<std::string>{"read", "write", "disconnect"}));
  EXPECT_TRUE(LGCP::Resources::theInfo.extensible);
  EXPECT_TRUE(LGCP::MixerResources_subtype::theInfo.extensible);
  EXPECT_FALSE(LGCP::BpcTestParams::theInfo.extensible);
  // Index 8 is mixer and index 13 is echoBus in the name list above, so each field's info is the
  // list type of its element.
  EXPECT_EQ(LGCP::Resources::fieldInfos[8],
            &ASN1::SEQUENCE_OF<LGCP::MixerResources_subtype>::theInfo);
  EXPECT_EQ(LGCP::Resources::fieldInfos[13], &ASN1::SEQUENCE_OF<ASN1::INTEGER>::theInfo);
  // Carried by no message, kept in the module.
  EXPECT_EQ(LGCP::DriverVersion::theInfo.rootFieldCount, 5u);

  // The last argument is false for these three, matching the encode tests that refuse values
  // outside their items.
  frames::expectPlainEnumeration("TrunkMode", LGCP::TrunkMode::theInfo, {"slave", "master"},
                                 false);
  frames::expectPlainEnumeration("ClkSel0", LGCP::ClkSel0::theInfo, {"external", "internal"},
                                 false);
  frames::expectPlainEnumeration("BExtEn", LGCP::BExtEn::theInfo, {"enabled", "disabled"}, false);

  LGCP::Resources report = startedReport();
  report.set_t38_instances(2);
  // Value notation uses the schema names, so the hyphenated t38-instances appears with its value.
  const std::string printed = ASN1::asValueNotation(report);
  EXPECT_NE(printed.find("t38-instances 2"), std::string::npos) << printed;
  // startedReport omits drvVersion, and an absent optional field must not be printed at all.
  EXPECT_EQ(printed.find("drvVersion"), std::string::npos) << printed;
}

}  // namespace
