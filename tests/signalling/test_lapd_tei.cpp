// TEI management on the user side of a BRI port: identity request, assignment, denial, check
// and removal, T202 with its repeats, layer-3 UI frames and the address filter. Management
// frames are written from Q.921: SAPI 63 and TEI 127 (FC FF from the user, FE FF from the
// network), UI 03, entity 0F, Ri low octet first, the message type, Ai << 1 | 1.

#include "tests/signalling/lapd_support.h"

#include <algorithm>

using namespace lapdtest;
using ISDN::LAPD;
using ISDN::Side;
using Frames = std::vector<std::string>;

namespace {

class TeiTest : public LinkTest {
protected:
    FixedRiLAPD& makeBri() { return make(Side::user, true); }
    // A BRI user link without a TEI (removed by the network's management entity).
    void unassigned()
    {
        makeBri();
        link->mdl_remove();
        ASSERT_EQ(0u, state());
    }
};

TEST_F(TeiTest, IdentityRequestOctetsForRi1234)
{
    unassigned();
    link->activate();
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    EXPECT_EQ(2u, state());
    EXPECT_EQ(0x1234, link->Ri());
    EXPECT_TRUE(link->full_state().T202_running);
}

TEST_F(TeiTest, BriLinkNeverToldOtherwiseEstablishesOnTei0WithoutARequest)
{
    makeBri();
    link->activate();
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(4u, state());
}

TEST_F(TeiTest, DlEstablishWithoutTeiAsksForOneAndTheAssignmentLeadsOnToSabme)
{
    LogCapture log;
    unassigned();
    link->set_log(2);
    link->activate();
    channel.take();
    rx("FE FF 03 0F 34 12 02 85"); // identity assigned, Ai = 66
    EXPECT_EQ(66u, link->full_state().tei);
    EXPECT_EQ(Frames{"00 85 7F"}, channel.take()); // SABME on TEI 66
    EXPECT_EQ(4u, state());
    EXPECT_EQ(1, log.count("LAPD[3] (Establish awaiting TEI): MDL-ASSIGN (tei=66)"));
    rx("00 85 73");
    EXPECT_EQ(6u, state());
    EXPECT_EQ(1, stack->activations);
    send("AA");
    EXPECT_EQ(Frames{"00 85 00 00 AA"}, channel.take());
}

TEST_F(TeiTest, AssignedWithAnotherRiChangesNothing)
{
    unassigned();
    link->activate();
    channel.take();
    rx("FE FF 03 0F 35 12 02 85");
    EXPECT_EQ(2u, state());
    EXPECT_EQ(0u, link->full_state().tei);
    EXPECT_TRUE(channel.take().empty());
}

TEST_F(TeiTest, AssignmentWhileOnlyAwaitingTeiGoesToTeiAssigned)
{
    unassigned();
    send("AA"); // DL-DATA without a TEI
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    EXPECT_EQ(1u, state());
    rx("FE FF 03 0F 34 12 02 85");
    EXPECT_EQ(3u, state());
    EXPECT_TRUE(channel.take().empty());
    // The message waited; the establishment sends it.
    link->activate();
    rx("00 85 73");
    EXPECT_EQ((Frames{"00 85 7F", "00 85 00 00 AA"}), channel.take());
}

TEST_F(TeiTest, DlDataWithoutTeiRepeatsItsRequestUnderT202)
{
    unassigned();
    send("AA");
    advance(8000);
    EXPECT_EQ((Frames{"FC FF 03 0F 34 12 01 FF", "FC FF 03 0F 45 23 01 FF", "FC FF 03 0F 56 34 01 FF",
                      "FC FF 03 0F 67 45 01 FF", "FC FF 03 0F 78 56 01 FF"}),
              channel.octets());
    EXPECT_EQ((std::vector<std::uint64_t>{0, 2000, 4000, 6000, 8000}), channel.times());
}

TEST_F(TeiTest, FiveUnansweredRequestsTwoSecondsApartThenGiveUp)
{
    unassigned();
    link->activate();
    advance(9999);
    EXPECT_EQ(2u, state());
    EXPECT_EQ((std::vector<std::uint64_t>{0, 2000, 4000, 6000, 8000}), channel.times());
    advance(1);
    EXPECT_EQ(0u, state());
    EXPECT_EQ(Frames{"link error (T202 expired N202 times)"}, stack->releases);
    EXPECT_FALSE(stack->releaseSuccess.at(0));
    EXPECT_EQ(5u, link->statistics().T202);
    EXPECT_EQ(5u, channel.sent.size());
    advance(10000);
    EXPECT_EQ(5u, channel.sent.size());
    // A later request starts again.
    link->activate();
    EXPECT_EQ(6u, channel.sent.size());
    EXPECT_EQ(2u, state());
}

TEST_F(TeiTest, DeniedInAssignAwaitingIsReportedAndT202KeepsAsking)
{
    LogCapture log;
    unassigned();
    send("AA");
    rx("FE FF 03 0F 34 12 03 85");
    EXPECT_EQ(1, log.count("LAPD[3] (Assign awaiting TEI): ASP returned: TEI 66 denied"));
    rx("FE FF 03 0F 34 12 03 FF");
    EXPECT_EQ(1, log.count("LAPD[3] (Assign awaiting TEI): ASP returned: All TEI's used"));
    EXPECT_EQ((Frames{"Tei Assign - Tei denied", "Tei Assign - Tei denied"}), stack->statuses);
    EXPECT_EQ(1u, state());
    channel.take();
    advance(2000);
    EXPECT_EQ(Frames{"FC FF 03 0F 45 23 01 FF"}, channel.take());
}

TEST_F(TeiTest, DeniedInEstablishAwaitingIsIgnored)
{
    unassigned();
    link->activate();
    rx("FE FF 03 0F 34 12 03 85");
    EXPECT_TRUE(stack->statuses.empty());
    EXPECT_EQ(2u, state());
}

TEST_F(TeiTest, CheckRequestForGroupOrOwnTeiIsAnswered)
{
    unassigned();
    link->activate();
    rx("FE FF 03 0F 34 12 02 85");
    rx("00 85 73");
    channel.take();
    rx("FE FF 03 0F 00 00 04 FF"); // check, Ai = 127
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 05 85"}, channel.take());
    rx("FE FF 03 0F 00 00 04 85"); // check, Ai = 66
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 05 85"}, channel.take());
    rx("FE FF 03 0F 00 00 04 87"); // another terminal's TEI
    EXPECT_TRUE(channel.take().empty());
}

TEST_F(TeiTest, CheckRequestWithoutTeiIsNotAnswered)
{
    unassigned();
    send("AA");
    channel.take();
    rx("FE FF 03 0F 00 00 04 FF");
    EXPECT_TRUE(channel.take().empty());
}

TEST_F(TeiTest, RemoveForGroupTeiInMultipleFrameReleasesAndAsksAgain)
{
    LogCapture log;
    makeBri();
    link->activate();
    rx("00 01 73");
    for (unsigned n = 0; n < 9; ++n)
        send("AA");
    EXPECT_EQ(7u, link->ack_queue_count());
    EXPECT_EQ(2u, link->out_queue_count());
    channel.take();

    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_EQ(1, log.count("MDL-REMOVE"));
    EXPECT_EQ(0u, link->ack_queue_count());
    EXPECT_EQ(0u, link->out_queue_count());
    EXPECT_EQ(Frames{"error (MDL-REMOVE received)"}, stack->releases);
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    EXPECT_EQ(1u, state());
    EXPECT_EQ(0u, link->full_state().tei); // kept until a new assignment
}

// Networks send identity remove for every TEI several times as they start. A terminal still
// waiting for its TEI holds none to remove: its request stands (one Ri, one TEI taken), and the
// network's answer to it is taken.
TEST_F(TeiTest, RemoveWhileAwaitingATeiKeepsTheRunningRequest)
{
    unassigned();
    send("AA"); // DL-DATA: a request in "Assign awaiting TEI"
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    rx("FE FF 03 0F 00 00 06 FF"); // identity remove, Ai = 127
    rx("FE FF 03 0F 00 00 06 FF");
    rx("FE FF 03 0F 00 00 06 01"); // identity remove, Ai = 0: the value the link used before
    EXPECT_TRUE(channel.take().empty());
    EXPECT_EQ(1u, state());
    EXPECT_EQ(0x1234, link->Ri());

    link->activate(); // "Establish awaiting TEI": the same request goes on
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_TRUE(channel.take().empty());
    EXPECT_EQ(2u, state());
    EXPECT_TRUE(stack->releases.empty());

    rx("FE FF 03 0F 34 12 02 85"); // identity assigned for Ri 0x1234: TEI 66
    EXPECT_EQ(Frames{"00 85 7F"}, channel.take());
    rx("00 85 73");
    EXPECT_EQ(Frames{"00 85 00 00 AA"}, channel.take());
    EXPECT_EQ(1u, link->next);
}

// A point-to-multipoint network removes TEI 0 at once, while the establishment the owner asked
// for on it is under way; that establishment goes on with the TEI the network then assigns.
TEST_F(TeiTest, EstablishmentUnderWayWhenTei0IsRemovedGoesOnWithTheNewTei)
{
    makeBri();
    link->activate();
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take()); // SABME on TEI 0
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    EXPECT_EQ(2u, state());
    EXPECT_EQ(Frames{"error (MDL-REMOVE received)"}, stack->releases);
    EXPECT_FALSE(link->full_state().T200_running);

