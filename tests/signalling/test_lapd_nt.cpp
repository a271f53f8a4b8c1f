// The BRI network side: frames sorted by TEI, TEI assignment and denial, the periodic check
// with removal of silent and duplicate TEIs, adoption of unknown TEIs, the SETUP broadcast,
// routing by call reference, malformed frames, activation and the log lines. Frames are
// compared with octets written from Q.921 (SAPI 63 / TEI 127 management frames, C/R = 1 on the
// network's commands, 0 on its responses).

#include "tests/signalling/lapd_nt_support.h"

using namespace lapdnttest;
using Frames = std::vector<std::string>;

// ------------------------------------------------------------------ the frames in Q.921 octets

TEST_F(NtTest, EveryFrameKindTheNetworkSendsInQ921Octets)
{
    rx("FC FF 03 0F 12 34 01 FF"); // identity request, Ai = 127
    EXPECT_EQ((Frames{"FE FF 03 0F 12 34 02 81", // identity assigned, Ai = 64
                      "02 81 7F"}),              // SABME command, P = 1
              sent());
    rx("00 81 7F"); // SABME command from the terminal, P = 1
    EXPECT_EQ((Frames{"00 81 73"}), sent()); // UA response, F = 1
    rx("00 81 00 00 08 01 85 01"); // I, N(S) = 0, N(R) = 0, P = 0: ALERTING of call 5
    EXPECT_EQ((Frames{"08 01 85 01"}), stack->received);
    EXPECT_EQ((Frames{"00 81 01 02"}), sent()); // RR response, N(R) = 1, F = 0
    rx("00 81 01 01"); // RR command, P = 1
    EXPECT_EQ((Frames{"00 81 01 03"}), sent()); // RR response, N(R) = 1, F = 1
    rx("00 81 04 01 08 01 85 01"); // I, N(S) = 2, P = 1: out of sequence
    EXPECT_EQ((Frames{"00 81 09 03"}), sent()); // REJ response, N(R) = 1, F = 1
    down("08 01 05 0F"); // CONNECT ACKNOWLEDGE of call 5
    EXPECT_EQ((Frames{"02 81 00 03 08 01 05 0F"}), sent()); // I command, N(S) = 0, N(R) = 1, P = 1
    down("08 01 06 05 A1"); // SETUP of call 6
    EXPECT_EQ((Frames{"02 FF 03 08 01 06 05 A1"}), sent()); // UI command to TEI 127
    rx("02 81 01 02"); // RR response, N(R) = 1
    advance(10000);
    EXPECT_EQ((Frames{"02 81 01 03"}), sent()); // RR command, N(R) = 1, P = 1
    rx("02 81 01 03"); // RR response, F = 1
    link->activate();
    EXPECT_EQ((Frames{"FE FF 03 0F 00 00 04 FF"}), sent()); // identity check request, Ai = 127
    advance(1000);
    EXPECT_EQ((Frames{"FE FF 03 0F 00 00 04 81"}), sent()); // identity check request, Ai = 64
    advance(1000);
    EXPECT_EQ((Frames{"FE FF 03 0F 00 00 06 81", "FE FF 03 0F 00 00 06 81"}), sent()); // identity remove
}

// ------------------------------------------------------------------ TEI assignment

TEST_F(NtTest, ConstructionSendsNothingAndRunsNoTimer)
{
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(link->check_running());
    for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i) {
        EXPECT_FALSE(link->terminal(i).is_assigned());
        EXPECT_EQ(ISDN::LAPD_NT_user::kNone, link->terminal(i).call_reference());
        EXPECT_EQ(ISDN::LAPD_NT_user::kNone, link->terminal(i).Ri());
    }
    advance(120000);
    EXPECT_TRUE(sent().empty());
}

TEST_F(NtTest, IdentityRequestGetsTei64WithItsRiOctetsAndASabme)
{
    rx("FC FF 03 0F 12 34 01 FF");
    EXPECT_EQ((Frames{"FE FF 03 0F 12 34 02 81", "02 81 7F"}), sent());
    ISDN::LAPD_NT_user const& u = entity(64);
    ASSERT_TRUE(u.is_assigned());
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,assigned]", prefix(u));
    EXPECT_EQ(0u, u.VR());
    EXPECT_EQ(0u, u.VS());
}

