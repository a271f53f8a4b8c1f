// The two types of the small modules that travel: the controller status the monitoring keeps,
// and the 64-bit counters of modem accounting, which cross the link as two signed words.
#include "messages/BASE.h"
#include "messages/HSP.h"
#include "messages/TERM.h"

#include "asn1/printer.h"

#include "wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The modem slots' form of a count: its two 32-bit halves, each stored with the same bits.
BASE::INTEGER64Bits counter(std::uint64_t count) {
  BASE::INTEGER64Bits words;
  words.set_low(static_cast<int>(static_cast<std::uint32_t>(count)));
  words.set_high(static_cast<int>(static_cast<std::uint32_t>(count >> 32)));
  return words;
}

// The receiver's side: the count from the two words' bit patterns.
std::uint64_t count(BASE::INTEGER64Bits::ConstRef words) {
  const auto low = static_cast<std::uint32_t>(words.get_low().getValue());
  const auto high = static_cast<std::uint32_t>(words.get_high().getValue());
  return (std::uint64_t{high} << 32) | low;
}

TEST(Integer64Bits, CountsTravelAsTwoSignedWords) {
  struct Case {
    std::uint64_t count;
    int low, high;
    const char* hex;
  };
  const Case cases[] = {
      {(std::uint64_t{1} << 32) + 5, 5, 1, "01 05 01 01"},
      // The low word 0x80000001 travels as the negative number with its bits.
      {(std::uint64_t{1} << 31) + 1, -2147483647, 0, "04 80 00 00 01 01 00"},
      {~std::uint64_t{0}, -1, -1, "01 FF 01 FF"},
      {0, 0, 0, "01 00 01 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const BASE::INTEGER64Bits words = counter(c.count);
    EXPECT_EQ(words.get_low().getValue(), c.low);
    EXPECT_EQ(words.get_high().getValue(), c.high);
    EXPECT_EQ(wire::encodeHex(words), c.hex);
    BASE::INTEGER64Bits decoded;
    ASSERT_TRUE(wire::decodeHex(c.hex, decoded));
    EXPECT_EQ(count(decoded), c.count);
  }
}

// The accounting report copies each counter in; the slot's own counter stays its own.
TEST(Integer64Bits, AccountingReportCarriesCopiesOfTheCounters) {
  BASE::INTEGER64Bits octets = counter((std::uint64_t{3} << 32) + 7);
  TERM::ModemProceeding report;
  TERM::view::MdmAccounting::Ref accounting = report.select_acct();
  accounting.set_octetsOut(octets);
  accounting.set_octetsIn(counter(1u << 31));
  accounting.set_time(counter(90));
  octets.set_low(0);

  std::vector<char> encoded;
  ASSERT_TRUE(wire::encode(report, encoded));
  TERM::ModemProceeding decoded;
  ASSERT_TRUE(wire::decode(encoded, decoded));
  ASSERT_TRUE(decoded.acct_isSelected());
  const TERM::view::MdmAccounting::ConstRef got = decoded.get_acct();
  EXPECT_EQ(count(got.get_octetsOut()), (std::uint64_t{3} << 32) + 7);
  EXPECT_EQ(count(got.get_octetsIn()), std::uint64_t{1} << 31);
  EXPECT_EQ(count(got.get_packetsIn()), 0u);
  EXPECT_EQ(got.get_time().get_high().getValue(), 0);
  EXPECT_EQ(got.get_time().get_low().getValue(), 90);
}

TEST(ControllerStatus, KeptAndCopiedAsItsValue) {
  HSP::ControllerStatus status;
  EXPECT_EQ(static_cast<HSP::ControllerStatus::NamedNumber>(status),
            HSP::ControllerStatus::unknown);
  const HSP::ControllerStatus seen(HSP::ControllerStatus::notconnection);
  status = seen;
  EXPECT_EQ(status.asInt(), 4);
  EXPECT_EQ(status.info(), &HSP::ControllerStatus::theInfo);
  EXPECT_EQ(ASN1::asValueNotation(status), "notconnection");
  status.set_unknown();
  EXPECT_EQ(static_cast<HSP::ControllerStatus::NamedNumber>(status),
            HSP::ControllerStatus::unknown);

  const HSP::ControllerStatus::InfoType& record = HSP::ControllerStatus::theInfo;
  const std::vector<std::string> names(record.names, record.names + record.nameCount);
  EXPECT_EQ(names, (std::vector<std::string>{"unknown", "ok", "active", "standby",
                                              "notconnection", "notrun"}));
  EXPECT_EQ(record.maxValue, 5);
  EXPECT_FALSE(record.extensible);

  // Six and seven fit the three bits but not the range 0..5.
  EXPECT_TRUE(wire::decodeHex("A0", status));
  EXPECT_EQ(status.asInt(), HSP::ControllerStatus::notrun);
  EXPECT_FALSE(wire::decodeHex("C0", status));
}

TEST(StandbyCommand, SparseValuesShowInTheNameTable) {
  const HSP::StandbyCommand::InfoType& record = HSP::StandbyCommand::theInfo;
  const std::vector<std::string> names(record.names, record.names + record.nameCount);
  EXPECT_EQ(names, (std::vector<std::string>{"none", "standby=8", "active=16"}));
  EXPECT_EQ(record.maxValue, 16);
  EXPECT_TRUE(record.extensible);
  // Extension bit 0, then 16 in 0..16 (five bits).
  EXPECT_EQ(wire::encodeHex(HSP::StandbyCommand(HSP::StandbyCommand::active)), "40");
}

}  // namespace
