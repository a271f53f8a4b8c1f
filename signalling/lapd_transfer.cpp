// Multiple-frame operation of the Q.921 entity: the out queue and the window of k = 7, I frames
// in and out, acknowledgement with V(S), V(A), V(R), RR/RNR/REJ, retransmission, timer
// recovery with N200 polls, flow status, counters and the link report.

#include "signalling/lapd.h"

#include "messages/ACP.h"
#include "runtime/ext.h"
#include "signalling/q921_frame.h"
#include "signalling/report_counter.h"

#include <iostream>

namespace ISDN {

namespace {
// Prints a bool as the digit "1" or "0" for the debug lines below.
char const* flag(bool b) { return b ? "1" : "0"; }
char const* cmd_text(bool command) { return command ? "command" : "response"; }
} // namespace

// ------------------------------------------------------------------ DL-DATA request

void LAPD::message(Packet& p)
{
    // Every request is counted here, including empty and refused ones. LinkStack::Submit therefore
    // tells a refusal only by a change in stats_.empty or stats_.out_overflows.
    ++stats_.tx;
    if (p.empty()) {
        ++stats_.empty;
        return;
    }
    // One message is one I frame: a longer one than its information field takes is refused.
    if (p.length() > q921::N201) {
        ++stats_.out_overflows;
        std::clog << ext::header(this) << "discard outgoing message: " << p.length()
                  << " octets too long for a frame" << std::endl;
        return;
    }
    // This is the queue length before admission, so the size line below appears only once more
    // than the window of 7 frames was already waiting.
    unsigned const before = out_queue.count();
    Admission const a = out_queue.admit(p);
    if (a) {
        if (log_ >= 3 && before > 7)
            std::clog << ext::header(this) << "outgoing queue size = " << before << " tx counter = " << stats_.tx
                      << std::endl;
        if (log_ >= 3)
            std::clog << ext::header(this) << "add to tx queue: " << p << std::endl;
        // The flag makes queued_up(), reached through local_events() at the end, try to send this
        // message.
        LAPDFullState::queued_up = true;
    } else {
        // Counted every time, logged once until the queue takes a message again.
        ++stats_.out_overflows;
        if (a.firstOfEpisode) {
            if (a.kind == Admission::queueFull)
                std::clog << ext::header(this) << "discard outgoing message: buffer overflow" << std::endl;
            else
                std::clog << ext::header(this) << "discard outgoing message: " << a.text() << " ("
                          << out_queue.budget().held() << " packets queued on all links)" << std::endl;
        }
        // The sender learns of the refusal through the flow status.
        if (a.kind == Admission::overBudget)
            report_congestion();
    }
    // Data for a link without a TEI asks the network for one.
    if (state == TEI_UNASSIGNED)
        BeginTeiAssignProcedure();
    // Congestion is reported above congestion_on and released in local_events() only at or below
    // congestion_off with budget room, so the flow status does not flap around one threshold.
    if (out_queue.count() > congestion_on)
        report_congestion();
    local_events();
}

// ------------------------------------------------------------------ pending work

void LAPD::local_events()
{
    ack_queue_refreash();
    queued_up();
    ack_pending();
    if (out_queue.count() <= congestion_off && out_queue.budget().has_room())
        release_congestion();
}

// The listener is told only on a real change, so repeated congestion reports with the same status
// stay silent.
void LAPD::change_flowstatus(FlowStatus::Type s)
{
    if (s == flow_)
        return;
    flow_ = s;
    if (listener_)
        listener_->OnLAPD_FlowStatusChange(this);
}

void LAPD::ack_queue_refreash()
{
    // This counts the frames sent but not yet acknowledged, modulo 128. For example, V(S)=3 and
    // V(A)=126 give 5. Since ack_queue holds them oldest first, frames are dropped from its head
    // until 5 remain.
    unsigned const outstanding = SeqNo(VS - VA);
    unsigned removed = 0;
    Packet acked;
    while (ack_queue.count() > outstanding && ack_queue.get(&acked))
        ++removed;
    // This drops the handle to the last acknowledged frame, so its buffer is not held until the
    // next call.
    acked.clear();
    if (removed && log_ >= 3)
        std::clog << ext::header(this) << "acknowledge " << removed << " frames" << " VS=" << unsigned(VS)
                  << " VA=" << unsigned(VA) << std::endl;
    if (log_ >= 3 && out_queue.empty())
        std::clog << ext::header(this) << "outgoing queue empty." << std::endl;
    if (retransmission_rq) {
        if (log_ >= 1 && !ack_queue.empty())
            std::clog << ext::header(this) << "retransmission " << " VS=" << unsigned(VS) << " VA=" << unsigned(VA)
                      << std::endl;
        // tx_iframe numbers each frame from V(S), so resetting it to V(A) makes the resent frames
        // carry N(S) from V(A) onward.
        VS = VA;
        // Newest first to the front, so the oldest (N(S) = V(A)) ends at the head.
        Packet frame;
        while (ack_queue.get_last(&frame)) {
            // ack_queue holds the information fields rather than built frames, so each resent
            // frame is rebuilt by tx_iframe with the current N(R).
            out_queue.append(frame);
            ++stats_.retrains;
        }
        retransmission_rq = false;
    }
}

void LAPD::queued_up()
{
    while (LAPDFullState::queued_up) {
        LAPDFullState::queued_up = false;
        switch (state) {
        case MULTIPLE_FRAME_ESTABLISHED: {
            // The window is full when V(S) has run k frames ahead of V(A). For example, V(A)=125
            // and k=7 stop sending at V(S)=4, because 132 modulo 128 is 4.
            if (peer_busy || VS == SeqNo(VA + SeqNo(k))) {
                LAPDFullState::queued_up = true;
                return;
            }
            Packet head;
            // The message is only peeked at, so it stays at the head of the out queue if the
            // transmit below fails.
            if (!out_queue.preview(&head))
                return;
            if (!tx_iframe(head, false)) {
                LAPDFullState::queued_up = true;
                return;
            }
            out_queue.get(&head);
            if (!ack_queue.put(head)) {
                std::clog << ext::header(this) << "ack queue overflow!" << std::endl;
                ++stats_.ack_overflows;
            }
            ++VS;
            acknowledge_rq = false; // the I frame carried N(R)
            if (!T200_running) {
                stop_T203();
                start_T200();
            }
            if (!out_queue.empty())
                LAPDFullState::queued_up = true;
            break;
        }
        case TIMER_RECOVERY:
            LAPDFullState::queued_up = true;
            return;
        case AWAITING_ESTABLISHMENT:
            // A re-establishment keeps the queue for after the UA.
            if (!l3_initiated)
                LAPDFullState::queued_up = true;
            return;
        // In every other state the flag is dropped without sending.
        default:
            return;
        }
    }
}

bool LAPD::tx_iframe(Packet& info, bool p)
{
    // The information goes in first and the header octets are pushed in front of it, so the last
    // push comes first on the wire. The resulting order is the address with SAPI and C/R as a
    // command, the address with TEI, the control octet with N(S)=V(S), and then N(R)=V(R) with P.
    return build_and_xmit([&](Packet& f) {
        f.reserve_head(4);
        f.put(info);
        f.push8(q921::seq_octet(VR, p));
        f.push8(q921::i_control(VS));
        f.push8(q921::address2(tei));
        f.push8(q921::address1(sapi, cr_bit(true)));
    });
}

void LAPD::ack_pending()
{
    // If the RR cannot be sent, acknowledge_rq stays set and the next call tries again.
    if (acknowledge_rq && (state == MULTIPLE_FRAME_ESTABLISHED || state == TIMER_RECOVERY)) {
        if (tx_response(RR, false))
            acknowledge_rq = false;
    }
}

void LAPD::tx_enquiry()
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "tx_enquiry, ownBusy=" << flag(own_busy) << std::endl;
    // The poll tells the peer our own busy state. Its N(R) also acknowledges everything received,
    // which is why acknowledge_rq is cleared, and T200 is restarted to wait for the final
    // response.
    tx_cmd(own_busy ? RNR : RR, true);
    acknowledge_rq = false;
    start_T200();
}