TEST_F(NtTest, SeveralTerminalsGetTeisAtOnceLowestFreeFirst)
{
    rx(idRequest("A1 01"));
    rx(idRequest("B2 02"));
    rx(idRequest("C3 03"));
    EXPECT_EQ((Frames{"FE FF 03 0F A1 01 02 81", "02 81 7F", "FE FF 03 0F B2 02 02 83", "02 83 7F",
                      "FE FF 03 0F C3 03 02 85", "02 85 7F"}),
              sent());
    // The terminal on TEI 65 releases its data link and keeps its TEI; 67 is the lowest free.
    rx("00 83 53"); // DISC, P = 1
    EXPECT_EQ((Frames{"00 83 73"}), sent());
    rx(idRequest("D4 04"));
    EXPECT_EQ((Frames{"FE FF 03 0F D4 04 02 87", "02 87 7F"}), sent());
    // Only the TEI's removal frees it: a terminal whose check goes unanswered.
    link->activate();
    rx(checkResponse("01 01", 64));
    rx(checkResponse("03 03", 66));
    rx(checkResponse("04 04", 67));
    advance(2000);
    rx(idRequest("E5 05"));
    EXPECT_EQ((Frames{checkRequest(), checkRequest(65), removeTei(65), removeTei(65), "FE FF 03 0F E5 05 02 83",
                      "02 83 7F"}),
              sent());
    for (unsigned tei : {64u, 65u, 66u, 67u})
        EXPECT_TRUE(entity(tei).is_assigned()) << tei;
}

TEST_F(NtTest, NinthRequestIsDeniedWithAi127)
{
    for (unsigned i = 0; i < 8; ++i)
        attach(octet(i) + " 00", 64 + i);
    rx(idRequest("99 88"));
    EXPECT_EQ((Frames{"FE FF 03 0F 99 88 03 FF"}), sent());
}

struct RequestCase {
    unsigned ai;
    bool answered;
};

class NtRequestAi : public NtTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(NtRequestAi, FixedAiValuesAreNotAssigned)
{
    RequestCase const c = GetParam();
    rx(idRequest("55 66", c.ai));
    if (c.answered)
        EXPECT_EQ((Frames{teiMessage("55 66", 3, c.ai)}), sent());
    else
        EXPECT_TRUE(sent().empty());
    for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i)
        EXPECT_FALSE(link->terminal(i).is_assigned());
}

INSTANTIATE_TEST_SUITE_P(Ai, NtRequestAi,
                         ::testing::Values(RequestCase{0, false}, RequestCase{10, false}, RequestCase{63, false},
                                           RequestCase{64, true}, RequestCase{70, true}, RequestCase{126, true}));

TEST_F(NtTest, ManagementMessagesThatAreNotForTheNetworkAreIgnored)
{
    for (unsigned type : {2u, 3u, 4u, 6u, 9u})
        rx(teiMessage("01 02", type, 127));
    rx("FC FF 03 0E 01 02 01 FF"); // another management entity
    rx("FC FF 03 0F 01 02 01");    // too short
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(stack->received.empty());
}

// ------------------------------------------------------------------ the periodic check

TEST_F(NtTest, ActivationSendsACheckAtOnceAndEveryMinute)
{
    link->activate();
    EXPECT_EQ(1, stack->activations);
    EXPECT_EQ((Frames{checkRequest()}), sent());
    advance(59999);
    EXPECT_TRUE(sent().empty());
    advance(1);
    EXPECT_EQ((Frames{checkRequest()}), sent());
    advance(60000);
    EXPECT_EQ((Frames{checkRequest()}), sent());
}

TEST_F(NtTest, AnsweredCheckKeepsTheTeiAndStoresTheRi)
{
    attach("01 01", 64);
    link->activate();
    sent();
    EXPECT_TRUE(entity(64).is_check());
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,assigned,check]", prefix(entity(64)));
    rx(checkResponse("77 66", 64));
    EXPECT_FALSE(entity(64).is_check());
    EXPECT_EQ(0x6677, entity(64).Ri());
    advance(2000);
    EXPECT_TRUE(entity(64).is_assigned());
    // No new SABME: the answer only ends the check.
    EXPECT_TRUE(sent().empty());
}

