// The server program on the simulated board, driven as a controller drives it: E1 and BRI slots
// created, queried, switched both ways, disconnected and destroyed, every slot command on a
// number that holds nothing, a trunk slot evicting an older one, and the controller lost with
// slots connected. The TDM paths are read from the simulated switch through the board's control
// socket.

#include "tests/app/slot_e2e.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::BoardClient;
using e2e::ControllerClient;
using e2e::ServerProcess;

class SlotsE2E : public SlotE2E {
protected:
    // A create and the two stream reports that follow it.
    void Create(ControllerClient& c, int slot, Build const& build, int channel)
    {
        std::string const answer = c.Command(build, slot);
        ASSERT_NE(std::string::npos, answer.find("slot " + std::to_string(slot) + ", success")) << answer;
        std::string const ch = std::to_string(channel);
        std::string const tag = "no seq, slot " + std::to_string(slot) + ", signal ";
        EXPECT_EQ(tag + "transmitter active " + ch, NextSignal(c));
        EXPECT_EQ(tag + "receiver active " + ch, NextSignal(c));
    }

    // The switch's outputs that are not off, below the shared buses (which start disabled).
    std::vector<std::string> DrivenTrunkOutputs()
    {
        BoardClient::Answer const a = board.Command("inspect /dev/hal");
        EXPECT_TRUE(a.ok && a.complete) << BoardClient::Text(a);
        std::vector<std::string> driven;
        for (std::string const& line : a.lines) {
            if (line.compare(0, 7, "output ") != 0)
                continue;
            if (std::stol(line.substr(7)) < 8192)
                driven.push_back(line);
        }
        return driven;
    }

    static std::string Answer(int seq, int slot, std::string const& what)
    {
        return "seq " + std::to_string(seq) + ", slot " + std::to_string(slot) + ", " + what;
    }
};

TEST_F(SlotsE2E, AnE1AndABriSlotAreCreatedQueriedSwitchedBothWaysAndDestroyed)
{
    // E1 trunk 1 timeslot 5 is switch channel 37; BRI port 3 channel 2 is channel 14.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 1, createTrunk(1, 5), 37));
    ASSERT_NO_FATAL_FAILURE(Create(controller, 2, createBri(3, 2), 14));
    EXPECT_EQ("off", Output(14));
    EXPECT_EQ("off", Output(37));

    // The resource report follows the query's answer, without a slot.
    EXPECT_EQ("seq 3, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_query(); }));
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    EXPECT_EQ("no seq, no slot, signal query", describe(report));
    EXPECT_TRUE(static_cast<bool>(report.get_pdu().get_signal().get_query().get_mux()));

    EXPECT_EQ(Answer(4, 1, "success"), controller.Command(connectTo(2), 1));
    EXPECT_EQ("source 37", Output(14));
    EXPECT_EQ("off", Output(37));
    EXPECT_EQ(Answer(5, 2, "success"), controller.Command(connectTo(1), 2));
    EXPECT_EQ("source 14", Output(37));
    EXPECT_EQ("source 37", Output(14));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mux: slot 01:trunk [37] -> 02:trunkBRI [14]"));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mux: slot 02:trunkBRI [14] -> 01:trunk [37]"));
    // Connecting again changes nothing.
    EXPECT_EQ(Answer(6, 1, "success"), controller.Command(connectTo(2), 1));
    EXPECT_EQ("source 37", Output(14));

    // The BRI slot stops hearing the E1 slot: its output carries the idle byte.
    EXPECT_EQ(Answer(7, 2, "success"), controller.Command(disconnect, 2));
    EXPECT_EQ("constant 0xD5", Output(14));
    EXPECT_EQ("source 14", Output(37));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mux: disconnect slot 02:trunkBRI [14]"));
    // A slot without a source is disconnected all the same.
    EXPECT_EQ(Answer(8, 2, "success"), controller.Command(disconnect, 2));

    // The E1 slot goes, and the path it received on with it.
    EXPECT_EQ(Answer(9, 1, "success"), controller.Command(destroy, 1));
    EXPECT_EQ("constant 0xD5", Output(37));
    EXPECT_EQ(Answer(10, 2, "success"), controller.Command(destroy, 2));
    EXPECT_EQ(Answer(11, 1, "error slotNotExists"), controller.Command(destroy, 1));
    EXPECT_EQ(Answer(12, 2, "error slotNotExists"), controller.Command(connectTo(1), 2));

    // Destroying sent no stream report.
    EXPECT_EQ("seq 13, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    EXPECT_TRUE(controller.Signals().empty()) << describe(controller.Signals().front());
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(SlotsE2E, TheResourceReportGoesToTheControllerOnSighup)
{
    // The server has taken the controller once it answers it.
    EXPECT_EQ("seq 1, no slot, success", controller.Command([](LGCP::Command::Ref c) { c.select_ping(); }));
    launcher.server.Signal(SIGHUP);
    LGCP::Message report;
    ASSERT_TRUE(controller.WaitSignal(report));
    EXPECT_EQ("no seq, no slot, signal query", describe(report));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "update hardware resources"));
    EXPECT_TRUE(launcher.Stop());
}