    rx("FE FF 03 0F 34 12 02 85"); // TEI 66
    EXPECT_EQ(Frames{"00 85 7F"}, channel.take());
    EXPECT_EQ(4u, state());
    rx("00 85 73");
    EXPECT_EQ(6u, state());
    EXPECT_EQ(1, stack->activations);
}

// Only a pending DL-ESTABLISH waits for the new TEI: a link that had not been asked to come up
// stays in "TEI assigned" with it.
TEST_F(TeiTest, RemovalWithoutAPendingEstablishmentOnlyTakesANewTei)
{
    makeBri();
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    EXPECT_EQ(1u, state());
    rx("FE FF 03 0F 34 12 02 85");
    EXPECT_TRUE(channel.take().empty());
    EXPECT_EQ(3u, state());
}

TEST_F(TeiTest, RemoveForAnotherTeiIsIgnored)
{
    makeBri();
    rx("FE FF 03 0F 00 00 06 85");
    EXPECT_EQ(3u, state());
    EXPECT_TRUE(channel.sent.empty());
}

TEST_F(TeiTest, ShortOrForeignManagementMessagesAreIgnored)
{
    unassigned();
    link->activate();
    channel.take();
    rx("FE FF 03 0F 34 12 02");    // 4 octets of message
    rx("FE FF 03 0F 34 12 07 85"); // unknown type
    rx("FE FF 03");                // empty information field
    EXPECT_EQ(2u, state());
    EXPECT_TRUE(channel.take().empty());
}

