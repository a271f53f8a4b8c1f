// The control connection itself, with the subclass part reduced to a record of its calls: the
// states and their texts, what Send does in each state, the connect step on real sockets, and
// the way every loss reaches the user only from the loop's next deferred-call sweep.

#include "infra/control_service.h"
#include "runtime/inet_addr.h"
#include "runtime/multiplexer.h"
#include "runtime/profile.h"
#include "runtime/tpkt_protocol.h"
#include "tests/infra/control_support.h"
#include "tests/runtime/empty_pool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Every heap allocation of this program is counted, so that a test can show a path that
// makes none.
namespace {
unsigned long heapAllocations = 0;
}

void* operator new(std::size_t size)
{
    ++heapAllocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace controltest;
using State = Control::Service::State;

// A connection whose socket comes from the test through the connect step.
class TestService : public Control::ServiceNet {
public:
    TestService() = default;
    explicit TestService(bool verbose) : ServiceNet(verbose) {}
    using ServiceNet::Connected;

    bool activateResult = true;
    Lines impl; // the Impl operations called, in order

protected:
    bool ImplActivate() override
    {
        impl.push_back("activate");
        return activateResult;
    }
    void ImplDeactivate() override { impl.push_back("deactivate"); }
    void ImplOnDisconnect() override { impl.push_back("ondisconnect"); }
};

// A loopback TCP connection: the test's client, and the server end as the connect step gets it.
struct TcpPeer {
    Client client;
    Fd server;
    INet4::Addr address; // the client's end, as accept reported it
};

TcpPeer tcpPeer(int receiveBuffer = 0)
{
    Listener listener;
    if (receiveBuffer > 0) // inherited by the accepted socket
        ::setsockopt(listener.fd.lowlevel_fd(), SOL_SOCKET, SO_SNDBUF, &receiveBuffer, sizeof receiveBuffer);
    TcpPeer peer;
    peer.client = Client::connectTo(listener.port(), receiveBuffer);
    pollfd entry{listener.fd.lowlevel_fd(), POLLIN, 0};
    EXPECT_EQ(1, ::poll(&entry, 1, 1000));
    sockaddr_in from{};
    socklen_t size = sizeof from;
    peer.server = Fd(::accept(listener.fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&from), &size));
    EXPECT_TRUE(peer.server.NonBlock());
    peer.address = INet4::Addr(from);
    return peer;
}

// Replaces every "%" of the expected lines with the peer's name.
Lines with(std::string const& name, Lines lines)
{
    for (std::string& line : lines) {
        size_t at;
        while ((at = line.find('%')) != std::string::npos)
            line.replace(at, 1, name);
    }
    return lines;
}

// The socket figures of a write diagnostic vary from run to run.
Lines withoutFigures(Lines lines)
{
    static std::regex const figure("=[0-9]+");
    for (std::string& line : lines)
        line = std::regex_replace(line, figure, "=#");
    return lines;
}

class ServiceTest : public ControlTest {};

TEST(ControlServiceState, EveryValueHasItsText)
{
    struct Case {
        int value;
        char const* text;
    } const cases[] = {{0, "Idle"}, {1, "Connecting"}, {2, "Deactivating"}, {3, "Connected"},
                       {4, "Unknown"}, {-1, "Unknown"}};
    for (Case const& c : cases) {
        State::Type const state = static_cast<State::Type>(c.value);
        EXPECT_STREQ(c.text, Control::GetTextNotation(state)) << c.value;
        std::ostringstream os;
        os << state;
        EXPECT_EQ(c.text, os.str()) << c.value;
    }
}

TEST_F(ServiceTest, ActivationPassesThroughDeactivationAndFailsToIdle)
{
    TestService service;
    EXPECT_EQ(State::Idle, service.GetState());
    EXPECT_EQ("", service.GetAddr());

    service.Activate();
    EXPECT_EQ(State::Connecting, service.GetState());
    EXPECT_EQ((Lines{"deactivate", "activate"}), service.impl);

    service.activateResult = false;
    service.Activate();
    EXPECT_EQ(State::Idle, service.GetState());

    service.impl.clear();
    service.Deactivate();
    EXPECT_EQ(State::Idle, service.GetState());
    EXPECT_EQ(Lines{"deactivate"}, service.impl);
}

