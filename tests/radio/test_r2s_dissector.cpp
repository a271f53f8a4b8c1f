// An independent reader of what the R2S packer writes: the extensions go into RTP packets with
// header-extension profile 0x0167, in a capture file of UDP datagrams, and tshark's ED-137
// dissector reads them back field by field. Skipped, with the reason, when tshark or its
// ED-137 dissector is not installed (scripts/setup.sh installs tshark).
#include "radio/r2s_extension.h"

#include "tests/support/capture_file.h"
#include "tests/support/command_output.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Fields = std::map<std::string, std::string>;

// Writes the low 16 bits of v in network byte order; 0x0167 becomes 01 67, and bits above 16 are
// dropped by the casts.
void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// Writes v as four big-endian bytes by splitting it into two put16 calls; 0x11223344 becomes 11 22
// 33 44.
void put32(Bytes& b, unsigned v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// One IPv4 datagram from 192.0.2.1:5004 to 192.0.2.2:5004 carrying an RTP packet (PCMA, 20 ms)
// whose header extension (profile 0x0167) holds the given bytes, zero-padded to whole words.
Bytes datagram(Bytes ext, unsigned seq)
{
    // The RTP extension length field counts 32-bit words, so the bytes are padded to a multiple of
    // four; a 2-byte extension becomes 4 bytes with a length of 1.
    while (ext.size() % 4)
        ext.push_back(0);
    Bytes rtp;
    rtp.push_back(0x90);  // version 2, X set
    // Second RTP byte: marker clear, payload type 8.
    rtp.push_back(8);
    put16(rtp, seq);
    // At 8000 samples per second, 20 ms is 160 samples, so the timestamp moves by 160 for each
    // sequence step.
    put32(rtp, seq * 160);
    // Every packet uses the same SSRC, so tshark treats all frames as one stream.
    put32(rtp, 0x11223344);
    put16(rtp, 0x0167);
    // The length is given in words after padding; for example, 12 extension bytes are written as
    // 3.
    put16(rtp, static_cast<unsigned>(ext.size() / 4));
    rtp.insert(rtp.end(), ext.begin(), ext.end());
    // 160 payload bytes, one per sample for the 20 ms packet.
    rtp.insert(rtp.end(), 160, 0xD5);

    Bytes udp;
    put16(udp, 5004);
    put16(udp, 5004);
    // The UDP length covers its own 8-byte header plus the RTP packet.
    put16(udp, static_cast<unsigned>(8 + rtp.size()));
    put16(udp, 0);  // no checksum
    udp.insert(udp.end(), rtp.begin(), rtp.end());

    // 0x45 means IPv4 with a 5-word (20-byte) header, followed by a zero type-of-service byte.
    Bytes ip = {0x45, 0};
    // The total length includes the 20-byte IP header.
    put16(ip, static_cast<unsigned>(20 + udp.size()));
    // Identification, flags and fragment offset are all zero, so the datagram is not fragmented.
    put32(ip, 0);
    ip.push_back(64);
    // TTL 64 and protocol 17 (UDP).
    ip.push_back(17);
    // The checksum field must be zero while the header sum is computed; it is overwritten below.
    put16(ip, 0);
    ip.insert(ip.end(), {192, 0, 2, 1, 192, 0, 2, 2});
    // One's-complement sum of the ten 16-bit header words; the loop below folds carries back in
    // until the sum fits in 16 bits, and the complement is stored in bytes 10 and 11.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += static_cast<unsigned>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<unsigned char>(~sum >> 8);
    ip[11] = static_cast<unsigned char>(~sum);
    ip.insert(ip.end(), udp.begin(), udp.end());
    return ip;
}

// A classic capture file of raw IPv4 frames (link type 101).
void writeCapture(std::string const& path, std::vector<Bytes> const& frames)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before tshark reads it.
    std::ofstream(path, std::ios::binary) << testsupport::captureFile(101, frames);
}

