#ifndef SIGNALLING_LAPD_NT_H
#define SIGNALLING_LAPD_NT_H

// ISDN::LAPD_NT: the network side of the Q.921 data link on the D channel of one basic-rate
// port, shared by up to eight terminals. It hands out TEI values 64..126, checks every minute
// that each assigned TEI still answers, and runs one compact multiple-frame link per terminal
// (ISDN::LAPD_NT_user). Layer 3 is passed through: a SETUP coming down is broadcast in a UI
// frame, every other message goes to the terminal whose call it belongs to. Call references
// are unique only per terminal, so a call a terminal sets up may reach the controller under
// another value, and only that value is rewritten on the way up and back down.
//
// A data-link release (DISC, DM, FRMR, no answer) keeps the terminal's TEI; only a TEI removal
// (an unanswered check, a duplicate, the link's deactivation) frees it.
//
// It is a protocol layer: frames come up into `receive` and go down through `transmit`,
// messages come down into `message` and go up through `on_message`. The stack's owner connects
// `transmit` and `receive` to the HDLC channel, one frame per HDLC frame. Queued messages count
// against the link engines' shared packet budget; a message it refuses is counted and logged.

#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/timer.h"
#include "signalling/lapd_nt_calls.h"
#include "signalling/packet_budget.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace ACP {
class IsdnLinkInfo;
}

namespace ISDN {

class LAPD_NT;

// One terminal's link entity; used only by its LAPD_NT.
class LAPD_NT_user {
public:
    static constexpr unsigned kIdleMs = 10000;   // supervision while idle
    static constexpr unsigned kAnswerMs = 1000;  // waiting for an answer (T200)
    // A TEI check is asked once more after T201 without an answer, and the TEI is taken as free
    // after a second T201: the whole answer window.
    static constexpr unsigned kT201Ms = 1000;
    static constexpr unsigned kCheckAnswerMs = 2 * kT201Ms;
    static constexpr unsigned N200 = 3;
    static constexpr unsigned k = 7;             // send window: outstanding I frames
    static constexpr unsigned kBusyHold = 128;   // messages held while the terminal is busy
    static constexpr int kNone = -1;             // call reference or Ri not yet known

    // released_state: the TEI is the terminal's, its data link is down (Q.921 "TEI assigned").
    enum State : std::uint32_t { unassigned_state = 0, assigned_state = 1, wait_answer_state = 2, released_state = 3 };

    LAPD_NT_user();
    ~LAPD_NT_user();
    LAPD_NT_user(LAPD_NT_user const&) = delete;
    LAPD_NT_user& operator=(LAPD_NT_user const&) = delete;

    void set_lapd(LAPD_NT* link) { link_ = link; }
    void set_log(unsigned level) { log_ = level; }
    void set_Tei(unsigned char tei) { tei_ = tei & 0x7F; }
    unsigned char get_Tei() const { return tei_; }
    bool is_assigned() const { return state_ != unassigned_state; }
    bool is_check() const { return check_; }

    // A new assignment, or the answer to a running TEI check.
    void assign();
    void unassign();
    // Starts this entity's part of a TEI check.
    void checking();
    // One frame from octet 3 on, with the C/R bit of octet 1.
    void receive(Packet& frame, bool cr);
    // A layer-3 message for this terminal (the link has routed it); false when the entity has
    // no terminal. A released data link is set up again first.
    bool message(Packet& msg);

    // The response's Ri for the duplicate test; kNone until a response is taken.
    int Ri() const { return ri_; }
    void set_Ri(unsigned short ri) { ri_ = ri; }

    // What tests and the link read.
    std::uint32_t state() const { return state_; }
    unsigned VR() const { return vr_; }
    unsigned VA() const { return va_; }
    unsigned VS() const { return vs_; }
    bool busy() const { return busy_; }
    // The call reference value (flag removed) of the last message this terminal sent.
    int call_reference() const { return cref_; }
    unsigned retry_count() const { return retry_; }
    unsigned held() const { return busy_queue_.count(); }
    unsigned outstanding() const { return retr_queue_.count(); }
    std::uint32_t refused() const { return busy_queue_.refused() + retr_queue_.refused(); }
    std::uint32_t discarded() const { return discarded_; }

    void PutHeader(std::ostream& os) const;

private:
    void on_I(Packet& info, unsigned char ns, unsigned char nr, bool p);
    void on_RR(unsigned char nr, bool pf, bool cr);
    void on_RNR(unsigned char nr, bool pf, bool cr);
    void on_REJ(unsigned char nr, bool pf, bool cr);
    void on_SABME(bool p);
    void on_DM(bool f);
    void on_DISC(bool p);
    void on_FRMR(bool f);
    void on_XID();

    void tx_U(unsigned char control, bool pf, bool cr);
    void tx_S(unsigned char control, bool pf, bool cr);
    // Sends the stored message as I frame N(S) = ns with N(R) = nr and P = 1.
    void tx_I(Packet& msg, unsigned char nr, unsigned char ns);

