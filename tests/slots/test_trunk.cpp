// The trunk and BRI slots and their twelve factories, driven through the slot table on a
// controller server of the test's own: the answers and signals on the link, the paths asked of
// a recording TDM switch, and what the factories keep per timeslot.

#include "tests/server/ctrl_support.h"

#include "slots/trunk.h"

#include "server/slot.h"
#include "server/slot_connect.h"
#include "server/slot_factory.h"
#include "server/slots.h"

#include "tests/runtime/virtual_time.h"
#include "tests/support/stream_capture.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The twelve factories, made as the program makes them: during static initialisation.
TrunkFactories trunks;

namespace {

using ctrltest::PairLink;
using Strings = std::vector<std::string>;

// Starting point of the virtual clock, in milliseconds, installed afresh before each test so every
// test begins at the same time.
constexpr uint64_t kStartMs = 1700000000000;

// The switch of the connect rules, noting every request; a request fails while `fail` says so.
class RecordingSwitch : public TdmSwitch {
public:
    // Records the path as "connect src -> dst" before answering, so a refused path still shows up
    // in Take(); with fail set the answer is false.
    bool Connect(int src, int dst) override
    {
        calls.push_back("connect " + std::to_string(src) + " -> " + std::to_string(dst));
        return !fail;
    }
    // A failing disconnect is still recorded, the same as a failing connect.
    bool Disconnect(int ch) override
    {
        calls.push_back("disconnect " + std::to_string(ch));
        return !fail;
    }
    void ReleaseDisconnectFailed(std::string const& receiver, int ch) override
    {
        calls.push_back("release-failed " + receiver + " " + std::to_string(ch));
    }

    // Swapping with an empty vector hands back everything recorded so far and leaves the record
    // empty, so each call sees only the requests made since the previous one.
    Strings Take()
    {
        Strings taken;
        taken.swap(calls);
        return taken;
    }

    Strings calls;
    // Shared by every test; SetUp clears it again so one test's refusals never carry into the
    // next.
    bool fail = false;
};

// One switch for the whole run, installed once in SetUpTestSuite; tests read and clear its record
// through Take().
RecordingSwitch tdm;

using testsupport::describe;

// The error stream, kept for the life of the object.
class ErrorStream : public testsupport::StreamCapture {
public:
    ErrorStream() : StreamCapture(std::cerr) {}
};

class TrunkSlotsTest : public ::testing::Test {
protected:
    // Runs once per suite: the server is bound to the slot table singleton, the recording switch
    // is installed, and the slot table's pause is replaced by one that does nothing.
    static void SetUpTestSuite()
    {
        server.Bind(Slots::instance());
        TdmSwitch::Install(&tdm);
        Slots::setPauseFunction([](unsigned) {});
    }

    // Each test gets a new connected PairLink; the server owns it after the move, and `link` is
    // only a view of it that stays valid until Deactivate. The switch is reset and emptied so
    // earlier requests don't show up in this test.
    void SetUp() override
    {
        VirtualTime::install(kStartMs);
        auto fresh = std::make_unique<PairLink>();
        link = fresh.get();
        server.Activate(std::move(fresh));
        link->Connect();
        tdm.fail = false;
        tdm.Take();
    }

    // Deactivating the server must leave the slot table empty and every E1 factory with no slot on
    // any of its timeslots; a slot left behind by any test fails here.
    void TearDown() override
    {
        // Every slot goes with the controller.
        server.Deactivate();
        EXPECT_EQ(0u, Slots::instance()->Count());
        for (TrunkFactory const& f : trunks.e1)
            for (unsigned ts = 0; ts < TrunkFactory::timeslots; ++ts)
                EXPECT_EQ(nullptr, f.SlotAt(ts)) << f.GetName() << " timeslot " << ts;
        VirtualTime::uninstall();
    }

