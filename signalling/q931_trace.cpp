/*
 * Renders Q.921 frames and the Q.931 messages they carry, or a single information element looked
 * up in a variant table, as lines of text in a caller's fixed buffer. Every rendering goes through
 * a Writer that stops at the buffer's end and marks a cut with the truncation text. dlogframe
 * reads the address and control octets, picks where a Q.931 message starts and hands it to
 * message. message walks the call reference, the message type and the elements, and gives each
 * element to a printer chosen from a table by its identifier. Printers check each octet against
 * the element's length before reading it and report an element that ends early.
 */
#include "signalling/q931_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace ISDN {
// One buffer of kLogbufSize characters, the size the array overload of dlogframe takes; text
// rendered into it replaces what an earlier rendering left there.
char logbuf[kLogbufSize];
}

// Written over the tail of a cut rendering by Writer::finish; without its NUL it is 12 characters,
// which is what finish tries to fit below cap_.
char const kTraceTruncated[] = "<truncated>\n";

namespace {

// Appends text to a fixed buffer and never past it. What does not fit is dropped; `finish`
// then puts the truncation mark at the end of what fits, so a cut rendering says so.
class Writer {
public:
    // cap_ is one less than the buffer, so the NUL always has room: with size 64 at most 63
    // characters are kept. A zero-sized buffer gets cap_ 0 and ok_ false, so put stores nothing
    // and finish writes nothing.
    Writer(char* text, std::size_t size) : text_(text), cap_(size > 0 ? size - 1 : 0), ok_(size > 0) {}

    void put(char c)
    {
        // A character past cap_ is dropped but remembered in truncated_, so the rest of the
        // rendering still runs and finish can mark the cut.
        if (len_ < cap_)
            text_[len_++] = c;
        else
            truncated_ = true;
    }

    void puts(char const* s)
    {
        while (*s)
            put(*s++);
    }

    // Formats into a 128-character line first and appends it through put, so formatted text obeys
    // the same limit as single characters; a format error (negative n) adds nothing.
    [[gnu::format(printf, 2, 3)]] void printf(char const* format, ...)
    {
        char line[128];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n < 0)
            return;
        puts(line);
        if (static_cast<std::size_t>(n) >= sizeof line)
            truncated_ = true;  // never happens with the formats below; kept honest anyway
    }

    // An octet of a peer's text: printable ASCII as it is, anything else as \xHH, so that a
    // peer can neither end the log text early (NUL) nor start lines of its own.
    void text_octet(unsigned char o)
    {
        // Example: 0x41 goes out as A, while 0x0A becomes the four characters \x0A and 0x7F is
        // escaped as well.
        if (o >= 0x20 && o < 0x7F)
            put(static_cast<char>(o));
        else
            printf("\\x%02X", o);
    }

    std::size_t length() const { return len_; }

    // Ends the text with a NUL, after the truncation mark when something was dropped.
    int finish()
    {
        if (!ok_)
            return 0;
        if (truncated_) {
            std::size_t mark = sizeof kTraceTruncated - 1;
            // The mark overwrites the tail of what fits rather than following it. With cap_ 19 and
            // len_ 19: at = min(19, 19 - 12) = 7 and n = 12, so the mark fills 7 to 18 and the NUL
            // goes at 19. With cap_ 4 the mark cannot fit: at = 0 and only its first 4 characters
            // are kept.
            std::size_t at = cap_ >= mark ? std::min(len_, cap_ - mark) : 0;
            std::size_t n = std::min(mark, cap_ - at);
            std::memcpy(text_ + at, kTraceTruncated, n);
            len_ = at + n;
        }
        // len_ never exceeds cap_, so this index is always inside the buffer.
        text_[len_] = '\0';
        return static_cast<int>(len_);
    }

private:
    char* text_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool truncated_ = false;
    bool ok_;
};

// One variable-length information element: its identifier and the contents its length octet
// counts (octet 3 onward). The contents lie within the frame; the printers read nothing else.
struct Element {
    unsigned char id;
    unsigned char const* c;
    int len;

    // The one bounds test the printers rely on: with len 3, indexes 0 to 2 are readable, and
    // has(3) is false, as is any negative index.
    bool has(int i) const { return i >= 0 && i < len; }
};

struct MessageType {
    unsigned char type;
    char const* name;
};

