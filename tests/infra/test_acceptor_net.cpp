// The TCP listener over real loopback sockets on virtual time: one peer served at a time, the
// rest accepted and closed at once, the bind retried while the port is taken; and the checking
// form's drop of dead peers (TCP state, pending error) and of stalled ones, the latter in a
// network namespace whose loopback loses every packet.

#include "infra/acceptor_net.h"
#include "tests/infra/control_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace controltest;
using State = Control::Service::State;

constexpr char const* kNormalKeepalive = "1/7200/75/9";
constexpr char const* kFastKeepalive = "1/1/1/3";

struct Kind {
    char const* name;
    std::function<std::unique_ptr<Control::AcceptorNet>(int port, bool verbose)> make;
    bool checks;
};

Kind const kPlain{"AcceptorNet",
                  [](int port, bool verbose) { return std::make_unique<Control::AcceptorNet>(port, verbose); },
                  false};
Kind const kChecking{"AcceptorNetCheckConnection",
                     [](int port, bool verbose) {
                         return std::make_unique<Control::AcceptorNetCheckConnection>(port, verbose);
                     },
                     true};

void PrintTo(Kind const& kind, std::ostream* os)
{
    *os << kind.name;
}

class AcceptorTest : public ControlTest {};
class AcceptorKindTest : public ControlTest, public ::testing::WithParamInterface<Kind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, AcceptorKindTest, ::testing::Values(kPlain, kChecking),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_P(AcceptorKindTest, ServesOnePeerAndClosesEveryOtherAtOnce)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNet> server([&] { return GetParam().make(port, true); });
    server.echo();
    EXPECT_EQ(State::Connecting, server->GetState());

    Client a, b;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] { a.send(frame("ping")); });
    script.at(300, [&] { b = Client::connectTo(port); });
    script.at(400, [&] {
        EXPECT_TRUE(b.closedByPeer());
        a.send(frame("still"));
    });
    script.runUntil(500);

    Lines expected{"100 out:new connection from " + a.name(), "100 user:connect", "200 user:message:ping",
                   "300 err:refuse connection from " + b.name()};
    if (GetParam().checks)
        expected.push_back("300 err:CheckConnectionState CheckConnection");
    expected.push_back("400 user:message:still");
    EXPECT_EQ(expected, server.timeline.take());
    EXPECT_EQ(frame("re:ping") + frame("re:still"), a.receive());
    EXPECT_EQ(State::Connected, server->GetState());
    EXPECT_EQ(a.name(), server->GetAddr());
}

TEST_P(AcceptorKindTest, PeersPendingAtOneEventAreAllAcceptedInOneCall)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNet> server([&] { return GetParam().make(port, true); });
    // the backlog of 1 holds two established connections
    Client a = Client::connectTo(port);
    Client b = Client::connectTo(port);

    Script script;
    script.runUntil(100);
    Lines expected{"0 out:new connection from " + a.name(), "0 user:connect", "0 err:refuse connection from " + b.name()};
    if (GetParam().checks)
        expected.push_back("0 err:CheckConnectionState CheckConnection");
    EXPECT_EQ(expected, server.timeline.take());
    EXPECT_TRUE(b.closedByPeer());
    EXPECT_FALSE(a.closedByPeer());
}

// The stack lets go of the socket at once; the checker's copy goes at the disconnect step, and
// only then does the peer see the close. Either way the listener takes the next peer.
TEST_P(AcceptorKindTest, ALostPeerIsClosedForGoodAndTheNextOneIsServed)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNet> server([&] { return GetParam().make(port, true); });

    Client a, c;
    server.user.onDisconnect = [&] { EXPECT_TRUE(a.closedByPeer()); };
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] {
        server->Disconnect();
        EXPECT_EQ(!GetParam().checks, a.closedByPeer());
    });
    script.at(300, [&] { c = Client::connectTo(port); });
    script.runUntil(400);

    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect",
                     "200 err:control connection " + a.name() + " closed.", "200 user:disconnect",
                     "300 out:new connection from " + c.name(), "300 user:connect"}),
              server.timeline.take());
    EXPECT_EQ(State::Connected, server->GetState());
}

