#ifndef SIGNALLING_REPORT_COUNTER_H
#define SIGNALLING_REPORT_COUNTER_H

// A link counter as the controller's reports carry it. The reports' INTEGERs are signed 32-bit
// values: a counter past their largest is sent as that largest value, never as a negative one.

#include <cstdint>
#include <limits>

inline int reportCounter(std::uint64_t n)
{
    constexpr std::uint64_t top = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return static_cast<int>(n > top ? top : n);
}

#endif
