// The communication session on one thread: repetition on time-outs and busy answers, send failures,
// status folding, asynchronous units and the session-end wait, against a scripted transmission and a
// clock that lets time-outs pass at once.
#include <KMRComm/KMRCommunicationSession.h>

#include <KMRComm/AsyncCommunicationUnit.h>

#include "../transport/LogCapture.h"
#include "SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace sessiontest;
using kmrtest::LogCapture;

namespace
{
constexpr const char* LOGGER = "org.kelmar.comm.communicationsession";

class KMRCommunicationSessionTest : public ::testing::Test
{
protected:
    KMRCommunicationSessionTest() : m_Transmission(m_Session.Attach(ScriptedTransmission::Delivery::Direct))
    {
        m_Session.SetTimeSource(&m_Clock);
    }

    std::vector<unsigned char> SentTags()
    {
        std::vector<unsigned char> tags;
        for (const Bytes& frame : m_Transmission.Sent())
            tags.push_back(frame.at(5));
        return tags;
    }

    FakeTimeSource m_Clock;
    TestSession m_Session;
    ScriptedTransmission& m_Transmission;
};
} // namespace

// With no unit added, ProcessSession writes exactly one log line, which names the session ("test"
// is TestSession's default name). It then reaches the session end, reports success and never calls
// the transmission.
TEST_F(KMRCommunicationSessionTest, EmptySessionLogsTheMissingUnitOnceAndSucceeds)
{
    LogCapture log(LOGGER);
    m_Session.ProcessSession();
    EXPECT_EQ(std::vector<std::string>{"DEBUG KMRCommunicationSession::ProcessSession: CommunicationUnit is NULL: "
                                       "SessionName:test"},
              log.Lines());
    EXPECT_TRUE(m_Session.IsSessionEnd());
    EXPECT_TRUE(m_Session.IsSuccessful());
    EXPECT_TRUE(m_Transmission.Sent().empty());
}

// Only the first two units expect an answer, so the script holds two answers and the clock records
// two waits. The third unit is sent and the session moves on without waiting. Byte 7 of each frame
// is the command, so the checks also prove that the units go out in the order they were added.
TEST_F(KMRCommunicationSessionTest, UnitsAreSentInOrderWithTheLineInUseDuringEachSend)
{
    m_Transmission.Script({Answer(), Answer()});
    m_Session.AddTelegram(Request(0x10, KCTelegram::CMD_GETBRIGHTNESS), true);
    m_Session.AddTelegram(Request(0x20, KCTelegram::CMD_SETBRIGHTNESS), true);
    m_Session.AddTelegram(Request(0x30, KCTelegram::CMD_RESETCONTROLLER), false);
    m_Session.ProcessSession();

    const auto sent = m_Transmission.Sent();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(KCTelegram::CMD_GETBRIGHTNESS, sent[0][7]);
    EXPECT_EQ(KCTelegram::CMD_SETBRIGHTNESS, sent[1][7]);
    EXPECT_EQ(KCTelegram::CMD_RESETCONTROLLER, sent[2][7]);
    // The transmission samples the line state inside each Send: true means the line was taken, and
    // WaitWhileCommunicationLineInUse(0) returning true afterwards means it was released once the
    // session ended.
    EXPECT_EQ((std::vector<bool>{true, true, true}), m_Transmission.LineInUseAtSend());
    EXPECT_TRUE(m_Transmission.WaitWhileCommunicationLineInUse(0)) << "the line is free again";
    EXPECT_EQ(2u, m_Clock.Waits().size()) << "the last unit expects no answer";
    EXPECT_TRUE(m_Session.IsSessionEnd());
    EXPECT_TRUE(m_Session.IsSuccessful());
    EXPECT_FALSE(m_Session.IsTimeout());
}

// A busy answer (status1 0x80) repeats the request without counting as a time-out. The repetition
// alternates the tag: 0x30, then 0x00, then 0x30 again for the third send, which is the one
// answered.
TEST_F(KMRCommunicationSessionTest, TwoBusyAnswersThenAnAnswerSendThreeTimesWithToggledTags)
{
    m_Transmission.Script({Busy(), Busy(), Answer()});
    CommunicationUnit* unit = m_Session.AddTelegram(Request(0x30), true);
    m_Session.ProcessSession();
    EXPECT_EQ((std::vector<unsigned char>{0x30, 0x00, 0x30}), SentTags());
    EXPECT_TRUE(unit->IsDone());
    EXPECT_TRUE(m_Session.IsSuccessful());
    EXPECT_EQ(0, m_Session.m_iTimeouts);
}