TEST_F(ServiceTest, SendOutsideConnectedIsDropped)
{
    struct Case {
        char const* name;
        bool verbose;
        std::function<void(TestService&)> reach;
        Lines lines;
    } const cases[] = {
        {"idle", true, [](TestService&) {},
         {"0 err:Control::Service::Send() ignore Send request in Idle state."}},
        {"connecting", true, [](TestService& s) { s.Activate(); },
         {"0 err:Control::Service::Send() ignore Send request in Connecting state."}},
        {"connecting, quiet", false, [](TestService& s) { s.Activate(); }, {}},
        // the empty stack goes down, and traffic is dropped silently until the sweep
        {"deactivating", true, [](TestService& s) { s.Disconnect(); }, {}},
    };
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        TestService service(c.verbose);
        c.reach(service);
        timeline.take();
        service.Send("x", 1);
        EXPECT_EQ(c.lines, timeline.take()) << c.name;
    }
}

TEST_F(ServiceTest, ConnectedConnectionCarriesWholeFramesBothWays)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    service.service_name("server");
    EXPECT_EQ("server", service.service_name());

    TcpPeer peer = tcpPeer(1 << 20);
    std::string const name = peer.client.name();
    service.Activate();
    service.Connected(peer.server, peer.address);
    EXPECT_EQ(State::Connected, service.GetState());
    EXPECT_TRUE(service.IsConnected());
    EXPECT_EQ(name, service.GetAddr());
    EXPECT_EQ(1, intOption(peer.server, SOL_SOCKET, SO_KEEPALIVE));
    EXPECT_EQ(1, intOption(peer.server, IPPROTO_TCP, TCP_NODELAY));

    std::string const big = pattern(3000);
    std::string const largest = pattern(65531);
    Script script;
    // several frames in one read, and one split across two
    script.at(100, [&] { peer.client.send(frame("hello") + frame("") + frame(big).substr(0, 500)); });
    script.at(200, [&] { peer.client.send(frame(big).substr(500)); });
    script.at(300, [&] {
        service.Send("reply", 5);
        service.Send(largest.data(), static_cast<int>(largest.size()));
        service.Send(largest.data(), static_cast<int>(largest.size()) + 1);
        service.Send("x", -1);
    });
    script.runUntil(400);

    EXPECT_EQ((Lines{"0 user:connect", "100 user:message:hello", "100 user:message:",
                     "200 user:message:" + big,
                     "300 err:Control::Service::Send() message of 65532 bytes refused, max = 65531",
                     "300 err:Control::Service::Send() message of -1 bytes refused, max = 65531"}),
              timeline.take());
    std::string const expected = std::string("\x03\x00\x00\x09reply", 9) + frame(largest);
    std::string received;
    for (int i = 0; i < 100 && received.size() < expected.size(); ++i) {
        pollfd entry{peer.client.fd.lowlevel_fd(), POLLIN, 0};
        ::poll(&entry, 1, 100);
        received += peer.client.receive();
    }
    EXPECT_TRUE(received == expected) << received.size() << " bytes received";
    EXPECT_EQ(State::Connected, service.GetState());

    std::ostringstream points;
    Profile::dump(points);
    EXPECT_NE(std::string::npos, points.str().find("[Control::Service::Send [1]]: ")) << points.str();
    EXPECT_NE(std::string::npos, points.str().find("[Control::Service::Send [2]]: ")) << points.str();

    // without a user, messages are dropped
    service.UnBind();
    script.at(500, [&] { peer.client.send(frame("unheard")); });
    script.runUntil(600);
    EXPECT_EQ(Lines{}, timeline.take());
}

