// Mixer input and output slots and their factory, driven through the slot table on a controller
// server of the test's own, on the simulated "/dev/mixer": the units the resource report finds
// (counts, limits, resets, units that go and come back), the driver requests of every create
// and destroy with their refusals and what a failure leaves behind, the switch paths of a
// connect, and the tone and DSP functions of the slots' timeslots with their events.

#include "tests/slots/bus_slots_support.h"

#include "slots/map.h"
#include "slots/mixer.h"

#include "asn1/printer.h"
#include "board/device_names.h"
#include "board/dsp.h"
#include "board/mixer.h"
#include "board/sim/dsp.h"
#include "board/sim/dtmf.h"
#include "board/sim/faults.h"
#include "board/sim/mixer.h"
#include "hardware/dsproc_receiver.h"
#include "hardware/tonec_receiver.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "tests/support/controller_messages.h"
#include "tests/support/mixer_commands.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace bustest;
using Board::Sim::Fault;
using Board::Sim::MixerModel;

// Each test installs a NotingMixer behind the mixer device. Before that, SetUp makes a report
// against a board without units, so the factory drops what the previous test found. Tests then
// work through Report, Create, Ioctl, Destroy and Connect on the slot table. After each step they
// compare the model's notes (request, slot and result), its Routes, the switch requests in hal,
// and the log and error streams; Take empties each of these, and Found or Messages discard earlier
// output. Tone and DSP state is read from the simulated DTMF and DSP devices by timeslot, which on
// the default unit is kFirst plus the channel. Injected or emitted events are delivered by runFor.
constexpr int kFirst = MixerModel::defaultFirstTimeslot;

// Writes dev_no, then "t" and the type only when the type is nonzero, then a slash and the number.
// For example, {0, 0, 5} gives "0/5" and {1, 2, 3} gives "1t2/3".
std::string slotText(Board::mix_slot const& s)
{
    return std::to_string(s.dev_no) + (s.type ? "t" + std::to_string(s.type) : "") + "/" + std::to_string(s.number);
}

// The mixer, noting each request as "clear 0/5 = 0", "add 0/5<3@32767 = 0",
// "remove 0/5<3 = -2", "tdm 0/5 = 16645" or "units -1 = 0" (the result, or minus the errno).
class NotingMixer : public MixerModel {
public:
    // The note text is built from the decoded record before the request goes on to MixerModel, so
    // the note ends with the base model's result: a value, or minus the errno.
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        std::string what;
        auto const* record = static_cast<std::uint8_t const*>(arg.record);
        // A route is written rx<tx. The tx slot shrinks to its number when both slots are on the
        // same unit, and only an add carries the gain: rx 0/5 from tx 0/3 at 32767 is "add
        // 0/5<3@32767".
        if (record && (word == Board::MIX_RX_ADD || word == Board::MIX_RX_REMOVE)) {
            Board::mix_route const r = Board::unpackRoute(record);
            what = std::string(word == Board::MIX_RX_ADD ? "add " : "remove ") + slotText(r.rx) + "<" +
                   (r.tx.dev_no == r.rx.dev_no ? std::to_string(r.tx.number) : slotText(r.tx)) +
                   (word == Board::MIX_RX_ADD ? "@" + std::to_string(r.gain) : "");
        } else if (record && (word == Board::MIX_RX_CLEAR || word == Board::MIX_TDM)) {
            what = std::string(word == Board::MIX_RX_CLEAR ? "clear " : "tdm ") + slotText(Board::unpackSlot(record));
        } else if (record && word == Board::MIX_UNIT_INFO) {
            // With repeating set, every enumeration request is answered with unit 0, of 8 channels
            // and 8 inputs, whatever id was asked, and the base model is skipped.
            what = "units " + std::to_string(Board::unpackUnitInfo(record).id);
            if (repeating) {
                Board::mix_unit_info info;
                info.id = 0;
                info.tdm_channel_count = 8;
                info.mixer_input_count = 8;
                std::uint8_t out[Board::mixUnitInfoSize];
                Board::pack(info, out);
                std::copy(out, out + sizeof out, static_cast<std::uint8_t*>(arg.record));
                notes.push_back(what + " = 0");
                return 0;
            }
        }
        // Any other word, or a request without a record, is noted with an empty name, for example
        // " = 0".
        long const result = MixerModel::onRequest(ch, word, arg);
        notes.push_back(what + " = " + std::to_string(result));
        return result;
    }

    Strings Take()
    {
        Strings taken;
        taken.swap(notes);
        return taken;
    }

    // Routes of a unit: "3>5@200 4>5@-20" (input>output@gain).
    std::string Routes(int id)
    {
        std::string out;
        // An unknown unit id gives an empty string. Routes are listed per output, each input with
        // its gain.
        if (Unit* u = unit(id))
            for (auto const& o : u->routes)
                for (auto const& i : o.second)
                    out += (out.empty() ? "" : " ") + std::to_string(i.first) + ">" + std::to_string(o.first) + "@" +
                           std::to_string(i.second);
        return out;
    }

    Strings notes;
    // The enumeration answers unit 0 again and again, as a broken driver might.
    bool repeating = false;
};

using namespace testsupport::mixer;

using Build = std::function<void(LGCP::Command::Ref)>;

class MixerTest : public DeviceSlotsTest {
protected:
    // Map slots are made too, because the connect tests need a shared-bus channel to join the
    // mixer slots with.
    static void SetUpTestSuite()
    {
        BusSlotsTest::SetUpTestSuite();
        MapFactory::instance();
        Mixer::MixerFactory::instance();
    }

    void SetUp() override
    {
        DeviceSlotsTest::SetUp();
        // The factory forgets the units of the test before: a board without any, reported.
        auto none = std::make_unique<NotingMixer>();
        // With unit 0 removed the model has no units, so this query retires every unit the factory
        // kept from an earlier test.
        none->removeUnit(0);
        Board::Sim::Core::instance().setModel(GetMixerDevName(), std::move(none));
        LGCP::Resources r;
        factory()->Query(r);
        // The working model keeps the base model's unit 0, which reports as 32 channels and 64
        // inputs.
        auto fresh = std::make_unique<NotingMixer>();
        mixer = fresh.get();
        Board::Sim::Core::instance().setModel(GetMixerDevName(), std::move(fresh));
        // The lines that the clean-up report printed are dropped, so every test starts with empty
        // streams.
        err->Take();
        log->Take();
    }

    static Mixer::MixerFactory* factory() { return Mixer::MixerFactory::instance(); }

    // With the DSP service fresh and the units reported: an input on channel 3 (slot 1) and an
    // output on channel 5 (slot 2) of unit 0, their answers taken.
    void InputAndOutput()
    {
        Hardware::DSProcReceiverService::instance().restart();
        Found();
        Create(1, mixerIn(0, 3));
        Create(2, mixerOut(0, 5));
        Messages();
    }

    // Gives null if the DTMF device's model is not a Board::Sim::Dtmf, so tests assert on the
    // result before using it.
    static Board::Sim::Dtmf* DtmfModel()
    {
        return dynamic_cast<Board::Sim::Dtmf*>(Board::Sim::Core::instance().device(GetDTMFDevName())->model);
    }

    // The slot's answer to playing the one digit (freq1, freq2).
    Strings PlayDigit(int slot, int freq1, int freq2)
    {
        LGCP::DualTone digit;
        digit.set_freq1(freq1);
        digit.set_freq2(freq2);
        return Ioctl(slot, [&](LGCP::IoctlParams::Ref p) { p.select_translateDTMF().set_digits().push_back(digit); });
    }

    // Gives null if the DSP device's model is not a Board::Sim::DspModel.
    static Board::Sim::DspModel* Dsp()
    {
        return dynamic_cast<Board::Sim::DspModel*>(Board::Sim::Core::instance().device(GetDSPDevName())->model);
    }

    // One event of the DSP device for a timeslot.
    static void EmitDsp(std::uint32_t timeslot, std::uint32_t id, std::uint32_t type, std::uint32_t data,
                        std::uint32_t a = 0)
    {
        Board::Dsp::EventRecord e;
        e.timeslot = timeslot;
        e.id = id;
        e.type = type;
        e.data = data;
        e.a = a;
        Dsp()->emit(e);
    }

