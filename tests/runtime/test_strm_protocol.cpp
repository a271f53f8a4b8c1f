// The stream-socket layer on real sockets: reads going up, the lifecycle of its descriptor,
// every way a peer can fail it, and the write budget with a peer that stops reading, whose
// wait runs on virtual time through the layer's poll seam.

#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/strm_protocol.h"
#include "runtime/timer.h"
#include "tests/runtime/empty_pool.h"
#include "tests/runtime/loop_pass.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using Status = Smart_pointer<Internal_protocol_status>;

constexpr uint64_t kStartMs = 1700000000000;

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

Packet packetOf(std::string const& bytes)
{
    Packet p;
    p.reserve_head(0);
    std::memcpy(p.put(static_cast<unsigned>(bytes.size())), bytes.data(), bytes.size());
    return p;
}

// Everything waiting on a non-blocking descriptor.
std::string drain(int fd)
{
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

std::pair<Fd, Fd> socketPair()
{
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
    return {Fd(fds[0]), Fd(fds[1])};
}

std::pair<Fd, Fd> loopbackTcp()
{
    return testsupport::loopbackTcp();
}

// The owner of a stack holding only the stream layer. It stops the loop as soon as `done`
// says so; the stop timer only keeps a broken test from hanging.
class Owner : public ProtocolsFamily {
public:
    Owner() { stream = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol)); }

    void on_message(Packet& p) override
    {
        chunks.push_back(p.length());
        received.append(reinterpret_cast<char const*>(p.data()), p.length());
        if (onMessage)
            onMessage();
        check();
    }
    void on_activated(Protocol* layer) override
    {
        EXPECT_EQ(stream, layer);
        ++activated;
    }
    void on_deactivated(Protocol* layer, Status const status) override
    {
        EXPECT_EQ(stream, layer);
        EXPECT_EQ(stream, status->origin);
        statuses.push_back(status->message() + (status->success() ? " (ok)" : " (failed)"));
        check();
    }

    void runUntil(std::function<bool()> condition)
    {
        done = std::move(condition);
        timer.set(5000, &Owner::giveUp, this);
        if (!done())
            multiplexer.run(false, true);
        timer.reset();
    }

    StrmProtocol* stream;
    std::string received;
    std::vector<unsigned> chunks;
    std::vector<std::string> statuses;
    int activated = 0;
    // Runs as each read goes up, inside its handling.
    std::function<void()> onMessage;

private:
    void check()
    {
        if (done && done())
            multiplexer.terminate();
    }
    void giveUp()
    {
        ADD_FAILURE() << "the loop did not get there";
        multiplexer.terminate();
    }

    std::function<bool()> done;
    Timer timer;
};

// Swallows what the loop writes to std::clog as it stops.
struct QuietLog {
    std::ostringstream sink;
    std::streambuf* saved = std::clog.rdbuf(sink.rdbuf());
    ~QuietLog() { std::clog.rdbuf(saved); }
};

class StrmTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(packet_pool_size, Packet_pool::free_count()); }

    QuietLog quiet;
};

// ------------------------------------------------------------------ reading

TEST_F(StrmTest, EachReadGoesUpAsOnePacketOfAtMost64KiB)
{
    auto fds = socketPair();
    Owner owner;
    owner.stream->attach(fds.first);
    fds.first.close(); // the layer keeps its own duplicate
    owner.activate();
    EXPECT_EQ(1, owner.activated);

    ASSERT_EQ(5, ::write(fds.second.lowlevel_fd(), "hello", 5));
    owner.runUntil([&] { return owner.received.size() == 5; });
    EXPECT_EQ("hello", owner.received);

    std::string const big = pattern(100000);
    ASSERT_EQ(100000, ::write(fds.second.lowlevel_fd(), big.data(), big.size()));
    owner.runUntil([&] { return owner.received.size() == 100005; });
    EXPECT_EQ("hello" + big, owner.received);
    EXPECT_EQ((std::vector<unsigned>{5, 65536, 100000 - 65536}), owner.chunks);
    EXPECT_EQ(3u, owner.stream->get_read_measure().count());
    EXPECT_TRUE(owner.statuses.empty());

    // Releasing closes both of the layer's descriptors: the peer sees the end of the stream.
    owner.stream->release();
    EXPECT_FALSE(owner.stream->opened());
    char c;
    EXPECT_EQ(0, ::read(fds.second.lowlevel_fd(), &c, 1));
    EXPECT_TRUE(owner.statuses.empty());
}

