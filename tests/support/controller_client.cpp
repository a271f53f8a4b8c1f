#include "tests/support/controller_client.h"

#include "asn1/coder.h"
#include "asn1/printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <sstream>
#include <vector>

namespace e2e {

namespace {

size_t frameLength(std::string const& bytes)
{
    return (static_cast<unsigned char>(bytes[2]) << 8) | static_cast<unsigned char>(bytes[3]);
}

} // namespace

std::string ControllerClient::Encode(LGCP::Message const& m)
{
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    std::vector<char> out;
    if (!ASN1::encode(m, &env, std::back_inserter(out)))
        return std::string();
    return std::string(out.begin(), out.end());
}

bool ControllerClient::Decode(std::string const& body, LGCP::Message& m)
{
    ASN1::CoderEnv env;
    env.set_encodingRule(ASN1::CoderEnv::per);
    return ASN1::decode(body.data(), body.data() + body.size(), &env, m, true);
}

std::string ControllerClient::Summary(LGCP::Message const& m)
{
    std::ostringstream os;
    os << (m.seq_isPresent() ? "seq " + std::to_string(m.get_seq().getValue()) : std::string("no seq"));
    os << (m.slot_isPresent() ? ", slot " + std::to_string(m.get_slot().getValue()) : std::string(", no slot"));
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

bool ControllerClient::Connect(unsigned short port, int ms)
{
    auto const deadline = deadlineIn(ms);
    for (;;) {
        Close();
        closed = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int const on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return true;
        }
        int const why = errno;
        Close();
        if (why != ECONNREFUSED || Clock::now() >= deadline)
            return false;
        // The listener comes up just after the start line; look again shortly.
        ::poll(nullptr, 0, 5);
    }
}

void ControllerClient::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    pending.clear();
}

bool ControllerClient::Send(LGCP::Message const& message)
{
    std::string const body = Encode(message);
    if (fd < 0 || body.empty())
        return false;
    size_t const length = body.size() + 4;
    std::string const frame =
        std::string{3, 0, static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} + body;
    return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

bool ControllerClient::Receive(LGCP::Message& m, int ms)
{
    auto const deadline = deadlineIn(ms);
    while (!(pending.size() >= 4 && pending.size() >= frameLength(pending))) {
        if (fd < 0 || closed)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return false;
        char chunk[4096];
        ssize_t const n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            closed = true;
            return false;
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
    size_t const length = frameLength(pending);
    std::string const frame = pending.substr(0, length);
    pending.erase(0, length);
    m = LGCP::Message();
    undecodable = frame[0] != 3 || length < 4 || !Decode(frame.substr(4), m);
    return !undecodable;
}

bool ControllerClient::Command(std::function<void(LGCP::Command::Ref)> const& build, LGCP::Message& response,
                               int slot, int ms)
{
    int const seq = nextSeq++;
    LGCP::Message command;
    command.set_seq(seq);
    if (slot >= 0)
        command.set_slot(static_cast<unsigned>(slot));
    build(command.set_pdu().select_command());
    if (!Send(command))
        return false;
    auto const deadline = deadlineIn(ms);
    for (;;) {
        LGCP::Message m;
        if (!Receive(m, remainingMs(deadline))) {
            response = m;
            return false;
        }
        if (m.get_pdu().signal_isSelected()) {
            signals.push_back(m);
            continue;
        }
        if (m.seq_isPresent() && m.get_seq().getValue() == seq) {
            response = m;
            return true;
        }
        // An answer to something else (a command sent with Send) is not this one's.
    }
}

std::string ControllerClient::Command(std::function<void(LGCP::Command::Ref)> const& build, int slot, int ms)
{
    LGCP::Message response;
    if (Command(build, response, slot, ms))
        return Summary(response);
    if (undecodable)
        return "undecodable";
    return closed ? "closed" : "nothing";
}

bool ControllerClient::WaitSignal(LGCP::Message& signal, int ms)
{
    auto const deadline = deadlineIn(ms);
    while (signals.empty()) {
        LGCP::Message m;
        if (!Receive(m, remainingMs(deadline)))
            return false;
        if (m.get_pdu().signal_isSelected())
            signals.push_back(m);
    }
    signal = signals.front();
    signals.pop_front();
    return true;
}

bool ControllerClient::WaitClosed(int ms)
{
    auto const deadline = deadlineIn(ms);
    while (!closed) {
        LGCP::Message m;
        if (Receive(m, remainingMs(deadline))) {
            if (m.get_pdu().signal_isSelected())
                signals.push_back(m);
        } else if (!closed && !undecodable) {
            return false;
        }
    }
    return true;
}

} // namespace e2e
