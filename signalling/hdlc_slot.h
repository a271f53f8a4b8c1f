#ifndef SIGNALLING_HDLC_SLOT_H
#define SIGNALLING_HDLC_SLOT_H

// HdlcSlot: relays HDLC frames ("packages") between the controller and one HDLC channel of the
// multichannel controller. The controller's packages arrive in an hdlcPackages ioctl; each gets
// a 3-octet header (the slot's 16-bit address, then this end's package counter in bits 8-6 and
// the counter last received in bits 3-1) and is queued for the channel. Received frames with
// the slot's address are collected and sent back as one hdlcPackages ioctl signal: at once,
// unless the frame asks for more to follow (the top bit of its second body octet), which holds
// the batch open for 100 ms. The channel is joined to the TDM channel of the slot it is
// connected with, both ways, until that connection ends or the channel fails; its counters go
// to the controller every 3000 ms.
//
// A package the full queue cannot take is dropped, counted and logged once until the queue
// takes one again, and its ioctl is answered with an error. The queue holds at most 120
// packages of its own, outside the packet budget of the link engines.
//
// HdlcSlotFactory makes these slots for the create alternative hdlcParams; it is the newest
// factory, asked first for every create.

#include "hardware/hdlc.h"
#include "runtime/timer.h"
#include "server/slot.h"
#include "server/slot_factory.h"
#include "signalling/frame_queue.h"
#include "signalling/line_paths.h"
#include "signalling/packet_budget.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

class HdlcSlot : public Slot, public HDLC::Notify {
public:
    static constexpr unsigned txQueueSize = 120;
    static constexpr unsigned flushMs = 100;

    static TimerSpec<HdlcSlot> const TUpdatespec;

    explicit HdlcSlot(LGCP::HdlcParams::ConstRef params);
    ~HdlcSlot() override;

    // "HdlcSlot[<trunk>/*]: ".
    void PutHeader(std::ostream& os) const;

    // For the tests.
    HDLC const& hdlc() const { return *channel; }
    unsigned queued() const { return txQueue.count(); }
    // Packages lost: refused by the full queue, or with no packet buffer to build them in.
    std::uint32_t dropped() const { return txQueue.refused() + poolDrops; }

private:
    // Slot.
    char const* GetName() const override;
    int GetConnectionPriority() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    bool IHwConnectTransmitter(Slot& receiver) override;
    bool IHwConnectReceiver(Slot& source) override;
    bool IHwDisconnectTransmitter(Slot& receiver) override;
    bool IHwDisconnectReceiver(Slot& source) override;
    bool IActivate(TERM::TermActivateParams::ConstRef params) override;
    bool IDeactivate() override;
    bool Ioctl(LGCP::IoctlParams::ConstRef params) override;
    void OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state) override;

    // HDLC::Notify.
    void on_hdlc_receive(Packet& frame) override;
    void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
    void on_hdlc_ready() override;

    // Joins the channel to the TDM channel and opens it when there is one.
    void SetupChannel(std::int32_t tdm);
    void ActivateChannel();
    // The connection has ended: the channel closes and leaves the line.
    void CloseChannel();
    // False when the queue refused the package (it is dropped).
    bool transmitPacket(Packet& frame);
    void enqResponce(Packet& frame);
    void flushResponce();
    void OnUpdateTimer();
    bool tracing() const;

    std::unique_ptr<HDLC> channel;
    LinePaths paths;
    LGCP::IoctlResponse batch;
    std::int32_t trunk;
    TimerSpec<HdlcSlot>::SpecTimer<&HdlcSlot::TUpdatespec> statisticsTimer;
    Timer flushTimer;
    // The queue's own budget: the relay's packages are bounded by its ring (and the pool's
    // reserve), never by the budget the link engines share, so neither can starve the other.
    PacketBudget txBudget{txQueueSize};
    FrameQueue<txQueueSize> txQueue{txBudget};
    std::uint16_t address;
    std::uint8_t txCounter = 0;
    std::uint8_t rxCounter = 0;
    std::uint32_t poolDrops = 0;
};

class HdlcSlotFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static HdlcSlotFactory* instance();

    char const* GetName() const override;
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    void Query(LGCP::Resources& resources) override;
    // trunkStatus goes to every slot made here (which ignores it).
    void SelfSignal(LGCP::Signal::ConstRef signal) override;

private:
    HdlcSlotFactory() = default;
};

#endif
