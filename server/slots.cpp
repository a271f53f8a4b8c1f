/*
 * Runs the slot table: it turns the controller's commands into calls on the slots and the connect
 * rules, answers each one, and owns every slot from Store to its deletion. A command with a slot
 * number goes to OnSlotCommand; one without is taken only when it is a query. Slots sit in the
 * fixed table by number and in the list `slots` in creation order; a slot whose release is
 * deferred stays there, marked releasing, until its on_release or until the controller link is
 * lost. Deletion here goes only through int_destroy, which first drops the slot's links, its
 * factory entry and its table entry.
 */
#include "server/slots.h"

#include "server/slot.h"
#include "server/slot_connect.h"
#include "server/slot_factory.h"

#include "runtime/multiplexer.h"

#include <cerrno>
#include <ctime>
#include <iostream>
#include <sstream>

namespace {

// The whole process waits: nothing else may run while released slots finish.
void Sleep(unsigned ms)
{
    // Example: 2500 ms gives 2 s and 500000000 ns.
    timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // On an interrupt nanosleep stores the rest of the wait in `wait`, so the loop sleeps out only
    // that rest; any other error ends the wait early.
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// The pause OnDisconnect takes; setPauseFunction may swap it, and null brings Sleep back.
Slots::PauseFunction pauseFunction = &Sleep;

// A receiver kept its old path when its slot, or the slot it heard, was released.
void ReportDisconnectFailed(Slot& receiver)
{
    TdmSwitch* const tdm = TdmSwitch::current();
    // Without an installed switch the failure is not reported at all.
    if (!tdm)
        return;
    std::ostringstream name;
    // The slot's name as log lines print it, such as "07:rtp".
    name << receiver;
    tdm->ReleaseDisconnectFailed(name.str(), receiver.GetReceiveChannel());
}

} // namespace

Slots* Slots::instance()
{
    // One table for the process, built on first use.
    static Slots table;
    return &table;
}

void Slots::setPauseFunction(PauseFunction pause)
{
    pauseFunction = pause ? pause : &Sleep;
}

void Slots::OnConnect() {}

bool Slots::OnCommand(LGCP::Command::ConstRef command)
{
    return IsSlotPresent() ? OnSlotCommand(command) : OnBaseCommand(command);
}

bool Slots::OnBaseCommand(LGCP::Command::ConstRef command)
{
    // Query is the only base command taken; any other gives false.
    if (!command.query_isSelected())
        return false;
    CmdQuery();
    return true;
}

bool Slots::OnSlotCommand(LGCP::Command::ConstRef command)
{
    int const number = GetSlot();
    // A number outside the table is not taken (false) rather than answered with an error.
    if (number < 0 || static_cast<unsigned>(number) >= tableSize)
        return false;
    unsigned const n = static_cast<unsigned>(number);
    // The entry may be null; each Cmd function answers slotNotExists itself, while connect and
    // create work from the number.
    Slot* const slot = table[n];
    if (command.connect_isSelected())
        CmdConnect(n, command.get_connect().getValue());
    else if (command.disconnect_isSelected())
        CmdDisconnect(slot);
    else if (command.create_isSelected())
        CmdCreate(n, command.get_create());
    else if (command.destroy_isSelected())
        CmdDestroy(slot);
    else if (command.activate_isSelected())
        CmdActivate(slot, command.get_activate());
    else if (command.deactivate_isSelected())
        CmdDeactivate(slot);
    else if (command.userData_isSelected())
        CmdUserData(slot, command.get_userData());
    else if (command.ioctl_isSelected())
        CmdIoctl(slot, command.get_ioctl());
    else
        return false;
    return true;
}

void Slots::OnSignal(LGCP::Signal::ConstRef signal)
{
    // Only trunk status signals reach the factories, each one in the chain, newest first.
    if (!signal.trunkStatus_isSelected())
        return;
    for (SlotFactory* factory = firstFactory; factory; factory = factory->GetNext())
        factory->SelfSignal(signal);
}

// ---------------------------------------------------------------- commands

void Slots::Answer(bool done)
{
    if (done)
        Success();
    else
        Error(LGCP::ErrorCause::unsupported);
}

void Slots::CmdQuery()
{
    // The success answer goes out before the resource report.
    Success();
    UpdateHardwareResources();
}

void Slots::CmdCreate(unsigned n, LGCP::CreateParams::ConstRef params)
{
    if (Slot* const old = table[n]) {
        // A slot still releasing keeps its number: the create is refused rather than starting a
        // second teardown.
        if (old->releasing) {
            Error(LGCP::ErrorCause::destroyInProgress);
            return;
        }
        std::clog << "slots: create replaces " << *old << std::endl;
        // A replaced slot whose release is deferred still holds the number, so the create fails
        // with slotIdBusy; no delayed answer is kept for it, and its later on_release deletes it.
        if (!Destroy(old)) {
            Error(LGCP::ErrorCause::slotIdBusy);
            return;
        }
    }
    Slot* slot = nullptr;
    // Factories are asked newest first and the first to build a slot wins; a factory returns null
    // for parameters not its own.
    for (SlotFactory* factory = firstFactory; factory && !slot; factory = factory->GetNext())
        slot = factory->NewSlot(params);
    if (!slot) {
        Error(LGCP::ErrorCause::insufficientResources);
        return;
    }
    // Store, Success and IAfterCreate in this order: the slot has its number before anything is
    // sent, and its first report follows the create's answer.
    Store(n, slot);
    Success();
    slot->IAfterCreate();
}

void Slots::CmdDestroy(Slot* slot)
{
    if (!slot) {
        Error(LGCP::ErrorCause::slotNotExists);
    } else if (slot->releasing) {
        Error(LGCP::ErrorCause::destroyInProgress);
    } else if (Destroy(slot)) {
        Success();
    } else {
        // A deferred teardown leaves the command unanswered; its sequence number is kept in the
        // slot, and Slots::on_release answers it when the slot finishes.
        slot->delayedSeq = delayResponse();
    }
}

void Slots::CmdConnect(unsigned n, unsigned peer)
{
    // n was checked by OnSlotCommand; the peer is checked here and is the receiver, so slot n
    // transmits to slot peer.
    if (peer >= tableSize) {
        Error(LGCP::ErrorCause::invalidSlot);
        return;
    }
    Slot* const source = table[n];
    Slot* const receiver = table[peer];
    if (!source || !receiver)
        Error(LGCP::ErrorCause::slotNotExists);
    else if (source->releasing || receiver->releasing)
        Error(LGCP::ErrorCause::destroyInProgress);
    else if (source == receiver || !Connect(*source, *receiver))
        Error(LGCP::ErrorCause::connectFail);
    else
        Success();
}

void Slots::CmdDisconnect(Slot* slot)
{
    // A slot without a source is answered with success, since Disconnect returns true then.
    if (!slot)
        Error(LGCP::ErrorCause::slotNotExists);
    else if (Disconnect(*slot))
        Success();
    else
        Error(LGCP::ErrorCause::disconnectFail);
}

void Slots::CmdActivate(Slot* slot, TERM::TermActivateParams::ConstRef params)
{
    if (!slot)
        Error(LGCP::ErrorCause::slotNotExists);
    else
        Answer(slot->IActivate(params));
}

void Slots::CmdDeactivate(Slot* slot)
{
    if (!slot)
        Error(LGCP::ErrorCause::slotNotExists);
    else
        Answer(slot->IDeactivate());
}

void Slots::CmdUserData(Slot* slot, std::vector<char> const& octets)
{
    if (!slot)
        Error(LGCP::ErrorCause::slotNotExists);
    else
        Answer(slot->IUserData(octets));
}

void Slots::CmdIoctl(Slot* slot, LGCP::IoctlParams::ConstRef params)
{
    if (!slot)
        Error(LGCP::ErrorCause::slotNotExists);
    else
        Answer(slot->Ioctl(params));
}

// ---------------------------------------------------------------- the table

void Slots::Store(unsigned n, Slot* slot)
{
    slot->id = n;
    // The slot keeps its list position, so Unlink erases it in constant time.
    slot->tablePos = slots.insert(slots.end(), slot);
    slot->storedIn = &slots;
    table[n] = slot;
}

void Slots::Unlink(Slot* slot)
{
    // A slot never stored, or already unlinked, is left alone, so Unlink may run twice.
    if (!slot->storedIn)
        return;
    slot->storedIn->erase(slot->tablePos);
    slot->storedIn = nullptr;
    // The table entry is cleared only while it still holds this slot.
    if (slot->id < tableSize && table[slot->id] == slot)
        table[slot->id] = nullptr;
}

bool Slots::Destroy(Slot* slot)
{
    // Once under way a teardown is not asked again.
    if (slot->releasing)
        return false;
    // Marked first, so that nothing the release hooks below do can link it again.
    slot->releasing = true;
    // A hook below may end the release (on_release()): the slot must not be deleted under this
    // teardown, which finishes the job itself.
    slot->inBeforeDestroy = true;

    // The slot's own input goes first, then every receiver; a failed hardware disconnect is
    // reported to the switch, but Disconnect still cuts the link logically, so the release goes
    // on.
    if (!Disconnect(*slot))
        ReportDisconnectFailed(*slot);
    // As in OnChangeOutputStream, the count bounds the loop at the receivers present at the start.
    for (size_t count = slot->receivers.size(); count > 0; --count) {
        if (slot->receivers.empty()) {
            std::cerr << "mux internal error: expected slots not exists." << std::endl;
            break;
        }
        Slot* const receiver = *slot->receivers.begin();
        if (!Disconnect(*receiver))
            ReportDisconnectFailed(*receiver);
    }
    if (!slot->receivers.empty())
        std::cerr << "mux internal error: unexpected slots exists." << std::endl;

    // BeforeDestroy sees inBeforeDestroy already set, keeps it through the hook, and also returns
    // true when on_release came during the disconnects above.
    bool const done = slot->BeforeDestroy();
    slot->inBeforeDestroy = false;
    // A deferred slot stays in the table and the list, releasing and unlinked, until it calls
    // on_release.
    if (!done)
        return false;
    int_destroy(slot);
    return true;
}

void Slots::on_release(Slot* slot)
{
    // The delayed answer uses the slot's number, so it goes out before deletion; only a destroy
    // command leaves a sequence number.
    if (slot->delayedSeq)
        delayedSuccess(slot->id, static_cast<unsigned>(*slot->delayedSeq));
    int_destroy(slot);
}

void Slots::int_destroy(Slot* slot)
{
    // Its hooks below may end a release under way: this deletes it, once.
    slot->inBeforeDestroy = true;
    // Never delete a slot that another one still points at.
    if (slot->source)
        Disconnect(*slot);
    // Each Disconnect takes the first receiver off the set, so the set shrinks each round and is
    // empty before delete.
    while (!slot->receivers.empty())
        Disconnect(**slot->receivers.begin());
    if (slot->inFactory && slot->factory)
        slot->factory->Remove(slot);
    // The slot leaves its list and its table number before it is deleted.
    Unlink(slot);
    delete slot;
}

void Slots::UpdateHardwareResources()
{
    LGCP::Resources resources;
    // Every count starts at zero before the factories, newest first, write the fields they serve;
    // the report then goes out as a query signal.
    resources.set_rtp_g729(0);
    resources.set_rtp_g723(0);
    resources.set_rtp_g711(0);
    resources.set_rtp_g711mcc(0);
    resources.set_modem(0);
    resources.set_mux(true);
    resources.omit_drvVersion();
    resources.set_mcc_data(0);
    resources.set_mcc_bri(0);
    resources.set_mcc_trans(0);
    resources.set_echoBus();
    resources.set_t38_instances(0);
    resources.set_digital_modems(0);
    resources.set_lin16(0);
    resources.set_mixer();
    for (SlotFactory* factory = firstFactory; factory; factory = factory->GetNext())
        factory->Query(resources);
    LGCP::Signal signal;
    signal.select_query(resources);
    SendSignal(signal);
}

// ---------------------------------------------------------------- link loss

void Slots::OnDisconnect()
{
    // Each round takes the front slot out of `slots`, either by deleting it or by moving it to
    // setAside, so the loop ends.
    while (!slots.empty()) {
        Slot* const slot = slots.front();
        if (!slot->releasing && Destroy(slot))
            continue;
        // Releasing already, or its release is deferred: it waits out the pause. (A slot
        // whose release finishes before then leaves this list by itself.)
        if (slot->storedIn == &slots) {
            // splice moves the list node itself, so tablePos stays valid for the later Unlink.
            setAside.splice(setAside.end(), slots, slot->tablePos);
            slot->storedIn = &setAside;
        }
    }

    // The watchdog must not bite while the whole process waits.
    multiplexer.resetWD();
    // One pause covers all set-aside slots, however many there are.
    pauseFunction(releasePauseMs);
    multiplexer.resetWD();

    // Every set-aside slot is then deleted whether its release finished or not; int_destroy sends
    // no delayed destroy answer for it.
    while (!setAside.empty())
        int_destroy(setAside.front());
}
