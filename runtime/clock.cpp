/*
 * Implements the server's clock. Every time-of-day reading goes through readTimeOfDay, which asks
 * the test source when one is set and gettimeofday otherwise. mux_gettimeofday prefers the sample
 * that mux_settimeofday stores in g_tv_time, and the millisecond, microsecond and seconds clocks
 * read through it, so they stand still while a sample is held. monotonicMilliseconds ignores the
 * sample and reads CLOCK_MONOTONIC or its own test source. The remaining helpers do arithmetic on
 * normalised timeval values, and timeval_timer steps its start time forward by its period.
 */
#include "runtime/clock.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace Mux {

timeval g_tv_time;

namespace {

constexpr std::int64_t kUsecPerSec = 1000000;

TimeSource g_time_source = nullptr;
MonotonicSource g_monotonic_source = nullptr;

int systemTime(timeval& tv)
{
    ::timeval now;
    int const rc = ::gettimeofday(&now, nullptr);
    if (rc == 0)
        tv = timeval(static_cast<int>(now.tv_sec), static_cast<int>(now.tv_usec));
    return rc;
}

// The one place that reads the time of day.
int readTimeOfDay(timeval& tv)
{
    return g_time_source ? g_time_source(tv) : systemTime(tv);
}

std::int64_t totalMicroseconds()
{
    timeval tv;
    mux_gettimeofday(tv);
    // For example, (2, 500000) gives 2,500,000 microseconds; the callers cut this to 32 bits,
    // which is why their clocks wrap.
    return static_cast<std::int64_t>(tv.tv_sec) * kUsecPerSec + tv.tv_usec;
}

}  // namespace

void setTimeSource(TimeSource source)
{
    g_time_source = source;
}

void setMonotonicSource(MonotonicSource source)
{
    g_monotonic_source = source;
}

std::uint32_t monotonicMilliseconds()
{
    // The test source reports microseconds, so dividing by 1000 gives the same unit as the system
    // branch.
    if (g_monotonic_source)
        return static_cast<std::uint32_t>(g_monotonic_source() / 1000);
    ::timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250,000,000 ns give 5250 ms; the 64-bit sum is then cut to 32 bits.
    std::uint64_t const ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    return static_cast<std::uint32_t>(ms);
}

int mux_gettimeofday(timeval& tv)
{
    if (g_tv_time.is_zero())
        return readTimeOfDay(tv);
    tv = g_tv_time;
    return 0;
}

int gettimeval(timeval& tv)
{
    mux_gettimeofday(tv);
    return 0;
}

int mux_settimeofday()
{
    // A failed reading leaves no sample, so the clock falls back to live readings.
    timeval sample;
    int const rc = readTimeOfDay(sample);
    g_tv_time = rc == 0 ? sample : timeval();
    return rc;
}

std::uint32_t milliseconds()
{
    return static_cast<std::uint32_t>(totalMicroseconds() / 1000);
}

std::uint32_t microseconds()
{
    return static_cast<std::uint32_t>(totalMicroseconds());
}

int seconds()
{
    timeval tv;
    mux_gettimeofday(tv);
    return tv.tv_sec;
}

void timevaladd(timeval& a, timeval const& b)
{
    // For example, (1, 700000) + (2, 600000) has 1,300,000 microseconds, which carries one second
    // and gives (4, 300000).
    std::int32_t const usec = a.tv_usec + b.tv_usec;
    a.tv_sec += b.tv_sec + usec / kUsecPerSec;
    a.tv_usec = usec % kUsecPerSec;
}

void timevalsub(timeval& a, timeval const& b)
{
    // Borrow one second up front so the microsecond difference is never negative.
    std::int32_t const usec = a.tv_usec - b.tv_usec + kUsecPerSec;
    // For example, (3, 200000) - (1, 500000) gives 700,000 microseconds and 3 - 1 + 0 - 1 = 1
    // second, so the result is (1, 700000).
    a.tv_sec = a.tv_sec - b.tv_sec + usec / kUsecPerSec - 1;
    a.tv_usec = usec % kUsecPerSec;
}

void timevaladd2(timeval const& a, timeval const& b, timeval& out)
{
    out = a;
    timevaladd(out, b);
}

void timevalsub2(timeval const& a, timeval const& b, timeval& out)
{
    out = a;
    timevalsub(out, b);
}

void timevalset(timeval& t, std::uint64_t ms)
{
    t.tv_sec = static_cast<std::int32_t>(ms / 1000);
    // For example, 2500 ms gives (2, 500000).
    t.tv_usec = static_cast<std::int32_t>((ms % 1000) * 1000);
}

int timevalcompare(timeval const& a, timeval const& b)
{
    if (a.tv_sec != b.tv_sec)
        return a.tv_sec < b.tv_sec ? -1 : 1;
    if (a.tv_usec != b.tv_usec)
        return a.tv_usec < b.tv_usec ? -1 : 1;
    return 0;
}

std::uint64_t timevaldiff(timeval const& a, timeval const& b)
{
    if (timevalcompare(b, a) < 0)
        return 0;
    // For example, from (1, 900000) to (3, 100000) gives 2000 - 800 = 1200 ms; leftover
    // microseconds below one millisecond are dropped.
    std::int64_t const ms = (static_cast<std::int64_t>(b.tv_sec) - a.tv_sec) * 1000 +
                            (static_cast<std::int64_t>(b.tv_usec) - a.tv_usec) / 1000;
    return static_cast<std::uint64_t>(ms);
}

timeval make_from_usec(unsigned us)
{
    return timeval(static_cast<int>(us / kUsecPerSec), static_cast<int>(us % kUsecPerSec));
}

timeval make_from_msec(unsigned ms)
{
    return timeval(static_cast<int>(ms / 1000), static_cast<int>((ms % 1000) * 1000));
}

std::string timevaltostring(timeval const& t)
{
    // If localtime_r fails, date stays empty and only the microseconds part is printed.
    char date[64] = "";
    std::time_t const secs = t.tv_sec;
    std::tm local;
    if (::localtime_r(&secs, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    // Both steps stop at 63 characters; a longer text is cut, not overrun.
    char text[64];
    if (std::snprintf(text, sizeof text, "%s.%06ld", date, static_cast<long>(t.tv_usec)) < 0)
        return std::string();
    return text;
}

void timeval_timer::init(timeval const& start, int period_ms)
{
    start_ = start;
    period_ = period_ms;
}

void timeval_timer::init_now(timeval const& start)
{
    // The period set by init is kept.
    start_ = start;
}

bool timeval_timer::is_expired(timeval const& now) const
{
    // It expires only when strictly more than period_ ms have passed. For example, with a period
    // of 100 from (10, 0), it has expired at (10, 101000) but not at (10, 100999).
    return period_ > 0 && timevaldiff(start_, now) > static_cast<std::uint64_t>(period_);
}

void timeval_timer::inc()
{
    // A timer that never expires has no period to step by; a negative one would
    // turn into an enormous unsigned step.
    if (period_ <= 0)
        return;
    timeval step;
    timevalset(step, static_cast<std::uint64_t>(period_));
    // Moving the start by one period, rather than resetting it to now, keeps the timer on its
    // original schedule.
    timevaladd(start_, step);
}

}  // namespace Mux
