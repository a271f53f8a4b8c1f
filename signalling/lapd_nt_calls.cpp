// Call references of the terminals on one BRI port, as the controller sees them.

#include "signalling/lapd_nt_calls.h"

namespace ISDN {

void CallReferenceMap::clear()
{
    for (Own& o : own_)
        o = Own{kNobody, 0, 0};
    for (signed char& a : answerer_)
        a = kNobody;
}

unsigned CallReferenceMap::up_own(unsigned terminal, unsigned value)
{
    value &= 0x7F;
    ++clock_;
    // Slot 0 is the global value, so the search and every handout start at 1.
    for (unsigned c = 1; c < 128; ++c) {
        Own& o = own_[c];
        if (o.terminal == static_cast<int>(terminal) && o.value == value) {
            o.used = clock_;
            return c;
        }
    }
    // A new call: the terminal's own value where it is free, else the lowest free, else the one
    // used longest ago.
    unsigned chosen = own_[value].terminal == kNobody ? value : 0;
    // Runs only when the terminal's own value is taken or is 0. For example, terminal 2 calling on
    // 5 while slot 5 belongs to terminal 1 gets the lowest free slot, such as 1.
    for (unsigned c = 1; c < 128 && chosen == 0; ++c)
        if (own_[c].terminal == kNobody)
            chosen = c;
    if (chosen == 0) {
        chosen = 1;
        // Age is clock_ minus used, computed unsigned, so it stays right across wraparound. With
        // clock_ 10, used 3 (age 7) beats used 8 (age 2).
        for (unsigned c = 2; c < 128; ++c)
            if (clock_ - own_[c].used > clock_ - own_[chosen].used)
                chosen = c;
    }
    // Overwriting drops any evicted pair without telling its terminal.
    own_[chosen] = Own{static_cast<int>(terminal), static_cast<unsigned char>(value), clock_};
    return chosen;
}

void CallReferenceMap::up_other(unsigned terminal, unsigned value)
{
    // The last sender on a value replaces the earlier one.
    answerer_[value & 0x7F] = static_cast<signed char>(terminal);
}

CallReferenceMap::Route CallReferenceMap::down_own(unsigned value)
{
    Route r;
    value &= 0x7F;
    if (value == 0 || own_[value].terminal == kNobody)
        return r;
    // A message from the controller also refreshes the pair against eviction.
    own_[value].used = ++clock_;
    r.terminal = own_[value].terminal;
    r.value = own_[value].value;
    return r;
}

int CallReferenceMap::down_other(unsigned value) const
{
    return answerer_[value & 0x7F];
}

void CallReferenceMap::end_own(unsigned value)
{
    value &= 0x7F;
    // Slot 0 is never handed out, so it is not cleared.
    if (value != 0)
        own_[value].terminal = kNobody;
}

void CallReferenceMap::forget(unsigned terminal)
{
    for (Own& o : own_)
        if (o.terminal == static_cast<int>(terminal))
            o.terminal = kNobody;
    for (signed char& a : answerer_)
        if (a == static_cast<int>(terminal))
            a = kNobody;
}

} // namespace ISDN
