// The packet budget shared by the link engines: queues refuse past their own limit or past the
// budget, count and report each refusal with the first of an episode marked, moves between
// queues of the budget are never refused, and an exhausted pool costs a frame, not the process.
// Then the case it exists for: Q.921 links with silent peers and chatty senders.

#include "signalling/packet_budget.h"

#include "tests/signalling/lapd_support.h"

#include <memory>

using namespace lapdtest;
using ISDN::LAPD;
using Frames = std::vector<std::string>;

namespace {

Packet one()
{
    Packet p;
    p.reserve_head(4);
    p.put8(0xAA);
    return p;
}

// ------------------------------------------------------------------ queues and budget

TEST(PacketQueue, RefusesPastItsAdmitLimitMarkingTheFirstRefusalOfEachEpisode)
{
    PacketBudget budget(100, 0);
    PacketQueue<5> q(3, budget);
    EXPECT_TRUE(q.admit(one()));
    EXPECT_TRUE(q.admit(one()));
    EXPECT_TRUE(q.admit(one()));
    Admission a = q.admit(one());
    EXPECT_FALSE(a);
    EXPECT_EQ(Admission::queueFull, a.kind);
    EXPECT_TRUE(a.firstOfEpisode);
    EXPECT_STREQ("queue full", a.text());
    a = q.admit(one());
    EXPECT_FALSE(a.firstOfEpisode);
    EXPECT_TRUE(q.in_refusal_episode());
    EXPECT_EQ(2u, q.refused());

    Packet out;
    ASSERT_TRUE(q.get(&out));
    EXPECT_TRUE(q.admit(one())); // the episode ends
    EXPECT_FALSE(q.in_refusal_episode());
    EXPECT_TRUE(q.admit(one()).kind == Admission::queueFull);
    EXPECT_EQ(3u, budget.held());
    EXPECT_EQ(0u, budget.refused()); // the queue was full, the budget was not
}

TEST(PacketQueue, BudgetIsSharedByItsQueuesAndMovesBetweenThemAreNeverRefused)
{
    PacketBudget budget(3, 0);
    PacketQueue<8> a(8, budget);
    PacketQueue<8> b(8, budget);
    EXPECT_TRUE(a.admit(one()));
    EXPECT_TRUE(a.admit(one()));
    EXPECT_TRUE(b.admit(one()));
    Admission r = b.admit(one());
    EXPECT_EQ(Admission::overBudget, r.kind);
    EXPECT_TRUE(r.firstOfEpisode);
    EXPECT_STREQ("packet budget exhausted", r.text());
    EXPECT_EQ(1u, budget.refused());
    EXPECT_FALSE(budget.has_room());

    // A frame moving from one queue to the other keeps the total.
    Packet moved;
    ASSERT_TRUE(a.get(&moved));
    EXPECT_TRUE(b.append(moved));
    EXPECT_EQ(3u, budget.held());
    ASSERT_TRUE(b.get_last(&moved));
    EXPECT_TRUE(b.put(moved));
    EXPECT_EQ(3u, budget.held());

    a.clear();
    EXPECT_EQ(2u, budget.held());
    EXPECT_TRUE(b.admit(one()));
    {
        PacketQueue<2> c(2, budget);
        EXPECT_FALSE(c.admit(one()));
    }
    b.clear();
    EXPECT_EQ(0u, budget.held());
}

TEST(PacketQueue, DestroyedQueueGivesItsPacketsBack)
{
    PacketBudget budget(10, 0);
    {
        PacketQueue<4> q(4, budget);
        q.admit(one());
        q.admit(one());
        EXPECT_EQ(2u, budget.held());
    }
    EXPECT_EQ(0u, budget.held());
}

TEST(PacketQueue, PutIntoAFullRingFailsWithoutCounting)
{
    PacketBudget budget(10, 0);
    PacketQueue<2> q(2, budget);
    EXPECT_TRUE(q.put(one()));
    EXPECT_TRUE(q.put(one()));
    EXPECT_FALSE(q.put(one()));
    EXPECT_FALSE(q.append(one()));
    EXPECT_EQ(2u, budget.held());
}

TEST(PacketBudget, KeepsThePoolsReserveFreeForEverybodyElse)
{
    unsigned const freeNow = Packet_pool::free_count();
    // The message under test holds its own buffer while it is offered.
    PacketBudget budget(1000, freeNow - 3);
    PacketQueue<8> q(8, budget);
    EXPECT_TRUE(q.admit(one())); // each takes a buffer of its own
    EXPECT_TRUE(q.admit(one()));
    EXPECT_TRUE(q.admit(one()));
    Admission a = q.admit(one());
    EXPECT_EQ(Admission::overBudget, a.kind);
    q.clear();
    EXPECT_TRUE(budget.has_room());
}

TEST(PacketBudget, TheLinksShareOneBudgetOfHalfThePool)
{
    EXPECT_EQ(&PacketBudget::links(), &PacketBudget::links());
    EXPECT_EQ(512u, PacketBudget::links().limit());
    EXPECT_EQ(128u, PacketBudget::links().reserve());
}

// Holds every free buffer of the pool until destroyed.
struct PoolHog {
    std::vector<Packet> held;
    explicit PoolHog(unsigned leave = 0)
    {
        while (Packet_pool::free_count() > leave) {
            Packet p;
            p.reserve_head(0);
            held.push_back(p);
        }
    }
};

TEST(PacketBudget, AStepThatFindsThePoolEmptyReportsInsteadOfThrowing)
{
    PoolHog hog;
    bool reached = false;
    bool const ok = with_pool_buffer([&] {
        Packet p;
        p.reserve_head(4);
        reached = true;
    });
    EXPECT_FALSE(ok);
    EXPECT_FALSE(reached);
}

// ------------------------------------------------------------------ links on the budget

class SilentPeers : public ::testing::Test {
protected:
    struct Link {
        FakeChannel channel;
        Listener listener;
        std::unique_ptr<Owner> stack;
        LAPD* lapd = nullptr;
    };

