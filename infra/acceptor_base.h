#ifndef INFRA_ACCEPTOR_BASE_H
#define INFRA_ACCEPTOR_BASE_H
// Internal to infra: what the TCP and Unix-domain acceptors share on top of their service form:
// the listening socket, its rebind retries, taking every pending peer (with a pause while no
// descriptor or memory is left to take one), and stopping.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <sys/socket.h>

#include <string>
#include <utility>

namespace Control {

template <class Form>
class AcceptorBase : public Form {
protected:
    // eventName names the listening event in the loop's reports; args go to the service form.
    template <class... Args>
    explicit AcceptorBase(char const* eventName, Args&&... args) : Form(std::forward<Args>(args)...)
    {
        listenEvent.template Bind<AcceptorBase>(eventName, &AcceptorBase::OnSocketEvent, this);
    }

    // Stops listening. A served peer stays attached until the next peer replaces it.
    void ImplDeactivate() override;
    void ImplOnDisconnect() override;
    // A further peer was refused while one is served.
    virtual void ImplRefuseConnection();
    // A peer was accepted and handed to the connect step; fd is a copy of its socket.
    virtual void ImplConnected(Fd fd);

    // A fresh stream socket becomes the listening one; false, with its line when verbose, when
    // it cannot be created.
    bool CreateSocket(int domain, int protocol);
    // Binds and listens on the address, named `where` in its lines; a taken address is tried
    // again through BindSocket after Listening::rebindDelay (and its bind, when it comes, has a
    // line of its own), and any other failure stops the service.
    void Listen(sockaddr const* address, socklen_t size, std::string const& where);
    // Binds the listening socket to the acceptor's address, through Listen.
    virtual void BindSocket() = 0;
    // Accepts one pending peer and hands it to Admit; 0 when one was taken, otherwise the errno
    // of the failed accept (EAGAIN when none is pending).
    virtual int AcceptOne() = 0;
    // Refuses a peer while one is served (the refusal hook runs); true when the caller should
    // go on with the connect step and then ImplConnected.
    bool Admit(Fd& accepted, std::string const& name);

    Fd listening;

private:
    void OnTimeout(Timer*);
    void OnSocketEvent(int fd, short revents);
    // The listening socket stays open and attached, but unpolled until the backoff ends.
    void BackOff();
    void OnBackoffEnd(Timer*);

    Timer rebindTimer;
    Timer backoffTimer;
    Event listenEvent;
    // A bind of this activation has failed: the one that takes says so.
    bool waited = false;
};

} // namespace Control

#endif
