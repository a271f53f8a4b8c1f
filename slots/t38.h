#ifndef SLOTS_T38_H
#define SLOTS_T38_H
// T.38 slots: fax relay of one call, done by the t38 daemon ("/usr/local/sbin/t38"), one process
// a call. The factory allocates a transparent channel of the multichannel controller, starts the
// daemon with the channel as its standard input and the remote host and the controller's
// arguments on its command line, and the slot stands for the running daemon: its TDM switch
// channel is the channel's, which connects switch; the server itself never reads or writes the
// channel. Destroying the slot sends SIGTERM to the daemon; a daemon that ends on its own is
// reported as an abort with its raw wait status.
//
// The factory also reports how many T.38 instances the daemon can run, from the first line of
// "t38 --num-of-instances". That count is taken in the background and never waited for: a report
// carries the latest one. A count is started at start-up (StartCounting), whenever a T.38 slot
// comes or goes or its daemon ends (one more follows a count under way), and by a report when
// none is under way. A count program that has not answered and ended within countLimitMs is
// killed; without an answer the count is 0.

#include "server/slot.h"
#include "server/slot_factory.h"

#include "runtime/child_wait.h"
#include "runtime/event.h"
#include "runtime/timer.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class T38SoftSlot : public Slot {
public:
    // The daemon `pid` is running on the channel `timeslot`; its end reaches OnT38Terminate.
    T38SoftSlot(int pid, int timeslot);
    ~T38SoftSlot() override;

    void IAfterCreate() override;
    bool IBeforeDestroy() override;
    bool IOnOutputStream() override;
    bool IOnInputStream() override;
    int IGetTransmitChannel() override;
    int IGetReceiveChannel() override;
    char const* GetName() const override;

    // The daemon ended, `status` being the raw wait status.
    void OnT38Terminate(int status);

    // "<slot>: ", the start of the slot's log lines.
    void PutHeader(std::ostream& os) const;

    // -1 once the daemon has ended.
    int pid() const { return mPid; }

private:
    std::int32_t mPid;
    std::int32_t mTimeslot;
    ChildWait mWait;
};

class T38SoftFactory : public SlotFactory {
public:
    // The daemon's command line has at most this many entries, the closing null included.
    static constexpr std::size_t maxArgv = 32;
    // The remote text "<dhost address>/<dhost port>/<shost port>" has at most this many
    // characters.
    static constexpr std::size_t maxRemote = 63;
    // The longest the loop waits for the instance count.
    static constexpr int countLimitMs = 1000;

    // The program's factory, built (and linked into the chain) on the first call.
    static T38SoftFactory* instance();

    char const* GetName() const override;
    // A T.38 slot with its daemon running for a `t38soft` create; null for any other create and
    // when any step fails.
    Slot* INewSlot(LGCP::CreateParams::ConstRef params) override;
    ~T38SoftFactory() override;

    // `t38-instances`: the latest count; a new one is started when none is under way.
    void Query(LGCP::Resources& resources) override;
    // The latest count of what the daemon's "--num-of-instances" says; 0 when it was missing,
    // silent or too slow, and before the first count has ended.
    int QueryNumOfInstances() const { return mInstances; }
    // Starts a count, or has one more follow the count under way: what is counted may have
    // changed since that one started.
    void Recount();
    // Starts the first count; from start-up, once child exits can be waited for.
    void StartCounting() { Recount(); }
    bool counting() const { return mCountPid > 0; }

    // The daemon's command line for a create, without the closing null: the program,
    // "--child", "--remote", the remote text, then as many of `args` as fit. False when the
    // remote text is longer than maxRemote; `remote` then holds its length.
    static bool Arguments(LGCP::view::T38Soft::ConstRef params, std::vector<std::string>& argv,
                          std::size_t& remote);

    // "t38soft: ", the start of the factory's log lines.
    void PutHeader(std::ostream& os) const;

    // The daemon's path; tests run a program of their own.
    static std::string program;

private:
    T38SoftFactory();

    // A count starts now; false when it could not (the count is then 0).
    bool StartCount();
    void OnCountOutput(int fd, short revents);
    void OnCountExit(int status);
    void OnCountLimit(Timer*);
    // Ends the count under way when its line is in and its program has ended (or was stopped).
    void FinishCount();

    int mInstances = 0;
    // The count under way: its program, its output so far and where it stands.
    int mCountPid = -1;
    Event mCountOutput;
    ChildWait mCountWait;
    Timer mCountLimit;
    std::string mCountLine;
    bool mLineIn = false;
    bool mCountEnded = false;
    bool mRecount = false;
};

#endif
