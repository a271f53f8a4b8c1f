#include "server/slot_connect.h"

#include "server/slot.h"

#include <iostream>

namespace {

TdmSwitch* installedSwitch = nullptr;

TdmSwitch* Switch()
{
    if (!installedSwitch)
        std::cerr << "mux: no TDM switch" << std::endl;
    return installedSwitch;
}

// Takes the receiver off its source for good, with the release hooks of both sides.
void Separate(Slot& receiver)
{
    Slot* const former = receiver.GetSource();
    receiver.LogicalDisconnect();
    receiver.IOnInputRelease();
    if (former && former->GetReceivers().empty())
        former->IOnOutputRelease();
}

} // namespace

TdmSwitch* TdmSwitch::current()
{
    return installedSwitch;
}

void TdmSwitch::Install(TdmSwitch* tdmSwitch)
{
    installedSwitch = tdmSwitch;
}

bool MuxConnect(Slot& source, Slot& receiver)
{
    int const transmit = source.IGetTransmitChannel();
    int const receive = receiver.IGetReceiveChannel();
    TdmSwitch* const tdm = Switch();
    if (!tdm || !tdm->Connect(transmit, receive))
        return false;
    std::clog << "mux: slot " << source << " [" << transmit << "] -> " << receiver << " [" << receive << "]"
              << std::endl;
    return true;
}

bool MuxDisconnect(Slot& receiver)
{
    int const receive = receiver.IGetReceiveChannel();
    TdmSwitch* const tdm = Switch();
    if (!tdm || !tdm->Disconnect(receive))
        return false;
    std::clog << "mux: disconnect slot " << receiver << " [" << receive << "]" << std::endl;
    return true;
}

bool llConnect(Slot& source, Slot& receiver)
{
    if (source.GetConnectionPriority() > receiver.GetConnectionPriority())
        return source.IHwConnectTransmitter(receiver);
    return receiver.IHwConnectReceiver(source);
}

bool llDisconnect(Slot& receiver)
{
    Slot* const source = receiver.GetSource();
    if (!source)
        return false;
    if (receiver.GetConnectionPriority() > source->GetConnectionPriority())
        return receiver.IHwDisconnectReceiver(*source);
    return source->IHwDisconnectTransmitter(receiver);
}

bool Connect(Slot& source, Slot& receiver)
{
    if (receiver.GetSource() == &source)
        return true;
    // A slot cannot feed itself, and a slot on its way out takes no new links: it would be
    // left linked to a slot that is deleted later.
    if (&source == &receiver || source.is_releasing() || receiver.is_releasing())
        return false;

    if (source.GetReceivers().empty()) {
        if (!source.IOnOutputStream()) {
            std::cerr << "slot " << source << " don't have output stream to " << receiver << std::endl;
            return false;
        }
        source.OnChangeOutputStream(true);
    }

    Slot* const old = receiver.GetSource();
    if (old) {
        llDisconnect(receiver);
    } else {
        if (!receiver.IOnInputStream()) {
            std::cerr << "slot " << receiver << " don't have input stream from " << source << std::endl;
            return false;
        }
        receiver.OnChangeInputStream(true);
    }

    if (!llConnect(source, receiver)) {
        // The receiver must not stay linked to its old source without a path: put the old path
        // back, or let it go altogether.
        if (!old)
            receiver.IOnInputRelease();
        else if (!llConnect(*old, receiver))
            Separate(receiver);
        if (source.GetReceivers().empty())
            source.IOnOutputRelease();
        return false;
    }

    if (old) {
        receiver.LogicalDisconnect();
        if (old->GetReceivers().empty())
            old->IOnOutputRelease();
    }
    receiver.LogicalConnect(source);
    return true;
}

bool Disconnect(Slot& receiver)
{
    if (!receiver.GetSource())
        return true;
    bool const done = llDisconnect(receiver);
    Separate(receiver);
    return done;
}
