// The Q.931 frame trace: exact renderings of hand-built frames, frames whose lengths and
// extension bits lie, and renderings that do not fit their buffer.

#include "signalling/q931_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The frame goes to the renderer in an allocation of exactly its size, so that ASan reports any
// read past its end.
std::string render(Bytes const& frame, int direction = 0)
{
    // The heap copy is sized exactly to the frame, so the empty and short cases test that the
    // renderer reads no octet beyond the length it was given.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[frame.size()]);
    std::copy(frame.begin(), frame.end(), exact.get());
    // The buffer is filled with a non-zero octet, so the string taken below ends only at a
    // terminator the renderer wrote itself.
    std::vector<char> text(8192, 'x');
    // Direction 0 renders as "user->network" and 1 as "network->user". The buffer size is passed
    // explicitly, so these renderings are never cut.
    int n = dlogframe(exact.get(), static_cast<int>(frame.size()), direction, text.data(), text.size());
    std::string out(text.data());
    // The return value must count exactly the characters before the terminator. The terminator
    // itself is not counted.
    EXPECT_EQ(static_cast<std::size_t>(n), out.size());
    return out;
}

// An I frame from the user side on SAPI 0, TEI 64, N(S) = N(R) = 0, carrying `message`.
Bytes iframe(Bytes const& message)
{
    // The four header octets start at zero, which gives SAPI 0 and control octets 00 00. Only the
    // second header octet is set afterwards.
    Bytes f(4 + message.size());
    // 0x81 shifted right by one is 64, which is the "tei = 64" in the frame line.
    f[1] = 0x81;
    std::copy(message.begin(), message.end(), f.begin() + 4);
    return f;
}

// What follows the hex line and the frame line of an I frame's rendering.
std::string body(Bytes const& message)
{
    // The rendering begins with the hex line, whose content depends on the message. Searching for
    // the fixed frame line skips that hex line without rebuilding it.
    std::string text = render(iframe(message));
    std::string head = "frame user->network IFrame tei = 64\n";
    auto at = text.find(head);
    EXPECT_NE(at, std::string::npos) << text;
    // When the frame line is missing, the whole rendering is returned, so the failing comparison
    // shows all of it.
    return at == std::string::npos ? text : text.substr(at + head.size());
}

TEST(Q931Trace, SetupFromTheUser)
{
    // In the called number, octet 3 (0x81) has its top bit set, so the digits follow at once. In
    // the calling number, 0x01 has it clear, so the next octet is labelled 3a.
    Bytes frame{0x00, 0x81, 0x00, 0x00,                    // SAPI 0, TEI 64, I frame
                0x08, 0x01, 0x01, 0x05,                    // Q.931, callref 1 from the caller, SETUP
                0x04, 0x03, 0x80, 0x90, 0xA2,              // bearer: speech, 64 kbit/s, G.711 u-law
                0x18, 0x03, 0xA9, 0x83, 0x81,              // channel: PRI, B1
                0x70, 0x05, 0x81, '1', '2', '3', '4',      // called number
                0x6C, 0x06, 0x01, 0x81, '5', '6', '7', '8',  // calling number with octet 3a
                0xA1};                                     // sending complete
    // Element names are indented two blanks and their octets four. Bearer octets get two blanks
    // after the label; channel and number octets get one.
    EXPECT_EQ(render(frame, 0),
              " 00 81 00 00 08 01 01 05 04 03 80 90 A2 18 03 A9 83 81 70 05 81 31 32 33 34 6C 06 01 81"
              " 35 36 37 38 A1\n"
              "frame user->network IFrame tei = 64\n"
              "callref 1 caller size 30 message type SETUP\n"
              "  Bearer capability\n"
              "    octet 3  10000000\n"
              "    octet 4  10010000\n"
              "    octet 5  10100010\n"
              "  Channel identification\n"
              "    octet 3 10101001\n"
              "  Called party number\n"
              "    octet 3 10000001\n"
              "    number digits 1234\n"
              "  Calling party number\n"
              "    octet 3 00000001\n"
              "    octet 3a 10000001\n"
              "    number digits 5678\n"
              "  Sending complete\n");
}

TEST(Q931Trace, ReceiverReadyShowsBothControlOctets)
{
    // A supervisory frame prints both of its control octets in parentheses on the frame line and
    // renders nothing after it.
    EXPECT_EQ(render({0x02, 0x81, 0x01, 0x01}, 1),
              " 02 81 01 01\nframe network->user SFrame tei = 64 (01 01 )\n");
}

// Each case is a whole frame, header included, with its complete expected rendering: hex line,
// frame line and any message lines.
struct FrameCase {
    char const* what;
    Bytes frame;
    char const* text;
};

// Without this overload, gtest would print the case's raw bytes in failure messages; it prints the
// case name instead.
void PrintTo(FrameCase const& c, std::ostream* os) { *os << c.what; }

class Q931Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Q931Frames, RendersExactly)
{
    // Direction is left at its default of 0, so every expected text reads "user->network".
    EXPECT_EQ(render(GetParam().frame), GetParam().text);
}

