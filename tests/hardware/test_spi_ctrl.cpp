// The BRI line service on the simulated "/dev/hal": the register requests that bring the ports
// up and down and set the clock master, the line status every second while a controller is
// connected (on the loop's virtual clock), each port's slips, failed reads and writes, and the
// board without SPI.

#include "hardware/spi_ctrl.h"

#include "line_support.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "board/sim/faults.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using linetest::Lines;
using linetest::operator+;
using Board::Sim::Fault;
namespace hal = Board::Hal;

// The switch model, noting every register request: "w 3 87 56" (port, register, value),
// "r 3 51", with the record's three bytes as they came.
class NotingHal : public Board::Sim::Hal {
public:
    // Runs on every request to the model. The countdown and the note are both taken before the
    // base model answers, so a request the base refuses is still noted, and a read that trips the
    // countdown is answered by the base with SPI already marked absent.
    long onRequest(simtest::Channel& ch, Board::RequestWord word, simtest::RequestArg const& arg) override
    {
        // With absentAfterReads at 2, the first read sees 2 and leaves 1, and the second sees 1
        // and leaves 0. The third sees 0, leaves -1 and marks SPI absent; at -1 the test never
        // fires again.
        if (word == hal::spiRead && absentAfterReads >= 0 && absentAfterReads-- == 0)
            bri().setPresent(false);
        // Only read and write requests that carry a non-null record are noted; any other request
        // goes straight to the base model.
        if ((word == hal::spiRead || word == hal::spiWrite) && arg.isRecord && arg.record) {
            auto const* b = static_cast<std::uint8_t const*>(arg.record);
            std::string note = word == hal::spiWrite ? "w " : "r ";
            // Byte 0 of the record is the port and byte 1 the register. Byte 2 is the value for a
            // write; for a read it is whatever the caller put there before the request, and it is
            // kept in presets.
            note += std::to_string(b[0]) + " " + std::to_string(b[1]);
            if (word == hal::spiWrite)
                note += " " + std::to_string(b[2]);
            else
                presets.push_back(b[2]);
            notes.push_back(note);
        }
        // The request's result is the base model's, unchanged.
        return Hal::onRequest(ch, word, arg);
    }
    std::vector<std::string> notes;
    std::vector<int> presets; // the value byte of every read record
    int absentAfterReads = -1; // SPI goes missing after this many more reads
};

// The seven writes that bring one port up, then the one that enables it.
Lines bringUp(int port)
{
    // Each line starts with "w <port> ", so the eight notes match NotingHal's format for this
    // port.
    std::string const p = std::to_string(port) + " ";
    // Register 50 goes to 128 first and to 0 last. The exit test below shows 50 128 as the disable
    // write, so the final 50 0 is the enable.
    return {"w " + p + "50 128", "w " + p + "48 8", "w " + p + "87 48", "w " + p + "52 96",
            "w " + p + "53 0",   "w " + p + "54 0", "w " + p + "55 0",  "w " + p + "50 0"};
}

class SpiCtrlTest : public linetest::LineTest {
protected:
    // The noting model replaces the board's model at hal::path before any test builds the service,
    // so even the constructor's requests are noted.
    void SetUp() override
    {
        LineTest::SetUp();
        auto model = std::make_unique<NotingHal>();
        // The raw pointer is taken before the move, because model is empty after it; from here on
        // the board owns the model.
        noting = model.get();
        board().setModel(hal::path, std::move(model));
    }
    // The server was handed the raw service pointer in Serve, so it is dropped before the service
    // it points to.
    void TearDown() override
    {
        server.reset();
        spi.reset();
        LineTest::TearDown();
    }

    // A service of its own, with the notes and the log of its start-up left in place.
    spiCtrl& Build()
    {
        spi = std::make_unique<spiCtrl>();
        return *spi;
    }

    // Built, bound, connected; notes and log start empty after it.
    spiCtrl& Connected()
    {
        // Serve binds the service before the connection arrives. Clearing the notes and draining
        // the log afterwards keeps the bring-up out of every later check.
        Build();
        Serve({spi.get()});
        link->Connect();
        noting->notes.clear();
        // Called for its side effect: Log() hands over the pending log lines, so the next call
        // sees only later ones.
        Log();
        return *spi;
    }

    // Sets the value that the next status pass reads from this port's line status register.
    void LineStatus(int port, std::uint8_t value) { noting->bri().set(port, spiCtrl::regLineStatus, value); }
    void AllLines(std::uint8_t value)
    {
        for (int port = 0; port < spiCtrl::ports; ++port)
            LineStatus(port, value);
    }

