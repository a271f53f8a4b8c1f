// The simulated "/dev/hal": its TDM switch as the server's requests reach it through the seam,
// the records as raw big-endian bytes, what it refuses, what it keeps out of the trace, and how
// the control socket shows an output.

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
using Board::Sim::TdmSwitch;
namespace hal = Board::Hal;

using Bytes = std::vector<std::uint8_t>;

// The request words are pinned to fixed numbers, so any change to how the words are defined shows
// up here rather than as a board that no longer understands the server.
TEST(HalWords, AreTheBoardsOwn)
{
    struct Case {
        Board::RequestWord word;
        std::uint32_t expected;
    } const cases[] = {
        {hal::muxConnect, 0x80084d02},
        {hal::muxDisable, 0x80044d03},
        {hal::muxConstant, 0xc0084d04},
        {hal::muxRead, 0xc0084d05},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.expected, c.word);
}

class HalModel : public HalTest {
protected:
    // The switch the model keeps, read directly without going through a request.
    TdmSwitch const& sw() { return model().tdmSwitch(); }

    // A request with a record given as raw bytes; the bytes as the model left them.
    int request(Board::RequestWord word, Bytes& record, int& error)
    {
        // errno is cleared first, so a success that leaves errno alone reports 0 rather than a
        // value left by an earlier call.
        errno = 0;
        int const result = Board::ioctl(fd, word, record.data());
        // Taken straight after the call, so nothing later can overwrite it.
        error = errno;
        return result;
    }
    // Takes the record by value, for requests whose written-back bytes aren't checked.
    int request(Board::RequestWord word, Bytes record)
    {
        int error = 0;
        return request(word, record, error);
    }

    std::string inspect()
    {
        std::ostringstream out;
        model().inspect(out);
        return out.str();
    }
};

TEST_F(HalModel, ConnectFeedsTheOutputNamedFirstFromTheSourceNamedSecond)
{
    // {output 8200, source 5}
    EXPECT_EQ(0, request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05}));
    // Records are big-endian: 00 00 20 08 is output 8200 and 00 00 00 05 is source 5.
    EXPECT_EQ(TdmSwitch::Output::Fed, sw().output(8200).kind);
    EXPECT_EQ(5, sw().output(8200).source);
    // Connecting leaves the source's own output as it was.
    EXPECT_EQ(TdmSwitch::Output::Off, sw().output(5).kind);
    EXPECT_EQ("output 8200 source 5", model().outputText(8200));
    // A source past 16 bits is kept whole.
    EXPECT_EQ(0, request(hal::muxConnect, {0x00, 0x00, 0x00, 0x28, 0x00, 0x01, 0x11, 0x70}));
    // 00 01 11 70 is 0x11170, which is 70000. The record feeds output 40 (00 00 00 28).
    EXPECT_EQ(70000, sw().output(40).source);
    // Connecting again replaces the source.
    EXPECT_EQ(0, request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x07}));
    EXPECT_EQ(7, sw().output(8200).source);
    // Two outputs are driven, 8200 and 40. The second connect to 8200 replaced its source without
    // adding a driven output.
    EXPECT_EQ(2u, sw().driven());
}

TEST_F(HalModel, AConstantIsReadBackAndAnythingElseReadsAsAnUndrivenLine)
{
    // {channel 40, value 0xD5}; only the low byte of the value counts.
    EXPECT_EQ(0, request(hal::muxConstant, {0x00, 0x00, 0x00, 0x28, 0x12, 0x34, 0x56, 0xD5}));
    EXPECT_EQ("output 40 constant 0xD5", model().outputText(40));

    struct Case {
        char const* what;
        Bytes record;
        Bytes after;
    } const cases[] = {
        {"constant", {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD5}},
        {"off", {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0xFF}},
    };
    // A read writes the output's byte into the last byte of the record. For the constant output
    // 40, 0xFF becomes 0xD5, while output 8192 (00 00 20 00), which is off, comes back as 0xFF.
    for (Case const& c : cases) {
        Bytes record = c.record;
        int error = 0;
        EXPECT_EQ(0, request(hal::muxRead, record, error)) << c.what;
        EXPECT_EQ(c.after, record) << c.what;
    }
    // Output 8193 is fed from 40, which holds 0xD5, yet it reads as undriven: the model doesn't
    // carry a source's byte over to the output it feeds.
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x01, 0x00, 0x00, 0x00, 0x28});
    EXPECT_EQ(TdmSwitch::undriven, sw().read(8193));
    // Reading changes nothing.
    EXPECT_EQ("output 40 constant 0xD5", model().outputText(40));
}

