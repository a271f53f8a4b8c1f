#include "board/board.h"

#include "board/device.h"
#include "runtime/multiplexer.h"

#if GW_BOARD_SIM
#include "board/sim/control_socket.h"
#include "board/sim/core.h"

#include <iostream>
#include <memory>
#endif

namespace Board {

void installDeviceCalls()
{
    Multiplexer::DeviceCalls calls;
    calls.open = &Board::open;
    calls.write = &Board::write;
    calls.close = &Board::close;
    Multiplexer::setDeviceCalls(calls);
}

#if GW_BOARD_SIM

namespace {

std::unique_ptr<Sim::ControlSocket>& control()
{
    static std::unique_ptr<Sim::ControlSocket> socket;
    return socket;
}

} // namespace

void start()
{
    installDeviceCalls();
    // The loop asks the board which of its descriptors take writes.
    Multiplexer::setPollFunction(&Board::poll);
    // The socket is named once it is there; a failure has said why, and this server goes on
    // without one.
    auto socket = std::make_unique<Sim::ControlSocket>(Sim::Core::instance());
    if (!socket->open(controlSocketPath)) {
        std::clog << "board: simulated board, no control socket" << std::endl;
        return;
    }
    std::clog << "board: simulated board, control socket " << controlSocketPath << std::endl;
    control() = std::move(socket);
}

void stop()
{
    Multiplexer::setPollFunction(nullptr);
    control().reset();
}

#else

void start()
{
    installDeviceCalls();
}

void stop() {}

#endif

} // namespace Board
