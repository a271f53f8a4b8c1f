#ifndef RUNTIME_MEASURE_H
#define RUNTIME_MEASURE_H
// Minimum, maximum and latest duration of an interval in microseconds, with a sample count.
// Wraps of the microsecond clock between begin() and end() are harmless (one wrap at most).

#include <cstdint>
#include <iosfwd>

class Measure {
public:
    Measure() = default;

    void begin();
    void end();
    void put(std::ostream& os) const;

    uint32_t min() const { return minimum; }
    uint32_t max() const { return maximum; }
    uint32_t latest() const { return last; }
    uint32_t count() const { return counter; }

private:
    void sample(uint32_t us);

    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t last = 0;
    bool firstSample = true;
    uint32_t started = 0;
    uint32_t counter = 0;
};

std::ostream& operator<<(std::ostream& os, Measure const& m);

#endif
