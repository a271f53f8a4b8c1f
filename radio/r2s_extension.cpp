/*
 * Converts one R2S extension record to and from the bytes of one write or read, and builds records
 * by hand. Packing clears the buffer and writes a 2-byte header of PTT type, squelch (rx only),
 * 6-bit PTT id, PM, PTTS and SCT (rx only). When the record has items, it sets X, the low bit of
 * byte 1, and writes each item as a header byte (kind in the high nibble, value length in the low)
 * followed by its value bytes. Unpacking reads the same header, then walks the items until the
 * data ends or 16 are stored, skipping kinds or lengths it does not define. The builder functions
 * ignore null records and always answer 0.
 */
#include "radio/r2s_extension.h"

#include <cstring>
#include <type_traits>

// Each item record must fit the 13 value words of its slot, so the memset of `value` in append
// clears every word of any item; the rx RRC record uses all 13.
static_assert(sizeof(r2s_proto_rx_additional_rrc) <= kR2sAdditionalWords * 4 &&
                  sizeof(r2s_proto_rx_additional_mam) <= kR2sAdditionalWords * 4,
              "an item record must fit the value words of a slot");
// r2s_proto_init clears a record with memset and item slots are copied by assignment, which this
// guarantees is well defined.
static_assert(std::is_trivially_copyable<r2s_proto>::value, "records are cleared and copied whole");

namespace {

// The wire header byte of an item.
unsigned char itemHeader(std::uint32_t kind, unsigned length)
{
    // The length must stay under 16; the longest item used here is 12. For example, kind 4 with
    // length 12 gives 0x4C.
    return static_cast<unsigned char>(kind << 4 | length);
}

// The eight RRC bits, b7 first, as one byte and back (the same in both forms' RRC records).
template <typename Rrc>
unsigned char rrcByte(Rrc const& r)
{
    // Only the low bit of each field counts, and b7 lands in bit 7. For example, b7 = 1 and b0 = 1
    // with the rest 0 give 0x81.
    std::uint32_t const bits[8] = {r.b7, r.b6, r.b5, r.b4, r.b3, r.b2, r.b1, r.b0};
    unsigned v = 0;
    for (int i = 0; i < 8; ++i)
        v |= (bits[i] & 1) << (7 - i);
    return static_cast<unsigned char>(v);
}

// This is the inverse of rrcByte: each of the eight fields receives 0 or 1 from its bit of v.
template <typename Rrc>
void setRrcBits(Rrc& r, unsigned char v)
{
    std::uint32_t* const bits[8] = {&r.b7, &r.b6, &r.b5, &r.b4, &r.b3, &r.b2, &r.b1, &r.b0};
    for (int i = 0; i < 8; ++i)
        *bits[i] = (v >> (7 - i)) & 1;
}

// This is a 24-bit field with the flag in the top bit and a 23-bit value below it, big-endian, so
// value bits above 22 are dropped. For example, flag 1 with value 0x012345 gives 0x81 0x23 0x45.
void store23(unsigned char* out, std::uint32_t flag, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>((flag & 1) << 7 | ((value >> 16) & 0x7F));
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value);
}

// This is the inverse of store23, so the value read is at most 0x7FFFFF.
void load23(unsigned char const* in, std::uint32_t& flag, std::uint32_t& value)
{
    flag = in[0] >> 7;
    value = static_cast<std::uint32_t>(in[0] & 0x7F) << 16 | static_cast<std::uint32_t>(in[1]) << 8 |
            in[2];
}