TEST_F(TeiTest, Layer3UiFrameStartsTheEstablishmentBeforeItGoesUp)
{
    makeBri();
    rx("02 FF 03 08 01 01 05"); // a broadcast SETUP on TEI 127
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(Frames{"08 01 01 05"}, stack->received);
    EXPECT_EQ(4u, state());
    // Again while awaiting establishment: a new SABME.
    rx("02 FF 03 08 01 02 05");
    EXPECT_EQ(Frames{"00 01 7F"}, channel.take());
    EXPECT_EQ(2u, stack->received.size());
}

TEST_F(TeiTest, UserSideDropsFramesForOtherTerminals)
{
    makeBri();
    link->activate();
    rx("00 11 73"); // UA for TEI 8
    EXPECT_EQ(4u, state());
    rx("00 01 73");
    EXPECT_EQ(6u, state());
}

TEST_F(TeiTest, LinkNotInBriModeIgnoresUiFrames)
{
    make();
    rx("02 FF 03 08 01 01 05");
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_TRUE(channel.sent.empty());
    EXPECT_TRUE(stack->received.empty());
    EXPECT_EQ(3u, state());
}

TEST_F(TeiTest, NetworkSideInBriModeAnswersChecksWithItsOwnAddressOctet)
{
    make(Side::network, true);
    rx("FC FF 03 0F 00 00 04 FF");
    EXPECT_EQ(Frames{"FE FF 03 0F 00 00 05 01"}, channel.take());
    link->mdl_remove();
    link->activate(); // the network side asks for no TEI
    EXPECT_TRUE(channel.take().empty());
}

