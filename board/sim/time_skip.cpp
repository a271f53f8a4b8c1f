#include "board/sim/time_skip.h"

#include "runtime/clock.h"

#include <sys/time.h>

namespace Board {
namespace Sim {
namespace TimeSkip {

namespace {

// The largest single skip: a day.
constexpr std::uint32_t maxSkip = 86400000;

std::uint64_t offsetMs = 0;

int skewedTime(Mux::timeval& tv)
{
    ::timeval now;
    int const result = ::gettimeofday(&now, nullptr);
    std::uint64_t const us = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_usec) +
                             offsetMs * 1000;
    tv = Mux::timeval(static_cast<int>(us / 1000000), static_cast<int>(us % 1000000));
    return result;
}

} // namespace

void skip(std::uint32_t ms)
{
    offsetMs += ms;
    Mux::setTimeSource(&skewedTime);
}

std::uint64_t skipped()
{
    return offsetMs;
}

void reset()
{
    offsetMs = 0;
    Mux::setTimeSource(nullptr);
}

std::string command(std::vector<std::string> const& w)
{
    if (w.size() == 1)
        return "ok time skipped " + std::to_string(offsetMs) + " ms\n";
    if (w.size() != 3 || w[1] != "skip")
        return "error usage: time [skip MS]\n";
    std::string const& text = w[2];
    std::uint64_t ms = 0;
    bool ok = !text.empty() && text.size() <= 8;
    for (char c : text) {
        ok = ok && c >= '0' && c <= '9';
        ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!ok || ms > maxSkip)
        return "error bad time " + text + " (0 to " + std::to_string(maxSkip) + " ms)\n";
    skip(static_cast<std::uint32_t>(ms));
    return "ok time skipped " + std::to_string(offsetMs) + " ms\n";
}

} // namespace TimeSkip
} // namespace Sim
} // namespace Board
