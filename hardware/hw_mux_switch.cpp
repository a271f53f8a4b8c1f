/*
 * Forwards each TdmSwitch call to HwMux::instance(), whose first use opens the switch device;
 * instance() gives one function-local object.
 */
#include "hardware/hw_mux_switch.h"

#include "hardware/hw_mux.h"

HwMuxSwitch* HwMuxSwitch::instance()
{
    static HwMuxSwitch tdmSwitch;
    return &tdmSwitch;
}

bool HwMuxSwitch::Connect(int src, int dst)
{
    return HwMux::instance()->Connect(src, dst);
}

bool HwMuxSwitch::Disconnect(int ch)
{
    return HwMux::instance()->Disconnect(ch);
}

void HwMuxSwitch::ReleaseDisconnectFailed(std::string const& receiver, int ch)
{
    HwMux::instance()->ReleaseDisconnectFailed(receiver, ch);
}
