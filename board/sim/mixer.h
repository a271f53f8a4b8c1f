#ifndef BOARD_SIM_MIXER_H
#define BOARD_SIM_MIXER_H
// Internal to the simulated board: the conference mixer "/dev/mixer" (board/mixer.h). It holds
// mixer units by id, each with its TDM channels (channel k is on TDM timeslot first + k), its
// mixer inputs (the most routes the unit holds at once) and its routes: for each output, the
// inputs summed into it with their gains. Every open reaches the same units. A board just
// switched on has one unit, id 0, with 32 channels on timeslots 16640..16671 and 64 inputs.
//
// Requests: clear, add, remove, timeslot and enumeration, each with its record. A unit that is
// not there fails with ENODEV; a slot type other than 0, a channel the unit does not have, or a
// route between two units with EINVAL; a route past the unit's inputs with ENOSPC; removing a
// route that is not there with ENOENT; a request without a record with EFAULT; any other word
// with ENOTTY. The enumeration answers the unit with the next higher id after the record's id
// (-1 for the first), and fails with ENOENT after the last. Units are added and removed from
// outside (the control socket's "mixer" command); a removed unit takes its routes with it.

#include "board/mixer.h"
#include "board/sim/model.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Board {
namespace Sim {

class Core;

class MixerModel : public Model {
public:
    static constexpr std::int32_t defaultFirstTimeslot = 16640;
    static constexpr std::int32_t maxChannels = 1024;
    static constexpr std::int32_t maxInputs = 1 << 16;

    struct Unit {
        std::int32_t id = 0;
        std::int32_t channels = 0;
        std::int32_t inputs = 0;
        std::int32_t firstTimeslot = 0;
        // Output channel -> input channel -> gain.
        std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> routes;
        unsigned long clears = 0; // clear requests that took

        std::size_t routeCount() const;
    };

    MixerModel();

    char const* name() const override { return "mixer"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void inspect(std::ostream& out) const override;

    // Adds a unit; `firstTimeslot` < 0 takes the timeslots just after the highest unit's (or the
    // default's). The reason it cannot, or empty.
    std::string addUnit(std::int32_t id, std::int32_t channels, std::int32_t inputs, std::int32_t firstTimeslot = -1);
    bool removeUnit(std::int32_t id);
    Unit* unit(std::int32_t id);
    std::map<std::int32_t, Unit> const& units() const { return units_; }

    // "unit 0 channels=32 inputs=64 timeslots=16640..16671 routes=2 clears=32".
    static std::string unitText(Unit const& u);

    // The control socket's "mixer" command, its words from "mixer" on: the whole answer.
    static std::string command(Core& core, std::vector<std::string> const& words);

private:
    long clear(mix_slot const& s);
    long add(mix_route const& r);
    long remove(mix_route const& r);
    long timeslot(mix_slot const& s);
    long enumerate(std::uint8_t* record);
    // The unit a slot names, with errno-style refusals for the rest.
    long check(mix_slot const& s, Unit*& u);
    // The same for a route: both ends on one unit.
    long check(mix_route const& r, Unit*& u);

    std::map<std::int32_t, Unit> units_;
};

} // namespace Sim
} // namespace Board

#endif
