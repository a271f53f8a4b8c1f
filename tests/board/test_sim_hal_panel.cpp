// The simulated "/dev/hal" as the monitoring service reaches it: the DIP switches and the power
// state it reads, the front-panel LED byte it writes with the history of what it wrote, reads
// of an unchanged byte kept out of the trace, and the control socket commands that set them.

#include "hal_support.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/sim/control_socket.h"
#include "board/sim/hal.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::ControlSocket;
using Board::Sim::Hal;
namespace hal = Board::Hal;

// Checks the simulated HAL device through the same ioctl seam the monitoring service uses, with a
// control socket built on the same board so outside commands and device requests meet in one
// model. Byte passes one byte by pointer and returns it, or a negative errno. run feeds one
// command line to the control socket. The tests cover power-on values, reads after dip and power
// commands, the LED history with its virtual-time stamps and bounded length, repeated equal reads
// left out of the trace, and EFAULT when the byte is missing. This first test pins the three
// request words.
TEST(HalPanelWords, AreTheBoardsOwn)
{
    EXPECT_EQ(0xC0014205u, hal::dipRead);
    EXPECT_EQ(0xC0014206u, hal::powerRead);
    EXPECT_EQ(0xC0014207u, hal::ledWrite);
}

class HalPanel : public HalTest {
protected:
    // The byte after the request, or minus the errno.
    long Byte(Board::RequestWord word, std::uint8_t byte = 0)
    {
        int const r = Board::ioctl(fd, word, &byte);
        // The ioctl works on the byte in place: a read overwrites it, and an LED write leaves the
        // written value there. A failure is returned as -errno, so -EFAULT can never be mistaken
        // for a byte value from 0 to 255.
        return r < 0 ? -errno : byte;
    }

    std::string run(std::string const& line)
    {
        // follow is an out-parameter of execute that these one-shot commands ignore.
        bool follow = false;
        return control.execute(line, follow);
    }

    std::string inspect()
    {
        std::ostringstream out;
        model().inspect(out);
        return out.str();
    }

    // Built over board() when the fixture is constructed, so its commands act on the same model
    // that the fixture's descriptor reaches.
    ControlSocket control{board()};
};

TEST_F(HalPanel, ABoardJustSwitchedOnRunsOnMainWithItsSwitchesOff)
{
    // The 0x55 passed in is replaced by the read, so getting 0 shows the switches start off and
    // the input is not echoed back.
    EXPECT_EQ(0, Byte(hal::dipRead, 0x55));
    EXPECT_EQ(2, Byte(hal::powerRead));
    EXPECT_EQ(0, model().leds());
}

TEST_F(HalPanel, ReadsGiveWhatWasSetFromOutside)
{
    EXPECT_EQ("ok dip 0x05\n", run("dip 5"));
    EXPECT_EQ("ok power 3\n", run("power 3"));
    EXPECT_EQ(5, Byte(hal::dipRead));
    EXPECT_EQ(3, Byte(hal::powerRead));
    EXPECT_EQ("ok dip 0xFF\n", run("dip 0xFF"));
    EXPECT_EQ("ok power 7\n", run("power 7"));
    EXPECT_EQ(255, Byte(hal::dipRead));
    EXPECT_EQ(7, Byte(hal::powerRead));
    // With no value, each command reports its current setting: dip as two-digit hex, power in
    // decimal.
    EXPECT_EQ("ok dip 0xFF\n", run("dip"));
    EXPECT_EQ("ok power 7\n", run("power"));
    // 256 is outside a byte and is refused with the allowed range. A third word makes "dip 1 2" a
    // usage error, not a bad value.
    EXPECT_EQ("error bad value 256 (0 to 255)\n", run("dip 256"));
    EXPECT_EQ("error bad value x (0 to 255)\n", run("power x"));
    EXPECT_EQ("error unknown command or wrong words: dip (help lists them)\n", run("dip 1 2"));
}

TEST_F(HalPanel, LedWritesAreKeptWithTheirTimes)
{
    EXPECT_EQ(0x30, Byte(hal::ledWrite, 0x30));
    VirtualTime::nowUs += 5000;
    EXPECT_EQ(0x20, Byte(hal::ledWrite, 0x20));
    EXPECT_EQ(0x20, model().leds());
    ASSERT_EQ(2u, model().ledWrites().size());
    // Stamps are in milliseconds, so the 5000 µs of virtual time added between the writes shows up
    // as a gap of 5.
    EXPECT_EQ(5u, model().ledWrites()[1].ms - model().ledWrites()[0].ms);
    std::string const text = inspect();
    std::uint32_t const t0 = model().ledWrites()[0].ms;
    // The inspect text gives dip, power, the current LED byte with its write count, and then each
    // kept write with its stamp, oldest first.
    EXPECT_NE(std::string::npos, text.find("\ndip 0x00\npower 2\nleds 0x20 writes 2\nled t=" + std::to_string(t0) +
                                           " 0x30\nled t=" + std::to_string(t0 + 5) + " 0x20\n"))
        << text;
}

TEST_F(HalPanel, OnlyTheLastLedWritesAreKept)
{
    // Writes the bytes 0, 1, 2 and so on, three more than are kept. The oldest three fall off, so
    // the front is byte 3, while ledWriteCount still counts every write.
    for (unsigned i = 0; i < Hal::ledsKept + 3; ++i)
        Byte(hal::ledWrite, static_cast<std::uint8_t>(i));
    ASSERT_EQ(Hal::ledsKept, model().ledWrites().size());
    EXPECT_EQ(3, model().ledWrites().front().byte);
    EXPECT_EQ(Hal::ledsKept + 3, model().ledWriteCount());
}

TEST_F(HalPanel, AReadThatFindsWhatItFoundLastIsLeftOutOfTheTrace)
{
    // Cleared so that only this test's requests appear in the trace.
    board().trace().clear();
    Byte(hal::powerRead);
    Byte(hal::powerRead);
    Byte(hal::dipRead);
    Byte(hal::dipRead);
    run("power 3");
    Byte(hal::powerRead);
    Byte(hal::ledWrite, 0x0C);
    Byte(hal::ledWrite, 0x0C);
    // Both LED writes appear although the byte repeats. Only the second read of each unchanged
    // value is left out, and the power read after "power 3" is traced because its value changed.
    EXPECT_EQ((std::vector<std::string>{"/dev/hal#1 ioctl 0xC0014206 record = 0", "/dev/hal#1 ioctl 0xC0014205 record = 0",
                                        "/dev/hal#1 ioctl 0xC0014206 record = 0", "/dev/hal#1 ioctl 0xC0014207 record = 0",
                                        "/dev/hal#1 ioctl 0xC0014207 record = 0"}),
              traceWhat());
}

TEST_F(HalPanel, ARequestWithoutItsByteFails)
{
    // A null byte pointer fails with EFAULT for every word, and so does a plain value given
    // through ioctlValue.
    for (Board::RequestWord word : {hal::dipRead, hal::powerRead, hal::ledWrite}) {
        EXPECT_EQ(-1, Board::ioctl(fd, word, nullptr));
        EXPECT_EQ(EFAULT, errno);
        EXPECT_EQ(-1, Board::ioctlValue(fd, word, 1));
        EXPECT_EQ(EFAULT, errno);
    }
    // A refused LED write is not counted.
    EXPECT_EQ(0u, model().ledWriteCount());
}

} // namespace
