// Tests of the interface over the DP master driver: a scripted driver, and the real chain to the simulated converter.
#include "ProfiBusInterface_Drosvik.h"

#include "KMRProfibusSystemClock.h"

#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRMessageQueue/KMRMessageQueue.h>
#include <KMRSim/KMRSimController.h>
#include <KMRSim/KMRSimConverterServer.h>
#include <KMRSim/KMRSimProfibusSlave.h>
#include <KMRSim/KMRSimProtocol.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The scripted driver: records what it was asked and answers as the test says. A result
// "posted at once" is delivered to the interface thread and handled before DPESendRequest
// returns: the fastest a driver can be.
struct FakeDriver
{
    std::mutex mtx;
    std::condition_variable cv;
    uint32_t thread = 0;
    uint32_t message = 0;
    std::vector<DPERequest> requests;
    std::deque<DPEResult> results;
    std::deque<DPEResult> onSend; // results that answer the next request at once
    bool handled = false;
    int32_t changeAddressResult = FM_QUEUED;
    int32_t initResult = FM_OK;
    // Queued address changes: the results the driver reports for them, in order.
    std::deque<DPAsyncResult> asyncResults;
    bool lateReadBeforeChange = false;
};
DPEResult Result(int32_t type_i, const Bytes& content_i = {})
{
    DPEResult r{};
    r.iType = type_i;
    r.dwConnection = 0x10000;
    if (!content_i.empty())
        std::memcpy(r.abContent, content_i.data(), content_i.size());
    return r;
}

FakeDriver* g_pFake = nullptr;

int32_t FakeInit(const char*, const char*)
{
    return g_pFake->initResult;
}
int32_t FakeOk()
{
    return FM_OK;
}
int32_t FakeEnable(int32_t)
{
    return FM_OK;
}
int32_t FakeSetUserMsg(KMRMsgQueue*, uint32_t thread_i, uint32_t message_i, uint32_t)
{
    std::lock_guard<std::mutex> lock(g_pFake->mtx);
    g_pFake->thread = thread_i;
    g_pFake->message = message_i;
    return FM_OK;
}
int32_t FakeCreate(uint32_t* id_o)
{
    *id_o = 0x10000;
    return FM_OK;
}
int32_t FakeSend(const DPERequest* request_i)
{
    std::unique_lock<std::mutex> lock(g_pFake->mtx);
    g_pFake->requests.push_back(*request_i);
    if (g_pFake->onSend.empty())
        return FM_OK;
    g_pFake->results.push_back(g_pFake->onSend.front());
    g_pFake->onSend.pop_front();
    g_pFake->handled = false;
    KMRMsgPostThread(g_pFake->thread, g_pFake->message, FM_NOTIFY_DPV1_RESULT, 0);
    g_pFake->cv.wait(lock, [] { return g_pFake->handled; });
    return FM_OK;
}
int32_t FakeRead(DPEResult* result_o)
{
    std::lock_guard<std::mutex> lock(g_pFake->mtx);
    if (g_pFake->results.empty())
    {
        g_pFake->handled = true;
        g_pFake->cv.notify_all();
        return FM_NO_RESULT;
    }
    *result_o = g_pFake->results.front();
    g_pFake->results.pop_front();
    return FM_OK;
}
int32_t FakeAsync(DPAsyncResult* result_o)
{
    std::lock_guard<std::mutex> lock(g_pFake->mtx);
    if (g_pFake->asyncResults.empty())
        return FM_NO_RESULT;
    *result_o = g_pFake->asyncResults.front();
    g_pFake->asyncResults.pop_front();
    return FM_OK;
}
// Queued as request 42. When scripted, a positive DP-V1 result of the connection closed just
// before is handled first, then the request-done notice brings the scripted results.
int32_t FakeChangeAddress(int32_t, int32_t)
{
    if (!g_pFake->lateReadBeforeChange)
        return g_pFake->changeAddressResult;
    std::unique_lock<std::mutex> lock(g_pFake->mtx);
    g_pFake->results.push_back(Result(FM_DPR_READ_OK, {1, 0x5A}));
    g_pFake->handled = false;
    KMRMsgPostThread(g_pFake->thread, g_pFake->message, FM_NOTIFY_DPV1_RESULT, 0);
    g_pFake->cv.wait(lock, [] { return g_pFake->handled; });
    KMRMsgPostThread(g_pFake->thread, g_pFake->message, FM_NOTIFY_REQUEST_DONE, 42);
    return static_cast<int32_t>((42u << 16) | FM_QUEUED);
}
int32_t FakeClose(int32_t)
{
    return FM_QUEUED;
}
int32_t FakeReceiveTimeout(int32_t)
{
    return FM_OK;
}