struct EmptyCase {
    char const* name;
    Build build;
    char const* answer;
};

TEST_F(SlotsE2E, EveryCommandOnANumberThatHoldsNoSlot)
{
    // Slot 7 exists, so that a connect between it and an empty number is refused for the
    // empty one, whichever side it is.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 7, createTrunk(0, 3), 3));
    std::vector<EmptyCase> const cases = {
        {"connect to an existing slot", connectTo(7), "error slotNotExists"},
        {"connect to another empty number", connectTo(20), "error slotNotExists"},
        {"disconnect", disconnect, "error slotNotExists"},
        {"destroy", destroy, "error slotNotExists"},
        {"activate", [](LGCP::Command::Ref c) { c.select_activate().select_empty(); }, "error slotNotExists"},
        {"deactivate", [](LGCP::Command::Ref c) { c.select_deactivate(); }, "error slotNotExists"},
        {"userData", [](LGCP::Command::Ref c) { c.select_userData(); }, "error slotNotExists"},
        {"ioctl", [](LGCP::Command::Ref c) { c.select_ioctl().select_deactivateRecord(); }, "error slotNotExists"},
        {"query with a slot", [](LGCP::Command::Ref c) { c.select_query(); }, "error unexpectedMsgType"},
        {"create that no factory takes", [](LGCP::Command::Ref c) { c.select_create().select_spi_tdm(); },
         "error insufficientResources"},
        {"create for E1 trunk 4", createTrunk(4, 1), "error insufficientResources"},
        {"create for BRI port 8", createBri(8, 0), "error insufficientResources"},
        {"create for BRI channel 4", createBri(0, 4), "error insufficientResources"},
    };
    for (EmptyCase const& c : cases) {
        std::string const answer = controller.Command(c.build, 1000);
        EXPECT_NE(std::string::npos, answer.find(", slot 1000, " + std::string(c.answer))) << c.name << ": " << answer;
    }
    // ... and from the existing slot to an empty number.
    std::string const answer = controller.Command(connectTo(1000), 7);
    EXPECT_NE(std::string::npos, answer.find(", slot 7, error slotNotExists")) << answer;
    EXPECT_EQ("off", Output(3));

    // Slot 7 is untouched, and a trunk slot refuses what it cannot do.
    for (size_t i = 4; i < 8; ++i) {
        std::string const a = controller.Command(cases[i].build, 7);
        EXPECT_NE(std::string::npos, a.find(", slot 7, error unsupported")) << cases[i].name << ": " << a;
    }
    // Without a slot number only query is a slot table command: nobody takes the others.
    for (size_t i : {0u, 2u, 3u, 4u, 9u}) {
        std::string const a = controller.Command(cases[i].build);
        EXPECT_NE(std::string::npos, a.find(", no slot, error unexpectedMsgType")) << cases[i].name << ": " << a;
    }
    std::string const noSlot = controller.Command(createTrunk(0, 3));
    EXPECT_NE(std::string::npos, noSlot.find(", no slot, error unexpectedMsgType")) << noSlot;
    // A slot connected to itself is refused and switches nothing.
    std::string const self = controller.Command(connectTo(7), 7);
    EXPECT_NE(std::string::npos, self.find(", slot 7, error connectFail")) << self;
    EXPECT_EQ("off", Output(3));
    EXPECT_TRUE(controller.Signals().empty()) << describe(controller.Signals().front());
    EXPECT_TRUE(launcher.Stop());
}

