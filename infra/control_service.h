#ifndef INFRA_CONTROL_SERVICE_H
#define INFRA_CONTROL_SERVICE_H
// A control connection: whole messages, each one TPKT frame, over one stream socket at a time,
// reported to one user. A lost peer is reported only from the loop's next deferred-call sweep,
// never from inside the send or receive that found it; until then traffic is dropped both ways.
// The user gets at most frameBudget messages in one step of the loop, and no more once a step
// has taken stepBudgetMs of the loop's clock: the rest of a read is held, and the socket left
// unread, until the next steps hand it over in order. So a peer that sends thousands of commands
// at once cannot keep timers and the watchdog waiting. A frame whose rest waits unread meanwhile
// is not timed out: its wait for the peer starts afresh when reading resumes.

#include "runtime/dpc.h"
#include "runtime/fd.h"
#include "runtime/inet_addr.h"
#include "runtime/measure.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class StrmProtocol;
class Tpkt_protocol;

namespace Control {

// The user of a connection.
class Notify {
public:
    virtual ~Notify() = default;
    // The connection has reached Connected.
    virtual void OnConnect() = 0;
    // The connection was lost or dropped; called from the loop's deferred-call sweep.
    virtual void OnDisconnect() = 0;
    // The body of one received frame; the bytes are valid only during the call.
    virtual void OnMessage(char const* data, int length) = 0;
};

// The connection and its stack (stream-socket layer below the TPKT layer). How a socket is
// obtained is the subclass's business, through the Impl operations.
class Service : private ProtocolsFamily {
public:
    struct State {
        // Fixed underlying type: any value may come in, and prints as "Unknown".
        enum Type : int { Idle, Connecting, Deactivating, Connected };
    };

    // The most messages handed to the user in one step of the loop.
    static constexpr unsigned frameBudget = 128;
    // The longest a step goes on handing messages over (the last one may run past it).
    static constexpr unsigned stepBudgetMs = 100;
    // Reading the clock costs as much as handling a light message, so a step reads it only once
    // per this many messages while they leave it standing; one that moves it makes the step look
    // after every message again.
    static constexpr unsigned maxClockStride = 8;

    Service();
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;
    ~Service() override;

    // Without a user, messages and reports are dropped.
    void Bind(Notify* user) { notify = user; }
    void UnBind() { notify = nullptr; }

    // Deactivate(), then Connecting and ImplActivate(); Idle when that fails.
    void Activate();
    // ImplDeactivate(), then Idle. Reports nothing, and a loss not yet reported never will be.
    void Deactivate();
    // Takes the stack down (not while Deactivating); the user hears of it at the next sweep.
    void Disconnect();
    // One message of at most Tpkt_protocol::max_body bytes; sent only while Connected. A write
    // failure takes the connection down before this returns; the caller is not told.
    void Send(char const* data, int length);
    // Closes the stream layer's socket without any status or report.
    void Release();

    State::Type GetState() const { return state; }
    bool IsConnected() const { return state == State::Connected; }
    // The peer's name, empty until a peer connects; for TCP "a.b.c.d:port".
    std::string const& GetAddr() const { return addr; }

    // The name in the stream layer's log prefix.
    void service_name(std::string const& name);
    std::string const& service_name() const;
    Measure const& get_read_measure() const;
    Measure const& get_write_measure() const;
    uint32_t GetOverflowCounter() const;

protected:
    // verbose false silences the connection's own diagnostic lines.
    explicit Service(bool verbose);
    bool IsVerbose() const { return verbose; }

    // The connect step on a connected, non-blocking socket (the caller closes its own copy):
    // ignored while Deactivating; otherwise Connected, the stack started, the user told.
    void Connected(Fd fd, std::string const& peer);

    // Obtain a socket or start obtaining one; false when that failed.
    virtual bool ImplActivate() = 0;
    // Release every socket, event and timer of the subclass.
    virtual void ImplDeactivate() = 0;
    // The peer is lost; called just before the user hears of it.
    virtual void ImplOnDisconnect() = 0;

private:
    void on_message(Packet& p) override;
    // The connection does not wait for the stack to report itself up.
    void on_activated(Protocol* layer) override;
    // Reached once whenever the stack goes down, whatever the cause.
    void on_deactivated(Protocol* layer, Status status) override;
    void OnDeactivateDPC();
    // Keeps a message that is over this step's budget, in order, and stops reading the socket.
    void Hold(Packet& p);
    // A step of the loop: the budget afresh, and held messages handed over within it.
    void OnPace();
    // The first message of a step: the clock is read for its start.
    void StartStep();
    // This step's budget is spent.
    bool Spent();
    // Held messages go unread (the peer is gone or another one comes); reading resumes.
    void DropHeld();
    // Stops or resumes reading the socket, and the frame timer with it.
    void HoldInput(bool held);

    class Pacer;

    std::string addr;
    bool verbose;
    State::Type state = State::Idle;
    Notify* notify = nullptr;
    StrmProtocol* stream; // the bottom layer, owned by the stack
    Tpkt_protocol* tpkt;  // the top layer, owned by the stack
    Dpc disconnectCall;
    // Messages handed over since the last step, and those held: each a 4-byte length in this
    // machine's order and the body, from heldAt on.
    unsigned delivered = 0;
    std::uint32_t stepStart = 0; // the loop's clock at the step's first message
    std::uint32_t lastReading = 0; // and at its latest reading
    unsigned nextReading = 0;      // the count of messages handed over at which it is read next
    unsigned clockStride = 1;      // messages from one reading to the next
    std::vector<unsigned char> held;
    std::size_t heldAt = 0;
    Dpc paceCall;
    std::unique_ptr<Pacer> pacer; // no wait in poll() while messages are held
    Packet outgoing; // the buffer messages are sent from, kept from one to the next
};

// "Idle", "Connecting", "Deactivating", "Connected"; "Unknown" for any other value.
char const* GetTextNotation(Service::State::Type state);
std::ostream& operator<<(std::ostream& os, Service::State::Type state);

// The TCP form: a connected TCP socket gets keepalive and no Nagle delay before the connect
// step, and the peer's address becomes the connection's name.
class ServiceNet : public Service {
public:
    ServiceNet() = default;
    explicit ServiceNet(bool verbose) : Service(verbose) {}

protected:
    void Connected(Fd fd, INet4::Addr const& peer);

private:
    INet4::Addr peerAddr;
};

} // namespace Control

#endif
