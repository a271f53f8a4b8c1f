// One terminal's data link on the network side of a BRI port: a compact multiple-frame
// procedure (every I frame with P = 1, a window of 7, acknowledgement, REJ, busy, polls and
// retransmission under a 1000 ms timer, release after N200 unanswered tries, re-establishment
// on an N(R) error) and the entity's part of the TEI check.

#include "signalling/lapd_nt.h"

#include "runtime/ext.h"
#include "signalling/q921_frame.h"

#include <iostream>

namespace ISDN {

using namespace q921;

namespace {

unsigned char mod128(unsigned v) { return static_cast<unsigned char>(v & 0x7F); }

} // namespace

LAPD_NT_user::LAPD_NT_user() = default;

LAPD_NT_user::~LAPD_NT_user()
{
    timer_.reset();
    check_timer_.reset();
    busy_queue_.clear();
    retr_queue_.clear();
}

void LAPD_NT_user::PutHeader(std::ostream& os) const
{
    os << "LAPD_user(NT BRI)[";
    if (state_ == unassigned_state) {
        os << "unassigned]:";
        return;
    }
    os << "Tei=" << unsigned(tei_)
       << (state_ == assigned_state ? ",assigned" : state_ == released_state ? ",released" : ",wait_answer");
    if (check_)
        os << ",check";
    if (busy_)
        os << ",busy";
    os << "]";
}

// ------------------------------------------------------------------ assignment

void LAPD_NT_user::assign()
{
    if (check_ && state_ != unassigned_state) {
        if (log_on())
            std::clog << ext::header(this) << "checked" << std::endl;
        check_ = false;
        check_timer_.reset();
        return;
    }
    if (log_on())
        std::clog << ext::header(this) << "assigned" << std::endl;
    // A new terminal: nothing it said is known yet.
    cref_ = kNone;
    ri_ = kNone;
    if (link_)
        link_->forget_calls(*this);
    check_ = false;
    check_timer_.reset();
    discard_queues();
    establish();
}

void LAPD_NT_user::clear_link()
{
    vr_ = va_ = vs_ = 0;
    busy_ = false;
    reject_ = false;
    recovery_ = false;
    retry_ = 0;
}

void LAPD_NT_user::establish()
{
    clear_link();
    state_ = assigned_state;
    tx_U(LAPD::SABME, true, true);
    timer_.set(kIdleMs, &LAPD_NT_user::on_timer, this);
}

void LAPD_NT_user::reestablish()
{
    if (!retr_queue_.empty())
        discard_queues();
    establish();
    send_pending();
}

// Q.921 keeps the TEI over a data-link release: only its removal frees it, so a terminal that
// released its link is not handed a value another terminal then gets as well.
void LAPD_NT_user::release()
{
    if (log_on())
        std::clog << ext::header(this) << "released" << std::endl;
    state_ = released_state;
    timer_.reset();
    discard_queues();
    clear_link();
}

void LAPD_NT_user::unassign()
{
    if (log_on())
        std::clog << ext::header(this) << "unassigned" << std::endl;
    state_ = unassigned_state;
    timer_.reset();
    check_timer_.reset();
    // Nothing held can reach the terminal any more; give the budget back now.
    discard_queues();
    if (link_)
        link_->forget_calls(*this);
}

void LAPD_NT_user::discard_queues()
{
    if (log_on() && (!busy_queue_.empty() || !retr_queue_.empty()))
        std::clog << ext::header(this) << "discard queue OutData=" << busy_queue_.count()
                  << " AckData=" << retr_queue_.count() << std::endl;
    discarded_ += busy_queue_.count() + retr_queue_.count();
    busy_queue_.clear();
    retr_queue_.clear();
}

void LAPD_NT_user::checking()
{
    if (state_ == unassigned_state)
        return;
    if (log_on())
        std::clog << ext::header(this) << "checking started" << std::endl;
    check_ = true;
    check_repeated_ = false;
    check_timer_.set(kT201Ms, &LAPD_NT_user::on_check_timeout, this);
}

void LAPD_NT_user::on_check_timeout()
{
    if (!check_repeated_) {
        // One lost check frame must not cost a live terminal its TEI: asked once more, for
        // this value only.
        if (log_on())
            std::clog << ext::header(this) << "check repeated" << std::endl;
        check_repeated_ = true;
        if (link_)
            link_->tx_identity(0, tei_, IdentityCheckRequest);
        check_timer_.set(kT201Ms, &LAPD_NT_user::on_check_timeout, this);
        return;
    }
    // No answer to the check: the terminal is told to drop the value, as it would be told if
    // it were still there, and the value is free again.
    unsigned char const tei = tei_;
    unassign();
    if (link_)
        link_->remove_Tei(tei);
}

// ------------------------------------------------------------------ frames in

void LAPD_NT_user::receive(Packet& frame, bool cr)
{
    if (frame.empty())
        return;
    unsigned char const o3 = frame[0];
    if ((o3 & 0x03) == 0x03) {
        bool const pf = (o3 & 0x10) != 0;
        switch (o3 & ~0x10 & 0xFF) {
        case LAPD::SABME:
            if (!cr)
                on_SABME(pf);
            break;
        case LAPD::DISC:
            if (!cr)
                on_DISC(pf);
            break;
        case LAPD::DM:
            if (cr)
                on_DM(pf);
            break;
        case LAPD::FRMR:
            if (cr)
                on_FRMR(pf);
            break;
        case LAPD::XID:
            on_XID();
            break;
        default:
            break;
        }
        return;
    }
    if (frame.length() < 2)
        return;
    if (state_ == released_state && ((o3 & 0x01) == 0 || (o3 & 0x03) == 0x01)) {
        on_old_link_frame();
        return;
    }
    unsigned char const o4 = frame[1];
    unsigned char const nr = o4 >> 1;
    bool const pf = (o4 & 0x01) != 0;
    if ((o3 & 0x01) == 0) {
        if (cr)
            return;
        frame.pull(2);
        on_I(frame, o3 >> 1, nr, pf);
        return;
    }
    if (o3 == s_control(LAPD::RR))
        on_RR(nr, pf, cr);
    else if (o3 == s_control(LAPD::RNR))
        on_RNR(nr, pf, cr);
    else if (o3 == s_control(LAPD::REJ))
        on_REJ(nr, pf, cr);
}

void LAPD_NT_user::on_I(Packet& info, unsigned char ns, unsigned char nr, bool p)
{
    if (log_on())
        std::clog << ext::header(this) << "received I frame" << std::endl;
    if (ns == vr_) {
        vr_ = mod128(vr_ + 1);
        reject_ = false;
        if (p)
            tx_S(LAPD::RR, true, false);
        if (info < 4) {
            // Too short for a layer-3 message with a call reference; still acknowledged.
            if (!p)
                tx_S(LAPD::RR, false, false);
            return;
        }
        cref_ = info[2] & 0x7F;
        link_->up_from(*this, info);
        // Layer 3 may have taken the link down in the meantime.
        if (state_ == unassigned_state || state_ == released_state)
            return;
        if (!acknowledge(nr))
            return;
        // The acknowledgement rides on an I frame when one goes out now, else on an RR.
        if (send_pending() == 0 && !p)
            tx_S(LAPD::RR, false, false);
        return;
    }
    // Out of sequence: one REJ per gap, a poll still answered.
    if (!reject_) {
        reject_ = true;
        tx_S(LAPD::REJ, p, false);
    } else if (p) {
        tx_S(LAPD::RR, true, false);
    }
    if (acknowledge(nr))
        send_pending();
}

// A response with F = 1 answers one of our polls (an RR command or an I frame, all sent with
// P = 1): the terminal is there, so the tries start again.
void LAPD_NT_user::on_RR(unsigned char nr, bool pf, bool cr)
{
    if (log_on())
        std::clog << ext::header(this) << "received RR frame" << std::endl;
    if (!cr && pf)
        tx_S(LAPD::RR, true, false);
    bool const answer = cr && pf;
    unsigned char const va_before = va_;
    if (!ack_queue(nr)) {
        nr_error();
        return;
    }
    // The wait ran out and the answer takes nothing more: the frames from N(R) on were lost,
    // and go again at once, ahead of anything that waits behind them.
    if (answer && recovery_ && va_ == va_before && va_ != vs_)
        retransmit();
    set_unbusy();
    after_ack(va_before, answer);
}

void LAPD_NT_user::on_RNR(unsigned char nr, bool pf, bool cr)
{
    if (log_on())
        std::clog << ext::header(this) << "received RNR frame" << std::endl;
    set_busy();
    if (!cr && pf)
        tx_S(LAPD::RR, true, false);
    acknowledge(nr, cr && pf);
}

void LAPD_NT_user::on_REJ(unsigned char nr, bool pf, bool cr)
{
    if (log_on())
        std::clog << ext::header(this) << "received REJ frame" << std::endl;
    if (!cr && pf)
        tx_S(LAPD::RR, true, false);
    // N(R) acknowledges everything before it; the rest goes again, from N(R) on.
    if (!ack_queue(nr)) {
        nr_error();
        return;
    }
    retransmit();
    recovery_ = false;
    set_unbusy();
    state_ = wait_answer_state;
    retry_ = 0;
    timer_.set(kAnswerMs, &LAPD_NT_user::on_timer, this);
}

void LAPD_NT_user::on_SABME(bool p)
{
    if (log_on())
        std::clog << ext::header(this) << "received SABME frame" << std::endl;
    // The terminal's layer 3 never sees the frames in flight that it had not taken; what waits
    // behind them would reach it after a gap. With frames in flight the whole queue goes.
    if (!retr_queue_.empty())
        discard_queues();
    vr_ = va_ = vs_ = 0;
    reject_ = false;
    recovery_ = false;
    // Every SABME is answered, with F = P.
    tx_U(LAPD::UA, p, false);
    set_unbusy();
}

void LAPD_NT_user::on_DISC(bool p)
{
    if (log_on())
        std::clog << ext::header(this) << "received DISC frame" << std::endl;
    if (state_ == released_state) {
        tx_U(LAPD::DM, p, false);
        return;
    }
    tx_U(LAPD::UA, p, false);
    release();
}

void LAPD_NT_user::on_DM(bool)
{
    if (log_on())
        std::clog << ext::header(this) << "received DM frame" << std::endl;
    if (state_ != released_state)
        release();
}

void LAPD_NT_user::on_FRMR(bool)
{
    if (log_on())
        std::clog << ext::header(this) << "received FRMR frame" << std::endl;
    if (state_ != released_state)
        release();
}

// The terminal still runs the link that was released (it missed the release, or came back
// after going silent): the link is set up again; the frame, numbered in the old link, goes.
void LAPD_NT_user::on_old_link_frame()
{
    if (log_on())
        std::clog << ext::header(this) << "frame of the released link" << std::endl;
    establish();
}

void LAPD_NT_user::on_XID()
{
    if (log_on())
        std::clog << ext::header(this) << "received XID frame" << std::endl;
}

void LAPD_NT_user::nr_error()
{
    if (log_on())
        std::clog << ext::header(this) << "N(R) error" << std::endl;
    reestablish();
}

// ------------------------------------------------------------------ acknowledgement

bool LAPD_NT_user::ack_queue(unsigned char nr)
{
    if (log_on())
        std::clog << ext::header(this) << "ack queue" << std::endl;
    // Acceptable: V(A) <= N(R) <= V(S), counted upwards from V(A).
    unsigned const acked = mod128(nr - va_);
    if (acked > mod128(vs_ - va_))
        return false;
    for (unsigned i = 0; i < acked; ++i) {
        Packet done;
        retr_queue_.get(&done);
    }
    va_ = nr;
    return true;
}

void LAPD_NT_user::after_ack(unsigned char va_before, bool answered)
{
    if (va_ != va_before)
        recovery_ = false;
    if (va_ == vs_) {
        state_ = assigned_state;
        retry_ = 0;
        recovery_ = false;
        timer_.set(kIdleMs, &LAPD_NT_user::on_timer, this);
        return;
    }
    // Frames still outstanding: keep waiting for them; a new acknowledgement or an answer to a
    // poll restarts the wait.
    if (answered || state_ != wait_answer_state || va_ != va_before || !timer_.is_running()) {
        state_ = wait_answer_state;
        retry_ = 0;
        timer_.set(kAnswerMs, &LAPD_NT_user::on_timer, this);
    }
}

// N(R) acknowledges the frames before it, and the wait for the rest goes on or ends. False,
// with the terminal's link set up again, where N(R) is out of the window.
bool LAPD_NT_user::acknowledge(unsigned char nr, bool answered)
{
    unsigned char const va_before = va_;
    if (!ack_queue(nr)) {
        nr_error();
        return false;
    }
    after_ack(va_before, answered);
    return true;
}

void LAPD_NT_user::retransmit()
{
    if (log_on())
        std::clog << ext::header(this) << "retransmit queue" << std::endl;
    unsigned const n = retr_queue_.count();
    for (unsigned i = 0; i < n; ++i) {
        Packet msg;
        retr_queue_.get(&msg);
        retr_queue_.put(msg);
        tx_I(msg, vr_, mod128(va_ + i));
    }
}

// ------------------------------------------------------------------ layer 3 from above

bool LAPD_NT_user::message(Packet& msg)
{
    if (state_ == unassigned_state)
        return false;
    // Layer 3 needs the data link again.
    if (state_ == released_state)
        establish();
    if (busy_ || retr_queue_.count() >= k || !busy_queue_.empty()) {
        Admission const a = busy_queue_.admit(msg);
        if (!a)
            refused_message(a);
        return true;
    }
    Admission const a = retr_queue_.admit(msg);
    if (!a) {
        refused_message(a);
        return true;
    }
    tx_I(msg, vr_, vs_);
    vs_ = mod128(vs_ + 1);
    await_answer();
    return true;
}

void LAPD_NT_user::await_answer()
{
    // A wait already running is for an older frame and is not put off.
    if (state_ != wait_answer_state || !timer_.is_running()) {
        state_ = wait_answer_state;
        retry_ = 0;
        timer_.set(kAnswerMs, &LAPD_NT_user::on_timer, this);
    }
}

void LAPD_NT_user::refused_message(Admission const& a)
{
    if (a.firstOfEpisode)
        std::clog << ext::header(this) << "discard outgoing message: " << a.text() << " ("
                  << busy_queue_.budget().held() << " packets queued on all links)" << std::endl;
}

unsigned LAPD_NT_user::send_pending()
{
    unsigned sent = 0;
    Packet msg;
    while (!busy_ && retr_queue_.count() < k && busy_queue_.get(&msg)) {
        retr_queue_.put(msg);
        tx_I(msg, vr_, vs_);
        vs_ = mod128(vs_ + 1);
        ++sent;
    }
    if (sent > 0)
        await_answer();
    return sent;
}

void LAPD_NT_user::set_busy()
{
    if (!busy_ && log_on())
        std::clog << ext::header(this) << "set busy" << std::endl;
    busy_ = true;
}

void LAPD_NT_user::set_unbusy()
{
    if (busy_ && log_on())
        std::clog << ext::header(this) << "set unbusy" << std::endl;
    busy_ = false;
    if (send_pending() == 0 && va_ == vs_) {
        state_ = assigned_state;
        timer_.set(kIdleMs, &LAPD_NT_user::on_timer, this);
    }
}

// ------------------------------------------------------------------ supervision

void LAPD_NT_user::on_timer()
{
    switch (state_) {
    case assigned_state:
        state_ = wait_answer_state;
        tx_S(LAPD::RR, true, true);
        retry_ = 0;
        timer_.set(kAnswerMs, &LAPD_NT_user::on_timer, this);
        break;
    case wait_answer_state:
        if (retry_ >= N200) {
            if (log_on())
                std::clog << ext::header(this) << "T200 expiried N200 times" << std::endl;
            release();
            return;
        }
        ++retry_;
        recovery_ = true;
        // A busy terminal is asked how it is, not sent frames it cannot take.
        if (va_ == vs_ || busy_)
            tx_S(LAPD::RR, true, true);
        else
            retransmit();
        timer_.set(kAnswerMs, &LAPD_NT_user::on_timer, this);
        break;
    default:
        break;
    }
}

// ------------------------------------------------------------------ frames out

void LAPD_NT_user::tx_U(unsigned char control, bool pf, bool cr)
{
    Packet f;
    bool const built = with_pool_buffer([&] {
        link_->prepare_head(f);
        f.put8(address1(0, cr));
        f.put8(address2(tei_));
        f.put8(u_control(control, pf));
    });
    if (built)
        link_->send_to_layer1(f);
}

void LAPD_NT_user::tx_S(unsigned char control, bool pf, bool cr)
{
    Packet f;
    bool const built = with_pool_buffer([&] {
        link_->prepare_head(f);
        f.put8(address1(0, cr));
        f.put8(address2(tei_));
        f.put8(s_control(control));
        f.put8(seq_octet(vr_, pf));
    });
    if (built)
        link_->send_to_layer1(f);
}

void LAPD_NT_user::tx_I(Packet& msg, unsigned char nr, unsigned char ns)
{
    // Built anew on every sending, so a retransmission carries the current N(R).
    Packet f;
    bool const built = with_pool_buffer([&] {
        link_->prepare_head(f);
        f.put8(address1(0, true));
        f.put8(address2(tei_));
        f.put8(i_control(ns));
        f.put8(seq_octet(nr, true));
        f.put(msg);
    });
    if (built)
        link_->send_to_layer1(f);
}

} // namespace ISDN
