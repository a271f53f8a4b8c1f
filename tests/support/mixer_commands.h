#ifndef TESTS_SUPPORT_MIXER_COMMANDS_H
#define TESTS_SUPPORT_MIXER_COMMANDS_H
// The mixer slots' create commands, as the unit and the end-to-end tests send them.

#include "messages/LGCP.h"

#include <functional>
#include <optional>
#include <vector>

namespace testsupport {
namespace mixer {

using Command = std::function<void(LGCP::Command::Ref)>;

// One input of an output's create: a TDM channel (or an RTP one) and its gain.
struct Input {
    int channel;
    int gain;
    bool rtp = false;
};

// A `mixerOut` create of unit `unit`'s channel (an RTP channel with `rtpChannel`).
inline Command mixerOut(int unit, int channel, std::vector<Input> const& inputs = {}, bool rtpChannel = false)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::MixerOutParams::Ref p = c.select_create().select_mixerOut();
        p.set_unit(unit);
        if (rtpChannel)
            p.set_channel().select_rtp(channel);
        else
            p.set_channel().select_tdm(channel);
        auto list = p.set_inputs();
        for (Input const& in : inputs) {
            LGCP::MixerInput mi;
            if (in.rtp)
                mi.set_channel().select_rtp(in.channel);
            else
                mi.set_channel().select_tdm(in.channel);
            mi.set_gain(in.gain);
            list.push_back(mi);
        }
    };
}

// The output an input is summed into.
struct Summator {
    int channel;
    bool rtp = false;
};

// A `mixerIn` create of unit `unit`'s channel; `more` adds to its parameters.
inline Command mixerIn(int unit, int channel, std::optional<Summator> summator = std::nullopt, bool rtpChannel = false,
                       std::function<void(LGCP::MixerInParams::Ref)> const& more = nullptr)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::MixerInParams::Ref p = c.select_create().select_mixerIn();
        p.set_unit(unit);
        if (rtpChannel)
            p.set_channel().select_rtp(channel);
        else
            p.set_channel().select_tdm(channel);
        if (summator) {
            if (summator->rtp)
                p.set_summator().select_rtp(summator->channel);
            else
                p.set_summator().select_tdm(summator->channel);
        }
        if (more)
            more(p);
    };
}

} // namespace mixer
} // namespace testsupport

#endif
