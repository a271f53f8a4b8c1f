#ifndef TESTS_BOARD_HAL_SUPPORT_H
#define TESTS_BOARD_HAL_SUPPORT_H
// The fixture of the simulated "/dev/hal" tests: a board just switched on with one open of the
// device held for the test, and its model.

#include "sim_support.h"

#include "board/device.h"
#include "board/hal.h"
#include "board/sim/hal.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace simtest {

class HalTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        fd = Board::open(Board::Hal::path, O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        Board::close(fd);
        SimTest::TearDown();
    }

    Board::Sim::Hal& model() { return dynamic_cast<Board::Sim::Hal&>(*board().device(Board::Hal::path)->model); }

    int fd = -1;
};

} // namespace simtest

#endif
