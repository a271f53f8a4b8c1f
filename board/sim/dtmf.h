#ifndef BOARD_SIM_DTMF_H
#define BOARD_SIM_DTMF_H
// Internal to the simulated board: the "/dev/dtmf" device (the words and records of
// board/dtmf.h). It keeps, per DSP timeslot, what the server has set: the DTMF detector's
// thresholds, on/off state and the id of its last enable, the IVA detector's level and on/off
// state, DTMF rejection, the echo canceller and the tone generator's current setting. Every
// generator setting and SELCAL call is also kept in a timeline with the loop's millisecond
// clock, so that tests can read the cadence the server played.
//
// Detector events are made by eventRecord(): a DTMF code (0..127) only while the timeslot's
// DTMF detector is on, carrying its enable's id; an IVA code only while the IVA detector is on,
// carrying the id of the last DTMF enable on the timeslot (0 if there was none), as the board's
// driver does. Every open reaches the same timeslots.
//
// A record request without a record fails with EFAULT, a value request given a record or a
// negative timeslot with EINVAL, any other word with ENOTTY; a failed request changes nothing.

#include "board/sim/model.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace Board {
namespace Sim {

class Dtmf : public Model {
public:
    struct Generator {
        std::uint16_t freq1 = 0;
        std::uint16_t freq2 = 0;
        std::uint16_t amp1 = 0;
        std::uint16_t amp2 = 0;
    };

    struct Timeslot {
        bool detectorConfigured = false;
        std::uint32_t twist = 0;
        std::uint32_t ratio = 0;
        std::uint32_t silence = 0;
        std::uint32_t noise = 0;
        bool dtmfOn = false;
        std::uint32_t lastId = 0;   // of the last DTMF enable; kept when the detector goes off
        bool ivaConfigured = false;
        std::int32_t ivaLevel = 0;
        bool ivaOn = false;
        bool rejection = false;
        bool echoCanceller = false;
        Generator generator;
    };

    // One generator setting or SELCAL call, as the timeline keeps it.
    struct Step {
        std::uint32_t ms = 0;
        std::uint32_t timeslot = 0;
        bool selcal = false;
        Generator generator;     // a setting
        std::uint16_t amp = 0;   // a SELCAL call: its amplitude and four signs
        std::string signs;

        // "t=100 ts=5 dial 697/1209 16384/16384", "t=100 ts=5 selcal ABCD amp=12000".
        std::string text() const;
    };

    static constexpr std::size_t kept = 4096;

    char const* name() const override { return "dtmf"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void inspect(std::ostream& out) const override;

    // The state of a timeslot the server has made a request on, or null.
    Timeslot const* timeslot(std::uint32_t ts) const;
    // Oldest first; the last `kept` steps.
    std::deque<Step> const& timeline() const { return steps; }
    void clearTimeline() { steps.clear(); }

    // The 16-byte event record of a detection of `code` on a timeslot, stamped `timestamp`;
    // false with the reason in `why` when the detector that makes the code is off there.
    bool eventRecord(std::uint32_t ts, std::uint32_t code, std::uint32_t timestamp, std::string& record,
                     std::string& why) const;

private:
    long valueRequest(RequestWord word, RequestArg const& arg);
    void keep(Step const& step);

    std::map<std::uint32_t, Timeslot> slots;
    std::deque<Step> steps;
};

} // namespace Sim
} // namespace Board

#endif