TEST_F(HalModel, DisableSwitchesAnOutputOff)
{
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05});
    request(hal::muxConstant, {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD5});
    // Disable takes a four-byte record holding only the output.
    EXPECT_EQ(0, request(hal::muxDisable, {0x00, 0x00, 0x20, 0x08}));
    EXPECT_EQ(0, request(hal::muxDisable, {0x00, 0x00, 0x00, 0x28}));
    EXPECT_EQ("output 8200 off", model().outputText(8200));
    EXPECT_EQ("output 40 off", model().outputText(40));
    // Both outputs are off again, so none counts as driven.
    EXPECT_EQ(0u, sw().driven());
}

TEST_F(HalModel, EveryOpenReachesTheSameSwitch)
{
    // A second open of the same device, closed before the check.
    int const other = Board::open(hal::path, O_RDWR);
    ASSERT_GE(other, 0);
    Bytes record{0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05};
    EXPECT_EQ(0, Board::ioctl(other, hal::muxConnect, record.data()));
    Board::close(other);
    // The connect made through the other open shows in the model the fixture reached, so the
    // switch lives in the model and not in each open.
    EXPECT_EQ("output 8200 source 5", model().outputText(8200));
}

TEST_F(HalModel, BadRequestsFailAndChangeNothing)
{
    // Output 8200 fed from 5 is the state that each failing request must leave as it was.
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05});
    struct Case {
        char const* what;
        Board::RequestWord word;
        Bytes record;
        int error;
    } const cases[] = {
        {"negative output", hal::muxConnect, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x05}, EINVAL},
        {"output past the switch", hal::muxConnect, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}, EINVAL},
        {"negative source", hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x80, 0x00, 0x00, 0x00}, EINVAL},
        {"source past the switch", hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x02, 0x00, 0x00}, EINVAL},
        {"disable past the switch", hal::muxDisable, {0x00, 0x02, 0x00, 0x00}, EINVAL},
        {"negative disable", hal::muxDisable, {0xFF, 0xFF, 0xDF, 0xF8}, EINVAL},
        {"constant past the switch", hal::muxConstant, {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01}, EINVAL},
        {"read past the switch", hal::muxRead, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, EINVAL},
        {"another device's word", 0x80044302, {0x00, 0x00, 0x00, 0x01}, ENOTTY},
        {"clock source past the board's", hal::clockSelect, {0x00, 0x00, 0x00, 0x08}, EINVAL},
        {"register of a port past the board's", hal::spiWrite, {0x08, 0x32, 0x00}, EINVAL},
        {"a word of another type", 0x80084302, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x06}, ENOTTY},
    };
    // Each failure returns -1 with the listed errno and leaves the record bytes as they were
    // given. For example, FF FF DF F8 is -8200 and 00 02 00 00 is 131072, one past the switch. The
    // clock case asks for source 8 and the SPI case for port 8.
    for (Case const& c : cases) {
        Bytes record = c.record;
        int error = 0;
        EXPECT_EQ(-1, request(c.word, record, error)) << c.what;
        EXPECT_EQ(c.error, error) << c.what;
        EXPECT_EQ(c.record, record) << c.what;
    }
    errno = 0;
    // A null record is refused with EFAULT, and so is a plain value where muxDisable wants a
    // record.
    EXPECT_EQ(-1, Board::ioctl(fd, hal::muxDisable, nullptr));
    EXPECT_EQ(EFAULT, errno);
    errno = 0;
    EXPECT_EQ(-1, Board::ioctlValue(fd, hal::muxDisable, 8200));
    EXPECT_EQ(EFAULT, errno);
    EXPECT_EQ("output 8200 source 5", model().outputText(8200));
    // After all the refusals, 8200 is still fed from 5 and is still the only driven output.
    EXPECT_EQ(1u, sw().driven());
    // 00 01 FF FF is 131071, the highest channel, and it is accepted both as output and as source.
    EXPECT_EQ(0, request(hal::muxConnect, {0x00, 0x01, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF})) << "the last channel";
}

