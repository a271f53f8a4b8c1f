#ifndef SIGNALLING_PSTN_SLOT_H
#define SIGNALLING_PSTN_SLOT_H

// PstnSlot: one signalling link of the public network on an HDLC channel of the board, joined
// to the trunk timeslot or BRI D channel of the slot it is connected with: an SS7 MTP level 2
// link, a Q.921 link on a primary-rate trunk (either side) or on the user side of a BRI port,
// or the network side of a BRI port (which the slot joins to the channel both ways itself).
// The switch paths of the channel's opening go with the connection that brought them.
// Layer 3 passes untouched: userData commands go down the link, with an error answer when the
// link drops one; what the link accepts comes back as userData signals. Activation and
// deactivation, the link counters every 3000 ms and the flow status go out as signals.
//
// A cas create builds a channel as for SS7 with no link on it: it opens on connection and
// reports its counters, and carries nothing: userData is taken and goes nowhere.
//
// An E1 trunk's loss of its normal state is a transport failure of the SS7 link created for
// that trunk; the status of a BRI port never is.
//
// PstnFactory builds these slots for the create alternative pstn and hands them trunk status.

#include "hardware/hdlc.h"
#include "runtime/timer.h"
#include "server/slot.h"
#include "server/slot_factory.h"
#include "signalling/lapd.h"
#include "signalling/line_paths.h"
#include "signalling/link_stack.h"

#include <cstdint>
#include <memory>

class PstnSlot : public Slot, public LinkStack, public ISDN::LAPD::Notify, public HDLC::Notify {
public:
    enum Kind { ss7 = 0, pri = 1, briUser = 2, briNetwork = 3 };

    static TimerSpec<PstnSlot> const TUpdatespec;

    explicit PstnSlot(LGCP::PstnParams::ConstRef params);
    ~PstnSlot() override;

    // A trunk status: an SS7 link on an E1 trunk whose status leaves normal is taken down (once
    // per change); nothing else acts on it.
    void OnLineStatus(unsigned trunk, ACP::TrunkType::NamedNumber const& type,
                      ACP::TrunkState::NamedNumber const& state);

    Protocol_name const& name() const override { return name_; }

    // For the tests.
    int kind() const { return kind_; }
    HDLC const& hdlc() const { return *channel; }

private:
    // Slot.
    bool IActivate(TERM::TermActivateParams::ConstRef params) override;
    bool IDeactivate() override;
    bool IUserData(std::vector<char> const& octets) override;
    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    int GetConnectionPriority() override;
    bool IHwConnectTransmitter(Slot& receiver) override;
    bool IHwConnectReceiver(Slot& source) override;
    bool IHwDisconnectTransmitter(Slot& receiver) override;
    bool IHwDisconnectReceiver(Slot& source) override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    char const* GetName() const override;

    // The stack.
    void on_activated(Protocol* layer) override;
    void on_deactivated(Protocol* layer, Status status) override;
    void on_message(Packet& p) override;

    // ISDN::LAPD::Notify.
    void OnLAPD_FlowStatusChange(ISDN::LAPD* link) override;

    // HDLC::Notify.
    void on_hdlc_receive(Packet& frame) override;
    void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
    void on_hdlc_ready() override;

    // Opens the channel afresh and starts the link; a channel that does not open is reported
    // deactivated at once.
    void iactivate();
    // A connection has ended: the paths to the line go and `brought`, the channel it gave, is
    // cleared.
    void LeaveLine(std::int32_t HDLC::Params::*brought);
    void OnUpdateTimer();
    void UpdateISDN_Statistics();
    void UpdateSS7_Statistics();

    std::unique_ptr<HDLC> channel;
    LinePaths paths;
    int kind_ = ss7;
    int trunk_index = 0;
    HDLC::Notify* link_notify = nullptr;
    int trunk_state = ACP::TrunkState::unknown;
    TimerSpec<PstnSlot>::SpecTimer<&PstnSlot::TUpdatespec> update_timer;
    Protocol_name_str name_{"PSTN"};
};

class PstnFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static PstnFactory* instance();

    char const* GetName() const override;
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    void Query(LGCP::Resources& resources) override;
    // trunkStatus goes to every slot made here.
    void SelfSignal(LGCP::Signal::ConstRef signal) override;

private:
    PstnFactory() = default;
};

#endif
