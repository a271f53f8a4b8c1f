#ifndef SIGNALLING_MTP2_H
#define SIGNALLING_MTP2_H

// SS7::SLC: the signalling link control of one SS7 MTP level 2 link (Q.703, basic error
// correction, 7-bit sequence numbers) over an HDLC channel whose controller adds and checks the
// flags and check bits. It is the bottom layer of a signalling slot's stack: MSU bodies (SIO and
// SIF) come down through `message` or `submit`, signal units from the channel through `receive`,
// and accepted MSU bodies go up untouched through `on_message`. Timers run on the loop's clock.
//
// mtp2.cpp holds the signal unit formats, the six states with alignment and proving, T1 to T4,
// activation and the log texts; mtp2_transfer.cpp the in-service half: FSN/BSN and the
// indicator bits, the retransmission buffer and the transmission buffer, T7 and the counters.

#include "hardware/hdlc.h"
#include "runtime/cyclic.h"
#include "runtime/packet.h"
#include "runtime/protocol.h"
#include "runtime/timer.h"
#include "signalling/packet_budget.h"

#include <cstdint>
#include <iosfwd>

namespace SS7 {

using SeqNo = Cyclic<unsigned int, 127u>;

class SLC : public Protocol, public HDLC::Notify {
public:
    // The eight trace switches, in the order of the controller's SS7 level-2 log request.
    struct Trace {
        bool state = false;          // every state change
        bool raw_receive = false;    // every received unit, octet by octet
        bool raw_transmit = false;   // every FISU or MSU the channel took or refused
        bool mtp_transmit = false;   // every MSU from the owner
        bool mtp_receive = false;    // every MSU delivered to the owner
        bool mtp_activate = false;   // activation and deactivation requests
        bool timers = false;         // arming T3 and T4, expiries
        bool msu_processing = false; // sequence checks, acknowledgements, retransmissions
    };

    // Status field of a link status signal unit. A received one is the whole first status
    // octet, so any value can arrive; the link sends only the first four.
    enum Indication : unsigned char {
        SIO = 0,  // out of alignment
        SIN = 1,  // normal alignment
        SIE = 2,  // emergency alignment
        SIOS = 3, // out of service
        SIPO = 4, // processor outage
        SIB = 5,  // busy (level-2 congestion at the peer)
    };

    class State {
    public:
        // The state numbers, as the slot reports them.
        enum type { idle = 0, not_aligned = 1, aligned = 2, proving = 3, aligned_ready = 4, worked = 5 };

        virtual ~State() = default;
        virtual void on_enter(SLC& link) = 0;
        virtual void on_leave(SLC& link) = 0;
        virtual void fisu(SLC& link) = 0;
        virtual void lssu(SLC& link, Indication status) = 0;
        virtual void msu(SLC& link, Packet& body) = 0;
        virtual void message(SLC& link, Packet& body) = 0;
        virtual type get_state_id() const = 0;

        // The state's number (its `type`).
        type const id;

    protected:
        explicit State(type t) : id(t) {}
    };

    // One state: every event goes to the link's handler for exactly this state class, or for
    // its base state (aligned ready shares proving's units), or to the one that ignores it.
    template <State::type N, class Base = State>
    class TState : public Base {
    public:
        TState() : Base(N) {}
        void on_enter(SLC& l) override { l.on_enter(*this); }
        void on_leave(SLC& l) override { l.on_leave(*this); }
        void fisu(SLC& l) override { l.fisu(*this); }
        void lssu(SLC& l, Indication s) override { l.lssu(*this, s); }
        void msu(SLC& l, Packet& body) override { l.msu(*this, body); }
        void message(SLC& l, Packet& body) override { l.message(*this, body); }
        State::type get_state_id() const override { return N; }

    protected:
        // For a state built on this one.
        explicit TState(State::type n) : Base(n) {}
    };

    using Idle = TState<State::idle>;
    using NotAligned = TState<State::not_aligned>;
    using Aligned = TState<State::aligned>;
    using Proving = TState<State::proving>;
    using AlignedReady = TState<State::aligned_ready, Proving>;
    using Worked = TState<State::worked>;

    struct TimerVal {
        unsigned ms;
        void (SLC::*handler)(Timer*);
    };
    // Q.703 timers. One timer object runs them all: arming one cancels any other.
    static TimerVal const T1;  // alignment ready: the peer's first FISU or MSU after proving
    static TimerVal const T2;  // not aligned: the peer's SIO, SIN or SIE
    static TimerVal const T3;  // aligned: the peer's SIN or SIE
    static TimerVal const T4n; // proving period, normal
    static TimerVal const T4e; // proving period, emergency
    static TimerVal const T5;  // sending SIB (not used: the link never sends SIB)
    static TimerVal const T6;  // remote congestion (not used, see the SIB handling)
    static TimerVal const T7;  // excessive delay of acknowledgement

