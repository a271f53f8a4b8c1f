#ifndef SIGNALLING_LINE_PATHS_H
#define SIGNALLING_LINE_PATHS_H

// The switch paths that join a link slot's HDLC channel to its line: opening the channel feeds
// the line (its timeslot, or a BRI port's receive channel) from the controller channel and the
// controller channel from the line. Closing the channel leaves both in the switch, so the slot
// that opened it takes them down when its connection ends, when the channel fails and when a
// new opening makes other ones; otherwise a controller channel the driver hands to somebody
// else later would still feed, and be fed by, a line it has nothing to do with.

#include "hardware/hdlc.h"

#include <cstdint>

class LinePaths {
public:
    LinePaths() = default;
    LinePaths(LinePaths const&) = delete;
    LinePaths& operator=(LinePaths const&) = delete;

    // Opens the channel afresh (HDLC::activate) and keeps the paths the opening made; those of
    // an earlier opening that this one did not make again are taken down. False when the
    // channel did not open; then every path kept is taken down.
    bool open(HDLC& channel);

    // Takes down every path kept: the line hears the idle byte again, the controller channel's
    // input is switched off.
    void release();

private:
    // The line output fed from the controller channel, and the controller channel fed from the
    // line; -1 when there is none.
    std::int32_t line_ = -1;
    std::int32_t controller_ = -1;
};

#endif
