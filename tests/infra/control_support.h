#ifndef TESTS_INFRA_CONTROL_SUPPORT_H
#define TESTS_INFRA_CONTROL_SUPPORT_H

// Helpers of the control connection tests: the loop on virtual time over real loopback sockets,
// one time-stamped timeline of every output line and every report to the user, the service under
// test bound to such a user, plain clients and listeners, and a look at the server's end of a
// connection.

#include "infra/control_service.h"
#include "runtime/fd.h"
#include "runtime/multiplexer.h"
#include "runtime/packet.h"
#include "runtime/strm_protocol.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <list>
#include <memory>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace controltest {

using Lines = std::vector<std::string>;

constexpr uint64_t kStartMs = 1700000000000;

// Loopback is handled within the system calls of the sending side; this real wait only covers a
// kernel that defers that work, before an idle pass lets the virtual clock jump.
constexpr int kSettleMs = 5;

inline uint64_t elapsedMs()
{
    return VirtualTime::nowUs / 1000 - kStartMs;
}

// Back to 0 ms, for the next case of a table; nothing may be pending on the loop.
inline void restartClock()
{
    EXPECT_EQ(0u, multiplexer.pendingTimers());
    VirtualTime::nowUs = kStartMs * 1000;
}

// The loop's poll: what the kernel owes is given a moment, then the virtual clock moves on.
inline int settledPoll(pollfd* fds, nfds_t n, int timeout)
{
    if (timeout != 0)
        ::poll(fds, n, kSettleMs);
    return VirtualTime::poll(fds, n, timeout);
}

// The stream layer's wait for a full socket, on the virtual clock: it never drains by itself.
inline int drainPoll(pollfd* fds, nfds_t n, int timeout)
{
    int const r = ::poll(fds, n, 0);
    if (r == 0 && timeout > 0)
        VirtualTime::nowUs += static_cast<uint64_t>(timeout) * 1000;
    return r;
}

// The loop's poll as settledPoll, counting the passes. A loop that goes past `bound` passes is
// stopped, so that a spinning loop fails the test (runUntil sees the early stop) instead of
// hanging it.
struct CountedPoll {
    static inline size_t passes = 0;
    static inline size_t bound = 0;

    static void install(size_t maxPasses)
    {
        passes = 0;
        bound = maxPasses;
        Multiplexer::setPollFunction(&CountedPoll::poll);
    }
    static int poll(pollfd* fds, nfds_t n, int timeout)
    {
        if (++passes > bound)
            multiplexer.terminate();
        return settledPoll(fds, n, timeout);
    }
};

// Every line written to std::cerr ("err:"), std::cout ("out:") and std::clog ("log:") and every
// note of the test, each stamped with the virtual ms since the start.
class Timeline {
public:
    Timeline() : err(*this, std::cerr, "err:"), out(*this, std::cout, "out:"), log(*this, std::clog, "log:") {}
    Timeline(Timeline const&) = delete;
    Timeline& operator=(Timeline const&) = delete;

    void note(std::string const& what)
    {
        std::string line = std::to_string(elapsedMs()) + " " + what;
        if (line.find(" log:Mux: terminating...") != std::string::npos)
            return; // the loop's own goodbye at the end of every run
        lines.push_back(line);
        if (onLine)
            onLine(lines.back());
    }

    // The lines so far; they are taken out.
    Lines take()
    {
        Lines result;
        result.swap(lines);
        return result;
    }

    Lines lines;
    std::function<void(std::string const&)> onLine;

private:
    class Sink : public std::streambuf {
    public:
        Sink(Timeline& t, std::ostream& s, char const* tag) : timeline(t), stream(s), tag(tag)
        {
            saved = stream.rdbuf(this);
        }
        ~Sink() override { stream.rdbuf(saved); }

    protected:
        int overflow(int c) override
        {
            if (c == '\n') {
                std::string line;
                line.swap(partial);
                timeline.note(tag + line);
            } else if (c != traits_type::eof()) {
                partial.push_back(static_cast<char>(c));
            }
            return c;
        }

    private:
        Timeline& timeline;
        std::ostream& stream;
        std::string tag;
        std::string partial;
        std::streambuf* saved;
    };

    Sink err;
    Sink out;
    Sink log;
};

// The user of a connection: notes "user:connect", "user:disconnect" and "user:message:<body>"
// (another tag may replace "user"). Being told of a loss from inside the delivery of a message
// is a failure.
class Recorder : public Control::Notify {
public:
    explicit Recorder(Timeline& t, std::string tag = "user") : timeline(t), tag(std::move(tag)) {}

