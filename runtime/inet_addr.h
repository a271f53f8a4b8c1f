#ifndef RUNTIME_INET_ADDR_H
#define RUNTIME_INET_ADDR_H
// An IPv4 endpoint that is exactly one system sockaddr_in, so the socket calls take it as it
// stands. Parsed from and printed as a.b.c.d:port; owns nothing, copies are 16-byte copies.

#include <netinet/in.h>
#include <sys/socket.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace INet4 {

class Addr {
public:
    Addr() { Reset(); }
    Addr(Addr const& other) = default;
    // Copied as it stands, nothing validated (interface addresses come this way).
    explicit Addr(sockaddr_in const& sa) : sa_(sa) {}
    // Reset, then Assign without a port output.
    explicit Addr(std::string const& text);
    Addr& operator=(Addr const& other) = default;
    // Assign on the current value: a text without a colon keeps the port.
    Addr& operator=(std::string const& text);

    // All zero, family AF_INET.
    void Reset();
    // Parses a.b.c.d or a.b.c.d:port. The port after the first colon is stored even when
    // the address part is rejected; port_out gets its full value, or -1 without a colon.
    // True when the address part was accepted; a rejected one leaves the address as it was.
    bool Assign(char const* text, int* port_out);
    bool Assign(std::string const& text, int* port_out) { return Assign(text.c_str(), port_out); }
    // The address as a 32-bit value already in network byte order.
    void Assign(unsigned long value);

    unsigned short port() const;
    void port(unsigned short p);

    // Address and port only; the family and the zero bytes are not compared.
    bool IsEqual(Addr const& other) const;
    bool operator==(Addr const& other) const { return IsEqual(other); }
    bool operator!=(Addr const& other) const { return !IsEqual(other); }

    // inet_ntoa's static buffer: valid until the next inet_ntoa call anywhere.
    char const* GetStrAddr() const;
    std::string GetString() const;          // a.b.c.d:port
    std::vector<char> GetVector() const;    // the four address bytes, network order
    // a.b.c.d:port; leaves the stream in decimal.
    void Put(std::ostream& os) const;

    operator sockaddr*() { return reinterpret_cast<sockaddr*>(&sa_); }
    operator sockaddr const*() const { return reinterpret_cast<sockaddr const*>(&sa_); }
    socklen_t size() const { return sizeof sa_; }

private:
    std::string dottedQuad() const;

    sockaddr_in sa_;
};

std::ostream& operator<<(std::ostream& os, Addr const& a);

// A TCP or UDP port written in decimal digits only, 1 to 65535, into `port`; false (and `port`
// left as it is) for anything else.
bool parsePort(std::string const& text, unsigned short& port);
// Why parsePort refuses the text, for a message ("out of range (1 to 65535)"); empty when it
// takes it.
std::string portError(std::string const& text);

}  // namespace INet4

#endif
