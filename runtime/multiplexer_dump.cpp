// The status report of the loop, written on request of the status dump.

#include "runtime/multiplexer.h"

#include "runtime/ext.h"
#include "runtime/profile.h"

#include <ostream>

std::string PollEventAsText(short mask)
{
    // The bit values as the board's poll() defines them, whatever this machine's headers say.
    static struct {
        unsigned bit;
        char const* name;
    } const names[] = {
        {0x1, "POLLIN"},       {0x2, "POLLPRI"},     {0x4, "POLLOUT"},      {0x8, "POLLERR"},
        {0x10, "POLLHUP"},     {0x20, "POLLNVAL"},   {0x40, "POLLRDNORM"},  {0x80, "POLLRDBAND"},
        {0x100, "POLLWRNORM"}, {0x200, "POLLWRBAND"}, {0x400, "POLLMSG"},
    };
    // The mask is widened through unsigned short, so a negative short such as -32768 gives 0x8000
    // and not sign-extended bits. A mask of 0x5 gives "POLLIN|POLLOUT", and bits missing from the
    // table are left out.
    unsigned const bits = static_cast<unsigned short>(mask);
    std::string text;
    for (auto const& n : names) {
        if (!(bits & n.bit))
            continue;
        // The separator goes before every name but the first, so the text never ends with "|".
        if (!text.empty())
            text += '|';
        text += n.name;
    }
    return text;
}

// Writes the three measurements, then the profile report, then one row for each active handler
// that is named and is an Event. Unnamed handlers and other EventHandler kinds get no row.
void Multiplexer::dump(std::ostream& os) const
{
    os << "dpc transition measurement (min/max/cur/counter): " << dpcMeasure << '\n'
       << "event transition measurement (min/max/cur/counter): " << eventMeasure << '\n'
       << "timer transition measurement (min/max/cur/counter): " << timerMeasure << '\n';

    Profile::dump(os);

    ext::Table table;
    // There are six widths, one for each heading written below, in the same order.
    for (int width : {40, 30, 10, 10, 5, 60})
        table.add(width);
    os << table << ext::delimeter;
    os << table << ext::beginrow << "name" << ext::nextrow << "events" << ext::nextrow << "count"
       << ext::nextrow << "handler" << ext::nextrow << "fd" << ext::nextrow << "measure"
       << ext::nextrow << ext::delimeter;
    // Handlers attached during this pass are still in `incoming` and are not listed.
    for (auto it = active.begin(); it != active.end(); ++it) {
        EventHandler const* h = *it;
        if (!h->is_named())
            continue;
        auto const* e = dynamic_cast<Event const*>(h);
        if (!e)
            continue;
        os << table << ext::beginrow << e->event_name() << ext::nextrow
           << PollEventAsText(e->pollMask()) << ext::nextrow << e->serviceCount() << ext::nextrow
           << (e->isBound() ? "attached" : "unattached") << ext::nextrow << e->lowlevel_fd()
           << ext::nextrow << e->measure() << ext::nextrow;
    }
    os << table << ext::delimeter;
    os << '\n';
}