TEST_F(NtTest, SilentTerminalIsRemovedAndItsLaterFramesAreNotAdopted)
{
    attach("01 01", 64);
    attach("02 02", 65);
    link->activate();
    EXPECT_EQ((Frames{checkRequest()}), sent());
    rx(checkResponse("11 11", 65));
    advance(999);
    EXPECT_TRUE(sent().empty());
    advance(1);
    // Asked once more, for its TEI only, a second (T201) later.
    EXPECT_EQ((Frames{checkRequest(64)}), sent());
    advance(999);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(entity(64).is_assigned());
    advance(1);
    // The silent terminal's value is taken back with two identity removes.
    EXPECT_EQ((Frames{removeTei(64), removeTei(64)}), sent());
    EXPECT_FALSE(entity(64).is_assigned());
    EXPECT_TRUE(entity(65).is_assigned());

    // It comes back still using the value: told again, not given the value by the back door.
    rx(sframe(false, 64, 0x01, 0, true));
    EXPECT_EQ((Frames{removeTei(64), removeTei(64)}), sent());
    EXPECT_FALSE(entity(64).is_assigned());
    rx(checkResponse("33 33", 64));
    EXPECT_EQ((Frames{removeTei(64), removeTei(64)}), sent());

    // Asking properly, it gets the value again, and then it is an ordinary terminal.
    rx(idRequest("44 44"));
    EXPECT_EQ((Frames{teiMessage("44 44", 2, 64), sabme(64)}), sent());
    rx(sframe(false, 64, 0x01, 0, true));
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 0, true)}), sent());
}

TEST_F(NtTest, DuplicateTeiInOneCheckIsRemovedSameRiIgnored)
{
    attach("01 01", 64);
    link->activate();
    sent();
    rx(checkResponse("AA 01", 64));
    EXPECT_FALSE(entity(64).is_check());
    rx(checkResponse("AA 01", 64)); // the same terminal again
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(entity(64).is_assigned());
    rx(checkResponse("BB 02", 64)); // a second terminal with the same value
    EXPECT_EQ((Frames{removeTei(64), removeTei(64)}), sent());
    EXPECT_FALSE(link->terminal(0).is_assigned());
}

TEST_F(NtTest, EveryAiOfACheckResponseIsRead)
{
    attach("01 01", 64);
    attach("02 02", 65);
    attach("03 03", 66);
    link->activate();
    sent();
    // One terminal answering for 64 and 66: the first Ai octet has EA = 0.
    rx("FC FF 03 0F 21 43 05 80 85");
    EXPECT_FALSE(entity(64).is_check());
    EXPECT_TRUE(entity(65).is_check());
    EXPECT_FALSE(entity(66).is_check());
    advance(2000);
    EXPECT_EQ((Frames{checkRequest(65), removeTei(65), removeTei(65)}), sent());
    EXPECT_TRUE(entity(64).is_assigned());
    EXPECT_TRUE(entity(66).is_assigned());
}

TEST_F(NtTest, CheckResponseForAnUnknownTeiTakesAFreeEntity)
{
    link->activate();
    sent();
    rx(checkResponse("12 00", 80));
    EXPECT_EQ((Frames{sabme(80)}), sent());
    EXPECT_TRUE(entity(80).is_assigned());
    EXPECT_EQ(0x0012, entity(80).Ri());
    // With every entity in use, an unknown value is removed.
    for (unsigned i = 0; i < 7; ++i)
        attach(octet(i) + " 10", 64 + i);
    rx(checkResponse("12 00", 90));
    EXPECT_EQ((Frames{removeTei(90), removeTei(90)}), sent());
}

// No terminal can hold TEI 127, so a check response for it is nobody's answer. Removing 127
// would make every terminal drop its TEI while the network still holds them all.
TEST_F(NtTest, CheckResponseWithAi127IsIgnored)
{
    attach("01 01", 64);
    attach("02 02", 65);
    link->activate();
    sent();
    rx(checkResponse("12 00", 127));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(entity(64).is_check());
    EXPECT_TRUE(entity(65).is_check());
    rx(checkResponse("01 01", 64));
    rx(checkResponse("02 02", 65));
    advance(2000);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(entity(64).is_assigned());
    EXPECT_TRUE(entity(65).is_assigned());
}

