#ifndef BOARD_SIM_E1_CAS_H
#define BOARD_SIM_E1_CAS_H
// Internal to the simulated board: the "/dev/e1-cas" device (board/e1_cas.h), channel-associated
// signalling on the four E1 trunks. CAS is opened per trunk and then per channel (timeslots 1 to
// 31 but 16, which carries the signalling itself); each channel keeps the bits it receives, which
// a test sets, and the bits the server sends. A change of a channel's received bits is reported
// to every open of the device as one cas_channel record while CAS is open on the trunk and on
// the channel; otherwise it is kept for the next bit read.
//
// Failures: a trunk outside 0..3, a channel command for timeslot 0, 16 or outside 0..31, a bit
// read outside 0..31, or a close flag other than 0 and 1: EINVAL; a channel request or trunk
// close while CAS is not open on the trunk: ENXIO; a request without its record: EFAULT.
// Closing a trunk closes its channels. The state is the driver's, not an open's: it outlives
// every close of the device, unless the model plays a driver that drops it with the device's
// last close (forgetOnLastClose): then every trunk and channel is closed again, the bits a
// channel receives kept.

#include "board/sim/model.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

class E1Cas : public Model {
public:
    static constexpr int trunks = 4;
    static constexpr int timeslots = 32;

    struct Line {
        bool open = false;
        std::uint8_t rx = 0;
        std::uint8_t tx = 0;
    };
    struct Trunk {
        bool open = false;
        std::array<Line, timeslots> lines;
    };

    char const* name() const override { return "e1-cas"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;

    // Plays a driver that drops its CAS state when the device's last open closes.
    void forgetOnLastClose(bool on) { forget = on; }
    void inspect(std::ostream& out) const override;

    // 0 <= n < trunks.
    Trunk const& trunk(int n) const { return trunks_[static_cast<unsigned>(n)]; }

    // Sets the bits a channel receives; true when the change is to be reported (record filled).
    bool receive(int path, int timeslot, std::uint8_t rx, std::uint8_t (&record)[12]);

    // The control socket's "cas" command, its words from "cas" on: the whole answer.
    static std::string command(Core& core, std::vector<std::string> const& words);

private:
    long channelCommand(void* record);
    long readBits(void* record);

    std::array<Trunk, trunks> trunks_;
    bool forget = false;
    unsigned opens = 0;
};

} // namespace Sim
} // namespace Board

#endif
