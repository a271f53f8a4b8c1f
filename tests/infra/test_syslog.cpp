#include "infra/syslog_manager.h"
#include "infra/syslog_streambuf.h"

#include "runtime/fd.h"
#include "tests/infra/log_receiver.h"
#include "tests/infra/support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;
using testsupport::DatagramReceiver;
using testsupport::FixedClock;
using testsupport::StreamReceiver;
using testsupport::kSep6;

namespace {

constexpr char kStamp[] = "Sep  6 19:47:05 ";

// One record as the log daemon receives it: header, text and the NUL that ends it.
std::string record(int priority, std::string const& text, std::string const& stamp = kStamp) {
    return "<" + std::to_string(priority) + ">" + stamp + text + '\0';
}

std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SysLog : public ::testing::Test {
protected:
    void SetUp() override { FixedClock::install(kSep6, 250000); }
    void TearDown() override { FixedClock::uninstall(); }

    // A manager of its own, pointed at the test's socket path.
    std::unique_ptr<SysLogManager> manager() const {
        auto made = std::make_unique<SysLogManager>();
        EXPECT_TRUE(made->setLogPath(logPath));
        made->setConsolePath(dir.path("console"));
        return made;
    }

    // The console as a FIFO that the test reads, so that every write reaches the test in order.
    void openConsole() {
        std::string const path = dir.path("console");
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
        console = Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_GE(console.lowlevel_fd(), 0);
    }

    // What the console has been given since the last look.
    std::string written() const {
        char text[256];
        ssize_t const n = ::read(console.lowlevel_fd(), text, sizeof text);
        return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    }

    testsupport::TempDir dir;
    std::string const logPath = dir.path("log");
    Fd console;
};

TEST_F(SysLog, RecordLayout) {
    struct Case {
        char const* ident;
        int options;
        int facility;
        int priority;
        int time;
        std::string message;
        std::string expected;
    };
    std::string const pid = std::to_string(::getpid());
    std::vector<Case> const cases = {
        {"qdr-T", 0, 0, LOG_DAEMON | LOG_NOTICE, kSep6, "Starting", "<29>Sep  6 19:47:05 qdr-T: Starting\0"s},
        {"", 0, 0, LOG_DAEMON | LOG_NOTICE, kSep6, "Starting", "<29>Sep  6 19:47:05 Starting\0"s},
        {"qdr-T", LOG_PID, 0, LOG_DAEMON | LOG_NOTICE, kSep6, "Starting", record(29, "qdr-T[" + pid + "]: Starting")},
        // Without a facility of its own a record gets the default one: LOG_USER, or what openlog set.
        {"qdr-T", 0, 0, LOG_ERR, kSep6, "x", record(11, "qdr-T: x")},
        {"qdr-T", 0, LOG_LOCAL0, LOG_ERR, kSep6, "x", record(131, "qdr-T: x")},
        {"qdr-T", 0, LOG_LOCAL0, LOG_DAEMON | LOG_ERR, kSep6, "x", record(27, "qdr-T: x")},
        {"qdr-T", 0, 0x401, LOG_ERR, kSep6, "x", record(11, "qdr-T: x")},
        // The day of month is padded with a blank to two places.
        {"qdr-T", 0, 0, LOG_DAEMON | LOG_DEBUG, 1703405109, "late", record(31, "qdr-T: late", "Dec 24 08:05:09 ")},
        {"qdr-T", 0, 0, LOG_DAEMON | LOG_NOTICE, kSep6, "100% %s %n", record(29, "qdr-T: 100% %s %n")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.expected);
        FixedClock::now = Mux::timeval(c.time, 0);
        DatagramReceiver daemon(logPath);
        auto log = manager();
        log->openlog(c.ident, c.options | LOG_NDELAY, c.facility);
        log->syslog(c.priority, "%s", c.message.c_str());
        EXPECT_FALSE(daemon.pending()) << "a single record is held until sendmsg";
        EXPECT_EQ(static_cast<int>(c.expected.size()), log->sendmsg());
        EXPECT_EQ(c.expected, daemon.next());
    }
}

TEST_F(SysLog, MessageFormattedFromArguments) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "%s=%d", "slots", 12);
    log->sendmsg();
    EXPECT_EQ(record(29, "qdr-T: slots=12"), daemon.next());
}

