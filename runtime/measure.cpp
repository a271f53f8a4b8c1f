/*
 * Records interval durations. begin() reads the microsecond clock, and end() passes the unsigned
 * difference to sample(). The first sample sets min, max and latest, and later samples widen min
 * and max.
 */
#include "runtime/measure.h"

#include "runtime/clock.h"

#include <ostream>

void Measure::begin()
{
    started = Mux::microseconds();
}

void Measure::end()
{
    sample(Mux::microseconds() - started);
}

void Measure::sample(uint32_t us)
{
    if (firstSample) {
        firstSample = false;
        minimum = maximum = last = us;
        counter = 1;
        return;
    }
    // The counter counts every sample, the first included, so it equals the number of end() calls.
    ++counter;
    if (us < minimum)
        minimum = us;
    if (us > maximum)
        maximum = us;
    last = us;
}

void Measure::put(std::ostream& os) const
{
    os << "min=" << minimum << " max=" << maximum << " cur=" << last << " counter=" << counter;
}

std::ostream& operator<<(std::ostream& os, Measure const& m)
{
    m.put(os);
    return os;
}
