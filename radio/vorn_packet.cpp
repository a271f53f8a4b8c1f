/*
 * Packs sig_proto records into a four-byte VORN header plus a payload chosen by type, and unpacks
 * them again. It also prints records as text for logs and comparison, fills record fields and sets
 * up the per-type record queue. sig_proto_pack and sig_proto_unpack share one bit layout for the
 * header and one byte layout per type. The payload setters fill only their own type's fields and
 * never set p->type, so a caller sets the type and its payload before packing. Text output goes
 * through sig_proto_sprintf_table to one printer per type, and the comparison functions compare
 * those printed texts.
 */
#include "radio/vorn_packet.h"

#include "board/record.h"

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

using Board::load32be;
using Board::store32be;

// Maps type numbers to names for log text, read by sig_proto_find_name_by_id and
// sig_proto_find_id_by_name. Both stop at the first negative id, so the {-1, ""} entry ends every
// search and the zero entries after it are never looked at.
s_sig_proto_table_name const sig_proto_packet_const_name[kSigProtoNameTableSize] = {
    {1, "GW_FLAG"},
    {2, "GW_ADJUST_CHAN"},
    {3, "GW_FLAG_PTT"},
    {4, "GW_FLAG_BSS"},
    {5, "GW_FLAG_RV"},
    {6, "GW_FLAG_SH"},
    {7, "GW_FLAG_PW"},
    {8, "GW_FLAG_RS"},
    {9, "GW_SEL_CALL"},
    {10, "GW_SELECT_RC_CHAN"},
    {11, "GW_ADJUST_SQUELSHE"},
    {12, "GW_ADJUST_RTE"},
    {13, "GW_ADJUST_STANDBY"},
    {129, "WM_FLAG"},
    {130, "WM_TRANS"},
    {131, "WM_RADIO_QUALITY"},
    {132, "WM_CHAN"},
    {133, "WM_SEL_CALL_TRANS"},
    {134, "WM_SELECT_RC_CHAN"},
    {135, "WM_STANDBY"},
    {-1, ""},
    // The rest stays {0, ""}.
};

// Maps each type to its printer for sprintf_sig_proto, searched front to back. Type 0 and the
// header-only types (1, 3 to 8, 129) print through sprintf_base; every other listed type has a
// printer that adds its payload lines.
s_sig_proto_sprintf_entry const sig_proto_sprintf_table[kSigProtoSprintfTableSize] = {
    {0, sprintf_base},
    {1, sprintf_base},
    {2, sprintf_gw_adjust_chan},
    {3, sprintf_base},
    {4, sprintf_base},
    {5, sprintf_base},
    {6, sprintf_base},
    {7, sprintf_base},
    {8, sprintf_base},
    {9, sprintf_gw_selcall},
    {10, sprintf_gw_select_rc_chan},
    {11, sprintf_gw_adjust_squelsh},
    {12, sprintf_gw_adjust_rte},
    {13, sprintf_gw_adjust_standby},
    {129, sprintf_base},
    {130, sprintf_wm_trans},
    {131, sprintf_wm_radio_qulity},
    {132, sprintf_wm_chan},
    {133, sprintf_wm_selcall},
    {134, sprintf_wm_select_rc_chan},
    {135, sprintf_wm_standby},
};

// The order in which init_sig_proto_queue gives types to its first records: the flag types first,
// then GW_ADJUST_CHAN and the other GW_ commands, then the WM_ reports. Types 11, 12 and 134 are
// not in this list.
std::uint32_t const init_sig_proto_type[kSigProtoInitTypes] = {1,   3,   4,   5,   6,   7,
                                                               8,   2,   9,   10,  13,  129,
                                                               130, 132, 131, 133, 135};