TEST_F(SysLog, LongMessageIsCutToTheRecordLimit) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "%s", std::string(2000, 'm').c_str());
    log->sendmsg();
    std::string const header = "<29>"s + kStamp + "qdr-T: ";
    EXPECT_EQ(header + std::string(1022 - header.size(), 'm') + '\0', daemon.next());
}

TEST_F(SysLog, BatchGoesOutAtTheTwoHundredFiftySixthRecord) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    std::string expected;
    for (int i = 1; i <= 256; ++i) {
        EXPECT_FALSE(daemon.pending()) << "sent before record " << i;
        log->syslog(LOG_DAEMON | LOG_INFO, "r%d", i);
        expected += record(30, "qdr-T: r" + std::to_string(i));
    }
    EXPECT_EQ(expected, daemon.next());
    EXPECT_EQ(0, log->sendmsg()) << "nothing is held after the batch went out";
    EXPECT_FALSE(daemon.pending());
}

TEST_F(SysLog, BatchGoesOutBeyondThreeQuartersOfItsBuffer) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    std::string const message(900, 'b');
    std::string const one = record(29, "qdr-T: " + message);
    std::string expected;
    while (expected.size() <= 12288) {
        EXPECT_FALSE(daemon.pending()) << "sent at " << expected.size() << " bytes";
        log->syslog(LOG_DAEMON | LOG_NOTICE, "%s", message.c_str());
        expected += one;
    }
    EXPECT_EQ(expected, daemon.next());
    EXPECT_FALSE(daemon.pending());
}

TEST_F(SysLog, NothingToSend) {
    auto log = manager();
    EXPECT_EQ(0, log->sendmsg());
    // No log daemon: nothing is held, nothing is sent.
    log->openlog("qdr-T", LOG_NDELAY, 0);
    EXPECT_EQ(-1, log->fd());
    log->syslog(LOG_NOTICE, "lost");
    EXPECT_EQ(0, log->sendmsg());
}

TEST_F(SysLog, StreamDaemonIsReachedAfterTheDatagramSocketIsRefused) {
    StreamReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    ASSERT_GE(log->fd(), 0);
    int type = 0;
    socklen_t length = sizeof type;
    ASSERT_EQ(0, ::getsockopt(log->fd(), SOL_SOCKET, SO_TYPE, &type, &length));
    EXPECT_EQ(SOCK_STREAM, type);

    log->syslog(LOG_DAEMON | LOG_NOTICE, "first");
    log->syslog(LOG_DAEMON | LOG_ERR, "second");
    log->sendmsg();
    std::string const expected = record(29, "qdr-T: first") + record(27, "qdr-T: second");
    EXPECT_EQ(expected, daemon.read(expected.size()));
}

TEST_F(SysLog, EveryRecordTriesToConnectUntilTheDaemonListens) {
    auto log = manager();
    log->openlog("qdr-T", 0, 0);
    EXPECT_EQ(-1, log->fd()) << "without LOG_NDELAY openlog makes no socket";
    log->syslog(LOG_DAEMON | LOG_NOTICE, "nobody listens");
    EXPECT_EQ(-1, log->fd());

    DatagramReceiver daemon(logPath);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "now");
    EXPECT_GE(log->fd(), 0);
    log->sendmsg();
    EXPECT_EQ(record(29, "qdr-T: now"), daemon.next());
    EXPECT_FALSE(daemon.pending());
}

TEST_F(SysLog, UndeliverableRecordGoesToTheConsoleWithLogCons) {
    auto log = manager();
    ASSERT_NO_FATAL_FAILURE(openConsole());

    log->openlog("qdr-T", LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "dropped quietly");
    EXPECT_EQ("", written());

    log->openlog(nullptr, LOG_CONS | LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "to the %s", "console");
    log->syslog(LOG_DAEMON | LOG_NOTICE, "%s", "100% %s");
    EXPECT_EQ("qdr-T: to the console\r\nqdr-T: 100% %s\r\n", written());
}

