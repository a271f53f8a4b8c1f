#ifndef BOARD_DSP_DATA_H
#define BOARD_DSP_DATA_H
// The board's "/dev/dsp-data" device: the QSIG port's D channel and its B channels. Each read
// of an open is one D-channel frame received, each write one frame to send, without a header
// of the driver's. The timeslot request answers the D channel's TDM switch channel as its
// result. A B channel is added with a record {B channel number, -1} into whose second word the
// driver puts the B channel's TDM switch channel, and removed with a record {B channel number}.
// Records go by address, big-endian (record.h).

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>

namespace Board {
namespace DspData {

constexpr char const* path = "/dev/dsp-data";

// No argument; the result is the D channel's TDM switch channel.   0x40044211
constexpr RequestWord qsigTimeslot = Ioc::ior('B', 0x11, 4);
// Adds a B channel: {number, -1} in, {number, TDM channel} out.     0x8008420F
constexpr RequestWord addBChannel = Ioc::iow('B', 0x0F, 8);
// Removes a B channel: {number}.                                     0x80044210
constexpr RequestWord removeBChannel = Ioc::iow('B', 0x10, 4);

static_assert(qsigTimeslot == 0x40044211u, "timeslot word");
static_assert(addBChannel == 0x8008420Fu, "add B channel word");
static_assert(removeBChannel == 0x80044210u, "remove B channel word");

constexpr std::size_t addRecordSize = 8;
constexpr std::size_t removeRecordSize = 4;

// The B channels of the port: 0, 1 and 2.
constexpr std::int32_t bChannels = 3;

inline void packAdd(std::int32_t number, std::uint8_t (&out)[addRecordSize])
{
    RecordWriter(out, sizeof out).i32(number).i32(-1);
}

inline void packRemove(std::int32_t number, std::uint8_t (&out)[removeRecordSize])
{
    RecordWriter(out, sizeof out).i32(number);
}

// The second word of an add record, where the driver puts the B channel's TDM channel.
inline std::int32_t addedChannel(std::uint8_t const (&in)[addRecordSize])
{
    RecordReader r(in, sizeof in);
    r.skip(4);
    return r.i32();
}

} // namespace DspData
} // namespace Board

#endif
