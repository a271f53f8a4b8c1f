// The Q.921 entity: frame formats and the C/R rule, the states, T200/T202/T203 on the one
// timer, link establishment and release, MDL-ERROR reports, log lines and the state dump.

#include "signalling/lapd.h"

#include "messages/ACP.h"
#include "runtime/ext.h"
#include "signalling/q921_frame.h"
#include "signalling/q931_trace.h"

#include <iostream>
#include <string>

namespace ISDN {

namespace {

// Indexed by the state's number, so the order must follow the state values the switches below use
// (index 2 is the "2" and index 5 the "5" of their default comments); statetext keeps reads inside
// the eight entries.
char const* const kStateTexts[] = {
    "TEI unassigned",   "Assign awaiting TEI",      "Establish awaiting TEI",     "TEI assigned",
    "Awaiting establishment", "Awaiting release", "Multiple frame established", "Timer recovery",
};

// Booleans print as "1" and "0" in the state dump.
char const* flag(bool b) { return b ? "1" : "0"; }
char const* cmd_text(bool command) { return command ? "command" : "response"; }

} // namespace

std::ostream& operator<<(std::ostream& os, Side::type side)
{
    // Any value other than network prints as "user".
    return os << (side == Side::network ? "network" : "user");
}

char const* statetext(unsigned char state)
{
    // A state of 8 or above prints "(unknown)" instead of reading past the table.
    return state < 8 ? kStateTexts[state] : "(unknown)";
}

void LAPDFullState::out(std::ostream& os) const
{
    // Starts with a newline so the dump follows the status text on lines of its own; the sequence
    // variables go through unsigned so they print as numbers.
    os << '\n'
       << "   - state: " << statetext(static_cast<unsigned char>(state)) << '\n'
       << "   - self: TEI=" << tei << ", SAPI=" << sapi << ", busy=" << flag(own_busy) << '\n'
       << "   - peer: TEI=" << peer_tei << ", SAPI=" << peer_sapi << ", busy=" << flag(peer_busy) << '\n'
       << "   - counters: VS=" << unsigned(VS) << ", VA=" << unsigned(VA) << ", VR=" << unsigned(VR)
       << ", RC=" << RC << '\n'
       << "   - internal signals: AckRQ=" << flag(acknowledge_rq) << ", RetrRQ=" << flag(retransmission_rq)
       << ", QueuedUp=" << flag(queued_up) << '\n'
       << "   - flags: L3Initiated=" << flag(l3_initiated) << ", Establishable=" << flag(establishable)
       << ", RejectException=" << flag(reject_exception) << '\n'
       << "   - timers: T200 " << (T200_running ? "running" : "stopped") << ", T202 "
       << (T202_running ? "running" : "stopped") << ", T203 " << (T203_running ? "running" : "stopped");
}

std::ostream& operator<<(std::ostream& os, LAPDFullState const& s)
{
    s.out(os);
    return os;
}

std::ostream& LAPD::Status::out(std::ostream& os) const
{
    // The text first, then the state snapshot recorded when the Status was made.
    os << message();
    state.out(os);
    return os;
}

// ------------------------------------------------------------------ construction

LAPD::LAPD(Side::type side, unsigned log) : side_(side), last_report_(new ACP::IsdnLinkInfo), log_(log)
{
    // Starts the link with both queues empty; at log level 1 and up this also writes one "discard
    // queue" line.
    discard_queue();
}

LAPD::~LAPD() = default;

Protocol::Status LAPD::status() const
{
    // Passes the link itself as the state to record, so the Status carries a snapshot of the
    // flags, counters and timers as they are now.
    return Protocol::Status(new Status(this, "current status", *this));
}

Protocol::Status LAPD::error_status(char const* text) const
{
    return Protocol::Status(new Status(this, text, *this));
}

void LAPD::PutHeader(std::ostream& os) const
{
    // The state text is read at each write, so every line shows the state at that moment.
    os << "LAPD[" << linkno_ << "] (" << state_text() << "): ";
}

void LAPD::local_prepare_head(Packet& p)
{
    // Four octets is the largest Q.921 header, two address octets and up to two control octets, so
    // any frame's header fits in front of the payload.
    p.reserve_head(4);
}

void LAPD::local_prepare_tail(Packet&) {}

// ------------------------------------------------------------------ from the channel

void LAPD::on_hdlc_receive(Packet& frame)
{
    receive(frame);
}

// HDLC errors are ignored; damaged frames never reach receive.
void LAPD::on_hdlc_error(HDLC::Notify::Cause::Type) {}

void LAPD::on_hdlc_ready()
{
    // A channel that becomes ready gives the link a pass through its pending local events.
    local_events();
}

void LAPD::render(Packet const& frame, bool netToUser) const
{
    // Decodes the frame into logbuf; the direction flag is 1 for network-to-user frames.
    dlogframe(frame.bytes(), static_cast<int>(frame.length()), netToUser ? 1 : 0, logbuf);
}

void LAPD::receive(Packet& p)
{
    unsigned const n = p.length();
    // Every frame has an address and a control octet; anything shorter is an invalid frame.
    if (n < 3) {
        // Short frames are counted as errors, but are only logged from level 2 up.
        ++stats_.errors;
        if (log_ >= 2)
            std::clog << ext::header(this) << "invalid frame dropped, length=" << n << std::endl;
        return;
    }
    if (log_ >= 3) {
        // On the user side a received frame came from the network, so it is traced as
        // network-to-user.
        render(p, side_ == Side::user);
        std::clog << ext::header(this) << "rx:" << logbuf << std::endl;
    }

    unsigned char const* f = p.bytes();
    unsigned char const o1 = f[0];
    unsigned char const o2 = f[1];
    unsigned char const o3 = f[2];

    // SAPI is the upper six bits of the first address octet.
    peer_sapi = o1 >> 2;
    // C/R is 1 on commands from the network and on responses from the user.
    bool const command = ((o1 & 0x02) != 0) == (side_ == Side::user);
    // The first address octet must have its EA bit clear; a frame with it set is dropped without
    // counting an error.
    if (o1 & 0x01)
        return;
    // The second octet must end the address (EA set); otherwise the frame is dropped silently.
    if (!(o2 & 0x01))
        return;
    // TEI is the upper seven bits of the second octet.
    peer_tei = o2 >> 1;
    // A BRI D channel is shared: on the user side only the own TEI and the group TEI count.
    if (bri_ && side_ == Side::user && peer_tei != tei && peer_tei != q921::kGroupTei)
        return;

    if ((o3 & 0x01) == 0 || (o3 & 0x03) == 0x01) {
        // I and S frames carry a second control octet.
        if (n < 4) {
            ++stats_.errors;
            if (log_ >= 2)
                std::clog << ext::header(this) << "invalid frame dropped, length=" << n << std::endl;
            return;
        }
    }

    if ((o3 & 0x01) == 0) {
        // I frame, always handled as a command.
        SeqNo const ns(o3 >> 1);
        SeqNo const nr(f[3] >> 1);
        bool const pbit = f[3] & 0x01;
        // Strips address and control, so on_ICOM sees only the layer-3 information.
        p.pull(4);
        on_ICOM(p, pbit, ns, nr);
    } else if ((o3 & 0x03) == 0x01) {
        SeqNo const nr(f[3] >> 1);
        bool const pf = f[3] & 0x01;
        // Bits 2 and 3 pick the supervisory function; a value that matches none of the three cases
        // is ignored.
        switch ((o3 >> 2) & 0x03) {
        case RR:
            on_RR(command, pf, nr);
            break;
        case RNR:
            on_RNR(command, pf, nr);
            break;
        case REJ:
            on_REJ(command, pf, nr);
            break;
        default:
            break;
        }
    } else {
        // P/F is bit 4 and is masked out before the match, so each U code matches with either bit
        // value; e.g. 0x13 gives pf true and code 0x03.
        bool const pf = (o3 & 0x10) != 0;
        switch (o3 & ~0x10 & 0xFF) {
        case SABME:
            on_SABME(command, pf);
            break;
        case DISC:
            on_DISC(command, pf);
            break;
        case UA:
            on_UA(command, pf);
            break;
        case DM:
            on_DM(command, pf);
            break;
        case FRMR:
            on_FRMR(command, pf);
            break;
        case UI:
            // A UI frame has only one control octet, so three octets come off before layer 3 sees
            // it.
            p.pull(3);
            on_UI(p);
            break;
        default:
            break; // XID and codes this link does not know
        }
    }
    // Runs after every handled frame, but not after the early returns for dropped frames.
    local_events();
}

// ------------------------------------------------------------------ frames out

bool LAPD::tx_cmd_resp(int code, bool pf, bool command)
{
    // S frames carry V(R) as N(R) with P/F in the second octet, which acknowledges everything
    // received so far. U frames carry P/F inside their single control octet. The C/R bit follows
    // cr_bit, which depends on the side.
    return build_and_xmit([&](Packet& f) {
        prepare_head(f);
        f.put8(q921::address1(sapi, cr_bit(command)));
        f.put8(q921::address2(tei));
        if (code == RR || code == RNR || code == REJ) {
            f.put8(q921::s_control(code));
            f.put8(q921::seq_octet(VR, pf));
        } else {
            f.put8(q921::u_control(code, pf));
        }
    });
}

void LAPD::no_pool_buffer()
{
    // Logs once per shortage; the flag stays set until a frame is transmitted again.
    if (!pool_episode_)
        std::clog << ext::header(this) << "no packet buffer for a frame" << std::endl;
    pool_episode_ = true;
}

bool LAPD::xmit(Packet& frame)
{
    // With no channel attached every frame is refused; this is only logged at level 4.
    if (!channel_) {
        if (log_ >= 4)
            std::clog << ext::header(this) << "no HDLC device attached!!!" << std::endl;
        return false;
    }
    // The channel may consume the frame; the trace reads its own handle.
    Packet const shown = log_ >= 3 ? frame : Packet();
    if (channel_->hdlc_transmit(frame)) {
        // A successful send ends a packet-shortage episode, so the next shortage is logged again.
        pool_episode_ = false;
        if (log_ >= 3) {
            render(shown, side_ == Side::network);
            std::clog << ext::header(this) << "tx: " << logbuf << std::endl;
        }
        return true;
    }
    // A refused frame is always logged, at any level, and the caller gets false.
    std::clog << ext::header(this) << "tx full" << std::endl;
    return false;
}

// ------------------------------------------------------------------ procedures

void LAPD::change_state(unsigned char s)
{
    // Setting the state it already has neither logs nor changes anything.
    if (s == state)
        return;
    // The swing between multiple-frame and timer recovery happens on every recovery, so it is
    // logged only at level 4; all other changes are logged from level 2 up.
    bool const recovery_swing = (state == MULTIPLE_FRAME_ESTABLISHED && s == TIMER_RECOVERY) ||
                                (state == TIMER_RECOVERY && s == MULTIPLE_FRAME_ESTABLISHED);
    if (log_ >= 4 || (log_ >= 2 && !recovery_swing))
        std::clog << "LAPD[" << linkno_ << "] : change state \"" << state_text() << "\" -> \""
                  << statetext(s) << "\"" << std::endl;
    state = s;
}

void LAPD::discard_queue()
{
    if (log_ >= 1)
        std::clog << ext::header(this) << "discard queue " << " OutData=" << out_queue.count()
                  << " AckData=" << ack_queue.count() << std::endl;
    // Both the frames still waiting to go and the frames waiting for acknowledgement are lost.
    out_queue.clear();
    ack_queue.clear();
}

void LAPD::clear_exception()
{
    peer_busy = false;
    own_busy = false;
    reject_exception = false;
    acknowledge_rq = false;
}

void LAPD::reset_sequence()
{
    // Frames awaiting acknowledgement go with the counters, but the out queue is kept for
    // resume_queue to restart.
    VS = 0;
    VA = 0;
    VR = 0;
    ack_queue.clear();
}

// Messages that waited for the link go out once it is established, not only when the next
// DL-DATA request happens to come.
void LAPD::resume_queue()
{
    // Only the flag is set here; the queued messages are sent from the link's other handling.
    if (!out_queue.empty())
        LAPDFullState::queued_up = true;
}

void LAPD::establish_dl()
{
    // RC counts retransmissions of this SABME for on_T200A. T203 is stopped before T200 starts,
    // because start_timer would otherwise report T203 as running.
    clear_exception();
    RC = 0;
    tx_cmd(SABME, true);
    stop_T203();
    start_T200();
}

// DL-ESTABLISH request.
void LAPD::local_activate()
{
    if (log_ >= 1)
        std::clog << ext::header(this) << "DL-ESTABLISH" << std::endl;
    switch (state) {
    case TEI_UNASSIGNED:
        // Without a TEI, establishment waits: the TEI assignment starts, and the state records
        // that an establishment is wanted once it ends.
        RC = 0;
        on_mdl_assign();
        change_state(ESTABLISH_AWAITING_TEI);
        BeginTeiAssignProcedure();
        break;
    case ASSIGN_AWAITING_TEI:
        change_state(ESTABLISH_AWAITING_TEI);
        break;
    case TEI_ASSIGNED:
        establish_dl();
        // Marks this establishment as asked for by layer 3, as opposed to the link's own
        // re-establishment after an error, where the flag is false.
        l3_initiated = true;
        change_state(AWAITING_ESTABLISHMENT);
        break;
    case AWAITING_ESTABLISHMENT:
        // An establishment is already under way; only the queue is dropped and the request is
        // recorded.
        discard_queue();
        l3_initiated = true;
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
    case TIMER_RECOVERY:
        discard_queue();
        establish_dl();
        l3_initiated = true;
        change_state(AWAITING_ESTABLISHMENT);
        break;
    default: // 2 and 5
        break;
    }
}

// DL-RELEASE request.
void LAPD::local_deactivate()
{
    if (log_ >= 2)
        std::clog << ext::header(this) << "DL-RELEASE" << std::endl;
    // Every release sends DISC with P set after emptying both queues; RC restarts for on_T200A's
    // retransmissions.
    auto disc = [this] {
        discard_queue();
        RC = 0;
        tx_cmd(DISC, true);
    };
    switch (state) {
    case TEI_ASSIGNED:
        // The link is already released, so success is reported at once.
        on_deactivate(Protocol::Status(new Protocol_status_success(this, "success (deactivated locally)")));
        break;
    case AWAITING_ESTABLISHMENT:
        // T203 and T202 are stopped before T200 starts so that start_timer finds no other timer
        // running. Success is reported without waiting for the peer's answer.
        disc();
        stop_T203();
        stop_T202();
        start_T200();
        change_state(TEI_ASSIGNED);
        on_deactivate(Protocol::Status(new Protocol_status_success(this, "success (deactivated locally)")));
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
        disc();
        stop_T203();
        start_T200();
        // Waits for the UA; each T200 expiry resends DISC until RC reaches N200.
        change_state(AWAITING_RELEASE);
        break;
    case TIMER_RECOVERY:
        disc();
        start_T200();
        change_state(AWAITING_RELEASE);
        break;
    default: // 0, 1, 2, 5
        break;
    }
}

void LAPD::on_SABME(bool command, bool pf)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "SABME " << cmd_text(command) << std::endl;
    // Must be read before reset_sequence zeroes V(S) and V(A); e.g. V(S)=5 and V(A)=3 means two
    // frames unacknowledged.
    bool const in_flight = VS != VA;
    // Runs in every state, including the ones that only answer DM or ignore the frame.
    reset_sequence();
    switch (state) {
    case TEI_ASSIGNED:
        // establishable decides whether a peer-started establishment is accepted; without it the
        // peer gets DM.
        if (establishable) {
            tx_response(UA, pf);
            clear_exception();
            start_T203();
            change_state(MULTIPLE_FRAME_ESTABLISHED);
            resume_queue();
            on_activate();
        } else {
            tx_response(DM, pf);
        }
        break;
    case AWAITING_ESTABLISHMENT:
        // The two sides started establishing at once: the peer gets its UA, and this side keeps
        // waiting for its own.
        tx_response(UA, pf);
        break;
    case AWAITING_RELEASE:
        tx_response(DM, pf);
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
    case TIMER_RECOVERY:
        tx_response(UA, pf);
        clear_exception();
        // Reports MDL-ERROR 32, "Peer initiated re-establishment".
        on_error(32);
        // The peer's layer 3 never sees the frames it had not taken; what is queued behind them
        // would reach it after a gap. With frames in flight the whole I queue goes, and layer 3
        // is told of the re-establishment.
        if (in_flight)
            discard_queue();
        change_state(MULTIPLE_FRAME_ESTABLISHED);
        resume_queue();
        on_activate();
        // T200 is stopped before T203 starts, so the start finds no other timer running.
        stop_T200();
        start_T203();
        break;
    default:
        break;
    }
}

