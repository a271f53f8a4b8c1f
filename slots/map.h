#ifndef SLOTS_MAP_H
#define SLOTS_MAP_H
// Map slots: passive endpoints on the shared TDM buses (16 buses of 128 channels, switch
// channels 8192..10239). A map slot names up to two bus channels, one it transmits on and one
// it receives on, so that the connect rules can join a bus channel to any other slot.
//
// The factory keeps one owner per bus channel, whichever the direction: a new map slot that
// needs a channel another map slot holds destroys that slot (two lines on the error stream)
// and takes the channel; a map create is never refused. When a map slot goes, the switch
// output of its receive channel is switched off.

#include "hardware/hw_mux.h"
#include "server/slot.h"
#include "server/slot_factory.h"

#include <array>

// The switch channel of a bus channel: 8192 + 128 x bus + channel.
int GetMapTimeSlot(LGCP::SharedChannel::ConstRef channel);

class MapSlot : public Slot {
public:
    // Switch channels; -1 for a direction the create did not name.
    MapSlot(int txChannel, int rxChannel) : txChannel(txChannel), rxChannel(rxChannel) {}

    bool IsTxExists() const { return txChannel >= 0; }
    bool IsRxExists() const { return rxChannel >= 0; }
    // The channels as indexes into the factory's table (switch channel - HwMux::busFirst).
    int GetTxLogChannel() const;
    int GetRxLogChannel() const;

    // Reports the input stream on (when it receives), then the output stream (when it
    // transmits).
    void IAfterCreate() override;
    // Gives its channels back to the factory; the slot goes at once.
    bool IBeforeDestroy() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

private:
    int const txChannel;
    int const rxChannel;
};

class MapFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static MapFactory* instance();

    char const* GetName() const override;
    // A map slot for a `map` create, holding its channels; null for any other create.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Adds nothing to the report.
    void Query(LGCP::Resources& resources) override;

    // Enters the slot as the holder of its channels, destroying whatever other map slot held
    // one of them.
    void AllocateMapSlot(MapSlot* slot);
    // Frees the slot's channels and switches off its receive channel's output.
    void ReleaseMapSlot(MapSlot* slot);

    // The map slot holding a bus channel (by log channel), or null.
    MapSlot* OwnerAt(int logChannel) const;

private:
    MapFactory();
    // Destroys the slot holding `logChannel` unless it is `slot` itself, then enters `slot`.
    void Take(int logChannel, MapSlot* slot);

    std::array<MapSlot*, HwMux::busOutputs> owners{}; // not owned: the slot table owns them
};

#endif