// Replies to the frames of one read leave in one write at its end, in the order they were
// sent; a reply sent from a timer leaves at once.
TEST_F(ServiceTest, RepliesToTheFramesOfOneReadGoOutInOneWrite)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);
    user.onMessage = [&](std::string const& body) {
        std::string const reply = "re:" + body;
        service.Send(reply.data(), static_cast<int>(reply.size()));
        if (body == "b")
            service.Send("note", 4);
        // held back until the read's handling ends
        EXPECT_EQ("", peer.client.receive());
    };

    std::string fromTimer;
    Script script;
    script.at(100, [&] { peer.client.send(frame("a") + frame("b") + frame("c")); });
    script.at(200, [&] {
        user.onMessage = nullptr;
        service.Send("t1", 2);
        fromTimer = peer.client.receive();
        service.Send("t2", 2);
    });
    uint32_t const before = service.get_write_measure().count();
    script.runUntil(150);
    EXPECT_EQ(1u, service.get_write_measure().count() - before);
    std::string const replies = peer.client.receive();
    EXPECT_TRUE(replies == std::string("\x03\x00\x00\x08re:a"
                                       "\x03\x00\x00\x08re:b"
                                       "\x03\x00\x00\x08note"
                                       "\x03\x00\x00\x08re:c", 32))
        << replies.size() << " bytes";

    script.runUntil(300);
    EXPECT_EQ(std::string("\x03\x00\x00\x06t1", 6), fromTimer);
    EXPECT_EQ(std::string("\x03\x00\x00\x06t2", 6), peer.client.receive());
    EXPECT_EQ(3u, service.get_write_measure().count() - before);
    EXPECT_EQ((Lines{"0 user:connect", "100 user:message:a", "100 user:message:b", "100 user:message:c"}),
              timeline.take());
}

// A connection taken down while a read is handled still writes what was sent before, and
// nothing after; the rest of the read is not delivered.
TEST_F(ServiceTest, DisconnectWhileAReadIsHandledKeepsWhatWasSentBefore)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    std::string const name = peer.client.name();
    service.Activate();
    service.Connected(peer.server, peer.address);
    peer.server.close(); // the connection has its own
    user.onMessage = [&](std::string const& body) {
        service.Send(("re:" + body).data(), 4);
        if (body == "b") {
            service.Disconnect();
            service.Send("after", 5);
        }
    };
    Script script;
    script.at(100, [&] { peer.client.send(frame("a") + frame("b") + frame("c")); });
    script.runUntil(200);

    EXPECT_TRUE(peer.client.receive() == std::string("\x03\x00\x00\x08re:a\x03\x00\x00\x08re:b", 16));
    EXPECT_TRUE(peer.client.closedByPeer());
    EXPECT_EQ(with(name, {"0 user:connect", "100 user:message:a", "100 user:message:b",
                          "100 err:control connection % closed.", "100 user:disconnect"}),
              timeline.take());
}

// Between the socket and the user the frames of a read cost no heap allocation each: no copy
// into a buffer of their own, no vector or stream object on the way.
TEST_F(ServiceTest, FramesOfOneReadReachTheUserWithoutAnAllocationEach)
{
    // Notes, for each frame, the allocations so far and the read it came with; the room for
    // the notes is taken beforehand.
    struct Counting : Control::Notify {
        explicit Counting(TestService& s) : service(s) { notes.reserve(200); }
        void OnConnect() override {}
        void OnDisconnect() override {}
        void OnMessage(char const*, int length) override
        {
            notes.push_back({heapAllocations, service.get_read_measure().count(), length});
        }
        struct Note {
            unsigned long allocations;
            uint32_t read;
            int length;
        };
        TestService& service;
        std::vector<Note> notes;
    };
    TestService service;
    Counting user(service);
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);

    std::string stream;
    for (int i = 0; i < 100; ++i)
        stream += frame(pattern(static_cast<size_t>(20 + i)));
    Script script;
    script.at(100, [&] { peer.client.send(stream); });
    script.runUntil(200);

    ASSERT_EQ(100u, user.notes.size());
    for (size_t i = 1; i < user.notes.size(); ++i) {
        EXPECT_EQ(static_cast<int>(20 + i), user.notes[i].length);
        ASSERT_EQ(user.notes[0].read, user.notes[i].read) << "the frames came in more than one read";
        EXPECT_EQ(user.notes[i - 1].allocations, user.notes[i].allocations) << "before frame " << i;
    }
}

