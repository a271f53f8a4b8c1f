// The server program on the simulated board, driven as a controller drives it: map slots on the
// shared buses (their reports, the paths through them, the clash of two slots on one bus
// channel, one channel both ways), extension slots switched on and off by activate and
// deactivate, offsets off the shared buses refused, and echo creates refused. The switch
// outputs are read from the simulated switch through the board's control socket.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ControllerClient;
using e2e::ServerProcess;

class BusSlotsE2E : public SlotE2E {
protected:
    static std::string Tag(int slot) { return "no seq, slot " + std::to_string(slot) + ", signal "; }

    static bool Succeeded(std::string const& answer, int slot)
    {
        return answer.find("slot " + std::to_string(slot) + ", success") != std::string::npos;
    }
};

TEST_F(BusSlotsE2E, TheFactoriesAreMadeBeforeTheSwitchOpensAndEchoHasNoBus)
{
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    size_t const scan = err.find("Scanning echo channels ...\n");
    ASSERT_NE(std::string::npos, scan) << err;
    EXPECT_LT(scan, err.find("hwMux: init"));
    EXPECT_EQ(std::string::npos, err.find("Scanning echo channels", scan + 1));

    // Every echo create is refused, whatever the bus.
    for (int bus : {0, 5, 15, 16}) {
        std::string const answer = On(30, createEcho(bus, 1));
        EXPECT_NE(std::string::npos, answer.find("slot 30, error insufficientResources")) << bus << ": " << answer;
    }
    // The report lists no echo bus.
    EXPECT_NE(std::string::npos, controller.Command(query).find("success"));
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    ASSERT_TRUE(report.get_pdu().get_signal().query_isSelected()) << describe(report);
    EXPECT_EQ(0u, report.get_pdu().get_signal().get_query().get_echoBus().size());
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(BusSlotsE2E, TheEncodedMapCreateMapsATrunkTimeslotOntoABusChannel)
{
    // seq 3, slot 10, create map {transmitter {bus 2, channel 5}}: switch channel 8453.
    ASSERT_TRUE(controller.SendRaw(testsupport::frame(testsupport::octets<std::string>("C0 01 03 00 0A 08 4C 41 40"))));
    EXPECT_EQ("seq 3, slot 10, success", controller.Receive());
    EXPECT_EQ(Tag(10) + "transmitter active 8453", NextSignal());

    // A map slot receiving on bus 15 channel 127 (10239), fed from E1 trunk 1 timeslot 5 (37).
    ASSERT_TRUE(Succeeded(On(11, createMap(std::nullopt, Bus{15, 127})), 11));
    EXPECT_EQ(Tag(11) + "receiver active 10239", NextSignal());
    ASSERT_TRUE(Succeeded(On(1, createTrunk(1, 5)), 1));
    EXPECT_EQ(Tag(1) + "transmitter active 37", NextSignal());
    EXPECT_EQ(Tag(1) + "receiver active 37", NextSignal());
    EXPECT_TRUE(Succeeded(On(1, connectTo(11)), 1));
    EXPECT_EQ("source 37", Output(10239));
    // ... and the bus channel of slot 10 onto the trunk timeslot.
    EXPECT_TRUE(Succeeded(On(10, connectTo(1)), 10));
    EXPECT_EQ("source 8453", Output(37));
    // Slot 10 cannot receive, slot 11 cannot send.
    EXPECT_NE(std::string::npos, On(1, connectTo(10)).find("error connectFail"));
    EXPECT_NE(std::string::npos, On(11, connectTo(1)).find("error connectFail"));

    // The receiving map slot goes: its output is switched off.
    EXPECT_TRUE(Succeeded(On(11, destroy), 11));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "map: disable map channel 2047"));
    EXPECT_EQ("off", Output(10239));
    EXPECT_TRUE(Succeeded(On(10, destroy), 10));
    EXPECT_EQ("constant 0xD5", Output(37));
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("map-slot:"));
}

TEST_F(BusSlotsE2E, ANewMapSlotOnAHeldBusChannelReplacesTheOldOne)
{
    ASSERT_TRUE(Succeeded(On(1, createMap(std::nullopt, Bus{0, 3})), 1));
    EXPECT_EQ(Tag(1) + "receiver active 8195", NextSignal());
    ASSERT_TRUE(Succeeded(On(5, createTrunk(0, 9)), 5));
    NextSignal();
    NextSignal();
    EXPECT_TRUE(Succeeded(On(5, connectTo(1)), 5));
    EXPECT_EQ("source 9", Output(8195));

    // Slot 2 transmits on the channel slot 1 receives on: slot 1 goes, its output with it.
    ASSERT_TRUE(Succeeded(On(2, createMap(Bus{0, 3}, std::nullopt)), 2));
    EXPECT_EQ(Tag(2) + "transmitter active 8195", NextSignal());
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err,
                                        "map-slot: two slots require the same ipc-slot, remove old."));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "new slot na:map <-> old slot 01:map"));
    EXPECT_EQ("off", Output(8195));
    EXPECT_NE(std::string::npos, On(1, destroy).find("error slotNotExists"));

    // Slot 2 now feeds the trunk timeslot from that channel.
    EXPECT_TRUE(Succeeded(On(2, connectTo(5)), 2));
    EXPECT_EQ("source 8195", Output(9));
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(BusSlotsE2E, AMapSlotOnOneBusChannelBothWaysLivesAndGoesCleanly)
{
    // Bus 4 channel 9: switch channel 8713, both ways.
    ASSERT_TRUE(Succeeded(On(3, createMap(Bus{4, 9}, Bus{4, 9})), 3));
    EXPECT_EQ(Tag(3) + "receiver active 8713", NextSignal());
    EXPECT_EQ(Tag(3) + "transmitter active 8713", NextSignal());
    ASSERT_TRUE(Succeeded(On(4, createTrunk(2, 1)), 4));
    NextSignal();
    NextSignal();
    EXPECT_TRUE(Succeeded(On(3, connectTo(4)), 3));
    EXPECT_TRUE(Succeeded(On(4, connectTo(3)), 4));
    EXPECT_EQ("source 8713", Output(65));
    EXPECT_EQ("source 65", Output(8713));

    EXPECT_TRUE(Succeeded(On(3, destroy), 3));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "map: disable map channel 521"));
    EXPECT_EQ("off", Output(8713));
    EXPECT_EQ("constant 0xD5", Output(65));
    // The channel is free for the next one.
    ASSERT_TRUE(Succeeded(On(3, createMap(std::nullopt, Bus{4, 9})), 3));
    EXPECT_EQ(Tag(3) + "receiver active 8713", NextSignal());
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
    // Neither a clash with itself nor a broken table.
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_EQ(std::string::npos, err.find("map-slot:")) << err;
}

