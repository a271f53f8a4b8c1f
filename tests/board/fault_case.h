#ifndef TESTS_BOARD_FAULT_CASE_H
#define TESTS_BOARD_FAULT_CASE_H
// One row of a table of simulated device faults: the fault armed (its kind, errno, and the
// length of a short read) and the line its user writes once about it.

#include "board/sim/faults.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

struct FaultCase {
    char const* name;
    Board::Sim::Fault::Kind kind;
    int error;
    std::size_t length;
    char const* line;
};

// A row is shown, in test listings too, as its name.
inline std::ostream& operator<<(std::ostream& os, FaultCase const& c)
{
    return os << c.name;
}

// The test name of a row: its `name`.
inline std::string faultCaseName(::testing::TestParamInfo<FaultCase> const& info)
{
    return info.param.name;
}

// The ways a device descriptor can stop being readable that its reader must take once, each
// with the line the reader writes about it: a read of nothing, a read failing with EIO, and a
// hang-up reported without data.
inline std::vector<FaultCase> readerEnds(char const* readOfNothing, char const* readError, char const* hangUp)
{
    return {FaultCase{"read_of_nothing", Board::Sim::Fault::ReadEmpty, 0, 0, readOfNothing},
            FaultCase{"read_error", Board::Sim::Fault::ReadError, EIO, 0, readError},
            FaultCase{"hang_up_without_data", Board::Sim::Fault::HangUp, 0, 0, hangUp}};
}

#endif