// The first address octet 0x40 is 64, and 64 / 4 = 16 gives "sapi 16". 0xFF as the second address
// octet renders as broadcast. Broadcast frames have a three-octet header, so the DISCONNECT's
// "size 8" is 11 - 3. "Unknown protocol 41!" has no newline, so it also ends the rendering.
INSTANTIATE_TEST_SUITE_P(
    Q931Trace, Q931Frames,
    ::testing::Values(
        FrameCase{"tei_management", {0xFC, 0xFF, 0x03, 0x0F, 0x12, 0x34, 0x01, 0xFF},
                  " FC FF 03 0F 12 34 01 FF\nframe user->network tei management:\n"},
        FrameCase{"no_ui_broadcast", {0x00, 0xFF, 0x13}, " 00 FF 13\nframe user->network no UI broadcast\n"},
        FrameCase{"unknown_sapi_broadcast", {0x40, 0xFF, 0x03},
                  " 40 FF 03\nframe user->network unknown sapi 16 broadcast\n"},
        FrameCase{"unknown_sapi", {0x40, 0x81, 0x00, 0x00},
                  " 40 81 00 00\nframe user->network unknown sapi = 16; tei = 64\n"},
        FrameCase{"short_iframe", {0x00, 0x81, 0x00},
                  " 00 81 00\nframe user->network IFrame tei = 64\nframe too short\n"},
        FrameCase{"short_broadcast", {0x00, 0xFF, 0x03},
                  " 00 FF 03\nframe user->network broadcast\nframe too short\n"},
        FrameCase{"broadcast_disconnect",
                  {0x00, 0xFF, 0x03, 0x08, 0x01, 0x81, 0x45, 0x08, 0x02, 0x80, 0x90},
                  " 00 FF 03 08 01 81 45 08 02 80 90\nframe user->network broadcast\n"
                  "callref 1 called size 8 message type DISCONNECT\n"
                  "  Cause\n    coding 00 location 0000\n  cause value 10 : Normal call clearing \n"},
        FrameCase{"foreign_protocol", {0x00, 0x81, 0x00, 0x00, 0x41, 0x01, 0x01, 0x05},
                  " 00 81 00 00 41 01 01 05\nframe user->network IFrame tei = 64\nUnknown protocol 41!"}),
    [](auto const& info) { return std::string(info.param.what); });

struct MessageCase {
    char const* what;
    Bytes message;
    char const* text;  // after the frame line
};

// As with FrameCase, this keeps failure output to the case name.
void PrintTo(MessageCase const& c, std::ostream* os) { *os << c.what; }

class Q931Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Q931Messages, RendersExactly)
{
    EXPECT_EQ(body(GetParam().message), GetParam().text);
}

// Identifiers and message types without a name print in hex: upper-case in "unknown message type
// 77!" and lower-case in "attribute 3f". Identifiers with the top bit set have no length octet, so
// 0x91, 0xB2 and 0xD3 print their low nibble as the value. Octets whose top bit is clear get a
// letter suffix on the next label (3, 3a, 3b); a set bit moves on to the next number (3, then 4).
// In the two-octet call references the top bit selects "called" and is masked out: 0x80 0x05 gives
// 5, and 0xFF 0xFF gives 0x7FFF = 32767. Eight octets still print in decimal. Fifteen print in hex
// with the flag bit cleared (0x81 becomes 01). Length 16 is rejected.
INSTANTIATE_TEST_SUITE_P(
    Q931Trace, Q931Messages,
    ::testing::Values(
        MessageCase{"unknown_type_and_element", {0x08, 0x01, 0x01, 0x77, 0x3F, 0x02, 0x11, 0x22},
                    "callref 1 caller size 8 unknown message type 77!\n  attribute 3f attribute size 2\n"},
        MessageCase{"sending_complete_and_a2", {0x08, 0x01, 0x01, 0x7B, 0xA1, 0xA2, 0xA0},
                    "callref 1 caller size 7 message type INFORMATION\n  Sending complete\n  More data\n"},
        MessageCase{"single_octet_elements",
                    {0x08, 0x01, 0x01, 0x7B, 0x91, 0xB2, 0xD3, 0x80, 0xC5, 0xE0, 0xF7},
                    "callref 1 caller size 11 message type INFORMATION\n  Shift 1\n  Congestion level 2\n"
                    "  Repeat indicator 3\n  Reserved 80\n  Reserved c5\n  Reserved e0\n  Reserved f7\n"},
        MessageCase{"progress_octets_3_and_4", {0x08, 0x01, 0x01, 0x03, 0x1E, 0x02, 0x82, 0x88},
                    "callref 1 caller size 8 message type PROGRESS\n  Progress indicator\n"
                    "    octet 3  10000010\n    octet 4  10001000\n"},
        MessageCase{"progress_octets_3_and_3a", {0x08, 0x01, 0x01, 0x03, 0x1E, 0x02, 0x00, 0x80},
                    "callref 1 caller size 8 message type PROGRESS\n  Progress indicator\n"
                    "    octet 3  00000000\n    octet 3a 10000000\n"},
        MessageCase{"general_numbering", {0x08, 0x01, 0x01, 0x7B, 0x2C, 0x04, 0x01, 0x02, 0x83, 0x84},
                    "callref 1 caller size 10 message type INFORMATION\n  Keypad facility\n"
                    "    octet 3  00000001\n    octet 3a 00000010\n    octet 3b 10000011\n"
                    "    octet 4  10000100\n"},
        MessageCase{"bearer_with_rate_and_layers",
                    {0x08, 0x01, 0x01, 0x05, 0x04, 0x07, 0x88, 0x18, 0x90, 0x21, 0x8F, 0xC2, 0xE6},
                    "callref 1 caller size 13 message type SETUP\n  Bearer capability\n"
                    "    octet 3  10001000\n    octet 4  00011000\n    octet 4.1 10010000\n"
                    "    octet 5  00100001\n    octet 5a 10001111\n    octet 6  11000010\n"
                    "    octet 7  11100110\n"},
        MessageCase{"cause_with_diagnostics", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x04, 0x82, 0xFE, 0x05, 0x86},
                    "callref 1 called size 10 message type RELEASE COMPLETE\n  Cause\n"
                    "    coding 00 location 0010\nUnknown cause type 7e!\n"
                    "    diag attribute 5  rej 6 \n"},
        MessageCase{"cause_with_av", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x06, 0x03, 0x80, 0xA2, 0x01, 0x02, 0x83},
                    "callref 1 called size 12 message type RELEASE COMPLETE\n  Cause\n"
                    "    coding 00 location 0011\n  cause value 22 : No circuit/channel available \n"
                    "    diag attribute 1  rej 2  av 3\n    diag attribute 3 \n    element ends early\n"},
        MessageCase{"cause_text_with_blank", {0x08, 0x01, 0x81, 0x5A, 0x08, 0x02, 0x80, 0xE2},
                    "callref 1 called size 8 message type RELEASE COMPLETE\n  Cause\n"
                    "    coding 00 location 0000\n  cause value 62 : Message not compatible with call state"
                    " or message type non-existent or not implemented  \n"},
        MessageCase{"display", {0x08, 0x01, 0x01, 0x7B, 0x28, 0x03, 'A', 'b', '7'},
                    "callref 1 caller size 9 message type INFORMATION\n  Display\n   \"Ab7\"\n"},
        MessageCase{"facility", {0x08, 0x01, 0x01, 0x62, 0x1C, 0x06, 0x91, 0xA1, 0x03, 0x02, 0x01, 0x1F},
                    "callref 1 caller size 12 message type FACILITY\n  Facility\n    octet 3 10010001\n"
                    "   octet 4 10100001\n   octet 5 3\n   contents  2  1 1f \n"},
        // Call references of every length the length octet allows.
        MessageCase{"callref_dummy", {0x08, 0x00, 0x7D}, "callref 0 caller size 3 message type STATUS\n"},
        MessageCase{"callref_two_octets_pri", {0x08, 0x02, 0x12, 0x34, 0x05},
                    "callref 4660 caller size 5 message type SETUP\n"},
        MessageCase{"callref_two_octets_flag", {0x08, 0x02, 0x80, 0x05, 0x07},
                    "callref 5 called size 5 message type CONNECT\n"},
        MessageCase{"callref_two_octets_high", {0x08, 0x02, 0xFF, 0xFF, 0x4D, 0xA1},
                    "callref 32767 called size 6 message type RELEASE\n  Sending complete\n"},
        MessageCase{"callref_eight_octets", {0x08, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x05},
                    "callref 9223372036854775806 caller size 11 message type SETUP\n"},
        MessageCase{"callref_fifteen_octets",
                    {0x08, 0x0F, 0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                     0x0D, 0x0E, 0x0F, 0x05},
                    "callref 0x0102030405060708090A0B0C0D0E0F called size 18 message type SETUP\n"},
        MessageCase{"callref_length_invalid", {0x08, 0x10, 0x01, 0x05}, "callref length 16 invalid\n"},
        MessageCase{"callref_past_frame_end", {0x08, 0x02, 0x01}, "frame too short\n"},
        MessageCase{"no_message_type", {0x08, 0x01, 0x01}, "frame too short\n"},
        MessageCase{"no_callref_length", {0x08}, "frame too short\n"}),
    [](auto const& info) { return std::string(info.param.what); });

