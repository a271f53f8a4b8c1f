/*
 * Turns an LGCP signal into one line of text, so E1 tests can compare the signals they receive as
 * plain strings. A trunk status becomes its trunk number, state name, four counters and trunk
 * type. A CAS signal becomes its path, timeslot, rx and tx. Any other alternative becomes a fixed
 * placeholder.
 */
#ifndef TESTS_HARDWARE_E1_SUPPORT_H
#define TESTS_HARDWARE_E1_SUPPORT_H
// Signals of the E1 trunk service summed up in one line: "status 1 lossCarrier slips 3 bf 0
// carrier 1 ais 0 rai 0 e1" (with " name=<text>" or " master" when set), "cas 1 5 9 11" (path,
// timeslot, rx, tx).

#include "messages/ACP.h"
#include "messages/LGCP.h"

#include <string>

namespace e1test {

// An index into the name table. Anything outside 0 to 6 gives "?".
inline char const* stateName(int state)
{
    static char const* const names[] = {"normal", "lossBF", "lossCarrier", "ais", "rai", "unknown", "disabled"};
    return state >= 0 && state < 7 ? names[state] : "?";
}

inline std::string describe(LGCP::Signal::ConstRef signal)
{
    if (signal.trunkStatus_isSelected()) {
        ACP::TrunkStatus::ConstRef s = signal.get_trunkStatus();
        // The NamedNumber enums are cast to int so the state can index the table and the type can
        // be compared.
        int const state = static_cast<ACP::TrunkState::NamedNumber>(s.get_state());
        int const type = static_cast<ACP::TrunkType::NamedNumber>(s.get_type());
        // Any type other than e1 is written as "bri".
        std::string text = "status " + std::to_string(s.get_trunk().getValue()) + " " + stateName(state) + " slips " +
                           std::to_string(s.get_slips().getValue()) + " bf " + std::to_string(s.get_lossBF().getValue()) +
                           " carrier " + std::to_string(s.get_lossCarrier().getValue()) + " ais " +
                           std::to_string(s.get_lossAIS().getValue()) + " rai " +
                           std::to_string(s.get_lossRAI().getValue()) + (type == ACP::TrunkType::e1 ? " e1" : " bri");
        std::string const& name = s.get_name();
        // The name and master suffixes are added only when set, so a plain status line ends at the
        // trunk type.
        if (!name.empty())
            text += " name=" + name;
        if (bool(s.get_clockMaster()))
            text += " master";
        return text;
    }
    if (signal.cas_isSelected()) {
        LGCP::CasSignalling::ConstRef c = signal.get_cas();
        return "cas " + std::to_string(c.get_channel().get_path().getValue()) + " " +
               std::to_string(c.get_channel().get_timeslot().getValue()) + " " + std::to_string(c.get_rx().getValue()) +
               " " + std::to_string(c.get_tx().getValue());
    }
    // Signal alternatives other than trunk status and CAS all collapse into this one string.
    return "other signal";
}

} // namespace e1test

#endif