    // The signals that came out, "<slot>: <value notation>" ("-" for none).
    Strings SignalTexts()
    {
        Strings out;
        // The tests rely on each call seeing only the messages sent since the previous one: after
        // an abort has been read, a later SignalTexts is expected to be empty.
        for (LGCP::Message const& m : Messages())
            if (m.get_pdu().signal_isSelected())
                out.push_back((m.slot_isPresent() ? std::to_string(m.get_slot().getValue()) : std::string("-")) + ": " +
                              testsupport::oneLine(ASN1::asValueNotation(m.get_pdu().get_signal().kind())));
        return out;
    }

    // The report the factory makes now: "unit/tdm_inputs/tdm_outputs/mixer_inputs/dpu.." each.
    Strings Report()
    {
        LGCP::Resources r;
        // Every call runs a fresh enumeration. As the tests below show, it can reset new units and
        // retire gone ones.
        factory()->Query(r);
        Strings units;
        for (auto const& m : r.get_mixer())
            units.push_back(std::to_string(m.get_unit().getValue()) + "/" + std::to_string(m.get_tdm_inputs().getValue()) +
                            "/" + std::to_string(m.get_tdm_outputs().getValue()) + "/" +
                            std::to_string(m.get_mixer_inputs().getValue()) + "/" +
                            std::to_string(m.get_dpu_per_mixer().getValue()) + "/" +
                            std::to_string(m.get_dpu_per_ec().getValue()) + "/" +
                            std::to_string(m.get_dpu_per_lms().getValue()));
        return units;
    }

    // Units found, their requests set aside.
    void Found()
    {
        // The report is what makes creates possible: before any report, every create is refused.
        Report();
        mixer->Take();
        hal->Take();
        err->Take();
        log->Take();
    }

    Strings Create(int slot, Build const& build) { return Command(slot, build); }

    Strings Ioctl(int slot, std::function<void(LGCP::IoctlParams::Ref)> const& build)
    {
        return Command(slot, [&](LGCP::Command::Ref c) { build(c.select_ioctl()); });
    }

    void FailRequest(Board::RequestWord word, int error, int times = 1)
    {
        FailOn(GetMixerDevName(), Fault::Request, word, error, times);
    }

    // Answer lines for the three outcomes the mixer slots give.
    std::string Success(int slot) const { return Answer(slot) + ", success"; }
    std::string Refused(int slot) const { return Answer(slot) + ", error insufficientResources"; }
    std::string Unsupported(int slot) const { return Answer(slot) + ", error unsupported"; }

    NotingMixer* mixer = nullptr;
};

// ---------------------------------------------------------------- units and the report

TEST_F(MixerTest, BeforeAnyReportEveryCreateIsRefused)
{
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 3)));
    EXPECT_EQ((Strings{Refused(2)}), Create(2, mixerIn(0, 3)));
    EXPECT_TRUE(mixer->Take().empty());
    // -1 means no unit has been counted yet.
    EXPECT_EQ(-1, factory()->tdm_channels());
    EXPECT_EQ(-1, factory()->mixer_inputs());
}

TEST_F(MixerTest, TheReportGivesEveryUnitTheSmallestCounts)
{
    // Unit 1, with 16 channels and 40 inputs, sits next to unit 0's 32 and 64, and both units are
    // reported with the smaller counts. The last three fields, 770/17/24, are the same for every
    // unit in these tests.
    ASSERT_EQ("", mixer->addUnit(1, 16, 40));
    EXPECT_EQ((Strings{"0/16/16/40/770/17/24", "1/16/16/40/770/17/24"}), Report());
    EXPECT_EQ(16, factory()->tdm_channels());
    EXPECT_EQ(40, factory()->mixer_inputs());
}

TEST_F(MixerTest, ChannelsPastTheSmallestCountAreRefusedOnEveryUnit)
{
    ASSERT_EQ("", mixer->addUnit(1, 16, 40));
    Found();
    // Channel 16 is past the smallest count of 16, so it is refused on either unit before any
    // request is made. Channel 15 is the last one accepted.
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(0, 16)));
    EXPECT_EQ((Strings{Refused(2)}), Create(2, mixerOut(1, 16)));
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_EQ((Strings{Success(3)}), Create(3, mixerIn(0, 15)));
    EXPECT_EQ((Strings{Success(4)}), Create(4, mixerIn(1, 15)));
}

TEST_F(MixerTest, ABoardWithoutUnitsReportsNone)
{
    mixer->removeUnit(0);
    EXPECT_TRUE(Report().empty());
    // The enumeration starts at id -1, and the model's negative answer ends it with no unit found.
    EXPECT_EQ((Strings{"units -1 = -2"}), mixer->Take());
    EXPECT_EQ(-1, factory()->tdm_channels());
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(0, 0)));
}

TEST_F(MixerTest, AUnitWithoutMixerInputsIsReportedWithNone)
{
    mixer->removeUnit(0);
    // A unit with zero mixer inputs is still listed.
    ASSERT_EQ("", mixer->addUnit(2, 4, 0));
    EXPECT_EQ((Strings{"2/4/4/0/770/17/24"}), Report());
}

TEST_F(MixerTest, ANewUnitIsResetWithItsOwnChannelCount)
{
    // The larger unit comes second: the smallest count then is 16, its own 32.
    mixer->removeUnit(0);
    ASSERT_EQ("", mixer->addUnit(0, 16, 40));
    ASSERT_EQ("", mixer->addUnit(1, 32, 64));
    Report();
    Strings const notes = mixer->Take();
    int clears0 = 0, clears1 = 0;
    for (std::string const& n : notes) {
        clears0 += n.rfind("clear 0/", 0) == 0;
        clears1 += n.rfind("clear 1/", 0) == 0;
    }
    // Unit 0 gets 16 clears and unit 1 gets 32, so each unit is reset over its own channel count,
    // not over the smallest.
    EXPECT_EQ(16, clears0);
    EXPECT_EQ(32, clears1);
    // The last clear of unit 1 comes just before the enumeration asks past unit 1 and gets a
    // negative answer.
    EXPECT_EQ("clear 1/31 = 0", notes[notes.size() - 2]);
    EXPECT_EQ("units 1 = -2", notes.back());
    EXPECT_EQ("mixer [0]: clear all inputs\nmixer [1]: clear all inputs\n", log->Take());
    // A unit found again is not reset again.
    Report();
    // The second report only enumerates, for -1, 0 and 1, with no clears and nothing logged.
    EXPECT_EQ((Strings{"units -1 = 0", "units 0 = 0", "units 1 = -2"}), mixer->Take());
}

TEST_F(MixerTest, AResetCountsItsFailures)
{
    // Three clears fail with EIO. The reset logs a single line with the total.
    FailRequest(Board::MIX_RX_CLEAR, EIO, 3);
    Report();
    EXPECT_EQ("mixer [0]: reset fail: 3 errors.\n", err->Take());
}

TEST_F(MixerTest, TheEnumerationStopsAtAUnitNamedTwice)
{
    mixer->repeating = true;
    EXPECT_EQ((Strings{"0/8/8/8/770/17/24"}), Report());
    Strings const notes = mixer->Take();
    // Ten notes in all: the first enumeration, eight clears of unit 0 (channels 0 to 7), then the
    // answer naming unit 0 a second time, where the enumeration stops.
    ASSERT_EQ(10u, notes.size());
    EXPECT_EQ("units -1 = 0", notes.front());
    EXPECT_EQ("clear 0/7 = 0", notes[8]);
    EXPECT_EQ("units 0 = 0", notes.back());
    EXPECT_NE(std::string::npos, err->Take().find("unit 0 named twice"));
}

TEST_F(MixerTest, AtMostAHundredUnitsAreKept)
{
    mixer->removeUnit(0);
    // 101 units are offered, and only ids 0 to 99 are kept, so unit 100 cannot be found.
    for (int id = 0; id < 101; ++id)
        ASSERT_EQ("", mixer->addUnit(id, 1, 1));
    Strings const units = Report();
    ASSERT_EQ(100u, units.size());
    EXPECT_EQ("99/1/1/1/770/17/24", units.back());
    EXPECT_EQ(nullptr, factory()->findMixer(100));
}