namespace {

// Octets of an address word in the order they travel: the reverse of network order, so the
// octet that is last in dotted notation goes first, whatever this host's order.
void storeReversedAddr(unsigned char* out, in_addr addr)
{
    unsigned char octets[4];
    std::memcpy(octets, &addr.s_addr, 4);
    for (int i = 0; i < 4; ++i)
        out[i] = octets[3 - i];
}

// The inverse of storeReversedAddr: wire bytes 3, 2, 1, 10 come back as the network-order address
// 10.1.2.3.
in_addr loadReversedAddr(unsigned char const* in)
{
    unsigned char octets[4];
    for (int i = 0; i < 4; ++i)
        octets[i] = in[3 - i];
    in_addr addr;
    std::memcpy(&addr.s_addr, octets, 4);
    return addr;
}

// Writes the float's bit pattern as one 32-bit word through store32be, so floats share the
// integers' word layout. The memcpy copies the bits without reading the float through an integer
// pointer.
void storeFloat(unsigned char* out, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    store32be(out, bits);
}

// The inverse of storeFloat: the word read by load32be is taken bit for bit as a float.
float loadFloat(unsigned char const* in)
{
    std::uint32_t bits = load32be(in);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Rounds up to a multiple of 4 for padded payloads: 8 stays 8, 9 becomes 12.
int roundUp4(int n)
{
    return (n + 3) & ~3;
}

// Room the packer demands of the buffer for a type: the bytes it writes, with a margin for the
// two caller-identity types. 4 for every type without a payload.
int packRoom(sig_proto const& p)
{
    switch (p.type) {
    case GW_ADJUST_CHAN:
    case WM_TRANS:
        return 12;
    case GW_SELECT_RC_CHAN:
    case GW_ADJUST_SQUELSHE:
    case GW_ADJUST_RTE:
    case GW_ADJUST_STANDBY:
    case WM_RADIO_QUALITY:
    case WM_SELECT_RC_CHAN:
    case WM_STANDBY:
        return 8;
    case WM_CHAN:
        return 16;
    case GW_SEL_CALL:
        // For a caller identity of 3 bytes this asks for 15 bytes of room, while the packer writes
        // roundUp4(5 + 3) = 8.
        return 12 + p.gw_sel_call.callerID_length;
    case WM_SEL_CALL_TRANS:
        // For 3 identity bytes this asks for 23 bytes of room, against roundUp4(13 + 3) = 16
        // written.
        return 20 + p.wm_sel_call_trans.callerID_length;
    default:
        return 4;
    }
}

// The types the unpacker decodes: the two ranges GW_FLAG..GW_ADJUST_STANDBY and
// WM_FLAG..WM_STANDBY. Any other type is reported as unknown.
bool knownType(std::uint32_t type)
{
    return (type >= GW_FLAG && type <= GW_ADJUST_STANDBY) || (type >= WM_FLAG && type <= WM_STANDBY);
}

}  // namespace

// Writes p into buf and returns the packet's byte count. It returns 0 for a null argument, and
// kRadioCodecTooShort when length is below 4 or below what packRoom asks for the type. The header
// is written before the room check, so a buffer of at least 4 bytes that is too short for the
// payload still ends up zeroed with the header filled in.
int sig_proto_pack(sig_proto const* p, unsigned char* buf, int length)
{
    if (!p || !buf)
        return 0;
    if (length < 4)
        return kRadioCodecTooShort;
    // Zeroing the whole buffer first also lays down the padding bytes that follow a caller
    // identity.
    std::memset(buf, 0, static_cast<std::size_t>(length));

    // Only the low 8 bits of the type go on the wire.
    buf[0] = static_cast<unsigned char>(p->type);
    // Byte 1 holds the priority in the high nibble, then flag_t, flag_p, flag_r and flag_s at one
    // bit each. The priority keeps only 4 bits, so 16 goes out as 0.
    buf[1] = static_cast<unsigned char>((p->priority & 0xF) << 4 | (p->flag_t & 1) << 3 |
                                        (p->flag_p & 1) << 2 | (p->flag_r & 1) << 1 |
                                        (p->flag_s & 1));
    // Status takes 9 bits split over two bytes: its top 4 bits end byte 2 and its low 5 bits start
    // byte 3. Example: status 300 puts 300 >> 5 = 9 in byte 2's low nibble and (300 & 0x1F) << 3 =
    // 96 in byte 3.
    buf[2] = static_cast<unsigned char>((p->flag_b & 1) << 7 | (p->flag_rv & 1) << 6 |
                                        (p->flag_sh & 1) << 5 | (p->flag_pw & 1) << 4 |
                                        ((p->status >> 5) & 0xF));
    // After the status bits, flag_c takes two bits (values 0..3) and flag_rs takes the lowest bit.
    buf[3] = static_cast<unsigned char>((p->status & 0x1F) << 3 | (p->flag_c & 3) << 1 |
                                        (p->flag_rs & 1));

    if (length < packRoom(*p))
        return kRadioCodecTooShort;

    switch (p->type) {
    case GW_ADJUST_CHAN:
        store32be(buf + 4, p->gw_adjust_chan.id);
        storeFloat(buf + 8, p->gw_adjust_chan.freq);
        return 12;
    case GW_SEL_CALL: {
        // The length byte at offset 4 comes before the identity bytes; 3 of them give 5 + 3 = 8
        // bytes, already a multiple of 4.
        int n = p->gw_sel_call.callerID_length;
        buf[4] = static_cast<unsigned char>(n);
        std::memcpy(buf + 5, p->gw_sel_call.callerID, static_cast<std::size_t>(n));
        return roundUp4(5 + n);  // the padding is the zeros laid down above
    }
    case GW_SELECT_RC_CHAN:
        buf[4] = p->gw_select_rc_chan.interface;
        buf[5] = p->gw_select_rc_chan.channel;
        return 8;
    case GW_ADJUST_SQUELSHE:
        buf[4] = p->gw_adjust_squelsh.squelsh;
        return 8;
    case GW_ADJUST_RTE:
        buf[4] = p->gw_adjust_rte.rte;
        return 8;
    case GW_ADJUST_STANDBY:
        buf[4] = p->gw_adjust_standby.state;
        return 8;
    case WM_TRANS:
        // The PTT holder's address goes out octet-reversed and the SSRC as a plain 32-bit word.
        storeReversedAddr(buf + 4, p->wm_trans.session_addr);
        store32be(buf + 8, p->wm_trans.ssrc);
        return 12;
    case WM_RADIO_QUALITY:
        storeFloat(buf + 4, p->wm_radio_quality.radio_quality);
        return 8;
    case WM_CHAN:
        store32be(buf + 4, p->wm_chan.id);
        storeFloat(buf + 8, p->wm_chan.freq);
        // Squelch and RTE are single bytes at offsets 12 and 13; bytes 14 and 15 stay zero as
        // padding.
        buf[12] = p->wm_chan.squelsh;
        buf[13] = p->wm_chan.rte;
        return 16;
    // The address sits at offset 4, the SSRC at 8, the length byte at 12 and the identity from 13
    // on. With 3 identity bytes the packet is roundUp4(16) = 16 bytes.
    case WM_SEL_CALL_TRANS: {
        int n = p->wm_sel_call_trans.callerID_length;
        storeReversedAddr(buf + 4, p->wm_sel_call_trans.session_addr);
        store32be(buf + 8, p->wm_sel_call_trans.ssrc);
        buf[12] = static_cast<unsigned char>(n);
        std::memcpy(buf + 13, p->wm_sel_call_trans.callerID, static_cast<std::size_t>(n));
        return roundUp4(13 + n);
    }
    case WM_SELECT_RC_CHAN:
        buf[4] = p->wm_select_rc_chan.interface;
        buf[5] = p->wm_select_rc_chan.channel;
        return 8;
    case WM_STANDBY:
        buf[4] = p->wm_standby.state;
        buf[5] = p->wm_standby.group;
        buf[6] = p->wm_standby.receiver_state;
        return 8;
    default:
        return 4;  // a type without payload, known or not: the header alone
    }
}

// Reads a packet into *p and returns 0 on success. It returns kRadioCodecNullArgument for a null
// argument, kRadioCodecTooShort when the data is shorter than the header or the type's payload,
// and kRadioCodecUnknownType for a type outside knownType. On every failure *p keeps its old
// contents, except that an unknown type is still stored in p->type.
int sig_proto_unpack(sig_proto* p, unsigned char const* data, int length)
{
    if (!p || !data)
        return kRadioCodecNullArgument;
    if (length < 4)
        return kRadioCodecTooShort;

    // Decode into a working copy so that a failure leaves the record as it was; payload bytes
    // the type does not carry keep what the record held.
    sig_proto w = *p;
    w.type = data[0];
    w.priority = data[1] >> 4;
    w.flag_t = (data[1] >> 3) & 1;
    w.flag_p = (data[1] >> 2) & 1;
    w.flag_r = (data[1] >> 1) & 1;
    w.flag_s = data[1] & 1;
    w.flag_b = (data[2] >> 7) & 1;
    w.flag_rv = (data[2] >> 6) & 1;
    w.flag_sh = (data[2] >> 5) & 1;
    w.flag_pw = (data[2] >> 4) & 1;
    // Rebuilds the 9-bit status from byte 2's low nibble and byte 3's top 5 bits, the inverse of
    // the packer: 9 and 96 give (9 << 5) | 12 = 300.
    w.status = (static_cast<std::uint32_t>(data[2] & 0xF) << 5) | (data[3] >> 3);
    w.flag_c = (data[3] >> 1) & 3;
    w.flag_rs = data[3] & 1;

    // For an unknown type only the type is written back; its header bits and payload are dropped.
    if (!knownType(w.type)) {
        p->type = w.type;
        return kRadioCodecUnknownType;
    }

    switch (w.type) {
    case GW_ADJUST_CHAN:
        if (length < 12)
            return kRadioCodecTooShort;
        w.gw_adjust_chan.id = load32be(data + 4);
        w.gw_adjust_chan.freq = loadFloat(data + 8);
        break;
    case GW_SEL_CALL: {
        // The check is done in two steps: first the length byte must be present, then the identity
        // it announces. Padding is not required, so 5 + n bytes are enough.
        if (length < 5)
            return kRadioCodecTooShort;
        int n = data[4];
        if (length < 5 + n)
            return kRadioCodecTooShort;
        w.gw_sel_call.callerID_length = static_cast<std::uint8_t>(n);
        std::memcpy(w.gw_sel_call.callerID, data + 5, static_cast<std::size_t>(n));
        break;
    }
    case GW_SELECT_RC_CHAN:
        if (length < 8)
            return kRadioCodecTooShort;
        w.gw_select_rc_chan.interface = data[4];
        w.gw_select_rc_chan.channel = data[5];
        break;
    case GW_ADJUST_SQUELSHE:
        if (length < 8)
            return kRadioCodecTooShort;
        w.gw_adjust_squelsh.squelsh = data[4];
        break;
    case GW_ADJUST_RTE:
        if (length < 8)
            return kRadioCodecTooShort;
        w.gw_adjust_rte.rte = data[4];
        break;
    case GW_ADJUST_STANDBY:
        if (length < 8)
            return kRadioCodecTooShort;
        w.gw_adjust_standby.state = data[4];
        break;
    case WM_TRANS:
        if (length < 12)
            return kRadioCodecTooShort;
        // Addresses arrive octet-reversed and are turned back into network order.
        w.wm_trans.session_addr = loadReversedAddr(data + 4);
        w.wm_trans.ssrc = load32be(data + 8);
        break;
    case WM_RADIO_QUALITY:
        if (length < 8)
            return kRadioCodecTooShort;
        w.wm_radio_quality.radio_quality = loadFloat(data + 4);
        break;
    case WM_CHAN:
        if (length < 16)
            return kRadioCodecTooShort;
        w.wm_chan.id = load32be(data + 4);
        w.wm_chan.freq = loadFloat(data + 8);
        w.wm_chan.squelsh = data[12];
        w.wm_chan.rte = data[13];
        break;
    case WM_SEL_CALL_TRANS: {
        // The same two-step check as GW_SEL_CALL, with the length byte at offset 12.
        if (length < 13)
            return kRadioCodecTooShort;
        int n = data[12];
        if (length < 13 + n)
            return kRadioCodecTooShort;
        w.wm_sel_call_trans.session_addr = loadReversedAddr(data + 4);
        w.wm_sel_call_trans.ssrc = load32be(data + 8);
        w.wm_sel_call_trans.callerID_length = static_cast<std::uint8_t>(n);
        std::memcpy(w.wm_sel_call_trans.callerID, data + 13, static_cast<std::size_t>(n));
        break;
    }
    case WM_SELECT_RC_CHAN:
        if (length < 8)
            return kRadioCodecTooShort;
        w.wm_select_rc_chan.interface = data[4];
        w.wm_select_rc_chan.channel = data[5];
        break;
    case WM_STANDBY:
        if (length < 8)
            return kRadioCodecTooShort;
        w.wm_standby.state = data[4];
        w.wm_standby.group = data[5];
        w.wm_standby.receiver_state = data[6];
        break;
    default:
        break;  // the flag types: the header alone
    }

    // The source fields belong to the receiving control.
    w.source_addr = p->source_addr;
    w.source_ssrc = p->source_ssrc;
    *p = w;
    return 0;
}

// Zeroes the whole record, including the header, payloads and source fields. A null pointer is
// ignored, and the return value is 0 in every case.
int sig_proto_init(sig_proto* p)
{
    if (p)
        std::memset(p, 0, sizeof *p);
    return 0;
}

// Sets the header fields. A negative argument leaves its field unchanged, so passing 3 as priority
// and -1 for all the rest changes only the priority. Values are stored whole; the packer later
// keeps only each field's wire bits, such as the low 4 bits of the priority.
int sig_proto_set_base(sig_proto* p, int priority, int flag_t, int flag_p, int flag_r, int flag_s,
                       int flag_b, int flag_rv, int flag_sh, int flag_pw, int flag_rs, int flag_c,
                       int status)
{
    if (!p)
        return 0;
    auto set = [](std::uint32_t& field, int value) {
        if (value >= 0)
            field = static_cast<std::uint32_t>(value);
    };
    set(p->priority, priority);
    set(p->flag_t, flag_t);
    set(p->flag_p, flag_p);
    set(p->flag_r, flag_r);
    set(p->flag_s, flag_s);
    set(p->flag_b, flag_b);
    set(p->flag_rv, flag_rv);
    set(p->flag_sh, flag_sh);
    set(p->flag_pw, flag_pw);
    set(p->flag_rs, flag_rs);
    set(p->flag_c, flag_c);
    set(p->status, status);
    return 0;
}

// flag_p is the bit the packer puts at bit 2 of byte 1; a negative ptt keeps the current value.
int sig_proto_set_ptt(sig_proto* p, int ptt)
{
    if (p && ptt >= 0)
        p->flag_p = static_cast<std::uint32_t>(ptt);
    return 0;
}

// Like every payload setter, this fills only its own type's fields and leaves p->type alone, so it
// has no effect on the packet unless the type is GW_ADJUST_CHAN.
int sig_proto_set_gw_adjust_chan(sig_proto* p, unsigned id, float freq)
{
    if (p) {
        p->gw_adjust_chan.id = id;
        p->gw_adjust_chan.freq = freq;
    }
    return 0;
}

// Squelch, RTE and standby state all live in the first payload byte.
int sig_proto_set_gw_adjust_squelsh(sig_proto* p, std::uint8_t squelsh)
{
    if (p)
        p->gw_adjust_squelsh.squelsh = squelsh;
    return 0;
}

int sig_proto_set_gw_adjust_rte(sig_proto* p, std::uint8_t rte)
{
    if (p)
        p->gw_adjust_rte.rte = rte;
    return 0;
}

int sig_proto_set_gw_adjust_standby(sig_proto* p, std::uint8_t state)
{
    if (p)
        p->gw_adjust_standby.state = state;
    return 0;
}

namespace {

// Only the given length is read of the caller's identity; the rest of the field is zero.
void setCallerId(std::uint8_t* field, std::uint8_t& fieldLength, std::uint8_t const* callerID,
                 std::uint8_t length)
{
    // Clearing the whole field first removes any bytes beyond the new length that a longer earlier
    // identity left behind.
    std::memset(field, 0, kSigProtoCallerIdSize);
    // A null identity gives an empty field of length 0, whatever length was passed.
    if (!callerID) {
        fieldLength = 0;
        return;
    }
    std::memcpy(field, callerID, length);
    fieldLength = length;
}

}  // namespace

int sig_proto_set_gw_selcall(sig_proto* p, std::uint8_t const* callerID, std::uint8_t length)
{
    if (p)
        setCallerId(p->gw_sel_call.callerID, p->gw_sel_call.callerID_length, callerID, length);
    return 0;
}

int sig_proto_set_gw_select_rc_chan(sig_proto* p, std::uint8_t interface, std::uint8_t channel)
{
    if (p) {
        p->gw_select_rc_chan.interface = interface;
        p->gw_select_rc_chan.channel = channel;
    }
    return 0;
}

int sig_proto_set_wm_select_rc_chan(sig_proto* p, std::uint8_t interface, std::uint8_t channel)
{
    if (p) {
        p->wm_select_rc_chan.interface = interface;
        p->wm_select_rc_chan.channel = channel;
    }
    return 0;
}

int sig_proto_set_wm_radio_quality(sig_proto* p, float radio_quality)
{
    if (p)
        p->wm_radio_quality.radio_quality = radio_quality;
    return 0;
}

// The address is stored here in network order; only the packer reverses its octets.
int sig_proto_set_wm_transmite(sig_proto* p, in_addr session_addr, unsigned ssrc)
{
    if (p) {
        p->wm_trans.session_addr = session_addr;
        p->wm_trans.ssrc = ssrc;
    }
    return 0;
}

int sig_proto_set_wm_selcall_transmite(sig_proto* p, in_addr session_addr, unsigned ssrc,
                                       std::uint8_t const* callerID, std::uint8_t length)
{
    if (p) {
        p->wm_sel_call_trans.session_addr = session_addr;
        p->wm_sel_call_trans.ssrc = ssrc;
        setCallerId(p->wm_sel_call_trans.callerID, p->wm_sel_call_trans.callerID_length, callerID,
                    length);
    }
    return 0;
}

int sig_proto_set_wm_chan(sig_proto* p, unsigned id, float freq, std::uint8_t squelsh,
                          std::uint8_t rte)
{
    if (p) {
        p->wm_chan.id = id;
        p->wm_chan.freq = freq;
        p->wm_chan.squelsh = squelsh;
        p->wm_chan.rte = rte;
    }
    return 0;
}

int sig_proto_set_wm_standby(sig_proto* p, std::uint8_t state, std::uint8_t group,
                             std::uint8_t receiver_state)
{
    if (p) {
        p->wm_standby.state = state;
        p->wm_standby.group = group;
        p->wm_standby.receiver_state = receiver_state;
    }
    return 0;
}

// Returns 1 for the types that carry a PTT request, and 0 for every other type and for null.
int sig_proto_is_ptt_command(sig_proto const* p)
{
    if (!p)
        return 0;
    switch (p->type) {
    case GW_FLAG:
    case GW_FLAG_PTT:
    case GW_SEL_CALL:
    case WM_FLAG:
    case WM_TRANS:
    case WM_SEL_CALL_TRANS:
        return 1;
    default:
        return 0;
    }
}

// Returns 0 exactly when both records share type, source SSRC and source address, and -1 when
// either pointer is null. Otherwise the result is the first non-zero unsigned difference b - a,
// taken field by field in that order and cast to int.
int cmp_sig_proto_header(sig_proto const* a, sig_proto const* b)
{
    if (!a || !b)
        return -1;
    if (std::uint32_t d = b->type - a->type)
        return static_cast<int>(d);
    if (std::uint32_t d = b->source_ssrc - a->source_ssrc)
        return static_cast<int>(d);
    return static_cast<int>(b->source_addr.s_addr - a->source_addr.s_addr);
}

namespace {

// Room for one printed record; the two texts of a comparison take 16 KiB of stack together.
constexpr long kCompareTextSize = 8192;

// Compares two records by their printed text in one mode. A difference in text length decides
// first (lb - la), then strncmp over the shared length. A type without a printer prints nothing
// and gives length 0, so two such records compare equal.
int compareTexts(sig_proto const* a, sig_proto const* b, int mode)
{
    if (!a || !b)
        return -1;
    char ta[kCompareTextSize];
    char tb[kCompareTextSize];
    int la = sprintf_sig_proto(ta, kCompareTextSize, a, mode);
    int lb = sprintf_sig_proto(tb, kCompareTextSize, b, mode);
    if (la != lb)
        return lb - la;
    return std::strncmp(ta, tb, static_cast<std::size_t>(la));
}

}  // namespace

// Mode 1 prints the type in hex, every header field and the payload.
int cmp_sig_proto(sig_proto const* a, sig_proto const* b)
{
    return compareTexts(a, b, 1);
}

// Mode 4 prints only the ten flag lines, so records that differ in type, priority, status or
// payload still compare equal when their flags match.
int cmp_sig_proto_flags(sig_proto const* a, sig_proto const* b)
{
    return compareTexts(a, b, 4);
}

// ---- text printers ----

namespace {

// Appends formatted lines to a cleared buffer, never past size - 1 characters; `used` is the
// number of characters in the buffer.
class TextOut {
public:
    // The whole buffer is cleared, so the text stays NUL-terminated after every line.
    TextOut(char* buf, long size) : buf_(buf), size_(size)
    {
        std::memset(buf_, 0, static_cast<std::size_t>(size_));
    }

