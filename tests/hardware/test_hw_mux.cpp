// The TDM switch front end on the simulated "/dev/hal": the requests and records it makes,
// the shared-bus state table and its refresh, its failures and their log lines.

#include "hardware/hw_mux.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "board/sim/hal.h"
#include "tests/board/sim_support.h"
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::Fault;
using Board::Sim::TdmSwitch;
namespace hal = Board::Hal;

// The switch model, noting every request that reaches it: "disable 8192", "connect 8200 5"
// (output, source), "constant 40 213", "read 40", each with its record's bytes in hex.
class NotingHal : public Board::Sim::Hal {
public:
    // The record size follows the request word: a disable carries a single channel, while every
    // other request carries a channel and a value. Each request is noted and then passed to the
    // base model, so the switch's state still changes.
    long onRequest(Channel& ch, Board::RequestWord word, RequestArg const& arg) override
    {
        std::string note;
        std::size_t size = word == hal::muxDisable ? hal::channelRecordSize : hal::channelValueRecordSize;
        if (arg.isRecord && arg.record) {
            Board::RecordReader r(arg.record, size);
            std::int32_t const first = r.i32();
            // Only the eight-byte channel-value record has a second integer. For a four-byte
            // disable record, second stays 0.
            std::int32_t const second = size == 8 ? r.i32() : 0;
            if (word == hal::muxDisable)
                note = "disable " + std::to_string(first);
            else if (word == hal::muxConnect)
                note = "connect " + std::to_string(first) + " " + std::to_string(second);
            else if (word == hal::muxConstant)
                note = "constant " + std::to_string(first) + " " + std::to_string(second);
            else if (word == hal::muxRead)
                note = "read " + std::to_string(first) + " " + std::to_string(second);
            // The record's bytes in order, as two hex digits each. The records show channels
            // big-endian, for example 8192 as "00 00 20 00".
            std::string hex;
            for (std::size_t i = 0; i < size; ++i) {
                char octet[4];
                std::snprintf(octet, sizeof octet, "%02X", static_cast<std::uint8_t*>(arg.record)[i]);
                hex += (i ? " " : "") + std::string(octet);
            }
            records.push_back(hex);
        }
        // A note is pushed even for a request without a record, as an empty string, so the count
        // of notes equals the count of requests.
        notes.push_back(note);
        return Hal::onRequest(ch, word, arg);
    }

    std::vector<std::string> notes;
    std::vector<std::string> records;
};

// Everything written to the log stream while it lives.
class LogCapture : public testsupport::StreamCapture {
public:
    LogCapture() : StreamCapture(std::clog) {}
};

class HwMuxTest : public SimTest {
protected:
    // Each test installs a fresh noting model at the hal path, so the notes and switch state start
    // empty.
    void SetUp() override
    {
        SimTest::SetUp();
        auto model = std::make_unique<NotingHal>();
        noting = model.get();
        board().setModel(hal::path, std::move(model));
    }
    void TearDown() override
    {
        // The switch is destroyed before the base teardown, so it closes its device while the
        // board still exists.
        mux.reset();
        SimTest::TearDown();
    }

    // A switch of its own, opened; the log and the notes start empty after it.
    HwMux& opened()
    {
        // Construction opens the device and makes 2048 disables. Clearing afterwards leaves the
        // tests only the requests they make themselves.
        mux = std::make_unique<HwMux>();
        log.clear();
        noting->notes.clear();
        noting->records.clear();
        return *mux;
    }

    std::vector<std::string>& notes() { return noting->notes; }
    TdmSwitch const& sw() { return noting->tdmSwitch(); }

    // remaining is set to times: the default of -1 keeps failing every request of that word, and 1
    // fails only the next one.
    void failRequests(Board::RequestWord word, int times = -1)
    {
        Fault f;
        f.kind = Fault::Request;
        f.path = hal::path;
        f.anyWord = false;
        f.word = word;
        f.error = EIO;
        f.remaining = times;
        board().faults().add(f);
    }

