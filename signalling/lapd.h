#ifndef SIGNALLING_LAPD_H
#define SIGNALLING_LAPD_H

// ISDN::LAPD: the Q.921 data-link entity of one D channel (one SAPI, one TEI, modulo-128
// sequence numbers, a window of 7), either side of a PRI link or the user side of a BRI port
// with automatic TEI. It is the bottom layer of a signalling slot's protocol stack: layer-3
// messages come down through `message`, frames from the channel through `receive`, and the
// payloads of I and UI frames go up untouched through `on_message`. Frames go out through the
// bound GenericHDLC. All timers run on the loop's clock; nothing here throws out of the loop.
//
// The engine is split by concern: lapd.cpp holds the frame formats, the states, the timers
// and link establishment and release; lapd_transfer.cpp the I-frame transfer (queues,
// acknowledgement, retransmission, timer recovery, flow status, report); lapd_tei.cpp the
// user-side TEI management of a BRI port.

#include "hardware/hdlc.h"
#include "runtime/cyclic.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/timer.h"
#include "signalling/packet_budget.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace ACP {
class IsdnLinkInfo;
}

namespace ISDN {

struct Side {
    enum type { user = 0, network = 1 };
};
// "user" or "network".
std::ostream& operator<<(std::ostream& os, Side::type side);

using SeqNo = Cyclic<unsigned int, 127u>;

// The text of a link state; "(unknown)" outside 0..7.
char const* statetext(unsigned char state);

// Everything a status report copies of a link: state, addresses, flags and sequence variables.
struct LAPDFullState {
    std::uint32_t state = 3;
    std::uint32_t tei = 0;
    std::uint32_t sapi = 0;
    std::uint32_t peer_tei = 0;
    std::uint32_t peer_sapi = 0;
    std::uint32_t RC = 0;
    bool peer_busy = false;
    bool own_busy = false;
    bool reject_exception = false;
    bool l3_initiated = false;
    bool establishable = true;
    bool queued_up = false;
    bool retransmission_rq = false;
    bool acknowledge_rq = false;
    bool T200_running = false;
    bool T202_running = false;
    bool T203_running = false;
    SeqNo VS;
    SeqNo VA;
    SeqNo VR;

    // The state dump: a line end, then one "   - " line per group, the last without a line end.
    void out(std::ostream& os) const;
};
std::ostream& operator<<(std::ostream& os, LAPDFullState const& s);

class LAPD : public Protocol, private LAPDFullState, public HDLC::Notify {
public:
    // The states, numbered as the link report numbers them.
    enum State : unsigned char {
        TEI_UNASSIGNED = 0,
        ASSIGN_AWAITING_TEI = 1,
        ESTABLISH_AWAITING_TEI = 2,
        TEI_ASSIGNED = 3,
        AWAITING_ESTABLISHMENT = 4,
        AWAITING_RELEASE = 5,
        MULTIPLE_FRAME_ESTABLISHED = 6,
        TIMER_RECOVERY = 7,
    };

    // Q.921 system parameters.
    static constexpr unsigned T200_ms = 1000;  // acknowledgement / retransmission
    static constexpr unsigned T202_ms = 2000;  // between TEI identity requests
    static constexpr unsigned T203_ms = 10000; // longest time without frames exchanged
    static constexpr unsigned N200 = 3;        // retransmissions of a frame or a poll
    static constexpr unsigned N202 = 3;        // repeated TEI identity requests
    static constexpr unsigned k = 7;           // window: outstanding I frames
    // The out queue takes a DL-DATA request while it holds at most this many minus one.
    static constexpr unsigned out_admit = 128;
    // Flow status: congested above the first, normal again at or below the second.
    static constexpr unsigned congestion_on = 88;
    static constexpr unsigned congestion_off = 64;

    // Frame codes: S frames by their number, U frames by octet 3 without P/F.
    enum Code : int {
        RR = 0,
        RNR = 1,
        REJ = 2,
        UI = 0x03,
        DM = 0x0F,
        DISC = 0x43,
        UA = 0x63,
        SABME = 0x6F,
        FRMR = 0x87,
        XID = 0xAF,
    };