// Lengths and extension bits that point beyond the element or the frame: each is reported and
// nothing beyond it is read.
INSTANTIATE_TEST_SUITE_P(
    Q931LyingLengths, Q931Messages,
    ::testing::Values(
        MessageCase{"element_past_frame", {0x08, 0x01, 0x01, 0x05, 0x04, 0x09, 0x80, 0x90},
                    "callref 1 caller size 8 message type SETUP\n"
                    "  element 4 length 9 runs past the end of the frame\n"},
        MessageCase{"element_max_length", {0x08, 0x01, 0x01, 0x05, 0x70, 0xFF, 0x80},
                    "callref 1 caller size 7 message type SETUP\n"
                    "  element 70 length 255 runs past the end of the frame\n"},
        MessageCase{"element_without_length", {0x08, 0x01, 0x01, 0x05, 0xA1, 0x18},
                    "callref 1 caller size 6 message type SETUP\n  Sending complete\n  element 18 without length\n"},
        MessageCase{"bearer_empty", {0x08, 0x01, 0x01, 0x05, 0x04, 0x00, 0xA1},
                    "callref 1 caller size 7 message type SETUP\n  Bearer capability\n"
                    "    element ends early\n  Sending complete\n"},
        MessageCase{"bearer_rate_octet_missing", {0x08, 0x01, 0x01, 0x05, 0x04, 0x02, 0x88, 0x18, 0xA1},
                    "callref 1 caller size 9 message type SETUP\n  Bearer capability\n"
                    "    octet 3  10001000\n    octet 4  00011000\n    element ends early\n  Sending complete\n"},
        // Octet 5 says more follows, but the element ends: the next element is not taken for 5a.
        MessageCase{"bearer_group_unterminated",
                    {0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0x22, 0x18, 0x01, 0x89},
                    "callref 1 caller size 12 message type SETUP\n  Bearer capability\n"
                    "    octet 3  10000000\n    octet 4  10010000\n    octet 5  00100010\n"
                    "    element ends early\n  Channel identification\n    octet 3 10001001\n"},
        MessageCase{"cause_location_group_unterminated", {0x08, 0x01, 0x01, 0x45, 0x08, 0x02, 0x00, 0x00, 0xA1},
                    "callref 1 caller size 9 message type DISCONNECT\n  Cause\n    coding 00 location 0000\n"
                    "    element ends early\n  Sending complete\n"},
        MessageCase{"cause_value_missing", {0x08, 0x01, 0x01, 0x45, 0x08, 0x01, 0x80},
                    "callref 1 caller size 7 message type DISCONNECT\n  Cause\n    coding 00 location 0000\n"
                    "    element ends early\n"},
        MessageCase{"cause_empty", {0x08, 0x01, 0x01, 0x45, 0x08, 0x00},
                    "callref 1 caller size 6 message type DISCONNECT\n  Cause\n    element ends early\n"},
        MessageCase{"cause_rej_missing", {0x08, 0x01, 0x01, 0x45, 0x08, 0x03, 0x80, 0x90, 0x05},
                    "callref 1 caller size 9 message type DISCONNECT\n  Cause\n    coding 00 location 0000\n"
                    "  cause value 10 : Normal call clearing \n    diag attribute 5 \n    element ends early\n"},
        MessageCase{"called_empty", {0x08, 0x01, 0x01, 0x05, 0x70, 0x00},
                    "callref 1 caller size 6 message type SETUP\n  Called party number\n    element ends early\n"},
        MessageCase{"calling_3a_missing", {0x08, 0x01, 0x01, 0x05, 0x6C, 0x01, 0x01},
                    "callref 1 caller size 7 message type SETUP\n  Calling party number\n"
                    "    octet 3 00000001\n    element ends early\n"},
        MessageCase{"chident_empty", {0x08, 0x01, 0x01, 0x05, 0x18, 0x00},
                    "callref 1 caller size 6 message type SETUP\n  Channel identification\n    element ends early\n"},
        MessageCase{"facility_component_too_long", {0x08, 0x01, 0x01, 0x62, 0x1C, 0x04, 0x91, 0xA1, 0x7F, 0x02},
                    "callref 1 caller size 10 message type FACILITY\n  Facility\n    octet 3 10010001\n"
                    "   octet 4 10100001\n   octet 5 127\n   contents  2 \n    element ends early\n"},
        MessageCase{"facility_length_missing", {0x08, 0x01, 0x01, 0x62, 0x1C, 0x02, 0x91, 0xA1},
                    "callref 1 caller size 8 message type FACILITY\n  Facility\n    octet 3 10010001\n"
                    "   octet 4 10100001\n    element ends early\n"},
        // A peer's text cannot end the rendering early or start log lines of its own.
        MessageCase{"display_control_octets", {0x08, 0x01, 0x01, 0x7B, 0x28, 0x04, 'a', 0x00, '\n', 0xE4},
                    "callref 1 caller size 10 message type INFORMATION\n  Display\n   \"a\\x00\\x0A\\xE4\"\n"},
        MessageCase{"digits_control_octets", {0x08, 0x01, 0x01, 0x05, 0x70, 0x03, 0x81, '1', 0x0D},
                    "callref 1 caller size 9 message type SETUP\n  Called party number\n"
                    "    octet 3 10000001\n    number digits 1\\x0D\n"}),
    [](auto const& info) { return std::string(info.param.what); });

