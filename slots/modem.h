#ifndef SLOTS_MODEM_H
#define SLOTS_MODEM_H
// Modem slots: one dial-up data call (PPP) or one fax call each. Two kinds share the base
// ModemSlot, which starts and supervises the call's child program (pppd or a fax program) and
// answers the login-request relay:
// - DspModemSlot (dsp_modem.h): a DSP modem of the modem driver ("/dev/mctl", "/dev/mdm%d");
// - HdlcModemSlot: a generic-HDLC network interface "hdlc%d" switched to synchronous PPP.
// A modem slot claims nothing when it is created; its modem starts at the first stream request
// of the connect rules.
//
// ModemFactory counts both kinds of modem, chooses the kind of each new slot, keeps the live
// modem slots and owns the listener of the login-request relay (login_relay.h), through which
// an outside login program hands each dial-in user's authentication and the call's accounting
// to the controller and receives the controller's answer.

#include "server/slot.h"
#include "server/slot_factory.h"

#include "runtime/child_wait.h"
#include "runtime/event.h"
#include "runtime/fd.h"
#include "runtime/timer.h"

#include <sys/socket.h>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>

class AuthClient;
class DspModemSlot;
class HdlcModemSlot;
class ModemSlot;
// Records of the login-request relay (login_relay.h).
struct attr;
struct voauth;
struct voacct;

class ModemFactory : public SlotFactory {
public:
    // The program's factory, built (and linked into the chain) on the first call.
    static ModemFactory* instance();
    ~ModemFactory() override;

    // A new modem slot for a `modem` create (a digital modem when digital data modes are asked
    // for and an interface is free, a DSP modem otherwise); null for any other create.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    // Rescans, then reports `modem` and `digital-modems`.
    void Query(LGCP::Resources& resources) override;
    char const* GetName() const override;

    // A slot's release: it leaves the lists; a digital modem's interface becomes free again.
    void ReleaseModemSlot(DspModemSlot* slot);
    void ReleaseModemSlot(HdlcModemSlot* slot);
    // The first live modem slot whose relay session id is `id`, or null.
    ModemSlot* FindModemByDsp(int id) const;

    // "modem[<count>,<live slots>]: ", the start of the factory's log lines.
    void PutHeader(std::ostream& os) const;

    // ---- the login-request relay (login_relay.cpp)

    // Opens the relay's listener; once, from the constructor. An address that cannot be bound
    // (another server holds the port) is tried again every Control::Listening::rebindDelay ms.
    void Init();
    void OnSocketEvent(int fd, short revents);
    // Forgets and deletes a closed relay connection.
    void OnAuthSocketDisconnect(AuthClient* client);
    // Sends a record to the connection that last delivered a record of its session.
    void SendAuth(attr* record);
    // Routes a received record to the modem slot of its session.
    void OnAuth(attr* record);

    // ---- for the tests
    unsigned modemCount() const { return mModemCount; }
    std::list<std::string> const& freeHdlcDevices() const { return mFreeHdlcDevices; }
    std::list<ModemSlot*> const& modems() const { return mModems; }
    std::list<DspModemSlot*> const& dspModems() const { return mDspModems; }
    std::list<HdlcModemSlot*> const& hdlcModems() const { return mHdlcModems; }
    std::list<AuthClient*> const& authClients() const { return mAuthClients; }
    bool isListening() const { return mAuthEvent.IsActive(); }
    // True while the listener is left unpolled after an accept that found no room.
    bool acceptPaused() const { return mAcceptPause.is_running(); }
    // How the relay accepts a connection (accept4's form); tests put failures of their own
    // here. Null restores the system's accept4().
    using AcceptFunction = int (*)(int fd, sockaddr* address, socklen_t* size, int flags);
    static void setAcceptFunction(AcceptFunction accept);

protected:
    // Rescans, opens the relay's listener and watches it. The program uses instance().
    ModemFactory();

private:
    friend class ModemSlot;

    // The rescan: the DSP modem count, then the free digital-modem interfaces.
    void IQuery();
    void update_modemDevices();
    void update_hdlcDevices();
    // One attempt to open the relay's listener; false when the address could not be bound
    // (said on the first attempt only, and the bind that ends the wait is said too).
    bool OpenRelay(bool first);
    void OnRebind(Timer*);
    void OnAcceptPauseEnd(Timer*);

    std::list<DspModemSlot*> mDspModems;
    std::list<HdlcModemSlot*> mHdlcModems;
    std::list<ModemSlot*> mModems;
    std::uint32_t mModemCount = 0;
    Fd mAuthFd;
    Event mAuthEvent;
    std::list<AuthClient*> mAuthClients;
    std::list<std::string> mFreeHdlcDevices;
    Timer mRebindTimer;
    Timer mAcceptPause;
};

