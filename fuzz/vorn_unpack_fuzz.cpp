// Arbitrary bytes into the VORN packet parser, as a peer's header extension would bring them.
// Besides surviving every input (the sanitizers watch the reads), the parser must answer only
// 0, -8 or -9; a refused packet must leave the record as it was (apart from the type after -8);
// an accepted one must never touch the source fields, must pack again into a packet that parses
// to the same bytes once more, and must print within any buffer given to the printers.

#include "radio/vorn_packet.h"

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
        std::fprintf(stderr, "vorn_unpack: %s\n", what);
        std::abort();
    }
}

sig_proto patterned()
{
    sig_proto p;
    std::memset(&p, 0xA5, sizeof p);
    return p;
}

void checkPrinters(sig_proto const& p)
{
    // Sizes around the texts' lengths, so that lines are cut at every place.
    static long const sizes[] = {1, 2, 17, 64, 200, 1000, 8192};
    for (int mode : {1, 2, 3, 4, 6}) {
        for (long size : sizes) {
            std::vector<char> text(static_cast<std::size_t>(size) + 16, 'Z');
            int n = sprintf_sig_proto(text.data(), size, &p, mode);
            check(n >= 0 && n < size, "a printer's count is outside its buffer");
            check(text[static_cast<std::size_t>(n)] == '\0', "a printed text is not terminated");
            check(std::strlen(text.data()) == static_cast<std::size_t>(n),
                  "a printer's count is not its text's length");
            for (std::size_t i = static_cast<std::size_t>(size); i < text.size(); ++i)
                check(text[i] == 'Z', "a printer wrote past its buffer");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    int length = static_cast<int>(size);
    sig_proto before = patterned();
    sig_proto p = before;
    int result = sig_proto_unpack(&p, data, length);

    if (result == kRadioCodecTooShort) {
        check(std::memcmp(&p, &before, sizeof p) == 0, "a short packet changed the record");
        return 0;
    }
    if (result == kRadioCodecUnknownType) {
        check(p.type == data[0], "an unknown type was not kept");
        p.type = before.type;
        check(std::memcmp(&p, &before, sizeof p) == 0, "an unknown type changed more than the type");
        return 0;
    }
    check(result == 0, "the parser answered something else than 0, -8 or -9");
    check(std::memcmp(&p.source_addr, &before.source_addr, sizeof p.source_addr) == 0 &&
              p.source_ssrc == before.source_ssrc,
          "the parser touched the source fields");

    // Packed again and parsed again, the packet must not change any more.
    unsigned char wire[1024];
    int packed = sig_proto_pack(&p, wire, sizeof wire);
    check(packed >= 4 && packed <= 272 && packed % 4 == 0, "an accepted packet does not pack");
    check(std::memcmp(wire, data, 4) == 0, "the header does not pack back to its bytes");
    sig_proto again;
    sig_proto_init(&again);
    check(sig_proto_unpack(&again, wire, packed) == 0, "a packed packet does not parse");
    unsigned char wire2[1024];
    int packed2 = sig_proto_pack(&again, wire2, sizeof wire2);
    check(packed2 == packed && std::memcmp(wire, wire2, static_cast<std::size_t>(packed)) == 0,
          "a packet changed on its second way through");

    // Packing into every smaller buffer fails cleanly without writing past it.
    for (int room = 0; room < packed; ++room) {
        std::vector<unsigned char> small(static_cast<std::size_t>(room) + 1);
        int r = sig_proto_pack(&p, small.data() + 1, room);
        check(r == kRadioCodecTooShort, "a buffer too short for the packet was not refused");
    }

    checkPrinters(p);
    return 0;
}
