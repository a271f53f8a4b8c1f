#ifndef TESTS_RADIO_MONOTONIC_CLOCK_H
#define TESTS_RADIO_MONOTONIC_CLOCK_H
// The monotonic clock of the radio tests: it moves with the loop's virtual waits, and not with a
// step of the time of day (made here, as an administrator or NTP would).

#include "runtime/clock.h"
#include "tests/runtime/virtual_time.h"

#include <cstdint>

namespace radiotest {

struct MonotonicClock {
    static inline std::int64_t steppedUs = 0;

    static std::uint64_t source()
    {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(VirtualTime::nowUs) - steppedUs);
    }
    // After VirtualTime::install.
    static void install()
    {
        steppedUs = 0;
        Mux::setMonotonicSource(&MonotonicClock::source);
    }
    static void uninstall() { Mux::setMonotonicSource(nullptr); }
    static void stepTimeOfDay(std::int64_t ms)
    {
        VirtualTime::nowUs = static_cast<std::uint64_t>(static_cast<std::int64_t>(VirtualTime::nowUs) + ms * 1000);
        steppedUs += ms * 1000;
    }
};

} // namespace radiotest

#endif