TEST_F(MixerTest, TheDeviceThatDoesNotOpenEndsTheEnumerationAndRetiresTheUnits)
{
    Found();
    ASSERT_NE(nullptr, factory()->findMixer(0));
    // The open fails during the enumeration, so the report is empty and unit 0 is dropped.
    FailOn(GetMixerDevName(), Fault::Open, 0, ENOENT);
    EXPECT_TRUE(Report().empty());
    EXPECT_EQ(nullptr, factory()->findMixer(0));
    // Found again: a new unit, reset.
    EXPECT_EQ((Strings{"0/32/32/64/770/17/24"}), Report());
    EXPECT_EQ("mixer [0]: clear all inputs\n", log->Take());
}

// ---------------------------------------------------------------- outputs

TEST_F(MixerTest, AnOutputWithoutInputsHasItsOwnChannelAsInput)
{
    Found();
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerOut(0, 3)));
    // The create asks for the output's timeslot, clears the output's inputs, then routes the
    // output's own channel into it at full gain 32767.
    EXPECT_EQ((Strings{"tdm 0/3 = " + std::to_string(kFirst + 3), "clear 0/3 = 0", "add 0/3<3@32767 = 0"}),
              mixer->Take());
    EXPECT_EQ("3>3@32767", mixer->Routes(0));
    Slot* out = At(1);
    ASSERT_NE(nullptr, dynamic_cast<Mixer::TdmOutput*>(out));
    EXPECT_EQ(kFirst + 3, out->GetTransmitChannel());
    // An output only transmits, so its receive channel is -1.
    EXPECT_EQ(-1, out->GetReceiveChannel());
    EXPECT_STREQ("mixer tdm output", out->GetName());
}

TEST_F(MixerTest, AnOutputSumsItsInputsWithTheirGains)
{
    Found();
    // Gains pass through as given, negatives included; 0x7fff is noted as 32767.
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerOut(0, 5, {{3, 100}, {4, -20}, {9, 0x7fff}})));
    EXPECT_EQ((Strings{"tdm 0/5 = " + std::to_string(kFirst + 5), "clear 0/5 = 0", "add 0/5<3@100 = 0",
                       "add 0/5<4@-20 = 0", "add 0/5<9@32767 = 0"}),
              mixer->Take());
    EXPECT_EQ("3>5@100 4>5@-20 9>5@32767", mixer->Routes(0));
}

TEST_F(MixerTest, AnOutputWhoseSecondInputIsRtpTakesBackTheFirst)
{
    Found();
    // The second input is an RTP one. The first route is taken back by a clear of the output, and
    // the create is refused.
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 5, {{3, 100}, {7, 1, true}})));
    EXPECT_EQ((Strings{"tdm 0/5 = " + std::to_string(kFirst + 5), "clear 0/5 = 0", "add 0/5<3@100 = 0",
                       "clear 0/5 = 0"}),
              mixer->Take());
    EXPECT_EQ("", mixer->Routes(0));
    EXPECT_EQ("mixer [0]: SetTX error: translation fail [2]\n", err->Take());
    EXPECT_EQ(nullptr, At(1));
}

TEST_F(MixerTest, AnOutputWhoseInputTheDriverRefusesTakesBackWhatItAdded)
{
    ASSERT_EQ("", mixer->addUnit(1, 32, 2));
    Found();
    // Unit 1 holds two routes at most: the third input is refused.
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(1, 0, {{1, 5}, {2, 6}, {3, 7}})));
    // The two routes added before the refusal are gone, so unit 1 has none.
    EXPECT_EQ("", mixer->Routes(1));
    EXPECT_EQ("mixer [1]: MIX_RX_ADD fail : No space left on device\n", err->Take());
    // The routes are free again for the next create.
    EXPECT_EQ((Strings{Success(2)}), Create(2, mixerOut(1, 0, {{1, 5}, {2, 6}})));
    EXPECT_EQ("1>0@5 2>0@6", mixer->Routes(1));
}

// Output parameters that the factory refuses before asking the driver anything. what names the
// case.
struct NoOutput {
    char const* what;
    int unit;
    int channel;
    bool rtp;
};

class MixerNoOutput : public MixerTest, public ::testing::WithParamInterface<NoOutput> {};

TEST_P(MixerNoOutput, IsRefusedBeforeAnyRouteIsAdded)
{
    NoOutput const& c = GetParam();
    Found();
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(c.unit, c.channel, {{1, 5}}, c.rtp)));
    // Nothing reaches the driver, not even the timeslot request.
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_EQ("", mixer->Routes(0));
}

// The cases are an RTP channel, channel -1, channel 32 (past unit 0's last channel, 31) and unit
// 4, which does not exist.
INSTANTIATE_TEST_SUITE_P(Mixer, MixerNoOutput,
                         ::testing::Values(NoOutput{"rtp_channel", 0, 3, true}, NoOutput{"negative", 0, -1, false},
                                           NoOutput{"past_the_last", 0, 32, false},
                                           NoOutput{"unknown_unit", 4, 3, false}),
                         [](::testing::TestParamInfo<NoOutput> const& info) { return std::string(info.param.what); });

TEST_F(MixerTest, AnOutputWithoutATimeslotAddsNoRoute)
{
    Found();
    FailRequest(Board::MIX_TDM, EIO);
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 3, {{1, 5}})));
    // The refused MIX_TDM is stopped before the model sees it, so nothing is noted, and no clear
    // or add follows.
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_EQ("mixer [0]: MIX_TDM dev_no=0 type=0 number=3 fail : Input/output error\n", err->Take());
}

TEST_F(MixerTest, AnOutputThatCannotBeClearedIsRefused)
{
    Found();
    FailRequest(Board::MIX_RX_CLEAR, EIO);
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 3)));
    // Only the timeslot request is noted. The failed clear refuses the create before any route is
    // added.
    EXPECT_EQ((Strings{"tdm 0/3 = " + std::to_string(kFirst + 3)}), mixer->Take());
    EXPECT_EQ("mixer [0]: MIX_RX_CLEAR dev_no=0 type=0 number=3 fail : Input/output error\n", err->Take());
}

TEST_F(MixerTest, AnOutputWhoseOwnRouteIsRefusedIsRefused)
{
    Found();
    FailRequest(Board::MIX_RX_ADD, EBUSY);
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 3)));
    EXPECT_EQ("mixer [0]: MIX_RX_ADD fail : Device or resource busy\n", err->Take());
}

TEST_F(MixerTest, DestroyingAnOutputClearsItAndSwitchesItsTimeslotOff)
{
    Found();
    Create(1, mixerOut(0, 5, {{3, 100}}));
    mixer->Take();
    hal->Take();
    log->Take();
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    // The destroy clears the output, which takes away every route it had, then asks the switch to
    // disable its timeslot.
    EXPECT_EQ((Strings{"clear 0/5 = 0"}), mixer->Take());
    EXPECT_EQ((Strings{"disable " + std::to_string(kFirst + 5)}), hal->Take());
    // find returning 0 checks that the log starts with this line.
    EXPECT_EQ(0u, log->Take().find("mixer [0]: clear tdm output 5\n"));
    EXPECT_EQ("", mixer->Routes(0));
}

// ---------------------------------------------------------------- inputs

TEST_F(MixerTest, AnInputSummedIntoAnOutputTakesOnlyItsOwnRouteAway)
{
    Found();
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerOut(0, 5, {{4, 100}})));
    // The input is summed into output 5 at full gain, next to the route 4>5 that the output was
    // made with.
    EXPECT_EQ((Strings{Success(2)}), Create(2, mixerIn(0, 3, Summator{5})));
    Slot* in = At(2);
    ASSERT_NE(nullptr, dynamic_cast<Mixer::TdmInput*>(in));
    EXPECT_EQ(5, dynamic_cast<Mixer::TdmInput*>(in)->summatorChannel());
    EXPECT_EQ(kFirst + 3, in->GetReceiveChannel());
    EXPECT_EQ(-1, in->GetTransmitChannel());
    EXPECT_STREQ("mixer tdm input", in->GetName());
    EXPECT_EQ("3>5@32767 4>5@100", mixer->Routes(0));
    mixer->Take();
    hal->Take();
    EXPECT_EQ((Strings{Success(2)}), Destroy(2));
    // Destroying the input removes only its own route 3>5, and the output keeps 4>5@100.
    EXPECT_EQ((Strings{"remove 0/5<3 = 0"}), mixer->Take());
    EXPECT_EQ((Strings{"disable " + std::to_string(kFirst + 3)}), hal->Take());
    EXPECT_EQ("4>5@100", mixer->Routes(0));
}

