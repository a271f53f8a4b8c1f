/*
 * Builds map slots from `map` creates and records, in MapFactory's owners table, which map slot
 * holds each bus channel, indexed by switch channel minus HwMux::busFirst. INewSlot turns the
 * create's bus channels into switch channels, builds the slot and enters it through
 * AllocateMapSlot. Take destroys any other slot already in a needed entry. A slot being destroyed
 * calls ReleaseMapSlot from its IBeforeDestroy, which switches off its receive channel and clears
 * its entries.
 */
#include "slots/map.h"

#include "hardware/hw_mux.h"
#include "server/slots.h"

#include <iostream>

int GetMapTimeSlot(LGCP::SharedChannel::ConstRef channel)
{
    return HwMux::BusChannel(static_cast<int>(channel.get_bus().getValue()),
                             static_cast<int>(channel.get_channel().getValue()));
}

// ---------------------------------------------------------------- slot

int MapSlot::GetTxLogChannel() const
{
    // Only meaningful when IsTxExists: for an absent direction (-1) the result is negative.
    return txChannel - HwMux::busFirst;
}

int MapSlot::GetRxLogChannel() const
{
    return rxChannel - HwMux::busFirst;
}

void MapSlot::IAfterCreate()
{
    if (IsRxExists())
        OnChangeInputStream(true);
    if (IsTxExists())
        OnChangeOutputStream(true);
}

bool MapSlot::IBeforeDestroy()
{
    // The factory is reached through the slot's own factory pointer; a slot from another factory
    // releases nothing and is still let go.
    if (auto* const factory = dynamic_cast<MapFactory*>(GetSlotFactory()))
        factory->ReleaseMapSlot(this);
    return true;
}

bool MapSlot::IOnOutputStream()
{
    return IsTxExists();
}

bool MapSlot::IOnInputStream()
{
    return IsRxExists();
}

int MapSlot::IGetTransmitChannel()
{
    return txChannel;
}

int MapSlot::IGetReceiveChannel()
{
    return rxChannel;
}

char const* MapSlot::GetName() const
{
    return "map";
}

// ---------------------------------------------------------------- factory

MapFactory* MapFactory::instance()
{
    static MapFactory factory;
    return &factory;
}

MapFactory::MapFactory() = default;

char const* MapFactory::GetName() const
{
    return "Map";
}

Slot* MapFactory::INewSlot(LGCP::CreateParams::ConstRef params)
{
    if (!params.map_isSelected())
        return nullptr;
    LGCP::MapParams::ConstRef const wanted = params.get_map();
    // An absent direction stays -1, so IsTxExists or IsRxExists is false and the slot takes no
    // entry for it.
    int const tx = wanted.transmitter_isPresent() ? GetMapTimeSlot(wanted.get_transmitter()) : -1;
    int const rx = wanted.receiver_isPresent() ? GetMapTimeSlot(wanted.get_receiver()) : -1;
    auto* const slot = new MapSlot(tx, rx);
    // May destroy other map slots before this one is returned; a map create is never refused here.
    AllocateMapSlot(slot);
    return slot;
}

void MapFactory::Query(LGCP::Resources&) {}

MapSlot* MapFactory::OwnerAt(int logChannel) const
{
    // Out-of-range indexes, such as a -1 direction minus busFirst, give null rather than reading
    // past the table.
    return logChannel >= 0 && logChannel < HwMux::busOutputs ? owners[static_cast<unsigned>(logChannel)] : nullptr;
}

void MapFactory::Take(int logChannel, MapSlot* slot)
{
    // A reference into the table: the destroy below clears this entry through ReleaseMapSlot, and
    // the store that follows then enters the new slot.
    MapSlot*& entry = owners[static_cast<unsigned>(logChannel)];
    // A slot that transmits and receives on one channel finds itself there on its second
    // direction: that is no clash.
    if (entry && entry != slot) {
        MapSlot* const old = entry;
        std::cerr << "map-slot: two slots require the same ipc-slot, remove old." << std::endl;
        std::cerr << "new slot " << *slot << " <-> old slot " << *old << std::endl;
        // Its teardown clears its entries (ReleaseMapSlot).
        Slots::instance()->Destroy(old);
    }
    entry = slot;
}

void MapFactory::AllocateMapSlot(MapSlot* slot)
{
    // Receive is entered before transmit, so on a shared channel the transmit Take finds this slot
    // already there.
    if (slot->IsRxExists())
        Take(slot->GetRxLogChannel(), slot);
    if (slot->IsTxExists())
        Take(slot->GetTxLogChannel(), slot);
}

void MapFactory::ReleaseMapSlot(MapSlot* slot)
{
    if (slot->IsRxExists()) {
        int const log = slot->GetRxLogChannel();
        std::clog << "map: disable map channel " << log << std::endl;
        // Switched off before the entry is cleared; a mismatch below is logged but the entry is
        // cleared anyway.
        HwMux::instance()->Disable(slot->IGetReceiveChannel());
        if (owners[static_cast<unsigned>(log)] != slot)
            std::cerr << "map-slot: internal error! MapFactory::ReleaseMapSlot() code 1" << std::endl;
        owners[static_cast<unsigned>(log)] = nullptr;
    }
    if (slot->IsTxExists()) {
        int const log = slot->GetTxLogChannel();
        // One channel both ways: the receive side above has freed it already.
        if (slot->IsRxExists() && log == slot->GetRxLogChannel())
            return;
        if (owners[static_cast<unsigned>(log)] != slot)
            std::cerr << "map-slot: internal error! MapFactory::ReleaseMapSlot() code 2" << std::endl;
        owners[static_cast<unsigned>(log)] = nullptr;
    }
}
