#ifndef INFRA_ACCEPTOR_UNIX_H
#define INFRA_ACCEPTOR_UNIX_H
// A Unix-domain control connection that listens on one path and serves one peer at a time,
// closing further peers at once. A socket file left at the path is replaced; a path that cannot
// be bound is retried every 5000 ms, and stays when it stops listening. A peer is named by its
// own path, empty for most clients.

#include "infra/acceptor_base.h"
#include "infra/service_unix.h"

#include <string>

namespace Control {

class AcceptorUnix : public AcceptorBase<ServiceUnix> {
public:
    // No path: activation fails.
    AcceptorUnix();
    explicit AcceptorUnix(std::string const& path);

protected:
    // Creates and binds the listening socket; false when the path is unusable or the socket
    // cannot be created.
    bool ImplActivate() override;

private:
    void BindSocket() override;
    int AcceptOne() override;

    std::string path;
};

} // namespace Control

#endif
