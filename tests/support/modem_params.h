#ifndef TESTS_SUPPORT_MODEM_PARAMS_H
#define TESTS_SUPPORT_MODEM_PARAMS_H
// A modem create's parameters as the modem tests write them, and the record they make: a
// field left at its default stays out of the record.

#include "messages/TERM.h"

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ModemWords {
    std::string cid = "5551234";
    std::string cdid = "100";
    std::vector<TERM::DigitalDataModeEnum::NamedNumber> ddm;
    bool ddmPresent = false;
    // (offset, value) pairs.
    std::vector<std::pair<int, int>> dmp;
    bool originate = false;
    bool fax = false;
    std::string execfile;
    std::vector<std::string> execargs;
    bool execargsPresent = false;
};

inline void fillModem(TERM::ModemParams::Ref p, ModemWords const& w)
{
    p.set_cid(w.cid);
    p.set_cdid(w.cdid);
    if (w.ddmPresent) {
        auto ddm = p.set_ddm();
        for (auto mode : w.ddm)
            ddm.push_back(TERM::DigitalDataModeEnum(mode));
    }
    if (!w.dmp.empty()) {
        auto dmp = p.set_dmp();
        for (auto const& d : w.dmp) {
            TERM::DDModemParam e;
            e.set_offset(d.first);
            e.set_value(d.second);
            dmp.push_back(e);
        }
    }
    if (w.originate)
        p.set_originate();
    if (w.fax)
        p.set_fax();
    if (!w.execfile.empty())
        p.set_execfile(w.execfile);
    if (w.execargsPresent) {
        auto args = p.set_execargs();
        for (std::string const& a : w.execargs)
            args.push_back(ASN1::IA5String(a, &ASN1::IA5String::theInfo));
    }
}

} // namespace testsupport

#endif
