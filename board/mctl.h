#ifndef BOARD_MCTL_H
#define BOARD_MCTL_H
// The board's modems.
//
// DSP modems: the modem driver's control device ("/dev/mctl", GetModemDevName) hands out the
// DSP modems one per open (allocate), tells the allocated modem's TDM timeslot and takes the
// call orders of that modem; a modem's data device is "/dev/mdm%d" with its number, which only
// pppd opens. The driver's request words are bare 16-bit numbers (type byte 0xBB high, the
// request number low, no direction or size bits). Requests take either a plain integer or the
// address of a record; records are big-endian (record.h), packed and unpacked here.
//
// mdm_request (8 bytes): modem number s32, argument s32 (mode bits, or -1).
// mdm_param (12 bytes): modem number s32, parameter offset s32, parameter value s32.
//
// Digital modems: generic-HDLC network interfaces "hdlc%d", reached with interface requests
// (device.h) on a datagram socket. SIOCWANDEV carries the generic-HDLC settings {type, size,
// address of a buffer} in the request's union; the buffer's words are the board's byte order.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <net/if.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Board {

// ---- the modem control device

// Answers the incoming call on the modem.                 0xBB03 mdm_request {modem, -1}
constexpr RequestWord MDM_ANSWER = Ioc::plain(0xBB, 0x03);
// Originates a data call on the modem.                    0xBB04 mdm_request {modem, -1}
constexpr RequestWord MDM_ORIGINATE = Ioc::plain(0xBB, 0x04);
// Allocates a free modem to the open; the result is its number.   0xBB0B plain 0
constexpr RequestWord MDM_ALLOCATE = Ioc::plain(0xBB, 0x0B);
// The next modem number after the argument (-1 for the first); ENODEV after the last.
//                                                         0xBB0C plain previous number
constexpr RequestWord MDM_ENUM = Ioc::plain(0xBB, 0x0C);
// The result is the allocated modem's TDM timeslot.       0xBB15 plain 0
constexpr RequestWord MDM_GET_TIMESLOT = Ioc::plain(0xBB, 0x15);
// Sets the digital data modes.                            0xBB16 mdm_request {modem, mode bits}
constexpr RequestWord MDM_SET_DDM = Ioc::plain(0xBB, 0x16);
// Sets one DSP modem parameter.                           0xBB38 mdm_param
constexpr RequestWord MDM_SET_DMP = Ioc::plain(0xBB, 0x38);
// Puts every DSP modem parameter back to its default.     0xBB3A mdm_request {modem, -1}
constexpr RequestWord MDM_RESET_DMP = Ioc::plain(0xBB, 0x3A);
// Originates a fax call on the modem.                     0xBB40 mdm_request {modem, -1}
constexpr RequestWord MDM_FAX_ORIGINATE = Ioc::plain(0xBB, 0x40);

static_assert(MDM_ANSWER == 0xBB03u && MDM_ORIGINATE == 0xBB04u && MDM_ALLOCATE == 0xBB0Bu && MDM_ENUM == 0xBB0Cu &&
                  MDM_GET_TIMESLOT == 0xBB15u && MDM_SET_DDM == 0xBB16u && MDM_SET_DMP == 0xBB38u &&
                  MDM_RESET_DMP == 0xBB3Au && MDM_FAX_ORIGINATE == 0xBB40u,
              "modem control words");

// Digital data mode bits of MDM_SET_DDM.
constexpr std::int32_t MDM_DDM_V110 = 0x1;
constexpr std::int32_t MDM_DDM_8BIT = 0x2;
constexpr std::int32_t MDM_DDM_7BIT = 0x4;

constexpr std::size_t mdmRequestSize = 8;
constexpr std::size_t mdmParamSize = 12;

struct mdm_request {
    std::int32_t modem = 0;
    std::int32_t arg = -1;
};

struct mdm_param {
    std::int32_t modem = 0;
    std::int32_t offset = 0;
    std::int32_t value = 0;
};

inline void pack(mdm_request const& r, std::uint8_t (&out)[mdmRequestSize])
{
    RecordWriter(out, sizeof out).i32(r.modem).i32(r.arg);
}

// A request that names the modem and one argument word, on a descriptor of the modem control
// device: the request's result.
inline int modemRequest(int fd, RequestWord word, std::int32_t modem, std::int32_t arg)
{
    mdm_request r;
    r.modem = modem;
    r.arg = arg;
    std::uint8_t record[mdmRequestSize];
    pack(r, record);
    return ioctl(fd, word, record);
}

inline mdm_request unpackMdmRequest(void const* in)
{
    RecordReader r(in, mdmRequestSize);
    mdm_request q;
    q.modem = r.i32();
    q.arg = r.i32();
    return q;
}

inline void pack(mdm_param const& p, std::uint8_t (&out)[mdmParamSize])
{
    RecordWriter(out, sizeof out).i32(p.modem).i32(p.offset).i32(p.value);
}

inline mdm_param unpackMdmParam(void const* in)
{
    RecordReader r(in, mdmParamSize);
    mdm_param p;
    p.modem = r.i32();
    p.offset = r.i32();
    p.value = r.i32();
    return p;
}

// ---- the digital modems' interfaces

constexpr unsigned long SIOC_WANDEV = 0x894A;
// Generic-HDLC settings types.
constexpr unsigned IF_GET_IFACE_TYPE = 1;
constexpr unsigned IF_PROTO_HDLC_TYPE = 0x2000;
constexpr unsigned IF_PROTO_PPP_TYPE = 0x2001;
// The interface settings IF_GET_IFACE fills, and where in them the TDM channel stands.
constexpr std::size_t wanIfaceSize = 128;
constexpr std::size_t wanChannelOffset = 12;
// Raw HDLC protocol settings: encoding u16, parity u16.
constexpr std::size_t rawHdlcSize = 4;

// The generic-HDLC part of an interface request, as the kernel lays it over the request's
// union.
struct WanSettings {
    unsigned type;
    unsigned size;
    void* buffer;
};
static_assert(sizeof(WanSettings) <= sizeof(ifreq::ifr_ifru), "settings fit the request");

inline void setWanSettings(ifreq& request, WanSettings const& s)
{
    std::memcpy(&request.ifr_ifru, &s, sizeof s);
}

inline WanSettings wanSettings(ifreq const& request)
{
    WanSettings s{};
    std::memcpy(&s, &request.ifr_ifru, sizeof s);
    return s;
}

// An interface request for `name` with everything else zero.
inline ifreq interfaceRequestFor(char const* name)
{
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return request;
}

} // namespace Board

#endif
