#include "infra/acceptor_unix.h"

#include "infra/listening.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <iostream>

namespace Control {

AcceptorUnix::AcceptorUnix() : AcceptorUnix(std::string()) {}

AcceptorUnix::AcceptorUnix(std::string const& path) : path(path)
{
    listenEvent.Bind<AcceptorUnix>("AcceptorUnix::OnSocketEvent", &AcceptorUnix::OnSocketEvent, this);
}

bool AcceptorUnix::ImplActivate()
{
    if (!UsablePath(path, "can't listen on domain socket"))
        return false;
    int const s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    Errno const err;
    listening = Fd(s);
    if (!listening.is_valid()) {
        if (IsVerbose())
            std::cerr << "can't create socket:" << err << std::endl;
        return false;
    }
    BindSocket();
    return true;
}

void AcceptorUnix::BindSocket()
{
    RemoveStaleSocket(path);
    sockaddr_un const address = Address(path);
    switch (Listening::Open(listening, reinterpret_cast<sockaddr const*>(&address), sizeof address, IsVerbose())) {
    case Listening::Opened::Listening:
        listenEvent.Schedule(listening, POLLIN);
        break;
    case Listening::Opened::BindFailed:
        rebindTimer.set<AcceptorUnix>(Listening::rebindDelay, &AcceptorUnix::OnTimeout, this);
        break;
    case Listening::Opened::Failed:
        Deactivate();
        break;
    }
}

void AcceptorUnix::OnTimeout(Timer*)
{
    BindSocket();
}

void AcceptorUnix::OnSocketEvent(int, short revents)
{
    if (!(revents & POLLIN))
        return;
    // Every pending peer is taken; the user may stop the listener from OnConnect.
    while (listenEvent.IsActive()) {
        sockaddr_un from{};
        socklen_t size = sizeof from;
        Fd accepted(::accept(listening.lowlevel_fd(), reinterpret_cast<sockaddr*>(&from), &size));
        if (!accepted.is_valid())
            break;
        std::string const name = PeerName(from, size);
        switch (Listening::Take(accepted, GetState() == State::Connected, name, IsVerbose())) {
        case Listening::Peer::Refused:
            ImplRefuseConnection();
            break;
        case Listening::Peer::Dropped:
            break;
        case Listening::Peer::Admitted:
            Connected(accepted, name);
            ImplConnected(accepted);
            break;
        }
    }
}

void AcceptorUnix::ImplDeactivate()
{
    rebindTimer.reset();
    listenEvent.Release();
    listening.close();
}

void AcceptorUnix::ImplOnDisconnect() {}

void AcceptorUnix::ImplRefuseConnection() {}

void AcceptorUnix::ImplConnected(Fd) {}

} // namespace Control
