#ifndef TESTS_SERVER_CTRL_SUPPORT_H
#define TESTS_SERVER_CTRL_SUPPORT_H
// Helpers of the controller server tests: a control connection over a socket pair whose far
// end the test holds, controller messages built, encoded, read back and summed up in one line
// ("seq 7, no slot, success"), and services whose every call is noted.

#include "server/ctrl_server.h"
#include "server/ctrl_service.h"

#include "asn1/coder.h"
#include "asn1/printer.h"
#include "infra/control_service.h"
#include "messages/LGCP.h"
#include "runtime/fd.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ctrltest {

// ---- octets

inline std::string hex(std::string const& octets)
{
    std::string text;
    char digits[4];
    for (char c : octets) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        if (!text.empty())
            text += ' ';
        text += digits;
    }
    return text;
}

inline std::string octets(std::string const& text)
{
    std::string result;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        result.push_back(static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return result;
}

inline std::string encode(LGCP::Message const& message)
{
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    std::vector<char> out;
    EXPECT_TRUE(ASN1::encode(message, &env, std::back_inserter(out)));
    return std::string(out.begin(), out.end());
}

inline bool decode(std::string const& body, LGCP::Message& message)
{
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    return ASN1::decode(body.data(), body.data() + body.size(), &env, message, true);
}

inline std::string tpkt(std::string const& body)
{
    size_t const length = body.size() + 4;
    return std::string{3, 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + body;
}

// ---- messages

// A command message; seq and slot are left out when negative.
inline LGCP::Message command(int seq, int slot, std::function<void(LGCP::Command::Ref)> const& select)
{
    LGCP::Message m;
    if (seq >= 0)
        m.set_seq(seq);
    if (slot >= 0)
        m.set_slot(static_cast<unsigned>(slot));
    select(m.set_pdu().select_command());
    return m;
}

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

// "seq 7, no slot, success", "no seq, slot 5, error unexpectedMsgType", "no seq, slot 3, signal
// activated"; a PDU that is no answer or signal is written in value notation.
inline std::string summary(LGCP::Message const& m)
{
    std::ostringstream os;
    if (m.seq_isPresent())
        os << "seq " << m.get_seq().getValue();
    else
        os << "no seq";
    if (m.slot_isPresent())
        os << ", slot " << m.get_slot().getValue();
    else
        os << ", no slot";
    LGCP::PDU::ConstRef pdu = m.get_pdu();
    if (pdu.response_isSelected() && pdu.get_response().success_isSelected())
        os << ", success";
    else if (pdu.response_isSelected() && pdu.get_response().error_isSelected())
        os << ", error " << pdu.get_response().get_error();
    else if (pdu.signal_isSelected())
        os << ", signal " << LGCP::Signal::theInfo.selectionNames[pdu.get_signal().kind().currentSelection()];
    else
        os << ", " << pdu;
    return os.str();
}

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
            size_t const length = (static_cast<unsigned char>(pending[2]) << 8) | static_cast<unsigned char>(pending[3]);
            EXPECT_EQ(3, pending[0]);
            if (length < 4 || pending.size() < length)
                break;
            bodies.push_back(pending.substr(4, length - 4));
            pending.erase(0, length);
        }
        return bodies;
    }

    // The frames decoded and summed up.
    std::vector<std::string> Answers()
    {
        std::vector<std::string> result;
        for (std::string const& body : Frames()) {
            LGCP::Message m;
            if (decode(body, m))
                result.push_back(summary(m));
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