TEST_F(StrmTest, AShortPoolHoldsTheInputBackWithOneLineAndLosesNothing)
{
    VirtualTime::install(kStartMs);
    auto fds = socketPair();
    Owner owner;
    owner.stream->service_name("peer");
    owner.stream->attach(fds.first);
    owner.activate();
    CaptureStderr();
    {
        // What a read takes to be handled is not there either.
        EmptyPool pool(StrmProtocol::readKeepFree);
        ASSERT_EQ(5, ::write(fds.second.lowlevel_fd(), "hello", 5));
        runLoopFor(1000);
        EXPECT_TRUE(owner.received.empty());
        // The socket is looked at again after each pause (a pass for the pause, one for the
        // look), not on every pass.
        EXPECT_LT(VirtualTime::waits.size(), 2 * 1000u / InputPoolWait::retryMs + 10);
        EXPECT_GT(VirtualTime::waits.size(), 1000u / InputPoolWait::retryMs - 10);
    }
    owner.runUntil([&] { return owner.received.size() == 5; });
    EXPECT_EQ("hello", owner.received);
    EXPECT_EQ("SockStream[peer]: no packet buffer free: input waits\n", GetCapturedStderr());
    EXPECT_TRUE(owner.statuses.empty());
    VirtualTime::uninstall();
}

TEST_F(StrmTest, ReadEventWithoutDataChangesNothing)
{
    auto fds = socketPair();
    Owner owner;
    owner.stream->attach(fds.first);
    owner.activate();

    // Every entry reports POLLIN although nothing is waiting; the third poll stops the loop.
    static int polls;
    polls = 0;
    Multiplexer::setPollFunction([](pollfd* entries, nfds_t n, int) {
        if (++polls == 3) {
            multiplexer.terminate();
            return 0;
        }
        for (nfds_t i = 0; i < n; ++i)
            entries[i].revents = POLLIN;
        return static_cast<int>(n);
    });
    multiplexer.run(false, true);
    Multiplexer::setPollFunction(nullptr);

    EXPECT_EQ(2u, owner.stream->get_read_measure().count());
    EXPECT_TRUE(owner.received.empty());
    EXPECT_TRUE(owner.statuses.empty());
    EXPECT_TRUE(owner.stream->opened());
}

// ------------------------------------------------------------------ lifecycle

TEST_F(StrmTest, ActivationWithoutASocketReportsFdNotAttached)
{
    Owner owner;
    owner.activate();
    EXPECT_EQ(0, owner.activated);
    EXPECT_EQ(std::vector<std::string>{"fd not attached (failed)"}, owner.statuses);
}

TEST_F(StrmTest, DeactivationReleasesTheSocketAndReportsSuccess)
{
    auto fds = socketPair();
    Owner owner;
    owner.stream->attach(fds.first);
    fds.first.close();
    owner.activate();
    owner.deactivate();
    EXPECT_FALSE(owner.stream->opened());
    EXPECT_EQ(std::vector<std::string>{"success (ok)"}, owner.statuses);
    char c;
    EXPECT_EQ(0, ::read(fds.second.lowlevel_fd(), &c, 1));
}

TEST_F(StrmTest, ReleaseWithoutASocketDoesNothing)
{
    Owner owner;
    owner.stream->release();
    owner.stream->release();
    EXPECT_FALSE(owner.stream->opened());
    EXPECT_TRUE(owner.statuses.empty());

    auto fds = socketPair();
    owner.stream->attach(fds.first);
    EXPECT_TRUE(owner.stream->opened());
    owner.stream->release();
    owner.stream->release();
    EXPECT_FALSE(owner.stream->opened());
    EXPECT_TRUE(owner.statuses.empty());
}