// Searched in order by message; a type not listed is printed in hex as unknown.
MessageType const mtlist[] = {
    {0x01, "ALERTING"},
    {0x02, "CALL PROCEEDING"},
    {0x07, "CONNECT"},
    {0x0F, "CONNECT ACKNOWLEDGE"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x0D, "SETUP ACKNOWLEDGE"},
    {0x24, "HOLD"},
    {0x28, "HOLD ACKNOWLEDGE"},
    {0x30, "HOLD REJECT"},
    {0x31, "RETRIEVE"},
    {0x33, "RETRIEVE ACKNOWLEDGE"},
    {0x37, "RETRIEVE REJECT"},
    {0x26, "RESUME"},
    {0x2E, "RESUME ACKNOWLEDGE"},
    {0x22, "RESUME REJECT"},
    {0x25, "SUSPEND"},
    {0x2D, "SUSPEND ACKNOWLEDGE"},
    {0x21, "SUSPEND REJECT"},
    {0x20, "USER INFORMATION"},
    {0x45, "DISCONNECT"},
    {0x4D, "RELEASE"},
    {0x5A, "RELEASE COMPLETE"},
    {0x46, "RESTART"},
    {0x4E, "RESTART ACKNOWLEDGE"},
    {0x60, "SEGMENT"},
    {0x79, "CONGESTION CONTROL"},
    {0x7B, "INFORMATION"},
    {0x62, "FACILITY"},
    {0x6E, "NOTIFY"},
    {0x7D, "STATUS"},
    {0x75, "STATUS ENQUIRY"},
};

struct CauseText {
    unsigned char value;
    char const* english;
    char const* german;  // never printed
};

// Searched in prcause by the low seven bits of the cause value octet; only the english column is
// used.
CauseText const cvlist[] = {
    {0x01, "Unallocated (unassigned) number", "Nummer nicht zugeteilt"},
    {0x02, "No route to specified transit network", ""},
    {0x03, "No route to destination", ""},
    {0x04, "Send special information tone", ""},
    {0x05, "Misdialled trunk prefix", ""},
    {0x06, "Channel unacceptable", "Kanal nicht akzeptierbar"},
    {0x07, "Channel awarded and being delivered in an established channel", ""},
    {0x08, "Preemption", ""},
    {0x09, "Preemption - circuit reserved for reuse", ""},
    {0x10, "Normal call clearing", "Normale Ausloesung"},
    {0x11, "User busy", "TNB besetzt"},
    {0x12, "No user responding", ""},
    {0x13, "No answer from user (user alerted)", ""},
    {0x14, "Subscriber absent", ""},
    {0x15, "Call rejected", ""},
    {0x16, "Number changed", ""},
    {0x1A, "non-selected user clearing", ""},
    {0x1B, "Destination out of order", ""},
    {0x1C, "Invalid number format (address incomplete)", ""},
    {0x1D, "Facility rejected", ""},
    {0x1E, "Response to Status enquiry", ""},
    {0x1F, "Normal, unspecified", ""},
    {0x22, "No circuit/channel available", ""},
    {0x26, "Network out of order", ""},
    {0x27, "Permanent frame mode connection out-of-service", ""},
    {0x28, "Permanent frame mode connection operational", ""},
    {0x29, "Temporary failure", ""},
    {0x2A, "Switching equipment congestion", ""},
    {0x2B, "Access information discarded", ""},
    {0x2C, "Requested circuit/channel not available", ""},
    {0x2E, "Precedence call blocked", ""},
    {0x2F, "Resource unavailable, unspecified", ""},
    {0x31, "Quality of service unavailable", ""},
    {0x32, "Requested facility not subscribed", ""},
    {0x35, "Outgoing calls barred within CUG", ""},
    {0x37, "Incoming calls barred within CUG", ""},
    {0x39, "Bearer capability not authorized", ""},
    {0x3A, "Bearer capability not presently available", ""},
    {0x3E, "Inconsistency in designated outgoing access information and subscriber class ", " "},
    {0x3F, "Service or option not available, unspecified", ""},
    {0x41, "Bearer capability not implemented", ""},
    {0x42, "Channel type not implemented", ""},
    {0x43, "Requested facility not implemented", ""},
    {0x44, "Only restricted digital information bearer capability is available", ""},
    {0x4F, "Service or option not implemented", ""},
    {0x51, "Invalid call reference value", ""},
    {0x52, "Identified channel does not exist", ""},
    {0x53, "A suspended call exists, but this call identity does not", ""},
    {0x54, "Call identity in use", ""},
    {0x55, "No call suspended", ""},
    {0x56, "Call having the requested call identity has been cleared", ""},
    {0x57, "User not member of CUG", ""},
    {0x58, "Incompatible destination", ""},
    {0x5A, "Non-existent CUG", ""},
    {0x5B, "Invalid transit network selection", ""},
    {0x5F, "Invalid message, unspecified", ""},
    {0x60, "Mandatory information element is missing", ""},
    {0x61, "Message type non-existent or not implemented", ""},
    {0x62, "Message not compatible with call state or message type non-existent or not implemented ", " "},
    {0x63, "Information element/parameter non-existent or not implemented", ""},
    {0x64, "Invalid information element contents", ""},
    {0x65, "Message not compatible with call state", ""},
    {0x66, "Recovery on timer expiry", ""},
    {0x67, "Parameter non-existent or not implemented - passed on", ""},
    {0x6E, "Message with unrecognized parameter discarded", ""},
    {0x6F, "Protocol error, unspecified", ""},
    {0x7F, "Interworking, unspecified", ""},
};

