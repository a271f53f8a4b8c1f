#ifndef TESTS_SUPPORT_SLOT_COMMANDS_H
#define TESTS_SUPPORT_SLOT_COMMANDS_H
// Slot creates as a controller builds them, for the slot tests in the server's own process and
// for the end-to-end ones: each gives the step that fills a command.

#include "messages/LGCP.h"

#include <functional>

namespace testsupport {

using Build = std::function<void(LGCP::Command::Ref)>;

inline Build createTrunk(unsigned trunk, unsigned timeslot)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::TrunkParams::Ref p = c.select_create().select_trunk();
        p.set_trunk(trunk);
        p.set_timeslot(timeslot);
    };
}

inline Build createBri(unsigned port, unsigned channel)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::TrunkParams::Ref p = c.select_create().select_trunk_bri();
        p.set_trunk(port);
        p.set_timeslot(channel);
    };
}

// An ISDN link's parameters: trunk 1, log level 0.
inline void isdnParams(LGCP::IsdnParams::Ref p, LGCP::IsdnType::NamedNumber type, bool network)
{
    p.set_type(type);
    p.set_trunk(1);
    p.set_log(0);
    if (network)
        p.set_side().select_network();
    else
        p.set_side().select_user();
}

// A PSTN signalling link slot with a Q.921 link, and an ISDN D-channel slot.
inline Build createPstnIsdn(LGCP::IsdnType::NamedNumber type, bool network)
{
    return [=](LGCP::Command::Ref c) { isdnParams(c.select_create().select_pstn().select_isdn(), type, network); };
}

inline Build createIsdn(LGCP::IsdnType::NamedNumber type, bool network)
{
    return [=](LGCP::Command::Ref c) { isdnParams(c.select_create().select_isdn(), type, network); };
}

// A PSTN signalling link slot with an SS7 link: slc 0, dpc 5, opc 7.
inline Build createSs7(int trunk, bool emergency)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::SS7Params::Ref p = c.select_create().select_pstn().select_ss7();
        p.set_trunk(trunk);
        p.set_slc(0);
        p.set_dpc(5);
        p.set_opc(7);
        p.set_emergency(emergency);
    };
}

} // namespace testsupport

#endif