    struct FlowStatus {
        enum Type { normal = 0, congested = 1 };
    };

    // The link's flow-status listener.
    class Notify {
    public:
        virtual ~Notify() = default;
        virtual void OnLAPD_FlowStatusChange(LAPD* link) = 0;
    };

    struct Stats {
        std::uint32_t T200 = 0;          // T200 expiries
        std::uint32_t T202 = 0;          // T202 expiries
        std::uint32_t T203 = 0;          // T203 expiries
        std::uint32_t errors = 0;        // invalid frames received (too short) and dropped
        std::uint32_t retrains = 0;      // frames moved back for retransmission
        std::uint32_t out_overflows = 0; // DL-DATA requests refused (queue full, budget, too long)
        std::uint32_t ack_overflows = 0; // sent I frames that found the ack queue full
        std::uint32_t tx = 0;            // DL-DATA requests, empty ones included
        std::uint32_t rx = 0;            // in-sequence I frames passed up
        std::uint32_t empty = 0;         // DL-DATA requests without data
        std::uint32_t rejected = 0;      // I frames received out of sequence
        std::uint32_t bad_confirm = 0;   // N(R) errors

        void out(std::ostream& os) const;
    };

    // An error status: its text and the state record as it was when the status was made.
    class Status : public Protocol_status_error {
    public:
        Status(Protocol_info const* origin, std::string const& text, LAPDFullState const& s)
            : Protocol_status_error(origin, text), state(s) {}
        std::ostream& out(std::ostream& os) const override;

        LAPDFullState const state;
    };

    LAPD(Side::type side, unsigned log);
    ~LAPD() override;
    LAPD(LAPD const&) = delete;
    LAPD& operator=(LAPD const&) = delete;

    // Set-up, before the link joins its stack; each only stores its value.
    void hdlc(GenericHDLC* channel) { channel_ = channel; }
    void set_side(Side::type side) { side_ = side; }
    void set_linkno(unsigned n) { linkno_ = n; }
    void set_log(unsigned level) { log_ = level; }
    void BindNotify(Notify* listener) { listener_ = listener; }
    void change_to_bri() { bri_ = true; }

    FlowStatus::Type GetFlowStatus() const { return flow_; }
    // Fills the report; true when it differs from the last one returned as changed.
    bool GetInfo(ACP::IsdnLinkInfo& info) const;

    char const* state_text() const { return statetext(static_cast<unsigned char>(state)); }
    Protocol::Status status() const;
    void show_stat() const;

    // What tests and reports read.
    unsigned char current_state() const { return static_cast<unsigned char>(state); }
    LAPDFullState const& full_state() const { return *this; }
    Stats const& statistics() const { return stats_; }
    unsigned out_queue_count() const { return out_queue.count(); }
    unsigned ack_queue_count() const { return ack_queue.count(); }
    std::uint16_t Ri() const { return ri_; }

    // Protocol.
    Protocol_name const& name() const override { return name_; }
    void local_prepare_head(Packet& p) override;
    void local_prepare_tail(Packet& p) override;
    void local_activate() override;   // DL-ESTABLISH request
    void local_deactivate() override; // DL-RELEASE request
    void message(Packet& p) override; // DL-DATA request
    void receive(Packet& p) override; // one frame from the channel

    // "LAPD[<link>] (<state text>): ".
    virtual void PutHeader(std::ostream& os) const;

    // HDLC::Notify.
    void on_hdlc_receive(Packet& frame) override;
    void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
    void on_hdlc_ready() override;

    // TEI management (MDL primitives).
    virtual void mdl_assign(unsigned char tei);
    virtual void on_mdl_assign();
    virtual void mdl_remove();