// The two-octet frame is shorter than any header. The zero length and the null pointer are handled
// before any octet is read.
TEST(Q931Trace, TooShortFrameLeavesAnEmptyText)
{
    // The caller logs the buffer after every frame: an earlier rendering must not reappear.
    char text[ISDN::kLogbufSize];
    // The text is seeded with non-empty content, so an unwritten buffer would fail the
    // empty-string check.
    std::strcpy(text, "earlier rendering");
    unsigned char const frame[] = {0x00, 0x81};
    // This call passes no size, so it uses the default buffer size, which the later tests show to
    // be ISDN::kLogbufSize.
    EXPECT_EQ(dlogframe(frame, 2, 0, text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(dlogframe(frame, 0, 0, text), 0);
    // After the zero-length call left the text empty, this checks that a null frame also returns 0
    // and keeps the text empty.
    EXPECT_EQ(dlogframe(nullptr, 5, 0, text), 0);
    EXPECT_STREQ(text, "");
}

// A SETUP whose displays alone render to far more than the shared buffer holds.
Bytes long_frame()
{
    // The message header has a call reference length of 2, value 0x0001, and message type SETUP
    // (0x05).
    Bytes message{0x08, 0x02, 0x00, 0x01, 0x05};
    // There are four display elements, each with the largest length, 0xFF. The frame is therefore
    // 4 + 5 + 4 * 257 = 1037 octets, and each octet alone takes three characters on the hex line.
    for (int e = 0; e < 4; ++e) {
        message.push_back(0x28);
        message.push_back(0xFF);
        // One octet in three (85 of 255) is 0x01. Each renders escaped as four characters, so each
        // display renders to 85 * 4 + 170 = 510 characters.
        for (int i = 0; i < 255; ++i)
            message.push_back(static_cast<unsigned char>(i % 3 == 0 ? 0x01 : 'A' + i % 26));
    }
    return iframe(message);
}

TEST(Q931Trace, LongFrameIsCutWithTheMarkWithinTheSharedBuffer)
{
    Bytes frame = long_frame();
    std::string whole = render(frame);
    // Asserting that the whole rendering is over four times the shared size ensures the cut falls
    // well inside the text, not near its end.
    ASSERT_GT(whole.size(), 4 * ISDN::kLogbufSize);

    // The guard sits directly after the text buffer in the same object, so a write of even one
    // octet too many changes it.
    struct {
        char text[ISDN::kLogbufSize];
        unsigned char guard[64];
    } area;
    // 0x5A fills both parts. The guard must still hold only 0x5A after the call.
    std::memset(&area, 0x5A, sizeof area);
    int n = dlogframe(frame.data(), static_cast<int>(frame.size()), 0, area.text);
    std::string cut(area.text);
    EXPECT_EQ(static_cast<std::size_t>(n), cut.size());
    // A cut rendering fills the buffer completely: kLogbufSize - 1 characters and the terminator.
    EXPECT_EQ(cut.size(), ISDN::kLogbufSize - 1);
    std::string mark = kTraceTruncated;
    ASSERT_GE(cut.size(), mark.size());
    // The truncation mark takes the last characters of the buffer and replaces rendered text; it
    // is not appended after it.
    EXPECT_EQ(cut.substr(cut.size() - mark.size()), mark);
    // Before the mark, the cut text must match the uncut rendering character for character, so the
    // cut only removes text from the end.
    EXPECT_EQ(cut.substr(0, cut.size() - mark.size()), whole.substr(0, cut.size() - mark.size()));
    for (unsigned char g : area.guard)
        ASSERT_EQ(g, 0x5A);
}

TEST(Q931Trace, SharedBufferIsTheDefault)
{
    Bytes frame = long_frame();
    // Direction 1 does not affect the hex line, which starts with the first address octet 0x00 in
    // either direction.
    dlogframe(frame.data(), static_cast<int>(frame.size()), 1, ISDN::logbuf);
    // Passing ISDN::logbuf with no size fills it to exactly kLogbufSize - 1 characters, like the
    // private buffer above.
    EXPECT_EQ(std::strlen(ISDN::logbuf), ISDN::kLogbufSize - 1);
    EXPECT_EQ(std::string(ISDN::logbuf).compare(0, 3, " 00"), 0);
}

// Every buffer size from nothing to beyond the whole rendering: the text always ends within the
// buffer, is the whole rendering when that fits and otherwise its beginning and the mark.
TEST(Q931Trace, EveryBufferSizeStaysWithinAndMarksTheCut)
{
    // This small DISCONNECT holds a cause, a two-character display and sending complete. Its
    // rendering is short enough to try every buffer size.
    Bytes frame = iframe({0x08, 0x02, 0x00, 0x01, 0x45, 0x08, 0x02, 0x80, 0x90, 0x28, 0x02, 'h', 'i', 0xA1});
    std::string whole = render(frame);
    std::string mark = kTraceTruncated;
    // The sizes run from 0 through two past the rendering's length. This covers: no room at all,
    // room for only part of the mark, every cut with the full mark, an exact fit, and spare room.
    for (std::size_t size = 0; size <= whole.size() + 2; ++size) {
        // Sixteen sentinel octets after the offered size catch writes past it. The loop below
        // checks every octet from the offered size onward.
        std::vector<char> area(size + 16, '#');
        int n = dlogframe(frame.data(), static_cast<int>(frame.size()), 0, area.data(), size);
        for (std::size_t i = size; i < area.size(); ++i)
            ASSERT_EQ(area[i], '#') << "size " << size;
        // A size of 0 leaves no room even for a terminator, so nothing may be written and the
        // count must be 0.
        if (size == 0) {
            EXPECT_EQ(n, 0);
            continue;
        }
        std::string got(area.data());
        ASSERT_EQ(static_cast<std::size_t>(n), got.size()) << "size " << size;
        // The rendering fits only when its length is below the size, leaving one octet for the
        // terminator. At size = whole.size() + 1 it just fits.
        if (whole.size() < size) {
            EXPECT_EQ(got, whole);
        } else if (size - 1 >= mark.size()) {
            EXPECT_EQ(got.size(), size - 1);
            EXPECT_EQ(got.substr(got.size() - mark.size()), mark) << "size " << size;
            EXPECT_EQ(got.substr(0, got.size() - mark.size()), whole.substr(0, got.size() - mark.size()));
        } else {
            // A buffer too small for the mark gets only the mark's first size - 1 characters. For
            // example, size 3 gives its first two characters.
            EXPECT_EQ(got, mark.substr(0, size - 1));
        }
    }
}

}  // namespace

namespace {

// A run of octets without the extension bit longer than the alphabet: letters up to "z", then
// "?" instead of characters that are no letters.
TEST(Q931Trace, LongOctetGroupLetters)
{
    // A Keypad facility element (0x2C) of length 29: 28 octets with the top bit clear, then 0x81
    // to end the group.
    Bytes message{0x08, 0x01, 0x01, 0x7B, 0x2C, 29};
    for (int i = 0; i < 28; ++i)
        message.push_back(0x01);
    // The group spans 29 octets. The first is labelled 3 and the next 26 get 3a through 3z. The
    // 28th octet and the final 0x81 both get 3?, since no letter follows z.
    message.push_back(0x81);
    std::string text = body(message);
    EXPECT_NE(text.find("    octet 3  00000001\n    octet 3a 00000001\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    octet 3z 00000001\n    octet 3? 00000001\n    octet 3? 10000001\n"),
              std::string::npos)
        << text;
}

}  // namespace

namespace {

// Each octet as a blank and two upper-case digits; the NUL is counted; nothing is written past it.
TEST(Q931Trace, QuickHexWritesEachOctetAsABlankAndTwoUpperCaseDigits)
{
    unsigned char const frame[] = {0x00, 0x7F, 0xA0, 0xFF, 0x0B};
    char text[20];
    std::memset(text, '#', sizeof text);
    // Five octets take three characters each, which is 15, plus the terminator gives 16. text[16]
    // must keep its '#'.
    EXPECT_EQ(16, QuickHex(text, frame, 5));
    EXPECT_STREQ(" 00 7F A0 FF 0B", text);
    EXPECT_EQ('#', text[16]);

    // Zero and negative lengths write only the terminator and return 1, so the count still
    // includes it.
    for (int const length : {0, -3}) {
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(1, QuickHex(text, frame, length)) << length;
        EXPECT_EQ('\0', text[0]);
        EXPECT_EQ('#', text[1]);
    }
}

}  // namespace

namespace {

// The elements of the NI-1 and 1TR6 variants, one at a time through their tables.

// The element goes to the renderer in an allocation of exactly its size, so that ASan reports
// any read past its end.
std::string render_element(VariantTable table, Bytes const& element)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[element.size() + 1]);
    std::copy(element.begin(), element.end(), exact.get());
    std::vector<char> text(4096, 'x');
    // The table argument chooses which variant's elements are known. The same octets can render
    // differently under a different table.
    int n = dlogelement(table, exact.get(), static_cast<int>(element.size()), text.data(), text.size());
    std::string out(text.data());
    // As with render(), the returned count must equal the length of the text actually written.
    EXPECT_EQ(static_cast<std::size_t>(n), out.size());
    return out;
}

