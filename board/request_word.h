#ifndef BOARD_REQUEST_WORD_H
#define BOARD_REQUEST_WORD_H
// Driver request words in the board's own encoding (32-bit PowerPC Linux): direction in the top
// three bits (1 none, 2 read, 4 write, 6 both), a 13-bit argument size, the type byte, the
// number. Words are written down once, in the header of the device that takes them, from these
// builders; they are passed to the driver unchanged. The direction bits describe the word, not
// what a request copies: the using code and the model say that.

#include <cstdint>

namespace Board {
namespace Ioc {

constexpr std::uint32_t dirNone = 1;
constexpr std::uint32_t dirRead = 2;
constexpr std::uint32_t dirWrite = 4;

constexpr std::uint32_t make(std::uint32_t dir, char type, std::uint32_t number, std::uint32_t size)
{
    return (dir << 29) | ((size & 0x1FFF) << 16) | (static_cast<std::uint32_t>(static_cast<unsigned char>(type)) << 8) |
           (number & 0xFF);
}

constexpr std::uint32_t io(char type, std::uint32_t number) { return make(dirNone, type, number, 0); }
constexpr std::uint32_t ior(char type, std::uint32_t number, std::uint32_t size)
{
    return make(dirRead, type, number, size);
}
constexpr std::uint32_t iow(char type, std::uint32_t number, std::uint32_t size)
{
    return make(dirWrite, type, number, size);
}
constexpr std::uint32_t iowr(char type, std::uint32_t number, std::uint32_t size)
{
    return make(dirRead | dirWrite, type, number, size);
}
// A bare 16-bit word (type byte high, number low) with no direction or size, as some drivers
// of the board define theirs.
constexpr std::uint32_t plain(unsigned type, std::uint32_t number)
{
    return ((type & 0xFF) << 8) | (number & 0xFF);
}

constexpr std::uint32_t direction(std::uint32_t word) { return word >> 29; }
constexpr std::uint32_t size(std::uint32_t word) { return (word >> 16) & 0x1FFF; }
constexpr std::uint32_t type(std::uint32_t word) { return (word >> 8) & 0xFF; }
constexpr std::uint32_t number(std::uint32_t word) { return word & 0xFF; }

} // namespace Ioc
} // namespace Board

#endif