void LAPD::on_DISC(bool command, bool pf)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "DISC " << cmd_text(command) << std::endl;
    switch (state) {
    case TEI_ASSIGNED:
    case AWAITING_ESTABLISHMENT:
        // No link is up to release, so the peer is told DM.
        tx_response(DM, pf);
        break;
    case AWAITING_RELEASE:
        // The two sides are releasing at once: the UA answers the peer, and this side still waits
        // for its own UA.
        tx_response(UA, pf);
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
        discard_queue();
        tx_response(UA, pf);
        stop_T200();
        stop_T203();
        change_state(TEI_ASSIGNED);
        // A release by the peer is reported to the stack as an error status, not a success.
        on_deactivate(error_status("remote error (DISC received)"));
        break;
    case TIMER_RECOVERY:
        discard_queue();
        tx_response(UA, pf);
        stop_T200();
        change_state(TEI_ASSIGNED);
        on_deactivate(error_status("remote error (DISC received)"));
        break;
    default:
        break;
    }
}

// Only a UA that completes an establishment (or a release) may reset the sequence variables and
// the acknowledgement queue: in multiple-frame operation a late or unsolicited UA would
// desynchronise the link and lose the frames still awaiting acknowledgement.
void LAPD::on_UA(bool command, bool pf)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "UA " << cmd_text(command) << std::endl;
    switch (state) {
    case AWAITING_ESTABLISHMENT:
        // Only a UA with F=1 answers the SABME sent with P=1; with F=0 it is reported as MDL-ERROR
        // 8 and the link keeps waiting.
        if (pf) {
            reset_sequence();
            change_state(MULTIPLE_FRAME_ESTABLISHED);
            stop_T200();
            start_T203();
            resume_queue();
            on_activate();
        } else {
            on_error(8);
        }
        break;
    case AWAITING_RELEASE:
        if (pf) {
            reset_sequence();
            stop_T200();
            change_state(TEI_ASSIGNED);
            on_deactivate(Protocol::Status(new Protocol_status_success(this, "success (UA received)")));
        } else {
            on_error(8);
        }
        break;
    case TEI_ASSIGNED:
    case MULTIPLE_FRAME_ESTABLISHED:
    case TIMER_RECOVERY:
        // An unsolicited UA is only reported, 4 for F=1 and 8 for F=0; the state and counters stay
        // as they are.
        on_error(pf ? 4 : 8);
        break;
    default:
        break;
    }
}