// A restarted log daemon listens on a new socket at the same path.
TEST_F(SysLog, FailedSendConnectsAgainForTheNextRecord) {
    auto log = manager();
    auto first = std::make_unique<DatagramReceiver>(logPath);
    log->openlog("qdr-T", LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "one");
    log->sendmsg();
    EXPECT_EQ(record(29, "qdr-T: one"), first->next());

    first.reset();
    DatagramReceiver second(logPath);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "two");
    EXPECT_LT(log->sendmsg(), 0);
    EXPECT_EQ(-1, log->fd());
    log->syslog(LOG_DAEMON | LOG_NOTICE, "three");
    log->sendmsg();
    EXPECT_EQ(record(29, "qdr-T: three"), second.next());
}

TEST_F(SysLog, FailedBatchSendRequeuesTheRecordOnAFreshConnection) {
    auto log = manager();
    auto first = std::make_unique<DatagramReceiver>(logPath);
    log->openlog("qdr-T", LOG_NDELAY, 0);
    first.reset();
    DatagramReceiver second(logPath);
    for (int i = 1; i <= 256; ++i) log->syslog(LOG_DAEMON | LOG_INFO, "r%d", i);
    EXPECT_FALSE(second.pending()) << "the record that found the failure is held again";
    log->sendmsg();
    EXPECT_EQ(record(30, "qdr-T: r256"), second.next());
}

// ---------------------------------------------------------------- a log daemon that falls behind

// The records in what a log daemon received, each with its NUL; a piece without one stays as it
// is, so that a record cut short shows.
std::vector<std::string> splitRecords(std::string const& bytes) {
    std::vector<std::string> records;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t const end = bytes.find('\0', start);
        size_t const stop = end == std::string::npos ? bytes.size() : end + 1;
        records.push_back(bytes.substr(start, stop - start));
        start = stop;
    }
    return records;
}

void append(std::vector<std::string>& to, std::vector<std::string> const& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Lines "line <from>" to "line <to>" at info, each sent at once, as the redirected streams do.
void writeLines(SysLogManager& log, int from, int to) {
    for (int i = from; i <= to; ++i) {
        log.syslog(LOG_DAEMON | LOG_INFO, "line %d", i);
        log.sendmsg();
    }
}

struct Account {
    int lines = 0;    // lines accounted for, received or counted
    int dropped = 0;  // of these, counted
    int notes = 0;    // records that counted them
};

// Follows the records as the lines "line 1", "line 2" and so on, where a record "N log lines
// dropped" (at warning) stands for the next N lines; the first record that breaks the sequence is
// a failure and ends the account.
Account account(std::vector<std::string> const& records) {
    std::string const head = "<28>"s + kStamp + "qdr-T: ";
    std::string const tail = " log lines dropped"s + '\0';
    Account a;
    for (std::string const& r : records) {
        if (r == record(30, "qdr-T: line " + std::to_string(a.lines + 1))) {
            ++a.lines;
            continue;
        }
        if (r.size() > head.size() + tail.size() && r.compare(0, head.size(), head) == 0 &&
            r.compare(r.size() - tail.size(), tail.size(), tail) == 0) {
            std::string const count = r.substr(head.size(), r.size() - head.size() - tail.size());
            if (count.find_first_not_of("0123456789") == std::string::npos && count[0] != '0') {
                int const n = std::stoi(count);
                a.lines += n;
                a.dropped += n;
                ++a.notes;
                continue;
            }
        }
        ADD_FAILURE() << "after line " << a.lines << " came " << r;
        break;
    }
    return a;
}

// The log daemon stops reading: every call returns at once. What its queue cannot take waits in a
// bounded backlog, and what does not fit there is counted. Once the daemon reads again, the next
// line brings the backlog in order, then the count, then itself.
TEST_F(SysLog, ADatagramDaemonThatStopsReadingNeverBlocksTheCaller) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    constexpr int kLines = 2000;
    EXPECT_FALSE(testsupport::blocks([&] { writeLines(*log, 1, kLines); }, [&] { daemon.drain(); }))
        << "a line waited for the log daemon";

    std::vector<std::string> records;
    for (std::string const& datagram : daemon.drain()) append(records, splitRecords(datagram));
    int const queued = account(records).lines;
    ASSERT_GT(queued, 0);
    ASSERT_LT(queued, kLines) << "the daemon's queue never filled";

    writeLines(*log, kLines + 1, kLines + 1);
    std::vector<std::string> const later = daemon.drain();
    ASSERT_EQ(2u, later.size()) << "the backlog, then the count with the new line";
    EXPECT_LE(later[0].size(), 16384u);
    std::vector<std::string> const backlog = splitRecords(later[0]);
    EXPECT_LE(backlog.size(), 256u);
    append(records, backlog);
    append(records, splitRecords(later[1]));

    Account const total = account(records);
    EXPECT_EQ(kLines + 1, total.lines);
    EXPECT_EQ(1, total.notes);
    EXPECT_EQ(kLines - queued - static_cast<int>(backlog.size()), total.dropped);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(record(28, "qdr-T: " + std::to_string(total.dropped) + " log lines dropped"),
              records[records.size() - 2]);
    EXPECT_EQ(record(30, "qdr-T: line 2001"), records.back());
}

