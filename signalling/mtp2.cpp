// MTP level 2 signal units, the six link states with initial alignment and proving, the timers
// T1 to T4, activation and deactivation, the log prefix and the state and indication names.

#include "signalling/mtp2.h"

#include "runtime/clock.h"
#include "runtime/ext.h"

#include <iostream>

namespace SS7 {

namespace {

char const* const kStateNames[] = {"idle", "not aligned", "aligned", "proving", "aligned ready", "worked"};

// Each octet as a blank and "0x" with upper-case hex digits, no minimum width.
void put_octets(std::ostream& os, Packet const& p)
{
    unsigned char const* b = p.bytes();
    for (unsigned i = 0; i < p.length(); ++i)
        os << ' ' << ext::hex(unsigned(b[i]), 0);
}

} // namespace

SLC::TimerVal const SLC::T1 = {45000, &SLC::on_T1};
SLC::TimerVal const SLC::T2 = {7000, &SLC::on_T2};
SLC::TimerVal const SLC::T3 = {1500, &SLC::on_T3};
SLC::TimerVal const SLC::T4n = {8200, &SLC::on_T4};
SLC::TimerVal const SLC::T4e = {500, &SLC::on_T4};
SLC::TimerVal const SLC::T5 = {100, &SLC::on_T5};
SLC::TimerVal const SLC::T6 = {4500, &SLC::on_T6};
SLC::TimerVal const SLC::T7 = {12000, &SLC::on_T7};

char const* state_name(unsigned type)
{
    return type < 6 ? kStateNames[type] : "unknown";
}

std::ostream& operator<<(std::ostream& os, SLC::State const& s)
{
    return os << state_name(s.id);
}

std::ostream& operator<<(std::ostream& os, SLC::Indication status)
{
    switch (status) {
    case SLC::SIO:
        return os << "out of alignment";
    case SLC::SIN:
        return os << "normal alignment";
    case SLC::SIE:
        return os << "emergency alignment";
    case SLC::SIOS:
        return os << "out of service";
    default:
        return os << "unknown:" << ext::hex(unsigned(status), 0);
    }
}

void SLC::DumpPtr::Put(std::ostream& os) const
{
    os << " BSN=" << unsigned(link->bsnr) << " BIB=" << (link->bibr ? 1 : 0) << " FSN=" << unsigned(link->fsnr)
       << " FIB=" << (link->fibr ? 1 : 0);
}

std::ostream& operator<<(std::ostream& os, SLC::DumpPtr const& d)
{
    d.Put(os);
    return os;
}

char const* SLC::text(Acceptance a)
{
    switch (a) {
    case Acceptance::accepted:
        return "accepted";
    case Acceptance::notInService:
        return "link not in service";
    case Acceptance::badLength:
        return "bad msu length";
    case Acceptance::tbFull:
        return "transmission buffer full";
    case Acceptance::overBudget:
        return "packet budget exhausted";
    }
    return "accepted";
}

// ------------------------------------------------------------------ construction

// The sequence state starts all zero with an empty retransmission buffer; idle is current
// without having been entered, so nothing is sent or reported yet.
SLC::SLC(PacketBudget& budget) : rtb_last(127), tb(tb_admit, budget), stamp(Mux::milliseconds()) {}

SLC::~SLC()
{
    timer.reset();
    clear_rtb();
    tb.clear();
}

void SLC::PutShortInfo(std::ostream& os) const
{
    os << "SS7/L2 " << "[" << "dpc=" << dpc << ", slc=" << slc << ", trunk=" << linkno << "]";
}

void SLC::PutHeader(std::ostream& os) const
{
    os << "SS7/L2 " << "[" << "dpc=" << dpc << ", slc=" << slc << ", trunk=" << linkno << "] " << "(" << *state
       << ")" << ": ";
}

void SLC::protocol_info(std::ostream& os) const
{
    os << "MTP/L2";
}

void SLC::local_prepare_head(Packet& p)
{
    p.reserve_head(3);
}

void SLC::local_prepare_tail(Packet&) {}

bool SLC::CoutCongestion()
{
    std::uint32_t const now = Mux::milliseconds();
    if (now - stamp < 1000)
        return true;
    stamp = now;
    return false;
}

// ------------------------------------------------------------------ from the channel

void SLC::on_hdlc_receive(Packet& unit)
{
    receive(unit);
}

void SLC::on_hdlc_error(HDLC::Notify::Cause::Type cause)
{
    std::clog << ext::header(this) << "hdlc error [cause=" << static_cast<int>(cause) << "]" << std::endl;
}

void SLC::on_hdlc_ready()
{
    std::clog << ext::header(this) << "hdlc ready" << std::endl;
    process_tb();
}

void SLC::receive(Packet& unit)
{
    if (trace.raw_receive) {
        std::clog << ext::header(this) << " rx raw";
        put_octets(std::clog, unit);
        std::clog << std::endl;
    }
    stats.rx_octets += unit.length();
    if (unit.length() < 3) {
        std::cerr << ext::header(this) << "ignore packet, length too small " << unit << std::endl;
        return;
    }

    unsigned char const* h = unit.bytes();
    bsnr = SeqNo(h[0] & 0x7F);
    bibr = (h[0] & 0x80) != 0;
    fsnr = SeqNo(h[1] & 0x7F);
    fibr = (h[1] & 0x80) != 0;
    li = h[2]; // spare bits included: a unit with them set is reported below

    unsigned const left = unit.length() - 3;
    unsigned const n = left < 63 ? left : 63;
    if (li != n) {
        std::cerr << ext::header(this) << "invalid packet length," << " expected = " << li
                  << ", received = " << left << std::endl;
        if (n == 63) {
            // LI 63 stands for any length from 63 on: the real end cannot be known.
            std::cerr << ext::header(this) << "can't truncate signalling unit." << std::endl;
        } else if (li < n) {
            std::cerr << ext::header(this) << "truncate " << (n - li) << " octet(s) : " << unit << std::endl;
            unit.trim(n - li);
        }
    }
    unit.pull(3);
    li = unit.length();
    ++stats.rx_su;

    if (li == 0)
        state->fisu(*this);
    else if (li <= 2)
        state->lssu(*this, static_cast<Indication>(unit.bytes()[0]));
    else
        state->msu(*this, unit);
}

// ------------------------------------------------------------------ signal units out

bool SLC::send(Packet body)
{
    if (!channel) {
        std::clog << ext::header(this) << "no HDLC interface attached!!!" << std::endl;
        return false;
    }
    Packet unit;
    bool const built = with_pool_buffer([&] {
        unit.reserve_head(3);
        unit.put(body);
        unsigned const n = body.length();
        unit.push8(static_cast<unsigned char>(n <= 62 ? n : 63));
        unit.push8(static_cast<unsigned char>(unsigned(fsnt) | (fibt ? 0x80 : 0)));
        unit.push8(static_cast<unsigned char>(unsigned(bsnt) | (bibt ? 0x80 : 0)));
    });
    if (!built) {
        // Counts as refused by the channel: an MSU stays in the transmission buffer.
        if (!pool_episode)
            std::cerr << ext::header(this) << "no packet buffer for a signal unit" << std::endl;
        pool_episode = true;
        return false;
    }
    pool_episode = false;
    unsigned const length = unit.length();
    // The channel may consume the unit; the trace keeps its own handle.
    Packet const shown = trace.raw_transmit ? unit : Packet();
    if (!channel->hdlc_transmit(unit)) {
        if (trace.raw_transmit)
            std::clog << ext::header(this) << " tx full!" << std::endl;
        return false;
    }
    if (trace.raw_transmit) {
        std::clog << ext::header(this) << " tx raw";
        put_octets(std::clog, shown);
        std::clog << std::endl;
    }
    ++stats.tx_su;
    stats.tx_octets += length;
    return true;
}

void SLC::fisu()
{
    send(Packet());
}

// Status units always carry BSN 127, BIB 1, FSN 127, FIB 1; they are neither counted nor traced.
void SLC::lssu(Indication status)
{
    if (!channel)
        return;
    Packet unit;
    bool const built = with_pool_buffer([&] {
        unit.reserve_head(0);
        unit.put8(0xFF);
        unit.put8(0xFF);
        unit.put8(0x01);
        unit.put8(status);
    });
    if (built)
        channel->hdlc_transmit(unit);
}

// ------------------------------------------------------------------ states and timers

void SLC::next_state(State& s)
{
    if (trace.state)
        std::clog << ext::shortinfo(this) << ": " << "change state from " << ext::quoted(*state) << " to "
                  << ext::quoted(s) << std::endl;
    state->on_leave(*this);
    state = &s;
    s.on_enter(*this);
}

// The sending side as Q.703 starts a link: BSN and FSN 127, both indicator bits 1.
void SLC::reset()
{
    bsnt = SeqNo(127);
    fsnt = SeqNo(127);
    bibt = true;
    fibt = true;
    nack_pending = false;
    bad_bsn = false;
    bad_fib = false;
    remote_congestion = false;
    clear_rtb();
}

void SLC::set(TimerVal const& t)
{
    timer.set(t.ms, t.handler, this);
}

void SLC::stop_timer()
{
    timer.reset();
}

void SLC::on_T1(Timer*)
{
    if (trace.timers)
        std::clog << ext::header(this) << "T1 expired" << std::endl;
    next_state(idle);
}

void SLC::on_T2(Timer*)
{
    if (trace.timers)
        std::clog << ext::header(this) << "T2 expired" << std::endl;
    next_state(idle);
}

void SLC::on_T3(Timer*)
{
    if (trace.timers)
        std::clog << ext::header(this) << "T3 expired" << std::endl;
    next_state(idle);
}

void SLC::on_T4(Timer*)
{
    if (trace.timers)
        std::clog << ext::header(this) << "T4 expired." << std::endl;
    next_state(aligned_ready);
}

// ------------------------------------------------------------------ activation

void SLC::local_activate()
{
    start_requested = true;
    if (in(idle)) {
        if (trace.mtp_activate)
            std::clog << ext::header(this) << "local_activate: executing..." << std::endl;
        next_state(not_aligned);
        return;
    }
    if (trace.mtp_activate)
        std::clog << ext::header(this) << "local_activate: ignored." << std::endl;
    if (in(worked))
        on_activate();
}

void SLC::local_deactivate()
{
    if (trace.mtp_activate)
        std::clog << ext::header(this) << "local_deactivate()" << std::endl;
    start_requested = false;
    next_state(idle);
}

void SLC::OnTrunkHardStatus(bool up)
{
    if (up || in(idle))
        return;
    std::clog << ext::header(this) << " transport OFF by low level terminated" << std::endl;
    next_state(idle);
}

// ------------------------------------------------------------------ alignment and proving

void SLC::on_enter(Idle&)
{
    reset();
    // Nothing waiting is sent after an outage (the next entry into service would discard it),
    // so the buffer gives its packets back to the budget now.
    discard_tb();
    sios();
    on_deactivate(Protocol::Status(new Protocol_status_error(this, "impossible phasing")));
}

// Q.703 leaves an out-of-service link alone until level 3 starts it: the peer's status units
// align an idle link only while the owner's start request stands (a link that failed, not one
// that was stopped or never started).
void SLC::lssu(Idle&, Indication status)
{
    if (!start_requested)
        return;
    if (status == SIO)
        next_state(aligned);
    else if (status == SIN || status == SIE)
        next_state(proving);
}

void SLC::on_enter(NotAligned&)
{
    reset();
    set(T2);
    sio();
}

void SLC::on_leave(NotAligned&)
{
    stop_timer();
}

void SLC::lssu(NotAligned&, Indication status)
{
    if (status == SIO)
        next_state(aligned);
    else if (status == SIN || status == SIE)
        next_state(proving);
}

void SLC::on_enter(Aligned&)
{
    set(T3);
    if (trace.timers)
        std::clog << ext::header(this) << "set T3" << std::endl;
    if (emergency)
        sie();
    else
        sin();
}

void SLC::on_leave(Aligned&)
{
    stop_timer();
}

void SLC::lssu(Aligned&, Indication status)
{
    if (status == SIN || status == SIE)
        next_state(proving);
}

void SLC::on_enter(Proving&)
{
    if (emergency) {
        set(T4e);
        sie();
    } else {
        set(T4n);
        sin();
    }
    if (trace.timers)
        std::clog << ext::header(this) << "set T4" << std::endl;
}

void SLC::on_leave(Proving&)
{
    stop_timer();
}

// Proving and aligned ready: the peer's first FISU or MSU means it is in service.
void SLC::fisu(Proving&)
{
    next_state(worked);
}

void SLC::lssu(Proving&, Indication status)
{
    if (status == SIN || status == SIE)
        return;
    next_state(idle);
}

void SLC::msu(Proving&, Packet&)
{
    next_state(worked);
}

void SLC::on_enter(AlignedReady&)
{
    set(T1);
    fisu();
}

void SLC::on_leave(AlignedReady&)
{
    stop_timer();
}

} // namespace SS7