    // The disables a number of refresh steps make, as output channels.
    std::vector<int> refreshed(HwMux& m, int steps)
    {
        notes().clear();
        for (int i = 0; i < steps; ++i)
            m.OnDPC();
        std::vector<int> channels;
        for (std::string const& n : notes()) {
            EXPECT_EQ(0u, n.find("disable ")) << n;
            // substr(8) skips the eight characters of "disable ".
            channels.push_back(std::stoi(n.substr(8)));
        }
        return channels;
    }

    static bool contains(std::vector<int> const& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

    LogCapture log;
    NotingHal* noting = nullptr;
    std::unique_ptr<HwMux> mux;
};

// Construction disables each output of the shared buses, from 8192 through 10239, once and in
// ascending order. The table indexes them from 0, so OutputState(i) is channel 8192 + i.
TEST_F(HwMuxTest, OpeningDisablesEverySharedBusOutputInOrderOnce)
{
    HwMux m;
    EXPECT_EQ("hwMux: init\nhwMux: device opened\n", log.str());
    ASSERT_EQ(2048u, notes().size());
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ("disable " + std::to_string(8192 + i), notes()[static_cast<unsigned>(i)]);
    EXPECT_EQ("00 00 20 00", noting->records.front());
    EXPECT_EQ("00 00 27 FF", noting->records.back());
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(HwMux::stateDisabled, m.OutputState(i));
    EXPECT_TRUE(m.IsOpened());
    EXPECT_EQ(2048u, notes().size());
    // The device is opened exactly once, although 2048 requests went through it.
    EXPECT_EQ(1u, board().device(hal::path)->opened);
}

// instance() builds the switch on its first call. A second call returns the same object and makes
// no new requests.
TEST_F(HwMuxTest, TheProcessHasOneSwitchBuiltOnFirstUse)
{
    HwMux* first = HwMux::instance();
    EXPECT_EQ(2048u, notes().size());
    EXPECT_EQ(first, HwMux::instance());
    EXPECT_EQ(2048u, notes().size());
}

// Destroying the switch closes its channel on the device.
TEST_F(HwMuxTest, TheSwitchClosesItsDeviceWhenItGoes)
{
    {
        HwMux m;
        EXPECT_EQ(1u, board().device(hal::path)->channels.size());
    }
    EXPECT_TRUE(board().device(hal::path)->channels.empty());
}

// Connect(source, output) sends output first and then source, both in the record and in the note.
// Output 8200 lands in table index 8, which now holds the source number 5.
TEST_F(HwMuxTest, ConnectFeedsTheOutputAndRecordsTheSourceOfASharedBusOutput)
{
    HwMux& m = opened();
    EXPECT_TRUE(m.Connect(5, 8200));
    EXPECT_EQ((std::vector<std::string>{"connect 8200 5"}), notes());
    EXPECT_EQ("00 00 20 08 00 00 00 05", noting->records.back());
    EXPECT_EQ(5, m.OutputState(8));
    EXPECT_EQ(5, sw().output(8200).source);
    EXPECT_EQ("", log.str());
}

// After each connect a full sweep of 16 steps must leave 8200 alone, and the switch must keep the
// whole source number.
TEST_F(HwMuxTest, AnySourceNumberIsKeptWhole)
{
    HwMux& m = opened();
    // Cut to 16 bits, 65535 would read as "disabled" and 65534 as "constant", and the refresh
    // would switch the live path off.
    for (int source : {32768, 65534, 65535, 70000, 131071}) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(m.Connect(source, 8200));
        EXPECT_EQ(source, m.OutputState(8));
        EXPECT_FALSE(contains(refreshed(m, 16), 8200));
        EXPECT_EQ(source, sw().output(8200).source);
    }
}

