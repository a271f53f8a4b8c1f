// Descriptor sets that know their highest member, and the select wrappers that pass empty
// sets as null.

#include "runtime/select.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe is opened close-on-exec. If pipe2 fails, both ends stay -1, and the tests assert r >= 0
// before using it.
struct Pipe {
    int r = -1;
    int w = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe()
    {
        ::close(r);
        ::close(w);
    }
};

TEST(SelectSet, TracksItsHighestDescriptorAndIsNullWhileEmpty)
{
    // An empty set hands out a null pointer and a negative highest descriptor.
    Mux::Set s;
    EXPECT_EQ(nullptr, s.get());
    EXPECT_LT(s.highest(), 0);

    EXPECT_TRUE(s.add(5));
    EXPECT_TRUE(s.add(3));
    EXPECT_TRUE(s.add(9));
    EXPECT_EQ(9, s.highest());
    EXPECT_NE(nullptr, s.get());

    s.remove(9);
    // Removing the highest member makes the next largest, 5, the highest.
    EXPECT_EQ(5, s.highest());
    s.remove(4);  // not a member: nothing changes
    EXPECT_EQ(5, s.highest());
    EXPECT_TRUE(s.contains(3));
    s.remove(5);
    s.remove(3);
    EXPECT_LT(s.highest(), 0);
    EXPECT_EQ(nullptr, s.get());

    // Outside the system set: refused instead of writing past it.
    for (int fd : {-1, FD_SETSIZE, FD_SETSIZE + 100})
        EXPECT_FALSE(s.add(fd)) << fd;
    // The refused adds left the set empty, so it is still null.
    EXPECT_EQ(nullptr, s.get());

    s.add(7);
    s.clear();
    EXPECT_EQ(nullptr, s.get());
    EXPECT_FALSE(s.contains(7));
}

TEST(SelectSet, MaxFdIsTheLargestHighest)
{
    Mux::Set a, b, c;
    // Two empty sets give a negative result; otherwise the result is the largest highest among the
    // sets given.
    EXPECT_LT(Mux::max_fd(a, b), 0);
    a.add(4);
    c.add(11);
    EXPECT_EQ(4, Mux::max_fd(a, b));
    EXPECT_EQ(11, Mux::max_fd(a, b, c));
}

TEST(Select, ReportsReadyDescriptorsOfEachSet)
{
    Pipe p;
    ASSERT_GE(p.r, 0);
    Mux::timeval none(0, 0);

    Mux::Set r;
    r.add(p.r);
    // Nothing has been written yet, so a zero wait finds no descriptor ready.
    EXPECT_EQ(0, Mux::select_rd(r, none));

    ASSERT_EQ(1, ::write(p.w, "x", 1));
    // select rewrites each set to hold only the ready descriptors, and the previous call cleared
    // this one, so p.r is added again before every call.
    r.add(p.r);
    EXPECT_EQ(1, Mux::select(r));
    EXPECT_TRUE(r.contains(p.r));

    Mux::Set w;
    w.add(p.w);
    EXPECT_EQ(1, Mux::select_wr(w, none));
    EXPECT_TRUE(w.contains(p.w));

    Mux::Set r2, w2, e2;
    r2.add(p.r);
    w2.add(p.w);
    EXPECT_EQ(2, Mux::select(r2, w2));
    r2.add(p.r);
    w2.add(p.w);
    EXPECT_EQ(2, Mux::select(r2, w2, e2));  // the empty exception set goes as null
    r2.add(p.r);
    w2.add(p.w);
    e2.add(p.r);
    Mux::timeval t(5, 0);
    // The pipe's read end has no exceptional condition, so e2 comes back without it while the
    // count of ready descriptors is still 2.
    EXPECT_EQ(2, Mux::select(r2, w2, e2, t));
    EXPECT_FALSE(e2.contains(p.r));
}

TEST(Select, EmptySetsWithAZeroWaitReturnAtOnce)
{
    Mux::Set r, w, e;
    Mux::timeval none(0, 0);
    // All three sets are empty, so each goes as null; with a zero wait the call returns 0 at once.
    EXPECT_EQ(0, Mux::select(r, w, e, none));
    EXPECT_EQ(0, Mux::select_rd(r, none));
    EXPECT_EQ(0, Mux::select_wr(w, none));
}

TEST(Select, BadDescriptorFailsWithTheSystemsResult)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    ::close(fds[1]);
    Mux::Set r;
    r.add(fds[0]);
    Mux::timeval none(0, 0);
    // The descriptor was closed before the call, so the system select fails and its -1 comes back
    // unchanged.
    EXPECT_EQ(-1, Mux::select_rd(r, none));
}

}  // namespace