void LAPD::on_DM(bool command, bool pf)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "DM " << cmd_text(command) << std::endl;
    // A DM response with F=1 is the peer's answer to this side's P=1 command.
    bool const final_response = !command && pf;
    switch (state) {
    case TEI_ASSIGNED:
        // An unsolicited DM with F=0 while released starts an establishment from this side.
        if (!command && !pf && establishable) {
            establish_dl();
            l3_initiated = true;
            change_state(AWAITING_ESTABLISHMENT);
        }
        break;
    case AWAITING_ESTABLISHMENT:
        if (final_response) {
            // The peer refused the establishment, so the queued messages are dropped.
            discard_queue();
            stop_T200();
            change_state(TEI_ASSIGNED);
            on_deactivate(error_status("error (DM received)"));
        }
        break;
    case AWAITING_RELEASE:
        if (final_response) {
            stop_T200();
            change_state(TEI_ASSIGNED);
            on_deactivate(error_status("error (DM received)"));
        }
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
        if (final_response) {
            // A DM with F=1 is only reported, as code 2. Any other DM is reported as code 16 and
            // re-establishes with l3_initiated false, marking the re-establishment as the link's
            // own.
            on_error(2);
        } else {
            on_error(16);
            establish_dl();
            l3_initiated = false;
            change_state(AWAITING_ESTABLISHMENT);
        }
        break;
    case TIMER_RECOVERY:
        // In timer recovery either kind of DM re-establishes the link; only the reported code
        // differs.
        on_error(final_response ? 2 : 16);
        establish_dl();
        l3_initiated = false;
        change_state(AWAITING_ESTABLISHMENT);
        break;
    default:
        break;
    }
}