// Only Connect logs a negative channel. Disconnect, Disable and Write return false silently, Read
// gives 255, and no request reaches the device.
TEST_F(HwMuxTest, ANegativeChannelIsRefusedAsSuchWhileTheDeviceIsOpen)
{
    HwMux& m = opened();
    EXPECT_FALSE(m.Connect(-1, 8200));
    EXPECT_FALSE(m.Connect(5, -1));
    EXPECT_EQ("hwMux: ERROR connect -1 -> 8200: negative channel\n"
              "hwMux: ERROR connect 5 -> -1: negative channel\n",
              log.str());
    EXPECT_EQ(HwMux::stateDisabled, m.OutputState(8));
    log.clear();
    EXPECT_FALSE(m.Disconnect(-1));
    EXPECT_FALSE(m.Disable(-1));
    EXPECT_FALSE(m.Write(-1, 0x55));
    EXPECT_EQ(255, m.Read(-1));
    EXPECT_EQ("", log.str());
    EXPECT_TRUE(notes().empty());
}

// A disconnect writes the constant 0xD5 (213) to the output. Channel 40 (0x28) lies outside the
// shared buses, so only 8200 changes in the table.
TEST_F(HwMuxTest, DisconnectSendsTheIdleByte)
{
    HwMux& m = opened();
    EXPECT_TRUE(m.Disconnect(40));
    EXPECT_TRUE(m.Disconnect(8200));
    EXPECT_EQ((std::vector<std::string>{"constant 40 213", "constant 8200 213"}), notes());
    EXPECT_EQ("00 00 00 28 00 00 00 D5", noting->records.front());
    EXPECT_EQ(HwMux::stateConstant, m.OutputState(8));
    EXPECT_EQ(0xD5, m.Read(40));
    // Channel 40 has no recorded state: the table is untouched but for 8200.
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(i == 8 ? HwMux::stateConstant : HwMux::stateDisabled, m.OutputState(i)) << i;
}

// Writing a value marks the output constant, and reading leaves that state as it was.
TEST_F(HwMuxTest, WriteAndReadGoThroughTheChannelValueRecord)
{
    HwMux& m = opened();
    EXPECT_TRUE(m.Write(8201, 0x5A));
    EXPECT_EQ("00 00 20 09 00 00 00 5A", noting->records.back());
    EXPECT_EQ(HwMux::stateConstant, m.OutputState(9));
    EXPECT_EQ(0x5A, m.Read(8201));
    // The read is preset to 255; the model answers in the same record.
    EXPECT_EQ("read 8201 255", notes().back());
    EXPECT_EQ(HwMux::stateConstant, m.OutputState(9));
    EXPECT_TRUE(m.Write(8201, 0xFF));
    EXPECT_EQ(255, m.Read(8201));
    EXPECT_EQ("", log.str());
}

// Channels outside 8192 through 10239, either as output or as source, are passed to the driver,
// but the table is never touched.
TEST_F(HwMuxTest, ChannelsBeyondTheSharedBusesGoToTheDriverUnrecorded)
{
    HwMux& m = opened();
    EXPECT_TRUE(m.Connect(5, 10300));
    EXPECT_TRUE(m.Write(10300, 1));
    EXPECT_TRUE(m.Disable(10300));
    EXPECT_TRUE(m.Connect(10300, 8191));
    EXPECT_EQ((std::vector<std::string>{"connect 10300 5", "constant 10300 1", "disable 10300", "connect 8191 10300"}),
              notes());
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(HwMux::stateDisabled, m.OutputState(i)) << i;
}