    void SetUp() override { VirtualTime::install(kStartMs); }
    void TearDown() override
    {
        links.clear();
        EXPECT_EQ(0u, PacketBudget::links().held());
        VirtualTime::uninstall();
    }

    // An established user-side link whose peer then says nothing.
    Link& add()
    {
        links.push_back(std::make_unique<Link>());
        Link& l = *links.back();
        l.stack = std::make_unique<Owner>();
        l.lapd = new LAPD(ISDN::Side::user, 0);
        l.lapd->hdlc(&l.channel);
        l.lapd->set_linkno(static_cast<unsigned>(links.size()));
        l.lapd->BindNotify(&l.listener);
        l.stack->add_protocol_tail(l.lapd);
        l.lapd->activate();
        Packet ua = packet("00 01 73");
        l.lapd->on_hdlc_receive(ua);
        EXPECT_EQ(6u, l.lapd->current_state());
        return l;
    }

    static void chatter(Link& l, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            Packet m = packet("08 01 01 05");
            l.lapd->message(m);
        }
    }

    std::vector<std::unique_ptr<Link>> links;
};

TEST_F(SilentPeers, ChattySendersReachTheBudgetAndAreRefusedNotEnded)
{
    LogCapture log;
    PacketBudget& budget = PacketBudget::links();
    for (int i = 0; i < 3; ++i) {
        Link& l = add();
        chatter(l, 200);
        EXPECT_EQ(7u, l.lapd->ack_queue_count());
        EXPECT_EQ(128u, l.lapd->out_queue_count());
        EXPECT_EQ(65u, l.lapd->statistics().out_overflows);
    }
    EXPECT_EQ(3, log.count("discard outgoing message: buffer overflow"));
    EXPECT_EQ(405u, budget.held());

    Link& last = add();
    chatter(last, 200);
    EXPECT_EQ(512u, budget.held());
    EXPECT_EQ(7u, last.lapd->ack_queue_count());
    EXPECT_EQ(100u, last.lapd->out_queue_count());
    EXPECT_EQ(93u, last.lapd->statistics().out_overflows);
    EXPECT_EQ(1, log.count("LAPD[4] (Multiple frame established): discard outgoing message: packet budget exhausted"));
    // The sender hears of it through the flow status.
    EXPECT_EQ(LAPD::FlowStatus::congested, last.lapd->GetFlowStatus());
    EXPECT_EQ(std::vector<int>{1}, last.listener.changes);

    // A fifth link gets nothing queued, and says so once.
    Link& fifth = add();
    chatter(fifth, 10);
    EXPECT_EQ(0u, fifth.lapd->out_queue_count());
    EXPECT_EQ(10u, fifth.lapd->statistics().out_overflows);
    EXPECT_EQ(LAPD::FlowStatus::congested, fifth.lapd->GetFlowStatus());
    EXPECT_EQ(1, log.count("LAPD[5] (Multiple frame established): discard outgoing message: packet budget exhausted"));

    // The first link's peer disconnects: its queues are freed and the others may queue again.
    Packet disc = packet("02 01 53");
    links[0]->lapd->on_hdlc_receive(disc);
    EXPECT_EQ(377u, budget.held());
    chatter(fifth, 1);
    EXPECT_EQ(1u, fifth.lapd->ack_queue_count());
    EXPECT_EQ(LAPD::FlowStatus::normal, fifth.lapd->GetFlowStatus());
    EXPECT_EQ((Frames{"00 01 7F", "00 01 00 00 08 01 01 05"}), fifth.channel.take());
}

TEST_F(SilentPeers, AFrameThatFindsThePoolEmptyWaitsForTheNextEvent)
{
    LogCapture log;
    Link& l = add();
    l.channel.take();
    Packet m = packet("08 01 01 05");
    l.channel.accept = false;
    l.lapd->message(m); // queued; the channel cannot take it now
    l.channel.accept = true;
    {
        PoolHog hog;
        l.lapd->on_hdlc_ready(); // the copy with the I-frame header finds no buffer
        EXPECT_TRUE(l.channel.sent.empty());
        EXPECT_EQ(1u, l.lapd->out_queue_count());
        l.lapd->on_hdlc_ready();
        EXPECT_EQ(1, log.count("LAPD[1] (Multiple frame established): no packet buffer for a frame"));
    }
    l.lapd->on_hdlc_ready();
    EXPECT_EQ(Frames{"00 01 00 00 08 01 01 05"}, l.channel.take());
}

} // namespace
