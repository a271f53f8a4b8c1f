#ifndef SERVER_CTRL_SERVICE_H
#define SERVER_CTRL_SERVICE_H
// A controller service: bound once to the controller server, offered every command in bind
// order, told of every connect and link loss, and shown the signals of the other services.
// A service that takes a command answers it (or defers the answer) before OnCommand returns.

#include "messages/LGCP.h"

namespace CtrlSrv {

class Server;

class Service {
public:
    Service() = default;
    Service(Service const&) = delete;
    Service& operator=(Service const&) = delete;
    virtual ~Service() = default;

    virtual void OnConnect() = 0;
    virtual void OnDisconnect() = 0;
    // True when the service takes the command; false means it must not have answered.
    virtual bool OnCommand(LGCP::Command::ConstRef command) = 0;
    // A signal of another service, before it goes out.
    virtual void OnSignal(LGCP::Signal::ConstRef signal);

    // The answer operations act on the server's current command. Unbound, each writes an
    // error line and does nothing (GetSlot -1, IsSlotPresent false, delayResponse -1).
    void Success();
    void Error(LGCP::ErrorCause::NamedNumber cause);
    // Offered to every other bound service first, then sent.
    void SendSignal(LGCP::Signal::ConstRef signal);
    void SendSignal(unsigned slot, LGCP::Signal::ConstRef signal);
    int GetSlot();
    bool IsSlotPresent();
    // Marks the command answered later; the number to give delayedSuccess.
    int delayResponse();
    void delayedSuccess(unsigned slot, unsigned seq);
    // False, silently, when unbound or when the server has no link.
    bool CheckServerConnection(bool& connected);
    // False, with the error line, when unbound.
    bool CheckServer();

private:
    friend class Server;
    void Offer(LGCP::Signal::ConstRef signal);

    Server* server = nullptr; // set by Server::Bind; not owned
};

} // namespace CtrlSrv

#endif
