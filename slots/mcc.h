#ifndef SLOTS_MCC_H
#define SLOTS_MCC_H
// MCC slots: one raw channel of the board's multichannel HDLC controller ("/dev/mcc/ctl", one
// channel a descriptor). Every frame the channel receives goes to the controller untouched as a
// `userData` signal; every `userData` command is written to the channel as one frame. The
// channel's TDM switch channel is the slot's transmit and receive channel.
//
// MccFactory builds them from `mcc` creates and reports the driver's channel counts per kind.
//
// A channel whose driver answers a read with nothing (0 bytes), fails it, or reports an error or
// hang-up without data would wake the loop on every pass: the slot logs it once, stops watching
// the channel and reports itself dead (`abort` 0). It keeps the channel's descriptor, so the
// driver frees the channel, which the slot still reports as its TDM channel, only when the
// controller destroys the slot.

#include "server/slot.h"
#include "server/slot_factory.h"

#include "runtime/event.h"
#include "runtime/fd.h"

#include <cstddef>
#include <iosfwd>
#include <vector>

class MccSlot : public Slot {
public:
    // The most bytes one read takes; the driver cuts a longer frame.
    static constexpr std::size_t readSize = 1024;

    // Takes the descriptor the channel was allocated on, asks it for the channel's TDM switch
    // channel (kept unchecked, negative when the request failed) and watches it for frames.
    explicit MccSlot(Fd device);
    ~MccSlot() override;

    // Writes the octets to the channel in one write. A failure is counted and logged but not
    // reported to the controller.
    bool IUserData(std::vector<char> const& octets) override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // "mcc[<channel>]: ", the start of the slot's log lines.
    void PutHeader(std::ostream& os) const;

    // For the tests.
    int tdmChannel() const { return channel; }
    bool isWatching() const { return channelEvent.IsActive(); }
    int watchedFd() const { return channelEvent.lowlevel_fd(); }
    int channelFd() const { return device.lowlevel_fd(); }
    unsigned long lostWrites() const { return framesNotWritten; }

private:
    void OnEvent(int fd, short revents);
    // Hands every frame the driver holds to the controller, in order.
    void DoRead();
    // Logs why, stops watching the channel and reports the slot dead.
    void GiveUp(char const* why, int error);

    // The channel, open while the slot lives; the event watches a duplicate of it.
    Fd device;
    int channel;
    Event channelEvent;
    unsigned long framesNotWritten = 0;
};

class MccFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static MccFactory* instance();

    char const* GetName() const override;
    // An MCC slot for an `mcc` create; null for any other create and when the channel cannot
    // be allocated.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // `mcc-data`, `mcc-bri` and `mcc-trans` from the driver; all 0 when it cannot tell.
    void Query(LGCP::Resources& resources) override;

    // "mcc: ", the start of the factory's log lines.
    void PutHeader(std::ostream& os) const;

private:
    MccFactory() = default;
};

#endif
