#ifndef BOARD_DEVICE_H
#define BOARD_DEVICE_H
// The one way to the board's drivers: every open, close, request, read, write and readiness
// poll of a board device, every request on an "hdlc%d" interface and every read of a board
// status file (the drivers' files under /proc, the platform's version files under /var and the
// names of the stored configuration files). On the board each call is the system call itself, inline; the
// simulated build hands it to the driver models. Descriptors are real either way, so the loop
// polls them unchanged. Results and errno are those of the system calls.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#ifndef GW_BOARD_SIM
#error "GW_BOARD_SIM comes with the board library"
#endif

#if !GW_BOARD_SIM
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

struct ifreq;

namespace Board {

// A driver request word as the board's kernel takes it (32-bit PowerPC encoding,
// request_word.h). The using code says what a request reads and writes, never the word's bits.
using RequestWord = std::uint32_t;

#if GW_BOARD_SIM

int open(char const* path, int flags);
int close(int fd);
// A request whose argument is the address of a record in the board's byte order, or null.
int ioctl(int fd, RequestWord word, void* record);
// A request whose argument is a plain value.
int ioctlValue(int fd, RequestWord word, long value);
ssize_t read(int fd, void* buffer, size_t length);
ssize_t write(int fd, void const* data, size_t length);
int poll(pollfd* fds, nfds_t n, int timeout);
// A request on a network interface (SIOCGIFINDEX, SIOCGIFFLAGS, SIOCSIFFLAGS, SIOCWANDEV ...)
// made on the caller's own datagram socket.
int interfaceRequest(int socket, unsigned long request, ifreq* settings);
// A board status file under /proc, opened for reading.
int openStatus(char const* path);
bool statusExists(char const* path);

#else

inline int open(char const* path, int flags) { return ::open(path, flags); }
inline int close(int fd) { return ::close(fd); }
inline int ioctl(int fd, RequestWord word, void* record) { return ::ioctl(fd, word, record); }
inline int ioctlValue(int fd, RequestWord word, long value) { return ::ioctl(fd, word, value); }
inline ssize_t read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
inline ssize_t write(int fd, void const* data, size_t length) { return ::write(fd, data, length); }
inline int poll(pollfd* fds, nfds_t n, int timeout) { return ::poll(fds, n, timeout); }
inline int interfaceRequest(int socket, unsigned long request, ifreq* settings)
{
    return ::ioctl(socket, request, settings);
}
inline int openStatus(char const* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
inline bool statusExists(char const* path)
{
    struct stat st;
    return ::stat(path, &st) == 0;
}

#endif

// The names of the entries of a status directory that are not directories themselves (a
// symbolic link counts as itself), in directory order, appended to `names`; false when the
// directory does not open. Read through the directory's own descriptor: the process's working
// directory stays where it is.
bool listStatusFiles(char const* directory, std::vector<std::string>& names);

} // namespace Board

#endif
