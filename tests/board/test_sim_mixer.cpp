// The conference mixer "/dev/mixer": its request words and records as the board's bytes, and
// the simulated driver behind them: units and their enumeration, the TDM map, routes with
// their limits and refusals, units that come and go, and the control-socket command.

#include "sim_support.h"

#include "board/device.h"
#include "board/device_names.h"
#include "board/mixer.h"
#include "board/sim/control_socket.h"
#include "board/sim/mixer.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::MixerModel;

std::vector<std::uint8_t> bytes(std::uint8_t const* p, std::size_t n) { return std::vector<std::uint8_t>(p, p + n); }

// Pins each mixer request word to its exact 32-bit value, so any change to the header's word
// definitions fails here before a driver call ever uses the changed word.
TEST(MixerRecords, WordsAreTheBoardsWords)
{
    EXPECT_EQ(0x800C4D02u, Board::MIX_RX_CLEAR);
    EXPECT_EQ(0x801C4D03u, Board::MIX_RX_ADD);
    EXPECT_EQ(0x801C4D04u, Board::MIX_RX_REMOVE);
    EXPECT_EQ(0x800C4D06u, Board::MIX_TDM);
    EXPECT_EQ(0x80104D07u, Board::MIX_UNIT_INFO);
}

// A slot packs as three big-endian 32-bit words in the order dev_no, type, number, and a route
// packs as 28 bytes: the rx slot, then the tx slot, then the gain word.
TEST(MixerRecords, SlotAndRouteAreBigEndianWords)
{
    Board::mix_slot s;
    s.dev_no = 2;
    s.type = 0;
    s.number = 0x1F;
    std::uint8_t slot[Board::mixSlotSize];
    // Filling with 0xAA first means a byte that pack never writes shows up as 0xAA in the
    // comparison, instead of passing as a zero that happened to be there.
    std::memset(slot, 0xAA, sizeof slot);
    Board::pack(s, slot);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x1F}), bytes(slot, sizeof slot));

    Board::mix_route r;
    r.rx.dev_no = 1;
    r.rx.number = 5;
    r.tx.dev_no = 1;
    // A negative number packs as two's complement, so -1 becomes FF FF FF FF in the tx slot's
    // third word.
    r.tx.number = -1;
    r.gain = 0x7fff;
    std::uint8_t route[Board::mixRouteSize];
    std::memset(route, 0xAA, sizeof route);
    Board::pack(r, route);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5,                   // rx
                                         0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,        // tx
                                         0, 0, 0x7F, 0xFF}),                                   // gain
              bytes(route, sizeof route));
    // Unpacking the bytes just packed must give back both slots and the gain, which shows that
    // pack and unpackRoute agree on the layout.
    Board::mix_route const back = Board::unpackRoute(route);
    EXPECT_EQ(r.rx, back.rx);
    EXPECT_EQ(r.tx, back.tx);
    EXPECT_EQ(0x7fff, back.gain);
}

