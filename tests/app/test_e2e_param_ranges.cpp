// The unconstrained INTEGERs of the controller's commands, creates and displays that the server
// computes with, or takes as an index, a size, a channel or a port, sent to the server program at
// their extremes: INT_MIN, -1, 0 and INT_MAX. Each is answered as its command answers any other
// bad parameter (a create no factory takes: insufficientResources; a display or a slot-less
// command: success, whatever it carries), and the server lives on to answer the next.

#include "tests/app/slot_e2e.h"
#include "tests/support/mixer_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace slote2e;
using testsupport::mixer::mixerIn;
using testsupport::mixer::mixerOut;
using testsupport::mixer::Summator;

struct Field {
    char const* name;
    std::function<Build(int)> command;
    bool slotted;                        // a create: sent to a slot of its own, destroyed when made
    std::function<bool(int)> accepted;   // the values the server takes
};

bool from(int v, int min, int max)
{
    return v >= min && v <= max;
}

auto const always = [](int) { return true; };

Build ss7Trunk(int v)
{
    return testsupport::createSs7(v, false);
}

Build isdnTrunk(int v)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::IsdnParams::Ref p = c.select_create().select_pstn().select_isdn();
        p.set_type(LGCP::IsdnType::pri);
        p.set_trunk(v);
        p.set_log(0);
        p.set_side().select_user();
    };
}

Build hdlc(int trunk, int address)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::HdlcParams::Ref p = c.select_create().select_hdlcParams();
        p.set_trunk(trunk);
        p.set_log(0);
        p.set_address(address);
    };
}

Build rtpPfactor(int v)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::CreateRtpParams::Ref p = c.select_create().select_rtp();
        TERM::RtpParams::Ref codec = p.set_codecRTP();
        codec.set_payload(TERM::Payload::ptG711_Alaw);
        codec.set_dhost().set_iaddr("127.0.0.1");
        codec.ref_dhost().set_port(40000);
        codec.set_pfactor(v);
        p.set_txPayload(TERM::Payload::ptG711_Alaw);
        p.set_rxPayload(TERM::Payload::ptG711_Alaw);
    };
}

Build display(std::function<void(LGCP::DisplayParams::Ref)> const& fill)
{
    return [=](LGCP::Command::Ref c) { fill(c.select_display()); };
}

Build boardPosition(int v)
{
    return display([=](LGCP::DisplayParams::Ref d) {
        LGCP::BoardStatusParams::Ref b = d.select_board().select_boardStatus();
        b.set_position(v);
        b.set_version(std::vector<char>{'v', '1'});
        b.set_status(LGCP::ExtBoardStatus::ready);
        b.set_type(LGCP::ExtBoardType::fxs);
    });
}

Build emPhoneId(int v)
{
    return display([=](LGCP::DisplayParams::Ref d) {
        LGCP::EmPhoneStatusParams::Ref p = d.select_emPhone().select_phoneStatus();
        p.set_id(v);
        p.set_panelSV(std::vector<char>{'p'});
        p.set_ctrlSV(std::vector<char>{'c'});
        p.set_fpgaSV(std::vector<char>{'f'});
        p.set_status(LGCP::EmPhoneStatus::ready);
        p.set_powerStatus(LGCP::POWERStatus::main);
        p.set_mode(LGCP::EmPhoneMode::active);
        p.set_hookStatus(LGCP::EmPhoneConnectionStatus::connected);
        p.set_baseStatus(LGCP::EmPhoneConnectionStatus::connected);
    });
}

Build counterOwner(int v)
{
    return display([=](LGCP::DisplayParams::Ref d) {
        LGCP::TermCounter::Ref t = d.select_termCounter();
        t.set_owner(LGCP::TermCounterOwner::extBoard);
        t.set_ownerId(v);
        t.set_cnt(v);
    });
}

Build cas(int path, int timeslot, int bits)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::CasCommand::Ref k = c.select_ioctl().select_cas();
        k.set_channel().set_path(path);
        k.ref_channel().set_timeslot(timeslot);
        k.set_cmd().select_open(bits);
    };
}

Build trunkCfg(int v)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::TrunkCfg::Ref t = c.select_trunkCfg();
        t.set_trunk(v);
        t.set_mode(LGCP::TrunkMode::slave);
    };
}