    // MDL-ERROR indication: the code's text as a status to the stack.
    virtual void on_error(unsigned code);
    void on_error(char const* text);
    static char const* error_text(unsigned code);

protected:
    // ---- frames out
    bool tx_cmd_resp(int code, bool pf, bool command);
    bool tx_cmd(int code, bool pf) { return tx_cmd_resp(code, pf, true); }
    bool tx_response(int code, bool pf) { return tx_cmd_resp(code, pf, false); }
    bool tx_iframe(Packet& info, bool p);
    void tx_identity(unsigned short ri, int ai, unsigned char type);
    bool xmit(Packet& frame);
    // Builds a frame with build(frame) and sends it; false where the pool had no buffer for it
    // (said once an episode) or the channel did not take it.
    template <class Build>
    bool build_and_xmit(Build&& build)
    {
        Packet frame;
        if (!with_pool_buffer([&] { build(frame); })) {
            no_pool_buffer();
            return false;
        }
        return xmit(frame);
    }
    void no_pool_buffer();
    // C/R bit of a frame this link sends.
    bool cr_bit(bool command) const { return command == (side_ == Side::network); }

    // ---- frames in (lapd.cpp: establishment and release)
    void on_SABME(bool command, bool pf);
    void on_DISC(bool command, bool pf);
    void on_UA(bool command, bool pf);
    void on_DM(bool command, bool pf);
    void on_FRMR(bool command, bool pf);
    // lapd_transfer.cpp
    void on_ICOM(Packet& info, bool p, SeqNo ns, SeqNo nr);
    void on_RR(bool command, bool pf, SeqNo nr);
    void on_RNR(bool command, bool pf, SeqNo nr);
    void on_REJ(bool command, bool pf, SeqNo nr);
    // lapd_tei.cpp
    void on_UI(Packet& info);
    void on_identity_remove(unsigned ai);

    // ---- procedures
    void change_state(unsigned char s);
    void discard_queue();
    void clear_exception();
    void establish_dl();
    void reset_sequence();
    void resume_queue();
    Protocol::Status error_status(char const* text) const;

    // ---- timers
    // T200, T202 and T203 are timers 0, 1 and 2 of the link's one Timer.
    bool& timer_flag(unsigned which);
    void complain_of_others(unsigned which, char const* doing);
    void start_timer(unsigned which, unsigned ms, void (LAPD::*expired)(Timer*));
    void stop_timer(unsigned which);
    void start_T200();
    void start_T202();
    void start_T203();
    void stop_T200();
    void stop_T202();
    void stop_T203();
    void on_T200(Timer*);
    void on_T202(Timer*);
    void on_T203(Timer*);
    void on_T200A();
    void on_T202A();
    void on_T203A();

    // ---- I-frame transfer
    void local_events();
    void on_T200_recovery();
    void ack_queue_refreash();
    void queued_up();
    void ack_pending();
    void tx_enquiry();
    void tx_enquiry_response();
    bool nr_valid(SeqNo nr) const;
    void nr_error();
    void nr_recovery();
    void retransmission(SeqNo nr);
    void answer_if_polled(bool command, bool pf);
    bool go_back_to(SeqNo nr);
    void s_frame_in_recovery(bool command, bool pf, SeqNo nr, char const* complaint = nullptr);
    void report_congestion() { change_flowstatus(FlowStatus::congested); }
    void release_congestion() { change_flowstatus(FlowStatus::normal); }
    void change_flowstatus(FlowStatus::Type s);

    // ---- TEI management
public:
    void BeginTeiAssignProcedure();

protected:
    void new_Ri();
    // The source of Ri: pseudo-random, 16 bits.
    virtual std::uint16_t next_Ri();
    void render(Packet const& frame, bool netToUser) const;

    Side::type side_;
    Stats stats_;
    Notify* listener_ = nullptr;
    FlowStatus::Type flow_ = FlowStatus::normal;
    mutable std::unique_ptr<ACP::IsdnLinkInfo> last_report_;
    std::uint32_t linkno_ = 0;
    std::uint32_t log_;
    bool bri_ = false;
    std::uint16_t ri_ = 0;
    Timer timer;
    PacketQueue<135> out_queue{out_admit};
    PacketQueue<7> ack_queue;
    Protocol_name_str name_{"ISDN::LAPD"};
    GenericHDLC* channel_ = nullptr;
    // A frame built for sending found the pool empty: logged once until a frame goes out again.
    bool pool_episode_ = false;
};

std::ostream& operator<<(std::ostream& os, LAPD::Stats const& s);

} // namespace ISDN

#endif
