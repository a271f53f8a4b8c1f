// The Unix-domain listener over real sockets in a private directory, on virtual time: one peer
// served at a time and named by the path it is bound to, the rest accepted and closed at once;
// a socket file left at the path replaced, any other file kept and the bind retried; paths that
// do not fit a socket address refused.

#include "infra/acceptor_unix.h"
#include "tests/infra/control_support.h"
#include "tests/infra/support.h"
#include "tests/infra/unix_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace controltest;
using namespace unixtest;
using State = Control::Service::State;

class AcceptorUnixTest : public ControlTest {
protected:
    testsupport::TempDir dir;
    std::string const path = dir.path("control.sock");
};

std::string contents(std::string const& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A peer bound to a path is named by it; the usual client, bound to none, by nothing at all.
TEST_F(AcceptorUnixTest, ServesOnePeerNamedByItsPathAndRefusesEveryOther)
{
    struct Case {
        char const* name;
        std::string own; // the path the first peer binds to, if any
    } const cases[] = {
        {"bound peer", dir.path("agent.sock")},
        {"unbound peer", ""},
    };
    for (Case const& c : cases) {
        restartClock();
        UnderTest<Control::AcceptorUnix> server(path);
        server.echo();
        EXPECT_EQ(State::Connecting, server->GetState()) << c.name;

        std::string const other = dir.path("other.sock");
        ::unlink(other.c_str());
        Client a, b, next;
        Script script;
        script.at(100, [&] { a = connectUnix(path, c.own); });
        script.at(200, [&] {
            EXPECT_EQ(c.own, server->GetAddr());
            a.send(frame("ping"));
        });
        script.at(300, [&] { b = connectUnix(path, other); });
        script.at(400, [&] {
            EXPECT_TRUE(b.closedByPeer());
            EXPECT_EQ(frame("re:ping"), a.receive());
            a.close();
        });
        script.at(500, [&] { next = connectUnix(path); });
        script.runUntil(600);

        EXPECT_EQ((Lines{"100 out:new connection from " + c.own, "100 user:connect", "200 user:message:ping",
                         "300 err:refuse connection from " + other,
                         "400 err:control connection " + c.own + " closed.", "400 user:disconnect",
                         "500 out:new connection from ", "500 user:connect"}),
                  server.timeline.take())
            << c.name;
        EXPECT_EQ(State::Connected, server->GetState()) << c.name;
        if (!c.own.empty())
            ::unlink(c.own.c_str());
    }
}

TEST_F(AcceptorUnixTest, PeersPendingAtOneEventAreAllAcceptedInOneCall)
{
    UnderTest<Control::AcceptorUnix> server(path);
    // the backlog of 1 holds two connections
    Client a = connectUnix(path, dir.path("a.sock"));
    Client b = connectUnix(path, dir.path("b.sock"));

    Script script;
    script.runUntil(100);
    EXPECT_EQ((Lines{"0 out:new connection from " + dir.path("a.sock"), "0 user:connect",
                     "0 err:refuse connection from " + dir.path("b.sock")}),
              server.timeline.take());
    EXPECT_TRUE(b.closedByPeer());
    EXPECT_FALSE(a.closedByPeer());
}

TEST_F(AcceptorUnixTest, ASocketFileLeftAtThePathIsReplacedAtOnce)
{
    leaveStaleSocket(path);
    UnderTest<Control::AcceptorUnix> server(path);

    Client a;
    Script script;
    script.at(100, [&] { a = connectUnix(path); });
    script.runUntil(200);
    EXPECT_EQ((Lines{"100 out:new connection from ", "100 user:connect"}), server.timeline.take());
}

// Only socket files are removed: a file of another kind at the path is somebody's data, and a
// missing directory is nothing to remove. Either way the bind is tried again every 5000 ms.
TEST_F(AcceptorUnixTest, APathThatCannotBeBoundIsRetriedEvery5000Ms)
{
    struct Case {
        char const* name;
        std::string path;
        std::function<void(std::string const&)> block;
        std::function<void(std::string const&)> free;
        int error;
    } const cases[] = {
        {"a data file at the path", path,
         [&](std::string const& p) {
             dir.write("control.sock", "keep me");
             EXPECT_EQ("file", kindAt(p));
         },
         [](std::string const& p) {
             EXPECT_EQ("keep me", contents(p));
             ::unlink(p.c_str());
         },
         EADDRINUSE},
        {"a missing directory", dir.path("later/control.sock"), [](std::string const&) {},
         [&](std::string const&) { ::mkdir(dir.path("later").c_str(), 0700); }, ENOENT},
    };
    for (Case const& c : cases) {
        restartClock();
        c.block(c.path);
        UnderTest<Control::AcceptorUnix> server(c.path);

        Script script;
        script.at(12000, [&] {
            EXPECT_EQ(State::Connecting, server->GetState()) << c.name;
            c.free(c.path);
        });
        Client a;
        script.at(15100, [&] { a = connectUnix(c.path); });
        script.runUntil(15200);

        std::string const& where = c.path;
        std::string const line = "err:can't bind to socket: \"" + errorText(c.error) + "\"  waiting... (" + where + ")";
        EXPECT_EQ((Lines{"0 " + line, "5000 " + line, "10000 " + line, "15000 err:bound to " + where + " after waiting",
                         "15100 out:new connection from ", "15100 user:connect"}),
                  server.timeline.take())
            << c.name;
    }
}

// A path is never cut short to fit: the shortened path would name another file, which the
// listener would remove.
TEST_F(AcceptorUnixTest, APathThatDoesNotFitASocketAddressIsRefused)
{
    std::string const tooLong = pathOfLength(dir, 108);
    std::string const cut = tooLong.substr(0, 107);
    leaveStaleSocket(cut);
    struct Case {
        char const* name;
        std::function<std::unique_ptr<Control::AcceptorUnix>()> make;
        std::string line;
    } const cases[] = {
        {"no path", [] { return std::make_unique<Control::AcceptorUnix>(); },
         "0 err:can't listen on domain socket '': no path given"},
        {"108 characters", [&] { return std::make_unique<Control::AcceptorUnix>(tooLong); },
         "0 err:can't listen on domain socket '" + tooLong +
             "': path of 108 characters, at most 107 fit a socket address"},
    };
    for (Case const& c : cases) {
        Timeline timeline;
        auto server = c.make();
        server->Activate();
        EXPECT_EQ(State::Idle, server->GetState()) << c.name;
        EXPECT_EQ(Lines{c.line}, timeline.take()) << c.name;
        EXPECT_EQ("socket", kindAt(cut)) << c.name;
    }
}

TEST_F(AcceptorUnixTest, ASocketThatCannotBeCreatedLeavesTheListenerIdle)
{
    Timeline timeline;
    Control::AcceptorUnix server(path);
    // Once with descriptors: the sanitizer's first type check of each object needs a pipe of
    // its own, which it could not get under the limit.
    server.Activate();
    server.Deactivate();
    ::unlink(path.c_str());
    {
        NoMoreDescriptors limit;
        server.Activate();
    }
    EXPECT_EQ(State::Idle, server.GetState());
    EXPECT_EQ(Lines{"0 err:can't create socket:" + errorText(EMFILE)}, timeline.take());
    EXPECT_EQ("none", kindAt(path));
}

// No descriptor left for a pending peer: the listener stops polling for a while instead of
// spinning, and takes the peer at the first retry after descriptors are free again.
TEST_F(AcceptorUnixTest, NoDescriptorLeftToAcceptBacksOff)
{
    {
        // The sanitizer checks each kind of object the first time it meets one, with a pipe that
        // it cannot get under the limit: a bind retry shows it the listener's timer first.
        Timeline quiet;
        dir.write("control.sock", "taken");
        Control::AcceptorUnix server(path);
        server.Activate();
        Script script;
        script.runUntil(5000);
        server.Deactivate();
        ::unlink(path.c_str());
        restartClock();
    }
    UnderTest<Control::AcceptorUnix> server(path);
    CountedPoll::install(400);

    Client a;
    std::unique_ptr<NoMoreDescriptors> limit;
    Script script;
    script.at(100, [&] {
        a = connectUnix(path);
        limit = std::make_unique<NoMoreDescriptors>();
    });
    script.at(1000, [&] { limit.reset(); });
    script.at(1200, [] { multiplexer.terminate(); });
    multiplexer.run(false, true);
    limit.reset();

    EXPECT_EQ(1200u, elapsedMs()) << "the loop spun";
    // accept failed at 100 and 600
    EXPECT_EQ((Lines{"1100 out:new connection from ", "1100 user:connect"}), server.timeline.take());
    EXPECT_LT(CountedPoll::passes, 50u);
}

// Stopping leaves the socket file and the served peer (its messages still arrive); the restart
// replaces the file, and the next peer replaces the old one without any report.
TEST_F(AcceptorUnixTest, DeactivationStopsListeningButKeepsTheServedPeer)
{
    UnderTest<Control::AcceptorUnix> server(path);

    Client a, c;
    Script script;
    script.at(100, [&] { a = connectUnix(path); });
    script.at(200, [&] {
        server->Deactivate();
        EXPECT_EQ(State::Idle, server->GetState());
        EXPECT_EQ("socket", kindAt(path));
        Fd refused(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un const to = addressOf(path);
        EXPECT_EQ(-1, ::connect(refused.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&to), sizeof to));
        EXPECT_EQ(ECONNREFUSED, errno);
    });
    script.at(300, [&] { a.send(frame("still here")); });
    script.at(400, [&] { server->Activate(); });
    script.at(500, [&] { c = connectUnix(path, dir.path("c.sock")); });
    script.at(600, [&] { EXPECT_TRUE(a.closedByPeer()); });
    script.runUntil(700);

    EXPECT_EQ((Lines{"100 out:new connection from ", "100 user:connect", "300 user:message:still here",
                     "500 out:new connection from " + dir.path("c.sock"), "500 user:connect"}),
              server.timeline.take());
    EXPECT_EQ(dir.path("c.sock"), server->GetAddr());
}

} // namespace
