// The ACP reports the controller link carries: the trunk status as the line services fill it,
// the data-link statistics and the driver version record, byte for byte, and the values that
// make a report fail to encode or decode.
#include "messages/ACP.h"
#include "messages/LGCP.h"

#include "asn1/printer.h"

#include "frames.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace {

using frames::Value;

// A trunk status as the line services fill it: `name` and `clockMaster` keep their initial
// values.
ACP::TrunkStatus trunkStatus(ACP::TrunkType::NamedNumber type) {
  ACP::TrunkStatus status;
  status.set_trunk(2);
  status.set_state(ACP::TrunkState::lossCarrier);
  status.set_slips(3);
  status.set_lossBF(0);
  status.set_lossCarrier(1);
  status.set_lossAIS(0);
  status.set_lossRAI(0);
  status.set_type(type);
  return status;
}

Value version(int revision) {
  auto info = std::make_unique<ACP::VersionInfo>();
  info->set_revision(revision);
  return info;
}

TEST(AcpEncodings, ValuesOctetForOctet) {
  frames::expectEncodings({
      {"TrunkType bri: extension bit 0, then 1 in one bit",
       [] { return Value(new ACP::TrunkType(ACP::TrunkType::bri)); }, "40"},
      {"TrunkType e1", [] { return Value(new ACP::TrunkType(ACP::TrunkType::e1)); }, "00"},
      {"TrunkState disabled: 6 in three bits, no extension bit",
       [] { return Value(new ACP::TrunkState(ACP::TrunkState::disabled)); }, "C0"},
      // Extension bit, the trunk (aligned length and octet), the state in three bits, the
      // counters, the empty name, clockMaster and the type with its extension bit.
      {"TrunkStatus of E1 trunk 2",
       [] { return Value(new ACP::TrunkStatus(trunkStatus(ACP::TrunkType::e1))); },
       "00 01 02 40 01 03 01 00 01 01 01 00 01 00 00 00"},
      {"TrunkStatus of BRI port 2",
       [] { return Value(new ACP::TrunkStatus(trunkStatus(ACP::TrunkType::bri))); },
       "00 01 02 40 01 03 01 00 01 01 01 00 01 00 00 20"},
      // Extension bit, BuildType's extension bit and 0 in two bits, two empty texts, then the
      // revision as an unconstrained number.
      {"VersionInfo with revision -1", [] { return version(-1); }, "00 00 00 01 FF"},
      {"VersionInfo with revision 2147483647", [] { return version(INT_MAX); },
       "00 00 00 04 7F FF FF FF"},
      {"VersionInfo with revision -2147483648", [] { return version(INT_MIN); },
       "00 00 00 04 80 00 00 00"},
  });
}

TEST(AcpEncodings, TrunkStateOutsideItsRangeFailsTheWholeSignal) {
  ACP::TrunkStatus status = trunkStatus(ACP::TrunkType::e1);
  status.set_state(static_cast<ACP::TrunkState::NamedNumber>(7));
  EXPECT_EQ(status.get_state().kind().asInt(), 7);
  EXPECT_EQ(wire::encodeHex(status), "fails");

  LGCP::Message message;
  message.set_pdu().select_signal(LGCP::Signal(LGCP::Signal::trunkStatus::Id, status));
  EXPECT_EQ(wire::encodeHex(message), "fails");
  message.ref_pdu().ref_signal().ref_trunkStatus().set_state(ACP::TrunkState::disabled);
  EXPECT_NE(wire::encodeHex(message), "fails");

  // Seven fits the three bits on the wire but not the range.
  ACP::TrunkState state;
  EXPECT_FALSE(wire::decodeHex("E0", state));
}

// The data link never sets the side, so every report says `user`.
TEST(AcpValues, IsdnLinkInfoStartsAsTheUserSide) {
  const ACP::IsdnLinkInfo info;
  EXPECT_TRUE(info.get_side().is(ACP::IsdnSide::user));
  EXPECT_EQ(info.get_side().kind().asInt(), 0);
}

}  // namespace