void LAPD::tx_enquiry_response()
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "tx_enquiry_response" << std::endl;
    tx_response(own_busy ? RNR : RR, true);
    acknowledge_rq = false;
}

// V(A) <= N(R) <= V(S), counted modulo 128 from V(A).
bool LAPD::nr_valid(SeqNo nr) const
{
    // Both distances are taken from V(A) so that wraparound does no harm. For example, V(A)=126
    // and V(S)=2 span 4. An N(R) of 0 is at distance 2 and is accepted, while an N(R) of 3 is at
    // distance 5 and is refused.
    return unsigned(SeqNo(nr - VA)) <= unsigned(SeqNo(VS - VA));
}

void LAPD::nr_recovery()
{
    on_error(512);
    establish_dl();
    // While this is false, queued_up() keeps the out queue for after the link is established
    // again.
    l3_initiated = false;
}

void LAPD::nr_error()
{
    ++stats_.bad_confirm;
    nr_recovery();
    change_state(AWAITING_ESTABLISHMENT);
}

void LAPD::retransmission(SeqNo nr)
{
    // Frames before N(R) count as acknowledged. The next ack_queue_refreash() drops them and moves
    // the rest back for sending.
    VA = nr;
    retransmission_rq = true;
    LAPDFullState::queued_up = true;
}