// Printer of an element's contents: writes its lines and returns the characters written.
using Printer = int (*)(Writer&, Element const&);

// Declared ahead so that ielist can name the printers before their definitions.
int general(Writer&, Element const&);
int prbearer(Writer&, Element const&);
int prcause(Writer&, Element const&);
int prchident(Writer&, Element const&);
int prcalled(Writer&, Element const&);
int prcalling(Writer&, Element const&);
int display(Writer&, Element const&);
int prfacility(Writer&, Element const&);

struct ElementKind {
    unsigned char id;
    char const* name;
    Printer print;
};

// Scanned in order by named_element for each element of a Q.931 message. The first row whose id
// matches wins, and an id not listed is shown only by its id and length.
ElementKind const ielist[] = {
    {0x00, "Segmented message", general},
    {0x04, "Bearer capability", prbearer},
    {0x08, "Cause", prcause},
    {0x10, "Call identity", general},
    {0x14, "Call state", general},
    {0x18, "Channel identification", prchident},
    {0x1C, "Facility", prfacility},
    {0x1E, "Progress indicator", general},
    {0x20, "Network-specific facilities", general},
    {0x27, "Notification indicator", general},
    {0x28, "Display", display},
    {0x29, "Date/Time", general},
    {0x2C, "Keypad facility", general},
    {0x34, "Signal", general},
    {0x40, "Information rate", general},
    {0x42, "End-to-end delay", general},
    {0x43, "Transit delay selection and indication", general},
    {0x44, "Packet layer binary parameters", general},
    {0x45, "Packet layer window size", general},
    {0x46, "Packet size", general},
    {0x47, "Closed user group", general},
    {0x4A, "Reverse charge indication", general},
    {0x6C, "Calling party number", prcalling},
    {0x6D, "Calling party subaddress", general},
    {0x70, "Called party number", prcalled},
    {0x71, "Called party subaddress", general},
    {0x74, "Redirecting number", general},
    {0x78, "Transit network selection", general},
    {0x79, "Restart indicator", general},
    {0x7C, "Low layer compatibility", general},
    {0x7D, "High layer compatibility", general},
    {0x7E, "User-user", general},
    {0x7F, "Escape for extension", general},
};

// `count` characters "1"/"0" for the bits of `octet` from bit number `bit` (8 the most
// significant) downward.
int printbits(Writer& w, unsigned char octet, int bit, int count)
{
    // Bits are taken from position bit downward. With octet 0x85 (1000 0101), bit 7 and count 2
    // give "00", and bit 4 and count 4 give "0101".
    for (int i = 0; i < count; ++i)
        w.put(((octet >> (bit - 1 - i)) & 1) ? '1' : '0');
    return count;
}

// The index just after the first octet from `i` on whose bit 8 is 1 (the end of an extended
// octet group); -1 when the group does not end within the contents.
int skipext(Element const& e, int i)
{
    // Example: for contents {0x01, 0x85, 0x10} from i = 0, octet 0 has bit 8 clear and octet 1 has
    // it set, so the result is 2.
    for (; e.has(i); ++i)
        if (e.c[i] & 0x80)
            return i + 1;
    return -1;
}

// The contents end before an octet the printer needs: say so rather than read on.
int ends_early(Writer& w)
{
    // Returns 0 rather than the characters written; the printers call it inside counted, which
    // measures the length itself.
    w.puts("    element ends early\n");
    return 0;
}

void octet_line(Writer& w, char const* head, unsigned char o)
{
    w.puts(head);
    printbits(w, o, 8, 8);
    w.put('\n');
}

template <typename Body>
int counted(Writer& w, Body body)
{
    // Measures what body appended by the Writer's length before and after. Characters dropped past
    // the buffer's end are not counted, so the result can be less than what was formatted.
    std::size_t before = w.length();
    body();
    return static_cast<int>(w.length() - before);
}

int general(Writer& w, Element const& e)
{
    return counted(w, [&] {
        // Numbering follows the extension bit. An octet with bit 8 clear is followed by the next
        // letter of the same number, and one with bit 8 set ends the group. Contents {0x00, 0x80,
        // 0x90} print as octet 3, 3a and 4, and letters past z show as '?'.
        int number = 3;
        int letter = 0;  // 0: blank, then a, b, ...
        for (int i = 0; i < e.len; ++i) {
            unsigned char o = e.c[i];
            char l = letter == 0 ? ' ' : (letter <= 26 ? static_cast<char>('a' + letter - 1) : '?');
            w.printf("    octet %d%c ", number, l);
            printbits(w, o, 8, 8);
            w.put('\n');
            if (o & 0x80) {
                ++number;
                letter = 0;
            } else {
                ++letter;
            }
        }
    });
}

