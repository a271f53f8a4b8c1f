#ifndef BOARD_SIM_TIME_SKIP_H
#define BOARD_SIM_TIME_SKIP_H
// Internal to the simulated board: the server's clock moved on from outside, so that what the
// server does only after a wait on its loop's timers (checks every few seconds, a link dropped
// after half a minute of silence, a reconnect ten seconds later) is seen at once. From the first
// skip on, every reading of the time of day is the system's plus every skip so far; timers due
// within a skip fire on the loop's next pass, each once.

#include <cstdint>
#include <string>
#include <vector>

namespace Board {
namespace Sim {
namespace TimeSkip {

// Moves the clock on by ms.
void skip(std::uint32_t ms);
// The ms skipped so far.
std::uint64_t skipped();
// Back to the system's clock alone.
void reset();

// "time" (the ms skipped so far) and "time skip MS": the whole answer.
std::string command(std::vector<std::string> const& words);

} // namespace TimeSkip
} // namespace Sim
} // namespace Board

#endif
