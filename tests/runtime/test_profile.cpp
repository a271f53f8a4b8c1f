// Timing points on a clock of the test's own, their global list, and the scoped trace.

#include "runtime/profile.h"

#include "tests/runtime/virtual_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Each test starts on a virtual clock set to 0 and removes it afterwards, so a measurement depends
// only on the microseconds that measure adds.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override { VirtualTime::install(0); }
    void TearDown() override { VirtualTime::uninstall(); }

    // Advances the virtual clock by exactly us between begin and end, so the recorded duration is
    // us.
    static void measure(Profile::Point& p, uint64_t us)
    {
        p.begin();
        VirtualTime::nowUs += us;
        p.end();
    }
    static std::string text(Profile::Point const& p)
    {
        std::ostringstream out;
        out << p;
        return out.str();
    }
    static std::string dump()
    {
        std::ostringstream out;
        Profile::dump(out);
        return out.str();
    }
};

TEST_F(ProfileTest, PointNeverEndedPrintsZeros)
{
    Profile::Point p("idle");
    // A point that was never measured reports zero for every field, including the counter.
    EXPECT_EQ("[idle]: min=0 max=0 avg=0 counter=0", text(p));
}

TEST_F(ProfileTest, AvgIsTheLatestDurationNotAnAverage)
{
    Profile::Point p("Tpkt_protocol::message");
    for (uint64_t us : {5, 3, 9})
        measure(p, us);
    // Durations 5, 3 and 9 give min 3 and max 9; avg shows 9, the last duration, and counter 3.
    EXPECT_EQ("[Tpkt_protocol::message]: min=3 max=9 avg=9 counter=3", text(p));
}

TEST_F(ProfileTest, DurationAcrossTheWrapOfTheMicrosecondClock)
{
    Profile::Point p("wrap");
    // Begins at 2^32 - 2 and ends 6 later, past 2^32. The expected 6 holds only if the duration is
    // computed correctly across that boundary.
    VirtualTime::nowUs = (uint64_t{1} << 32) - 2;
    measure(p, 6);
    EXPECT_EQ("[wrap]: min=6 max=6 avg=6 counter=1", text(p));
}

TEST_F(ProfileTest, PrintsInDecimalWhateverTheStreamMode)
{
    Profile::Point p("p");
    measure(p, 255);
    std::ostringstream out;
    // The trailing 255 also prints as decimal, not "ff", so printing the point leaves the stream
    // in decimal mode.
    out << std::hex << p << ' ' << 255;
    EXPECT_EQ("[p]: min=255 max=255 avg=255 counter=1 255", out.str());
}

TEST_F(ProfileTest, DumpListsNewestFirstAndDestroyedPointsLeaveTheList)
{
    // The global list must be empty here, so no Point may survive from an earlier test.
    EXPECT_EQ(nullptr, Profile::mRoot);
    EXPECT_EQ("", dump());
    Profile::Point a("a");
    // b lives on the heap so it can be destroyed partway through while a and c remain.
    auto b = std::make_unique<Profile::Point>("b");
    Profile::Point c("c");
    measure(a, 4);
    EXPECT_EQ("[c]: min=0 max=0 avg=0 counter=0\n"
              "[b]: min=0 max=0 avg=0 counter=0\n"
              "[a]: min=4 max=4 avg=4 counter=1\n",
              dump());
    b.reset();
    EXPECT_EQ("[c]: min=0 max=0 avg=0 counter=0\n"
              "[a]: min=4 max=4 avg=4 counter=1\n",
              dump());
}

TEST(TraceBlockTest, EnabledBlockMarksEnterAndLeave)
{
    // The same scope runs once enabled and once disabled; only the enabled block writes the Enter
    // and Leave lines around the scope's own output.
    for (bool enabled : {true, false}) {
        std::ostringstream out;
        {
            Trace::Block block(enabled, "Control::Service::Send", out);
            out << "inside\n";
        }
        EXPECT_EQ(enabled ? "Enter Control::Service::Send\ninside\nLeave Control::Service::Send\n"
                          : "inside\n",
                  out.str());
    }
}

} // namespace