    // anyWord false limits the fault to the one request word given; times becomes the fault's
    // remaining count, and the tests here pass 1 when a single request should fail.
    void FailRegisters(Board::RequestWord word, int error, int times = -1)
    {
        Fault f;
        f.kind = Fault::Request;
        f.path = hal::path;
        f.anyWord = false;
        f.word = word;
        f.error = error;
        f.remaining = times;
        board().faults().add(f);
    }

    Lines& notes() { return noting->notes; }

    NotingHal* noting = nullptr;
    std::unique_ptr<spiCtrl> spi;
};

// Pins the read and write request words to fixed values; every request NotingHal notes is one of
// these two.
TEST_F(SpiCtrlTest, RequestWordsAreTheBoardsOwn)
{
    EXPECT_EQ(0xC0034203u, hal::spiRead);
    EXPECT_EQ(0xC0034204u, hal::spiWrite);
}

// For each port, the eight bring-up writes come before the next port's, and each port logs its
// init line and then its enable line.
TEST_F(SpiCtrlTest, BuildingItBringsEveryPortUpInOrder)
{
    Build();
    Lines expectedNotes, expectedLog{"log:spi: try init"};
    for (int port = 0; port < spiCtrl::ports; ++port) {
        expectedNotes = expectedNotes + bringUp(port);
        expectedLog.push_back("log:spi: init channel " + std::to_string(port));
        expectedLog.push_back("log:spi: enable channel " + std::to_string(port));
    }
    EXPECT_EQ(expectedNotes, notes());
    EXPECT_EQ(expectedLog, Log());
    EXPECT_TRUE(spi->IsOpen());
    EXPECT_EQ(1u, board().device(hal::path)->channels.size());
    // 0x30 is 48, the register 87 value every port gets when it is not clock master; the clock
    // test below shows 56 for the master.
    EXPECT_EQ(0x30, noting->bri().get(7, 87));
    EXPECT_EQ(0x00, noting->bri().get(7, 50));
}

// Port 2 is made clock master first so the exit has something to undo. All eight ports are
// disabled before any register 87 is written back to 48, and a single log line covers the clock.
TEST_F(SpiCtrlTest, AtExitEveryPortIsSwitchedOffAndNoneStaysClockMaster)
{
    Build();
    spi->clock(2);
    notes().clear();
    Log();
    spi.reset();
    Lines expectedNotes, expectedLog;
    for (int port = 0; port < spiCtrl::ports; ++port) {
        expectedNotes.push_back("w " + std::to_string(port) + " 50 128");
        expectedLog.push_back("log:spi: disable channel " + std::to_string(port));
    }
    for (int port = 0; port < spiCtrl::ports; ++port)
        expectedNotes.push_back("w " + std::to_string(port) + " 87 48");
    expectedLog.push_back("log:spi: clock master disabled");
    EXPECT_EQ(expectedNotes, notes());
    EXPECT_EQ(expectedLog, Log());
    // Once the board reaps closed channels, none is left open for the service.
    board().reap();
    EXPECT_EQ(0u, board().device(hal::path)->channels.size());
}

TEST_F(SpiCtrlTest, ClockMasterOnOnePortOrNone)
{
    Build();
    notes().clear();
    Log();
    // Setting the master first writes 48 to register 87 of all eight ports, port 5 included, and
    // only then writes 56 to port 5, so no two ports hold 56 after the call.
    spi->clock(5);
    Lines expected;
    for (int port = 0; port < spiCtrl::ports; ++port)
        expected.push_back("w " + std::to_string(port) + " 87 48");
    expected.push_back("w 5 87 56");
    EXPECT_EQ(expected, notes());
    EXPECT_EQ((Lines{"log:spi: set clock master on channel 5"}), Log());
    EXPECT_EQ(56, noting->bri().get(5, 87));

    notes().clear();
    // -1 sends the same eight clearing writes but no final one; pop_back drops "w 5 87 56" from
    // the list built above.
    spi->clock(-1);
    expected.pop_back();
    EXPECT_EQ(expected, notes());
    EXPECT_EQ((Lines{"log:spi: clock master disabled"}), Log());
    EXPECT_EQ(48, noting->bri().get(5, 87));
}

