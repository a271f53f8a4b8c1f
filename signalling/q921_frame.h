#ifndef SIGNALLING_Q921_FRAME_H
#define SIGNALLING_Q921_FRAME_H

// Q.921 frame formats that both sides of a D channel use: address octets, control octets and
// the TEI management messages. Octet 1 holds SAPI, C/R and EA = 0, octet 2 the TEI and EA = 1;
// U frames have one control octet, I and S frames two.

#include "signalling/lapd.h"

namespace ISDN {
namespace q921 {

constexpr unsigned char kGroupTei = 127;       // broadcast TEI, and the Ai meaning "every TEI"
constexpr unsigned char kManagementSapi = 63;  // TEI management
constexpr unsigned char kManagementEntity = 0x0F;
constexpr unsigned char kFirstAutomaticTei = 64;
constexpr unsigned char kLastAutomaticTei = 126;
// The largest information field a frame carries (N201).
constexpr unsigned N201 = 260;

enum TeiMessage : unsigned char {
    IdentityRequest = 1,
    IdentityAssigned = 2,
    IdentityDenied = 3,
    IdentityCheckRequest = 4,
    IdentityCheckResponse = 5,
    IdentityRemove = 6,
    IdentityVerify = 7,
};

constexpr unsigned char address1(unsigned sapi, bool cr)
{
    return static_cast<unsigned char>((sapi & 0x3F) << 2 | (cr ? 0x02 : 0x00));
}
constexpr unsigned char address2(unsigned tei) { return static_cast<unsigned char>((tei & 0x7F) << 1 | 0x01); }

// Control octets: a U frame by its code (LAPD::Code) and P/F; octet 3 of an S frame by its
// number (LAPD::RR, RNR, REJ); octet 4 of I and S frames; octet 3 of an I frame.
constexpr unsigned char u_control(int code, bool pf) { return static_cast<unsigned char>(code | (pf ? 0x10 : 0)); }
constexpr unsigned char s_control(int code) { return static_cast<unsigned char>(0x01 | code << 2); }
constexpr unsigned char seq_octet(unsigned n, bool pf)
{
    return static_cast<unsigned char>((n & 0x7F) << 1 | (pf ? 1 : 0));
}
constexpr unsigned char i_control(unsigned ns) { return static_cast<unsigned char>((ns & 0x7F) << 1); }

} // namespace q921
} // namespace ISDN

#endif