    // One command with a slot number; what came out for it, described.
    Strings Command(int slot, std::function<void(LGCP::Command::Ref)> const& build)
    {
        // The sequence number goes up before the command is built, so Answer() afterwards names
        // the same number the command carried.
        server.OnMessage(ctrltest::command(++seq, slot, build));
        // The answers are whatever the link gathered for this command, including signals the slot
        // sent without a sequence number.
        return link->Answers(describe);
    }

    Strings CreateTrunk(int slot, unsigned trunk, unsigned timeslot)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::TrunkParams::Ref p = c.select_create().select_trunk();
            p.set_trunk(trunk);
            p.set_timeslot(timeslot);
        });
    }

    Strings CreateBri(int slot, unsigned port, unsigned channel)
    {
        return Command(slot, [=](LGCP::Command::Ref c) {
            LGCP::TrunkParams::Ref p = c.select_create().select_trunk_bri();
            p.set_trunk(port);
            p.set_timeslot(channel);
        });
    }

    Strings Connect(int slot, unsigned peer)
    {
        return Command(slot, [=](LGCP::Command::Ref c) { c.select_connect(peer); });
    }

    // Builds the prefix of an answer to the latest command, so it has to be called after Command()
    // for the answer it is meant to match.
    std::string Answer(int slot) { return "seq " + std::to_string(seq) + ", slot " + std::to_string(slot); }

    // Returns null both when the number is free and when the slot there is not a TrunkSlot.
    static TrunkSlot* At(unsigned n) { return dynamic_cast<TrunkSlot*>(Slots::instance()->Find(n)); }

    static inline CtrlSrv::Server server;
    PairLink* link = nullptr;
    int seq = 0;
};

// ---------------------------------------------------------------- channel numbers

struct ChannelCase {
    // Selects CreateBri over CreateTrunk; the next two fields are then the port and channel
    // instead of the trunk and timeslot.
    bool bri;
    unsigned trunk;    // or port
    unsigned timeslot; // or channel
    // The channel the slot is expected to report. From the cases, E1 gives trunk times 32 plus
    // timeslot (trunk 2, timeslot 31 gives 95), and BRI gives port times 4 plus channel (port 3,
    // channel 2 gives 14). The refused cases carry -1, which their test never reads.
    int channel;
};

// Lets gtest print a case readably when a parameterised test fails.
std::ostream& operator<<(std::ostream& os, ChannelCase const& c)
{
    return os << (c.bri ? "BRI port " : "E1 trunk ") << c.trunk << " timeslot " << c.timeslot;
}

class TrunkChannels : public TrunkSlotsTest, public ::testing::WithParamInterface<ChannelCase> {};

TEST_P(TrunkChannels, ASlotNamesItsChannelAndReportsBothStreamsAfterTheSuccess)
{
    ChannelCase const c = GetParam();
    // Slot number 40 is used for every case, so each case creates a slot on the same number.
    Strings const out = c.bri ? CreateBri(40, c.trunk, c.timeslot) : CreateTrunk(40, c.trunk, c.timeslot);
    std::string const ch = std::to_string(c.channel);
    // The success comes first, followed by two signals with no sequence number, one for each
    // stream, both naming the channel.
    EXPECT_EQ((Strings{Answer(40) + ", success", "no seq, slot 40, signal transmitter active " + ch,
                       "no seq, slot 40, signal receiver active " + ch}),
              out);

    TrunkSlot* const slot = At(40);
    ASSERT_NE(nullptr, slot);
    EXPECT_EQ(c.channel, slot->GetTransmitChannel());
    EXPECT_EQ(c.channel, slot->GetReceiveChannel());
    // The slot keeps the trunk or port and the timeslot or channel as given, and GetTimeSlot
    // reports the same timeslot as GetTrunkTimeSlot.
    EXPECT_EQ(static_cast<int>(c.trunk), slot->GetTrunk());
    EXPECT_EQ(static_cast<int>(c.timeslot), slot->GetTrunkTimeSlot());
    EXPECT_EQ(static_cast<int>(c.timeslot), slot->GetTimeSlot());
    std::ostringstream name;
    name << *slot;
    // The printed name is the slot number, a colon and the kind of slot; slot 1 prints as "01", as
    // the replacement tests show.
    EXPECT_EQ(c.bri ? "40:trunkBRI" : "40:trunk", name.str());
    // Nothing touched the switch: the slot is passive until it is connected.
    EXPECT_EQ(Strings{}, tdm.Take());
}