// The value is stored big-endian, and bits above 15 are dropped.
void store16(unsigned char* out, std::uint32_t value)
{
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

std::uint32_t load16(unsigned char const* in)
{
    return static_cast<std::uint32_t>(in[0]) << 8 | in[1];
}

// The items a record's count names: a record filled by hand may claim any count, but there are
// only 16 slots to read.
unsigned itemCount(r2s_proto const& p)
{
    return p.additional_count < kR2sMaxAdditionals ? p.additional_count : kR2sMaxAdditionals;
}

// Clears the buffer and writes the 2-byte header; the caller sets X.
void packHeader(r2s_proto const& p, unsigned char* buf, int length, bool rx)
{
    // Clearing the whole buffer leaves every unset bit zero, X included, and also the two padding
    // bytes of a record with no items. In byte 0, the three bits of ptt_type sit at bits 7-5, squ
    // at bit 4, and the id's high four bits at bits 3-0; byte 1 holds the id's low two bits at
    // 7-6, then pm, ptts and sct. For example, type 1, squ 1 and id 0x25 give 0x39 0x40.
    std::memset(buf, 0, static_cast<std::size_t>(length));
    if (rx) {
        std::uint32_t id = p.rx.ptt_id & 0x3F;
        buf[0] = static_cast<unsigned char>((p.rx.ptt_type & 7) << 5 | (p.rx.squ & 1) << 4 | id >> 2);
        buf[1] = static_cast<unsigned char>((id & 3) << 6 | (p.rx.pm & 1) << 5 |
                                            (p.rx.ptts & 1) << 4 | (p.rx.sct & 1) << 3);
    } else {
        // The tx form has no squelch or SCT, so bit 4 of byte 0 and bit 3 of byte 1 stay zero.
        std::uint32_t id = p.tx.ptt_id & 0x3F;
        buf[0] = static_cast<unsigned char>((p.tx.ptt_type & 7) << 5 | id >> 2);
        buf[1] = static_cast<unsigned char>((id & 3) << 6 | (p.tx.pm & 1) << 5 |
                                            (p.tx.ptts & 1) << 4);
    }
}

// Where the items go: `demand` counts the room asked so far, `used` the bytes written.
struct ItemOut {
    unsigned char* buf;
    int length;
    // Both counters start at 2 because the header already fills bytes 0 and 1.
    int demand = 2;
    int used = 2;

    // Asks n more bytes of room; false where the buffer is shorter than all that was asked.
    bool ask(int n)
    {
        // Demand is cumulative and never below `used`, so a true answer means every put up to that
        // demand stays inside `length`.
        demand += n;
        return length >= demand;
    }
    void put(unsigned char b) { buf[used++] = b; }
    // Asks room for an item of `size` bytes and its header, and writes the header.
    bool begin(std::uint32_t kind, unsigned size)
    {
        // The size plus one counts the item's header byte as well as its value bytes.
        if (!ask(static_cast<int>(size) + 1))
            return false;
        put(itemHeader(kind, size));
        return true;
    }
};

// Packs the items after the header; answers the byte count or a failure.
template <typename WriteItem>
int packItems(r2s_proto const& p, unsigned char* buf, int length, WriteItem writeItem)
{
    // With no items, X stays clear and the packed length is fixed at 4; a buffer of 2 or 3 bytes
    // fails.
    if (p.additional_count == 0) {
        if (length < 4)
            return kRadioCodecTooShort;
        return 4;  // the two zero bytes are already there
    }
    // X is set before any item is looked at, so a record holding only items of the other form
    // answers 2 with X set.
    buf[1] |= 1;  // X: items follow
    ItemOut out{buf, length};
    for (unsigned i = 0; i < itemCount(p); ++i) {
        // The first failing item stops the pack; bytes already written stay in the buffer, but
        // only the failure code is returned.
        int result = writeItem(p.additionals[i], out);
        if (result < 0)
            return result;
    }
    // The count includes the header. For example, one SQI item gives 2 + 1 + 1 = 4.
    return out.used;
}

}  // namespace

int r2s_proto_pack_rx(r2s_proto const* p, unsigned char* buf, int length)
{
    // A null record or buffer answers 0, not a negative code.
    if (!p || !buf)
        return 0;
    if (length < 2)
        return kRadioCodecTooShort;
    packHeader(*p, buf, length, true);
    return packItems(*p, buf, length, [](r2s_proto_additional const& slot, ItemOut& out) -> int {
        switch (slot.kind) {
        case R2S_RX_SQI:
            if (!out.begin(R2S_RX_SQI, 1))
                return kRadioCodecTooShort;
            // The quality goes in the high five bits and the method in the low three. For example,
            // quality 20 with method 2 gives 0xA2.
            out.put(static_cast<unsigned char>((slot.rx_sqi.quality & 0x1F) << 3 | (slot.rx_sqi.method & 7)));
            return 0;
        case R2S_RX_RRC:
            // Room for the long form is asked whatever the form.
            if (!out.ask(5))
                return kRadioCodecTooShort;
            // Form 0 writes header 0x31 and the bit byte. Form 1 writes header 0x34, the bit byte,
            // a byte with e7 in bit 7 and e6 in bit 6, then the low bytes of byte3 and byte4.
            if (slot.rx_rrc.form == 0) {
                out.put(itemHeader(R2S_RX_RRC, 1));
                out.put(rrcByte(slot.rx_rrc));
            } else if (slot.rx_rrc.form == 1) {
                out.put(itemHeader(R2S_RX_RRC, 4));
                out.put(rrcByte(slot.rx_rrc));
                out.put(static_cast<unsigned char>((slot.rx_rrc.e7 & 1) << 7 | (slot.rx_rrc.e6 & 1) << 6));
                out.put(static_cast<unsigned char>(slot.rx_rrc.byte3));
                out.put(static_cast<unsigned char>(slot.rx_rrc.byte4));
            } else {
                // Any other form fails the whole pack, after its five bytes of room were already
                // counted.
                return kRadioCodecUnknownType;
            }
            return 0;
        case R2S_RX_MAM:
            if (!out.begin(R2S_RX_MAM, 12))
                return kRadioCodecTooShort;
            // The store helpers write straight into the buffer instead of through put, so `used`
            // is advanced by hand below; begin already counted the 12 bytes and the header.
            store23(out.buf + out.used, slot.rx_mam.flag_a, slot.rx_mam.value_a);
            store23(out.buf + out.used + 3, slot.rx_mam.flag_b, slot.rx_mam.value_b);
            store16(out.buf + out.used + 6, slot.rx_mam.value_c);
            store16(out.buf + out.used + 8, slot.rx_mam.value_d);
            store16(out.buf + out.used + 10, slot.rx_mam.value_e);
            out.used += 12;
            return 0;
        default:
            return 0;  // not an rx item: passed over
        }
    });
}

