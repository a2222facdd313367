// Communication units: completion by tag, busy toggling, time-out counting, the waits on the unit's
// clock and the routing of asynchronous units.
#include <KMRComm/CommunicationUnit.h>

#include <KMRComm/AsyncCommunicationUnit.h>

#include "SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace
{
// Builds a response with the given tag flags, status byte 1 and payload. An empty payload is
// passed as a null pointer with size 0.
KCReceiveTelegram* Response(unsigned char tagFlags_i, unsigned char status1_i = 0, Bytes data_i = {})
{
    return new KCReceiveTelegram(1, 0, tagFlags_i, status1_i, 0, 0, KCTelegram::CMD_POLL,
                                 data_i.empty() ? nullptr : data_i.data(), static_cast<unsigned int>(data_i.size()));
}
} // namespace

TEST(CommunicationUnitTest, UnitWithoutResponseWaitIsDoneAndSuccessfulAtOnce)
{
    // With false as the third argument the unit needs no response, so it is done, successful and
    // never timed out from the start.
    CommunicationUnit unit(Request(0x30), nullptr, false);
    EXPECT_TRUE(unit.IsDone());
    EXPECT_TRUE(unit.IsSuccessful());
    EXPECT_FALSE(unit.TimeoutsExeeded());
}

TEST(CommunicationUnitTest, DoneAndSuccessfulFollowTheResponse)
{
    struct Case
    {
        const char* what;
        bool request;
        int responseTagFlags; // -1: no response
        unsigned char status1;
        bool done;
        bool successful;
    };
    // The request has tag 0x30. A response with 0x31 makes the unit done and successful, and 0x30
    // makes it done but unsuccessful. 0x41, no response at all, no request, or status byte 0x80
    // leave it neither done nor successful.
    const Case cases[] = {
        {"no response yet", true, -1, 0, false, false},   {"no request", false, 0x31, 0, false, false},
        {"own tag, accepted", true, 0x31, 0, true, true}, {"own tag, refused", true, 0x30, 0, true, false},
        {"foreign tag", true, 0x41, 0, false, false},     {"busy", true, 0x31, 0x80, false, false},
    };
    for (const Case& c : cases)
    {
        CommunicationUnit unit(
            c.request ? Request(0x30) : nullptr,
            c.responseTagFlags < 0 ? nullptr : Response(static_cast<unsigned char>(c.responseTagFlags), c.status1),
            true);
        EXPECT_EQ(c.done, unit.IsDone()) << c.what;
        EXPECT_EQ(c.successful, unit.IsSuccessful()) << c.what;
    }
}

TEST(CommunicationUnitTest, TheThirtyFirstTimeOutExceedsTheDefaultMaximum)
{
    // The response tag 0x41 does not match, so the unit stays undone and its time-outs count.
    // Thirty leave it under the default maximum; the thirty-first exceeds it.
    CommunicationUnit unit(Request(0x30), Response(0x41), true);
    for (int i = 0; i < 30; ++i)
        unit.IncrementTimeout();
    EXPECT_FALSE(unit.TimeoutsExeeded());
    unit.IncrementTimeout();
    EXPECT_TRUE(unit.TimeoutsExeeded());
    // A done unit never counts as timed out.
    unit.SetResponseTelegram(Response(0x31));
    EXPECT_FALSE(unit.TimeoutsExeeded());
}

