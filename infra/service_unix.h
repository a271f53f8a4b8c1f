#ifndef INFRA_SERVICE_UNIX_H
#define INFRA_SERVICE_UNIX_H
// The Unix-domain form of the control connection: a stream socket named by a file-system path.
// A path that does not fit a socket address is refused, never cut short; only socket files are
// ever removed to make room for a new socket.

#include "infra/control_service.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>

namespace Control {

class ServiceUnix : public Service {
public:
    // The longest usable path: the address field keeps a final zero byte.
    static constexpr size_t maxPath = sizeof(sockaddr_un::sun_path) - 1;

    ServiceUnix() = default;

protected:
    // The connect step sets no socket option; name becomes the peer text.
    using Service::Connected;

    // False, after the line "<what> '<path>': <why>" on the error stream, for an empty path or
    // one longer than maxPath.
    static bool UsablePath(std::string const& path, char const* what);
    // The socket address of a usable path (zeroed record, path and its final zero byte).
    static sockaddr_un Address(std::string const& path);
    // Removes a socket file left at path; any other kind of file, or none, stays as it is.
    static void RemoveStaleSocket(std::string const& path);
    // The path an accepted peer's address names; empty for a peer bound to no path.
    static std::string PeerName(sockaddr_un const& address, socklen_t size);
};

} // namespace Control

#endif
