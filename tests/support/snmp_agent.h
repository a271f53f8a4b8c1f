#ifndef TESTS_SUPPORT_SNMP_AGENT_H
#define TESTS_SUPPORT_SNMP_AGENT_H
// A stand-in SNMP agent program: a TCP listener on loopback that takes the server's link (one
// at a time: a new connection replaces the one before), splits what arrives into TPKT frames,
// decodes each as a MON::Message and keeps it, and answers every ping with a ping response
// until told to fall silent. Tests in the server's own process serve it from their loop
// (Attach: the loop polls its sockets); end-to-end tests wait for what they expect with a
// deadline (WaitFor).
//
// What arrived is read back summed up, one line a message:
//   "ping"
//   "trapsinks 10.0.0.1 10.0.0.2"
//   "set 5 gatewayCommon.powerStatus[0]=3 6 e1Table.e1Connected[1]=0" (uniq, section.name[index]=value)
//   "set 7 oid 1.3.6.1=x" for an item named by its object identifier

#include "asn1/coder.h"
#include "messages/MON.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

class SnmpAgent {
public:
    SnmpAgent() = default;
    SnmpAgent(SnmpAgent const&) = delete;
    SnmpAgent& operator=(SnmpAgent const&) = delete;
    ~SnmpAgent() { Close(); }

    // Listens on 127.0.0.1 at `port` (0: any free one); false when it cannot.
    bool Listen(unsigned short port = 0)
    {
        listener = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        int const on = 1;
        ::setsockopt(listener.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t size = sizeof a;
        if (::bind(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener.lowlevel_fd(), 4) != 0 ||
            ::getsockname(listener.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        if (attached)
            listenEvent.Schedule(listener, POLLIN);
        return true;
    }

    unsigned short Port() const { return port_; }
    // "127.0.0.1:port", as the configuration names the agent.
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

    // Served from the loop from now on.
    void Attach()
    {
        attached = true;
        listenEvent.Bind("stand-in agent listener", &SnmpAgent::OnListenEvent, this);
        linkEvent.Bind("stand-in agent link", &SnmpAgent::OnLinkEvent, this);
        if (listener.is_valid())
            listenEvent.Schedule(listener, POLLIN);
        if (link.is_valid())
            linkEvent.Schedule(link, POLLIN);
    }

    // Takes a waiting connection and everything that has arrived, answering pings; never waits.
    void Pump()
    {
        Accept();
        Read();
    }

    // Pumps until `done` holds or `ms` have passed; the final word of `done`.
    bool WaitFor(std::function<bool()> const& done, int ms = 10000)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done())
                return true;
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return done();
            pollfd p[2] = {{listener.lowlevel_fd(), POLLIN, 0}, {link.lowlevel_fd(), POLLIN, 0}};
            ::poll(p, 2, static_cast<int>(std::min<long long>(left, 50)));
        }
    }
    // Waits until `count` messages have arrived in all.
    bool WaitMessages(std::size_t count, int ms = 10000)
    {
        return WaitFor([&] { return received.size() >= count; }, ms);
    }
    // Waits for the server's next connection (beyond `seen` so far).
    bool WaitConnection(int seen, int ms = 10000)
    {
        return WaitFor([&] { return connections > seen; }, ms);
    }
    // Waits until the server has closed its link.
    bool WaitClosed(int ms = 10000)
    {
        return WaitFor([&] { return !link.is_valid(); }, ms);
    }

    // Stops answering (and, with `silent` false, starts again).
    void Silent(bool silent = true) { answering = !silent; }
    // Closes the link from this side.
    void Drop()
    {
        linkEvent.Release();
        link.close();
        pending.clear();
    }
    void Close()
    {
        Drop();
        listenEvent.Release();
        listener.close();
    }
    // Raw bytes to the server (framed by the caller).
    void SendRaw(std::string const& bytes)
    {
        if (link.is_valid()) {
            EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                      ::send(link.lowlevel_fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
        }
    }
    void Send(MON::Message const& message) { SendRaw(frame(Encode(message))); }

    bool Connected() const { return link.is_valid(); }

    // The messages so far summed up, one line each; they are taken out.
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        for (MON::Message const& m : received)
            lines.push_back(Describe(m));
        received.clear();
        return lines;
    }