// Covers the first and last timeslot of the first and last E1 trunk, timeslot 16, and the first
// and last channel and port of BRI.
INSTANTIATE_TEST_SUITE_P(, TrunkChannels,
                         ::testing::Values(ChannelCase{false, 1, 5, 37}, ChannelCase{false, 0, 0, 0},
                                           ChannelCase{false, 0, 16, 16}, ChannelCase{false, 2, 31, 95},
                                           ChannelCase{false, 3, 31, 127}, ChannelCase{true, 3, 2, 14},
                                           ChannelCase{true, 0, 0, 0}, ChannelCase{true, 7, 3, 31},
                                           ChannelCase{true, 1, 0, 4}),
                         testsupport::PrintedName());

// ---------------------------------------------------------------- refused creates

class TrunkRefused : public TrunkSlotsTest, public ::testing::WithParamInterface<ChannelCase> {};

// Each case is just past a range: E1 trunk 4, BRI port 8, BRI channel 4, and the largest trunk or
// port number.
TEST_P(TrunkRefused, NoFactoryTakesItAndTheNumberStaysFree)
{
    ChannelCase const c = GetParam();
    ErrorStream errors;
    Strings const out = c.bri ? CreateBri(3, c.trunk, c.timeslot) : CreateTrunk(3, c.trunk, c.timeslot);
    // With no factory taking the parameters, the create is answered as a shortage of resources and
    // no slot is made.
    EXPECT_EQ(Strings{Answer(3) + ", error insufficientResources"}, out);
    EXPECT_EQ(nullptr, Slots::instance()->Find(3));
    // Refusing is not worth a line.
    EXPECT_EQ("", errors.Take());
}

INSTANTIATE_TEST_SUITE_P(, TrunkRefused,
                         ::testing::Values(ChannelCase{false, 4, 0, -1}, ChannelCase{false, 255, 31, -1},
                                           ChannelCase{true, 8, 0, -1}, ChannelCase{true, 255, 0, -1},
                                           ChannelCase{true, 0, 4, -1}, ChannelCase{true, 7, 31, -1}),
                         testsupport::PrintedName());

// Goes around the slot table and asks every factory in the chain directly, so the count proves
// that exactly one factory accepts each kind of parameters.
TEST_F(TrunkSlotsTest, OnlyTheFactoryOfTheTrunkOrPortTakesTheCreate)
{
    LGCP::CreateParams e1;
    e1.select_trunk().set_trunk(2);
    e1.ref_trunk().set_timeslot(9);
    LGCP::CreateParams bri;
    bri.select_trunk_bri().set_trunk(2);
    bri.ref_trunk_bri().set_timeslot(3);

    int madeE1 = 0, madeBri = 0;
    // The chain, newest first: BRI ports 7 to 0, then E1 trunks 3 to 0, and nothing else.
    Strings names;
    // firstFactory and GetNext walk the chain until null; each factory is asked about both
    // parameter sets.
    for (SlotFactory* f = firstFactory; f; f = f->GetNext()) {
        names.push_back(f->GetName());
        for (LGCP::CreateParams const* params : {&e1, &bri}) {
            // A factory that refuses returns null. One that accepts gives a slot that the
            // unique_ptr deletes at the end of the loop body.
            std::unique_ptr<Slot> const slot(f->INewSlot(*params));
            if (!slot)
                continue;
            auto* const trunkFactory = dynamic_cast<TrunkFactory*>(f);
            ASSERT_NE(nullptr, trunkFactory);
            // Out of the table: give the timeslot back by hand.
            trunkFactory->ReleaseTrunkSlot(static_cast<TrunkSlot*>(slot.get()));
            if (params == &e1) {
                ++madeE1;
                EXPECT_EQ(&trunks.e1[2], f);
                // E1 trunk 2, timeslot 9 gives 2 times 32 plus 9, which is 73.
                EXPECT_EQ(73, slot->GetTransmitChannel());
            } else {
                ++madeBri;
                EXPECT_EQ(static_cast<SlotFactory*>(&trunks.bri[2]), f);
                // BRI port 2, channel 3 gives 2 times 4 plus 3, which is 11.
                EXPECT_EQ(11, slot->GetTransmitChannel());
            }
        }
    }
    EXPECT_EQ(1, madeE1);
    EXPECT_EQ(1, madeBri);
    Strings expected(8, "TrunksBRI");
    expected.insert(expected.end(), 4, "Trunks");
    EXPECT_EQ(expected, names);
}

