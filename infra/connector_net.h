#ifndef INFRA_CONNECTOR_NET_H
#define INFRA_CONNECTOR_NET_H
// A TCP control connection to one IPv4 address and port: non-blocking attempts, eight one second
// apart after activation, then every 20, 15 or 12 seconds by cause; 10 seconds after a loss it
// connects again. It stops on its own only when a local socket call fails or has no target.

#include "infra/connector_base.h"
#include "infra/control_service.h"
#include "runtime/inet_addr.h"

#include <string>

namespace Control {

class ConnectorNet : public ConnectorBase<ServiceNet> {
public:
    // Waits after a failed attempt once the quick retries are used up, by cause (ms).
    static constexpr unsigned refusedDelay = 20000; // connect failed at once
    static constexpr unsigned failedDelay = 15000;  // the pending connect reported POLLERR or POLLHUP
    static constexpr unsigned errorDelay = 12000;   // the pending connect ended with a socket error

    // No target: activation fails.
    ConnectorNet();
    // "a.b.c.d:port"; without a port, port 0. A text whose address part is not a dotted quad
    // leaves the connector without a target.
    explicit ConnectorNet(std::string const& address);
    ConnectorNet(std::string const& host, unsigned short port);

protected:
    // Restores the quick retries and makes the first attempt; false without a valid target.
    bool ImplActivate() override;

private:
    // The port, then the host text read as an IPv4 address; false when it is not one.
    bool Target(INet4::Addr& target) const;
    void TryConnect() override;
    void OnSocketEvent(int fd, short revents) override;

    unsigned short port = 0;
    std::string host;
};

} // namespace Control

#endif
