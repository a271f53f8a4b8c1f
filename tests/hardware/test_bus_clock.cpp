// The bus clock service on the simulated "/dev/hal": the source each clockCfg selects and its
// log lines, the free-running clock at every controller connect and disconnect, failures of
// the device and of the request (answered success all the same), and the service switched off
// from the command line.

#include "hardware/bus_clock.h"
#include "hardware/spi_ctrl.h"

#include "line_support.h"

#include "board/hal.h"
#include "board/record.h"
#include "board/sim/faults.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using linetest::Lines;
using Board::Sim::Fault;
namespace hal = Board::Hal;

// Notes the source of every clock select that reaches the device, as its record carried it.
class ClockHal : public Board::Sim::Hal {
public:
    // Every request to the device passes through here. A clock-select record's first 32-bit field
    // is noted as the source, and a record-carrying SPI write is counted. Only then is the request
    // handed on or short-cut, so even a select the base model refuses is noted in `selects`.
    long onRequest(simtest::Channel& ch, Board::RequestWord word, simtest::RequestArg const& arg) override
    {
        if (word == hal::clockSelect && arg.isRecord && arg.record)
            selects.push_back(Board::RecordReader(arg.record, hal::clockRecordSize).i32());
        if (word == hal::spiWrite && arg.isRecord && arg.record)
            ++spiWrites;
        // The select returns 0 before the base model sees it. The base model's range check is
        // skipped, and `clockSource()` does not follow these selects.
        if (acceptAll && word == hal::clockSelect)
            return 0;
        return Hal::onRequest(ch, word, arg);
    }
    std::vector<int> selects;
    int spiWrites = 0;
    bool acceptAll = false; // a driver that takes any source number
};

// The -1 slot is what makes the answers read "no slot". The seq comes back in the answer, so each
// test can tell its commands apart.
LGCP::Message clockCfg(int seq, LGCP::ClkSel0::NamedNumber sel, LGCP::BExtEn::NamedNumber ext, int source)
{
    return ctrltest::command(seq, -1, [=](LGCP::Command::Ref c) {
        auto cfg = c.select_clockCfg();
        cfg.set_clkSel0(sel);
        cfg.set_bextEn(ext);
        cfg.set_source(source);
    });
}

// Each test gets its own ClockHal and a fresh spiCtrl and BusCtl. BusCtl gets a raw pointer to the
// spiCtrl, which the fixture keeps alive.
class BusClockTest : public linetest::LineTest {
protected:
    void SetUp() override
    {
        LineTest::SetUp();
        auto model = std::make_unique<ClockHal>();
        clockHal = model.get();
        // The model is installed before spiCtrl and BusCtl are built, so any device they open at
        // construction is this ClockHal.
        board().setModel(hal::path, std::move(model));
        spi = std::make_unique<spiCtrl>();
        clock = std::make_unique<BusCtl>(spi.get());
        // The count restarts after construction, so `spiWrites` holds only the writes a test
        // causes.
        clockHal->spiWrites = 0;
        // Drains the lines written during setup so that each test's Log() starts empty.
        Log();
    }
    void TearDown() override
    {
        // The server is reset first because it holds a raw pointer to `clock`, and `clock` is
        // reset before `spi` because it points at it.
        server.reset();
        clock.reset();
        spi.reset();
        LineTest::TearDown();
    }

    // Bound and connected (which selects the free-running clock); selects and log start empty.
    void Connected()
    {
        // Connecting already selects the free-running clock. Clearing `selects` and the log
        // afterwards leaves only what the test's own commands cause.
        Serve({clock.get()});
        link->Connect();
        clockHal->selects.clear();
        Log();
    }

    // The log lines of the error stream, without the value notation's own lines.
    Lines Errors()
    {
        Lines out;
        // Keeps only "err:" lines that carry "clkctl: " and cuts the four-character stream tag.
        // The multi-line value dump's continuation lines lack "clkctl: ", so they drop out.
        for (std::string const& line : Log())
            if (line.compare(0, 4, "err:") == 0 && line.find("clkctl: ") != std::string::npos)
                out.push_back(line.substr(4));
        return out;
    }

    ClockHal* clockHal = nullptr;
    std::unique_ptr<spiCtrl> spi;
    std::unique_ptr<BusCtl> clock;
};

TEST_F(BusClockTest, TheRequestWordIsTheBoardsOwn)
{
    // The word's value is fixed by the board's driver, so a change on this side would break the
    // request on the real device.
    EXPECT_EQ(0x80044301u, hal::clockSelect);
}