// A unit-info record is four big-endian words. Pack writes zeros into the third word and
// unpackUnitInfo never reads it, so only the id, channel count and input count carry data.
TEST(MixerRecords, UnitInfoSkipsItsThirdWord)
{
    // A default-constructed info packs its id as -1 (all FF bytes) and zeros elsewhere; Enumerate
    // sends exactly this record as its first request.
    Board::mix_unit_info first;
    std::uint8_t rec[Board::mixUnitInfoSize];
    std::memset(rec, 0xAA, sizeof rec);
    Board::pack(first, rec);
    EXPECT_EQ((std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              bytes(rec, sizeof rec));
    // The third word holds 9s, yet no field picks them up; the fourth word, 00 00 01 00, reads
    // back as 256 inputs.
    std::uint8_t const answer[Board::mixUnitInfoSize] = {0, 0, 0, 7, 0, 0, 0, 32, 9, 9, 9, 9, 0, 0, 1, 0};
    Board::mix_unit_info const info = Board::unpackUnitInfo(answer);
    EXPECT_EQ(7, info.id);
    EXPECT_EQ(32, info.tdm_channel_count);
    EXPECT_EQ(256, info.mixer_input_count);
}

// Reaches the mixer two ways: directly through the device's MixerModel to add, remove and read
// units, and through an open descriptor for requests exactly as the driver receives them.
class MixerModelTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // dynamic_cast gives null if the device's model is some other type, and the ASSERT_NE then
        // stops before any test dereferences model.
        model = dynamic_cast<MixerModel*>(board().device(GetMixerDevName())->model);
        ASSERT_NE(nullptr, model);
        fd = Board::open(GetMixerDevName(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        Board::close(fd);
        SimTest::TearDown();
    }

    // A request's result, or minus its errno.
    int On(Board::RequestWord word, void* record)
    {
        int const r = Board::ioctl(fd, word, record);
        // A failure comes back as -errno, so tests compare against values such as -ENODEV, while a
        // success keeps the request's own result, for example a timeslot number.
        return r < 0 ? -errno : r;
    }
    // Packs a slot for the given unit and number, with type 0 unless told otherwise, and sends it
    // with word; this serves the slot-taking words CLEAR and TDM.
    int Slot(Board::RequestWord word, int unit, int number, int type = 0)
    {
        Board::mix_slot s;
        s.dev_no = unit;
        s.type = type;
        s.number = number;
        std::uint8_t rec[Board::mixSlotSize];
        Board::pack(s, rec);
        return On(word, rec);
    }
    // Builds a route from input in to output out at gain. The input's unit is the output's unit
    // unless inUnit is non-negative, which is how a cross-unit route is made; the default gain
    // 0x7fff appears as 32767 in Routes.
    int Route(Board::RequestWord word, int unit, int out, int in, int gain = 0x7fff, int inUnit = -1)
    {
        Board::mix_route r;
        r.rx.dev_no = unit;
        r.rx.number = out;
        r.tx.dev_no = inUnit < 0 ? unit : inUnit;
        r.tx.number = in;
        r.gain = gain;
        std::uint8_t rec[Board::mixRouteSize];
        Board::pack(r, rec);
        return On(word, rec);
    }
    // Every unit the enumeration gives, "id/channels/inputs", until it fails.
    std::vector<std::string> Enumerate()
    {
        std::vector<std::string> found;
        Board::mix_unit_info info;
        // Stops after 200 requests, so an enumeration that never ends fails its expectations
        // instead of hanging the run.
        for (int i = 0; i < 200; ++i) {
            std::uint8_t rec[Board::mixUnitInfoSize];
            Board::pack(info, rec);
            // Each request carries the previous answer, starting from the default id -1, and the
            // driver overwrites rec with the next unit.
            int const r = On(Board::MIX_UNIT_INFO, rec);
            if (r < 0) {
                // ENOENT is the only expected end of the list; any other error also stops the
                // loop, but fails the test.
                EXPECT_EQ(-ENOENT, r);
                break;
            }
            info = Board::unpackUnitInfo(rec);
            found.push_back(std::to_string(info.id) + "/" + std::to_string(info.tdm_channel_count) + "/" +
                            std::to_string(info.mixer_input_count));
        }
        return found;
    }
    // Renders a unit's routes straight from the model as space-separated "input>output@gain"
    // entries, in the order of its containers; for example, 3>5@200 is input 3 feeding output 5 at
    // gain 200.
    std::string Routes(int unit)
    {
        std::string out;
        // Each routes entry is keyed by output, and its second member holds input and gain pairs.
        for (auto const& o : model->unit(unit)->routes)
            for (auto const& i : o.second)
                out += (out.empty() ? "" : " ") + std::to_string(i.first) + ">" + std::to_string(o.first) + "@" +
                       std::to_string(i.second);
        return out;
    }

    // Set in SetUp from the board's device; the fixture never deletes it.
    MixerModel* model = nullptr;
    int fd = -1;
};

// At power-on there is a single unit 0 with 32 channels and 64 inputs, and its channels sit on
// timeslots 16640 through 16671, one per channel.
TEST_F(MixerModelTest, PowerOnHasOneUnitOnItsTimeslots)
{
    EXPECT_EQ((std::vector<std::string>{"0/32/64"}), Enumerate());
    EXPECT_EQ(16640, Slot(Board::MIX_TDM, 0, 0));
    EXPECT_EQ(16671, Slot(Board::MIX_TDM, 0, 31));
}

TEST_F(MixerModelTest, EnumerationGoesByIdAndSeesUnitsComeAndGo)
{
    // addUnit returns an empty string on success and a message on refusal; with no fourth
    // argument, the model picks the base timeslot.
    EXPECT_EQ("", model->addUnit(7, 16, 8));
    EXPECT_EQ("", model->addUnit(3, 8, 4, 20000));
    EXPECT_EQ((std::vector<std::string>{"0/32/64", "3/8/4", "7/16/8"}), Enumerate());
    // When unit 7 was added only unit 0 existed, ending at 16671, so unit 7 starts at 16671 + 1 =
    // 16672.
    EXPECT_EQ(16672, Slot(Board::MIX_TDM, 7, 0)) << "after the highest unit's timeslots";
    // Unit 3 was given base 20000, so its channel 7 is on 20000 + 7 = 20007.
    EXPECT_EQ(20007, Slot(Board::MIX_TDM, 3, 7));
    // removeUnit reports whether the unit was there, so a second removal of 3 returns false.
    EXPECT_TRUE(model->removeUnit(3));
    EXPECT_FALSE(model->removeUnit(3));
    EXPECT_EQ((std::vector<std::string>{"0/32/64", "7/16/8"}), Enumerate());
    EXPECT_EQ(-ENODEV, Slot(Board::MIX_TDM, 3, 0));
}

// Each refused addUnit returns a non-empty message: a taken id, a negative id, zero channels, a
// negative input count, a range overlapping another unit, or a range running past the switch.
TEST_F(MixerModelTest, AddedUnitsAreChecked)
{
    EXPECT_NE("", model->addUnit(0, 8, 8)) << "id taken";
    EXPECT_NE("", model->addUnit(-1, 8, 8));
    EXPECT_NE("", model->addUnit(1, 0, 8));
    EXPECT_NE("", model->addUnit(1, 8, -1));
    // Eight slots from 16650 cover 16650..16657, which lies inside unit 0's 16640..16671.
    EXPECT_NE("", model->addUnit(1, 8, 8, 16650)) << "overlaps unit 0";
    EXPECT_NE("", model->addUnit(1, 8, 8, 131070)) << "past the switch";
    // Eight slots from 16632 end at 16639, one below 16640, so a range that touches another unit's
    // range is accepted.
    EXPECT_EQ("", model->addUnit(1, 8, 8, 16632)) << "just below unit 0";
}

// ADD on an existing input and output pair replaces its gain rather than adding a second route,
// and gains may be negative.
TEST_F(MixerModelTest, RoutesAreSummedClearedAndRemoved)
{
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 0, 5, 3, 100));
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 0, 5, 4, -20));
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 0, 6, 6));
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 0, 5, 3, 200)) << "a new gain for the same pair";
    EXPECT_EQ("3>5@200 4>5@-20 6>6@32767", Routes(0));
    // REMOVE matches on the pair alone; its gain of 0 is not compared with the stored -20.
    EXPECT_EQ(0, Route(Board::MIX_RX_REMOVE, 0, 5, 4, 0));
    EXPECT_EQ(-ENOENT, Route(Board::MIX_RX_REMOVE, 0, 5, 4));
    // CLEAR drops every input routed to output 5, here 3>5, and counts one in the unit's clears.
    EXPECT_EQ(0, Slot(Board::MIX_RX_CLEAR, 0, 5));
    // Clearing an output that has no routes still succeeds and still counts, which is why clears
    // ends at 2.
    EXPECT_EQ(0, Slot(Board::MIX_RX_CLEAR, 0, 5)) << "an empty output clears too";
    EXPECT_EQ("6>6@32767", Routes(0));
    EXPECT_EQ(2u, model->unit(0)->clears);
}

