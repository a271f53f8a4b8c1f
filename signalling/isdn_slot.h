#ifndef SIGNALLING_ISDN_SLOT_H
#define SIGNALLING_ISDN_SLOT_H

// ISDN and QSIG D-channel slots: a Q.921 link on a channel descriptor of the slot's own.
//
// IsdnSlot allocates an HDLC channel of the multichannel controller ("/dev/mcc/ctl") and is the
// link's channel: every frame read from the descriptor goes up into the link, every frame the
// link sends is one write. The controller joins the channel to a trunk or BRI D channel with
// the ordinary connect rules, using the TDM channel the slot reports for both directions.
// Layer 3 passes untouched as userData, with an error answer for a message the link drops; the
// link's state goes out as activated and deactivated signals. A BRI link on the network side
// runs the network side's engine, which hands terminals their TEI; every other kind runs the
// user-or-network Q.921 link.
//
// AtsQsigSlot is an IsdnSlot on the QSIG port's D channel ("/dev/dsp-data"), whose timeslot is
// its channel and link number; it adds and removes the port's B channels, each an AtsQsigBSlot.
//
// A descriptor that reads nothing, fails or hangs up is given up once, with one line: the slot
// stops watching it, reports itself deactivated and its link stops. It keeps the descriptor, so
// the driver frees the channel (and a QSIG port the B channels added through it) only when the
// slot is destroyed. With no packet buffer free, the frames wait in the driver (one line an
// episode) until one is.
//
// IsdnFactory makes all three from the create alternatives isdn, ats-qsig and ats-qsig-b. A
// channel whose TDM channel cannot be learnt is refused: no slot without one.

#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/input_pool_wait.h"
#include "server/slot.h"
#include "server/slot_factory.h"
#include "signalling/lapd.h"
#include "signalling/lapd_nt.h"
#include "signalling/link_stack.h"

#include <poll.h>

#include <cstdint>
#include <iosfwd>

class IsdnSlot : public Slot, public LinkStack, public ISDN::LAPD::Notify, public GenericHDLC {
public:
    // Takes its own duplicate of the channel's descriptor and the link, configured.
    IsdnSlot(Fd fd, int channel, ISDN::LAPD* link);
    IsdnSlot(Fd fd, int channel, ISDN::LAPD_NT* link);
    ~IsdnSlot() override;

    // Nothing: the ISDN slot's lines have no prefix.
    virtual void PutHeader(std::ostream& os) const;

    // Slot.
    bool IActivate(TERM::TermActivateParams::ConstRef params) override;
    bool IDeactivate() override;
    bool IUserData(std::vector<char> const& octets) override;
    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // GenericHDLC: one frame a write.
    bool hdlc_transmit(Packet& frame) override;
    bool is_open() const override;
    bool is_ready() const override;

    // ISDN::LAPD::Notify: flow status is not reported.
    void OnLAPD_FlowStatusChange(ISDN::LAPD* link) override;

    // For the tests.
    int tdmChannel() const { return channel; }
    int watchedFd() const { return event.lowlevel_fd(); }

protected:
    IsdnSlot(Fd fd, int channel, ISDN::LAPD* link, char const* eventName);

    // The stack.
    void on_activated(Protocol* layer) override;
    void on_deactivated(Protocol* layer, Status status) override;
    void on_message(Packet& p) override;

    void OnEvent(int fd, short revents);
    // Stops watching the descriptor for good (read failures would otherwise wake the loop on
    // every pass); the descriptor stays open until the slot goes.
    void ChannelLost(char const* why, int error);
    void UpdateISDN_Statistics();

    int const channel;
    // The channel, open while the slot lives; the event watches a duplicate of it.
    Fd device;
    Event event;
    bool ready = false;
    // Frames are read into pool packets: a short pool holds the reads back.
    InputPoolWait poolWait{event, POLLIN};

private:
    void Watch(Fd fd, char const* eventName);

    // The link's own release report after a lost channel repeats the one already sent.
    bool lossReported = false;
    unsigned releases = 0;
};

class AtsQsigSlot : public IsdnSlot {
public:
    AtsQsigSlot(Fd fd, int timeslot, ISDN::LAPD* link);

    // "ats-qsig: ".
    void PutHeader(std::ostream& os) const override;

    bool IBeforeDestroy() override;
    char const* GetName() const override;

    int GetTimeslot() const { return channel; }
    // A B-channel slot for B channel n (0..2); null, with a line, when the port refuses it.
    Slot* NewBChannel(unsigned n);
    void DestroyBChannel(unsigned n);

    // Tells this D-channel slot from a later one under the same slot number.
    std::uint64_t serial() const { return serial_; }

private:
    std::uint64_t serial_;
};

class AtsQsigBSlot : public Slot {
public:
    AtsQsigBSlot(unsigned signallingId, std::uint64_t signallingSerial, unsigned n, unsigned channel);

    // "ats-qsig-b: ".
    void PutHeader(std::ostream& os) const;

    // Removes the B channel on its D-channel slot, if that slot is still there.
    bool IBeforeDestroy() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    unsigned bChannel() const { return n; }

private:
    unsigned const signallingId;
    std::uint64_t const signallingSerial;
    unsigned const n;
    unsigned const channel;
};

class IsdnFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static IsdnFactory* instance();

    char const* GetName() const override;
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    void Query(LGCP::Resources& resources) override;

    // The slot with this number that this factory made, or null.
    Slot* FindSlot(unsigned id) const;

    // "mcc/isdn: ".
    void PutHeader(std::ostream& os) const;

private:
    IsdnFactory() = default;

    Slot* NewIsdnSlot(LGCP::IsdnParams::ConstRef params);
    Slot* NewAtsQsigSlot(LGCP::AtsQsigParams::ConstRef params);
    Slot* NewAtsQsigBSlot(LGCP::AtsQsigBParams::ConstRef params);
};

#endif