TEST_F(MixerTest, AnInputWithoutSummatorAddsNoRoute)
{
    Found();
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerIn(0, 3)));
    EXPECT_EQ((Strings{"tdm 0/3 = " + std::to_string(kFirst + 3)}), mixer->Take());
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    // Without a summator, the destroy asks the driver nothing.
    EXPECT_TRUE(mixer->Take().empty());
}

struct NoSummator {
    char const* what;
    Summator summator;
    char const* error;
};

class MixerNoSummator : public MixerTest, public ::testing::WithParamInterface<NoSummator> {};

TEST_P(MixerNoSummator, TheInputIsMadeWithoutAnyRoute)
{
    NoSummator const& c = GetParam();
    Found();
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerIn(0, 3, c.summator)));
    EXPECT_EQ((Strings{"tdm 0/3 = " + std::to_string(kFirst + 3)}), mixer->Take());
    EXPECT_EQ(std::string("mixer [0]: ") + c.error + "\n", err->Take());
    // -1 means the input has no summator, so its destroy removes nothing.
    EXPECT_EQ(-1, dynamic_cast<Mixer::TdmInput*>(At(1))->summatorChannel());
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    EXPECT_TRUE(mixer->Take().empty()) << "no route of its own to take away";
}

// The summator cases are an RTP one, -1, and 32, which is past unit 0's last output, 31.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerNoSummator,
    ::testing::Values(NoSummator{"rtp", {5, true}, "wrong summator coding !"},
                      NoSummator{"negative", {-1}, "summator -1 is no output of this unit"},
                      NoSummator{"past_the_last", {32}, "summator 32 is no output of this unit"}),
    [](::testing::TestParamInfo<NoSummator> const& info) { return std::string(info.param.what); });

TEST_F(MixerTest, AnInputWhoseSummatorRouteFailsIsMadeWithoutIt)
{
    ASSERT_EQ("", mixer->addUnit(1, 32, 1));
    Found();
    // The one input of unit 1 is taken by an output's route: the summator's add is refused.
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerOut(1, 5, {{3, 9}})));
    EXPECT_EQ((Strings{Success(2)}), Create(2, mixerIn(1, 4, Summator{5})));
    EXPECT_EQ("mixer [1]: MIX_RX_ADD fail : No space left on device\n", err->Take());
    EXPECT_EQ(-1, dynamic_cast<Mixer::TdmInput*>(At(2))->summatorChannel());
    mixer->Take();
    EXPECT_EQ((Strings{Success(2)}), Destroy(2));
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_EQ("3>5@9", mixer->Routes(1)) << "the output's route stays";
}

TEST_F(MixerTest, AFailedRemoveIsLogged)
{
    Found();
    Create(1, mixerIn(0, 3, Summator{5}));
    FailRequest(Board::MIX_RX_REMOVE, EIO);
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    // The destroy still succeeds. The refused remove is only logged, with both channel numbers.
    EXPECT_EQ("mixer [0]: MIX_RX_REMOVE rx.number=5 tx.number=3 fail : Input/output error\n", err->Take());
}

TEST_F(MixerTest, InputsOutsideTheUnitOrWithoutTimeslotAreRefused)
{
    Found();
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(0, 32)));
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(0, 3, std::nullopt, true)));
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(7, 3)));
    // The out-of-range channel and the unknown unit are refused without asking the driver.
    EXPECT_TRUE(mixer->Take().empty());
    FailRequest(Board::MIX_TDM, EIO);
    // With MIX_TDM failing, the summator route is never added.
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerIn(0, 3, Summator{5})));
    EXPECT_EQ("", mixer->Routes(0));
}

TEST_F(MixerTest, TheEchoModeOfAnInputSetsTheCanceller)
{
    Hardware::TonecReceiverService::restart();
    Found();
    // Builds the create step that sets the echo flags ec and es.
    auto ecm = [](bool ec, bool es) {
        return [=](LGCP::MixerInParams::Ref p) {
            p.set_ecm().set_ec(ec);
            p.ref_ecm().set_es(es);
        };
    };
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerIn(0, 1, std::nullopt, false, ecm(false, true))));
    EXPECT_EQ((Strings{Success(2)}), Create(2, mixerIn(0, 2, std::nullopt, false, ecm(false, false))));
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    ASSERT_NE(nullptr, dtmf->timeslot(kFirst + 1));
    // es alone (ec false) turns the canceller on, and both flags false leave it off.
    EXPECT_TRUE(dtmf->timeslot(kFirst + 1)->echoCanceller);
    ASSERT_NE(nullptr, dtmf->timeslot(kFirst + 2));
    EXPECT_FALSE(dtmf->timeslot(kFirst + 2)->echoCanceller);
}

// ---------------------------------------------------------------- connects

TEST_F(MixerTest, ConnectsGoThroughTheSwitchByTheTimeslots)
{
    Found();
    Create(1, mixerIn(0, 3));
    Create(2, mixerOut(0, 5, {{3, 1}}));
    // A shared-bus channel sends into the input, and hears the output.
    Create(3, [](LGCP::Command::Ref c) {
        LGCP::MapParams::Ref p = c.select_create().select_map();
        p.set_transmitter().set_bus(1);
        p.ref_transmitter().set_channel(2);
        p.set_receiver().set_bus(1);
        p.ref_receiver().set_channel(2);
    });
    Messages();
    hal->Take();
    // The map channel sends into the input, so the input's timeslot kFirst + 3 is signalled active
    // as a receiver.
    EXPECT_EQ((Strings{Signal(1, "receiver active " + std::to_string(kFirst + 3)), Success(3)}), Connect(3, 1));
    EXPECT_EQ((Strings{Signal(2, "transmitter active " + std::to_string(kFirst + 5)), Success(2)}), Connect(2, 3));
    // Each connect reaches the switch as an output then a source: the input's timeslot takes the
    // map channel, then the map channel takes the output's timeslot.
    EXPECT_EQ((Strings{"connect " + std::to_string(kFirst + 3) + " 8322", "connect 8322 " + std::to_string(kFirst + 5)}),
              hal->Take());
}

// ---------------------------------------------------------------- a unit that goes

TEST_F(MixerTest, AGoneUnitsSlotsAbortAndItsIdComesBackAsANewUnit)
{
    ASSERT_EQ("", mixer->addUnit(1, 32, 64));
    Found();
    Create(1, mixerIn(1, 3, Summator{5}));
    Create(2, mixerOut(1, 5, {{3, 1}}));
    Create(3, mixerIn(0, 3));
    Messages();
    ASSERT_TRUE(mixer->removeUnit(1));
    // Unit 1 is missing from the report, and each of its two slots sends an abort.
    EXPECT_EQ((Strings{"0/32/32/64/770/17/24"}), Report());
    EXPECT_EQ((Strings{"1: abort : 0", "2: abort : 0"}), SignalTexts());
    EXPECT_EQ(nullptr, factory()->findMixer(1));
    // A create on the gone unit is refused.
    EXPECT_EQ((Strings{Refused(4)}), Create(4, mixerIn(1, 4)));
    // The slots stay until destroyed; the unit asks the driver nothing more.
    ASSERT_EQ("", mixer->addUnit(1, 32, 64));
    EXPECT_EQ(1u, factory()->units().size()) << "until the next report";
    mixer->Take();
    log->Take();
    // The next report finds unit 1 as a new unit and resets it.
    EXPECT_EQ((Strings{"0/32/32/64/770/17/24", "1/32/32/64/770/17/24"}), Report());
    EXPECT_EQ("mixer [1]: clear all inputs\n", log->Take());
    EXPECT_EQ((Strings{Success(5)}), Create(5, mixerOut(1, 5, {{7, 2}})));
    mixer->Take();
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    EXPECT_EQ((Strings{Success(2)}), Destroy(2));
    // Destroying the old slots asks the driver nothing, so the new unit's route 7>5 stays
    // untouched.
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_EQ("7>5@2", mixer->Routes(1)) << "the new unit's routes are not the old slots'";
    EXPECT_TRUE(SignalTexts().empty());
}

