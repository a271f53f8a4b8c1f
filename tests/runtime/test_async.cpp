// The asynchronous copy and connect on real descriptors: pipes, files, Unix socket pairs and
// loopback TCP. Copies run the loop on virtual time, where a copy that stalls shows as a loop
// with nothing left to wait for; connects run on the real clock (the kernel's handshake is
// its own) under a safety timer, except the time-out, which runs on virtual time against a
// listener that drops connection requests. Nothing sleeps.

#include "runtime/async.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using CopyStatus = ASync::Copy::Status;
using ConnectStatus = ASync::Connect::Status;

// The virtual clock is installed at this value. elapsedMs subtracts it again, so a test reads loop
// time from zero.
constexpr uint64_t kStartMs = 1700000000000;

// ------------------------------------------------------------------ descriptors

// Bytes of every value, the same for the same length and seed.
std::string pattern(size_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    // The seed is multiplied before the loop so that seeds 1, 2 and 3 start from different states.
    // Each byte is then the top eight bits of the 32-bit state after one multiply-add step, with
    // unsigned wrap-around as the modulus. So the same length and seed always give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the listing's own
// descriptor. The result is only ever compared with another count taken the same way, so those
// extras cancel. It is 0 if the directory cannot be opened.
int openFds()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Both ends are non-blocking, so a full pipe makes a writer get EAGAIN instead of waiting. Both
// are close-on-exec.
struct Pipe {
    Fd r, w;
    // size: the capacity asked of the kernel (it rounds up to whole pages); 0 keeps its default.
    explicit Pipe(int size = 0)
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            ADD_FAILURE() << "pipe2 failed";
        r = Fd(fds[0]);
        w = Fd(fds[1]);
        // The capacity belongs to the pipe itself. Setting it through the write end also limits
        // how much the reader can find queued.
        if (size != 0 && ::fcntl(w.lowlevel_fd(), F_SETPIPE_SZ, size) < 0)
            ADD_FAILURE() << "F_SETPIPE_SZ failed";
    }
    // Writes until the pipe takes no more; returns what went in.
    std::string fill()
    {
        // The loop stops on the first write that takes nothing: -1 with EAGAIN once the pipe is
        // full. Only the count actually written is appended, so the returned string is exactly the
        // backlog a reader will see first.
        std::string const chunk = pattern(4096, 7);
        std::string in;
        ssize_t n;
        while ((n = ::write(w.lowlevel_fd(), chunk.data(), chunk.size())) > 0)
            in.append(chunk, 0, static_cast<size_t>(n));
        return in;
    }
};

// type is SOCK_STREAM or SOCK_SEQPACKET. With SOCK_SEQPACKET each write stays one record, which
// takeRecords uses to show the size of every write.
struct SocketPair {
    Fd a, b;
    explicit SocketPair(int type)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            ADD_FAILURE() << "socketpair failed";
        a = Fd(fds[0]);
        b = Fd(fds[1]);
    }
};

// A private directory for source files.
class TempDir {
public:
    // mkdtemp replaces the trailing XXXXXX in place, so `name` holds the real path afterwards.
    TempDir()
    {
        char name[] = "/tmp/async-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        path = name;
    }
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    // Removes only the files made through file(), then the directory. rmdir fails without a report
    // if anything else was left inside.
    ~TempDir()
    {
        for (std::string const& f : files)
            ::unlink(f.c_str());
        ::rmdir(path.c_str());
    }
    // A file holding `bytes`, opened for non-blocking reading.
    Fd file(std::string const& bytes)
    {
        // Names come from the number of files made so far (f0, f1, ...), so every call creates a
        // new file.
        std::string const name = path + "/f" + std::to_string(files.size());
        files.push_back(name);
        Fd out;
        if (!out.open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC))
            ADD_FAILURE() << "cannot create " << name;
        if (!bytes.empty() && ::write(out.lowlevel_fd(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "cannot write " << name;
        // The reading descriptor is opened after the content is written, so it reads the whole
        // content from offset 0.
        Fd in;
        if (!in.open(name.c_str(), O_RDONLY | O_NONBLOCK))
            ADD_FAILURE() << "cannot open " << name;
        return in;
    }
    // Serves as a source that opens but cannot be read, because read() on a directory fails with
    // EISDIR.
    Fd directory()
    {
        Fd d;
        if (!d.open(path.c_str(), O_RDONLY | O_DIRECTORY))
            ADD_FAILURE() << "cannot open " << path;
        return d;
    }

private:
    std::string path;
    std::vector<std::string> files;
};

// Reads everything that arrives on `fd` from the loop, at most `chunk` bytes a pass, so that a
// small chunk keeps the writer waiting for room.
struct Sink {
    // The read end being drained. The Sink takes it over, so drainToEnd can see end-of-file once
    // every write end is closed.
    Fd fd;
    // The most one read takes. With 700 bytes a pass, for example, a 100000-byte copy needs over
    // 140 passes, and the writer keeps meeting a full pipe.
    size_t chunk;
    std::string data;
    bool eof = false;
    Event event;

    explicit Sink(Fd f, size_t c = 65536) : fd(std::move(f)), chunk(c)
    {
        event.Bind("Sink::onEvent", &Sink::onEvent, this);
        // Registered at construction, so the Sink starts reading as soon as the loop runs. The
        // Sink must therefore be built before the loop runs and outlive it.
        event.Schedule(fd, POLLIN);
    }
    void onEvent(int, short revents)
    {
        // POLLHUP comes without POLLIN when the writer closed with nothing queued. Reading then
        // returns 0, which is the only way eof gets set from the loop.
        if (revents & (POLLIN | POLLHUP))
            readOnce();
    }
    ssize_t readOnce()
    {
        std::string buf(chunk, '\0');
        ssize_t const n = ::read(fd.lowlevel_fd(), buf.data(), chunk);
        if (n > 0)
            data.append(buf.data(), static_cast<size_t>(n));
        // After end-of-file the event is released, so the loop stops waking for a hung-up pipe
        // that would show POLLHUP on every pass.
        if (n == 0) {
            eof = true;
            event.Release();
        }
        return n;
    }
    // Reads what is left without the loop; true when the writers are all gone.
    bool drainToEnd()
    {
        // Stops on end-of-file or on -1. A read returns -1 with EAGAIN when the pipe is empty but
        // some write end is still open, so false means a writer still holds the pipe.
        while (!eof && readOnce() > 0) {
        }
        return eof;
    }
};

// The sizes of the records waiting on a datagram-like socket, and their bytes.
std::vector<size_t> takeRecords(Fd& fd, std::string* bytes = nullptr)
{
    // Each recv on a SOCK_SEQPACKET socket returns one whole record. The non-blocking socket
    // returns -1 with EAGAIN once the queue is empty, which ends the loop. The 64 KiB buffer is
    // larger than any record these tests write.
    std::vector<size_t> sizes;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd.lowlevel_fd(), buf, sizeof buf, 0)) > 0) {
        sizes.push_back(static_cast<size_t>(n));
        if (bytes)
            bytes->append(buf, static_cast<size_t>(n));
    }
    return sizes;
}

