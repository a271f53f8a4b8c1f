#ifndef SERVER_SLOT_FACTORY_H
#define SERVER_SLOT_FACTORY_H
// A slot factory: decides from the create parameters whether a create is its own, builds the
// slot, reports its free resources and may watch the trunk status. Constructing a factory links
// it at the head of the one global chain (`firstFactory`), which the slot table walks newest
// first; factories live until the process exits and never leave the chain.

#include "messages/LGCP.h"

#include <list>

class Slot;

class SlotFactory {
public:
    SlotFactory();
    SlotFactory(SlotFactory const&) = delete;
    SlotFactory& operator=(SlotFactory const&) = delete;
    virtual ~SlotFactory();

    // The factory's short name; the framework never asks for it.
    virtual char const* GetName() const = 0;
    // A new slot for these parameters, or null when they are not this factory's (or it cannot
    // serve them), as a rule without a log line. A factory that owns a fixed resource may
    // destroy an older slot holding it, through Slots::Destroy, before it returns.
    virtual Slot* INewSlot(LGCP::CreateParams::ConstRef params) = 0;
    // Writes this factory's fields of the resource report.
    virtual void Query(LGCP::Resources& resources) = 0;
    // Sees every `trunkStatus` signal; does nothing by default.
    virtual void SelfSignal(LGCP::Signal::ConstRef signal);

    // INewSlot, and for a slot: records this factory in it and appends it to `slots`.
    Slot* NewSlot(LGCP::CreateParams::ConstRef params);
    // Takes the slot out of `slots` (nothing when it is not there).
    void Remove(Slot* slot);

    // The factory built before this one: the rest of the chain.
    SlotFactory* GetNext() const { return next; }

protected:
    // The live slots this factory made, in creation order; not owned.
    std::list<Slot*> slots;

private:
    SlotFactory* next;
};

// The head of the chain: the most recently constructed factory; null before any exists.
extern SlotFactory* firstFactory;

#endif