    __attribute__((format(printf, 2, 3))) void line(char const* format, ...)
    {
        // Example: with size 16 and 10 used, room is 6. A 9-character line then writes 5
        // characters and the terminator, used becomes 15, and every later line is dropped because
        // room is 1.
        long room = size_ - used_;
        if (room <= 1)
            return;
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(buf_ + used_, static_cast<std::size_t>(room), format, args);
        va_end(args);
        // vsnprintf returns the full length it would have written, which is why used only grows by
        // room - 1 on truncation.
        if (n > 0)
            used_ += n < room ? n : room - 1;
    }

    int used() const { return static_cast<int>(used_); }

private:
    char* buf_;
    long size_;
    long used_ = 0;
};

bool flagsOnly(int mode)
{
    return (mode & 4) != 0;
}

// Mode bit 2 prints the type by name, or in hex when the table has no name for it; bit 1 prints it
// in hex; with neither the type line is left out. Bit 4 drops priority and status. The ten flags
// print in every mode.
void printHeader(TextOut& out, sig_proto const& p, int mode)
{
    if (mode & 2) {
        char const* name =
            sig_proto_find_name_by_id(sig_proto_packet_const_name, static_cast<int>(p.type));
        if (name)
            out.line("type      : %s,\n", name);
        else
            out.line("type      : 0x%08lX,\n", static_cast<unsigned long>(p.type));
    } else if (mode & 1) {
        out.line("type      : 0x%08lX,\n", static_cast<unsigned long>(p.type));
    }
    out.line("flag_t   : %lu,\n", static_cast<unsigned long>(p.flag_t));
    out.line("flag_p   : %lu,\n", static_cast<unsigned long>(p.flag_p));
    out.line("flag_r   : %lu,\n", static_cast<unsigned long>(p.flag_r));
    out.line("flag_s   : %lu,\n", static_cast<unsigned long>(p.flag_s));
    out.line("flag_b   : %lu,\n", static_cast<unsigned long>(p.flag_b));
    out.line("flag_rv  : %lu,\n", static_cast<unsigned long>(p.flag_rv));
    out.line("flag_sh  : %lu,\n", static_cast<unsigned long>(p.flag_sh));
    out.line("flag_rs  : %lu,\n", static_cast<unsigned long>(p.flag_rs));
    out.line("flag_pw  : %lu,\n", static_cast<unsigned long>(p.flag_pw));
    out.line("flag_c   : %lu,\n", static_cast<unsigned long>(p.flag_c));
    if (!flagsOnly(mode)) {
        out.line("priority : %lu,\n", static_cast<unsigned long>(p.priority));
        out.line("status   : %lu,\n", static_cast<unsigned long>(p.status));
    }
}

// Prints one line per identity byte, in hex.
void printCallerId(TextOut& out, std::uint8_t const* callerID, int length)
{
    for (int i = 0; i < length; ++i)
        out.line("[%d] : 0x%02X,\n", i, callerID[i]);
}

void printAddr(TextOut& out, char const* format, in_addr addr)
{
    char text[INET_ADDRSTRLEN] = "";
    // inet_ntop takes the network-order address as the record holds it and gives the dotted form.
    inet_ntop(AF_INET, &addr, text, sizeof text);
    out.line(format, text);
}

// Runs one printer: the header lines, then (unless flags only) the payload lines.
template <typename Payload>
int print(char* buf, long size, sig_proto const* p, int mode, Payload payload)
{
    // A null buffer or record, or a size of zero or less, returns 0 and leaves the buffer
    // untouched.
    if (!buf || !p || size <= 0)
        return 0;
    TextOut out(buf, size);
    printHeader(out, *p, mode);
    if (!flagsOnly(mode))
        payload(out, *p);
    // The count returned is the number of characters kept, never the untruncated length.
    return out.used();
}

}  // namespace

int sprintf_base(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut&, sig_proto const&) {});
}

