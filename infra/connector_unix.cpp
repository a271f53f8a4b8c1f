/*
 * Connects to one Unix-domain path, optionally from a path of its own. Each attempt makes a fresh
 * non-blocking socket, binds it when a local path is set, and connects. Activation only checks the
 * paths and starts the schedule. A connect that fails is retried by the schedule, and one that
 * succeeds is reported connected at once.
 */
#include "infra/connector_unix.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <iostream>

namespace Control {

ConnectorUnix::ConnectorUnix() : ConnectorUnix(std::string(), std::string()) {}

ConnectorUnix::ConnectorUnix(std::string const& path) : ConnectorUnix(path, std::string()) {}

ConnectorUnix::ConnectorUnix(std::string const& path, std::string const& local_path)
    : ConnectorBase("ConnectorUnix::OnSocketEvent"), serverPath(path), localPath(local_path)
{
}

bool ConnectorUnix::ImplActivate()
{
    if (!UsablePath(serverPath, "can't connect to domain socket"))
        return false;
    // The local path is optional, so it is checked only when it is set.
    if (!localPath.empty() && !UsablePath(localPath, "can't bind to domain socket"))
        return false;
    Start();
    return true;
}

void ConnectorUnix::TryConnect()
{
    int const s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    Errno const createErr;
    attempt = Fd(s);
    if (!attempt.is_valid()) {
        std::cerr << "can't create domain socket:" << createErr << std::endl;
        Deactivate();
        return;
    }
    if (!attempt.NonBlock()) {
        Errno const err;
        std::cerr << "can't set domain socket to non block mode: " << err << std::endl;
        Deactivate();
        return;
    }
    if (!localPath.empty()) {
        // The previous attempt's socket is closed, and its file is in the way.
        RemoveStaleSocket(localPath);
        sockaddr_un const local = Address(localPath);
        // A failed bind is only reported: the attempt still goes on to connect, from an unnamed
        // socket.
        if (::bind(attempt.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&local), sizeof local) != 0) {
            Errno const err;
            std::cerr << "can't bind to domain socket '" << localPath << "': \"" << err << std::endl;
        }
    }
    sockaddr_un const server = Address(serverPath);
    // Any non-zero return counts as a failure of this attempt and waits with the refused delay; no
    // in-progress case is waited for.
    if (::connect(attempt.lowlevel_fd(), reinterpret_cast<sockaddr const*>(&server), sizeof server) != 0) {
        Errno const err;
        std::cerr << "can't connect to " << serverPath << " : " << err << std::endl;
        Retry(refusedDelay);
        return;
    }
    std::clog << "connected to " << serverPath << std::endl;
    // A peer that goes away at once shows on this event; the stream layer sees it too.
    connectEvent.Schedule(attempt, POLLOUT);
    // The own copy is gone before the user hears of the connection.
    Connected(std::move(attempt), serverPath);
}

void ConnectorUnix::OnSocketEvent(int, short revents)
{
    // POLLOUT alone just ends the watch. An error or hang-up on the new connection arms a retry
    // with the failed delay.
    if (revents & (POLLERR | POLLHUP)) {
        std::cerr << "fail to connect to " << serverPath << std::endl;
        connectEvent.Release();
        Retry(failedDelay);
        return;
    }
    if (revents & POLLOUT)
        connectEvent.Release();
}

} // namespace Control
