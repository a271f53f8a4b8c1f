// Map slots and their factory, driven through the slot table on a controller server of the
// test's own: the answers and signals on the link, the requests that reach the simulated
// switch, the owner table, and the lines of a clash or a release.

#include "tests/slots/bus_slots_support.h"

#include "slots/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace bustest;

struct Bus {
    unsigned bus;
    unsigned channel;
};

void fill(LGCP::Command::Ref c, std::optional<Bus> tx, std::optional<Bus> rx)
{
    LGCP::MapParams::Ref p = c.select_create().select_map();
    if (tx) {
        p.set_transmitter().set_bus(tx->bus);
        p.ref_transmitter().set_channel(tx->channel);
    }
    if (rx) {
        p.set_receiver().set_bus(rx->bus);
        p.ref_receiver().set_channel(rx->channel);
    }
}

class MapTest : public BusSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        MapFactory::instance();
    }

    void TearDown() override
    {
        BusSlotsTest::TearDown();
        for (int i = 0; i < HwMux::busOutputs; ++i)
            EXPECT_EQ(nullptr, factory()->OwnerAt(i)) << "log channel " << i;
    }

    Strings Create(int slot, std::optional<Bus> tx, std::optional<Bus> rx)
    {
        return Command(slot, [=](LGCP::Command::Ref c) { fill(c, tx, rx); });
    }

    static MapFactory* factory() { return MapFactory::instance(); }
    static MapSlot* MapAt(unsigned n) { return dynamic_cast<MapSlot*>(At(n)); }
};

// ---------------------------------------------------------------- creates

struct CreateCase {
    char const* name;
    std::optional<Bus> tx;
    std::optional<Bus> rx;
    int txChannel;
    int rxChannel;
    Strings signals; // after the success, without the slot's prefix
};

std::ostream& operator<<(std::ostream& os, CreateCase const& c)
{
    return os << c.name;
}

class MapCreate : public MapTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(MapCreate, TheSlotNamesItsChannelsHoldsThemAndReportsItsStreams)
{
    CreateCase const& c = GetParam();
    Capture errors(std::cerr);
    Strings const out = Create(7, c.tx, c.rx);
    Strings expected{Answer(7) + ", success"};
    for (std::string const& s : c.signals)
        expected.push_back(Signal(7, s));
    EXPECT_EQ(expected, out);

    MapSlot* const slot = MapAt(7);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(c.txChannel, slot->GetTransmitChannel());
    EXPECT_EQ(c.rxChannel, slot->GetReceiveChannel());
    EXPECT_EQ(c.txChannel >= 0, slot->IsTxExists());
    EXPECT_EQ(c.rxChannel >= 0, slot->IsRxExists());
    EXPECT_EQ(c.txChannel >= 0, slot->IOnOutputStream());
    EXPECT_EQ(c.rxChannel >= 0, slot->IOnInputStream());
    if (c.txChannel >= 0) {
        EXPECT_EQ(slot, factory()->OwnerAt(c.txChannel - 8192));
    }
    if (c.rxChannel >= 0) {
        EXPECT_EQ(slot, factory()->OwnerAt(c.rxChannel - 8192));
    }
    std::ostringstream name;
    name << *slot;
    EXPECT_EQ("07:map", name.str());
    // A map slot is passive: creating it touches no switch output, and no clash is logged.
    EXPECT_EQ(Strings{}, hal->Take());
    EXPECT_EQ("", errors.Take());
}

