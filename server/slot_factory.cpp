#include "server/slot_factory.h"

#include "server/slot.h"

SlotFactory* firstFactory = nullptr;

SlotFactory::SlotFactory() : next(firstFactory)
{
    firstFactory = this;
}

SlotFactory::~SlotFactory()
{
    // The slot table has deleted every slot by now; a slot still listed only forgets us.
    for (Slot* slot : slots)
        slot->inFactory = false;
}

void SlotFactory::SelfSignal(LGCP::Signal::ConstRef) {}

Slot* SlotFactory::NewSlot(LGCP::CreateParams::ConstRef params)
{
    Slot* const slot = INewSlot(params);
    if (!slot)
        return nullptr;
    slot->factory = this;
    slot->factoryPos = slots.insert(slots.end(), slot);
    slot->inFactory = true;
    return slot;
}

void SlotFactory::Remove(Slot* slot)
{
    if (!slot->inFactory || slot->factory != this)
        return;
    slots.erase(slot->factoryPos);
    slot->inFactory = false;
}
