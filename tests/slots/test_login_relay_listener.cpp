// The login-request relay's listener on 127.0.0.1 port 52000 as the modem factory opens it, each
// case in a child process with a network namespace of its own (the factory is built once a
// process): the port taken by another listener (taken once it is free), the port held by a socket
// of an earlier connection that lingers, and an error on the listener, after which the relay
// stays closed.

#include "slots/modem.h"

#include "infra/listening.h"

#include "runtime/fd.h"
#include "runtime/inet_addr.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"

#include "tests/runtime/loop_pass.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

namespace {

constexpr char const* kRelay = "127.0.0.1:52000";

// A loopback of the child's own; false when it cannot have one.
bool privateLoopback()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!s.is_valid() || ::ioctl(s.lowlevel_fd(), SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags |= IFF_UP;
    return ::ioctl(s.lowlevel_fd(), SIOCSIFFLAGS, &request) == 0;
}

void requireRoot()
{
    if (::geteuid() != 0) {
        char const* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "needs root for a network namespace of its own";
        GTEST_SKIP() << "needs root for a network namespace of its own";
    }
}

// Loop passes until `done` holds.
bool Pump(std::function<bool()> const& done)
{
    for (int i = 0; i < 200 && !done(); ++i) {
        runLoopFor(1);
    }
    return done();
}

Fd socketAt(std::string const& address, bool reuse)
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int const on = 1;
    if (reuse)
        ::setsockopt(s.lowlevel_fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    INet4::Addr a(address);
    if (::bind(s.lowlevel_fd(), a, a.size()) != 0)
        std::_Exit(10);
    return s;
}

bool connectRefused()
{
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    INet4::Addr relay{std::string(kRelay)};
    return ::connect(s.lowlevel_fd(), relay, relay.size()) != 0 && errno == ECONNREFUSED;
}

// The factory's listening socket among this process's descriptors.
int listenerFd()
{
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        INet4::Addr local;
        socklen_t localSize = local.size();
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, local, &localSize) == 0 && local.GetString() == kRelay)
            return fd;
    }
    return -1;
}

// Another server holds the port (this one waits to take over from it): the relay says so once,
// and takes the port when it is free, and then serves.
TEST(LoginRelayListener, APortTakenByAnotherListenerIsTakenOnceItIsFreedAndThenServes)
{
    requireRoot();
    EXPECT_EXIT(
        {
            if (!privateLoopback())
                std::_Exit(9);
            VirtualTime::install(1000000);
            Fd other = socketAt(kRelay, true);
            ::listen(other.lowlevel_fd(), 1);
            ModemFactory* factory = ModemFactory::instance();
            if (factory->isListening())
                std::_Exit(1);
            runLoopFor(3 * Control::Listening::rebindDelay);
            if (factory->isListening())
                std::_Exit(2);
            other.close();
            runLoopFor(Control::Listening::rebindDelay);
            if (!factory->isListening())
                std::_Exit(3);
            Fd login(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            INet4::Addr relay{std::string(kRelay)};
            if (::connect(login.lowlevel_fd(), relay, relay.size()) != 0)
                std::_Exit(4);
            if (!Pump([&] { return factory->authClients().size() == 1; }))
                std::_Exit(5);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        // The wait is said, and so is its end.
        "fail to bind auth socket: Address already in use; trying again every 5 s.*"
        "auth socket bound to 127\\.0\\.0\\.1:52000 after waiting");
}

TEST(LoginRelayListener, ASocketOfAnEarlierConnectionOnThePortDoesNotKeepTheRelayFromIt)
{
    requireRoot();
    EXPECT_EXIT(
        {
            if (!privateLoopback())
                std::_Exit(9);
            // A connection whose local end is the relay's address, as one of a previous server
            // that lingers after it ended.
            Fd far = socketAt("127.0.0.1:0", false);
            ::listen(far.lowlevel_fd(), 1);
            INet4::Addr farAddr;
            socklen_t size = farAddr.size();
            ::getsockname(far.lowlevel_fd(), farAddr, &size);
            Fd lingering = socketAt(kRelay, true);
            if (::connect(lingering.lowlevel_fd(), farAddr, farAddr.size()) != 0)
                std::_Exit(8);
            ModemFactory* factory = ModemFactory::instance();
            std::cerr << "listening " << factory->isListening() << std::endl;
            std::_Exit(factory->isListening() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "listening 1");
}

TEST(LoginRelayListener, AnErrorOnTheListenerEndsTheRelayUntilTheServerRestarts)
{
    requireRoot();
    EXPECT_EXIT(
        {
            if (!privateLoopback())
                std::_Exit(9);
            ModemFactory* factory = ModemFactory::instance();
            int const fd = listenerFd();
            if (!factory->isListening() || fd < 0)
                std::_Exit(2);
            ::shutdown(fd, SHUT_RDWR); // the listening socket hangs up
            if (!Pump([&] { return !factory->isListening(); }))
                std::_Exit(3);
            std::_Exit(connectRefused() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "auth server socket error\\.");
}

} // namespace