// Default maximum is 30 time-outs (see the settings test below). The unit is sent 31 times, once
// more than the maximum, before TimeoutsExeeded holds. The 32nd reaction, an answer, then belongs
// to the second unit, and the session keeps the time-out as its failure.
TEST_F(KMRCommunicationSessionTest, SilentControllerGetsMaximumPlusOneSendsThenTheSessionMovesOn)
{
    m_Transmission.Script({Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(),
                           Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(),
                           Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(),
                           Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Silence(), Answer()});
    CommunicationUnit* silent = m_Session.AddTelegram(Request(0x30), true);
    CommunicationUnit* next = m_Session.AddTelegram(Request(0x40), true);
    m_Session.ProcessSession();
    EXPECT_EQ(32u, m_Transmission.Sent().size()) << "31 sends of the silent unit, one of the next";
    EXPECT_EQ(31, m_Session.m_iTimeouts);
    EXPECT_TRUE(silent->TimeoutsExeeded());
    EXPECT_TRUE(next->IsDone());
    EXPECT_TRUE(m_Session.IsTimeout());
    EXPECT_FALSE(m_Session.IsSuccessful());
}

// With a maximum of 3, four silent sends exceed it; the busy answer before them adds a send (1 + 4
// = 5) but no time-out. The sixth send is the next unit's.
TEST_F(KMRCommunicationSessionTest, BusyAnswerFollowedBySilenceEndsWithTheTimeOut)
{
    m_Transmission.Script({Busy(), Silence(), Silence(), Silence(), Silence(), Answer()});
    CommunicationUnit* unit = m_Session.AddTelegram(Request(0x30), true);
    unit->SetMaxTimeouts(3);
    CommunicationUnit* next = m_Session.AddTelegram(Request(0x40), true);
    m_Session.ProcessSession();
    EXPECT_EQ(6u, m_Transmission.Sent().size()) << "one busy answer, four silent sends, then the next unit";
    EXPECT_TRUE(unit->TimeoutsExeeded());
    EXPECT_TRUE(m_Session.IsTimeout());
    EXPECT_TRUE(next->IsDone());
}

// An answer whose tag (0x70) is not the request's is treated as no answer. Each of the four sends
// counts a time-out, so the maximum of 3 is exceeded exactly as with silence.
TEST_F(KMRCommunicationSessionTest, AnswersWithAForeignTagCountLikeLostAnswers)
{
    m_Transmission.Script({ForeignTag(), ForeignTag(), ForeignTag(), ForeignTag(), Answer()});
    CommunicationUnit* unit = m_Session.AddTelegram(Request(0x30), true);
    unit->SetMaxTimeouts(3);
    CommunicationUnit* next = m_Session.AddTelegram(Request(0x40), true);
    m_Session.ProcessSession();
    EXPECT_EQ(5u, m_Transmission.Sent().size()) << "four sends answered with a foreign tag, then the next unit";
    EXPECT_EQ(4, m_Session.m_iTimeouts);
    EXPECT_TRUE(unit->TimeoutsExeeded());
    EXPECT_TRUE(next->IsDone());
}

// The second unit's send throws. The session hands OnSendError the prefix "Error sending the
// telegram. Details:" followed by the exception's detail text, logs that text once, and does not
// resend the failed unit. Three sends in total means the third unit took the third scripted
// answer, and the line is free again afterwards.
TEST_F(KMRCommunicationSessionTest, SendFailureIsReportedAndTheSessionContinues)
{
    LogCapture log(LOGGER);
    m_Transmission.Script({Answer(), SendError(), Answer()});
    m_Session.AddTelegram(Request(0x10), true);
    m_Session.AddTelegram(Request(0x20), true);
    CommunicationUnit* third = m_Session.AddTelegram(Request(0x30), true);
    m_Session.ProcessSession();
    ASSERT_EQ(1u, m_Session.m_SendErrors.size());
    EXPECT_EQ("Error sending the telegram. Details:line is down", m_Session.m_SendErrors[0]);
    EXPECT_EQ(1u, log.LinesStartingWith("DEBUG Error sending the telegram. Details:line is down").size());
    EXPECT_EQ(3u, m_Transmission.Sent().size());
    EXPECT_TRUE(third->IsDone());
    EXPECT_TRUE(m_Transmission.WaitWhileCommunicationLineInUse(0));
}

// GetTransmission returns nullptr for sub-address 3. The session turns that into a send error
// naming the sub-address and goes on, so the only scripted answer is consumed by the second unit.
TEST_F(KMRCommunicationSessionTest, MissingTransmissionIsASendFailureNotACrash)
{
    m_Session.m_ucUnreachableSubAddr = 3;
    m_Transmission.Script({Answer()});
    m_Session.AddTelegram(Request(0x10, KCTelegram::CMD_POLL, 1, 3), true);
    CommunicationUnit* second = m_Session.AddTelegram(Request(0x20), true);
    m_Session.ProcessSession();
    ASSERT_EQ(1u, m_Session.m_SendErrors.size());
    EXPECT_EQ("Error sending the telegram. Details:No transmission for sub-address 3", m_Session.m_SendErrors[0]);
    EXPECT_TRUE(second->IsDone());
}

