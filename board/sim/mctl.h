#ifndef BOARD_SIM_MCTL_H
#define BOARD_SIM_MCTL_H
// Internal to the simulated board: the board's modems (words and records of board/mctl.h).
//
// MctlModel, the modem control device "/dev/mctl": the driver has `count` DSP modems numbered
// 0 .. count-1; modem N sits on TDM timeslot firstTimeslot + N and has the data device
// "/dev/mdm<N>" (which only the modem's child program opens, outside the server). Every open
// may allocate one modem (the lowest free one); the requests that name a modem act on the
// modem of the open that makes them. The last close of the open frees its modem. Enumeration
// works on any open.
//
// Refusals (the request changes nothing):
//   a record request without a record                                      EFAULT
//   allocate on an open that holds a modem                                 EBUSY
//   allocate when every modem is taken                                     EBUSY
//   timeslot before allocate; a record naming another modem than the open's EINVAL
//   a call order (answer, originate, fax originate) on a modem with a call EBUSY
//   enumeration past the last modem                                        ENODEV
//   any other word                                                         ENOTTY
//
// HdlcInterfaces, the generic-HDLC network interfaces "hdlc%d": each has an index, its flags
// (point-to-point, and up or down), its protocol (raw HDLC or PPP) and the TDM channel that
// IF_GET_IFACE reports at offset 12 of the interface settings. A protocol change while the
// interface is up is refused with EBUSY, as the kernel does; a name the board lacks gives
// ENODEV; IF_GET_IFACE with less than 128 bytes of room gives ENOBUFS.

#include "board/mctl.h"
#include "board/sim/model.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class MctlModel : public Model {
public:
    static constexpr unsigned defaultCount = 4;
    static constexpr std::int32_t defaultFirstTimeslot = 96;

    // One modem as tests see it.
    struct Modem {
        unsigned owner = 0;     // the open holding it; 0 when free
        std::int32_t ddm = 0;   // mode bits last set
        bool ddmSet = false;
        unsigned resets = 0;    // parameter resets
        std::vector<std::pair<std::int32_t, std::int32_t>> params; // (offset, value) in order set
        std::string call;       // "", "answer", "originate" or "fax-originate"
        unsigned allocations = 0;
    };

    char const* name() const override { return "mctl"; }
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void inspect(std::ostream& out) const override;

    // Changes the number of modems; modems past the new count are forgotten.
    void setCount(unsigned n);
    unsigned count() const { return static_cast<unsigned>(modems.size()); }
    Modem const& modem(unsigned n) const { return modems.at(n); }
    std::int32_t firstTimeslot = defaultFirstTimeslot;

private:
    long allocate(Channel& ch);
    // The modem a record names when it is the open's own, else -1.
    int own(Channel& ch, std::int32_t modem) const;

    std::vector<Modem> modems = std::vector<Modem>(defaultCount);
};

class HdlcInterfaces : public Interfaces {
public:
    struct Interface {
        int index = 0;
        short flags = IFF_POINTOPOINT;
        std::string protocol = "hdlc";
        std::int32_t channel = 0;
        std::uint16_t encoding = 0; // of the last raw HDLC setting
        std::uint16_t parity = 0;
    };

    // The board's interfaces "hdlc0" .. "hdlc<count-1>", point-to-point, down, raw HDLC, on
    // TDM channels firstChannel + N.
    static constexpr unsigned defaultCount = 2;
    static constexpr std::int32_t firstChannel = 120;
    explicit HdlcInterfaces(unsigned count = defaultCount);

    long onRequest(char const* name, unsigned long request, ifreq* settings) override;
    void inspect(std::ostream& out) const override;

    // Adds or replaces an interface; removes one.
    void set(std::string const& name, Interface const& i) { interfaces[name] = i; }
    void remove(std::string const& name) { interfaces.erase(name); }
    Interface const* find(std::string const& name) const;

private:
    long wan(Interface& i, ifreq& request);

    std::map<std::string, Interface> interfaces;
};

} // namespace Sim
} // namespace Board

#endif
