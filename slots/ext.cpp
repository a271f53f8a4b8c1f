/*
 * Implements the extension slot and its factory. The factory turns the controller's two offsets
 * into switch channels by adding HwMux::busFirst. The slot drives the HwMux singleton on its
 * receive channel alone, as the controller activates, deactivates and destroys it; the transmit
 * channel is only reported.
 */
#include "slots/ext.h"

#include "hardware/hw_mux.h"

// ---------------------------------------------------------------- slot

void ExtSlot::IAfterCreate()
{
    OnChangeOutputStream(true);
}

bool ExtSlot::IBeforeDestroy()
{
    HwMux::instance()->Disable(rxChannel);
    return true;
}

bool ExtSlot::IActivate(TERM::TermActivateParams::ConstRef)
{
    OnChangeInputStream(true);
    HwMux::instance()->Disconnect(rxChannel);
    return true;
}

bool ExtSlot::IDeactivate()
{
    OnChangeInputStream(false);
    HwMux::instance()->Disable(rxChannel);
    return true;
}

bool ExtSlot::IOnOutputStream()
{
    return true;
}

bool ExtSlot::IOnInputStream()
{
    // This follows the input stream state that IActivate and IDeactivate report, so a receiver
    // connection is accepted only between those two calls.
    return GetInputStream();
}

int ExtSlot::IGetTransmitChannel()
{
    return txChannel;
}

int ExtSlot::IGetReceiveChannel()
{
    return rxChannel;
}

char const* ExtSlot::GetName() const
{
    return "bri";
}

// ---------------------------------------------------------------- factory

ExtFactory* ExtFactory::instance()
{
    static ExtFactory factory;
    return &factory;
}

char const* ExtFactory::GetName() const
{
    return "Ext";
}

Slot* ExtFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.ext_isSelected())
        return nullptr;
    LGCP::ExtParams::ConstRef const wanted = params.get_ext();
    int const tx = wanted.get_transmitter().getValue();
    int const rx = wanted.get_receiver().getValue();
    // An offset off the shared buses would switch some other device's channel (a trunk
    // timeslot, an HDLC or DSP channel) on the controller's behalf.
    if (tx < 0 || tx >= HwMux::busOutputs || rx < 0 || rx >= HwMux::busOutputs)
        return nullptr;
    // Example: offsets tx 0 and rx 3 give busFirst and busFirst + 3. The check above keeps both
    // sums below busFirst + busOutputs.
    return new ExtSlot(static_cast<unsigned>(tx + HwMux::busFirst), static_cast<unsigned>(rx + HwMux::busFirst));
}

void ExtFactory::Query(LGCP::Resources&) {}