// ------------------------------------------------------------------ MDL-ASSIGN indication

class HookedLAPD : public FixedRiLAPD {
public:
    using FixedRiLAPD::FixedRiLAPD;
    int indications = 0;
    void on_mdl_assign() override { ++indications; }
};

// A DL-ESTABLISH without a TEI gives the MDL-ASSIGN indication, and so does every TEI request
// it starts; a repeat under T202 gives none.
TEST_F(TeiTest, MdlAssignIndicationOnDlEstablishAndOnTheTeiRequest)
{
    stack = new Owner;
    HookedLAPD* hooked = new HookedLAPD(Side::user, 0);
    link = hooked;
    link->hdlc(&channel);
    link->change_to_bri();
    stack->add_protocol_tail(link);
    link->mdl_remove();
    ASSERT_EQ(0u, state());

    link->activate();
    EXPECT_EQ(2, hooked->indications);
    EXPECT_EQ(Frames{"FC FF 03 0F 34 12 01 FF"}, channel.take());
    advance(2000);
    EXPECT_EQ(Frames{"FC FF 03 0F 45 23 01 FF"}, channel.take());
    EXPECT_EQ(2, hooked->indications);

    // A removal while the request runs changes nothing; a removal of the TEI it brought starts
    // a new request, with a new indication.
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_EQ(2, hooked->indications);
    rx("FE FF 03 0F 45 23 02 85");
    rx("FE FF 03 0F 00 00 06 FF");
    EXPECT_EQ(3, hooked->indications);
}

// ------------------------------------------------------------------ timer warnings

// The one timer stands for T200, T202 and T203: starting one while another runs is reported as
// a status (never a log line), and the start goes ahead.
TEST_F(TeiTest, AssignmentWhileEstablishingWarnsThatT200StartsOverT202)
{
    LogCapture log;
    unassigned();
    link->set_log(4);
    send("AA"); // asks for a TEI
    link->activate();
    channel.take();
    rx("FE FF 03 0F 34 12 02 85");
    EXPECT_EQ(Frames{"trying to start T200 while T202 running"}, stack->statuses);
    EXPECT_EQ(Frames{"00 85 7F"}, channel.take());
    EXPECT_TRUE(link->full_state().T200_running);
    EXPECT_FALSE(link->full_state().T202_running);
    EXPECT_EQ(0, log.count("trying to"));
    rx("00 85 73");
    EXPECT_EQ(Frames{"00 85 00 00 AA"}, channel.take());
}

TEST_F(TeiTest, PeerEstablishmentRightAfterAssignmentWarnsThatT203StartsOverT200)
{
    unassigned();
    send("AA");
    channel.take();
    rx("FE FF 03 0F 34 12 02 85"); // assigned while only awaiting a TEI: T200 runs in state 3
    EXPECT_EQ(3u, state());
    EXPECT_TRUE(link->full_state().T200_running);
    EXPECT_TRUE(stack->statuses.empty());
    rx("02 85 7F"); // SABME from the network
    EXPECT_EQ(Frames{"trying to start T203 while T200 running"}, stack->statuses);
    EXPECT_EQ((Frames{"02 85 73", "00 85 00 00 AA"}), channel.take());
    EXPECT_EQ(6u, state());
}

// ------------------------------------------------------------------ log lines by level

struct TeiLogLine {
    char const* text;
    unsigned minLevel;
};

TeiLogLine const kTeiLines[] = {
    {"LAPD[3] (TEI assigned): MDL-REMOVE", 0},
    {"LAPD[3] (Assign awaiting TEI): on_UI()", 4},
    {"LAPD[3] (Assign awaiting TEI): on_UI() type=3 Ai=66", 4},
    {"LAPD[3] (Assign awaiting TEI): ASP returned: TEI 66 denied", 0},
    {"LAPD[3] (Assign awaiting TEI): ASP returned: All TEI's used", 0},
    {"LAPD[3] (Assign awaiting TEI): on_UI() type=2 Ai=66", 4},
    {"LAPD[3] (Assign awaiting TEI): MDL-ASSIGN (tei=66)", 2},
};

