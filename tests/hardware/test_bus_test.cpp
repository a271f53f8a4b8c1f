// The bus test service on the simulated switch: the expected bytes are the C library's random()
// sequence after srandom(seed), checked against fixed vectors of that sequence and against the
// bytes a party on the bus sends; the channels of a run, the failure lines and answers, and the
// three modes' edge cases.

#include "hardware/bus_test.h"
#include "hardware/hw_mux.h"

#include "line_support.h"

#include "board/hal.h"
#include "board/record.h"
#include "board/sim/faults.h"
#include "board/sim/tdm_switch.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using linetest::Lines;
using Board::Sim::TdmSwitch;
namespace hal = Board::Hal;

// The three kinds of run a testBpc command can ask for.
enum class Mode { Read, Write, Disconnect };

void PrintTo(Mode mode, std::ostream* os)
{
    *os << (mode == Mode::Read ? "Read" : mode == Mode::Write ? "Write" : "Disconnect");
}

// The test runs over `length` channels from timeslot `start` of `bus`, with the expected bytes
// drawn from `seed`.
LGCP::Message testBpc(int seq, unsigned bus, int seed, Mode mode, unsigned start, unsigned length)
{
    return ctrltest::command(seq, -1, [=](LGCP::Command::Ref c) {
        auto p = c.select_testBpc();
        p.set_bus(bus);
        p.set_seed(seed);
        if (mode == Mode::Read)
            p.set_mode().select_read();
        else if (mode == Mode::Write)
            p.set_mode().select_write();
        else
            p.set_mode().select_disconnect();
        p.set_timeslot_start(start);
        p.set_timeslot_length(length);
    });
}

// Notes the switch requests: "disable 8586" (of an output that was not off), "constant 8192
// 103", "read 8192".
class NotingHal : public Board::Sim::Hal {
public:
    // Notes the switch requests as short strings before the base model acts on them. Only records
    // are read, and each word's record size is used.
    long onRequest(simtest::Channel& ch, Board::RequestWord word, simtest::RequestArg const& arg) override
    {
        bool const mux = word == hal::muxDisable || word == hal::muxConstant || word == hal::muxRead;
        if (mux && arg.isRecord && arg.record) {
            // A disable record is a channel alone; constant and read records carry a channel and a
            // value.
            Board::RecordReader r(arg.record, word == hal::muxDisable ? hal::channelRecordSize : hal::channelValueRecordSize);
            std::int32_t const first = r.i32();
            std::int32_t const second = r.i32();
            // The switch front end's refresh disables outputs that are off already, all the time.
            bool const repeated = word == hal::muxDisable && TdmSwitch::valid(first) &&
                                  tdmSwitch().output(first).kind == TdmSwitch::Output::Off;
            if (word == hal::muxDisable && !repeated)
                notes.push_back("disable " + std::to_string(first));
            else if (word == hal::muxConstant)
                notes.push_back("constant " + std::to_string(first) + " " + std::to_string(second));
            else if (word == hal::muxRead)
                notes.push_back("read " + std::to_string(first));
        }
        return Hal::onRequest(ch, word, arg);
    }
    std::vector<std::string> notes;
};

// Each test gets a fresh switch model, HwMux and HwTests. The test service is bound and connected
// in setup.
class BusTestTest : public linetest::LineTest {
protected:
    void SetUp() override
    {
        LineTest::SetUp();
        auto model = std::make_unique<NotingHal>();
        noting = model.get();
        board().setModel(hal::path, std::move(model));
        // HwMux is built after the model is installed, so it opens this NotingHal. HwTests takes a
        // reference to it, which is why TearDown resets `tests` before `mux`.
        mux = std::make_unique<HwMux>();
        tests = std::make_unique<HwTests>(*mux);
        Serve({tests.get()});
        link->Connect();
        Log();
    }
    void TearDown() override
    {
        server.reset();
        tests.reset();
        mux.reset();
        LineTest::TearDown();
    }

    // What a party on the bus sends for a read test.
    void Pattern(int firstChannel, std::uint32_t seed, std::size_t count)
    {
        std::vector<std::uint8_t> const bytes = TdmSwitch::testPattern(seed, count);
        for (std::size_t i = 0; i < count; ++i)
            noting->tdmSwitch().setLine(firstChannel + static_cast<int>(i), bytes[i]);
    }

    // The switch requests of the run only (the switch's own refresh of the bus outputs left out).
    Lines Requests(std::string const& kind)
    {
        Lines out;
        for (std::string const& n : noting->notes)
            if (n.compare(0, kind.size(), kind) == 0)
                out.push_back(n);
        return out;
    }

    NotingHal* noting = nullptr;
    std::unique_ptr<HwMux> mux;
    std::unique_ptr<HwTests> tests;
};