TEST_P(AcceptorKindTest, QuietListenerWritesNothing)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNet> server([&] { return GetParam().make(port, false); });

    Client a, b;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] { b = Client::connectTo(port); });
    script.at(300, [&] { a.close(); });
    script.runUntil(2500);
    EXPECT_EQ((Lines{"100 user:connect", "300 user:disconnect"}), server.timeline.take());
}

TEST_P(AcceptorKindTest, ASocketThatCannotBeCreatedLeavesTheListenerIdle)
{
    Timeline timeline;
    auto server = GetParam().make(freePort(), true);
    // Once with descriptors: the sanitizer's first type check of each object needs a pipe of
    // its own, which it could not get under the limit.
    server->Activate();
    server->Deactivate();
    timeline.take();
    {
        NoMoreDescriptors limit;
        server->Activate();
    }
    EXPECT_EQ(State::Idle, server->GetState());
    EXPECT_EQ(Lines{"0 err:can't create socket:" + errorText(EMFILE)}, timeline.take());
}

// A socket listening on a free port of every local address, so that a listener under test finds
// that port taken.
void takePort(Fd& blocker, unsigned short& port)
{
    blocker = Fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    ASSERT_EQ(0, ::bind(blocker.lowlevel_fd(), reinterpret_cast<sockaddr*>(&any), sizeof any));
    ASSERT_EQ(0, ::listen(blocker.lowlevel_fd(), 1));
    port = ntohs(localOf(blocker.lowlevel_fd()).sin_port);
}

// The sanitizer checks each kind of object the first time it meets one, with a pipe that it cannot
// get under a descriptor limit: a bind retry on a taken port shows it the listener's timer first.
void meetTheListenerTimer(Kind const& kind)
{
    Fd blocker;
    unsigned short port = 0;
    ASSERT_NO_FATAL_FAILURE(takePort(blocker, port));
    auto server = kind.make(port, false);
    server->Activate();
    Script script;
    script.runUntil(5000);
    server->Deactivate();
    restartClock();
}

// With no descriptor left, a pending peer cannot be accepted and keeps the listening socket
// readable: the listener stops polling it for a while instead of spinning, the served peer is
// served meanwhile, and the pending peer is taken at the first retry after descriptors are free
// (here after the served one has left, so it is served in turn).
TEST_P(AcceptorKindTest, NoDescriptorLeftToAcceptBacksOffAndKeepsServing)
{
    unsigned short const port = freePort();
    meetTheListenerTimer(GetParam());
    UnderTest<Control::AcceptorNet> server([&] { return GetParam().make(port, true); });
    server.echo();
    // far more than the few dozen passes of a loop that waits for its timers
    CountedPoll::install(400);

    // Nothing is checked while the limit holds: a failure's report would need descriptors.
    Client a, b;
    std::unique_ptr<NoMoreDescriptors> limit;
    std::string replies;
    bool bClosed = true;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(150, [&] { a.send(frame("before")); });
    script.at(200, [&] {
        b = Client::connectTo(port);
        limit = std::make_unique<NoMoreDescriptors>();
    });
    script.at(300, [&] { a.send(frame("during")); });
    script.at(400, [&] {
        replies = a.receive();
        bClosed = b.closedByPeer();
    });
    script.at(1100, [&] { limit.reset(); });
    script.at(1150, [&] { a.close(); });
    script.at(1300, [&] { b.send(frame("after")); });
    script.at(1400, [] { multiplexer.terminate(); });
    multiplexer.run(false, true);
    limit.reset();

    EXPECT_EQ(1400u, elapsedMs()) << "the loop spun";
    EXPECT_EQ(frame("re:before") + frame("re:during"), replies);
    EXPECT_FALSE(bClosed);

    // accept failed at 200 and 700; the retry at 1200 finds a descriptor
    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect", "150 user:message:before",
                     "300 user:message:during", "1150 err:control connection " + a.name() + " closed.",
                     "1150 user:disconnect", "1200 out:new connection from " + b.name(), "1200 user:connect",
                     "1300 user:message:after"}),
              server.timeline.take());
    EXPECT_LT(CountedPoll::passes, 100u);
    EXPECT_EQ(frame("re:after"), b.receive());
}

