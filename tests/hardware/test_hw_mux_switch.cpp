// The connect rules of the slot framework driving the TDM switch front end, installed as their
// switch, down to the simulated board's switch.

#include "hardware/hw_mux_switch.h"

#include "board/hal.h"
#include "board/sim/hal.h"
#include "hardware/hw_mux.h"
#include "server/slot.h"
#include "server/slot_connect.h"
#include "tests/board/sim_support.h"
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::Fault;
using Board::Sim::TdmSwitch;
namespace hal = Board::Hal;

// A slot on fixed channels that always lets its streams run.
class ChannelSlot : public Slot {
public:
    // A receive channel of -1 stands for a slot that cannot be given a path.
    ChannelSlot(int transmit, int receive) : transmit(transmit), receive(receive) {}
    bool IOnOutputStream() override { return true; }
    bool IOnInputStream() override { return true; }
    int IGetTransmitChannel() override { return transmit; }
    int IGetReceiveChannel() override { return receive; }
    char const* GetName() const override { return "chan"; }

private:
    int transmit;
    int receive;
};

class LogCapture : public testsupport::StreamCapture {
public:
    LogCapture() : StreamCapture(std::clog) {}
};

// The process's switch stays open across the tests (the board is never reset under it); each
// test starts with no fault armed and its outputs off.
class HwMuxSwitchTest : public ::testing::Test {
protected:
    // The framework's current switch is saved and replaced with the HwMuxSwitch. Outputs 5, 40 and
    // 8201 are turned off so earlier tests leave no paths, and the log is cleared after those
    // requests.
    void SetUp() override
    {
        board().faults().clear();
        previous = TdmSwitch_::current();
        TdmSwitch_::Install(HwMuxSwitch::instance());
        HwMux::instance()->IsOpened();
        for (int ch : {5, 40, 8201})
            HwMux::instance()->Disable(ch);
        log.clear();
    }
    void TearDown() override
    {
        board().faults().clear();
        TdmSwitch_::Install(previous);
    }

    using TdmSwitch_ = ::TdmSwitch;
    static Core& board() { return Core::instance(); }
    // The hal model is cast to the simulated type to read its outputs as text.
    Board::Sim::Hal& model() { return static_cast<Board::Sim::Hal&>(*board().device(hal::path)->model); }
    std::string output(int ch) { return model().outputText(ch); }

    TdmSwitch_* previous = nullptr;
    LogCapture log;
};

// Connect(a, b) feeds b's receive channel from a's transmit channel. Here 8201 is fed from 5 and 5
// from 8200, and the table records 5 at 8201's index.
TEST_F(HwMuxSwitchTest, ConnectingTwoSlotsFeedsTheReceiversChannelFromTheSources)
{
    ChannelSlot trunk(5, 5);
    ChannelSlot bus(8200, 8201);
    ASSERT_TRUE(Connect(trunk, bus));
    ASSERT_TRUE(Connect(bus, trunk));
    EXPECT_EQ("output 8201 source 5", output(8201));
    EXPECT_EQ("output 5 source 8200", output(5));
    EXPECT_EQ(5, HwMux::instance()->OutputState(8201 - HwMux::busFirst));
    EXPECT_EQ("mux: slot na:chan [5] -> na:chan [8201]\nmux: slot na:chan [8200] -> na:chan [5]\n", log.str());

    // Disconnecting a slot writes the constant 0xD5 to its receive channel and marks that output
    // constant in the table.
    log.clear();
    EXPECT_TRUE(Disconnect(bus));
    EXPECT_EQ("output 8201 constant 0xD5", output(8201));
    EXPECT_EQ(HwMux::stateConstant, HwMux::instance()->OutputState(8201 - HwMux::busFirst));
    EXPECT_EQ("mux: disconnect slot na:chan [8201]\n", log.str());
    EXPECT_TRUE(Disconnect(trunk));
    EXPECT_EQ("output 5 constant 0xD5", output(5));
}

// One refused connect request leaves the receiver without a source and output 40 off. The error
// line comes from the switch front end.
TEST_F(HwMuxSwitchTest, ASwitchThatRefusesLeavesTheSlotsApart)
{
    ChannelSlot source(5, 5);
    ChannelSlot receiver(40, 40);
    Fault f;
    f.kind = Fault::Request;
    f.path = hal::path;
    f.anyWord = false;
    f.word = hal::muxConnect;
    f.error = EIO;
    f.remaining = 1;
    board().faults().add(f);
    EXPECT_FALSE(Connect(source, receiver));
    EXPECT_EQ(nullptr, receiver.GetSource());
    EXPECT_EQ("output 40 off", output(40));
    EXPECT_EQ("hwMux: connect 5 -> 40 failed: Input/output error\n", log.str());

    // A slot without a receive channel cannot be given a path.
    ChannelSlot deaf(6, -1);
    log.clear();
    EXPECT_FALSE(Connect(source, deaf));
    EXPECT_EQ("hwMux: ERROR connect 5 -> -1: negative channel\n", log.str());
}

// The constant request keeps failing, so Disconnect reports false and output 40 still carries 5.
// The slot's source is cleared all the same.
TEST_F(HwMuxSwitchTest, AFailedDisconnectIsReportedAndTheSlotsSeparatedAllTheSame)
{
    ChannelSlot source(5, 5);
    ChannelSlot receiver(40, 40);
    ASSERT_TRUE(Connect(source, receiver));
    Fault f;
    f.kind = Fault::Request;
    f.path = hal::path;
    f.anyWord = false;
    f.word = hal::muxConstant;
    f.error = EIO;
    board().faults().add(f);
    log.clear();
    EXPECT_FALSE(Disconnect(receiver));
    EXPECT_EQ(nullptr, receiver.GetSource());
    EXPECT_EQ("output 40 source 5", output(40));
    // The call goes through whichever switch is current, which SetUp made the HwMuxSwitch, so the
    // line comes from the front end.
    TdmSwitch_::current()->ReleaseDisconnectFailed("07:chan", 40);
    EXPECT_EQ("hwMux: disconnect failed 40 : Input/output error\n"
              "hwMux: disconnect failed while releasing 07:chan [40]\n",
              log.str());
}

} // namespace
