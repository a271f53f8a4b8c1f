#ifndef BOARD_RTP_EXT_H
#define BOARD_RTP_EXT_H
// The board's RTP header-extension engine, "/dev/rtp_ext": each open descriptor is one
// header-extension session. The server initialises it with an extension profile, binds it to
// an RTP session of "/dev/rtp" (named by descriptor number and process id), writes one
// extension content a write() and reads, a read(), the extension content of one received RTP
// packet after asking which RTP source that packet came from; a read gives 0 when nothing
// waits. A source filter can be set on the session. An RTP session can also be bound, from
// "/dev/rtp", to an extension session that another process holds.
//
// Records go by address, zero-filled and big-endian (record.h); packed and unpacked here.
//   init (20 bytes):    0 etype u16, 2 zero u16, 4 keepalive_on u32, 8 keepalive_pt u32,
//                       12 keepalive_packets u32, 16 sigtime u32
//   attach (8 bytes):   0 fd_rtp s32, 4 pid_rtp s32 (the descriptor and the process holding it)
//   source (12 bytes):  0 ssrc u32, 4 addr u32 (network order), 8 a word the server ignores
//   filter (8 bytes):   0 addr u32 (network order), 4 zero u32
// The RTP device's bind request takes a record of the attach layout naming the extension
// session.

#include "board/device.h"
#include "board/record.h"
#include "board/request_word.h"

#include <cstddef>
#include <cstdint>

namespace Board {

// Initialises the session with its profile.                  0xC0144500 init record
constexpr RequestWord RTP_EXT_INIT = Ioc::iowr('E', 0, 20);
// Binds the session to an RTP session.                       0xC0084501 attach record
constexpr RequestWord RTP_EXT_ATTACH = Ioc::iowr('E', 1, 8);
// Releases the binding (the attach record's address goes).   0x20004502
constexpr RequestWord RTP_EXT_DETACH = Ioc::io('E', 2);
// The source of the content the next read gives.             0xC00C4503 source record
constexpr RequestWord RTP_EXT_SOURCE = Ioc::iowr('E', 3, 12);
// Sets the session's source filter.                          0xC0084504 filter record
constexpr RequestWord RTP_EXT_FILTER = Ioc::iowr('E', 4, 8);
// Removes the source filter (the filter record's address goes). 0x20004505
constexpr RequestWord RTP_EXT_UNFILTER = Ioc::io('E', 5);
// On "/dev/rtp": binds this RTP session to an existing extension session. 0xC0085209
constexpr RequestWord RTP_ATTACH_SESSION = Ioc::iowr('R', 9, 8);

constexpr std::size_t rtpExtInitParamsSize = 20;
constexpr std::size_t rtpExtAttachParamsSize = 8;
constexpr std::size_t rtpExtSourceParamsSize = 12;
constexpr std::size_t rtpExtFilterParamsSize = 8;

// Extension profiles.
constexpr std::uint16_t RTP_EXT_PROFILE_VORN = 0x1337;
constexpr std::uint16_t RTP_EXT_PROFILE_R2S = 0x0167;

struct rtp_ext_init_params {
    std::uint16_t etype = 0;
    std::uint32_t keepalive_on = 0;
    std::uint32_t keepalive_pt = 0;
    std::uint32_t keepalive_packets = 0;
    std::uint32_t sigtime = 0;
};

// Names an RTP session (extension attach) or an extension session (RTP device bind) by the
// descriptor number in the process that holds it.
struct rtp_ext_attach_session_params {
    std::int32_t fd_rtp = -1;
    std::int32_t pid_rtp = -1;
};
struct rtp_attach_session_params {
    std::int32_t fd_rtp = -1;
    std::int32_t pid_rtp = -1;
};

// IPv4 addresses are held as numbers (127.0.0.1 is 0x7F000001); packed big-endian they are
// the address octets in network order.
struct rtp_ext_source_params {
    std::uint32_t ssrc = 0;
    std::uint32_t addr = 0;
};

struct rtp_ext_filter_params {
    std::uint32_t addr = 0;
};

inline void pack(rtp_ext_init_params const& p, std::uint8_t (&out)[rtpExtInitParamsSize])
{
    RecordWriter(out, sizeof out)
        .u16(p.etype)
        .zeros(2)
        .u32(p.keepalive_on)
        .u32(p.keepalive_pt)
        .u32(p.keepalive_packets)
        .u32(p.sigtime);
}

inline rtp_ext_init_params unpackInit(std::uint8_t const (&in)[rtpExtInitParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_ext_init_params p;
    p.etype = r.u16();
    r.skip(2);
    p.keepalive_on = r.u32();
    p.keepalive_pt = r.u32();
    p.keepalive_packets = r.u32();
    p.sigtime = r.u32();
    return p;
}

inline void packAttach(std::int32_t fd, std::int32_t pid, std::uint8_t (&out)[rtpExtAttachParamsSize])
{
    RecordWriter(out, sizeof out).i32(fd).i32(pid);
}

inline void pack(rtp_ext_attach_session_params const& p, std::uint8_t (&out)[rtpExtAttachParamsSize])
{
    packAttach(p.fd_rtp, p.pid_rtp, out);
}

inline void pack(rtp_attach_session_params const& p, std::uint8_t (&out)[rtpExtAttachParamsSize])
{
    packAttach(p.fd_rtp, p.pid_rtp, out);
}

inline rtp_ext_attach_session_params unpackAttach(std::uint8_t const (&in)[rtpExtAttachParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_ext_attach_session_params p;
    p.fd_rtp = r.i32();
    p.pid_rtp = r.i32();
    return p;
}

inline void pack(rtp_ext_source_params const& p, std::uint8_t (&out)[rtpExtSourceParamsSize])
{
    RecordWriter(out, sizeof out).u32(p.ssrc).u32(p.addr).zeros(4);
}

inline rtp_ext_source_params unpackSource(std::uint8_t const (&in)[rtpExtSourceParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_ext_source_params p;
    p.ssrc = r.u32();
    p.addr = r.u32();
    return p;
}

inline void pack(rtp_ext_filter_params const& p, std::uint8_t (&out)[rtpExtFilterParamsSize])
{
    RecordWriter(out, sizeof out).u32(p.addr).zeros(4);
}

inline rtp_ext_filter_params unpackFilter(std::uint8_t const (&in)[rtpExtFilterParamsSize])
{
    RecordReader r(in, sizeof in);
    rtp_ext_filter_params p;
    p.addr = r.u32();
    return p;
}

} // namespace Board

#endif
