#ifndef BOARD_SIM_VOICE_H
#define BOARD_SIM_VOICE_H
// Internal to the simulated board: the voice driver "/dev/voice" as far as the server asks it
// (board/voice.h): the number of channels the board offers for each codec. The codec request
// answers the count of a known codec id as its result, and refuses an unknown id with EINVAL, a
// request without a record with EFAULT and any other word with ENOTTY. Every open reaches the
// same counts; tests may change them.

#include "board/sim/model.h"
#include "board/voice.h"

#include <cstdint>
#include <map>

namespace Board {
namespace Sim {

class VoiceModel : public Model {
public:
    VoiceModel();

    char const* name() const override { return "voice"; }
    long onRequest(Channel& ch, RequestWord word, RequestArg const& arg) override;
    void inspect(std::ostream& out) const override;

    // Codec id -> channel count; the request answers only the ids held here.
    std::map<std::uint32_t, long> counts;
};

} // namespace Sim
} // namespace Board

#endif