// The cursor starts at output 0, so the first step covers 8193 to 8320. The sixteenth step starts
// at 8192 + 15 × 128 + 1 = 10113 and wraps from 10239 to 8192, since 2048 / 128 = 16.
TEST_F(HwMuxTest, TheRefreshWalksTheOutputsAfterTheCursorAndWraps)
{
    HwMux& m = opened();
    std::vector<int> first = refreshed(m, 1);
    ASSERT_EQ(128u, first.size());
    EXPECT_EQ(8193, first.front());
    EXPECT_EQ(8320, first.back());
    refreshed(m, 14);
    std::vector<int> wrap = refreshed(m, 1);
    ASSERT_EQ(128u, wrap.size());
    EXPECT_EQ(8192 + 1921, wrap.front());
    EXPECT_EQ((std::vector<int>{10239, 8192}), std::vector<int>(wrap.end() - 2, wrap.end()));
    // A full sweep is sixteen steps: every output once.
    std::vector<int> sweep = refreshed(m, 16);
    std::sort(sweep.begin(), sweep.end());
    ASSERT_EQ(2048u, sweep.size());
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(8192 + i, sweep[static_cast<unsigned>(i)]);
}

// Three outputs hold a source or a constant, so a sweep disables 2048 − 3 = 2045. Once 8200 is
// disabled again, each sweep repeats its disable exactly once.
TEST_F(HwMuxTest, TheRefreshLeavesConnectedAndConstantOutputsAloneUntilDisabled)
{
    HwMux& m = opened();
    m.Connect(5, 8200);
    m.Disconnect(8201);
    m.Write(8202, 7);
    std::vector<int> sweep = refreshed(m, 16);
    EXPECT_EQ(2045u, sweep.size());
    for (int ch : {8200, 8201, 8202})
        EXPECT_FALSE(contains(sweep, ch)) << ch;
    EXPECT_EQ(5, sw().output(8200).source);
    EXPECT_TRUE(m.Disable(8200));
    for (int round = 0; round < 3; ++round) {
        std::vector<int> const again = refreshed(m, 16);
        EXPECT_EQ(1, std::count(again.begin(), again.end(), 8200)) << round;
    }
    EXPECT_EQ(TdmSwitch::Output::Off, sw().output(8200).kind);
}

// Refresh requests count in the model's repeated counter. The loop must make some in 5 seconds
// without turning off the connected output.
TEST_F(HwMuxTest, TheLoopRunsTheRefreshOnEveryPass)
{
    HwMux& m = opened();
    m.Connect(5, 8200);
    unsigned long const before = noting->counts().repeated;
    runFor(5000);
    unsigned long const made = noting->counts().repeated - before;
    EXPECT_GT(made, 0u);
    EXPECT_EQ(5, sw().output(8200).source);
    // The refresh is kept out of the trace.
    for (std::string const& line : traceWhat())
        EXPECT_EQ(std::string::npos, line.find("0x80044D03")) << line;
}

// Ten timers at 100 ms steps to 1000 ms, plus the pass that reaches 1050 ms, give 11 waits. So the
// repeated counter must grow by 11 × refreshBatch.
TEST_F(HwMuxTest, EveryPassOfTheLoopRefreshes128OutputsOnce)
{
    opened();
    // Timers every 100 ms make the passes.
    std::vector<std::unique_ptr<At>> ticks;
    for (unsigned i = 1; i <= 10; ++i) {
        ticks.push_back(std::make_unique<At>([] {}));
        ticks.back()->in(100 * i);
    }
    unsigned long const before = noting->counts().repeated;
    VirtualTime::waits.clear();
    runFor(1050);
    EXPECT_EQ(11u, VirtualTime::waits.size());
    // Every output is off, so each step of the refresh repeats 128 disables; the loop runs its
    // deferred calls twice a pass, and the refresh makes its step in one of them.
    ASSERT_FALSE(VirtualTime::waits.empty());
    EXPECT_EQ(HwMux::refreshBatch * VirtualTime::waits.size(), noting->counts().repeated - before);
}