TEST_F(MixerTest, AGoneUnitsSlotsLeaveTheirTimeslotToTheSlotsOfTheUnitThatComesBack)
{
    Hardware::TonecReceiverService::restart();
    Hardware::DSProcReceiverService::instance().restart();
    // Unit 1's first timeslot, so its channel 3 is timeslot 20003 in both of the unit's lives.
    constexpr int kUnitTs = 20000;
    ASSERT_EQ("", mixer->addUnit(1, 32, 64, kUnitTs));
    Found();
    Create(1, mixerIn(1, 3));
    // Turns on DTMF and VAD detection for the old slot, then starts a digit on it.
    for (auto const& on : {std::function<void(LGCP::IoctlParams::Ref)>([](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }),
                           std::function<void(LGCP::IoctlParams::Ref)>([](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); })})
        ASSERT_EQ((Strings{Success(1)}), Ioctl(1, on));
    ASSERT_EQ((Strings{Success(1)}), PlayDigit(1, 697, 1209));
    Messages();
    // The unit goes, and comes back with the same timeslots before the old slot is destroyed.
    ASSERT_TRUE(mixer->removeUnit(1));
    Report();
    EXPECT_EQ((Strings{"1: abort : 0"}), SignalTexts());
    ASSERT_EQ("", mixer->addUnit(1, 32, 64, kUnitTs));
    Report();
    ASSERT_EQ((Strings{Success(2)}), Create(2, mixerIn(1, 3)));
    EXPECT_EQ(kUnitTs + 3, At(2)->GetReceiveChannel());
    EXPECT_EQ(-1, At(1)->GetReceiveChannel()) << "the old slot has no channel any more";
    ASSERT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }));
    ASSERT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }));
    EXPECT_EQ((Strings{Unsupported(1)}), Ioctl(1, [](LGCP::IoctlParams::Ref p) { p.select_vad_disable(); }))
        << "a request of the old slot would reach the new one's timeslot";
    Messages();

    // The events of the timeslot go to the new slot, not to the older one.
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    std::string record, why;
    // A DTMF event for digit 5 at timestamp 77 on the shared timeslot.
    ASSERT_TRUE(dtmf->eventRecord(kUnitTs + 3, 5, 77, record, why)) << why;
    Board::Sim::Core::instance().inject(GetDTMFDevName(), record);
    EmitDsp(kUnitTs + 3, Dsp()->idOf(kUnitTs + 3, Board::Dsp::fnVAD), Board::Dsp::evVAD, 1, 1);
    runFor(1000);
    Strings heard = SignalTexts();
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ((Strings{"2: tonec : { timestamp 77, event dtmf : 5 }", "2: vad : { vad-rx TRUE }"}), heard)
        << "and the old slot's digits stopped with its unit";
    // The old slot's digit stopped when its unit went, so the generator is off.
    EXPECT_EQ(0, dtmf->timeslot(kUnitTs + 3)->generator.freq1);

    // Destroying the old slot leaves the timeslot as the new slot has it.
    dtmf->clearTimeline();
    hal->Take();
    mixer->Take();
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    EXPECT_TRUE(hal->Take().empty());
    EXPECT_TRUE(mixer->Take().empty());
    EXPECT_TRUE(dtmf->timeline().empty());
    // The new slot's DTMF and VAD stay on after the old slot is destroyed.
    EXPECT_TRUE(dtmf->timeslot(kUnitTs + 3)->dtmfOn);
    EXPECT_NE(0u, Dsp()->timeslot(kUnitTs + 3).enabled & Board::Dsp::fnVAD);
    EXPECT_TRUE(Dsp()->timeslot(kUnitTs + 3).toneFilters.empty());
    EXPECT_EQ((Strings{Success(2)}), Destroy(2));
    EXPECT_FALSE(dtmf->timeslot(kUnitTs + 3)->dtmfOn);
}

TEST_F(MixerTest, AGoneUnitWithoutSlotsGoesAtOnce)
{
    ASSERT_EQ("", mixer->addUnit(1, 32, 64));
    Found();
    ASSERT_NE(nullptr, factory()->findMixer(1));
    mixer->removeUnit(1);
    Report();
    // With no slots on it, unit 1 is dropped at this report, leaving only unit 0, and no abort is
    // sent.
    EXPECT_EQ(1u, factory()->units().size());
    EXPECT_TRUE(SignalTexts().empty());
}

TEST_F(MixerTest, TheQueryCommandReportsTheUnitsAfterTheAborts)
{
    Found();
    Create(1, mixerIn(0, 3));
    Messages();
    mixer->removeUnit(0);
    // A query with slot -1 sent straight to the server. The abort of slot 1 must come before the
    // query's answer.
    server.OnMessage(ctrltest::command(++seq, -1, [](LGCP::Command::Ref c) { c.select_query(); }));
    Strings const signals = SignalTexts();
    ASSERT_EQ(2u, signals.size());
    EXPECT_EQ("1: abort : 0", signals[0]);
    EXPECT_EQ(0u, signals[1].find("-: query : {")) << signals[1];
    // The answer lists no mixer unit, because unit 0 is gone.
    EXPECT_NE(std::string::npos, signals[1].find("mixer { }")) << signals[1];
}

// ---------------------------------------------------------------- ioctls

struct IoctlCase {
    char const* what;
    std::function<void(LGCP::IoctlParams::Ref)> build;
    bool input;  // answered success by an input
    bool output; // answered success by an output
};

class MixerIoctl : public MixerTest, public ::testing::WithParamInterface<IoctlCase> {};

TEST_P(MixerIoctl, AnsweredAsTheSlotKindTakesIt)
{
    IoctlCase const& c = GetParam();
    Hardware::TonecReceiverService::restart();
    InputAndOutput();
    EXPECT_EQ((Strings{c.input ? Success(1) : Unsupported(1)}), Ioctl(1, c.build)) << "input";
    EXPECT_EQ((Strings{c.output ? Success(2) : Unsupported(2)}), Ioctl(2, c.build)) << "output";
}

