#ifndef BOARD_RTP_H
#define BOARD_RTP_H
// The board's kernel RTP engine, "/dev/rtp": each open descriptor carries one media session.
// The server describes the session in a record, asks for the TDM channel where its audio meets
// the switch, switches its input on and off, enables and disables its PD events, reads its
// event records and tears it down in three steps. Records go by address, zero-filled and
// big-endian (record.h); they are packed and unpacked here, never cast.
//
// Session record (44 bytes, begin-session, read back by the driver):
//   0 dst_ip u32 (network order)   4 dst_port u16   6 zero u16
//   8 src_ip u32 (0: not given)   12 src_port u16  14 rx_pt u16  16 tx_pt u16
//  18 packet_factor u16           20 vad u8        21 crate u8   22 zero u16
//  24 ssrc u32                    28 eight zero bytes
//  36 ttl u32 (0: not given)      40 tos s32 (-1: not given)
// Channel record (16 bytes, add-channel): tdm s32 (in: wanted, -1 any; out: the channel),
//   dev_no s32 (-1), chn s32 (-1), bss s32 (1: best-signal selection on the channel, else 0).
// PD event request (36 bytes): nine u32 words {type, 0, timeout, 0, 0, timeout, 0, 0, 0}.
// Event record (36 bytes, one per read): type u32, value s32, timeout s32, 24 bytes unread.
// Reset-event argument: one u32 event type, by address.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Board {

// Starts the session on the descriptor.                    0xC02C5200 session record
constexpr RequestWord RTP_BEGIN_SESSION = Ioc::iowr('R', 0, 44);
// Gives the session a TDM channel; the reply's tdm is it.  0xC0105202 channel record
constexpr RequestWord RTP_ADD_CHANNEL = Ioc::iowr('R', 2, 16);
// The session takes audio from its TDM channel / stops.    0x20005204, 0x20005205
constexpr RequestWord RTP_INPUT_ON = Ioc::io('R', 4);
constexpr RequestWord RTP_INPUT_OFF = Ioc::io('R', 5);
// Enables PD events.                                       0xC024520C PD event request
constexpr RequestWord RTP_SET_EVENT = Ioc::iowr('R', 12, 36);
// Disables events of a type.                               0x8004520D event type word
constexpr RequestWord RTP_RESET_EVENT = Ioc::iow('R', 13, 4);
// The three teardown steps, made in this order.            0x2000520A, 0x20005203, 0x2000520B
constexpr RequestWord RTP_TEARDOWN_FIRST = Ioc::io('R', 10);
constexpr RequestWord RTP_TEARDOWN_SECOND = Ioc::io('R', 3);
constexpr RequestWord RTP_TEARDOWN_THIRD = Ioc::io('R', 11);
constexpr RequestWord rtpTeardownSteps[] = {RTP_TEARDOWN_FIRST, RTP_TEARDOWN_SECOND, RTP_TEARDOWN_THIRD};

// Event type of packet detection, in event records and event requests alike.
constexpr std::uint32_t RTP_EVENT_PD = 1;

constexpr std::size_t rtpConnectionParamsSize = 44;
constexpr std::size_t rtpChannelInfoSize = 16;
constexpr std::size_t rtpPdParamsSize = 36;
constexpr std::size_t rtpEventSize = 36;
constexpr std::size_t rtpEventTypeSize = 4;

// IPv4 addresses are held as numbers (127.0.0.1 is 0x7F000001); packed big-endian they are
// the address octets in network order.
struct rtp_connection_params {
    std::uint32_t dst_ip = 0;
    std::uint16_t dst_port = 0;
    std::uint32_t src_ip = 0;
    std::uint16_t src_port = 0;
    std::uint16_t rx_pt = 0;
    std::uint16_t tx_pt = 0;
    std::uint16_t packet_factor = 0;
    std::uint8_t vad = 0;
    std::uint8_t crate = 0;
    std::uint32_t ssrc = 0;
    std::uint32_t ttl = 0;
    std::int32_t tos = -1;

