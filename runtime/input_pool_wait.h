#ifndef RUNTIME_INPUT_POOL_WAIT_H
#define RUNTIME_INPUT_POOL_WAIT_H
// The pause of an input (a socket, a device channel) that reads into a fresh pool packet and
// finds the pool short: rather than throw out of the loop, or leave its descriptor readable and
// be polled again at once, it stops polling the descriptor for input and looks again after
// `retryMs`. Nothing is read meanwhile, so nothing is lost: the data waits in the descriptor.
// The first shortage of an episode is the one to log; the episode ends with the next packet
// taken.

#include "runtime/event.h"
#include "runtime/packet.h"
#include "runtime/timer.h"

class InputPoolWait {
public:
    static constexpr unsigned retryMs = 10;

    struct Taken {
        bool ok = false;
        // The shortage that begins an episode: the caller logs it.
        bool firstOfEpisode = false;
        explicit operator bool() const { return ok; }
    };

    // `event` polls the input's descriptor; `inputBits` are the poll bits it reads on.
    // `keepFree`: blocks the input leaves free for what handling its read takes.
    InputPoolWait(Event& event, short inputBits, unsigned keepFree = 0);
    InputPoolWait(InputPoolWait const&) = delete;
    InputPoolWait& operator=(InputPoolWait const&) = delete;

    // A fresh packet without head room into the null packet `p`; when the pool is short, the
    // event stops polling for input until the retry.
    Taken take(Packet& p);
    bool waiting() const { return inEpisode; }
    // Episodes so far.
    unsigned long episodes() const { return episodeCount; }

private:
    void retry();

    Event& event;
    short const inputBits;
    unsigned const keepFree;
    bool inEpisode = false;
    unsigned long episodeCount = 0;
    Timer retryTimer;
};

#endif
