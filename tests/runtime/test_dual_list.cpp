/*
 * Tests the intrusive doubly linked list F_dual_list and its sorted variant F_sorted_list, whose
 * element type inherits its prev and next links from F_dual_list_item. Each test builds lists over
 * stack objects and changes them by inserting at either end or after an element, removing, merging
 * or using the array constructor. The result is then read through ids(), which also cross-checks
 * the backward links, the end pointers and the element counter. The sorted tests count calls to
 * Node::compare to show how insertion searches for its place.
 */
#include "runtime/dual_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace {

// The list link is the second base, after a polymorphic one, so every conversion between
// the element and its link base moves the pointer.
struct Info {
    virtual ~Info() = default;
    long tag = 0;
};

struct Node : Info, F_dual_list_item<Node> {
    int id = 0;
    int key = 0;
    // Counts every compare call across all Nodes; a test resets it before measuring.
    static inline int comparisons = 0;

    Node() = default;
    explicit Node(int i, int k = 0) : id(i), key(k) {}

    int compare(Node const* o) const
    {
        ++comparisons;
        // The result is negative, zero or positive as this key is below, equal to or above the
        // other's.
        return key - o->key;
    }
};

// The ids from head to tail; also checks that the backward links, the end links and the
// counter agree with the forward walk.
std::vector<int> ids(F_dual_list<Node> const& list)
{
    std::vector<int> forward;
    for (auto it = list.begin(); it != list.end(); ++it)
        forward.push_back((*it)->id);

    std::vector<int> backward;
    // The walk stops only on a null pointer, so on an empty list dereferencing last() has to give
    // null.
    for (Node* n = *list.last(); n; n = n->get_prev())
        backward.push_back(n->id);
    std::reverse(backward.begin(), backward.end());

    EXPECT_EQ(forward, backward);
    EXPECT_EQ(list.count(), static_cast<int>(forward.size()));
    EXPECT_EQ(list.size(), list.count());
    // The head must have no predecessor and the tail no successor; on an empty list both end
    // iterators must report not good.
    if (!forward.empty()) {
        EXPECT_EQ((*list.begin())->get_prev(), nullptr);
        EXPECT_EQ((*list.last())->get_next(), nullptr);
    } else {
        EXPECT_FALSE(list.begin().good());
        EXPECT_FALSE(list.last().good());
    }
    return forward;
}

using Ids = std::vector<int>;

// The loop's lists are globals; they must be constant-initialisable.
constexpr F_dual_list<Node> constant_list;
constexpr F_sorted_list<Node> constant_sorted;
constexpr F_dual_list_item<Node> constant_item;

TEST(DualList, NewElementAndListAreEmpty)
{
    Node n(1);
    EXPECT_EQ(n.get_next(), nullptr);
    EXPECT_EQ(n.get_prev(), nullptr);
    F_dual_list<Node> list;
    EXPECT_EQ(ids(list), Ids{});
    EXPECT_TRUE(list.begin() == list.end());
    EXPECT_EQ(constant_list.count(), 0);
    EXPECT_EQ(constant_sorted.count(), 0);
    EXPECT_EQ(constant_item.get_next(), nullptr);
}

TEST(DualList, FirstElementIsHeadAndTailWhicheverEndItEnters)
{
    using Insert = Node* (*)(F_dual_list<Node>&, Node*);
    // Each of the three insertion routes must make a lone element both head and tail and return
    // the element it was given.
    const Insert inserts[] = {
        [](F_dual_list<Node>& l, Node* e) { return l.insert_to_tail(e); },
        [](F_dual_list<Node>& l, Node* e) { return l.push_back(e); },
        [](F_dual_list<Node>& l, Node* e) { return l.insert_to_head(e); },
    };
    for (Insert insert : inserts) {
        F_dual_list<Node> list;
        Node n(7);
        EXPECT_EQ(insert(list, &n), &n);
        EXPECT_EQ(*list.begin(), &n);
        EXPECT_EQ(*list.last(), &n);
        EXPECT_EQ(ids(list), Ids{7});
        EXPECT_EQ(list.remove(&n), &n);
        EXPECT_EQ(ids(list), Ids{});
    }
}

