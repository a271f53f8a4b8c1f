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

namespace {

// The loop's poll goes through the seam too, where the simulated board reports its hang-ups.
void routeLoop()
{
    installDeviceCalls();
    Multiplexer::setPollFunction(&Board::poll);
}

} // namespace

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
    routeLoop();
    std::clog << "board: simulated board, control socket " << controlSocketPath << std::endl;
    auto socket = std::make_unique<Sim::ControlSocket>(Sim::Core::instance());
    if (socket->open(controlSocketPath))
        control() = std::move(socket);
}

void stop()
{
    control().reset();
}

#else

void start()
{
    routeLoop();
}

void stop() {}

#endif

} // namespace Board
