/*
 * These tests cover two things. The first is a log stream buffer that writes to one file per hour,
 * named from the fixed test clock, and starts each line with the minute, second and microsecond at
 * which the line began. The second is Daemon::Init, which detaches the process and sends the
 * standard streams either as syslog datagrams to a socket or, in mode 1, to those hourly files.
 * FixedClock is installed in each fixture's SetUp and uninstalled in TearDown, and at() moves it
 * between writes. Daemon tests fork through runAsDaemon, so only the parent process runs the gtest
 * checks.
 */
#include "infra/daemon.h"
#include "infra/log_file_streambuf.h"
#include "infra/syslog_manager.h"
#include "infra/version.h"

#include "tests/infra/log_receiver.h"
#include "tests/infra/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;
using testsupport::DatagramReceiver;
using testsupport::FixedClock;
using testsupport::TempDir;

namespace {

// 2023-09-06 00:00:00 UTC.
constexpr int kMidnight = 1693958400;

// Sets the clock to an offset within the test's day. For example, at(19, 47, 5, 0) sets kMidnight
// + 68400 + 2820 + 5, which is kMidnight + 71225 seconds and 0 microseconds.
void at(int hour, int minute, int second, int microseconds) {
    FixedClock::now = Mux::timeval(kMidnight + hour * 3600 + minute * 60 + second, microseconds);
}

// Returns the whole file as bytes. A file that cannot be opened yields an empty string, because
// nothing is extracted from the unopened buffer.
std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets the clock at kMidnight and its own temporary directory.
class LogFile : public ::testing::Test {
protected:
    void SetUp() override { FixedClock::install(kMidnight, 0); }
    void TearDown() override { FixedClock::uninstall(); }

    // The file of the given hour of the test's day.
    std::string file(TempDir const& where, char const* hour) const {
        // The name is the date of kMidnight followed by the hour. The buffer is given
        // where.path("") as the prefix to which it appends this name.
        return where.path("2023_09_06-"s + hour + ".log");
    }