class ModemSlot : public Slot {
public:
    // The program every session runs when the controller names none, and its folders: a
    // controller-supplied program must lie inside one of them.
    static constexpr char const* pppdProgram = "/usr/local/sbin/pppd";
    static constexpr char const* programFolders[] = {"/usr/local/sbin/", "/usr/local/bin/"};
    // pppd's options files.
    static constexpr char const* answerOptions = "/usr/local/etc/ppp/aoptions";
    static constexpr char const* originateOptions = "/usr/local/etc/ppp/coptions";
    static constexpr char const* digitalOptions = "/usr/local/etc/ppp/ioptions";
    // A child's argument vector holds at most this many entries, the terminating null included.
    static constexpr std::size_t maxArguments = 64;
    // How long a hung-up child may take before it is killed.
    static constexpr unsigned terminateTimeoutMs = 5000;

    explicit ModemSlot(TERM::ModemParams const& params);
    ~ModemSlot() override;

    bool IBeforeDestroy() override;
    // The first stream request of either direction starts the modem; both streams run on the
    // modem's timeslot (-1 until it has one).
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    // The controller's answer to a login request (login_relay.cpp).
    bool IActivate(TERM::TermActivateParams::ConstRef params) override;
    char const* GetName() const override;
    // The slot's relay session id.
    virtual int modem_id() const = 0;
    // Hands the slot back to its factory.
    virtual void unbind() = 0;
    // Starts the modem and the call; nothing once it runs.
    virtual void startModem() = 0;

    // Starts pppd on the device with the options file; nothing when a child runs.
    void pppd_exec(char const* device, char const* options);
    // Kills the recorded child at once.
    void pppd_kill();
    bool pppd_executing() const { return mPid != -1; }
    bool EqAuthId(int id) const { return modem_id() == id; }

    void on_terminate(int status);
    void on_terminate_timeout(Timer* timer);

    ModemFactory* GetSlotFactory();

    // ---- the login-request relay (login_relay.cpp)
    void OnAuth(attr* record);
    void OnAuthRequest(voauth const* record);
    void OnAcctInformation(voacct const* record);

    // The slot prefix and ": ", the start of the slot's log lines.
    void PutHeader(std::ostream& os) const;

    // pppd's argument vector for this slot, without the terminating null.
    std::vector<std::string> pppdArguments(char const* device, char const* options) const;
    // True when a controller-supplied program may run: an absolute path inside one of the
    // program folders, naming something below it, with no ".." component.
    static bool IsAllowedProgram(std::string const& path);
    // The index of the first of the controller's own pppd arguments that is not let through, or
    // args.size() when all are. Let through are the ordinary link, authentication, IP and
    // compression options with their values, a modem device, a line speed and an address pair:
    // nothing that makes pppd run a command or script, load a plugin, or read or write a file
    // of the controller's choosing (an options file among them).
    static std::size_t RefusedPppdArgument(std::vector<std::string> const& args);

    // For the tests.
    int pid() const { return mPid; }
    TERM::ModemParams const& params() const { return mParams; }

protected:
    friend class ModemFactory;

    // What a child does between fork and exec, and how it ends when the exec fails.
    struct ChildStart {
        bool pause = false;             // sleep() first; 0 seconds only yields
        unsigned pauseSeconds = 0;
        char const* banner = nullptr;   // written to standard output before the exec
        char const* failText = nullptr; // written to standard output when the exec fails
        int failStatus = 2;             // the child's exit code then
    };

    // False, with a log line and an abort report, when the controller named a program that may
    // not run; the session then does not start.
    bool CheckExecfile();
    // The same for pppd arguments of the controller's own that are not let through.
    bool CheckPppdArguments();
    // Forks and execs `argv[0]` with `argv`; in the server records the pid and attaches mWait
    // (bound as the caller left it). The pid, or -1 when the fork failed (logged, abort
    // reported).
    int StartChild(std::vector<std::string> const& argv, ChildStart const& how);
    // When the slot's release waits for its child: hands the slot back to its factory and
    // finishes the release, after which the slot may be gone. Otherwise false, and nothing.
    bool finishRelease();

    TERM::ModemParams mParams;
    // The modem's timeslot, -1 until it has one.
    int mTimeslot = -1;
    int mPid = -1;
    ChildWait mWait;
    Timer mTerminateTimer;
    // The factory whose lists hold the slot; null once the factory is gone.
    ModemFactory* mFactory = nullptr;
};

class HdlcModemSlot : public ModemSlot {
public:
    HdlcModemSlot(TERM::ModemParams const& params, std::string const& deviceName);
    // Kills pppd and switches the interface down and back to raw HDLC.
    ~HdlcModemSlot() override;

    char const* GetName() const override;
    int modem_id() const override;
    void unbind() override;

    // Switches the interface to synchronous PPP and starts pppd on it; nothing while pppd runs.
    void initModem();
    void startModem() override { initModem(); }
    std::string const& deviceName() const { return mDeviceName; }

private:
    std::string mDeviceName;
};

#endif
