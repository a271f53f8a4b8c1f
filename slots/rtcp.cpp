#include "slots/rtcp.h"

#include "board/record.h"
#include "runtime/fd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>

namespace RTPC {

namespace {

// A text's length on the wire: one length byte, so at most 255.
unsigned wireLength(std::string const& text)
{
    return static_cast<unsigned>(std::min<std::size_t>(text.size(), 255));
}

unsigned roundUp4(unsigned n)
{
    return (n + 3) & ~3u;
}

std::uint8_t* bytes(char* p)
{
    return reinterpret_cast<std::uint8_t*>(p);
}

}  // namespace

int Msg::encode(char* buffer, unsigned int size) const
{
    if (size <= 7)
        return 0;
    int const body = encode_body(buffer + 4, size - 4);
    // A header with no body would claim a chunk or source it does not carry.
    if (body <= 0)
        return 0;
    unsigned length = 4 + static_cast<unsigned>(body);
    while (length % 4 != 0 && length < size)
        buffer[length++] = 0;
    if (length % 4 != 0)
        return 0;
    buffer[0] = static_cast<char>(0x80 | (count() & 0x1F));
    buffer[1] = static_cast<char>(pt());
    Board::store16be(bytes(buffer + 2), static_cast<std::uint16_t>(length / 4 - 1));
    return static_cast<int>(length);
}

void SDES::add(Item::Type type, std::string const& text)
{
    list.emplace_back(type, text);
}

int SDES::encode_body(char* buffer, unsigned int size) const
{
    // The SSRC, the end of the item list and its padding must fit, or there is no chunk.
    if (size < 8)
        return 0;
    Board::store32be(bytes(buffer), ssrc);
    unsigned pos = 4;
    for (Item const& item : list) {
        unsigned const m = wireLength(item.text());
        // The item, the end byte and the padding after them must fit from here. The older
        // round-down rule stays on top, so a short buffer drops the same items as before.
        unsigned const needed = std::max(roundUp4(pos + 2 + m + 1) - pos, (m + 6) & ~3u);
        if (size - pos < needed)
            break;
        buffer[pos++] = static_cast<char>(item.type());
        buffer[pos++] = static_cast<char>(m);
        std::memcpy(buffer + pos, item.text().data(), m);
        pos += m;
    }
    unsigned const end = roundUp4(pos + 1);
    std::memset(buffer + pos, 0, end - pos);
    return static_cast<int>(end);
}

int BYE::encode_body(char* buffer, unsigned int size) const
{
    if (size <= 3)
        return 0;
    Board::store32be(bytes(buffer), ssrc);
    if (reason.empty())
        return 4;
    unsigned const room = size - 4;
    // The length byte, the text and the padding after them must all fit in whole words of the
    // room left; a reason with no room for even one byte of text is left out.
    unsigned const words = room & ~3u;
    if (room <= 1 || words == 0)
        return 4;
    unsigned const m = std::min({wireLength(reason), room - 1, words - 1});
    buffer[4] = static_cast<char>(m);
    std::memcpy(buffer + 5, reason.data(), m);
    unsigned const end = 4 + roundUp4(1 + m);
    std::memset(buffer + 5 + m, 0, end - (5 + m));
    return static_cast<int>(end);
}

SDES sessionStart(unsigned ssrc)
{
    SDES sdes(ssrc);
    sdes.add(SDES::Item::CNAME, sdesCname);
    sdes.add(SDES::Item::EMAIL, sdesContactEmail);
    sdes.add(SDES::Item::PHONE, sdesContactPhone);
    return sdes;
}

BYE sessionEnd(unsigned ssrc)
{
    return BYE(ssrc, byeReason);
}

int send(Fd const& socket, sockaddr_in const& peer, Msg const& msg)
{
    char buffer[sendBufferSize];
    int const length = msg.encode(buffer, sizeof buffer);
    if (length == 0)
        return 0;
    return static_cast<int>(::sendto(socket.lowlevel_fd(), buffer, static_cast<size_t>(length), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr const*>(&peer), sizeof peer));
}

namespace {

bool readUrandom(std::uint64_t& seed)
{
    int const fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t got = 0;
    while (got < sizeof seed) {
        ssize_t const n = ::read(fd, reinterpret_cast<char*>(&seed) + got, sizeof seed - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof seed;
}

std::uint64_t systemSeed()
{
    std::uint64_t seed = 0;
    for (;;) {
        ssize_t const n = ::getrandom(&seed, sizeof seed, 0);
        if (n == static_cast<ssize_t>(sizeof seed))
            return seed;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (readUrandom(seed))
        return seed;
    // No random source at all: a clock and process mix still differs between sessions and
    // processes, and it is said loudly.
    std::cerr << "rtcp: no system random source, SSRCs seeded from the clock" << std::endl;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec)) ^
           (static_cast<std::uint64_t>(::getpid()) << 40);
}

}  // namespace

SsrcGenerator::SsrcGenerator() : state(systemSeed()) {}

std::uint32_t SsrcGenerator::next()
{
    // SplitMix64: every step of the state gives a distinct, well-mixed 64-bit value.
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<std::uint32_t>(z >> 32);
}

SsrcGenerator& SsrcGenerator::instance()
{
    static SsrcGenerator generator;
    return generator;
}

}  // namespace RTPC
