// The seam's calls in the simulated build: each goes to the process's simulated board.

#include "board/device.h"
#include "board/sim/core.h"

#include <cerrno>
#include <vector>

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
    // The descriptors are real sockets: the models' records are already in them. Only write
    // readiness is the model's to say: the server's end of a pair always has room.
    std::vector<nfds_t> held;
    for (nfds_t i = 0; i < n; ++i) {
        if (!(fds[i].events & POLLOUT))
            continue;
        Sim::Channel* ch = Sim::Core::instance().find(fds[i].fd);
        if (ch && !ch->device().model->writeReady(*ch)) {
            fds[i].events = static_cast<short>(fds[i].events & ~POLLOUT);
            held.push_back(i);
        }
    }
    int const result = ::poll(fds, n, timeout);
    int const saved = errno;
    for (nfds_t i : held)
        fds[i].events = static_cast<short>(fds[i].events | POLLOUT);
    errno = saved;
    return result;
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