void LAPD::on_FRMR(bool command, bool pf)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "FRMR " << cmd_text(command) << " pf=" << flag(pf) << std::endl;
    if (state == MULTIPLE_FRAME_ESTABLISHED || state == TIMER_RECOVERY) {
        // FRMR is acted on only in the two information-transfer states; there it forces
        // re-establishment, and elsewhere it is ignored.
        on_error(1024);
        establish_dl();
        l3_initiated = false;
        change_state(AWAITING_ESTABLISHMENT);
    }
}

// ------------------------------------------------------------------ timers
//
// One Timer stands for T200, T202 and T203; arming it cancels whatever was pending, so starting
// one timer also ends the others (their running flags would otherwise outlive their events,
// and a later stop of such a stale timer would cancel the live one).

namespace {

// Same order as timer_flag's indices: 0 is T200, 1 is T202, 2 is T203.
char const* const kTimerNames[3] = {"T200", "T202", "T203"};

} // namespace

bool& LAPD::timer_flag(unsigned which)
{
    // which must be 0, 1 or 2; nothing checks the range.
    bool* const flags[3] = {&T200_running, &T202_running, &T203_running};
    return *flags[which];
}

// The running flags never overlap while the one timer serves them all; one that does is a
// fault of the link, reported for each other timer found running.
void LAPD::complain_of_others(unsigned which, char const* doing)
{
    // Each report reads like "trying to start T200 while T203 running".
    for (unsigned other = 0; other < 3; ++other) {
        if (other != which && timer_flag(other))
            on_error((std::string("trying to ") + doing + " " + kTimerNames[which] + " while " +
                      kTimerNames[other] + " running")
                         .c_str());
    }
}

