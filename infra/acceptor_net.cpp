/*
 * A TCP acceptor listening on every IPv4 address of one port. AcceptorNetCheckConnection also
 * keeps a copy of the served peer's socket and, every checkPeriod, reads its TCP state and pending
 * error, disconnecting it when the connection is no longer established or has an error. A refused
 * second peer puts it into check mode with fast keepalive. In that mode, a congestion state other
 * than open, seen for stallChecks checks, drops the served peer so a new one can be taken.
 */
#include "infra/acceptor_net.h"

#include "runtime/inet_addr.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <string>

namespace Control {

namespace {

// The part of the kernel's TCP information record that is read; only its first two bytes,
// the TCP state and the congestion state, are used.
constexpr socklen_t tcpInfoSize = 92;
// Keeps the length passed to getsockopt within the local tcp_info buffer.
static_assert(tcpInfoSize <= sizeof(tcp_info), "the record holds what is asked for");

// The result of setsockopt is not checked; a failed option leaves the socket as it was.
void setOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

} // namespace

// ---------------------------------------------------------------- AcceptorNet

AcceptorNet::AcceptorNet() : AcceptorNet(0) {}

AcceptorNet::AcceptorNet(int port) : AcceptorNet(port, true) {}

// The port is narrowed to 16 bits, so 70000 would become 4464.
AcceptorNet::AcceptorNet(int port, bool verbose)
    : AcceptorBase("AcceptorNet::OnSocketEvent", verbose), port(static_cast<unsigned short>(port))
{
}

// SO_REUSEADDR is set before the bind so a port with connections lingering from an earlier run can
// be bound again. True is returned even when the bind is deferred to a retry.
bool AcceptorNet::ImplActivate()
{
    if (!CreateSocket(AF_INET, IPPROTO_TCP))
        return false;
    setOption(listening.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, 1);
    BindSocket();
    return true;
}

void AcceptorNet::BindSocket()
{
    INet4::Addr any; // INADDR_ANY
    any.port(port);
    Listen(any, any.size(), "port " + std::to_string(port));
}

int AcceptorNet::AcceptOne()
{
    INet4::Addr from;
    socklen_t size = from.size();
    // Errno is read directly after a failed accept, before anything else can change errno.
    Fd accepted(::accept(listening.lowlevel_fd(), from, &size));
    if (!accepted.is_valid())
        return Errno().value();
    if (Admit(accepted, from.GetString())) {
        Connected(accepted, from);
        ImplConnected(accepted);
    }
    // A refused or dropped peer still counts as taken, so the accept loop goes on to the next
    // pending one.
    return 0;
}

// ---------------------------------------------------------------- AcceptorNetCheckConnection

AcceptorNetCheckConnection::AcceptorNetCheckConnection() : AcceptorNet() {}

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port) : AcceptorNet(port) {}

AcceptorNetCheckConnection::AcceptorNetCheckConnection(int port, bool verbose)
    : AcceptorNet(port, verbose)
{
}

bool AcceptorNetCheckConnection::ImplActivate()
{
    bool const result = AcceptorNet::ImplActivate();
    // Starts the periodic check, which rearms its own timer from then on.
    CheckConnection();
    return result;
}

void AcceptorNetCheckConnection::ImplDeactivate()
{
    checkTimer.reset();
    // Stopping between a loss and its report cancels the report, and with it the disconnect
    // step that would close this copy: close it here, or the old peer never sees the close.
    if (GetState() == State::Deactivating)
        peer.close();
    AcceptorNet::ImplDeactivate();
}

void AcceptorNetCheckConnection::ImplConnected(Fd fd)
{
    // This copy is the handle that CheckConnection queries and that the disconnect step closes.
    peer = std::move(fd);
}

void AcceptorNetCheckConnection::ImplOnDisconnect()
{
    peer.close();
}

void AcceptorNetCheckConnection::ImplRefuseConnection()
{
    // Repeated refusals during check mode do not restart the stall count.
    if (checkMode)
        return;
    checkMode = true;
    stallCounter = stallChecks;
    SetupKeepAlive(true);
    if (IsVerbose())
        std::cerr << "CheckConnectionState CheckConnection" << std::endl;
}

void AcceptorNetCheckConnection::OnCheckConnectionTimeout(Timer*)
{
    CheckConnection();
}

void AcceptorNetCheckConnection::CheckConnection()
{
    if (GetState() == State::Connected) {
        bool drop = false;

        tcp_info info;
        std::memset(&info, 0, sizeof info);
        // Only tcpInfoSize bytes are requested; the memset leaves any field the kernel does not
        // fill at zero.
        socklen_t size = tcpInfoSize;
        if (::getsockopt(peer.lowlevel_fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
            if (info.tcpi_state != TCP_ESTABLISHED) {
                if (IsVerbose())
                    std::cerr << "connection from " << GetAddr()
                              << " closed: tcp socket change state." << std::endl;
                drop = true;
            }
            if (checkMode) {
                // Open: no retransmission pending.
                if (info.tcpi_ca_state == 0) {
                    checkMode = false;
                    SetupKeepAlive(false);
                    if (IsVerbose())
                        std::cerr << "CheckConnectionState Idle" << std::endl;
                } else {
                    // With stallChecks at 3, stalled checks take the count to 2, 1, then 0, and
                    // the third one drops the peer. A count already at or below zero drops the
                    // peer at the first stalled check.
                    if (stallCounter > 0)
                        --stallCounter;
                    if (stallCounter <= 0) {
                        if (IsVerbose())
                            std::cerr << "connection from " << GetAddr()
                                      << " closed: tcp socket change ca_state." << std::endl;
                        drop = true;
                    }
                }
            }
        }

        int pending = 0;
        size = sizeof pending;
        // SO_ERROR also clears the pending error it reports. If the query itself fails, that
        // counts as a lost connection.
        if (::getsockopt(peer.lowlevel_fd(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
            Errno const err;
            if (IsVerbose())
                std::cerr << "connection from " << GetAddr() << " closed: " << err << std::endl;
            drop = true;
        } else if (pending != 0) {
            if (IsVerbose())
                std::cerr << "connection from " << GetAddr() << " closed: " << std::strerror(pending)
                          << std::endl;
            drop = true;
        }

        if (drop) {
            // Keepalive is reset while the peer socket is still open, before Disconnect closes it.
            checkMode = false;
            SetupKeepAlive(false);
            Disconnect();
            if (IsVerbose())
                std::cerr << "CheckConnectionState Idle" << std::endl;
        }
    }
    // The timer is rearmed whatever the state, so checking goes on across disconnects until
    // ImplDeactivate resets it.
    checkTimer.set<AcceptorNetCheckConnection>(checkPeriod, &AcceptorNetCheckConnection::OnCheckConnectionTimeout,
                                               this);
}

void AcceptorNetCheckConnection::SetupKeepAlive(bool fast)
{
    int const fd = peer.lowlevel_fd();
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // In fast mode, probes start after 1 s of idle time and repeat every 1 s; after 3 unanswered
    // probes the connection fails, in about 4 s. The slow values match the usual Linux defaults.
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, fast ? 1 : 7200);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, fast ? 1 : 75);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, fast ? 3 : 9);
}

} // namespace Control
