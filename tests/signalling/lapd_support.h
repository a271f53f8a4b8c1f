#ifndef TESTS_SIGNALLING_LAPD_SUPPORT_H
#define TESTS_SIGNALLING_LAPD_SUPPORT_H
// A Q.921 link under test: a fake HDLC channel that records every frame with the virtual time
// it left at, the stack owner that records what comes out of the top, and the loop's clock
// driven by the test (tests/runtime/virtual_time.h).

#include "signalling/lapd.h"

#include "messages/ACP.h"
#include "runtime/multiplexer.h"
#include "runtime/protocol.h"
#include "tests/runtime/virtual_time.h"
#include "tests/signalling/link_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace lapdtest {

using linktest::advance;
using linktest::hex;
using linktest::kStartMs;
using linktest::Owner;

inline Packet packet(std::string const& hexText) { return linktest::packet(hexText, 8); }

struct SentFrame {
    std::uint64_t atMs; // since the test started
    std::string octets;
};

class FakeChannel : public GenericHDLC {
public:
    bool hdlc_transmit(Packet& frame) override
    {
        if (!accept)
            return false;
        sent.push_back({VirtualTime::nowUs / 1000 - kStartMs, hex(frame)});
        return true;
    }
    bool is_open() const override { return true; }
    bool is_ready() const override { return accept; }

    std::vector<std::string> octets() const
    {
        std::vector<std::string> out;
        for (auto const& f : sent)
            out.push_back(f.octets);
        return out;
    }
    std::vector<std::uint64_t> times() const
    {
        std::vector<std::uint64_t> out;
        for (auto const& f : sent)
            out.push_back(f.atMs);
        return out;
    }
    // The frames sent since the last call.
    std::vector<std::string> take()
    {
        std::vector<std::string> out = octets();
        sent.clear();
        return out;
    }

    bool accept = true;
    std::vector<SentFrame> sent;
};

class Listener : public ISDN::LAPD::Notify {
public:
    void OnLAPD_FlowStatusChange(ISDN::LAPD* link) override { changes.push_back(link->GetFlowStatus()); }
    std::vector<int> changes;
};

// Ri from a fixed list, so management frames can be compared with fixed octets.
class FixedRiLAPD : public ISDN::LAPD {
public:
    using ISDN::LAPD::LAPD;
    std::vector<std::uint16_t> ris{0x1234, 0x2345, 0x3456, 0x4567, 0x5678, 0x6789};
    unsigned next = 0;

protected:
    std::uint16_t next_Ri() override { return ris[next++ % ris.size()]; }
};

// Captures the log stream for the life of the object.
class LogCapture {
public:
    LogCapture() : old(std::clog.rdbuf(text.rdbuf())) {}
    ~LogCapture() { std::clog.rdbuf(old); }
    std::string str() const { return text.str(); }
    // Lines containing the fragment.
    int count(std::string const& fragment) const { return linktest::lines(text.str(), fragment); }
    void clear() { text.str(""); }

private:
    std::stringstream text;
    std::streambuf* old;
};

// One link in its stack on a fake channel, on virtual time.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { VirtualTime::install(kStartMs); }
    void TearDown() override
    {
        delete stack;
        stack = nullptr;
        VirtualTime::uninstall();
    }

    // Builds the link as the owning slots do: set-up first, then into the stack.
    FixedRiLAPD& make(ISDN::Side::type side = ISDN::Side::user, bool bri = false, unsigned log = 0)
    {
        stack = new Owner;
        link = new FixedRiLAPD(ISDN::Side::user, 0);
        link->hdlc(&channel);
        link->set_side(side);
        link->set_linkno(3);
        link->set_log(log);
        link->BindNotify(&listener);
        if (bri)
            link->change_to_bri();
        stack->add_protocol_tail(link);
        return *link;
    }

    void rx(std::string const& hexText)
    {
        Packet p = packet(hexText);
        link->on_hdlc_receive(p);
    }
    void send(std::string const& hexText)
    {
        Packet p = packet(hexText);
        link->message(p);
    }
    ACP::IsdnLinkInfo info() const
    {
        ACP::IsdnLinkInfo i;
        link->GetInfo(i);
        return i;
    }
    unsigned state() const { return link->current_state(); }

    // A user-side PRI link in "Multiple frame established", its frames so far taken.
    void establishUser()
    {
        make();
        link->activate();
        rx("00 01 73"); // UA response, F = 1
        ASSERT_EQ(6u, state());
        channel.take();
        stack->statuses.clear();
    }

    FakeChannel channel;
    Listener listener;
    Owner* stack = nullptr;
    FixedRiLAPD* link = nullptr;
};

} // namespace lapdtest

#endif