// Writes `data` into a pipe piece by piece from a timer, as a slow producer would, then closes
// its end once the pipe has been read empty.
struct Feeder {
    Fd w;
    std::string data;
    size_t piece;
    size_t pos = 0;
    Timer timer;

    // Data goes in `piece`-byte writes, one every 10 ms of loop time, until all of it is written.
    Feeder(Fd fd, std::string d, size_t p) : w(std::move(fd)), data(std::move(d)), piece(p) {}
    void start() { timer.set(10, &Feeder::onTimer, this); }
    void onTimer()
    {
        // A write the full pipe refuses (-1) or takes in part advances pos only by what went in.
        // The rest is retried on the next tick.
        if (pos < data.size()) {
            size_t const n = std::min(piece, data.size() - pos);
            ssize_t const put = ::write(w.lowlevel_fd(), data.data() + pos, n);
            if (put > 0)
                pos += static_cast<size_t>(put);
            start();
            return;
        }
        // Once everything is written, the end is held open until FIONREAD reports nothing queued.
        // The reader then sees a hang-up that carries no data. If the ioctl fails, pending stays 0
        // and the end closes at once.
        int pending = 0;
        (void)::ioctl(w.lowlevel_fd(), FIONREAD, &pending);
        if (pending > 0)
            start();
        else
            w.close(); // the reader now sees a hang-up alone
    }
};

// Does something `ms` into the loop's run.
struct At {
    // Called once, when the timer fires.
    std::function<void()> fn;
    Timer timer;
    // The timer is armed in the constructor, so the delay counts from construction, and the At
    // must stay alive until it fires.
    At(unsigned ms, std::function<void()> f) : fn(std::move(f)) { timer.set(ms, &At::onTimer, this); }
    void onTimer() { fn(); }
};

// ------------------------------------------------------------------ copy

// Owns its copy, as the slots do, and records every report.
struct CopyOwner {
    // Held through a pointer so that a report handler can destroy the copy while the owner lives
    // on.
    std::unique_ptr<ASync::Copy> copy = std::make_unique<ASync::Copy>();
    std::vector<int> reports;
    size_t stopAt = 1; // the loop stops at this many reports
    std::function<void(CopyOwner&, CopyStatus::Type)> then;

    CopyOwner() { copy->Bind(&CopyOwner::onDone, this); }
    // The report is recorded and the loop asked to stop before `then` runs. So `then` may destroy
    // the copy, or start another one, without losing the record.
    void onDone(CopyStatus::Type s)
    {
        reports.push_back(s);
        if (reports.size() >= stopAt)
            multiplexer.terminate();
        if (then)
            then(*this, s);
    }
};

class CopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With SIGPIPE ignored, a write to a pipe without a reader fails with EPIPE instead of
        // killing the test process. The "no reader" cases need this.
        oldPipe = std::signal(SIGPIPE, SIG_IGN);
        VirtualTime::install(kStartMs);
        // A copy that keeps the loop busy without ending is as much a fault as one that stalls.
        VirtualTime::afterPoll = [](size_t polls) {
            if (polls >= 20000) {
                ADD_FAILURE() << "the loop is still busy after " << polls << " passes";
                multiplexer.terminate();
            }
        };
        // A null action on the idle pipe's read end. idle.w stays open and is never written, so
        // the read end shows neither POLLIN nor POLLHUP, and the action never has cause to run.
        keeper.Bind<CopyTest>("CopyTest::keeper", nullptr, this);
        keeper.Schedule(idle.r, POLLIN); // the loop always has something to poll
    }
    void TearDown() override
    {
        // Released before the clock is uninstalled and before `idle` closes its descriptors with
        // the fixture.
        keeper.Release();
        VirtualTime::uninstall();
        std::signal(SIGPIPE, oldPipe);
        // A copy, At or Feeder that left a timer armed fails here.
        EXPECT_EQ(0u, multiplexer.pendingTimers());
    }
    // Runs the loop until the owner has all its reports; a report made before leaves it idle.
    void runUntilReported(CopyOwner& owner)
    {
        // A copy that reports inside Start has already reached stopAt. Running the loop then would
        // leave it with nothing but the idle keeper to wait for.
        if (owner.reports.size() < owner.stopAt)
            multiplexer.run(false, true);
    }
    // nowUs is in microseconds. For example, 1700000000050000 µs gives 1700000000050 ms, minus
    // kStartMs, which is 50.
    uint64_t elapsedMs() const { return VirtualTime::nowUs / 1000 - kStartMs; }

    TempDir dir;
    Pipe idle;
    Event keeper;
    void (*oldPipe)(int) = SIG_DFL;
};

// File is a regular file. ClosedPipe is a pipe that holds the whole input and whose write end
// closed before Start. FedPipe is filled by a Feeder while the loop runs.
enum class Source { File, ClosedPipe, FedPipe };

struct FlowCase {
    char const* name;
    Source source;
    size_t length;
    unsigned bufsize;  // 0: the default
    int pipeSize;      // destination pipe capacity; 0: the kernel's default
    size_t sinkChunk;  // how much the reader takes a pass
    // Destination events the copy waits for after the source ends, before it reports Completed. 0
    // means none.
    int flush;
};

// Lets gtest print a parameter by its case name instead of its raw bytes.
void PrintTo(FlowCase const& c, std::ostream* os)
{
    *os << c.name;
}

class CopyFlowTest : public CopyTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(CopyFlowTest, EveryByteArrivesInOrderAndTheCopyClosesTheDestination)
{
    FlowCase const& c = GetParam();
    // Seeding with the length gives each case its own pattern, so bytes from another case could
    // not pass as this one's.
    std::string const input = pattern(c.length, static_cast<uint32_t>(c.length));
    Pipe out(c.pipeSize);
    Sink sink(std::move(out.r), c.sinkChunk);

