#ifndef SLOTS_ECHO_H
#define SLOTS_ECHO_H
// Echo slots: one channel of an echo bus (32 channels a bus), used in both directions. The
// factory takes a create only for a bus it has marked usable. Its scan clears every mark and
// nothing on this board sets one, so every echo create is refused and the resource report lists
// no echo bus.

#include "server/slot.h"
#include "server/slot_factory.h"

#include <array>

class EchoSlot : public Slot {
public:
    // The switch channel: 32 x bus + channel.
    explicit EchoSlot(unsigned channel) : channel(static_cast<int>(channel)) {}

    // Reports the output and then the input stream on.
    void IAfterCreate() override;
    // Nothing to give back; the slot goes at once.
    bool IBeforeDestroy() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

private:
    int const channel;
};

class EchoFactory : public SlotFactory {
public:
    static constexpr unsigned buses = 16;
    static constexpr unsigned channelsPerBus = 32;

    // The program's factory, built (scanning, and linked into the chain) on the first call.
    static EchoFactory* instance();

    char const* GetName() const override;
    // An echo slot for an `echo` create on a usable bus; null for any other create.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Lists the usable buses in the report's `echoBus`, in increasing order.
    void Query(LGCP::Resources& resources) override;

    // Clears every bus mark.
    void Scan();

    bool IsBusUsable(unsigned bus) const { return bus < buses && busUsable[bus]; }

private:
    EchoFactory();

    std::array<bool, buses> busUsable{};
};

#endif