// Each distinct route takes one of unit 1's 2 mixer inputs, so once two routes exist a third is
// refused with ENOSPC.
TEST_F(MixerModelTest, RoutesStopAtTheUnitsInputs)
{
    ASSERT_EQ("", model->addUnit(1, 4, 2));
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 1, 0, 1));
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 1, 1, 2));
    EXPECT_EQ(-ENOSPC, Route(Board::MIX_RX_ADD, 1, 3, 3));
    // Re-adding the existing pair 1>0 only changes its gain, so it succeeds even though both
    // inputs are taken.
    EXPECT_EQ(0, Route(Board::MIX_RX_ADD, 1, 0, 1, 5)) << "changing a gain takes no input";
    EXPECT_EQ("1>0@5 2>1@32767", Routes(1));
}

// One refused request: the word, the slot or route fields it carries, and the errno expected. An
// inUnit of -1 puts the route's input on the output's unit.
struct Refusal {
    char const* what;
    Board::RequestWord word;
    int unit, out, in, type, inUnit;
    int error;
};

// Lets gtest print the case's name in failure messages instead of a byte dump of the struct.
void PrintTo(Refusal const& c, std::ostream* os)
{
    *os << c.what;
}

class MixerRefusals : public MixerModelTest, public ::testing::WithParamInterface<Refusal> {};