    // Declared outside the switch so that its ends outlive the switch. In the File case both ends
    // stay unused.
    Pipe in;
    std::unique_ptr<Feeder> feeder;
    Fd source;
    switch (c.source) {
    case Source::File:
        source = dir.file(input);
        break;
    case Source::ClosedPipe:
        // A single non-blocking write of 50000 bytes fits the default pipe capacity. A larger
        // input would be taken in part and fail this assertion.
        ASSERT_EQ(static_cast<ssize_t>(input.size()), ::write(in.w.lowlevel_fd(), input.data(), input.size()));
        in.w.close();
        source = std::move(in.r);
        break;
    case Source::FedPipe:
        // 3000-byte pieces every 10 ms. For example, 20000 bytes take seven writes (six of 3000,
        // one of 2000) before the Feeder waits for the pipe to drain.
        feeder = std::make_unique<Feeder>(std::move(in.w), input, 3000);
        feeder->start();
        source = std::move(in.r);
        break;
    }

    CopyOwner owner;
    if (c.bufsize != 0)
        owner.copy->set_bufsize(c.bufsize);
    owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, c.flush));
    ASSERT_TRUE(owner.reports.empty()) << "reconfiguring an idle copy reports nothing";

    // Both descriptors are moved in, so the destination's write end is held only by the copy. This
    // is what lets drainToEnd below check that the copy closed it.
    owner.copy->Start(std::move(source), std::move(out.w));
    runUntilReported(owner);

    // Exactly one report: a second Completed or any Failed would also fail here.
    EXPECT_EQ((std::vector<int>{CopyStatus::Completed}), owner.reports);
    EXPECT_TRUE(sink.drainToEnd()) << "the copy still holds the destination open";
    EXPECT_EQ(input.size(), sink.data.size());
    EXPECT_TRUE(input == sink.data) << "the bytes arrived changed or out of order";
}

// Fields in order: name, source, length, bufsize (0 keeps the default), destination pipe size,
// sink chunk, flush events.
INSTANTIATE_TEST_SUITE_P(
    Flows, CopyFlowTest,
    ::testing::Values(
        FlowCase{"OneByteFromAFile", Source::File, 1, 0, 0, 65536, POLLWRNORM},
        FlowCase{"LargeFileThroughTheDefaultBuffer", Source::File, 200000, 0, 0, 65536, POLLWRNORM},
        FlowCase{"LargeFileToASlowReader", Source::File, 100000, 0, 0, 700, 0},
        // 8192-byte writes into a one-page pipe: most writes are taken only in part.
        FlowCase{"PartialWritesIntoAOnePagePipe", Source::File, 100000, 8192, 4096, 1000, POLLWRNORM},
        FlowCase{"OneByteBuffer", Source::File, 3000, 1, 0, 65536, 0},
        FlowCase{"PipeClosedBeforeTheStart", Source::ClosedPipe, 50000, 4096, 0, 65536, POLLWRNORM},
        // The source runs dry between pieces; its end is a hang-up without data.
        FlowCase{"SlowProducer", Source::FedPipe, 20000, 0, 0, 65536, POLLWRNORM},
        FlowCase{"SlowProducerAndPartialWrites", Source::FedPipe, 30000, 8192, 4096, 500, 0}),
    [](::testing::TestParamInfo<FlowCase> const& info) { return std::string(info.param.name); });

TEST_F(CopyTest, AnEmptySourceCompletesAtOnceWithoutFlushEventsAndOnTheFirstFlushEventOtherwise)
{
    struct Case {
        int flush;
        bool reportedInStart;
    };
    // With flush 0 the copy of an empty file has nothing to wait for. With POLLWRNORM it waits for
    // a poll pass, on which an empty pipe shows the event at once.
    for (Case const c : {Case{0, true}, Case{POLLWRNORM, false}}) {
        SCOPED_TRACE(c.flush);
        Pipe out;
        CopyOwner owner;
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, c.flush));
        owner.copy->Start(dir.file(""), out.w);
        EXPECT_EQ(c.reportedInStart, !owner.reports.empty());
        runUntilReported(owner);
        EXPECT_EQ((std::vector<int>{CopyStatus::Completed}), owner.reports);
    }
}

TEST_F(CopyTest, CompletionWaitsUntilTheDestinationShowsTheFlushEvents)
{
    // The destination is full: it shows POLLWRNORM only once the reader has made room.
    Pipe out;
    // The destination is full before Start, so POLLWRNORM is absent until the reader at 50 ms
    // drains it.
    out.fill();
    CopyOwner owner;
    owner.copy->Start(dir.file(""), std::move(out.w));
    At reader(50, [&] {
        char buf[65536];
        while (::read(out.r.lowlevel_fd(), buf, sizeof buf) > 0) {
        }
    });
    // Another descriptor's event before then: every handler is serviced, the copy's too,
    // with nothing of its own.
    Pipe other;
    Sink otherReader(other.r);
    // At 20 ms another descriptor wakes the loop. The copy's handler is still run, with no event
    // of its own, and must not take that for the flush event.
    At poke(20, [&] { ASSERT_EQ(1, ::write(other.w.lowlevel_fd(), "x", 1)); });
    runUntilReported(owner);
    EXPECT_EQ((std::vector<int>{CopyStatus::Completed}), owner.reports);
    // Exact because virtual time moves only from timer to timer. The report comes on the pass
    // right after the 50 ms drain.
    EXPECT_EQ(50u, elapsedMs());
}

