/*
 * Speaks to the server over a loopback TCP connection in TPKT frames, framing and decoding through
 * the testsupport helpers. NextFrame is the only reader: it fills `pending`, cuts out whole frames
 * by their stated length, and sets `closed` at end of stream. ReceiveRaw and ReceiveMessage read
 * through it, and while setAsideTrunkStatus is true they move trunk and power status signals into
 * their own queues before anything else sees them. Command waits for the response that carries its
 * own seq, keeps other signals in `signals` for WaitSignal, and drops unrelated answers. Close
 * clears the buffer and both status queues but not `signals`, nextSeq or `undecodable`.
 */
#include "tests/support/controller_client.h"

#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace e2e {

namespace {

// A frame as ReceiveRaw hands it out: TPKT version 3, the length it states its own, and a body
// that decodes.
bool decodeFrame(std::string const& frame, LGCP::Message& m)
{
    // frame[0] needs a frame that is not empty, and every caller checks for that first; the body
    // starts after the four header bytes.
    return frame[0] == 3 && testsupport::frameLength(frame) == frame.size() &&
           testsupport::decodeMessage(frame.substr(4), m);
}

} // namespace

bool ControllerClient::Connect(unsigned short port, int ms)
{
    Close();
    // Close leaves `closed` as it was, so it is reset here.
    closed = false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The listener comes up just after the start line.
    fd = connectWithin(reinterpret_cast<sockaddr const*>(&a), sizeof a, {ECONNREFUSED}, ms);
    if (fd < 0)
        return false;
    int const on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void ControllerClient::Close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    pending.clear();
    trunkStatuses.clear();
    powerStatuses.clear();
}

