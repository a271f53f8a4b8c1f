#include "runtime/input_pool_wait.h"

InputPoolWait::InputPoolWait(Event& event, short inputBits, unsigned keepFree)
    : event(event), inputBits(inputBits), keepFree(keepFree)
{
}

InputPoolWait::Taken InputPoolWait::take(Packet& p)
{
    Taken taken;
    if (p.try_reserve_head(0, keepFree)) {
        inEpisode = false;
        taken.ok = true;
        return taken;
    }
    // Also when already waiting: the user may have put the input bits back meanwhile.
    event.SetEvents(event.pollMask() & ~inputBits);
    if (!retryTimer.is_running())
        retryTimer.set(retryMs, &InputPoolWait::retry, this);
    if (!inEpisode) {
        inEpisode = true;
        ++episodeCount;
        taken.firstOfEpisode = true;
    }
    return taken;
}

void InputPoolWait::retry()
{
    // Polled again: the next readiness reads, and takes a packet or waits anew.
    if (event.IsActive())
        event.SetEvents(event.pollMask() | inputBits);
}