TEST_F(CopyTest, TheDefaultBufferIs1024BytesAndSetBufsizeChangesItForEveryLaterStart)
{
    struct Case {
        char const* name;
        bool set;
        unsigned bufsize;
        size_t length;
        std::vector<size_t> records;
    };
    // The records are full buffers then the rest. For example, 2500 bytes read 1024 at a time give
    // 1024, 1024 and 2500 − 2048 = 452. 250 bytes at 100 give 100, 100 and 50.
    Case const cases[] = {
        {"default", false, 0, 2500, {1024, 1024, 452}},
        {"100 bytes", true, 100, 250, {100, 100, 50}},
        {"larger than the file", true, 4000, 2500, {2500}},
        {"0 leaves the default", true, 0, 2500, {1024, 1024, 452}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CopyOwner owner;
        if (c.set)
            owner.copy->set_bufsize(c.bufsize);
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
        // Every write is one record on a packet socket: the records show the read sizes.
        for (int round = 0; round < 2; ++round) {
            SocketPair out(SOCK_SEQPACKET);
            // A different seed each round, so bytes left over from round 0 could not match round
            // 1.
            std::string const input = pattern(c.length, static_cast<uint32_t>(round));
            owner.copy->Start(dir.file(input), out.a);
            std::string bytes;
            // No loop pass is run. With flush 0 and room on the socket, the test expects the whole
            // copy and its report within Start.
            EXPECT_EQ(c.records, takeRecords(out.b, &bytes)) << "round " << round;
            EXPECT_TRUE(input == bytes);
        }
        EXPECT_EQ((std::vector<int>{CopyStatus::Completed, CopyStatus::Completed}), owner.reports);
    }
}

TEST_F(CopyTest, AReadErrorBeforeAnyByteFailsAndAfterSomeBytesEndsTheSource)
{
    // A Unix stream socket whose peer went away with unread data reads what was left for it,
    // then fails with ECONNRESET.
    struct Case {
        char const* name;
        std::string before; // what the peer sent before it went away
        int status;
    };
    // Before the reset the copy reads "hello", so the error counts as the end of the source and
    // the copy Completes. With nothing sent, the first read already fails, and the copy Fails.
    for (Case const& c : {Case{"nothing sent", "", CopyStatus::Failed}, Case{"some bytes sent", "hello", CopyStatus::Completed}}) {
        SCOPED_TRACE(c.name);
        SocketPair src(SOCK_STREAM);
        if (!c.before.empty()) {
            ASSERT_EQ(static_cast<ssize_t>(c.before.size()), ::write(src.b.lowlevel_fd(), c.before.data(), c.before.size()));
        }
        // This byte, left unread in b's queue when b closes, is what makes a's next read fail with
        // ECONNRESET.
        ASSERT_EQ(1, ::write(src.a.lowlevel_fd(), "x", 1)); // left unread by the peer
        src.b.close();

        Pipe out;
        CopyOwner owner;
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
        owner.copy->Start(std::move(src.a), std::move(out.w));
        EXPECT_EQ((std::vector<int>{c.status}), owner.reports);
        Sink sink(std::move(out.r));
        EXPECT_TRUE(sink.drainToEnd());
        EXPECT_EQ(c.before, sink.data);
    }
}

TEST_F(CopyTest, ASourceThatCannotBeReadFails)
{
    Pipe out;
    CopyOwner owner;
    // The directory descriptor opens, but read() on it fails with EISDIR, and the report comes
    // within Start.
    owner.copy->Start(dir.directory(), out.w);
    EXPECT_EQ((std::vector<int>{CopyStatus::Failed}), owner.reports);
}

TEST_F(CopyTest, AMissingDescriptorFailsAtOnce)
{
    // Without a destination an empty source must not pass for a completed copy.
    struct Case {
        char const* name;
        bool src;
        bool dst;
    };
    for (Case const& c : {Case{"no source", false, true}, Case{"no destination", true, false}}) {
        SCOPED_TRACE(c.name);
        Pipe out;
        CopyOwner owner;
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
        // Fd() is the empty descriptor. In the "no destination" case the source is an empty file,
        // which would otherwise complete at once.
        owner.copy->Start(c.src ? dir.file("") : Fd(), c.dst ? out.w : Fd());
        EXPECT_EQ((std::vector<int>{CopyStatus::Failed}), owner.reports);
    }
}

TEST_F(CopyTest, DestinationFailuresFailTheCopy)
{
    struct Case {
        char const* name;
        // Starts the copy; `later` is what the test closes while the loop runs (may stay null).
        std::function<void(CopyOwner&, std::vector<Fd>& keep, Fd*& later)> start;
        bool reportedInStart;
    };
    std::vector<Case> const cases = {
        {"write error (a full device)",
         [&](CopyOwner& o, std::vector<Fd>&, Fd*&) {
             Fd full;
             // Every write to /dev/full fails with ENOSPC, so the first write of "data" fails.
             ASSERT_TRUE(full.open("/dev/full", O_WRONLY | O_NONBLOCK));
             o.copy->Start(dir.file("data"), full);
         },
         true},
        {"write error (no reader)",
         [&](CopyOwner& o, std::vector<Fd>&, Fd*&) {
             Pipe out;
             // With no reader, the copy's write fails with EPIPE rather than raising a signal,
             // because SetUp ignores SIGPIPE.
             out.r.close();
             o.copy->Start(dir.file("data"), out.w);
         },
         true},
        {"reader gone while the flush is awaited",
         [&](CopyOwner& o, std::vector<Fd>& keep, Fd*& later) {
             Pipe out;
             // POLLPRI never comes on a pipe: the copy stays in its flush wait.
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, POLLPRI));
             o.copy->Start(dir.file("data"), out.w);
             // The read end is kept open so that the copy sits in its flush wait until the At
             // closes it 10 ms into the run.
             keep.push_back(std::move(out.r));
             later = &keep.back();
         },
         false},
        {"peer hung up while the flush is awaited",
         [&](CopyOwner& o, std::vector<Fd>& keep, Fd*& later) {
             // Closing b makes a show POLLHUP while the copy waits for POLLPRI.
             SocketPair out(SOCK_STREAM);
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, POLLPRI));
             o.copy->Start(dir.file("data"), out.a);
             keep.push_back(std::move(out.b));
             later = &keep.back();
         },
         false},
        {"reader gone while input is awaited",
         [&](CopyOwner& o, std::vector<Fd>& keep, Fd*& later) {
             Pipe in, out;
             // in.w is kept open with nothing written, so the copy waits for input. `later` points
             // at out.r, the last one kept.
             o.copy->Start(in.r, out.w);
             keep.push_back(std::move(in.w));
             keep.push_back(std::move(out.r));
             later = &keep.back();
         },
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CopyOwner owner;
        std::vector<Fd> keep;
        // Room for every push a case makes, so push_back never reallocates and leaves `later`
        // pointing at a moved-from slot.
        keep.reserve(4);
        Fd* later = nullptr;
        c.start(owner, keep, later);
        EXPECT_EQ(c.reportedInStart, !owner.reports.empty());
        std::unique_ptr<At> closer;
        // At 10 ms the kept end is closed, which is the only thing that can end these cases.
        if (later)
            closer = std::make_unique<At>(10, [later] { later->close(); });
        runUntilReported(owner);
        EXPECT_EQ((std::vector<int>{CopyStatus::Failed}), owner.reports);
    }
}

