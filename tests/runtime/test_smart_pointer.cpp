/*
 * Exercises Smart_pointer over Counted, whose static instances count lets the fixture prove that
 * every object was freed. Copies share one object through its ref_count, and the last holder
 * deletes it. Non-const access copies the object first while it is shared, but const access never
 * copies. The object and refs helpers read through the const path so that checking a pointer never
 * disturbs what is being checked. Dereferencing a null pointer on either path aborts the process.
 */
#include "runtime/smart_pointer.h"
#include "tests/runtime/counted.h"

#include <gtest/gtest.h>

namespace {

using Ptr = Smart_pointer<Counted>;

// Reads through the const path, which never copies.
Counted const* object(Ptr const& p) { return p.operator->(); }
// Takes the pointer by const reference, so reading ref_count uses the non-copying const
// operator->.
unsigned refs(Ptr const& p) { return p->ref_count; }

class SmartPointer : public ::testing::Test {
protected:
    void SetUp() override { Counted::instances = 0; }
    // Every test must release all of its objects; a leak or a missed delete fails here.
    void TearDown() override { EXPECT_EQ(Counted::instances, 0); }
};

TEST_F(SmartPointer, NullHoldsNothing)
{
    const Ptr defaulted;
    const Ptr from_null(nullptr);
    for (Ptr const* p : {&defaulted, &from_null}) {
        EXPECT_TRUE(p->null());
        EXPECT_TRUE(!*p);
        EXPECT_FALSE(static_cast<bool>(*p));
    }
    Ptr copy(defaulted);
    EXPECT_TRUE(copy.null());
    // remove_current and clean on a null pointer are no-ops and leave it null.
    copy.remove_current();
    copy.clean();
    EXPECT_TRUE(copy.null());
}

TEST_F(SmartPointer, CopiesShareAndTheLastOneDeletes)
{
    {
        Ptr a(new Counted(1));
        EXPECT_FALSE(a.null());
        EXPECT_TRUE(static_cast<bool>(a));
        EXPECT_EQ(refs(a), 1u);
        {
            Ptr b(a);
            EXPECT_EQ(object(b), object(a));
            EXPECT_EQ(refs(a), 2u);
        }
        EXPECT_EQ(refs(a), 1u);
        EXPECT_EQ(Counted::instances, 1);
    }
    EXPECT_EQ(Counted::instances, 0);
}

TEST_F(SmartPointer, AssignmentTakesTheNewAndReleasesTheOld)
{
    Ptr a(new Counted(1));
    Ptr b(new Counted(2));
    // a was the only holder of object 1, so it is deleted and one instance is left, shared by a
    // and b.
    a = b;
    EXPECT_EQ(Counted::instances, 1);
    EXPECT_EQ(object(a), object(b));
    EXPECT_EQ(refs(a), 2u);

    // Taking a raw pointer starts object 3 at a count of 1, and b's count drops back to 1.
    a = new Counted(3);
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 1u);
    EXPECT_EQ(Counted::instances, 2);

    // Assigning nullptr releases object 3 and leaves only b's object.
    a = nullptr;
    EXPECT_TRUE(a.null());
    EXPECT_EQ(Counted::instances, 1);
}

TEST_F(SmartPointer, SelfAssignmentKeepsTheObject)
{
    Ptr a(new Counted(1));
    Ptr& alias = a;
    // Assigning a pointer to itself keeps the count at 1 and does not delete the object.
    a = alias;
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(object(a)->value, 1);

    // The non-const operator-> does not copy because a is the sole holder, and assigning the same
    // raw pointer back leaves the count at 1.
    Counted* raw = a.operator->();
    a = raw;
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(object(a)->value, 1);
}

// Giving up one share must leave this pointer empty: the other holders keep the object, and
// this pointer's own destruction later must not take a second share away.
TEST_F(SmartPointer, RemoveCurrentGivesUpOnlyThisShare)
{
    Ptr keeper(new Counted(4));
    {
        Ptr other(keeper);
        // keeper's count falls from 2 to 1, and other's later destruction takes nothing more.
        other.remove_current();
        EXPECT_TRUE(other.null());
        EXPECT_EQ(refs(keeper), 1u);
    }
    EXPECT_EQ(Counted::instances, 1);
    EXPECT_EQ(object(keeper)->value, 4);
    {
        Ptr other(keeper);
        // clean likewise empties this pointer, and the count is back to 1 once the scope ends.
        other.clean();
        EXPECT_TRUE(other.null());
    }
    EXPECT_EQ(refs(keeper), 1u);
    // keeper is the last holder, so giving up its share deletes the object.
    keeper.remove_current();
    EXPECT_TRUE(keeper.null());
    EXPECT_EQ(Counted::instances, 0);
}

TEST_F(SmartPointer, WritingThroughASharedPointerCopiesFirst)
{
    Ptr a(new Counted(1));
    Ptr b(a);
    Counted const* shared = object(a);

    b->value = 2; // non-const access: b gets a private copy
    EXPECT_NE(object(b), shared);
    EXPECT_EQ(object(a), shared);
    EXPECT_EQ(object(a)->value, 1);
    EXPECT_EQ(object(b)->value, 2);
    EXPECT_EQ(refs(a), 1u);
    EXPECT_EQ(refs(b), 1u);
    EXPECT_EQ(Counted::instances, 2);

    // A sole holder writes in place.
    Counted const* own = object(b);
    b->value = 3;
    EXPECT_EQ(object(b), own);
    EXPECT_EQ(Counted::instances, 2);
}

TEST_F(SmartPointer, ReadingThroughAConstPointerNeverCopies)
{
    Ptr a(new Counted(1));
    // A const copy still shares the object; the count rises to 2 without any copy being made.
    Ptr const b(a);
    EXPECT_EQ(b->value, 1);
    EXPECT_EQ(object(b), object(a));
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(Counted::instances, 1);
}

TEST_F(SmartPointer, PrepareForModifyOnlyWhenShared)
{
    Ptr empty;
    // Preparing a null pointer does nothing.
    empty.prepare_for_modify();
    EXPECT_TRUE(empty.null());

    Ptr a(new Counted(1));
    Counted const* original = object(a);
    // A sole holder keeps its object in place.
    a.prepare_for_modify();
    EXPECT_EQ(object(a), original);

    Ptr b(a), c(a);
    // Three holders share the object, so c gets its own copy, starting at a count of 1; a and b
    // keep the original, now at a count of 2.
    c.prepare_for_modify();
    EXPECT_NE(object(c), original);
    EXPECT_EQ(refs(c), 1u); // not the count copied from the shared object
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(object(c)->value, 1);
}

using SmartPointerDeathTest = SmartPointer;

TEST_F(SmartPointerDeathTest, NullDereferenceEndsTheProcess)
{
    Ptr null;
    Ptr const const_null;
    // Both the non-const and the const operator-> abort on null with the same assertion text.
    EXPECT_DEATH((void)null->value, "SMART POINTER ASSERTION!");
    EXPECT_DEATH((void)const_null->value, "SMART POINTER ASSERTION!");
}

} // namespace
