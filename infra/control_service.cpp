#include "infra/control_service.h"

#include "runtime/packet.h"
#include "runtime/profile.h"
#include "runtime/strm_protocol.h"
#include "runtime/tpkt_protocol.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>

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

Service::Service() : Service(true) {}

Service::Service(bool verbose) : verbose(verbose)
{
    stream = static_cast<StrmProtocol*>(add_protocol_tail(new StrmProtocol));
    add_protocol_tail(new Tpkt_protocol);
    disconnectCall.Bind<Service>(this, &Service::OnDeactivateDPC);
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
    Packet p;
    prepare_head(p);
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
    // Read where it lies: the frame may still sit in the buffer the socket was read into.
    notify->OnMessage(reinterpret_cast<char const*>(p.bytes()), static_cast<int>(p.length()));
}

void Service::on_activated(Protocol*) {}

void Service::on_deactivated(Protocol*, Status)
{
    if (verbose)
        std::cerr << "control connection " << addr << " closed." << std::endl;
    state = State::Deactivating;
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
