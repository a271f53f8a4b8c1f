// The reconnecting Unix-domain connector over real sockets in a private directory, on virtual
// time: connecting, the retry schedule, reconnection after a loss, its own path bound before each
// attempt, paths refused that do not fit, stops, and a whole link to the Unix-domain listener.

#include "infra/acceptor_unix.h"
#include "infra/connector_unix.h"
#include "tests/infra/control_support.h"
#include "tests/infra/support.h"
#include "tests/infra/unix_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace controltest;
using namespace unixtest;
using State = Control::Service::State;

class ConnectorUnixTest : public ControlTest {
protected:
    testsupport::TempDir dir;
    std::string const path = dir.path("control.sock");
};

TEST_F(ConnectorUnixTest, ConnectsToItsPathAndCarriesFrames)
{
    UnixListener listener(path);
    UnderTest<Control::ConnectorUnix> connector(path);

    Client agent;
    Script script;
    script.at(100, [&] {
        agent.fd = listener.accept();
        EXPECT_EQ("", peerPath(agent.fd));
        agent.send(frame("hi"));
    });
    script.at(200, [&] { connector->Send("yo", 2); });
    script.runUntil(300);

    EXPECT_EQ((Lines{"0 log:connected to " + path, "0 user:connect", "100 user:message:hi"}),
              connector.timeline.take());
    EXPECT_EQ(frame("yo"), agent.receive());
    EXPECT_EQ(State::Connected, connector->GetState());
    EXPECT_EQ(path, connector->GetAddr());
}

// Eight attempts one second apart, then one every 20 seconds, whatever refuses them.
TEST_F(ConnectorUnixTest, FailedConnectsAreRetriedQuicklySevenTimesThenEvery20000Ms)
{
    struct Case {
        char const* name;
        std::function<void()> prepare;
        int error;
    } const cases[] = {
        {"no file at the path", [] {}, ENOENT},
        {"nobody listening", [&] { leaveStaleSocket(path); }, ECONNREFUSED},
    };
    for (Case const& c : cases) {
        restartClock();
        c.prepare();
        UnderTest<Control::ConnectorUnix> connector(path);

        Script script;
        script.runUntil(47001);
        EXPECT_EQ(at({0, 1000, 2000, 3000, 4000, 5000, 6000, 7000, 27000, 47000},
                     "err:can't connect to " + path + " : " + errorText(c.error)),
                  connector.timeline.take())
            << c.name;
        EXPECT_EQ(State::Connecting, connector->GetState()) << c.name;
    }
}

// The connection is made at once; a peer that is gone right away shows first on the connect
// event, which uses a quick retry, and then as a lost connection, retried after 10 seconds.
TEST_F(ConnectorUnixTest, AConnectionLostAtOnceUsesAQuickRetryAndReconnectsAfter10000Ms)
{
    UnixListener listener(path);
    UnderTest<Control::ConnectorUnix> connector(path);
    listener.close(); // before accepting: the connection is reset

    Script script;
    script.runUntil(36001);
    std::string const refused = "err:can't connect to " + path + " : " + errorText(ECONNREFUSED);
    EXPECT_EQ((Lines{"0 log:connected to " + path, "0 user:connect", "0 err:fail to connect to " + path,
                     "0 err:control connection " + path + " closed.", "0 user:disconnect"}) +
                  at({10000, 11000, 12000, 13000, 14000, 15000, 16000, 36000}, refused),
              connector.timeline.take());
}

TEST_F(ConnectorUnixTest, ALostConnectionIsMadeAgainAfter10000Ms)
{
    UnixListener listener(path);
    UnderTest<Control::ConnectorUnix> connector(path);

    Fd first, second;
    Script script;
    script.at(100, [&] { first = listener.accept(); });
    script.at(200, [&] { first.close(); });
    script.at(10300, [&] { second = listener.accept(); });
    script.runUntil(10400);

    EXPECT_EQ((Lines{"0 log:connected to " + path, "0 user:connect", "200 err:control connection " + path + " closed.",
                     "200 user:disconnect", "10200 log:connected to " + path, "10200 user:connect"}),
              connector.timeline.take());
    EXPECT_TRUE(second.is_valid());
    EXPECT_EQ(State::Connected, connector->GetState());
}

// Each attempt binds the own path anew, after removing the socket file of the previous one.
TEST_F(ConnectorUnixTest, ItsOwnPathIsBoundBeforeEveryAttempt)
{
    std::string const own = dir.path("agent.sock");
    UnderTest<Control::ConnectorUnix> connector(path, own);

    std::unique_ptr<UnixListener> listener;
    Fd agent;
    Script script;
    script.at(1500, [&] {
        EXPECT_EQ("socket", kindAt(own));
        listener = std::make_unique<UnixListener>(path);
    });
    script.at(2100, [&] {
        agent = listener->accept();
        EXPECT_EQ(own, peerPath(agent));
    });
    script.runUntil(2200);

    Lines const expected = at({0, 1000}, "err:can't connect to " + path + " : " + errorText(ENOENT)) +
                           Lines{"2000 log:connected to " + path, "2000 user:connect"};
    EXPECT_EQ(expected, connector.timeline.take());
}

