// The HDLC package relay slot on the simulated multichannel controller, driven through the slot
// table: the package header with both counters, the channel joined to the connected slot's TDM
// channel, the received packages batched on the flush rule (100 ms of the loop's own clock), a
// frame too short for that rule, the full transmit queue, the counters every 3000 ms and the
// trace lines.

#include "tests/runtime/empty_pool.h"
#include "tests/signalling/slot_support.h"

#include "infra/traces.h"
#include "signalling/packet_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace linkslots;

LGCP::HdlcPackage package(std::string const& hexText)
{
    LGCP::HdlcPackage p;
    p.set_body(testsupport::octets(hexText));
    return p;
}

class HdlcSlotTest : public LinkSlotsTest {
protected:
    void TearDown() override
    {
        traces.signalling.hdlc = false;
        LinkSlotsTest::TearDown();
    }

    Strings CreateRelay(int slot, int trunk, int address)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::HdlcParams::Ref p = c.select_create().select_hdlcParams();
            p.set_trunk(trunk);
            p.set_log(0);
            p.set_address(address);
        });
    }

    Strings Packages(int slot, std::vector<std::string> const& bodies)
    {
        return Command(slot, [&](LGCP::Command::Ref c) {
            auto list = c.select_ioctl().select_hdlcPackages();
            for (std::string const& b : bodies)
                list.push_back(package(b));
        });
    }

    // A relay with address 0x0102 on slot 2, joined to E1 trunk 0 timeslot 5 (slot 1) and
    // ready for frames.
    void Joined()
    {
        CreateTrunk(1, 0, 5);
        ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateRelay(2, 1, 0x0102));
        Joins(1, 2);
        Run(1);
    }

    static HdlcSlot& Relay(int n) { return *dynamic_cast<HdlcSlot*>(At(n)); }
};

TEST_F(HdlcSlotTest, ACreateKeepsTrunkMinusOneAndTheAddressAndTracesThem)
{
    traces.signalling.hdlc = true;
    ASSERT_EQ(Strings{Answer(2) + ", success"}, CreateRelay(2, 1, 0x0102));
    std::string const text = log->str();
    EXPECT_NE(std::string::npos, text.find("\n\nHdlcSlotFactory.INewSlot\n\n\n")) << text;
    EXPECT_NE(std::string::npos, text.find("HdlcSlot[0/*]: trunk=0, address=258\n")) << text;
    // Asked first, the factory traces every create, its own or not.
    CreateTrunk(1, 0, 5);
    EXPECT_EQ(2, linktest::lines(log->str(), "HdlcSlotFactory.INewSlot"));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
}

TEST_F(HdlcSlotTest, ConnectingJoinsTheChannelToTheTimeslotAsAPlainDataChannel)
{
    Joined();
    std::vector<MccModel::Info> const open = mcc->channels();
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ(Board::MCC_TYPE_DATA, open[0].record.type);
    auto const* switchModel = dynamic_cast<Board::Sim::Hal const*>(Core::instance().device(Board::Hal::path)->model);
    EXPECT_EQ("output " + std::to_string(kMcc) + " source 5", switchModel->outputText(kMcc));
    EXPECT_EQ("output 5 source " + std::to_string(kMcc), switchModel->outputText(5));
}

TEST_F(HdlcSlotTest, PackagesCarryTheAddressAndBothCounters)
{
    Joined();
    std::vector<std::string> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back("A" + std::to_string(i));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Packages(2, nine));
    Strings const sent = TakeAll(kMcc);
    ASSERT_EQ(9u, sent.size());
    EXPECT_EQ("01 02 00 A0", sent[0]);
    EXPECT_EQ("01 02 20 A1", sent[1]);
    EXPECT_EQ("01 02 E0 A7", sent[7]);
    EXPECT_EQ("01 02 00 A8", sent[8]) << "the ninth: counter 8 modulo 8";

    // The far end's counter 5 (octet 3 = 0xA0) goes back in every later header.
    Send(kMcc, "01 02 A0 11 22");
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcPackages [11 22]"}, Run(1));
    Packages(2, {"B0", "B1"});
    EXPECT_EQ((Strings{"01 02 25 B0", "01 02 45 B1"}), TakeAll(kMcc));
}

TEST_F(HdlcSlotTest, FramesThatAskForMoreAreBatchedAndAFrameThatDoesNotFlushesTheBatch)
{
    Joined();
    for (char const* f : {"01 02 00 11 80", "01 02 20 12 81", "01 02 40 13 FF"})
        Send(kMcc, f);
    EXPECT_EQ(Strings{}, Run(50));
    Send(kMcc, "01 02 60 14 7F");
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcPackages [11 80|12 81|13 FF|14 7F]"}, Run(1));
    EXPECT_EQ(Strings{}, Run(200)) << "the timer went with the batch";
}

TEST_F(HdlcSlotTest, ASingleFrameThatAsksForMoreIsSent100MsLater)
{
    Joined();
    Send(kMcc, "01 02 00 11 80 33");
    EXPECT_EQ(Strings{}, Run(99));
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcPackages [11 80 33]"}, Run(2));
}

