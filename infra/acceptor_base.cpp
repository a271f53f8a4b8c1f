/*
 * Shared listening logic for the TCP and Unix-domain acceptors. Listen binds the socket and then
 * does one of three things: it starts polling, it retries the bind on a timer, or it deactivates
 * the service. Each readable event accepts peers until none is pending, the listener is stopped,
 * or resources run out, in which case polling pauses for a backoff.
 */
#include "infra/acceptor_base.h"

#include "infra/control_service.h"
#include "infra/listening.h"
#include "infra/service_unix.h"

#include <poll.h>

#include <iostream>

namespace Control {

template <class Form>
bool AcceptorBase<Form>::CreateSocket(int domain, int protocol)
{
    int const s = ::socket(domain, SOCK_STREAM, protocol);
    // Captured straight after socket(), before the assignment or the log line can overwrite errno.
    Errno const err;
    listening = Fd(s);
    if (!listening.is_valid()) {
        if (this->IsVerbose())
            std::cerr << "can't create socket:" << err << std::endl;
        return false;
    }
    return true;
}

template <class Form>
void AcceptorBase<Form>::Listen(sockaddr const* address, socklen_t size, std::string const& where)
{
    switch (Listening::Open(listening, address, size, where, this->IsVerbose())) {
    case Listening::Opened::Listening:
        // After "waiting..." lines, whoever reads the log learns that the wait is over.
        if (waited && this->IsVerbose())
            std::cerr << "bound to " << where << " after waiting" << std::endl;
        waited = false;
        listenEvent.Schedule(listening, POLLIN);
        break;
    case Listening::Opened::BindFailed:
        waited = true;
        // OnTimeout only calls the form's BindSocket, which comes back through Listen, so a taken
        // address is retried once per rebindDelay until it binds or fails another way.
        rebindTimer.template set<AcceptorBase>(Listening::rebindDelay, &AcceptorBase::OnTimeout, this);
        break;
    case Listening::Opened::Failed:
        this->Deactivate();
        break;
    }
}

template <class Form>
void AcceptorBase<Form>::OnTimeout(Timer*)
{
    BindSocket();
}

template <class Form>
void AcceptorBase<Form>::OnSocketEvent(int, short revents)
{
    if (!(revents & POLLIN))
        return;
    // Every pending peer is taken; the user may stop the listener from OnConnect.
    while (listenEvent.IsActive()) {
        // EAGAIN ends the loop quietly. When descriptors or memory run out, polling pauses
        // instead: the unaccepted peer keeps the socket readable, so every poll would fail the
        // same accept again.
        int const error = AcceptOne();
        if (error == 0)
            continue;
        if (Listening::OutOfResources(error))
            BackOff();
        break;
    }
}

template <class Form>
void AcceptorBase<Form>::BackOff()
{
    // Nothing else to poll for on a listening socket; the served peer has events of its own.
    listenEvent.SetEvents(0);
    backoffTimer.template set<AcceptorBase>(Listening::acceptBackoff, &AcceptorBase::OnBackoffEnd, this);
}

template <class Form>
void AcceptorBase<Form>::OnBackoffEnd(Timer*)
{
    listenEvent.SetEvents(POLLIN);
}

template <class Form>
bool AcceptorBase<Form>::Admit(Fd& accepted, std::string const& name)
{
    bool const serving = this->GetState() == Service::State::Connected;
    switch (Listening::Take(accepted, serving, name, this->IsVerbose())) {
    case Listening::Peer::Refused:
        ImplRefuseConnection();
        return false;
    case Listening::Peer::Dropped:
        return false;
    case Listening::Peer::Admitted:
        return true;
    }
    // Reached only for a value outside the three handled outcomes; the peer is then treated as not
    // admitted.
    return false;
}

template <class Form>
void AcceptorBase<Form>::ImplDeactivate()
{
    // Both timers go before the socket closes, so no rebind or backoff end acts on a closed
    // descriptor. Clearing waited keeps the next activation's first bind from claiming it waited.
    rebindTimer.reset();
    backoffTimer.reset();
    listenEvent.Release();
    listening.close();
    waited = false;
}

template <class Form>
void AcceptorBase<Form>::ImplOnDisconnect()
{
}

template <class Form>
void AcceptorBase<Form>::ImplRefuseConnection()
{
}

template <class Form>
void AcceptorBase<Form>::ImplConnected(Fd)
{
}

// The template's members are defined only in this file, so these two forms are the only ones that
// link.
template class AcceptorBase<ServiceNet>;
template class AcceptorBase<ServiceUnix>;

} // namespace Control