// A bind that fails is reported and the attempt goes on unbound; a file that is not a socket is
// not removed to make room.
TEST_F(ConnectorUnixTest, AnOwnPathThatCannotBeBoundIsReportedAndTheAttemptGoesOn)
{
    struct Case {
        char const* name;
        std::string own;
        int error;
    } const cases[] = {
        {"a data file at the path", dir.write("data", "keep me"), EADDRINUSE},
        {"a missing directory", dir.path("missing/agent.sock"), ENOENT},
    };
    UnixListener listener(path);
    for (Case const& c : cases) {
        restartClock();
        UnderTest<Control::ConnectorUnix> connector(path, c.own);

        Fd agent;
        Script script;
        script.at(100, [&] { agent = listener.accept(); });
        script.runUntil(200);
        EXPECT_EQ((Lines{"0 err:can't bind to domain socket '" + c.own + "': \"" + errorText(c.error),
                         "0 log:connected to " + path, "0 user:connect"}),
                  connector.timeline.take())
            << c.name;
        EXPECT_EQ("", peerPath(agent)) << c.name;
        connector->Deactivate();
    }
    EXPECT_EQ("file", kindAt(cases[0].own));
}

// Neither path is ever cut short to fit: the shortened one would name another file.
TEST_F(ConnectorUnixTest, APathThatDoesNotFitASocketAddressIsRefused)
{
    std::string const tooLong = pathOfLength(dir, 108);
    std::string const fits = pathOfLength(dir, 107);
    UnixListener listener(fits); // where a cut server path would lead
    leaveStaleSocket(dir.path("stale.sock"));
    struct Case {
        char const* name;
        std::function<std::unique_ptr<Control::ConnectorUnix>()> make;
        std::string line;
    } const cases[] = {
        {"no path", [] { return std::make_unique<Control::ConnectorUnix>(); },
         "can't connect to domain socket '': no path given"},
        {"server path of 108 characters", [&] { return std::make_unique<Control::ConnectorUnix>(tooLong); },
         "can't connect to domain socket '" + tooLong + "': path of 108 characters, at most 107 fit a socket address"},
        {"own path of 108 characters", [&] { return std::make_unique<Control::ConnectorUnix>(fits, tooLong + "x"); },
         "can't bind to domain socket '" + tooLong + "x': path of 109 characters, at most 107 fit a socket address"},
    };
    for (Case const& c : cases) {
        restartClock();
        Timeline timeline;
        auto connector = c.make();
        connector->Activate();
        EXPECT_EQ(State::Idle, connector->GetState()) << c.name;
        Script script;
        script.runUntil(30000);
        EXPECT_EQ(Lines{"0 err:" + c.line}, timeline.take()) << c.name;
        EXPECT_FALSE(listener.accept().is_valid()) << c.name;
    }
}

TEST_F(ConnectorUnixTest, ASocketThatCannotBeCreatedStopsTheConnector)
{
    Timeline timeline;
    Control::ConnectorUnix connector(path);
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
    EXPECT_EQ(Lines{"0 err:can't create domain socket:" + errorText(EMFILE)}, timeline.take());
}

// Stopping ends the wait for the next attempt, or the connection without any report.
TEST_F(ConnectorUnixTest, StoppingEndsTheWaitOrTheConnection)
{
    struct Case {
        char const* name;
        bool listening;
        Lines lines;
    } const cases[] = {
        {"waiting to retry", false, {"0 err:can't connect to " + path + " : " + errorText(ENOENT)}},
        {"connected", true, {"0 log:connected to " + path, "0 user:connect"}},
    };
    for (Case const& c : cases) {
        restartClock();
        std::unique_ptr<UnixListener> listener;
        if (c.listening)
            listener = std::make_unique<UnixListener>(path);
        Timeline timeline;
        Recorder user(timeline);
        Control::ConnectorUnix connector(path);
        connector.Bind(&user);
        int const before = openDescriptors();
        connector.Activate();

        Client agent;
        Script script;
        script.at(100, [&] {
            if (listener)
                agent.fd = listener->accept();
        });
        script.at(500, [&] {
            connector.Deactivate();
            // the agent's end is all that is left of the connection
            EXPECT_EQ(before + (listener ? 1 : 0), openDescriptors()) << c.name;
            if (listener) {
                EXPECT_TRUE(agent.closedByPeer()) << c.name;
            }
        });
        script.runUntil(60000);
        EXPECT_EQ(c.lines, timeline.take()) << c.name;
        EXPECT_EQ(State::Idle, connector.GetState()) << c.name;
        if (listener)
            ::unlink(path.c_str());
    }
}

// Both ends in one loop, on paths of the longest length that fits: the listener names the
// connector by its own path, the connector the listener by the server path.
TEST_F(ConnectorUnixTest, LinksToTheListener)
{
    std::string const serverPath = pathOfLength(dir, 107);
    std::string const agentPath = serverPath.substr(0, 106) + "a";
    Timeline timeline;
    Recorder serverUser(timeline, "server");
    Recorder agentUser(timeline, "agent");
    Control::AcceptorUnix server(serverPath);
    Control::ConnectorUnix agent(serverPath, agentPath);
    server.Bind(&serverUser);
    agent.Bind(&agentUser);
    echo(serverUser, server);
    server.Activate();
    agent.Activate();

    Script script;
    script.at(100, [&] { agent.Send("status", 6); });
    script.runUntil(200);

    EXPECT_EQ((Lines{"0 log:connected to " + serverPath, "0 agent:connect", "0 out:new connection from " + agentPath,
                     "0 server:connect", "100 server:message:status", "100 agent:message:re:status"}),
              timeline.take());
    EXPECT_EQ(agentPath, server.GetAddr());
    EXPECT_EQ(serverPath, agent.GetAddr());
}

} // namespace
