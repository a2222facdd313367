// The communication session with answers arriving on the transmission's delivery thread, including
// answers that arrive late, while the session times out and sends the request again.
#include <KMRComm/KMRCommunicationSession.h>

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace sessiontest;

TEST(KMRCommunicationSessionThreadTest, AnswersFromTheDeliveryThreadCompleteEveryUnit)
{
    FakeTimeSource clock(FakeTimeSource::Mode::Manual); // never advanced: only answers end the waits
    TestSession session;
    ScriptedTransmission& transmission = session.Attach(ScriptedTransmission::Delivery::Queued);
    session.SetTimeSource(&clock);
    transmission.Script({Busy(), Answer(), Answer(), Answer({}, 0x01, 0x10)});
    for (unsigned char tag = 1; tag <= 3; ++tag)
        session.AddTelegram(Request(static_cast<unsigned char>(tag << 4)), true);
    std::thread runner([&] { session.ProcessSession(); });
    runner.join();
    EXPECT_EQ(4u, transmission.Sent().size());
    EXPECT_TRUE(session.IsSuccessful());
    EXPECT_TRUE(session.IsInternalCommError());
    EXPECT_EQ(0, session.m_iTimeouts);
}

// Each round: the session sends and waits; the test lets the wait time out and, once the session
// has seen the time-out, queues the answer, which reaches the unit while the session checks it
// and sends again. Whichever comes
// first, the unit ends with its own answer and nothing is used after it was released.
TEST(KMRCommunicationSessionThreadTest, LateAnswersRaceWithTheRepeatedRequest)
{
    for (int round = 0; round < 25; ++round)
    {
        FakeTimeSource clock(FakeTimeSource::Mode::Manual);
        TestSession session;
        ScriptedTransmission& transmission = session.Attach(ScriptedTransmission::Delivery::Queued);
        session.SetTimeSource(&clock);
        CommunicationUnit* unit = session.AddTelegram(Request(0x50), true);
        unit->SetTimeout(100);

        std::thread runner([&] { session.ProcessSession(); });
        clock.WaitUntilWaiting(1);
        clock.Advance(100);
        session.m_TimedOut.Wait();
        const std::unique_ptr<KCSendTelegram> request(Request(0x50));
        transmission.AddReceiveTelegram(MakeResponse(*request, Answer({0x12, 0x34})));
        runner.join();

        const size_t sends = transmission.Sent().size();
        EXPECT_TRUE(sends == 1 || sends == 2) << sends;
        EXPECT_EQ(1, session.m_iTimeouts);
        EXPECT_TRUE(unit->IsDone());
        EXPECT_TRUE(session.IsSuccessful());
        EXPECT_EQ(2u, unit->GetResponseTelegram()->GetDataSize());
    }
}

// Busy answers and their repetitions with every answer on the delivery thread, while the
// session thread toggles the tag and reads the previous response.
TEST(KMRCommunicationSessionThreadTest, BusyAnswersOnTheDeliveryThreadAreRepeatedUntilAnswered)
{
    FakeTimeSource clock(FakeTimeSource::Mode::Manual);
    TestSession session;
    ScriptedTransmission& transmission = session.Attach(ScriptedTransmission::Delivery::Queued);
    session.SetTimeSource(&clock);
    transmission.Script({Busy(), Busy(), Busy(), Answer()});
    session.AddTelegram(Request(0x30), true);
    std::thread runner([&] { session.ProcessSession(); });
    runner.join();
    std::vector<unsigned char> tags;
    for (const Bytes& frame : transmission.Sent())
        tags.push_back(frame.at(5));
    EXPECT_EQ((std::vector<unsigned char>{0x30, 0x00, 0x30, 0x00}), tags);
    EXPECT_TRUE(session.IsSuccessful());
}