int prbearer(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Octets 3 and 4 are required; either one missing ends the rendering with the early-end
        // line.
        octet_line(w, "    octet 3  ", e.c[0]);
        if (!e.has(1)) {
            ends_early(w);
            return;
        }
        octet_line(w, "    octet 4  ", e.c[1]);
        int i = 2;
        // When the low five bits of octet 4 are 0x18, an octet 4.1 follows and must be present.
        if ((e.c[1] & 0x1F) == 0x18) {
            if (!e.has(i)) {
                ends_early(w);
                return;
            }
            octet_line(w, "    octet 4.1 ", e.c[i++]);
        }
        // Octets 5, 6 and 7 are recognised by bits 7 and 6 of the next octet being 1, 2 and 3, in
        // that order. Each one is optional, and any octets left after them are not printed.
        if (e.has(i) && ((e.c[i] >> 5) & 3) == 1) {
            int letter = 0;
            // The octet 5 group runs until an octet with bit 8 set, and running out first is an
            // early end; octets after the first are lettered a, b and so on.
            for (;;) {
                if (!e.has(i)) {
                    ends_early(w);
                    return;
                }
                unsigned char o = e.c[i++];
                char l = letter == 0 ? ' ' : (letter <= 26 ? static_cast<char>('a' + letter - 1) : '?');
                w.printf("    octet 5%c ", l);
                printbits(w, o, 8, 8);
                w.put('\n');
                ++letter;
                if (o & 0x80)
                    break;
            }
        }
        if (e.has(i) && ((e.c[i] >> 5) & 3) == 2)
            octet_line(w, "    octet 6  ", e.c[i++]);
        if (e.has(i) && ((e.c[i] >> 5) & 3) == 3)
            octet_line(w, "    octet 7  ", e.c[i++]);
    });
}

int prcause(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Octet 3: coding is taken from bits 7 and 6, location from bits 4 to 1.
        w.puts("    coding ");
        printbits(w, e.c[0], 7, 2);
        w.puts(" location ");
        printbits(w, e.c[0], 4, 4);
        w.put('\n');
        // Octet 3 and any 3a form one extension group, and the cause value is the first octet
        // after it. Both the group's end and that octet must lie within the contents.
        int i = skipext(e, 0);
        if (i < 0 || !e.has(i)) {
            ends_early(w);
            return;
        }
        // Bit 8 is dropped from the cause value: octet 0x90 gives value 0x10, Normal call
        // clearing.
        unsigned value = e.c[i] & 0x7F;
        CauseText const* found = nullptr;
        for (auto const& row : cvlist)
            if (row.value == value) {
                found = &row;
                break;
            }
        if (found)
            w.printf("  cause value %x : %s \n", value, found->english);
        else
            w.printf("Unknown cause type %x!\n", value);
        ++i;
        // Remaining octets are shown as diagnostics from their low seven bits, attribute and then
        // rej. A rej with bit 8 set ends the element; otherwise av must follow.
        while (e.has(i)) {
            w.printf("    diag attribute %d ", e.c[i] & 0x7F);
            if (!e.has(i + 1)) {
                w.put('\n');
                ends_early(w);
                return;
            }
            w.printf(" rej %d ", e.c[i + 1] & 0x7F);
            if (e.c[i + 1] & 0x80) {
                w.put('\n');
                return;
            }
            if (!e.has(i + 2)) {
                w.put('\n');
                ends_early(w);
                return;
            }
            w.printf(" av %d\n", e.c[i + 2] & 0x7F);
            i += 2;
        }
    });
}

int prchident(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Only octet 3 is shown; any further contents are not printed.
        octet_line(w, "    octet 3 ", e.c[0]);
    });
}

void digits(Writer& w, Element const& e, int from)
{
    w.puts("    number digits ");
    // Every octet from `from` to the end goes through text_octet, so digits sent by the peer
    // cannot break the log line.
    for (int i = from; i < e.len; ++i)
        w.text_octet(e.c[i]);
    w.put('\n');
}

int prcalled(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Digits always start at index 1 here, whatever bit 8 of octet 3 says.
        octet_line(w, "    octet 3 ", e.c[0]);
        digits(w, e, 1);
    });
}

int prcalling(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        octet_line(w, "    octet 3 ", e.c[0]);
        int from = 1;
        // When bit 8 of octet 3 is clear, an octet 3a follows, so the digits start at index 2
        // instead of 1.
        if (!(e.c[0] & 0x80)) {
            if (!e.has(1)) {
                ends_early(w);
                return;
            }
            octet_line(w, "    octet 3a ", e.c[1]);
            from = 2;
        }
        digits(w, e, from);
    });
}

int display(Writer& w, Element const& e)
{
    return counted(w, [&] {
        // The whole contents are quoted, each octet through text_octet; empty contents print as an
        // empty pair of quotes.
        w.puts("   \"");
        for (int i = 0; i < e.len; ++i)
            w.text_octet(e.c[i]);
        w.puts("\"\n");
    });
}