TEST_F(AcceptorTest, BindIsRetriedEvery5000MsWhileThePortIsTaken)
{
    Fd blocker;
    unsigned short port = 0;
    ASSERT_NO_FATAL_FAILURE(takePort(blocker, port));

    UnderTest<Control::AcceptorNet> server(port);

    Client c;
    Script script;
    script.at(12000, [&] {
        EXPECT_EQ(State::Connecting, server->GetState());
        blocker.close();
    });
    script.at(15100, [&] { c = Client::connectTo(port); });
    script.runUntil(15200);

    // Every line names the port, and the end of the wait has a line of its own.
    std::string const where = "port " + std::to_string(port);
    std::string const line = "err:can't bind to socket: \"" + errorText(EADDRINUSE) + "\"  waiting... (" + where + ")";
    EXPECT_EQ((Lines{"0 " + line, "5000 " + line, "10000 " + line, "15000 err:bound to " + where + " after waiting",
                     "15100 out:new connection from " + c.name(), "15100 user:connect"}),
              server.timeline.take());
}

// Stopping leaves the served peer attached (its messages still arrive) until a peer accepted
// after the restart replaces it, without any report.
TEST_F(AcceptorTest, DeactivationStopsListeningButKeepsTheServedPeer)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNet> server(port);

    Client a, c;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] {
        server->Deactivate();
        EXPECT_EQ(State::Idle, server->GetState());
        Fd refused(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in to = loopback(port);
        EXPECT_EQ(-1, ::connect(refused.lowlevel_fd(), reinterpret_cast<sockaddr*>(&to), sizeof to));
        EXPECT_EQ(ECONNREFUSED, errno);
    });
    script.at(300, [&] { a.send(frame("still here")); });
    script.at(400, [&] { server->Activate(); });
    script.at(500, [&] { c = Client::connectTo(port); });
    script.at(600, [&] { EXPECT_TRUE(a.closedByPeer()); });
    script.runUntil(700);

    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect", "300 user:message:still here",
                     "500 out:new connection from " + c.name(), "500 user:connect"}),
              server.timeline.take());
    EXPECT_EQ(c.name(), server->GetAddr());
}

// ---------------------------------------------------------------- the checks

TEST_F(AcceptorTest, ARefusedPeerPutsTheServedOneUnderFastKeepaliveUntilACheckFindsItOpen)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNetCheckConnection> server(port);

    Client a, b, b2;
    Fd end; // the server's end of a
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] {
        end = serverEndOf(a);
        EXPECT_EQ(kNormalKeepalive, keepalive(end));
    });
    script.at(1500, [&] { b = Client::connectTo(port); });
    script.at(1600, [&] { EXPECT_EQ(kFastKeepalive, keepalive(end)); });
    // a further refusal in check mode changes nothing
    script.at(1700, [&] { b2 = Client::connectTo(port); });
    script.at(2100, [&] { EXPECT_EQ(kNormalKeepalive, keepalive(end)); });
    script.runUntil(3500);

    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect",
                     "1500 err:refuse connection from " + b.name(), "1500 err:CheckConnectionState CheckConnection",
                     "1700 err:refuse connection from " + b2.name(), "2000 err:CheckConnectionState Idle"}),
              server.timeline.take());
    EXPECT_EQ(State::Connected, server->GetState());
}

// A peer lost for another reason leaves check mode on: the next peer's first check ends it.
TEST_F(AcceptorTest, CheckModeOutlivesAPeerLostOtherwise)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNetCheckConnection> server(port);

    Client a, b, c;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(1500, [&] { b = Client::connectTo(port); });
    script.at(1600, [&] { a.close(); });
    script.at(1700, [&] { c = Client::connectTo(port); });
    script.runUntil(3500);

    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect",
                     "1500 err:refuse connection from " + b.name(), "1500 err:CheckConnectionState CheckConnection",
                     "1600 err:control connection " + a.name() + " closed.", "1600 user:disconnect",
                     "1700 out:new connection from " + c.name(), "1700 user:connect",
                     "2000 err:CheckConnectionState Idle"}),
              server.timeline.take());
}

