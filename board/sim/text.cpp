#include "board/sim/text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

namespace Board {
namespace Sim {

namespace {

// Higher than any errno this system defines.
constexpr int lastErrno = 4096;

} // namespace

std::string errnoName(int error)
{
    char const* name = error > 0 ? ::strerrorname_np(error) : nullptr;
    return name ? name : std::to_string(error);
}

int parseErrno(std::string const& text)
{
    if (text.empty())
        return 0;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
        int value = 0;
        for (char c : text) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return 0;
            value = value * 10 + (c - '0');
            if (value >= lastErrno)
                return 0;
        }
        return value;
    }
    std::string upper;
    for (char c : text)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    for (int e = 1; e < lastErrno; ++e) {
        char const* name = ::strerrorname_np(e);
        if (name && upper == name)
            return e;
    }
    return 0;
}

std::string openFlagsText(int flags)
{
    std::string text;
    switch (flags & O_ACCMODE) {
    case O_RDONLY:
        text = "O_RDONLY";
        break;
    case O_WRONLY:
        text = "O_WRONLY";
        break;
    case O_RDWR:
        text = "O_RDWR";
        break;
    default:
        text = "O_ACCMODE";
    }
    if (flags & O_NONBLOCK)
        text += "|O_NONBLOCK";
    if (flags & O_CLOEXEC)
        text += "|O_CLOEXEC";
    return text;
}

std::string wordText(std::uint32_t word)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

std::string resultText(long result, int error)
{
    if (result < 0)
        return "= -1 " + errnoName(error);
    return "= " + std::to_string(result);
}

std::string bytesText(void const* data, std::size_t length)
{
    unsigned char const* p = static_cast<unsigned char const*>(data);
    std::size_t const shown = length > 64 ? 64 : length;
    bool printable = length > 0;
    for (std::size_t i = 0; i < shown && printable; ++i)
        printable = p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\';
    std::string text;
    if (printable) {
        text = "\"" + std::string(reinterpret_cast<char const*>(p), shown) + "\"";
    } else {
        char octet[4];
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(octet, sizeof octet, i ? " %02X" : "%02X", p[i]);
            text += octet;
        }
    }
    if (shown < length)
        text += "...";
    return text;
}

std::string stampText(std::uint32_t ms, Mux::timeval const& wall)
{
    char text[64];
    std::snprintf(text, sizeof text, "t=%u wall=%d.%06d", static_cast<unsigned>(ms), static_cast<int>(wall.tv_sec),
                  static_cast<int>(wall.tv_usec));
    return text;
}

std::string stampNow()
{
    Mux::timeval wall;
    Mux::mux_gettimeofday(wall);
    return stampText(Mux::milliseconds(), wall);
}

bool parseHex(std::string const& text, std::string& bytes)
{
    bytes.clear();
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (high >= 0)
                return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        int const digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | digit));
            high = -1;
        }
    }
    return high < 0;
}

std::string hexText(std::string const& bytes)
{
    static char const digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char const b = static_cast<unsigned char>(bytes[i]);
        if (i)
            text.push_back(' ');
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

std::string hex32Text(std::uint32_t value)
{
    static char const digits[] = "0123456789abcdef";
    std::string text = "0x";
    for (int i = 0; i < 8; ++i)
        text.push_back(digits[(value >> (28 - 4 * i)) & 0xF]);
    return text;
}

std::string ipText(std::uint32_t ip)
{
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) +
           "." + std::to_string(ip & 0xFF);
}

} // namespace Sim
} // namespace Board
