#include "board/sim/watchdog.h"

#include "board/sim/text.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace Board {
namespace Sim {

namespace {

char const* const commands[] = {"START", "PING", "STOP"};

} // namespace

int Watchdog::onOpen(Channel& ch)
{
    return ch.device().channels.empty() ? 0 : EBUSY;
}

long Watchdog::onWrite(Channel&, std::uint8_t const* data, std::size_t length)
{
    std::string const text(reinterpret_cast<char const*>(data), length);
    int which = -1;
    for (int i = 0; i < 3; ++i)
        if (text == commands[i])
            which = i;
    if (which < 0)
        return -EINVAL;
    ++counts[which];
    if (which == 0)
        state_ = State::Running;
    else if (which == 2)
        state_ = State::Stopped;
    Record r{text, Mux::milliseconds(), Mux::timeval()};
    Mux::mux_gettimeofday(r.wall);
    records_.push_back(r);
    if (records_.size() > kept)
        records_.pop_front();
    return static_cast<long>(length);
}

void Watchdog::inspect(std::ostream& out) const
{
    out << "state " << (state_ == State::Running ? "running" : "stopped") << "\n"
        << "starts " << counts[0] << "\n"
        << "pings " << counts[1] << "\n"
        << "stops " << counts[2] << "\n";
    for (Record const& r : records_)
        out << "record " << r.command << " " << stampText(r.ms, r.wall) << "\n";
}

} // namespace Sim
} // namespace Board
