/*
 * Implements the shared link budget and the refusal bookkeeping of budgeted queues. take checks
 * room and counts refusals made for the budget, while refuse and accept open and close a queue's
 * refusal episode.
 */
#include "signalling/packet_budget.h"

PacketBudget& PacketBudget::links()
{
    static PacketBudget shared;
    return shared;
}

bool PacketBudget::has_room() const
{
    return held_ < limit_ && Packet_pool::free_count() >= reserve_;
}

bool PacketBudget::take()
{
    if (!has_room()) {
        ++refused_;
        return false;
    }
    ++held_;
    return true;
}

char const* Admission::text() const
{
    switch (kind) {
    case accepted:
        return "accepted";
    case queueFull:
        return "queue full";
    case overBudget:
        return "packet budget exhausted";
    }
    return "accepted";
}

Admission PacketQueueBase::refuse(Admission::Kind kind)
{
    ++refused_;
    Admission a;
    a.kind = kind;
    // True only for the first refusal after an accept, since episode_ stays set until accept
    // clears it.
    a.firstOfEpisode = !episode_;
    episode_ = true;
    return a;
}

Admission PacketQueueBase::accept()
{
    episode_ = false;
    return Admission();
}
