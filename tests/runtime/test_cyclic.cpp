/*
 * Exercises Cyclic as a wrapping counter. Construction masks the given value, ++ and -- step
 * across the wrap point, and + and - work modulo mask+1. The chained a <= b <= c reads as a window
 * test, which one test checks exhaustively against distances counted with ++ alone. The last test
 * repeats the checks for an 8-value instance and a full 32-bit instance.
 */
#include "runtime/cyclic.h"

#include <gtest/gtest.h>

namespace {

using Seq = Cyclic<unsigned int, 127u>;

TEST(Cyclic, ConstructionKeepsTheLowSevenBits)
{
    const struct {
        unsigned in;
        unsigned value;
    } cases[] = {{0, 0}, {5, 5}, {127, 127}, {128, 0}, {130, 2}, {0xFFFFFFFFu, 127}};
    for (auto const& c : cases)
        EXPECT_EQ(unsigned(Seq(c.in)), c.value) << c.in;
    EXPECT_EQ(unsigned(Seq()), 0u);
}

TEST(Cyclic, StepsWrapAtBothEnds)
{
    Seq s(127);
    EXPECT_EQ(unsigned(++s), 0u);
    EXPECT_EQ(unsigned(s++), 0u);
    EXPECT_EQ(unsigned(s), 1u);
    Seq z(0);
    EXPECT_EQ(unsigned(--z), 127u);
    EXPECT_EQ(unsigned(--z), 126u);
    Seq top(127);
    EXPECT_EQ(unsigned(top++), 127u);
    EXPECT_EQ(unsigned(top), 0u);
}

TEST(Cyclic, ArithmeticIsModulo128)
{
    const struct {
        // diff is a-b taken modulo 128: 5-10 is -5, which wraps to 123, while 125+5 is 130, which
        // wraps to 2.
        unsigned a, b, sum, diff;
    } cases[] = {
        {5, 10, 15, 123},
        {10, 5, 15, 5},
        {125, 5, 2, 120},
        {127, 127, 126, 0},
        {0, 127, 127, 1},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(unsigned(Seq(c.a) + Seq(c.b)), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(unsigned(Seq(c.a) - Seq(c.b)), c.diff) << c.a << " - " << c.b;
    }
}

TEST(Cyclic, WindowExamples)
{
    // From 125, the value 2 is 5 steps away and 5 is 8 steps away, so the window holds; 6 would be
    // 9 steps and falls outside.
    EXPECT_TRUE(Seq(125) <= Seq(2) <= Seq(5));
    EXPECT_FALSE(Seq(125) <= Seq(6) <= Seq(5));
    EXPECT_TRUE(Seq(3) <= Seq(3) <= Seq(3));
    EXPECT_FALSE(Seq(3) <= Seq(4) <= Seq(3));
    EXPECT_TRUE(Seq(0) <= Seq(127) <= Seq(127));
    EXPECT_FALSE(Seq(1) <= Seq(0) <= Seq(127));
}

// a <= b <= c: counting upwards from a, b is reached no later than c. Checked for every
// triple against step counts taken with ++ alone.
TEST(Cyclic, WindowMatchesStepCountsForEveryTriple)
{
    // Static storage keeps the 128x128 table off the stack; steps[a][x] is how many ++ steps lead
    // from a to x.
    static int steps[128][128];
    for (unsigned a = 0; a < 128; ++a) {
        Seq s(a);
        for (int n = 0; n < 128; ++n, ++s)
            steps[a][unsigned(s)] = n;
    }
    int failures = 0;
    for (unsigned a = 0; a < 128; ++a)
        for (unsigned b = 0; b < 128; ++b)
            for (unsigned c = 0; c < 128; ++c) {
                bool expected = steps[a][b] <= steps[a][c];
                // Only the first five mismatches are reported; the rest are just counted.
                if ((Seq(a) <= Seq(b) <= Seq(c)) != expected && ++failures <= 5)
                    ADD_FAILURE() << a << " <= " << b << " <= " << c;
            }
    EXPECT_EQ(failures, 0);
}

TEST(Cyclic, OtherWidths)
{
    using Small = Cyclic<unsigned char, 7>;
    // A mask of 7 gives 8 values: 7 steps to 0, and 2-5 is -3, which wraps to 5.
    Small s(7);
    EXPECT_EQ(unsigned(++s), 0u);
    EXPECT_EQ(unsigned(Small(2) - Small(5)), 5u);
    EXPECT_TRUE(Small(6) <= Small(1) <= Small(2));

    using Wide = Cyclic<unsigned int, 0xFFFFFFFFu>;
    Wide w(0xFFFFFFFFu);
    EXPECT_EQ(unsigned(++w), 0u);
    // The window crosses the 32-bit wrap: 0xFFFFFFF0 reaches 3 after 19 steps and 4 after 20.
    EXPECT_TRUE(Wide(0xFFFFFFF0u) <= Wide(3) <= Wide(4));
}

} // namespace