TEST(DualList, InsertionsKeepBothDirectionsInStep)
{
    Node n[6] = {Node(0), Node(1), Node(2), Node(3), Node(4), Node(5)};
    F_dual_list<Node> list;
    list.insert_to_tail(&n[2]);
    list.push_back(&n[4]);
    // Inserting at the head of {2, 4} gives {0, 2, 4}; the insert_after calls then fill the gaps.
    list.insert_to_head(&n[0]);
    EXPECT_EQ(ids(list), (Ids{0, 2, 4}));
    EXPECT_EQ(list.insert_after(&n[0], &n[1]), &n[1]);
    list.insert_after(&n[2], &n[3]);
    list.insert_after(&n[4], &n[5]); // after the tail: becomes the tail
    EXPECT_EQ(ids(list), (Ids{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(*list.last(), &n[5]);
}

TEST(DualList, RemoveAtEachPosition)
{
    struct Case {
        std::vector<int> removed;
        Ids left;
    };
    // Each case removes the listed elements in order from {0, 1, 2, 3}. The cases cover the head,
    // the tail, the middle, an adjacent pair and both ends, and the last empties the list from the
    // tail down.
    const Case cases[] = {
        {{0}, {1, 2, 3}},
        {{3}, {0, 1, 2}},
        {{1}, {0, 2, 3}},
        {{1, 2}, {0, 3}},
        {{0, 3}, {1, 2}},
        {{3, 2, 1, 0}, {}},
    };
    for (auto const& c : cases) {
        Node n[4] = {Node(0), Node(1), Node(2), Node(3)};
        F_dual_list<Node> list;
        for (Node& e : n)
            list.insert_to_tail(&e);
        for (int r : c.removed)
            EXPECT_EQ(list.remove(&n[r]), &n[r]);
        EXPECT_EQ(ids(list), c.left);
    }
}

TEST(DualList, RemoveFromEitherEnd)
{
    F_dual_list<Node> list;
    // Removing from an empty list returns null and leaves the count at zero.
    EXPECT_EQ(list.remove_from_head(), nullptr);
    EXPECT_EQ(list.remove_from_tail(), nullptr);
    EXPECT_EQ(list.count(), 0);

    Node n[3] = {Node(0), Node(1), Node(2)};
    for (Node& e : n)
        list.insert_to_tail(&e);
    EXPECT_EQ(list.remove_from_head(), &n[0]);
    EXPECT_EQ(ids(list), (Ids{1, 2}));
    EXPECT_EQ(list.remove_from_tail(), &n[2]);
    EXPECT_EQ(ids(list), Ids{1});
    EXPECT_EQ(list.remove_from_tail(), &n[1]);
    EXPECT_EQ(ids(list), Ids{});
    EXPECT_EQ(list.remove_from_head(), nullptr);
    EXPECT_EQ(list.count(), 0);
}

TEST(DualList, RemovedElementCanJoinAnotherList)
{
    Node n[3] = {Node(0), Node(1), Node(2)};
    F_dual_list<Node> a;
    F_dual_list<Node> b;
    for (Node& e : n)
        a.insert_to_tail(&e);
    // remove and remove_from_tail return the element they unlinked, so it can go straight into the
    // other list: b gets 1 at its tail, then 2 in front of it.
    b.insert_to_tail(a.remove(&n[1]));
    b.insert_to_head(a.remove_from_tail());
    EXPECT_EQ(ids(a), Ids{0});
    EXPECT_EQ(ids(b), (Ids{2, 1}));
}

TEST(DualList, MergeExchangesContents)
{
    Node n[3] = {Node(0), Node(1), Node(2)};
    F_dual_list<Node> full;
    F_dual_list<Node> empty;
    for (Node& e : n)
        full.insert_to_tail(&e);

    // merge exchanges the two lists' contents rather than appending. The full list becomes empty
    // and the empty one takes all three elements; the second merge swaps {9} with {0, 1, 2}.
    full.merge(empty);
    EXPECT_EQ(ids(full), Ids{});
    EXPECT_EQ(ids(empty), (Ids{0, 1, 2}));

    Node m(9);
    F_dual_list<Node> other;
    other.insert_to_tail(&m);
    other.merge(empty);
    EXPECT_EQ(ids(other), (Ids{0, 1, 2}));
    EXPECT_EQ(ids(empty), Ids{9});
}

TEST(DualList, FindLocatesOnlyLinkedElements)
{
    Node n[3] = {Node(0), Node(1), Node(2)};
    Node stranger(9);
    F_dual_list<Node> list;
    for (Node& e : n)
        list.insert_to_tail(&e);

    // The list's iterators work with std::find, and a miss shows as end(); an element that was
    // never added, or has been removed, is not found.
    auto it = std::find(list.begin(), list.end(), &n[1]);
    ASSERT_TRUE(it.good());
    EXPECT_EQ(*it, &n[1]);
    // operator-> on the iterator reaches the element's members directly.
    EXPECT_EQ(it->id, 1);
    EXPECT_TRUE(std::find(list.begin(), list.end(), &stranger) == list.end());

    list.remove(&n[1]);
    EXPECT_TRUE(std::find(list.begin(), list.end(), &n[1]) == list.end());
    EXPECT_EQ(std::distance(list.begin(), list.end()), 2);
}

TEST(DualList, IteratorSteps)
{
    Node n[2] = {Node(0), Node(1)};
    F_dual_list<Node> list;
    list.insert_to_tail(&n[0]);
    list.insert_to_tail(&n[1]);

    F_dual_list<Node>::iterator it = list.begin();
    EXPECT_EQ(*it++, &n[0]);
    EXPECT_EQ(*it, &n[1]);
    EXPECT_TRUE(it == list.last());
    EXPECT_TRUE(it.good());
    EXPECT_FALSE(!it);
    ++it;
    EXPECT_TRUE(it == list.end());
    // Stepping past the tail gives an iterator equal to both end() and a default-constructed
    // iterator, and it reports not good.
    EXPECT_TRUE(it == F_dual_list<Node>::iterator());
    EXPECT_FALSE(it.good());
    EXPECT_TRUE(!it);
    // An iterator built from an element pointer compares equal to one reached by walking the list.
    EXPECT_TRUE(F_dual_list<Node>::iterator(&n[1]) == list.last());
}

// An element type larger than the list's element type: the array is walked by its own stride.
struct BigNode : Node {
    char payload[40] = {};
};

TEST(DualList, ArrayConstructorLinksInArrayOrder)
{
    Node n[4] = {Node(0), Node(1), Node(2), Node(3)};
    // The array constructor links count elements in index order; a count of zero gives an empty
    // list.
    F_dual_list<Node> list(n, 4);
    EXPECT_EQ(ids(list), (Ids{0, 1, 2, 3}));

    BigNode big[3];
    for (int i = 0; i < 3; ++i)
        big[i].id = 10 + i;
    // The constructor is handed a BigNode array. The ids 10, 11 and 12 come out right only if it
    // steps by sizeof(BigNode) rather than sizeof(Node).
    F_dual_list<Node> over_derived(big, 3);
    EXPECT_EQ(ids(over_derived), (Ids{10, 11, 12}));

    Node one(5);
    F_dual_list<Node> single(&one, 1);
    EXPECT_EQ(ids(single), Ids{5});

    F_dual_list<Node> none(n, 0);
    EXPECT_EQ(ids(none), Ids{});
}

TEST(DualList, CopiedElementIsUnlinked)
{
    Node n[3] = {Node(0), Node(1), Node(2)};
    F_dual_list<Node> list(n, 3);
    // Copying a linked element copies its data but not its links, so the copy starts outside any
    // list.
    Node copy(n[1]);
    EXPECT_EQ(copy.get_next(), nullptr);
    EXPECT_EQ(copy.get_prev(), nullptr);
    n[1] = n[0]; // assignment leaves n[1]'s own place in the list
    // n[1] now carries id 0 but still sits between n[0] and n[2].
    EXPECT_EQ(ids(list), (Ids{0, 0, 2}));
}

// Builds a sorted list by inserting elements with the given keys; ids are the insertion order.
std::vector<std::pair<int, int>> insert_sorted(std::vector<int> const& keys, std::vector<Node>& store)
{
    store.clear();
    // Reserving the full size first means emplace_back never reallocates, so the pointers already
    // linked into the list stay valid.
    store.reserve(keys.size());
    F_sorted_list<Node> list;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        store.emplace_back(static_cast<int>(i), keys[i]);
        EXPECT_EQ(list.insert_to_tail_by_grown(&store.back()), &store.back());
    }
    std::vector<std::pair<int, int>> order;
    for (auto it = list.begin(); it != list.end(); ++it)
        order.emplace_back((*it)->key, (*it)->id);
    EXPECT_EQ(ids(list).size(), keys.size());
    return order;
}

TEST(SortedList, StaysAscendingAndEqualKeysKeepInsertionOrder)
{
    const std::vector<std::vector<int>> cases = {
        {},
        {5},
        {3, 3, 3},
        {1, 2, 3, 4},
        {4, 3, 2, 1},
        {5, 1, 5, 0, 5, 1},
        {2, -7, 9, 2, 2, -7, 0},
    };
    for (auto const& keys : cases) {
        std::vector<Node> store;
        auto order = insert_sorted(keys, store);

        std::vector<std::pair<int, int>> expected;
        for (std::size_t i = 0; i < keys.size(); ++i)
            expected.emplace_back(keys[i], static_cast<int>(i));
        // stable_sort keeps equal keys in insertion order: keys {5, 1, 5, 0, 5, 1} give (0,3),
        // (1,1), (1,5), (5,0), (5,2), (5,4).
        std::stable_sort(expected.begin(), expected.end(),
                         [](auto const& a, auto const& b) { return a.first < b.first; });
        EXPECT_EQ(order, expected) << "keys " << ::testing::PrintToString(keys);
    }
}

TEST(SortedList, EarliestBecomesHeadAndLatestCostsOneComparison)
{
    Node n[4] = {Node(0, 10), Node(1, 20), Node(2, 30), Node(3, 5)};
    F_sorted_list<Node> list;
    list.insert_to_tail_by_grown(&n[0]);
    list.insert_to_tail_by_grown(&n[1]);
    Node::comparisons = 0;
    list.insert_to_tail_by_grown(&n[2]);
    // Key 30 is not below the tail's 20, so a single comparison with the tail settles its place.
    EXPECT_EQ(Node::comparisons, 1);
    list.insert_to_tail_by_grown(&n[3]);
    // Key 5 is below every key already present, so n[3] becomes the head.
    EXPECT_EQ(*list.begin(), &n[3]);
    EXPECT_EQ(ids(list), (Ids{3, 0, 1, 2}));
}

} // namespace
