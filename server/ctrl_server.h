#ifndef SERVER_CTRL_SERVER_H
#define SERVER_CTRL_SERVER_H
// The server's end of the one controller link: decodes each frame into an LGCP::Message,
// offers a command to the bound services in bind order and sees that every command gets an
// answer (unexpectedMsgType when nobody takes it, internal when the taker answers nothing).

#include "infra/control_service.h"
#include "messages/LGCP.h"

#include <iosfwd>
#include <memory>
#include <vector>

namespace CtrlSrv {

class Service;

class Server : public Control::Notify {
public:
    Server() = default;
    Server(Server const&) = delete;
    Server& operator=(Server const&) = delete;
    ~Server() override;

    // Appends the service to the bind order; it stays bound for good.
    void Bind(Service* service);
    // Deactivates, then takes the link, names it "server" and starts it.
    void Activate(std::unique_ptr<Control::Service> link);
    // Without a link nothing. Otherwise stops and deletes the link, and every service hears
    // OnDisconnect, whether or not a controller was connected.
    void Deactivate();

    void OnConnect() override;
    void OnDisconnect() override;
    void OnMessage(char const* data, int length) override;
    void OnMessage(LGCP::Message const& message);

    // Answer rules of the current command: a success only while nothing was answered, an
    // error unless an error went out already.
    void Success();
    void Error(LGCP::ErrorCause::NamedNumber cause);
    // No answer now; the number to answer with later: the last sequence number received.
    int delayResponse();
    void delayedSuccess(unsigned slot, unsigned seq);
    // Carries the current command's slot, if any.
    void SendSignal(LGCP::Signal::ConstRef signal);
    void SendSignal(unsigned slot, LGCP::Signal::ConstRef signal);

    int GetSlot() const { return slot; }
    bool IsSlotPresent() const { return slot != -1; }
    bool CheckServerConnection(bool& connected) const;
    // Drops the controller; OnDisconnect follows from the loop.
    void OnHeartbeatTimeout();

    std::vector<Service*> const& Services() const { return services; }
    void PutHeader(std::ostream& os) const;

private:
    enum ResponseState { Unanswered = 0, Answered = 1, ErrorSent = 2 };

    void AssignSeq(LGCP::Message& message) const;
    void AssignSlot(LGCP::Message& message) const;
    void SendMsg(LGCP::Message& message);

    std::vector<Service*> services;       // bind order; not owned
    std::unique_ptr<Control::Service> link;
    bool seqPresent = false;
    int seq = 0;                          // the last one received
    int slot = -1;                        // of the command being handled
    int responseState = Unanswered;
    std::vector<char> encoded;            // the PER bytes of the last answer or signal
    // Signals made while no controller was connected to take them, since the last connect.
    unsigned long droppedSignals = 0;
};

} // namespace CtrlSrv

extern CtrlSrv::Server ctrlServer;

#endif
