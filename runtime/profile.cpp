/*
 * Keeps every live Profile::Point in the linked list headed by mRoot, prints each point's measure,
 * and writes the Enter and Leave lines of a Trace::Block when it is enabled.
 */
#include "runtime/profile.h"

#include <ostream>

namespace Profile {

Point* mRoot = nullptr;

Point::Point(char const* n) : next(mRoot), name(n)
{
    mRoot = this;
}

Point::~Point()
{
    // Walks the links by address, so the head and an inner point are unlinked the same way.
    for (Point** link = &mRoot; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

void Point::put(std::ostream& os) const
{
    os << "[" << name << "]: " << std::dec << "min=" << measure.min() << " max=" << measure.max()
       << " avg=" << measure.latest() << " counter=" << measure.count();
}

std::ostream& operator<<(std::ostream& os, Point const& point)
{
    point.put(os);
    return os;
}

void dump(std::ostream& os)
{
    for (Point const* p = mRoot; p; p = p->next)
        os << *p << std::endl;
}

} // namespace Profile

namespace Trace {

Block::Block(bool e, char const* n, std::ostream& o) : enabled(e), name(n), out(o)
{
    if (enabled)
        out << "Enter " << name << std::endl;
}

Block::~Block()
{
    if (enabled)
        out << "Leave " << name << std::endl;
}

} // namespace Trace
