#ifndef TESTS_SUPPORT_CAPTURE_FILE_H
#define TESTS_SUPPORT_CAPTURE_FILE_H
// A classic capture file (pcap, microsecond time stamps, little-endian), for tests that hand
// what the code wrote to tshark's dissectors.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline void putLe32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// The frames of one link type, one second apart.
template <class Frame>
std::string captureFile(std::uint32_t linkType, std::vector<Frame> const& frames)
{
    std::string file;
    putLe32(file, 0xA1B2C3D4);
    file += std::string("\x02\x00\x04\x00", 4);
    putLe32(file, 0);
    putLe32(file, 0);
    putLe32(file, 65535);
    putLe32(file, linkType);
    std::uint32_t second = 1;
    for (Frame const& f : frames) {
        putLe32(file, second++);
        putLe32(file, 0);
        putLe32(file, static_cast<std::uint32_t>(f.size()));
        putLe32(file, static_cast<std::uint32_t>(f.size()));
        file.append(reinterpret_cast<char const*>(f.data()), f.size());
    }
    return file;
}

} // namespace testsupport

#endif
