#ifndef TESTS_SUPPORT_ED137_DISSECTOR_H
#define TESTS_SUPPORT_ED137_DISSECTOR_H
// An independent reader of ED-137 R2S extensions: each extension goes into an RTP packet with
// header-extension profile 0x0167, in a capture file of UDP datagrams, and tshark's ED-137
// dissector reads them back field by field. Tests skip, with the reason, when tshark or its
// ED-137 dissector is not installed (scripts/setup.sh installs tshark).

#include "tests/support/capture_file.h"
#include "tests/support/command_output.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class Ed137Dissector {
public:
    using Bytes = std::vector<unsigned char>;
    using Fields = std::map<std::string, std::string>;

    // The fields read, by their names after "rtp.ext.ed137a." or "rtp.ext.ed137b.".
    static std::vector<std::string> const& fieldNames()
    {
        static std::vector<std::string> const names = {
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
        return names;
    }

    // Empty when tshark and every field above are there, else why not.
    static std::string missing()
    {
        if (commandOutput("command -v tshark").empty())
            return "tshark is not installed (bash scripts/setup.sh installs it)";
        std::string const fields = commandOutput("tshark -G fields 2>/dev/null");
        for (std::string const& field : fieldNames())
            if (fields.find("\t" + field + "\t") == std::string::npos)
                return "the installed tshark has no ED-137 dissector field " + field;
        return std::string();
    }

    Ed137Dissector()
    {
        char dirTemplate[] = "/tmp/r2s_dissector.XXXXXX";
        if (::mkdtemp(dirTemplate))
            dir = dirTemplate;
    }
    ~Ed137Dissector()
    {
        if (!dir.empty()) {
            std::remove((dir + "/r2s.pcap").c_str());
            ::rmdir(dir.c_str());
        }
    }
    Ed137Dissector(Ed137Dissector const&) = delete;
    Ed137Dissector& operator=(Ed137Dissector const&) = delete;

    // The fields tshark reads in each extension (only those with a value).
    std::vector<Fields> dissect(std::vector<Bytes> const& extensions)
    {
        std::vector<Bytes> frames;
        unsigned seq = 1;
        for (Bytes const& e : extensions)
            frames.push_back(datagram(e, seq++));
        std::string const path = dir + "/r2s.pcap";
        writeCapture(path, frames);

        std::string command = "tshark -n -r " + path +
                              " -d udp.port==5004,rtp -T fields -E separator='|'"
                              " -E occurrence=a -E aggregator=,";
        for (std::string const& field : fieldNames())
            command += " -e " + field;
        int status = -1;
        std::string const out = commandOutput(command + " 2>/dev/null", &status);
        EXPECT_EQ(status, 0) << command;

        std::vector<Fields> packets;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line)) {
            Fields fields;
            std::size_t start = 0;
            for (std::string const& field : fieldNames()) {
                std::size_t const end = line.find('|', start);
                std::string const value = line.substr(start, end == std::string::npos ? end : end - start);
                if (!value.empty())
                    fields[shortName(field)] = value;
                start = end == std::string::npos ? line.size() : end + 1;
            }
            packets.push_back(fields);
        }
        return packets;
    }

    // The header fields as tshark names them, x the item bit.
    static Fields header(char const* ptt, char const* squ, char const* id, char const* pm, char const* ptts,
                         char const* sct, char const* x)
    {
        return {{"ptt_type", ptt}, {"squ", squ}, {"ptt_id", id}, {"pm", pm}, {"ptts", ptts}, {"sct", sct}, {"x", x}};
    }

private:
    static std::string shortName(std::string const& field)
    {
        return field.substr(field.find('.', std::string("rtp.ext.").size()) + 1);
    }

    static void put16(Bytes& b, unsigned v)
    {
        b.push_back(static_cast<unsigned char>(v >> 8));
        b.push_back(static_cast<unsigned char>(v));
    }
    static void put32(Bytes& b, unsigned v)
    {
        put16(b, v >> 16);
        put16(b, v & 0xFFFF);
    }
    // One IPv4 datagram from 192.0.2.1:5004 to 192.0.2.2:5004 carrying an RTP packet (PCMA,
    // 20 ms) whose header extension (profile 0x0167) holds the given bytes, zero-padded to
    // whole words.
    static Bytes datagram(Bytes ext, unsigned seq)
    {
        while (ext.size() % 4)
            ext.push_back(0);
        Bytes rtp;
        rtp.push_back(0x90); // version 2, X set
        rtp.push_back(8);
        put16(rtp, seq);
        put32(rtp, seq * 160);
        put32(rtp, 0x11223344);
        put16(rtp, 0x0167);
        put16(rtp, static_cast<unsigned>(ext.size() / 4));
        rtp.insert(rtp.end(), ext.begin(), ext.end());
        rtp.insert(rtp.end(), 160, 0xD5);

        Bytes udp;
        put16(udp, 5004);
        put16(udp, 5004);
        put16(udp, static_cast<unsigned>(8 + rtp.size()));
        put16(udp, 0); // no checksum
        udp.insert(udp.end(), rtp.begin(), rtp.end());

        Bytes ip = {0x45, 0};
        put16(ip, static_cast<unsigned>(20 + udp.size()));
        put32(ip, 0);
        ip.push_back(64);
        ip.push_back(17);
        put16(ip, 0);
        ip.insert(ip.end(), {192, 0, 2, 1, 192, 0, 2, 2});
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
    static void writeCapture(std::string const& path, std::vector<Bytes> const& frames)
    {
        std::ofstream(path, std::ios::binary) << captureFile(101, frames);
    }

    std::string dir;
};

} // namespace testsupport

#endif