TEST_F(CopyTest, ReconfiguringARunningCopyEndsItOnceAndClosesItsDescriptors)
{
    struct Case {
        char const* name;
        std::function<void(ASync::Copy&)> change;
    };
    std::vector<Case> const cases = {
        {"set_bufsize", [](ASync::Copy& c) { c.set_bufsize(2048); }},
        {"set_events", [](ASync::Copy& c) { c.set_events(ASync::Copy::EventsParams()); }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe in, out;
        // Counted after both pipes exist. The two ends moved into the copy should be gone
        // afterwards, along with anything the copy opened.
        int const held = openFds();
        CopyOwner owner;
        owner.copy->Start(std::move(in.r), std::move(out.w)); // waits for input
        ASSERT_TRUE(owner.reports.empty());
        c.change(*owner.copy);
        EXPECT_EQ((std::vector<int>{CopyStatus::Reconfigured}), owner.reports);
        EXPECT_EQ(held - 2, openFds()) << "the copy's descriptors and its events' are all closed";
        Sink sink(std::move(out.r));
        EXPECT_TRUE(sink.drainToEnd());

        // A final status stays: nothing ends twice.
        c.change(*owner.copy);
        owner.copy->Stop();
        EXPECT_EQ(1u, owner.reports.size());
    }
}

TEST_F(CopyTest, StopWritesWhatTheBufferHoldsThenCompletes)
{
    for (int flush : {0, POLLWRNORM}) {
        SCOPED_TRACE(flush);
        Pipe out;
        std::string const backlog = out.fill();
        std::string const input = pattern(3000);
        CopyOwner owner;
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, flush));
        // The default 1024-byte buffer is filled from the 3000-byte file, but the full pipe takes
        // none of it.
        owner.copy->Start(dir.file(input), std::move(out.w)); // one buffer read, the pipe is full
        owner.copy->Stop();
        EXPECT_TRUE(owner.reports.empty()) << "the buffer is still to be written";
        owner.copy->Stop(); // no longer running: nothing

        Sink sink(std::move(out.r));
        runUntilReported(owner);
        EXPECT_EQ((std::vector<int>{CopyStatus::Completed}), owner.reports);
        EXPECT_TRUE(sink.drainToEnd());
        // Only the first buffer follows the backlog. The remaining 3000 − 1024 = 1976 bytes of the
        // file are never read after Stop.
        EXPECT_TRUE(backlog + input.substr(0, ASync::Copy::defaultBufsize) == sink.data)
            << "got " << sink.data.size() << " bytes";
    }
}

TEST_F(CopyTest, StopWhileWaitingForInputEndsAfterTheFlushWait)
{
    struct Case {
        int flush;
        bool reportedInStop;
    };
    // With flush 0, Stop completes the copy at once. With POLLWRNORM the report waits for a poll
    // pass that shows the event.
    for (Case const c : {Case{0, true}, Case{POLLWRNORM, false}}) {
        SCOPED_TRACE(c.flush);
        Pipe in, out;
        CopyOwner owner;
        owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, c.flush));
        owner.copy->Start(in.r, std::move(out.w));
        ASSERT_TRUE(owner.reports.empty());
        owner.copy->Stop();
        EXPECT_EQ(c.reportedInStop, !owner.reports.empty());
        runUntilReported(owner);
        EXPECT_EQ((std::vector<int>{CopyStatus::Completed}), owner.reports);
        // Data that comes later is not read.
        ASSERT_EQ(4, ::write(in.w.lowlevel_fd(), "late", 4));
        Sink sink(std::move(out.r));
        EXPECT_TRUE(sink.drainToEnd());
        EXPECT_EQ("", sink.data);
    }
}

TEST_F(CopyTest, StopOnACopyThatIsNotRunningDoesNothing)
{
    CopyOwner owner;
    owner.copy->Stop();
    Pipe out;
    // POLLPRI never comes on a pipe, so after Start the empty copy sits in its flush wait. The
    // test expects a Stop there to change nothing.
    owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, POLLPRI));
    owner.copy->Start(dir.file(""), out.w); // flush wait
    owner.copy->Stop();
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(CopyTest, DestroyingARunningCopyReportsNothingAndClosesItsDescriptors)
{
    Pipe in, out;
    int const held = openFds();
    CopyOwner owner;
    owner.copy->Start(in.r, std::move(out.w));
    // Counted with all four pipe ends open. out.w was moved in, while in.r stays with the test.
    EXPECT_EQ(held + 3, openFds()) << "a duplicate of the source, and one for each event";
    owner.copy.reset();
    EXPECT_TRUE(owner.reports.empty());
    // Everything the copy held is closed, out.w included. That leaves one fewer than at the start,
    // and drainToEnd can then see end-of-file.
    EXPECT_EQ(held - 1, openFds());
    Sink sink(std::move(out.r));
    EXPECT_TRUE(sink.drainToEnd());
}

TEST_F(CopyTest, TheHandlerMayDestroyTheCopyWhicheverWayItEnds)
{
    struct Case {
        char const* name;
        int status;
        std::function<void(CopyOwner&)> drive;
    };
    std::vector<Case> const cases = {
        {"completed inside Start", CopyStatus::Completed,
         [&](CopyOwner& o) {
             Pipe out;
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
             o.copy->Start(dir.file("abc"), out.w);
         }},
        {"failed inside Start", CopyStatus::Failed,
         [&](CopyOwner& o) {
             Fd full;
             ASSERT_TRUE(full.open("/dev/full", O_WRONLY | O_NONBLOCK));
             o.copy->Start(dir.file("abc"), full);
         }},
        {"completed on the flush event", CopyStatus::Completed,
         [&](CopyOwner& o) {
             Pipe out;
             o.copy->Start(dir.file("abc"), out.w);
             runUntilReported(o);
         }},
        {"completed on the source's hang-up", CopyStatus::Completed,
         [&](CopyOwner& o) {
             Pipe in, out;
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
             o.copy->Start(in.r, out.w);
             // Closing the only write end at 10 ms makes the source hang up with nothing queued.
             At closer(10, [&] { in.w.close(); });
             runUntilReported(o);
         }},
        {"completed on the destination's room after Stop", CopyStatus::Completed,
         [&](CopyOwner& o) {
             Pipe out;
             out.fill();
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
             o.copy->Start(dir.file("abc"), out.w);
             o.copy->Stop();
             Sink sink(std::move(out.r));
             // The sink makes room, so the buffered "abc" can go out after Stop.
             runUntilReported(o);
         }},
        {"failed on the destination's error", CopyStatus::Failed,
         [&](CopyOwner& o) {
             Pipe out;
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, POLLPRI));
             o.copy->Start(dir.file("abc"), out.w);
             At closer(10, [&] { out.r.close(); });
             runUntilReported(o);
         }},
        {"reconfigured", CopyStatus::Reconfigured,
         [&](CopyOwner& o) {
             Pipe in, out;
             o.copy->Start(in.r, out.w);
             o.copy->set_bufsize(100);
         }},
        {"completed inside Stop", CopyStatus::Completed,
         [&](CopyOwner& o) {
             Pipe in, out;
             o.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
             o.copy->Start(in.r, out.w);
             o.copy->Stop();
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        CopyOwner owner;
        // Each case's report destroys the copy from inside its own callback. The case passes if
        // the copy causes no fault after its handler returns.
        owner.then = [](CopyOwner& o, CopyStatus::Type) { o.copy.reset(); };
        c.drive(owner);
        EXPECT_EQ((std::vector<int>{c.status}), owner.reports);
        EXPECT_EQ(nullptr, owner.copy);
    }
}

