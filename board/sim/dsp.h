#ifndef BOARD_SIM_DSP_H
#define BOARD_SIM_DSP_H
// Internal to the simulated board: the DSP device "/dev/dsp" (words and records of
// board/dsp.h). Every open reaches the same DSP; it keeps per timeslot the functions switched on
// with the id of the enable that switched each on, and the last setting of every configured
// function (VAD parameters, SD, delays, receive gain, tone filters by frequency). A configure
// or enable of a function the request does not take, an empty mask, or a request without a
// record fails with EINVAL or EFAULT and changes nothing; any other word fails with ENOTTY.
// The version request answers `driverVersion` (2 unless a test says otherwise).
//
// Event records reach the server by emit() (or the control socket's "inject /dev/dsp HEX"):
// one 24-byte record to every open.

#include "board/dsp.h"
#include "board/sim/model.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Board {
namespace Sim {

class DspModel : public Model {
public:
    struct ToneFilter {
        std::uint32_t en = 0;
        std::uint32_t durThMsec = 0;
        std::int32_t detLvlDB = 0;
    };

    struct Timeslot {
        std::uint32_t enabled = 0;                 // function bits now on
        std::map<std::uint32_t, std::uint32_t> ids; // function bit -> id of its last enable
        bool vadConfigured = false;
        // Version 2: voice_th_msec, silence_th_msec, e_th_dB; other versions: the three words.
        std::int32_t vad[3] = {0, 0, 0};
        unsigned vadVersion = 0;                    // the driver version the VAD record was taken as
        bool sdConfigured = false;
        std::uint32_t delays[3] = {0, 0, 0};        // rx, tx, selcal
        std::int32_t rxGainDB = 0;
        std::map<std::uint32_t, ToneFilter> toneFilters; // by frequency
    };

    char const* name() const override { return "dsp"; }
    int onOpen(Channel& ch) override;
    void onClose(Channel& ch) override;
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void inspect(std::ostream& out) const override;

    // Posts one event record to every open; how many opens took it.
    int emit(Dsp::EventRecord const& event);

    // The state of a timeslot; a timeslot never touched reads as all off.
    Timeslot timeslot(std::uint32_t ts) const;
    // The id the last enable of `function` on `ts` carried (0: never enabled).
    std::uint32_t idOf(std::uint32_t ts, std::uint32_t function) const;
    // Requests taken so far, by word.
    unsigned long count(RequestWord word) const;

    long driverVersion = 2;

private:
    long configure(std::uint8_t const* record);
    long enable(std::uint8_t const* record);
    long disable(std::uint8_t const* record);

    std::map<std::uint32_t, Timeslot> timeslots;
    std::map<RequestWord, unsigned long> counts;
    std::vector<Channel*> opens;
};

} // namespace Sim
} // namespace Board

#endif
