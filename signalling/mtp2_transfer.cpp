// MTP level 2 in service (Q.703 basic error correction): FSN and BSN with their indicator bits,
// positive and negative acknowledgement, the retransmission buffer indexed by FSN, the
// transmission buffer, T7 and the counters.

#include "signalling/mtp2.h"

#include "runtime/ext.h"

#include <iostream>

namespace SS7 {

namespace {

SeqNo const one(1);

// b lies in the cyclic range from a forwards to c.
bool in_range(SeqNo a, SeqNo b, SeqNo c)
{
    return (a <= b) <= c;
}

void put_octets(std::ostream& os, Packet const& p)
{
    unsigned char const* b = p.bytes();
    for (unsigned i = 0; i < p.length(); ++i)
        os << ' ' << ext::hex(unsigned(b[i]), 0);
}

} // namespace

SLC::Statistics const& SLC::statistics() const
{
    stats.rtb_size = static_cast<std::uint32_t>(rtb_count);
    return stats;
}

// ------------------------------------------------------------------ the owner's MSUs

void SLC::message(Packet& body)
{
    submit(body);
}

SLC::Acceptance SLC::submit(Packet& body)
{
    if (trace.mtp_transmit) {
        std::clog << ext::header(this) << " mtp tx";
        put_octets(std::clog, body);
        std::clog << std::endl;
    }
    unsigned const n = body.length();
    // Fewer octets would reach the peer as a FISU or a status unit, more than Q.703 allows
    // as an error it discards.
    if (n < min_msu_body || n > max_msu_body) {
        std::cerr << ext::header(this) << "refuse msu of " << n << " octet(s): " << body << std::endl;
        accepted = Acceptance::badLength;
        return accepted;
    }
    // Only the state worked takes an MSU and says so.
    accepted = Acceptance::notInService;
    state->message(*this, body);
    return accepted;
}

void SLC::message(Worked&, Packet& body)
{
    accepted = put_to_tb(body);
    process_tb();
}

SLC::Acceptance SLC::put_to_tb(Packet& body)
{
    Admission const a = tb.admit(body);
    if (a)
        return Acceptance::accepted;
    ++stats.tb_overflows;
    if (a.kind == Admission::queueFull) {
        std::cerr << ext::header(this) << "no space in TB buffer," << " TB=" << tb.count() << " RTB=" << rtb_count
                  << " ignoring msu: " << body << std::endl;
        return Acceptance::tbFull;
    }
    // The budget is shared by every link: one line until this link's buffer takes one again.
    if (a.firstOfEpisode)
        std::cerr << ext::header(this) << "no space in TB buffer, " << a.text() << " ("
                  << tb.budget().held() << " packets queued on all links)," << " ignoring msu: " << body
                  << std::endl;
    return Acceptance::overBudget;
}

// Sends what waits, oldest first, while fewer than 127 MSUs are unacknowledged; with nothing
// waiting, a FISU.
void SLC::process_tb()
{
    if (!in(worked))
        return;
    if (tb.empty()) {
        fisu();
        return;
    }
    Packet head;
    while (rtb_count <= 126 && tb.preview(&head)) {
        SeqNo const last_sent = fsnt;
        fsnt = rtb_last + one;
        if (!send(head)) {
            // Not sent: FISUs go on carrying the FSN of the last MSU that was.
            fsnt = last_sent;
            return;
        }
        tb.get(&head);
        tb.budget().hold(); // it stays counted while it waits for its acknowledgement
        rtb_last = fsnt;
        rtb[rtb_last] = head;
        ++rtb_count;
        if (rtb_count == 1)
            set(T7);
    }
}

void SLC::resume_tb()
{
    if (in(worked) && !tb.empty() && rtb_count < 127)
        process_tb();
}

bool SLC::send_msu(Packet& body)
{
    if (body.length() < min_msu_body || body.length() > max_msu_body) {
        if (trace.msu_processing)
            std::cerr << ext::header(this) << "fail to send msu (bad packet)" << std::endl;
        return false;
    }
    return send(body);
}

// ------------------------------------------------------------------ entering and leaving service

void SLC::on_enter(Worked&)
{
    discard_tb();
    reset();
    fisu();
    process_tb();
    on_activate();
}

void SLC::on_leave(Worked&)
{
    stop_timer();
}

void SLC::discard_tb()
{
    if (!tb.empty())
        std::cerr << ext::header(this) << "discard " << tb.count() << " msu in TB" << std::endl;
    tb.clear();
}

void SLC::clear_rtb()
{
    for (Packet& slot : rtb)
        slot.clear();
    tb.budget().release(static_cast<unsigned>(rtb_count));
    rtb_first = SeqNo(0);
    rtb_last = SeqNo(127);
    rtb_count = 0;
}

// ------------------------------------------------------------------ units received in service

void SLC::make_expected()
{
    fsnx = bsnt;
    bibx = bibt;
    fibx = fibt;
}

void SLC::unexpected_fib()
{
    if (nack_pending) {
        // The retransmission asked for has not begun: the unit's BSN still acknowledges.
        process_bsnr();
        return;
    }
    if (!bad_fib) {
        bad_fib = true;
        return;
    }
    if (trace.msu_processing)
        std::cerr << ext::header(this) << "bad start of a retransmission: " << DumpPtr(this) << std::endl;
    next_state(idle);
}

void SLC::msu(Worked&, Packet& body)
{
    make_expected();
    if (fsnr == fsnx) {
        if (trace.msu_processing)
            std::clog << ext::header(this) << "discard msu due to 5.2.2/i Q.702" << " fsnr=" << unsigned(fsnr)
                      << " fsnx=" << unsigned(fsnx) << std::endl;
        return;
    }
    if (fibr != bibx) {
        unexpected_fib();
        resume_tb();
        return;
    }
    nack_pending = false;
    bad_fib = false;
    process_bsnr();
    // Out of service now: the owner has had the deactivation report, so nothing of this
    // unit is acknowledged or delivered after it.
    if (!in(worked))
        return;
    if (fsnr != fsnx + one) {
        if (trace.msu_processing)
            std::clog << ext::header(this) << "discard msu due to 5.2.2/ii Q.702" << " fsnr=" << unsigned(fsnr)
                      << " fsnx=" << unsigned(fsnx) << std::endl;
        nack();
        resume_tb();
        return;
    }
    ack();
    if (trace.mtp_receive) {
        std::clog << ext::header(this) << " mtp rx";
        put_octets(std::clog, body);
        std::clog << std::endl;
    }
    on_message(body);
    resume_tb();
}

void SLC::fisu(Worked&)
{
    make_expected();
    if (fibr != bibx) {
        unexpected_fib();
    } else {
        nack_pending = false;
        bad_fib = false;
        process_bsnr();
        if (!in(worked))
            return;
        // The peer has sent MSUs that were not accepted.
        if (fsnr != fsnx)
            nack();
    }
    resume_tb();
}

void SLC::lssu(Worked&, Indication status)
{
    if (status == SIB) {
        // A busy peer withholds its acknowledgements for a while; that is no link failure.
        // Acknowledgement supervision starts afresh once per busy period, so the peer gets a
        // whole T7, longer than Q.703's remote congestion timer T6 at its longest; a peer
        // busy for longer than that fails the link on T7.
        if (trace.msu_processing)
            std::clog << ext::header(this) << "peer busy (SIB)" << " rtb=" << rtb_count << std::endl;
        if (rtb_count > 0 && !remote_congestion) {
            remote_congestion = true;
            set(T7);
        }
        return;
    }
    std::cerr << ext::header(this) << "receive lssu: " << status << " " << DumpPtr(this) << std::endl;
    next_state(idle);
}

// The peer's BSN acknowledges every MSU up to it; an inverted BIB asks for retransmission.
void SLC::process_bsnr()
{
    if (in_range(rtb_first - one, bsnr, rtb_last)) {
        bad_bsn = false;
        if (rtb_first != bsnr + one) {
            set(T7);
            remote_congestion = false;
        }
        while (rtb_first != bsnr + one) {
            rtb[rtb_first].clear();
            tb.budget().release();
            --rtb_count;
            ++rtb_first;
        }
        if (rtb_first - one == rtb_last) {
            stop_timer();
            remote_congestion = false;
        }
        if (bibr != fibx) {
            remote_congestion = false;
            retransmit();
        }
        return;
    }
    if (bad_bsn) {
        if (trace.msu_processing)
            std::cerr << ext::header(this) << "bad su acknowledgement received: " << DumpPtr(this) << std::endl;
        next_state(idle);
        return;
    }
    bad_bsn = true;
}

void SLC::ack()
{
    bsnt = fsnr;
    if (trace.msu_processing)
        std::cerr << ext::header(this) << "ack!" << std::endl;
    fisu();
}

void SLC::nack()
{
    bibt = !bibt;
    bibx = bibt;
    nack_pending = true;
    fisu();
    ++stats.nacks;
    if (trace.msu_processing)
        std::cerr << ext::header(this) << "nack!" << std::endl;
}

// Every unacknowledged MSU goes back to the head of the transmission buffer, oldest first, and
// is sent again with its old FSN; FIB follows the peer's new BIB.
void SLC::retransmit()
{
    if (trace.msu_processing)
        std::cerr << ext::header(this) << "retransmit" << " rtb=" << rtb_count << std::endl;
    ++stats.retransmissions;
    fsnt = rtb_first - one;
    fibt = bibr;
    for (int i = 0; i < rtb_count; ++i) {
        // The ring has room: it takes 200 new MSUs and 127 moved back.
        tb.append(rtb[rtb_last]);
        rtb[rtb_last].clear();
        tb.budget().release(); // append counted it again
        --rtb_last;
    }
    rtb_last = fsnt;
    rtb_count = 0;
    process_tb();
}

void SLC::on_T7(Timer*)
{
    if (trace.timers)
        std::clog << ext::header(this) << "T7 expired: " << rtb_count << " packets in RTB." << std::endl;
    next_state(idle);
}

} // namespace SS7