    bool operator==(rtp_connection_params const& o) const
    {
        return dst_ip == o.dst_ip && dst_port == o.dst_port && src_ip == o.src_ip && src_port == o.src_port &&
               rx_pt == o.rx_pt && tx_pt == o.tx_pt && packet_factor == o.packet_factor && vad == o.vad &&
               crate == o.crate && ssrc == o.ssrc && ttl == o.ttl && tos == o.tos;
    }
    bool operator!=(rtp_connection_params const& o) const { return !(*this == o); }
};

struct rtp_channel_info {
    std::int32_t tdm = -1;
    std::int32_t dev_no = -1;
    std::int32_t chn = -1;
    std::int32_t bss = 0;
};

// The PD event request: the event type and the time-out (ms) the driver waits for packets.
struct rtp_pd_params {
    std::uint32_t type = RTP_EVENT_PD;
    std::int32_t timeout = 0;
};

// The words of an event record the server reads.
struct rtp_event_record {
    std::uint32_t type = 0;
    std::int32_t value = 0;
    std::int32_t timeout = 0;
};

inline void pack(rtp_connection_params const& p, std::uint8_t (&out)[rtpConnectionParamsSize])
{
    RecordWriter(out, sizeof out)
        .u32(p.dst_ip)
        .u16(p.dst_port)
        .zeros(2)
        .u32(p.src_ip)
        .u16(p.src_port)
        .u16(p.rx_pt)
        .u16(p.tx_pt)
        .u16(p.packet_factor)
        .u8(p.vad)
        .u8(p.crate)
        .zeros(2)
        .u32(p.ssrc)
        .zeros(8)
        .u32(p.ttl)
        .i32(p.tos);
}

inline rtp_connection_params unpack(std::uint8_t const (&in)[rtpConnectionParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_connection_params p;
    p.dst_ip = r.u32();
    p.dst_port = r.u16();
    r.skip(2);
    p.src_ip = r.u32();
    p.src_port = r.u16();
    p.rx_pt = r.u16();
    p.tx_pt = r.u16();
    p.packet_factor = r.u16();
    p.vad = r.u8();
    p.crate = r.u8();
    r.skip(2);
    p.ssrc = r.u32();
    r.skip(8);
    p.ttl = r.u32();
    p.tos = r.i32();
    return p;
}

inline void pack(rtp_channel_info const& c, std::uint8_t (&out)[rtpChannelInfoSize])
{
    RecordWriter(out, sizeof out).i32(c.tdm).i32(c.dev_no).i32(c.chn).i32(c.bss);
}

inline rtp_channel_info unpack(std::uint8_t const (&in)[rtpChannelInfoSize])
{
    RecordReader r(in, sizeof in);
    rtp_channel_info c;
    c.tdm = r.i32();
    c.dev_no = r.i32();
    c.chn = r.i32();
    c.bss = r.i32();
    return c;
}

// The same size as the event record, told apart by the caller.
inline void pack(rtp_pd_params const& p, std::uint8_t (&out)[rtpPdParamsSize])
{
    RecordWriter(out, sizeof out).u32(p.type).zeros(4).i32(p.timeout).zeros(8).i32(p.timeout).zeros(12);
}

inline rtp_pd_params unpackPdParams(std::uint8_t const (&in)[rtpPdParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_pd_params p;
    p.type = r.u32();
    r.skip(4);
    p.timeout = r.i32();
    return p;
}

inline void pack(rtp_event_record const& e, std::uint8_t (&out)[rtpEventSize])
{
    RecordWriter(out, sizeof out).u32(e.type).i32(e.value).i32(e.timeout).zeros(24);
}

inline rtp_event_record unpackEvent(std::uint8_t const (&in)[rtpEventSize])
{
    RecordReader r(in, sizeof in);
    rtp_event_record e;
    e.type = r.u32();
    e.value = r.i32();
    e.timeout = r.i32();
    return e;
}

inline std::string packed(rtp_event_record const& e)
{
    std::uint8_t out[rtpEventSize];
    pack(e, out);
    return std::string(reinterpret_cast<char const*>(out), sizeof out);
}

inline void packEventType(std::uint32_t type, std::uint8_t (&out)[rtpEventTypeSize])
{
    store32be(out, type);
}

} // namespace Board

#endif
