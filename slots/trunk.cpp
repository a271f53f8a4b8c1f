/*
 * Slots for E1 trunk timeslots and BRI channels, and the factories that hand them out. A slot's
 * whole state is its switch channel; the trunk, the timeslot and the transmit and receive channels
 * are all derived from it. Each factory keeps a table of the slots it created, indexed by
 * timeslot. Take fills a table entry, and a slot's IBeforeDestroy clears it again through
 * ReleaseTrunkSlot.
 */
#include "slots/trunk.h"

#include "server/slots.h"

#include <iostream>

// ---------------------------------------------------------------- slots

int TrunkSlot::GetTrunk()
{
    // Channel 70 gives trunk 70 >> 5 = 2.
    return static_cast<int>(static_cast<unsigned>(channel) >> 5);
}

int TrunkSlot::GetTimeSlot()
{
    // Channel 70 gives timeslot 70 & 31 = 6.
    return channel & 31;
}

int TrunkSlot::GetTrunkTimeSlot()
{
    return GetTimeSlot();
}

void TrunkSlot::IAfterCreate()
{
    // Nothing is opened. Both streams are reported on as soon as the slot exists.
    OnChangeOutputStream(true);
    OnChangeInputStream(true);
}

bool TrunkSlot::IBeforeDestroy()
{
    // Only a TrunkFactory gets the slot back. Under any other factory, or none, nothing is
    // released, and the slot still goes.
    if (auto* const factory = dynamic_cast<TrunkFactory*>(GetSlotFactory()))
        factory->ReleaseTrunkSlot(this);
    return true;
}

bool TrunkSlot::IOnOutputStream()
{
    // A stream request is always accepted, because the slot has nothing to start.
    return true;
}

bool TrunkSlot::IOnInputStream()
{
    return true;
}

int TrunkSlot::IGetTransmitChannel()
{
    return channel;
}

int TrunkSlot::IGetReceiveChannel()
{
    return channel;
}

char const* TrunkSlot::GetName() const
{
    return "trunk";
}

int TrunkBRISlot::GetTrunk()
{
    // Channel 13 gives port 13 >> 2 = 3.
    return static_cast<int>(static_cast<unsigned>(channel) >> 2);
}

int TrunkBRISlot::GetTimeSlot()
{
    // Channel 13 gives channel 13 & 3 = 1.
    return channel & 3;
}

int TrunkBRISlot::GetTrunkTimeSlot()
{
    return GetTimeSlot();
}

char const* TrunkBRISlot::GetName() const
{
    return "trunkBRI";
}

// ---------------------------------------------------------------- factories

TrunkFactory::TrunkFactory(unsigned trunk, unsigned baseChannel) : trunk(trunk), baseChannel(baseChannel) {}

char const* TrunkFactory::GetName() const
{
    return "Trunks";
}

Slot* TrunkFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.trunk_isSelected())
        return nullptr;
    LGCP::TrunkParams::ConstRef const wanted = params.get_trunk();
    unsigned const timeslot = wanted.get_timeslot().getValue();
    // A create for another trunk, or for a timeslot of 32 or more, gets null.
    if (wanted.get_trunk().getValue() != trunk || timeslot >= timeslots)
        return nullptr;
    // Trunk 2 has base 64, so timeslot 6 gets switch channel 70.
    return Take(timeslot, new TrunkSlot(static_cast<int>(baseChannel + timeslot)));
}

void TrunkFactory::Query(LGCP::Resources&) {}

Slot* TrunkFactory::Take(unsigned timeslot, TrunkSlot* slot)
{
    // The old slot is destroyed before the new one is stored. Its ReleaseTrunkSlot then finds
    // itself in the entry and clears it, and only after that does the assignment put the new slot
    // there.
    if (TrunkSlot* const old = slots[timeslot]) {
        std::cerr << "trunk-slot: two slots require the same timeslot, remove old." << std::endl;
        std::cerr << " old slot " << *old << std::endl;
        // Its teardown gives the timeslot back (IBeforeDestroy).
        Slots::instance()->Destroy(old);
    }
    slots[timeslot] = slot;
    return slot;
}

void TrunkFactory::ReleaseTrunkSlot(TrunkSlot* slot)
{
    // GetTimeSlot is virtual, so a BRI slot yields channel & 3, the same index its factory used in
    // Take.
    unsigned const timeslot = static_cast<unsigned>(slot->GetTimeSlot());
    // A slot that lost its timeslot to a newer one must not free the newer one's.
    if (timeslot < timeslots && slots[timeslot] == slot)
        slots[timeslot] = nullptr;
}

TrunkBRIFactory::TrunkBRIFactory(unsigned port, unsigned baseChannel) : TrunkFactory(port, baseChannel) {}

char const* TrunkBRIFactory::GetName() const
{
    return "TrunksBRI";
}

Slot* TrunkBRIFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.trunk_bri_isSelected())
        return nullptr;
    LGCP::TrunkParams::ConstRef const wanted = params.get_trunk_bri();
    unsigned const channel = wanted.get_timeslot().getValue();
    // Only channels 0 to 3 are taken; any other value gets null.
    if (wanted.get_trunk().getValue() != trunk || channel >= channels)
        return nullptr;
    // Port 3 has base 12, so channel 1 gets switch channel 13.
    return Take(channel, new TrunkBRISlot(static_cast<int>(baseChannel + channel)));
}