TEST_F(CopyTest, TheHandlerMayStartTheNextCopyWithTheSameBuffer)
{
    // As a player goes through its phrase files: each completion starts the next one.
    std::vector<std::string> const phrases = {pattern(250, 1), pattern(250, 2), pattern(250, 3)};
    std::vector<Fd> files;
    for (std::string const& p : phrases)
        files.push_back(dir.file(p));
    SocketPair out(SOCK_SEQPACKET);

    CopyOwner owner;
    // One report per file. The loop stops only after the third, since `then` starts the next copy
    // from each report.
    owner.stopAt = phrases.size();
    owner.copy->set_bufsize(100);
    // files[0] is started below by the test itself, so the handler starts from index 1.
    size_t next = 1;
    owner.then = [&](CopyOwner& o, CopyStatus::Type s) {
        if (s == CopyStatus::Completed && next < files.size())
            o.copy->Start(files[next++], out.a);
    };
    owner.copy->Start(files[0], out.a);
    runUntilReported(owner);

    EXPECT_EQ(std::vector<int>(3, CopyStatus::Completed), owner.reports);
    std::string bytes;
    // Each 250-byte phrase is read with the 100-byte buffer set once before the first Start: 100,
    // 100 and 50, three times over.
    EXPECT_EQ((std::vector<size_t>{100, 100, 50, 100, 100, 50, 100, 100, 50}), takeRecords(out.b, &bytes));
    EXPECT_TRUE(phrases[0] + phrases[1] + phrases[2] == bytes);
}

// Counts its own reports and deletions.
struct CountingCopyHandler : ASync::Copy::Handler {
    int* invoked;
    int* deleted;
    CountingCopyHandler(int* i, int* d) : invoked(i), deleted(d) {}
    ~CountingCopyHandler() override { ++*deleted; }
    void Invoke(CopyStatus::Type) override { ++*invoked; }
};

TEST_F(CopyTest, BindingReplacesAndDeletesTheHandlerAndUnBindLeavesNone)
{
    int invoked1 = 0, invoked2 = 0, deleted1 = 0, deleted2 = 0;
    ASync::Copy copy;
    copy.set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
    Pipe out;
    copy.Bind(new CountingCopyHandler(&invoked1, &deleted1));
    copy.Bind(new CountingCopyHandler(&invoked2, &deleted2));
    // The second Bind deletes the first handler before anything is reported.
    EXPECT_EQ(1, deleted1);
    copy.Start(dir.file(""), out.w);
    // Two empty files with flush 0, each reporting within Start.
    copy.Start(dir.file(""), out.w);
    EXPECT_EQ(0, invoked1);
    EXPECT_EQ(2, invoked2) << "the handler stays bound after a report";
    copy.UnBind();
    EXPECT_EQ(1, deleted2);
    // No handler is bound, so this report reaches neither counter.
    copy.Start(dir.file(""), out.w); // ends with no handler
    EXPECT_EQ(2, invoked2);
}

TEST_F(CopyTest, AHandlerWithANullActionIsCalledAndDoesNothing)
{
    CopyOwner owner;
    // Replaces the onDone binding with one whose action is null. The report is then delivered to
    // nothing, so `reports` stays empty.
    owner.copy->Bind<CopyOwner>(nullptr, &owner);
    Pipe out;
    owner.copy->set_events(ASync::Copy::EventsParams(POLLIN, POLLOUT, 0));
    owner.copy->Start(dir.file("abc"), out.w);
    EXPECT_TRUE(owner.reports.empty());
}

// ------------------------------------------------------------------ connect

