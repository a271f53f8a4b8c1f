#ifndef TESTS_SERVER_CTRL_SUPPORT_H
#define TESTS_SERVER_CTRL_SUPPORT_H
// Helpers of the controller server tests: a control connection over a socket pair whose far
// end the test holds, controller messages built, encoded, read back and summed up in one line
// ("seq 7, no slot, success"), and services whose every call is noted.

#include "server/ctrl_server.h"
#include "server/ctrl_service.h"

#include "infra/control_service.h"
#include "messages/LGCP.h"
#include "runtime/fd.h"
#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace ctrltest {

// ---- octets

// Frames and bodies travel as std::string here.
inline std::string hex(std::string const& octets)
{
    return testsupport::hex(octets.data(), octets.size());
}

inline std::string octets(std::string const& text)
{
    return testsupport::octets<std::string>(text);
}

inline std::string encode(LGCP::Message const& message)
{
    std::string const body = testsupport::encodeMessage(message);
    EXPECT_FALSE(body.empty());
    return body;
}

inline bool decode(std::string const& body, LGCP::Message& message)
{
    return testsupport::decodeMessage(body, message);
}

inline std::string tpkt(std::string const& body)
{
    return testsupport::frame(body);
}

// ---- messages

using testsupport::command;

inline LGCP::Message ping(int seq = -1, int slot = -1)
{
    return command(seq, slot, [](LGCP::Command::Ref c) { c.select_ping(); });
}

// A signal that any service may send: "activated", or "abort" with a code.
inline LGCP::Signal activated()
{
    LGCP::Signal signal;
    signal.select_activated();
    return signal;
}

inline LGCP::Signal abort(int code)
{
    LGCP::Signal signal;
    signal.select_abort(code);
    return signal;
}

using testsupport::summary;

// ---- the connection

// A control connection whose controller is the test: Connect() hands one end of a socket pair
// to the connection and keeps the other.
class PairLink : public Control::Service {
public:
    void Connect(std::string const& peerName = "192.0.2.7:4000")
    {
        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds));
        peer = Fd(fds[1]);
        Connected(Fd(fds[0]), peerName);
    }

    // Whatever the connection has written so far, split into frame bodies.
    std::vector<std::string> Frames()
    {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(peer.lowlevel_fd(), chunk, sizeof chunk)) > 0)
            pending.append(chunk, static_cast<size_t>(n));
        std::vector<std::string> bodies;
        while (pending.size() >= 4) {
            size_t const length = testsupport::frameLength(pending);
            EXPECT_EQ(3, pending[0]);
            if (length < 4 || pending.size() < length)
                break;
            bodies.push_back(pending.substr(4, length - 4));
            pending.erase(0, length);
        }
        return bodies;
    }

    // The frames decoded and summed up by `say`.
    std::vector<std::string> Answers(std::string (*say)(LGCP::Message const&) = summary)
    {
        std::vector<std::string> result;
        for (std::string const& body : Frames()) {
            LGCP::Message m;
            if (decode(body, m))
                result.push_back(say(m));
            else
                result.push_back("undecodable " + hex(body));
        }
        return result;
    }

    // True once the connection has closed its end; what it wrote before is dropped.
    bool PeerClosed()
    {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(peer.lowlevel_fd(), chunk, sizeof chunk)) > 0) {
        }
        return n == 0;
    }

    Fd peer;
    int activations = 0;

protected:
    bool ImplActivate() override
    {
        ++activations;
        return true;
    }
    void ImplDeactivate() override { Release(); }
    void ImplOnDisconnect() override {}

private:
    std::string pending;
};

// ---- services

// A service that notes every call as "<name>:<what>" and takes commands as `take` says.
class NotingService : public CtrlSrv::Service {
public:
    NotingService(std::string name, std::vector<std::string>& notes) : name(std::move(name)), notes(notes) {}

    void OnConnect() override { notes.push_back(name + ":connect"); }
    void OnDisconnect() override { notes.push_back(name + ":disconnect"); }
    bool OnCommand(LGCP::Command::ConstRef c) override
    {
        notes.push_back(name + ":command");
        return take ? take(c) : false;
    }
    void OnSignal(LGCP::Signal::ConstRef s) override
    {
        notes.push_back(name + ":signal");
        if (onSignal)
            onSignal(s);
    }

    std::function<bool(LGCP::Command::ConstRef)> take;
    std::function<void(LGCP::Signal::ConstRef)> onSignal;

private:
    std::string name;
    std::vector<std::string>& notes;
};

} // namespace ctrltest

#endif
