#ifndef SERVER_HEARTBEAT_H
#define SERVER_HEARTBEAT_H
// The first controller service: answers ping, and drops the controller link when no command
// has come for 120 s. The time-out runs from the connect and then from the latest command, so a
// peer that connects and never sends a valid command cannot hold the one controller place.

#include "server/ctrl_service.h"

#include "runtime/timer.h"

class HeartBeatCtl : public CtrlSrv::Service {
public:
    static constexpr unsigned timeout = 120000; // ms

    static HeartBeatCtl* instance();

    // Arms the time-out: the first command must come within it.
    void OnConnect() override;
    void OnDisconnect() override;
    // Every command re-arms the time-out; only ping is taken.
    bool OnCommand(LGCP::Command::ConstRef command) override;
    void ResetTimeOut();

private:
    HeartBeatCtl() = default;
    void OnHeartbeatTimeout(Timer*);

    Timer timer;
};

#endif
