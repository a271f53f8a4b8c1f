/*
 * Activate and Deactivate call the multiplexer only when the flag changes, so repeated calls are
 * harmless, and destroying a Dpc deactivates it first.
 */
#include "runtime/dpc.h"

#include "runtime/multiplexer.h"

Dpc::~Dpc()
{
    Deactivate();
}

void Dpc::Activate()
{
    if (!activated)
        multiplexer.attach(this);
    activated = true;
}

void Dpc::Deactivate()
{
    if (activated)
        multiplexer.dettach(this);
    activated = false;
}

void Dpc::Invoke()
{
    if (handler)
        handler->Invoke();
}

void Dpc::Bind(DpcHandler* h)
{
    handler.reset(h);
}
