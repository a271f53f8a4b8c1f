#ifndef INFRA_CONNECTOR_UNIX_H
#define INFRA_CONNECTOR_UNIX_H
// A Unix-domain control connection to one path, optionally from a path of its own. Failed
// attempts are retried eight times a second apart after activation, then every 20 or 15 s by
// cause; 10 s after a loss it connects again. Only a failing local socket call stops it.

#include "infra/connector_base.h"
#include "infra/service_unix.h"

#include <string>

namespace Control {

class ConnectorUnix : public ConnectorBase<ServiceUnix> {
public:
    // Waits after a failed attempt once the quick retries are used up, by cause (ms).
    static constexpr unsigned refusedDelay = 20000; // the connect call failed
    static constexpr unsigned failedDelay = 15000;  // the new connection reported POLLERR or POLLHUP

    // No server path: activation fails.
    ConnectorUnix();
    explicit ConnectorUnix(std::string const& path);
    // A non-empty local_path is the path the socket is bound to before each attempt.
    ConnectorUnix(std::string const& path, std::string const& local_path);

protected:
    // Restores the quick retries and makes the first attempt; false when a path is unusable.
    bool ImplActivate() override;

private:
    void TryConnect() override;
    void OnSocketEvent(int fd, short revents) override;

    std::string serverPath;
    std::string localPath;
};

} // namespace Control

#endif