    void OnConnect() override
    {
        timeline.note(tag + ":connect");
        if (onConnect)
            onConnect();
    }
    void OnDisconnect() override
    {
        EXPECT_FALSE(insideMessage) << "told of the loss from inside OnMessage";
        timeline.note(tag + ":disconnect");
        if (onDisconnect)
            onDisconnect();
    }
    void OnMessage(char const* data, int length) override
    {
        std::string const body(data, static_cast<size_t>(length));
        timeline.note(tag + ":message:" + body);
        insideMessage = true;
        if (onMessage)
            onMessage(body);
        insideMessage = false;
    }

    std::function<void()> onConnect;
    std::function<void()> onDisconnect;
    std::function<void(std::string const&)> onMessage;

private:
    Timeline& timeline;
    std::string tag;
    bool insideMessage = false;
};

// Has the service answer every message its user is given with "re:" and the message.
inline void echo(Recorder& user, Control::Service& service)
{
    user.onMessage = [&service](std::string const& body) {
        std::string const reply = "re:" + body;
        service.Send(reply.data(), static_cast<int>(reply.size()));
    };
}

// A listener or connector under test with a user that notes on a timeline of its own: made once
// the timeline listens, bound to the user and activated.
template <class Service>
class UnderTest {
public:
    // The service made from `args`.
    template <class... Args, std::enable_if_t<std::is_constructible_v<Service, Args...>, int> = 0>
    explicit UnderTest(Args&&... args)
        : UnderTest([&] { return std::make_unique<Service>(std::forward<Args>(args)...); })
    {
    }
    // The service that `make` makes, of a kind chosen at run time.
    explicit UnderTest(std::function<std::unique_ptr<Service>()> const& make) : service(make())
    {
        service->Bind(&user);
        service->Activate();
    }
    UnderTest(UnderTest const&) = delete;
    UnderTest& operator=(UnderTest const&) = delete;

    Service* operator->() const { return service.get(); }
    Service& operator*() const { return *service; }

    // Answers every message with "re:" and the message.
    void echo() { controltest::echo(user, *service); }

    Timeline timeline;
    Recorder user{timeline};

private:
    std::unique_ptr<Service> service;
};

// Actions at given times of the virtual clock, and runs of the loop up to a given time.
class Script {
public:
    // ms counts from the start of the test; it must not lie in the past.
    void at(uint64_t ms, std::function<void()> fn)
    {
        EXPECT_GE(ms, elapsedMs());
        steps.emplace_back();
        Step& step = steps.back();
        step.fn = std::move(fn);
        step.timer.set(static_cast<unsigned>(ms - elapsedMs()), &Step::fire, &step);
    }

    void runUntil(uint64_t ms)
    {
        at(ms, [] { multiplexer.terminate(); });
        multiplexer.run(false, true);
        EXPECT_EQ(ms, elapsedMs()) << "the loop stopped early";
    }

private:
    struct Step {
        std::function<void()> fn;
        Timer timer;
        void fire() { fn(); }
    };
    std::list<Step> steps;
};

using testsupport::frame;

// Lines at the given times.
inline Lines at(std::vector<uint64_t> const& times, std::string const& line)
{
    Lines lines;
    for (uint64_t t : times)
        lines.push_back(std::to_string(t) + " " + line);
    return lines;
}

inline Lines operator+(Lines a, Lines const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 253) & 0xFF);
    return s;
}

inline sockaddr_in loopback(unsigned short port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

inline std::string text(sockaddr_in const& a)
{
    return std::string(::inet_ntoa(a.sin_addr)) + ":" + std::to_string(ntohs(a.sin_port));
}

inline sockaddr_in localOf(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size));
    return a;
}

inline sockaddr_in peerOf(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        a.sin_family = AF_UNSPEC;
    return a;
}

// A port that was free a moment ago (the listener under test binds every local address).
inline unsigned short freePort()
{
    Fd probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    EXPECT_EQ(0, ::bind(probe.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a));
    return ntohs(localOf(probe.lowlevel_fd()).sin_port);
}

// A plain listening socket on the loopback address; port 0 takes any free one.
class Listener {
public:
    explicit Listener(unsigned short port = 0, int backlog = 4) : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        int const on = 1;
        ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = loopback(port);
        EXPECT_EQ(0, ::bind(fd.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, ::listen(fd.lowlevel_fd(), backlog));
        EXPECT_TRUE(fd.NonBlock());
    }
    unsigned short port() const { return ntohs(localOf(fd.lowlevel_fd()).sin_port); }
    // The next pending connection, or an empty Fd.
    Fd accept() { return Fd(::accept(fd.lowlevel_fd(), nullptr, nullptr)); }
    void close() { fd.close(); }