// Every case starts from the single route 2>1 on unit 0 and must leave it as the only route, so a
// refusal is shown to change nothing.
TEST_P(MixerRefusals, ChangeNothing)
{
    Refusal const& r = GetParam();
    ASSERT_EQ(0, Route(Board::MIX_RX_ADD, 0, 1, 2));
    int result;
    // CLEAR and TDM carry a slot record; the other words carry a route record.
    if (r.word == Board::MIX_RX_CLEAR || r.word == Board::MIX_TDM)
        result = Slot(r.word, r.unit, r.out, r.type);
    else
        result = Route(r.word, r.unit, r.out, r.in, 0x7fff, r.inUnit);
    EXPECT_EQ(-r.error, result);
    EXPECT_EQ("2>1@32767", Routes(0));
}

// Unit 0's channels run 0..31, so 32 and -1 are refused, and input or output 40 is refused even
// though the unit has 64 inputs. A slot type other than 0, an input on another unit and an unknown
// unit are refused too, and removing an absent pair gives ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerRefusals,
    ::testing::Values(Refusal{"clear_no_unit", Board::MIX_RX_CLEAR, 4, 1, 0, 0, -1, ENODEV},
                      Refusal{"clear_past_channels", Board::MIX_RX_CLEAR, 0, 32, 0, 0, -1, EINVAL},
                      Refusal{"clear_negative", Board::MIX_RX_CLEAR, 0, -1, 0, 0, -1, EINVAL},
                      Refusal{"clear_other_type", Board::MIX_RX_CLEAR, 0, 1, 0, 1, -1, EINVAL},
                      Refusal{"tdm_past_channels", Board::MIX_TDM, 0, 32, 0, 0, -1, EINVAL},
                      Refusal{"add_no_output", Board::MIX_RX_ADD, 0, -1, 3, 0, -1, EINVAL},
                      Refusal{"add_no_input", Board::MIX_RX_ADD, 0, 1, 40, 0, -1, EINVAL},
                      Refusal{"add_across_units", Board::MIX_RX_ADD, 0, 1, 3, 0, 1, EINVAL},
                      Refusal{"add_no_unit", Board::MIX_RX_ADD, 9, 1, 3, 0, -1, ENODEV},
                      Refusal{"remove_no_output", Board::MIX_RX_REMOVE, 0, 40, 2, 0, -1, EINVAL},
                      Refusal{"remove_not_there", Board::MIX_RX_REMOVE, 0, 1, 3, 0, -1, ENOENT}),
    [](::testing::TestParamInfo<Refusal> const& info) { return std::string(info.param.what); });