int sprintf_gw_adjust_chan(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_adjust_chan.id   : %lu,\n", static_cast<unsigned long>(r.gw_adjust_chan.id));
        out.line("gw_adjust_chan.freq : %4.4f,\n", static_cast<double>(r.gw_adjust_chan.freq));
    });
}

int sprintf_gw_selcall(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_sel_call.callerID_length: %d,\n", r.gw_sel_call.callerID_length);
        out.line("gw_sel_call.callerID : \n");
        printCallerId(out, r.gw_sel_call.callerID, r.gw_sel_call.callerID_length);
    });
}

int sprintf_gw_select_rc_chan(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_select_rc_chan.interface : %d,\n", r.gw_select_rc_chan.interface);
        out.line("gw_select_rc_chan.channel   : %d,\n", r.gw_select_rc_chan.channel);
    });
}

int sprintf_gw_adjust_squelsh(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_adjust_squelsh.squelsh   : %d,\n", r.gw_adjust_squelsh.squelsh);
    });
}

int sprintf_gw_adjust_rte(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_adjust_rte.rte   : %d,\n", r.gw_adjust_rte.rte);
    });
}

int sprintf_gw_adjust_standby(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("gw_adjust_standby.state   : %d,\n", r.gw_adjust_standby.state);
    });
}

