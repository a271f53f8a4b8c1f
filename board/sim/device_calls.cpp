// The seam's calls in the simulated build: each goes to the process's simulated board.

#include "board/device.h"
#include "board/sim/core.h"

namespace Board {

int open(char const* path, int flags)
{
    return Sim::Core::instance().open(path, flags);
}

int close(int fd)
{
    return Sim::Core::instance().close(fd);
}

int ioctl(int fd, RequestWord word, void* record)
{
    Sim::RequestArg arg;
    arg.record = record;
    arg.isRecord = true;
    return Sim::Core::instance().request(fd, word, arg);
}

int ioctlValue(int fd, RequestWord word, long value)
{
    Sim::RequestArg arg;
    arg.value = value;
    return Sim::Core::instance().request(fd, word, arg);
}

ssize_t read(int fd, void* buffer, size_t length)
{
    return Sim::Core::instance().read(fd, buffer, length);
}

ssize_t write(int fd, void const* data, size_t length)
{
    return Sim::Core::instance().write(fd, data, length);
}

int poll(pollfd* fds, nfds_t n, int timeout)
{
    return Sim::Core::instance().poll(fds, n, timeout);
}

int interfaceRequest(int socket, unsigned long request, ifreq* settings)
{
    return Sim::Core::instance().interfaceRequest(socket, request, settings);
}

int openStatus(char const* path)
{
    return Sim::Core::instance().openStatus(path);
}

bool statusExists(char const* path)
{
    return Sim::Core::instance().statusExists(path);
}

} // namespace Board
