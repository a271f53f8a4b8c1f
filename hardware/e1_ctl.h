#ifndef HARDWARE_E1_CTL_H
#define HARDWARE_E1_CTL_H
// The controller service of the board's four E1 trunks (0 to 3). From the first controller
// connect on it reports every trunk's synchronization status once a second as trunkStatus
// signals; the chain never stops, a lost controller only means that nobody hears them. It sets
// the trunks' clock (TCLK) mask from trunkCfg, every trunk a master again for each new
// controller, and runs channel-associated signalling from slot-less ioctls, whose outcomes go to
// the controller only as cas signals, like every change of received bits the driver reports.
//
// Devices: "/dev/maintenance" (status, TCLK), opened on first use and kept; "/dev/e1-cas" (CAS),
// opened at connect, on every tick while it cannot be, and on every slot-less ioctl. Neither
// failing to open is logged. CAS marks of the trunks outlive the controller, as the driver's
// state does; when the CAS device is opened again after it was dropped, the marked trunks are
// opened again (a mark whose trunk does not open is cleared, with its trunk status signal).

#include "server/ctrl_service.h"

#include "messages/LGCP.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <cstdint>
#include <iosfwd>

class E1Ctl : public CtrlSrv::Service {
public:
    static constexpr int trunks = 4;
    static constexpr unsigned statusPeriod = 1000; // ms

    // The service the server binds, built on the first call; it opens nothing then.
    static E1Ctl* instance();

    // A service of its own (tests); instance() is the server's.
    E1Ctl();
    ~E1Ctl() override;

    // Status now, the status chain (re)armed, every trunk master again, the CAS device.
    void OnConnect() override;
    // Nothing: the status chain goes on, the CAS marks stay.
    void OnDisconnect() override;
    // Takes trunkCfg and the ioctls that reach it (those without a slot); both are answered
    // with success whatever the driver says.
    bool OnCommand(LGCP::Command::ConstRef command) override;

    void SetTimer();
    // One trunkStatus signal per trunk whose status reads.
    void SendStatus();
    // Trunks outside 0..3 do not exist: nothing changes and nothing is pushed.
    void SetMode(LGCP::TrunkCfg::ConstRef cfg);
    void UpdateTclk();
    // Opens "/dev/maintenance" when needed; true when open.
    bool IsOpen();
    // Opens "/dev/e1-cas" when needed and watches it; true when open.
    bool CheckOpenCas();
    void HandleCas(LGCP::IoctlParams::ConstRef params);

    std::uint32_t TclkMask() const { return tclkMask; }
    bool CasOpen(int trunk) const { return trunk >= 0 && trunk < trunks && casOpen[trunk] != 0; }

    void PutHeader(std::ostream& os) const;

private:
    struct cas_channel {
        std::int32_t path = 0;
        std::int32_t timeslot = 0;
        std::uint8_t rx = 0;
        std::uint8_t tx = 0;
    };

    void OnCheckStatus(Timer*);
    void HandleCasOpen(cas_channel const& channel, int bits);
    void HandleCasClose(cas_channel const& channel);
    void HandleCasGet(cas_channel const& channel);
    // The channel command: tx sent when opening, `close` 1 closes. The request's result.
    int ChannelCommand(cas_channel const& channel, int close);
    // The bit read; `channel` gets the driver's rx and tx. The request's result.
    int ReadBits(cas_channel& channel);
    void OnUpdateCas(int fd, short revents);
    // The CAS device stopped delivering whole records: dropped, opened again by the next check.
    void DropCas();
    // The trunks marked open, opened again on a fresh descriptor of the CAS device.
    void ReopenTrunks();
    void SendCASSignal(int path, int timeslot, int rx, int tx);
    void SendCASTrunkStatus(int path, int result);

    int fd = -1;
    Timer statusTimer;
    Fd casFd;
    Event casEvent;
    int casOpen[trunks] = {0, 0, 0, 0};
    std::uint32_t tclkMask = 0;
};

#endif