int sprintf_wm_trans(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        printAddr(out, "wm_trans.session_addr : %s,\n", r.wm_trans.session_addr);
        out.line("wm_trans.ssrc         : 0x%08lX,\n", static_cast<unsigned long>(r.wm_trans.ssrc));
    });
}

int sprintf_wm_radio_qulity(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("wm_radio_quality.radio_quality : %4.5f,\n",
                 static_cast<double>(r.wm_radio_quality.radio_quality));
    });
}

int sprintf_wm_chan(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("wm_chan.id   : %lu,\n", static_cast<unsigned long>(r.wm_chan.id));
        out.line("wm_chan.freq : %4.4f,\n", static_cast<double>(r.wm_chan.freq));
        out.line("wm_chan.squelsh : %d,\n", r.wm_chan.squelsh);
        out.line("wm_chan.rte     : %d,\n", r.wm_chan.rte);
    });
}

int sprintf_wm_selcall(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        printAddr(out, "wm_sel_call_trans.session_addr : %s,\n", r.wm_sel_call_trans.session_addr);
        out.line("wm_sel_call_trans.ssrc         : 0x%08lX,\n",
                 static_cast<unsigned long>(r.wm_sel_call_trans.ssrc));
        out.line("wm_sel_call_trans.callerID_length: %d,\n", r.wm_sel_call_trans.callerID_length);
        out.line("wm_sel_call_trans.callerID : \n");
        printCallerId(out, r.wm_sel_call_trans.callerID, r.wm_sel_call_trans.callerID_length);
    });
}