TEST_F(HdlcSlotTest, AFrameForAnotherAddressAddsNothingButItsFlushRuleApplies)
{
    Joined();
    Send(kMcc, "01 02 00 11 80");
    Send(kMcc, "07 07 00 55 80");
    EXPECT_EQ(Strings{}, Run(1));
    Send(kMcc, "07 07 20 56 00");
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcPackages [11 80]"}, Run(1));
    // A lone frame of another address that ends a batch sends nothing.
    Send(kMcc, "07 07 40 57 00");
    EXPECT_EQ(Strings{}, Run(200));
}

TEST_F(HdlcSlotTest, AFrameTooShortForTheFlushRuleIsSentAtOnce)
{
    Joined();
    // Every buffer of the pool has held a longer frame whose second body octet has the top bit
    // set, so the octet past the short frame's end, where the rule would look, says "more".
    for (unsigned sent = 0; sent < packet_pool_size + 64;) {
        for (unsigned i = 0; i < 60; ++i, ++sent)
            Send(kMcc, "07 07 00 11 FF 22");
        Run(1);
    }
    Send(kMcc, "07 07 00 11 00");
    ASSERT_EQ(Strings{}, Run(1));
    Send(kMcc, "01 02 00 11 FF 22");
    Send(kMcc, "01 02 20 33");
    Strings const out = Run(1);
    ASSERT_EQ(1u, out.size()) << "the short frame flushed the held batch at once";
    EXPECT_EQ("slot 2 ioctl hdlcPackages [11 FF 22|33]", out[0]);
    // Octets missing from the header read as 0: this one is the slot's, with an empty body.
    Send(kMcc, "01 02");
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcPackages []"}, Run(1));
}

TEST_F(HdlcSlotTest, AFullQueueDropsCountsLogsOnceAndAnswersAnError)
{
    CreateTrunk(1, 0, 5);
    CreateRelay(2, 1, 0x0102);
    // No channel yet: packages wait.
    std::vector<std::string> many(120, "AA");
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Packages(2, many));
    HdlcSlot const& slot = Relay(2);
    EXPECT_EQ(120u, slot.queued());
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, Packages(2, {"BB"}));
    EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, Packages(2, {"CC", "DD"}));
    EXPECT_EQ(3u, slot.dropped());
    EXPECT_EQ(1, linktest::lines(err->str(), "HdlcSlot[0/*]: package dropped: queue full"));

    // Joined, the queue drains in order; a new full episode is logged again.
    Joins(1, 2);
    Run(1);
    Strings const sent = TakeAll(kMcc);
    ASSERT_EQ(64u, sent.size()) << "as many as the far end's queue holds";
    EXPECT_EQ("01 02 00 AA", sent[0]);
    Run(1);
    Strings const rest = TakeAll(kMcc);
    EXPECT_EQ(56u, rest.size());
    EXPECT_EQ(0u, slot.queued());
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Packages(2, {"EE"}));
    // The counter went on through the dropped packages: 123 modulo 8.
    EXPECT_EQ("01 02 60 EE", Take(kMcc));
}

// A relay's queue is its own: relays whose channel is not open, their queues full, take nothing
// from the packet budget of the links, and a primary-rate link still carries its messages.
TEST_F(HdlcSlotTest, FullRelayQueuesLeaveTheLinksBudgetAlone)
{
    std::vector<std::string> const many(HdlcSlot::txQueueSize, "AA");
    for (int slot = 2; slot <= 6; ++slot) {
        CreateRelay(slot, 1, 0x0100 + slot);
        EXPECT_EQ(Strings{Answer(slot) + ", success"}, Packages(slot, many)) << "relay " << slot;
        EXPECT_EQ(HdlcSlot::txQueueSize, Relay(slot).queued()) << "relay " << slot;
    }
    EXPECT_EQ(0u, PacketBudget::links().held());
    EXPECT_EQ(Strings{Answer(6) + ", error insufficientResources"}, Packages(6, {"BB"})) << "its own ring is full";

    CreateTrunk(1, 0, 16);
    Command(7, testsupport::createPstnIsdn(LGCP::IsdnType::pri, false));
    Joins(1, 7);
    EXPECT_EQ("00 01 7F", Take(kMcc)) << "SABME, P=1";
    Send(kMcc, "00 01 73");
    EXPECT_EQ(Strings{"slot 7 activated"}, without(Run(1), "LinkInfo"));
    EXPECT_EQ(Strings{Answer(7) + ", success"}, UserData(7, "08 01 01 05 04 03 80 90 A3"));
    EXPECT_EQ("00 01 00 00 08 01 01 05 04 03 80 90 A3", Take(kMcc)) << "I frame N(S)=0 N(R)=0";
}

