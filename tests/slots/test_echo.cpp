// Echo slots and their factory: the scan line, every create refused, an empty echo-bus list in
// the resource report, and the slot's own hooks, reached through a factory of the test's own
// since the program's never makes one.

#include "tests/slots/bus_slots_support.h"

#include "slots/echo.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace bustest;

// Makes an echo slot, on channel 32 x bus + channel, for an `echo` create on bus 100 + n.
class TestEchoMaker : public SlotFactory {
public:
    char const* GetName() const override { return "TestEcho"; }
    // Declines anything but an echo create on bus 100 or above; otherwise the bus is taken less
    // 100 and the slot sits on channel 32 x bus + channel, so bus 103 channel 5 gives 32 x 3 + 5 =
    // 101.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override
    {
        if (!params.echo_isSelected() || params.get_echo().get_bus().getValue() < 100)
            return nullptr;
        unsigned const bus = static_cast<unsigned>(params.get_echo().get_bus().getValue() - 100);
        unsigned const channel = static_cast<unsigned>(params.get_echo().get_channel().getValue());
        return new EchoSlot(32 * bus + channel);
    }
    // Adds nothing to the resource report.
    void Query(LGCP::Resources&) override {}
};

class EchoTest : public BusSlotsTest {
protected:
    // The factory is asked for twice under one capture so that the test below can see its scan
    // line only once.
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        Capture log(std::clog);
        EchoFactory::instance();
        EchoFactory::instance();
        scanLines = log.Take();
    }

    // Bus and channel go out as given, negative or out of range ones included, so the factory
    // alone decides on them.
    Strings CreateEcho(int slot, int bus, int channel)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::EchoParams::Ref p = c.select_create().select_echo();
            p.set_bus(bus);
            p.set_channel(channel);
        });
    }

    static EchoFactory* factory() { return EchoFactory::instance(); }
    static inline std::string scanLines;
};

TEST_F(EchoTest, TheFactoryScansOnceWhenItIsMade)
{
    EXPECT_EQ("Scanning echo channels ...\n", scanLines);
    EXPECT_STREQ("Echo", factory()->GetName());
    // The loop includes `buses` itself as well as every bus below it.
    for (unsigned bus = 0; bus <= EchoFactory::buses; ++bus)
        EXPECT_FALSE(factory()->IsBusUsable(bus)) << "bus " << bus;
}

struct EchoCase {
    int bus;
    int channel;
};

std::ostream& operator<<(std::ostream& os, EchoCase const& c)
{
    return os << "bus " << c.bus << " channel " << c.channel;
}

class EchoRefused : public EchoTest, public ::testing::WithParamInterface<EchoCase> {};

// Whatever the bus or channel, the create gets insufficientResources with no slot, nothing on
// either stream and no request to the switch.
TEST_P(EchoRefused, NoBusIsUsableSoEveryCreateIsRefusedQuietly)
{
    EchoCase const c = GetParam();
    Capture errors(std::cerr);
    Capture log(std::clog);
    EXPECT_EQ(Strings{Answer(6) + ", error insufficientResources"}, CreateEcho(6, c.bus, c.channel));
    EXPECT_EQ(nullptr, At(6));
    EXPECT_EQ("", errors.Take());
    EXPECT_EQ("", log.Take());
    EXPECT_EQ(Strings{}, hal->Take());
}

// Every bus here is below 100, so TestEchoMaker declines them too, should it exist by the time
// this suite runs.
INSTANTIATE_TEST_SUITE_P(, EchoRefused,
                         ::testing::Values(EchoCase{0, 0}, EchoCase{7, 31}, EchoCase{15, 3}, EchoCase{16, 0},
                                           EchoCase{-1, 0}, EchoCase{99, 5}, EchoCase{0, -4}),
                         testsupport::PrintedName());

// The two reports are compared as encoded octets, so even an empty echo-bus list added by Query
// would show.
TEST_F(EchoTest, TheResourceReportListsNoEchoBus)
{
    LGCP::Resources before;
    before.set_modem(1);
    LGCP::Resources after = before;
    factory()->Query(after);
    EXPECT_EQ(0u, after.get_echoBus().size());
    EXPECT_EQ(ReportOctets(before), ReportOctets(after));
    // Scanning again changes nothing.
    Capture log(std::clog);
    factory()->Scan();
    EXPECT_EQ("Scanning echo channels ...\n", log.Take());
    factory()->Query(after);
    EXPECT_EQ(ReportOctets(before), ReportOctets(after));
}

TEST_F(EchoTest, TheFactoryTakesNoOtherCreate)
{
    LGCP::CreateParams map;
    map.select_map();
    LGCP::CreateParams ext;
    ext.select_ext();
    for (LGCP::CreateParams const* params : {&map, &ext})
        EXPECT_EQ(nullptr, factory()->INewSlot(*params));
}

// The slot itself, had a bus been usable.
class EchoSlotTest : public EchoTest {
protected:
    // The maker is a function-local static, made on the first set-up of this suite and kept for
    // the rest of the program.
    static void SetUpTestSuite()
    {
        EchoTest::SetUpTestSuite();
        static TestEchoMaker maker;
    }
};

// Bus 3 channel 5 is 32 x 3 + 5 = 101, and bus 1 channel 0 is 32. The one channel carries both
// streams, so the create reports transmitter and receiver active on it.
TEST_F(EchoSlotTest, ItReportsBothStreamsOnItsOneChannelAndSwitchesBothWays)
{
    // Bus 3 channel 5: channel 101; bus 1 channel 0: channel 32.
    EXPECT_EQ((Strings{Answer(1) + ", success", Signal(1, "transmitter active 101"), Signal(1, "receiver active 101")}),
              CreateEcho(1, 103, 5));
    CreateEcho(2, 101, 0);
    Slot* const slot = At(1);
    ASSERT_NE(nullptr, slot);
    std::ostringstream name;
    name << *slot;
    EXPECT_EQ("01:echo", name.str());
    EXPECT_EQ(101, slot->GetTransmitChannel());
    EXPECT_EQ(101, slot->GetReceiveChannel());
    hal->Take();

    EXPECT_EQ(Strings{Answer(1) + ", success"}, Connect(1, 2));
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Connect(2, 1));
    // Each request names the output first and then the source: slot 2's channel 32 takes slot 1's
    // 101, and 101 takes 32.
    EXPECT_EQ((Strings{"connect 32 101", "connect 101 32"}), hal->Take());
    EXPECT_EQ(Strings{Answer(1) + ", error unsupported"}, Activate(1));

    // It goes at once, taking down both paths with it and switching nothing off of its own.
    EXPECT_EQ(Strings{Answer(1) + ", success"}, Destroy(1));
    // Destroying slot 1 ends both paths: its own output and its receiver's output go to the
    // constant 213, and neither is disabled.
    EXPECT_EQ((Strings{"constant 101 213", "constant 32 213"}), hal->Take());
    EXPECT_EQ(nullptr, At(2)->GetSource());
}

} // namespace
