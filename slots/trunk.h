#ifndef SLOTS_TRUNK_H
#define SLOTS_TRUNK_H
// Trunk and BRI slots: one timeslot of an E1 trunk, or one channel of an ISDN BRI port. They
// are passive: they open nothing and only name the TDM switch channel of their timeslot (one
// number for both directions), so that the connect rules can join them to other slots, and
// tell a signalling slot that receives from them which trunk and timeslot it sits on.
//
// One factory per E1 trunk and per BRI port. Each takes only the creates of its own trunk or
// port and keeps at most one slot a timeslot: a second create for a taken timeslot destroys the
// older slot (two lines on the error stream) and the create succeeds.

#include "server/slot.h"
#include "server/slot_factory.h"

#include <array>

class TrunkSlot : public Slot {
public:
    // `channel`: the switch channel of the timeslot, 32 x trunk + timeslot.
    explicit TrunkSlot(int channel) : channel(channel) {}

    int GetTrunk() override;
    int GetTrunkTimeSlot() override;
    // Reports the output and then the input stream on.
    void IAfterCreate() override;
    // Gives the timeslot back to the factory; the slot goes at once.
    bool IBeforeDestroy() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // The timeslot within the trunk.
    virtual int GetTimeSlot();

protected:
    int const channel;
};

// A BRI channel: channel 4 x port + channel, the same numbers as E1 trunk 0.
class TrunkBRISlot : public virtual TrunkSlot {
public:
    explicit TrunkBRISlot(int channel) : TrunkSlot(channel) {}

    int GetTrunk() override;
    int GetTrunkTimeSlot() override;
    int GetTimeSlot() override;
    char const* GetName() const override;
};

class TrunkFactory : public SlotFactory {
public:
    static constexpr unsigned timeslots = 32;

    TrunkFactory(unsigned trunk, unsigned baseChannel);

    char const* GetName() const override;
    // A slot for a `trunk` create of this factory's trunk, or null.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Adds nothing to the report.
    void Query(LGCP::Resources& resources) override;

    // Frees the timeslot the slot holds (when it still holds it).
    virtual void ReleaseTrunkSlot(TrunkSlot* slot);

    // The slot holding a timeslot, or null.
    TrunkSlot* SlotAt(unsigned timeslot) const { return timeslot < timeslots ? slots[timeslot] : nullptr; }

protected:
    // Destroys the slot holding `timeslot`, if any, and puts a new one there.
    Slot* Take(unsigned timeslot, TrunkSlot* slot);

    std::array<TrunkSlot*, timeslots> slots{}; // not owned: the slot table owns them
    unsigned trunk;
    unsigned baseChannel;
};

class TrunkBRIFactory : public virtual TrunkFactory {
public:
    static constexpr unsigned channels = 4;

    TrunkBRIFactory(unsigned port, unsigned baseChannel);

    char const* GetName() const override;
    // A slot for a `trunk_bri` create of this factory's port, or null.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
};

// The board's twelve trunk factories, built in this order: E1 trunks 0 to 3 (switch channels
// from 32 x trunk), then BRI ports 0 to 7 (from 4 x port). The program holds one as a global,
// so that they are built during static initialisation and, each linked in at the head of the
// chain, come last in it, behind every factory main() creates.
struct TrunkFactories {
    TrunkFactory e1[4]{{0, 0}, {1, 32}, {2, 64}, {3, 96}};
    TrunkBRIFactory bri[8]{{0, 0}, {1, 4}, {2, 8}, {3, 12}, {4, 16}, {5, 20}, {6, 24}, {7, 28}};
};

#endif
