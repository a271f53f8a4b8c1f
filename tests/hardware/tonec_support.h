#ifndef TESTS_HARDWARE_TONEC_SUPPORT_H
#define TESTS_HARDWARE_TONEC_SUPPORT_H
// Helpers of the tone receiver tests: a receiver standing in for a slot, the simulated
// "/dev/dtmf" noting every request with its record's bytes, the two log streams captured, and a
// fixture that gives every test a board just switched on and a tone service not yet built.

#include "hardware/tonec_receiver.h"

#include "board/device_names.h"
#include "board/dtmf.h"
#include "board/record.h"
#include "board/request_word.h"
#include "board/sim/dtmf.h"
#include "tests/board/sim_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tonectest {

using namespace simtest;
using Board::Sim::Fault;

// A slot's tone side: keeps the events and completions it gets, with the loop's clock.
class TestReceiver : public Hardware::TonecReceiver {
public:
    explicit TestReceiver(int ts) : ts(ts) {}
    ~TestReceiver() override { CleanBeforeDestroy(); }

    void tonec_event(Params const& p) override
    {
        events.push_back(p);
        if (onEvent)
            onEvent(p);
    }
    int tonec_timeslot() const override { return ts; }
    void tone_gen_complete() override { completions.push_back(VirtualTime::ms()); }

    int ts;
    std::vector<Params> events;
    std::vector<std::uint32_t> completions;
    std::function<void(Params const&)> onEvent;
};

// The tone device, noting each request as "<word> <record bytes>" ("400C4205 00000005 02B9 ...",
// fields split as the record lays them out) or "<word> = <value>".
class NotingDtmf : public Board::Sim::Dtmf {
public:
    long onRequest(Channel& ch, Board::RequestWord word, RequestArg const& arg) override
    {
        char head[16];
        std::snprintf(head, sizeof head, "%08X", word);
        std::string note = head;
        if (arg.isRecord && arg.record) {
            auto const* p = static_cast<std::uint8_t const*>(arg.record);
            std::size_t const size = Board::Ioc::size(word);
            // Field widths: a 4-byte timeslot, then 2-byte fields for the generator and SELCAL
            // records, 4-byte ones for the others.
            bool const halves = word == Board::Dtmf::dial || word == Board::Dtmf::selcalDial;
            std::size_t at = 0;
            while (at < size) {
                std::size_t const width = at == 0 || !halves ? 4 : (word == Board::Dtmf::selcalDial && at == 6 ? 4 : 2);
                note += " ";
                for (std::size_t i = 0; i < width && at < size; ++i, ++at) {
                    char octet[4];
                    std::snprintf(octet, sizeof octet, "%02X", p[at]);
                    note += octet;
                }
            }
        } else if (!arg.isRecord) {
            note += " = " + std::to_string(arg.value);
        }
        notes.push_back(note);
        return Dtmf::onRequest(ch, word, arg);
    }

    std::vector<std::string> notes;
};

// Everything written to the error and log streams while it lives.
class Logs {
public:
    Logs() : oldErr(std::cerr.rdbuf(err_.rdbuf())), oldLog(std::clog.rdbuf(log_.rdbuf())) {}
    ~Logs()
    {
        std::cerr.rdbuf(oldErr);
        std::clog.rdbuf(oldLog);
    }
    std::string err() const { return err_.str(); }
    // Without the loop's own "Mux: terminating..." lines, which every run of the loop ends with.
    std::string log() const
    {
        std::string text = log_.str();
        std::string const loop = "Mux: terminating...\n";
        for (std::size_t at; (at = text.find(loop)) != std::string::npos;)
            text.erase(at, loop.size());
        return text;
    }
    void clear()
    {
        err_.str("");
        log_.str("");
    }

private:
    std::ostringstream err_;
    std::ostringstream log_;
    std::streambuf* oldErr;
    std::streambuf* oldLog;
};

inline std::size_t count(std::string const& text, std::string const& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class TonecTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        Hardware::TonecReceiverService::restart();
        auto model = std::make_unique<NotingDtmf>();
        device = model.get();
        board().setModel(GetDTMFDevName(), std::move(model));
        logs = std::make_unique<Logs>();
    }
    void TearDown() override
    {
        receivers.clear();
        Hardware::TonecReceiverService::restart();
        logs.reset();
        SimTest::TearDown();
    }

    TestReceiver& receiver(int ts)
    {
        receivers.push_back(std::make_unique<TestReceiver>(ts));
        return *receivers.back();
    }
    static Hardware::TonecReceiverService& service() { return Hardware::TonecReceiverService::instance(); }

    // Forgets the requests and log lines so far.
    void forget()
    {
        device->notes.clear();
        device->clearTimeline();
        logs->clear();
    }

    void failRequests(Board::RequestWord word, int error, int times = -1)
    {
        board().faults().add(Fault{Fault::Request, GetDTMFDevName(), false, word, error, 0, times});
    }

    // A raw event record.
    static std::string event(std::uint32_t code, std::uint32_t ts, std::uint32_t stamp, std::uint32_t id)
    {
        std::uint8_t bytes[Board::Dtmf::eventRecordSize];
        Board::RecordWriter(bytes, sizeof bytes).u32(code).u32(ts).u32(stamp).u32(id);
        return std::string(reinterpret_cast<char const*>(bytes), sizeof bytes);
    }
    // Posts records to the server's open of the device and lets the loop read them.
    void deliver(std::vector<std::string> const& records)
    {
        for (std::string const& r : records)
            ASSERT_EQ(1, board().inject(GetDTMFDevName(), r));
        runFor(1);
    }
    // A detection as the driver makes it: the id it would carry.
    void detect(std::uint32_t ts, std::uint32_t code, std::uint32_t stamp)
    {
        std::string record, why;
        ASSERT_TRUE(device->eventRecord(ts, code, stamp, record, why)) << why;
        deliver({record});
    }

    NotingDtmf* device = nullptr;
    std::unique_ptr<Logs> logs;
    std::vector<std::unique_ptr<TestReceiver>> receivers;
};

} // namespace tonectest

#endif
