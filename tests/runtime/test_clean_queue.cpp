/*
 * Tests CleanQueue, a fixed-capacity circular queue, holding reference-counted handles to Counted
 * objects and also plain ints. Counted keeps a live-instance count. The fixture zeroes that count
 * before each test and expects it to be zero afterwards, so a handle that the queue keeps after
 * removal, clear or destruction fails the test. The tests cover put at the back, append at the
 * front, get from the front, get_last from the back, preview, and the index wrap helpers. A final
 * seeded run checks every operation against std::deque for several capacities.
 */
#include "runtime/clean_queue.h"
#include "runtime/smart_pointer.h"
#include "tests/runtime/counted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

namespace {

// A shared handle with a null default, as the signalling links' packets are.
using Handle = Smart_pointer<Counted>;
using Queue = CleanQueue<Handle, 7>;

// Read through the const path only, so that reading never makes a private copy.
int value_of(Handle const& h) { return h->value; }
// Reports how many handles share the object; the tests use it to show whether a queue slot still
// holds a copy.
unsigned refs(Handle const& h) { return h->ref_count; }
// Returns the object's address, so two handles can be compared for sharing one object rather than
// holding equal values.
Counted const* object(Handle const& h) { return h.operator->(); }

class CleanQueueTest : public ::testing::Test {
protected:
    // Resetting the count keeps each test's final check independent of objects left by earlier
    // tests.
    void SetUp() override { Counted::instances = 0; }
    // Every Counted made in a test must be gone by its end, including those the queue held.
    void TearDown() override { EXPECT_EQ(Counted::instances, 0); }
};

TEST_F(CleanQueueTest, FillsToCapacityAndReturnsInOrder)
{
    Queue q;
    // size() reports the capacity given as the template argument, while count() reports how many
    // values are held.
    EXPECT_EQ(q.size(), 7u);
    EXPECT_TRUE(q.empty());
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(q.put(Handle(new Counted(i))));
    EXPECT_EQ(q.count(), 7u);

    Handle refused(new Counted(99));
    // A full queue refuses at both ends, and the count of 1 below shows that neither refusal kept
    // a copy.
    EXPECT_FALSE(q.put(refused));
    EXPECT_FALSE(q.append(refused));
    EXPECT_EQ(refs(refused), 1u); // nothing was stored
    EXPECT_EQ(q.count(), 7u);

    // get returns values in the order they were put, 0 through 6.
    for (int i = 0; i < 7; ++i) {
        Handle out;
        ASSERT_TRUE(q.get(out));
        EXPECT_EQ(value_of(out), i);
    }
    EXPECT_TRUE(q.empty());
}

TEST_F(CleanQueueTest, EmptyQueueLeavesTheOutputAlone)
{
    Queue q;
    Handle keep(new Counted(5));
    Handle out = keep;
    // On an empty queue each call returns false and must leave out alone, so out still shares
    // keep's object.
    EXPECT_FALSE(q.get(&out));
    EXPECT_FALSE(q.get(out));
    EXPECT_FALSE(q.get_last(&out));
    EXPECT_FALSE(q.preview(&out));
    EXPECT_EQ(value_of(out), 5);
    EXPECT_EQ(q.count(), 0u);
}

TEST_F(CleanQueueTest, AppendedValueComesOutNext)
{
    Queue q;
    q.put(Handle(new Counted(1)));
    q.put(Handle(new Counted(2)));
    // append inserts at the front, so 0 leaves before 1 and 2 even though it went in last.
    EXPECT_TRUE(q.append(Handle(new Counted(0))));
    EXPECT_EQ(q.count(), 3u);
    Handle out;
    for (int expected : {0, 1, 2}) {
        ASSERT_TRUE(q.get(&out));
        EXPECT_EQ(value_of(out), expected);
    }
}

TEST_F(CleanQueueTest, GetLastTakesTheNewest)
{
    Queue q;
    for (int i = 1; i <= 3; ++i)
        q.put(Handle(new Counted(i)));
    Handle out;
    // With 1, 2, 3 held, get_last takes 3 and get then takes 1, leaving only 2.
    ASSERT_TRUE(q.get_last(&out));
    EXPECT_EQ(value_of(out), 3);
    ASSERT_TRUE(q.get(&out));
    EXPECT_EQ(value_of(out), 1);
    EXPECT_EQ(q.count(), 1u);
    // The back has moved after those removals, and the newly put 4 is what get_last returns.
    q.put(Handle(new Counted(4)));
    ASSERT_TRUE(q.get_last(&out));
    EXPECT_EQ(value_of(out), 4);
}

TEST_F(CleanQueueTest, PreviewCopiesWithoutRemoving)
{
    Queue q;
    q.put(Handle(new Counted(1)));
    q.put(Handle(new Counted(2)));
    // A null destination only asks whether a front value exists; nothing is copied or removed.
    EXPECT_TRUE(q.preview(nullptr));
    EXPECT_EQ(q.count(), 2u);

    Handle seen;
    ASSERT_TRUE(q.preview(&seen));
    EXPECT_EQ(value_of(seen), 1);
    // preview copies the handle, so seen and the front slot both hold the object: count 2.
    EXPECT_EQ(refs(seen), 2u); // shared with its slot
    EXPECT_EQ(q.count(), 2u);

    Handle out;
    ASSERT_TRUE(q.get(&out));
    // get hands over that same object, and the count staying at 2 (out and seen) shows the slot
    // gave up its reference.
    EXPECT_EQ(object(out), object(seen));
    EXPECT_EQ(refs(out), 2u);
}

// After a value leaves the queue, whatever way, its slot holds no reference to it.
TEST_F(CleanQueueTest, ReleasedValuesAreNotHeld)
{
    Queue q;
    {
        Handle out;
        q.put(Handle(new Counted(1)));
        q.put(Handle(new Counted(2)));
        ASSERT_TRUE(q.get(&out));
        // A count of 1 means the slot released its copy when the value was taken.
        EXPECT_EQ(refs(out), 1u);
        ASSERT_TRUE(q.get_last(&out));
        EXPECT_EQ(refs(out), 1u);
        // Assigning the second value to out dropped the only handle to the first one, destroying
        // it.
        EXPECT_EQ(Counted::instances, 1); // the first one went with the reassignment
    }
    EXPECT_EQ(Counted::instances, 0);

    for (int i = 0; i < 5; ++i)
        q.put(Handle(new Counted(i)));
    EXPECT_EQ(Counted::instances, 5);
    // clear must release all five held handles, not just reset the indices.
    q.clear();
    EXPECT_EQ(Counted::instances, 0);
    EXPECT_TRUE(q.empty());

    // A cleared queue starts over and works as a new one.
    q.put(Handle(new Counted(7)));
    Handle out;
    ASSERT_TRUE(q.get(&out));
    EXPECT_EQ(value_of(out), 7);
}

TEST_F(CleanQueueTest, DestroyingTheQueueReleasesWhatItHolds)
{
    {
        Queue q;
        for (int i = 0; i < 3; ++i)
            q.put(Handle(new Counted(i)));
        EXPECT_EQ(Counted::instances, 3);
    }
    // Leaving the scope destroys the queue, which must release the three handles it still holds.
    EXPECT_EQ(Counted::instances, 0);
}

TEST(CleanQueueIndex, WrapsAtBothEnds)
{
    // The indices step modulo the capacity: with 7 slots, 6 wraps to 0 and 0 wraps to 6; with one
    // slot, both steps stay at 0.
    EXPECT_EQ((CleanQueue<int, 7>::inc_index(5)), 6u);
    EXPECT_EQ((CleanQueue<int, 7>::inc_index(6)), 0u);
    EXPECT_EQ((CleanQueue<int, 7>::dec_index(0)), 6u);
    EXPECT_EQ((CleanQueue<int, 7>::dec_index(1)), 0u);
    EXPECT_EQ((CleanQueue<int, 1>::inc_index(0)), 0u);
    EXPECT_EQ((CleanQueue<int, 1>::dec_index(0)), 0u);
}

// Drives a queue with a fixed pseudo-random mix of every operation, so that both indices
// wrap many times in both directions, and compares it with a double-ended queue.
template <unsigned N>
void check_against_model()
{
    CleanQueue<int, N> q;
    std::deque<int> model;
    std::uint32_t seed = 12345;
    int next_value = 1;
    for (int step = 0; step < 4000; ++step) {
        // A fixed linear congruential step gives the same operation sequence on every run; % 6
        // gives put and get twice the weight of append and get_last.
        seed = seed * 1103515245u + 12345u;
        unsigned op = (seed >> 16) % 6;
        int out = -1;
        switch (op) {
        case 0:
        case 1: {
            bool ok = q.put(next_value);
            // An insertion at either end succeeds exactly when the model holds fewer than N
            // values.
            ASSERT_EQ(ok, model.size() < N);
            if (ok)
                model.push_back(next_value);
            ++next_value;
            break;
        }
        case 2: {
            bool ok = q.append(next_value);
            ASSERT_EQ(ok, model.size() < N);
            if (ok)
                model.push_front(next_value);
            ++next_value;
            break;
        }
        case 3:
        case 4: {
            bool ok = q.get(&out);
            ASSERT_EQ(ok, !model.empty());
            if (ok) {
                ASSERT_EQ(out, model.front());
                model.pop_front();
            }
            break;
        }
        case 5: {
            bool ok = q.get_last(&out);
            ASSERT_EQ(ok, !model.empty());
            if (ok) {
                ASSERT_EQ(out, model.back());
                model.pop_back();
            }
            break;
        }
        }
        // After every step, count, empty and the front seen through preview must all agree with
        // the model.
        ASSERT_EQ(q.count(), model.size());
        ASSERT_EQ(q.empty(), model.empty());
        int front = -1;
        ASSERT_EQ(q.preview(&front), !model.empty());
        if (!model.empty()) {
            ASSERT_EQ(front, model.front());
        }
    }
}

TEST(CleanQueueModel, MatchesADoubleEndedQueue)
{
    check_against_model<7>();
    // Capacities of 1 and 2 make the indices wrap on almost every step.
    check_against_model<1>();
    check_against_model<2>();
    check_against_model<135>();
}

} // namespace
