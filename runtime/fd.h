#ifndef RUNTIME_FD_H
#define RUNTIME_FD_H

// Fd owns one file descriptor and closes it. Copying duplicates it, so every copy owns
// and closes its own; every descriptor it acquires has FD_CLOEXEC, so exec never passes it on.
// Errno keeps the errno of a failed call and prints only the system's text for it.

#include <sys/types.h>

#include <iosfwd>

class Fd {
public:
    struct BoolResult;  // only the pointer is used, for the boolean test

    Fd() = default;
    // Takes ownership of fd (any negative value means none).
    explicit Fd(int fd);
    Fd(Fd const& other);
    Fd& operator=(Fd const& other);
    // Moving hands the descriptor over without a dup; the source is left empty.
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept;
    ~Fd();

    // A new descriptor for the same file, with FD_CLOEXEC; the caller owns it. -1 when none.
    int dup() const;
    // Closes the held descriptor first; a failed open leaves the Fd empty.
    bool open(char const* path, int flags);
    // -1 with errno EBADF when empty; otherwise the Fd is empty afterwards, also on failure.
    int close();
    bool NonBlock();

    int lowlevel_fd() const { return fd_; }
    bool is_valid() const { return fd_ >= 0; }
    operator BoolResult*() const;

private:
    int fd_ = -1;
};

ssize_t read(Fd& fd, void* buf, unsigned len);
ssize_t write(Fd& fd, void const* buf, unsigned len);
int close(Fd& fd);

// Told of every descriptor an Fd duplicates or closes, right after the system call and whatever
// its result: a layer that keeps its own table of descriptors (the simulated board's) then
// never takes a closed or reused number for what it was, without asking the system. The
// functions must not close, duplicate or open anything themselves. Null members are not called.
struct FdWatch {
    void (*duplicated)(int original, int copy) = nullptr;
    void (*closed)(int fd) = nullptr;
};
// Replaces the watch of the process (an empty one: none).
void setFdWatch(FdWatch const& watch);

// Flag switches on raw descriptors; false when the system refused.
bool NonBlockMode(int fd);
bool BlockMode(int fd);
bool SetCloexec(int fd, bool on);

// Construct right after the failing call, before anything else can change errno.
class Errno {
public:
    Errno();
    int value() const { return value_; }
    void Put(std::ostream& os) const;

private:
    int value_;
};

std::ostream& operator<<(std::ostream& os, Errno const& e);

#endif