// The temporary request lives until the end of the full expression, so MakeResponse copies its
// fields before the unique_ptr deletes it. A unit holding only a response makes ProcessSession log
// "Corrupt session found." and stop before any send, without reaching the session end.
TEST_F(KMRCommunicationSessionTest, UnitWithoutRequestStopsTheSession)
{
    LogCapture log(LOGGER);
    m_Session.AddResponseTelegram(MakeResponse(*std::unique_ptr<KCSendTelegram>(Request(0x10)), Answer()));
    m_Session.AddTelegram(Request(0x20), true);
    m_Session.ProcessSession();
    EXPECT_EQ(1u, log.LinesStartingWith("DEBUG Corrupt session found.").size());
    EXPECT_TRUE(m_Transmission.Sent().empty());
    EXPECT_FALSE(m_Session.IsSessionEnd());
}

// Two answers fold by OR: status1 0x01|0x04 = 0x05, error1 0x10|0x08 = 0x18, error2 0x02|0x04 =
// 0x06. Masking on the session clears error2 entirely. Passing false for the second unit leaves
// out only its 0x04, giving 0x02.
TEST_F(KMRCommunicationSessionTest, StatusIsFoldedWithError2UnlessMasked)
{
    struct Case
    {
        bool maskSession;
        bool addUnit;
        unsigned char error2;
    };
    const Case cases[] = {{false, true, 0x06}, {true, true, 0x00}, {false, false, 0x02}};
    for (const Case& c : cases)
    {
        // Each case needs its own session and transmission because the fold accumulates. Only the
        // clock is shared, and in AutoAdvance mode answered waits never move it.
        TestSession session;
        ScriptedTransmission& transmission = session.Attach(ScriptedTransmission::Delivery::Direct);
        session.SetTimeSource(&m_Clock);
        session.DoMaskError2(c.maskSession);
        transmission.Script({Answer({}, 0x01, 0x10, 0x02), Answer({}, 0x04, 0x08, 0x04)});
        session.AddTelegram(Request(0x10), true);
        session.AddTelegram(Request(0x20), true)->SetError2Mask2CommSession(c.addUnit);
        // A runner folds each unit after processing it.
        while (!session.IsSessionEnd())
        {
            // The loop does by hand what ProcessSession does for each unit, calling UpdateStatus
            // between processing and advancing. ProcessCommunicationUnit is reachable here only
            // through TestSession's using-declaration.
            auto* unit = session.GetCurrentCommunicationUnit();
            ASSERT_TRUE(session.ProcessCommunicationUnit(unit, false));
            EXPECT_TRUE(session.UpdateStatus());
            session.NextCommunicationUnit();
        }
        EXPECT_EQ(0x05, session.GetStatus().GetStatus1());
        EXPECT_EQ(0x18, session.GetStatus().GetError1());
        EXPECT_EQ(c.error2, session.GetStatus().GetError2()) << c.maskSession << c.addUnit;
        EXPECT_TRUE(session.IsInternalCommError());
    }
}

// The asynchronous unit first sends its request until it is not busy, then its result request
// until that is not busy. Each phase starts with its own tag (0x30, then 0x40), and each busy
// repetition goes out with 0x00.
TEST_F(KMRCommunicationSessionTest, AsyncUnitSendsItsRequestThenItsResultRequestUntilNotBusy)
{
    m_Transmission.Script({Busy(), Answer(), Busy(), Answer({0x00, 0x00, 0x01, 0x00})});
    auto* unit = new AsyncCommunicationUnit(Request(0x30, KCTelegram::CMD_SAVETEXTBMP),
                                            Request(0x40, KCTelegram::CMD_GETASYNCDATA));
    m_Session.AddCommunicationUnit(unit);
    m_Session.ProcessSession();
    const auto sent = m_Transmission.Sent();
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ(KCTelegram::CMD_SAVETEXTBMP, sent[0][7]);
    EXPECT_EQ(KCTelegram::CMD_SAVETEXTBMP, sent[1][7]);
    EXPECT_EQ(KCTelegram::CMD_GETASYNCDATA, sent[2][7]);
    EXPECT_EQ(KCTelegram::CMD_GETASYNCDATA, sent[3][7]);
    EXPECT_EQ((std::vector<unsigned char>{0x30, 0x00, 0x40, 0x00}), SentTags());
    // The four result bytes 00 00 01 00 read most significant first give 0x00000100 = 256.
    EXPECT_EQ(256u, unit->GetAsyncResultDWORD());
    EXPECT_TRUE(m_Session.IsSuccessful());
}

