#ifndef BOARD_DSP_H
#define BOARD_DSP_H
// The board's "/dev/dsp" device: per-timeslot voice activity, signal detection, quality score,
// noise gate, mute, delays, receive gain and tone filters. Every record is passed by address,
// zero-filled and laid out big-endian (record.h); the data goes from the server to the driver,
// whatever the words' direction bits say.
//
// Configure record (20 bytes): timeslot u32, function u32, 12 bytes of parameters:
//   VAD (driver version 2)  voice_th_msec u16, silence_th_msec u16, e_th_dB s8, rest zero
//   VAD (other versions)    three u32 words 3, 127, 0
//   SD                      all zero
//   delays                  rx u32, tx u32, selcal u32
//   receive gain            gain_dB s8, rest zero
//   tone filter             freq u16, en u8, zero u8, dur_th_msec u16, det_lvl_dB s8, rest zero
// Enable / disable record (12 bytes): timeslot u32, id u32 (0 for a disable), function mask u32.
// Version request: a plain argument 0; the request's result is the driver version.
//
// Event record (24 bytes, one per read): timeslot, id, type, data, a, b, each u32:
//   VAD          data: bit 0 receive reported, bit 1 transmit reported; a, b: activity (signed)
//   SD           data: detection value (signed)
//   BSS          data: the score, an IEEE 754 single
//   tone filter  data: freq; a: presence (non-zero: present)
//   flags        data: values; a: the mask of the valid bits

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Board {
namespace Dsp {

// Sets a function of a timeslot up.        0x40146401
constexpr RequestWord configure = Ioc::ior('d', 1, 20);
// Switches functions of a timeslot on.     0x400c6402
constexpr RequestWord enable = Ioc::ior('d', 2, 12);
// Switches functions of a timeslot off.    0x400c6403
constexpr RequestWord disable = Ioc::ior('d', 3, 12);
// Asks the driver's version.               0x40046404
constexpr RequestWord version = Ioc::ior('d', 4, 4);

constexpr std::size_t configureRecordSize = 20;
constexpr std::size_t enableRecordSize = 12;
constexpr std::size_t eventRecordSize = 24;

// Functions: the function word of a configure record and the bits of an enable mask.
constexpr std::uint32_t fnVAD = 1;
constexpr std::uint32_t fnSD = 2;
constexpr std::uint32_t fnMuteRx = 4;
constexpr std::uint32_t fnMuteTx = 8;
constexpr std::uint32_t fnBSS = 16;
constexpr std::uint32_t fnDelays = 32;
constexpr std::uint32_t fnRxGain = 64;
constexpr std::uint32_t fnNG = 128;
constexpr std::uint32_t fnToneFilter = 256;

// Event types.
constexpr std::uint32_t evVAD = 1;
constexpr std::uint32_t evSD = 2;
constexpr std::uint32_t evBSS = 16;
constexpr std::uint32_t evToneFilter = 256;
constexpr std::uint32_t evFlags = 512;

struct EventRecord {
    std::uint32_t timeslot = 0;
    std::uint32_t id = 0;
    std::uint32_t type = 0;
    std::uint32_t data = 0;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
};

inline void pack(EventRecord const& e, std::uint8_t (&out)[eventRecordSize])
{
    RecordWriter(out, sizeof out).u32(e.timeslot).u32(e.id).u32(e.type).u32(e.data).u32(e.a).u32(e.b);
}

inline std::string packed(EventRecord const& e)
{
    std::uint8_t out[eventRecordSize];
    pack(e, out);
    return std::string(reinterpret_cast<char const*>(out), sizeof out);
}

inline EventRecord unpack(std::uint8_t const (&in)[eventRecordSize])
{
    RecordReader r(in, sizeof in);
    EventRecord e;
    e.timeslot = r.u32();
    e.id = r.u32();
    e.type = r.u32();
    e.data = r.u32();
    e.a = r.u32();
    e.b = r.u32();
    return e;
}

} // namespace Dsp
} // namespace Board

#endif
