#ifndef SERVER_SLOTS_H
#define SERVER_SLOTS_H
// The slot table: the controller service that owns every slot by number (0..1023), handles the
// commands that address a slot and `query`, sends the resource report, hands trunk status to
// the factories and destroys every slot when the controller link is lost. Create, connect and
// destroy take constant time in the number of live slots.

#include "server/ctrl_service.h"

#include "messages/LGCP.h"
#include "messages/TERM.h"

#include <array>
#include <cstddef>
#include <list>
#include <vector>

class Slot;

class Slots : public CtrlSrv::Service {
public:
    static constexpr unsigned tableSize = 1024;
    // How long the link-loss teardown waits for slots whose release is pending.
    static constexpr unsigned releasePauseMs = 1000;

    static Slots* instance();

    void OnConnect() override;
    // Destroys every slot; slots whose release is still pending are deleted after a pause.
    void OnDisconnect() override;
    // A command with a slot number: the slot commands; without one: `query` only.
    bool OnCommand(LGCP::Command::ConstRef command) override;
    // `trunkStatus` goes to every factory, in chain order.
    void OnSignal(LGCP::Signal::ConstRef signal) override;

    // Tears a slot down: disconnects it on both sides, marks it releasing and asks it. True:
    // deleted now. False: it finishes later (on_release), or it was releasing already.
    bool Destroy(Slot* slot);
    // A deferred teardown has finished: answers the deferred destroy, if any, and deletes.
    void on_release(Slot* slot);
    // Removes the slot from the table and its factory and deletes it.
    void int_destroy(Slot* slot);
    // Collects the factories' resource report and sends it as the `query` signal.
    void UpdateHardwareResources();

    // The slot stored under number n (null for none or n out of range), and how many are stored.
    Slot* Find(unsigned n) const { return n < tableSize ? table[n] : nullptr; }
    std::size_t Count() const { return slots.size(); }

    // How the link-loss teardown pauses; tests put a clock of their own here. Null restores the
    // real sleep.
    using PauseFunction = void (*)(unsigned ms);
    static void setPauseFunction(PauseFunction pause);

private:
    Slots() = default;
    ~Slots() override = default;

    bool OnBaseCommand(LGCP::Command::ConstRef command);
    bool OnSlotCommand(LGCP::Command::ConstRef command);
    void CmdQuery();
    void CmdCreate(unsigned n, LGCP::CreateParams::ConstRef params);
    void CmdDestroy(Slot* slot);
    void CmdConnect(unsigned n, unsigned peer);
    void CmdDisconnect(Slot* slot);
    void CmdActivate(Slot* slot, TERM::TermActivateParams::ConstRef params);
    void CmdDeactivate(Slot* slot);
    void CmdUserData(Slot* slot, std::vector<char> const& octets);
    void CmdIoctl(Slot* slot, LGCP::IoctlParams::ConstRef params);

    void Answer(bool done);
    void Store(unsigned n, Slot* slot);
    void Unlink(Slot* slot);

    std::array<Slot*, tableSize> table{};
    std::list<Slot*> slots;     // every stored slot, in creation order
    std::list<Slot*> setAside;  // releasing slots waiting out the link-loss pause
};

#endif
