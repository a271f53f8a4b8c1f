#ifndef BOARD_SIM_CONTROL_SOCKET_H
#define BOARD_SIM_CONTROL_SOCKET_H
// Internal to the simulated board: its control socket, a Unix-domain stream socket on which
// tests and people inspect and steer the board from outside the process. One command a line
// (at most `maxLine` bytes); every answer starts with a line "ok" or "error <why>", and the
// answers that list something follow their "ok" with the lines and a line "." (help, devices,
// fds, inspect, trace, faults). "follow" turns the connection into a stream of trace lines that
// goes on until the client leaves. Several clients may be connected at once; one that leaves
// mid-answer, or stops reading a stream, is dropped without harm to the others or the server.
//
// The socket file is made with mode 0600. A socket already at the path is replaced only when
// nothing listens on it any more; any other kind of file, or a live socket, is left alone and
// the control socket is not opened.

#include "board/sim/trace.h"
#include "runtime/event.h"
#include "runtime/fd.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;
class Hal;

class ControlSocket : public Trace::Listener {
public:
    static constexpr std::size_t maxLine = 1024;
    static constexpr std::size_t maxClients = 16;
    // What may wait for one client that does not read; past it the client is dropped.
    static constexpr std::size_t maxPending = 1 << 20;

    explicit ControlSocket(Core& core);
    ControlSocket(ControlSocket const&) = delete;
    ControlSocket& operator=(ControlSocket const&) = delete;
    // Drops the clients, stops listening and removes the socket file if it is still this one.
    ~ControlSocket() override;

    // Listens at the path; false with a line on the error stream when it cannot.
    bool open(std::string const& path);

    // Runs one command line and returns its whole answer, each line ended by "\n"; `follow` is
    // set when the line asked to follow the trace.
    std::string execute(std::string const& line, bool& follow);

    // Connected clients.
    std::size_t clients() const;

    void onTrace(std::string const& line) override;

private:
    struct Client;

    // The commands that steer "/dev/hal": its BRI line registers, clock and bus bytes.
    std::string halCommand(Hal& hal, std::vector<std::string> const& words);
    void onAccept(int fd, short revents);
    void sweep();
    void close();

    Core& core;
    std::string path;
    dev_t fileDev = 0;
    ino_t fileIno = 0;
    Event listening;
    std::vector<std::unique_ptr<Client>> connected;
};

} // namespace Sim
} // namespace Board

#endif
