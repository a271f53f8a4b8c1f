#include "signalling/line_paths.h"

#include "hardware/hw_mux.h"

namespace {

// The idle byte for a line nobody feeds any more; a released controller channel is off, as
// the driver hands it out.
void idleLine(std::int32_t ch)
{
    if (ch >= 0)
        HwMux::instance()->Disconnect(ch);
}

void switchOff(std::int32_t ch)
{
    if (ch >= 0)
        HwMux::instance()->Disable(ch);
}

} // namespace

bool LinePaths::open(HDLC& channel)
{
    if (!channel.activate()) {
        release();
        return false;
    }
    HDLC::Params const& p = *channel.params();
    std::int32_t const mcc = channel.switchChannel();
    // What the opening asked the switch for (the switch refuses a negative channel).
    std::int32_t const out = p.mode == 2 ? p.tdm2 : p.tdm;
    std::int32_t const line = mcc >= 0 && out >= 0 ? out : -1;
    std::int32_t const controller = mcc >= 0 && p.tdm >= 0 ? mcc : -1;
    if (line_ != line)
        idleLine(line_);
    if (controller_ != controller)
        switchOff(controller_);
    line_ = line;
    controller_ = controller;
    return true;
}

void LinePaths::release()
{
    idleLine(line_);
    switchOff(controller_);
    line_ = -1;
    controller_ = -1;
}
