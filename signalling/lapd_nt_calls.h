#ifndef SIGNALLING_LAPD_NT_CALLS_H
#define SIGNALLING_LAPD_NT_CALLS_H

// Part of the BRI network side: ISDN::LAPD_NT keeps one; nothing else uses it.
//
// Which terminal a layer-3 message from the controller is for. A call reference is unique only
// within one data link, and the controller's messages carry no TEI, so the calls of the
// terminals on one port are told apart here:
// - A call a terminal set up (it sends the call reference with the flag clear) gets a value of
//   its own towards the controller: the terminal's value while no other call has it, else the
//   lowest free one. The controller answers with the flag set and that value, which leads back
//   to the terminal and its value. The pair is forgotten at RELEASE COMPLETE, or when every
//   value is in use and a new call needs one (the pair used longest ago goes).
// - A call the controller set up (its SETUP is broadcast; terminals answer with the flag set)
//   keeps the controller's value; the controller's later messages go to the terminal that last
//   sent on it. The global call reference (value 0) goes the same way.
// Terminals are numbered 0..kTerminals-1; values are the 7 bits of a one-octet call reference.

#include <cstdint>

namespace ISDN {

class CallReferenceMap {
public:
    static constexpr unsigned kTerminals = 8;
    static constexpr int kNobody = -1;

    CallReferenceMap() { clear(); }

    // A terminal's own call (flag clear from the terminal, value 1..127): the value the
    // controller knows it by.
    unsigned up_own(unsigned terminal, unsigned value);
    // A message on a call of the controller's, or on the global value: the terminal is the one
    // the controller's next messages on that value go to.
    void up_other(unsigned terminal, unsigned value);

    struct Route {
        int terminal = kNobody;
        unsigned value = 0;
    };
    // From the controller with the flag set: the terminal whose own call it is, and its value.
    Route down_own(unsigned value);
    // From the controller with the flag clear (its own calls, and the global value).
    int down_other(unsigned value) const;

    // The controller sets up a new call on the value: nobody has answered it yet.
    void new_call(unsigned value) { answerer_[value & 0x7F] = kNobody; }
    // The terminal's own call known to the controller by this value is over.
    void end_own(unsigned value);
    // Everything of this terminal (its TEI is gone, or a new terminal has it).
    void forget(unsigned terminal);
    void clear();

private:
    struct Own {
        int terminal; // kNobody: the value is free
        unsigned char value;
        std::uint32_t used;
    };
    // Indexed by the value towards the controller; 0 is the global value, never handed out.
    Own own_[128];
    signed char answerer_[128];
    std::uint32_t clock_ = 0;
};

} // namespace ISDN

#endif
