/*
 * Gives the process one front end to the TDM switch device, opened on demand so every operation
 * can retry a failed open. Connect, Disable and channelValue (behind Disconnect, Write and Read)
 * write the state of a shared-bus output into outputState before sending their ioctl, so the table
 * holds the last request even when the driver refuses it. The first open disables every shared-bus
 * output and starts the refresh call. From then on OnDPC moves a cursor round the table and sends
 * a disable again to each output still recorded as off.
 */
#include "hardware/hw_mux.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/record.h"
#include "runtime/multiplexer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace {

namespace hal = Board::Hal;

// The driver wants a moment after the first disables before the switch is used.
void settle()
{
    // 500 * 1000 ns is half a millisecond; on EINTR nanosleep leaves the time still to wait in
    // `pause`, so the loop sleeps only that remainder.
    timespec pause{0, 500 * 1000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// Writes a number in hexadecimal and leaves the stream's number base as it found it.
struct Hex {
    int value;
};

std::ostream& operator<<(std::ostream& out, Hex h)
{
    // Restoring the flags keeps std::hex from sticking to the log stream, where later decimal
    // channel numbers would otherwise print in hex.
    std::ios_base::fmtflags const flags = out.flags();
    out << "0x" << std::hex << h.value;
    out.flags(flags);
    return out;
}

} // namespace

HwMux* HwMux::instance()
{
    // A function-local static: built once on the first call, with the device opened in its
    // constructor, and destroyed at exit, which closes the descriptor.
    static HwMux mux;
    return &mux;
}

HwMux::HwMux()
{
    // Filled before the open is tried, so the table reads as all-off even while the device cannot
    // be opened.
    outputState.fill(stateDisabled);
    std::clog << "hwMux: init" << std::endl;
    IsOpened();
    refreshDpc.Bind(this, &HwMux::OnDPC);
}

HwMux::~HwMux()
{
    refreshDpc.Deactivate();
    if (fd >= 0)
        Board::close(fd);
}

int HwMux::busIndex(int ch)
{
    // For example, 8192 gives 0, 10239 gives 2047, and both 10240 and 100 give -1.
    return ch >= busFirst && ch < busFirst + busOutputs ? ch - busFirst : -1;
}

bool HwMux::IsOpened()
{
    if (fd >= 0)
        return true;
    fd = Board::open(hal::path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        int const error = errno;
        std::clog << "hwMux: can't open device: " << std::strerror(error) << std::endl;
        return false;
    }
    std::clog << "hwMux: device opened" << std::endl;
    // The result of each disable is ignored: every output is recorded as off whatever the driver
    // says.
    for (int i = 0; i < busOutputs; ++i) {
        std::uint8_t record[hal::channelRecordSize];
        Board::RecordWriter(record, sizeof record).i32(busFirst + i);
        Board::ioctl(fd, hal::muxDisable, record);
        outputState[static_cast<unsigned>(i)] = stateDisabled;
    }
    // The cursor is incremented before use, so the first step covers indexes 1..128 and index 0
    // comes last. A full round of 2048 outputs takes 16 steps.
    refreshCursor = 0;
    refreshDpc.Activate();
    settle();
    return true;
}

bool HwMux::Connect(int src, int dst)
{
    if (!IsOpened()) {
        std::clog << "hwMux: ERROR not opened" << std::endl;
        return false;
    }
    if (src < 0 || dst < 0) {
        // A slot without a channel (a refused driver request, a gone unit): the device is fine.
        std::clog << "hwMux: ERROR connect " << src << " -> " << dst << ": negative channel" << std::endl;
        return false;
    }
    // The source is recorded before the ioctl, so even a refused connect stops the refresh from
    // disabling this output.
    int const index = busIndex(dst);
    if (index >= 0)
        outputState[static_cast<unsigned>(index)] = src;
    std::uint8_t record[hal::connectRecordSize];
    Board::RecordWriter(record, sizeof record).i32(dst).i32(src);
    if (Board::ioctl(fd, hal::muxConnect, record) < 0) {
        int const error = errno;
        std::clog << "hwMux: connect " << src << " -> " << dst << " failed: " << std::strerror(error) << std::endl;
        return false;
    }
    return true;
}

bool HwMux::Disconnect(int ch)
{
    if (!IsOpened() || ch < 0)
        return false;
    // The idle byte goes out as a constant, so channelValue also marks the output as
    // stateConstant.
    int value = idleByte;
    if (!channelValue(hal::muxConstant, ch, value)) {
        int const error = errno;
        std::clog << "hwMux: disconnect failed " << ch << " : " << std::strerror(error) << std::endl;
        return false;
    }
    return true;
}

bool HwMux::Disable(int ch)
{
    if (!IsOpened() || ch < 0)
        return false;
    int const index = busIndex(ch);
    if (index >= 0)
        outputState[static_cast<unsigned>(index)] = stateDisabled;
    std::uint8_t record[hal::channelRecordSize];
    Board::RecordWriter(record, sizeof record).i32(ch);
    if (Board::ioctl(fd, hal::muxDisable, record) < 0) {
        int const error = errno;
        std::clog << "hwMux: disable failed " << ch << " : " << std::strerror(error) << std::endl;
        return false;
    }
    return true;
}

bool HwMux::Write(int ch, unsigned char value)
{
    if (!IsOpened() || ch < 0)
        return false;
    int sent = value;
    if (!channelValue(hal::muxConstant, ch, sent)) {
        int const error = errno;
        std::clog << "hwMux: write failed " << ch << " <- " << Hex{value} << " : " << std::strerror(error)
                  << std::endl;
        return false;
    }
    return true;
}

int HwMux::Read(int ch)
{
    // A failure and a real byte of 0xFF give the same result here.
    if (!IsOpened() || ch < 0)
        return 0xFF;
    int value = 0xFF;
    if (!channelValue(hal::muxRead, ch, value)) {
        int const error = errno;
        std::clog << "hwMux: read failed " << ch << " -> " << Hex{value} << " : " << std::strerror(error) << std::endl;
        return 0xFF;
    }
    return value & 0xFF;
}

// A constant or read request on channel `ch`: `value` goes in the record and comes back from
// it. A constant marks a shared-bus output as sending one, whether the request works or not.
bool HwMux::channelValue(unsigned word, int ch, int& value)
{
    if (word == hal::muxConstant) {
        int const index = busIndex(ch);
        if (index >= 0)
            outputState[static_cast<unsigned>(index)] = stateConstant;
    }
    // Layout: the channel as an i32 first, then the value. The value comes back from the same
    // field after the ioctl, even when the ioctl fails, and that is the value Read's error line
    // prints.
    std::uint8_t record[hal::channelValueRecordSize] = {};
    Board::RecordWriter(record, sizeof record).i32(ch).i32(value);
    int const result = Board::ioctl(fd, word, record);
    // errno is saved across the record parsing so that callers log the ioctl's own error.
    int const error = errno;
    Board::RecordReader r(record, sizeof record);
    r.skip(4);
    value = r.i32();
    errno = error;
    return result >= 0;
}

void HwMux::RefreshChannel(int index)
{
    // Outputs recorded as connected or constant are left alone; only those recorded as off get a
    // disable again.
    if (index < 0 || index >= busOutputs || outputState[static_cast<unsigned>(index)] != stateDisabled)
        return;
    std::uint8_t record[hal::channelRecordSize];
    Board::RecordWriter(record, sizeof record).i32(busFirst + index);
    Board::ioctl(fd, hal::muxDisable, record);
}

void HwMux::OnDPC()
{
    // The loop runs its deferred calls twice a pass; the refresh is 128 outputs a pass, made in
    // the sweep just before poll().
    if (fd < 0 || multiplexer.sweep() == Multiplexer::Sweep::AfterTimers)
        return;
    // For example, a cursor at 2000 steps through 2001..2047 and then wraps to 0..80.
    for (int i = 0; i < refreshBatch; ++i) {
        refreshCursor = (refreshCursor + 1) % busOutputs;
        RefreshChannel(static_cast<int>(refreshCursor));
    }
}

void HwMux::ReleaseDisconnectFailed(std::string const& receiver, int ch)
{
    std::clog << "hwMux: disconnect failed while releasing " << receiver << " [" << ch << "]" << std::endl;
}
