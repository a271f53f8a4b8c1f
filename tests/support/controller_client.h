#ifndef TESTS_SUPPORT_CONTROLLER_CLIENT_H
#define TESTS_SUPPORT_CONTROLLER_CLIENT_H
// A controller for end-to-end tests: one TCP connection on loopback carrying TPKT frames of
// LGCP::Message in aligned PER, as the real controller sends them. Commands go out under
// sequence numbers of the client's own and wait for the response that carries their number;
// signals that arrive meanwhile are kept in arrival order for WaitSignal. Tests of the link
// itself send bytes and messages as they are and read the frames one at a time.

#include "tests/support/e2e_launcher.h"

#include "messages/LGCP.h"

#include <deque>
#include <functional>
#include <string>

namespace e2e {

class ControllerClient {
public:
    ControllerClient() = default;
    ControllerClient(ControllerClient const&) = delete;
    ControllerClient& operator=(ControllerClient const&) = delete;
    ~ControllerClient() { Close(); }

    // Connects to the port on loopback, trying again while nothing listens there yet.
    bool Connect(unsigned short port = Launcher::kPort, int ms = kDeadlineMs);
    void Close();

    // Status signals as frames like any other, instead of set aside (see setAsideTrunkStatus).
    void KeepStatusSignals(bool keep = true) { setAsideTrunkStatus = !keep; }

    // Bytes as they are, framed or not.
    bool SendRaw(std::string const& bytes);
    // The message in a frame, with its own seq and slot; false when it does not encode.
    bool Send(LGCP::Message const& message);

    // The next whole frame (a trunk status set aside, below), header included; empty on time-out
    // or a closed connection. A header that states less than its own four bytes is taken as a
    // frame of its own.
    std::string ReceiveRaw(int ms = kDeadlineMs);
    // The next frame summed up ("seq 7, no slot, success"), "undecodable <its octets in hex>", or
    // "nothing" on time-out and "closed" once the server has closed the connection.
    std::string Receive(int ms = kDeadlineMs);
    // Send, then Receive: the next frame is taken as the answer ("not sent" when the message
    // does not encode or the connection does not take it).
    std::string Request(LGCP::Message const& message, int ms = kDeadlineMs);

    // Sends the command that `build` selects, under the next sequence number (and the slot when
    // not negative), and waits for its response. False on time-out, a closed connection or a
    // frame that does not decode; `response` is the response then.
    bool Command(std::function<void(LGCP::Command::Ref)> const& build, LGCP::Message& response, int slot = -1,
                 int ms = kDeadlineMs);
    // The same, summed up (see testsupport::summary): "seq 7, no slot, success", or "nothing",
    // "closed", "undecodable".
    std::string Command(std::function<void(LGCP::Command::Ref)> const& build, int slot = -1, int ms = kDeadlineMs);

    // The next signal, kept or arriving; false on time-out or a closed connection.
    bool WaitSignal(LGCP::Message& signal, int ms = kDeadlineMs);
    std::deque<LGCP::Message> const& Signals() const { return signals; }

    // The trunk and port status that the line services send every second, and the power status
    // that the monitoring service sends at every connect and change, are set aside as they
    // arrive, so that they come between no command and its answer and no other signal: they are
    // read with WaitTrunkStatus and WaitPowerStatus. Cleared, status signals are frames like any
    // other.
    bool setAsideTrunkStatus = true;
    // The next trunkStatus signal set aside or arriving; false on time-out or a closed
    // connection.
    bool WaitTrunkStatus(LGCP::Message& status, int ms = kDeadlineMs);
    std::deque<LGCP::Message>& TrunkStatuses() { return trunkStatuses; }
    // The same for the power signals.
    bool WaitPowerStatus(LGCP::Message& status, int ms = kDeadlineMs);
    std::deque<LGCP::Message>& PowerStatuses() { return powerStatuses; }

    // True once the server has closed the connection; waits up to ms for that.
    bool WaitClosed(int ms = kDeadlineMs);
    bool Closed() const { return closed; }

private:
    // The next whole frame off the connection, whatever it carries.
    std::string NextFrame(Clock::time_point deadline);
    // The next message; false on time-out, close or a frame that does not decode.
    bool ReceiveMessage(LGCP::Message& m, int ms);
    // Keeps a status signal in its own queue; false for anything else.
    bool SetAside(LGCP::Message const& m);
    // The next status signal of `queue`, set aside or arriving.
    bool WaitStatus(std::deque<LGCP::Message>& queue, LGCP::Message& status, int ms);

    int fd = -1;
    bool closed = false;
    bool undecodable = false;
    int nextSeq = 1;
    std::string pending;
    std::deque<LGCP::Message> signals;
    std::deque<LGCP::Message> trunkStatuses;
    std::deque<LGCP::Message> powerStatuses;
};

} // namespace e2e

#endif