int prfacility(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        octet_line(w, "    octet 3 ", e.c[0]);
        int i = 1;
        // After octet 3 the contents are read as repeated groups: one octet 4, a length taken from
        // the low seven bits of the next octet, then that many octets in hex. Example: contents
        // {octet 3, 0x91, 0x02, 0xA1, 0x05} print octet 4, then octet 5 2, then contents a1 and 5,
        // and end there.
        while (e.has(i)) {
            octet_line(w, "   octet 4 ", e.c[i]);
            if (!e.has(i + 1)) {
                ends_early(w);
                return;
            }
            int l = e.c[i + 1] & 0x7F;
            w.printf("   octet 5 %d\n", l);
            w.puts("   contents ");
            int j = i + 2;
            for (int k = 0; k < l; ++k, ++j) {
                if (!e.has(j)) {
                    w.put('\n');
                    ends_early(w);
                    return;
                }
                w.printf("%2x ", e.c[j]);
            }
            w.put('\n');
            // The next group starts right after the contents just shown.
            i = j;
        }
    });
}

// The NI-1 and 1TR6 variants. No link of this server speaks them; their tables hold the rows
// known to the trace, and a value without its row takes the unknown texts.

int general_ni1(Writer& w, Element const& e)
{
    // Same octet-by-octet rendering as general.
    return general(w, e);
}

// The contents as text.
int prtext(Writer& w, Element const& e)
{
    return counted(w, [&] {
        w.puts("    ");
        for (int i = 0; i < e.len; ++i)
            w.text_octet(e.c[i]);
        w.put('\n');
    });
}

// 1TR6 charging information: the charging kind (octet 3) and the units as text.
int prcharge(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Octet 3 is shown as bits, and the remaining octets as text through text_octet.
        w.puts("    GEA ");
        printbits(w, e.c[0], 8, 8);
        w.puts("  Anzahl: ");
        for (int i = 1; i < e.len; ++i)
            w.text_octet(e.c[i]);
        w.put('\n');
    });
}

// The line of one octet with what its whole value means.
void described(Writer& w, char const* head, unsigned char o, char const* meaning)
{
    w.puts(head);
    printbits(w, o, 8, 8);
    w.puts(meaning);
    w.put('\n');
}

int prbearer_ni1(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Octets 3 and 4 are each named by their whole value; any other value gets an unknown
        // text, not a decoded field.
        unsigned char o = e.c[0];
        described(w, "    octet 3  ", o,
                  o == 0x80   ? " Speech"
                  : o == 0x88 ? " Unrestricted digital information"
                  : o == 0x90 ? " 3.1 kHz audio"
                              : " Unknown information-transfer capability");
        if (!e.has(1)) {
            ends_early(w);
            return;
        }
        o = e.c[1];
        described(w, "    octet 4  ", o,
                  o == 0x90   ? " 64 kbps, circuit mode"
                  : o == 0xC0 ? " Packet mode"
                              : " Unknown transfer mode");
        // Octet 5 is optional: with only two octets the element ends here.
        if (e.len <= 2)
            return;
        o = e.c[2];
        // The value 0x21 in octet 5 expects an octet 5a next. Every other value is named as a
        // layer 1 protocol, and nothing after octet 5 is shown.
        if (o == 0x21) {
            // Rate adaption: its octet 5a follows.
            w.puts("    octet 5  ");
            printbits(w, o, 8, 8);
            w.puts(" Rate adaption\n");
            if (!e.has(3)) {
                ends_early(w);
                return;
            }
            octet_line(w, "    octet 5a ", e.c[3]);
            return;
        }
        described(w, "    octet 5  ", o, o == 0xA2 ? " u-law" : " Unknown UI layer 1 protocol");
    });
}

int prfeatureind(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        octet_line(w, "    octet 3  ", e.c[0]);
        int i = 1;
        // When bits 7 and 5 of octet 3 are both clear, an octet 4 comes before the status octet;
        // either way the status octet must exist.
        if ((e.c[0] & 0x50) == 0) {
            if (!e.has(i)) {
                ends_early(w);
                return;
            }
            octet_line(w, "    octet 4  ", e.c[i++]);
        }
        if (!e.has(i)) {
            ends_early(w);
            return;
        }
        static char const* const status[] = {"Idle", "Active", "Prompt", "Pending"};
        unsigned char o = e.c[i];
        w.puts("    Status:  ");
        // Status values 0 to 3 index the names; any larger value, including one with bit 8 set,
        // shows as reserved.
        w.puts(o < 4 ? status[o] : "(Reserved)");
        w.put('\n');
    });
}

struct DisplayTag {
    unsigned char tag;
    char const* name;  // null: a tag of the variant whose name the trace does not know
};

