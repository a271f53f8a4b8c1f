/*
 * Turns an LGCP message into one text line that tests can compare. linkText spells out signals
 * field by field, and hands answers, commands and any signal kind it does not name to summary, so
 * expectations can mix both forms.
 */
#ifndef TESTS_SUPPORT_LINK_SIGNALS_H
#define TESTS_SUPPORT_LINK_SIGNALS_H
// What a controller gets from a signalling link slot, in one line a message: "slot 5 activated",
// "slot 5 userData 08 01 01 05", "slot 5 ioctl ss7BSN 127", "slot 5 ioctl hdlcPackages
// [01 02|03]", "slot 5 ioctl hdlcLinkInfo 1 0 0 0 2" (txSU txDiscard txError txOverflow rxSU);
// answers and other signals as testsupport::summary gives them ("seq 4, slot 5, success").

#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"

#include "messages/ACP.h"
#include "messages/LGCP.h"

#include <sstream>
#include <string>

namespace testsupport {

inline std::string linkText(LGCP::Message const& m)
{
    // Anything but a signal goes to summary before any text is built, so only signal lines carry
    // the slot prefix.
    if (!m.get_pdu().signal_isSelected())
        return summary(m);
    LGCP::Signal::ConstRef s = m.get_pdu().get_signal();
    std::ostringstream os;
    // A message without a slot prints slot -1, which no real slot number matches.
    os << "slot " << (m.slot_isPresent() ? static_cast<int>(m.get_slot().getValue()) : -1) << " ";
    if (s.activated_isSelected()) {
        os << "activated";
    } else if (s.deactivated_isSelected()) {
        os << "deactivated";
    } else if (s.userData_isSelected()) {
        os << "userData " << hex(s.get_userData());
    } else if (s.ioctl_isSelected()) {
        LGCP::IoctlResponse::ConstRef r = s.get_ioctl();
        os << "ioctl ";
        if (r.ss7BSN_isSelected()) {
            os << "ss7BSN " << r.get_ss7BSN().getValue();
        } else if (r.ss7LinkInfo_isSelected()) {
            os << "ss7LinkInfo state " << static_cast<int>(r.get_ss7LinkInfo().get_ss7state());
        } else if (r.isdnLinkInfo_isSelected()) {
            os << "isdnLinkInfo state " << static_cast<int>(r.get_isdnLinkInfo().get_lapdState());
        } else if (r.isdnLinkStatus_isSelected()) {
            // Any nonzero status reads congested; only zero reads normal.
            os << "isdnLinkStatus " << (static_cast<int>(r.get_isdnLinkStatus()) ? "congested" : "normal");
        } else if (r.hdlcLinkInfo_isSelected()) {
            LGCP::HdlcLinkInfo::ConstRef i = r.get_hdlcLinkInfo();
            os << "hdlcLinkInfo " << i.get_txSU().getValue() << " " << i.get_txDiscard().getValue() << " "
               << i.get_txError().getValue() << " " << i.get_txOverflow().getValue() << " " << i.get_rxSU().getValue();
        } else if (r.hdlcPackages_isSelected()) {
            os << "hdlcPackages [";
            // first keeps the separator off the first package: bodies 01 02 and 03 give [01
            // 02|03], and no packages give [].
            bool first = true;
            for (LGCP::HdlcPackage::ConstRef p : r.get_hdlcPackages()) {
                os << (first ? "" : "|") << hex(p.get_body());
                first = false;
            }
            os << "]";
        } else {
            // An ioctl kind not listed still keeps the prefix, e.g. slot 5 ioctl other.
            os << "other";
        }
    } else {
        // A signal of no named kind drops the prefix already written and returns summary's text
        // instead.
        return summary(m);
    }
    return os.str();
}

} // namespace testsupport

#endif
