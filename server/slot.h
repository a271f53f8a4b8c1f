#ifndef SERVER_SLOT_H
#define SERVER_SLOT_H
// A slot: one endpoint the controller creates by number (a trunk channel, an RTP session, a
// mixer port, ...). The base keeps what the framework needs of every slot: its number, its
// source and receivers, its factory, its two stream flags and whether its teardown has begun.
// Slot types plug into the slot commands, the connect rules and the factory chain through the
// virtual hooks; they never answer commands, they report through signals that always carry
// their own number.
//
// The slot table owns every slot it stores and alone deletes it; a slot is never deleted while
// it is linked to another one.

#include "server/slot_events.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"
#include "messages/ROZURO.h"
#include "messages/TERM.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

class SlotFactory;
class Slots;

class Slot {
public:
    // The number of a slot not stored yet.
    static constexpr std::uint32_t unassigned = 0xFFFFFFFFu;

    Slot() = default;
    Slot(Slot const&) = delete;
    Slot& operator=(Slot const&) = delete;
    // Unlinks whatever is still linked (without hooks); the slot table has done it properly
    // before it deletes a slot.
    virtual ~Slot();

    // ---- hooks, with their defaults

    virtual int GetTrunk();          // -1
    virtual int GetTrunkTimeSlot();  // -1
    virtual void OnTrunkStatus(unsigned trunk, ACP::TrunkState::NamedNumber const& state);
    // Runs once, after the create command was answered with success; the first point at which
    // the slot may report.
    virtual void IAfterCreate();
    // Teardown request. True: delete now. False: the slot finishes later and then calls
    // on_release(). It may also call on_release() from in here: that counts as true.
    virtual bool IBeforeDestroy();
    // False is answered `unsupported`.
    virtual bool IActivate(TERM::TermActivateParams::ConstRef params);
    virtual bool IDeactivate();
    virtual bool IUserData(std::vector<char> const& octets);
    virtual bool Ioctl(LGCP::IoctlParams::ConstRef params);
    // The side with the higher priority does the hardware work of a connection.
    virtual int GetConnectionPriority(); // 0
    // Hardware connect and disconnect; the defaults switch the TDM path (MuxConnect,
    // MuxDisconnect).
    virtual bool IHwConnectTransmitter(Slot& receiver);
    virtual bool IHwConnectReceiver(Slot& source);
    virtual bool IHwDisconnectTransmitter(Slot& receiver);
    virtual bool IHwDisconnectReceiver(Slot& source);
    // May the slot start transmitting (asked at its first receiver) or receiving (asked when it
    // gets a source while it has none)? Both false by default.
    virtual bool IOnOutputStream();
    virtual bool IOnInputStream();
    // The slot lost its last receiver, or its source (also when a connect that would have given
    // it one failed).
    virtual void IOnOutputRelease();
    virtual void IOnInputRelease();
    // TDM switch channels; -1 = none.
    virtual int IGetTransmitChannel();
    virtual int IGetReceiveChannel();
    virtual char const* GetName() const = 0;

    // ---- the framework's members

    unsigned GetId() const { return id; }
    SlotFactory* GetSlotFactory() { return factory; }
    int GetReceiveChannel() { return IGetReceiveChannel(); }
    int GetTransmitChannel() { return IGetTransmitChannel(); }
    bool GetInputStream() const { return inputActive; }
    bool is_releasing() const { return releasing; }
    // The slot this one receives from (null for none), and the slots receiving from it in
    // ascending address order.
    Slot* GetSource() const { return source; }
    std::set<Slot*> const& GetReceivers() const { return receivers; }

    // "07:rtp"; "na:rtp" before the slot has a number; "i2000:rtp" for a number out of range.
    void Put(std::ostream& os) const;

    // Sends the signal with this slot's number.
    void SendSignal(LGCP::Signal::ConstRef signal);
    // From inside a command's hook: answers that command with the error instead of what the
    // hook's result would give (a success after it does not go out).
    void RefuseCommand(LGCP::ErrorCause::NamedNumber cause);
    // Switch a stream on or off, with its `receiver`/`transmitter` report; switching off
    // disconnects first (from the source, or every receiver).
    void OnChangeInputStream(bool on);
    void OnChangeOutputStream(bool on);
    // A deferred teardown has finished. Without a destroy under way nothing happens; otherwise
    // the slot is deleted: the caller must not touch it afterwards.
    void on_release();
    // Teardown step of the slot table: true when the slot may be deleted now.
    bool BeforeDestroy();
    // The logical layer only: `source` and its receivers.
    void LogicalConnect(Slot& source);
    void LogicalDisconnect();

    // ---- reports: one signal each

    void OnTonecEvent(LGCP::TonecEvent::ConstRef event);
    void OnNumber(std::string const& number);
    void OnModem(TERM::ModemProceeding::ConstRef proceeding);
    void OnModem(TERM::ModemInformation::ConstRef information);
    void OnActivated();
    void OnDeactivated();
    void OnAbort(int code);
    void OnUserData(std::vector<char> const& octets);
    void OnIoctlResponse(LGCP::IoctlResponse::ConstRef response);
    void OnRtpRadioEvent(TERM::RtpRadioRequest::ConstRef request);
    void OnVADEvent(LGCP::VADEvent::ConstRef event);
    void OnProtoVornEvent(ROZURO::ProtoVornPackets::ConstRef packets);
    void OnSDEvent(LGCP::SDEvent::ConstRef event);
    void OnRtpEvent(LGCP::RtpEvent::ConstRef event);

    // ---- driver events turned into reports

    void processTonecEvent(Hardware::TonecParams const& params);
    void processToneGenEvent();
    void processToneFltEvent(dsproc_tone_event const* event);
    void processVADEvent(Hardware::DSProcVADEvent const& event);
    void processSDEvent(Hardware::DSProcSDEvent const& event);
    void processBSSEvent(dsproc_bss_event const* event);
    void processFlagsEvent(dsproc_flags_event const* event);
    void processRtpEvent(rtp_event const& event);

private:
    friend class Slots;
    friend class SlotFactory;

    std::uint32_t id = unassigned;
    std::set<Slot*> receivers; // not owned
    Slot* source = nullptr;    // not owned
    SlotFactory* factory = nullptr;
    bool inputActive = false;
    bool outputActive = false;
    bool releasing = false;
    // The sequence number of a destroy whose answer waits for on_release().
    std::optional<int> delayedSeq;

    // Where the slot sits in its factory's list and in the slot table's list, so that leaving
    // either takes constant time.
    std::list<Slot*>::iterator factoryPos;
    bool inFactory = false;
    std::list<Slot*>::iterator tablePos;
    std::list<Slot*>* storedIn = nullptr; // the table's list of live or of set-aside slots
    // on_release() called while the slot table tears the slot down (its disconnects, its
    // IBeforeDestroy(), its deletion): the teardown finishes the job.
    bool inBeforeDestroy = false;
    bool releasedEarly = false;
};

std::ostream& operator<<(std::ostream& os, Slot const& slot);

#endif