// Reading the clock costs about what handling a light message does: the fast frames of one read
// are handed over with a reading of the clock only now and then, not one per frame.
namespace {
// The loop's clock on virtual time, counting its readings.
struct ClockReadings {
    static inline unsigned long count = 0;
    static int source(Mux::timeval& tv)
    {
        ++count;
        return VirtualTime::source(tv);
    }
};
} // namespace

TEST_F(ServiceTest, FastFramesOfOneReadReadTheClockOnlyNowAndThen)
{
    struct Counting : Control::Notify {
        void OnConnect() override {}
        void OnDisconnect() override {}
        void OnMessage(char const*, int) override
        {
            if (++messages == 1)
                readingsAtFirst = ClockReadings::count;
            readingsAtLast = ClockReadings::count;
        }
        unsigned messages = 0;
        unsigned long readingsAtFirst = 0;
        unsigned long readingsAtLast = 0;
    } user;
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);
    std::string stream;
    for (int i = 0; i < 120; ++i)
        stream += frame("m" + std::to_string(i));
    peer.client.send(stream);
    uint32_t const reads = service.get_read_measure().count();
    Mux::setTimeSource(&ClockReadings::source);

    Script script;
    script.runUntil(100);
    Mux::setTimeSource(&VirtualTime::source);

    ASSERT_EQ(120u, user.messages);
    EXPECT_EQ(1u, service.get_read_measure().count() - reads) << "the frames came in more than one read";
    EXPECT_LE(user.readingsAtLast - user.readingsAtFirst, 120u / 4) << "clock readings between the first frame and the last";
    service.Deactivate();
}

// Every message is built in a buffer the connection keeps, not in a pool block taken for it: with
// every other block of the pool taken, a connection that has sent goes on sending.
TEST_F(ServiceTest, MessagesAreSentWithoutAPoolBlockEach)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);
    service.Send("first", 5);
    EXPECT_EQ(std::string("\x03\x00\x00\x09" "first", 9), peer.client.receive());
    {
        EmptyPool empty;
        for (int i = 0; i < 3; ++i)
            service.Send("more", 4);
    }
    EXPECT_EQ(frame("more") + frame("more") + frame("more"), peer.client.receive());
    EXPECT_EQ(Lines{"0 user:connect"}, timeline.take());
    service.Deactivate();
}

// The loop's watchdog on a stand-in device: the loop clock of every ping.
struct CountedWatchdog {
    static inline std::vector<uint32_t> pings;

    static int open(char const*, int) { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
    static ssize_t write(int, void const* data, size_t length)
    {
        if (std::string(static_cast<char const*>(data), length) == "PING")
            pings.push_back(VirtualTime::ms());
        return static_cast<ssize_t>(length);
    }
    static int close(int fd) { return ::close(fd); }

    static void install()
    {
        pings.clear();
        Multiplexer::setDeviceCalls({&CountedWatchdog::open, &CountedWatchdog::write, &CountedWatchdog::close});
    }
    // The longest stretch of the loop's clock between two pings up to `until`.
    static uint32_t longestGap(uint32_t until)
    {
        uint32_t longest = 0;
        for (size_t i = 1; i < pings.size() && pings[i] <= until; ++i)
            longest = std::max(longest, pings[i] - pings[i - 1]);
        return longest;
    }
};

// A thousand frames arrive in one read, and each costs the user 5 ms of the loop's clock: they
// reach the user in order, each once, in steps with the loop's passes between them, so a timer
// that falls due runs before the read is through and the watchdog is pinged as it should be.
TEST_F(ServiceTest, TheFramesOfOneLongReadReachTheUserInStepsWithTheLoopGoingRoundBetween)
{
    struct Paced : Control::Notify {
        void OnConnect() override {}
        void OnDisconnect() override {}
        void OnMessage(char const* data, int length) override
        {
            bodies.emplace_back(data, static_cast<size_t>(length));
            VirtualTime::nowUs += 5000;
            lastAt = VirtualTime::ms();
            if (bodies.size() == 1)
                due.set(0, &Paced::fire, this);
        }
        void fire() { timerAfter = bodies.size(); }
        std::vector<std::string> bodies;
        Timer due;
        size_t timerAfter = 0;
        uint32_t lastAt = 0; // the loop's clock as the last one was handled
    } user;
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);
    std::string stream;
    for (int i = 0; i < 1000; ++i)
        stream += frame("m" + std::to_string(i));
    ASSERT_LT(stream.size(), 65536u);
    peer.client.send(stream);
    ::poll(nullptr, 0, kSettleMs);
    CountedWatchdog::install();
    uint32_t const reads = service.get_read_measure().count();