TEST_F(SpiCtrlTest, PortsOutsideTheBoardAreRefusedWithoutARequest)
{
    Build();
    notes().clear();
    Log();
    // Ports run from 0 to 7, and -1 is the only negative clock value accepted, so -2 is refused
    // like 8.
    spi->clock(8);
    spi->clock(-2);
    // Each refusal is only logged; the empty notes show that no request reached the model.
    spi->init_channel(8);
    spi->enable_channel(-1);
    spi->disable_channel(9);
    EXPECT_TRUE(notes().empty());
    EXPECT_EQ((Lines{"log:spi: bad channel for set clock master 8", "log:spi: bad channel for set clock master -2",
                     "log:spi: bad channel for init 8", "log:spi: bad channel for enable -1",
                     "log:spi: bad channel for disable 9"}),
              Log());
}

TEST_F(SpiCtrlTest, ARegisterReadGivesTheRequestsResultAndPresetsTheValueTo255)
{
    Build();
    // The model holds 0xC5 in port 4's register 51. The read returns that value, while the record
    // went out with 255 in its value byte.
    noting->bri().set(4, 51, 0xC5);
    EXPECT_EQ(0xC5u, spi->read(4, 51));
    EXPECT_EQ((std::vector<int>{255}), noting->presets);
}

TEST_F(SpiCtrlTest, TheFirstStatusComesOneSecondAfterTheConnectThenEverySecond)
{
    AllLines(0xC5);
    Connected();
    // The 999 + 1 split pins the first pass to exactly 1000 ms after the connect, and the loop
    // below does the same for seconds 2 to 4.
    runFor(999);
    EXPECT_TRUE(Received().empty());
    runFor(1);
    Lines pass;
    for (int port = 0; port < spiCtrl::ports; ++port)
        pass.push_back("bri " + std::to_string(port) + " normal slips 0");
    EXPECT_EQ(pass, Received());
    for (int second = 2; second <= 4; ++second) {
        runFor(999);
        EXPECT_TRUE(Received().empty()) << second;
        runFor(1);
        EXPECT_EQ(pass, Received()) << second;
    }
    // Every pass reads the eight line status registers, nothing else.
    Lines reads;
    for (int port = 0; port < spiCtrl::ports; ++port)
        reads.push_back("r " + std::to_string(port) + " 51");
    // Four passes, each reading register 51 of ports 0 to 7 in order, with no write in between.
    EXPECT_EQ(reads + reads + reads + reads, notes());
}

TEST_F(SpiCtrlTest, TheSignalCarriesNoSlotNameOrClockMaster)
{
    LineStatus(3, 0x85);
    Connected();
    // One pass sends eight frames, one per port in port order, so bodies[3] is port 3's. 0x85
    // reports rai, as in the state table below.
    runFor(1000);
    std::vector<std::string> const bodies = link->Frames();
    ASSERT_EQ(8u, bodies.size());
    LGCP::Message m;
    ASSERT_TRUE(ctrltest::decode(bodies[3], m));
    EXPECT_FALSE(m.seq_isPresent());
    EXPECT_FALSE(m.slot_isPresent());
    auto const s = m.get_pdu().get_signal().get_trunkStatus();
    EXPECT_EQ(3, s.get_trunk().getValue());
    EXPECT_TRUE(s.get_state().is_rai());
    EXPECT_TRUE(s.get_type().is_bri());
    EXPECT_EQ("", std::string(s.get_name()));
    EXPECT_FALSE(bool(s.get_clockMaster()));
    EXPECT_EQ(0, s.get_lossBF().getValue());
    EXPECT_EQ(0, s.get_lossCarrier().getValue());
    EXPECT_EQ(0, s.get_lossAIS().getValue());
    EXPECT_EQ(0, s.get_lossRAI().getValue());
}

TEST_F(SpiCtrlTest, DisconnectStopsTheStatusAndAReconnectStartsItOneSecondLater)
{
    AllLines(0xC5);
    Connected();
    // At 1500 ms exactly one pass, the one at 1000, has run.
    runFor(1500);
    EXPECT_EQ(8u, Received().size());
    server->OnDisconnect();
    EXPECT_FALSE(spi->StatusRunning());
    runFor(5000);
    EXPECT_TRUE(Received().empty());
    // The reconnect restarts the timer from its own moment: 999 ms later there is still nothing,
    // and the first pass comes at 1000.
    server->OnConnect();
    runFor(999);
    EXPECT_TRUE(Received().empty());
    runFor(1);
    EXPECT_EQ(8u, Received().size());
}

struct StateCase {
    std::uint8_t lineStatus;
    char const* reported;
};