// Searched for each tag of a display text field. A row with a null name is a known tag that is
// printed by its hex value; a tag with no row at all is printed as unknown.
DisplayTag const dtaglist[] = {
    {0x82, "Continuation"},
    {0x83, nullptr},
    {0x84, nullptr},
    {0x85, nullptr},
    {0x86, nullptr},
    {0x87, nullptr},
    {0x88, nullptr},
    {0x89, nullptr},
    {0x8A, nullptr},
    {0x8B, nullptr},
    {0x8C, nullptr},
    {0x8D, nullptr},
    {0x8E, nullptr},
    {0x8F, nullptr},
    {0x90, nullptr},
    {0x91, nullptr},
    {0x92, nullptr},
    {0x93, nullptr},
    {0x94, nullptr},
    {0x95, nullptr},
    {0x96, nullptr},
    {0x9E, "Text"},
};

// NI-1 display text: octet 3 the display type, then fields of tag, length and value.
int disptext_ni1(Writer& w, Element const& e)
{
    return counted(w, [&] {
        if (!e.has(0)) {
            ends_early(w);
            return;
        }
        // Only display type 0x80 is rendered; any other type prints one line and stops.
        if (e.c[0] != 0x80) {
            w.puts("    Unknown display type\n");
            return;
        }
        int i = 1;
        while (e.has(i)) {
            unsigned char tag = e.c[i];
            // These two tags are skipped as three octets (tag, length and value) without reading
            // their length octet, and all three must be present.
            if (tag == 0x80 || tag == 0x81) {
                // Tag, length and a value of one octet, nothing to show.
                if (!e.has(i + 2)) {
                    ends_early(w);
                    return;
                }
                i += 3;
                continue;
            }
            if (!e.has(i + 1)) {
                ends_early(w);
                return;
            }
            // Other fields take their length from the whole second octet, so a length up to 255 is
            // followed until the contents run out.
            int l = e.c[i + 1];
            DisplayTag const* found = nullptr;
            for (auto const& row : dtaglist)
                if (row.tag == tag) {
                    found = &row;
                    break;
                }
            if (found && found->name)
                w.printf("    %s: ", found->name);
            else if (found)
                w.printf("    (display tag %2x): ", tag);
            else
                w.printf("    (unknown display tag %2x): ", tag);
            int j = i + 2;
            for (int k = 0; k < l; ++k, ++j) {
                if (!e.has(j)) {
                    w.put('\n');
                    ends_early(w);
                    return;
                }
                w.text_octet(e.c[j]);
            }
            w.put('\n');
            i = j;
        }
    });
}

struct Cause1tr6 {
    unsigned char value;
    char const* text;
};

Cause1tr6 const cause_1tr6[] = {
    {0x01, "Invalid Call Reference"},
    {0x7F, "User Info Discarded"},
};

// Row count for the indexed search in prcause_1tr6.
int const cause_1tr6_len = sizeof cause_1tr6 / sizeof cause_1tr6[0];

// 1TR6 cause: the value comes first (octet 3), coding and location after it (octet 4).
int prcause_1tr6(Writer& w, Element const& e)
{
    return counted(w, [&] {
        // An empty cause is rendered as OK rather than as an early end.
        if (e.len == 0) {
            w.puts("   OK (cause length=0)\n");
            return;
        }
        // Coding and location are printed only when octet 4 exists; the value is always taken from
        // index 0.
        if (e.has(1)) {
            w.puts("    coding ");
            printbits(w, e.c[1], 7, 2);
            w.puts(" location ");
            printbits(w, e.c[1], 4, 4);
            w.put('\n');
        }
        unsigned value = e.c[0] & 0x7F;
        Cause1tr6 const* found = nullptr;
        for (int i = 0; i < cause_1tr6_len; ++i)
            if (cause_1tr6[i].value == value) {
                found = &cause_1tr6[i];
                break;
            }
        if (found)
            w.printf("  cause value %x : %s \n", value, found->text);
        else
            w.printf("Unknown cause type %x!\n", value);
    });
}

// Tables for dlogelement, each searched by named_element exactly as ielist is. An identifier
// missing from the chosen table shows as attribute and size.
ElementKind const ielist_ni1[] = {
    {0x04, "Bearer Capability", prbearer_ni1},
    {0x08, "Cause", prcause},
    {0x39, "Feature Indication", prfeatureind},
    {0x3A, "Service Profile Identification (SPID)", prtext},
};

ElementKind const ielist_ni1_cs5[] = {
    {0x1D, "Operator system access", general_ni1},
    {0x2A, "Display text", disptext_ni1},
};

ElementKind const ielist_ni1_cs6[] = {
    {0x7B, "Call appearance", general_ni1},
};

ElementKind const we_0[] = {
    {0x08, "Cause", prcause_1tr6},
    {0x6C, "Origination Address", prcalled},
};