// The order of this list sets the order of the -e options and therefore the order of the
// '|'-separated columns that dissect splits; SetUp skips the suite unless tshark knows every name
// here.
std::vector<std::string> const kFields = {
    "rtp.ext.ed137a.ptt_type",
    "rtp.ext.ed137a.squ",
    "rtp.ext.ed137a.ptt_id",
    "rtp.ext.ed137a.pm",
    "rtp.ext.ed137a.ptts",
    "rtp.ext.ed137a.sct",
    "rtp.ext.ed137a.x",
    "rtp.ext.ed137a.ft.type",
    "rtp.ext.ed137a.ft.len",
    "rtp.ext.ed137a.ft.value",
    "rtp.ext.ed137a.ft.sqi.qidx",
    "rtp.ext.ed137a.ft.sqi.qidx-ml",
    "rtp.ext.ed137a.ft.climax_delay.mode",
    "rtp.ext.ed137a.ft.climax_delay.relative_value",
    "rtp.ext.ed137a.ft.climax_delay.absolute_value",
    "rtp.ext.ed137b.ft.rrc.mstxf1",
    "rtp.ext.ed137b.ft.rrc.msrxf1",
    "rtp.ext.ed137b.ft.rrc.mstxf2",
    "rtp.ext.ed137b.ft.rrc.msrxf2",
    "rtp.ext.ed137b.ft.rrc.seltxf1",
    "rtp.ext.ed137b.ft.rrc.seltxf2",
    "rtp.ext.ed137b.ft.rrc.murxf1",
    "rtp.ext.ed137b.ft.rrc.murxf2",
    "rtp.ext.ed137b.ft.climax_ddc.mam_tqg",
    "rtp.ext.ed137b.ft.climax_ddc.mam_t1",
    "rtp.ext.ed137b.ft.climax_ddc.mam_nmr",
    "rtp.ext.ed137b.ft.climax_ddc.mam_t2",
    "rtp.ext.ed137b.ft.climax_ddc.mam_tsd",
    "rtp.ext.ed137b.ft.climax_ddc.mam_tj1",
    "rtp.ext.ed137b.ft.climax_ddc.mam_tid",
    "rtp.ext.ed137b.ft.climax_ddc.rmm_tqv",
    "rtp.ext.ed137b.ft.climax_ddc.rmm_t1",
};

// Drops "rtp.ext." and the version component after it. For "rtp.ext.ed137a.ft.sqi.qidx", the
// search starts at index 8, finds the dot at index 14 and returns "ft.sqi.qidx", so ed137a and
// ed137b fields share one naming scheme in the expected maps.
std::string shortName(std::string const& field)
{
    return field.substr(field.find('.', std::string("rtp.ext.").size()) + 1);
}

class R2sDissector : public testing::Test {
protected:
    void SetUp() override
    {
        if (testsupport::commandOutput("command -v tshark").empty())
            GTEST_SKIP() << "tshark is not installed (bash scripts/setup.sh installs it)";
        // tshark -G fields prints one tab-separated line per registered field; matching with a tab
        // on both sides stops "ft.sqi.qidx" from matching inside "ft.sqi.qidx-ml".
        std::string const fields = testsupport::commandOutput("tshark -G fields 2>/dev/null");
        for (std::string const& field : kFields) {
            if (fields.find("\t" + field + "\t") == std::string::npos)
                GTEST_SKIP() << "the installed tshark has no ED-137 dissector field " << field;
        }
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a
        // literal.
        char dirTemplate[] = "/tmp/r2s_dissector.XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        // dir_ is set only after mkdtemp succeeds, so TearDown does no cleanup for a skipped or
        // failed SetUp.
        dir_ = dirTemplate;
    }

    void TearDown() override
    {
        if (!dir_.empty()) {
            // Only the one capture file is removed; rmdir then succeeds only if nothing else was
            // left in the directory.
            std::remove((dir_ + "/r2s.pcap").c_str());
            rmdir(dir_.c_str());
        }
    }

