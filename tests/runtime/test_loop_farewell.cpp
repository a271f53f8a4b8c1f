// The benchmarks' quiet log: the poll loop's farewell, written at the end of every run, stays out
// of their results, while every other line of the log stream still gets through.

#include "bench/loop_farewell.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Stop {
    Timer timer;
    void fire() { multiplexer.terminate(); }
};

// One run of the loop, ended by a timer.
void runOnce()
{
    Stop stop;
    stop.timer.set(10, &Stop::fire, &stop);
    multiplexer.run(false, true);
}

} // namespace

TEST(LoopFarewell, OnlyTheLoopsFarewellIsDroppedAndTheLogStreamIsPutBack)
{
    VirtualTime::install(1000);
    std::ostringstream log;
    std::streambuf* const original = std::clog.rdbuf(log.rdbuf());
    {
        DropLoopFarewell quiet;
        runOnce();
        std::clog << "a result" << std::endl;
        runOnce();
        runOnce();
        std::clog << "Mux: terminating... is not the whole line" << std::endl;
        std::clog << "unfinished";
    }
    std::clog << std::endl;
    runOnce();
    std::clog.rdbuf(original);
    VirtualTime::uninstall();
    EXPECT_EQ("a result\n"
              "Mux: terminating... is not the whole line\n"
              "unfinished\n"
              "Mux: terminating...\n",
              log.str());
}
