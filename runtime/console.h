#ifndef RUNTIME_CONSOLE_H
#define RUNTIME_CONSOLE_H
// Console helpers for running the program by hand on a terminal: raw input on standard
// input, and a short local time stamp. The switches report failure on the error stream.

#include <iosfwd>

namespace Console {

// Standard input without line editing and echo; ISIG and ECHOKE stay as they were.
void SwitchToBinaryMode();
// Standard input non-blocking.
void SwitchToNonBlockMode();

}  // namespace Console

// The local time as "dd/mm HH:MM:SS"; nothing when the clock cannot be read.
std::ostream& timestamp(std::ostream& os);

#endif
