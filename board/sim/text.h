#ifndef BOARD_SIM_TEXT_H
#define BOARD_SIM_TEXT_H
// Internal to the simulated board: how its trace, answers and commands spell errno values,
// open flags, request words and record bytes.

#include "runtime/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Board {
namespace Sim {

// "EIO"; the number in decimal when the system has no name for it.
std::string errnoName(int error);
// "EIO", "eio" or "5"; 0 when the text names no errno.
int parseErrno(std::string const& text);
// "O_RDWR|O_NONBLOCK|O_CLOEXEC".
std::string openFlagsText(int flags);
// "0x40144D00".
std::string wordText(std::uint32_t word);
// A request result as the trace shows it: "= 0", "= -1 ENOTTY".
std::string resultText(long result, int error);
// Printable ASCII in double quotes ("PING"), anything else as hex octets; at most 64 bytes
// shown, then "...".
std::string bytesText(void const* data, std::size_t length);
// "t=123456 wall=1700000000.000123": the loop's millisecond clock and the time of day.
std::string stampText(std::uint32_t ms, Mux::timeval const& wall);
// The same for now.
std::string stampNow();
// "00 1A FF" back to bytes; false on anything but pairs of hex digits (blanks between allowed).
bool parseHex(std::string const& text, std::string& bytes);
// Every byte as "00 1A FF", however many.
std::string hexText(std::string const& bytes);
// "0x0000ABCD".
std::string hex32Text(std::uint32_t value);
// An IPv4 address held as a number (0x7F000001) as "127.0.0.1".
std::string ipText(std::uint32_t ip);

} // namespace Sim
} // namespace Board

#endif
