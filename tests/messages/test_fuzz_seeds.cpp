// The committed seeds of the message decoding fuzz target (fuzz/corpus/messages_decode, written
// by scripts/fuzz_seeds.sh) reach every command, response and signal alternative of both
// links' messages, so that a schema change without new seeds shows here; and the numbers that the
// schema leaves unbounded and the server computes with reach it at their extremes.
#include "messages/LGCP.h"
#include "messages/MON.h"
#include "messages/TERM.h"

#include "tests/support/kept_inputs.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Reached = std::set<std::string>;

// "command.ping" and the like, for every alternative below the PDU's.
Reached everyAlternative(const ASN1::CHOICE::InfoType& pdu) {
  // Builds the names by walking two levels of CHOICE records: for each alternative the PDU knows,
  // its own record's selection names are joined to the PDU's with a dot. The known count includes
  // extension alternatives as well as root ones (TonecCode has 6 root and 7 known), so a seed is
  // needed for extension alternatives too.
  Reached all;
  for (unsigned p = 0; p < pdu.knownSelectionCount; ++p) {
    // The cast relies on each alternative of the PDU being a CHOICE itself.
    const auto* kind = static_cast<const ASN1::CHOICE::InfoType*>(pdu.selectionInfos[p]);
    for (unsigned k = 0; k < kind->knownSelectionCount; ++k)
      all.insert(std::string(pdu.selectionNames[p]) + "." + kind->selectionNames[k]);
  }
  return all;
}

// The alternative below the PDU's that a decoded message holds.
void noteAlternative(const ASN1::CHOICE& pdu, Reached& reached) {
  // Reads the same two levels from a decoded value: the PDU's current alternative, then that
  // alternative's current selection name.
  const auto* kind = static_cast<const ASN1::CHOICE*>(pdu.getSelection());
  // A null selection or a null name adds nothing, so such a seed counts toward no alternative and
  // the comparison in the test shows what stays unreached.
  if (kind == nullptr || kind->getSelectionName() == nullptr) return;
  reached.insert(std::string(pdu.getSelectionName()) + "." + kind->getSelectionName());
}

// Each seed is decoded with the schema its name points to, and the alternatives reached are
// collected per link. Each set is then compared with every alternative the records know.
TEST(FuzzSeeds, ReachEveryAlternativeOfBothMessages) {
  const std::string dir =
      testsupport::besideSource(__FILE__, "../../fuzz/corpus/messages_decode");
  std::vector<testsupport::KeptInput> seeds;
  ASSERT_TRUE(testsupport::readKeptInputs(dir, seeds)) << dir;

  Reached lgcp;
  Reached mon;
  for (const testsupport::KeptInput& seed : seeds) {
    // wire::decode takes a vector of char, so the kept bytes are copied into one.
    const std::vector<char> octets(seed.bytes.begin(), seed.bytes.end());
    // The seed writer's rule: a name starting with "mon" holds an agent link message.
    if (seed.name.compare(0, 3, "mon") == 0) {
      MON::Message message;
      // A seed that no longer decodes stops the test and is named in the output.
      ASSERT_TRUE(wire::decode(octets, message)) << seed.name;
      noteAlternative(message.get_pdu().kind(), mon);
    } else {
      LGCP::Message message;
      ASSERT_TRUE(wire::decode(octets, message)) << seed.name;
      noteAlternative(message.get_pdu().kind(), lgcp);
    }
  }
  // Set equality fails as soon as one known alternative has no seed, and the message lists the
  // missing name.
  EXPECT_EQ(lgcp, everyAlternative(LGCP::PDU::theInfo));
  EXPECT_EQ(mon, everyAlternative(MON::PDU::theInfo));
}

// One unbounded number of a controller command: where a message holds it, its value.
struct Unbounded {
  const char* name;
  std::function<std::optional<int>(LGCP::Message::ConstRef)> value;
};

// Gives each lambda's early return the same std::optional<int> type as its final return, which the
// lambda's deduced return type requires.
std::optional<int> none() { return std::nullopt; }

// Only meaningful once isCreate has confirmed that both choice levels select create.
LGCP::CreateParams::ConstRef createOf(LGCP::Message::ConstRef m) {
  return m.get_pdu().get_command().get_create();
}

bool isCreate(LGCP::Message::ConstRef m) {
  return m.get_pdu().command_isSelected() && m.get_pdu().get_command().create_isSelected();
}

