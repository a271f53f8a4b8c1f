// TEI management on the user side of a BRI port: identity request under T202 (N202 repeats),
// identity check and removal, the MDL-ASSIGN and MDL-REMOVE requests, and layer-3 UI frames.
// Management messages travel in UI frames on SAPI 63 and the group TEI 127.

#include "signalling/lapd.h"
#include "signalling/q921_frame.h"

#include "runtime/ext.h"

#include <iostream>
#include <random>

namespace ISDN {

using namespace q921;

std::uint16_t LAPD::next_Ri()
{
    static std::minstd_rand source{std::random_device{}()};
    return static_cast<std::uint16_t>(source());
}

void LAPD::new_Ri()
{
    ri_ = next_Ri();
}

void LAPD::tx_identity(unsigned short ri, int ai, unsigned char type)
{
    if (!bri_)
        return;
    build_and_xmit([&](Packet& f) {
        prepare_head(f);
        f.put8(address1(kManagementSapi, cr_bit(true))); // FC from the user, FE from the network
        f.put8(address2(kGroupTei));                     // FF
        f.put8(u_control(UI, false));
        f.put8(kManagementEntity);
        f.put16(ri); // low-order octet first
        f.put8(type);
        f.put8(static_cast<unsigned char>(ai << 1 | 0x01));
    });
}

void LAPD::on_UI(Packet& info)
{
    if (!bri_ || info.empty())
        return;
    if (log_ >= 4)
        std::clog << ext::header(this) << "on_UI()" << std::endl;

    unsigned char const* m = info.bytes();
    if (m[0] != kManagementEntity) {
        // A layer-3 UI frame (a broadcast call offer): the user side gets its link up for the
        // answer, then the message goes up as it is.
        if (side_ == Side::user) {
            if (state == AWAITING_ESTABLISHMENT)
                change_state(TEI_ASSIGNED);
            if (state == TEI_ASSIGNED)
                local_activate();
        }
        on_message(info);
        return;
    }
    if (info.length() <= 4)
        return;

    unsigned const ri = m[1] | m[2] << 8;
    unsigned const type = m[3];
    unsigned const ai = m[4] >> 1;
    if (log_ >= 4)
        std::clog << ext::header(this) << "on_UI() type=" << type << " Ai=" << ai << std::endl;

    switch (type) {
    case IdentityAssigned:
        if ((state == ASSIGN_AWAITING_TEI || state == ESTABLISH_AWAITING_TEI) && ri == ri_) {
            mdl_assign(static_cast<unsigned char>(ai));
            stop_T202();
            start_T200();
        }
        break;
    case IdentityDenied:
        if (state == ASSIGN_AWAITING_TEI && ri == ri_) {
            if (ai == kGroupTei)
                std::clog << ext::header(this) << "ASP returned: All TEI's used" << std::endl;
            else
                std::clog << ext::header(this) << "ASP returned: TEI " << ai << " denied" << std::endl;
            on_error(32768);
        }
        break;
    case IdentityCheckRequest:
        if (state >= TEI_ASSIGNED && state <= TIMER_RECOVERY && (ai == kGroupTei || ai == tei))
            tx_identity(ri_, static_cast<int>(tei), IdentityCheckResponse);
        break;
    case IdentityRemove:
        on_identity_remove(ai);
        break;
    default:
        break;
    }
}

// Identity remove concerns an assigned TEI. A link still waiting for one has none to lose and
// keeps its running request: networks send remove for every TEI several times as they start,
// and a new request each time would take a TEI each time. A DL-ESTABLISH still pending when the
// TEI goes waits for the new one, as a DL-ESTABLISH without a TEI does.
void LAPD::on_identity_remove(unsigned ai)
{
    if (ai != kGroupTei && ai != tei)
        return;
    if (state == ASSIGN_AWAITING_TEI || state == ESTABLISH_AWAITING_TEI)
        return;
    bool const establishing = state == AWAITING_ESTABLISHMENT && l3_initiated;
    mdl_remove();
    if (establishing && side_ == Side::user)
        change_state(ESTABLISH_AWAITING_TEI);
    BeginTeiAssignProcedure();
}

void LAPD::BeginTeiAssignProcedure()
{
    if (!bri_ || side_ != Side::user)
        return;
    if (state != ESTABLISH_AWAITING_TEI)
        change_state(ASSIGN_AWAITING_TEI);
    on_mdl_assign();
    new_Ri();
    tx_identity(ri_, kGroupTei, IdentityRequest);
    RC = 0;
    stop_T200();
    stop_T203();
    start_T202();
}

// T202 expiry: repeat the identity request N202 times, then give up.
void LAPD::on_T202A()
{
    if (state != ASSIGN_AWAITING_TEI && state != ESTABLISH_AWAITING_TEI)
        return;
    if (RC <= N202) {
        new_Ri();
        tx_identity(ri_, kGroupTei, IdentityRequest);
        start_T202();
        ++RC;
    } else {
        state = TEI_UNASSIGNED;
        on_deactivate(error_status("link error (T202 expired N202 times)"));
    }
}

void LAPD::on_mdl_assign() {}

void LAPD::mdl_assign(unsigned char newTei)
{
    if (log_ >= 2)
        std::clog << ext::header(this) << "MDL-ASSIGN" << " (tei=" << unsigned(newTei) << ")" << std::endl;
    tei = newTei;
    if (state == ESTABLISH_AWAITING_TEI) {
        establish_dl();
        l3_initiated = true;
        change_state(AWAITING_ESTABLISHMENT);
    } else {
        change_state(TEI_ASSIGNED);
    }
}

void LAPD::mdl_remove()
{
    std::clog << ext::header(this) << "MDL-REMOVE" << std::endl;
    char const* const text = "error (MDL-REMOVE received)";
    switch (state) {
    case TEI_ASSIGNED:
        discard_queue();
        change_state(TEI_UNASSIGNED);
        break;
    case AWAITING_ESTABLISHMENT:
        discard_queue();
        stop_T200();
        change_state(TEI_UNASSIGNED);
        on_deactivate(error_status(text));
        break;
    case AWAITING_RELEASE:
        stop_T200();
        change_state(TEI_UNASSIGNED);
        on_deactivate(error_status(text));
        break;
    case MULTIPLE_FRAME_ESTABLISHED:
        discard_queue();
        stop_T200();
        stop_T203();
        change_state(TEI_UNASSIGNED);
        on_deactivate(error_status(text));
        break;
    case TIMER_RECOVERY:
        discard_queue();
        stop_T200();
        change_state(TEI_UNASSIGNED);
        on_deactivate(error_status(text));
        break;
    default:
        break;
    }
}

} // namespace ISDN
