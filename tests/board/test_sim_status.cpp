// The simulated board's status files: those a board just switched on publishes, the listing of a
// status directory through the seam (files only, the working directory left alone), and the
// control socket's "status" and "time" commands.

#include "sim_support.h"

#include "board/device.h"
#include "board/sim/control_socket.h"
#include "board/sim/status_files.h"
#include "board/sim/time_skip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

using namespace simtest;
using Board::Sim::ControlSocket;
using Board::Sim::Fault;
using Names = std::vector<std::string>;

// Fixture holding one ControlSocket on the test's board. run executes a command line and returns
// the reply text.
class StatusFiles : public SimTest {
protected:
    std::string run(std::string const& line)
    {
        bool follow = false;
        return control.execute(line, follow);
    }

    ControlSocket control{board()};
};

// A fresh board publishes framers 0 to 3 but not 4, a temperature, and the version files. Framer
// text reports No Carrier. reset() puts back the default temperature after setStatusFile changed
// it to "1".
TEST_F(StatusFiles, ABoardJustSwitchedOnHasItsFramersTemperatureAndVersions)
{
    for (char const* path :
         {"/proc/driver/hdlc/peb22554/0", "/proc/driver/hdlc/peb22554/3", "/proc/temperature", "/proc/voice/version",
          "/var/version", "/var/u-boot-version", "/var/fpga-version", "/var/board-version"})
        EXPECT_TRUE(Board::statusExists(path)) << path;
    EXPECT_FALSE(Board::statusExists("/proc/driver/hdlc/peb22554/4"));
    std::string text;
    ASSERT_TRUE(board().statusText("/proc/driver/hdlc/peb22554/2", text));
    EXPECT_NE(std::string::npos, text.find("\nCurrent state           : No Carrier\n")) << text;
    board().setStatusFile("/proc/temperature", "1");
    board().reset();
    ASSERT_TRUE(board().statusText("/proc/temperature", text));
    EXPECT_EQ("41 C\n", text);
}

// The listing appends only the files directly inside the directory, in name order, after whatever
// the vector already holds ("kept" stays first). "config.d/" ends in a slash and so is a folder.
// "sub/inner" is one level deeper. "etcetera" only shares the prefix. With or without the trailing
// slash the count is 2, and the working directory is unchanged.
TEST_F(StatusFiles, ADirectoryListsItsFilesInNameOrderAndNotItsFolders)
{
    // Added in reverse, so name order (00000001 before 00000002) differs from insertion order.
    board().setStatusFile("/usr/local/etc/config.00000002-0000000000000001", "");
    board().setStatusFile("/usr/local/etc/config.00000001-0000000000000001", "");
    board().setStatusFile("/usr/local/etc/config.d/", "");
    board().setStatusFile("/usr/local/etc/sub/inner", "x");
    board().setStatusFile("/usr/local/etcetera", "x");
    Names names{"kept"};
    char before[PATH_MAX] = {};
    ASSERT_NE(nullptr, ::getcwd(before, sizeof before));
    EXPECT_TRUE(Board::listStatusFiles("/usr/local/etc/", names));
    EXPECT_EQ((Names{"kept", "config.00000001-0000000000000001", "config.00000002-0000000000000001"}), names);
    names.clear();
    EXPECT_TRUE(Board::listStatusFiles("/usr/local/etc", names));
    EXPECT_EQ(2u, names.size());
    char after[PATH_MAX] = {};
    ASSERT_NE(nullptr, ::getcwd(after, sizeof after));
    EXPECT_STREQ(before, after);
    // The call without a trailing slash is traced with one, so the path is shown with a trailing
    // slash.
    EXPECT_EQ("/usr/local/etc/ status-list = 2", traceWhat().back());
}

// With no file under it, the directory fails with ENOENT. Once a file exists, an Open fault makes
// it fail with EACCES instead. In both cases `names` is left untouched, and the trace marks the
// injected failure with "(fault)".
TEST_F(StatusFiles, AMissingOrFailingDirectoryDoesNotOpen)
{
    Names names;
    EXPECT_FALSE(Board::listStatusFiles("/usr/local/etc/", names));
    EXPECT_EQ(ENOENT, errno);
    board().setStatusFile("/usr/local/etc/config.1", "");
    board().faults().add(Fault{Fault::Open, "/usr/local/etc/", true, 0, EACCES, 0, 1});
    EXPECT_FALSE(Board::listStatusFiles("/usr/local/etc/", names));
    EXPECT_EQ(EACCES, errno);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ((Names{"/usr/local/etc/ status-list = -1 ENOENT", "/usr/local/etc/ status-list = -1 EACCES (fault)"}),
              traceWhat());
}