class TeiLogLevels : public TeiTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(TeiLogLevels, EachLineFromItsLevelOn)
{
    unsigned const level = GetParam();
    LogCapture log;
    makeBri();
    link->set_log(level);
    link->mdl_remove();
    send("AA");
    rx("FE FF 03 0F 34 12 03 85"); // denied: TEI 66
    rx("FE FF 03 0F 34 12 03 FF"); // denied: all
    rx("FE FF 03 0F 34 12 02 85"); // assigned: TEI 66
    ASSERT_EQ(3u, state());
    EXPECT_EQ((Frames{"Tei Assign - Tei denied", "Tei Assign - Tei denied"}), stack->statuses);
    std::istringstream in(log.str());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    for (TeiLogLine const& row : kTeiLines) {
        bool const present = std::find(lines.begin(), lines.end(), row.text) != lines.end();
        EXPECT_EQ(level >= row.minLevel, present) << "level " << level << ": " << row.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, TeiLogLevels, ::testing::Range(0u, 5u));

// ------------------------------------------------------------------ MDL-REMOVE in each state

struct RemoveCase {
    unsigned from;
    bool released;    // reported through on_deactivate
    unsigned outLeft; // messages left in the out queue
};

class TeiRemoveTable : public TeiTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(TeiRemoveTable, EndsInTeiUnassignedAsTheStateAllows)
{
    RemoveCase const& c = GetParam();
    makeBri();
    if (c.from <= 2) {
        link->mdl_remove();
        if (c.from >= 1)
            send("AA");
        if (c.from == 2)
            link->activate();
    } else {
        send("AA");
        if (c.from >= 4)
            link->activate();
        if (c.from >= 5)
            rx("00 01 73");
        if (c.from == 7)
            advance(1000); // AA unacknowledged: timer recovery
        if (c.from == 5) {
            link->deactivate();
            send("BB"); // waits while the release runs
        }
    }
    ASSERT_EQ(c.from, state());
    stack->releases.clear();
    channel.take();
    bool const t202 = link->full_state().T202_running;

    link->mdl_remove();
    EXPECT_EQ(c.released ? Frames{"error (MDL-REMOVE received)"} : Frames{}, stack->releases);
    EXPECT_EQ(c.from <= 2 ? c.from : 0u, state());
    EXPECT_EQ(c.outLeft, link->out_queue_count());
    EXPECT_EQ(0u, link->ack_queue_count());
    EXPECT_TRUE(channel.take().empty());
    EXPECT_FALSE(link->full_state().T200_running);
    EXPECT_FALSE(link->full_state().T203_running);
    EXPECT_EQ(t202, link->full_state().T202_running);
    EXPECT_EQ(0u, link->full_state().tei);
}

INSTANTIATE_TEST_SUITE_P(States, TeiRemoveTable,
                         ::testing::Values(RemoveCase{0, false, 0}, RemoveCase{1, false, 1}, RemoveCase{2, false, 1},
                                           RemoveCase{3, false, 0}, RemoveCase{4, true, 0}, RemoveCase{5, true, 1},
                                           RemoveCase{6, true, 0}, RemoveCase{7, true, 0}),
                         [](::testing::TestParamInfo<RemoveCase> const& i) {
                             return "State" + std::to_string(i.param.from);
                         });

// Giving up after N202 repeats sets the state without the state-change line.
TEST_F(TeiTest, GivingUpOnTheTeiWritesNoStateChangeLine)
{
    LogCapture log;
    unassigned();
    link->set_log(4);
    link->activate();
    advance(10000);
    ASSERT_EQ(0u, state());
    EXPECT_EQ(0, log.count("-> \"TEI unassigned\""));
    EXPECT_EQ(1, log.count("change state \"TEI unassigned\" -> \"Establish awaiting TEI\""));
}

} // namespace