    // The eight counters, in the order the slot reports them; never reset.
    struct Statistics {
        std::uint32_t tx_su = 0;           // FISUs and MSUs the channel took, retransmissions too
        std::uint32_t rx_su = 0;           // received units of 3 octets or more
        std::uint32_t tx_octets = 0;       // octets of the units in tx_su, headers included
        std::uint32_t rx_octets = 0;       // octets of every received frame
        std::uint32_t tb_overflows = 0;    // owner's MSUs refused: TB full or packet budget spent
        std::uint32_t rtb_size = 0;        // rtb_count when statistics() was last called
        std::uint32_t retransmissions = 0; // retransmissions started
        std::uint32_t nacks = 0;           // negative acknowledgements sent
    };

    // What became of an MSU body handed down by the owner.
    enum class Acceptance {
        accepted,     // in the transmission buffer or already sent
        notInService, // the link is not in service
        badLength,    // shorter than SIO and two SIF octets, or longer than SIO and 272 SIF octets
        tbFull,       // the transmission buffer holds its 200
        overBudget,   // the link engines' packet budget is spent
    };
    static char const* text(Acceptance a);

    // The owner's MSU bodies: SIO and at least 2, at most 272 SIF octets.
    static constexpr unsigned min_msu_body = 3;
    static constexpr unsigned max_msu_body = 273;
    // The transmission buffer takes the owner's MSUs while it holds fewer than this.
    static constexpr unsigned tb_admit = 200;

    explicit SLC(PacketBudget& budget = PacketBudget::links());
    ~SLC() override;
    SLC(SLC const&) = delete;
    SLC& operator=(SLC const&) = delete;

    // Set-up, called by the owner right after construction.
    void set_linkno(unsigned n) { linkno = n; }
    void set_slc(unsigned v) { slc = v; }
    void set_dpc(unsigned v) { dpc = v; }
    void set_opc(unsigned v) { opc = v; }
    void set_emergency(bool on) { emergency = on; }
    void hdlc(GenericHDLC* ch) { channel = ch; }

    // Queries.
    unsigned get_bsn() const { return bsnt; }
    State::type get_state_id() const { return state->get_state_id(); }
    Statistics const& statistics() const;
    unsigned tb_count() const { return tb.count(); }
    int get_rtb_count() const { return rtb_count; }

    // The transport under the channel (the trunk) went down or came back.
    void OnTrunkHardStatus(bool up);

    // An MSU body from the owner, with the answer the owner needs: only `accepted` means the
    // link will send it. `message` (the stack's way down) does the same and keeps the answer
    // in last_acceptance().
    Acceptance submit(Packet& body);
    Acceptance last_acceptance() const { return accepted; }

    // Sends one body as an MSU at once, past both buffers and the sequence numbering.
    bool send_msu(Packet& body);

    // Once a second: false (and the time kept) when 1000 ms have passed since the last false.
    bool CoutCongestion();

    // Protocol.
    Protocol_name const& name() const override { return name_; }
    void local_prepare_head(Packet& p) override;
    void local_prepare_tail(Packet& p) override;
    void local_activate() override;   // Q.703 "Start"
    void local_deactivate() override; // Q.703 "Stop"
    void message(Packet& body) override;
    void receive(Packet& unit) override;
    void protocol_info(std::ostream& os) const override;

    // HDLC::Notify.
    void on_hdlc_receive(Packet& unit) override;
    void on_hdlc_error(HDLC::Notify::Cause::Type cause) override;
    void on_hdlc_ready() override;

    // "SS7/L2 [dpc=<dpc>, slc=<slc>, trunk=<linkno>]" and the same followed by " (<state>): ".
    void PutShortInfo(std::ostream& os) const;
    void PutHeader(std::ostream& os) const;

    // Prints " BSN=.. BIB=.. FSN=.. FIB=.." of the last received unit.
    class DumpPtr {
    public:
        explicit DumpPtr(SLC const* l) : link(l) {}
        void Put(std::ostream& os) const;

    private:
        SLC const* link;
    };

    // The trace switches; the owner sets them.
    Trace trace;

private:
    template <State::type, class>
    friend class TState;

    // ---- state handlers: the generic ones ignore the event
    void on_enter(State&) {}
    void on_leave(State&) {}
    void fisu(State&) {}
    void lssu(State&, Indication) {}
    void msu(State&, Packet&) {}
    void message(State&, Packet&) {}