    Fd fd;

private:
    std::string ownName;
};

// A test's end of a connection: connected blocking, used non-blocking.
class Client {
public:
    Client() = default;
    explicit Client(Fd connected) : fd(std::move(connected))
    {
        EXPECT_TRUE(fd.NonBlock());
        ownName = text(localOf(fd.lowlevel_fd()));
    }

    static Client connectTo(unsigned short port, int receiveBuffer = 0)
    {
        Fd s(::socket(AF_INET, SOCK_STREAM, 0));
        if (receiveBuffer > 0)
            ::setsockopt(s.lowlevel_fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a = loopback(port);
        EXPECT_EQ(0, ::connect(s.lowlevel_fd(), reinterpret_cast<sockaddr*>(&a), sizeof a))
            << "connect to " << port << ": " << std::strerror(errno);
        return Client(std::move(s));
    }

    // "127.0.0.1:port" of this end, as the server names it; kept after the close.
    std::string const& name() const { return ownName; }

    void send(std::string const& bytes)
    {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  ::send(fd.lowlevel_fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }

    // Everything waiting now.
    std::string receive()
    {
        std::string data;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(fd.lowlevel_fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0)
            data.append(buf, static_cast<size_t>(n));
        return data;
    }

    // The server has closed its end and nothing unread is left before the close.
    bool closedByPeer()
    {
        pollfd entry{fd.lowlevel_fd(), POLLIN, 0};
        ::poll(&entry, 1, kSettleMs);
        char c;
        ssize_t const n = ::recv(fd.lowlevel_fd(), &c, 1, MSG_DONTWAIT | MSG_PEEK);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }

    // An abortive close: the server gets a reset.
    void reset()
    {
        linger const l{1, 0};
        ::setsockopt(fd.lowlevel_fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        fd.close();
    }

    void close() { fd.close(); }

    Fd fd;

private:
    std::string ownName;
};

// The server's end of a client's connection, found among the descriptors of the process.
inline Fd serverEndOf(Client const& client)
{
    sockaddr_in const local = localOf(client.fd.lowlevel_fd());
    sockaddr_in const remote = peerOf(client.fd.lowlevel_fd());
    for (int fd = 3; fd < 1024; ++fd) {
        if (fd == client.fd.lowlevel_fd())
            continue;
        sockaddr_in const p = peerOf(fd);
        if (p.sin_family != AF_INET || p.sin_port != local.sin_port || p.sin_addr.s_addr != local.sin_addr.s_addr)
            continue;
        sockaddr_in const l = localOf(fd);
        if (l.sin_port == remote.sin_port)
            return Fd(::dup(fd));
    }
    ADD_FAILURE() << "no server end for " << client.name();
    return Fd();
}

inline int intOption(Fd const& fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(0, ::getsockopt(fd.lowlevel_fd(), level, name, &value, &size));
    return value;
}

// SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT of a socket, as "on/idle/intvl/cnt".
inline std::string keepalive(Fd const& fd)
{
    return std::to_string(intOption(fd, SOL_SOCKET, SO_KEEPALIVE)) + "/" +
           std::to_string(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE)) + "/" +
           std::to_string(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL)) + "/" +
           std::to_string(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT));
}

inline int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// While it lives, the process can open no further descriptor.
class NoMoreDescriptors {
public:
    NoMoreDescriptors()
    {
        EXPECT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
        int const lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
    }
    NoMoreDescriptors(NoMoreDescriptors const&) = delete;
    NoMoreDescriptors& operator=(NoMoreDescriptors const&) = delete;
    ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

// The system's text for an errno value, as the connections print it.
inline std::string errorText(int value)
{
    return std::strerror(value);
}

// The loop on virtual time; every test leaves no descriptor open and every packet in the pool.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        descriptors = openDescriptors();
        ASSERT_EQ(packet_pool_size, Packet_pool::free_count());
        VirtualTime::install(kStartMs);
        Multiplexer::setPollFunction(&settledPoll);
        StrmProtocol::setPollFunction(&drainPoll);
    }
    void TearDown() override
    {
        StrmProtocol::setPollFunction(nullptr);
        VirtualTime::uninstall();
        EXPECT_EQ(descriptors, openDescriptors()) << "a descriptor was left open";
        EXPECT_EQ(packet_pool_size, Packet_pool::free_count());
    }

    int descriptors = 0;
};

} // namespace controltest

#endif