// Eight bytes hold "0x", two hex digits and the terminator, with room to spare.
std::string hexByte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Used by gtest to show a case's register value in the test name and in failure messages.
void PrintTo(StateCase const& c, std::ostream* os)
{
    *os << "line status " << hexByte(c.lineStatus);
}

class LineStateTest : public SpiCtrlTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(LineStateTest, TheLineStatusRegisterGivesTheState)
{
    // Only port 6 gets the case's value. got[6] is its line because the frames come in port order.
    LineStatus(6, GetParam().lineStatus);
    Connected();
    runFor(1000);
    Lines const got = Received();
    ASSERT_EQ(8u, got.size());
    EXPECT_EQ(std::string("bri 6 ") + GetParam().reported, got[6]);
}

// Every case is checked on the first pass after the connect, so a value with a slip reports slips
// 1 at once. For example, 0xE5 gives normal slips 1 where 0xC5 gives normal slips 0.
INSTANTIATE_TEST_SUITE_P(Table, LineStateTest,
                         ::testing::Values(StateCase{0xC5, "normal slips 0"}, StateCase{0x85, "rai slips 0"},
                                           StateCase{0x45, "ais slips 0"}, StateCase{0x05, "ais slips 0"},
                                           StateCase{0x01, "lossBF slips 0"}, StateCase{0x04, "lossCarrier slips 0"},
                                           StateCase{0x00, "lossCarrier slips 0"},
                                           // Loss of carrier wins over every other bit.
                                           StateCase{0xE4, "lossCarrier slips 1"},
                                           StateCase{0xE5, "normal slips 1"}, StateCase{0xA1, "lossBF slips 1"}),
                         testsupport::PrintedName());

TEST_F(SpiCtrlTest, EachPortCountsItsOwnSlip)
{
    LineStatus(0, 0xE5);
    LineStatus(1, 0xE5);
    for (int port = 2; port < spiCtrl::ports; ++port)
        LineStatus(port, 0xC5);
    Connected();
    runFor(1000);
    // A slip bit on port 0 neither hides nor re-announces the one on port 1.
    Lines got = Received();
    ASSERT_EQ(8u, got.size());
    EXPECT_EQ("bri 0 normal slips 1", got[0]);
    EXPECT_EQ("bri 1 normal slips 1", got[1]);
    EXPECT_EQ("bri 2 normal slips 0", got[2]);

    // While the bit stays set, the slip is not counted again.
    runFor(1000);
    got = Received();
    EXPECT_EQ("bri 0 normal slips 0", got[0]);
    EXPECT_EQ("bri 1 normal slips 0", got[1]);

    // Port 1's bit clears and comes back: a new slip there, none on port 0.
    LineStatus(1, 0xC5);
    runFor(1000);
    got = Received();
    EXPECT_EQ("bri 0 normal slips 0", got[0]);
    EXPECT_EQ("bri 1 normal slips 0", got[1]);
    LineStatus(1, 0xE5);
    runFor(1000);
    got = Received();
    EXPECT_EQ("bri 0 normal slips 0", got[0]);
    EXPECT_EQ("bri 1 normal slips 1", got[1]);
}

// Every port has its slip bit set at the first pass. The next pass then fails only its first read,
// and that read is port 0's because ports are read in order.
TEST_F(SpiCtrlTest, AFailedReadIsReportedAsUnknownNotAsALineState)
{
    AllLines(0xE5);
    Connected();
    runFor(1000);
    Received();
    // Port 3's bit has been seen: its slip edge must survive a read that fails.
    LineStatus(3, 0xC5);
    // The count of 1 fails just one read request; the other seven reads of that pass go through.
    FailRegisters(hal::spiRead, EIO, 1);
    runFor(1000);
    Lines got = Received();
    ASSERT_EQ(8u, got.size());
    EXPECT_EQ("bri 0 unknown slips 0", got[0]);
    EXPECT_EQ("bri 1 normal slips 0", got[1]);
    // Port 0 is sent as unknown and the other ports as their registers say; the single error line
    // names the channel and register of the failed read.
    EXPECT_EQ((Lines{"log:spi: read error: channel=0 addr=51"}), Log());
    // Port 0's read failed while its bit was still set: the slip it had is not counted twice.
    runFor(1000);
    got = Received();
    EXPECT_EQ("bri 0 normal slips 0", got[0]);
    EXPECT_EQ("bri 3 normal slips 0", got[3]);
    // The timer goes on.
    EXPECT_TRUE(spi->StatusRunning());
}

