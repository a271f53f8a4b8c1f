// The committed seeds of the message decoding fuzz target (fuzz/corpus/messages_decode, written
// by scripts/fuzz_seeds.sh) reach every command, response and signal alternative of both
// links' messages, so that a schema change without new seeds shows here.
#include "messages/LGCP.h"
#include "messages/MON.h"

#include "tests/support/kept_inputs.h"
#include "wire.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Reached = std::set<std::string>;

// "command.ping" and the like, for every alternative below the PDU's.
Reached everyAlternative(const ASN1::CHOICE::InfoType& pdu) {
  Reached all;
  for (unsigned p = 0; p < pdu.knownSelectionCount; ++p) {
    const auto* kind = static_cast<const ASN1::CHOICE::InfoType*>(pdu.selectionInfos[p]);
    for (unsigned k = 0; k < kind->knownSelectionCount; ++k)
      all.insert(std::string(pdu.selectionNames[p]) + "." + kind->selectionNames[k]);
  }
  return all;
}

// The alternative below the PDU's that a decoded message holds.
void noteAlternative(const ASN1::CHOICE& pdu, Reached& reached) {
  const auto* kind = static_cast<const ASN1::CHOICE*>(pdu.getSelection());
  if (kind == nullptr || kind->getSelectionName() == nullptr) return;
  reached.insert(std::string(pdu.getSelectionName()) + "." + kind->getSelectionName());
}

TEST(FuzzSeeds, ReachEveryAlternativeOfBothMessages) {
  const std::string dir =
      testsupport::besideSource(__FILE__, "../../fuzz/corpus/messages_decode");
  std::vector<testsupport::KeptInput> seeds;
  ASSERT_TRUE(testsupport::readKeptInputs(dir, seeds)) << dir;

  Reached lgcp;
  Reached mon;
  for (const testsupport::KeptInput& seed : seeds) {
    const std::vector<char> octets(seed.bytes.begin(), seed.bytes.end());
    // The seed writer's rule: a name starting with "mon" holds an agent link message.
    if (seed.name.compare(0, 3, "mon") == 0) {
      MON::Message message;
      ASSERT_TRUE(wire::decode(octets, message)) << seed.name;
      noteAlternative(message.get_pdu().kind(), mon);
    } else {
      LGCP::Message message;
      ASSERT_TRUE(wire::decode(octets, message)) << seed.name;
      noteAlternative(message.get_pdu().kind(), lgcp);
    }
  }
  EXPECT_EQ(lgcp, everyAlternative(LGCP::PDU::theInfo));
  EXPECT_EQ(mon, everyAlternative(MON::PDU::theInfo));
}

}  // namespace