    void on_timer();
    void on_check_timeout();
    // Sequence variables, busy, reject and the tries back to a fresh link.
    void clear_link();
    // The network sets the data link up: SABME with P = 1, every sequence variable 0 (the UA
    // is not awaited).
    void establish();
    // Q.921's re-establishment: frames in flight go, with the whole queue behind them;
    // without any, the held messages go after the SABME.
    void reestablish();
    // The data link is down; the TEI stays.
    void release();
    void retransmit();
    // Takes the frames acknowledged by nr off the queue; false on an N(R) error.
    bool ack_queue(unsigned char nr);
    void set_busy();
    void set_unbusy();
    // Frames of the old link from a terminal whose link was released.
    void on_old_link_frame();
    // Sends held messages while the window has room and the terminal is not busy; the
    // number sent. Frames sent start the wait for their answer.
    unsigned send_pending();
    // State 2 with the 1000 ms timer, unless that wait is already running.
    void await_answer();
    // The state and timer after an acknowledgement that advanced V(A) from va_before; answered
    // when the frame was a response with F = 1 (the terminal is there: the tries start again).
    void after_ack(unsigned char va_before, bool answered);
    // ack_queue, then after_ack; on an N(R) error nr_error instead, and false.
    bool acknowledge(unsigned char nr, bool answered = false);
    void nr_error();
    void discard_queues();
    bool log_on() const { return log_ >= 2; }
    // Logs a refused message once per refusal episode.
    void refused_message(Admission const& a);

    bool check_ = false;
    LAPD_NT* link_ = nullptr;
    unsigned char vr_ = 0;
    unsigned char va_ = 0;
    unsigned char vs_ = 0;
    unsigned char tei_ = 0;
    std::uint32_t state_ = unassigned_state;
    Timer timer_;
    Timer check_timer_;
    unsigned retry_ = 0;
    int cref_ = kNone;
    bool busy_ = false;
    // An out-of-sequence I frame was answered with REJ; no further REJ until it is mended.
    bool reject_ = false;
    // The wait for the frames from V(A) on has run out at least once.
    bool recovery_ = false;
    // The TEI check has been asked a second time.
    bool check_repeated_ = false;
    unsigned log_ = 0;
    PacketQueue<135> busy_queue_{kBusyHold};
    // The layer-3 messages of the I frames sent and not acknowledged, N(S) from V(A) upwards.
    PacketQueue<k> retr_queue_;
    int ri_ = kNone;
    std::uint32_t discarded_ = 0;
};

class LAPD_NT : public Protocol {
public:
    static constexpr unsigned kTerminals = 8;
    static constexpr unsigned kCheckPeriodMs = 60000;

    LAPD_NT();
    ~LAPD_NT() override;
    LAPD_NT(LAPD_NT const&) = delete;
    LAPD_NT& operator=(LAPD_NT const&) = delete;

    void set_log(unsigned level);
    unsigned log_level() const { return log_; }
    void PutHeader(std::ostream& os) const;

    // Protocol.
    Protocol_name const& name() const override { return name_; }
    void local_prepare_head(Packet& p) override;
    void local_prepare_tail(Packet& p) override;
    void local_activate() override;
    void local_deactivate() override;
    void message(Packet& p) override;
    void receive(Packet& p) override;

    // The entities' way up and down.
    void send_to_layer3(Packet& p);
    void send_to_layer1(Packet& p);
    // A layer-3 message from a terminal: its call reference as the controller knows it, then up.
    void up_from(LAPD_NT_user const& u, Packet& p);
    // Forgets the calls of the entity's terminal (its TEI is gone or goes to another).
    void forget_calls(LAPD_NT_user const& u);

    // TEI management.
    void tx_identity(unsigned short Ri, int Ai, unsigned char type);
    void check_all_Tei();
    void on_tei_procedure(Packet& p);
    LAPD_NT_user* find_Tei(unsigned char tei);
    LAPD_NT_user* find_free_Tei(unsigned char tei);
    // Two identity removes for the TEI. An automatically assigned value (64..126) is held back:
    // its later frames are answered the same way until it is assigned again or the link is
    // activated again. A fixed value is not: its terminal cannot ask for another.
    void remove_Tei(unsigned char tei);
    bool is_removed(unsigned char tei) const;

    LAPD_NT_user& terminal(unsigned i) { return users_[i]; }
    LAPD_NT_user const& terminal(unsigned i) const { return users_[i]; }
    bool check_running() const { return check_timer_.is_running(); }
    // Between local_activate and local_deactivate.
    bool started() const { return started_; }
    // Messages from above that the link itself dropped (no terminal for them, a form it does not
    // route, no packet buffer); the entities count their own refusals.
    std::uint32_t dropped() const { return dropped_; }
    // Messages from above the link dropped or a terminal refused.
    std::uint32_t refused() const;

    // The link's figures in the form of a Q.921 link's report, where the network side has them:
    // messages down and up, refusals, the held and unacknowledged messages of all terminals, and
    // the state (multiple frame established while started, else TEI assigned). True when it
    // differs from the last report returned as changed.
    bool GetInfo(ACP::IsdnLinkInfo& info) const;

private:
    void on_check_timer() { check_all_Tei(); }
    void on_check_response(unsigned short ri, unsigned char ai);
    bool log_on() const { return log_ != 0; }
    unsigned index_of(LAPD_NT_user const& u) const { return static_cast<unsigned>(&u - users_); }
    // Writes the call reference value into octet 3 of a message, keeping the flag.
    bool rewrite_call_reference(Packet& p, unsigned value);
    void drop_message() { ++dropped_; }

    Timer check_timer_;
    LAPD_NT_user users_[kTerminals];
    unsigned log_ = 0;
    // Automatic TEI values told to go (bit per value 0..126).
    std::uint64_t removed_[2] = {0, 0};
    CallReferenceMap calls_;
    bool started_ = false;
    std::uint32_t dropped_ = 0;
    std::uint32_t tx_ = 0; // messages from above
    std::uint32_t rx_ = 0; // messages passed up
    mutable std::unique_ptr<ACP::IsdnLinkInfo> last_report_;
    Protocol_name_str name_{"ISDN::LAPD_NT"};
};

} // namespace ISDN

#endif