    // Packs each record, sends it through tshark and answers the dissected fields per packet
    // (short names, only those with a value).
    std::vector<Fields> dissect(std::vector<r2s_proto> const& records)
    {
        std::vector<Bytes> frames;
        // Sequence numbers start at 1 and step by one per record, which also steps the timestamp
        // by 160.
        unsigned seq = 1;
        for (r2s_proto const& p : records) {
            unsigned char buf[1024];
            int n = r2s_proto_pack(&p, buf, sizeof buf);
            // A failed pack still adds a frame, with an empty extension, so the packet indices
            // stay matched to the records.
            EXPECT_GT(n, 0);
            frames.push_back(datagram(Bytes(buf, buf + (n > 0 ? n : 0)), seq++));
        }
        std::string const path = dir_ + "/r2s.pcap";
        writeCapture(path, frames);

        // -n turns off name resolution; -d decodes UDP port 5004 as RTP, because there is no
        // signalling to identify the stream; occurrence=a with aggregator=, prints every
        // occurrence of a repeated field joined by commas, which gives values such as
        // "0x01,0x03,0x04".
        std::string command = "tshark -n -r " + path +
                              " -d udp.port==5004,rtp -T fields -E separator='|'"
                              " -E occurrence=a -E aggregator=,";
        for (std::string const& field : kFields)
            command += " -e " + field;
        int status = -1;
        // stderr is discarded; a nonzero exit status is reported together with the full command.
        std::string const out = testsupport::commandOutput(command + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << command;

        std::vector<Fields> packets;
        std::istringstream lines(out);
        std::string line;
        // Each output line is one packet, with one column per kFields entry in the same order.
        while (std::getline(lines, line)) {
            Fields fields;
            std::size_t start = 0;
            for (std::string const& field : kFields) {
                std::size_t end = line.find('|', start);
                // Once no separator remains, the rest of the line is the last column.
                std::string value = line.substr(start, end == std::string::npos ? end : end - start);
                // Only fields that have a value are stored, so each expected map lists exactly
                // what the dissector printed.
                if (!value.empty())
                    fields[shortName(field)] = value;
                // After the last separator, start moves to the end of the line, so any further
                // columns read as empty.
                start = end == std::string::npos ? line.size() : end + 1;
            }
            packets.push_back(fields);
        }
        return packets;
    }

    std::string dir_;
};

// Builds an rx record through init and then the header setter; the setter also fixes the record
// type.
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

// The expected map for the seven header columns; in these tests x is "1" exactly when the record
// carries items.
Fields header(char const* ptt, char const* squ, char const* id, char const* pm, char const* ptts,
              char const* sct, char const* x)
{
    return {{"ptt_type", ptt}, {"squ", squ}, {"ptt_id", id}, {"pm", pm},
            {"ptts", ptts},    {"sct", sct}, {"x", x}};
}

// Overlays more onto a copy of fields; on a name collision the value from more wins.
Fields with(Fields fields, Fields const& more)
{
    for (auto const& [name, value] : more)
        fields[name] = value;
    return fields;
}

TEST_F(R2sDissector, HeadersWithoutItems)
{
    // The tx records have no squelch or SCT bits, so the dissector shows 0 for them; 63 is the
    // largest 6-bit PTT id.
    std::vector<Fields> const got =
        dissect({rx(1, 1, 5, 0, 0, 0), tx(4, 63, 1, 1), rx(7, 0, 42, 1, 0, 1), tx(0, 0, 0, 0)});
    // ASSERT rather than EXPECT, so the indexing below never goes past the packets that were read.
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
    // The SQI item is type 0x01 with a 1-byte value, split by the dissector into quality 20 and
    // method 2.
    EXPECT_EQ(got[0], with(header("1", "1", "5", "0", "0", "0", "1"),
                           {{"ft.type", "0x01"}, {"ft.len", "1"}, {"ft.sqi.qidx", "20"},
                            {"ft.sqi.qidx-ml", "2"}}));
    // These eight bits are the first eight values of shortRrc, in the dissector's column order.
    Fields const rrcBits = {{"ft.rrc.mstxf1", "1"},  {"ft.rrc.msrxf1", "0"}, {"ft.rrc.mstxf2", "1"},
                            {"ft.rrc.msrxf2", "0"},  {"ft.rrc.seltxf1", "0"}, {"ft.rrc.seltxf2", "1"},
                            {"ft.rrc.murxf1", "0"}, {"ft.rrc.murxf2", "1"}};
    EXPECT_EQ(got[1], with(with(header("0", "1", "0", "0", "0", "0", "1"), rrcBits),
                           {{"ft.type", "0x03"}, {"ft.len", "1"}}));
    // The 4-byte RRC form has no bit fields in the dissector's output, only the raw value.
    EXPECT_EQ(got[2], with(header("0", "0", "0", "0", "0", "0", "1"),
                           {{"ft.type", "0x03"}, {"ft.len", "4"}, {"ft.value", "aac01234"}}));
    // tshark prints these in decimal: 0x123456 = 1193046, 0x7ABCDE = 8043742, 0x1111 = 4369,
    // 0x2222 = 8738, 0x3333 = 13107.
    Fields const mamFields = {{"ft.climax_ddc.mam_tqg", "1"},       {"ft.climax_ddc.mam_t1", "1193046"},
                              {"ft.climax_ddc.mam_nmr", "0"},       {"ft.climax_ddc.mam_t2", "8043742"},
                              {"ft.climax_ddc.mam_tsd", "4369"},    {"ft.climax_ddc.mam_tj1", "8738"},
                              {"ft.climax_ddc.mam_tid", "13107"}};
    EXPECT_EQ(got[3], with(with(header("0", "0", "0", "0", "0", "0", "1"), mamFields),
                           {{"ft.type", "0x04"}, {"ft.len", "12"}}));
    // With three items, type and length show as comma-joined lists in item order, and each item's
    // fields appear once.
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
    // The top bit selects absolute mode and the low seven bits hold 5; the plain 7 above has mode
    // 0 and a relative value of 7.
    r2s_proto_tx_additional_climax_time_delay abs5{0x85};
    r2s_proto_add_tx_time_delay(&absolute, &abs5);

    r2s_proto rrm = tx(0, 0, 0, 0);
    // The dissector shows 0x12345 as 74565 in a 3-byte item.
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
