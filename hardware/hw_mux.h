#ifndef HARDWARE_HW_MUX_H
#define HARDWARE_HW_MUX_H
// The server's one front end to the board's TDM switch ("/dev/hal"): feeds an output channel
// from a source channel, puts a constant byte on an output, switches an output off and reads
// the byte on a channel. One per process (instance()); every operation opens the device first
// when it is not open yet, and fails (Read gives 255) while it cannot be opened.
//
// It keeps the state of the 2048 shared-bus outputs (channels 8192..10239) and, from a deferred
// call of the loop, disables again every one of them that should be off, 128 outputs a pass
// of the loop (or a call, made outside the loop's sweeps).
// Any other non-negative channel number goes to the driver unchecked and unrecorded.

#include "runtime/dpc.h"

#include <array>
#include <cstdint>
#include <string>

class HwMux {
public:
    // The shared-bus outputs whose state is kept: channels busFirst .. busFirst + busOutputs - 1.
    static constexpr int busFirst = 8192;
    static constexpr int busOutputs = 2048;
    // The switch channel of a timeslot of one of the sixteen shared buses of 128.
    static constexpr int BusChannel(int bus, int timeslot) { return busFirst + 128 * bus + timeslot; }
    // Outputs refreshed by one step of OnDPC.
    static constexpr int refreshBatch = 128;
    // What a disconnected receiver hears: the A-law silence code.
    static constexpr unsigned char idleByte = 0xD5;

    // The state of a shared-bus output: one of these, or the source channel last connected to
    // it (0 or more, any number a driver hands out).
    static constexpr std::int32_t stateDisabled = -1;
    static constexpr std::int32_t stateConstant = -2;

    // The process's switch, built (and the device opened) on the first call.
    static HwMux* instance();

    // A switch of its own; instance() is the one the server uses.
    HwMux();
    HwMux(HwMux const&) = delete;
    HwMux& operator=(HwMux const&) = delete;
    ~HwMux();

    // Opens the device when it is not open: true when it is open.
    bool IsOpened();
    // Feeds output `dst` from source `src`.
    bool Connect(int src, int dst);
    // Puts the idle byte on output `ch`.
    bool Disconnect(int ch);
    // Switches output `ch` off.
    bool Disable(int ch);
    // Puts `value` on output `ch` as a constant.
    bool Write(int ch, unsigned char value);
    // The byte on channel `ch` (0..255); 255 on any failure.
    int Read(int ch);
    // Disables shared-bus output busFirst + `index` again when its state says it is off.
    void RefreshChannel(int index);
    // The refresh step run by the loop: the next refreshBatch outputs after the cursor, once a
    // pass (in the sweep before poll()); every call made outside the loop's sweeps is a step.
    void OnDPC();

    // A receiver's disconnect failed while its slot was being released: its output may still
    // carry the old source. The release goes on regardless; this leaves the line in the log.
    // `receiver` is the slot as log lines print it, `ch` its receive channel.
    void ReleaseDisconnectFailed(std::string const& receiver, int ch);

    // The recorded state of shared-bus output busFirst + `index` (0 <= index < busOutputs).
    std::int32_t OutputState(int index) const { return outputState[static_cast<unsigned>(index)]; }

private:
    // Index of channel `ch` in the state table, or -1 when the channel has no recorded state.
    static int busIndex(int ch);
    bool channelValue(unsigned word, int ch, int& value);

    int fd = -1;
    std::array<std::int32_t, busOutputs> outputState;
    std::uint32_t refreshCursor = 0;
    Dpc refreshDpc;
};

#endif