// ------------------------------------------------------------------ I frame in

void LAPD::on_ICOM(Packet& info, bool p, SeqNo ns, SeqNo nr)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "I-Command" << " pf=" << flag(p) << std::endl;
    if (state != MULTIPLE_FRAME_ESTABLISHED && state != TIMER_RECOVERY)
        return;

    if (!own_busy) {
        if (ns == VR) {
            ++VR;
            reject_exception = false;
            ++stats_.rx;
            if (p) {
                acknowledge_rq = false;
                tx_response(RR, true);
            } else {
                acknowledge_rq = true;
            }
            on_message(info);
        } else {
            ++stats_.rejected;
            if (reject_exception) {
                if (p) {
                    tx_response(RR, true);
                    acknowledge_rq = false;
                }
            } else {
                reject_exception = true;
                tx_response(REJ, p);
                acknowledge_rq = false;
            }
        }
    } else if (p) {
        tx_response(RNR, true);
        acknowledge_rq = false;
    }

    // N(R) is checked only after the N(S) handling. An in-sequence frame has therefore already
    // been delivered even when its N(R) forces re-establishment.
    if (!nr_valid(nr)) {
        nr_error();
        return;
    }
    if (state == MULTIPLE_FRAME_ESTABLISHED && !peer_busy) {
        // If every outstanding frame is acknowledged, T200 gives way to T203. A partial
        // acknowledgement restarts T200 for the frames still outstanding.
        if (nr == VS) {
            stop_T200();
            start_T203();
        } else if (nr != VA) {
            start_T200();
        }
    }
    VA = nr;
}

// ------------------------------------------------------------------ S frames in

// A command with P = 1 is answered with the enquiry response.
void LAPD::answer_if_polled(bool command, bool pf)
{
    if (command && pf)
        tx_enquiry_response();
}

// Every frame from N(R) on goes again, with T200 running for a busy peer and T203 for a ready
// one. False, with the link re-establishing, where N(R) is out of the window.
bool LAPD::go_back_to(SeqNo nr)
{
    if (!nr_valid(nr)) {
        nr_error();
        return false;
    }
    if (peer_busy) {
        start_T200();
    } else {
        stop_T200();
        start_T203();
    }
    retransmission(nr);
    return true;
}