// Each row gives what an input (slot 1, channel 3) and an output (slot 2, channel 5) answer. Tone
// generation, for example, succeeds on an output only, and rx gain on an input only.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerIoctl,
    ::testing::Values(
        IoctlCase{"echo", [](LGCP::IoctlParams::Ref p) { p.select_echoSuppressor(true); }, true, false},
        IoctlCase{"dtmf_enable", [](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }, true, false},
        IoctlCase{"dtmf_reject_enable", [](LGCP::IoctlParams::Ref p) { p.select_dtmf_reject_enable(true); }, true,
                  false},
        IoctlCase{"dtmf_reject_disable", [](LGCP::IoctlParams::Ref p) { p.select_dtmf_reject_disable(); }, false,
                  true},
        IoctlCase{"dtmf_disable_with_nothing_playing", [](LGCP::IoctlParams::Ref p) { p.select_dtmf_disable(); },
                  false, false},
        IoctlCase{"vad_enable", [](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }, true, true},
        IoctlCase{"sd_enable", [](LGCP::IoctlParams::Ref p) { p.select_sd_enable(true); }, true, true},
        IoctlCase{"sd_params", [](LGCP::IoctlParams::Ref p) { p.select_sd_params(); }, true, true},
        IoctlCase{"iva_enable", [](LGCP::IoctlParams::Ref p) { p.select_iva_enable(false); }, true, true},
        IoctlCase{"rx_gain", [](LGCP::IoctlParams::Ref p) { p.select_rx_gain().set_gainDB(-6); }, true, false},
        IoctlCase{"tone_filter",
                  [](LGCP::IoctlParams::Ref p) {
                      auto f = p.select_tone_filter();
                      f.set_freq(2100);
                      f.set_enable(true);
                      f.set_duration_th_msec(40);
                      f.set_det_level_dB(-30);
                  },
                  true, true},
        IoctlCase{"tone_gen_enable",
                  [](LGCP::IoctlParams::Ref p) {
                      auto g = p.select_tone_gen_enable();
                      g.set_freq(425);
                      g.set_amp(1000);
                  },
                  false, true},
        IoctlCase{"tone_gen_disable", [](LGCP::IoctlParams::Ref p) { p.select_tone_gen_disable(); }, false, true},
        IoctlCase{"delays", [](LGCP::IoctlParams::Ref p) { p.select_delays().set_rx(20); }, true, true},
        IoctlCase{"activate_wait_tone", [](LGCP::IoctlParams::Ref p) { p.select_activateWaitTone(); }, false, false},
        IoctlCase{"pd_disable", [](LGCP::IoctlParams::Ref p) { p.select_pd_disable(); }, false, false},
        IoctlCase{"translate_dtmf",
                  [](LGCP::IoctlParams::Ref p) {
                      LGCP::DualTone digit;
                      digit.set_freq1(697);
                      digit.set_freq2(1209);
                      p.select_translateDTMF().set_digits().push_back(digit);
                  },
                  true, true},
        IoctlCase{"dtmf_params",
                  [](LGCP::IoctlParams::Ref p) {
                      auto d = p.select_dtmf_params();
                      d.set_threshold().set_twist(8);
                      d.ref_threshold().set_ratio(4);
                      d.ref_threshold().set_noise(2);
                      d.set_level().set_silence(100);
                  },
                  true, true},
        IoctlCase{"vad_disable", [](LGCP::IoctlParams::Ref p) { p.select_vad_disable(); }, true, true},
        IoctlCase{"vad_params_v2",
                  [](LGCP::IoctlParams::Ref p) {
                      auto v = p.select_vad_params().select_v2();
                      v.set_voice_th_msec(30);
                      v.set_silence_th_msec(300);
                      v.set_e_th_dB(-40);
                  },
                  true, true},
        IoctlCase{"vad_params_v1_refused_by_the_driver",
                  [](LGCP::IoctlParams::Ref p) { p.select_vad_params().select_v1(); }, false, false},
        IoctlCase{"sd_disable", [](LGCP::IoctlParams::Ref p) { p.select_sd_disable(); }, true, true},
        IoctlCase{"iva_params", [](LGCP::IoctlParams::Ref p) { p.select_iva_params().set_det_lvl_dB(-30); }, true,
                  false},
        IoctlCase{"mute_enable", [](LGCP::IoctlParams::Ref p) { p.select_mute_enable().set_rx(true); }, false, false},
        IoctlCase{"encoder_mode", [](LGCP::IoctlParams::Ref p) { p.select_encoder_mode(LGCP::CodecMode::alaw); },
                  false, false}),
    [](::testing::TestParamInfo<IoctlCase> const& info) { return std::string(info.param.what); });

TEST_F(MixerTest, AnOutputsToneGeneratorPlaysTheToneAsked)
{
    Hardware::TonecReceiverService::restart();
    Found();
    Create(2, mixerOut(0, 5));
    Messages();
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    EXPECT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) {
                  auto g = p.select_tone_gen_enable();
                  // 0x10000 + 425 tests that only the low 16 bits of the frequency reach the
                  // generator.
                  g.set_freq(0x10000 + 425);
                  g.set_amp(1000);
              }));
    ASSERT_NE(nullptr, dtmf->timeslot(kFirst + 5));
    Board::Sim::Dtmf::Generator const on = dtmf->timeslot(kFirst + 5)->generator;
    EXPECT_EQ(425, on.freq1) << "reduced to 16 bits";
    EXPECT_EQ(0, on.freq2);
    EXPECT_EQ(1000, on.amp1);
    EXPECT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) { p.select_tone_gen_disable(); }));
    EXPECT_EQ(0, dtmf->timeslot(kFirst + 5)->generator.freq1);
}

TEST_F(MixerTest, AToneStopsTheDigitsPlaying)
{
    Hardware::TonecReceiverService::restart();
    Found();
    Create(2, mixerOut(0, 5));
    Messages();
    LGCP::DualTone digit;
    digit.set_freq1(697);
    digit.set_freq2(1209);
    ASSERT_EQ((Strings{Success(2)}), Ioctl(2, [&](LGCP::IoctlParams::Ref p) {
                  auto digits = p.select_translateDTMF().set_digits();
                  digits.push_back(digit);
                  digits.push_back(digit);
              }));
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    // The first of the two digits is playing when the tone is asked for.
    EXPECT_EQ(697, dtmf->timeslot(kFirst + 5)->generator.freq1);
    EXPECT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) {
                  auto g = p.select_tone_gen_enable();
                  g.set_freq(425);
                  g.set_amp(1000);
              }));
    runFor(2000);
    EXPECT_EQ(425, dtmf->timeslot(kFirst + 5)->generator.freq1) << "no digit step after the tone";
    EXPECT_TRUE(SignalTexts().empty()) << "the digits never end";
}

TEST_F(MixerTest, EveryRequestOpensAndClosesTheDevice)
{
    Found();
    Create(1, mixerOut(0, 5));
    Board::Sim::Device* d = Board::Sim::Core::instance().device(GetMixerDevName());
    // After the reap, no channel of the mixer device is held, yet at least three opens happened
    // for the create's requests.
    Board::Sim::Core::instance().reap();
    EXPECT_TRUE(d->channels.empty());
    EXPECT_GE(d->opened, 3u);
    FailOn(GetMixerDevName(), Fault::Open, 0, EACCES);
    std::uint8_t record[Board::mixSlotSize] = {};
    errno = 0;
    // The open fails with EACCES, so mixer_ctl returns -1 with that errno. This uses up the single
    // open fault.
    EXPECT_EQ(-1, Mixer::mixer_ctl(Board::MIX_TDM, record));
    EXPECT_EQ(EACCES, errno);
    errno = 0;
    // This open succeeds. A null record fails the request with EFAULT, and errno still holds that
    // value after the device is closed.
    EXPECT_EQ(-1, Mixer::mixer_ctl(Board::MIX_RX_CLEAR, nullptr));
    EXPECT_EQ(EFAULT, errno) << "the request's errno, kept across the close";
}

TEST_F(MixerTest, DelaysTakeNoSelcalDelay)
{
    Hardware::DSProcReceiverService::instance().restart();
    Found();
    Create(1, mixerIn(0, 3));
    Messages();
    EXPECT_EQ((Strings{Success(1)}), Ioctl(1, [](LGCP::IoctlParams::Ref p) {
                  auto d = p.select_delays();
                  d.set_tx(30);
                  d.set_selcal(50);
              }));
    // The selcal delay is reported and set to zero, while the tx delay of 30 goes through in
    // delays[1].
    EXPECT_EQ("mixer [0]: error: selcal delay isn't supported for mixer!!! Set to zero.\n", err->Take());
    auto* dsp = Dsp();
    ASSERT_NE(nullptr, dsp);
    Board::Sim::DspModel::Timeslot const ts = dsp->timeslot(kFirst + 3);
    EXPECT_EQ(0u, ts.delays[0]);
    EXPECT_EQ(30u, ts.delays[1]);
    EXPECT_EQ(0u, ts.delays[2]);
}

// ---------------------------------------------------------------- events

TEST_F(MixerTest, DtmfIsReportedByTheInputOnly)
{
    Hardware::TonecReceiverService::restart();
    Found();
    Create(1, mixerIn(0, 3));
    Create(2, mixerOut(0, 5));
    Messages();
    ASSERT_EQ((Strings{Success(1)}), Ioctl(1, [](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }));
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    std::string record, why;
    // Digit 7 at timestamp 1234 on the input's timeslot.
    ASSERT_TRUE(dtmf->eventRecord(kFirst + 3, 7, 1234, record, why)) << why;
    Board::Sim::Core::instance().inject(GetDTMFDevName(), record);
    runFor(10);
    EXPECT_EQ((Strings{"1: tonec : { timestamp 1234, event dtmf : 7 }"}), SignalTexts());
}

TEST_F(MixerTest, AnOutputReportsTheEndOfItsDigits)
{
    Hardware::TonecReceiverService::restart();
    Found();
    Create(2, mixerOut(0, 5));
    Messages();
    ASSERT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) {
                  LGCP::DualTone tone;
                  tone.set_freq1(697);
                  tone.set_freq2(1209);
                  p.select_translateDTMF().set_digits().push_back(tone);
              }));
    // Running 1000 units lets the single digit finish, and the output then signals dtmfDone.
    runFor(1000);
    Strings const signals = SignalTexts();
    ASSERT_EQ(1u, signals.size());
    EXPECT_NE(std::string::npos, signals[0].find("2: tonec : { timestamp ")) << signals[0];
    EXPECT_NE(std::string::npos, signals[0].find("dtmfDone")) << signals[0];
}

