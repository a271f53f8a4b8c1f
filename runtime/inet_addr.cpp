/*
 * Parses and prints the IPv4 endpoint held as a sockaddr_in, with address and port kept in network
 * byte order. Assign splits the text at its first colon, stores the port from what follows, and
 * hands only the host part to inet_aton. Put and GetString print through inet_ntop, while
 * GetStrAddr uses inet_ntoa. portError and parsePort check a port text strictly, unlike Assign's
 * lenient reading.
 */
#include "runtime/inet_addr.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ostream>

namespace INet4 {

static_assert(sizeof(Addr) == sizeof(sockaddr_in), "an Addr is exactly one sockaddr_in");

namespace {

// atoi's reading (leading blanks, a sign, digits up to the first non-digit, none gives 0),
// but a number beyond the range of int is clamped rather than left undefined.
int portValue(char const* text)
{
    // strtol itself saturates at the range of long; the checks narrow that to int, so
    // "99999999999" gives INT_MAX.
    long const v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

Addr::Addr(std::string const& text)
{
    Reset();
    Assign(text, nullptr);
}

Addr& Addr::operator=(std::string const& text)
{
    Assign(text, nullptr);
    return *this;
}

void Addr::Reset()
{
    std::memset(&sa_, 0, sizeof sa_);
    sa_.sin_family = AF_INET;
}

bool Addr::Assign(char const* text, int* port_out)
{
    if (!text)
        text = "";
    char const* colon = std::strchr(text, ':');
    if (!colon) {
        if (port_out)
            *port_out = -1;
        return ::inet_aton(text, &sa_.sin_addr) != 0;
    }
    int const value = portValue(colon + 1);
    port(static_cast<unsigned short>(static_cast<unsigned>(value) & 0xffffu));
    if (port_out)
        *port_out = value;
    // The host part is copied because inet_aton needs it to end where the colon stands.
    std::string const host(text, static_cast<size_t>(colon - text));
    return ::inet_aton(host.c_str(), &sa_.sin_addr) != 0;
}

void Addr::Assign(unsigned long value)
{
    sa_.sin_addr.s_addr = static_cast<in_addr_t>(value);
}

unsigned short Addr::port() const
{
    return ntohs(sa_.sin_port);
}

void Addr::port(unsigned short p)
{
    sa_.sin_port = htons(p);
}

bool Addr::IsEqual(Addr const& other) const
{
    return sa_.sin_addr.s_addr == other.sa_.sin_addr.s_addr && sa_.sin_port == other.sa_.sin_port;
}

char const* Addr::GetStrAddr() const
{
    return ::inet_ntoa(sa_.sin_addr);
}

// The same text as inet_ntoa, without touching its shared buffer.
std::string Addr::dottedQuad() const
{
    char buf[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &sa_.sin_addr, buf, sizeof buf);
    return buf;
}

std::string Addr::GetString() const
{
    return dottedQuad() + ":" + std::to_string(static_cast<int>(port()));
}

std::vector<char> Addr::GetVector() const
{
    char const* bytes = reinterpret_cast<char const*>(&sa_.sin_addr.s_addr);
    return std::vector<char>(bytes, bytes + 4);
}

void Addr::Put(std::ostream& os) const
{
    os << dottedQuad() << ':' << std::dec << port();
}

std::ostream& operator<<(std::ostream& os, Addr const& a)
{
    a.Put(os);
    return os;
}

std::string portError(std::string const& text)
{
    if (text.empty())
        return "empty";
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return "not a decimal number";
    if (digits < text.size())
        return "not a decimal number (\"" + text.substr(digits) + "\" after its digits)";
    // Every character is a digit by now. More than five digits is refused by count alone, so
    // "000080" fails even though its value is 80, and the sum below cannot overflow.
    if (text.size() > 5)
        return "more than five digits";
    unsigned long value = 0;
    for (char c : text)
        value = value * 10 + static_cast<unsigned long>(c - '0');
    // Zero is refused, so "0" and "00000" both fail here.
    if (value == 0 || value > 65535)
        return "out of range (1 to 65535)";
    return std::string();
}

bool parsePort(std::string const& text, unsigned short& port)
{
    if (!portError(text).empty())
        return false;
    // portError has already proven the text to be 1 to 65535 in digits only, so stoul cannot throw
    // here.
    port = static_cast<unsigned short>(std::stoul(text));
    return true;
}

}  // namespace INet4
