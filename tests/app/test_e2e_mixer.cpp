// The server program on the simulated board, driven as a controller drives it: the conference
// mixer's units learned from the resource report (the query command and SIGHUP) with their
// counts, mixer inputs and outputs created, routed and switched to a trunk channel, the routes
// the simulated "/dev/mixer" holds after creates that fail, and a unit removed through the
// board's control socket whose slots report `abort` 0.

#include "tests/app/slot_e2e.h"
#include "tests/support/controller_messages.h"
#include "tests/support/mixer_commands.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using e2e::ServerProcess;

// The first timeslot of the simulated mixer's unit 0.
constexpr int kFirst = 16640;

using namespace testsupport::mixer;

class MixerE2E : public SlotE2E {
protected:
    static std::string Refused(int slot) { return "slot " + std::to_string(slot) + ", error insufficientResources"; }

    // The units of the next report that comes: "unit/tdm_inputs/tdm_outputs/mixer_inputs/dpu..";
    // the signals before it (described) go to `before`.
    std::vector<std::string> NextReport(std::vector<std::string>* before = nullptr)
    {
        for (;;) {
            LGCP::Message m;
            if (!controller.WaitSignal(m)) {
                ADD_FAILURE() << "no report";
                return {};
            }
            LGCP::Signal::ConstRef s = m.get_pdu().get_signal();
            if (!s.query_isSelected()) {
                if (before) {
                    std::string text = describe(m);
                    if (s.abort_isSelected())
                        text += " " + std::to_string(s.get_abort().getValue());
                    before->push_back(text);
                }
                continue;
            }
            EXPECT_FALSE(m.slot_isPresent());
            std::vector<std::string> units;
            for (auto const& u : s.get_query().get_mixer())
                units.push_back(std::to_string(u.get_unit().getValue()) + "/" +
                                std::to_string(u.get_tdm_inputs().getValue()) + "/" +
                                std::to_string(u.get_tdm_outputs().getValue()) + "/" +
                                std::to_string(u.get_mixer_inputs().getValue()) + "/" +
                                std::to_string(u.get_dpu_per_mixer().getValue()) + "/" +
                                std::to_string(u.get_dpu_per_ec().getValue()) + "/" +
                                std::to_string(u.get_dpu_per_lms().getValue()));
            return units;
        }
    }

    std::vector<std::string> Query(std::vector<std::string>* before = nullptr)
    {
        std::string const answer = controller.Command(query);
        EXPECT_NE(std::string::npos, answer.find("no slot, success")) << answer;
        return NextReport(before);
    }

    // The simulated mixer's listing: unit lines and route lines.
    std::vector<std::string> Mixer()
    {
        e2e::BoardClient::Answer const a = board.Command("mixer");
        EXPECT_TRUE(a.ok) << a.status;
        return a.lines;
    }

    // The routes of a unit: "input>output@gain" each.
    std::string Routes(int unit)
    {
        std::string out;
        std::string const key = "route unit=" + std::to_string(unit) + " ";
        for (std::string const& line : Mixer()) {
            if (line.rfind(key, 0) != 0)
                continue;
            auto field = [&](char const* name) {
                std::string const k = std::string(name) + "=";
                std::size_t const at = line.find(k);
                return line.substr(at + k.size(), line.find(' ', at) - at - k.size());
            };
            out += (out.empty() ? "" : " ") + field("input") + ">" + field("output") + "@" + field("gain");
        }
        return out;
    }

    std::string UnitLine(int unit)
    {
        std::string const key = "unit " + std::to_string(unit) + " ";
        for (std::string const& line : Mixer())
            if (line.rfind(key, 0) == 0)
                return line;
        return std::string();
    }
};

TEST_F(MixerE2E, NoCreateBeforeTheFirstReportThenTheReportCarriesTheUnits)
{
    EXPECT_NE(std::string::npos, On(1, mixerOut(0, 3)).find(Refused(1)));
    EXPECT_NE(std::string::npos, On(2, mixerIn(0, 3)).find(Refused(2)));
    EXPECT_EQ((std::vector<std::string>{"0/32/32/64/770/17/24"}), Query());
    // The unit found is reset, every one of its 32 outputs.
    EXPECT_NE(std::string::npos, UnitLine(0).find(" clears=32")) << UnitLine(0);
    EXPECT_NE(std::string::npos, On(1, mixerOut(0, 3)).find(Success(1)));
}

TEST_F(MixerE2E, TwoUnitsReportTheSmallestCountsAndEachIsResetWhole)
{
    ASSERT_EQ("ok unit 1 channels=16 inputs=40 timeslots=16672..16687 routes=0 clears=0",
              board.Command("mixer add 1 16 40").status);
    ASSERT_TRUE(board.Command("mixer add 2 48 50").ok);
    EXPECT_EQ((std::vector<std::string>{"0/16/16/40/770/17/24", "1/16/16/40/770/17/24", "2/16/16/40/770/17/24"}),
              Query());
    EXPECT_NE(std::string::npos, UnitLine(0).find(" clears=32")) << UnitLine(0);
    EXPECT_NE(std::string::npos, UnitLine(1).find(" clears=16")) << UnitLine(1);
    EXPECT_NE(std::string::npos, UnitLine(2).find(" clears=48")) << UnitLine(2);
    EXPECT_NE(std::string::npos, On(1, mixerIn(2, 16)).find(Refused(1)));
    EXPECT_NE(std::string::npos, On(1, mixerIn(2, 15)).find(Success(1)));
}

