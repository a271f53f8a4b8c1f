/*
 * Keeps armed faults in one list in arming order, so find() returns the earliest match for a call.
 * A caller finds a fault, applies it, then passes the same pointer to use(), which counts it down
 * and erases it when none are left. add, use and clear all change the vector, which may move its
 * elements, so a pointer from find() is to be used before any of them runs.
 */
#include "board/sim/faults.h"

#include "board/sim/text.h"

#include <algorithm>

namespace Board {
namespace Sim {

namespace {

bool isRead(Fault::Kind k)
{
    return k == Fault::ReadShort || k == Fault::ReadEmpty || k == Fault::ReadError;
}

} // namespace

std::string Fault::describe() const
{
    std::string text;
    switch (kind) {
    case Open:
        text = "open " + path + " " + errnoName(error);
        break;
    case Request:
        text = "ioctl " + path + " " + (anyWord ? std::string("any") : wordText(word)) + " " + errnoName(error);
        break;
    case Write:
        text = "write " + path + " " + errnoName(error);
        break;
    case ReadShort:
        text = "read " + path + " short " + std::to_string(length);
        break;
    case ReadEmpty:
        text = "read " + path + " empty";
        break;
    case ReadError:
        text = "read " + path + " " + errnoName(error);
        break;
    case HangUp:
        text = "hangup " + path;
        break;
    }
    if (remaining >= 0)
        text += " " + std::to_string(remaining) + " left";
    return text;
}

bool Faults::add(Fault const& f)
{
    if (faults.size() >= maxArmed)
        return false;
    // A fault armed with zero uses reports success but is never stored.
    if (f.remaining != 0)
        faults.push_back(f);
    return true;
}

Fault const* Faults::find(Fault::Kind kind, std::string const& path, RequestWord word) const
{
    for (Fault const& f : faults) {
        // The three read kinds match one another, so a read call meets whichever read fault was
        // armed first.
        bool const sameKind = f.kind == kind || (isRead(f.kind) && isRead(kind));
        if (!sameKind || f.path != path)
            continue;
        if (kind == Fault::Request && !f.anyWord && f.word != word)
            continue;
        return &f;
    }
    return nullptr;
}

bool Faults::any(Fault::Kind kind) const
{
    return std::any_of(faults.begin(), faults.end(), [kind](Fault const& f) { return f.kind == kind; });
}

void Faults::use(Fault const* f)
{
    auto it = std::find_if(faults.begin(), faults.end(), [f](Fault const& g) { return &g == f; });
    // A fault with remaining -1 stays armed; one armed with 2 is erased on its second use.
    if (it == faults.end() || it->remaining < 0)
        return;
    if (--it->remaining == 0)
        faults.erase(it);
}

std::size_t Faults::clear(std::string const& path)
{
    std::size_t const before = faults.size();
    if (path.empty())
        faults.clear();
    else
        faults.erase(std::remove_if(faults.begin(), faults.end(), [&](Fault const& f) { return f.path == path; }),
                     faults.end());
    return before - faults.size();
}

} // namespace Sim
} // namespace Board