class DrosvikFakeTest : public ::testing::Test
{
protected:
    DrosvikFakeTest()
    {
        g_pFake = &fake;
        KMRFieldmasterApi api;
        api.DPInit = FakeInit;
        api.DPExit = FakeOk;
        api.DPEnableCommThread = FakeEnable;
        api.DPSetUserMsg = FakeSetUserMsg;
        api.DPECreateConnection = FakeCreate;
        api.DPESendRequest = FakeSend;
        api.DPEReadResult = FakeRead;
        api.DPChangeAddress = FakeChangeAddress;
        api.DPGetAsyncResult = FakeAsync;
        api.DPCloseSlave = FakeClose;
        api.DPSetFDLReceiveTimeout = FakeReceiveTimeout;
        pb = std::make_unique<ProfiBusInterface_Drosvik>(std::make_shared<KMRProfibusSystemClock>(0.0), api);
        // Started and used at once: the first notifications must not be lost.
        pb->Start();
        EXPECT_TRUE(pb->StartCommunication(4, 19200));
        EXPECT_NE(0u, fake.thread);
        EXPECT_TRUE(pb->CreateAsynchronousConnection(1));
    }
    ~DrosvikFakeTest() override
    {
        pb.reset();
        g_pFake = nullptr;
    }

    FakeDriver fake;
    std::unique_ptr<ProfiBusInterface_Drosvik> pb;
};

