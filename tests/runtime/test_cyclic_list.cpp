/*
 * Tests CyclicList as an intrusive ring. A head node and the nodes embedded in elements are linked
 * by AddToTail and iterated from begin() to end() in addition order. Containers::offset, given a
 * pointer to the node member, maps each node back to its owning object. Adding a node that is
 * already in a ring moves it to the tail of the target ring, and destroying a node removes it from
 * whatever ring holds it.
 */
#include "runtime/cyclic_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Containers::CyclicList;

// A receiver-like element: polymorphic, with its ring node neither first nor at offset 0.
struct Receiver {
    virtual ~Receiver() = default;
    int id;
    double filler = 0;
    CyclicList node;

    explicit Receiver(int i) : id(i) {}
};

// The node sits in a base that is not the first one, so the derived object and the base
// holding the node start at different addresses.
struct Extra {
    virtual ~Extra() = default;
    long pad[3] = {};
};
struct NodeHolder {
    int tag = 0;
    CyclicList link;
};
struct Derived : Extra, NodeHolder {
    int id;
    explicit Derived(int i) : id(i) {}
};

std::vector<int> walk(CyclicList& head)
{
    std::vector<int> out;
    for (auto it = head.begin(); it != head.end(); ++it)
        out.push_back(Containers::offset<Receiver>(*it, &Receiver::node).id);
    return out;
}

using Ids = std::vector<int>;

TEST(CyclicList, EmptyRingYieldsNothing)
{
    CyclicList head;
    EXPECT_TRUE(head.begin() == head.end());
    EXPECT_EQ(walk(head), Ids{});
}

TEST(CyclicList, ElementsFollowInAdditionOrder)
{
    CyclicList head;
    Receiver a(1), b(2), c(3);
    head.AddToTail(&a.node);
    head.AddToTail(&b.node);
    head.AddToTail(&c.node);
    EXPECT_EQ(walk(head), (Ids{1, 2, 3}));
    // begin() yields the first added node, and offset recovers the very object that owns it.
    EXPECT_EQ(&Containers::offset<Receiver>(*head.begin(), &Receiver::node), &a);
}

TEST(CyclicList, AddingALinkedNodeMovesIt)
{
    const struct {
        int moved;
        Ids order;
    } cases[] = {
        {1, {2, 3, 1}},
        {2, {1, 3, 2}},
        {3, {1, 2, 3}},
    };
    for (auto const& c : cases) {
        CyclicList head;
        Receiver r[3] = {Receiver(1), Receiver(2), Receiver(3)};
        for (Receiver& e : r)
            head.AddToTail(&e.node);
        // Re-adding a node takes it out of its current place first, so it ends at the tail and is
        // not listed twice; moving the node that is already last leaves the order unchanged.
        head.AddToTail(&r[c.moved - 1].node);
        EXPECT_EQ(walk(head), c.order);
    }
}

TEST(CyclicList, AddingMovesANodeBetweenRings)
{
    CyclicList first;
    CyclicList second;
    Receiver a(1), b(2), c(3);
    first.AddToTail(&a.node);
    first.AddToTail(&b.node);
    second.AddToTail(&c.node);
    // a leaves the first ring when it is added to the second.
    second.AddToTail(&a.node);
    EXPECT_EQ(walk(first), Ids{2});
    EXPECT_EQ(walk(second), (Ids{3, 1}));
}

TEST(CyclicList, DestroyedNodeLeavesTheRing)
{
    CyclicList head;
    Receiver a(1), c(3);
    head.AddToTail(&a.node);
    {
        auto b = std::make_unique<Receiver>(2);
        head.AddToTail(&b->node);
        head.AddToTail(&c.node);
        EXPECT_EQ(walk(head), (Ids{1, 2, 3}));
    }
    EXPECT_EQ(walk(head), (Ids{1, 3}));
    {
        Receiver lone(9); // never added: destroying it touches nothing
    }
    EXPECT_EQ(walk(head), (Ids{1, 3}));
}

TEST(CyclicList, OffsetFindsTheOwnerThroughABaseClass)
{
    CyclicList head;
    Derived d[2] = {Derived(4), Derived(5)};
    for (Derived& e : d)
        head.AddToTail(&e.link);
    std::vector<Derived*> found;
    for (auto it = head.begin(); it != head.end(); ++it)
        found.push_back(&Containers::offset<Derived>(*it, &Derived::link));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], &d[0]);
    EXPECT_EQ(found[1], &d[1]);
    EXPECT_EQ(found[1]->id, 5);
}

} // namespace