TEST_F(MixerE2E, OutputsAndInputsRouteAndSwitchToATrunk)
{
    Query();
    EXPECT_NE(std::string::npos, On(1, mixerOut(0, 5, {{3, 100}, {4, -20}})).find(Success(1)));
    EXPECT_NE(std::string::npos, On(2, mixerIn(0, 3)).find(Success(2)));
    EXPECT_NE(std::string::npos, On(3, mixerIn(0, 6, Summator{5})).find(Success(3)));
    EXPECT_EQ("3>5@100 4>5@-20 6>5@32767", Routes(0));

    // A trunk channel talks into input 3 and hears output 5.
    EXPECT_NE(std::string::npos, On(4, createTrunk(0, 7)).find(Success(4)));
    EXPECT_NE(std::string::npos, On(4, connectTo(2)).find(Success(4)));
    EXPECT_NE(std::string::npos, On(1, connectTo(4)).find(Success(1)));
    EXPECT_EQ("source 7", Output(kFirst + 3));
    EXPECT_EQ("source " + std::to_string(kFirst + 5), Output(7));

    // The input takes only its own route away; the output clears the rest.
    EXPECT_NE(std::string::npos, On(3, destroy).find(Success(3)));
    EXPECT_EQ("3>5@100 4>5@-20", Routes(0));
    EXPECT_NE(std::string::npos, On(2, destroy).find(Success(2)));
    EXPECT_EQ("off", Output(kFirst + 3));
    EXPECT_NE(std::string::npos, On(1, destroy).find(Success(1)));
    EXPECT_EQ("", Routes(0));
}

TEST_F(MixerE2E, FailedCreatesLeaveNoRoute)
{
    ASSERT_TRUE(board.Command("mixer add 1 8 2").ok);
    Query();
    // The third input finds no room: the two added are taken back.
    EXPECT_NE(std::string::npos, On(1, mixerOut(1, 0, {{1, 5}, {2, 6}, {3, 7}})).find(Refused(1)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mixer [1]: MIX_RX_ADD fail : No space left on device"));
    EXPECT_EQ("", Routes(1));
    // An RTP input is no channel of the unit.
    EXPECT_NE(std::string::npos, On(1, mixerOut(0, 5, {{3, 100}, {4, 1, true}})).find(Refused(1)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mixer [0]: SetTX error: translation fail [2]"));
    // An output the units do not have.
    EXPECT_NE(std::string::npos, On(1, mixerOut(0, 8, {{3, 100}})).find(Refused(1)));
    EXPECT_EQ("", Routes(0));
    // An RTP summator: the input, without a route.
    EXPECT_NE(std::string::npos, On(2, mixerIn(0, 3, Summator{5, true})).find(Success(2)));
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "mixer [0]: wrong summator coding !"));
    EXPECT_EQ("", Routes(0));
}

TEST_F(MixerE2E, AUnitRemovedMakesItsSlotsAbortAtTheNextQuery)
{
    ASSERT_TRUE(board.Command("mixer add 1 32 64").ok);
    Query();
    EXPECT_NE(std::string::npos, On(1, mixerIn(1, 3, Summator{5})).find(Success(1)));
    EXPECT_NE(std::string::npos, On(2, mixerOut(1, 5)).find(Success(2)));
    EXPECT_NE(std::string::npos, On(3, mixerIn(0, 3)).find(Success(3)));
    ASSERT_EQ("ok removed unit 1", board.Command("mixer remove 1").status);

    std::vector<std::string> before;
    EXPECT_EQ((std::vector<std::string>{"0/32/32/64/770/17/24"}), Query(&before));
    EXPECT_EQ((std::vector<std::string>{"no seq, slot 1, signal abort 0", "no seq, slot 2, signal abort 0"}), before);
    EXPECT_NE(std::string::npos, On(4, mixerIn(1, 4)).find(Refused(4)));

    // The unit comes back as a new one; the old slots go without touching it.
    ASSERT_TRUE(board.Command("mixer add 1 32 64").ok);
    before.clear();
    EXPECT_EQ((std::vector<std::string>{"0/32/32/64/770/17/24", "1/32/32/64/770/17/24"}), Query(&before));
    EXPECT_TRUE(before.empty());
    EXPECT_NE(std::string::npos, On(4, mixerOut(1, 5, {{9, 3}})).find(Success(4)));
    EXPECT_NE(std::string::npos, On(1, destroy).find(Success(1)));
    EXPECT_NE(std::string::npos, On(2, destroy).find(Success(2)));
    EXPECT_EQ("9>5@3", Routes(1));
}

TEST_F(MixerE2E, SighupReportsTheUnitsAndTheAborts)
{
    Query();
    EXPECT_NE(std::string::npos, On(1, mixerIn(0, 3)).find(Success(1)));
    ASSERT_TRUE(board.Command("mixer remove 0").ok);
    ASSERT_TRUE(board.Command("mixer add 4 8 8").ok);
    launcher.server.Signal(SIGHUP);
    std::vector<std::string> before;
    EXPECT_EQ((std::vector<std::string>{"4/8/8/8/770/17/24"}), NextReport(&before));
    EXPECT_EQ((std::vector<std::string>{"no seq, slot 1, signal abort 0"}), before);
    EXPECT_TRUE(launcher.server.WaitFor(ServerProcess::Err, "update hardware resources") ||
                launcher.server.WaitFor(ServerProcess::Out, "update hardware resources"));
    EXPECT_NE(std::string::npos, On(1, destroy).find(Success(1)));
}

} // namespace
