#ifndef TESTS_RUNTIME_LOOP_PASS_H
#define TESTS_RUNTIME_LOOP_PASS_H
// Runs the loop for a while of its own clock: a timer ends the run after ms, and whatever
// descriptor events come meanwhile are served on its passes.

#include "runtime/multiplexer.h"
#include "runtime/timer.h"

inline void runLoopFor(unsigned ms)
{
    struct Stop {
        Timer timer;
        void fire() { multiplexer.terminate(); }
    } stop;
    stop.timer.set(ms, &Stop::fire, &stop);
    multiplexer.run(false, true);
}

#endif