bool isDisplay(LGCP::Message::ConstRef m) {
  return m.get_pdu().command_isSelected() && m.get_pdu().get_command().display_isSelected();
}

// Decodes every controller-link seed, skipping the "mon" ones. Then, for each number in the table,
// it gathers the distinct values the seeds carry and requires INT_MIN, -1, 0 and INT_MAX among
// them.
TEST(FuzzSeeds, CarryTheExtremesOfTheUnboundedNumbersTheServerComputesWith) {
  const std::string dir =
      testsupport::besideSource(__FILE__, "../../fuzz/corpus/messages_decode");
  std::vector<testsupport::KeptInput> seeds;
  ASSERT_TRUE(testsupport::readKeptInputs(dir, seeds)) << dir;
  std::vector<LGCP::Message> messages;
  for (const testsupport::KeptInput& seed : seeds) {
    if (seed.name.compare(0, 3, "mon") == 0) continue;
    // The message is appended first and then decoded in place through back(), so a failed decode
    // still leaves a default message in the vector.
    messages.emplace_back();
    ASSERT_TRUE(wire::decode(std::vector<char>(seed.bytes.begin(), seed.bytes.end()), messages.back()))
        << seed.name;
  }

  // Each lambda checks every choice selection on the path, and for pfactor its presence as well,
  // before reading. Any step that does not match gives nullopt.
  const Unbounded numbers[] = {
      {"pstn ss7 trunk",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).pstn_isSelected() || !createOf(m).get_pstn().ss7_isSelected())
           return none();
         // The value is read as int, so the extremes checked below are those of int.
         return std::optional<int>(createOf(m).get_pstn().get_ss7().get_trunk().getValue());
       }},
      {"pstn isdn trunk",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).pstn_isSelected() || !createOf(m).get_pstn().isdn_isSelected())
           return none();
         return std::optional<int>(createOf(m).get_pstn().get_isdn().get_trunk().getValue());
       }},
      {"hdlc trunk",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).hdlcParams_isSelected()) return none();
         return std::optional<int>(createOf(m).get_hdlcParams().get_trunk().getValue());
       }},
      {"hdlc address",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).hdlcParams_isSelected()) return none();
         return std::optional<int>(createOf(m).get_hdlcParams().get_address().getValue());
       }},
      {"ext transmitter",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).ext_isSelected()) return none();
         return std::optional<int>(createOf(m).get_ext().get_transmitter().getValue());
       }},
      {"echo channel",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).echo_isSelected()) return none();
         return std::optional<int>(createOf(m).get_echo().get_channel().getValue());
       }},
      {"rtp pfactor",
       [](LGCP::Message::ConstRef m) {
         if (!isCreate(m) || !createOf(m).rtp_isSelected() ||
             !createOf(m).get_rtp().get_codecRTP().pfactor_isPresent())
           return none();
         return std::optional<int>(createOf(m).get_rtp().get_codecRTP().get_pfactor().getValue());
       }},
      {"display em-phone id",
       [](LGCP::Message::ConstRef m) {
         if (!isDisplay(m) || !m.get_pdu().get_command().get_display().emPhone_isSelected() ||
             !m.get_pdu().get_command().get_display().get_emPhone().phoneStatus_isSelected())
           return none();
         return std::optional<int>(
             m.get_pdu().get_command().get_display().get_emPhone().get_phoneStatus().get_id().getValue());
       }},
      {"display board position",
       [](LGCP::Message::ConstRef m) {
         if (!isDisplay(m) || !m.get_pdu().get_command().get_display().board_isSelected() ||
             !m.get_pdu().get_command().get_display().get_board().boardStatus_isSelected())
           return none();
         return std::optional<int>(
             m.get_pdu().get_command().get_display().get_board().get_boardStatus().get_position().getValue());
       }},
  };
  // Example: if the seeds hold hdlc trunk values {0, 5, INT_MAX}, seen is that set. The checks for
  // INT_MIN and -1 then fail as "hdlc trunk never -2147483648" and "hdlc trunk never -1".
  for (const Unbounded& number : numbers) {
    std::set<int> seen;
    for (const LGCP::Message& m : messages) {
      if (const std::optional<int> v = number.value(m)) seen.insert(*v);
    }
    // std::set::count is 0 or 1, so 1u means the value occurs in at least one seed.
    for (int extreme : {INT_MIN, -1, 0, INT_MAX})
      EXPECT_EQ(1u, seen.count(extreme)) << number.name << " never " << extreme;
  }
}

}  // namespace
