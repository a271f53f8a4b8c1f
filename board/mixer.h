#ifndef BOARD_MIXER_H
#define BOARD_MIXER_H
// The board's conference mixer, "/dev/mixer": one or more units, each with TDM channels whose
// outputs carry the sum of the inputs routed into them, each input with its own gain. Every
// request takes the address of a record; every field is a big-endian 32-bit word (record.h),
// packed and unpacked here, never cast. The data goes from the server to the driver, except
// the enumeration record, which the driver fills.
//
// mix_slot (12 bytes): dev_no (the unit's id), type (0: a TDM channel), number.
// mix_route (28 bytes): rx (mix_slot: the output), tx (mix_slot: the input summed), gain.
// mix_unit_info (16 bytes): id (in: the previous answer, -1 first; out: the next unit),
//   tdm_channel_count, one word not used, mixer_input_count.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>

namespace Board {

// Removes every input from an output.                      0x800C4D02 mix_slot
constexpr RequestWord MIX_RX_CLEAR = Ioc::iow('M', 2, 12);
// Sums an input into an output with a gain.                0x801C4D03 mix_route
constexpr RequestWord MIX_RX_ADD = Ioc::iow('M', 3, 28);
// Takes an input out of an output (the gain is not read).  0x801C4D04 mix_route
constexpr RequestWord MIX_RX_REMOVE = Ioc::iow('M', 4, 28);
// The result is the channel's TDM timeslot.                0x800C4D06 mix_slot
constexpr RequestWord MIX_TDM = Ioc::iow('M', 6, 12);
// Fills the record with the unit after the given id; fails after the last one.
//                                                          0x80104D07 mix_unit_info
constexpr RequestWord MIX_UNIT_INFO = Ioc::iow('M', 7, 16);

static_assert(MIX_RX_CLEAR == 0x800C4D02u, "clear word");
static_assert(MIX_RX_ADD == 0x801C4D03u, "add word");
static_assert(MIX_RX_REMOVE == 0x801C4D04u, "remove word");
static_assert(MIX_TDM == 0x800C4D06u, "tdm word");
static_assert(MIX_UNIT_INFO == 0x80104D07u, "enumeration word");

constexpr std::size_t mixSlotSize = 12;
constexpr std::size_t mixRouteSize = 28;
constexpr std::size_t mixUnitInfoSize = 16;

// The only slot type the server uses: a TDM channel of the unit.
constexpr std::int32_t MIX_SLOT_TDM = 0;
// The gain of a route that names none.
constexpr std::int32_t MIX_GAIN_DEFAULT = 0x7fff;

struct mix_slot {
    std::int32_t dev_no = 0;
    std::int32_t type = MIX_SLOT_TDM;
    std::int32_t number = 0;

    bool operator==(mix_slot const& o) const { return dev_no == o.dev_no && type == o.type && number == o.number; }
};

struct mix_route {
    mix_slot rx;
    mix_slot tx;
    std::int32_t gain = MIX_GAIN_DEFAULT;
};

struct mix_unit_info {
    std::int32_t id = -1;
    std::int32_t tdm_channel_count = 0;
    std::int32_t mixer_input_count = 0;
};

inline void put(RecordWriter& w, mix_slot const& s)
{
    w.i32(s.dev_no).i32(s.type).i32(s.number);
}

inline mix_slot getSlot(RecordReader& r)
{
    mix_slot s;
    s.dev_no = r.i32();
    s.type = r.i32();
    s.number = r.i32();
    return s;
}

inline void pack(mix_slot const& s, std::uint8_t (&out)[mixSlotSize])
{
    RecordWriter w(out, sizeof out);
    put(w, s);
}

inline mix_slot unpackSlot(std::uint8_t const* in)
{
    RecordReader r(in, mixSlotSize);
    return getSlot(r);
}

inline void pack(mix_route const& route, std::uint8_t (&out)[mixRouteSize])
{
    RecordWriter w(out, sizeof out);
    put(w, route.rx);
    put(w, route.tx);
    w.i32(route.gain);
}

inline mix_route unpackRoute(std::uint8_t const* in)
{
    RecordReader r(in, mixRouteSize);
    mix_route route;
    route.rx = getSlot(r);
    route.tx = getSlot(r);
    route.gain = r.i32();
    return route;
}

inline void pack(mix_unit_info const& info, std::uint8_t (&out)[mixUnitInfoSize])
{
    RecordWriter(out, sizeof out).i32(info.id).i32(info.tdm_channel_count).zeros(4).i32(info.mixer_input_count);
}

inline mix_unit_info unpackUnitInfo(std::uint8_t const* in)
{
    RecordReader r(in, mixUnitInfoSize);
    mix_unit_info info;
    info.id = r.i32();
    info.tdm_channel_count = r.i32();
    r.skip(4);
    info.mixer_input_count = r.i32();
    return info;
}

} // namespace Board

#endif
