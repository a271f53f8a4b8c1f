// Console switches on a pseudo terminal (and on inputs that are no terminal), and the
// local time stamp on a clock of the test's own.

#include "runtime/clock.h"
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Puts a descriptor in the place of standard input for one test (-1: none at all).
class StdinSwap {
public:
    // dup keeps the original standard input open under another descriptor; the destructor copies
    // it back with dup2, so later tests read the real input again.
    explicit StdinSwap(int fd) : saved(::dup(STDIN_FILENO))
    {
        if (fd >= 0)
            ::dup2(fd, STDIN_FILENO);
        else
            ::close(STDIN_FILENO);
    }
    ~StdinSwap()
    {
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
    }

private:
    // Copy of the original standard input; the destructor restores it and then closes it.
    int saved;
};

// Opens a pseudo terminal pair; slave stays −1 if any step fails, which the test checks before
// use.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty()
    {
        // O_NOCTTY stops the terminal from becoming the test process's controlling terminal.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
};

TEST(Console, BinaryModeClearsLineEditingAndEchoOnly)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios before;
    ASSERT_EQ(0, ::tcgetattr(pty.slave, &before));
    // Every flag is set first, so the check shows which flags SwitchToBinaryMode clears and which
    // it leaves alone.
    before.c_lflag |= ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL | ISIG | ECHOKE | IEXTEN;
    ASSERT_EQ(0, ::tcsetattr(pty.slave, TCSANOW, &before));
    {
        StdinSwap swap(pty.slave);
        CaptureStderr();
        Console::SwitchToBinaryMode();
        EXPECT_EQ("", GetCapturedStderr());
    }
    termios after;
    ASSERT_EQ(0, ::tcgetattr(pty.slave, &after));
    EXPECT_EQ(0u, after.c_lflag & (ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL));
    // ISIG, ECHOKE and IEXTEN must remain set, and the input and output flags must not change.
    EXPECT_EQ(ISIG | ECHOKE | IEXTEN, after.c_lflag & (ISIG | ECHOKE | IEXTEN));
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
}

TEST(Console, BinaryModeOnSomethingThatIsNoTerminalChangesNothing)
{
    int const devnull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devnull, 0);
    {
        StdinSwap swap(devnull);
        CaptureStderr();
        Console::SwitchToBinaryMode();
        // /dev/null is no terminal, so reading its attributes fails and the message goes to
        // standard error.
        EXPECT_EQ("can't obtain terminal attributes\n", GetCapturedStderr());
    }
    ::close(devnull);
}

TEST(Console, NonBlockModeOnStandardInput)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    {
        StdinSwap swap(fds[0]);
        CaptureStderr();
        Console::SwitchToNonBlockMode();
        EXPECT_EQ("", GetCapturedStderr());
        // The flag is checked while the pipe is still standard input, before the destructor
        // restores the original.
        EXPECT_NE(0, ::fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK);
    }
    ::close(fds[0]);
    ::close(fds[1]);

    CaptureStderr();  // before standard input is gone, so it cannot take its number
    {
        // With descriptor 0 closed, the switch fails and reports its error.
        StdinSwap none(-1);
        Console::SwitchToNonBlockMode();
    }
    EXPECT_EQ("can't switch terminal to blocked mode\n", GetCapturedStderr());
}

// A fixed time of day; the failing one stands for a clock that cannot be read.
int fixedTime(Mux::timeval& tv)
{
    tv = Mux::timeval(1700000000, 123456);  // 2023-11-14 22:13:20 UTC
    return 0;
}

int brokenTime(Mux::timeval&)
{
    return -1;
}

class TimestampTest : public ::testing::Test {
protected:
    // Fixing TZ to UTC makes the expected day and hour exact; TearDown restores the previous TZ or
    // unsets it.
    void SetUp() override
    {
        char const* tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        if (tz)
            oldTz = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override
    {
        Mux::setTimeSource(nullptr);
        if (hadTz)
            ::setenv("TZ", oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    bool hadTz = false;
    std::string oldTz;
};

TEST_F(TimestampTest, WritesDayMonthAndTimeOfTheClock)
{
    Mux::setTimeSource(&fixedTime);
    std::ostringstream os;
    // timestamp returns the stream it was given, so further output can be chained onto it.
    EXPECT_EQ(&os, &timestamp(os));
    // The output is day/month and time of day, with no year and no fraction of a second.
    EXPECT_EQ("14/11 22:13:20", os.str());

    ::setenv("TZ", "CET-1", 1);
    ::tzset();
    std::ostringstream local;
    timestamp(local) << '|';
    // CET-1 is one hour east of UTC, so the same instant reads 23:13:20.
    EXPECT_EQ("14/11 23:13:20|", local.str());
}

TEST_F(TimestampTest, WritesNothingWithoutAClock)
{
    Mux::setTimeSource(&brokenTime);
    std::ostringstream os;
    os << '[';
    timestamp(os) << ']';
    // With a clock that fails, nothing is written, yet the stream is still returned for chaining.
    EXPECT_EQ("[]", os.str());
}

}  // namespace