int r2s_proto_pack_tx(r2s_proto const* p, unsigned char* buf, int length)
{
    if (!p || !buf)
        return 0;
    if (length < 2)
        return kRadioCodecTooShort;
    packHeader(*p, buf, length, false);
    return packItems(*p, buf, length, [](r2s_proto_additional const& slot, ItemOut& out) -> int {
        switch (slot.kind) {
        case R2S_TX_CLIMAX_TIME_DELAY:
            if (!out.begin(R2S_TX_CLIMAX_TIME_DELAY, 1))
                return kRadioCodecTooShort;
            // Only the low eight bits of the delay go out.
            out.put(static_cast<unsigned char>(slot.tx_time_delay.delay));
            return 0;
        case R2S_TX_RRC:
            if (!out.begin(R2S_TX_RRC, 1))
                return kRadioCodecTooShort;
            out.put(rrcByte(slot.tx_rrc));
            return 0;
        case R2S_TX_RRM:
            if (!out.begin(R2S_TX_RRM, 3))
                return kRadioCodecTooShort;
            // The three bytes hold the flag bit and a 23-bit value, as in the rx MAM fields.
            store23(out.buf + out.used, slot.tx_rrm.flag, slot.tx_rrm.value);
            out.used += 3;
            return 0;
        default:
            return 0;  // not a tx item: passed over
        }
    });
}

int r2s_proto_pack(r2s_proto const* p, unsigned char* buf, int length)
{
    if (!p)
        return kRadioCodecNullArgument;
    // A record left at type 0 by r2s_proto_init(p, 0) fails as an unknown type.
    switch (p->type) {
    case R2S_PROTO_TX:
        return r2s_proto_pack_tx(p, buf, length);
    case R2S_PROTO_RX:
        return r2s_proto_pack_rx(p, buf, length);
    default:
        return kRadioCodecUnknownType;
    }
}

namespace {

// Reads the items from byte 2 on, where X says there are any. `decode` stores a defined item in
// a slot and answers true, or answers false for an undefined one, which is skipped whole.
template <typename Decode>
int unpackItems(r2s_proto& p, unsigned char const* data, int length, Decode decode)
{
    // The item count is reset even though nothing is read, so slots from an earlier parse are not
    // counted.
    if ((data[1] & 1) == 0) {  // X clear: no items
        p.additional_count = 0;
        return 0;
    }
    unsigned stored = 0;
    int result = 0;
    int at = 2;
    // Only stored items count toward the 16, so skipped items do not; anything after the sixteenth
    // stored item is not read and not reported.
    while (stored < kR2sMaxAdditionals && at < length) {
        std::uint32_t kind = data[at] >> 4;
        int itemLength = data[at] & 0xF;
        // If an item's declared length runs past the data, the walk stops with TooShort, and the
        // items stored so far are kept. For example, with length 5 and byte 2 = 0x13, the item
        // needs bytes up to offset 6, which is more than 5.
        if (at + 1 + itemLength > length) {
            result = kRadioCodecTooShort;
            break;
        }
        // Zeroing the slot leaves every field that decode does not set at 0, such as e7 through
        // byte4 of a short RRC.
        r2s_proto_additional item{};
        if (decode(item, kind, itemLength, data + at + 1))
            p.additionals[stored++] = item;
        // The walk advances by the header plus the declared length whether or not decode accepted
        // the item, which is how an undefined item is skipped.
        at += 1 + itemLength;
    }
    // The count is written on failure too, so a caller can still use the items before a truncated
    // one.
    p.additional_count = stored;
    return result;
}

}  // namespace