// Every request fails with EIO, yet the table still takes each new state: 5 for 8200, disabled for
// 8201, constant for 8202. A failed read logs its preset 0xff in hex.
TEST_F(HwMuxTest, FailedRequestsAreLoggedAndTheRecordedStateStays)
{
    HwMux& m = opened();
    failRequests(hal::muxConnect);
    failRequests(hal::muxDisable);
    failRequests(hal::muxConstant);
    failRequests(hal::muxRead);
    EXPECT_FALSE(m.Connect(5, 8200));
    EXPECT_EQ(5, m.OutputState(8));
    EXPECT_FALSE(m.Disconnect(40));
    EXPECT_FALSE(m.Disable(8201));
    EXPECT_EQ(HwMux::stateDisabled, m.OutputState(9));
    EXPECT_FALSE(m.Write(8202, 0x5A));
    EXPECT_EQ(HwMux::stateConstant, m.OutputState(10));
    EXPECT_EQ(255, m.Read(8200));
    // The number base of the log stream is left as it was.
    std::clog << 26 << std::endl;
    EXPECT_EQ("hwMux: connect 5 -> 8200 failed: Input/output error\n"
              "hwMux: disconnect failed 40 : Input/output error\n"
              "hwMux: disable failed 8201 : Input/output error\n"
              "hwMux: write failed 8202 <- 0x5a : Input/output error\n"
              "hwMux: read failed 8200 -> 0xff : Input/output error\n"
              "26\n",
              log.str());
    // With each request refused, the switch model drives no output at all.
    EXPECT_EQ(0u, sw().driven());
}

// A failed read and a line carrying 0xFF both give 255; only the log line tells them apart.
TEST_F(HwMuxTest, AFailedReadGivesTheSameByteAsALineCarrying0xFF)
{
    HwMux& m = opened();
    m.Write(8200, 0xFF);
    EXPECT_EQ(255, m.Read(8200));
    EXPECT_EQ("", log.str());
    failRequests(hal::muxRead, 1);
    EXPECT_EQ(255, m.Read(8200));
    EXPECT_NE("", log.str());
}

// With the open failing, each operation tries to open again and logs its own lines, in the exact
// order pinned below, and refresh steps make no requests.
TEST_F(HwMuxTest, WhileTheDeviceCannotBeOpenedEveryOperationTriesAgain)
{
    Fault f;
    f.kind = Fault::Open;
    f.path = hal::path;
    f.error = ENODEV;
    board().faults().add(f);
    mux = std::make_unique<HwMux>();
    HwMux& m = *mux;
    std::string const cannot = "hwMux: can't open device: No such device\n";
    EXPECT_EQ("hwMux: init\n" + cannot, log.str());
    log.clear();
    EXPECT_FALSE(m.IsOpened());
    EXPECT_FALSE(m.Connect(5, 8200));
    EXPECT_FALSE(m.Disconnect(40));
    EXPECT_FALSE(m.Disable(40));
    EXPECT_FALSE(m.Write(40, 1));
    EXPECT_EQ(255, m.Read(40));
    EXPECT_EQ(cannot + cannot + "hwMux: ERROR not opened\n" + cannot + cannot + cannot + cannot, log.str());
    EXPECT_TRUE(refreshed(m, 16).empty());
    EXPECT_TRUE(notes().empty());

    // Once the fault is cleared, the next Connect opens the device, makes the 2048 disables, then
    // connects: 2049 notes in all.
    board().faults().clear();
    log.clear();
    EXPECT_TRUE(m.Connect(5, 8200));
    EXPECT_EQ("hwMux: device opened\n", log.str());
    EXPECT_EQ(2049u, notes().size());
    EXPECT_EQ("connect 8200 5", notes().back());
    // The refresh starts over after the cursor, past the output just connected.
    std::vector<int> const first = refreshed(m, 1);
    EXPECT_EQ(127u, first.size());
    EXPECT_EQ(8193, first.front());
    EXPECT_FALSE(contains(first, 8200));
}

// The name and channel given are logged as they stand.
TEST_F(HwMuxTest, AFailedDisconnectOnReleaseIsLogged)
{
    HwMux& m = opened();
    m.ReleaseDisconnectFailed("07:trunk", 5);
    EXPECT_EQ("hwMux: disconnect failed while releasing 07:trunk [5]\n", log.str());
}

} // namespace
