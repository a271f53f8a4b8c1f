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

// Puts the read end of a new pipe on the given descriptor number, so that rows are exact.
Fd pipeOn(int number, Fd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return Fd();
    }
    writeEnd = Fd(fds[1]);
    if (fds[0] != number) {
        EXPECT_EQ(-1, ::fcntl(number, F_GETFD)) << "descriptor " << number << " is taken";
        EXPECT_EQ(number, ::dup3(fds[0], number, O_CLOEXEC));
        ::close(fds[0]);
    }
    return Fd(number);
}

struct Probe {
    Event event;
    void onEvent(int, short) { multiplexer.terminate(); }
};

TEST(LoopDumpTest, PolledEventsAreListedInPollingOrderAfterTheTimingPoints)
{
    VirtualTime::install(1700000000000);
    Profile::Point point("Control::Service::Send [1]");

    Fd quietWrite, dataWrite;
    Event unbound;
    unbound.Schedule(pipeOn(8, quietWrite), POLLIN | POLLPRI);
    Probe probe;
    probe.event.Bind("Probe::onEvent", &Probe::onEvent, &probe);
    probe.event.Schedule(pipeOn(7, dataWrite), POLLIN);
    ASSERT_EQ(8, unbound.lowlevel_fd());
    ASSERT_EQ(7, probe.event.lowlevel_fd());
    ASSERT_EQ(1, ::write(dataWrite.lowlevel_fd(), "x", 1));
    multiplexer.run(false, true);

    Event late; // attached after the pass collected its poll set: not listed
    late.Schedule(dataWrite, POLLOUT);

    std::ostringstream out;
    multiplexer.dump(out);
    EXPECT_EQ(measurementLines() + "[Control::Service::Send [1]]: min=0 max=0 avg=0 counter=0\n" +
                  kDelimiter + kHeading + kDelimiter +
                  "|                Unknown                 |        POLLIN|POLLPRI        |"
                  "    0     |unattached|  8  |                min=0 max=0 cur=0 counter=0"
                  "                 |\n"
                  "|             Probe::onEvent             |            POLLIN            |"
                  "    1     | attached |  7  |                min=0 max=0 cur=0 counter=0"
                  "                 |\n" +
                  kDelimiter + "\n",
              out.str());
    VirtualTime::uninstall();
}

} // namespace
