#ifndef TESTS_RUNTIME_EMPTY_POOL_H
#define TESTS_RUNTIME_EMPTY_POOL_H
// Holds the free blocks of the packet pool while it lives, so that a test can show what the code
// does when the pool is empty; release() gives them back earlier.

#include "runtime/packet.h"

#include <vector>

class EmptyPool {
public:
    // Takes every free block but `leave`.
    explicit EmptyPool(unsigned leave = 0)
    {
        while (Packet::pool_free() > leave) {
            Packet p;
            p.reserve_head(0);
            held.push_back(p);
        }
    }
    EmptyPool(EmptyPool const&) = delete;
    EmptyPool& operator=(EmptyPool const&) = delete;

    void release() { held.clear(); }

private:
    std::vector<Packet> held;
};

#endif
