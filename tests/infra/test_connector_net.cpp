// The reconnecting TCP connector over real loopback sockets on virtual time: connecting, the retry
// schedule for each way an attempt fails, reconnection after a loss, restarts and stops, and a
// whole link to the listener.

#include "infra/acceptor_net.h"
#include "infra/connector_net.h"
#include "tests/infra/control_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using namespace controltest;
using State = Control::Service::State;

class ConnectorTest : public ControlTest {};

std::string loopbackName(unsigned short port)
{
    return "127.0.0.1:" + std::to_string(port);
}

TEST_F(ConnectorTest, ConnectsToItsTargetAndCarriesFrames)
{
    struct Case {
        char const* name;
        std::function<std::unique_ptr<Control::ConnectorNet>(unsigned short)> make;
    } const cases[] = {
        {"address text",
         [](unsigned short port) { return std::make_unique<Control::ConnectorNet>(loopbackName(port)); }},
        {"host and port",
         [](unsigned short port) { return std::make_unique<Control::ConnectorNet>("127.0.0.1", port); }},
    };
    for (Case const& c : cases) {
        restartClock();
        Listener listener;
        std::string const target = loopbackName(listener.port());
        UnderTest<Control::ConnectorNet> connector([&] { return c.make(listener.port()); });

        Client agent;
        Script script;
        script.at(100, [&] {
            agent = Client(listener.accept());
            agent.send(frame("hi"));
        });
        script.at(200, [&] { connector->Send("yo", 2); });
        script.runUntil(300);

        EXPECT_EQ((Lines{"0 out:connected to " + target + ".", "0 user:connect", "100 user:message:hi"}),
                  connector.timeline.take())
            << c.name;
        EXPECT_EQ(frame("yo"), agent.receive()) << c.name;
        EXPECT_EQ(State::Connected, connector->GetState()) << c.name;
        EXPECT_EQ(target, connector->GetAddr()) << c.name;
    }
}

// The loop's poll with the error bits of a pending connect hidden: the attempt then ends
// writable with its error pending, as some systems report a failed connect.
int hideConnectErrors(pollfd* fds, nfds_t n, int timeout)
{
    int const r = settledPoll(fds, n, timeout);
    for (nfds_t i = 0; i < n; ++i)
        if (fds[i].events == POLLOUT)
            fds[i].revents = static_cast<short>(fds[i].revents & ~(POLLERR | POLLHUP));
    return r;
}

// Eight attempts one second apart, then one every 20, 15 or 12 seconds by how they fail.
TEST_F(ConnectorTest, FailedAttemptsAreRetriedQuicklySevenTimesThenByCause)
{
    unsigned short const closedPort = freePort();
    struct Case {
        char const* name;
        std::string host;
        Multiplexer::PollFn poll;
        std::string line;
        unsigned slow;
    } const cases[] = {
        // a broadcast address is refused by the connect call itself
        {"connect fails at once", "255.255.255.255", &settledPoll,
         "err:can't connect to 255.255.255.255:" + std::to_string(closedPort) + " : " + errorText(ENETUNREACH),
         20000},
        {"the pending connect reports POLLERR", "127.0.0.1", &settledPoll,
         "err:fail to connect to " + loopbackName(closedPort), 15000},
        {"the pending connect ends with an error", "127.0.0.1", &hideConnectErrors,
         "err:fail to connect to " + loopbackName(closedPort), 12000},
    };
    for (Case const& c : cases) {
        restartClock();
        Multiplexer::setPollFunction(c.poll);
        UnderTest<Control::ConnectorNet> connector(c.host, closedPort);

        Script script;
        script.runUntil(7000 + 2 * c.slow + 1);
        EXPECT_EQ(at({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 7000 + c.slow, 7000 + 2 * c.slow}, c.line),
                  connector.timeline.take())
            << c.name;
        EXPECT_EQ(State::Connecting, connector->GetState()) << c.name;
    }
}

// A loss is retried after 10 seconds, with the quick retries that are left (none here); only a
// new activation restores them.
TEST_F(ConnectorTest, RetriesAcrossALossAndARestart)
{
    unsigned short const port = freePort();
    std::string const target = loopbackName(port);
    UnderTest<Control::ConnectorNet> connector("127.0.0.1", port);

    std::unique_ptr<Listener> listener;
    Fd agent;
    Script script;
    script.at(20000, [&] { listener = std::make_unique<Listener>(port); });
    script.at(22050, [&] { agent = listener->accept(); });
    script.at(22100, [&] {
        agent.close();
        listener.reset();
    });
    script.at(47200, [&] { connector->Activate(); });
    script.runUntil(69300);

    std::string const failed = "err:fail to connect to " + target;
    Lines const expected = at({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000}, failed) +
                           Lines{"22000 out:connected to " + target + ".", "22000 user:connect",
                                 "22100 err:control connection " + target + " closed.", "22100 user:disconnect"} +
                           at({32100, 47100}, failed) +
                           at({47200, 48200, 49200, 50200, 51200, 52200, 53200, 54200, 69200}, failed);
    EXPECT_EQ(expected, connector.timeline.take());
}

