#ifndef SERVER_HEARTBEAT_H
#define SERVER_HEARTBEAT_H
// The first controller service: answers ping, and drops the controller link when no command
// has come for 120 s. The time-out runs from the latest command; connecting alone starts
// nothing, so a controller that never sends a command is not dropped by this service.

#include "server/ctrl_service.h"

#include "runtime/timer.h"

class HeartBeatCtl : public CtrlSrv::Service {
public:
    static constexpr unsigned timeout = 120000; // ms

    static HeartBeatCtl* instance();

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