// Each case renders one element on its own, with no frame or message header around it.
struct ElementCase {
    char const* what;
    VariantTable table;
    // A single-octet vector or an empty one exercises the missing-length and empty-input paths.
    Bytes element;  // identifier, length octet, contents
    char const* text;
};

// Failure output names the case instead of printing its bytes.
void PrintTo(ElementCase const& c, std::ostream* os) { *os << c.what; }

class Q931VariantElements : public ::testing::TestWithParam<ElementCase> {};

TEST_P(Q931VariantElements, RendersExactly)
{
    EXPECT_EQ(render_element(GetParam().table, GetParam().element), GetParam().text);
}

// One naming lambda serves every variant instantiation below. The names must be unique within each
// instantiation and be valid gtest names. An identifier with no row in its table renders as
// "attribute XX attribute size N" in lower-case hex, even when another table names it. An empty
// element renders nothing.
auto const case_name = [](auto const& info) { return std::string(info.param.what); };

using VT = VariantTable;

// Identifiers without a row in their table take the unknown texts, whatever other tables know.
INSTANTIATE_TEST_SUITE_P(
    Q931VariantTables, Q931VariantElements,
    ::testing::Values(
        ElementCase{"ni1_channel_identification", VT::ni1, {0x18, 0x01, 0x89}, "  attribute 18 attribute size 1\n"},
        ElementCase{"ni1_display_of_code_set_5", VT::ni1, {0x2A, 0x00}, "  attribute 2a attribute size 0\n"},
        ElementCase{"ni1_cs5_bearer", VT::ni1_cs5, {0x04, 0x02, 0x80, 0x90}, "  attribute 4 attribute size 2\n"},
        ElementCase{"ni1_cs6_operator_access", VT::ni1_cs6, {0x1D, 0x01, 0x81},
                    "  attribute 1d attribute size 1\n"},
        ElementCase{"tr6_cs0_called", VT::tr6_cs0, {0x70, 0x02, 0x81, '1'}, "  attribute 70 attribute size 2\n"},
        ElementCase{"tr6_cs0_charging", VT::tr6_cs0, {0x02, 0x01, 0x01}, "  attribute 2 attribute size 1\n"},
        ElementCase{"tr6_cs6_cause", VT::tr6_cs6, {0x08, 0x00}, "  attribute 8 attribute size 0\n"},
        ElementCase{"without_length", VT::ni1, {0x04}, "  element 4 without length\n"},
        ElementCase{"length_past_end", VT::tr6_cs6, {0x03, 0x03, '1', '2'},
                    "  element 3 length 3 runs past the end of the frame\n"},
        ElementCase{"nothing", VT::ni1, {}, ""}),
    case_name);

