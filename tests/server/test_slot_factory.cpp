// The factory chain: newest first, a create walks it until one factory takes the request, the
// factory is recorded in its slot and keeps it listed until the slot leaves, and trunk status
// reaches only the slots still listed.

#include "slot_support.h"

namespace {

using namespace slottest;

// Takes `echo` creates; built after the test factory, so asked before it.
class EchoTaker : public SlotFactory {
public:
    char const* GetName() const override { return "echo taker"; }
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override
    {
        notes().push_back("echo taker asked");
        if (!params.echo_isSelected() || refuse)
            return nullptr;
        SlotConfig config;
        config.tx = params.get_echo().get_bus().getValue();
        config.rx = params.get_echo().get_channel().getValue();
        return new TestSlot(config);
    }
    void Query(LGCP::Resources& resources) override
    {
        notes().push_back("echo taker query");
        resources.set_lin16(3);
    }
    std::list<Slot*> const& Made() const { return slots; }
    bool refuse = false;
};

EchoTaker& echoTaker()
{
    static EchoTaker the;
    return the;
}

LGCP::Message createEcho(int slot, int bus, int channel)
{
    return ctrltest::command(-1, slot, [&](LGCP::Command::Ref c) {
        LGCP::EchoParams::Ref echo = c.select_create().select_echo();
        echo.set_bus(bus);
        echo.set_channel(channel);
    });
}

LGCP::Signal trunkStatus(int trunk, ACP::TrunkState::NamedNumber state)
{
    LGCP::Signal signal;
    ACP::TrunkStatus::Ref status = signal.select_trunkStatus();
    status.set_trunk(trunk);
    status.set_state(state);
    return signal;
}

class FactoryTest : public SlotsFixture {
protected:
    void SetUp() override
    {
        SlotsFixture::SetUp();
        echoTaker().refuse = false;
    }
};

TEST_F(FactoryTest, ChainIsWalkedNewestFirst)
{
    echoTaker();
    std::vector<SlotFactory*> chain;
    for (SlotFactory* f = firstFactory; f; f = f->GetNext())
        chain.push_back(f);
    EXPECT_EQ((std::vector<SlotFactory*>{&echoTaker(), &factory()}), chain);
}

TEST_F(FactoryTest, CreateStopsAtTheFirstFactoryThatTakesIt)
{
    echoTaker();
    EXPECT_EQ(Strings{"no seq, slot 1, success"}, Send(create(-1, 1, 5, 6)));
    EXPECT_EQ((Strings{"echo taker asked", "factory asked", "01:test IAfterCreate"}), takeNotes());

    EXPECT_EQ(Strings{"no seq, slot 2, success"}, Send(createEcho(2, 3, 4)));
    EXPECT_EQ((Strings{"echo taker asked", "02:test IAfterCreate"}), takeNotes());

    echoTaker().refuse = true;
    EXPECT_EQ(Strings{"no seq, slot 3, error insufficientResources"}, Send(createEcho(3, 3, 4)));
    EXPECT_EQ((Strings{"echo taker asked", "factory asked"}), takeNotes());
    EXPECT_EQ(nullptr, Slots::instance()->Find(3));
}

TEST_F(FactoryTest, FactoryKeepsItsSlotsUntilTheyLeave)
{
    echoTaker();
    TestSlot* one = Make(1, 5, 6);
    TestSlot* two = Make(2, 7, 8);
    Send(createEcho(3, 3, 4));
    Slot* echo = Slots::instance()->Find(3);
    ASSERT_NE(nullptr, echo);

    EXPECT_EQ(&factory(), one->GetSlotFactory());
    EXPECT_EQ(&echoTaker(), echo->GetSlotFactory());
    EXPECT_EQ((std::list<Slot*>{one, two}), factory().Made());
    EXPECT_EQ(std::list<Slot*>{echo}, echoTaker().Made());

    // Another factory's slot is not ours to remove.
    echoTaker().Remove(one);
    EXPECT_EQ((std::list<Slot*>{one, two}), factory().Made());

    Send(destroy(-1, 1));
    EXPECT_EQ(std::list<Slot*>{two}, factory().Made());
}

TEST_F(FactoryTest, TrunkStatusReachesOnlyListedSlots)
{
    Make(1, 5, 6);
    Make(2, 7, 8);
    Send(destroy(-1, 1));
    takeNotes();

    // Sent by another service: offered to the slot table, which hands it to every factory.
    observer().SendSignal(trunkStatus(2, ACP::TrunkState::ais));
    EXPECT_EQ((Strings{"factory self signal", "02:test OnTrunkStatus 2 3"}), takeNotes());

    // Other signals pass the factories by.
    observer().SendSignal(ctrltest::activated());
    EXPECT_EQ(Strings{}, takeNotes());
}

TEST_F(FactoryTest, ResourceReportAsksEveryFactoryInChainOrder)
{
    echoTaker();
    Strings const out = Send(query(5));
    Strings const notes = takeNotes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ((Strings{"echo taker query", "factory query"}), Strings(notes.begin(), notes.begin() + 2));
    ASSERT_EQ(2u, out.size());
    EXPECT_NE(std::string::npos, out[1].find("lin16 3,"));
}

} // namespace