TEST_F(BusClockTest, TheRecordCarriesTheSourceBigEndian)
{
    clock->DrvSetClkSrc(0x01020304);
    ASSERT_EQ(1u, clockHal->selects.size());
    EXPECT_EQ(0x01020304, clockHal->selects[0]);
}

// One configuration with its expected device select and the name the service logs for that select.
struct ClockCase {
    LGCP::ClkSel0::NamedNumber sel;
    LGCP::BExtEn::NamedNumber ext;
    int source;
    // The name is only compared when something was selected.
    int selected; // -1: nothing selected
    char const* name;
};

// Gives each parameter a readable form, "external enabled source 2", in test output.
void PrintTo(ClockCase const& c, std::ostream* os)
{
    *os << (c.sel == LGCP::ClkSel0::external ? "external" : "internal")
        << (c.ext == LGCP::BExtEn::enabled ? " enabled" : " disabled") << " source " << c.source;
}

class ClockCfgTest : public BusClockTest, public ::testing::WithParamInterface<ClockCase> {};

// Each accepted command logs its dump first and, if the device took the select, "clock source =
// <name>" second. The answer is success either way.
TEST_P(ClockCfgTest, TheConfigurationSelectsItsSourceAndIsAnsweredSuccess)
{
    Connected();
    ClockCase const& c = GetParam();
    Send(clockCfg(7, c.sel, c.ext, c.source));
    EXPECT_EQ((Lines{"seq 7, no slot, success"}), Received());
    Lines errors = Errors();
    ASSERT_FALSE(errors.empty());
    // 30 is the length of "clkctl: set clock source cmd: ". Only the head is compared because the
    // rest is the value dump.
    EXPECT_EQ("clkctl: set clock source cmd: ", errors[0].substr(0, 30));
    if (c.selected < 0) {
        EXPECT_TRUE(clockHal->selects.empty());
        EXPECT_EQ(1u, errors.size());
    } else {
        EXPECT_EQ((std::vector<int>{c.selected}), clockHal->selects);
        ASSERT_EQ(2u, errors.size());
        EXPECT_EQ(std::string("clkctl: clock source = ") + c.name, errors[1]);
        EXPECT_EQ(c.selected, clockHal->clockSource());
    }
}

// With internal selected, source 4 is chosen whatever the source or the external flag holds (7,
// -5). External enabled passes the source through. Source -1 selects nothing and leaves only the
// dump line. External disabled with source 3 selects 5.
INSTANTIATE_TEST_SUITE_P(
    Table, ClockCfgTest,
    ::testing::Values(ClockCase{LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 2, 2, "f2"},
                      ClockCase{LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 0, 0, "f0"},
                      ClockCase{LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 7, 7, "?2"},
                      ClockCase{LGCP::ClkSel0::external, LGCP::BExtEn::enabled, -1, -1, ""},
                      ClockCase{LGCP::ClkSel0::internal, LGCP::BExtEn::disabled, 7, 4, "freerun"},
                      ClockCase{LGCP::ClkSel0::internal, LGCP::BExtEn::enabled, -5, 4, "freerun"},
                      ClockCase{LGCP::ClkSel0::external, LGCP::BExtEn::disabled, 3, 5, "X3"}),
    testsupport::PrintedName());

TEST_F(BusClockTest, TheCommandLineOfTheConfigurationIsItsValueNotation)
{
    Connected();
    Send(clockCfg(1, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 2));
    std::string text;
    for (std::string const& line : Log())
        text += line + "\n";
    // The dump is the command's value notation, spread over lines, each line tagged "err:".
    EXPECT_EQ("err:clkctl: set clock source cmd: {\n"
              "err:  clkSel0 external,\n"
              "err:  bextEn enabled,\n"
              "err:  source 2\n"
              "err:}\n"
              "err:clkctl: clock source = f2\n",
              text);
}

// The sources 8 and 123456 get through only because `acceptAll` is set. Each command writes a dump
// and a source line, so the source lines are entries 1 and 3.
TEST_F(BusClockTest, ASourceWithoutANameIsShownByItsNumber)
{
    clockHal->acceptAll = true;
    Connected();
    Send(clockCfg(3, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 8));
    Send(clockCfg(4, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 123456));
    EXPECT_EQ((std::vector<int>{8, 123456}), clockHal->selects);
    Lines const errors = Errors();
    ASSERT_EQ(4u, errors.size());
    EXPECT_EQ("clkctl: clock source = 8", errors[1]);
    EXPECT_EQ("clkctl: clock source = 123456", errors[3]);
}