// ---------------------------------------------------------------- one slot per timeslot

TEST_F(TrunkSlotsTest, ASecondCreateForATakenTimeslotReplacesTheOlderSlot)
{
    // E1 trunk 2, timeslot 7 is channel 71, which is why the replacing slot below reports 71.
    CreateTrunk(1, 2, 7);
    TrunkSlot* const first = At(1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, trunks.e1[2].SlotAt(7));

    ErrorStream errors;
    Strings const out = CreateTrunk(2, 2, 7);
    // One answer only: the new slot's success; nothing for the slot that was replaced.
    EXPECT_EQ((Strings{Answer(2) + ", success", "no seq, slot 2, signal transmitter active 71",
                       "no seq, slot 2, signal receiver active 71"}),
              out);
    // The clash is written once to the error stream, naming the old slot, and no answer goes to
    // the controller for it.
    EXPECT_EQ("trunk-slot: two slots require the same timeslot, remove old.\n old slot 01:trunk\n", errors.Take());
    // The older slot is removed from the table as well as from the factory, so its number becomes
    // free.
    EXPECT_EQ(nullptr, Slots::instance()->Find(1));
    EXPECT_EQ(At(2), trunks.e1[2].SlotAt(7));
    EXPECT_EQ(1u, Slots::instance()->Count());

    // Slot 1 is gone for the controller too.
    EXPECT_EQ(Strings{Answer(1) + ", error slotNotExists"},
              Command(1, [](LGCP::Command::Ref c) { c.select_destroy(); }));
    // Destroying the new slot frees the timeslot.
    EXPECT_EQ(Strings{Answer(2) + ", success"}, Command(2, [](LGCP::Command::Ref c) { c.select_destroy(); }));
    EXPECT_EQ(nullptr, trunks.e1[2].SlotAt(7));
    EXPECT_EQ("", errors.Take());
}

// Connect(a, b) makes b receive from a, which the switch sees as "connect a's channel -> b's
// channel".
TEST_F(TrunkSlotsTest, TheReplacedSlotLeavesItsConnectionsFirst)
{
    // BRI port 1 channel 2 (6) receives from E1 trunk 0 timeslot 6 (6 as well), and sends to
    // E1 trunk 1 timeslot 1 (33).
    CreateTrunk(10, 0, 6);
    // BRI port 1, channel 2 is channel 6, the same number as E1 trunk 0, timeslot 6, so "connect 6
    // -> 6" below is a path between two different slots.
    CreateBri(11, 1, 2);
    CreateTrunk(12, 1, 1);
    EXPECT_EQ(Strings{Answer(10) + ", success"}, Connect(10, 11));
    EXPECT_EQ(Strings{Answer(11) + ", success"}, Connect(11, 12));
    EXPECT_EQ((Strings{"connect 6 -> 6", "connect 6 -> 33"}), tdm.Take());

    ErrorStream errors;
    CreateBri(13, 1, 2);
    EXPECT_EQ("trunk-slot: two slots require the same timeslot, remove old.\n old slot 11:trunkBRI\n", errors.Take());
    // Its own receive path and its receiver's are taken down before it goes.
    EXPECT_EQ((Strings{"disconnect 6", "disconnect 33"}), tdm.Take());
    EXPECT_TRUE(At(10)->GetReceivers().empty());
    EXPECT_EQ(nullptr, At(12)->GetSource());
    EXPECT_EQ(At(13), trunks.bri[1].SlotAt(2));
}