TEST_F(StatusFiles, TheControlSocketShowsSetsAndRemovesThem)
{
    struct Case {
        char const* command;
        char const* answer;
    } const cases[] = {
        {"status /proc/temperature", "ok /proc/temperature 41 C\\n\n"},
        {"status set /proc/temperature 38", "ok /proc/temperature 38\n"},
        {"status set /proc/driver/hdlc/peb22554/1 Current state           : Sync\\r\\nx\\ty\\\\z\\x01",
         "ok /proc/driver/hdlc/peb22554/1 Current state           : Sync\\r\\nx\\ty\\\\z\\x01\n"},
        {"status set /usr/local/etc/config.0000001a-000000000000002b", "ok /usr/local/etc/config.0000001a-000000000000002b \n"},
        {"status remove /proc/voice/version", "ok removed /proc/voice/version\n"},
        {"status /proc/voice/version", "error no status file /proc/voice/version\n"},
        {"status remove /proc/voice/version", "error no status file /proc/voice/version\n"},
        {"status set /etc/passwd x", "error not a status file of the board /etc/passwd (under /proc/, /var/ or /usr/local/etc/)\n"},
        {"status set /proc/temperature bad\\q", "error bad escape in the text (\\n \\r \\t \\\\ \\xHH)\n"},
        {"status set /proc/temperature bad\\x4", "error bad escape in the text (\\n \\r \\t \\\\ \\xHH)\n"},
        {"status bend /proc/temperature", "error usage: status [PATH] | status set PATH TEXT | status remove PATH\n"},
        {"fail open /usr/local/etc/ EIO 1", "ok open /usr/local/etc/ EIO 1 left\n"},
        {"fail open /var/version EACCES", "ok open /var/version EACCES\n"},
    };
    // The cases run in order, so later ones see earlier changes. For example, a status after a
    // remove gets "no status file", and a second remove fails the same way.
    for (Case const& c : cases)
        EXPECT_EQ(c.answer, run(c.command)) << c.command;
    std::string text;
    ASSERT_TRUE(board().statusText("/proc/driver/hdlc/peb22554/1", text));
    // The stored text is unescaped: CR LF, a tab, a single backslash and byte 0x01. Replies show
    // it escaped.
    EXPECT_EQ("Current state           : Sync\r\nx\ty\\z\x01", text);
    ASSERT_TRUE(board().statusText("/proc/temperature", text));
    EXPECT_EQ("38", text);
    // A bare "status" lists every file as "path text", with the text escaped. The listing opens
    // with "ok\n", starting at framer 0, and closes with a line holding only ".".
    std::string const listing = run("status");
    EXPECT_EQ(0u, listing.find("ok\n/proc/driver/hdlc/peb22554/0 PEB 22554 framer 0\\nCurrent state")) << listing;
    EXPECT_NE(std::string::npos, listing.find("\n/proc/temperature 38\n")) << listing;
    EXPECT_NE(std::string::npos, listing.find("\n/var/version 2.4.1-sim\\n\n")) << listing;
    // rfind finds the newline before the final "."; +1 is the dot's index, which must be size-2
    // for the listing to end in ".\n".
    EXPECT_EQ(listing.size() - 2, listing.rfind("\n.\n") + 1);
}

TEST(StatusText, EscapesGoBothWays)
{
    // The explicit length 8 keeps the NUL and the trailing "z".
    std::string const all = std::string("a\n\r\t\\\x7f\x00z", 8);
    std::string const escaped = Board::Sim::escapeText(all);
    // Control bytes and backslash get short escapes. 0x7F becomes \x7F in upper case and NUL
    // becomes \x00. A lone trailing backslash cannot be unescaped.
    EXPECT_EQ("a\\n\\r\\t\\\\\\x7F\\x00z", escaped);
    std::string back;
    ASSERT_TRUE(Board::Sim::unescapeText(escaped, back));
    EXPECT_EQ(all, back);
    EXPECT_FALSE(Board::Sim::unescapeText("ends\\", back));
}

// ---- the clock moved on

class TimeSkip : public ::testing::Test {
protected:
    // Clears the skip so later tests read an unshifted clock.
    void TearDown() override { Board::Sim::TimeSkip::reset(); }
};

// Skips add up: 31000 plus 10000 is reported as 41000. Mux::milliseconds moves by at least that,
// and under 51000 to allow for real time passing. The accepted range is 0 to 86400000 ms, and
// reset() takes the skip away again.
TEST_F(TimeSkip, MovesEveryReadingOfTheClockOn)
{
    ControlSocket control{Board::Sim::Core::instance()};
    bool follow = false;
    EXPECT_EQ("ok time skipped 0 ms\n", control.execute("time", follow));
    std::uint32_t const before = Mux::milliseconds();
    EXPECT_EQ("ok time skipped 31000 ms\n", control.execute("time skip 31000", follow));
    EXPECT_EQ("ok time skipped 41000 ms\n", control.execute("time skip 10000", follow));
    std::uint32_t const after = Mux::milliseconds();
    EXPECT_GE(after - before, 41000u);
    EXPECT_LT(after - before, 51000u);
    EXPECT_EQ("error bad time x (0 to 86400000 ms)\n", control.execute("time skip x", follow));
    EXPECT_EQ("error bad time 86400001 (0 to 86400000 ms)\n", control.execute("time skip 86400001", follow));
    EXPECT_EQ("error usage: time [skip MS]\n", control.execute("time back 5", follow));
    Board::Sim::TimeSkip::reset();
    EXPECT_LT(Mux::milliseconds() - before, 10000u);
}

// A timer due at 30000 ms fires on the loop's first pass after a 30000 ms skip, without any real
// wait. The zero-delay Stop timer then ends the run, so exactly one firing is seen.
TEST_F(TimeSkip, TimersDueMeanwhileFireOnTheNextPass)
{
    struct Fired {
        Timer timer;
        int count = 0;
        void fire() { ++count; }
    } fired;
    fired.timer.set(30000, &Fired::fire, &fired);
    Board::Sim::TimeSkip::skip(30000);
    struct Stop {
        Timer timer;
        void fire() { multiplexer.terminate(); }
    } stop;
    stop.timer.set(0, &Stop::fire, &stop);
    multiplexer.run(false, true);
    EXPECT_EQ(1, fired.count);
}

} // namespace
