// Decoding what arrives on the controller and agent links is safe whatever the octets: the
// replayed findings of the message fuzz target hold its round-trip property, a frame cut short
// anywhere is refused, and what lies beyond the schema decodes without being sent again.
#include "messages/LGCP.h"
#include "messages/MON.h"

#include "asn1/printer.h"

#include "decode_roundtrip.h"
#include "wire.h"
#include "tests/support/kept_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Inputs kept in decode_regressions/ (fuzz findings, and hand-made inputs that reach the
// decoder's limits and the values it may hold but not send): every one must hold the property.
TEST(MessageDecoding, KeptInputsHoldTheRoundTripProperty) {
  testsupport::expectEveryKeptInputHolds(
      testsupport::besideSource(__FILE__, "decode_regressions"),
      [](const unsigned char* data, std::size_t size) { return roundtrip::checkMessages(data, size); });
}

// The property itself tells the one allowed failure to encode from a real one.
TEST(MessageDecoding, OnlyAnAlternativeBeyondTheSchemaMayStayUnsent) {
  const std::vector<char> beyond = wire::octets("08 00 01 00");
  LGCP::Message command;
  ASSERT_TRUE(wire::decode(beyond, command));
  EXPECT_EQ(command.get_pdu().get_command().kind().currentSelection(), -2);
  EXPECT_EQ(wire::encodeHex(command), "fails");
  EXPECT_EQ(roundtrip::check<LGCP::Message>(beyond), "");
  // Traces print it all the same.
  EXPECT_FALSE(ASN1::asValueNotation(command).empty());

  roundtrip::UnknownSelectionFinder finder;
  LGCP::Message ping;
  ASSERT_TRUE(wire::decodeHex("80 01 07 18", ping));
  ping.accept(finder);
  EXPECT_FALSE(finder.found);
  command.accept(finder);
  EXPECT_TRUE(finder.found);

  MON::Message agent;
  ASSERT_TRUE(wire::decodeHex("20 00 01 00", agent));
  EXPECT_EQ(agent.get_pdu().get_command().kind().currentSelection(), -2);
  EXPECT_EQ(wire::encodeHex(agent), "fails");
}

// Values of an extensible enumeration beyond its items decode and are sent again as they came
// (the extension bit, the value plus one as a small number, the value within 0..that).
TEST(MessageDecoding, ExtensionValuesOfEnumerationsRoundTrip) {
  LGCP::Message deactivated;
  ASSERT_TRUE(wire::decodeHex("40 00 03 86 83 80", deactivated));
  EXPECT_EQ(deactivated.get_pdu().get_signal().get_deactivated().kind().asInt(), 2);
  EXPECT_EQ(wire::encodeHex(deactivated), "40 00 03 86 83 80");
  const std::string printed = ASN1::asValueNotation(deactivated);
  EXPECT_NE(printed.find("deactivated : 2"), std::string::npos) << printed;

  MON::Message response;
  ASSERT_TRUE(wire::decodeHex("56 0E", response));
  EXPECT_EQ(response.get_pdu().get_response().get_snmp_trap_send().get_error().kind().asInt(), 2);
  EXPECT_EQ(wire::encodeHex(response), "56 0E");
}

// A frame of either link cut anywhere before its end does not decode.
TEST(MessageDecoding, FramesCutShortAreRefused) {
  const char* const lgcp[] = {
      "80 01 07 18",
      "C0 02 00 C8 00 05 40",
      "C0 01 03 00 0A 08 38 01 28",
      "C0 01 03 00 0A 08 68 01 31 00 01 01 32 00 02 02 00 A0 01 FF 01 00 01 02 2D 76",
      "40 00 03 12 24 80 01 02 02 B9 02 04 B9 01 64",
      "40 00 03 81 01 00 80 01 00",
      "80 01 01 1A 60 01 01 01 70 01 63 00 A9 80",
  };
  for (const char* hex : lgcp) {
    const std::vector<char> whole = wire::octets(hex);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      LGCP::Message message;
      EXPECT_FALSE(wire::decode(std::vector<char>(whole.begin(), whole.begin() + size), message))
          << hex << " cut to " << size;
    }
  }
  const char* const mon[] = {"00 01 00 01 01 40 01 74 01 6E 01 02 01 35", "08 01 00 01 61",
                             "80 01 31 00 01 73 01 6E 01 00 01 76"};
  for (const char* hex : mon) {
    const std::vector<char> whole = wire::octets(hex);
    for (std::size_t size = 0; size < whole.size(); ++size) {
      MON::Message message;
      EXPECT_FALSE(wire::decode(std::vector<char>(whole.begin(), whole.begin() + size), message))
          << hex << " cut to " << size;
    }
  }
}

}  // namespace