// Source 8 reaches the base model, which refuses it. The service logs the refusal, yet still
// answers success.
TEST_F(BusClockTest, ARefusedSelectIsLoggedAndStillAnsweredSuccess)
{
    Connected();
    // The board knows sources 0 to 7 only.
    Send(clockCfg(5, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 8));
    EXPECT_EQ((Lines{"seq 5, no slot, success"}), Received());
    Lines const errors = Errors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("clkctl: HW_CLOCK_SELECT fail.", errors[1]);
    // The clock stays where the connect put it.
    EXPECT_EQ(BusCtl::freerun, clockHal->clockSource());
}

// The select sequence {4, 1, 4} is the connect, the command and the disconnect. Source 4 is
// `BusCtl::freerun`, as the refused-select test also shows.
TEST_F(BusClockTest, EveryConnectAndDisconnectSelectsTheFreeRunningClock)
{
    Serve({clock.get()});
    EXPECT_TRUE(clockHal->selects.empty());
    link->Connect();
    EXPECT_EQ((std::vector<int>{4}), clockHal->selects);
    Send(clockCfg(1, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 1));
    EXPECT_EQ(1, clockHal->clockSource());
    server->OnDisconnect();
    EXPECT_EQ((std::vector<int>{4, 1, 4}), clockHal->selects);
    EXPECT_EQ(4, clockHal->clockSource());
    // The device is opened once and kept.
    EXPECT_EQ(2u, board().device(hal::path)->opened); // the BRI line service's and the clock's
}

// The open fault hits every open of the HAL path while it is set. The clock's device never opens,
// but the SPI writes already counted still reach the model.
TEST_F(BusClockTest, WithoutTheDeviceNoBriPortStaysClockMasterAndTheCommandStillSucceeds)
{
    Fault f;
    f.kind = Fault::Open;
    f.path = hal::path;
    f.error = ENOENT;
    board().faults().add(f);
    Serve({clock.get()});
    link->Connect();
    Log();
    Send(clockCfg(2, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 1));
    EXPECT_EQ((Lines{"seq 2, no slot, success"}), Received());
    // The SPI side drops the clock master, and the clock side logs a failure code. The answer is
    // still success.
    EXPECT_EQ((Lines{"log:spi: clock master disabled", "err:clkctl: set clock source fail: code 1."}), Log());
    // The BRI line service had its device: every port back to normal clocking, twice (connect
    // and command).
    EXPECT_EQ(2 * spiCtrl::ports, clockHal->spiWrites);
    EXPECT_TRUE(clockHal->selects.empty());

    // The open is tried again at the next selection.
    board().faults().clear();
    Send(clockCfg(3, LGCP::ClkSel0::external, LGCP::BExtEn::enabled, 1));
    EXPECT_EQ((std::vector<int>{1}), clockHal->selects);
}

// `DisableControl` must come before binding. The command is then refused as unsupported, and the
// open count stays as it was, so nothing is selected or written over SPI.
TEST_F(BusClockTest, SwitchedOffItNeverOpensTheDeviceAndRefusesTheCommand)
{
    clock->DisableControl();
    EXPECT_EQ((Lines{"log:clock control disabled."}), Log());
    unsigned const opened = board().device(hal::path)->opened;
    Serve({clock.get()});
    link->Connect();
    Send(clockCfg(9, LGCP::ClkSel0::internal, LGCP::BExtEn::disabled, 0));
    EXPECT_EQ((Lines{"seq 9, no slot, error unsupported"}), Received());
    server->OnDisconnect();
    EXPECT_TRUE(clockHal->selects.empty());
    EXPECT_EQ(opened, board().device(hal::path)->opened);
    EXPECT_FALSE(clock->IsOpen());
    EXPECT_EQ(0, clockHal->spiWrites);
}

// The clock service answers a ping with unexpectedMsgType and touches no clock.
TEST_F(BusClockTest, OtherCommandsAreNotTaken)
{
    Connected();
    Send(ctrltest::ping(4));
    EXPECT_EQ((Lines{"seq 4, no slot, error unexpectedMsgType"}), Received());
    EXPECT_TRUE(clockHal->selects.empty());
}

} // namespace