bool ControllerClient::SendRaw(std::string const& bytes)
{
    if (fd < 0)
        return false;
    // With MSG_NOSIGNAL, writing to a closed peer returns an error instead of raising SIGPIPE; a
    // partial send counts as a failure.
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool ControllerClient::Send(LGCP::Message const& message)
{
    std::string const body = testsupport::encodeMessage(message);
    // An empty encoding counts as a failure, and nothing is sent.
    return !body.empty() && SendRaw(testsupport::frame(body));
}

bool ControllerClient::SetAside(LGCP::Message const& m)
{
    // With setting aside off, or for anything but a signal, nothing is diverted.
    if (!setAsideTrunkStatus || !m.get_pdu().signal_isSelected())
        return false;
    LGCP::Signal::ConstRef signal = m.get_pdu().get_signal();
    if (signal.trunkStatus_isSelected())
        trunkStatuses.push_back(m);
    else if (signal.power_isSelected())
        powerStatuses.push_back(m);
    else
        return false;
    return true;
}

std::string ControllerClient::ReceiveRaw(int ms)
{
    auto const deadline = deadlineIn(ms);
    for (;;) {
        std::string frame = NextFrame(deadline);
        LGCP::Message m;
        // Keeps reading while frames are status signals set aside; any other frame, including one
        // that does not decode, is returned as it came.
        if (frame.empty() || !setAsideTrunkStatus || !decodeFrame(frame, m) || !SetAside(m))
            return frame;
    }
}

bool ControllerClient::WaitStatus(std::deque<LGCP::Message>& queue, LGCP::Message& status, int ms)
{
    auto const deadline = deadlineIn(ms);
    // Saved and restored afterwards, so the caller's setting holds once the wait is over.
    bool const setAside = setAsideTrunkStatus;
    // Waiting for one, every status signal goes to its queue.
    setAsideTrunkStatus = true;
    while (queue.empty()) {
        std::string const frame = NextFrame(deadline);
        LGCP::Message m;
        // A frame that does not decode ends the wait, as do a time-out and a close.
        if (frame.empty() || !decodeFrame(frame, m))
            break;
        // Other signals read while waiting go to `signals` for WaitSignal.
        if (!SetAside(m) && m.get_pdu().signal_isSelected())
            signals.push_back(m);
        // An answer arriving meanwhile belongs to a command sent with Send; it is not kept.
    }
    setAsideTrunkStatus = setAside;
    if (queue.empty())
        return false;
    status = queue.front();
    queue.pop_front();
    return true;
}

bool ControllerClient::WaitTrunkStatus(LGCP::Message& status, int ms)
{
    return WaitStatus(trunkStatuses, status, ms);
}

bool ControllerClient::WaitPowerStatus(LGCP::Message& status, int ms)
{
    return WaitStatus(powerStatuses, status, ms);
}

std::string ControllerClient::NextFrame(Clock::time_point deadline)
{
    // Reads until a header and as many bytes as it states are buffered. For example, with 4 bytes
    // stating 12 it reads on; with 20 bytes stating 12 it returns 12 bytes and keeps 8.
    while (!(pending.size() >= 4 && pending.size() >= testsupport::frameLength(pending))) {
        if (fd < 0 || closed)
            return std::string();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0)
            return std::string();
        char chunk[4096];
        ssize_t const n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            closed = true;
            return std::string();
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
    // A length below the header's own would take nothing off the stream and stall it.
    size_t const length = std::max<size_t>(testsupport::frameLength(pending), 4);
    std::string frame = pending.substr(0, length);
    pending.erase(0, length);
    return frame;
}

std::string ControllerClient::Receive(int ms)
{
    std::string const frame = ReceiveRaw(ms);
    // An empty frame means either a close or a time-out, and `closed` tells which.
    if (frame.empty())
        return closed ? "closed" : "nothing";
    LGCP::Message m;
    if (!decodeFrame(frame, m))
        return "undecodable " + testsupport::hex(frame.data(), frame.size());
    return testsupport::summary(m);
}

std::string ControllerClient::Request(LGCP::Message const& message, int ms)
{
    if (!Send(message))
        return "not sent";
    return Receive(ms);
}

bool ControllerClient::ReceiveMessage(LGCP::Message& m, int ms)
{
    std::string const frame = ReceiveRaw(ms);
    if (frame.empty())
        return false;
    // Decoding starts from a fresh message, not the one the caller passed in.
    m = LGCP::Message();
    // Remembered so that Command's summary and WaitClosed can tell a bad frame from a time-out.
    undecodable = !decodeFrame(frame, m);
    return !undecodable;
}

bool ControllerClient::Command(std::function<void(LGCP::Command::Ref)> const& build, LGCP::Message& response,
                               int slot, int ms)
{
    // The number is used up even when the send fails.
    int const seq = nextSeq++;
    if (!Send(testsupport::command(seq, slot, build)))
        return false;
    auto const deadline = deadlineIn(ms);
    for (;;) {
        LGCP::Message m;
        if (!ReceiveMessage(m, remainingMs(deadline))) {
            // On failure, `response` holds whatever the last read left in m.
            response = m;
            return false;
        }
        if (m.get_pdu().signal_isSelected()) {
            signals.push_back(m);
            continue;
        }
        // A response with no seq, or with another seq, is dropped.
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
        return testsupport::summary(response);
    // Refers to the last frame ReceiveMessage read.
    if (undecodable)
        return "undecodable";
    return closed ? "closed" : "nothing";
}

bool ControllerClient::WaitSignal(LGCP::Message& signal, int ms)
{
    auto const deadline = deadlineIn(ms);
    while (signals.empty()) {
        LGCP::Message m;
        if (!ReceiveMessage(m, remainingMs(deadline)))
            return false;
        // Messages that are not signals, such as answers, are dropped while waiting.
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
        if (ReceiveMessage(m, remainingMs(deadline))) {
            if (m.get_pdu().signal_isSelected())
                signals.push_back(m);
        } else if (!closed && !undecodable) {
            return false;
        }
    }
    return true;
}

} // namespace e2e