TEST_F(ConnectorTest, StoppingEndsThePendingAttemptOrWait)
{
    struct Case {
        char const* name;
        std::string host;
        Lines lines;
    } cases[] = {
        // the connect stays pending: its SYN meets a full backlog and is dropped
        {"attempt pending", "127.0.0.1", {}},
        {"retry pending", "255.255.255.255", {}},
    };
    Listener full(0, 0);
    Client waiting = Client::connectTo(full.port());
    cases[1].lines = {"0 err:can't connect to 255.255.255.255:" + std::to_string(full.port()) + " : " +
                      errorText(ENETUNREACH)};
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        Recorder user(timeline);
        Control::ConnectorNet connector(c.host, full.port());
        connector.Bind(&user);
        int const before = openDescriptors();
        connector.Activate();

        Script script;
        script.at(500, [&] {
            connector.Deactivate();
            EXPECT_EQ(before, openDescriptors()) << c.name;
        });
        script.runUntil(60000);
        EXPECT_EQ(c.lines, timeline.take()) << c.name;
        EXPECT_EQ(State::Idle, connector.GetState()) << c.name;
    }
}

// Activation of a connected connector drops the connection without any report and connects anew.
TEST_F(ConnectorTest, ActivationOfAConnectedConnectorReconnects)
{
    Listener listener;
    std::string const target = loopbackName(listener.port());
    UnderTest<Control::ConnectorNet> connector("127.0.0.1", listener.port());

    Client first, second;
    Script script;
    script.at(50, [&] { first = Client(listener.accept()); });
    script.at(100, [&] {
        connector->Activate();
        EXPECT_TRUE(first.closedByPeer());
    });
    script.at(150, [&] { second = Client(listener.accept()); });
    script.at(200, [&] { connector->Send("again", 5); });
    script.runUntil(300);

    EXPECT_EQ((Lines{"0 out:connected to " + target + ".", "0 user:connect", "100 out:connected to " + target + ".",
                     "100 user:connect"}),
              connector.timeline.take());
    EXPECT_EQ(frame("again"), second.receive());
}

TEST_F(ConnectorTest, ALocalSocketFailureStopsTheConnector)
{
    Timeline timeline;
    Control::ConnectorNet connector("127.0.0.1", freePort());
    // Once with descriptors: the sanitizer's first type check of each object needs a pipe of
    // its own, which it could not get under the limit.
    connector.Activate();
    connector.Deactivate();
    timeline.take();
    {
        NoMoreDescriptors limit;
        connector.Activate();
    }
    EXPECT_EQ(State::Idle, connector.GetState());
    Script script;
    script.runUntil(30000);
    EXPECT_EQ(Lines{"0 err:can't create socket:" + errorText(EMFILE)}, timeline.take());
}

// Without an IPv4 address there is nothing to connect to (an unparsed text would otherwise
// connect to this host).
TEST_F(ConnectorTest, WithoutAnIPv4TargetActivationFails)
{
    struct Case {
        char const* name;
        std::function<std::unique_ptr<Control::ConnectorNet>()> make;
        std::string line;
    } const cases[] = {
        {"default", [] { return std::make_unique<Control::ConnectorNet>(); },
         "0 err:can't connect to \"\": not an IPv4 address"},
        {"host name in the address text", [] { return std::make_unique<Control::ConnectorNet>("localhost:80"); },
         "0 err:can't connect to \"\": not an IPv4 address"},
        {"host name", [] { return std::make_unique<Control::ConnectorNet>("gateway", 80); },
         "0 err:can't connect to \"gateway\": not an IPv4 address"},
    };
    for (Case const& c : cases) {
        Timeline timeline;
        auto connector = c.make();
        connector->Activate();
        EXPECT_EQ(State::Idle, connector->GetState()) << c.name;
        EXPECT_EQ(Lines{c.line}, timeline.take()) << c.name;
    }
}

// The two ends of a controller-style link in one loop: the connector's peer is the listener's
// port, the listener's peer the connector's own end.
TEST_F(ConnectorTest, LinksToTheListener)
{
    unsigned short const port = freePort();
    Timeline timeline;
    Recorder serverUser(timeline, "server");
    Recorder agentUser(timeline, "agent");
    Control::AcceptorNetCheckConnection server(port);
    Control::ConnectorNet agent("127.0.0.1", port);
    server.Bind(&serverUser);
    agent.Bind(&agentUser);
    echo(serverUser, server);
    server.Activate();
    agent.Activate();

    Script script;
    script.at(100, [&] { agent.Send("status", 6); });
    script.runUntil(2500);

    // the listen event was attached first, so the listener is served first
    EXPECT_EQ((Lines{"0 out:new connection from " + server.GetAddr(), "0 server:connect",
                     "0 out:connected to " + loopbackName(port) + ".", "0 agent:connect",
                     "100 server:message:status", "100 agent:message:re:status"}),
              timeline.take());
    EXPECT_TRUE(server.IsConnected());
    EXPECT_TRUE(agent.IsConnected());
    EXPECT_EQ(loopbackName(port), agent.GetAddr());
}

} // namespace