// An S frame in timer recovery: the final response ends it, everything from N(R) on going
// again; any other frame only moves V(A) on. `complaint`, where given, is logged before a bad
// N(R) of such a frame re-establishes the link.
void LAPD::s_frame_in_recovery(bool command, bool pf, SeqNo nr, char const* complaint)
{
    if (!command && pf) {
        if (go_back_to(nr))
            change_state(MULTIPLE_FRAME_ESTABLISHED);
        return;
    }
    answer_if_polled(command, pf);
    if (nr_valid(nr)) {
        VA = nr;
        return;
    }
    if (complaint && log_ >= 4)
        std::clog << ext::header(this) << complaint << std::endl;
    nr_error();
}

void LAPD::on_RR(bool command, bool pf, SeqNo nr)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "RR " << cmd_text(command) << " pf=" << flag(pf) << std::endl;
    if (state != MULTIPLE_FRAME_ESTABLISHED && state != TIMER_RECOVERY)
        return;
    // An RR from the peer ends its busy condition, which lets queued_up() send again.
    peer_busy = false;

    if (state == MULTIPLE_FRAME_ESTABLISHED) {
        answer_if_polled(command, pf);
        if (!command && pf && log_ >= 4)
            std::clog << ext::header(this) << "receive RR (solicited response) in MFE_EST" << std::endl;
        if (!nr_valid(nr)) {
            nr_error();
        } else if (nr == VS) {
            VA = nr;
            stop_T200();
            start_T203();
        } else if (nr != VA) {
            VA = nr;
            start_T200();
        }
        return;
    }

    // Timer recovery.
    s_frame_in_recovery(command, pf, nr, "receive RR with out of order N(R)");
}

void LAPD::on_REJ(bool command, bool pf, SeqNo nr)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "REJ " << cmd_text(command) << " pf=" << flag(pf) << std::endl;
    if (state != MULTIPLE_FRAME_ESTABLISHED && state != TIMER_RECOVERY)
        return;
    peer_busy = false;

    if (state == MULTIPLE_FRAME_ESTABLISHED) {
        answer_if_polled(command, pf);
        // An F=1 response with no poll outstanding is reported as an error, but the go-back still
        // happens.
        if (!command && pf)
            on_error(1);
        go_back_to(nr);
        return;
    }

    s_frame_in_recovery(command, pf, nr);
}

void LAPD::on_RNR(bool command, bool pf, SeqNo nr)
{
    if (log_ >= 4)
        std::clog << ext::header(this) << "RNR " << cmd_text(command) << " pf=" << flag(pf) << std::endl;
    if (state != MULTIPLE_FRAME_ESTABLISHED && state != TIMER_RECOVERY)
        return;
    // This blocks queued_up() until an RR or REJ arrives.
    peer_busy = true;

    if (state == MULTIPLE_FRAME_ESTABLISHED) {
        answer_if_polled(command, pf);
        if (!command && pf)
            on_error(1);
        if (!nr_valid(nr)) {
            nr_error();
            return;
        }
        VA = nr;
        // T200 now times the peer's busy condition. When it expires, on_T200_recovery polls the
        // peer.
        stop_T203();
        start_T200();
        return;
    }

    s_frame_in_recovery(command, pf, nr);
}

// ------------------------------------------------------------------ timer recovery

