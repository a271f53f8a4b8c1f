#ifndef TESTS_INFRA_UNIX_SUPPORT_H
#define TESTS_INFRA_UNIX_SUPPORT_H

// Helpers of the Unix-domain control connection tests: paths in a private directory, plain
// listeners and clients on them (never blocking), and the kind of file found at a path.

#include "runtime/fd.h"
#include "tests/infra/control_support.h"
#include "tests/infra/support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace unixtest {

using controltest::Client;

inline sockaddr_un addressOf(std::string const& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof a.sun_path) << path;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

inline bool bindTo(Fd const& s, std::string const& path)
{
    sockaddr_un const a = addressOf(path);
    return ::bind(s.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&a), sizeof a) == 0;
}

// A path of exactly `length` characters in the directory.
inline std::string pathOfLength(testsupport::TempDir const& dir, size_t length)
{
    std::string const base = dir.path("");
    EXPECT_LT(base.size() + 1, length);
    return base + std::string(length - base.size(), 'p');
}

// "socket", "file", "none" or "other": what sits at the path.
inline std::string kindAt(std::string const& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return "none";
    if (S_ISSOCK(info.st_mode))
        return "socket";
    if (S_ISREG(info.st_mode))
        return "file";
    return "other";
}

// A socket file that no socket listens on any more.
inline void leaveStaleSocket(std::string const& path)
{
    Fd s(::socket(AF_UNIX, SOCK_STREAM, 0));
    EXPECT_TRUE(bindTo(s, path));
}

// A plain non-blocking listener on a path.
class UnixListener {
public:
    explicit UnixListener(std::string const& path) : fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        EXPECT_TRUE(bindTo(fd, path)) << path << ": " << std::strerror(errno);
        EXPECT_EQ(0, ::listen(fd.lowlevel_fd(), 4));
        EXPECT_TRUE(fd.NonBlock());
    }
    // The next pending connection, or an empty Fd.
    Fd accept() { return Fd(::accept(fd.lowlevel_fd(), nullptr, nullptr)); }
    void close() { fd.close(); }

    Fd fd;
};

// A client connected without blocking, bound first to `ownPath` when one is given.
inline Client connectUnix(std::string const& path, std::string const& ownPath = "")
{
    Client client;
    client.fd = Fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    EXPECT_TRUE(client.fd.NonBlock());
    if (!ownPath.empty()) {
        EXPECT_TRUE(bindTo(client.fd, ownPath)) << ownPath;
    }
    sockaddr_un const a = addressOf(path);
    EXPECT_EQ(0, ::connect(client.fd.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&a), sizeof a))
        << "connect to " << path << ": " << std::strerror(errno);
    return client;
}

// The path the peer of a connected socket is bound to; empty when it is bound to none.
inline std::string peerPath(Fd const& s)
{
    sockaddr_un a{};
    socklen_t size = sizeof a;
    EXPECT_EQ(0, ::getpeername(s.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), &size));
    if (size <= offsetof(sockaddr_un, sun_path))
        return std::string();
    return std::string(a.sun_path, ::strnlen(a.sun_path, size - offsetof(sockaddr_un, sun_path)));
}

} // namespace unixtest

#endif
