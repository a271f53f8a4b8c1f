#ifndef SIGNALLING_FRAME_QUEUE_H
#define SIGNALLING_FRAME_QUEUE_H

// Frames for a channel that may refuse them for a while. A frame joins the end of the queue;
// while the channel is ready the queue goes out from its head, oldest first, and a frame the
// channel refuses stays at the head until the channel's next readiness (`drain`). The queue
// holds at most N frames, counted against the links' packet budget; a frame refused for either
// reason is counted, and the answer says whether it is the first refusal of an episode (the
// one worth a log line).

#include "hardware/hdlc.h"
#include "runtime/packet.h"
#include "signalling/packet_budget.h"

template <unsigned N>
class FrameQueue {
public:
    explicit FrameQueue(PacketBudget& budget = PacketBudget::links()) : queue(N, budget) {}
    FrameQueue(FrameQueue const&) = delete;
    FrameQueue& operator=(FrameQueue const&) = delete;

    // Where the frames go; none: they wait.
    void channel(GenericHDLC* to) { out = to; }

    // Queues the frame; nothing is sent yet.
    Admission add(Packet const& frame) { return queue.admit(frame); }

    // Queues the frame and, while the channel is ready, sends what waits.
    Admission send(Packet const& frame)
    {
        Admission const a = add(frame);
        if (a && ready())
            drain();
        return a;
    }

    bool ready() const { return out && out->is_ready(); }

    // Sends from the head until the channel refuses a frame or nothing waits; `sent` sees
    // every frame the channel took.
    template <class Sent>
    void drain(Sent&& sent)
    {
        Packet head;
        while (out && queue.preview(&head)) {
            if (!out->hdlc_transmit(head))
                return;
            queue.get(&head);
            sent(head);
        }
    }
    void drain()
    {
        drain([](Packet const&) {});
    }

    void clear() { queue.clear(); }
    unsigned count() const { return queue.count(); }
    // Frames refused so far.
    std::uint32_t refused() const { return queue.refused(); }

private:
    PacketQueue<N> queue;
    GenericHDLC* out = nullptr;
};

#endif