INSTANTIATE_TEST_SUITE_P(
    , MapCreate,
    ::testing::Values(
        CreateCase{"TransmitterOnly", Bus{1, 5}, std::nullopt, 8325, -1, {"transmitter active 8325"}},
        CreateCase{"ReceiverOnly", std::nullopt, Bus{15, 127}, -1, 10239, {"receiver active 10239"}},
        CreateCase{"FirstBusChannel", Bus{0, 0}, std::nullopt, 8192, -1, {"transmitter active 8192"}},
        // The receiver is reported first.
        CreateCase{"BothWays", Bus{0, 0}, Bus{2, 3}, 8192, 8451, {"receiver active 8451", "transmitter active 8192"}},
        CreateCase{"Neither", std::nullopt, std::nullopt, -1, -1, {}},
        // One channel both ways is held once, and is no clash with itself.
        CreateCase{"OneChannelBothWays", Bus{4, 9}, Bus{4, 9}, 8713, 8713,
                   {"receiver active 8713", "transmitter active 8713"}}),
    [](::testing::TestParamInfo<CreateCase> const& info) { return std::string(info.param.name); });

TEST_F(MapTest, TheEncodedCreateOfATransmitterOnBus2Channel5)
{
    // seq 3, slot 10, create map {transmitter {bus 2, channel 5}}.
    LGCP::Message m;
    ASSERT_TRUE(ctrltest::decode(ctrltest::octets("C0 01 03 00 0A 08 4C 41 40"), m));
    server.OnMessage(m);
    EXPECT_EQ((Strings{"seq 3, slot 10, success", Signal(10, "transmitter active 8453")}), Out());
    EXPECT_EQ(MapAt(10), factory()->OwnerAt(261));
}

TEST_F(MapTest, OnlyAMapCreateIsTheFactorys)
{
    LGCP::CreateParams trunk;
    trunk.select_trunk().set_trunk(0);
    LGCP::CreateParams ext;
    ext.select_ext().set_transmitter(1);
    LGCP::CreateParams echo;
    echo.select_echo().set_bus(0);
    for (LGCP::CreateParams const* params : {&trunk, &ext, &echo})
        EXPECT_EQ(nullptr, factory()->INewSlot(*params));
    EXPECT_STREQ("Map", factory()->GetName());

    // Nothing for the resource report.
    LGCP::Resources before;
    before.set_modem(2);
    LGCP::Resources after = before;
    factory()->Query(after);
    EXPECT_EQ(ReportOctets(before), ReportOctets(after));
}

// ---------------------------------------------------------------- release

TEST_F(MapTest, DestroyingAReceiverDisablesItsOutputAndFreesTheChannel)
{
    Create(3, std::nullopt, Bus{15, 127});
    Capture log(std::clog);
    Capture errors(std::cerr);
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_EQ("map: disable map channel 2047\n", log.Take());
    EXPECT_EQ(Strings{"disable 10239"}, hal->Take());
    EXPECT_EQ(nullptr, factory()->OwnerAt(2047));
    EXPECT_EQ("", errors.Take());
}

TEST_F(MapTest, DestroyingATransmitterLeavesTheSwitchAlone)
{
    Create(3, Bus{1, 5}, std::nullopt);
    Capture log(std::clog);
    Capture errors(std::cerr);
    EXPECT_EQ(Strings{Answer(3) + ", success"}, Destroy(3));
    EXPECT_EQ("", log.Take());
    EXPECT_EQ(Strings{}, hal->Take());
    EXPECT_EQ(nullptr, factory()->OwnerAt(133));
    EXPECT_EQ("", errors.Take());
}

TEST_F(MapTest, ASlotOnOneChannelBothWaysReleasesItCleanly)
{
    Create(4, Bus{4, 9}, Bus{4, 9});
    Capture log(std::clog);
    Capture errors(std::cerr);
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ("map: disable map channel 521\n", log.Take());
    EXPECT_EQ(Strings{"disable 8713"}, hal->Take());
    // No false report of a broken table.
    EXPECT_EQ("", errors.Take());
    EXPECT_EQ(nullptr, factory()->OwnerAt(521));

    // The channel is free: the next slot takes it without a clash.
    Create(5, std::nullopt, Bus{4, 9});
    EXPECT_EQ("", errors.Take());
    EXPECT_EQ(MapAt(5), factory()->OwnerAt(521));
}