// With no packet buffer free, a package cannot be built: it is dropped and counted with one
// line, the command is refused, and the process lives on.
TEST_F(HdlcSlotTest, WithThePoolEmptyPackagesAreDroppedWithALineAndRefusedAndTheProcessLivesOn)
{
    CreateTrunk(1, 0, 5);
    CreateRelay(2, 1, 0x0102);
    {
        // The answer is built in the buffer the controller link keeps: it still goes.
        EmptyPool pool;
        EXPECT_EQ(Strings{Answer(2) + ", error insufficientResources"}, Packages(2, {"AA", "BB"}));
    }
    HdlcSlot const& slot = Relay(2);
    EXPECT_EQ(0u, slot.queued());
    EXPECT_EQ(2u, slot.dropped());
    EXPECT_EQ(1, linktest::lines(err->str(), "HdlcSlot[0/*]: package dropped: no packet buffer free (2 dropped so far)"))
        << err->str();
    EXPECT_EQ(0, linktest::lines(err->str(), "Control::Service::Send() message of "));
    // With buffers again, packages go; the counter went on through the lost ones.
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Packages(2, {"CC"}));
    Joins(1, 2);
    Run(1);
    EXPECT_EQ("01 02 40 CC", Take(kMcc));
}

TEST_F(HdlcSlotTest, DeactivateReportsTheCountersAtOnceAndLeavesTheChannelOpen)
{
    Joined();
    Packages(2, {"01"});
    Send(kMcc, "01 02 00 11 00");
    Run(1);
    EXPECT_EQ(Strings({"slot 2 ioctl hdlcLinkInfo 1 0 0 0 1", Answer(2) + ", success"}), Deactivate(2));
    EXPECT_EQ(1u, mcc->channels().size());
    // The period starts again from the deactivate.
    EXPECT_EQ(Strings{}, Run(2999));
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcLinkInfo 1 0 0 0 1"}, Run(1));
}

TEST_F(HdlcSlotTest, CountersGoOutEvery3000MsAndOtherIoctlsAreUnsupported)
{
    CreateRelay(2, 1, 0x0102);
    EXPECT_EQ(Strings{}, Run(2999));
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcLinkInfo 0 0 0 0 0"}, Run(1));
    EXPECT_EQ(Strings{"slot 2 ioctl hdlcLinkInfo 0 0 0 0 0"}, Run(3000));
    EXPECT_EQ(Strings{Answer(2) + ", error unsupported"},
              Command(2, [](LGCP::Command::Ref c) { c.select_ioctl().select_ss7RqBSN(); }));
    EXPECT_EQ(Strings{Answer(2) + ", error unsupported"},
              Command(2, [](LGCP::Command::Ref c) { c.select_userData(std::vector<char>{1}); }));
}

TEST_F(HdlcSlotTest, AChannelThatCannotBeOpenedIsReportedDeactivated)
{
    CreateTrunk(1, 0, 5);
    CreateRelay(2, 1, 0x0102);
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::Request, Board::MCC_ALLOCATE, ENOSPC);
    EXPECT_EQ(Strings{"slot 2 deactivated"}, Joins(1, 2));
    EXPECT_NE(std::string::npos, err->str().find("MCC_ALLOCATE fail: No space left on device"));
    // Activated again, it opens.
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Activate(2));
    EXPECT_EQ(1u, mcc->channels().size());
}

// The controller channel a failed channel had goes back to the driver: nothing of the relay's
// stays in the switch for whoever gets it next.
TEST_F(HdlcSlotTest, AChannelThatFailsLeavesTheTimeslot)
{
    Joined();
    EXPECT_EQ("output 5 source " + std::to_string(kMcc), hal->outputText(5));
    FailOn("/dev/mcc/ctl", Board::Sim::Fault::ReadError, 0, EIO);
    Send(kMcc, "01 02 00 11 00");
    Run(1);
    EXPECT_NE(std::string::npos, log->str().find("HdlcSlot[0/*]: on_hdlc_error")) << log->str();
    EXPECT_EQ("output 5 constant 0xD5", hal->outputText(5));
    EXPECT_EQ("output " + std::to_string(kMcc) + " off", hal->outputText(kMcc));
}

// Joined to another timeslot, the channel leaves the one it had.
TEST_F(HdlcSlotTest, AChannelJoinedToAnotherTimeslotLeavesTheOneItHad)
{
    Joined();
    CreateTrunk(3, 0, 7);
    Joins(2, 3);
    EXPECT_EQ("output 7 source " + std::to_string(kMcc), hal->outputText(7));
    EXPECT_EQ("output " + std::to_string(kMcc) + " source 7", hal->outputText(kMcc));
    EXPECT_EQ("output 5 constant 0xD5", hal->outputText(5));
}

TEST_F(HdlcSlotTest, DisconnectingClosesTheChannel)
{
    Joined();
    EXPECT_EQ(1u, mcc->channels().size());
    Command(2, [](LGCP::Command::Ref c) { c.select_disconnect(); });
    Core::instance().reap();
    EXPECT_EQ(0u, mcc->channels().size());
}

} // namespace
