// Extension slots and their factory, driven through the slot table on a controller server of
// the test's own: channels from offsets, offsets off the shared buses refused, the receive side
// switched by activate and deactivate, and what reaches the simulated switch.

#include "tests/slots/bus_slots_support.h"

#include "slots/ext.h"
#include "slots/map.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>

namespace {

using namespace bustest;

class ExtTest : public BusSlotsTest {
protected:
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        // In the program's order: map slots serve as the far end of the paths here.
        MapFactory::instance();
        ExtFactory::instance();
    }

    Strings CreateExt(int slot, int tx, int rx)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::ExtParams::Ref p = c.select_create().select_ext();
            p.set_transmitter(tx);
            p.set_receiver(rx);
        });
    }

    // A map slot transmitting on bus 1 channel 5 (8325) or receiving on bus 2 channel 0 (8448).
    Strings CreateMapTransmitter(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) {
            LGCP::MapParams::Ref p = c.select_create().select_map();
            p.set_transmitter().set_bus(1);
            p.ref_transmitter().set_channel(5);
        });
    }
    Strings CreateMapReceiver(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) {
            LGCP::MapParams::Ref p = c.select_create().select_map();
            p.set_receiver().set_bus(2);
            p.ref_receiver().set_channel(0);
        });
    }

    static ExtFactory* factory() { return ExtFactory::instance(); }
};

// ---------------------------------------------------------------- creates

struct Offsets {
    int tx;
    int rx;
};

std::ostream& operator<<(std::ostream& os, Offsets const& o)
{
    return os << "transmitter " << o.tx << " receiver " << o.rx;
}

class ExtChannels : public ExtTest, public ::testing::WithParamInterface<Offsets> {};

TEST_P(ExtChannels, TheSlotTransmitsFromTheStartAndReceivesOnlyOnceActivated)
{
    Offsets const o = GetParam();
    int const tx = 8192 + o.tx;
    int const rx = 8192 + o.rx;
    Capture errors(std::cerr);
    EXPECT_EQ((Strings{Answer(9) + ", success", Signal(9, "transmitter active " + std::to_string(tx))}),
              CreateExt(9, o.tx, o.rx));
    Slot* const slot = At(9);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(tx, slot->GetTransmitChannel());
    EXPECT_EQ(rx, slot->GetReceiveChannel());
    EXPECT_TRUE(slot->IOnOutputStream());
    EXPECT_FALSE(slot->IOnInputStream());
    std::ostringstream name;
    name << *slot;
    EXPECT_EQ("09:bri", name.str());
    EXPECT_EQ(Strings{}, hal->Take());
    EXPECT_EQ("", errors.Take());
}

INSTANTIATE_TEST_SUITE_P(, ExtChannels,
                         ::testing::Values(Offsets{5, 130}, Offsets{0, 0}, Offsets{2047, 2047}, Offsets{2047, 0},
                                           Offsets{0, 2047}),
                         testsupport::PrintedName());

class ExtRefused : public ExtTest, public ::testing::WithParamInterface<Offsets> {};

// An offset off the 2048 shared-bus channels would reach a trunk timeslot or a device channel.
TEST_P(ExtRefused, AnOffsetOffTheSharedBusesIsRefusedQuietly)
{
    Offsets const o = GetParam();
    Capture errors(std::cerr);
    Capture log(std::clog);
    EXPECT_EQ(Strings{Answer(9) + ", error insufficientResources"}, CreateExt(9, o.tx, o.rx));
    EXPECT_EQ(nullptr, At(9));
    EXPECT_EQ(Strings{}, hal->Take());
    EXPECT_EQ("", errors.Take());
}

INSTANTIATE_TEST_SUITE_P(, ExtRefused,
                         ::testing::Values(Offsets{2048, 0}, Offsets{0, 2048}, Offsets{-1, 0}, Offsets{0, -1},
                                           // -8192 would be switch channel 0: E1 trunk 0 timeslot 0.
                                           Offsets{-8192, 5}, Offsets{5, -8192}, Offsets{INT_MAX, 0},
                                           Offsets{0, INT_MIN}),
                         testsupport::PrintedName());

TEST_F(ExtTest, SlotsMayShareChannels)
{
    Capture errors(std::cerr);
    EXPECT_EQ(Answer(1) + ", success", CreateExt(1, 10, 20).at(0));
    EXPECT_EQ(Answer(2) + ", success", CreateExt(2, 10, 20).at(0));
    EXPECT_EQ(Answer(3) + ", success", CreateExt(3, 20, 10).at(0));
    EXPECT_EQ(3u, Slots::instance()->Count());
    EXPECT_EQ("", errors.Take());
}

