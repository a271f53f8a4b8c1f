// An independent reader of what the R2S packer writes: tshark's ED-137 dissector reads the
// extensions back field by field (tests/support/ed137_dissector.h). Skipped, with the reason,
// when tshark or its ED-137 dissector is not installed (scripts/setup.sh installs tshark).
#include "radio/r2s_extension.h"

#include "tests/support/ed137_dissector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = testsupport::Ed137Dissector::Bytes;
using Fields = testsupport::Ed137Dissector::Fields;

class R2sDissector : public testing::Test {
protected:
    void SetUp() override
    {
        std::string const why = testsupport::Ed137Dissector::missing();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // Packs each record and answers the dissected fields per packet.
    std::vector<Fields> dissect(std::vector<r2s_proto> const& records)
    {
        std::vector<Bytes> extensions;
        for (r2s_proto const& p : records) {
            unsigned char buf[1024];
            int n = r2s_proto_pack(&p, buf, sizeof buf);
            EXPECT_GT(n, 0);
            extensions.push_back(Bytes(buf, buf + (n > 0 ? n : 0)));
        }
        return reader.dissect(extensions);
    }

    testsupport::Ed137Dissector reader;
};

r2s_proto rx(std::uint32_t ptt, std::uint32_t squ, std::uint32_t id, std::uint32_t pm,
             std::uint32_t ptts, std::uint32_t sct)
{
    r2s_proto p;
    r2s_proto_init(&p, R2S_PROTO_RX);
    r2s_proto_set_rx_header(&p, ptt, squ, id, pm, ptts, sct);
    return p;
}

r2s_proto tx(std::uint32_t ptt, std::uint32_t id, std::uint32_t pm, std::uint32_t ptts)
{
    r2s_proto p;
    r2s_proto_init(&p, R2S_PROTO_TX);
    r2s_proto_set_tx_header(&p, ptt, id, pm, ptts);
    return p;
}

Fields header(char const* ptt, char const* squ, char const* id, char const* pm, char const* ptts,
              char const* sct, char const* x)
{
    return testsupport::Ed137Dissector::header(ptt, squ, id, pm, ptts, sct, x);
}

Fields with(Fields fields, Fields const& more)
{
    for (auto const& [name, value] : more)
        fields[name] = value;
    return fields;
}

TEST_F(R2sDissector, HeadersWithoutItems)
{
    std::vector<Fields> const got =
        dissect({rx(1, 1, 5, 0, 0, 0), tx(4, 63, 1, 1), rx(7, 0, 42, 1, 0, 1), tx(0, 0, 0, 0)});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], header("1", "1", "5", "0", "0", "0", "0"));
    EXPECT_EQ(got[1], header("4", "0", "63", "1", "1", "0", "0"));
    EXPECT_EQ(got[2], header("7", "0", "42", "1", "0", "1", "0"));
    EXPECT_EQ(got[3], header("0", "0", "0", "0", "0", "0", "0"));
}

