#ifndef SLOTS_EXT_H
#define SLOTS_EXT_H
// Extension slots: passive endpoints on the shared TDM buses that the controller names by
// offset from the first shared-bus switch channel (8192), one to transmit on and one to
// receive on. The slot can be a source from its creation on; its receive side is switched on
// by the controller's activate and off by its deactivate, and only while it is on can the slot
// be connected as a receiver. The factory keeps no table: any number of extension slots may
// name the same channels.

#include "server/slot.h"
#include "server/slot_factory.h"

class ExtSlot : public Slot {
public:
    // Switch channels.
    ExtSlot(unsigned tx, unsigned rx) : txChannel(static_cast<int>(tx)), rxChannel(static_cast<int>(rx)) {}

    // Reports the output stream on.
    void IAfterCreate() override;
    // Switches the receive channel's output off; the slot goes at once.
    bool IBeforeDestroy() override;
    // Reports the input stream on and puts the idle byte on the receive channel. The
    // parameters are not read.
    bool IActivate(TERM::TermActivateParams::ConstRef params) override;
    // Reports the input stream off (which disconnects the source) and switches the receive
    // channel's output off.
    bool IDeactivate() override;
    bool IOnOutputStream() override;
    // Only while activated.
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

private:
    int const txChannel;
    int const rxChannel;
};

class ExtFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static ExtFactory* instance();

    char const* GetName() const override;
    // An extension slot for an `ext` create whose two offsets name shared-bus channels; null
    // for any other create.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Adds nothing to the report.
    void Query(LGCP::Resources& resources) override;

private:
    ExtFactory() = default;
};

#endif
