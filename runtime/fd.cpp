#include "runtime/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

struct Fd::BoolResult {};

namespace {

Fd::BoolResult g_valid;

FdWatch g_watch;

// strerror_r comes in two flavours: the GNU one returns the text, the POSIX one fills buf.
[[maybe_unused]] char const* messageOf(char const* text, char const*)
{
    return text;
}

// The POSIX flavour also fills buf with "Unknown error N" for numbers it does not know.
[[maybe_unused]] char const* messageOf(int, char const* buf)
{
    return buf;
}

}  // namespace

Fd::Fd(int fd) : fd_(fd < 0 ? -1 : fd)
{
    if (fd_ >= 0)
        SetCloexec(fd_, true);
}

Fd::Fd(Fd const& other) : fd_(other.dup()) {}

Fd& Fd::operator=(Fd const& other)
{
    if (this != &other) {
        close();
        fd_ = other.dup();
    }
    return *this;
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        if (is_valid())
            close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Fd::~Fd()
{
    // An empty Fd going out of scope must not clobber the errno of a call that just failed.
    if (is_valid())
        close();
}

int Fd::dup() const
{
    if (!is_valid())
        return -1;
    int const copy = ::dup(fd_);
    if (copy >= 0) {
        SetCloexec(copy, true);
        if (g_watch.duplicated) {
            int const error = errno;
            g_watch.duplicated(fd_, copy);
            errno = error;
        }
    }
    return copy;
}

bool Fd::open(char const* path, int flags)
{
    close();
    // The mode only matters with O_CREAT; without it the created file's permissions
    // would be whatever happened to be on the stack.
    fd_ = ::open(path, flags, 0666);
    if (fd_ < 0) {
        fd_ = -1;
        return false;
    }
    SetCloexec(fd_, true);
    return true;
}

int Fd::close()
{
    if (!is_valid()) {
        errno = EBADF;
        return -1;
    }
    int const fd = fd_;
    fd_ = -1;
    int const result = ::close(fd);
    if (g_watch.closed) {
        int const error = errno;
        g_watch.closed(fd);
        errno = error;
    }
    return result;
}

void setFdWatch(FdWatch const& watch)
{
    g_watch = watch;
}

bool Fd::NonBlock()
{
    return is_valid() && NonBlockMode(fd_);
}

Fd::operator Fd::BoolResult*() const
{
    return is_valid() ? &g_valid : nullptr;
}

ssize_t read(Fd& fd, void* buf, unsigned len)
{
    return ::read(fd.lowlevel_fd(), buf, len);
}

ssize_t write(Fd& fd, void const* buf, unsigned len)
{
    return ::write(fd.lowlevel_fd(), buf, len);
}

int close(Fd& fd)
{
    return fd.close();
}

bool NonBlockMode(int fd)
{
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool BlockMode(int fd)
{
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool SetCloexec(int fd, bool on)
{
    int const flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return false;
    return ::fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC)) == 0;
}

Errno::Errno() : value_(errno) {}

void Errno::Put(std::ostream& os) const
{
    char buf[256] = "";
    os << messageOf(::strerror_r(value_, buf, sizeof buf), buf);
}

std::ostream& operator<<(std::ostream& os, Errno const& e)
{
    e.Put(os);
    return os;
}
