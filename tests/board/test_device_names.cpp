// The device naming functions: fixed texts, one object each for the life of the process.

#include "board/device_names.h"

#include "tests/support/param_names.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the naming function under test and the text it must return.
struct Name {
    char const* (*get)();
    char const* path;
};

// gtest finds this overload for a row and prints the expected path instead of the struct's raw
// bytes in failure messages.
void PrintTo(Name const& c, std::ostream* os)
{
    *os << c.path;
}

class DeviceNames : public ::testing::TestWithParam<Name> {};

TEST_P(DeviceNames, SameTextAtTheSameAddressOnEveryCall)
{
    // The first call's pointer is kept because EXPECT_EQ on two char pointers compares addresses,
    // not text, so the later calls must return the same object.
    char const* const first = GetParam().get();
    EXPECT_STREQ(GetParam().path, first);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first, GetParam().get());
}

INSTANTIATE_TEST_SUITE_P(Board, DeviceNames,
                         ::testing::Values(Name{GetVoiceDevName, "/dev/voice"}, Name{GetMixerDevName, "/dev/mixer"},
                                           Name{GetDTMFDevName, "/dev/dtmf"}, Name{GetDSPDevName, "/dev/dsp"},
                                           Name{GetRtpDevName, "/dev/rtp"}, Name{GetModemDevName, "/dev/mctl"},
                                           Name{GetMaintenance, "/dev/maintenance"}),
                         testsupport::PrintedName());

} // namespace
