// The login-request relay: placeholders until the relay itself lands. The listener does not
// open, records are neither routed nor sent, and an activation is refused.

#include "slots/modem.h"

void ModemFactory::Init() {}

void ModemFactory::OnSocketEvent(int, short) {}

void ModemFactory::OnAuthSocketDisconnect(AuthClient*) {}

void ModemFactory::SendAuth(attr*) {}

void ModemFactory::OnAuth(attr*) {}

void ModemSlot::OnAuth(attr*) {}

void ModemSlot::OnAuthRequest(voauth const*) {}

void ModemSlot::OnAcctInformation(voacct const*) {}

bool ModemSlot::IActivate(TERM::TermActivateParams::ConstRef)
{
    return false;
}