void LAPD::start_timer(unsigned which, unsigned ms, void (LAPD::*expired)(Timer*))
{
    complain_of_others(which, "start");
    // Stopping its own running timer first cancels the pending event before the new one is armed.
    if (timer_flag(which))
        stop_timer(which);
    // All flags are cleared because timer.set replaces whatever was pending, so only the timer
    // just armed may be flagged running.
    T200_running = false;
    T202_running = false;
    T203_running = false;
    timer_flag(which) = true;
    timer.set(ms, expired, this);
}

void LAPD::stop_timer(unsigned which)
{
    // A timer that is not flagged is a no-op to stop, so it cannot cancel the event armed for
    // another timer.
    if (!timer_flag(which))
        return;
    complain_of_others(which, "stop");
    timer_flag(which) = false;
    timer.reset();
}

void LAPD::start_T200() { start_timer(0, T200_ms, &LAPD::on_T200); }
void LAPD::start_T202() { start_timer(1, T202_ms, &LAPD::on_T202); }
void LAPD::start_T203() { start_timer(2, T203_ms, &LAPD::on_T203); }
void LAPD::stop_T200() { stop_timer(0); }
void LAPD::stop_T202() { stop_timer(1); }
void LAPD::stop_T203() { stop_timer(2); }

void LAPD::on_T200(Timer*)
{
    // The event has fired, so the flag is cleared first; a later stop_T200 will then not cancel a
    // timer armed since by someone else.
    T200_running = false;
    ++stats_.T200;
    on_T200A();
    // Each expiry, like each received frame, ends with a pass through the local events.
    local_events();
}

