#ifndef TESTS_INFRA_LOG_RECEIVER_H
#define TESTS_INFRA_LOG_RECEIVER_H

// Stand-ins for the log daemon: Unix-domain sockets bound at a path of the test's own, and a
// fixed clock for the time stamps. Every wait is a bounded poll; a passing test never reaches the bound.

#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Longest wait for something that is expected to arrive.
constexpr int kArrivalMs = 10000;

// How long a call that must return at once may take before it counts as blocked.
constexpr int kBlockedMs = 2000;

inline bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & (POLLIN | POLLHUP)) != 0;
}

inline int boundSocket(std::string const& path, int type) {
    int const fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed: " + path);
    return fd;
}

// A log daemon listening on a datagram socket: every send arrives as one datagram.
class DatagramReceiver {
public:
    explicit DatagramReceiver(std::string path) : mPath(std::move(path)), mFd(boundSocket(mPath, SOCK_DGRAM)) {}
    DatagramReceiver(DatagramReceiver const&) = delete;
    DatagramReceiver& operator=(DatagramReceiver const&) = delete;
    ~DatagramReceiver() {
        ::close(mFd);
        ::unlink(mPath.c_str());
    }

    // Whether a datagram is waiting now; sends on a local socket are complete when they return.
    bool pending() const { return waitReadable(mFd, 0); }

    // Every datagram waiting now, in order of arrival.
    std::vector<std::string> drain() const {
        std::vector<std::string> datagrams;
        std::string data(65536, '\0');
        ssize_t n;
        while ((n = ::recv(mFd, &data[0], data.size(), MSG_DONTWAIT)) >= 0)
            datagrams.emplace_back(data, 0, static_cast<size_t>(n));
        return datagrams;
    }

    // The next datagram; "" (and a failure) when none comes in time.
    std::string next() const {
        if (!waitReadable(mFd, kArrivalMs)) {
            ADD_FAILURE() << "no datagram arrived";
            return std::string();
        }
        std::string data(65536, '\0');
        ssize_t const n = ::recv(mFd, &data[0], data.size(), 0);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }

private:
    std::string mPath;
    int mFd;
};

// A log daemon listening on a stream socket: records arrive as one byte stream.
class StreamReceiver {
public:
    explicit StreamReceiver(std::string path) : mPath(std::move(path)), mListener(boundSocket(mPath, SOCK_STREAM)) {
        if (::listen(mListener, 4) != 0) throw std::runtime_error("listen failed");
    }
    StreamReceiver(StreamReceiver const&) = delete;
    StreamReceiver& operator=(StreamReceiver const&) = delete;
    ~StreamReceiver() {
        if (mConnection >= 0) ::close(mConnection);
        ::close(mListener);
        ::unlink(mPath.c_str());
    }

    // Exactly `count` bytes from the one accepted connection; fewer (and a failure) when they do not come in time.
    std::string read(size_t count) {
        if (mConnection < 0) {
            if (!waitReadable(mListener, kArrivalMs)) {
                ADD_FAILURE() << "no connection arrived";
                return std::string();
            }
            mConnection = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        std::string data;
        while (data.size() < count) {
            if (!waitReadable(mConnection, kArrivalMs)) {
                ADD_FAILURE() << "only " << data.size() << " of " << count << " bytes arrived";
                break;
            }
            char chunk[4096];
            size_t const want = std::min(sizeof chunk, count - data.size());
            ssize_t const n = ::recv(mConnection, chunk, want, 0);
            if (n <= 0) {
                ADD_FAILURE() << "connection ended after " << data.size() << " of " << count << " bytes";
                break;
            }
            data.append(chunk, static_cast<size_t>(n));
        }
        return data;
    }

    // Everything that has come in so far, without waiting; accepts the connection first when one
    // is pending.
    std::string drain() {
        if (mConnection < 0 && waitReadable(mListener, 0))
            mConnection = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string data;
        char chunk[4096];
        ssize_t n;
        while (mConnection >= 0 && (n = ::recv(mConnection, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
            data.append(chunk, static_cast<size_t>(n));
        return data;
    }

private:
    std::string mPath;
    int mListener;
    int mConnection = -1;
};

// Runs `call`, which must return at once, and tells whether it blocked: should it still run after
// kBlockedMs, `unblock` runs on a helper thread, again and again until the call returns (reading
// the socket it waits for, for example). A passing test never reaches the bound.
inline bool blocks(std::function<void()> const& call, std::function<void()> const& unblock) {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool blocked = false;
    std::thread guard([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (returned.wait_for(lock, std::chrono::milliseconds(kBlockedMs), [&] { return done; })) return;
        blocked = true;
        while (!done) {
            lock.unlock();
            unblock();
            lock.lock();
            returned.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
        }
    });
    call();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_all();
    guard.join();
    return blocked;
}

// The time of day every clock reading returns, in the time zone UTC.
struct FixedClock {
    static inline Mux::timeval now;

    static int source(Mux::timeval& tv) {
        tv = now;
        return 0;
    }
    static void install(int seconds, int microseconds) {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        now = Mux::timeval(seconds, microseconds);
        Mux::g_tv_time = Mux::timeval();
        Mux::setTimeSource(&FixedClock::source);
    }
    static void uninstall() { Mux::setTimeSource(nullptr); }
};

// 2023-09-06 19:47:05 UTC, shown in records as "Sep  6 19:47:05 ".
constexpr int kSep6 = 1694029625;

}  // namespace testsupport

#endif
