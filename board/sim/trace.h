#ifndef BOARD_SIM_TRACE_H
#define BOARD_SIM_TRACE_H
// Internal to the simulated board: the request trace. Every call that reaches a model, and
// every event a model posts, becomes one line
//   <number> t=<loop ms> wall=<seconds>.<microseconds> <subject> <what>
// numbered from 1, stamped with the loop's millisecond clock (Mux::milliseconds) and the time
// of day the loop sees. The last `kept` lines are kept; listeners get every line as it is made,
// also after the loop has stopped.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Trace {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void onTrace(std::string const& line) = 0;
    };

    static constexpr std::size_t kept = 4096;

    Trace() = default;
    Trace(Trace const&) = delete;
    Trace& operator=(Trace const&) = delete;

    void add(std::string const& subject, std::string const& what);
    // Oldest first.
    std::deque<std::string> const& lines() const { return recent; }
    // Lines made since the start or the last clear().
    std::uint64_t count() const { return made; }
    // Forgets the lines; the listeners stay.
    void clear();

    // A listener may leave (itself or another) from its onTrace.
    void listen(Listener* l);
    void unlisten(Listener* l);

private:
    std::deque<std::string> recent;
    std::uint64_t made = 0;
    std::vector<Listener*> listeners;
};

} // namespace Sim
} // namespace Board

#endif