TEST_F(HalModel, ADisableOfAnOutputAlreadyOffIsCountedButNotTraced)
{
    // Cleared so that the trace holds only this test's requests.
    board().trace().clear();
    // Output 8200 is off at this point, so this disable is a repeat.
    request(hal::muxDisable, {0x00, 0x00, 0x20, 0x08});
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05});
    request(hal::muxDisable, {0x00, 0x00, 0x20, 0x08});
    // A second disable in a row is also a repeat.
    request(hal::muxDisable, {0x00, 0x00, 0x20, 0x08});
    // A request fault on /dev/hal that fails with EIO, for one request only: the next disable.
    Board::Sim::Fault f;
    f.kind = Board::Sim::Fault::Request;
    f.path = hal::path;
    f.error = EIO;
    f.remaining = 1;
    board().faults().add(f);
    request(hal::muxDisable, {0x00, 0x00, 0x20, 0x08});
    std::vector<std::string> const lines = traceWhat();
    // Three lines are traced: the connect, the one disable that switched 8200 off, and the faulted
    // disable. The two repeats are left out.
    EXPECT_EQ((std::vector<std::string>{"/dev/hal#1 ioctl 0x80084D02 record = 0",
                                        "/dev/hal#1 ioctl 0x80044D03 record = 0",
                                        "/dev/hal#1 ioctl 0x80044D03 record = -1 EIO (fault)"}),
              lines);
    // The model counts three of the four disables. Two of them are repeats: the first, made while
    // 8200 was off, and the one straight after another disable.
    EXPECT_EQ(1u, model().counts().connect);
    EXPECT_EQ(3u, model().counts().disable);
    EXPECT_EQ(2u, model().counts().repeated);
}

TEST_F(HalModel, InspectListsTheCountsAndEveryOutputThatIsNotOff)
{
    request(hal::muxConstant, {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD5});
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05});
    request(hal::muxRead, {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xFF});
    // 00 00 20 09 is output 8201, never driven, so this disable counts as a repeat.
    request(hal::muxDisable, {0x00, 0x00, 0x20, 0x09});
    // The text gives one count per request kind and the driven outputs, here 40 before 8200. Then
    // come the clock, SPI ports 0 to 7 with their registers, and the rest of the board, all at
    // their defaults since no other request was made.
    EXPECT_EQ("switch channels 131072\n"
              "requests connect 1 disable 1 constant 1 read 1\n"
              "repeated disables 1\n"
              "outputs driven 2\n"
              "output 40 constant 0xD5\n"
              "output 8200 source 5\n"
              "clock source -1 selects 0\n"
              "spi present reads 0 writes 0\n"
              "port 0 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 1 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 2 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 3 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 4 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 5 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 6 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "port 7 r48=0x00 r50=0x00 r51=0x00 r52=0x00 r53=0x00 r54=0x00 r55=0x00 r87=0x00\n"
              "dip 0x00\n"
              "power 2\n"
              "leds 0x00 writes 0\n",
              inspect());
}

TEST_F(HalModel, TheControlSocketTellsWhatFeedsAnOutput)
{
    request(hal::muxConnect, {0x00, 0x00, 0x20, 0x08, 0x00, 0x00, 0x00, 0x05});
    request(hal::muxConstant, {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0xD5});
    ControlSocket control{board()};
    struct Case {
        char const* command;
        char const* answer;
    } const cases[] = {
        {"output 8200", "ok output 8200 source 5\n"},
        {"output 40", "ok output 40 constant 0xD5\n"},
        {"output 0", "ok output 0 off\n"},
        {"output 131071", "ok output 131071 off\n"},
        {"output 131072", "error bad channel 131072 (0 to 131071)\n"},
        {"output -1", "error bad channel -1 (0 to 131071)\n"},
        {"output x", "error bad channel x (0 to 131071)\n"},
        {"output 99999999999", "error bad channel 99999999999 (0 to 131071)\n"},
    };
    // Channels run from 0 to 131071. The error echoes the word as given, whether it is past the
    // range, negative, not a number, or too large for 32 bits.
    for (Case const& c : cases) {
        bool follow = false;
        EXPECT_EQ(c.answer, control.execute(c.command, follow)) << c.command;
    }
    bool follow = false;
    std::string const help = control.execute("help", follow);
    // The help text lists the output command.
    EXPECT_NE(std::string::npos, help.find("\noutput CHANNEL "));
    std::string const shown = control.execute("inspect /dev/hal", follow);
    EXPECT_NE(std::string::npos, shown.find("\nmodel hal\n"));
    EXPECT_NE(std::string::npos, shown.find("\noutput 8200 source 5\n"));
}

TEST_F(HalModel, WithoutTheSwitchModelTheControlSocketSaysSo)
{
    std::vector<std::string> notes;
    // The model on /dev/hal is replaced with one that is not the Hal model, so the output command
    // finds no switch to ask.
    board().setModel(hal::path, std::make_unique<NotingModel>(notes, 0, 0));
    ControlSocket control{board()};
    bool follow = false;
    EXPECT_EQ("error no switch model on /dev/hal\n", control.execute("output 8200", follow));
}

} // namespace