    Script script;
    script.at(20000, [] { multiplexer.terminate(); });
    multiplexer.run(true, true);

    ASSERT_EQ(1000u, user.bodies.size());
    for (size_t i = 0; i < user.bodies.size(); ++i)
        ASSERT_EQ("m" + std::to_string(i), user.bodies[i]);
    EXPECT_EQ(1u, service.get_read_measure().count() - reads) << "the frames came in more than one read";
    EXPECT_GT(user.timerAfter, 0u);
    EXPECT_LE(user.timerAfter, Control::Service::frameBudget);
    EXPECT_LE(CountedWatchdog::longestGap(user.lastAt),
              Multiplexer::watchdogPeriod + Control::Service::stepBudgetMs + 5);
    EXPECT_GE(CountedWatchdog::pings.size(), 5u);
    service.Deactivate();
}

// 8000 commands in one write, each costing 2 ms of the loop's clock: the first read ends inside
// a frame, and the connection holds the rest of the stream in the socket for far longer than the
// frame timer's 3000 ms while it works through that read. The timer waits for the peer, not for
// the server, so nothing is lost. The stream ends with a frame that is really left incomplete: it
// is dropped 3000 ms after the server took up the input again, as any peer's silence is.
TEST_F(ServiceTest, AFrameSplitByAReadSurvivesTheServerHoldingItsInputPastTheFrameTimer)
{
    struct Slow : Control::Notify {
        void OnConnect() override {}
        void OnDisconnect() override {}
        void OnMessage(char const* data, int length) override
        {
            bodies.emplace_back(data, static_cast<size_t>(length));
            VirtualTime::nowUs += 2000;
            lastAt = elapsedMs();
        }
        std::vector<std::string> bodies;
        uint64_t lastAt = 0;
    } user;
    Timeline timeline;
    TestService service;
    service.Bind(&user);
    TcpPeer peer = tcpPeer(1 << 20);
    service.Activate();
    service.Connected(peer.server, peer.address);

    std::string stream;
    bool straddled = false;
    for (int i = 0; i < 8000; ++i) {
        std::string const f = frame("query " + std::to_string(i));
        straddled = straddled || (stream.size() < packet_max_size && stream.size() + f.size() > packet_max_size);
        stream += f;
    }
    ASSERT_TRUE(straddled) << "no frame crosses the end of the first read";
    stream += std::string("\x03\x00\x00\x10half", 8);
    peer.client.send(stream);
    uint32_t const reads = service.get_read_measure().count();

    Script script;
    script.runUntil(40000);

    ASSERT_EQ(8000u, user.bodies.size());
    for (size_t i = 0; i < user.bodies.size(); ++i)
        ASSERT_EQ("query " + std::to_string(i), user.bodies[i]);
    EXPECT_EQ(2u, service.get_read_measure().count() - reads) << "not the two reads the test is about";
    EXPECT_GT(user.lastAt, 3000u + Tpkt_protocol::frame_timeout) << "the input was not held long enough";
    EXPECT_EQ(Lines{std::to_string(user.lastAt + Tpkt_protocol::frame_timeout) + " log: TPKT packet timeout."},
              timeline.take());
    EXPECT_EQ(State::Connected, service.GetState());
    service.Deactivate();
}

