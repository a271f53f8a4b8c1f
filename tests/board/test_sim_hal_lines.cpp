// The simulated "/dev/hal" beyond its switch: the bus clock select, the BRI line interfaces'
// registers over SPI (and the board without SPI), the bytes that parties outside the switch put
// on the bus, and the control socket commands that steer them.

#include "hal_support.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "board/sim/control_socket.h"
#include "board/sim/hal.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace {

using namespace simtest;
using Board::Sim::ControlSocket;
using Board::Sim::Hal;
using Board::Sim::TdmSwitch;
namespace hal = Board::Hal;

// Requests go through Request, which first copies the record into an eight-byte buffer, so no
// record here may be longer than eight bytes. Only SPI requests keep their record, as the model
// left it, in lastRecord.
class HalLines : public HalTest {
protected:
    // The request's result, or minus its errno.
    long Request(Board::RequestWord word, std::uint8_t const* record, std::size_t size)
    {
        std::uint8_t copy[8] = {};
        std::copy(record, record + size, copy);
        // The copy, not the caller's record, is handed to the model. lastRecord is where a test
        // sees what the model wrote back.
        int const r = Board::ioctl(fd, word, copy);
        if (word == hal::spiRead || word == hal::spiWrite)
            lastRecord.assign(copy, copy + size);
        return r < 0 ? -errno : r;
    }
    long Select(std::int32_t source)
    {
        std::uint8_t record[4];
        Board::RecordWriter(record, 4).i32(source);
        return Request(hal::clockSelect, record, 4);
    }
    long WriteRegister(std::uint8_t port, std::uint8_t reg, std::uint8_t value)
    {
        std::uint8_t const record[3] = {port, reg, value};
        return Request(hal::spiWrite, record, 3);
    }
    long ReadRegister(std::uint8_t port, std::uint8_t reg)
    {
        // 255 fills the value byte, so a read that wrote its result into the record would show up
        // as a change.
        std::uint8_t const record[3] = {port, reg, 255};
        return Request(hal::spiRead, record, 3);
    }

    std::string run(std::string const& line)
    {
        bool follow = false;
        return control.execute(line, follow);
    }

    std::vector<std::uint8_t> lastRecord;
    // The control socket acts on the fixture's board, which holds the same Hal model the requests
    // reach.
    ControlSocket control{board()};
};

TEST_F(HalLines, TheClockSelectTakesTheBoardsEightSources)
{
    // No clock is selected until a request selects one.
    EXPECT_EQ(Hal::noClock, model().clockSource());
    EXPECT_EQ(0, Select(4));
    EXPECT_EQ(4, model().clockSource());
    EXPECT_EQ(0, Select(7));
    // Sources run from 0 to 7. Sources 8 and -1 are refused and leave 7 in place.
    EXPECT_EQ(-EINVAL, Select(8));
    EXPECT_EQ(-EINVAL, Select(-1));
    EXPECT_EQ(7, model().clockSource());
    // Only the two accepted selects are counted.
    EXPECT_EQ(2u, model().counts().clock);
    EXPECT_EQ(-EFAULT, Board::ioctl(fd, hal::clockSelect, nullptr) < 0 ? -errno : 0);
}

TEST_F(HalLines, RegistersKeepWhatIsWrittenAndReadAsTheRequestsResult)
{
    EXPECT_EQ(0, WriteRegister(3, 87, 56));
    // A register read returns the register's value as the request's result.
    EXPECT_EQ(56, ReadRegister(3, 87));
    // Every register reads 0 at power-on: the line status then says loss of carrier.
    EXPECT_EQ(0, ReadRegister(3, 51));
    // set changes the register directly, without a request, so it isn't counted.
    model().bri().set(7, 51, 0xC5);
    EXPECT_EQ(0xC5, ReadRegister(7, 51));
    // The record is left as the server made it.
    EXPECT_EQ((std::vector<std::uint8_t>{7, 51, 255}), lastRecord);
    EXPECT_EQ(-EINVAL, ReadRegister(8, 51));
    EXPECT_EQ(-EINVAL, WriteRegister(200, 50, 0));
    // One write and three reads are counted: the write to port 3, and the reads of ports 3, 3 and
    // 7. The refused port 8 read and port 200 write aren't counted.
    EXPECT_EQ(1u, model().bri().counts().write);
    EXPECT_EQ(3u, model().bri().counts().read);
}

TEST_F(HalLines, ABoardWithoutSpiAnswersEveryRegisterRequestWithEnodev)
{
    // With SPI absent, every register request fails with ENODEV before its port is checked, so
    // port 9 gets ENODEV rather than EINVAL.
    model().bri().setPresent(false);
    EXPECT_EQ(-ENODEV, WriteRegister(0, 50, 128));
    EXPECT_EQ(-ENODEV, ReadRegister(0, 51));
    EXPECT_EQ(-ENODEV, ReadRegister(9, 51));
    // The refused write left register 50 of port 0 at 0.
    EXPECT_EQ(0, model().bri().get(0, 50));
    // The switch and the clock are there all the same.
    EXPECT_EQ(0, Select(4));
}

