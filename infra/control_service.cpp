#include "infra/control_service.h"

#include "runtime/clock.h"
#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/profile.h"
#include "runtime/strm_protocol.h"
#include "runtime/tpkt_protocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

namespace Control {

char const* GetTextNotation(Service::State::Type state)
{
    switch (state) {
    case Service::State::Idle: return "Idle";
    case Service::State::Connecting: return "Connecting";
    case Service::State::Deactivating: return "Deactivating";
    case Service::State::Connected: return "Connected";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& os, Service::State::Type state)
{
    return os << GetTextNotation(state);
}

// Hooked while messages are held: the loop then goes round without waiting.
class Service::Pacer : public TimerPoolPlugin {
public:
    int poll_timeout() override { return 0; }
};

Service::Service() : Service(true) {}

Service::Service(bool verbose) : verbose(verbose), pacer(new Pacer)
{
    stream = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol));
    tpkt = static_cast<Tpkt_protocol*>(add_protocol_tail(new Tpkt_protocol));
    disconnectCall.Bind<Service>(this, &Service::OnDeactivateDPC);
    paceCall.Bind<Service>(this, &Service::OnPace);
    // Room for what one read can hold back (a read's bytes and a frame gathered before it), so
    // that holding costs no allocation.
    held.reserve(2 * packet_max_size);
}

Service::~Service() = default;

void Service::Activate()
{
    Deactivate();
    state = State::Connecting;
    if (!ImplActivate())
        state = State::Idle;
}

void Service::Deactivate()
{
    DropHeld();
    outgoing.clear();
    ImplDeactivate();
    // A loss still waiting for the sweep would otherwise move a stopped connection back to
    // Connecting (a connector would start reconnecting), or overwrite the state of a
    // connection activated again in the meantime.
    disconnectCall.Deactivate();
    state = State::Idle;
}

void Service::Disconnect()
{
    if (state != State::Deactivating)
        deactivate();
}

void Service::Send(char const* data, int length)
{
    if (state == State::Deactivating)
        return;
    if (state != State::Connected) {
        if (verbose)
            std::cerr << "Control::Service::Send() ignore Send request in " << state << " state."
                      << std::endl;
        return;
    }
    // Larger bodies do not fit one packet, nor the frame's length field.
    if (length < 0 || static_cast<unsigned>(length) > Tpkt_protocol::max_body) {
        if (verbose)
            std::cerr << "Control::Service::Send() message of " << length
                      << " bytes refused, max = " << Tpkt_protocol::max_body << std::endl;
        return;
    }
    static Profile::Point build("Control::Service::Send [1]");
    static Profile::Point write("Control::Service::Send [2]");

    build.begin();
    // Every message is built in the one buffer this connection keeps for sending: no pool
    // block is taken per message (nor one gone cold by the time it comes round again).
    Packet& p = outgoing;
    try {
        p.restart();
        prepare_head(p);
    } catch (std::bad_alloc const&) {
        // No packet buffer free: the message is lost, not the process.
        build.end();
        std::cerr << "Control::Service::Send() message of " << length << " bytes lost: no packet buffer free"
                  << std::endl;
        return;
    }
    unsigned char* body = p.put(static_cast<unsigned>(length));
    if (length > 0)
        std::memcpy(body, data, static_cast<size_t>(length));
    build.end();

    write.begin();
    message(p);
    write.end();
}

void Service::Release()
{
    stream->release();
}

void Service::service_name(std::string const& name)
{
    stream->service_name(name);
}

std::string const& Service::service_name() const
{
    return stream->service_name();
}

Measure const& Service::get_read_measure() const
{
    return stream->get_read_measure();
}

Measure const& Service::get_write_measure() const
{
    return stream->get_write_measure();
}

uint32_t Service::GetOverflowCounter() const
{
    return stream->GetOverflowCounter();
}

void Service::Connected(Fd fd, std::string const& peer)
{
    if (state == State::Deactivating)
        return;
    DropHeld();
    addr = peer;
    state = State::Connected;
    stream->attach(std::move(fd));
    activate();
    if (notify)
        notify->OnConnect();
}