TEST_F(MixerTest, DspEventsGoAsEachSlotKindTakesThem)
{
    InputAndOutput();
    for (int slot : {1, 2})
        ASSERT_EQ((Strings{Success(slot)}), Ioctl(slot, [](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }));
    auto* dsp = Dsp();
    ASSERT_NE(nullptr, dsp);
    // Both timeslots get a VAD event and a 2100 Hz tone-filter event. The input reports both, the
    // output only the tone.
    for (std::uint32_t ts : {kFirst + 3, kFirst + 5}) {
        EmitDsp(ts, dsp->idOf(ts, Board::Dsp::fnVAD), Board::Dsp::evVAD, 1, 1);
        EmitDsp(ts, 0, Board::Dsp::evToneFilter, 2100, 1);
    }
    runFor(10);
    EXPECT_EQ((Strings{"1: vad : { vad-rx TRUE }", "1: tonec : { timestamp 0, event tone-presence : { freq 2100, presence TRUE } }",
                       "2: tonec : { timestamp 0, event tone-presence : { freq 2100, presence TRUE } }"}),
              SignalTexts());
}

// ---------------------------------------------------------------- reports, events and teardown

TEST_F(MixerTest, AReportEmptiesTheMixerListItFills)
{
    ASSERT_EQ("", mixer->addUnit(1, 16, 40));
    LGCP::Resources r;
    LGCP::MixerResources_subtype stale;
    stale.set_unit(9);
    // A stale unit 9 goes into the list first. After two queries only units 0 and 1 remain, so
    // each query empties the list before filling it.
    r.set_mixer().push_back(stale);
    factory()->Query(r);
    factory()->Query(r);
    std::vector<int> units;
    for (auto const& m : r.get_mixer())
        units.push_back(m.get_unit().getValue());
    EXPECT_EQ((std::vector<int>{0, 1}), units);
}

TEST_F(MixerTest, AHundredUnitsStayAtTheNextReport)
{
    mixer->removeUnit(0);
    for (int id = 0; id < 100; ++id)
        ASSERT_EQ("", mixer->addUnit(id, 1, 1));
    Create(1, mixerIn(99, 0));
    ASSERT_EQ(100u, Report().size());
    Mixer::Mixer* const last = factory()->findMixer(99);
    ASSERT_NE(nullptr, last);
    log->Take();
    Messages();
    EXPECT_EQ(100u, Report().size());
    // The second report keeps the very same unit object for id 99, the hundredth unit kept.
    EXPECT_EQ(last, factory()->findMixer(99)) << "the same unit, not a new one";
    EXPECT_EQ("", log->Take()) << "no unit reset again";
    EXPECT_TRUE(SignalTexts().empty()) << "no abort";
}

TEST_F(MixerTest, UnitsThatReplaceAHundredGoneOnesAreAllFound)
{
    mixer->removeUnit(0);
    for (int id = 0; id < 100; ++id)
        ASSERT_EQ("", mixer->addUnit(id, 1, 1));
    ASSERT_EQ(100u, Report().size());
    for (int id = 0; id < 100; ++id)
        ASSERT_TRUE(mixer->removeUnit(id));
    for (int id = 200; id < 205; ++id)
        ASSERT_EQ("", mixer->addUnit(id, 4, 4));
    EXPECT_EQ((Strings{"200/4/4/4/770/17/24", "201/4/4/4/770/17/24", "202/4/4/4/770/17/24", "203/4/4/4/770/17/24",
                       "204/4/4/4/770/17/24"}),
              Report());
}

TEST_F(MixerTest, AnRtpOutputIsRefusedByItsClear)
{
    Found();
    EXPECT_EQ((Strings{Refused(1)}), Create(1, mixerOut(0, 3, {{1, 5}}, true)));
    EXPECT_TRUE(mixer->Take().empty());
    // The RTP output is refused at its clear. That goes to the log, not to the error stream, and
    // no request reaches the driver.
    EXPECT_EQ("mixer [0]: ClearTX error: translation fail\n", log->Take());
    EXPECT_EQ("", err->Take());
}

TEST_F(MixerTest, AnInputSendsNoSignalWhenItsDigitsEnd)
{
    Hardware::TonecReceiverService::restart();
    Found();
    Create(1, mixerIn(0, 3));
    Messages();
    ASSERT_EQ((Strings{Success(1)}), PlayDigit(1, 697, 1209));
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    EXPECT_EQ(697, dtmf->timeslot(kFirst + 3)->generator.freq1);
    runFor(1000);
    // After 1000 units the input's digit has ended, yet an input sends no signal for it.
    EXPECT_EQ(0, dtmf->timeslot(kFirst + 3)->generator.freq1) << "the digit has ended";
    EXPECT_TRUE(SignalTexts().empty());
}

TEST_F(MixerTest, SignalDetectionGoesToTheInputOnlyAndFlagsToBoth)
{
    InputAndOutput();
    for (int slot : {1, 2})
        ASSERT_EQ((Strings{Success(slot)}), Ioctl(slot, [](LGCP::IoctlParams::Ref p) { p.select_sd_enable(true); }));
    auto* dsp = Dsp();
    ASSERT_NE(nullptr, dsp);
    for (std::uint32_t ts : {kFirst + 3, kFirst + 5}) {
        // Each timeslot gets a signal-detection event and a flags event with bit 31 set. Only the
        // input reports sd; both report selcal in progress.
        EmitDsp(ts, dsp->idOf(ts, Board::Dsp::fnSD), Board::Dsp::evSD, 1);
        EmitDsp(ts, 0, Board::Dsp::evFlags, 1u << 31, 1u << 31);
    }
    runFor(10);
    EXPECT_EQ((Strings{"1: sd : { sd-rx TRUE }", "1: selcal : { in-progress TRUE }",
                       "2: selcal : { in-progress TRUE }"}),
              SignalTexts());
}

TEST_F(MixerTest, AnInputsGainAndToneFilterReachItsTimeslot)
{
    InputAndOutput();
    // Only the low 8 bits of the gain go: 0x3FA is -6 dB.
    EXPECT_EQ((Strings{Success(1)}),
              Ioctl(1, [](LGCP::IoctlParams::Ref p) { p.select_rx_gain().set_gainDB(0x300 + 0xFA); }));
    EXPECT_EQ((Strings{Success(2)}), Ioctl(2, [](LGCP::IoctlParams::Ref p) {
                  auto f = p.select_tone_filter();
                  f.set_freq(2100);
                  f.set_enable(true);
                  f.set_duration_th_msec(40);
                  f.set_det_level_dB(-30);
              }));
    auto* dsp = Dsp();
    ASSERT_NE(nullptr, dsp);
    EXPECT_EQ(-6, dsp->timeslot(kFirst + 3).rxGainDB);
    Board::Sim::DspModel::Timeslot const out = dsp->timeslot(kFirst + 5);
    // The output's tone filter is stored under its frequency, 2100, with the given duration
    // threshold and level.
    ASSERT_EQ(1u, out.toneFilters.count(2100));
    EXPECT_EQ(1u, out.toneFilters.at(2100).en);
    EXPECT_EQ(40u, out.toneFilters.at(2100).durThMsec);
    EXPECT_EQ(-30, out.toneFilters.at(2100).detLvlDB);
}