TEST_F(ExtTest, OnlyAnExtCreateIsTheFactorys)
{
    LGCP::CreateParams map;
    map.select_map();
    LGCP::CreateParams trunk;
    trunk.select_trunk().set_trunk(0);
    LGCP::CreateParams echo;
    echo.select_echo().set_bus(0);
    for (LGCP::CreateParams const* params : {&map, &trunk, &echo})
        EXPECT_EQ(nullptr, factory()->INewSlot(*params));
    EXPECT_STREQ("Ext", factory()->GetName());

    LGCP::Resources before;
    before.set_lin16(4);
    LGCP::Resources after = before;
    factory()->Query(after);
    EXPECT_EQ(ReportOctets(before), ReportOctets(after));
}

// ---------------------------------------------------------------- activate and deactivate

TEST_F(ExtTest, ActivateAndDeactivateSwitchTheReceiveSide)
{
    CreateExt(4, 5, 130);
    // The receive side comes on with the idle byte on its channel.
    EXPECT_EQ((Strings{Signal(4, "receiver active 8322"), Answer(4) + ", success"}), Activate(4));
    EXPECT_EQ(Strings{"constant 8322 213"}, hal->Take());
    EXPECT_TRUE(At(4)->IOnInputStream());
    EXPECT_EQ(0xD5, HwMux::instance()->Read(8322));
    hal->Take();

    // Again: no second report, the idle byte again.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Activate(4));
    EXPECT_EQ(Strings{"constant 8322 213"}, hal->Take());

    EXPECT_EQ((Strings{Signal(4, "receiver inactive"), Answer(4) + ", success"}), Deactivate(4));
    EXPECT_EQ(Strings{"disable 8322"}, hal->Take());
    EXPECT_FALSE(At(4)->IOnInputStream());

    // The transmit side is never touched; destroying switches the receive output off again.
    EXPECT_EQ(Strings{Answer(4) + ", success"}, Destroy(4));
    EXPECT_EQ(Strings{"disable 8322"}, hal->Take());
}

TEST_F(ExtTest, ItBecomesAReceiverOnlyWhileActive)
{
    CreateMapTransmitter(1);
    CreateExt(2, 5, 130);
    hal->Take();
    EXPECT_EQ(Strings{Answer(1) + ", error connectFail"}, Connect(1, 2));
    EXPECT_EQ(Strings{}, hal->Take());

    Activate(2);
    hal->Take();
    EXPECT_EQ(Strings{Answer(1) + ", success"}, Connect(1, 2));
    EXPECT_EQ(Strings{"connect 8322 8325"}, hal->Take());
    EXPECT_EQ(At(1), At(2)->GetSource());

    // Deactivating takes the path down first, then switches the output off.
    EXPECT_EQ((Strings{Signal(2, "receiver inactive"), Answer(2) + ", success"}), Deactivate(2));
    EXPECT_EQ((Strings{"constant 8322 213", "disable 8322"}), hal->Take());
    EXPECT_EQ(nullptr, At(2)->GetSource());
    EXPECT_TRUE(At(1)->GetReceivers().empty());
    EXPECT_EQ(Strings{Answer(1) + ", error connectFail"}, Connect(1, 2));
}

TEST_F(ExtTest, ItIsASourceFromTheStart)
{
    CreateExt(1, 5, 130);
    CreateMapReceiver(2);
    hal->Take();
    EXPECT_EQ(Strings{Answer(1) + ", success"}, Connect(1, 2));
    EXPECT_EQ(Strings{"connect 8448 8197"}, hal->Take());

    // Going, it leaves its receiver on the idle byte, and switches its own receive output off.
    Capture log(std::clog);
    EXPECT_EQ(Strings{Answer(1) + ", success"}, Destroy(1));
    EXPECT_EQ((Strings{"constant 8448 213", "disable 8322"}), hal->Take());
    EXPECT_EQ(nullptr, At(2)->GetSource());
}

TEST_F(ExtTest, ActivateAndDeactivateAreRefusedForAMapSlot)
{
    CreateMapReceiver(1);
    EXPECT_EQ(Strings{Answer(1) + ", error unsupported"}, Activate(1));
    EXPECT_EQ(Strings{Answer(1) + ", error unsupported"}, Deactivate(1));
}

TEST_F(ExtTest, ActiveSlotsGoWithTheControllerAndSwitchTheirOutputsOff)
{
    CreateExt(1, 1, 2);
    CreateExt(2, 3, 4);
    Activate(2);
    Connect(1, 2);
    hal->Take();
    server.Deactivate();
    EXPECT_EQ(0u, Slots::instance()->Count());
    Strings const requests = hal->Take();
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "disable 8194"));
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "disable 8196"));
}

} // namespace
