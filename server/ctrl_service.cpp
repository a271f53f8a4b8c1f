/*
 * Forwards a service's answer and signal calls to the server it is bound to; each first runs
 * CheckServer, which writes an error line and gives a neutral result when the service is unbound.
 */
#include "server/ctrl_service.h"

#include "server/ctrl_server.h"

#include <iostream>

namespace CtrlSrv {

// By default a service ignores the signals of other services.
void Service::OnSignal(LGCP::Signal::ConstRef) {}

bool Service::CheckServer()
{
    if (server)
        return true;
    std::cerr << "CtrlSrv::Service error! service not connected to server." << std::endl;
    return false;
}

void Service::Success()
{
    if (CheckServer())
        server->Success();
}

void Service::Error(LGCP::ErrorCause::NamedNumber cause)
{
    if (CheckServer())
        server->Error(cause);
}

void Service::Offer(LGCP::Signal::ConstRef signal)
{
    std::vector<Service*> const& services = server->Services();
    for (size_t i = 0; i < services.size(); ++i)
        if (services[i] != this)
            services[i]->OnSignal(signal);
}

void Service::SendSignal(LGCP::Signal::ConstRef signal)
{
    if (!CheckServer())
        return;
    // The other services see the signal before the server encodes and sends it.
    Offer(signal);
    server->SendSignal(signal);
}

void Service::SendSignal(unsigned slot, LGCP::Signal::ConstRef signal)
{
    if (!CheckServer())
        return;
    Offer(signal);
    server->SendSignal(slot, signal);
}

int Service::GetSlot()
{
    return CheckServer() ? server->GetSlot() : -1;
}

bool Service::IsSlotPresent()
{
    return CheckServer() && server->IsSlotPresent();
}

int Service::delayResponse()
{
    return CheckServer() ? server->delayResponse() : -1;
}

void Service::delayedSuccess(unsigned slot, unsigned seq)
{
    if (CheckServer())
        server->delayedSuccess(slot, seq);
}

bool Service::CheckServerConnection(bool& connected)
{
    // Unlike CheckServer, this writes no error line for an unbound service.
    return server && server->CheckServerConnection(connected);
}

} // namespace CtrlSrv