TEST_F(MapTest, AReleaseThatFindsTheTableWrongSaysSoAndClearsTheEntries)
{
    // A slot the factory never entered.
    MapSlot stray(8200, 8300);
    Capture log(std::clog);
    Capture errors(std::cerr);
    factory()->ReleaseMapSlot(&stray);
    EXPECT_EQ("map: disable map channel 108\n", log.Take());
    EXPECT_EQ(Strings{"disable 8300"}, hal->Take());
    EXPECT_EQ("map-slot: internal error! MapFactory::ReleaseMapSlot() code 1\n"
              "map-slot: internal error! MapFactory::ReleaseMapSlot() code 2\n",
              errors.Take());
    EXPECT_EQ(nullptr, factory()->OwnerAt(8));
    EXPECT_EQ(nullptr, factory()->OwnerAt(108));
}

// ---------------------------------------------------------------- clashes

TEST_F(MapTest, ANewSlotOnAChannelHeldTheOtherWayDestroysTheOldOne)
{
    Create(1, std::nullopt, Bus{0, 3});
    Capture log(std::clog);
    Capture errors(std::cerr);
    // The new slot's answer and report only: nothing for the slot it replaced.
    EXPECT_EQ((Strings{Answer(2) + ", success", Signal(2, "transmitter active 8195")}), Create(2, Bus{0, 3}, std::nullopt));
    EXPECT_EQ("map-slot: two slots require the same ipc-slot, remove old.\n"
              "new slot na:map <-> old slot 01:map\n",
              errors.Take());
    // The old slot's release switched off the output it received on.
    EXPECT_NE(std::string::npos, log.Take().find("map: disable map channel 3\n"));
    EXPECT_EQ(Strings{"disable 8195"}, hal->Take());
    EXPECT_EQ(nullptr, At(1));
    EXPECT_EQ(MapAt(2), factory()->OwnerAt(3));
    EXPECT_EQ(1u, Slots::instance()->Count());

    // Slot 1 is gone for the controller too; slot 2 frees the channel when it goes.
    EXPECT_EQ(Strings{Answer(1) + ", error slotNotExists"}, Destroy(1));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
    EXPECT_EQ(nullptr, factory()->OwnerAt(3));
    EXPECT_EQ("", errors.Take());
}

TEST_F(MapTest, TheReceiveChannelIsClaimedBeforeTheTransmitChannel)
{
    Create(1, Bus{3, 1}, std::nullopt); // holds 385 as transmitter
    Create(2, std::nullopt, Bus{3, 0}); // holds 384 as receiver
    Capture errors(std::cerr);
    Capture log(std::clog);
    EXPECT_EQ(Answer(3) + ", success", Create(3, Bus{3, 1}, Bus{3, 0}).at(0));
    EXPECT_EQ("map-slot: two slots require the same ipc-slot, remove old.\n"
              "new slot na:map <-> old slot 02:map\n"
              "map-slot: two slots require the same ipc-slot, remove old.\n"
              "new slot na:map <-> old slot 01:map\n",
              errors.Take());
    EXPECT_EQ(nullptr, At(1));
    EXPECT_EQ(nullptr, At(2));
    EXPECT_EQ(MapAt(3), factory()->OwnerAt(384));
    EXPECT_EQ(MapAt(3), factory()->OwnerAt(385));
}

TEST_F(MapTest, AnOldSlotHoldingBothOfTheChannelsGoesOnce)
{
    Create(1, Bus{5, 1}, Bus{5, 2});
    Capture errors(std::cerr);
    Capture log(std::clog);
    Create(2, Bus{5, 1}, Bus{5, 2});
    // One clash: the old slot's release freed its other channel too.
    EXPECT_EQ("map-slot: two slots require the same ipc-slot, remove old.\n"
              "new slot na:map <-> old slot 01:map\n",
              errors.Take());
    EXPECT_EQ(MapAt(2), factory()->OwnerAt(641));
    EXPECT_EQ(MapAt(2), factory()->OwnerAt(642));
}