// T200 expiry in states 6 and 7: poll the peer up to N200 + 1 times, then re-establish.
void LAPD::on_T200_recovery()
{
    if (state == MULTIPLE_FRAME_ESTABLISHED) {
        // The retry count starts afresh with this first poll. In timer recovery it is compared
        // with N200 before each further poll.
        RC = 0;
        tx_enquiry();
        ++RC;
        if (log_ >= 2)
            std::clog << ext::header(this) << "ack expired" << std::endl;
        change_state(TIMER_RECOVERY);
    } else if (RC == N200) {
        if (log_ >= 2)
            std::clog << ext::header(this) << "ack error !!!" << std::endl;
        // As in nr_recovery(), the link is set up again from scratch with l3_initiated false, so
        // the out queue survives.
        on_error(256);
        establish_dl();
        l3_initiated = false;
        change_state(AWAITING_ESTABLISHMENT);
    } else {
        if (log_ >= 2)
            std::clog << ext::header(this) << "ack timeout expired RC=" << RC << std::endl;
        tx_enquiry();
        ++RC;
    }
}

// This is an idle established link with nothing outstanding. It is polled, tx_enquiry starts T200,
// and the link enters timer recovery with RC 0.
void LAPD::on_T203A()
{
    std::clog << ext::header(this) << "T203." << std::endl;
    if (state == MULTIPLE_FRAME_ESTABLISHED) {
        tx_enquiry();
        RC = 0;
        change_state(TIMER_RECOVERY);
    }
}

// ------------------------------------------------------------------ report and statistics

bool LAPD::GetInfo(ACP::IsdnLinkInfo& info) const
{
    info.set_msuTxCount(reportCounter(stats_.tx));
    info.set_msuRxCount(reportCounter(stats_.rx));
    info.set_mT200(reportCounter(stats_.T200));
    info.set_mT203(reportCounter(stats_.T203));
    info.set_errors(reportCounter(stats_.errors));
    info.set_retrains(reportCounter(stats_.retrains));
    info.set_outOverflows(reportCounter(stats_.out_overflows));
    info.set_ackOverflows(reportCounter(stats_.ack_overflows));
    info.set_rejected(reportCounter(stats_.rejected));
    info.set_badconfirm(reportCounter(stats_.bad_confirm));
    // The state and the sequence variables are passed as their plain numbers.
    info.set_lapdState(static_cast<ACP::LAPDState::NamedNumber>(state));
    info.set_rc(static_cast<int>(RC));
    info.set_peerBusy(peer_busy);
    info.set_ownBusy(own_busy);
    info.set_rejException(reject_exception);
    info.set_ackPending(false);
    info.set_l3Initiated(l3_initiated);
    info.set_establishable(establishable);
    info.set_queuedUpRQ(LAPDFullState::queued_up);
    info.set_retrRQ(retransmission_rq);
    info.set_ackRQ(acknowledge_rq);
    info.set_t200run(T200_running);
    info.set_t203run(T203_running);
    info.set_vs(static_cast<int>(unsigned(VS)));
    info.set_va(static_cast<int>(unsigned(VA)));
    info.set_vr(static_cast<int>(unsigned(VR)));
    info.set_queueOut(static_cast<int>(out_queue.count()));
    info.set_queueAck(static_cast<int>(ack_queue.count()));
    // An unchanged report returns false, and SendIsdnLinkInfo then sends nothing.
    if (info == *last_report_)
        return false;
    *last_report_ = info;
    return true;
}

void LAPD::Stats::out(std::ostream& os) const
{
    // Only timer, error, retransmission and overflow counters are printed. The traffic and reject
    // counters appear in the report from GetInfo instead.
    os << '\n'
       << "   - timers expire count: T200: " << T200 << ", T202: " << T202 << ", T203: " << T203 << '\n'
       << "   - errors: " << errors << ", retrains: " << retrains << '\n'
       << "   - queue overflows: out: " << out_overflows << ", ack: " << ack_overflows;
}

std::ostream& operator<<(std::ostream& os, LAPD::Stats const& s)
{
    s.out(os);
    return os;
}

void LAPD::show_stat() const
{
    // This writes to std::cout, unlike the link's log lines, which go to std::clog.
    std::cout << " - current state: " << full_state() << '\n' << " - statistics: " << stats_ << '\n';
}

} // namespace ISDN