TEST_F(StrmTest, PrefixAndSocketFigures)
{
    auto fds = socketPair();
    StrmProtocol stream(fds.first);
    stream.service_name("server");
    std::ostringstream prefix;
    stream.PutHeader(prefix);
    EXPECT_EQ("SockStream[server]: ", prefix.str());

    int sndbuf = 0, rcvbuf = 0;
    socklen_t size = sizeof sndbuf;
    ::getsockopt(fds.first.lowlevel_fd(), SOL_SOCKET, SO_SNDBUF, &sndbuf, &size);
    ::getsockopt(fds.first.lowlevel_fd(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, &size);
    EXPECT_EQ(static_cast<unsigned>(sndbuf), stream.sendbuf_space());
    EXPECT_EQ(static_cast<unsigned>(rcvbuf), stream.recvbuf_space());

    ASSERT_EQ(7, ::write(fds.second.lowlevel_fd(), "1234567", 7));
    EXPECT_EQ(7u, stream.inq_space());

    // A fresh socket has nothing queued: free room is the send buffer less the queue.
    ASSERT_EQ(3, ::write(fds.first.lowlevel_fd(), "abc", 3));
    EXPECT_GT(stream.outq_space(), 0u);
    EXPECT_EQ(stream.sendbuf_space() - stream.outq_space(), stream.free_space());

    // Attached while its output request already answers above 0, the socket is taken to
    // report free room there.
    StrmProtocol late(fds.first);
    EXPECT_EQ(late.outq_space(), late.free_space());
}

// ------------------------------------------------------------------ failing peers

struct PeerFailure {
    char const* name;
    std::pair<Fd, Fd> (*connect)();
    std::function<void(Fd& local, Fd& peer)> act;
    std::string received;   // what still went up before the failure
    std::string status;     // the start of the error status
};

TEST_F(StrmTest, EveryPeerFailureBecomesOneErrorStatusAndClosesTheSocket)
{
    PeerFailure const cases[] = {
        {"peer shuts its side", &socketPair,
         [](Fd&, Fd& peer) { ::shutdown(peer.lowlevel_fd(), SHUT_WR); }, "", "read error: "},
        {"peer closes (tcp), after data", &loopbackTcp,
         [](Fd&, Fd& peer) {
             ASSERT_EQ(3, ::write(peer.lowlevel_fd(), "abc", 3));
             peer.close();
         },
         "abc", "read error: "},
        // The hang-up wins over the data still waiting.
        {"peer closes with data waiting", &socketPair,
         [](Fd&, Fd& peer) {
             ASSERT_EQ(3, ::write(peer.lowlevel_fd(), "abc", 3));
             peer.close();
         },
         "", "pollhup: "},
        {"peer resets (tcp)", &loopbackTcp,
         [](Fd&, Fd& peer) {
             linger const abort{1, 0};
             ::setsockopt(peer.lowlevel_fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             peer.close();
         },
         "", "pollerr: "},
        // Closing with our data unread resets the connection.
        {"peer resets (socket pair)", &socketPair,
         [](Fd& local, Fd& peer) {
             ASSERT_EQ(3, ::write(local.lowlevel_fd(), "abc", 3));
             peer.close();
         },
         "", "pollerr: "},
    };
    for (PeerFailure const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fds = c.connect();
        Owner owner;
        owner.stream->attach(fds.first);
        owner.activate();
        c.act(fds.first, fds.second);
        owner.runUntil([&] { return !owner.statuses.empty(); });

        EXPECT_EQ(c.received, owner.received);
        ASSERT_EQ(1u, owner.statuses.size());
        EXPECT_EQ(0u, owner.statuses[0].find(c.status)) << owner.statuses[0];
        EXPECT_NE(std::string::npos, owner.statuses[0].find("(failed)"));
        EXPECT_FALSE(owner.stream->opened());
        EXPECT_EQ(0u, owner.stream->GetOverflowCounter()); // read failures are not counted
    }
}

// ------------------------------------------------------------------ writing

// A socket pair whose writing end has the smallest send buffer the system allows, so that a
// large packet fills it at once.
struct Stuck {
    std::pair<Fd, Fd> fds = socketPair();
    Stuck()
    {
        int const tiny = 1;
        EXPECT_EQ(0, ::setsockopt(fds.first.lowlevel_fd(), SOL_SOCKET, SO_SNDBUF, &tiny, sizeof tiny));
    }
    int peer() const { return fds.second.lowlevel_fd(); }
};

// One poll of the wait as a test scripts it: the clock moves on, the peer may read, and the
// poll answers. After the script, the peer either drains on every poll or never reads.
struct PollStep {
    int advanceMs;
    bool drain;
    int result;      // 1: the socket drained; 0: nothing; -1: fails with `error`
    int error = 0;
};

struct WriteCase {
    char const* name;
    std::vector<PollStep> script;
    bool peerKeepsReading;    // after the script
    std::vector<int> waits;   // the waits asked for (the first ones when the write completes)
    bool timesOut;
    int64_t elapsedMs;        // when the write timed out
};

struct WaitScript {
    static inline std::vector<PollStep> steps;
    static inline bool keepsReading = false;
    static inline std::vector<int> waits;
    static inline int peer = -1;
    static inline std::string drained;

    static int poll(pollfd* entries, nfds_t n, int timeout)
    {
        waits.push_back(timeout);
        if (steps.empty()) {
            if (keepsReading) {
                drained += drain(peer);
                return ::poll(entries, n, 0);
            }
            VirtualTime::nowUs += static_cast<uint64_t>(timeout) * 1000;
            return 0;
        }
        PollStep const step = steps.front();
        steps.erase(steps.begin());
        VirtualTime::nowUs += static_cast<int64_t>(step.advanceMs) * 1000;
        if (step.drain)
            drained += drain(peer);
        errno = step.error;
        return step.result;
    }
};

class StrmWriteTest : public StrmTest {
protected:
    void SetUp() override
    {
        VirtualTime::install(kStartMs);
        StrmProtocol::setPollFunction(&WaitScript::poll);
    }
    void TearDown() override
    {
        StrmProtocol::setPollFunction(nullptr);
        VirtualTime::uninstall();
        StrmTest::TearDown();
    }
    int64_t elapsedMs() const { return static_cast<int64_t>(VirtualTime::nowUs / 1000 - kStartMs); }
};

std::regex const timeoutLine(
    "SockStream\\[server\\]: write timeout, sendbuf=\\d+, recvbuf=\\d+, free=\\d+, inq=\\d+, "
    "outq=\\d+\n");

TEST_F(StrmWriteTest, APacketIsWrittenWholeOrTimesOutAfter1000MsInTotal)
{
    WriteCase const cases[] = {
        {"peer never reads", {}, false, {1000}, true, 1000},
        {"peer keeps reading: partial writes continue", {}, true, {1000, 1000}, false, 0},
        {"the budget spans every partial write", {{600, true, 1}}, false, {1000, 400}, true, 1000},
        {"a poll cut short by a signal goes back to writing", {{300, false, -1, EINTR}}, false,
         {1000, 700}, true, 1000},
        {"a failed poll ends the wait", {{0, false, -1, EBADF}}, false, {1000}, true, 0},
        {"no wait once the budget is used up", {{1000, true, 1}}, false, {1000}, true, 1000},
        {"a clock stepping back ends the wait instead of stretching it", {{-5000, true, 1}}, false,
         {1000}, true, -5000},
    };
    std::string const data = pattern(60000);
    for (WriteCase const& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime::install(kStartMs);
        Stuck stuck;
        WaitScript::steps = c.script;
        WaitScript::keepsReading = c.peerKeepsReading;
        WaitScript::waits.clear();
        WaitScript::peer = stuck.peer();
        WaitScript::drained.clear();

        Owner owner;
        owner.stream->attach(stuck.fds.first);
        owner.stream->service_name("server");
        Packet p = packetOf(data);
        CaptureStderr();
        owner.stream->message(p);
        std::string const errors = GetCapturedStderr();

        EXPECT_EQ(1u, owner.stream->get_write_measure().count());
        if (c.timesOut) {
            EXPECT_EQ(c.waits, WaitScript::waits);
            EXPECT_EQ(c.elapsedMs, elapsedMs());
            EXPECT_TRUE(std::regex_match(errors, timeoutLine)) << errors;
            EXPECT_EQ(std::vector<std::string>{"write timeout (failed)"}, owner.statuses);
            EXPECT_EQ(1u, owner.stream->GetOverflowCounter());
            EXPECT_FALSE(owner.stream->opened());
        } else {
            ASSERT_GE(WaitScript::waits.size(), c.waits.size());
            EXPECT_EQ(c.waits, std::vector<int>(WaitScript::waits.begin(),
                                                 WaitScript::waits.begin() + c.waits.size()));
            EXPECT_EQ("", errors);
            EXPECT_TRUE(owner.statuses.empty());
            EXPECT_EQ(0u, owner.stream->GetOverflowCounter());
            EXPECT_EQ(data, WaitScript::drained + drain(stuck.peer()));
        }
    }
}

TEST_F(StrmWriteTest, WriteFailureIsLoggedCountedAndReported)
{
    struct Case {
        char const* name;
        bool attached;
        char const* error;
    } const cases[] = {
        {"peer gone", true, "Broken pipe"},
        {"no socket", false, "Bad file descriptor"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fds = socketPair();
        Owner owner;
        owner.stream->service_name("server");
        if (c.attached)
            owner.stream->attach(fds.first);
        fds.second.close();
        Packet p = packetOf("abc");
        CaptureStderr();
        owner.stream->message(p);
        std::string const errors = GetCapturedStderr();

        EXPECT_TRUE(std::regex_match(
            errors, std::regex("SockStream\\[server\\]: write error, sendbuf=\\d+, recvbuf=\\d+, "
                               "free=\\d+, inq=\\d+, outq=\\d+, error=" + std::string(c.error) + "\n")))
            << errors;
        EXPECT_EQ(std::vector<std::string>{"write error: " + std::string(c.error) + " (failed)"},
                  owner.statuses);
        EXPECT_EQ(1u, owner.stream->GetOverflowCounter());
        EXPECT_FALSE(owner.stream->opened());
    }
}

// A slow peer must not trip the watchdog: it is pinged on both sides of every wait.
struct Call {
    explicit Call(std::function<void()> f) : fn(std::move(f)) {}
    std::function<void()> fn;
    Timer timer;
    void fire() { fn(); }
};

TEST_F(StrmWriteTest, TheWatchdogIsPingedBeforeAndAfterEachWait)
{
    static int device[2];
    ASSERT_EQ(0, ::pipe2(device, O_NONBLOCK));
    Multiplexer::setDeviceOpen([](char const*, int) { return ::dup(device[1]); });
    WaitScript::steps.clear();
    WaitScript::keepsReading = false;
    WaitScript::waits.clear();

    Stuck stuck;
    Owner owner;
    owner.stream->attach(stuck.fds.first);
    owner.activate(); // something for the loop to poll
    Packet p = packetOf(pattern(60000));
    Call send{[&] {
        CaptureStderr();
        owner.stream->message(p);
        GetCapturedStderr();
    }};
    Call stop{[] { multiplexer.terminate(); }};
    send.timer.set(10, &Call::fire, &send);
    stop.timer.set(10, &Call::fire, &stop);
    multiplexer.run(true, true);

    // The loop pings after its first poll; the write adds one ping before and one after its wait.
    EXPECT_EQ("STARTPINGPINGPINGSTOP", drain(device[0]));
    EXPECT_EQ(std::vector<std::string>{"write timeout (failed)"}, owner.statuses);
    ::close(device[0]);
    ::close(device[1]);
}

// ------------------------------------------------------------------ writes of one read

// A socket pair that keeps write boundaries: each write the layer makes arrives as one record.
std::pair<Fd, Fd> recordingPair()
{
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds));
    return {Fd(fds[0]), Fd(fds[1])};
}

// The records waiting on the peer's end, one string per write.
std::vector<std::string> records(int fd)
{
    std::vector<std::string> out;
    std::string buf(3 * 65536, '\0');
    ssize_t n;
    while ((n = ::recv(fd, &buf[0], buf.size(), MSG_DONTWAIT)) > 0)
        out.push_back(buf.substr(0, static_cast<size_t>(n)));
    return out;
}

std::vector<size_t> sizes(std::vector<std::string> const& parts)
{
    std::vector<size_t> out;
    for (std::string const& part : parts)
        out.push_back(part.size());
    return out;
}

// Distinct bytes for each packet, so that a packet out of place shows.
std::string packetBytes(size_t index, size_t n)
{
    std::string s = pattern(n + index);
    return s.substr(index);
}

struct BatchCase {
    char const* name;
    std::vector<size_t> packets; // sent, in order, while one read is handled
    std::vector<size_t> writes;  // the writes they go out in
};

TEST_F(StrmTest, PacketsSentWhileAReadIsHandledGoOutTogetherAtItsEnd)
{
    BatchCase const cases[] = {
        {"a few answers", {3, 1, 5}, {9}},
        {"an empty packet among them", {4, 0, 2}, {6}},
        {"exactly what a batch holds", {30000, 35536}, {65536}},
        {"one that does not fit behind the others: they go first", {40000, 30000}, {40000, 30000}},
        {"small ones, then the largest frame", {10, 20, 65535}, {30, 65535}},
        {"two overflows", {40000, 30000, 40000}, {40000, 30000, 40000}},
    };
    for (BatchCase const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fds = recordingPair();
        Owner owner;
        owner.stream->attach(fds.first);
        owner.activate();
        int const peer = fds.second.lowlevel_fd();

        std::string expected;
        std::vector<std::string> seenInside;
        owner.onMessage = [&] {
            for (size_t i = 0; i < c.packets.size(); ++i) {
                std::string const body = packetBytes(i, c.packets[i]);
                expected += body;
                Packet p = packetOf(body);
                owner.message(p);
            }
            seenInside = records(peer);
        };
        ASSERT_EQ(2, ::send(peer, "go", 2, 0));
        owner.runUntil([&] { return !owner.received.empty(); });

        std::vector<std::string> const writes = records(peer);
        // Only what overflowed the batch was written before the read's handling ended.
        std::vector<size_t> const early(c.writes.begin(), c.writes.end() - 1);
        EXPECT_EQ(early, sizes(seenInside));
        std::vector<std::string> all = seenInside;
        all.insert(all.end(), writes.begin(), writes.end());
        EXPECT_EQ(c.writes, sizes(all));
        std::string joined;
        for (std::string const& w : all)
            joined += w;
        EXPECT_TRUE(joined == expected) << "the bytes or their order changed";
        EXPECT_EQ(c.writes.size(), owner.stream->get_write_measure().count());
        EXPECT_TRUE(owner.statuses.empty());
    }
}

// A timer's packets are not held back for a read that may never come.
TEST_F(StrmTest, APacketSentOutsideAReadGoesOutAtOnce)
{
    VirtualTime::install(kStartMs);
    auto fds = recordingPair();
    Owner owner;
    owner.stream->attach(fds.first);
    owner.activate();
    int const peer = fds.second.lowlevel_fd();

    std::vector<std::string> afterFirst;
    Call tick{[&] {
        Packet first = packetOf("signal 1");
        owner.message(first);
        afterFirst = records(peer);
        Packet second = packetOf("signal 2");
        owner.message(second);
        multiplexer.terminate();
    }};
    tick.timer.set(10, &Call::fire, &tick);
    multiplexer.run(false, true);

    EXPECT_EQ(std::vector<std::string>{"signal 1"}, afterFirst);
    EXPECT_EQ(std::vector<std::string>{"signal 2"}, records(peer));

    // Directly, with no loop at all.
    Packet direct = packetOf("direct");
    owner.message(direct);
    EXPECT_EQ(std::vector<std::string>{"direct"}, records(peer));
    EXPECT_EQ(3u, owner.stream->get_write_measure().count());
    VirtualTime::uninstall();
}

// What a read's handling sent before the socket was let go is written before it closes; nothing
// goes to it afterwards.
TEST_F(StrmTest, ClosingWhileAReadIsHandledWritesWhatCameBeforeIt)
{
    struct Case {
        char const* name;
        std::function<void(Owner&, Fd&)> close; // between the two packets
        std::vector<std::string> statuses;
        std::vector<std::string> onNew;          // what reaches a socket attached instead
    };
    Case const cases[] = {
        {"deactivated", [](Owner& o, Fd&) { o.deactivate(); }, {"success (ok)"}, {}},
        {"released", [](Owner& o, Fd&) { o.stream->release(); }, {}, {}},
        {"another socket attached", [](Owner& o, Fd& other) { o.stream->attach(other); }, {}, {"after"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto fds = recordingPair();
        auto other = recordingPair();
        Owner owner;
        owner.stream->attach(fds.first);
        fds.first.close();
        owner.activate();
        int const peer = fds.second.lowlevel_fd();

        owner.onMessage = [&] {
            Packet before = packetOf("before");
            owner.message(before);
            c.close(owner, other.first);
            if (owner.stream->opened()) {
                Packet after = packetOf("after");
                owner.message(after);
            }
        };
        ASSERT_EQ(2, ::send(peer, "go", 2, 0));
        owner.runUntil([&] { return !owner.received.empty(); });

        EXPECT_EQ(std::vector<std::string>{"before"}, records(peer));
        char byte;
        EXPECT_EQ(0, ::recv(peer, &byte, 1, MSG_DONTWAIT)) << "the socket is closed after it";
        EXPECT_EQ(c.onNew, records(other.second.lowlevel_fd()));
        EXPECT_EQ(c.statuses, owner.statuses);
        owner.stream->release();
    }
}

// The end-of-read write waits for a full socket like any other, within its own budget.
TEST_F(StrmWriteTest, ASlowReaderGetsEveryPacketOfARead)
{
    Stuck stuck;
    // The peer reads nothing for 600 ms, then keeps reading.
    WaitScript::steps = {{600, true, 1}};
    WaitScript::keepsReading = true;
    WaitScript::waits.clear();
    WaitScript::peer = stuck.peer();
    WaitScript::drained.clear();

    Owner owner;
    owner.stream->attach(stuck.fds.first);
    owner.activate();
    std::string expected;
    owner.onMessage = [&] {
        for (size_t i = 0; i < 20; ++i) {
            std::string const body = packetBytes(i, 3000);
            expected += body;
            Packet p = packetOf(body);
            owner.message(p);
        }
    };
    ASSERT_EQ(2, ::write(stuck.peer(), "go", 2));
    owner.runUntil([&] { return !owner.received.empty(); });

    ASSERT_LE(2u, WaitScript::waits.size());
    EXPECT_EQ(1000, WaitScript::waits[0]);
    EXPECT_EQ(400, WaitScript::waits[1]);
    EXPECT_TRUE(WaitScript::drained + drain(stuck.peer()) == expected) << "the bytes or their order changed";
    EXPECT_TRUE(owner.statuses.empty());
    EXPECT_EQ(0u, owner.stream->GetOverflowCounter());
    EXPECT_EQ(1u, owner.stream->get_write_measure().count());
}

// Held back or not, a packet that a peer never takes fails the connection after 1000 ms, and
// the owner hears of that once. Only a plain release, which sends no status, just logs it.
TEST_F(StrmWriteTest, APeerThatNeverReadsFailsTheWriteOfAReadAfter1000Ms)
{
    struct Case {
        char const* name;
        std::function<void(Owner&)> then; // after the packets, still inside the read
        std::vector<std::string> statuses;
    } const cases[] = {
        {"written at the end of the read", [](Owner&) {}, {"write timeout (failed)"}},
        {"written as the layer is deactivated", [](Owner& o) { o.deactivate(); }, {"write timeout (failed)"}},
        {"written as the socket is released", [](Owner& o) { o.stream->release(); }, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualTime::install(kStartMs);
        Stuck stuck;
        WaitScript::steps.clear();
        WaitScript::keepsReading = false;
        WaitScript::waits.clear();
        WaitScript::peer = stuck.peer();

        Owner owner;
        owner.stream->attach(stuck.fds.first);
        owner.stream->service_name("server");
        owner.activate();
        owner.onMessage = [&] {
            for (size_t i = 0; i < 20; ++i) {
                Packet p = packetOf(packetBytes(i, 3000));
                owner.message(p);
            }
            c.then(owner);
        };
        ASSERT_EQ(2, ::write(stuck.peer(), "go", 2));
        CaptureStderr();
        owner.runUntil([&] { return !owner.stream->opened(); });
        std::string const errors = GetCapturedStderr();

        EXPECT_EQ(std::vector<int>{1000}, WaitScript::waits);
        EXPECT_EQ(1000, elapsedMs());
        EXPECT_TRUE(std::regex_match(errors, timeoutLine)) << errors;
        EXPECT_EQ(c.statuses, owner.statuses);
        EXPECT_EQ(1u, owner.stream->GetOverflowCounter());
    }
}

} // namespace