TEST_F(MapTest, AnOldSlotOnOneChannelBothWaysIsReplacedWithoutATableError)
{
    Create(1, Bus{6, 6}, Bus{6, 6});
    Capture errors(std::cerr);
    Capture log(std::clog);
    Create(2, Bus{6, 6}, std::nullopt);
    EXPECT_EQ("map-slot: two slots require the same ipc-slot, remove old.\n"
              "new slot na:map <-> old slot 01:map\n",
              errors.Take());
    EXPECT_EQ(nullptr, At(1));
    EXPECT_EQ(MapAt(2), factory()->OwnerAt(774));
}

TEST_F(MapTest, ACreateOnTheNumberOfTheHolderReplacesItWithoutAClash)
{
    Create(5, std::nullopt, Bus{7, 7});
    Capture errors(std::cerr);
    Capture log(std::clog);
    EXPECT_EQ(Answer(5) + ", success", Create(5, Bus{7, 7}, std::nullopt).at(0));
    // The slot table destroyed the occupant first, which freed the channel.
    EXPECT_EQ("", errors.Take());
    EXPECT_EQ(MapAt(5), factory()->OwnerAt(903));
    EXPECT_EQ(1u, Slots::instance()->Count());
}

// ---------------------------------------------------------------- connections

TEST_F(MapTest, ABusChannelIsMappedToAnotherAndApart)
{
    Create(1, Bus{1, 5}, std::nullopt); // transmits on 8325
    Create(2, std::nullopt, Bus{2, 0}); // receives on 8448
    hal->Take();

    EXPECT_EQ(Strings{Answer(1) + ", success"}, Connect(1, 2));
    EXPECT_EQ(Strings{"connect 8448 8325"}, hal->Take());
    EXPECT_EQ(At(1), At(2)->GetSource());
    // Neither can take the other direction: one has no receive channel, the other no transmit.
    EXPECT_EQ(Strings{Answer(2) + ", error connectFail"}, Connect(2, 1));
    EXPECT_EQ(Strings{}, hal->Take());

    // The receiver goes: its path comes down, and then its output is switched off.
    Capture log(std::clog);
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Destroy(2));
    // The path first (the idle byte, as for any receiver), then the output off.
    EXPECT_EQ((Strings{"constant 8448 213", "disable 8448"}), hal->Take());
    EXPECT_TRUE(At(1)->GetReceivers().empty());
}

TEST_F(MapTest, ASlotWithoutChannelsCanBeNeitherSourceNorReceiver)
{
    Create(1, std::nullopt, std::nullopt);
    Create(2, Bus{0, 1}, Bus{0, 2});
    hal->Take();
    EXPECT_EQ(Strings{Answer(1) + ", error connectFail"}, Connect(1, 2));
    EXPECT_EQ(Strings{Answer(2) + ", error connectFail"}, Connect(2, 1));
    EXPECT_EQ(Strings{}, hal->Take());
    Capture log(std::clog);
    EXPECT_EQ(Strings{Answer(1) + ", success"}, Destroy(1));
    EXPECT_EQ("", log.Take());
}

TEST_F(MapTest, EverySlotGoesWithTheControllerAndFreesItsChannels)
{
    Create(1, Bus{8, 1}, Bus{8, 2});
    Create(2, std::nullopt, Bus{9, 3});
    Connect(1, 2);
    hal->Take();
    Capture log(std::clog);
    server.Deactivate();
    EXPECT_EQ(0u, Slots::instance()->Count());
    std::string const lines = log.Take();
    EXPECT_NE(std::string::npos, lines.find("map: disable map channel 1026\n"));
    EXPECT_NE(std::string::npos, lines.find("map: disable map channel 1155\n"));
    Strings const requests = hal->Take();
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "disable 9218"));
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "disable 9347"));
}

} // namespace