// Here the slot table removes whatever holds the number before the factory runs, so the timeslot
// is free again when the new slot asks for it.
TEST_F(TrunkSlotsTest, ACreateOnTheNumberOfTheSlotOnTheTimeslotReplacesItWithoutAClash)
{
    CreateTrunk(5, 3, 4);
    ErrorStream errors;
    Strings const out = CreateTrunk(5, 3, 4);
    EXPECT_EQ(Answer(5) + ", success", out.at(0));
    // The slot table destroyed the occupant first, which freed the timeslot: no clash.
    EXPECT_EQ(std::string::npos, errors.Take().find("trunk-slot"));
    EXPECT_EQ(At(5), trunks.e1[3].SlotAt(4));
    EXPECT_EQ(1u, Slots::instance()->Count());
}

// Releasing a slot the factory does not hold on that timeslot leaves the holder in place, so a
// replaced slot's release cannot empty a timeslot that now belongs to a newer slot.
TEST_F(TrunkSlotsTest, ASlotThatLostItsTimeslotDoesNotFreeTheNewerOnes)
{
    CreateTrunk(5, 0, 9);
    // Constructed on the stack outside the table, so only the factory release is under test.
    TrunkSlot stray(9); // holds the same channel, never given the timeslot
    trunks.e1[0].ReleaseTrunkSlot(&stray);
    EXPECT_EQ(At(5), trunks.e1[0].SlotAt(9));
}

// Every factory's Query is run over a report with one field already set. The encoded messages are
// then compared, so a change to any field, not only modem, would show.
TEST_F(TrunkSlotsTest, TheFactoriesAddNothingToTheResourceReport)
{
    LGCP::Resources before;
    before.set_modem(3);
    LGCP::Resources after = before;
    for (SlotFactory* f = firstFactory; f; f = f->GetNext())
        f->Query(after);
    EXPECT_EQ(ctrltest::encode([&] {
                  LGCP::Message m;
                  m.set_pdu().select_signal().select_query(before);
                  return m;
              }()),
              ctrltest::encode([&] {
                  LGCP::Message m;
                  m.set_pdu().select_signal().select_query(after);
                  return m;
              }()));
}

// ---------------------------------------------------------------- connections

TEST_F(TrunkSlotsTest, AnE1AndABriSlotAreSwitchedBothWaysAndApart)
{
    CreateTrunk(100, 1, 5); // channel 37
    CreateBri(200, 3, 2);   // channel 14
    tdm.Take();

    // The streams are on from the create: connecting sends no stream signal.
    EXPECT_EQ(Strings{Answer(100) + ", success"}, Connect(100, 200));
    EXPECT_EQ(Strings{Answer(200) + ", success"}, Connect(200, 100));
    EXPECT_EQ((Strings{"connect 37 -> 14", "connect 14 -> 37"}), tdm.Take());
    EXPECT_EQ(At(100), At(200)->GetSource());
    EXPECT_EQ(At(200), At(100)->GetSource());

    // Disconnect on slot 200 takes down only the path it receives on, channel 14. Slot 100 still
    // receives from it.
    EXPECT_EQ(Strings{Answer(200) + ", success"}, Command(200, [](LGCP::Command::Ref c) { c.select_disconnect(); }));
    EXPECT_EQ(Strings{"disconnect 14"}, tdm.Take());
    EXPECT_EQ(nullptr, At(200)->GetSource());

    // Destroying the E1 slot takes down the path it still receives on.
    EXPECT_EQ(Strings{Answer(100) + ", success"}, Command(100, [](LGCP::Command::Ref c) { c.select_destroy(); }));
    EXPECT_EQ(Strings{"disconnect 37"}, tdm.Take());
    EXPECT_TRUE(At(200)->GetReceivers().empty());
    EXPECT_EQ(nullptr, trunks.e1[1].SlotAt(5));
}