TEST_F(R2sDissector, RxItems)
{
    r2s_proto sqi = rx(1, 1, 5, 0, 0, 0);
    r2s_proto_add_rx_sqi(&sqi, 20, 2);

    r2s_proto rrc = rx(0, 1, 0, 0, 0, 0);
    r2s_proto_rx_additional_rrc shortRrc{1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    r2s_proto_add_rx_rrc(&rrc, &shortRrc);

    r2s_proto longRrc = rx(0, 0, 0, 0, 0, 0);
    r2s_proto_rx_additional_rrc four{1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0x12, 0x34};
    r2s_proto_add_rx_rrc(&longRrc, &four);

    r2s_proto mam = rx(0, 0, 0, 0, 0, 0);
    r2s_proto_rx_additional_mam m{1, 0x123456, 0, 0x7ABCDE, 0x1111, 0x2222, 0x3333};
    r2s_proto_add_rx_mam(&mam, &m);

    r2s_proto all = rx(2, 1, 9, 0, 1, 0);
    r2s_proto_add_rx_sqi(&all, 31, 7);
    r2s_proto_add_rx_rrc(&all, &shortRrc);
    r2s_proto_add_rx_mam(&all, &m);

    std::vector<Fields> const got = dissect({sqi, rrc, longRrc, mam, all});
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], with(header("1", "1", "5", "0", "0", "0", "1"),
                           {{"ft.type", "0x01"}, {"ft.len", "1"}, {"ft.sqi.qidx", "20"},
                            {"ft.sqi.qidx-ml", "2"}}));
    Fields const rrcBits = {{"ft.rrc.mstxf1", "1"},  {"ft.rrc.msrxf1", "0"}, {"ft.rrc.mstxf2", "1"},
                            {"ft.rrc.msrxf2", "0"},  {"ft.rrc.seltxf1", "0"}, {"ft.rrc.seltxf2", "1"},
                            {"ft.rrc.murxf1", "0"}, {"ft.rrc.murxf2", "1"}};
    EXPECT_EQ(got[1], with(with(header("0", "1", "0", "0", "0", "0", "1"), rrcBits),
                           {{"ft.type", "0x03"}, {"ft.len", "1"}}));
    EXPECT_EQ(got[2], with(header("0", "0", "0", "0", "0", "0", "1"),
                           {{"ft.type", "0x03"}, {"ft.len", "4"}, {"ft.value", "aac01234"}}));
    Fields const mamFields = {{"ft.climax_ddc.mam_tqg", "1"},       {"ft.climax_ddc.mam_t1", "1193046"},
                              {"ft.climax_ddc.mam_nmr", "0"},       {"ft.climax_ddc.mam_t2", "8043742"},
                              {"ft.climax_ddc.mam_tsd", "4369"},    {"ft.climax_ddc.mam_tj1", "8738"},
                              {"ft.climax_ddc.mam_tid", "13107"}};
    EXPECT_EQ(got[3], with(with(header("0", "0", "0", "0", "0", "0", "1"), mamFields),
                           {{"ft.type", "0x04"}, {"ft.len", "12"}}));
    EXPECT_EQ(got[4],
              with(with(with(header("2", "1", "9", "0", "1", "0", "1"), rrcBits), mamFields),
                   {{"ft.type", "0x01,0x03,0x04"}, {"ft.len", "1,1,12"}, {"ft.sqi.qidx", "31"},
                    {"ft.sqi.qidx-ml", "7"}}));
}

TEST_F(R2sDissector, TxItems)
{
    r2s_proto relative = tx(1, 2, 0, 0);
    r2s_proto_tx_additional_climax_time_delay seven{7};
    r2s_proto_add_tx_time_delay(&relative, &seven);

    r2s_proto absolute = tx(1, 2, 0, 0);
    r2s_proto_tx_additional_climax_time_delay abs5{0x85};
    r2s_proto_add_tx_time_delay(&absolute, &abs5);

    r2s_proto rrm = tx(0, 0, 0, 0);
    r2s_proto_tx_additional_rrm request{1, 0x12345};
    r2s_proto_add_tx_rrm(&rrm, &request);

    std::vector<Fields> const got = dissect({relative, absolute, rrm});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], with(header("1", "0", "2", "0", "0", "0", "1"),
                           {{"ft.type", "0x02"}, {"ft.len", "1"}, {"ft.climax_delay.mode", "0"},
                            {"ft.climax_delay.relative_value", "7"}}));
    EXPECT_EQ(got[1], with(header("1", "0", "2", "0", "0", "0", "1"),
                           {{"ft.type", "0x02"}, {"ft.len", "1"}, {"ft.climax_delay.mode", "1"},
                            {"ft.climax_delay.absolute_value", "5"}}));
    EXPECT_EQ(got[2], with(header("0", "0", "0", "0", "0", "0", "1"),
                           {{"ft.type", "0x04"}, {"ft.len", "3"}, {"ft.climax_ddc.rmm_tqv", "1"},
                            {"ft.climax_ddc.rmm_t1", "74565"}}));
}

}  // namespace