TEST_F(BusSlotsE2E, AnExtensionSlotReceivesOnlyWhileActive)
{
    // Offsets 5 and 130: switch channels 8197 and 8322; E1 trunk 3 timeslot 2 is channel 98.
    ASSERT_TRUE(Succeeded(On(20, createExt(5, 130)), 20));
    EXPECT_EQ(Tag(20) + "transmitter active 8197", NextSignal());
    ASSERT_TRUE(Succeeded(On(21, createTrunk(3, 2)), 21));
    NextSignal();
    NextSignal();
    EXPECT_NE(std::string::npos, On(21, connectTo(20)).find("slot 21, error connectFail"));
    EXPECT_EQ("off", Output(8322));

    EXPECT_TRUE(Succeeded(On(20, activate), 20));
    EXPECT_EQ(Tag(20) + "receiver active 8322", NextSignal());
    EXPECT_EQ("constant 0xD5", Output(8322));
    EXPECT_TRUE(Succeeded(On(21, connectTo(20)), 21));
    EXPECT_EQ("source 98", Output(8322));
    EXPECT_TRUE(Succeeded(On(20, connectTo(21)), 20));
    EXPECT_EQ("source 8197", Output(98));

    EXPECT_TRUE(Succeeded(On(20, deactivate), 20));
    EXPECT_EQ(Tag(20) + "receiver inactive", NextSignal());
    EXPECT_EQ("off", Output(8322));
    // Its sending side stays.
    EXPECT_EQ("source 8197", Output(98));
    EXPECT_NE(std::string::npos, On(21, connectTo(20)).find("slot 21, error connectFail"));

    EXPECT_TRUE(Succeeded(On(20, destroy), 20));
    EXPECT_EQ("constant 0xD5", Output(98));
    EXPECT_EQ("off", Output(8322));
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(BusSlotsE2E, ExtensionOffsetsOffTheSharedBusesAreRefused)
{
    // -8192 would be channel 0 (E1 trunk 0 timeslot 0), 2048 the first channel past the buses.
    for (auto offsets : std::vector<std::pair<int, int>>{{-8192, 0}, {0, -8192}, {2048, 0}, {0, 2048}, {-1, -1}}) {
        std::string const answer = On(40, createExt(offsets.first, offsets.second));
        EXPECT_NE(std::string::npos, answer.find("slot 40, error insufficientResources"))
            << offsets.first << " " << offsets.second << ": " << answer;
        EXPECT_NE(std::string::npos, On(40, activate).find("error slotNotExists"));
    }
    EXPECT_EQ("off", Output(0));
    // The edges of the buses are fine.
    ASSERT_TRUE(Succeeded(On(40, createExt(2047, 0)), 40));
    EXPECT_EQ(Tag(40) + "transmitter active 10239", NextSignal());
    ExpectNoSignal();
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(BusSlotsE2E, LosingTheControllerSwitchesEveryBusSlotOutputOff)
{
    ASSERT_TRUE(Succeeded(On(1, createMap(Bus{1, 1}, Bus{1, 2})), 1)); // 8321, 8322
    ASSERT_TRUE(Succeeded(On(2, createExt(1, 3)), 2));                // 8193, 8195
    EXPECT_TRUE(Succeeded(On(2, activate), 2));
    EXPECT_TRUE(Succeeded(On(1, connectTo(2)), 1));
    EXPECT_TRUE(Succeeded(On(2, connectTo(1)), 2));
    EXPECT_EQ("source 8321", Output(8195));
    EXPECT_EQ("source 8193", Output(8322));

    controller.Close();
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "map: disable map channel 130"));
    EXPECT_EQ("off", Output(8322));
    EXPECT_EQ("off", Output(8195));

    // The next controller finds the channels free.
    ControllerClient next;
    ASSERT_TRUE(next.Connect());
    EXPECT_NE(std::string::npos, next.Command(createMap(std::nullopt, Bus{1, 2}), 1).find("slot 1, success"));
    EXPECT_TRUE(launcher.Stop());
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    EXPECT_EQ(std::string::npos, err.find("map-slot:")) << err;
}

} // namespace
