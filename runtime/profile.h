#ifndef RUNTIME_PROFILE_H
#define RUNTIME_PROFILE_H
// Named timing points of the server, each linked into one global list (newest first) that
// Profile::dump prints; and a scoped trace that marks entering and leaving a block.
// One thread: neither the list nor the points are protected.

#include "runtime/measure.h"

#include <iosfwd>

namespace Profile {

// Times a stretch of code in microseconds between begin() and end(): minimum, maximum,
// latest and count. The name is a literal that outlives the point.
class Point {
public:
    explicit Point(char const* name);
    Point(Point const&) = delete;
    Point& operator=(Point const&) = delete;
    ~Point();

    void begin() { measure.begin(); }
    void end() { measure.end(); }
    // "[name]: min=.. max=.. avg=.. counter=.."; the value after avg= is the latest duration.
    void put(std::ostream& os) const;

private:
    friend void dump(std::ostream& os);

    Point* next;
    char const* name;
    Measure measure;
};

// Head of the list of every live point; null when there is none.
extern Point* mRoot;

std::ostream& operator<<(std::ostream& os, Point const& point);
// Every point, newest first, one a line.
void dump(std::ostream& os);

} // namespace Profile

namespace Trace {

// When enabled, writes "Enter <name>" at construction and "Leave <name>" at destruction.
class Block {
public:
    Block(bool enabled, char const* name, std::ostream& out);
    Block(Block const&) = delete;
    Block& operator=(Block const&) = delete;
    ~Block();

private:
    bool enabled;
    char const* name;
    std::ostream& out;
};

} // namespace Trace

#endif