TEST_F(MixerTest, DestroyingASlotUndoesWhatItSwitchedOnItsTimeslot)
{
    Hardware::TonecReceiverService::restart();
    InputAndOutput();
    using Build = std::function<void(LGCP::IoctlParams::Ref)>;
    // The input turns on DTMF, rejection, IVA, VAD, rx gain, rx delay and a tone filter; the
    // output turns on IVA, VAD and tx delay.
    for (Build const& b : {Build([](LGCP::IoctlParams::Ref p) { p.select_dtmf_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_dtmf_reject_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_iva_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_rx_gain().set_gainDB(-6); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_delays().set_rx(20); }),
                           Build([](LGCP::IoctlParams::Ref p) {
                               auto f = p.select_tone_filter();
                               f.set_freq(2100);
                               f.set_enable(true);
                               f.set_duration_th_msec(40);
                               f.set_det_level_dB(-30);
                           })})
        ASSERT_EQ((Strings{Success(1)}), Ioctl(1, b));
    for (Build const& b : {Build([](LGCP::IoctlParams::Ref p) { p.select_iva_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_vad_enable(true); }),
                           Build([](LGCP::IoctlParams::Ref p) { p.select_delays().set_tx(30); })})
        ASSERT_EQ((Strings{Success(2)}), Ioctl(2, b));
    auto* dtmf = DtmfModel();
    auto* dsp = Dsp();
    ASSERT_NE(nullptr, dtmf);
    ASSERT_NE(nullptr, dsp);
    ASSERT_TRUE(dtmf->timeslot(kFirst + 3)->dtmfOn);
    ASSERT_NE(0u, dsp->timeslot(kFirst + 3).enabled);
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    EXPECT_EQ((Strings{Success(2)}), Destroy(2));
    // After both destroys, every function on both timeslots is off and every value is back to
    // zero.
    for (int ts : {kFirst + 3, kFirst + 5}) {
        Board::Sim::Dtmf::Timeslot const* tones = dtmf->timeslot(ts);
        ASSERT_NE(nullptr, tones);
        EXPECT_FALSE(tones->dtmfOn) << ts;
        EXPECT_FALSE(tones->rejection) << ts;
        EXPECT_FALSE(tones->ivaOn) << ts;
        Board::Sim::DspModel::Timeslot const d = dsp->timeslot(ts);
        EXPECT_EQ(0u, d.enabled & Board::Dsp::fnVAD) << ts;
        EXPECT_EQ(0u, d.delays[0]) << ts;
        EXPECT_EQ(0u, d.delays[1]) << ts;
        EXPECT_EQ(0, d.rxGainDB) << ts;
        EXPECT_TRUE(d.toneFilters.empty()) << ts;
    }
}

// The mixer, keeping the open flags each request came with.
class FlagsMixer : public MixerModel {
public:
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        // Keeps the channel's open flags for each request, then lets the base model answer it.
        flags.push_back(ch.flags());
        return MixerModel::onRequest(ch, word, arg);
    }

    std::vector<int> flags;
};

TEST_F(MixerTest, TheDeviceIsOpenedReadOnlyAndClosedOnExec)
{
    auto model = std::make_unique<FlagsMixer>();
    FlagsMixer* flags = model.get();
    Board::Sim::Core::instance().setModel(GetMixerDevName(), std::move(model));
    Report();
    EXPECT_EQ((Strings{Success(1)}), Create(1, mixerOut(0, 5, {{3, 1}})));
    EXPECT_EQ((Strings{Success(1)}), Destroy(1));
    // At least the report's 32 clears and 2 enumeration requests, the create's tdm, clear and add,
    // and the destroy's clear.
    ASSERT_GE(flags->flags.size(), 32u + 2u + 3u + 1u);
    for (int f : flags->flags) {
        EXPECT_EQ(O_RDONLY, f & O_ACCMODE);
        EXPECT_NE(0, f & O_CLOEXEC);
    }
}

struct DestroyWhilePlaying {
    char const* name;
    bool output;      // a mixer output, else an input summed into output 5
    bool clearFails;  // the output's clear, or the input's remove of its route, is refused
    int freq1, freq2; // the digit playing
    // The routes of unit 0 expected after the destroy.
    char const* routesAfter;
    // The error text expected after the destroy.
    char const* errorsAfter;
};

std::ostream& operator<<(std::ostream& os, DestroyWhilePlaying const& c)
{
    return os << c.name;
}

class MixerDestroyWhilePlaying : public MixerTest, public ::testing::WithParamInterface<DestroyWhilePlaying> {};

TEST_P(MixerDestroyWhilePlaying, SilencesThenStopsTheGeneratorAndSendsNoDigitEnd)
{
    DestroyWhilePlaying const& c = GetParam();
    Hardware::TonecReceiverService::restart();
    Found();
    int const slot = c.output ? 2 : 1;
    int const ts = kFirst + (c.output ? 5 : 3);
    Create(slot, c.output ? mixerOut(0, 5) : mixerIn(0, 3, Summator{5}));
    Messages();
    ASSERT_EQ((Strings{Success(slot)}), PlayDigit(slot, c.freq1, c.freq2));
    auto* dtmf = DtmfModel();
    ASSERT_NE(nullptr, dtmf);
    EXPECT_EQ(c.freq1, dtmf->timeslot(ts)->generator.freq1);
    // Emptied so that only the destroy's generator steps are compared.
    dtmf->clearTimeline();
    mixer->Take();
    err->Take();
    if (c.clearFails)
        FailRequest(c.output ? Board::MIX_RX_CLEAR : Board::MIX_RX_REMOVE, EIO);

    EXPECT_EQ((Strings{Success(slot)}), Destroy(slot));
    Strings steps;
    for (Board::Sim::Dtmf::Step const& step : dtmf->timeline())
        steps.push_back(std::to_string(step.timeslot) + " " + std::to_string(step.generator.freq1) + "/" +
                        std::to_string(step.generator.freq2) + " " + std::to_string(step.generator.amp1) + "/" +
                        std::to_string(step.generator.amp2));
    // The destroy first sets both frequencies to 1000 at zero amplitude, then switches the
    // generator off.
    EXPECT_EQ((Strings{std::to_string(ts) + " 1000/1000 0/0", std::to_string(ts) + " 0/0 0/0"}), steps);
    EXPECT_EQ(0, dtmf->timeslot(ts)->generator.freq1);
    EXPECT_EQ(c.routesAfter, mixer->Routes(0));
    EXPECT_EQ(c.errorsAfter, err->Take());
    runFor(1000);
    EXPECT_EQ(0, dtmf->timeslot(ts)->generator.freq1);
    EXPECT_TRUE(SignalTexts().empty()) << "no digit end after the destroy";
}

// A refused remove leaves the input's route 3>5, and a refused clear leaves the output's own route
// 5>5.
INSTANTIATE_TEST_SUITE_P(
    Mixer, MixerDestroyWhilePlaying,
    ::testing::Values(DestroyWhilePlaying{"input_clear_succeeds", false, false, 941, 1336, "", ""},
                      DestroyWhilePlaying{"input_clear_fails", false, true, 770, 1336, "3>5@32767",
                                          "mixer [0]: MIX_RX_REMOVE rx.number=5 tx.number=3 fail : Input/output error\n"},
                      DestroyWhilePlaying{"output_clear_succeeds", true, false, 770, 1336, "", ""},
                      // A failed clear of an output is neither checked nor logged.
                      DestroyWhilePlaying{"output_clear_fails", true, true, 852, 1477, "5>5@32767", ""}),
    [](::testing::TestParamInfo<DestroyWhilePlaying> const& info) { return std::string(info.param.name); });

TEST_F(MixerTest, AnInputDoesNotSendAndAnOutputDoesNotHear)
{
    Found();
    Create(1, mixerIn(0, 3));
    Create(2, mixerOut(0, 5));
    Create(3, [](LGCP::Command::Ref c) {
        LGCP::MapParams::Ref p = c.select_create().select_map();
        p.set_transmitter().set_bus(1);
        p.ref_transmitter().set_channel(2);
        p.set_receiver().set_bus(1);
        p.ref_receiver().set_channel(2);
    });
    Messages();
    hal->Take();
    err->Take();
    // Slot 1 is the sending side of this connect, and an input has nothing to send, so the connect
    // is refused with connectFail and an error line.
    EXPECT_EQ((Strings{Answer(1) + ", error connectFail"}), Connect(1, 3));
    EXPECT_NE(std::string::npos, err->Take().find("01:mixer tdm input don't have output stream to 03:"));
    // Here the map slot sends to the output, and an output takes no input stream, so this connect
    // is refused as well.
    Strings const toOutput = Connect(3, 2);
    ASSERT_FALSE(toOutput.empty());
    EXPECT_EQ(Answer(3) + ", error connectFail", toOutput.back());
    EXPECT_NE(std::string::npos, err->Take().find("02:mixer tdm output don't have input stream from 03:"));
    // Neither refusal reaches the switch.
    EXPECT_TRUE(hal->Take().empty());
}

} // namespace
