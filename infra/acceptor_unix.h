#ifndef INFRA_ACCEPTOR_UNIX_H
#define INFRA_ACCEPTOR_UNIX_H
// A Unix-domain control connection that listens on one path and serves one peer at a time,
// closing further peers at once. A socket file left at the path is replaced; a path that cannot
// be bound is retried every 5000 ms. A peer is named by its own path, empty for most clients.

#include "infra/service_unix.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <string>

namespace Control {

class AcceptorUnix : public ServiceUnix {
public:
    // No path: activation fails.
    AcceptorUnix();
    explicit AcceptorUnix(std::string const& path);

protected:
    // Creates and binds the listening socket; false when the path is unusable or the socket
    // cannot be created.
    bool ImplActivate() override;
    // Stops listening; the socket file stays. A served peer stays attached until the next peer
    // replaces it.
    void ImplDeactivate() override;
    void ImplOnDisconnect() override;
    // A further peer was refused while one is served.
    virtual void ImplRefuseConnection();
    // A peer was accepted and handed to the connect step; fd is a copy of its socket.
    virtual void ImplConnected(Fd fd);

private:
    void BindSocket();
    void OnTimeout(Timer*);
    void OnSocketEvent(int fd, short revents);

    std::string path;
    Fd listening;
    Timer rebindTimer;
    Event listenEvent;
};

} // namespace Control

#endif