void LAPD::on_T202(Timer*)
{
    T202_running = false;
    ++stats_.T202;
    on_T202A();
    local_events();
}

void LAPD::on_T203(Timer*)
{
    T203_running = false;
    ++stats_.T203;
    on_T203A();
    local_events();
}

// T200 expiry; states 6 and 7 are timer recovery (lapd_transfer.cpp).
void LAPD::on_T200A()
{
    switch (state) {
    case AWAITING_ESTABLISHMENT:
        // RC counts the resent SABMEs. With N200 of 3: expiries 1 to 3 resend and raise RC to 3,
        // and the fourth expiry gives up. That makes four SABMEs in all.
        if (RC == N200) {
            discard_queue();
            on_error(64);
            change_state(TEI_ASSIGNED);
            on_deactivate(error_status("link error (T200 expired N200 times)"));
        } else {
            ++RC;
            tx_cmd(SABME, true);
            start_T200();
        }
        break;
    case AWAITING_RELEASE:
        if (RC == N200) {
            // Gives up the release as MDL-ERROR 128. The queues need no discarding here, because
            // disc already emptied them.
            on_error(128);
            change_state(TEI_ASSIGNED);
            on_deactivate(error_status("link error (T200 expired N200 times)"));
        } else {
            ++RC;
            tx_cmd(DISC, true);
            start_T200();
        }
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
    case TIMER_RECOVERY:
        // In the information-transfer states the expiry is handled by the timer-recovery
        // procedure.
        on_T200_recovery();
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------ MDL-ERROR

char const* LAPD::error_text(unsigned code)
{
    // The codes are single bits; any other value, including a combination of bits, gets "Other -
    // Unknown".
    switch (code) {
    case 1:
        return "Supervisory (F = 1)";
    case 2:
        return "DM (F = 1)";
    case 4:
        return "UA (F = 1)";
    case 8:
        return "UA (F = 0)";
    case 16:
        return "Receipt of DM response (F = 0)";
    case 32:
        return "Peer initiated re-establishment - SABME";
    case 64:
        return "Unsuccessful retransmission (N200 times) - SABME";
    case 128:
        return "Unsuccessful retransmission (N200 times) - DISC";
    case 256:
        return "Unsuccessful retransmission (N200 times) - Status enquiry";
    case 512:
        return "Other - N(R) error";
    case 1024:
        return "Other - Receipt of FRMR response";
    case 2048:
        return "Other - Receipt of undefined frame";
    case 4096:
        return "Other - Receipt of I field not permitted";
    case 8192:
        return "Other - Receipt of frame with wrong size";
    case 16384:
        return "Other - N201 error";
    case 32768:
        return "Tei Assign - Tei denied";
    default:
        return "Other - Unknown";
    }
}

void LAPD::on_error(unsigned code)
{
    // The code reaches the stack only as its text, inside a status that also records the link's
    // state.
    on_error(error_text(code));
}

void LAPD::on_error(char const* text)
{
    on_status(error_status(text));
}

} // namespace ISDN
