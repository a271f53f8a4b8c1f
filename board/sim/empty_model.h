#ifndef BOARD_SIM_EMPTY_MODEL_H
#define BOARD_SIM_EMPTY_MODEL_H
// Internal to the simulated board: the stand-in for a device whose model has not been built.
// It opens with any flags, refuses every request with ENOTTY and every write with EINVAL, and
// never has anything to read.

#include "board/sim/model.h"

namespace Board {
namespace Sim {

class EmptyModel : public Model {
public:
    char const* name() const override { return "none"; }
    void inspect(std::ostream& out) const override;
};

// No "hdlc%d" interface exists: every request on one fails with ENODEV, as for a name the
// system does not know.
class NoInterfaces : public Interfaces {
public:
    long onRequest(char const* name, unsigned long request, ifreq* settings) override;
    void inspect(std::ostream& out) const override;
};

} // namespace Sim
} // namespace Board

#endif
