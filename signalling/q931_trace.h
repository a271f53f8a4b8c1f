#pragma once
// Text rendering of one LAPD frame (Q.921) and the Q.931 message it carries, for the logs of the
// ISDN data links. The renderer only reads the frame; nothing acts on its output.
//
// The rendering never writes past the buffer it is given and never reads past the frame: a
// rendering that does not fit ends with the truncation mark, and an information element whose
// length or extension bits point beyond the frame is reported as such, not followed.

#include <cstddef>

namespace ISDN {

constexpr std::size_t kLogbufSize = 1024;

// The text buffer shared by every link's trace (one thread: written and printed in one go).
extern char logbuf[kLogbufSize];

}  // namespace ISDN

// What a rendering that does not fit its buffer ends with (before the NUL).
extern char const kTraceTruncated[];

// Renders `length` octets of `frame` into `text` and ends the text with a NUL; `direction` not
// 0 means the frame travels from network to user. Returns the characters written, without the
// NUL; callers need not look at it.
int dlogframe(unsigned char const* frame, int length, int direction,
              char (&text)[ISDN::kLogbufSize]);

// The same into a buffer of `size` octets (nothing is written when size is 0).
int dlogframe(unsigned char const* frame, int length, int direction, char* text,
              std::size_t size);

// The element tables of the NI-1 and 1TR6 variants of the protocol, with their printers. No
// link of this server speaks either variant, so no frame rendering uses them; they hold the
// rows known to the trace, and an element without its row prints as unknown.
enum class VariantTable {
    ni1,      // NI-1, code set 0
    ni1_cs5,  // NI-1, code set 5
    ni1_cs6,  // NI-1, code set 6
    tr6_cs0,  // 1TR6, code set 0
    tr6_cs6,  // 1TR6, code set 6
};

// Renders the variable-length information element at `element` (identifier, length octet and
// the contents it counts; `length` octets are readable there) as a frame rendering renders
// the elements of its own table: "  <name>\n" and the printer's lines when `table` has a row
// for the identifier, else the identifier and the length. Ends the text with a NUL, within
// `size` octets as `dlogframe` does, and returns the characters written without the NUL.
int dlogelement(VariantTable table, unsigned char const* element, int length, char* text,
                std::size_t size);

// Every octet of `data` as a blank and two upper-case hex digits into `text`, then a NUL
// (`text` holds 3 * length + 1 characters); returns the characters written with the NUL. A
// length below 1 writes the NUL alone.
int QuickHex(char* text, unsigned char const* data, int length);