struct Listener {
    Fd fd;
    unsigned short port = 0;
    // listening false: bound only, so connection requests are refused.
    explicit Listener(bool listening = true, int backlog = 8)
    {
        // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
        fd = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Bound but not listening, a loopback port answers a connection request with a reset, so
        // the connect is refused.
        if (::bind(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            (listening && ::listen(fd.lowlevel_fd(), backlog) != 0) ||
            ::getsockname(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "cannot set up the listener";
        port = ntohs(a.sin_port);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // Waits for a connection in the queue (the kernel may still be completing it).
    Fd accept() const
    {
        pollfd p{fd.lowlevel_fd(), POLLIN, 0};
        // Waits up to 10 s for a queued connection and returns an empty Fd if none comes.
        if (::poll(&p, 1, 10000) != 1)
            return Fd();
        return Fd(::accept4(fd.lowlevel_fd(), nullptr, nullptr, SOCK_CLOEXEC));
    }
};

// A listener whose queue is full: the kernel drops further connection requests, so a
// connect to it stays in progress.
struct DeafListener : Listener {
    Fd queued;
    // The kernel sizes the queue from backlog 0, and this single connection fills it.
    DeafListener() : Listener(true, 0)
    {
        queued = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(queued.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ADD_FAILURE() << "cannot fill the queue";
        pollfd p{fd.lowlevel_fd(), POLLIN, 0};
        // Until the first connection is in the queue, a test's connect could still be taken
        // instead of dropped.
        if (::poll(&p, 1, 10000) != 1) // until the connection is in the queue
            ADD_FAILURE() << "the queued connection never arrived";
    }
};

struct ConnectOwner {
    std::unique_ptr<ASync::Connect> connect = std::make_unique<ASync::Connect>();
    std::vector<int> reports;
    std::vector<bool> gotSocket;
    Fd socket;
    std::function<void(ConnectOwner&)> then;

    ConnectOwner() { connect->Bind(&ConnectOwner::onDone, this); }
    // The socket comes by value. It is kept here so that a connected socket stays open for the
    // test to use.
    void onDone(ConnectStatus::Type s, Fd fd)
    {
        reports.push_back(s);
        gotSocket.push_back(fd.is_valid());
        socket = std::move(fd);
        // Every report stops the loop, so runUntilReported with a count of 2 runs the loop once
        // per report.
        multiplexer.terminate();
        if (then)
            then(*this);
    }
};

// Real clock and real poll(); a safety timer fails a test whose connect never ends.
class ConnectTest : public ::testing::Test {
protected:
    struct Safety {
        Timer timer;
        void onTimer()
        {
            ADD_FAILURE() << "no report within the safety time";
            multiplexer.terminate();
        }
    };

    // Connects use the real clock and real poll(), so virtual time left installed by another suite
    // is removed first.
    void SetUp() override { VirtualTime::uninstall(); }
    void TearDown() override { EXPECT_EQ(0u, multiplexer.pendingTimers()); }

    void runUntilReported(ConnectOwner& owner, size_t reports = 1)
    {
        if (owner.reports.size() >= reports)
            return;
        Safety safety;
        // 20 s matches the connects' own time-outs. A connect that reports neither way fails here
        // instead of hanging the run.
        safety.timer.set(20000, &Safety::onTimer, &safety);
        multiplexer.run(false, true);
    }
};

TEST_F(ConnectTest, ConnectsAndHandsOverTheConnectedSocket)
{
    Listener listener;
    ConnectOwner owner;
    owner.connect->Start(listener.address(), 20000);
    runUntilReported(owner);

    ASSERT_EQ((std::vector<int>{ConnectStatus::Connected}), owner.reports);
    ASSERT_TRUE(owner.socket.is_valid());
    // The time-out timer is gone as soon as the connect succeeds.
    EXPECT_EQ(0u, multiplexer.pendingTimers()) << "the time-out is cancelled and cannot report";
    Fd peer = listener.accept();
    ASSERT_TRUE(peer.is_valid());
    ASSERT_EQ(4, ::write(owner.socket.lowlevel_fd(), "ping", 4));
    char buf[8] = {};
    ASSERT_EQ(4, ::read(peer.lowlevel_fd(), buf, sizeof buf));
    EXPECT_EQ("ping", std::string(buf, 4));

    // The connect already ended, so this Stop must not report again.
    owner.connect->Stop(); // already ended: nothing
    EXPECT_EQ(1u, owner.reports.size());
}

TEST_F(ConnectTest, ARefusedConnectionFailsWithoutASocket)
{
    Listener closed(false);
    ConnectOwner owner;
    owner.connect->Start(closed.address(), 20000);
    runUntilReported(owner);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Failed}), owner.reports);
    EXPECT_EQ((std::vector<bool>{false}), owner.gotSocket);
    EXPECT_EQ(0u, multiplexer.pendingTimers());
}

TEST_F(ConnectTest, AnAddressThatNamesNoPeerFailsInsideStart)
{
    // A rejected address part would otherwise be 0.0.0.0, which is this very host.
    Listener listener;
    std::string const port = std::to_string(listener.port);
    int const held = openFds();
    // None of these names a usable IPv4 address and port. There is no host name, an octet above
    // 255, no port, port 0, and a port over 65535. For the last, listener.port + 65536 would land
    // on the listener's own port if cut to 16 bits.
    for (std::string const& text : {std::string(""), "localhost:" + port, "999.0.0.1:" + port,
                                    std::string("127.0.0.1"), std::string("127.0.0.1:0"),
                                    "127.0.0.1:" + std::to_string(listener.port + 65536)}) {
        SCOPED_TRACE(text);
        ConnectOwner owner;
        owner.connect->Start(text, 20000);
        EXPECT_EQ((std::vector<int>{ConnectStatus::Failed}), owner.reports);
        EXPECT_EQ((std::vector<bool>{false}), owner.gotSocket);
        EXPECT_EQ(0u, multiplexer.pendingTimers()) << "no timer was armed";
        // A rejected address must leave no socket behind.
        EXPECT_EQ(held, openFds());
    }
}

TEST_F(ConnectTest, WithoutASocketTheConnectFailsInsideStart)
{
    rlimit const saved = [] {
        rlimit r{};
        ::getrlimit(RLIMIT_NOFILE, &r);
        return r;
    }();
    ConnectOwner owner;
    // Once with descriptors, stopped at once: the sanitizer's first type check of each object
    // needs a pipe of its own, which it could not get under the limit.
    owner.connect->Start("127.0.0.1:9", 20000);
    owner.connect->Stop();
    owner.reports.clear();
    owner.gotSocket.clear();
    owner.reports.reserve(1);
    owner.gotSocket.reserve(1);
    rlimit none = saved;
    // With a soft limit of 0 no new descriptor can be opened, so the connect's socket() fails.
    none.rlim_cur = 0;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &none));
    owner.connect->Start("127.0.0.1:9", 20000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Failed}), owner.reports);
    EXPECT_EQ(0u, multiplexer.pendingTimers());
}

TEST_F(ConnectTest, StopEndsAnAttemptInProgressAndClosesItsSocket)
{
    DeafListener deaf;
    int const held = openFds();
    ConnectOwner owner;
    owner.connect->Start(deaf.address(), 20000);
    ASSERT_TRUE(owner.reports.empty());
    // One timer: the connect's time-out.
    EXPECT_EQ(1u, multiplexer.pendingTimers());
    owner.connect->Stop();
    EXPECT_EQ((std::vector<int>{ConnectStatus::Stopped}), owner.reports);
    EXPECT_EQ((std::vector<bool>{false}), owner.gotSocket);
    EXPECT_EQ(0u, multiplexer.pendingTimers());
    // The socket of the attempt is closed by Stop.
    EXPECT_EQ(held, openFds());
    owner.connect->Stop();
    EXPECT_EQ(1u, owner.reports.size());
}

TEST_F(ConnectTest, StopBeforeAnyStartDoesNothing)
{
    ConnectOwner owner;
    owner.connect->Stop();
    EXPECT_TRUE(owner.reports.empty());
}

TEST_F(ConnectTest, DestroyingAConnectInProgressReportsNothingAndLeavesNothingBehind)
{
    DeafListener deaf;
    int const held = openFds();
    ConnectOwner owner;
    owner.connect->Start(deaf.address(), 20000);
    // Destroyed without Stop: the test expects no report, no timer and no descriptor left.
    owner.connect.reset();
    EXPECT_TRUE(owner.reports.empty());
    EXPECT_EQ(0u, multiplexer.pendingTimers());
    EXPECT_EQ(held, openFds());
}

