/*
 * One shared heartbeat service keeps a timer armed while a controller is connected and drops the
 * link when the timer runs out.
 */
#include "server/heartbeat.h"

#include "server/ctrl_server.h"

#include <iostream>

HeartBeatCtl* HeartBeatCtl::instance()
{
    static HeartBeatCtl heartbeat;
    return &heartbeat;
}

void HeartBeatCtl::OnConnect()
{
    ResetTimeOut();
}

void HeartBeatCtl::OnDisconnect()
{
    timer.reset();
}

bool HeartBeatCtl::OnCommand(LGCP::Command::ConstRef command)
{
    // Any command shows the controller is alive, so the timer restarts before the ping check.
    ResetTimeOut();
    if (!command.ping_isSelected())
        return false;
    Success();
    return true;
}

void HeartBeatCtl::ResetTimeOut()
{
    timer.set(timeout, &HeartBeatCtl::OnHeartbeatTimeout, this);
}

void HeartBeatCtl::OnHeartbeatTimeout(Timer*)
{
    std::clog << "heartbeat timeout!!!" << std::endl;
    ctrlServer.OnHeartbeatTimeout();
}
