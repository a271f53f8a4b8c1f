#ifndef INFRA_ACCEPTOR_NET_H
#define INFRA_ACCEPTOR_NET_H
// A TCP control connection that listens on one port of every local address and serves one peer
// at a time: further peers are accepted and closed at once. A port in use is retried every
// 5000 ms. The checking form also drops a served peer whose TCP connection is dead or stalled.

#include "infra/acceptor_base.h"
#include "infra/control_service.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

namespace Control {

class AcceptorNet : public AcceptorBase<ServiceNet> {
public:
    AcceptorNet();
    explicit AcceptorNet(int port);
    AcceptorNet(int port, bool verbose);

protected:
    // Creates and binds the listening socket; false only when it cannot be created.
    bool ImplActivate() override;

private:
    void BindSocket() override;
    int AcceptOne() override;

    unsigned short port;
};

// Checks the served peer's socket once a second: a TCP state other than ESTABLISHED or a
// pending socket error drops it. From the first refused peer on, the served one is under fast
// keepalive and dropped when two checks in a row find retransmissions pending.
class AcceptorNetCheckConnection : public AcceptorNet {
public:
    static constexpr unsigned checkPeriod = 1000; // ms
    static constexpr int stallChecks = 2;

    AcceptorNetCheckConnection();
    explicit AcceptorNetCheckConnection(int port);
    AcceptorNetCheckConnection(int port, bool verbose);

protected:
    bool ImplActivate() override;
    // Also closes the checker's copy when the connection is down and its report still pending.
    void ImplDeactivate() override;
    void ImplConnected(Fd fd) override;
    // Closes the checker's copy, so that no descriptor of the old socket stays open.
    void ImplOnDisconnect() override;
    void ImplRefuseConnection() override;

private:
    void CheckConnection();
    void OnCheckConnectionTimeout(Timer*);
    void SetupKeepAlive(bool fast);

    Timer checkTimer;
    Fd peer; // the checker's own copy of the served peer's socket
    bool checkMode = false;
    int stallCounter = 0;
};

} // namespace Control

#endif