// A stream socket may take part of a batch: the rest goes first at the next try, so that every
// record arrives whole and in order.
TEST_F(SysLog, AStreamDaemonThatStopsReadingGetsWholeRecordsInOrder) {
    StreamReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    ASSERT_GE(log->fd(), 0);
    // A small send buffer: the kernel takes a batch in several pieces.
    int const small = 4096;
    ASSERT_EQ(0, ::setsockopt(log->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
    constexpr int kLines = 2000;
    EXPECT_FALSE(testsupport::blocks([&] { writeLines(*log, 1, kLines); }, [&] { daemon.drain(); }))
        << "a line waited for the log daemon";

    std::string bytes = daemon.drain();
    ASSERT_LT(account(splitRecords(bytes)).lines, kLines) << "the daemon's socket never filled";
    // The daemon reads again; every further line moves the backlog on.
    constexpr int kMore = 20;
    for (int i = kLines + 1; i <= kLines + kMore; ++i) {
        writeLines(*log, i, i);
        bytes += daemon.drain();
    }
    std::vector<std::string> const records = splitRecords(bytes);
    Account const total = account(records);
    EXPECT_EQ(kLines + kMore, total.lines);
    EXPECT_GE(total.notes, 1);
    EXPECT_GT(total.dropped, 0);
    EXPECT_EQ(record(30, "qdr-T: line " + std::to_string(kLines + kMore)), records.back());
}

// Connecting must not wait either. The line is lost as any undeliverable one; once the daemon
// accepts again, the next line connects.
TEST_F(SysLog, AStreamDaemonThatStopsAcceptingNeverBlocksTheCaller) {
    int const listener = testsupport::boundSocket(logPath, SOCK_STREAM);
    ASSERT_EQ(0, ::listen(listener, 0));
    // One connection waiting to be accepted fills the daemon's backlog.
    int const waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, logPath.c_str(), logPath.size() + 1);
    ASSERT_EQ(0, ::connect(waiting, reinterpret_cast<sockaddr const*>(&address), sizeof address));
    auto acceptAll = [listener] {
        while (testsupport::waitReadable(listener, 0)) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    };

    auto log = manager();
    EXPECT_FALSE(testsupport::blocks(
        [&] {
            log->openlog("qdr-T", LOG_NDELAY, 0);
            log->syslog(LOG_DAEMON | LOG_INFO, "line 1");
        },
        acceptAll))
        << "connecting waited for the log daemon";
    EXPECT_EQ(-1, log->fd());

    acceptAll();
    log->syslog(LOG_DAEMON | LOG_INFO, "line 2");
    EXPECT_GT(log->sendmsg(), 0);
    ASSERT_GE(log->fd(), 0);
    // Daemon mode hands this descriptor to child processes as their output: it stays blocking.
    EXPECT_EQ(0, ::fcntl(log->fd(), F_GETFL) & O_NONBLOCK);
    ASSERT_TRUE(testsupport::waitReadable(listener, testsupport::kArrivalMs));
    int const connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string const expected = record(30, "qdr-T: line 2");
    ASSERT_TRUE(testsupport::waitReadable(connection, testsupport::kArrivalMs));
    std::string received(expected.size() + 1, '\0');
    ssize_t const n = ::recv(connection, &received[0], received.size(), MSG_DONTWAIT);
    received.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(expected, received);
    ::close(connection);
    ::close(waiting);
    ::close(listener);
}

// A full queue does not make a line undeliverable: it waits or is counted, and never goes to the
// console. A daemon that has gone does: with LOG_CONS that line goes to the console.
TEST_F(SysLog, OnlyUndeliverableLinesGoToTheConsole) {
    ASSERT_NO_FATAL_FAILURE(openConsole());

    auto daemon = std::make_unique<DatagramReceiver>(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_CONS | LOG_NDELAY, 0);
    EXPECT_FALSE(testsupport::blocks([&] { writeLines(*log, 1, 2000); }, [&] { daemon->drain(); }));
    EXPECT_EQ("", written());

    daemon.reset();
    log->syslog(LOG_DAEMON | LOG_INFO, "line %d", 2001);
    EXPECT_EQ("qdr-T: line 2001\r\n", written());
}

TEST_F(SysLog, CloselogForgetsIdentAndHeldRecords) {
    DatagramReceiver daemon(logPath);
    auto log = manager();
    log->openlog("qdr-T", LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "held");
    log->closelog();
    EXPECT_EQ(-1, log->fd());
    log->openlog(nullptr, LOG_NDELAY, 0);
    log->syslog(LOG_DAEMON | LOG_NOTICE, "after");
    log->sendmsg();
    EXPECT_EQ(record(29, "syslog-qx: after"), daemon.next());
    EXPECT_FALSE(daemon.pending());
}

TEST_F(SysLog, PerrorCopiesTheTextToStandardError) {
    std::string const errors = dir.write("stderr", "");
    int const saved = ::dup(STDERR_FILENO);
    int const file = ::open(errors.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    {
        auto log = manager();
        log->openlog("qdr-T", LOG_PERROR, 0);
        log->syslog(LOG_NOTICE, "plain");
        log->syslog(LOG_NOTICE, "ended\n");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_EQ("qdr-T: plain\nqdr-T: ended\n", readFile(errors));
}

TEST_F(SysLog, LogPathMustFitASocketAddress) {
    SysLogManager log;
    EXPECT_FALSE(log.setLogPath(std::string(108, 'p')));
    EXPECT_TRUE(log.setLogPath(std::string(107, 'p')));
}

// Keeps the lines instead of handing them to the system library.
class LineCatcher : public SysLogStreamBuf {
public:
    LineCatcher() : SysLogStreamBuf(LOG_DAEMON, LOG_NOTICE) {}
    std::vector<std::string> lines;

protected:
    void record(char const* line) override { lines.push_back(line); }
};

TEST(SysLogStreamBuf, LineCutting) {
    struct Case {
        std::vector<std::string> flushes;  // each written, then flushed
        std::vector<std::string> lines;
    };
    std::vector<Case> const cases = {
        {{"a\nb"}, {"a", "b"}},
        {{"one\ntwo\n"}, {"one", "two"}},
        {{"abc"}, {}},
        {{"abc", "def\n"}, {"abcdef"}},
        {{"\n\n"}, {"", ""}},
        {{"100% %s %n\n"}, {"100% %s %n"}},
        // A full area goes out without a newline; a longer line is cut into pieces of the area.
        {{std::string(1023, 'x')}, {std::string(1023, 'x')}},
        {{std::string(2500, 'y') + "\n"}, {std::string(1023, 'y'), std::string(1023, 'y'), std::string(454, 'y')}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.flushes.front().substr(0, 20));
        LineCatcher buffer;
        std::ostream out(&buffer);
        for (std::string const& text : c.flushes) out << text << std::flush;
        EXPECT_EQ(c.lines, buffer.lines);
        EXPECT_EQ(LOG_DAEMON | LOG_NOTICE, buffer.level());
    }
}

TEST(SysLogStreamBuf, NothingIsHandedBeforeAFlush) {
    LineCatcher buffer;
    std::ostream out(&buffer);
    out << "one\ntwo\n";
    EXPECT_TRUE(buffer.lines.empty());
    out.flush();
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), buffer.lines);
}

TEST(SysLogStreamBuf, IncompleteLineMovesToANewArea) {
    LineCatcher buffer;
    std::ostream out(&buffer);
    out << "abc" << std::flush;
    buffer.pubsetbuf(new char[8], 8);
    out << "def\n" << std::flush;
    out << "0123456789\n" << std::flush;  // longer than the new area: cut at its seven characters
    EXPECT_EQ((std::vector<std::string>{"abcdef", "0123456", "789"}), buffer.lines);

    buffer.lines.clear();
    out << "abcde" << std::flush;
    buffer.pubsetbuf(new char[4], 4);  // what was kept does not fit: it goes out as it stands
    EXPECT_EQ((std::vector<std::string>{"abcde"}), buffer.lines);
}

class ManagedStream : public SysLog {
protected:
    void SetUp() override {
        SysLog::SetUp();
        syslogManager.closelog();
        ASSERT_TRUE(syslogManager.setLogPath(logPath));
        daemon = std::make_unique<DatagramReceiver>(logPath);
        syslogManager.openlog("qdr-T", LOG_NDELAY, 0);
    }
    void TearDown() override {
        syslogManager.closelog();
        syslogManager.setLogPath("/dev/log");
        SysLog::TearDown();
    }

    std::unique_ptr<DatagramReceiver> daemon;
};

TEST_F(ManagedStream, EveryFlushWithLinesIsOneSend) {
    ManagedSysLogStreamBuf buffer(LOG_DAEMON, LOG_NOTICE);
    std::ostream out(&buffer);
    out << "a\nb\nc" << std::endl;
    EXPECT_EQ(record(29, "qdr-T: a") + record(29, "qdr-T: b") + record(29, "qdr-T: c"), daemon->next());
    EXPECT_FALSE(daemon->pending());

    out << "partial " << std::flush;
    EXPECT_FALSE(daemon->pending()) << "an incomplete line is not sent";
    out << "100% %s %n" << std::endl;
    EXPECT_EQ(record(29, "qdr-T: partial 100% %s %n"), daemon->next());
}

TEST_F(ManagedStream, LevelOfTheBuffer) {
    ManagedSysLogStreamBuf errors(LOG_DAEMON, LOG_ERR);
    std::ostream out(&errors);
    out << "failed" << std::endl;
    EXPECT_EQ(record(27, "qdr-T: failed"), daemon->next());
}

TEST_F(ManagedStream, LineWithoutNewlineGoesOutWhenTheAreaIsFull) {
    ManagedSysLogStreamBuf buffer(LOG_DAEMON, LOG_NOTICE);
    std::ostream out(&buffer);
    out << std::string(16383, 'z');
    EXPECT_FALSE(daemon->pending());
    out << 'z';
    std::string const header = "<29>"s + kStamp + "qdr-T: ";
    EXPECT_EQ(header + std::string(1022 - header.size(), 'z') + '\0', daemon->next());
    EXPECT_FALSE(daemon->pending());
    out << std::endl;
    EXPECT_EQ(record(29, "qdr-T: z"), daemon->next());
}

}  // namespace
