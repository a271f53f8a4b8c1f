#ifndef TESTS_HARDWARE_LINE_SUPPORT_H
#define TESTS_HARDWARE_LINE_SUPPORT_H
// Helpers of the line and bus service tests: a board just switched on with the loop on virtual
// time, a controller server of the test's own whose controller is the test (a socket pair),
// every log line stamped with the virtual time, and the signals and answers read back summed
// up ("bri 3 normal slips 1").

#include "tests/board/sim_support.h"
#include "tests/infra/control_support.h"
#include "tests/server/ctrl_support.h"

#include "board/hal.h"
#include "board/sim/hal.h"
#include "messages/ACP.h"
#include "server/ctrl_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace linetest {

using controltest::Lines;

// "bri 3 normal slips 1" for a trunk status, the summary of anything else.
// Lines of one list after those of another.
inline Lines operator+(Lines a, Lines const& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string describe(LGCP::Message const& m)
{
    LGCP::PDU::ConstRef pdu = m.get_pdu();
    if (!pdu.signal_isSelected() || !pdu.get_signal().trunkStatus_isSelected())
        return testsupport::summary(m);
    auto const s = pdu.get_signal().get_trunkStatus();
    std::string text = s.get_type().is_bri() ? "bri " : "e1 ";
    text += std::to_string(s.get_trunk().getValue()) + " ";
    text += ACP::TrunkState::theInfo.names[s.get_state().kind().asInt()];
    text += " slips " + std::to_string(s.get_slips().getValue());
    if (s.get_lossBF().getValue() || s.get_lossCarrier().getValue() || s.get_lossAIS().getValue() ||
        s.get_lossRAI().getValue() || bool(s.get_clockMaster()) || !s.get_name().empty())
        text += " (and more)";
    return text;
}

class LineTest : public simtest::SimTest {
protected:
    void TearDown() override
    {
        server.reset();
        simtest::SimTest::TearDown();
    }

    Board::Sim::Hal& hal()
    {
        return dynamic_cast<Board::Sim::Hal&>(*board().device(Board::Hal::path)->model);
    }

    // A controller server with the services bound in this order, and its link, not connected.
    void Serve(std::vector<CtrlSrv::Service*> const& services)
    {
        server = std::make_unique<CtrlSrv::Server>();
        for (CtrlSrv::Service* s : services)
            server->Bind(s);
        auto fresh = std::make_unique<ctrltest::PairLink>();
        link = fresh.get();
        server->Activate(std::move(fresh));
    }

    // What the controller has received so far, each message as `say` describes it.
    Lines Received(std::string (*say)(LGCP::Message const&) = describe)
    {
        Lines out;
        for (std::string const& body : link->Frames()) {
            LGCP::Message m;
            out.push_back(ctrltest::decode(body, m) ? say(m) : "undecodable " + ctrltest::hex(body));
        }
        return out;
    }

    // A command from the controller, handled in the loop; the answer is read with Received.
    void Send(LGCP::Message const& m)
    {
        std::string const frame = ctrltest::tpkt(ctrltest::encode(m));
        ASSERT_EQ(static_cast<ssize_t>(frame.size()), ::write(link->peer.lowlevel_fd(), frame.data(), frame.size()));
        runFor(1);
    }

    // The log lines so far, without their time stamps; they are taken out.
    Lines Log()
    {
        Lines out;
        for (std::string const& line : timeline.take())
            out.push_back(line.substr(line.find(' ') + 1));
        return out;
    }

    controltest::Timeline timeline;
    std::unique_ptr<CtrlSrv::Server> server;
    ctrltest::PairLink* link = nullptr;
};

} // namespace linetest

#endif
