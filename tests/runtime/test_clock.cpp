/*
 * Tests the Mux clock: a timeval with 32-bit fields, readings in seconds, milliseconds and
 * microseconds, timeval arithmetic, formatting in local time, an interval timer and a monotonic
 * clock. A reading comes from the held sample g_tv_time when it is non-zero, otherwise from the
 * installed time source, otherwise from the system clock. mux_settimeofday fills that sample.
 * ClockTest clears the sample and the fake before each test, and removes the source and the sample
 * afterwards, so no test leaves the clock frozen or faked. TimeZoneTest saves TZ and restores it
 * around the tests that format local time.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Compares both fields; the tests pair it with show so that a failure prints the values.
bool same(Mux::timeval const& a, Mux::timeval const& b)
{
    return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

std::string show(Mux::timeval const& t)
{
    return "(" + std::to_string(t.tv_sec) + ", " + std::to_string(t.tv_usec) + ")";
}

// A fake time of day the tests set directly.
Mux::timeval g_fake_now;
// Return code of the fake source; a non-zero value makes it fail without writing its output.
int g_fake_rc = 0;
// Counts calls, so a test can tell whether a reading reached the source or was served from the
// sample.
int g_fake_calls = 0;

// Has the signature setTimeSource takes: it copies g_fake_now and returns 0, or it returns the
// configured failure code and leaves tv as it was.
int fakeTime(Mux::timeval& tv)
{
    ++g_fake_calls;
    if (g_fake_rc == 0)
        tv = g_fake_now;
    return g_fake_rc;
}

// Every test leaves the clock live: no sample, no fake source.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Mux::g_tv_time = Mux::timeval();
        g_fake_now = Mux::timeval();
        g_fake_rc = 0;
        g_fake_calls = 0;
    }
    void TearDown() override
    {
        Mux::setTimeSource(nullptr);
        Mux::g_tv_time = Mux::timeval();
    }
    void useFake(int sec, int usec)
    {
        g_fake_now = Mux::timeval(sec, usec);
        Mux::setTimeSource(fakeTime);
    }
};

TEST(TimevalTest, DefaultIsZeroAndIsZeroNeedsBothFields)
{
    EXPECT_TRUE(Mux::timeval().is_zero());
    EXPECT_TRUE(Mux::timeval(0, 0).is_zero());
    EXPECT_FALSE(Mux::timeval(0, 1).is_zero());
    EXPECT_FALSE(Mux::timeval(1, 0).is_zero());
    // Both fields are exactly 32 bits wide.
    EXPECT_EQ(sizeof(std::int32_t), sizeof(Mux::timeval().tv_sec));
    EXPECT_EQ(sizeof(std::int32_t), sizeof(Mux::timeval().tv_usec));
}

TEST_F(ClockTest, SampleIsReturnedByEveryReading)
{
    Mux::g_tv_time = Mux::timeval(1000, 500000);
    // 1000 s and 500000 us make 1,000,500 ms and 1,000,500,000 us; seconds drops the microseconds.
    EXPECT_EQ(1000500u, Mux::milliseconds());
    EXPECT_EQ(1000500000u, Mux::microseconds());
    EXPECT_EQ(1000, Mux::seconds());

    Mux::timeval tv;
    EXPECT_EQ(0, Mux::mux_gettimeofday(tv));
    EXPECT_TRUE(same(Mux::timeval(1000, 500000), tv)) << show(tv);
    Mux::timeval tv2;
    EXPECT_EQ(0, Mux::gettimeval(tv2));
    EXPECT_TRUE(same(Mux::timeval(1000, 500000), tv2)) << show(tv2);
}

TEST_F(ClockTest, SampleWinsOverTheTimeSource)
{
    useFake(7, 0);
    g_fake_rc = -1;  // even a failing source is not consulted while a sample is held
    Mux::g_tv_time = Mux::timeval(1000, 500000);
    Mux::timeval tv;
    EXPECT_EQ(0, Mux::mux_gettimeofday(tv));
    EXPECT_EQ(1000500u, Mux::milliseconds());
    // No reading reached the source at all.
    EXPECT_EQ(0, g_fake_calls);
}

TEST_F(ClockTest, ClearedSampleReadsTheTimeOfDayAgain)
{
    useFake(7, 250000);
    Mux::g_tv_time = Mux::timeval(1000, 500000);
    EXPECT_EQ(1000500u, Mux::milliseconds());
    Mux::g_tv_time = Mux::timeval();
    // Once the sample is cleared, each of the three readings calls the source once, hence three
    // calls; 7 s 250000 us is 7250 ms.
    EXPECT_EQ(7250u, Mux::milliseconds());
    EXPECT_EQ(7250000u, Mux::microseconds());
    EXPECT_EQ(7, Mux::seconds());
    EXPECT_EQ(3, g_fake_calls);
}

TEST_F(ClockTest, WithoutSourceReadsTheSystemClock)
{
    ::timeval before;
    // The readings are bracketed between two system reads to allow for the clock moving during the
    // test.
    ASSERT_EQ(0, ::gettimeofday(&before, nullptr));
    Mux::timeval tv;
    EXPECT_EQ(0, Mux::mux_gettimeofday(tv));
    int const secs = Mux::seconds();
    ::timeval after;
    ASSERT_EQ(0, ::gettimeofday(&after, nullptr));

    EXPECT_LE(static_cast<std::int32_t>(before.tv_sec), tv.tv_sec);
    EXPECT_LE(tv.tv_sec, secs);
    EXPECT_LE(secs, static_cast<std::int32_t>(after.tv_sec));
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

TEST_F(ClockTest, ResettingTheSourceRestoresTheSystemClock)
{
    useFake(7, 0);
    EXPECT_EQ(7, Mux::seconds());
    // Passing nullptr removes the fake, so the next reading is no earlier than the real time read
    // just after.
    Mux::setTimeSource(nullptr);
    ::timeval before;
    ASSERT_EQ(0, ::gettimeofday(&before, nullptr));
    EXPECT_GE(Mux::seconds(), static_cast<std::int32_t>(before.tv_sec));
}

TEST_F(ClockTest, SourceFailureIsReported)
{
    useFake(7, 0);
    g_fake_rc = -1;
    Mux::timeval tv(3, 4);
    // The source's failure code is passed straight through.
    EXPECT_EQ(-1, Mux::mux_gettimeofday(tv));
    EXPECT_EQ(0, Mux::gettimeval(tv));  // gettimeval answers 0 regardless
}

TEST_F(ClockTest, SettimeofdayTakesTheSample)
{
    useFake(42, 7);
    // mux_settimeofday copies the current time of day into the sample, and from then on every
    // reading returns that sample.
    EXPECT_EQ(0, Mux::mux_settimeofday());
    EXPECT_TRUE(same(Mux::timeval(42, 7), Mux::g_tv_time)) << show(Mux::g_tv_time);

    // The clock now stands still at the sample although the time of day moves on.
    g_fake_now = Mux::timeval(50, 0);
    EXPECT_EQ(42, Mux::seconds());
    EXPECT_EQ(42000u, Mux::milliseconds());

    // A second call takes a fresh sample from the source, which now stands at 50 s.
    EXPECT_EQ(0, Mux::mux_settimeofday());
    EXPECT_EQ(50, Mux::seconds());
}

TEST_F(ClockTest, FailedSettimeofdayLeavesTheClockLive)
{
    useFake(42, 7);
    ASSERT_EQ(0, Mux::mux_settimeofday());
    g_fake_rc = -1;
    // A failed call clears the sample instead of keeping the old one, so readings go back to the
    // live source.
    EXPECT_EQ(-1, Mux::mux_settimeofday());
    EXPECT_TRUE(Mux::g_tv_time.is_zero()) << show(Mux::g_tv_time);
}

TEST_F(ClockTest, SettimeofdayReadsTheSystemClockWithoutSource)
{
    ::timeval before;
    ASSERT_EQ(0, ::gettimeofday(&before, nullptr));
    EXPECT_EQ(0, Mux::mux_settimeofday());
    // Without a source, the sample comes from the system clock and so is no earlier than the time
    // read before the call.
    EXPECT_GE(Mux::g_tv_time.tv_sec, static_cast<std::int32_t>(before.tv_sec));
}

TEST_F(ClockTest, ClocksWrapAt32Bits)
{
    struct Case {
        Mux::timeval now;
        std::uint32_t ms;
        std::uint32_t us;
    };
    // Each expected reading is the exact count modulo 2^32: 4,294,968,000 ms minus 2^32 leaves
    // 704, and (2147483647, 999999) is one less than a multiple of 2^32 in both units, so both
    // read 4294967295.
    Case const cases[] = {
        // 4,294,968,000 ms does not fit in 32 bits.
        {Mux::timeval(4294968, 0), 704u, 704000u},
        {Mux::timeval(4294, 967295), 4294967u, 4294967295u},
        {Mux::timeval(4294, 967296), 4294967u, 0u},
        {Mux::timeval(2147483647, 999999), 4294967295u, 4294967295u},
        {Mux::timeval(0, 999), 0u, 999u},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(show(c.now));
        useFake(c.now.tv_sec, c.now.tv_usec);
        EXPECT_EQ(c.ms, Mux::milliseconds());
        EXPECT_EQ(c.us, Mux::microseconds());
        EXPECT_EQ(c.now.tv_sec, Mux::seconds());
    }
}

TEST_F(ClockTest, MillisecondDifferencesSurviveTheWrap)
{
    useFake(4294967, 200000);  // 4,294,967,200 ms: just before the wrap
    std::uint32_t const before = Mux::milliseconds();
    g_fake_now = Mux::timeval(4294967, 500000);  // 300 ms later, past the wrap
    std::uint32_t const after = Mux::milliseconds();
    EXPECT_LT(after, before);
    // Unsigned subtraction still gives the elapsed time: 4,294,967,500 ms wraps to 204, and 204 −
    // 4,294,967,200 modulo 2^32 is 300.
    EXPECT_EQ(300u, after - before);
}

// One row per pair of operands, holding the expected a + b and a − b with tv_usec normalised to
// 0–999999.
struct ArithCase {
    Mux::timeval a;
    Mux::timeval b;
    Mux::timeval sum;
    Mux::timeval difference;  // a - b
};

TEST(TimevalArithmeticTest, AddAndSubNormalise)
{
    // Negative results keep tv_usec non-negative: 1.6 s − 1.7 s = −0.1 s is written as (−1,
    // 900000).
    ArithCase const cases[] = {
        {Mux::timeval(5, 100), Mux::timeval(2, 200), Mux::timeval(7, 300), Mux::timeval(2, 999900)},
        {Mux::timeval(1, 600000), Mux::timeval(1, 700000), Mux::timeval(3, 300000),
         Mux::timeval(-1, 900000)},
        {Mux::timeval(0, 999999), Mux::timeval(0, 1), Mux::timeval(1, 0), Mux::timeval(0, 999998)},
        {Mux::timeval(3, 0), Mux::timeval(3, 0), Mux::timeval(6, 0), Mux::timeval(0, 0)},
        {Mux::timeval(2, 0), Mux::timeval(0, 1), Mux::timeval(2, 1), Mux::timeval(1, 999999)},
        {Mux::timeval(1, 0), Mux::timeval(2, 0), Mux::timeval(3, 0), Mux::timeval(-1, 0)},
    };
    for (ArithCase const& c : cases) {
        SCOPED_TRACE(show(c.a) + " and " + show(c.b));
        Mux::timeval a = c.a;
        Mux::timevaladd(a, c.b);
        EXPECT_TRUE(same(c.sum, a)) << "add gave " << show(a);
        a = c.a;
        Mux::timevalsub(a, c.b);
        EXPECT_TRUE(same(c.difference, a)) << "sub gave " << show(a);

        // out starts with other values, so the two-argument forms must overwrite both fields.
        Mux::timeval out(99, 99);
        Mux::timevaladd2(c.a, c.b, out);
        EXPECT_TRUE(same(c.sum, out)) << "add2 gave " << show(out);
        Mux::timevalsub2(c.a, c.b, out);
        EXPECT_TRUE(same(c.difference, out)) << "sub2 gave " << show(out);
    }
}

TEST(TimevalArithmeticTest, Diff)
{
    struct Case {
        Mux::timeval from;
        Mux::timeval to;
        std::uint64_t ms;
    };
    // The expected results follow this rule: take the seconds difference × 1000, then add the
    // microsecond difference divided by 1000 and truncated toward zero. So (10, 5000) to (11,
    // 1000) gives 1000 − 4 = 996, and a negative total shows as 0. The last row spans the whole
    // signed 32-bit second range.
    Case const cases[] = {
        {Mux::timeval(10, 0), Mux::timeval(9, 999999), 0},  // earlier: nothing
        {Mux::timeval(10, 500), Mux::timeval(10, 499), 0},
        {Mux::timeval(10, 999), Mux::timeval(11, 0), 1000},  // -999 us truncates to 0
        {Mux::timeval(10, 0), Mux::timeval(10, 0), 0},
        {Mux::timeval(10, 0), Mux::timeval(10, 999), 0},
        {Mux::timeval(10, 0), Mux::timeval(11, 1000), 1001},
        {Mux::timeval(10, 5000), Mux::timeval(11, 1000), 996},
        {Mux::timeval(-2147483647 - 1, 0), Mux::timeval(2147483647, 0), 4294967295000ull},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(show(c.from) + " to " + show(c.to));
        EXPECT_EQ(c.ms, Mux::timevaldiff(c.from, c.to));
    }
}

// timevalcompare returns −1, 0 or 1; it orders by seconds first and looks at microseconds only
// when the seconds tie.
TEST(TimevalArithmeticTest, Compare)
{
    struct Case {
        Mux::timeval a;
        Mux::timeval b;
        int result;
    };
    Case const cases[] = {
        {Mux::timeval(1, 0), Mux::timeval(2, 0), -1},
        {Mux::timeval(2, 0), Mux::timeval(1, 999999), 1},
        {Mux::timeval(1, 5), Mux::timeval(1, 6), -1},
        {Mux::timeval(1, 6), Mux::timeval(1, 5), 1},
        {Mux::timeval(1, 5), Mux::timeval(1, 5), 0},
        {Mux::timeval(-1, 0), Mux::timeval(0, 0), -1},  // signed seconds
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(show(c.a) + " vs " + show(c.b));
        EXPECT_EQ(c.result, Mux::timevalcompare(c.a, c.b));
    }
}

TEST(TimevalArithmeticTest, ConstructionFromCounts)
{
    Mux::timeval t;
    // timevalset takes milliseconds: 1500 becomes (1, 500000).
    Mux::timevalset(t, 1500);
    EXPECT_TRUE(same(Mux::timeval(1, 500000), t)) << show(t);
    Mux::timevalset(t, 999);
    EXPECT_TRUE(same(Mux::timeval(0, 999000), t)) << show(t);

    EXPECT_TRUE(same(Mux::timeval(1, 500000), Mux::make_from_msec(1500)));
    // 4294967295 is the largest 32-bit count; as milliseconds it gives (4294967, 295000), and as
    // microseconds (4294, 967295).
    EXPECT_TRUE(same(Mux::timeval(4294967, 295000), Mux::make_from_msec(4294967295u)));
    EXPECT_TRUE(same(Mux::timeval(0, 0), Mux::make_from_msec(0)));
    EXPECT_TRUE(same(Mux::timeval(1, 500000), Mux::make_from_usec(1500000)));
    EXPECT_TRUE(same(Mux::timeval(4294, 967295), Mux::make_from_usec(4294967295u)));
    EXPECT_TRUE(same(Mux::timeval(0, 999999), Mux::make_from_usec(999999)));
}

// Runs the body with the given TZ, restoring the previous one afterwards.
class TimeZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TZ is saved only if it was set, so TearDown can unset it again rather than set it to
        // some value.
        if (char const* tz = std::getenv("TZ"))
            saved_ = tz;
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // tzset makes the C library reread TZ, so local-time conversion uses the new zone at once.
    static void use(char const* tz)
    {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, TimevalToStringInUtc)
{
    use("UTC");
    // The format is date and time with six-digit microseconds; (−1, 0) is one second before the
    // epoch.
    EXPECT_EQ("1970-01-01 00:00:00.000005", Mux::timevaltostring(Mux::timeval(0, 5)));
    EXPECT_EQ("2001-09-09 01:46:40.999999", Mux::timevaltostring(Mux::timeval(1000000000, 999999)));
    EXPECT_EQ("1969-12-31 23:59:59.000000", Mux::timevaltostring(Mux::timeval(-1, 0)));
}

TEST_F(TimeZoneTest, TimevalToStringUsesLocalTime)
{
    use("EST5");  // fixed five hours west, no daylight saving
    // Five hours west of UTC puts the epoch at 19:00 on the previous day.
    EXPECT_EQ("1969-12-31 19:00:00.000005", Mux::timevaltostring(Mux::timeval(0, 5)));
}

// A period of zero or less disables the timer: neither a distant time nor inc makes it expire, and
// a default-constructed timer does not expire either.
TEST(TimevalTimerTest, NonPositivePeriodNeverExpires)
{
    for (int period : {0, -1, -1000}) {
        SCOPED_TRACE(period);
        Mux::timeval_timer t;
        t.init(Mux::timeval(10, 0), period);
        EXPECT_FALSE(t.is_expired(Mux::timeval(2000000000, 0)));
        t.inc();
        EXPECT_FALSE(t.is_expired(Mux::timeval(2000000000, 0)));
    }
    Mux::timeval_timer fresh;
    EXPECT_FALSE(fresh.is_expired(Mux::timeval(2000000000, 0)));
}

TEST(TimevalTimerTest, ExpiresOnlyAfterMoreThanThePeriod)
{
    Mux::timeval_timer t;
    t.init(Mux::timeval(10, 0), 1000);
    // Expiry needs strictly more than the period in truncated milliseconds: (11, 999) is 1000 ms
    // after (10, 0), equal to the period, while (11, 1000) is 1001 ms after it.
    EXPECT_FALSE(t.is_expired(Mux::timeval(10, 0)));
    EXPECT_FALSE(t.is_expired(Mux::timeval(11, 0)));
    EXPECT_FALSE(t.is_expired(Mux::timeval(11, 999)));  // still 1000 ms after truncation
    EXPECT_TRUE(t.is_expired(Mux::timeval(11, 1000)));
    EXPECT_FALSE(t.is_expired(Mux::timeval(9, 0)));  // a clock stepped back is not late
}

TEST(TimevalTimerTest, IncAndInitNowMoveTheStart)
{
    Mux::timeval_timer t;
    t.init(Mux::timeval(10, 500000), 1500);
    // (12, 1000) is 2000 − 499 = 1501 ms after (10, 500000), just over the 1500 ms period.
    EXPECT_TRUE(t.is_expired(Mux::timeval(12, 1000)));
    // inc advances the start by one period, 10.5 s + 1.5 s, not to the last time checked.
    t.inc();  // start (12, 0)
    EXPECT_FALSE(t.is_expired(Mux::timeval(13, 500000)));
    // (13, 501000) is 1501 ms past the new start; (13, 500000) was exactly 1500 ms past it.
    EXPECT_TRUE(t.is_expired(Mux::timeval(13, 501000)));

    t.init_now(Mux::timeval(100, 0));  // period stays 1500
    EXPECT_FALSE(t.is_expired(Mux::timeval(101, 500000)));
    // init_now restarts the timer from the given time and keeps the period.
    EXPECT_TRUE(t.is_expired(Mux::timeval(101, 501000)));
}

}  // namespace

namespace {

// Fake monotonic reading in microseconds, set directly by the test.
std::uint64_t g_mono_us = 0;
std::uint64_t fakeMonotonic()
{
    return g_mono_us;
}

} // namespace

TEST_F(ClockTest, MonotonicClockIgnoresTheTimeOfDay)
{
    ::timespec before{};
    // The reading must fall between two CLOCK_MONOTONIC reads taken around it, despite a held
    // sample and a fake time of day at 7 s.
    ASSERT_EQ(0, ::clock_gettime(CLOCK_MONOTONIC, &before));
    // Neither the loop's sample nor a stepped time of day moves it.
    Mux::g_tv_time = Mux::timeval(1000, 500000);
    useFake(7, 0);
    std::uint32_t const reading = Mux::monotonicMilliseconds();
    ::timespec after{};
    ASSERT_EQ(0, ::clock_gettime(CLOCK_MONOTONIC, &after));
    auto const ms = [](::timespec const& t) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
    };
    // Casting the 32-bit differences to signed keeps the ordering check valid even if the
    // millisecond count wraps between reads.
    EXPECT_LE(static_cast<std::int32_t>(ms(before) - reading), 0);
    EXPECT_LE(static_cast<std::int32_t>(reading - ms(after)), 0);
}

TEST_F(ClockTest, MonotonicSourceReplacesTheSystemsAndWrapsAt32Bits)
{
    // 2^32 × 1000 + 2500 us is 2^32 + 2 ms, which wraps to 2; adding 999000 us gives 1001.
    g_mono_us = (std::uint64_t(1) << 32) * 1000 + 2500;
    Mux::setMonotonicSource(fakeMonotonic);
    EXPECT_EQ(2u, Mux::monotonicMilliseconds());
    g_mono_us += 999000;
    EXPECT_EQ(1001u, Mux::monotonicMilliseconds());
    // The fixture's TearDown resets only the time-of-day source, so the monotonic source is
    // removed here.
    Mux::setMonotonicSource(nullptr);
}
