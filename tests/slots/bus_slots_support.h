#ifndef TESTS_SLOTS_BUS_SLOTS_SUPPORT_H
#define TESTS_SLOTS_BUS_SLOTS_SUPPORT_H
// Helpers of the shared-bus slot tests (map, extension, echo): a controller server of the
// test's own with the slot table bound, the real TDM switch front end on the simulated board
// with every request to "/dev/hal" noted, and the log and error streams captured.

#include "tests/runtime/loop_pass.h"
#include "tests/server/ctrl_support.h"

#include "hardware/hw_mux.h"
#include "hardware/hw_mux_switch.h"
#include "server/slot.h"
#include "server/slot_connect.h"
#include "server/slots.h"

#include "asn1/printer.h"
#include "board/hal.h"
#include "board/record.h"
#include "board/device.h"
#include "board/sim/core.h"
#include "board/sim/faults.h"
#include "board/sim/hal.h"
#include "runtime/multiplexer.h"
#include "runtime/timer.h"
#include "tests/runtime/virtual_time.h"
#include "tests/support/controller_messages.h"
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bustest {

using Strings = std::vector<std::string>;

constexpr uint64_t kStartMs = 1700000000000;

// The switch model, noting each request as "disable 8322", "connect 8322 8197" (output,
// source), "constant 8322 213" or "read 40 255".
class NotingHal : public Board::Sim::Hal {
public:
    long onRequest(Board::Sim::Channel& ch, Board::RequestWord word, Board::Sim::RequestArg const& arg) override
    {
        namespace hal = Board::Hal;
        if (arg.isRecord && arg.record) {
            std::size_t const size = word == hal::muxDisable ? hal::channelRecordSize : hal::channelValueRecordSize;
            Board::RecordReader r(arg.record, size);
            std::int32_t const first = r.i32();
            std::int32_t const second = size == 8 ? r.i32() : 0;
            if (word == hal::muxDisable)
                notes.push_back("disable " + std::to_string(first));
            else if (word == hal::muxConnect)
                notes.push_back("connect " + std::to_string(first) + " " + std::to_string(second));
            else if (word == hal::muxConstant)
                notes.push_back("constant " + std::to_string(first) + " " + std::to_string(second));
            else if (word == hal::muxRead)
                notes.push_back("read " + std::to_string(first) + " " + std::to_string(second));
        }
        return Hal::onRequest(ch, word, arg);
    }

    Strings Take()
    {
        Strings taken;
        taken.swap(notes);
        return taken;
    }

    Strings notes;
};

using testsupport::describe;

// One of the standard streams, captured for the life of the object.
using Capture = testsupport::StreamCapture;

// The resource report as it goes to the controller.
inline std::string ReportOctets(LGCP::Resources const& resources)
{
    LGCP::Message m;
    m.set_pdu().select_signal().select_query(resources);
    return ctrltest::encode(m);
}

// Every test starts with a controller connected and no slot; every slot goes with the
// controller at its end.
class BusSlotsTest : public ::testing::Test {
protected:
    // Once a program: every suite of it shares the switch, whose descriptor must stay the
    // model's.
    static void SetUpTestSuite()
    {
        if (hal)
            return;
        auto model = std::make_unique<NotingHal>();
        hal = model.get();
        Board::Sim::Core::instance().setModel(Board::Hal::path, std::move(model));
        {
            // Opening the switch writes its lines and disables every shared-bus output.
            Capture quiet(std::clog);
            HwMux::instance();
        }
        hal->Take();
        server.Bind(Slots::instance());
        TdmSwitch::Install(HwMuxSwitch::instance());
        Slots::setPauseFunction([](unsigned) {});
    }

    void SetUp() override
    {
        VirtualTime::install(kStartMs, &Board::poll);
        auto fresh = std::make_unique<ctrltest::PairLink>();
        link = fresh.get();
        server.Activate(std::move(fresh));
        link->Connect();
        hal->Take();
    }

    void TearDown() override
    {
        {
            Capture quiet(std::clog);
            server.Deactivate();
        }
        EXPECT_EQ(0u, Slots::instance()->Count());
        VirtualTime::uninstall();
    }

    // What came out of the server since the last call, described; the commands below answer
    // with it.
    virtual Strings Out() { return link->Answers(describe); }

    // One command with a slot number; what came out for it.
    Strings Command(int slot, std::function<void(LGCP::Command::Ref)> const& build)
    {
        server.OnMessage(ctrltest::command(++seq, slot, build));
        return Out();
    }

    Strings Connect(int slot, unsigned peer)
    {
        return Command(slot, [=](LGCP::Command::Ref c) { c.select_connect(peer); });
    }

    Strings Destroy(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) { c.select_destroy(); });
    }

    Strings Activate(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) { c.select_activate(); });
    }

    Strings Deactivate(int slot)
    {
        return Command(slot, [](LGCP::Command::Ref c) { c.select_deactivate(); });
    }

    // The answer's start for the last command: "seq 4, slot 10".
    std::string Answer(int slot) const { return "seq " + std::to_string(seq) + ", slot " + std::to_string(slot); }

    static std::string Signal(int slot, std::string const& what)
    {
        return "no seq, slot " + std::to_string(slot) + ", signal " + what;
    }

    static Slot* At(unsigned n) { return Slots::instance()->Find(n); }

    static inline CtrlSrv::Server server;
    static inline NotingHal* hal = nullptr;
    ctrltest::PairLink* link = nullptr;
    int seq = 0;
};

// A test of slots on devices of the simulated board: the board's injected faults are cleared
// at both ends, the error and log streams are captured (`err`, `log`) from the start of the
// test until after its slots are gone, and the loop runs on virtual time.
class DeviceSlotsTest : public BusSlotsTest {
protected:
    void SetUp() override
    {
        BusSlotsTest::SetUp();
        Board::Sim::Core::instance().faults().clear();
        err = std::make_unique<Capture>(std::cerr);
        log = std::make_unique<Capture>(std::clog);
    }

    void TearDown() override
    {
        Board::Sim::Core::instance().faults().clear();
        BusSlotsTest::TearDown();
        err.reset();
        log.reset();
    }

    // Runs the loop for ms of virtual time (descriptor events are served on its passes).
    void runFor(unsigned ms)
    {
        runLoopFor(ms);
    }

    // What came out as whole messages.
    std::vector<LGCP::Message> Messages()
    {
        std::vector<LGCP::Message> out;
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            EXPECT_TRUE(ctrltest::decode(body, m));
            out.push_back(m);
        }
        return out;
    }

    // The signals that came out, in value notation.
    Strings SignalTexts()
    {
        Strings out;
        for (LGCP::Message const& m : Messages())
            if (m.get_pdu().signal_isSelected())
                out.push_back(testsupport::oneLine(ASN1::asValueNotation(m.get_pdu().get_signal().kind())));
        return out;
    }

    // The next `times` calls of `kind` on `path` fail with `error`; a request only when its
    // word is `word` (0: any word).
    static void FailOn(std::string const& path, Board::Sim::Fault::Kind kind, Board::RequestWord word, int error,
                       int times = 1)
    {
        Board::Sim::Fault f;
        f.kind = kind;
        f.path = path;
        f.anyWord = word == 0;
        f.word = word;
        f.error = error;
        f.remaining = times;
        Board::Sim::Core::instance().faults().add(f);
    }

    std::unique_ptr<Capture> err;
    std::unique_ptr<Capture> log;
};

} // namespace bustest

#endif