// Octets of these elements are labelled by the same extension-bit rule as the Q.931 elements: 0x01
// has bit 8 clear, so 0x82 becomes 3a. 0x82 has it set, so 0x83 becomes octet 4. An element of
// length 0 prints its name only.
INSTANTIATE_TEST_SUITE_P(
    Q931GeneralNi1, Q931VariantElements,
    ::testing::Values(
        ElementCase{"operator_system_access", VT::ni1_cs5, {0x1D, 0x03, 0x01, 0x82, 0x83},
                    "  Operator system access\n    octet 3  00000001\n    octet 3a 10000010\n"
                    "    octet 4  10000011\n"},
        ElementCase{"call_appearance", VT::ni1_cs6, {0x7B, 0x01, 0x81}, "  Call appearance\n    octet 3  10000001\n"},
        ElementCase{"call_appearance_empty", VT::ni1_cs6, {0x7B, 0x00}, "  Call appearance\n"}),
    case_name);

// Text elements print their contents on one indented line; an empty one gives a line holding only
// the indent. Control octets print as \xNN with upper-case hex, so a NUL or newline cannot cut the
// text or start a new line.
INSTANTIATE_TEST_SUITE_P(
    Q931Prtext, Q931VariantElements,
    ::testing::Values(
        ElementCase{"spid", VT::ni1, {0x3A, 0x04, '0', '1', '2', '3'},
                    "  Service Profile Identification (SPID)\n    0123\n"},
        ElementCase{"spid_empty", VT::ni1, {0x3A, 0x00}, "  Service Profile Identification (SPID)\n    \n"},
        ElementCase{"date", VT::tr6_cs6, {0x03, 0x08, '1', '5', '.', '1', '2', '.', '2', '6'}, "  Date\n    15.12.26\n"},
        // A peer's text cannot end the rendering early or start log lines of its own.
        ElementCase{"date_control_octets", VT::tr6_cs6, {0x03, 0x03, '1', 0x00, '\n'}, "  Date\n    1\\x00\\x0A\n"}),
    case_name);

