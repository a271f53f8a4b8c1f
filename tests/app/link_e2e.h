#ifndef TESTS_APP_LINK_E2E_H
#define TESTS_APP_LINK_E2E_H
// What the end-to-end tests of the signalling links share: a scripted peer on a channel's line
// side that sends fixed frames and keeps every frame the server sent it, the controller's
// signals in one line each, and tshark's reading of the kept frames (a classic capture file of
// raw LAPD or MTP2 frames) without a malformed mark. Without tshark the reading is skipped with
// the reason, except in CI, where that is a failure.

#include "tests/app/slot_e2e.h"
#include "tests/support/capture_file.h"
#include "tests/support/command_output.h"
#include "tests/support/hex_octets.h"
#include "tests/support/link_signals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace linke2e {

using testsupport::linkText;

// Link types of the capture file.
constexpr std::uint32_t kLinkTypeMtp2 = 140;
constexpr std::uint32_t kLinkTypeLapd = 203;

// A program on the line side of one channel, one frame a record.
class LinePeer {
public:
    explicit LinePeer(int fd) : fd(fd) {}
    LinePeer(LinePeer const&) = delete;
    LinePeer& operator=(LinePeer const&) = delete;
    ~LinePeer()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool ok() const { return fd >= 0; }

    void Send(std::string const& hexText)
    {
        std::string const frame = testsupport::octets<std::string>(hexText);
        EXPECT_EQ(static_cast<ssize_t>(frame.size()), ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL)) << hexText;
    }

    // The next frame from the server, in hex; "nothing" when none comes in time.
    std::string Next(int ms = e2e::kDeadlineMs)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) != 1)
            return "nothing";
        char buffer[4096];
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "nothing";
        heard.emplace_back(buffer, static_cast<std::size_t>(n));
        return testsupport::hex(buffer, static_cast<std::size_t>(n));
    }

    // The next frame that is not `repeat` (a unit the link sends again while it waits).
    std::string NextBut(std::string const& repeat)
    {
        return NextSkipping([&](std::string const& f) { return f == repeat; });
    }
    // The next frame for which `skip` is false.
    template <class Skip>
    std::string NextSkipping(Skip const& skip)
    {
        std::string f = Next();
        while (f != "nothing" && skip(f))
            f = Next();
        return f;
    }

    // Every frame the server sent, in order.
    std::vector<std::string> heard;

private:
    int fd;
};

inline bool tsharkPresent()
{
    return std::system("command -v tshark >/dev/null 2>&1") == 0;
}

// What tshark reads in each frame: "<protocols>" when the protocol's dissector read it with no
// malformed mark and no expert note, else the whole line of fields.
inline std::vector<std::string> dissect(std::uint32_t linkType, std::string const& protocol,
                                        std::vector<std::string> const& frames)
{
    char dir[] = "/tmp/link_e2e_XXXXXX";
    if (!::mkdtemp(dir))
        return {"no capture directory"};
    std::string const path = std::string(dir) + "/line.pcap";
    std::ofstream(path, std::ios::binary) << testsupport::captureFile(linkType, frames);
    std::string const out = testsupport::commandOutput("tshark -n -r " + path +
                                       " -T fields -E separator='|' -e frame.protocols -e _ws.malformed"
                                       " -e _ws.expert 2>/dev/null");
    std::remove(path.c_str());
    ::rmdir(dir);
    std::vector<std::string> read;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::string const protocols = line.substr(0, line.find('|'));
        bool const clean = protocols.compare(0, protocol.size(), protocol) == 0 && line == protocols + "||";
        read.push_back(clean ? protocols : line);
    }
    return read;
}

// Every frame is read by the protocol's dissector ("lapd", "mtp2") with no malformed mark and no
// expert note.
#define EXPECT_DISSECTED_CLEANLY(linkType, protocol, frames)                                       \
    do {                                                                                          \
        if (!::linke2e::tsharkPresent()) {                                                        \
            if (::e2e::inCI())                                                                    \
                FAIL() << "tshark is missing (scripts/setup.sh installs it)";                     \
            GTEST_SKIP() << "tshark is not installed here: the frames were not dissected";       \
        }                                                                                         \
        std::vector<std::string> const read_ = ::linke2e::dissect(linkType, protocol, frames);   \
        ASSERT_EQ((frames).size(), read_.size());                                                 \
        for (std::size_t i_ = 0; i_ < read_.size(); ++i_)                                         \
            EXPECT_EQ(0u, read_[i_].find(protocol))                                               \
                << "frame " << testsupport::hex(frames[i_].data(), frames[i_].size()) << ": " << read_[i_]; \
        for (std::size_t i_ = 0; i_ < read_.size(); ++i_)                                         \
            EXPECT_EQ(std::string::npos, read_[i_].find('|'))                                     \
                << "frame " << testsupport::hex(frames[i_].data(), frames[i_].size()) << ": " << read_[i_]; \
    } while (0)

} // namespace linke2e

#endif
