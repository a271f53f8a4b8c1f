// Arbitrary bytes into both forms of the ED-137 R2S parser, as a peer's header extension would
// bring them, and arbitrary records into the packers. The parsers must answer only 0 or -9,
// never store more than 16 items, and what they accept must pack into bytes that parse to the
// same record again; the packers must stay inside the buffer they are given whatever the
// record holds.
//
// Input: byte 0 picks what runs (bit 0: the tx form instead of rx; bit 1: the bytes that
// follow are a raw record for the packers); the rest is the extension or the record.

#include "radio/r2s_extension.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "r2s_unpack: %s\n", what);
        std::abort();
    }
}

using Unpack = int (*)(r2s_proto*, unsigned char const*, int);
using Pack = int (*)(r2s_proto const*, unsigned char*, int);

void parse(bool tx, std::uint8_t const* data, int length)
{
    Unpack unpack = tx ? r2s_proto_unpack_tx : r2s_proto_unpack_rx;
    Pack pack = tx ? r2s_proto_pack_tx : r2s_proto_pack_rx;

    r2s_proto p;
    std::memset(&p, 0x5A, sizeof p);
    r2s_proto const before = p;
    int result = unpack(&p, data, length);
    if (length < 2) {
        check(result == kRadioCodecTooShort, "a packet under 2 bytes was not refused");
        check(std::memcmp(&p, &before, sizeof p) == 0, "a packet under 2 bytes changed the record");
        return;
    }
    check(result == 0 || result == kRadioCodecTooShort, "the parser answered something else");
    check(p.additional_count <= kR2sMaxAdditionals, "more than 16 items stored");
    check(p.type == (tx ? 1u : 2u), "the form's type was not set");
    check(p.source_addr == before.source_addr && p.source_ssrc == before.source_ssrc,
          "the parser touched the source fields");
    if (result != 0)
        return;

    unsigned char wire[1024];
    int packed = pack(&p, wire, sizeof wire);
    check(packed >= 2, "an accepted extension does not pack");
    check(wire[0] == (tx ? (data[0] & 0xEF) : data[0]), "header byte 0 does not pack back");
    r2s_proto again;
    r2s_proto_init(&again, 0);
    check(unpack(&again, wire, packed) == 0, "a packed extension does not parse");
    check(again.additional_count == p.additional_count, "the item count changed");
    check(std::memcmp(again.additionals, p.additionals,
                      p.additional_count * sizeof(r2s_proto_additional)) == 0,
          "the items changed on their way through");
    for (int room = 0; room < packed; ++room) {
        std::vector<unsigned char> small(static_cast<std::size_t>(room) + 1);
        int r = pack(&p, small.data() + 1, room);
        check(r == kRadioCodecTooShort, "a buffer too short for the extension was not refused");
    }
}

void packRecord(std::uint8_t const* data, std::size_t size)
{
    r2s_proto p;
    std::memset(&p, 0, sizeof p);
    std::memcpy(&p, data, size < sizeof p ? size : sizeof p);
    // The buffer length is taken from the record's last word, kept small enough to fit.
    int room = static_cast<int>(p.source_ssrc % 300);
    std::vector<unsigned char> buf(static_cast<std::size_t>(room));
    int r = r2s_proto_pack(&p, buf.empty() ? nullptr : buf.data(), room);
    check(r <= room, "a packer answered more bytes than its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::uint8_t mode = data[0];
    if (mode & 2) {
        packRecord(data + 1, size - 1);
        return 0;
    }
    // The extension alone in a buffer of its own size, so that any read past it is caught.
    std::vector<std::uint8_t> ext(data + 1, data + size);
    parse((mode & 1) != 0, ext.empty() ? reinterpret_cast<std::uint8_t const*>("") : ext.data(),
          static_cast<int>(ext.size()));
    return 0;
}
