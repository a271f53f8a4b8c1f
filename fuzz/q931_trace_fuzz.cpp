// Arbitrary frames into the Q.931 trace renderer. Whatever the frame, the rendering must stay
// within the buffer it is given (checked by a guard zone after a buffer of the shared size and
// by an allocation of exactly the chosen size, which ASan watches), must end with a NUL inside
// it, must be what the renderer says it wrote, and a cut rendering must be the beginning of
// the whole one followed by the truncation mark. The frame itself lies in an allocation of
// exactly its length, so a read past its end is reported too.
//
// Input: byte 0 chooses the direction (bit 7) and the size of the small buffer (bits 6-0:
// size = that value * 9, 0 giving an empty buffer); the rest is the frame.

#include "signalling/q931_trace.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "q931 trace: %s\n", what);
        std::abort();
    }
}

constexpr unsigned char kGuard = 0xA5;

struct Guarded {
    char text[ISDN::kLogbufSize];
    unsigned char guard[256];
};

// The whole rendering of a frame of at most the fuzzer's input size fits here.
constexpr std::size_t kWhole = 1 << 20;

std::string const mark = kTraceTruncated;

// The rendering `text` (n characters, in a buffer of `size`) against the whole one.
void check_cut(char const* text, int n, std::size_t size, std::string const& whole)
{
    check(n >= 0 && static_cast<std::size_t>(n) < size, "count outside the buffer");
    check(std::memchr(text, '\0', size) == text + n, "the NUL is not where the count says");
    std::string got(text, n);
    if (whole.size() < size) {
        check(got == whole, "a rendering that fits differs from the whole one");
        return;
    }
    check(got.size() == size - 1, "a cut rendering does not fill the buffer");
    if (size - 1 < mark.size()) {
        check(got == mark.substr(0, size - 1), "a tiny buffer holds something but the mark");
        return;
    }
    std::size_t keep = got.size() - mark.size();
    check(got.compare(keep, mark.size(), mark) == 0, "a cut rendering lacks the mark");
    check(got.compare(0, keep, whole, 0, keep) == 0, "a cut rendering is not the beginning of the whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    int direction = data[0] >> 7;
    std::size_t small = (data[0] & 0x7F) * 9u;
    std::size_t length = size - 1;
    std::unique_ptr<unsigned char[]> frame(new unsigned char[length > 0 ? length : 1]);
    std::memcpy(frame.get(), data + 1, length);
    int len = static_cast<int>(length);

    static char whole_text[kWhole];
    int whole_n = dlogframe(frame.get(), len, direction, whole_text, kWhole);
    check(whole_n >= 0 && static_cast<std::size_t>(whole_n) < kWhole - 1, "the whole rendering did not fit");
    check(std::strlen(whole_text) == static_cast<std::size_t>(whole_n), "whole: count and NUL differ");
    std::string whole(whole_text, whole_n);

    static Guarded area;
    std::memset(&area, kGuard, sizeof area);
    int n = dlogframe(frame.get(), len, direction, area.text);
    for (unsigned char g : area.guard)
        check(g == kGuard, "wrote past the shared-size buffer");
    check_cut(area.text, n, sizeof area.text, whole);

    std::unique_ptr<char[]> exact(new char[small > 0 ? small : 1]);
    std::memset(exact.get(), kGuard, small > 0 ? small : 1);
    n = dlogframe(frame.get(), len, direction, exact.get(), small);
    if (small == 0)
        check(n == 0 && static_cast<unsigned char>(exact[0]) == kGuard, "wrote into an empty buffer");
    else
        check_cut(exact.get(), n, small, whole);
    return 0;
}