int sprintf_wm_select_rc_chan(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("wm_select_rc_chan.interface : %d,\n", r.wm_select_rc_chan.interface);
        out.line("wm_select_rc_chan.channel   : %d,\n", r.wm_select_rc_chan.channel);
    });
}

int sprintf_wm_standby(char* buf, long size, sig_proto const* p, int mode)
{
    return print(buf, size, p, mode, [](TextOut& out, sig_proto const& r) {
        out.line("wm_standby.state           : %d,\n", r.wm_standby.state);
        out.line("wm_standby.group           : %d,\n", r.wm_standby.group);
        out.line("wm_standby.receiver_state  : %d,\n", r.wm_standby.receiver_state);
    });
}

// Dispatches on the record's type through sig_proto_sprintf_table. If no entry matches it returns
// 0 and leaves the buffer untouched.
int sprintf_sig_proto(char* buf, long size, sig_proto const* p, int mode)
{
    if (!buf || !p || size <= 0)
        return 0;
    for (auto const& entry : sig_proto_sprintf_table) {
        if (entry.type == p->type)
            return entry.print(buf, size, p, mode);
    }
    return 0;
}

// A linear search that ends at the table size or at the first negative id. It returns null when
// the id is absent or the table is null.
char const* sig_proto_find_name_by_id(s_sig_proto_table_name const* table, int id)
{
    if (!table)
        return nullptr;
    for (int i = 0; i < kSigProtoNameTableSize && table[i].id >= 0; ++i) {
        if (table[i].id == id)
            return table[i].name;
    }
    return nullptr;
}

