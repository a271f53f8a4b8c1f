#ifndef BOARD_SIM_MAINTENANCE_H
#define BOARD_SIM_MAINTENANCE_H
// Internal to the simulated board: the "/dev/maintenance" device (board/maintenance.h). It keeps
// the synchronization status of the four E1 framers, which a test sets, and the TCLK mask the
// server pushes. A board just switched on has every trunk in sync (state normal, every count 0)
// and the mask 0. A status request for a trunk outside 0..3 fails with EINVAL, one without a
// record with EFAULT; the TCLK request takes its mask as a plain value (EFAULT otherwise) and
// keeps all 32 bits. Every open reaches the same framers.
//
// Status reads come four a second and change nothing; they are counted but left out of the trace
// unless they fail.

#include "board/sim/model.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

class Maintenance : public Model {
public:
    struct Trunk {
        std::int32_t state = 0; // ACP::TrunkState numbering: 0 normal .. 6 disabled
        std::int32_t slips = 0;
        std::int32_t lossBF = 0;
        std::int32_t lossCarrier = 0;
        std::int32_t lossAIS = 0;
        std::int32_t lossRAI = 0;
    };
    struct Counts {
        unsigned long status = 0;
        unsigned long tclk = 0;
    };

    char const* name() const override { return "maintenance"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    bool repeats(Channel& ch, RequestWord word, RequestArg const& arg) const override;
    void inspect(std::ostream& out) const override;

    // 0 <= n < trunks.
    Trunk& trunk(int n) { return trunks_[static_cast<unsigned>(n)]; }
    Trunk const& trunk(int n) const { return trunks_[static_cast<unsigned>(n)]; }
    std::uint32_t tclk() const { return tclk_; }
    Counts const& counts() const { return counts_; }

    // "trunk 1 state lossCarrier slips 0 lossBF 0 lossCarrier 1 lossAIS 0 lossRAI 0".
    std::string trunkText(int n) const;

    // The control socket's "trunk" command, its words from "trunk" on: the whole answer.
    static std::string command(Core& core, std::vector<std::string> const& words);

private:
    std::array<Trunk, 4> trunks_;
    std::uint32_t tclk_ = 0;
    Counts counts_;
};

} // namespace Sim
} // namespace Board

#endif
