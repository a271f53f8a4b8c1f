// The loop's status report: poll masks as text, and the dump of measurements, timing points
// and the table of polled events, byte for byte.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/multiplexer.h"
#include "runtime/profile.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

TEST(PollEventAsTextTest, SetBitsInBitOrderJoinedByBars)
{
    struct Case {
        short mask;
        char const* text;
    } const cases[] = {
        {0, ""},
        {0x19, "POLLIN|POLLERR|POLLHUP"},
        {0x1, "POLLIN"},
        {0x400, "POLLMSG"},
        {0x7FF, "POLLIN|POLLPRI|POLLOUT|POLLERR|POLLHUP|POLLNVAL|POLLRDNORM|POLLRDBAND|"
                "POLLWRNORM|POLLWRBAND|POLLMSG"},
        {0x800, ""},                          // unnamed bits are ignored
        {static_cast<short>(0xF824), "POLLOUT|POLLNVAL"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.text, PollEventAsText(c.mask)) << std::hex << c.mask;
}

std::string measurementLines()
{
    std::ostringstream out;
    out << "dpc transition measurement (min/max/cur/counter): " << multiplexer.dpcTransitions()
        << '\n'
        << "event transition measurement (min/max/cur/counter): "
        << multiplexer.eventTransitions() << '\n'
        << "timer transition measurement (min/max/cur/counter): "
        << multiplexer.timerTransitions() << '\n';
    return out.str();
}

char const* const kDelimiter =
    "+----------------------------------------+------------------------------+----------+"
    "----------+-----+------------------------------------------------------------+\n";
char const* const kHeading =
    "|                  name                  |            events            |  count   |"
    " handler  | fd  |                          measure                           |\n";

TEST(LoopDumpTest, WithNoEventsOnlyTheFramesOfTheTable)
{
    std::ostringstream out;
    multiplexer.dump(out);
    EXPECT_EQ(measurementLines() + kDelimiter + kHeading + kDelimiter + kDelimiter + "\n",
              out.str());
}

// The read end of a new pipe, on whatever descriptor number is free; the write end goes to
// `writeEnd`. The process may have been handed descriptors of its own when it started.
Fd pipeReadEnd(Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return Fd();
    }
    writeEnd = Fd(fds[1]);
    return Fd(fds[0]);
}

// The descriptor's cell of a table row: the number centred in five places, an odd blank to the
// right.
std::string fdCell(int fd)
{
    std::string const number = std::to_string(fd);
    std::size_t const blanks = number.size() < 5 ? 5 - number.size() : 0;
    return "|" + std::string(blanks / 2, ' ') + number + std::string(blanks - blanks / 2, ' ') + "|";
}

struct Probe {
    Event event;
    void onEvent(int, short) { multiplexer.terminate(); }
};

TEST(LoopDumpTest, PolledEventsAreListedInPollingOrderAfterTheTimingPoints)
{
    VirtualTime::install(1700000000000);
    Profile::Point point("Control::Service::Send [1]");

    // The probe's pipe is made first, so the unbound event, attached before it, has the higher
    // descriptor: the rows follow the order of attaching, not the numbers.
    Fd quietWrite, dataWrite;
    Fd dataRead = pipeReadEnd(dataWrite);
    Event unbound;
    unbound.Schedule(pipeReadEnd(quietWrite), POLLIN | POLLPRI);
    Probe probe;
    probe.event.Bind("Probe::onEvent", &Probe::onEvent, &probe);
    probe.event.Schedule(std::move(dataRead), POLLIN);
    int const quietFd = unbound.lowlevel_fd();
    int const dataFd = probe.event.lowlevel_fd();
    ASSERT_GT(quietFd, dataFd);
    ASSERT_EQ(1, ::write(dataWrite.lowlevel_fd(), "x", 1));
    multiplexer.run(false, true);

    Event late; // attached after the pass collected its poll set: not listed
    late.Schedule(dataWrite, POLLOUT);

    std::ostringstream out;
    multiplexer.dump(out);
    EXPECT_EQ(measurementLines() + "[Control::Service::Send [1]]: min=0 max=0 avg=0 counter=0\n" +
                  kDelimiter + kHeading + kDelimiter +
                  "|                Unknown                 |        POLLIN|POLLPRI        |"
                  "    0     |unattached" +
                  fdCell(quietFd) +
                  "                min=0 max=0 cur=0 counter=0"
                  "                 |\n"
                  "|             Probe::onEvent             |            POLLIN            |"
                  "    1     | attached " +
                  fdCell(dataFd) +
                  "                min=0 max=0 cur=0 counter=0"
                  "                 |\n" +
                  kDelimiter + "\n",
              out.str());
    VirtualTime::uninstall();
}

} // namespace