// An unknown word fails with ENOTTY, and a known word given no record fails with EFAULT.
TEST_F(MixerModelTest, OtherWordsAndMissingRecords)
{
    EXPECT_EQ(-ENOTTY, On(0x800C4D05u, nullptr));
    EXPECT_EQ(-EFAULT, On(Board::MIX_RX_CLEAR, nullptr));
    // ioctlValue reports failure as -1 with errno rather than through On; MIX_TDM given the value
    // 3 fails with EFAULT.
    EXPECT_EQ(-1, Board::ioctlValue(fd, Board::MIX_TDM, 3));
    EXPECT_EQ(EFAULT, errno);
}

// Removing a unit discards its routes, so a unit re-added under the same id starts with none.
TEST_F(MixerModelTest, ARemovedUnitTakesItsRoutes)
{
    ASSERT_EQ("", model->addUnit(2, 4, 4));
    ASSERT_EQ(0, Route(Board::MIX_RX_ADD, 2, 0, 1));
    ASSERT_TRUE(model->removeUnit(2));
    ASSERT_EQ("", model->addUnit(2, 4, 4));
    EXPECT_EQ("", Routes(2));
}

// The control socket's mixer commands work on the same model. The listing prints each unit and its
// routes between "ok" and a "." line, add and remove answer on a single "ok" line, and every bad
// command answers with a line starting "error ".
TEST_F(MixerModelTest, ControlSocketListsAddsAndRemovesUnits)
{
    Board::Sim::ControlSocket control(board());
    bool follow = false;
    auto run = [&](std::string const& line) { return control.execute(line, follow); };
    ASSERT_EQ(0, Route(Board::MIX_RX_ADD, 0, 5, 3, 77));
    EXPECT_EQ("ok\nunit 0 channels=32 inputs=64 timeslots=16640..16671 routes=1 clears=0\n"
              "route unit=0 output=5 input=3 gain=77\n.\n",
              run("mixer"));
    // With no timeslot given, unit 4 starts after unit 0's range at 16672 and spans its 16
    // channels, up to 16687.
    EXPECT_EQ("ok unit 4 channels=16 inputs=8 timeslots=16672..16687 routes=0 clears=0\n", run("mixer add 4 16 8"));
    // Zero inputs is accepted, unlike zero channels.
    EXPECT_EQ("ok unit 5 channels=2 inputs=0 timeslots=30000..30001 routes=0 clears=0\n",
              run("mixer add 5 2 0 30000"));
    EXPECT_EQ("ok removed unit 4\n", run("mixer remove 4"));
    EXPECT_EQ((std::vector<std::string>{"0/32/64", "5/2/0"}), Enumerate());
    // The bad lines are: removing a unit already gone, a taken id, zero channels, a non-number, a
    // timeslot past the switch, a negative id, missing arguments and an unknown subcommand. rfind
    // with position 0 checks only the prefix.
    for (char const* bad : {"mixer remove 4", "mixer add 0 8 8", "mixer add 6 0 8", "mixer add 6 8 x",
                            "mixer add 6 8 8 131071", "mixer add -1 8 8", "mixer remove", "mixer drop 1",
                            "mixer add 6 8"})
        EXPECT_EQ(0u, run(bad).rfind("error ", 0)) << bad;
    std::string const help = run("help");
    EXPECT_NE(std::string::npos, help.find("mixer add ID CHANNELS INPUTS [TIMESLOT]"));
    std::string const inspect = run("inspect /dev/mixer");
    EXPECT_NE(std::string::npos, inspect.find("model mixer\n"));
    EXPECT_NE(std::string::npos, inspect.find("unit 5 channels=2"));
}

} // namespace