TEST(CommunicationUnitTest, BusyAnswersToggleTheTagAndKeepTheFrameValid)
{
    CommunicationUnit unit(Request(0x30, KCTelegram::CMD_SETBRIGHTNESS), nullptr, true);
    EXPECT_FALSE(unit.PrepareBusyUnit()) << "nothing to prepare without a busy answer";
    // Each busy answer flips the request tag, from 0x30 to 0x00 and back to 0x30. The frame must
    // still have no defect afterwards, so the rewrite keeps the whole frame consistent.
    const unsigned char expected[] = {0x00, 0x30};
    for (unsigned char tag : expected)
    {
        unit.SetResponseTelegram(Response(0x30, 0x80));
        EXPECT_TRUE(unit.IsUnitBusy());
        EXPECT_TRUE(unit.PrepareBusyUnit());
        const KMRAbstractTelegram* request = unit.GetRequestTelegram();
        EXPECT_EQ(tag, request->GetTag());
        EXPECT_EQ(nullptr, KCSendTelegram::FindTelegramDefect(request->GetTelegramStream(), request->GetSize()));
    }
    unit.SetResponseTelegram(Response(0x31));
    // Once an accepted response has arrived there is nothing busy left to prepare.
    EXPECT_FALSE(unit.PrepareBusyUnit());
    EXPECT_TRUE(unit.IsDone());
}

TEST(CommunicationUnitTest, BroadcastUnitsAreRecognisedByAddressOrSubAddress)
{
    // A value of 255 in either the third or the fourth Request argument marks a broadcast; a
    // default unit without a request is not one.
    EXPECT_TRUE(CommunicationUnit(Request(0x30, 1, 255, 0), nullptr, true).IsBroadcastUnit());
    EXPECT_TRUE(CommunicationUnit(Request(0x30, 1, 7, 255), nullptr, true).IsBroadcastUnit());
    EXPECT_FALSE(CommunicationUnit(Request(0x30, 1, 7, 0), nullptr, true).IsBroadcastUnit());
    EXPECT_FALSE(CommunicationUnit().IsBroadcastUnit());
}

TEST(CommunicationUnitTest, StatusBytesAndError2ComeFromTheResponse)
{
    CommunicationUnit unit(Request(0x30), nullptr, true);
    EXPECT_EQ(0, unit.GetStatus1());
    unit.SetError2(0x04); // no response: nothing happens
    unit.SetResponseTelegram(new KCReceiveTelegram(1, 0, 0x31, 0x05, 0x10, 0x02, KCTelegram::CMD_POLL, nullptr, 0));
    EXPECT_EQ(0x05, unit.GetStatus1());
    EXPECT_EQ(0x10, unit.GetError1());
    EXPECT_EQ(0x02, unit.GetError2());
    // Once there is a response, SetError2 writes into it, and the response frame stays free of
    // defects.
    unit.SetError2(0x40);
    EXPECT_EQ(0x40, unit.GetError2());
    const KMRAbstractTelegram* response = unit.GetResponseTelegram();
    EXPECT_EQ(nullptr, KCReceiveTelegram::FindTelegramDefect(response->GetTelegramStream(), response->GetSize()));
}

TEST(CommunicationUnitTest, WaitsAndDelaysRunOnTheUnitsClock)
{
    // The fake clock records each wait instead of sleeping, so the sequence of durations can be
    // checked exactly.
    FakeTimeSource clock;
    CommunicationUnit unit(Request(0x30), nullptr, true);
    unit.SetTimeSource(&clock);
    unit.SetTimeout(100);
    unit.SetDelayBeforeSend(40);
    unit.SetDelayAfterSend(7);
    // Counting two time-outs alone does not lengthen the wait: the first wait is still 100.
    unit.IncrementTimeout();
    unit.IncrementTimeout();
    EXPECT_FALSE(unit.WaitForResponse());
    unit.SetWaitALittleBitLonger();
    EXPECT_FALSE(unit.WaitForResponse()); // 100 + 2 x 40
    unit.DelayBeforeSend();
    unit.DelayAfterSend();
    // With the event set, the wait succeeds, yet it is still recorded as 180, because the longer
    // wait stays in force.
    unit.SetResponseReceivedEvent();
    EXPECT_TRUE(unit.WaitForResponse());
    // The recorded order is the two response waits, then 40 before sending and 7 after, then the
    // final wait of 180.
    EXPECT_EQ((std::vector<uint32_t>{100, 180, 40, 7, 180}), clock.Waits());

    CommunicationUnit noDelays;
    noDelays.SetTimeSource(&clock);
    noDelays.DelayBeforeSend();
    noDelays.DelayAfterSend();
    EXPECT_EQ(5u, clock.Waits().size()) << "a zero delay does not wait";
}