TEST_F(TrunkSlotsTest, TheSwitchRefusingAPathIsAConnectFailAndLinksNothing)
{
    CreateTrunk(1, 0, 1);
    CreateTrunk(2, 0, 2);
    tdm.Take();
    // From here on every switch request fails, so the connect below is refused by the switch.
    tdm.fail = true;
    EXPECT_EQ(Strings{Answer(1) + ", error connectFail"}, Connect(1, 2));
    // The path was still asked for, and the slot pair stays unlinked because the switch said no.
    EXPECT_EQ(Strings{"connect 1 -> 2"}, tdm.Take());
    EXPECT_EQ(nullptr, At(2)->GetSource());
    EXPECT_TRUE(At(1)->GetReceivers().empty());
}

TEST_F(TrunkSlotsTest, ASlotIsNeverConnectedToItself)
{
    CreateTrunk(8, 2, 2);
    tdm.Take();
    // Refused before the switch is asked: no request is recorded.
    EXPECT_EQ(Strings{Answer(8) + ", error connectFail"}, Connect(8, 8));
    EXPECT_EQ(Strings{}, tdm.Take());
}

// ---------------------------------------------------------------- what trunk slots refuse

TEST_F(TrunkSlotsTest, ActivateDeactivateUserDataAndIoctlAreUnsupported)
{
    CreateBri(9, 0, 1);
    std::vector<std::function<void(LGCP::Command::Ref)>> const commands = {
        [](LGCP::Command::Ref c) { c.select_activate().select_empty(); },
        [](LGCP::Command::Ref c) { c.select_deactivate(); },
        [](LGCP::Command::Ref c) { c.select_userData(); },
        [](LGCP::Command::Ref c) { c.select_ioctl().select_deactivateRecord(); },
    };
    // Each of the four commands is refused on its own, and the slot is still there afterwards.
    for (auto const& build : commands)
        EXPECT_EQ(Strings{Answer(9) + ", error unsupported"}, Command(9, build));
    EXPECT_NE(nullptr, At(9));
}

// ---------------------------------------------------------------- controller loss

TEST_F(TrunkSlotsTest, LosingTheControllerFreesEveryTimeslot)
{
    // All 32 timeslots of E1 trunk 3 (channels 96 to 127) and all 4 channels of BRI port 7
    // (channels 28 to 31) are filled, 36 slots in all.
    for (unsigned ts = 0; ts < TrunkFactory::timeslots; ++ts)
        CreateTrunk(static_cast<int>(ts), 3, ts);
    for (unsigned ch = 0; ch < TrunkBRIFactory::channels; ++ch)
        CreateBri(static_cast<int>(500 + ch), 7, ch);
    // Each of the two slots receives from the other, so both have a receive path to take down.
    Connect(0, 500);
    Connect(500, 0);
    EXPECT_EQ(36u, Slots::instance()->Count());
    tdm.Take();

    // Losing the controller destroys every slot, and with them every timeslot entry and receive
    // path.
    server.OnDisconnect();
    EXPECT_EQ(0u, Slots::instance()->Count());
    for (unsigned ts = 0; ts < TrunkFactory::timeslots; ++ts)
        EXPECT_EQ(nullptr, trunks.e1[3].SlotAt(ts));
    for (unsigned ch = 0; ch < TrunkBRIFactory::channels; ++ch)
        EXPECT_EQ(nullptr, trunks.bri[7].SlotAt(ch));
    Strings calls = tdm.Take();
    // Sorted because the order in which the slots are destroyed is not part of the check. 96 is
    // slot 0's receive channel and 28 is slot 500's.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ((Strings{"disconnect 28", "disconnect 96"}), calls);
}

} // namespace