Build bpcSeed(int v)
{
    return [=](LGCP::Command::Ref c) {
        LGCP::BpcTestParams::Ref t = c.select_testBpc();
        t.set_bus(0);
        t.set_seed(v);
        t.set_mode().select_read();
        t.set_timeslot_start(0);
        t.set_timeslot_length(0);
    };
}

std::vector<Field> const fields = {
    // Creates: the trunk a link counts from one, the HDLC frame's address, the shared-bus offsets,
    // the RTP session record's packet factor, the mixer's unit and channels.
    {"pstn ss7 trunk", ss7Trunk, true, [](int v) { return from(v, 0, 256); }},
    {"pstn isdn trunk", isdnTrunk, true, [](int v) { return from(v, 0, 256); }},
    {"hdlc trunk", [](int v) { return hdlc(v, 0x0102); }, true, [](int v) { return from(v, 0, 256); }},
    {"hdlc address", [](int v) { return hdlc(1, v); }, true, [](int v) { return from(v, 0, 0xFFFF); }},
    {"ext transmitter", [](int v) { return createExt(v, 0); }, true, [](int v) { return from(v, 0, 2047); }},
    {"ext receiver", [](int v) { return createExt(0, v); }, true, [](int v) { return from(v, 0, 2047); }},
    // No echo bus is ever usable: every echo create is refused, the channel's extremes with it.
    {"echo channel", [](int v) { return createEcho(0, v); }, true, [](int) { return false; }},
    {"rtp pfactor", rtpPfactor, true, [](int v) { return from(v, 0, 0xFFFF); }},
    {"mixer unit", [](int v) { return Build(mixerIn(v, 3)); }, true, [](int v) { return v == 0; }},
    {"mixer channel", [](int v) { return Build(mixerIn(0, v)); }, true, [](int v) { return from(v, 0, 31); }},
    {"mixer summator", [](int v) { return Build(mixerIn(0, 3, Summator{v})); }, true, always},
    {"mixer input channel", [](int v) { return Build(mixerOut(0, 5, {{v, 100}})); }, true,
     [](int v) { return from(v, 0, 31); }},
    {"mixer input gain", [](int v) { return Build(mixerOut(0, 5, {{3, v}})); }, true, always},
    // Displays, board configuration and slot-less ioctls: answered success whatever they carry.
    {"display board position", boardPosition, false, always},
    {"display em-phone id", emPhoneId, false, always},
    {"display counter owner id", counterOwner, false, always},
    {"trunkCfg trunk", trunkCfg, false, always},
    {"cas path", [](int v) { return cas(v, 5, 1); }, false, always},
    {"cas timeslot", [](int v) { return cas(1, v, 1); }, false, always},
    {"cas bits", [](int v) { return cas(1, 5, v); }, false, always},
    {"testBpc seed", bpcSeed, false, always},
};

void PrintTo(Field const& f, std::ostream* os)
{
    *os << f.name;
}

// Each field on a server of its own: one that falls over shows which field felled it.
class ParamRangesE2E : public SlotE2E, public ::testing::WithParamInterface<Field> {};

TEST_P(ParamRangesE2E, AtItsExtremesIsAnsweredAndTheServerLivesOn)
{
    Field const& field = GetParam();
    // The mixer's units are known from the first resource report on.
    ASSERT_NE(std::string::npos, controller.Command(query).find("no slot, success"));
    int slot = 1;
    for (int v : {INT_MIN, -1, 0, INT_MAX}) {
        SCOPED_TRACE(std::string(field.name) + " " + std::to_string(v));
        std::string const answer = controller.Command(field.command(v), field.slotted ? slot : -1);
        std::string const where = field.slotted ? "slot " + std::to_string(slot) : "no slot";
        bool const taken = field.accepted(v) || !field.slotted;
        EXPECT_NE(std::string::npos, answer.find(where + (taken ? ", success" : ", error insufficientResources")))
            << answer;
        if (field.slotted && answer.find(", success") != std::string::npos) {
            EXPECT_NE(std::string::npos, On(slot, destroy).find(Success(slot)));
        }
        ASSERT_NE(std::string::npos, controller.Command(ping).find("no slot, success")) << "the server is gone";
        ++slot;
    }
}

INSTANTIATE_TEST_SUITE_P(, ParamRangesE2E, ::testing::ValuesIn(fields));

} // namespace