void Service::on_message(Packet& p)
{
    if (state == State::Deactivating || !notify)
        return;
    // Behind held messages, or over this step's budget, a message waits its turn.
    if (heldAt < held.size() || Spent()) {
        Hold(p);
        return;
    }
    if (delivered++ == 0)
        StartStep();
    paceCall.Activate();
    // Read where it lies: the frame may still sit in the buffer the socket was read into.
    notify->OnMessage(reinterpret_cast<char const*>(p.bytes()), static_cast<int>(p.length()));
}

void Service::Hold(Packet& p)
{
    if (heldAt >= held.size()) {
        // The first one held: kept room is used again, and the socket waits meanwhile.
        held.clear();
        heldAt = 0;
        HoldInput(true);
        pacer->timerHook();
    }
    std::uint32_t const length = p.length();
    unsigned char const* const body = p.bytes();
    unsigned char prefix[sizeof length];
    std::memcpy(prefix, &length, sizeof length);
    held.insert(held.end(), prefix, prefix + sizeof length);
    held.insert(held.end(), body, body + length);
    paceCall.Activate();
}

void Service::StartStep()
{
    stepStart = lastReading = Mux::milliseconds();
    nextReading = clockStride;
}

bool Service::Spent()
{
    if (delivered >= frameBudget)
        return true;
    if (delivered == 0 || delivered < nextReading)
        return false;
    std::uint32_t const now = Mux::milliseconds();
    if (static_cast<std::uint32_t>(now - stepStart) >= stepBudgetMs)
        return true;
    // Messages that took a millisecond or less between them are cheap: the next reading comes
    // after twice as many. One that moved the clock further is looked after one by one.
    clockStride = static_cast<std::uint32_t>(now - lastReading) <= 1 ? std::min(2 * clockStride, maxClockStride) : 1;
    lastReading = now;
    nextReading = delivered + clockStride;
    return false;
}

void Service::OnPace()
{
    delivered = 0;
    // What the user sends back in this step goes out in one write, as the answers of a read do.
    if (heldAt < held.size()) {
        StartStep();
        stream->begin_batch();
    }
    while (heldAt < held.size() && !Spent()) {
        if (state != State::Connected || !notify) {
            stream->end_batch();
            DropHeld();
            return;
        }
        std::uint32_t length;
        std::memcpy(&length, held.data() + heldAt, sizeof length);
        char const* const body = reinterpret_cast<char const*>(held.data() + heldAt + sizeof length);
        heldAt += sizeof length + length;
        ++delivered;
        // The user may drop the connection here: the rest is then dropped, the bytes staying
        // where they are until the next message is held.
        notify->OnMessage(body, static_cast<int>(length));
    }
    if (delivered > 0 && !stream->end_batch())
        return; // the connection failed on that write: it is down and its report under way
    if (heldAt < held.size())
        return;
    if (!held.empty()) {
        held.clear();
        heldAt = 0;
        pacer->timerUnhook();
        HoldInput(false);
    }
    if (delivered == 0)
        paceCall.Deactivate();
}

void Service::DropHeld()
{
    heldAt = held.size();
    delivered = 0;
    pacer->timerUnhook();
    paceCall.Deactivate();
    HoldInput(false);
}

void Service::HoldInput(bool held)
{
    stream->pause_reading(held);
    tpkt->hold_input(held);
}

void Service::on_activated(Protocol*) {}

void Service::on_deactivated(Protocol*, Status)
{
    if (verbose)
        std::cerr << "control connection " << addr << " closed." << std::endl;
    state = State::Deactivating;
    DropHeld();
    disconnectCall.Activate();
}

void Service::OnDeactivateDPC()
{
    disconnectCall.Deactivate();
    state = State::Connecting;
    ImplOnDisconnect();
    // Last: the user may destroy the connection here.
    if (notify)
        notify->OnDisconnect();
}

void ServiceNet::Connected(Fd fd, INet4::Addr const& peer)
{
    if (GetState() == State::Deactivating)
        return;
    int const on = 1;
    if (::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 && IsVerbose())
        std::cerr << "fail set keepalive to control socket." << std::endl;
    if (::setsockopt(fd.lowlevel_fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0 && IsVerbose())
        std::cerr << "fail to turn off Nagle algorithm." << std::endl;
    peerAddr = peer;
    Service::Connected(std::move(fd), peer.GetString());
}

} // namespace Control