// The peer goes away just before a check, in the same pass: the check finds the socket's TCP
// state changed (and, after a reset, the pending error) before the stream layer reads anything.
TEST_F(AcceptorTest, ADeadPeerIsDroppedByTheNextCheck)
{
    struct Case {
        char const* name;
        std::function<void(Client&)> end;
        Lines found;
    } const cases[] = {
        {"orderly close", [](Client& a) { a.close(); },
         {"2000 err:connection from % closed: tcp socket change state."}},
        {"reset", [](Client& a) { a.reset(); },
         {"2000 err:connection from % closed: tcp socket change state.",
          "2000 err:connection from % closed: " + errorText(ECONNRESET)}},
    };
    for (Case const& c : cases) {
        restartClock();
        unsigned short const port = freePort();
        UnderTest<Control::AcceptorNetCheckConnection> server(port);

        Client a, next;
        Script script;
        script.at(100, [&] { a = Client::connectTo(port); });
        // armed before the check due at the same time, so it runs first
        script.at(2000, [&] { c.end(a); });
        script.at(2100, [&] { next = Client::connectTo(port); });
        script.runUntil(2200);

        Lines expected{"100 out:new connection from %", "100 user:connect"};
        expected.insert(expected.end(), c.found.begin(), c.found.end());
        for (char const* line : {"2000 err:control connection % closed.", "2000 err:CheckConnectionState Idle",
                                 "2000 user:disconnect"})
            expected.push_back(line);
        for (std::string& line : expected)
            if (size_t at = line.find('%'); at != std::string::npos)
                line.replace(at, 1, a.name());
        expected.push_back("2100 out:new connection from " + next.name());
        expected.push_back("2100 user:connect");
        EXPECT_EQ(expected, server.timeline.take()) << c.name;
    }
}

// A peer that arrives between a loss and its report is accepted and announced, but not served;
// its socket is closed at the disconnect step. (The listen event comes after the stream's in
// the poll order once the listener has been restarted while a peer was served.)
TEST_F(AcceptorTest, APeerArrivingBeforeTheLossIsReportedIsClosedAtTheDisconnectStep)
{
    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNetCheckConnection> server(port);

    Client a, c, d;
    Script script;
    script.at(100, [&] { a = Client::connectTo(port); });
    script.at(200, [&] { server->Activate(); });
    script.at(300, [&] {
        a.close();
        c = Client::connectTo(port);
    });
    script.at(400, [&] {
        EXPECT_TRUE(c.closedByPeer());
        d = Client::connectTo(port);
    });
    script.runUntil(500);

    EXPECT_EQ((Lines{"100 out:new connection from " + a.name(), "100 user:connect",
                     "300 err:control connection " + a.name() + " closed.", "300 out:new connection from " + c.name(),
                     "300 user:disconnect", "400 out:new connection from " + d.name(), "400 user:connect"}),
              server.timeline.take());
    EXPECT_EQ(d.name(), server->GetAddr());
}

// Stopping or restarting the listener between a loss and its report cancels the report; the
// checker's copy of the lost socket must not outlive it, or the peer never sees the close.
TEST_F(AcceptorTest, StoppingBeforeTheLossIsReportedStillClosesThePeer)
{
    struct Case {
        char const* name;
        std::function<void(Control::AcceptorNetCheckConnection&)> stop;
        bool listening; // afterwards
    } const cases[] = {
        {"Deactivate", [](Control::AcceptorNetCheckConnection& s) { s.Deactivate(); }, false},
        {"Activate", [](Control::AcceptorNetCheckConnection& s) { s.Activate(); }, true},
    };
    for (Case const& c : cases) {
        restartClock();
        unsigned short const port = freePort();
        UnderTest<Control::AcceptorNetCheckConnection> server(port);

        Client a, next;
        Script script;
        script.at(100, [&] { a = Client::connectTo(port); });
        // the stack goes down; the report would come at this pass's deferred-call sweep
        script.at(200, [&] {
            server->Disconnect();
            c.stop(*server);
        });
        script.at(300, [&] { EXPECT_TRUE(a.closedByPeer()) << c.name; });
        if (c.listening)
            script.at(400, [&] { next = Client::connectTo(port); });
        script.runUntil(500);

        Lines expected{"100 out:new connection from " + a.name(), "100 user:connect",
                       "200 err:control connection " + a.name() + " closed."};
        if (c.listening) {
            expected.push_back("400 out:new connection from " + next.name());
            expected.push_back("400 user:connect");
        }
        EXPECT_EQ(expected, server.timeline.take()) << c.name;
        server->Deactivate();
    }
}

