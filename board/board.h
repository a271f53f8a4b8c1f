#ifndef BOARD_BOARD_H
#define BOARD_BOARD_H
// Start and end of the board's side of the program. start() routes the loop's watchdog calls
// through the device seam and, in the simulated build, the loop's poll (so that a device model
// can hold write readiness back) and opens the board's control socket at `controlSocketPath` (a
// failure there is logged and the server runs on without it). stop() gives the loop its own
// poll back, closes the control socket and removes its file. On the board both only concern
// the seam.

namespace Board {

// The simulated board's control socket (simulated build only).
constexpr char const* controlSocketPath = "/var/run/server-board.sock";

void start();
void stop();

// The part of start() that routes the loop's watchdog calls through the seam.
void installDeviceCalls();

} // namespace Board

#endif
