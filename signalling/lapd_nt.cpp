// The BRI network side as a whole: frames from the line sorted by TEI, TEI management for the
// terminals (assignment from 64 to 126, the periodic check, removal), the SETUP broadcast and
// the routing of other layer-3 messages by call (terminal and call reference).

#include "signalling/lapd_nt.h"

#include "runtime/ext.h"
#include "signalling/q921_frame.h"
#include "signalling/report_counter.h"

#include "messages/ACP.h"

#include <iostream>

namespace ISDN {

using namespace q921;

namespace {

// Layer-3 messages with a one-octet call reference: protocol discriminator, the length 1, the
// flag and value, the message type.
constexpr unsigned char kSetup = 0x05;
// Message types are read from octet 4 (index 3), which is where they sit only when the call
// reference is one octet long.
constexpr unsigned char kReleaseComplete = 0x5A;

// Octet 2 (index 1) is the call reference length. Four octets is the least that flag_set,
// call_value and message_type may read, so callers test this first.
bool one_octet_call_reference(Packet const& p) { return p.length() >= 4 && p.bytes()[1] == 1; }
// The flag is the high bit of octet 3 and the value is its low seven bits: 0x85 gives flag set,
// value 5.
bool flag_set(Packet const& p) { return (p.bytes()[2] & 0x80) != 0; }
unsigned call_value(Packet const& p) { return p.bytes()[2] & 0x7F; }
unsigned char message_type(Packet const& p) { return p.bytes()[3]; }

} // namespace

// Each entity keeps a pointer back to this link, through which it reaches the link's methods.
LAPD_NT::LAPD_NT() : last_report_(new ACP::IsdnLinkInfo)
{
    for (auto& u : users_)
        u.set_lapd(this);
}

LAPD_NT::~LAPD_NT()
{
    check_timer_.reset();
}

void LAPD_NT::set_log(unsigned level)
{
    // Entities log only from level 2 on, while the link itself logs at any non-zero level.
    log_ = level;
    for (auto& u : users_)
        u.set_log(level);
}

void LAPD_NT::PutHeader(std::ostream& os) const
{
    os << "LAPD(NT BRI):";
}

void LAPD_NT::local_prepare_head(Packet& p)
{
    p.reserve_head(4);
}

void LAPD_NT::local_prepare_tail(Packet&) {}

void LAPD_NT::local_activate()
{
    if (log_on())
        std::clog << ext::header(this) << "activate" << std::endl;
    // Nothing is known of the terminals any more: no value is held back.
    removed_[0] = removed_[1] = 0;
    // Started before the check, so any frame or answer that arrives from now on is handled as on a
    // running link.
    started_ = true;
    // The check goes out at once, so terminals still using TEIs from before are taken back into
    // free entities by their answers (see on_check_response). It also arms the 60 s cycle.
    check_all_Tei();
    on_activate();
}

void LAPD_NT::local_deactivate()
{
    if (log_on())
        std::clog << ext::header(this) << "deactivate" << std::endl;
    started_ = false;
    // The periodic check stops, and every entity gives up its TEI. Held-back values stay marked
    // until the next activation clears them.
    check_timer_.reset();
    for (auto& u : users_)
        u.unassign();
}

void LAPD_NT::send_to_layer3(Packet& p)
{
    // This also counts UI frames to the group TEI passed up from a SAPI other than TEI management.
    ++rx_;
    on_message(p);
}

void LAPD_NT::send_to_layer1(Packet& p)
{
    transmit(p);
}

bool LAPD_NT::rewrite_call_reference(Packet& p, unsigned value)
{
    // An unchanged value writes nothing, so a shared buffer is not copied for no reason.
    if (call_value(p) == value)
        return true;
    // The flag bit is kept and the value is cut to seven bits: flag set with value 5 gives 0x85.
    unsigned char const octet = static_cast<unsigned char>((p.bytes()[2] & 0x80) | (value & 0x7F));
    // A shared buffer is copied before it is written; the pool may have none left.
    if (with_pool_buffer([&] { p.data()[2] = octet; }))
        return true;
    std::clog << ext::header(this) << "no packet buffer for a message, dropped" << std::endl;
    // A false result makes the caller drop the message.
    return false;
}

void LAPD_NT::up_from(LAPD_NT_user const& u, Packet& p)
{
    // Only one-octet call references are mapped. Anything else passes up untouched.
    if (one_octet_call_reference(p)) {
        unsigned const t = index_of(u);
        // Flag clear with a non-zero value is a call this terminal set up. Its value is replaced
        // by the one up_own gives the controller for (terminal, value).
        if (!flag_set(p) && call_value(p) != 0) {
            unsigned const value = calls_.up_own(t, call_value(p));
            if (!rewrite_call_reference(p, value))
                return;
            // The mapping ends only after the RELEASE COMPLETE has been rewritten, so this message
            // still carries the controller's value.
            if (message_type(p) == kReleaseComplete)
                calls_.end_own(value);
        } else {
            // Flag-set values and value 0 are not rewritten. up_other is told which terminal sent
            // them.
            calls_.up_other(t, call_value(p));
        }
    }
    send_to_layer3(p);
}

void LAPD_NT::forget_calls(LAPD_NT_user const& u)
{
    calls_.forget(index_of(u));
}

std::uint32_t LAPD_NT::refused() const
{
    // This is the link's own drops plus every entity's queue refusals.
    std::uint32_t n = dropped_;
    for (auto const& u : users_)
        n += u.refused();
    return n;
}

bool LAPD_NT::GetInfo(ACP::IsdnLinkInfo& info) const
{
    unsigned held = 0;
    unsigned outstanding = 0;
    for (auto const& u : users_) {
        held += u.held();
        outstanding += u.outstanding();
    }
    info.set_msuTxCount(reportCounter(tx_));
    info.set_msuRxCount(reportCounter(rx_));
    // These figures exist per terminal only, so the report gives zero or false for them.
    info.set_mT200(0);
    info.set_mT203(0);
    info.set_errors(0);
    info.set_retrains(0);
    info.set_outOverflows(reportCounter(refused()));
    info.set_ackOverflows(0);
    info.set_rejected(0);
    info.set_badconfirm(0);
    info.set_lapdState(started_ ? ACP::LAPDState::multiple_frame_established : ACP::LAPDState::tei_assigned);
    info.set_rc(0);
    info.set_peerBusy(false);
    info.set_ownBusy(false);
    info.set_rejException(false);
    info.set_ackPending(false);
    info.set_l3Initiated(false);
    info.set_establishable(true);
    // This is true while any terminal has held messages.
    info.set_queuedUpRQ(held > 0);
    info.set_retrRQ(false);
    info.set_ackRQ(false);
    info.set_t200run(false);
    info.set_t203run(false);
    info.set_vs(0);
    info.set_va(0);
    info.set_vr(0);
    info.set_queueOut(reportCounter(held));
    info.set_queueAck(reportCounter(outstanding));
    // The report is compared with the last one returned as changed. last_report_ is mutable so
    // that this const method can replace it.
    if (info == *last_report_)
        return false;
    *last_report_ = info;
    return true;
}

// ------------------------------------------------------------------ frames from the line

void LAPD_NT::receive(Packet& p)
{
    // A frame needs two address octets and a control octet.
    if (p.length() < 3)
        return;
    unsigned char const* f = p.bytes();
    // A two-octet address is required: EA = 0 in octet 1 and EA = 1 in octet 2.
    if ((f[0] & 0x01) != 0 || (f[1] & 0x01) == 0)
        return;
    // SAPI is the upper six bits of octet 1, C/R is bit 1 and TEI is the upper seven bits of octet
    // 2. For example, 0x02 0x81 gives SAPI 0, C/R set, TEI 64.
    unsigned const sapi = f[0] >> 2;
    bool const cr = (f[0] & 0x02) != 0;
    unsigned char const tei = f[1] >> 1;

    // Only UI frames are taken on the group TEI. After the address and control octets are
    // stripped, TEI management goes to on_tei_procedure and anything else goes up as layer 3.
    if (tei == kGroupTei) {
        if (f[2] != LAPD::UI)
            return;
        p.pull(3);
        if (sapi == kManagementSapi)
            on_tei_procedure(p);
        else
            send_to_layer3(p);
        return;
    }

    LAPD_NT_user* u = find_Tei(tei);
    // An unknown TEI that was not held back is taken by the first free entity under that very
    // value. This fails when all eight entities are in use.
    if (!u) {
        // A terminal told to drop this value must not get it back by simply using it.
        LAPD_NT_user* const fresh = is_removed(tei) ? nullptr : find_free_Tei(tei);
        if (!fresh) {
            if (log_on())
                std::clog << ext::header(this) << "recieved packet with unassigned TEI=" << unsigned(tei)
                          << ",removed" << std::endl;
            // No entity is assigned here. remove_Tei holds the value back only if it lies in
            // 64..126.
            remove_Tei(tei);
            return;
        }
        if (log_on())
            std::clog << ext::header(this) << "Warning:recieved packet with unassigned TEI=" << unsigned(tei)
                      << std::endl;
        fresh->assign();
        u = fresh;
    }
    // Only the address is stripped: the entity gets the control octet onwards, plus C/R.
    p.pull(2);
    u->receive(p, cr);
}

// ------------------------------------------------------------------ layer 3 from above

// Every message that goes nowhere is counted: the sender is told that it was not sent.
void LAPD_NT::message(Packet& p)
{
    // Every message from above is counted here, including those dropped below.
    ++tx_;
    // A message too short for the octet that message_type reads is dropped.
    if (p < 4) {
        drop_message();
        return;
    }
    if (p.length() > N201) {
        std::clog << ext::header(this) << "message of " << p.length() << " octets too long for a frame, dropped"
                  << std::endl;
        drop_message();
        return;
    }
    // The call value is recorded only for a one-octet reference. The UI frame (SAPI 0, group TEI)
    // carries the whole message, and only a missing buffer counts as a drop.
    if (message_type(p) == kSetup) {
        // SETUP: offered to every terminal on the port at once.
        if (one_octet_call_reference(p))
            calls_.new_call(call_value(p));
        Packet f;
        bool const built = with_pool_buffer([&] {
            prepare_head(f);
            f.put8(address1(0, true));
            f.put8(address2(kGroupTei));
            f.put8(LAPD::UI);
            f.put(p);
        });
        if (built) {
            transmit(f);
        } else {
            std::clog << ext::header(this) << "no packet buffer for a frame" << std::endl;
            drop_message();
        }
        return;
    }
    // A two-octet call reference belongs to no call a terminal here has.
    if (!one_octet_call_reference(p)) {
        drop_message();
        return;
    }
    int terminal = CallReferenceMap::kNobody;
    // A set flag with a non-zero value addresses a call a terminal set up. down_own gives that
    // terminal and its own value, and the reference is rewritten only when a terminal was found.
    // Value 0 and flag-clear values are routed through down_other.
    bool const own = flag_set(p) && call_value(p) != 0;
    unsigned const value = call_value(p);
    if (own) {
        CallReferenceMap::Route const r = calls_.down_own(value);
        terminal = r.terminal;
        if (terminal != CallReferenceMap::kNobody && !rewrite_call_reference(p, r.value)) {
            drop_message();
            return;
        }
    } else {
        terminal = calls_.down_other(value);
    }
    // A false result from message means the entity has no terminal, so it too counts as a drop.
    if (terminal == CallReferenceMap::kNobody || !users_[terminal].message(p)) {
        drop_message();
        return;
    }
    // The mapping ends only once the RELEASE COMPLETE has been handed to the terminal.
    if (own && message_type(p) == kReleaseComplete)
        calls_.end_own(value);
}

// ------------------------------------------------------------------ TEI management

void LAPD_NT::tx_identity(unsigned short Ri, int Ai, unsigned char type)
{
    Packet f;
    bool const built = with_pool_buffer([&] {
        prepare_head(f);
        f.put8(address1(kManagementSapi, true));
        f.put8(address2(kGroupTei));
        f.put8(LAPD::UI);
        f.put8(kManagementEntity);
        f.put16(Ri); // low-order octet first, as it came
        f.put8(type);
        // Ai goes in the upper seven bits with EA = 1: 64 gives 0x81, and 127 gives 0xFF.
        f.put8(static_cast<unsigned char>((Ai & 0x7F) << 1 | 0x01));
    });
    if (!built) {
        std::clog << ext::header(this) << "no packet buffer for a frame" << std::endl;
        return;
    }
    transmit(f);
}

void LAPD_NT::remove_Tei(unsigned char tei)
{
    // Each value has one bit: word tei / 64, bit tei % 64. For example, TEI 100 is word 1, bit 36.
    if (tei >= kFirstAutomaticTei && tei <= kLastAutomaticTei)
        removed_[tei / 64] |= std::uint64_t{1} << (tei % 64);
    tx_identity(0, tei, IdentityRemove);
    tx_identity(0, tei, IdentityRemove);
}

bool LAPD_NT::is_removed(unsigned char tei) const
{
    // The group TEI never counts as held back.
    return tei < kGroupTei && (removed_[tei / 64] >> (tei % 64) & 1) != 0;
}

LAPD_NT_user* LAPD_NT::find_Tei(unsigned char tei)
{
    for (auto& u : users_)
        if (u.is_assigned() && u.get_Tei() == tei)
            return &u;
    return nullptr;
}

LAPD_NT_user* LAPD_NT::find_free_Tei(unsigned char tei)
{
    // The first entity without a TEI is taken. Without one, the answer is null whatever the value.
    LAPD_NT_user* free = nullptr;
    for (auto& u : users_)
        if (!u.is_assigned()) {
            free = &u;
            break;
        }
    if (!free)
        return nullptr;
    if (tei == kGroupTei) {
        // For the group TEI, the lowest value in 64..126 that no assigned entity holds is chosen,
        // even a held-back one. With 64 and 65 taken, 66 is chosen.
        for (unsigned v = kFirstAutomaticTei; v <= kLastAutomaticTei; ++v)
            if (!find_Tei(static_cast<unsigned char>(v))) {
                tei = static_cast<unsigned char>(v);
                break;
            }
        if (tei == kGroupTei)
            return nullptr;
    }
    // The entity gets its value but is not assigned here. The caller assigns it.
    free->set_Tei(tei);
    // The value is handed out again: it is no longer one that was told to go.
    removed_[tei / 64] &= ~(std::uint64_t{1} << (tei % 64));
    return free;
}

void LAPD_NT::check_all_Tei()
{
    if (log_on())
        std::clog << ext::header(this) << "Checking Tei values...." << std::endl;
    // The running cycle is cancelled first, then each entity starts its own answer wait, one check
    // request asks every terminal (Ai 127), and the next cycle is armed.
    check_timer_.reset();
    for (auto& u : users_)
        u.checking();
    tx_identity(0, kGroupTei, IdentityCheckRequest);
    check_timer_.set(kCheckPeriodMs, &LAPD_NT::on_check_timer, this);
}

void LAPD_NT::on_tei_procedure(Packet& p)
{
    // Five octets are needed: management entity, Ri (two octets), message type and Ai.
    if (p < 5 || p[0] != kManagementEntity)
        return;
    p.pull8();
    unsigned short const ri = p.pull16();
    unsigned char const type = p.pull8();
    unsigned char const aiOctet = p.pull8();
    unsigned char const ai = aiOctet >> 1;

    switch (type) {
    case IdentityRequest:
        // Ai below 64 is ignored. 64..126 is denied, since a value is handed out only when the
        // request asks for any value (Ai 127).
        if (ai < kFirstAutomaticTei) {
            if (log_on())
                std::clog << ext::header(this) << "recieved identity request with wrong Ai=" << unsigned(ai)
                          << ",ignored" << std::endl;
        } else if (ai < kGroupTei) {
            if (log_on())
                std::clog << ext::header(this) << "recieved identity request with wrong Ai=" << unsigned(ai)
                          << ",denied" << std::endl;
            tx_identity(ri, ai, IdentityDenied);
        } else if (LAPD_NT_user* u = find_free_Tei(kGroupTei)) {
            if (log_on())
                std::clog << ext::header(this) << "recieved identity request,TEI assigned:" << unsigned(u->get_Tei())
                          << std::endl;
            // The assignment goes out before the entity is marked assigned.
            tx_identity(ri, u->get_Tei(), IdentityAssigned);
            u->assign();
        } else {
            if (log_on())
                std::clog << ext::header(this) << "recieved identity request, but all TEI values is ussigned"
                          << std::endl;
            // This runs when there is no free entity or no free value in 64..126.
            tx_identity(ri, kGroupTei, IdentityDenied);
        }
        break;
    case IdentityCheckResponse: {
        // A terminal with several TEIs answers for all of them in one message: Ai octets with
        // EA = 0 are followed by another.
        unsigned char octet = aiOctet;
        on_check_response(ri, ai);
        while ((octet & 0x01) == 0 && !p.empty()) {
            octet = p.pull8();
            on_check_response(ri, octet >> 1);
        }
        break;
    }
    case IdentityVerify:
        if (log_on())
            std::clog << ext::header(this) << "recieved verify request" << std::endl;
        // A verify request from any terminal starts a check of every TEI.
        check_all_Tei();
        break;
    default:
        break;
    }
}

void LAPD_NT::on_check_response(unsigned short ri, unsigned char ai)
{
    if (ai == kGroupTei) {
        // No terminal holds 127: removing it would make every terminal drop its TEI while the
        // entities still hold them all.
        if (log_on())
            std::clog << ext::header(this) << "recieved check response with wrong Ai=" << unsigned(ai) << ",ignored"
                      << std::endl;
        return;
    }
    if (LAPD_NT_user* u = find_Tei(ai)) {
        // During a check, the answer confirms the entity and its Ri is kept for comparing with
        // later answers.
        if (u->is_check()) {
            if (log_on())
                std::clog << ext::header(this) << "TEI " << unsigned(ai) << " checked" << std::endl;
            u->assign();
            u->set_Ri(ri);
        } else if (u->Ri() == LAPD_NT_user::kNone) {
            // The first response ever taken for this terminal (it got its TEI while the check
            // was under way): nothing to compare with, so it is its own.
            u->set_Ri(ri);
        } else if (u->Ri() == ri) {
            // The same terminal answering again.
        } else {
            // A second Ri for the same TEI means two terminals hold it, so both lose it.
            if (log_on())
                std::clog << ext::header(this) << "recieved check response with dublicated Ai=" << unsigned(ai)
                          << ",removed" << std::endl;
            u->unassign();
            remove_Tei(ai);
        }
        return;
    }
    // An unknown TEI that answers is taken into a free entity, as in receive, unless it was held
    // back. Otherwise it is removed.
    LAPD_NT_user* const fresh = is_removed(ai) ? nullptr : find_free_Tei(ai);
    if (!fresh) {
        if (log_on())
            std::clog << ext::header(this) << "recieved check response with wrong Ai=" << unsigned(ai) << ",removed"
                      << std::endl;
        remove_Tei(ai);
        return;
    }
    if (log_on())
        std::clog << ext::header(this) << "TEI " << unsigned(ai) << " checked" << std::endl;
    fresh->assign();
    fresh->set_Ri(ri);
}

} // namespace ISDN