// One check frame lost on the line must not cost a live terminal its TEI: the check goes once
// more, for that TEI, a second (T201) later; the answer to it keeps the value.
TEST_F(NtTest, CheckIsRepeatedOnceAndTheAnswerToTheRepeatKeepsTheTei)
{
    attach("01 01", 64);
    attach("02 02", 65);
    link->activate();
    EXPECT_EQ((Frames{checkRequest()}), sent());
    rx(checkResponse("22 22", 65));
    advance(1000);
    EXPECT_EQ((Frames{"FE FF 03 0F 00 00 04 81"}), sent());
    EXPECT_TRUE(entity(64).is_check());
    rx(checkResponse("11 11", 64));
    EXPECT_FALSE(entity(64).is_check());
    advance(5000);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(entity(64).is_assigned());
    EXPECT_TRUE(entity(65).is_assigned());
}

// A terminal with a fixed TEI (0 to 63) cannot ask for another value, and goes on using its own
// after an identity remove: it is taken back when it is heard again.
TEST_F(NtTest, FixedTeiThatWasRemovedIsAdoptedWhenHeardAgain)
{
    pollIsAdopted(5);
    removeAsDuplicate(5);
    EXPECT_FALSE(entity(5).is_assigned());
    pollIsAdopted(5);
}

// An automatically assigned TEI that was removed stays held back until the link starts again:
// then nothing is known of the terminals, and a terminal using the value is taken back.
TEST_F(NtTest, RemovedAutomaticTeiIsHeldBackUntilTheLinkIsActivatedAgain)
{
    attach("01 01", 64);
    removeAsDuplicate(64);
    rx(sframe(false, 64, 0x01, 0, true));
    EXPECT_EQ((Frames{removeTei(64), removeTei(64)}), sent());

    link->deactivate();
    link->activate();
    EXPECT_EQ((Frames{checkRequest()}), sent());
    pollIsAdopted(64);
}

TEST_F(NtTest, VerifyRestartsTheCheckPeriod)
{
    attach("01 01", 64);
    link->activate();
    sent();
    rx(checkResponse("01 00", 64));
    advance(5000);
    rx(teiMessage("01 00", 7, 64).replace(0, 2, "FC"));
    EXPECT_EQ((Frames{checkRequest()}), sent());
    EXPECT_TRUE(entity(64).is_check());
    advance(59999);
    // The unanswered verify check removed the terminal; the next request comes a minute after it.
    EXPECT_EQ((Frames{checkRequest(64), removeTei(64), removeTei(64)}), sent());
    advance(1);
    EXPECT_EQ((Frames{checkRequest()}), sent());
}

TEST_F(NtTest, DeactivationUnassignsEveryoneAndStopsTheCheck)
{
    attach("01 01", 64);
    attach("02 02", 65);
    link->activate();
    sent();
    link->deactivate();
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(0, stack->deactivations);
    EXPECT_FALSE(link->check_running());
    EXPECT_FALSE(link->terminal(0).is_assigned());
    EXPECT_FALSE(link->terminal(1).is_assigned());
    advance(200000);
    EXPECT_TRUE(sent().empty());
}

// ------------------------------------------------------------------ frames by TEI

TEST_F(NtTest, FrameFromAnUnknownTeiIsAdoptedBeforeItIsHandled)
{
    rx(sframe(false, 70, 0x01, 0, true)); // RR command, P = 1, from TEI 70
    EXPECT_EQ((Frames{sabme(70), sframe(false, 70, 0x01, 0, true)}), sent());
    EXPECT_TRUE(entity(70).is_assigned());
}

TEST_F(NtTest, FrameFromAnUnknownTeiWithEveryEntityInUseIsAnsweredByRemoves)
{
    for (unsigned i = 0; i < 8; ++i)
        attach(octet(i) + " 00", 64 + i);
    rx(sframe(false, 100, 0x01, 0, true));
    EXPECT_EQ((Frames{removeTei(100), removeTei(100)}), sent());
}