// The first bytes of glibc's random() after srandom(1) and srandom(12345): the far end of the
// bus computes these, so they are fixed here rather than taken from the code under test.
TEST(BusTestPattern, IsTheCLibrarysRandomSequence)
{
    // random() after srandom(1): 1804289383, 846930886, 1681692777, 1714636915, 1957747793.
    EXPECT_EQ((std::vector<std::uint8_t>{0x67, 0xC6, 0x69, 0x73, 0x51}), TdmSwitch::testPattern(1, 5));
    // srandom(0) seeds as srandom(1) does.
    EXPECT_EQ(TdmSwitch::testPattern(1, 40), TdmSwitch::testPattern(0, 40));
    ::srandom(12345);
    // The reference is the process's own random() stream, reduced to its low byte as the pattern
    // is.
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 300; ++i)
        expected.push_back(static_cast<std::uint8_t>(::random() & 0xFF));
    EXPECT_EQ(expected, TdmSwitch::testPattern(12345, 300));
}

TEST(BusTestPattern, ComputingItLeavesTheProcesssSequenceAlone)
{
    ::srandom(99);
    // The first value after srandom(99). If testPattern reseeded or drew from the shared
    // generator, the draw after it would differ.
    long const first = ::random();
    ::srandom(99);
    TdmSwitch::testPattern(7, 100);
    EXPECT_EQ(first, ::random());
}

TEST_F(BusTestTest, AReadTestPassesWhenTheBusCarriesTheSeedsBytes)
{
    // A switch channel is 8192 + 128 × bus + timeslot. Bus 2, timeslot 5 gives 8453, the first
    // read expected.
    Pattern(8192 + 128 * 2 + 5, 1, 5);
    Send(testBpc(1, 2, 1, Mode::Read, 5, 5));
    EXPECT_EQ((Lines{"seq 1, no slot, success"}), Received());
    EXPECT_EQ((Lines{"read 8453", "read 8454", "read 8455", "read 8456", "read 8457"}), Requests("read"));
    EXPECT_TRUE(Log().empty());
}

TEST_F(BusTestTest, AReadTestStopsAtTheFirstWrongByteAndNamesItsTimeslot)
{
    // Bus 4 from timeslot 10 starts at channel 8714. The third byte, timeslot 12, is set wrong.
    int const first = 8192 + 128 * 4 + 10;
    Pattern(first, 1, 5);
    noting->tdmSwitch().setLine(first + 2, 0x00); // expected 0x69
    Send(testBpc(2, 4, 1, Mode::Read, 10, 5));
    EXPECT_EQ((Lines{"seq 2, no slot, error busError"}), Received());
    // The channel in the failure line is the timeslot within the bus, not the switch channel.
    EXPECT_EQ((Lines{"err:bus 4: test failed on channel 12 expected 69  read 00 "}), Log());
    // Later channels are not read.
    EXPECT_EQ(3u, Requests("read").size());
}

TEST_F(BusTestTest, NothingOnTheBusReadsAsFF)
{
    // No pattern is set, and an undriven channel reads 0xFF, which cannot match the first expected
    // byte 0x67.
    Send(testBpc(3, 0, 1, Mode::Read, 0, 1));
    EXPECT_EQ((Lines{"seq 3, no slot, error busError"}), Received());
    EXPECT_EQ((Lines{"err:bus 0: test failed on channel 0 expected 67  read FF "}), Log());
}

// Bus 1 from timeslot 126 begins at 8446. Channel 8448 is timeslot 0 of bus 2, yet the run keeps
// counting up.
TEST_F(BusTestTest, AWriteTestWritesTheBytesAndReadsThemBack)
{
    Send(testBpc(4, 1, 1, Mode::Write, 126, 5));
    EXPECT_EQ((Lines{"seq 4, no slot, success"}), Received());
    // The run crosses into bus 2: the channel numbers simply go on.
    EXPECT_EQ((Lines{"constant 8446 103", "constant 8447 198", "constant 8448 105", "constant 8449 115",
                     "constant 8450 81"}),
              Requests("constant"));
    EXPECT_EQ(5u, Requests("read").size());
    EXPECT_EQ(0x51, noting->tdmSwitch().read(8450));
    // HwMux numbers its outputs from `busFirst`, so the switch channel is turned into its index
    // before the state is asked.
    EXPECT_EQ(HwMux::stateConstant, mux->OutputState(8450 - HwMux::busFirst));
}

TEST_F(BusTestTest, AWriteTestWhoseSecondChannelReadsBackWrongKeepsTheOthersConstants)
{
    // Channel 8192 + 384 + 41 is timeslot 41 of bus 3, the second of the run. It is stuck at 0, so
    // 0xC6 written reads back as 00.
    noting->tdmSwitch().setStuck(8192 + 128 * 3 + 41, 0x00);
    Send(testBpc(5, 3, 1, Mode::Write, 40, 4));
    EXPECT_EQ((Lines{"seq 5, no slot, error busError"}), Received());
    EXPECT_EQ((Lines{"err:bus 3: write failed on channel 41 write C6  written 00 "}), Log());
    // The run stops after the second read-back, and the constants already written, plus those
    // after it, stay on the bus.
    EXPECT_EQ(2u, Requests("read").size());
    EXPECT_EQ(0x69, noting->tdmSwitch().read(8192 + 128 * 3 + 42));
    EXPECT_EQ(0x73, noting->tdmSwitch().read(8192 + 128 * 3 + 43));
}