TEST_F(HalLines, OutsideBytesAreHeardWhileTheSwitchLeavesTheOutputOff)
{
    TdmSwitch& sw = model().tdmSwitch();
    // A line byte is what a party outside the switch puts on the channel. It is heard only while
    // the switch leaves the output off.
    sw.setLine(8200, 0x3C);
    EXPECT_EQ(0x3C, sw.read(8200));
    // A constant overrides the line byte.
    sw.constant(8200, 0x11);
    EXPECT_EQ(0x11, sw.read(8200));
    sw.connect(8200, 5);
    // A fed output reads as undriven; the model doesn't carry over what its source holds.
    EXPECT_EQ(TdmSwitch::undriven, sw.read(8200));
    sw.disable(8200);
    EXPECT_EQ(0x3C, sw.read(8200));
    // A stuck byte overrides even a constant on the same output.
    sw.setStuck(8200, 0x00);
    sw.constant(8200, 0x11);
    EXPECT_EQ(0x00, sw.read(8200));
    sw.clearStuck(8200);
    sw.clearLine(8200);
    sw.disable(8200);
    // With the line and stuck bytes both cleared and the output off, nothing drives the channel.
    EXPECT_EQ(TdmSwitch::undriven, sw.read(8200));
}

TEST_F(HalLines, ControlCommandsSetAndShowTheRegisters)
{
    EXPECT_EQ("ok port 2 register 51 0x00\n", run("spi 2 51"));
    // Given a value, the command writes the register. Values may be hex or decimal; 133 is 0x85.
    EXPECT_EQ("ok port 2 register 51 0xC5\n", run("spi 2 51 0xC5"));
    EXPECT_EQ("ok port 2 register 51 0x85\n", run("spi 2 51 133"));
    EXPECT_EQ(0x85, ReadRegister(2, 51));
    EXPECT_EQ("ok spi absent\n", run("spi absent"));
    // Absent SPI refuses requests but keeps the registers: once SPI is present again, port 2
    // register 51 still reads 0x85.
    EXPECT_EQ(-ENODEV, ReadRegister(2, 51));
    EXPECT_EQ("ok spi present\n", run("spi present"));
    EXPECT_EQ(0x85, ReadRegister(2, 51));
    EXPECT_EQ(0, Select(5));
    // There has been one select so far, so the command shows selects 1.
    EXPECT_EQ("ok clock source 5 selects 1\n", run("clock"));
}

TEST_F(HalLines, ControlCommandsRefuseWhatTheBoardDoesNotHave)
{
    // Each argument is checked against the board's range and named in the error. A wrong number of
    // words or an unknown subcommand gets the general error instead.
    struct {
        char const* command;
        char const* answer;
    } const table[] = {
        {"spi 8 51", "error bad port 8 (0 to 7)\n"},
        {"spi 0 256", "error bad register 256 (0 to 255)\n"},
        {"spi 0 51 0x100", "error bad value 0x100 (0 to 255)\n"},
        {"spi 0 51 zz", "error bad value zz (0 to 255)\n"},
        {"spi", "error unknown command or wrong words: spi (help lists them)\n"},
        {"spi gone", "error unknown command or wrong words: spi (help lists them)\n"},
        {"clock now", "error unknown command or wrong words: clock (help lists them)\n"},
        {"bus pattern 16 0 1 1", "error bad bus 16 (0 to 15)\n"},
        {"bus pattern 0 128 1 1", "error bad timeslot 128 (0 to 127)\n"},
        {"bus pattern 0 0 2049 1", "error bad length 2049 (0 to 2048)\n"},
        {"bus pattern 0 0 1 4294967296", "error bad seed 4294967296 (0 to 4294967295)\n"},
        {"bus line 131072 0", "error bad channel 131072 (0 to 131071)\n"},
        {"bus stuck 8192 256", "error bad value 256 (0 to 255, or none)\n"},
        {"bus hum 8192 1", "error unknown command or wrong words: bus (help lists them)\n"},
    };
    for (auto const& row : table)
        EXPECT_EQ(row.answer, run(row.command)) << row.command;
}

TEST_F(HalLines, ThePatternCommandPutsTheSeedsBytesOnTheBus)
{
    // Bus 2, timeslot 10 maps to channel 8458, and the five bytes fill channels 8458 to 8462.
    EXPECT_EQ("ok 5 channels from 8458\n", run("bus pattern 2 10 5 1"));
    // random() after srandom(1): 1804289383, 846930886, 1681692777, 1714636915, 1957747793.
    std::uint8_t const expected[] = {0x67, 0xC6, 0x69, 0x73, 0x51};
    // Each expected byte is the low byte of one of those values; for example, 1804289383 is
    // 0x6B8B4567, which gives 0x67.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(expected[i], model().tdmSwitch().read(8458 + i)) << i;
    // The channel after the pattern is left undriven.
    EXPECT_EQ(TdmSwitch::undriven, model().tdmSwitch().read(8463));
    // A stuck byte overrides the pattern's 0xC6. "none" lifts it, and the pattern byte shows
    // again.
    EXPECT_EQ("ok channel 8459 reads 0x00\n", run("bus stuck 8459 0"));
    EXPECT_EQ("ok channel 8459 reads 0xC6\n", run("bus stuck 8459 none"));
    // Clearing the line leaves the channel undriven, which reads as 0xFF; a new line byte shows
    // straight away.
    EXPECT_EQ("ok channel 8459 reads 0xFF\n", run("bus line 8459 none"));
    EXPECT_EQ("ok channel 8459 reads 0x7E\n", run("bus line 8459 0x7E"));
}

TEST_F(HalLines, InspectShowsClockLinesAndRegisters)
{
    // These go through the control socket. As the inspect text below shows, its spi command counts
    // neither a read nor a write.
    run("bus line 8192 0x12");
    run("spi 1 51 0xC5");
    Select(4);
    std::string const text = run("inspect /dev/hal");
    EXPECT_NE(std::string::npos, text.find("\nline 8192 0x12\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nclock source 4 selects 1\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nspi present reads 0 writes 0\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find("\nport 1 r48=0x00 r50=0x00 r51=0xC5 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"))
        << text;
}

} // namespace
