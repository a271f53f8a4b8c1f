/*
 * Connects to one IPv4 address and port with non-blocking TCP attempts: TryConnect opens a fresh
 * socket for each attempt, and an attempt still in progress is finished in OnSocketEvent, which
 * reads the socket's pending error. A success hands the socket to the TCP service form. A failure
 * waits by the schedule, with the slow delay chosen by where it failed. A failed local socket call
 * stops the connection.
 */
#include "infra/connector_net.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <iostream>

namespace Control {

ConnectorNet::ConnectorNet() : ConnectorBase("ConnectorNet::OnSocketEvent") {}

ConnectorNet::ConnectorNet(std::string const& address) : ConnectorNet()
{
    INet4::Addr parsed;
    // A rejected address part would otherwise leave 0.0.0.0, which connects to this host.
    if (parsed.Assign(address, nullptr))
        host = parsed.GetStrAddr();
    port = parsed.port();
}

ConnectorNet::ConnectorNet(std::string const& host, unsigned short port) : ConnectorNet()
{
    this->host = host;
    this->port = port;
}

bool ConnectorNet::Target(INet4::Addr& target) const
{
    target.port(port);
    return target.Assign(host, nullptr);
}

bool ConnectorNet::ImplActivate()
{
    INet4::Addr target;
    if (!Target(target)) {
        std::cerr << "can't connect to \"" << host << "\": not an IPv4 address" << std::endl;
        return false;
    }
    Start();
    return true;
}

void ConnectorNet::TryConnect()
{
    int const s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    Errno const createErr;
    attempt = Fd(s);
    if (!attempt.is_valid()) {
        std::cerr << "can't create socket:" << createErr << std::endl;
        Deactivate();
        return;
    }
    if (!attempt.NonBlock()) {
        Errno const err;
        std::cerr << "can't set socket to non block mode: " << err << std::endl;
        Deactivate();
        return;
    }
    INet4::Addr target;
    // The result is not checked here: host and port are set only by the constructors, and
    // activation already refused a host that does not parse.
    Target(target);
    if (::connect(attempt.lowlevel_fd(), target, target.size()) == 0) {
        std::clog << "already connected to " << target << std::endl;
        // The own copy is gone before the user hears of the connection.
        Connected(std::move(attempt), target);
        return;
    }
    // Read before anything else can change errno. EINPROGRESS means the connect goes on in the
    // background, and POLLOUT on the socket marks its end.
    Errno const err;
    if (err.value() == EINPROGRESS) {
        connectEvent.Schedule(attempt, POLLOUT);
        return;
    }
    std::cerr << "can't connect to " << target << " : " << err << std::endl;
    Retry(refusedDelay);
}

void ConnectorNet::OnSocketEvent(int, short revents)
{
    INet4::Addr target;
    Target(target);
    if (revents & (POLLERR | POLLHUP)) {
        std::cerr << "fail to connect to " << target << std::endl;
        connectEvent.Release();
        Retry(failedDelay);
        return;
    }
    // Neither an error nor writable: the event stays scheduled and the wait goes on.
    if (!(revents & POLLOUT))
        return;
    connectEvent.Release();
    int pending = 0;
    socklen_t size = sizeof pending;
    // Writable only means the connect finished. SO_ERROR tells whether it succeeded: 0 when
    // connected, otherwise the error number of the failure.
    if (::getsockopt(attempt.lowlevel_fd(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
        Errno const err;
        std::cerr << "getsockopt(SOL_SOCKET,SO_ERROR) fail: " << err << std::endl;
        Deactivate();
        return;
    }
    if (pending == 0) {
        std::cout << "connected to " << target << "." << std::endl;
        Connected(std::move(attempt), target);
        return;
    }
    std::cerr << "fail to connect to " << target << std::endl;
    Retry(errorDelay);
}

} // namespace Control
