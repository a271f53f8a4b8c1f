/*
 * Reads the host name and lists IPv4 interfaces. scan() opens a datagram socket and asks
 * SIOCGIFCONF for up to kMaxInterfaces records. It keeps the IPv4 records that isSelected()
 * admits, refreshes each address with SIOCGIFADDR and hands the record to a taker supplied by the
 * caller. The two ifconfig() overloads supply takers that append an address or, after a flag test,
 * a name. Every ioctl goes through ioctlFn so tests can replace it.
 */
#include "runtime/net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace Net {

namespace {

int systemIoctl(int fd, unsigned long request, void* arg)
{
    return ::ioctl(fd, request, arg);
}

IoctlFn ioctlFn = systemIoctl;

// The interface query holds this many records; interfaces beyond them are not seen.
constexpr int kMaxInterfaces = 16;

bool isSelected(ifconfig_mode_t mode, char const* name, uint32_t a)
{
    if (mode == IFCONFIG_ALL)
        return true;
    if ((mode & IFCONFIG_NOT_LOOPBACK) && ::strncasecmp(name, "lo", IFNAMSIZ) != 0)
        return true;
    if ((mode & IFCONFIG_LINK_LOCAL) && (a & 0xffff0000u) == 0xa9fe0000u)
        return true;
    if ((mode & IFCONFIG_PRIVATE) &&
        ((a & 0xffff0000u) == 0xc0a80000u || (a & 0xfff00000u) == 0xac100000u || (a & 0xff000000u) == 0x0a000000u))
        return true;
    return false;
}

// Runs `take` on every selected IPv4 interface record; take(socket, record) answers
// whether it appended. The number appended, or -1 when the query failed.
template <class Take>
int scan(ifconfig_mode_t mode, Take take)
{
    int const s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    ifreq records[kMaxInterfaces];
    std::memset(records, 0, sizeof records);
    ifconf conf;
    std::memset(&conf, 0, sizeof conf);
    conf.ifc_len = sizeof records;
    conf.ifc_req = records;
    if (ioctlFn(s, SIOCGIFCONF, &conf) < 0) {
        ::close(s);
        return -1;
    }
    // ifc_len comes back as the number of bytes filled, so three records give 3 * sizeof(ifreq)
    // and a count of 3.
    int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    if (count > kMaxInterfaces)
        count = kMaxInterfaces;
    int appended = 0;
    for (int i = 0; i < count; ++i) {
        ifreq& r = records[i];
        // Terminating the name keeps the name comparison and the later string copy inside the
        // record.
        r.ifr_name[IFNAMSIZ - 1] = '\0';
        if (r.ifr_addr.sa_family != AF_INET)
            continue;
        sockaddr_in sa;
        std::memcpy(&sa, &r.ifr_addr, sizeof sa);
        if (!isSelected(mode, r.ifr_name, ntohl(sa.sin_addr.s_addr)))
            continue;
        // A record whose address can no longer be read is skipped without failing the scan.
        if (ioctlFn(s, SIOCGIFADDR, &r) < 0)
            continue;
        if (take(s, r))
            ++appended;
    }
    ::close(s);
    return appended;
}

}  // namespace

void setIoctlFunction(IoctlFn fn)
{
    ioctlFn = fn ? fn : systemIoctl;
}

std::string hostname()
{
    char name[512];
    if (::gethostname(name, sizeof name) != 0)
        return std::string();
    // gethostname() may leave a truncated name without a terminator, so the last byte is forced to
    // zero.
    name[sizeof name - 1] = '\0';
    return name;
}

int hostname(std::string const& name)
{
    return ::sethostname(name.data(), name.size());
}

int ifconfig(std::list<INet4::Addr>& out, ifconfig_mode_t mode)
{
    return scan(mode, [&out](int, ifreq& r) {
        sockaddr_in sa;
        std::memcpy(&sa, &r.ifr_addr, sizeof sa);
        out.push_back(INet4::Addr(sa));
        return true;
    });
}

int ifconfig(std::list<std::string>& out, ifconfig_mode_t mode, unsigned flags)
{
    return scan(mode, [&out, flags](int s, ifreq& r) {
        if (ioctlFn(s, SIOCGIFFLAGS, &r) < 0)
            return false;
        int const interfaceFlags = r.ifr_flags;  // a signed 16-bit word
        // Every requested bit must be set. With flags 0 the test always passes, so every selected
        // record is taken.
        if ((static_cast<unsigned>(interfaceFlags) & flags) != flags)
            return false;
        out.push_back(r.ifr_name);
        return true;
    });
}

}  // namespace Net
