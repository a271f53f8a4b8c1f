// What the link fuzz targets share: a clock that moves only when the input says so, a check
// that stops the run with a line naming what broke, and a channel that takes or refuses
// frames as the input toggles it.
#pragma once

#include "runtime/clock.h"
#include "runtime/multiplexer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace link_fuzz {

// The target's name, in front of every line check() prints.
inline char const* target = "link";

inline std::uint64_t nowUs = 1'000'000'000;

inline int virtualClock(Mux::timeval& tv)
{
    tv = Mux::timeval(static_cast<int>(nowUs / 1000000), static_cast<int>(nowUs % 1000000));
    return 0;
}

// Moves the clock by ms, firing every timer that falls due on the way at its own time.
inline void advance(unsigned ms)
{
    std::uint64_t const target = nowUs + std::uint64_t{ms} * 1000;
    for (;;) {
        int const wait = multiplexer.timers_schedule();
        if (wait < 0 || nowUs + std::uint64_t(wait) * 1000 > target)
            break;
        nowUs += std::uint64_t(wait) * 1000;
    }
    nowUs = target;
    multiplexer.timers_schedule();
}

inline void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", target, what);
        std::abort();
    }
}

} // namespace link_fuzz