int r2s_proto_unpack_rx(r2s_proto* p, unsigned char const* data, int length)
{
    if (!p || !data)
        return kRadioCodecNullArgument;
    if (length < 2)
        return kRadioCodecTooShort;
    // The header fields mirror packHeader. Bit 0 of byte 1 is X, which unpackItems reads, and bits
    // 2-1 are not read.
    p->type = R2S_PROTO_RX;
    p->rx.ptt_type = data[0] >> 5;
    p->rx.squ = (data[0] >> 4) & 1;
    p->rx.ptt_id = static_cast<std::uint32_t>(data[0] & 0xF) << 2 | data[1] >> 6;
    p->rx.pm = (data[1] >> 5) & 1;
    p->rx.ptts = (data[1] >> 4) & 1;
    p->rx.sct = (data[1] >> 3) & 1;
    return unpackItems(*p, data, length,
                       [](r2s_proto_additional& slot, std::uint32_t kind, int itemLength,
                          unsigned char const* v) {
                           // Only the exact lengths are accepted. For example, an SQI item of
                           // length 2 is skipped, not read in part.
                           if (kind == R2S_RX_SQI && itemLength == 1) {
                               slot.kind = kind;
                               slot.rx_sqi.quality = v[0] >> 3;
                               slot.rx_sqi.method = v[0] & 7;
                               return true;
                           }
                           if (kind == R2S_RX_RRC && (itemLength == 1 || itemLength == 4)) {
                               slot.kind = kind;
                               setRrcBits(slot.rx_rrc, v[0]);
                               // The form is taken from the length, so packing the record again
                               // writes the same length.
                               slot.rx_rrc.form = itemLength == 1 ? 0 : 1;
                               if (itemLength == 4) {
                                   slot.rx_rrc.e7 = v[1] >> 7;
                                   slot.rx_rrc.e6 = (v[1] >> 6) & 1;
                                   slot.rx_rrc.byte3 = v[2];
                                   slot.rx_rrc.byte4 = v[3];
                               }
                               return true;
                           }
                           if (kind == R2S_RX_MAM && itemLength == 12) {
                               slot.kind = kind;
                               load23(v, slot.rx_mam.flag_a, slot.rx_mam.value_a);
                               load23(v + 3, slot.rx_mam.flag_b, slot.rx_mam.value_b);
                               slot.rx_mam.value_c = load16(v + 6);
                               slot.rx_mam.value_d = load16(v + 8);
                               slot.rx_mam.value_e = load16(v + 10);
                               return true;
                           }
                           return false;
                       });
}

// The tx form reads no squelch or SCT bits; its items share the same walk, with kinds 2, 3 and 4
// of fixed lengths 1, 1 and 3.
int r2s_proto_unpack_tx(r2s_proto* p, unsigned char const* data, int length)
{
    if (!p || !data)
        return kRadioCodecNullArgument;
    if (length < 2)
        return kRadioCodecTooShort;
    p->type = R2S_PROTO_TX;
    p->tx.ptt_type = data[0] >> 5;
    p->tx.ptt_id = static_cast<std::uint32_t>(data[0] & 0xF) << 2 | data[1] >> 6;
    p->tx.pm = (data[1] >> 5) & 1;
    p->tx.ptts = (data[1] >> 4) & 1;
    return unpackItems(*p, data, length,
                       [](r2s_proto_additional& slot, std::uint32_t kind, int itemLength,
                          unsigned char const* v) {
                           if (kind == R2S_TX_CLIMAX_TIME_DELAY && itemLength == 1) {
                               slot.kind = kind;
                               slot.tx_time_delay.delay = v[0];
                               return true;
                           }
                           if (kind == R2S_TX_RRC && itemLength == 1) {
                               slot.kind = kind;
                               setRrcBits(slot.tx_rrc, v[0]);
                               return true;
                           }
                           if (kind == R2S_TX_RRM && itemLength == 3) {
                               slot.kind = kind;
                               load23(v, slot.tx_rrm.flag, slot.tx_rrm.value);
                               return true;
                           }
                           return false;
                       });
}

int r2s_proto_init(r2s_proto* p, std::uint32_t type)
{
    if (p) {
        // The whole record is cleared, so the header, the item count and every slot start at 0.
        std::memset(p, 0, sizeof *p);
        p->type = type;
    }
    return 0;
}

int r2s_proto_set_type(r2s_proto* p, std::uint32_t type)
{
    // Only the type changes; the header union is not converted, so rx squ and tx ptt_id read the
    // same second word.
    if (p)
        p->type = type;
    return 0;
}

