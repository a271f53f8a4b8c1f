#include "board/sim/trace.h"

#include "board/sim/text.h"

#include <algorithm>

namespace Board {
namespace Sim {

void Trace::add(std::string const& subject, std::string const& what)
{
    std::string line = std::to_string(++made) + " " + stampNow() + " " + subject + " " + what;
    recent.push_back(line);
    if (recent.size() > kept)
        recent.pop_front();
    // A copy: a listener whose peer has gone leaves while it is told.
    std::vector<Listener*> const told = listeners;
    for (Listener* l : told)
        if (std::find(listeners.begin(), listeners.end(), l) != listeners.end())
            l->onTrace(line);
}

void Trace::clear()
{
    recent.clear();
    made = 0;
}

void Trace::listen(Listener* l)
{
    if (std::find(listeners.begin(), listeners.end(), l) == listeners.end())
        listeners.push_back(l);
}

void Trace::unlisten(Listener* l)
{
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

} // namespace Sim
} // namespace Board
