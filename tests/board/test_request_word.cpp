// Request words in the board's 32-bit PowerPC encoding, checked against words as the board's
// drivers define them.

#include "board/request_word.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace Board;

struct Word {
    char const* what;
    std::uint32_t built;
    std::uint32_t expected;
    std::uint32_t dir, type, number, size;
};

void PrintTo(Word const& c, std::ostream* os)
{
    *os << c.what;
}

class RequestWords : public ::testing::TestWithParam<Word> {};

TEST_P(RequestWords, BuiltAsTheDriverDefinesItAndTakenApartAgain)
{
    Word const& w = GetParam();
    EXPECT_EQ(w.expected, w.built) << std::hex << w.built;
    EXPECT_EQ(w.dir, Ioc::direction(w.expected));
    EXPECT_EQ(w.type, Ioc::type(w.expected));
    EXPECT_EQ(w.number, Ioc::number(w.expected));
    EXPECT_EQ(w.size, Ioc::size(w.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Board, RequestWords,
    ::testing::Values(
        // multichannel controller: allocate (five 32-bit words) and the channel's TDM number
        Word{"MCC_ALLOCATE", Ioc::ior('M', 0, 20), 0x40144D00, 2, 'M', 0, 20},
        Word{"MCC_TIMESLOT", Ioc::io('M', 2), 0x20004D02, 1, 'M', 2, 0},
        // RTP: begin session (44-byte record, in and out), add channel, input on and off
        Word{"RTP begin", Ioc::iowr('R', 0, 44), 0xC02C5200, 6, 'R', 0, 44},
        Word{"RTP add channel", Ioc::iowr('R', 2, 16), 0xC0105202, 6, 'R', 2, 16},
        Word{"RTP input on", Ioc::io('R', 4), 0x20005204, 1, 'R', 4, 0},
        Word{"RTP input off", Ioc::io('R', 5), 0x20005205, 1, 'R', 5, 0},
        // voice: codec channel count
        Word{"voice count", Ioc::ior('V', 2, 4), 0x40045602, 2, 'V', 2, 4},
        // a write-only word, the one direction not above
        Word{"write", Ioc::iow('h', 7, 8), 0x80086807, 4, 'h', 7, 8},
        // the modem control device's bare words
        Word{"MDM_ENUM", Ioc::plain(0xBB, 0x0C), 0xBB0C, 0, 0xBB, 0x0C, 0}),
    testsupport::PrintedName());

TEST(RequestWord, SizeIsCutToItsThirteenBits)
{
    EXPECT_EQ(0x40004D00u, Ioc::ior('M', 0, 0x2000));
    EXPECT_EQ(0x5FFF4D00u, Ioc::ior('M', 0, 0x1FFF));
}

} // namespace