TEST_F(ConnectTest, StartingAgainAbandonsTheAttemptInProgress)
{
    DeafListener deaf;
    Listener listener;
    ConnectOwner owner;
    owner.connect->Start(deaf.address(), 20000);
    // The attempt still pending to the deaf listener must neither report nor keep a timer after
    // this second Start.
    owner.connect->Start(listener.address(), 20000);
    runUntilReported(owner);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Connected}), owner.reports);
    EXPECT_TRUE(listener.accept().is_valid());
    EXPECT_EQ(0u, multiplexer.pendingTimers());
}

TEST_F(ConnectTest, EachStartReportsOnce)
{
    Listener closed(false);
    Listener listener;
    ConnectOwner owner;
    owner.connect->Start(closed.address(), 20000);
    runUntilReported(owner);
    owner.connect->Start(listener.address(), 20000);
    // Asks for the second report, since the first is already recorded.
    runUntilReported(owner, 2);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Failed, ConnectStatus::Connected}), owner.reports);
    EXPECT_EQ((std::vector<bool>{false, true}), owner.gotSocket);
}

// The time-out runs on virtual time: the listener drops the request, so only the timer can end it.
class ConnectTimeoutTest : public ::testing::Test {
protected:
    // Virtual time lets the 5000 ms time-out pass at once, and be measured exactly.
    void SetUp() override { VirtualTime::install(kStartMs); }
    void TearDown() override
    {
        VirtualTime::uninstall();
        EXPECT_EQ(0u, multiplexer.pendingTimers());
    }
    uint64_t elapsedMs() const { return VirtualTime::nowUs / 1000 - kStartMs; }
};

TEST_F(ConnectTimeoutTest, AConnectNotAnsweredInTimeFailsAfterExactlyTheTimeOut)
{
    DeafListener deaf;
    ConnectOwner owner;
    owner.connect->Start(deaf.address(), 5000);
    ASSERT_TRUE(owner.reports.empty());
    // Only the connect's timer and its socket keep the loop busy. The deaf listener drops the
    // request, so the time-out is the one way to end.
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Failed}), owner.reports);
    EXPECT_EQ((std::vector<bool>{false}), owner.gotSocket);
    // Virtual time advances straight to the timer, so the failure comes at 5000 ms exactly.
    EXPECT_EQ(5000u, elapsedMs());
}

TEST_F(ConnectTimeoutTest, TheHandlerMayDestroyTheConnectOnTheTimeOut)
{
    DeafListener deaf;
    ConnectOwner owner;
    // Destroys the connect from inside its time-out report.
    owner.then = [](ConnectOwner& o) { o.connect.reset(); };
    owner.connect->Start(deaf.address(), 100);
    multiplexer.run(false, true);
    EXPECT_EQ((std::vector<int>{ConnectStatus::Failed}), owner.reports);
    EXPECT_EQ(nullptr, owner.connect);
}

TEST_F(ConnectTest, TheHandlerMayDestroyTheConnectWhicheverWayItEnds)
{
    Listener listener;
    Listener closed(false);
    DeafListener deaf;
    struct Case {
        char const* name;
        int status;
        std::function<void(ConnectOwner&)> drive;
    };
    std::vector<Case> const cases = {
        {"connected", ConnectStatus::Connected,
         [&](ConnectOwner& o) {
             o.connect->Start(listener.address(), 20000);
             runUntilReported(o);
         }},
        {"refused", ConnectStatus::Failed,
         [&](ConnectOwner& o) {
             o.connect->Start(closed.address(), 20000);
             runUntilReported(o);
         }},
        {"rejected inside Start", ConnectStatus::Failed, [&](ConnectOwner& o) { o.connect->Start("nowhere", 20000); }},
        {"stopped", ConnectStatus::Stopped,
         [&](ConnectOwner& o) {
             o.connect->Start(deaf.address(), 20000);
             o.connect->Stop();
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectOwner owner;
        owner.then = [](ConnectOwner& o) { o.connect.reset(); };
        c.drive(owner);
        EXPECT_EQ((std::vector<int>{c.status}), owner.reports);
        EXPECT_EQ(nullptr, owner.connect);
        EXPECT_EQ(0u, multiplexer.pendingTimers());
    }
}

// ------------------------------------------------------------------ adapters

struct Target {
    int calls = 0;
    bool keep = false;
    Fd kept;
    void onCopy(CopyStatus::Type) { ++calls; }
    // Unless keep is set, the descriptor it is handed is dropped when this call returns.
    void onConnect(ConnectStatus::Type, Fd fd)
    {
        ++calls;
        if (keep)
            kept = std::move(fd);
    }
};

TEST(AsyncAdapters, TheConnectAdapterHandsTheSocketToTheCalleeAndClosesItUnlessKept)
{
    Pipe p; // any descriptor will do
    struct Case {
        char const* name;
        bool nullAction;
        bool keep;
        int calls;
        // 1 only when the callee moves the descriptor into `kept`. Otherwise the test expects
        // everything the call opened to be closed again.
        int fdsLeft; // descriptors open afterwards, beyond those before the call
    };
    for (Case const& c : {Case{"null action", true, false, 0, 0}, Case{"callee drops it", false, false, 1, 0},
                          Case{"callee keeps it", false, true, 1, 1}}) {
        SCOPED_TRACE(c.name);
        Target target;
        target.keep = c.keep;
        ASync::Connect::THandler<Target> handler(c.nullAction ? nullptr : &Target::onConnect, &target);
        int const before = openFds();
        // Called directly, without the loop: the adapter alone is under test.
        handler.Invoke(ConnectStatus::Connected, p.r);
        EXPECT_EQ(c.calls, target.calls);
        EXPECT_EQ(before + c.fdsLeft, openFds());
    }
}

TEST(AsyncAdapters, TheCopyAdapterCallsItsActionUnlessItIsNull)
{
    Target target;
    // A null action must be skipped without a call.
    ASync::Copy::THandler<Target>(nullptr, &target).Invoke(CopyStatus::Completed);
    EXPECT_EQ(0, target.calls);
    ASync::Copy::THandler<Target>(&Target::onCopy, &target).Invoke(CopyStatus::Completed);
    EXPECT_EQ(1, target.calls);
}

}  // namespace