    TempDir dir;
};

// Microseconds are padded to five digits and take six when needed: 123 becomes 00123 and 123456
// stays 123456. Percent signs pass through literally.
TEST_F(LogFile, EveryLineStartsWithMinutesSecondsAndMicroseconds) {
    struct Case {
        int minute, second, microseconds;
        std::string text;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {7, 5, 123, "one\ntwo\n", "07:05:00123: one\n07:05:00123: two\n"},
        {7, 5, 123456, "x\n", "07:05:123456: x\n"},
        {0, 0, 0, "\n", "00:00:00000: \n"},
        {59, 59, 999999, "100% %s\n", "59:59:999999: 100% %s\n"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expected);
        // A fresh directory per case means each case reads only the file it wrote.
        TempDir where;
        at(19, c.minute, c.second, c.microseconds);
        {
            // The inner scope destroys the buffer, closing its file before it is read.
            LogFileStreamBuf buffer(where.path(""));
            std::ostream out(&buffer);
            out << c.text << std::flush;
        }
        EXPECT_EQ(c.expected, readFile(file(where, "19")));
    }
}

// The prefix carries the time at which a line began. The rest of "partial" written at 08:06 keeps
// the 07:05 stamp, and "next line" is stamped 08:06 although it ends at 09:07.
TEST_F(LogFile, ContinuationOfALineGetsNoPrefix) {
    {
        at(19, 7, 5, 100000);
        LogFileStreamBuf buffer(dir.path(""));
        std::ostream out(&buffer);
        out << "par" << std::flush;
        at(19, 8, 6, 200000);
        out << "tial\nnext" << std::flush;
        at(19, 9, 7, 300000);
        out << " line\n" << std::flush;
    }
    EXPECT_EQ("07:05:100000: partial\n08:06:200000: next line\n", readFile(file(dir, "19")));
}

// Without a flush, the destructor writes what is held, and the unfinished last line is left
// without a newline.
TEST_F(LogFile, TextWrittenWithoutFlushesKeepsItsLines) {
    at(19, 47, 5, 0);
    {
        LogFileStreamBuf buffer(dir.path(""));
        std::ostream out(&buffer);
        // Far more than the sixteen characters the buffer holds, and an unfinished last line.
        out << "a line longer than the area of the buffer\nand a tail";
    }
    EXPECT_EQ("47:05:00000: a line longer than the area of the buffer\n47:05:00000: and a tail",
              readFile(file(dir, "19")));
}

// The pending "b" gets "c" appended in the 19 file before the change of hour opens the 20 file.
// One microsecond past the hour shows as 00001.
TEST_F(LogFile, NewFileAtTheChangeOfHour) {
    at(19, 59, 59, 500000);
    auto buffer = std::make_unique<LogFileStreamBuf>(dir.path(""));
    std::ostream out(buffer.get());
    out << "a\nb" << std::flush;
    at(20, 0, 0, 1);
    out << "c\nd\n" << std::flush;
    // The line begun at 19:59 ends in its own file, which the change of hour closed.
    EXPECT_EQ("59:59:500000: a\n59:59:500000: bc\n", readFile(file(dir, "19")));
    // Destroying the buffer closes the 20 file so its contents can be read.
    buffer.reset();
    EXPECT_EQ("00:00:00001: d\n", readFile(file(dir, "20")));
}

// The second buffer appends to the file of the same hour instead of truncating it.
TEST_F(LogFile, RestartInTheSameHourKeepsTheEarlierLines) {
    at(19, 10, 0, 0);
    for (char const* text : {"first run\n", "second run\n"}) {
        LogFileStreamBuf buffer(dir.path(""));
        std::ostream out(&buffer);
        out << text << std::flush;
    }
    EXPECT_EQ("10:00:00000: first run\n10:00:00000: second run\n", readFile(file(dir, "19")));
}

// The prefix names a directory that does not exist yet, so the first open fails. Lines written
// until the next hour are dropped even after the directory appears at 19:10.
TEST_F(LogFile, FileThatDoesNotOpenIsTriedAgainAtTheNextHour) {
    std::string const missing = dir.path("later");
    at(19, 10, 0, 0);
    {
        LogFileStreamBuf buffer(missing);
        std::ostream out(&buffer);
        out << "lost\n" << std::flush;
        ASSERT_EQ(0, ::mkdir(missing.c_str(), 0700));
        at(19, 20, 0, 0);
        out << "lost too\n" << std::flush;
        at(20, 0, 0, 0);
        out << "found\n" << std::flush;
    }
    EXPECT_FALSE(std::filesystem::exists(missing + "/2023_09_06-19.log"));
    EXPECT_EQ("00:00:00000: found\n", readFile(missing + "/2023_09_06-20.log"));
}

// Runs `body` as a daemon: a forked child prepares and calls Daemon::Init, whose daemon() ends the
// child at once; `body` runs in the detached grandchild, which must end the process itself.
void runAsDaemon(Daemon::Params const& params, std::function<void()> const& prepare,
                 std::function<void()> const& body) {
    // Flushing first stops the child from writing a second copy of output that is still buffered.
    std::cout.flush();
    std::fflush(nullptr);
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Every exception is swallowed and the child leaves through _exit, so it never returns
        // into the test runner or runs its exit handlers.
        try {
            prepare();
            Daemon::Init(params);
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    // The child ends with status 0 when daemon() detaches it, so any other status means the detach
    // failed.
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "daemon() failed";
}

// The clock is set to testsupport::kSep6, and the log socket lives in the test's temporary
// directory.
class DaemonMode : public ::testing::Test {
protected:
    void SetUp() override { FixedClock::install(testsupport::kSep6, 0); }
    void TearDown() override { FixedClock::uninstall(); }

    // A record as the log daemon receives it.
    static std::string record(int priority, std::string const& text) {
        // Priority 29 is facility 3 times 8 plus severity 5, 27 uses severity 3, and 31 uses
        // severity 7. The text ends with a NUL byte as sent.
        return "<" + std::to_string(priority) + ">Sep  6 19:47:05 " + text + '\0';
    }

    TempDir dir;
    std::string const logPath = dir.path("log");
};

TEST_F(DaemonMode, StandardStreamsArriveAsRecords) {
    // The receiver is bound before the fork so that no record is sent before anyone listens.
    DatagramReceiver daemon(logPath);
    std::string const ident = "qdr-"s + Version::current.tag();
    Daemon::Params params;
    params.name = ident;
    runAsDaemon(
        params, [this] { syslogManager.setLogPath(logPath); },
        [] {
            std::cout << "notice line" << std::endl;
            std::cerr << "error line" << std::endl;
            std::clog << "debug line" << std::endl;
            // Percent sequences arrive unchanged, showing the text is not used as a format.
            std::cout << "100% %s %n" << std::endl;
            std::cout << "two\nlines" << std::endl;
            std::cout << std::string(2000, 'x') << std::endl;
            // Raw writes and the output of child processes go to the log socket unchanged.
            ssize_t written = ::write(STDOUT_FILENO, "raw out\n", 8);
            written = ::write(STDERR_FILENO, "raw err\n", 8);
            (void)written;
            int const shell = std::system("echo child output");
            (void)shell;
            char cwd[256] = "";
            // The expected "/" shows that Init changed to the root directory.
            std::cout << "cwd " << ::getcwd(cwd, sizeof cwd) << std::endl;
            // A second Init inside the daemon, even in mode 1 with nochdir and an unusable name,
            // must neither fork again nor move the output off the socket.
            pid_t const before = ::getpid();
            Daemon::Params other;
            other.mode = 1;
            other.nochdir = true;
            other.name = "/nonexistent";
            Daemon::Init(other);
            std::cout << (::getpid() == before ? "no second daemon" : "detached again") << std::endl;
            ::_exit(0);
        });

    std::string const prefix = "qdr-T230906-1947: ";
    // The header is 20 bytes of priority and time plus the 18-byte prefix, 38 in all. The
    // 2000-character line is therefore cut to 984 x characters, giving a 1022-byte record before
    // its NUL.
    std::string const header = "<29>Sep  6 19:47:05 " + prefix;
    std::vector<std::string> const expected = {
        record(29, prefix + "notice line"),
        record(27, prefix + "error line"),
        record(31, prefix + "debug line"),
        record(29, prefix + "100% %s %n"),
        record(29, prefix + "two") + record(29, prefix + "lines"),
        header + std::string(1022 - header.size(), 'x') + '\0',
        "raw out\n",
        "raw err\n",
        "child output\n",
        record(29, prefix + "cwd /"),
        record(29, prefix + "no second daemon"),
    };
    // Each next() returns one datagram, so records must arrive in this order.
    for (std::string const& one : expected) EXPECT_EQ(one, daemon.next());
}

TEST_F(DaemonMode, IdentIsCutToSeventyNineCharacters) {
    DatagramReceiver daemon(logPath);
    Daemon::Params params;
    // Builds a 100-character name by cycling through the alphabet, so only its first 79 characters
    // may appear.
    for (int i = 0; i < 100; ++i) params.name += static_cast<char>('a' + i % 26);
    runAsDaemon(
        params, [this] { syslogManager.setLogPath(logPath); },
        [] {
            std::cout << "short ident" << std::endl;
            ::_exit(0);
        });
    EXPECT_EQ(record(29, params.name.substr(0, 79) + ": short ident"), daemon.next());
}

TEST_F(DaemonMode, LogFilesTakeTheThreeStreams) {
    int ends[2];
    // Both processes inherit the writing end through fork. Once the parent closes its own end, the
    // read end becomes readable at end of file only when the daemon exits.
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    Daemon::Params params;
    params.mode = 1;
    // In mode 1 the name is the prefix of the hourly log files.
    params.name = dir.path("");
    runAsDaemon(
        params, [] {},
        [] {
            std::cout << "out" << std::endl;
            std::cerr << "err\n";
            // "log" on clog and " more" on cout join into one line, showing that the three streams
            // share one buffer and file.
            std::clog << "log";
            std::cout << " more\n";
            // The end of the process writes what is still held and closes the file.
            std::exit(0);
        });
    // The daemon holds the pipe's writing end until it ends.
    ::close(ends[1]);
    EXPECT_TRUE(testsupport::waitReadable(ends[0], testsupport::kArrivalMs)) << "the daemon did not end";
    ::close(ends[0]);
    // All three lines carry the time at which the daemon wrote them, in the file of hour 19.
    EXPECT_EQ("47:05:00000: out\n47:05:00000: err\n47:05:00000: log more\n",
              readFile(dir.path("2023_09_06-19.log")));
}

}  // namespace
