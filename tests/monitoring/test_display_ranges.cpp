// The numbers of a display that the monitoring service uses as the agents' table index (a
// board's position, an em-phone's id plus one, an extension board counter's owner id), sent at
// their extremes INT_MIN, -1, 0 and INT_MAX: one that can be an index is kept, written and sent
// under it; any other is dropped without a file or an item; every display is answered success.

#include "tests/monitoring/monitoring_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

namespace {

using montest::Display;
using montest::Lines;
using testsupport::SnmpAgent;

struct IndexCase {
    char const* name;
    Display (*display)(int);
    std::string (*file)(int);  // the status file the display writes
    long long (*index)(int);   // the agents' index it is sent under
    int lowest;
    int highest;
};

Display board(int v)
{
    return montest::board(v, "v1", LGCP::ExtBoardStatus::ready, LGCP::ExtBoardType::fxs);
}

Display emPhone(int v)
{
    using P = LGCP::EmPhoneConnectionStatus;
    return montest::emPhone(v, "p", "c", "f", LGCP::EmPhoneStatus::ready, LGCP::POWERStatus::main,
                            LGCP::EmPhoneMode::active, P::connected, P::connected);
}

Display counter(int v)
{
    return [=](LGCP::DisplayParams::Ref d) {
        LGCP::TermCounter::Ref t = d.select_termCounter();
        t.set_owner(LGCP::TermCounterOwner::extBoard);
        t.set_ownerId(v);
        t.set_cnt(7);
    };
}

IndexCase const cases[] = {
    {"board position", board, [](int v) { return "board" + std::to_string(v); },
     [](int v) { return static_cast<long long>(v); }, 0, INT_MAX},
    {"em-phone id", emPhone, [](int v) { return "emphone" + std::to_string(v); },
     [](int v) { return static_cast<long long>(v) + 1; }, 0, INT_MAX - 1},
    {"counter owner id", counter, [](int v) { return "term_cnts/board" + std::to_string(v); },
     [](int v) { return static_cast<long long>(v); }, 0, INT_MAX},
};

void PrintTo(IndexCase const& c, std::ostream* os)
{
    *os << c.name;
}

class DisplayIndex : public montest::MonitoringTest, public ::testing::WithParamInterface<IndexCase> {};

TEST_P(DisplayIndex, OnlyANumberThatCanBeAnIndexIsKeptAndSent)
{
    IndexCase const& c = GetParam();
    SnmpAgent& a = Agent();
    Build(Agents({{"velko", a.Host()}}));
    runFor(5000);
    Connect();
    runFor(1);
    Received();
    a.Take();
    int seq = 1;
    for (int v : {INT_MIN, -1, 0, INT_MAX}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
        Send(c.display(v), seq);
        EXPECT_EQ(Lines{"seq " + std::to_string(seq) + ", no slot, success"}, Received());
        ++seq;
        Lines const items = a.TakeItems();
        std::string const index = "[" + std::to_string(c.index(v)) + "]=";
        bool sent = false;
        for (std::string const& item : items)
            sent = sent || item.find(index) != std::string::npos;
        if (v >= c.lowest && v <= c.highest) {
            EXPECT_TRUE(sent) << testing::PrintToString(items);
            EXPECT_TRUE(Exists(c.file(v)));
        } else {
            EXPECT_TRUE(items.empty()) << testing::PrintToString(items);
            EXPECT_FALSE(Exists(c.file(v)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, DisplayIndex, ::testing::ValuesIn(cases));

} // namespace