TEST(AsyncCommunicationUnitTest, ResultNumbersAreReadBigEndianOnlyAtTheirExactSize)
{
    struct Case
    {
        Bytes data;
        unsigned short word;
        unsigned long dword;
    };
    // Numbers are read big-endian and only at their exact size. The four bytes 00 00 01 00 give
    // the DWORD 256 but the WORD 0. Two bytes give only the WORD. Three bytes or none give 0 for
    // both.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0x00}, 0, 256},
        {{0x12, 0x34}, 0x1234, 0},
        {{0x00, 0x01, 0x00}, 0, 0},
        {{}, 0, 0},
    };
    for (const Case& c : cases)
    {
        AsyncCommunicationUnit unit(Request(0x30), Request(0x40, KCTelegram::CMD_GETASYNCDATA));
        // The first response answers the own request and moves the unit to the result stage. The
        // second, with tag 0x41, answers the result request with tag 0x40.
        unit.SetResponseTelegram(Response(0x31));
        unit.SetResponseTelegram(Response(0x41, 0, c.data));
        EXPECT_EQ(c.word, unit.GetAsyncResultWORD());
        EXPECT_EQ(c.dword, unit.GetAsyncResultDWORD());
    }
    // Without a result request there is no result, and the DWORD reads as 0.
    AsyncCommunicationUnit withoutResult(Request(0x30));
    EXPECT_EQ(0u, withoutResult.GetAsyncResultDWORD());
}

TEST(AsyncCommunicationUnitTest, RequestsResponsesAndEventsFollowTheStage)
{
    FakeTimeSource clock;
    AsyncCommunicationUnit unit(Request(0x30), Request(0x40, KCTelegram::CMD_GETASYNCDATA));
    unit.SetTimeSource(&clock);
    CommunicationUnit* result = unit.GetResultCommunicationUnit();
    ASSERT_NE(nullptr, result);
    // The result unit starts with a time-out of 100 and a maximum of 30 time-outs.
    EXPECT_EQ(100u, result->GetTimeout());
    EXPECT_EQ(30u, result->GetMaxTimeouts());
    EXPECT_TRUE(unit.IsAsynchronous());

    // First stage: the own request; a busy acknowledgement is dropped and the request repeated.
    EXPECT_EQ(unit.GetOwnRequestTelegram(), unit.GetRequestTelegram());
    unit.SetResponseTelegram(Response(0x30, 0x80));
    EXPECT_EQ(unit.GetOwnRequestTelegram(), unit.GetRequestTelegram());
    EXPECT_FALSE(unit.GotResponseTelegram());

    // Status byte 1 comes from this accepted acknowledgement. It also ends the first stage.
    unit.SetResponseTelegram(Response(0x31, 0x01));
    unit.SetResponseReceivedEvent();
    EXPECT_TRUE(unit.WaitForResponse());
    EXPECT_EQ(0x01, unit.GetStatus1());
    EXPECT_FALSE(unit.IsSuccessful()) << "the result is still missing";

    // Second stage: the result request; responses and the event go to the result unit.
    EXPECT_EQ(unit.GetResultRequestTelegram(), unit.GetRequestTelegram());
    unit.SetResponseTelegram(
        new KCReceiveTelegram(1, 0, 0x41, 0x04, 0, 0x02, KCTelegram::CMD_GETASYNCDATA, nullptr, 0));
    unit.SetResponseReceivedEvent();
    EXPECT_TRUE(result->WaitForResponse());
    EXPECT_FALSE(unit.WaitForResponse()) << "the own event was not signalled again";
    // Status 1 and error 2 now come from the result response, not from the acknowledgement.
    EXPECT_EQ(0x04, unit.GetStatus1());
    EXPECT_EQ(0x02, unit.GetError2());
    EXPECT_TRUE(result->IsDone());
    EXPECT_TRUE(unit.IsSuccessful());
}
