/*
 * Implements the echo slot and its factory. The slot reports both streams on as soon as it is
 * created and uses one switch channel in both directions. The factory is a function-local
 * singleton that scans when it is built, and the scan clears every bus mark, so INewSlot returns
 * null for every create and Query adds nothing.
 */
#include "slots/echo.h"

#include "server/param_range.h"

#include <iostream>

// ---------------------------------------------------------------- slot

void EchoSlot::IAfterCreate()
{
    OnChangeOutputStream(true);
    OnChangeInputStream(true);
}

bool EchoSlot::IBeforeDestroy()
{
    return true;
}

bool EchoSlot::IOnOutputStream()
{
    return true;
}

bool EchoSlot::IOnInputStream()
{
    return true;
}

int EchoSlot::IGetTransmitChannel()
{
    return channel;
}

int EchoSlot::IGetReceiveChannel()
{
    return channel;
}

char const* EchoSlot::GetName() const
{
    return "echo";
}

// ---------------------------------------------------------------- factory

EchoFactory* EchoFactory::instance()
{
    static EchoFactory factory;
    return &factory;
}

EchoFactory::EchoFactory()
{
    Scan();
}

char const* EchoFactory::GetName() const
{
    return "Echo";
}

void EchoFactory::Scan()
{
    busUsable.fill(false);
    std::clog << "Scanning echo channels ..." << std::endl;
}

Slot* EchoFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.echo_isSelected())
        return nullptr;
    LGCP::EchoParams::ConstRef const wanted = params.get_echo();
    // A negative bus becomes a large unsigned value here, and IsBusUsable rejects it through its
    // bus < buses test.
    unsigned const bus = static_cast<unsigned>(wanted.get_bus().getValue());
    if (!IsBusUsable(bus))
        return nullptr;
    // A channel past its bus would name a channel of the next bus, or of none.
    if (!param::inRange("echo channel", wanted.get_channel().getValue(), {0, channelsPerBus - 1}))
        return nullptr;
    unsigned const channel = static_cast<unsigned>(wanted.get_channel().getValue());
    // Example: bus 2, channel 5 gives switch channel 32 x 2 + 5 = 69. The cast above comes only
    // after the range check, so a negative channel never wraps.
    return new EchoSlot(channelsPerBus * bus + channel);
}

void EchoFactory::Query(LGCP::Resources& resources)
{
    for (unsigned bus = 0; bus < buses; ++bus)
        if (busUsable[bus])
            resources.ref_echoBus().push_back(ASN1::INTEGER(static_cast<int>(bus), &ASN1::INTEGER::theInfo));
}