// The first content octet prints as bits after "GEA", and the remaining octets print as characters
// after "Anzahl:". With one octet, the count after "Anzahl:" is empty. With none, the element ends
// early.
INSTANTIATE_TEST_SUITE_P(
    Q931Prcharge, Q931VariantElements,
    ::testing::Values(
        ElementCase{"units", VT::tr6_cs6, {0x02, 0x04, 0x01, '1', '2', '5'},
                    "  Charging Information\n    GEA 00000001  Anzahl: 125\n"},
        ElementCase{"no_units", VT::tr6_cs6, {0x02, 0x01, 0x82}, "  Charging Information\n    GEA 10000010  Anzahl: \n"},
        ElementCase{"empty", VT::tr6_cs6, {0x02, 0x00}, "  Charging Information\n    element ends early\n"}),
    case_name);

// Each bearer octet is followed by a description chosen from its value, and unmatched values get
// an "Unknown ..." text. Octet 5 (0x21) has bit 8 clear, so octet 5a is required. When the element
// ends before 5a, the rendering reports it.
INSTANTIATE_TEST_SUITE_P(
    Q931PrbearerNi1, Q931VariantElements,
    ::testing::Values(
        ElementCase{"speech_circuit", VT::ni1, {0x04, 0x02, 0x80, 0x90},
                    "  Bearer Capability\n    octet 3  10000000 Speech\n"
                    "    octet 4  10010000 64 kbps, circuit mode\n"},
        ElementCase{"digital_packet", VT::ni1, {0x04, 0x02, 0x88, 0xC0},
                    "  Bearer Capability\n    octet 3  10001000 Unrestricted digital information\n"
                    "    octet 4  11000000 Packet mode\n"},
        ElementCase{"audio_u_law", VT::ni1, {0x04, 0x03, 0x90, 0x90, 0xA2},
                    "  Bearer Capability\n    octet 3  10010000 3.1 kHz audio\n"
                    "    octet 4  10010000 64 kbps, circuit mode\n    octet 5  10100010 u-law\n"},
        ElementCase{"rate_adaption", VT::ni1, {0x04, 0x04, 0x88, 0x90, 0x21, 0x8F},
                    "  Bearer Capability\n    octet 3  10001000 Unrestricted digital information\n"
                    "    octet 4  10010000 64 kbps, circuit mode\n    octet 5  00100001 Rate adaption\n"
                    "    octet 5a 10001111\n"},
        ElementCase{"unknown_values", VT::ni1, {0x04, 0x03, 0xA0, 0x91, 0xA3},
                    "  Bearer Capability\n    octet 3  10100000 Unknown information-transfer capability\n"
                    "    octet 4  10010001 Unknown transfer mode\n"
                    "    octet 5  10100011 Unknown UI layer 1 protocol\n"},
        ElementCase{"rate_adaption_5a_missing", VT::ni1, {0x04, 0x03, 0x88, 0x90, 0x21},
                    "  Bearer Capability\n    octet 3  10001000 Unrestricted digital information\n"
                    "    octet 4  10010000 64 kbps, circuit mode\n    octet 5  00100001 Rate adaption\n"
                    "    element ends early\n"},
        ElementCase{"octet_4_missing", VT::ni1, {0x04, 0x01, 0x80},
                    "  Bearer Capability\n    octet 3  10000000 Speech\n    element ends early\n"}),
    case_name);

// The last content octet is the status: 0x00 Idle, 0x01 Active, 0x02 Prompt, 0x03 Pending. 0x04
// and the 0x81 of the last case are reserved. Octet 4 is printed only when two octets follow octet
// 3, whatever octet 3's extension bit says.
INSTANTIATE_TEST_SUITE_P(
    Q931Prfeatureind, Q931VariantElements,
    ::testing::Values(
        ElementCase{"octet_4_idle", VT::ni1, {0x39, 0x03, 0x80, 0x81, 0x00},
                    "  Feature Indication\n    octet 3  10000000\n    octet 4  10000001\n    Status:  Idle\n"},
        ElementCase{"bit_7_active", VT::ni1, {0x39, 0x02, 0xC0, 0x01},
                    "  Feature Indication\n    octet 3  11000000\n    Status:  Active\n"},
        ElementCase{"bit_5_prompt", VT::ni1, {0x39, 0x02, 0x90, 0x02},
                    "  Feature Indication\n    octet 3  10010000\n    Status:  Prompt\n"},
        ElementCase{"pending", VT::ni1, {0x39, 0x02, 0xD0, 0x03},
                    "  Feature Indication\n    octet 3  11010000\n    Status:  Pending\n"},
        ElementCase{"reserved", VT::ni1, {0x39, 0x02, 0xC0, 0x04},
                    "  Feature Indication\n    octet 3  11000000\n    Status:  (Reserved)\n"},
        ElementCase{"reserved_high", VT::ni1, {0x39, 0x03, 0x2F, 0x80, 0x81},
                    "  Feature Indication\n    octet 3  00101111\n    octet 4  10000000\n    Status:  (Reserved)\n"},
        ElementCase{"status_missing", VT::ni1, {0x39, 0x01, 0x80},
                    "  Feature Indication\n    octet 3  10000000\n    element ends early\n"}),
    case_name);