TEST_F(ServiceTest, ConnectStepReportsSocketOptionsItCannotSetAndGoesOn)
{
    auto socketPair = [] {
        int fds[2];
        EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds));
        return std::make_pair(Fd(fds[0]), Fd(fds[1]));
    };
    auto pipe = [] {
        int fds[2];
        EXPECT_EQ(0, ::pipe2(fds, O_NONBLOCK));
        return std::make_pair(Fd(fds[0]), Fd(fds[1]));
    };
    struct Case {
        char const* name;
        bool verbose;
        std::function<std::pair<Fd, Fd>()> make;
        Lines lines;
    } const cases[] = {
        {"unix stream socket", true, socketPair, {"0 err:fail to turn off Nagle algorithm.", "0 user:connect"}},
        {"pipe", true, pipe,
         {"0 err:fail set keepalive to control socket.", "0 err:fail to turn off Nagle algorithm.",
          "0 user:connect"}},
        {"pipe, quiet", false, pipe, {"0 user:connect"}},
    };
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        Recorder user(timeline);
        TestService service(c.verbose);
        service.Bind(&user);
        service.Activate();
        auto fds = c.make();
        service.Connected(fds.first, INet4::Addr("10.1.2.3:20001"));
        EXPECT_EQ(State::Connected, service.GetState()) << c.name;
        EXPECT_EQ("10.1.2.3:20001", service.GetAddr()) << c.name;
        EXPECT_EQ(c.lines, timeline.take()) << c.name;
    }
}

// However the stack goes down, the " closed." line comes from the code that found the loss,
// and the user hears of it only after that code has returned, from the deferred-call sweep.
TEST_F(ServiceTest, EveryLossReachesTheUserFromTheNextSweep)
{
    struct Case {
        char const* name;
        std::function<void(TestService&, TcpPeer&)> cause; // at 100 ms
        Lines lines;
        unsigned overflows;
    } const cases[] = {
        {"the peer closes", [](TestService&, TcpPeer& p) { p.client.close(); },
         {"0 user:connect", "100 err:control connection % closed.", "100 user:disconnect"}, 0},
        {"the peer resets", [](TestService&, TcpPeer& p) { p.client.reset(); },
         {"0 user:connect", "100 err:control connection % closed.", "100 user:disconnect"}, 0},
        {"the user disconnects twice",
         [](TestService& s, TcpPeer&) {
             s.Disconnect();
             EXPECT_EQ(State::Deactivating, s.GetState());
             s.Disconnect();
             s.Send("dropped", 7); // silently
         },
         {"0 user:connect", "100 err:control connection % closed.", "100 user:disconnect"}, 0},
        // the reply finds the peer's socket full: the write gives up after 1000 ms, and the
        // frame that came in the same read is not delivered
        {"a reply from OnMessage times out",
         [](TestService&, TcpPeer& p) { p.client.send(frame("go") + frame("lost")); },
         {"0 user:connect", "100 user:message:go",
          "1100 err:SockStream[server]: write timeout, sendbuf=#, recvbuf=#, free=#, inq=#, outq=#",
          "1100 err:control connection % closed.", "1100 user:disconnect"},
         1},
    };
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        Recorder user(timeline);
        TestService service;
        service.service_name("server");
        service.Bind(&user);
        TcpPeer peer = tcpPeer(4096);
        std::string const name = peer.client.name();

        std::string const reply = pattern(65531);
        user.onMessage = [&](std::string const& body) {
            for (int i = 0; body == "go" && i < 1000 && service.IsConnected(); ++i)
                service.Send(reply.data(), static_cast<int>(reply.size()));
        };
        // Handler services and timer callbacks completed when the loss was found: the report
        // must come after the one that found it has returned.
        uint32_t completedAtLoss = 0;
        timeline.onLine = [&](std::string const& line) {
            if (line.find(" closed.") != std::string::npos)
                completedAtLoss = multiplexer.eventTransitions().count() + multiplexer.timerTransitions().count();
        };
        user.onDisconnect = [&] {
            EXPECT_LT(completedAtLoss, multiplexer.eventTransitions().count() + multiplexer.timerTransitions().count())
                << c.name;
            EXPECT_EQ(State::Connecting, service.GetState()) << c.name;
            EXPECT_EQ("ondisconnect", service.impl.back()) << c.name;
        };

        service.Activate();
        service.Connected(peer.server, peer.address);
        Script script;
        script.at(100, [&] { c.cause(service, peer); });
        script.runUntil(2000);

        EXPECT_EQ(with(name, c.lines), withoutFigures(timeline.take())) << c.name;
        EXPECT_EQ(State::Connecting, service.GetState()) << c.name;
        EXPECT_EQ(name, service.GetAddr()) << c.name;
        EXPECT_EQ(c.overflows, service.GetOverflowCounter()) << c.name;
    }
}

