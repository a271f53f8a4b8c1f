/*
 * Builds SNMP trap messages in BER into a fixed buffer held in a trap_session. trap_init sets the
 * session's fields and community and puts it in state 0. trap_pack_begin writes the message, PDU
 * and binding-list headers with four-octet placeholder lengths and records where each one starts.
 * trap_pack_add appends one variable binding at the cursor per call, and trap_pack_end fills in
 * the three lengths from the cursor and sets length. The state field enforces this order: 0, then
 * 1, then 2 after a binding, and 3 when finished. Builders return null when there is no room, and
 * later calls then refuse the session.
 */
#include "monitoring/snmp_trap.h"

#include <cstring>
#include <ctime>

namespace {

// A setting: "wobble" as delivered, changed by trap_default_community; empty means there is none.
char default_community[kTrapCommunitySize] = "wobble";

// Copies as much of `text` as fits before the array's last byte, and a NUL after it; the rest
// of the array is left as it is.
template <std::size_t N>
void copyCut(char (&to)[N], char const* text)
{
    // strnlen stops at N - 1, so a long text is cut: with N = 8, "abcdefghij" becomes "abcdefg".
    std::size_t const length = ::strnlen(text, N - 1);
    std::memcpy(to, text, length);
    to[length] = '\0';
}

// The BER routines below write at `p`, take what they write off `*room` and return the position
// after it, or null when `p` is null or the room does not suffice (then nothing is written).

bool _asn_build_header_check(uint8_t const* p, uint32_t const* room, uint32_t needed)
{
    // The null test comes first, so a failure early in a chain passes through every later builder
    // as null.
    return p == nullptr || *room < needed;
}

uint8_t* asn_build_length(uint8_t* p, uint32_t* room, uint32_t length)
{
    // The short form is used below 128; otherwise one or two length octets follow 81 or 82, so 200
    // gives 81 C8 and 300 gives 82 01 2C.
    if (length < 0x80) {
        if (_asn_build_header_check(p, room, 1))
            return nullptr;
        *p++ = static_cast<uint8_t>(length);
        *room -= 1;
    } else if (length <= 0xFF) {
        if (_asn_build_header_check(p, room, 2))
            return nullptr;
        *p++ = 0x81;
        *p++ = static_cast<uint8_t>(length);
        *room -= 2;
    } else if (length <= 0xFFFF) {
        if (_asn_build_header_check(p, room, 3))
            return nullptr;
        *p++ = 0x82;
        *p++ = static_cast<uint8_t>(length >> 8);
        *p++ = static_cast<uint8_t>(length);
        *room -= 3;
    } else {
        return nullptr;  // longer than any message that fits the buffer
    }
    return p;
}

uint8_t* asn_build_header(uint8_t* p, uint32_t* room, uint8_t tag, uint32_t length)
{
    if (_asn_build_header_check(p, room, 1))
        return nullptr;
    *p++ = tag;
    *room -= 1;
    return asn_build_length(p, room, length);
}

// Tag, 82 and two length octets whatever the length, so that the length can be filled in later.
void put_sequence_header(uint8_t* p, uint8_t tag, uint32_t length)
{
    p[0] = tag;
    p[1] = 0x82;
    p[2] = static_cast<uint8_t>(length >> 8);
    p[3] = static_cast<uint8_t>(length);
}

uint8_t* asn_build_sequence(uint8_t* p, uint32_t* room, uint8_t tag, uint32_t length)
{
    // Lengths above 0xFFFF do not fit two octets; the four header octets are taken from room only
    // after this check.
    if (_asn_build_header_check(p, room, 4) || length > 0xFFFF)
        return nullptr;
    put_sequence_header(p, tag, length);
    *room -= 4;
    return p + 4;
}

// `octets` big-endian content octets, already minimal, after tag and length.
uint8_t* put_integer(uint8_t* p, uint32_t* room, uint8_t tag, uint8_t const* octets, uint32_t count)
{
    // If the header fails, p is null and the check below returns null.
    p = asn_build_header(p, room, tag, count);
    if (_asn_build_header_check(p, room, count))
        return nullptr;
    std::memcpy(p, octets, count);
    *room -= count;
    return p + count;
}

void store32be(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

uint8_t* asn_build_int(uint8_t* p, uint32_t* room, uint8_t tag, int32_t const* value, int size)
{
    if (value == nullptr || size != 4)
        return nullptr;
    uint8_t octets[4];
    store32be(octets, static_cast<uint32_t>(*value));
    uint32_t first = 0;
    // A leading octet goes while it and the next octet's top bit are all zeros or all ones.
    while (first < 3) {
        // top9 is the octet plus the top bit of the next one. For 0x7F the octets are 00 00 00 7F,
        // all three pairs give 0, and only 7F remains. For 0x80 the pair (00, 80) gives 1, so 00
        // 80 is kept and the value stays positive. For -1 the result is just FF.
        unsigned top9 = (static_cast<unsigned>(octets[first]) << 1) | (octets[first + 1] >> 7);
        if (top9 != 0 && top9 != 0x1FF)
            break;
        ++first;
    }
    return put_integer(p, room, tag, octets + first, 4 - first);
}

uint8_t* asn_build_unsigned_int(uint8_t* p, uint32_t* room, uint8_t tag, uint32_t const* value, int size)
{
    if (value == nullptr || size != 4)
        return nullptr;
    // The extra leading zero lets a value with its top bit set keep a 00 in front, so 0x80000000
    // gives 00 80 00 00 00. Zero stops at the last octet and gives a single 00.
    uint8_t octets[5] = {0};
    store32be(octets + 1, *value);
    uint32_t first = 0;  // the leading 00 stays only before a top bit that is set
    while (first < 4) {
        unsigned top9 = (static_cast<unsigned>(octets[first]) << 1) | (octets[first + 1] >> 7);
        if (top9 != 0)
            break;
        ++first;
    }
    return put_integer(p, room, tag, octets + first, 5 - first);
}

uint8_t* asn_build_null(uint8_t* p, uint32_t* room, uint8_t tag)
{
    return asn_build_header(p, room, tag, 0);
}

uint8_t* asn_build_string(uint8_t* p, uint32_t* room, uint8_t tag, uint8_t const* data, uint32_t length)
{
    p = asn_build_header(p, room, tag, length);
    if (_asn_build_header_check(p, room, length))
        return nullptr;
    // With null data the content is zero-filled instead of copied.
    if (data)
        std::memcpy(p, data, length);
    else
        std::memset(p, 0, length);
    *room -= length;
    return p + length;
}

uint8_t* asn_build_bitstring(uint8_t* p, uint32_t* room, uint8_t tag, uint8_t const* data, uint32_t length)
{
    // Unlike strings, a bit string with null or empty data is refused.
    if (data == nullptr || length == 0)
        return nullptr;
    return asn_build_string(p, room, tag, data, length);
}

uint32_t subid_size(uint64_t v)
{
    uint32_t n = 1;
    // Seven bits go in each octet, so 127 takes 1 octet, 128 takes 2 and 16384 takes 3.
    while (v > 0x7F) {
        v >>= 7;
        ++n;
    }
    return n;
}

uint8_t* put_subid(uint8_t* p, uint64_t v)
{
    uint32_t n = subid_size(v);
    for (uint32_t i = n; i-- > 0;)
        *p++ = static_cast<uint8_t>(((v >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
    return p;
}

constexpr int kMaxSubids = 128;

uint8_t* asn_build_objid(uint8_t* p, uint32_t* room, uint8_t tag, uint32_t const* ids, int count)
{
    // Count 0 is allowed and encodes a single 00 octet.
    if (count < 0 || count > kMaxSubids || (count > 0 && ids == nullptr))
        return nullptr;
    // The first two arcs make one value; a first arc of 2 takes any second arc, so the sum may
    // need more than 32 bits (and five octets).
    uint64_t first = 0;
    if (count >= 1) {
        if (ids[0] > 2)
            return nullptr;
        first = uint64_t{ids[0]} * 40;
        if (count >= 2) {
            if (ids[0] < 2 && ids[1] > 39)
                return nullptr;
            first += ids[1];
        }
    }
    // Because rest is at least 2, the loops over arcs from index 2 run only when there are more
    // than two arcs.
    int rest = count > 2 ? count : 2;
    uint32_t size = subid_size(first);
    for (int i = 2; i < rest; ++i)
        size += subid_size(ids[i]);
    p = asn_build_header(p, room, tag, size);
    // The room for the whole content is checked before any octet is written.
    if (_asn_build_header_check(p, room, size))
        return nullptr;
    uint8_t* q = put_subid(p, first);
    for (int i = 2; i < rest; ++i)
        q = put_subid(q, ids[i]);
    *room -= size;
    return q;
}

uint8_t* snmp_build_var_op(uint8_t* p, uint32_t const* oid, int const* oid_count, uint8_t value_type,
                           int value_length, void const* value, uint32_t* room)
{
    if (_asn_build_header_check(p, room, 4) || oid_count == nullptr || value_length < 0)
        return nullptr;
    // The binding's four-octet header is reserved now and filled in once the OID and value are
    // written and their length is known.
    uint8_t* header = p;
    p += 4;
    *room -= 4;
    p = asn_build_objid(p, room, 0x06, oid, *oid_count);
    if (p == nullptr)
        return nullptr;
    auto const* octets = static_cast<uint8_t const*>(value);
    auto length = static_cast<uint32_t>(value_length);
    switch (value_type) {
    case 0x02:
        // value_length is passed as the size, so only 4 is accepted.
        p = asn_build_int(p, room, value_type, static_cast<int32_t const*>(value), value_length);
        break;
    case 0x03:
        p = asn_build_bitstring(p, room, value_type, octets, length);
        break;
    case 0x04:
    case 0x40:
    case 0x44:
    case 0x45:
        p = asn_build_string(p, room, value_type, octets, length);
        break;
    case 0x05:
        p = asn_build_null(p, room, value_type);
        break;
    case 0x06:
        // The value is read as an array of 32-bit arcs, value_length octets long, so 16 octets are
        // four arcs.
        p = asn_build_objid(p, room, value_type, static_cast<uint32_t const*>(value), value_length / 4);
        break;
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x47:
        // As with integers, only a value_length of 4 is accepted.
        p = asn_build_unsigned_int(p, room, value_type, static_cast<uint32_t const*>(value), value_length);
        break;
    default:
        // Any other type returns null, which ends packing for the session.
        return nullptr;
    }
    if (p == nullptr)
        return nullptr;
    put_sequence_header(header, 0x30, static_cast<uint32_t>(p - (header + 4)));
    return p;
}

bool inside(trap_session const* s, uint8_t const* p)
{
    // p may equal the buffer's end, where the cursor rests when the buffer is exactly full.
    return p != nullptr && p >= s->buffer && p <= s->buffer + kTrapBufferSize;
}

}  // namespace

uint32_t get_uptime()
{
    // The boot clock counts the suspended time too, as the kernel's uptime does, and unlike
    // the time of day it is never set back.
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    // Counts hundredths of a second since boot; the cast reduces it modulo 2^32, so it wraps after
    // about 497 days.
    uint64_t hundredths = static_cast<uint64_t>(now.tv_sec) * 100 + static_cast<uint64_t>(now.tv_nsec) / 10000000;
    return static_cast<uint32_t>(hundredths);
}

int snmp_session_seed(trap_session* session, int32_t seed)
{
    // A null session is ignored, and the return is 0 either way.
    if (session)
        session->request_id = seed;
    return 0;
}

void trap_default_community(char const* community)
{
    // The buffer is cleared first so nothing of the previous text remains. A null argument leaves
    // it empty, and trap_init then refuses sessions that give no community of their own.
    std::memset(default_community, 0, sizeof default_community);
    if (community)
        copyCut(default_community, community);
}

int trap_init(trap_session* session, char const* community)
{
    if (session == nullptr)
        return 0;
    session->version = 1;
    session->pdu_type = 0xA7;
    // Each init steps the stored id. From 0 it gives 991873, which is then masked to 31 bits and
    // made odd, so the id is always positive and never zero.
    uint32_t id = static_cast<uint32_t>(session->request_id) * 850009u + 991873u;
    session->request_id = static_cast<int32_t>((id & 0x7FFFFFFFu) | 1u);
    session->error_status = 0;
    session->error_index = 0;
    std::memset(session->community, 0, sizeof session->community);
    char const* text = community ? community : default_community;
    copyCut(session->community, text);
    std::memset(session->buffer, 0, sizeof session->buffer);
    session->length = 0;
    session->remaining = kTrapBufferSize;
    session->message_start = session->pdu_header = session->pdu_start = nullptr;
    session->bindings_header = session->bindings_start = session->cursor = nullptr;
    // An explicit community is accepted even when empty; only an empty default refuses the
    // session.
    if (community == nullptr && default_community[0] == '\0') {
        session->state = -1;  // no community to send: trap_pack_begin refuses the session
        return -1;
    }
    session->state = 0;
    return 0;
}

int trap_pack_begin(trap_session* session)
{
    if (session == nullptr || session->state != 0)
        return -1;
    session->state = 1;
    uint32_t* room = &session->remaining;
    // The outer sequence gets placeholder length 0, which trap_pack_end fills in.
    uint8_t* p = asn_build_sequence(session->buffer, room, 0x30, 0);
    session->message_start = p;
    p = asn_build_int(p, room, 0x02, &session->version, 4);
    p = asn_build_string(p, room, 0x04, reinterpret_cast<uint8_t const*>(session->community),
                         static_cast<uint32_t>(std::strlen(session->community)));
    session->pdu_header = p;
    p = asn_build_sequence(p, room, static_cast<uint8_t>(session->pdu_type), 0);
    session->pdu_start = p;
    p = asn_build_int(p, room, 0x02, &session->request_id, 4);
    p = asn_build_int(p, room, 0x02, &session->error_status, 4);
    p = asn_build_int(p, room, 0x02, &session->error_index, 4);
    session->bindings_header = p;
    p = asn_build_sequence(p, room, 0x30, 0);
    session->bindings_start = p;
    session->cursor = p;
    // A failure anywhere leaves p, and with it the cursor, null, so later calls refuse; the state
    // is already 1.
    return p ? 0 : -1;
}

int trap_pack_add(trap_session* session, uint32_t const* oid, int oid_count, int value_type,
                  void const* value, int value_length)
{
    // A binding is added only while packing and while the cursor is still inside the buffer.
    if (session == nullptr || (session->state != 1 && session->state != 2) || !inside(session, session->cursor))
        return -1;
    // A type wider than one octet also clears the cursor, which ends packing for the session.
    if (value_type < 0 || value_type > 0xFF) {
        session->cursor = nullptr;
        return -1;
    }
    session->cursor = snmp_build_var_op(session->cursor, oid, &oid_count, static_cast<uint8_t>(value_type),
                                        value_length, value, &session->remaining);
    // A failed binding leaves the cursor null, so the session takes no more bindings and
    // trap_pack_end refuses it.
    if (session->cursor == nullptr)
        return -1;
    // trap_pack_end accepts state 1 as well, so a message without bindings can be finished.
    session->state = 2;
    return 0;
}

int trap_pack_end(trap_session* session)
{
    if (session == nullptr || (session->state != 1 && session->state != 2))
        return -1;
    // Positions that are not in this record's own buffer (a copied record) are refused too.
    uint8_t* cursor = session->cursor;
    if (!inside(session, cursor) || !inside(session, session->message_start) ||
        !inside(session, session->pdu_header) || !inside(session, session->pdu_start) ||
        !inside(session, session->bindings_header) || !inside(session, session->bindings_start))
        return -1;
    // Each length runs from its content start to the cursor; the outer length covers everything
    // after its own header.
    put_sequence_header(session->bindings_header, 0x30, static_cast<uint32_t>(cursor - session->bindings_start));
    put_sequence_header(session->pdu_header, static_cast<uint8_t>(session->pdu_type),
                        static_cast<uint32_t>(cursor - session->pdu_start));
    put_sequence_header(session->buffer, 0x30, static_cast<uint32_t>(cursor - session->message_start));
    // length counts the whole message, including the outer four-octet header.
    session->length = static_cast<int32_t>(cursor - session->buffer);
    session->state = 3;
    return 0;
}

int parse_oid(uint32_t* out, int max, char const* text)
{
    if (out == nullptr || text == nullptr || max < 1)
        return 0;
    // The whole text is checked before anything is stored: digits in dot-separated runs, one
    // optional leading dot, every sub-identifier within 32 bits.
    char const* s = text[0] == '.' ? text + 1 : text;
    int count = 0;
    for (char const* q = s;;) {
        // Each run must start with a digit, which refuses an empty text, two dots in a row and a
        // trailing dot.
        if (*q < '0' || *q > '9')
            return -1;
        uint64_t v = 0;
        while (*q >= '0' && *q <= '9') {
            v = v * 10 + static_cast<unsigned>(*q - '0');
            // Any arc of 4294967296 or more fails the whole text.
            if (v > 0xFFFFFFFFu)
                return -1;
            ++q;
        }
        ++count;
        if (*q == '\0')
            break;
        if (*q != '.')
            return -1;
        ++q;
    }
    int stored = 0;
    for (char const* q = s; stored < max && stored < count; ++stored) {
        uint32_t v = 0;
        while (*q >= '0' && *q <= '9')
            v = v * 10 + static_cast<uint32_t>(*q++ - '0');
        out[stored] = v;
        if (*q == '.')
            ++q;
    }
    return stored;
}