class NtMalformed : public NtTest, public ::testing::WithParamInterface<char const*> {};

TEST_P(NtMalformed, IsDroppedSilently)
{
    rx(GetParam());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(stack->received.empty());
    for (unsigned i = 0; i < ISDN::LAPD_NT::kTerminals; ++i)
        EXPECT_FALSE(link->terminal(i).is_assigned());
}

INSTANTIATE_TEST_SUITE_P(Frames, NtMalformed,
                         ::testing::Values("", "00", "00 81",   // too short
                                           "01 81 01 01",       // EA = 1 in octet 1
                                           "00 80 01 01",       // EA = 0 in octet 2
                                           "02 FF 13 08 01 05", // broadcast UI with P = 1
                                           "02 FF 7F",          // broadcast SABME
                                           "FC FF 13 0F 01 02 01 FF"));

TEST_F(NtTest, BroadcastUiOfLayer3GoesUp)
{
    rx("00 FF 03 08 01 85 7B 70 02 80 31");
    EXPECT_EQ((Frames{"08 01 85 7B 70 02 80 31"}), stack->received);
    EXPECT_TRUE(sent().empty());
}

// ------------------------------------------------------------------ layer 3

TEST_F(NtTest, SetupIsBroadcastWhateverIsAssigned)
{
    down("08 01 05 05 04 03 80 90 A2");
    EXPECT_EQ((Frames{"02 FF 03 08 01 05 05 04 03 80 90 A2"}), sent());
    attach("01 01", 64);
    down("08 01 06 05 04 03 80 90 A2");
    EXPECT_EQ((Frames{"02 FF 03 08 01 06 05 04 03 80 90 A2"}), sent());
}

TEST_F(NtTest, ShortOrUnroutedMessagesProduceNoFrame)
{
    attach("01 01", 64);
    down("08 01 05"); // too short
    // No terminal has sent anything yet: no call reference is known, not even 0.
    down("08 01 00 0F");
    EXPECT_TRUE(sent().empty());
    callFrom(64, 0, 0, 5);
    sent();
    down("08 01 07 0F"); // call reference 7: nobody's
    EXPECT_TRUE(sent().empty());
}

TEST_F(NtTest, CallIsRoutedUpAndDownByItsCallReference)
{
    attach("01 01", 64);
    attach("02 02", 65);
    // Both terminals answer the broadcast SETUP (call reference 5, 6).
    rx(iframe(false, 64, 0, 0, false, "08 01 85 01"));
    rx(iframe(false, 65, 0, 0, true, "08 01 86 07"));
    EXPECT_EQ((Frames{"08 01 85 01", "08 01 86 07"}), stack->received);
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 1, false), sframe(false, 65, 0x01, 1, true)}), sent());
    EXPECT_EQ(5, entity(64).call_reference());
    EXPECT_EQ(6, entity(65).call_reference());

    // CONNECT ACKNOWLEDGE for call 6 goes to TEI 65 only, RELEASE for call 5 to TEI 64 only.
    down("08 01 06 0F");
    EXPECT_EQ((Frames{iframe(true, 65, 0, 1, true, "08 01 06 0F")}), sent());
    down("08 01 05 4D");
    EXPECT_EQ((Frames{iframe(true, 64, 0, 1, true, "08 01 05 4D")}), sent());
}

