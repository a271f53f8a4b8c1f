#ifndef TESTS_SIGNALLING_LINK_SUPPORT_H
#define TESTS_SIGNALLING_LINK_SUPPORT_H
// What the signalling link tests share: frames as hex text and back, the loop's virtual clock
// moved on timer by timer, and the stack owner that records what comes out of a link's top.

#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/hex_octets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace linktest {

constexpr std::uint64_t kStartMs = 1'000'000;

inline std::string hex(Packet const& p)
{
    return testsupport::hex(reinterpret_cast<char const*>(p.bytes()), p.length());
}

// The octets with `headroom` octets free in front, as the link's channel hands frames up.
inline Packet packet(std::string const& hexText, std::size_t headroom)
{
    Packet p;
    p.reserve_head(headroom);
    for (char c : testsupport::octets(hexText))
        p.put8(static_cast<unsigned char>(c));
    return p;
}

// Fires every timer due up to ms milliseconds from now, in order, each at its own time.
inline void advance(unsigned ms)
{
    std::uint64_t const target = VirtualTime::nowUs + std::uint64_t{ms} * 1000;
    for (;;) {
        int const wait = multiplexer.timers_schedule();
        if (wait < 0 || VirtualTime::nowUs + std::uint64_t(wait) * 1000 > target)
            break;
        VirtualTime::nowUs += std::uint64_t(wait) * 1000;
    }
    VirtualTime::nowUs = target;
    multiplexer.timers_schedule();
}

// The lines of the text that contain the fragment.
inline int lines(std::string const& text, std::string const& fragment)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find(fragment) != std::string::npos)
            ++n;
    return n;
}

// The stack that owns a link: records the top's reports.
class Owner : public ProtocolsList {
public:
    void on_message(Packet& p) override { received.push_back(hex(p)); }
    void on_activated(Protocol*) override { ++activations; }
    void on_deactivated(Protocol*, Status status) override
    {
        Status const& s = status;
        releases.push_back(s->message());
        releaseSuccess.push_back(s->success());
        if (onDeactivated)
            onDeactivated();
    }
    void on_status(Status status) override
    {
        Status const& s = status;
        statuses.push_back(s->message());
    }

    std::vector<std::string> received;
    int activations = 0;
    std::vector<std::string> releases;
    std::vector<bool> releaseSuccess;
    std::vector<std::string> statuses;
    // Called after a release is recorded.
    std::function<void()> onDeactivated;
};

} // namespace linktest

#endif
