#ifndef TESTS_SIGNALLING_MTP2_SUPPORT_H
#define TESTS_SIGNALLING_MTP2_SUPPORT_H
// MTP level 2 links under test, on the loop's virtual clock: a fake HDLC channel that records
// every signal unit it takes, the stack owner that records what comes out of the top, and two
// links back to back whose channels feed each other through a wire the test pumps (and may
// make lose units).

#include "signalling/mtp2.h"

#include "runtime/multiplexer.h"
#include "runtime/protocol.h"
#include "tests/runtime/virtual_time.h"
#include "tests/signalling/link_support.h"
#include "tests/support/hex_octets.h"
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mtp2test {

using Units = std::vector<std::string>;
using SS7::SLC;

using linktest::advance;
using linktest::hex;
using linktest::kStartMs;
using linktest::lines;
using linktest::Owner;

inline Packet packet(std::string const& hexText) { return linktest::packet(hexText, 3); }

// An MSU body of n octets: SIO 0x83 (SCCP, national network), then a counting SIF from `first`.
inline std::string body(unsigned n, unsigned first = 0)
{
    std::string out = "83";
    for (unsigned i = 1; i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, " %02X", (first + i - 1) & 0xFF);
        out += b;
    }
    return out;
}

// The three header octets of a FISU or MSU.
inline std::string header(unsigned bsn, bool bib, unsigned fsn, bool fib, unsigned li)
{
    char b[32];
    std::snprintf(b, sizeof b, "%02X %02X %02X", bsn | (bib ? 0x80 : 0), fsn | (fib ? 0x80 : 0), li);
    return b;
}
inline std::string fisu(unsigned bsn, bool bib, unsigned fsn, bool fib)
{
    return header(bsn, bib, fsn, fib, 0);
}
// An MSU with its length indicator: the body length up to 62, else 63.
inline std::string msu(unsigned bsn, bool bib, unsigned fsn, bool fib, std::string const& bodyHex)
{
    unsigned const n = static_cast<unsigned>(testsupport::octets(bodyHex).size());
    return header(bsn, bib, fsn, fib, n <= 62 ? n : 63) + " " + bodyHex;
}

class Channel : public GenericHDLC {
public:
    bool hdlc_transmit(Packet& unit) override
    {
        std::string const h = hex(unit);
        if (!accept || (refuse && refuse(h)))
            return false;
        sent.push_back(h);
        if (wire && !(drop && drop(h)))
            wire->push_back(h);
        return true;
    }
    bool is_open() const override { return true; }
    bool is_ready() const override { return accept; }

    // The units sent since the last call.
    Units take()
    {
        Units out;
        out.swap(sent);
        return out;
    }

    bool accept = true;
    Units sent;
    std::deque<std::string>* wire = nullptr;
    // True: the unit is lost on the wire (it still counts as sent).
    std::function<bool(std::string const&)> drop;
    // True: the channel refuses the unit as a full one would.
    std::function<bool(std::string const&)> refuse;
};

// One link in its stack on a fake channel, as the owning slot builds it.
struct Side {
    explicit Side(PacketBudget& budget)
    {
        stack = new Owner;
        link = new SLC(budget);
        link->set_linkno(1);
        link->set_slc(0);
        link->set_dpc(5);
        link->set_opc(7);
        link->hdlc(&channel);
        stack->add_protocol_tail(link);
    }
    ~Side() { delete stack; }
    Side(Side const&) = delete;
    Side& operator=(Side const&) = delete;

    void rx(std::string const& hexText)
    {
        Packet p = packet(hexText);
        link->on_hdlc_receive(p);
    }
    SLC::Acceptance send(std::string const& hexText)
    {
        Packet p = packet(hexText);
        return link->submit(p);
    }
    unsigned state() const { return link->get_state_id(); }

    Channel channel;
    Owner* stack = nullptr;
    SLC* link = nullptr;
};

class SlcTest : public ::testing::Test {
protected:
    void SetUp() override { VirtualTime::install(kStartMs); }
    void TearDown() override
    {
        b.reset();
        a.reset();
        EXPECT_EQ(0u, budget.held()) << "every buffered packet is given back to the budget";
        VirtualTime::uninstall();
    }

    // One link on a channel whose units the test reads and whose peer the test plays.
    Side& make(bool emergency = false)
    {
        a.reset(new Side(budget));
        a->link->set_emergency(emergency);
        return *a;
    }

    // A started link taken into service by a peer played by the test; its units so far taken.
    Side& inService()
    {
        Side& s = make();
        s.link->activate();
        s.rx("FF FF 01 01"); // SIN: straight to proving
        s.rx("FF FF 00");    // the peer's FISU: in service
        EXPECT_EQ(5u, s.state());
        s.channel.take();
        return s;
    }

    // Two links back to back; `a` sends through wire ab, `b` through wire ba.
    void backToBack(bool emergencyA = false, bool emergencyB = false)
    {
        a.reset(new Side(budget));
        b.reset(new Side(budget));
        a->link->set_emergency(emergencyA);
        b->link->set_emergency(emergencyB);
        b->link->set_linkno(2);
        a->channel.wire = &ab;
        b->channel.wire = &ba;
    }

    // Delivers what is on the wires, one unit at a time in turn, until both are quiet.
    void pump()
    {
        for (int guard = 0; guard < 100000 && (!ab.empty() || !ba.empty()); ++guard) {
            if (!ab.empty()) {
                Packet p = packet(ab.front());
                ab.pop_front();
                b->link->on_hdlc_receive(p);
            }
            if (!ba.empty()) {
                Packet p = packet(ba.front());
                ba.pop_front();
                a->link->on_hdlc_receive(p);
            }
        }
        ASSERT_TRUE(ab.empty() && ba.empty()) << "the links never stop talking";
    }

    // Lets time pass in steps, pumping the wires after each.
    void run(unsigned ms, unsigned step = 10)
    {
        pump();
        for (unsigned t = 0; t < ms; t += step) {
            advance(step < ms - t ? step : ms - t);
            pump();
        }
    }

    PacketBudget budget{512, 0};
    std::unique_ptr<Side> a;
    std::unique_ptr<Side> b;
    std::deque<std::string> ab;
    std::deque<std::string> ba;
};

} // namespace mtp2test

#endif