ElementKind const we_6[] = {
    {0x02, "Charging Information", prcharge},
    {0x03, "Date", prtext},
};

void single_octet(Writer& w, unsigned char o)
{
    // Bits 7 to 5 select the kind: 0x91 gives kind 1 and prints Shift 1, and 0xA1 gives kind 2,
    // Sending complete. Kind 2 values other than 0xA0 and 0xA1 print nothing.
    switch ((o >> 4) & 7) {
    case 1:
        w.printf("  Shift %x\n", o & 0x0F);
        break;
    case 2:
        if (o == 0xA0)
            w.puts("  More data\n");
        else if (o == 0xA1)
            w.puts("  Sending complete\n");
        break;
    case 3:
        w.printf("  Congestion level %x\n", o & 0x0F);
        break;
    case 5:
        w.printf("  Repeat indicator %x\n", o & 0x0F);
        break;
    default:
        w.printf("  Reserved %x\n", o);
        break;
    }
}

// The call reference of `n` octets at `p`: the flag is bit 8 of the first octet, the value the
// remaining bits, most significant first. Up to 8 octets fit in decimal; longer ones (allowed
// by the length field, never used in practice) are shown in hex.
void call_reference(Writer& w, unsigned char const* p, int n)
{
    // Up to 8 octets give at most 7 + 7 × 8 = 63 value bits, which fit an unsigned long long.
    // Example: {0x81, 0x23} gives (0x01 << 8) | 0x23 = 291 with the flag set, printed as callref
    // 291 called. With n = 0, p is not read and the line is callref 0 caller.
    if (n <= 8) {
        unsigned long long value = 0;
        for (int i = 0; i < n; ++i)
            value = (value << 8) | (i == 0 ? p[i] & 0x7F : p[i]);
        w.printf("callref %llu %s", value, n > 0 && (p[0] & 0x80) ? "called" : "caller");
        return;
    }
    // Longer references are printed as hex digits, with the flag taken off the first octet and
    // shown as a word after them.
    w.printf("callref 0x%02X", p[0] & 0x7F);
    for (int i = 1; i < n; ++i)
        w.printf("%02X", p[i]);
    w.puts(p[0] & 0x80 ? " called" : " caller");
}

// An element by the first row of `rows` with its identifier: its name and its printer's lines,
// or, without a row, its identifier and length.
void named_element(Writer& w, ElementKind const* rows, ElementKind const* end, Element const& e)
{
    for (; rows != end; ++rows)
        if (rows->id == e.id) {
            w.printf("  %s\n", rows->name);
            // The printer's count is not used here; callers measure the Writer themselves.
            rows->print(w, e);
            return;
        }
    w.printf("  attribute %x attribute size %d\n", e.id, e.len);
}

// The Q.931 message of `size` octets at `m` (size is at least 1).
void message(Writer& w, unsigned char const* m, int size)
{
    // Octet 1 is the protocol discriminator; any value other than 0x08 is reported and nothing
    // further is read.
    if (m[0] != 0x08) {
        w.printf("Unknown protocol %x!", m[0]);
        return;
    }
    if (size < 2) {
        w.puts("frame too short\n");
        return;
    }
    int crlen = m[1];
    // The call reference length is rejected above 15 before any call reference octet is read,
    // which also bounds the size check below.
    if (crlen > 15) {
        w.printf("callref length %d invalid\n", crlen);
        return;
    }
    // The header is the discriminator, the length octet, crlen call reference octets and the type
    // octet: with crlen 2, at least 5 octets are needed.
    if (size < 2 + crlen + 1) {
        w.puts("frame too short\n");
        return;
    }
    call_reference(w, m + 2, crlen);
    unsigned char type = m[2 + crlen];
    char const* name = nullptr;
    for (auto const& row : mtlist)
        if (row.type == type) {
            name = row.name;
            break;
        }
    if (name)
        w.printf(" size %d message type %s\n", size, name);
    else
        w.printf(" size %d unknown message type %x!\n", size, type);

    // Example: 08 01 05 05 has crlen 1, call reference 5 from the caller and type 0x05 SETUP, and
    // its elements start at index 4.
    int i = 2 + crlen + 1;
    while (i < size) {
        unsigned char id = m[i];
        // An identifier with bit 8 set is a single-octet element with no length octet.
        if (id & 0x80) {
            single_octet(w, id);
            ++i;
            continue;
        }
        // A variable-length element needs its length octet inside the message, and its contents
        // may not pass the end. With size 10, i = 6 and length 3, the test 3 > 10 - 8 = 2 stops
        // the walk.
        if (i + 1 >= size) {
            w.printf("  element %x without length\n", id);
            return;
        }
        int len = m[i + 1];
        if (len > size - (i + 2)) {
            w.printf("  element %x length %d runs past the end of the frame\n", id, len);
            return;
        }
        named_element(w, std::begin(ielist), std::end(ielist), Element{id, m + i + 2, len});
        // Steps over the identifier, the length octet and the contents to the next element.
        i += 2 + len;
    }
}

}  // namespace

