#ifndef INFRA_LISTENING_H
#define INFRA_LISTENING_H
// The steps the TCP and Unix-domain control listeners share, from binding the listening socket
// to the fate of each accepted peer, each with its diagnostic line; the figures and the test of
// an accept that found no room serve every listener of the server (the login relay's too).

#include "runtime/fd.h"

#include <sys/socket.h>

#include <string>

namespace Control {
namespace Listening {

constexpr unsigned rebindDelay = 5000; // ms between attempts to bind a taken address
constexpr int backlog = 1;
// ms the listening socket goes unpolled after accept found no descriptor or memory left: the
// peer stays pending and the socket readable, so polling it at once would only spin the loop.
constexpr unsigned acceptBackoff = 500;

// Whether accept failed for want of descriptors or kernel memory (errno value).
bool OutOfResources(int error);

enum class Opened {
    Listening,  // bound, listening and non-blocking
    BindFailed, // the address is taken or unusable: try again after rebindDelay
    Failed,     // listen or the non-blocking switch failed: the listener stops
};

// Binds s to the address, listens and makes s non-blocking; a failure's line, which names the
// address as `where` ("port 20001" or a socket's path), is written when verbose.
Opened Open(Fd& s, sockaddr const* address, socklen_t size, std::string const& where, bool verbose);

enum class Peer {
    Refused,  // another peer is being served
    Dropped,  // it could not be made non-blocking
    Admitted, // it goes to the connect step
};

// What becomes of a freshly accepted peer named `name`, with the line for it when verbose.
// The caller closes its own copy of the socket in every case.
Peer Take(Fd& accepted, bool serving, std::string const& name, bool verbose);

} // namespace Listening
} // namespace Control

#endif
