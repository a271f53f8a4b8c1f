#ifndef BOARD_MCC_H
#define BOARD_MCC_H
// The board's multichannel HDLC controller, "/dev/mcc/ctl": every open followed by an allocate
// request is one controller channel, read and written one frame per call, without a header.
// The allocate request says what kind of channel it is; the timeslot request then names the
// TDM switch channel where the controller channel meets the switch. A separate request on any
// open tells how many channels of each kind the driver has. Records go by address, big-endian
// (record.h); they are packed and unpacked here, never cast.
//
// Allocate record (20 bytes): type s32, rx packet size s32, zero s32, rx threshold s32,
//   tx threshold s32.
// Channel counts (16 bytes, filled by the driver): data s32, BRI s32, transparent s32, one
//   word not used.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>

namespace Board {

// Allocates the open's channel.                            0x40144D00 allocate record
constexpr RequestWord MCC_ALLOCATE = Ioc::ior('M', 0, 20);
// The result is the channel's TDM switch channel.          0x20004D02
constexpr RequestWord MCC_TIMESLOT = Ioc::io('M', 2);
// The driver fills the channel counts.                     0x80104D03 channel counts
constexpr RequestWord MCC_CHANNEL_COUNTS = Ioc::iow('M', 3, 16);

static_assert(MCC_ALLOCATE == 0x40144D00u, "allocate word");
static_assert(MCC_TIMESLOT == 0x20004D02u, "timeslot word");
static_assert(MCC_CHANNEL_COUNTS == 0x80104D03u, "channel counts word");

// Channel types of the allocate record.
constexpr std::int32_t MCC_TYPE_DATA = 0;
constexpr std::int32_t MCC_TYPE_BRI = 1;
constexpr std::int32_t MCC_TYPE_TRANSPARENT = 2;
constexpr std::int32_t MCC_TYPE_SS7 = 3;

constexpr std::size_t mccAllocateSize = 20;
constexpr std::size_t mccChannelCountsSize = 16;

struct mcc_allocate {
    std::int32_t type = MCC_TYPE_DATA;
    std::int32_t rxPacketSize = 0;
    std::int32_t rxThreshold = 0;
    std::int32_t txThreshold = 0;

    bool operator==(mcc_allocate const& o) const
    {
        return type == o.type && rxPacketSize == o.rxPacketSize && rxThreshold == o.rxThreshold &&
               txThreshold == o.txThreshold;
    }
    bool operator!=(mcc_allocate const& o) const { return !(*this == o); }
};

struct mcc_channel_counts {
    std::int32_t data = 0;
    std::int32_t bri = 0;
    std::int32_t transparent = 0;
};

inline void pack(mcc_allocate const& a, std::uint8_t (&out)[mccAllocateSize])
{
    RecordWriter(out, sizeof out).i32(a.type).i32(a.rxPacketSize).i32(0).i32(a.rxThreshold).i32(a.txThreshold);
}

inline mcc_allocate unpackAllocate(std::uint8_t const (&in)[mccAllocateSize])
{
    RecordReader r(in, sizeof in);
    mcc_allocate a;
    a.type = r.i32();
    a.rxPacketSize = r.i32();
    r.skip(4);
    a.rxThreshold = r.i32();
    a.txThreshold = r.i32();
    return a;
}

inline void pack(mcc_channel_counts const& c, std::uint8_t (&out)[mccChannelCountsSize])
{
    RecordWriter(out, sizeof out).i32(c.data).i32(c.bri).i32(c.transparent).zeros(4);
}

inline mcc_channel_counts unpackCounts(std::uint8_t const (&in)[mccChannelCountsSize])
{
    RecordReader r(in, sizeof in);
    mcc_channel_counts c;
    c.data = r.i32();
    c.bri = r.i32();
    c.transparent = r.i32();
    return c;
}

} // namespace Board

#endif