int r2s_proto_set_rx_header(r2s_proto* p, std::uint32_t ptt_type, std::uint32_t squ,
                            std::uint32_t ptt_id, std::uint32_t pm, std::uint32_t ptts,
                            std::uint32_t sct)
{
    if (p) {
        // Values are stored as given; packing masks each one to its bit width.
        p->type = R2S_PROTO_RX;
        p->rx.ptt_type = ptt_type;
        p->rx.squ = squ;
        p->rx.ptt_id = ptt_id;
        p->rx.pm = pm;
        p->rx.ptts = ptts;
        p->rx.sct = sct;
    }
    return 0;
}

int r2s_proto_set_tx_header(r2s_proto* p, std::uint32_t ptt_type, std::uint32_t ptt_id,
                            std::uint32_t pm, std::uint32_t ptts)
{
    if (p) {
        p->type = R2S_PROTO_TX;
        p->tx.ptt_type = ptt_type;
        p->tx.ptt_id = ptt_id;
        p->tx.pm = pm;
        p->tx.ptts = ptts;
    }
    return 0;
}

int r2s_proto_reset_additionals(r2s_proto* p)
{
    // Old slots keep their contents, but append clears each slot's value words before reusing it.
    if (p)
        p->additional_count = 0;
    return 0;
}

namespace {

// The next free slot, or null when the record is full or missing.
r2s_proto_additional* nextSlot(r2s_proto* p, void const* item)
{
    // A null item yields no slot too, so the append silently does nothing.
    if (!p || !item || p->additional_count >= kR2sMaxAdditionals)
        return nullptr;
    return &p->additionals[p->additional_count];
}

template <typename Item>
int append(r2s_proto* p, std::uint32_t kind, Item const* item, Item r2s_proto_additional::*member)
{
    if (r2s_proto_additional* slot = nextSlot(p, item)) {
        slot->kind = kind;
        // Clearing all 13 words before the copy means a smaller item leaves zeros, not old data,
        // in the rest of the slot; the item is then copied into its union member through the
        // member pointer.
        std::memset(slot->value, 0, sizeof slot->value);
        slot->*member = *item;
        ++p->additional_count;
    }
    // This answers 0 whether or not the item was stored.
    return 0;
}

}  // namespace

int r2s_proto_add_rx_sqi(r2s_proto* p, std::uint32_t quality, std::uint32_t method)
{
    // The item is built from the two values and appended like the pointer form.
    r2s_proto_rx_additional_sqi item{quality, method};
    return r2s_proto_add_rx_sqi(p, &item);
}

int r2s_proto_add_rx_sqi(r2s_proto* p, r2s_proto_rx_additional_sqi const* item)
{
    return append(p, R2S_RX_SQI, item, &r2s_proto_additional::rx_sqi);
}

int r2s_proto_add_rx_rrc(r2s_proto* p, r2s_proto_rx_additional_rrc const* item)
{
    return append(p, R2S_RX_RRC, item, &r2s_proto_additional::rx_rrc);
}

int r2s_proto_add_rx_mam(r2s_proto* p, r2s_proto_rx_additional_mam const* item)
{
    return append(p, R2S_RX_MAM, item, &r2s_proto_additional::rx_mam);
}

int r2s_proto_add_tx_time_delay(r2s_proto* p, r2s_proto_tx_additional_climax_time_delay const* item)
{
    return append(p, R2S_TX_CLIMAX_TIME_DELAY, item, &r2s_proto_additional::tx_time_delay);
}

int r2s_proto_add_tx_rrc(r2s_proto* p, r2s_proto_tx_additional_rrc const* item)
{
    return append(p, R2S_TX_RRC, item, &r2s_proto_additional::tx_rrc);
}

int r2s_proto_add_tx_rrm(r2s_proto* p, r2s_proto_tx_additional_rrm const* item)
{
    return append(p, R2S_TX_RRM, item, &r2s_proto_additional::tx_rrm);
}

int cmp_r2s_proto_source(r2s_proto const* a, r2s_proto const* b)
{
    // The fields are compared in order: type, then source SSRC, then source address. The answer is
    // 0 only when all three are equal; otherwise it is b minus a of the first field that differs.
    // For example, types 1 and 2 give 1.
    if (!a || !b)
        return -1;
    if (std::uint32_t d = b->type - a->type)
        return static_cast<int>(d);
    if (std::uint32_t d = b->source_ssrc - a->source_ssrc)
        return static_cast<int>(d);
    return static_cast<int>(b->source_addr - a->source_addr);
}