// A call reference is unique only within one data link: two terminals may both number their
// first call 1. The controller sees no TEI, so each terminal's call gets a call reference of its
// own towards the controller, and the controller's messages find their way back by it. Only the
// call reference value is rewritten; the flag and every other octet stay.
TEST_F(NtTest, CallsOfTwoTerminalsWithTheSameCallReferenceAreKeptApart)
{
    attach("01 01", 64);
    attach("02 02", 65);
    rx(iframe(false, 64, 0, 0, false, "08 01 01 05 04 03 80 90 A2")); // SETUP, call reference 1
    rx(iframe(false, 65, 0, 0, false, "08 01 01 05 04 03 80 90 A2"));
    EXPECT_EQ((Frames{"08 01 01 05 04 03 80 90 A2", "08 01 02 05 04 03 80 90 A2"}), stack->received);
    sent();

    // CALL PROCEEDING for the second terminal's call, then for the first's.
    down("08 01 82 02 18 01 89");
    EXPECT_EQ((Frames{iframe(true, 65, 0, 1, true, "08 01 81 02 18 01 89")}), sent());
    down("08 01 81 02 18 01 8A");
    EXPECT_EQ((Frames{iframe(true, 64, 0, 1, true, "08 01 81 02 18 01 8A")}), sent());
    rx(iframe(false, 65, 1, 1, false, "08 01 01 7B 70 02 80 31")); // INFORMATION on the same call
    EXPECT_EQ("08 01 02 7B 70 02 80 31", stack->received.back());
    sent();

    // RELEASE COMPLETE ends the second call: its value leads nowhere any more.
    down("08 01 82 5A");
    EXPECT_EQ((Frames{iframe(true, 65, 1, 2, true, "08 01 81 5A")}), sent());
    down("08 01 82 7D");
    EXPECT_TRUE(sent().empty());
    down("08 01 81 7D"); // the first call goes on
    EXPECT_EQ((Frames{iframe(true, 64, 1, 1, true, "08 01 81 7D")}), sent());
}

// With every value towards the controller in use, a new call takes the one used longest ago.
TEST_F(NtTest, NewCallWhenEveryCallReferenceIsInUseTakesTheOneUsedLongestAgo)
{
    attach("01 01", 64);
    attach("02 02", 65);
    for (unsigned cr = 1; cr <= 127; ++cr)
        rx(iframe(false, 64, (cr - 1) % 128, 0, false, "08 01 " + octet(cr) + " 05"));
    ASSERT_EQ(127u, stack->received.size());
    EXPECT_EQ("08 01 7F 05", stack->received.back());
    down("08 01 81 02"); // call 1 of TEI 64 is used again: call 2 is now the oldest
    sent();
    rx(iframe(false, 65, 0, 0, false, "08 01 01 05"));
    EXPECT_EQ("08 01 02 05", stack->received.back());
    sent();
    down("08 01 82 02");
    EXPECT_EQ((Frames{iframe(true, 65, 0, 1, true, "08 01 81 02")}), sent());
}

TEST_F(NtTest, AReassignedEntityForgetsTheOldCallReference)
{
    attach("01 01", 64);
    callFrom(64, 0, 0, 5);
    link->activate();
    advance(2000); // the check goes unanswered: TEI 64 is removed
    EXPECT_FALSE(entity(64).is_assigned());
    sent();
    attach("02 02", 64);
    down("08 01 05 4D");
    EXPECT_TRUE(sent().empty());
}

// ------------------------------------------------------------------ logs

TEST_F(NtTest, LogLevelZeroWritesNothing)
{
    LogCapture log;
    link->activate();
    sent();
    attach("01 01", 64);
    rx(idRequest("01 02", 10));
    EXPECT_EQ("", log.str());
}

TEST_F(NtTest, LogLevelOneWritesTheLinkLinesOnly)
{
    link->set_log(1);
    LogCapture log;
    rx(idRequest("01 01"));
    link->activate();
    rx(idRequest("01 02", 10));
    rx(idRequest("01 03", 70));
    rx(sframe(false, 90, 0x01, 0, false));
    rx(checkResponse("05 05", 64));
    rx(checkResponse("06 06", 64));
    rx(checkResponse("07 07", 127));
    rx(teiMessage("01 00", 7, 64).replace(0, 2, "FC"));
    link->deactivate();
    EXPECT_EQ("LAPD(NT BRI):recieved identity request,TEI assigned:64\n"
              "LAPD(NT BRI):activate\n"
              "LAPD(NT BRI):Checking Tei values....\n"
              "LAPD(NT BRI):recieved identity request with wrong Ai=10,ignored\n"
              "LAPD(NT BRI):recieved identity request with wrong Ai=70,denied\n"
              "LAPD(NT BRI):Warning:recieved packet with unassigned TEI=90\n"
              "LAPD(NT BRI):TEI 64 checked\n"
              "LAPD(NT BRI):recieved check response with dublicated Ai=64,removed\n"
              "LAPD(NT BRI):recieved check response with wrong Ai=127,ignored\n"
              "LAPD(NT BRI):recieved verify request\n"
              "LAPD(NT BRI):Checking Tei values....\n"
              "LAPD(NT BRI):deactivate\n",
              log.str());
}

