#ifndef SLOTS_DSP_MODEM_H
#define SLOTS_DSP_MODEM_H
// The modem slot on a DSP modem of the modem driver ("/dev/mctl", board/mctl.h). Its first
// stream request starts it once: it allocates a modem, reads the modem's TDM timeslot, applies
// the controller's digital data modes and DSP modem parameters, reports both streams active and
// then, by the creation parameters, answers or originates a data call with pppd on
// "/dev/mdm<N>", runs the controller's fax program, orders a fax call from the driver, or runs
// the fax receiver. A fax program's exit code is the number of pages, reported as accounting.
//
// The server keeps its descriptor of the modem control device (and with it the modem) from a
// successful start until the slot's child program has ended or the slot is destroyed.

#include "slots/modem.h"

#include "runtime/fd.h"

#include <string>
#include <vector>

class DspModemSlot : public ModemSlot {
public:
    // The fax program of a transfer when the controller names none, and the fax receiver.
    static constexpr char const* faxTransferProgram = "/usr/local/sbin/fax";
    static constexpr char const* faxReceiverProgram = "/usr/local/bin/fax";
    // strftime() form of the receiver's image file.
    static constexpr char const* faxImageForm = "/var/fax-%H-%M-%S.g3";
    // The exit code of a fax child whose program could not be executed.
    static constexpr int execFailedStatus = 127;

    explicit DspModemSlot(TERM::ModemParams const& params);
    ~DspModemSlot() override;

    char const* GetName() const override;
    int modem_id() const override;
    void unbind() override;

    // The start; nothing once a modem is allocated.
    void InitModem();
    void startModem() override { InitModem(); }
    void RunFaxReceiver();
    void on_fax_terminate(int status);

    // The fax transfer's argument vector for modem `modem`, without the terminating null.
    std::vector<std::string> faxTransferArguments(int modem) const;
    // The digital data mode bits of `ddm`.
    static std::int32_t ddmBits(TERM::ModemParams const& params);

    // For the tests.
    bool holdsModem() const { return mModemFd.is_valid(); }

private:
    void RunFaxTransfer();
    // Runs a fax program on the modem, whose end on_fax_terminate() takes; `what` names it in
    // the log line of its start.
    void RunFax(std::vector<std::string> const& argv, unsigned pauseSeconds, char const* banner, char const* what);
    // A failed start step: logs `what` with the errno and reports `abort` with it.
    void abortStart(char const* what);

    Fd mModemFd;
    int mModemId = -1;
};

#endif