TEST_F(ServiceTest, ConnectStepWhileDeactivatingIsIgnored)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    TcpPeer first = tcpPeer();
    TcpPeer second = tcpPeer();
    std::string const name = first.client.name();

    service.Activate();
    service.Connected(first.server, first.address);
    service.Disconnect();
    service.Connected(second.server, second.address);
    EXPECT_EQ(State::Deactivating, service.GetState());
    EXPECT_EQ(name, service.GetAddr());
    // the connection kept no copy of the socket
    second.server.close();
    EXPECT_TRUE(second.client.closedByPeer());

    Script script;
    script.runUntil(100);
    EXPECT_EQ(with(name, {"0 user:connect", "0 err:control connection % closed.", "0 user:disconnect"}),
              timeline.take());
    EXPECT_EQ(State::Connecting, service.GetState());
}

// A loss not yet reported when the connection is stopped or restarted is never reported: it
// would move a stopped connection back to Connecting, or a new one out of Connected.
TEST_F(ServiceTest, StoppingOrRestartingDropsALossNotYetReported)
{
    struct Case {
        char const* name;
        std::function<void(TestService&)> action;
        State::Type state;
    } const cases[] = {
        {"Deactivate", [](TestService& s) { s.Deactivate(); }, State::Idle},
        {"Activate", [](TestService& s) { s.Activate(); }, State::Connecting},
    };
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        Recorder user(timeline);
        TestService service;
        service.Bind(&user);
        TcpPeer first = tcpPeer();
        std::string const name = first.client.name();
        service.Activate();
        service.Connected(first.server, first.address);
        service.Disconnect();
        c.action(service);
        EXPECT_EQ(c.state, service.GetState()) << c.name;

        Script script;
        script.runUntil(100);
        EXPECT_EQ(c.state, service.GetState()) << c.name;
        EXPECT_EQ(with(name, {"0 user:connect", "0 err:control connection % closed."}), timeline.take())
            << c.name;
        for (std::string const& call : service.impl)
            EXPECT_NE("ondisconnect", call) << c.name;
    }
}

TEST_F(ServiceTest, ANewPeerAfterARestartStaysConnected)
{
    Timeline timeline;
    Recorder user(timeline);
    TestService service;
    service.Bind(&user);
    TcpPeer first = tcpPeer();
    TcpPeer second = tcpPeer();
    service.Activate();
    service.Connected(first.server, first.address);
    service.Disconnect();
    service.Activate();
    service.Connected(second.server, second.address);

    Script script;
    script.runUntil(100);
    EXPECT_EQ(State::Connected, service.GetState());
    EXPECT_EQ(second.client.name(), service.GetAddr());
    EXPECT_EQ(with(first.client.name(), {"0 user:connect", "0 err:control connection % closed.", "0 user:connect"}),
              timeline.take());
}

} // namespace