TEST_F(NtTest, LogLevelOneNamesDenialsAndRemovals)
{
    for (unsigned i = 0; i < 8; ++i)
        attach(octet(i) + " 00", 64 + i);
    link->set_log(1);
    LogCapture log;
    rx(idRequest("01 01"));
    rx(sframe(false, 100, 0x01, 0, false));
    rx(checkResponse("05 05", 101));
    EXPECT_EQ("LAPD(NT BRI):recieved identity request, but all TEI values is ussigned\n"
              "LAPD(NT BRI):recieved packet with unassigned TEI=100,removed\n"
              "LAPD(NT BRI):recieved check response with wrong Ai=101,removed\n",
              log.str());
}

TEST_F(NtTest, LogLevelTwoAddsTheEntityLines)
{
    link->set_log(2);
    LogCapture log;
    rx(idRequest("01 01"));
    link->check_all_Tei();
    rx(checkResponse("05 05", 64));
    rx("00 81 AF"); // XID command
    rx("00 81 53"); // DISC, P = 1
    EXPECT_EQ("LAPD(NT BRI):recieved identity request,TEI assigned:64\n"
              "LAPD_user(NT BRI)[unassigned]:assigned\n"
              "LAPD(NT BRI):Checking Tei values....\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]checking started\n"
              "LAPD(NT BRI):TEI 64 checked\n"
              "LAPD_user(NT BRI)[Tei=64,assigned,check]checked\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]received XID frame\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]received DISC frame\n"
              "LAPD_user(NT BRI)[Tei=64,assigned]released\n",
              log.str());
    EXPECT_EQ("LAPD_user(NT BRI)[Tei=64,released]", prefix(link->terminal(0)));
}

// ------------------------------------------------------------------ frame sizes and addressing

TEST_F(NtTest, HeadRoomOfFourOctetsAndNoTailRoom)
{
    Packet head;
    link->local_prepare_head(head);
    std::ostringstream h;
    ASSERT_TRUE(head.dump(h));
    EXPECT_EQ(0u, h.str().find("head=4, data=0,")) << h.str();

    Packet tail = lapdtest::packet("01 02");
    std::ostringstream before;
    ASSERT_TRUE(tail.dump(before));
    link->local_prepare_tail(tail);
    std::ostringstream after;
    ASSERT_TRUE(tail.dump(after));
    EXPECT_EQ(before.str(), after.str());
}

// A message that no frame can carry (more than N201 = 260 octets of information) is dropped with
// a log line, broadcast or routed; 260 octets still go.
TEST_F(NtTest, MessagesLongerThanAFrameCarriesAreDroppedWithALogLine)
{
    attach("01 01", 64);
    callFrom(64, 0, 0, 5);
    sent();
    std::string setup = "08 01 06 05";
    std::string routed = "08 01 05 7B";
    for (unsigned i = 4; i < 260; ++i) {
        setup += " 00";
        routed += " 00";
    }
    LogCapture log;
    down(setup);
    down(routed);
    Frames out = sent();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("02 FF 03 " + setup, out[0]);
    EXPECT_EQ(iframe(true, 64, 0, 1, true, routed), out[1]);
    EXPECT_EQ("", log.str());

    down(setup + " 00");
    down(routed + " 00");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(2, log.count("LAPD(NT BRI):message of 261 octets too long for a frame, dropped"));
    EXPECT_EQ(1u, entity(64).VS());
}

// Only TEI 127 frames are sorted by SAPI; a frame to an assigned TEI goes to its entity whatever
// SAPI it carries.
TEST_F(NtTest, FramesToAnAssignedTeiAreNotSortedBySapi)
{
    attach("01 01", 64);
    rx("FC 81 01 01"); // SAPI 63, TEI 64: RR command, P = 1
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 0, true)}), sent());
    rx("FC 81 00 00 08 01 85 01"); // SAPI 63, TEI 64: I frame N(S) = 0
    EXPECT_EQ((Frames{"08 01 85 01"}), stack->received);
    EXPECT_EQ((Frames{sframe(false, 64, 0x01, 1, false)}), sent());
}