TEST_F(SlotsE2E, ANewTrunkSlotOnATakenTimeslotEvictsTheOlderOne)
{
    // E1 trunk 2 timeslot 7 is channel 71; BRI port 0 channel 1 is channel 1.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 10, createTrunk(2, 7), 71));
    ASSERT_NO_FATAL_FAILURE(Create(controller, 11, createBri(0, 1), 1));
    EXPECT_EQ(Answer(3, 10, "success"), controller.Command(connectTo(11), 10));
    EXPECT_EQ(Answer(4, 11, "success"), controller.Command(connectTo(10), 11));
    EXPECT_EQ("source 71", Output(1));
    EXPECT_EQ("source 1", Output(71));

    // One answer for the create, and none for the slot it evicts.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 12, createTrunk(2, 7), 71));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err,
                                        "trunk-slot: two slots require the same timeslot, remove old."));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, " old slot 10:trunk"));
    // The evicted slot left both its paths first.
    EXPECT_EQ("constant 0xD5", Output(1));
    EXPECT_EQ("constant 0xD5", Output(71));
    EXPECT_EQ(Answer(6, 10, "error slotNotExists"), controller.Command(destroy, 10));

    // The new slot has the timeslot: it switches like the old one did.
    EXPECT_EQ(Answer(7, 12, "success"), controller.Command(connectTo(11), 12));
    EXPECT_EQ("source 71", Output(1));
    EXPECT_TRUE(controller.Signals().empty()) << describe(controller.Signals().front());

    // A create on the number of a live slot replaces it, and says so.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 12, createBri(5, 3), 23));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "slots: create replaces 12:trunk"));
    EXPECT_EQ("constant 0xD5", Output(1));
    // The timeslot it held is free again: taking it evicts nothing.
    ASSERT_NO_FATAL_FAILURE(Create(controller, 13, createTrunk(2, 7), 71));
    EXPECT_TRUE(launcher.Stop());
    std::string const& err = launcher.server.Text(ServerProcess::Err);
    size_t const first = err.find("trunk-slot: two slots");
    EXPECT_EQ(std::string::npos, err.find("trunk-slot: two slots", first + 1)) << err;
}

TEST_F(SlotsE2E, LosingTheControllerWithSlotsConnectedLeavesAnEmptyTableAndIdleOutputs)
{
    // Four pairs, each E1 timeslot with a BRI channel, switched both ways; and one E1 slot that
    // hears another E1 slot.
    // (BRI channels share their numbers with E1 trunk 0, so the E1 slots are on trunks 1 to 3.)
    int seq = 0;
    for (unsigned i = 0; i < 4; ++i) {
        int const e1 = static_cast<int>(100 + i), bri = static_cast<int>(200 + i);
        unsigned const trunk = i % 3 + 1;
        ASSERT_NO_FATAL_FAILURE(
            Create(controller, e1, createTrunk(trunk, 10 + i), static_cast<int>(32 * trunk + 10 + i)));
        ASSERT_NO_FATAL_FAILURE(Create(controller, bri, createBri(i, i), static_cast<int>(4 * i + i)));
        seq += 2;
        EXPECT_EQ(Answer(++seq, e1, "success"), controller.Command(connectTo(static_cast<unsigned>(bri)), e1));
        EXPECT_EQ(Answer(++seq, bri, "success"), controller.Command(connectTo(static_cast<unsigned>(e1)), bri));
    }
    ASSERT_NO_FATAL_FAILURE(Create(controller, 300, createTrunk(3, 30), 126));
    EXPECT_EQ(Answer(seq + 2, 100, "success"), controller.Command(connectTo(300), 100));
    EXPECT_EQ("source 42", Output(126));
    EXPECT_EQ(9u, DrivenTrunkOutputs().size());

    // The controller goes; the server tears every slot down, pauses for a second, and takes the
    // next controller.
    controller.Close();
    ASSERT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "control connection 127.0.0.1:"));
    ControllerClient next;
    ASSERT_TRUE(next.Connect());
    EXPECT_EQ("seq 1, no slot, success", next.Command([](LGCP::Command::Ref c) { c.select_ping(); }));

    // Every output a slot fed now carries the idle byte.
    std::vector<std::string> const driven = DrivenTrunkOutputs();
    EXPECT_EQ(9u, driven.size());
    for (std::string const& output : driven)
        EXPECT_NE(std::string::npos, output.find(" constant 0xD5")) << output;

    // Nothing is left: every number is free, and so is every timeslot.
    for (int slot : {100, 101, 102, 103, 200, 201, 202, 203, 300})
        EXPECT_NE(std::string::npos, next.Command(destroy, slot).find("error slotNotExists")) << slot;
    ASSERT_NO_FATAL_FAILURE(Create(next, 100, createTrunk(1, 10), 42));
    ASSERT_NO_FATAL_FAILURE(Create(next, 555, createBri(1, 1), 5));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("trunk-slot:"));
    EXPECT_EQ(std::string::npos, launcher.server.Text(ServerProcess::Err).find("create replaces"));
    EXPECT_TRUE(launcher.Stop());
}

} // namespace