// Needs an exact strcmp match on the name; returns -1 for a null argument or when no name matches.
int sig_proto_find_id_by_name(s_sig_proto_table_name const* table, char const* name)
{
    if (!table || !name)
        return -1;
    for (int i = 0; i < kSigProtoNameTableSize && table[i].id >= 0; ++i) {
        if (std::strcmp(table[i].name, name) == 0)
            return table[i].id;
    }
    return -1;
}

// Returns 1 when the low byte of 0x04030201 is first in memory, that is on a little-endian host.
// memcpy reads that byte without reaching the word through a char pointer cast.
int is_little_endian()
{
    std::uint32_t word = 0x04030201;
    unsigned char first;
    std::memcpy(&first, &word, 1);
    return first == 0x01 ? 1 : 0;
}

// Zeroes the queue, then gives types to records 0 to 31. The first kSigProtoInitTypes records take
// init_sig_proto_type in order, and the rest get 0xFFFFFFFF. A null queue is ignored and 0 is
// returned.
int init_sig_proto_queue(sig_proto_queue* q)
{
    if (!q)
        return 0;
    std::memset(q, 0, sizeof *q);
    for (int i = 0; i < 32; ++i)
        q->records[i].type = i < kSigProtoInitTypes ? init_sig_proto_type[i] : 0xFFFFFFFFu;
    return 0;
}