// enable_channel sends one write, 50 0. The fault stops port 2's write before NotingHal sees it,
// yet port 2 still logs its enable after the error.
TEST_F(SpiCtrlTest, AFailedWriteIsLoggedAndTheRestGoesOn)
{
    Build();
    notes().clear();
    Log();
    FailRegisters(hal::spiWrite, EIO, 1);
    spi->enable_channel(2);
    spi->enable_channel(3);
    EXPECT_EQ((Lines{"log:spi: write error: channel=2 addr=50 data=0", "log:spi: enable channel 2",
                     "log:spi: enable channel 3"}),
              Log());
    // Only port 3's write reached the model.
    EXPECT_EQ((Lines{"w 3 50 0"}), notes());
}

// With SPI absent from the start, the model refuses the very first bring-up write, and
// counts().write stays 0.
TEST_F(SpiCtrlTest, WithoutSpiTheFirstWriteSilencesTheServiceForGood)
{
    noting->bri().setPresent(false);
    Build();
    // The first write was refused; the rest of port 0's bring-up sends nothing.
    EXPECT_EQ((Lines{"w 0 50 128"}), notes());
    // Nothing is logged for ports 1 to 7 and no enable line follows: after the refusal the service
    // stops working with the board.
    EXPECT_EQ((Lines{"log:spi: try init", "log:spi: hal without spi", "log:spi: init channel 0"}), Log());
    EXPECT_FALSE(spi->SpiPresent());
    EXPECT_EQ(0u, noting->bri().counts().write);

    Serve({spi.get()});
    link->Connect();
    Log();
    notes().clear();
    spi->clock(3);
    spi->enable_channel(1);
    // Without SPI a read returns 0 and, like clock and enable_channel, sends no request.
    EXPECT_EQ(0u, spi->read(1, 51));
    runFor(5000);
    EXPECT_FALSE(spi->StatusRunning());
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Log().empty());
    // The server goes first and the log is drained, so the last checks see only what the service's
    // exit does: no log line and no disable write.
    server.reset();
    Log();
    spi.reset();
    EXPECT_TRUE(Log().empty());
    EXPECT_TRUE(notes().empty());
}

TEST_F(SpiCtrlTest, SpiLostDuringAStatusPassEndsThePassAndTheTimer)
{
    AllLines(0xC5);
    Connected();
    runFor(1000);
    Received();
    // Ports 0 and 1 are read, then the board answers ENODEV.
    noting->absentAfterReads = 2;
    // Two reads go through, so the third, port 2's, meets the absent SPI.
    runFor(1000);
    // The ports not read are not reported as lines without carrier; no pass follows.
    EXPECT_EQ((Lines{"bri 0 normal slips 0", "bri 1 normal slips 0"}), Received());
    EXPECT_EQ((Lines{"log:spi: hal without spi"}), Log());
    EXPECT_FALSE(spi->StatusRunning());
    runFor(3000);
    EXPECT_TRUE(Received().empty());
    EXPECT_TRUE(Log().empty());
}

// The open of hal::path fails with EACCES, so the build sends no register request.
TEST_F(SpiCtrlTest, WithoutTheDeviceNothingIsReportedAndTheNextPortOperationTriesAgain)
{
    Fault f;
    f.kind = Fault::Open;
    f.path = hal::path;
    f.error = EACCES;
    board().faults().add(f);
    Build();
    // Only the first two log lines are checked; any further start-up lines don't matter here.
    Lines const log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ("log:spi: try init", log[0]);
    EXPECT_EQ("log:spi: /dev/hal open fail", log[1]);
    EXPECT_FALSE(spi->IsOpen());
    EXPECT_TRUE(notes().empty());

    Serve({spi.get()});
    link->Connect();
    // A connect on a service whose device is not open starts no status timer.
    EXPECT_FALSE(spi->StatusRunning());
    runFor(3000);
    EXPECT_TRUE(Received().empty());

    // With the fault gone, the next port operation opens the device and runs the whole bring-up
    // for all ports before its own clock clearing writes.
    board().faults().clear();
    spi->clock(-1);
    EXPECT_TRUE(spi->IsOpen());
    Lines expected;
    for (int port = 0; port < spiCtrl::ports; ++port)
        expected = expected + bringUp(port);
    for (int port = 0; port < spiCtrl::ports; ++port)
        expected.push_back("w " + std::to_string(port) + " 87 48");
    EXPECT_EQ(expected, notes());
}

} // namespace