TEST_F(KMRCommunicationSessionTest, UnitsAreFoundByRequestAndResponseKind)
{
    LogCapture log(LOGGER);
    m_Transmission.Script({Answer()});
    auto* request = Request(0x10, KCTelegram::CMD_GETBRIGHTNESS);
    request->SetTelegram(EGetBrightness);
    CommunicationUnit* unit = m_Session.AddTelegram(request, true);
    // The null unit is kept in the list so that the lookups must step over it; only
    // FindCommunicationUnitByRequest is expected to log it.
    m_Session.AddCommunicationUnit(nullptr);
    // Processing the unit consumes the scripted answer so that GetResponseTelegram is non-null
    // before its kind is set.
    m_Session.ProcessCommunicationUnit(unit, false);
    unit->GetResponseTelegram()->SetTelegram(EOnGetBrightness);
    EXPECT_EQ(unit, m_Session.FindCommunicationUnitByRequest(EGetBrightness));
    EXPECT_EQ(unit, m_Session.FindCommunicationUnitByResponse(EOnGetBrightness));
    EXPECT_EQ(nullptr, m_Session.FindCommunicationUnitByRequest(EPoll));
    EXPECT_EQ(1u, log.LinesStartingWith("DEBUG KMRCommunicationSession::FindCommunicationUnitByRequest: "
                                        "CommunicationUnit is NULL")
                      .size())
        << "the null unit is passed over with a log line";
}

// SetTimeout and SetMaxTimeouts change units that already exist. A unit added afterwards keeps the
// defaults of 100 ms and 30 time-outs, and only SetTimeout writes a log line.
TEST_F(KMRCommunicationSessionTest, TimeoutSettingsReachOnlyUnitsAlreadyAdded)
{
    LogCapture log(LOGGER);
    CommunicationUnit* first = m_Session.AddTelegram(Request(0x10), true);
    m_Session.SetTimeout(520);
    m_Session.SetMaxTimeouts(2);
    CommunicationUnit* later = m_Session.AddTelegram(Request(0x20), true);
    EXPECT_EQ(520u, first->GetTimeout());
    EXPECT_EQ(2u, first->GetMaxTimeouts());
    EXPECT_EQ(100u, later->GetTimeout());
    EXPECT_EQ(30u, later->GetMaxTimeouts());
    EXPECT_EQ(std::vector<std::string>{"DEBUG CommunicationTimeout Set to: 520"}, log.Lines());
}

// No unit has been added, so there is no current unit to take the response; the session logs that
// instead of storing it.
TEST_F(KMRCommunicationSessionTest, ResponseWithoutCurrentUnitIsLoggedAndReleased)
{
    LogCapture log(LOGGER);
    m_Session.InsertResponseTelegram(MakeResponse(*std::unique_ptr<KCSendTelegram>(Request(0x10)), Answer()));
    EXPECT_EQ(
        std::vector<std::string>{"DEBUG KMRCommunicationSession::InsertResponseTelegram: CommunicationUnit is NULL"},
        log.Lines());
}

// The AutoAdvance clock starts at 1000 and moves only when a wait runs out, so the measured 100000
// is the time-out of the unsignalled session-end wait. Once the event is set, the second wait
// returns at once and logs the event line instead of the time-out line.
TEST_F(KMRCommunicationSessionTest, SessionEndWaitAndExecutionTimeUseTheSessionClock)
{
    LogCapture log(LOGGER);
    m_Session.StartExecutionTimeMeasurement();
    m_Session.WaitForSessionEnd();
    EXPECT_EQ(100000u, m_Session.StopExecutionTimeMeasurement());
    EXPECT_EQ(100000u, m_Session.GetSessionExecutionDuration());
    m_Session.SetSessionEndEvent();
    m_Session.WaitForSessionEnd();
    EXPECT_EQ((std::vector<std::string>{
                  "DEBUG KMRCommunicationSession::WaitForSessionEnd WAIT WaitForSessionEnd Occured!",
                  "DEBUG KMRCommunicationSession::WaitForSessionEnd::TimeOut in WaitForSessionEnd Occured!",
                  "DEBUG KMRCommunicationSession::WaitForSessionEnd WAIT WaitForSessionEnd Occured!",
                  "DEBUG KMRCommunicationSession::WaitForSessionEnd m_SessionEndEvent WaitForSessionEnd Occured!"}),
              log.Lines());
}
