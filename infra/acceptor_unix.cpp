/*
 * Listens on one Unix-domain path and passes each accepted socket through the base's admission;
 * activation checks the path and creates the socket before binding.
 */
#include "infra/acceptor_unix.h"

#include <sys/socket.h>
#include <sys/un.h>

namespace Control {

AcceptorUnix::AcceptorUnix() : AcceptorUnix(std::string()) {}

AcceptorUnix::AcceptorUnix(std::string const& path) : AcceptorBase("AcceptorUnix::OnSocketEvent"), path(path) {}

bool AcceptorUnix::ImplActivate()
{
    if (!UsablePath(path, "can't listen on domain socket"))
        return false;
    if (!CreateSocket(AF_UNIX, 0))
        return false;
    BindSocket();
    return true;
}

void AcceptorUnix::BindSocket()
{
    RemoveStaleSocket(path);
    sockaddr_un const address = Address(path);
    Listen(reinterpret_cast<sockaddr const*>(&address), sizeof address, path);
}

int AcceptorUnix::AcceptOne()
{
    sockaddr_un from{};
    socklen_t size = sizeof from;
    Fd accepted(::accept(listening.lowlevel_fd(), reinterpret_cast<sockaddr*>(&from), &size));
    if (!accepted.is_valid())
        return Errno().value();
    std::string const name = PeerName(from, size);
    // Only an admitted peer is connected and then handed to ImplConnected; a refused peer still
    // returns 0, and only a failed accept returns its errno.
    if (Admit(accepted, name)) {
        Connected(accepted, name);
        ImplConnected(accepted);
    }
    return 0;
}

} // namespace Control