// ---------------------------------------------------------------- stalled peers

// A network namespace of the test's own, entered by this thread and left at destruction. Its
// loopback can be made to lose every packet: with netem where the kernel has it, otherwise with
// the blackhole qdisc, which loses them the same way (the sender sees them sent).
class LossyLoopback {
public:
    LossyLoopback()
    {
        original = Fd(::open("/proc/thread-self/ns/net", O_RDONLY));
        if (!original.is_valid()) {
            reason = std::string("cannot open the network namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            reason = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        entered = true;
        if (!loopbackUp()) {
            reason = std::string("cannot bring the loopback up: ") + std::strerror(errno);
            return;
        }
        if (std::system("tc qdisc show dev lo >/dev/null 2>&1") != 0) {
            reason = "no tc (package iproute2)";
            return;
        }
        for (char const* q : {"netem loss 100%", "blackhole"}) {
            if (tc(std::string("add dev lo root ") + q)) {
                tc("del dev lo root");
                lossKind = q;
                return;
            }
        }
        reason = "the kernel has neither the netem nor the blackhole qdisc";
    }
    LossyLoopback(LossyLoopback const&) = delete;
    LossyLoopback& operator=(LossyLoopback const&) = delete;
    ~LossyLoopback()
    {
        if (entered)
            ::setns(original.lowlevel_fd(), CLONE_NEWNET);
    }

    void lossy() { EXPECT_TRUE(tc("add dev lo root " + lossKind)); }
    void lossless() { EXPECT_TRUE(tc("del dev lo root")); }

    std::string reason; // empty when the namespace is ready
    std::string const& loss() const { return lossKind; }

private:
    static bool tc(std::string const& args)
    {
        return std::system(("tc qdisc " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

    static bool loopbackUp()
    {
        Fd s(::socket(AF_INET, SOCK_DGRAM, 0));
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        if (::ioctl(s.lowlevel_fd(), SIOCGIFFLAGS, &request) != 0)
            return false;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        return ::ioctl(s.lowlevel_fd(), SIOCSIFFLAGS, &request) == 0;
    }

    Fd original;
    bool entered = false;
    std::string lossKind;
};

// The kernel's retransmission timer runs on real time (at least 200 ms): wait for it, bounded.
bool retransmitting(Fd const& end)
{
    for (int waited = 0; waited < 5000; waited += 10) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(end.lowlevel_fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_ca_state != 0)
            return true;
        ::poll(nullptr, 0, 10);
    }
    return false;
}

TEST_F(AcceptorTest, AStalledPeerUnderCheckIsDroppedAfterTwoChecks)
{
    LossyLoopback net;
    if (!net.reason.empty())
        GTEST_SKIP() << "needs a network namespace with a lossy loopback: " << net.reason;
    RecordProperty("loss", net.loss());

    unsigned short const port = freePort();
    UnderTest<Control::AcceptorNetCheckConnection> server(port);

    Client a, b, c;
    Script script;
    script.at(50, [&] { a = Client::connectTo(port); });
    script.runUntil(100);
    EXPECT_EQ((Lines{"50 out:new connection from " + a.name(), "50 user:connect"}), server.timeline.take());

    // b waits in the backlog while the loopback starts losing everything, and the served peer
    // has data outstanding that is never acknowledged
    b = Client::connectTo(port);
    Fd end = serverEndOf(a);
    net.lossy();
    server->Send("unacknowledged", 14);
    ASSERT_TRUE(retransmitting(end)) << "no retransmission within 5 s";

    script.at(1500, [&] { EXPECT_EQ(kFastKeepalive, keepalive(end)); });
    script.at(2050, [&] { net.lossless(); });
    script.at(2100, [&] { c = Client::connectTo(port); });
    script.runUntil(2200);

    EXPECT_EQ((Lines{"100 err:refuse connection from " + b.name(), "100 err:CheckConnectionState CheckConnection",
                     "2000 err:connection from " + a.name() + " closed: tcp socket change ca_state.",
                     "2000 err:control connection " + a.name() + " closed.", "2000 err:CheckConnectionState Idle",
                     "2000 user:disconnect", "2100 out:new connection from " + c.name(), "2100 user:connect"}),
              server.timeline.take());
}

} // namespace
