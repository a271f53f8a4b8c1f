#ifndef TESTS_SIGNALLING_LAPD_NT_SUPPORT_H
#define TESTS_SIGNALLING_LAPD_NT_SUPPORT_H
// The BRI network side under test: the link alone in a stack whose owner hands every frame to
// a fake HDLC channel (recording it with its virtual time) and records what comes up; the
// terminals' frames are given to the link's receive as the channel would, on virtual time.

#include "signalling/lapd_nt.h"
#include "tests/signalling/lapd_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lapdnttest {

using lapdtest::advance;
using lapdtest::FakeChannel;
using lapdtest::kStartMs;
using lapdtest::LogCapture;

// Frames as the tests write them, in hex octets.
// A TEI management frame: first octet FC from a terminal, FE from the network.
inline std::string teiFrame(unsigned first, std::string const& ri, unsigned type, unsigned ai)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02X FF 03 0F %s %02X %02X", first, ri.c_str(), type, (ai << 1 | 1) & 0xFF);
    return buf;
}
inline std::string idRequest(std::string const& ri, unsigned ai = 127) { return teiFrame(0xFC, ri, 1, ai); }
inline std::string checkResponse(std::string const& ri, unsigned ai) { return teiFrame(0xFC, ri, 5, ai); }
inline std::string teiMessage(std::string const& ri, unsigned type, unsigned ai) { return teiFrame(0xFE, ri, type, ai); }
inline std::string checkRequest() { return "FE FF 03 0F 00 00 04 FF"; }
// The check asked again for one TEI.
inline std::string checkRequest(unsigned tei) { return teiMessage("00 00", 4, tei); }
inline std::string removeTei(unsigned tei) { return teiMessage("00 00", 6, tei); }
inline std::string addr2(unsigned tei)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", (tei << 1 | 1) & 0xFF);
    return buf;
}
inline std::string octet(unsigned v)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}
// The network's SABME command with P = 1.
inline std::string sabme(unsigned tei) { return "02 " + addr2(tei) + " 7F"; }
// An S frame: cr as the sender sets it, control octet 3, N(R) and P/F.
inline std::string sframe(bool cr, unsigned tei, unsigned ctl, unsigned nr, bool pf)
{
    return std::string(cr ? "02 " : "00 ") + addr2(tei) + " " + octet(ctl) + " " + octet(nr << 1 | (pf ? 1 : 0));
}
// An I frame as a terminal sends it (C/R = 0) or as the network sends it (C/R = 1, P = 1).
inline std::string iframe(bool cr, unsigned tei, unsigned ns, unsigned nr, bool p, std::string const& info)
{
    return std::string(cr ? "02 " : "00 ") + addr2(tei) + " " + octet(ns << 1) + " " + octet(nr << 1 | (p ? 1 : 0)) +
           " " + info;
}

class Owner : public ProtocolsList {
public:
    explicit Owner(FakeChannel& channel) : channel_(channel) {}
    void transmit(Packet& p) override { channel_.hdlc_transmit(p); }
    void on_message(Packet& p) override { received.push_back(lapdtest::hex(p)); }
    void on_activated(Protocol*) override { ++activations; }
    void on_deactivated(Protocol*, Status) override { ++deactivations; }

    std::vector<std::string> received;
    int activations = 0;
    int deactivations = 0;

private:
    FakeChannel& channel_;
};

class NtTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VirtualTime::install(kStartMs);
        stack = new Owner(channel);
        link = new ISDN::LAPD_NT;
        stack->add_protocol_tail(link);
    }
    void TearDown() override
    {
        // Every queued message is counted in the shared budget, and given back with the link.
        unsigned queued = 0;
        for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i)
            queued += link->terminal(i).held() + link->terminal(i).outstanding();
        EXPECT_EQ(queued, PacketBudget::links().held());
        delete stack;
        EXPECT_EQ(0u, PacketBudget::links().held());
        stack = nullptr;
        VirtualTime::uninstall();
    }

    // One frame from the line.
    void rx(std::string const& hexText)
    {
        Packet p = lapdtest::packet(hexText);
        link->receive(p);
    }
    // One layer-3 message from above.
    void down(std::string const& hexText)
    {
        Packet p = lapdtest::packet(hexText);
        link->message(p);
    }
    std::vector<std::string> sent() { return channel.take(); }

    // A terminal gets its TEI through an identity request (and its SABME is answered); the
    // frames so far are taken.
    void attach(std::string const& ri, unsigned expectTei)
    {
        rx(idRequest(ri));
        ASSERT_EQ((std::vector<std::string>{teiMessage(ri, 2, expectTei), sabme(expectTei)}), sent());
        rx("02 " + addr2(expectTei) + " 73"); // UA, F = 1: not awaited, ignored
        ASSERT_TRUE(sent().empty());
    }
    // The terminal's first layer-3 message, which gives its entity the call reference.
    void callFrom(unsigned tei, unsigned ns, unsigned nr, unsigned cref)
    {
        rx(iframe(false, tei, ns, nr, false, "08 01 " + octet(0x80 | cref) + " 01"));
    }

    // A check (the link activated) in which two terminals answer for the TEI: it is removed.
    void removeAsDuplicate(unsigned tei)
    {
        link->activate();
        rx(checkResponse("01 01", tei));
        rx(checkResponse("02 02", tei));
        ASSERT_EQ((std::vector<std::string>{checkRequest(), removeTei(tei), removeTei(tei)}), sent());
    }
    // A poll (RR command, P = 1) from a TEI no entity has: an entity takes the TEI, sets the
    // link up and answers.
    void pollIsAdopted(unsigned tei)
    {
        rx(sframe(false, tei, 0x01, 0, true));
        EXPECT_EQ((std::vector<std::string>{sabme(tei), sframe(false, tei, 0x01, 0, true)}), sent());
        EXPECT_TRUE(entity(tei).is_assigned());
    }

    ISDN::LAPD_NT_user const& entity(unsigned tei) const
    {
        for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i)
            if (link->terminal(i).is_assigned() && link->terminal(i).get_Tei() == tei)
                return link->terminal(i);
        static ISDN::LAPD_NT_user none;
        return none;
    }
    std::string prefix(ISDN::LAPD_NT_user const& u) const
    {
        std::ostringstream os;
        u.PutHeader(os);
        return os.str();
    }

    FakeChannel channel;
    Owner* stack = nullptr;
    ISDN::LAPD_NT* link = nullptr;
};

} // namespace lapdnttest

#endif