    // The items of the set messages so far, each "section.name[index]=value" without its number,
    // and any other message but a ping as Describe says; they are taken out.
    std::vector<std::string> TakeItems()
    {
        std::vector<std::string> items;
        for (MON::Message const& m : received) {
            MON::PDU::ConstRef pdu = m.get_pdu();
            if (pdu.command_isSelected() && pdu.get_command().snmp_set_isSelected()) {
                for (MON::SnmpSetCommand::ConstRef command : pdu.get_command().get_snmp_set().get_commands()) {
                    std::string const text = Describe(command);
                    items.push_back(text.substr(text.find(' ') + 1));
                }
            } else if (Describe(m) != "ping") {
                items.push_back(Describe(m));
            }
        }
        received.clear();
        return items;
    }

    static std::string Encode(MON::Message const& message)
    {
        std::vector<char> out;
        ASN1::CoderEnv env;
        env.set_encodingRule(ASN1::CoderEnv::per);
        ASN1::encode(message, &env, std::back_inserter(out));
        return std::string(out.begin(), out.end());
    }

    static std::string Describe(MON::Message const& m)
    {
        MON::PDU::ConstRef pdu = m.get_pdu();
        if (!pdu.command_isSelected())
            return pdu.response_isSelected() ? "response" : "signal";
        MON::Command::ConstRef c = pdu.get_command();
        if (c.ping_isSelected())
            return "ping";
        if (c.snmp_trapsink_set_isSelected()) {
            std::string text = "trapsinks";
            for (MON::SnmpTrapsink::ConstRef sink : c.get_snmp_trapsink_set().get_trapsinks()) {
                text += " " + std::string(sink.get_host());
                if (sink.port_isPresent())
                    text += ":" + std::to_string(sink.get_port().getValue());
            }
            return text;
        }
        if (c.snmp_set_isSelected()) {
            std::string text = "set";
            for (MON::SnmpSetCommand::ConstRef command : c.get_snmp_set().get_commands())
                text += " " + Describe(command);
            return text;
        }
        return "trap-send";
    }

    // "5 gatewayCommon.powerStatus[0]=3".
    static std::string Describe(MON::SnmpSetCommand::ConstRef command)
    {
        std::string text = std::to_string(command.get_uniq().getValue()) + " ";
        MON::SnmpSetCommandId::ConstRef id = command.get_id();
        if (id.name_isSelected()) {
            MON::IniName::ConstRef name = id.get_name();
            text += std::string(name.get_section()) + "." + std::string(name.get_name()) + "[" +
                    std::to_string(name.get_index().getValue()) + "]";
        } else {
            text += "oid " + std::string(id.get_oid());
        }
        return text + "=" + std::string(command.get_value());
    }

    std::vector<MON::Message> received;
    std::vector<std::string> frames; // every frame as it came, header included
    int connections = 0;  // connections taken so far
    int undecodable = 0;  // frames that did not decode
    int pingsAnswered = 0;

private:
    void OnListenEvent(int, short revents)
    {
        if (revents & POLLIN)
            Accept();
    }
    void OnLinkEvent(int, short revents)
    {
        if (revents & (POLLIN | POLLHUP | POLLERR))
            Read();
    }

    void Accept()
    {
        if (!listener.is_valid())
            return;
        for (;;) {
            Fd fresh(::accept4(listener.lowlevel_fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fresh.is_valid())
                return;
            Drop();
            link = std::move(fresh);
            ++connections;
            if (attached)
                linkEvent.Schedule(link, POLLIN);
        }
    }

    void Read()
    {
        if (!link.is_valid())
            return;
        char chunk[4096];
        for (;;) {
            ssize_t const n = ::recv(link.lowlevel_fd(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0 && errno == EINTR)
                continue;
            // The server has closed its end.
            Frames();
            Drop();
            return;
        }
        Frames();
    }

    void Frames()
    {
        while (pending.size() >= 4 && pending.size() >= frameLength(pending)) {
            std::size_t const length = std::max<std::size_t>(frameLength(pending), 4);
            frames.push_back(pending.substr(0, length));
            std::string const body = pending.substr(4, length - 4);
            pending.erase(0, length);
            MON::Message m;
            ASN1::CoderEnv env;
            env.set_encodingRule(ASN1::CoderEnv::per);
            if (!ASN1::decode(body.data(), body.data() + body.size(), &env, m, true)) {
                ++undecodable;
                continue;
            }
            received.push_back(m);
            if (answering && m.get_pdu().command_isSelected() && m.get_pdu().get_command().ping_isSelected()) {
                MON::Message answer;
                answer.set_pdu().select_response().select_ping().select_success();
                Send(answer);
                ++pingsAnswered;
            }
        }
    }

    Fd listener;
    Fd link;
    unsigned short port_ = 0;
    bool attached = false;
    bool answering = true;
    std::string pending;
    Event listenEvent;
    Event linkEvent;
};

} // namespace testsupport

#endif