TEST_F(BusTestTest, ADisconnectTestSwitchesTheChannelsOff)
{
    // A write run first leaves constants on channels 8586 and 8587 (bus 3, timeslots 10 and 11).
    // The disable requests then come from outputs that were on.
    Send(testBpc(6, 3, 77, Mode::Write, 10, 2));
    Received();
    noting->notes.clear();
    Send(testBpc(7, 3, 77, Mode::Disconnect, 10, 2));
    EXPECT_EQ((Lines{"seq 7, no slot, success"}), Received());
    EXPECT_EQ((Lines{"disable 8586", "disable 8587"}), Requests("disable"));
    EXPECT_EQ(TdmSwitch::Output::Off, noting->tdmSwitch().output(8586).kind);
    EXPECT_EQ(TdmSwitch::Output::Off, noting->tdmSwitch().output(8587).kind);
}

TEST_F(BusTestTest, ANegativeSeedIsTakenAsItsUnsigned32BitValue)
{
    // The seed -1 passed as an int gives the same bytes as the pattern for 0xFFFFFFFF.
    Pattern(8192, 0xFFFFFFFFu, 3);
    Send(testBpc(8, 0, -1, Mode::Read, 0, 3));
    EXPECT_EQ((Lines{"seq 8, no slot, success"}), Received());
}

TEST_F(BusTestTest, TheLastBusRunsPastTheLastBusChannel)
{
    // Bus 15, timeslot 127 is channel 10239. Its third channel, 10241, lies past the bus range,
    // and the service still writes it.
    Send(testBpc(9, 15, 5, Mode::Write, 127, 3));
    EXPECT_EQ((Lines{"seq 9, no slot, success"}), Received());
    Lines const constants = Requests("constant");
    ASSERT_EQ(3u, constants.size());
    EXPECT_EQ(0u, constants[2].find("constant 10241 "));
}

class EmptyRunTest : public BusTestTest, public ::testing::WithParamInterface<Mode> {};

// A run of zero channels sends nothing to the switch in any mode and answers success.
TEST_P(EmptyRunTest, ALengthOfZeroTouchesNoChannelAndSucceeds)
{
    Send(testBpc(10, 6, 3, GetParam(), 20, 0));
    EXPECT_EQ((Lines{"seq 10, no slot, success"}), Received());
    EXPECT_TRUE(Requests("read").empty());
    EXPECT_TRUE(Requests("constant").empty());
    EXPECT_TRUE(Requests("disable").empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, EmptyRunTest, ::testing::Values(Mode::Read, Mode::Write, Mode::Disconnect),
                         testsupport::PrintedName());

TEST_F(BusTestTest, TheSameSeedGivesTheSameBytesEveryTime)
{
    // Two runs over the same 16 channels from seed 424242 must send identical constants, so the
    // service reseeds per run.
    Send(testBpc(11, 5, 424242, Mode::Write, 0, 16));
    Lines const first = Requests("constant");
    noting->notes.clear();
    Send(testBpc(12, 5, 424242, Mode::Write, 0, 16));
    EXPECT_EQ(first, Requests("constant"));
    EXPECT_EQ((Lines{"seq 11, no slot, success", "seq 12, no slot, success"}), Received());
}

TEST_F(BusTestTest, WithoutTheSwitchEveryReadIsFF)
{
    Board::Sim::Fault f;
    f.kind = Board::Sim::Fault::Open;
    f.path = hal::path;
    f.error = ENOENT;
    board().faults().add(f);
    // This HwMux is built while the open fault is set, so its open fails. The HwTests on it is
    // bound in place of the fixture's.
    HwMux closed;
    HwTests offline(closed);
    // The fixture's server is reset first, so that only `offline` is bound.
    server.reset();
    Serve({&offline});
    link->Connect();
    Log();
    Send(testBpc(13, 0, 1, Mode::Write, 0, 1));
    EXPECT_EQ((Lines{"seq 13, no slot, error busError"}), Received());
    Lines const log = Log();
    ASSERT_FALSE(log.empty());
    // With no switch, every read gives 0xFF, so the first write-back check fails at channel 0.
    EXPECT_EQ("err:bus 0: write failed on channel 0 write 67  written FF ", log.back());
    // The server holds a pointer to the local `offline`, so it goes before the locals are
    // destroyed.
    server.reset();
}

// The test service answers a ping with unexpectedMsgType.
TEST_F(BusTestTest, OtherCommandsAreNotTaken)
{
    Send(ctrltest::ping(14));
    EXPECT_EQ((Lines{"seq 14, no slot, error unexpectedMsgType"}), Received());
}

} // namespace
