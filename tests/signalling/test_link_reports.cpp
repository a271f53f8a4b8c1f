// The link reports the signalling slots send as ioctl signals, built from counters as the
// channel and the SS7 link keep them (32-bit unsigned): the reports' INTEGERs are signed 32-bit,
// so a counter past 2^31 - 1 is sent as 2^31 - 1 and never turns negative.

#include "signalling/link_reports.h"
#include "tests/support/controller_messages.h"
#include "tests/support/hex_octets.h"

#include "messages/ACP.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
    std::uint32_t counter;
    int reported;
};

Case const cases[] = {
    {0, 0},
    {7, 7},
    {0x7FFFFFFFu, 0x7FFFFFFF},
    {0x80000000u, 0x7FFFFFFF},
    {0x80000005u, 0x7FFFFFFF},
    {0xFFFFFFFFu, 0x7FFFFFFF},
};

TEST(LinkReports, HdlcCountersPastTheSignedRangeAreSentAsItsLargest)
{
    for (Case const& c : cases) {
        HDLC::Statistics s;
        s.txSU = c.counter;
        s.rxSU = c.counter;
        s.txDiscard = 3;
        LGCP::IoctlResponse const r = HdlcLinkInfo(s);
        ASSERT_TRUE(r.hdlcLinkInfo_isSelected());
        LGCP::HdlcLinkInfo::ConstRef i = r.get_hdlcLinkInfo();
        EXPECT_EQ(c.reported, i.get_txSU().getValue()) << c.counter;
        EXPECT_EQ(c.reported, i.get_rxSU().getValue()) << c.counter;
        EXPECT_EQ(3, i.get_txDiscard().getValue());
    }
}

TEST(LinkReports, Ss7CountersPastTheSignedRangeAreSentAsItsLargest)
{
    for (Case const& c : cases) {
        SS7::SLC::Statistics s;
        s.tx_su = c.counter;
        s.rx_octets = c.counter;
        s.nacks = c.counter;
        s.rtb_size = 4;
        LGCP::IoctlResponse const r = Ss7LinkInfo(s, SS7::SLC::State::worked);
        ASSERT_TRUE(r.ss7LinkInfo_isSelected());
        ACP::SS7LinkInfo::ConstRef i = r.get_ss7LinkInfo();
        EXPECT_EQ(c.reported, i.get_msuTxCount().getValue()) << c.counter;
        EXPECT_EQ(c.reported, i.get_octetsRx().getValue()) << c.counter;
        EXPECT_EQ(c.reported, i.get_badSeqCntr().getValue()) << c.counter;
        EXPECT_EQ(4, i.get_rtbSize().getValue());
        EXPECT_EQ(5, static_cast<int>(i.get_ss7state()));
    }
}

// On the wire: an unconstrained INTEGER of 2^31 - 1 is four octets 7F FF FF FF after its length.
TEST(LinkReports, ACounterOf2To31GoesOnTheWireAsThePositiveLargest)
{
    HDLC::Statistics s;
    s.txSU = 0x80000000u;
    LGCP::Message m;
    m.set_slot(3);
    m.set_pdu().select_signal().select_ioctl(HdlcLinkInfo(s));
    std::string const body = testsupport::encodeMessage(m);
    ASSERT_FALSE(body.empty());
    std::string const hex = testsupport::hex(body.data(), body.size());
    EXPECT_NE(std::string::npos, hex.find("04 7F FF FF FF")) << hex;
    EXPECT_EQ(std::string::npos, hex.find("04 80 00 00 00")) << hex;
}

} // namespace