TEST_F(DrosvikFakeTest, KeepsAResultThatArrivesBeforeTheQueuingCallReturns)
{
    fake.onSend.push_back(Result(FM_DPR_INITIATE_OK));
    EXPECT_TRUE(pb->InitiateAsynchronousConnection(1));
    fake.onSend.push_back(Result(FM_DPR_WRITE_OK, {7}));
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(7u, pb->WriteAsynchronousData(1, 0, 0, 7, data));
    fake.onSend.push_back(Result(FM_DPR_READ_OK, {3, 0xA1, 0xA2, 0xA3}));
    uint8_t buffer[240] = {};
    EXPECT_EQ(3u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
    EXPECT_EQ(0xA3, buffer[2]);
}

TEST_F(DrosvikFakeTest, BuildsTheRequestsOfTheDriver)
{
    fake.onSend.push_back(Result(FM_DPR_INITIATE_OK));
    ASSERT_TRUE(pb->InitiateAsynchronousConnection(9));
    const DPERequest& initiate = fake.requests.back();
    EXPECT_EQ(FM_DPE_INITIATE, initiate.iType);
    EXPECT_EQ(9, initiate.abParams[0]);
    uint32_t timeout = 0;
    std::memcpy(&timeout, &initiate.abParams[4], 4);
    EXPECT_EQ(55u, timeout);
    EXPECT_EQ((Bytes{0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2}), Bytes(&initiate.abParams[8], &initiate.abParams[20]));

    // A DP-V1 write frame holds 240 data bytes: a longer telegram is cut to 240, not 255.
    const Bytes telegram(300, 0x5A);
    fake.onSend.push_back(Result(FM_DPR_WRITE_OK, {240}));
    EXPECT_EQ(240u, pb->WriteAsynchronousData(1, 0, 0, 300, telegram.data()));
    EXPECT_EQ(FM_DPE_WRITE, fake.requests.back().iType);
    EXPECT_EQ(240, fake.requests.back().abParams[2]);

    // A read result never copies more than the caller's room.
    fake.onSend.push_back(Result(FM_DPR_READ_OK, {5, 1, 2, 3, 4, 5}));
    uint8_t buffer[3] = {};
    EXPECT_EQ(3u, pb->ReadAsynchronousData(1, 0, 0, 3, buffer));
    EXPECT_EQ(3, fake.requests.back().abParams[2]);
}

TEST_F(DrosvikFakeTest, SetsTheAnswerStatesFromTheDriverResults)
{
    struct Case
    {
        int32_t type;
        int initiate, read, write, general;
    };
    const Case cases[] = {
        {FM_DPR_INITIATE_OK, 1, 0, 0, 1},    {FM_DPR_INITIATE_REFUSED, 2, 0, 0, 2},
        {FM_DPR_READ_OK, 0, 1, 0, 1},        {FM_DPR_READ_REFUSED, 0, 2, 0, 2},
        {FM_DPR_WRITE_OK, 0, 0, 1, 1},       {FM_DPR_WRITE_REFUSED, 0, 0, 2, 2},
        {FM_DPR_TRANSPORT_OK, 0, 0, 0, 1},   {FM_DPR_ABORT, 0, 0, 0, 2},
        {FM_DPR_CLOSED, 0, 2, 2, 2},         {FM_DPR_FDL_FAILURE, 0, 2, 2, 2},
        {FM_DPR_CLASS1_STARTED, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Each case on a fresh interface: the states start at 0.
        pb.reset();
        FakeDriver fresh;
        g_pFake = &fresh;
        KMRFieldmasterApi api;
        api.DPInit = FakeInit;
        api.DPExit = FakeOk;
        api.DPEnableCommThread = FakeEnable;
        api.DPSetUserMsg = FakeSetUserMsg;
        api.DPESendRequest = FakeSend;
        api.DPEReadResult = FakeRead;
        api.DPECreateConnection = FakeCreate;
        ProfiBusInterface_Drosvik driver(std::make_shared<KMRProfibusSystemClock>(0.0), api);
        driver.Start();
        ASSERT_TRUE(driver.StartCommunication(1, 0));
        ASSERT_TRUE(driver.CreateAsynchronousConnection(1));
        fresh.onSend.push_back(Result(c.type));
        DPERequest dummy{};
        FakeSend(&dummy);
        EXPECT_EQ(c.initiate, driver.GetState(ProfiBusInterface_Drosvik::STATE_INITIATE)) << c.type;
        EXPECT_EQ(c.read, driver.GetState(ProfiBusInterface_Drosvik::STATE_READ)) << c.type;
        EXPECT_EQ(c.write, driver.GetState(ProfiBusInterface_Drosvik::STATE_WRITE)) << c.type;
        EXPECT_EQ(c.general, driver.GetState(ProfiBusInterface_Drosvik::STATE_GENERAL)) << c.type;
    }
    g_pFake = &fake;
}

TEST_F(DrosvikFakeTest, ANegativeOrMissingResultIsNoAnswer)
{
    fake.onSend.push_back(Result(FM_DPR_READ_REFUSED));
    uint8_t buffer[240];
    EXPECT_EQ(0u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
    fake.onSend.push_back(Result(FM_DPR_INITIATE_REFUSED));
    EXPECT_FALSE(pb->InitiateAsynchronousConnection(1));
    // No result at all: the read gives up after about a second.
    EXPECT_EQ(0u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
}

TEST_F(DrosvikFakeTest, ALateAnswerIsNeverTakenForALaterRequest)
{
    const auto late = [this](const DPEResult& result_i)
    {
        std::lock_guard<std::mutex> lock(fake.mtx);
        fake.results.push_back(result_i);
    };
    uint8_t buffer[240] = {};
    // The first read is given up. Its answer comes while the second read waits: that is not
    // the second read's answer, which does not come in time either.
    EXPECT_EQ(0u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
    fake.onSend.push_back(Result(FM_DPR_READ_OK, {1, 0x11}));
    EXPECT_EQ(0u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
    // The second read's late answer comes just before the third read's own.
    late(Result(FM_DPR_READ_OK, {1, 0x22}));
    fake.onSend.push_back(Result(FM_DPR_READ_OK, {1, 0x44}));
    EXPECT_EQ(1u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));
    EXPECT_EQ(0x44, buffer[0]);

    // An answer of another connection answers none of this one's requests.
    DPEResult other = Result(FM_DPR_READ_OK, {1, 0x33});
    other.dwConnection = 0x10001;
    fake.onSend.push_back(other);
    EXPECT_EQ(0u, pb->ReadAsynchronousData(1, 0, 0, 240, buffer));

    // The connection closes with that read still queued: it can bring no answer any more,
    // so the next request's own result counts again.
    late(Result(FM_DPR_CLOSED));
    fake.onSend.push_back(Result(FM_DPR_INITIATE_OK));
    EXPECT_TRUE(pb->InitiateAsynchronousConnection(1));
}

TEST_F(DrosvikFakeTest, AnAddressChangeTheDriverRefusesIsReported)
{
    fake.changeAddressResult = FM_ERR_ADDRESS;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(pb->ChangeSlaveAddress(1, 127));
    EXPECT_EQ("Unable to change address\n", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ(FM_ERR_ADDRESS, pb->GetLastResult());
}

TEST_F(DrosvikFakeTest, AnAddressChangeTakesOnlyItsOwnResult)
{
    // A late positive result of the closed connection and a result for another request come
    // first: only request 42's own result decides.
    for (const int32_t own : {FM_ERR_FAILED, FM_OK})
    {
        fake.lateReadBeforeChange = true;
        DPAsyncResult other{};
        other.iRequestType = FM_REQ_CHANGE_ADDRESS;
        other.dwRequestId = 41;
        other.iResult = own == FM_OK ? FM_ERR_FAILED : FM_OK;
        DPAsyncResult mine = other;
        mine.dwRequestId = 42;
        mine.iResult = own;
        {
            std::lock_guard<std::mutex> lock(fake.mtx);
            fake.asyncResults = {other, mine};
        }
        EXPECT_EQ(own == FM_OK, pb->ChangeSlaveAddress(5, 7)) << own;
    }
}

TEST_F(DrosvikFakeTest, ADriverThatCannotBeLoadedFailsTheStart)
{
    pb->StopCommunication();
    fake.initResult = FM_ERR_FDL_LOAD;
    EXPECT_FALSE(pb->StartCommunication(4, 19200));
    EXPECT_EQ(FM_ERR_FDL_LOAD, pb->GetLastResult());
}

// The real chain: fieldmaster loads linkserial, which talks to the simulated DV4410 converter
// in front of the simulated controller's DP-V1 slave.
class DrosvikChainTest : public ::testing::Test
{
protected:
    DrosvikChainTest()
    {
        ::unsetenv("KMR_FDL_PATH"); // linkserial is found beside libfieldmaster
        converter.Start(path);
        ::setenv("KMR_COM61", ("sim:" + path).c_str(), 1);
    }
    ~DrosvikChainTest() override { converter.Stop(); }

    const std::string path = "/tmp/kmr-drosvik-" + std::to_string(::getpid());
    KMRSimController controller;
    KMRSimProtocol protocol{controller};
    KMRSimProfibusSlave slave{protocol, KMRSimProfibusSettings{5, 0x1811, 48}};
    KMRSimConverterServer converter{protocol, slave};
};

TEST_F(DrosvikChainTest, CarriesAKelmarCom2ExchangeOverTheDriver)
{
    ProfiBusInterface_Drosvik pb(std::make_shared<KMRProfibusSystemClock>(0.0));
    pb.Start();
    ASSERT_TRUE(pb.StartCommunication(61, 19200)) << pb.GetLastResult();
    ASSERT_TRUE(pb.OpenSlave(5)) << pb.GetLastResult();
    ASSERT_TRUE(pb.CreateAsynchronousConnection(5));
    ASSERT_TRUE(pb.InitiateAsynchronousConnection(5)) << "the slave takes the tool's send time-out of 55";

    const uint8_t which = 0x04;
    const KCSendTelegram version(1, 0, 0x10, 0x0B, &which, 1);
    ASSERT_EQ(version.GetSize(), pb.WriteAsynchronousData(5, 0, 0, version.GetSize(), version.GetTelegramStream()));
    uint8_t answer[240] = {};
    uint32_t length = 0;
    for (int read = 0; read < 50 && length == 0; ++read)
        length = pb.ReadAsynchronousData(5, 0, 0, 240, answer);
    ASSERT_GT(length, 0u);
    const KCReceiveTelegram telegram(answer, length);
    EXPECT_EQ(0x10, telegram.GetTag());

    uint16_t ident = 0;
    EXPECT_TRUE(pb.IdentifyStation(5, &ident));
    EXPECT_EQ(0x1811, ident);
    EXPECT_FALSE(pb.IdentifyStation(6, &ident));
    EXPECT_TRUE(pb.StopCommunication());
}
} // namespace