int dlogframe(unsigned char const* frame, int length, int direction,
              char (&text)[ISDN::kLogbufSize])
{
    // Array overload: passes the array's own size, kLogbufSize.
    return dlogframe(frame, length, direction, text, sizeof text);
}

int dlogframe(unsigned char const* frame, int length, int direction, char* text,
              std::size_t size)
{
    // A null or zero-sized buffer is left untouched, and 0 is returned.
    if (text == nullptr || size == 0)
        return 0;
    Writer w(text, size);
    // Too short to be a frame: an empty text, so that the caller never logs the rendering of
    // an earlier frame left in the shared buffer.
    if (frame == nullptr || length <= 2)
        return w.finish();

    // Every octet of the frame is dumped in hex first, three characters each, so a long frame can
    // fill the buffer before decoding starts; the Writer then marks the cut.
    for (int i = 0; i < length; ++i)
        w.printf(" %02X", frame[i]);
    w.put('\n');
    w.printf("frame %s ", direction ? "network->user" : "user->network");

    // SAPI is octet 1 without C/R and EA, TEI is octet 2 without EA, and the control octet is the
    // third octet.
    int sapi = frame[0] >> 2;
    int tei = frame[1] >> 1;
    unsigned char control = frame[2];
    int start = 0;
    // Only a UI broadcast on SAPI 0 (control 0x03) has its Q.931 message decoded, starting after
    // the three-octet header. The other group-TEI frames print one line.
    if (tei == 127) {
        if (sapi == 0 && control == 0x03) {
            w.puts("broadcast\n");
            start = 3;
        } else if (sapi == 0) {
            w.puts("no UI broadcast\n");
        } else if (sapi == 63) {
            w.puts("tei management:\n");
        } else {
            w.printf("unknown sapi %d broadcast\n", sapi);
        }
    } else if (sapi == 0) {
        if ((control & 1) == 0) {
            w.printf("IFrame tei = %d\n", tei);
            start = 4;
        } else {
            w.printf("SFrame tei = %d (", tei);
            for (int i = 2; i < length; ++i)
                w.printf("%02X ", frame[i]);
            w.puts(")\n");
        }
    } else {
        w.printf("unknown sapi = %d; tei = %d\n", sapi, tei);
    }
    // start 0 means there is no message to decode.
    if (start == 0)
        return w.finish();
    // A header that takes the whole frame leaves no message, and message needs at least one octet.
    if (start >= length) {
        w.puts("frame too short\n");
        return w.finish();
    }
    message(w, frame + start, length - start);
    return w.finish();
}

int dlogelement(VariantTable table, unsigned char const* element, int length, char* text,
                std::size_t size)
{
    if (text == nullptr || size == 0)
        return 0;
    Writer w(text, size);
    // Input is an identifier, a length octet and the contents, as the element appears inside a
    // message. A missing length octet, or a length past `length`, is reported without reading the
    // contents.
    if (element == nullptr || length < 1)
        return w.finish();
    unsigned char id = element[0];
    if (length < 2) {
        w.printf("  element %x without length\n", id);
        return w.finish();
    }
    int len = element[1];
    if (len > length - 2) {
        w.printf("  element %x length %d runs past the end of the frame\n", id, len);
        return w.finish();
    }
    Element e{id, element + 2, len};
    // Each enumerator selects one table for named_element; an identifier not found in it prints as
    // attribute and size.
    switch (table) {
    case VariantTable::ni1:
        named_element(w, std::begin(ielist_ni1), std::end(ielist_ni1), e);
        break;
    case VariantTable::ni1_cs5:
        named_element(w, std::begin(ielist_ni1_cs5), std::end(ielist_ni1_cs5), e);
        break;
    case VariantTable::ni1_cs6:
        named_element(w, std::begin(ielist_ni1_cs6), std::end(ielist_ni1_cs6), e);
        break;
    case VariantTable::tr6_cs0:
        named_element(w, std::begin(we_0), std::end(we_0), e);
        break;
    case VariantTable::tr6_cs6:
        named_element(w, std::begin(we_6), std::end(we_6), e);
        break;
    }
    return w.finish();
}

// Writes a space and two uppercase hex digits per octet, then a NUL, with no bound of its own, so
// text needs room for 3 × length + 1 characters. Returns that count including the NUL: for {0x0A,
// 0xFF} it writes " 0A FF" and returns 7.
int QuickHex(char* text, unsigned char const* data, int length)
{
    static char const digits[] = "0123456789ABCDEF";
    int written = 0;
    for (int i = 0; i < length; ++i) {
        text[written++] = ' ';
        text[written++] = digits[data[i] >> 4];
        text[written++] = digits[data[i] & 0x0F];
    }
    text[written++] = '\0';
    return written;
}