// After the display-type octet, the contents are tag, length and value triples. Tags 0x80 and 0x81
// are read but print nothing. 0x83 prints with its number, because that tag has no name. Tags
// outside the variant print as unknown, and a zero-length value prints an empty field.
INSTANTIATE_TEST_SUITE_P(
    Q931DisptextNi1, Q931VariantElements,
    ::testing::Values(
        ElementCase{"fields",
                    VT::ni1_cs5,
                    {0x2A, 0x18, 0x80,                   // display type
                     0x80, 0x01, 0x31,                   // passed over
                     0x82, 0x02, 'a', 'b',               // Continuation
                     0x9E, 0x03, 'H', 'i', '!',          // Text
                     0x83, 0x01, 'x',                    // a tag without a name here
                     0x97, 0x01, 'y',                    // no tag of the variant
                     0x81, 0x01, 0x00,                   // passed over
                     0x9F, 0x00},
                    "  Display text\n    Continuation: ab\n    Text: Hi!\n    (display tag 83): x\n"
                    "    (unknown display tag 97): y\n    (unknown display tag 9f): \n"},
        // The tags run 0x82 to 0x96 and 0x9E.
        ElementCase{"tag_edges",
                    VT::ni1_cs5,
                    {0x2A, 0x0D, 0x80, 0x96, 0x01, '6', 0x9D, 0x01, 'd', 0x7F, 0x01, 'q', 0x9F, 0x01, 'f'},
                    "  Display text\n    (display tag 96): 6\n    (unknown display tag 9d): d\n"
                    "    (unknown display tag 7f): q\n    (unknown display tag 9f): f\n"},
        ElementCase{"type_only", VT::ni1_cs5, {0x2A, 0x01, 0x80}, "  Display text\n"},
        ElementCase{"unknown_type", VT::ni1_cs5, {0x2A, 0x04, 0x81, 0x9E, 0x01, 'a'},
                    "  Display text\n    Unknown display type\n"},
        ElementCase{"value_past_element", VT::ni1_cs5, {0x2A, 0x04, 0x80, 0x9E, 0x05, 'a'},
                    "  Display text\n    Text: a\n    element ends early\n"},
        ElementCase{"tag_without_length", VT::ni1_cs5, {0x2A, 0x02, 0x80, 0x82},
                    "  Display text\n    element ends early\n"},
        ElementCase{"passed_over_cut", VT::ni1_cs5, {0x2A, 0x03, 0x80, 0x80, 0x01},
                    "  Display text\n    element ends early\n"},
        ElementCase{"empty", VT::ni1_cs5, {0x2A, 0x00}, "  Display text\n    element ends early\n"}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Q931PrcauseVariants, Q931VariantElements,
    ::testing::Values(
        ElementCase{"tr6_ok", VT::tr6_cs0, {0x08, 0x00}, "  Cause\n   OK (cause length=0)\n"},
        ElementCase{"tr6_value_only", VT::tr6_cs0, {0x08, 0x01, 0x81},
                    "  Cause\n  cause value 1 : Invalid Call Reference \n"},
        ElementCase{"tr6_location", VT::tr6_cs0, {0x08, 0x02, 0xFF, 0x8A},
                    "  Cause\n    coding 00 location 1010\n  cause value 7f : User Info Discarded \n"},
        // 0x10 is a Q.931 cause but no 1TR6 one known here.
        ElementCase{"tr6_unknown", VT::tr6_cs0, {0x08, 0x03, 0x90, 0xC4, 0x55},
                    "  Cause\n    coding 10 location 0100\nUnknown cause type 10!\n"},
        // NI-1 takes the Q.931 cause printer and its table.
        ElementCase{"ni1", VT::ni1, {0x08, 0x02, 0x80, 0x90},
                    "  Cause\n    coding 00 location 0000\n  cause value 10 : Normal call clearing \n"}),
    case_name);

// Under the 1TR6 code set 0 table, identifier 0x6C is named "Origination Address" but renders like
// a Q.931 number: octet 3, then the digits.
INSTANTIATE_TEST_SUITE_P(
    Q931PrcalledTr6, Q931VariantElements,
    ::testing::Values(ElementCase{"origination_address", VT::tr6_cs0, {0x6C, 0x04, 0x81, '1', '2', '3'},
                                  "  Origination Address\n    octet 3 10000001\n    number digits 123\n"}),
    case_name);

// A rendering that does not fit its buffer is cut with the mark, within the buffer.
TEST(Q931Trace, VariantElementStaysWithinTheBuffer)
{
    // A SPID element of 32 'A's, so its rendering is far longer than the 30-octet limit below.
    unsigned char const element[] = {0x3A, 0x20, 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
                                     'A',  'A',  'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A',
                                     'A',  'A',  'A', 'A', 'A', 'A', 'A', 'A'};
    char text[40];
    std::memset(text, '#', sizeof text);
    // The limit of 30 is below the array's 40 octets, so text[30] checks that the limit, not the
    // array size, bounds the write.
    int n = dlogelement(VariantTable::ni1, element, sizeof element, text, 30);
    EXPECT_EQ(n, 29);
    // 29 characters: the 17 of "  Service Profile" followed by the mark, which fills the rest.
    EXPECT_EQ(std::string(text), std::string("  Service Profile") + kTraceTruncated);
    EXPECT_EQ(text[30], '#');
    EXPECT_EQ(dlogelement(VariantTable::ni1, element, sizeof element, text, 0), 0);
    // The size-0 call wrote nothing, so text[0] is still the leading blank of the earlier
    // rendering.
    EXPECT_EQ(text[0], ' ');
}

}  // namespace
