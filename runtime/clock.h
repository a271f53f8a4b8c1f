#ifndef RUNTIME_CLOCK_H
#define RUNTIME_CLOCK_H

// The server's only clock: every reading goes through mux_gettimeofday, which returns the
// loop's sample when one is held and asks the system otherwise. The millisecond and
// microsecond clocks wrap at 2^32; compare their readings only by 32-bit differences.

#include <cstdint>
#include <string>

namespace Mux {

// A time of day: seconds and microseconds (0..999,999 once normalised).
struct timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;

    timeval() : tv_sec(0), tv_usec(0) {}
    timeval(int sec, int usec) : tv_sec(sec), tv_usec(usec) {}

    bool is_zero() const { return tv_sec == 0 && tv_usec == 0; }
};

// The loop's time sample; (0, 0) means none is held and every reading asks the system.
// Only mux_settimeofday writes it.
extern timeval g_tv_time;

// The sample when one is held (returns 0), otherwise the system time (returns its result).
int mux_gettimeofday(timeval& tv);
// The same reading; always returns 0.
int gettimeval(timeval& tv);
// Takes a sample of the system time into g_tv_time; returns the system call's result.
int mux_settimeofday();

std::uint32_t milliseconds();  // wraps every 2^32 ms
std::uint32_t microseconds();  // wraps every 2^32 us
int seconds();

// Tests only: replaces the system time of day wherever it would be read; null restores it.
using TimeSource = int (*)(timeval&);
void setTimeSource(TimeSource source);

// A clock that moves only forward, at the pace of real time, whatever is done to the time of
// day: for how long something has lasted or been silent. Wraps every 2^32 ms; compare readings
// only by 32-bit differences.
std::uint32_t monotonicMilliseconds();
// Tests only: replaces the system's monotonic clock (a reading in microseconds); null restores
// it.
using MonotonicSource = std::uint64_t (*)();
void setMonotonicSource(MonotonicSource source);

// Arithmetic on values whose microseconds lie in 0..999,999; results are normalised.
void timevaladd(timeval& a, timeval const& b);                     // a += b
void timevalsub(timeval& a, timeval const& b);                     // a -= b
void timevaladd2(timeval const& a, timeval const& b, timeval& out);  // out = a + b
void timevalsub2(timeval const& a, timeval const& b, timeval& out);  // out = a - b
void timevalset(timeval& t, std::uint64_t ms);
// Milliseconds from a to b, 0 when b is earlier than a.
std::uint64_t timevaldiff(timeval const& a, timeval const& b);
int timevalcompare(timeval const& a, timeval const& b);  // -1, 0 or 1
timeval make_from_usec(unsigned us);
timeval make_from_msec(unsigned ms);
// Local time as "YYYY-MM-DD HH:MM:SS.uuuuuu".
std::string timevaltostring(timeval const& t);

// Tracks one interval from a start time; a period of 0 or less never expires.
class timeval_timer {
public:
    void init(timeval const& start, int period_ms);
    void init_now(timeval const& start);
    bool is_expired(timeval const& now) const;
    void inc();

private:
    timeval start_;
    int period_ = 0;
};

}  // namespace Mux

#endif
