/*
 * Carries out the socket steps that the listeners share. Open binds, listens and makes the socket
 * non-blocking, and it reports a bind failure apart from the later failures so that only binding
 * is retried. Take decides the fate of each accepted peer.
 */
#include "infra/listening.h"

#include <cerrno>
#include <iostream>

namespace Control {
namespace Listening {

Opened Open(Fd& s, sockaddr const* address, socklen_t size, std::string const& where, bool verbose)
{
    // A taken address may be freed later, so this failure alone gets its own result and a
    // "waiting" line.
    if (::bind(s.lowlevel_fd(), address, size) != 0) {
        Errno const err;
        if (verbose)
            std::cerr << "can't bind to socket: \"" << err << "\"  waiting... (" << where << ')' << std::endl;
        return Opened::BindFailed;
    }
    if (::listen(s.lowlevel_fd(), backlog) != 0) {
        Errno const err;
        if (verbose)
            std::cerr << "can't listen socket: " << err << std::endl;
        return Opened::Failed;
    }
    if (!s.NonBlock()) {
        Errno const err;
        if (verbose)
            std::cerr << "can't set socket to non block mode: " << err << std::endl;
        return Opened::Failed;
    }
    return Opened::Listening;
}

bool OutOfResources(int error)
{
    // Only lack of descriptors or of kernel memory counts; every other errno value gives false.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

Peer Take(Fd& accepted, bool serving, std::string const& name, bool verbose)
{
    // One peer is served at a time: a newcomer is refused before anything is changed on its
    // socket.
    if (serving) {
        if (verbose)
            std::cerr << "refuse connection from " << name << std::endl;
        return Peer::Refused;
    }
    if (!accepted.NonBlock()) {
        Errno const err;
        if (verbose)
            std::cerr << "can't set socket to non block mode: " << err << std::endl;
        return Peer::Dropped;
    }
    if (verbose)
        std::cout << "new connection from " << name << std::endl;
    return Peer::Admitted;
}

} // namespace Listening
} // namespace Control
