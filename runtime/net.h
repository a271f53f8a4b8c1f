#ifndef RUNTIME_NET_H
#define RUNTIME_NET_H
// The host name and the IPv4 interfaces of the machine. Only the first 16 interfaces the
// system reports are examined. Lists are appended to, never cleared.

#include "runtime/inet_addr.h"

#include <list>
#include <string>

namespace Net {

// Chooses interfaces; the bits combine as a union, 0 takes every IPv4 interface.
using ifconfig_mode_t = unsigned;
constexpr ifconfig_mode_t IFCONFIG_ALL = 0;
constexpr ifconfig_mode_t IFCONFIG_NOT_LOOPBACK = 1;  // every name but "lo", in any case
constexpr ifconfig_mode_t IFCONFIG_LINK_LOCAL = 2;    // 169.254.0.0/16
constexpr ifconfig_mode_t IFCONFIG_PRIVATE = 4;       // 10/8, 172.16/12, 192.168/16

// The host name, or "" when the system refuses.
std::string hostname();
// The system's result.
int hostname(std::string const& name);

// The address of each selected interface: the number appended, or -1.
int ifconfig(std::list<INet4::Addr>& out, ifconfig_mode_t mode);
// The name of each selected interface whose flags hold every bit of `flags` (0 takes all).
int ifconfig(std::list<std::string>& out, ifconfig_mode_t mode, unsigned flags);

// Tests only: replaces the interface ioctls; null restores the system's.
using IoctlFn = int (*)(int fd, unsigned long request, void* arg);
void setIoctlFunction(IoctlFn fn);

}  // namespace Net

#endif