    void on_enter(Idle&);
    void lssu(Idle&, Indication status);
    void on_enter(NotAligned&);
    void on_leave(NotAligned&);
    void lssu(NotAligned&, Indication status);
    void on_enter(Aligned&);
    void on_leave(Aligned&);
    void lssu(Aligned&, Indication status);
    void on_enter(Proving&);
    void on_leave(Proving&);
    void fisu(Proving&);
    void lssu(Proving&, Indication status);
    void msu(Proving&, Packet& body);
    void on_enter(AlignedReady&);
    void on_leave(AlignedReady&);
    // mtp2_transfer.cpp
    void on_enter(Worked&);
    void on_leave(Worked&);
    void fisu(Worked&);
    void lssu(Worked&, Indication status);
    void msu(Worked&, Packet& body);
    void message(Worked&, Packet& body);

    // ---- signal units out
    bool send(Packet body);
    void fisu();
    void lssu(Indication status);
    void sio() { lssu(SIO); }
    void sin() { lssu(SIN); }
    void sie() { lssu(SIE); }
    void sios() { lssu(SIOS); }

    // ---- states and timers
    void next_state(State& s);
    bool in(State const& s) const { return state == &s; }
    void reset();
    void set(TimerVal const& t);
    void stop_timer();
    void on_T1(Timer*);
    void on_T2(Timer*);
    void on_T3(Timer*);
    void on_T4(Timer*);
    void on_T5(Timer*) {}
    void on_T6(Timer*) {}
    void on_T7(Timer*);

    // ---- transfer (mtp2_transfer.cpp)
    void make_expected();
    // A unit whose FIB is not the BIB last sent: dropped, and the second in a row outside a
    // requested retransmission ends the service.
    void unexpected_fib();
    void process_bsnr();
    void ack();
    void nack();
    void retransmit();
    Acceptance put_to_tb(Packet& body);
    void process_tb();
    // After a unit has been handled in service: MSUs that waited for room go out.
    void resume_tb();
    void clear_rtb();
    void discard_tb();

    // Q.703 sequence state of the last received unit.
    SeqNo bsnr;
    bool bibr = false;
    SeqNo fsnr;
    bool fibr = false;
    unsigned li = 0;
    // What this link sends: BSN/BIB back, FSN/FIB forward.
    SeqNo bsnt;
    bool bibt = false;
    SeqNo fsnt;
    bool fibt = false;
    // Copies of bsnt, bibt, fibt taken as each unit in service is processed.
    SeqNo fsnx;
    bool bibx = false;
    bool fibx = false;
    bool nack_pending = false;
    bool bad_bsn = false;
    bool bad_fib = false;
    // Retransmission buffer: slot k holds the body of the unacknowledged MSU with FSN k.
    Packet rtb[128];
    SeqNo rtb_first;
    SeqNo rtb_last;
    int rtb_count = 0;
    // Transmission buffer: the owner's MSUs, and unacknowledged ones moved back in front of them
    // for retransmission. Everything in either buffer counts against the packet budget.
    PacketQueue<327> tb;
    unsigned linkno = 0;
    Timer timer;
    Idle idle;
    NotAligned not_aligned;
    Aligned aligned;
    Proving proving;
    AlignedReady aligned_ready;
    Worked worked;
    State* state = &idle;
    bool emergency = false;
    Protocol_name_str name_{"MTP/L2"};
    std::uint32_t stamp;
    unsigned slc = 0;
    unsigned dpc = 0;
    unsigned opc = 0;
    mutable Statistics stats;
    GenericHDLC* channel = nullptr;

    // The owner asked for the link (Start) and has not stopped it since: only then does an idle
    // link align on the peer's status units.
    bool start_requested = false;
    // The peer said busy (SIB) while MSUs were outstanding; ends with the next acknowledgement.
    bool remote_congestion = false;
    // A unit found the pool empty: logged once until a unit is built again.
    bool pool_episode = false;
    Acceptance accepted = Acceptance::notInService;
};

// "idle", "not aligned", "aligned", "proving", "aligned ready", "worked"; "unknown" otherwise.
char const* state_name(unsigned type);
std::ostream& operator<<(std::ostream& os, SLC::State const& s);
// "out of alignment", "normal alignment", "emergency alignment", "out of service",
// otherwise "unknown:" and the value in hex.
std::ostream& operator<<(std::ostream& os, SLC::Indication status);
std::ostream& operator<<(std::ostream& os, SLC::DumpPtr const& d);

} // namespace SS7

#endif
