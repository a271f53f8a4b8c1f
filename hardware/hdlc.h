#ifndef HARDWARE_HDLC_H
#define HARDWARE_HDLC_H
// One HDLC channel of the multichannel controller for a signalling link. The link layers send
// frames through GenericHDLC and hear frames, failures and readiness through HDLC::Notify; the
// channel itself is one open of "/dev/mcc/ctl", allocated and joined to a line timeslot through
// the TDM switch when it is activated, and read until the driver holds no more frames whenever
// it becomes readable. A channel that fails (a read error, a read of nothing, a hang-up or an
// error the driver reports without data) is closed once and reported with cause 0. While the
// packet pool has no buffer free the channel is not read; its frames wait in the driver.

#include "runtime/event.h"
#include "runtime/input_pool_wait.h"
#include "runtime/packet.h"

#include <poll.h>

#include <cstdint>
#include <iosfwd>

// What a link layer sends frames through; other channels than HDLC implement it too.
class GenericHDLC {
public:
    virtual ~GenericHDLC() = default;
    // Sends one frame; false when the channel cannot take it now. An empty frame counts as sent.
    virtual bool hdlc_transmit(Packet& frame) = 0;
    virtual bool is_open() const = 0;
    // The channel can take a frame now.
    virtual bool is_ready() const = 0;
};

class HDLC : public GenericHDLC {
public:
    class Notify {
    public:
        struct Cause {
            enum Type : int {
                readError = 0,
            };
        };
        virtual ~Notify() = default;
        // One received frame, without flags and frame check sequence.
        virtual void on_hdlc_receive(Packet& frame) = 0;
        // The channel failed; after a read error the channel is already closed.
        virtual void on_hdlc_error(Cause::Type cause) = 0;
        // The channel takes frames again.
        virtual void on_hdlc_ready() = 0;
    };

    struct Params {
        std::int32_t trunk = 0;     // the line timeslot's trunk, for the users
        std::int32_t timeslot = 0;  // the line timeslot, shown in log lines
        std::int32_t tdm = -1;      // switch channel feeding the controller channel
        std::int32_t tdm2 = -1;     // mode 2: switch channel the controller channel's output goes to
        std::int32_t mode = 1;      // 0 SS7 link, 1 data HDLC, 2 BRI D channel
    };

    // In the order of the link information the users report.
    struct Statistics {
        std::uint32_t txSU = 0;        // frames written
        std::uint32_t txDiscard = 0;   // frames refused on a closed channel
        std::uint32_t txError = 0;     // writes failed for a reason other than a full driver
        std::uint32_t txOverflow = 0;  // never counted here
        std::uint32_t rxSU = 0;        // frames received
    };

    HDLC();
    ~HDLC() override;
    HDLC(HDLC const&) = delete;
    HDLC& operator=(HDLC const&) = delete;

    void params(Params const& p) { params_ = p; }
    Params const* params() const { return &params_; }
    void logLevel(unsigned level) { logLevel_ = level; }
    unsigned logLevel() const { return logLevel_; }
    void trunk(unsigned trunkNo) { trunkNo_ = trunkNo; }
    void bind(Notify* receiver);
    // Back to the shared receiver that ignores everything.
    void unbind();
    Statistics const* statistics() const { return &stats; }

    // Opens, allocates and switches the channel; false, with the reason on the error stream,
    // when the controller refuses. An open channel is closed first and the counters cleared.
    bool activate();
    // Closes the channel; the switch connections stay.
    void deactivate();
    // The switch channel of the open controller channel (the one activate joined to the line);
    // -1 while the channel is closed.
    std::int32_t switchChannel() const { return mcc_; }

    bool hdlc_transmit(Packet& frame) override;
    bool is_open() const override { return event.IsActive(); }
    bool is_ready() const override { return ready; }

    void on_event(int fd, short revents);
    void do_read();

    // "hdlc [1/16]: ".
    void PutHeader(std::ostream& os) const;

private:
    // Logs "read error: " and why, closes the channel and tells the receiver.
    void fail(char const* why);

    bool ready = false;
    Params params_;
    std::int32_t mcc_ = -1;
    Statistics stats;
    Event event;
    InputPoolWait poolWait{event, POLLIN};
    unsigned logLevel_ = 0;
    unsigned trunkNo_ = 0;
    Notify* notify = nullptr;
};

#endif
