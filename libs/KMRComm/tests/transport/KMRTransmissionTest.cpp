// The transmission base: delivery on its own thread in order, failures in receivers,
// sniff logging, line-in-use signal and connection set-up errors.
#include <KMRComm/KMRTransmission.h>

#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRDeliveryThread.h>
#include <KMRComm/KMRProtocolProcessor.h>
#include <KMRComm/KMRSETranslator.h>
#include <KMRComm/KMRVirtualTransmission.h>

#include <KMRBase/KMRWin32Exception.h>

#include "FakeTelegram.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <thread>

using kmrtest::Bytes;
using kmrtest::FakeFactory;
using kmrtest::FakeTelegram;
using kmrtest::LogCapture;
using kmrtest::RecordingReceiver;

namespace
{
// Exposes the protected logging and lets a test decide what connecting does.
class ProbeTransmission : public KMRVirtualTransmission
{
public:
    using KMRTransmission::LogRX;
    using KMRTransmission::LogTX;
    using KMRVirtualTransmission::KMRVirtualTransmission;
    // Runs the test's hook, if one is set, and then reports success, so a hook that throws hands
    // its exception straight to Initialize.
    bool EstablishConnection() override
    {
        if (m_Establish)
            m_Establish();
        return true;
    }
    // Empty by default, so connecting succeeds without doing anything.
    std::function<void()> m_Establish;
};

class KMRTransmissionTest : public ::testing::Test
{
protected:
    // The transmission is destroyed first so that it releases every telegram it still holds before
    // the live count is checked.
    void TearDown() override
    {
        m_pTransmission.reset();
        EXPECT_EQ(0, FakeTelegram::Live()) << "every telegram is released";
    }
    FakeFactory m_Factory;
    RecordingReceiver m_Receiver;
    // m_Factory and m_Receiver are declared before this member, so they are built before the
    // transmission and destroyed after it.
    std::unique_ptr<ProbeTransmission> m_pTransmission = std::make_unique<ProbeTransmission>(&m_Receiver, &m_Factory);
};

// The telegram is created on the heap and not freed here: the transmission must release it, which
// the live count in TearDown checks.
FakeTelegram* Telegram(const Bytes& payload_i)
{
    return new FakeTelegram(FakeTelegram::Frame(payload_i));
}
} // namespace

TEST_F(KMRTransmissionTest, TelegramsAreDeliveredInOrderOnTheDeliveryThread)
{
    KMRManualResetEvent gate;
    // The hook blocks the delivery thread inside the first delivery until the gate opens, so
    // telegrams 2 and 3 must wait in the queue.
    m_Receiver.m_Hook = [&](KMRAbstractTelegram*) { gate.Wait(); };
    m_pTransmission->Initialize();
    m_pTransmission->AddReceiveTelegram(Telegram({1}));
    // The first delivery is held; the next two queue up behind it.
    m_pTransmission->AddReceiveTelegram(Telegram({2}));
    m_pTransmission->AddReceiveTelegram(Telegram({3}));
    gate.Set();
    // All three arrive in the order they were added, and the thread IDs the receiver recorded must
    // differ from the test thread's.
    const auto received = m_Receiver.WaitFor(3);
    EXPECT_EQ((std::vector<Bytes>{FakeTelegram::Frame({1}), FakeTelegram::Frame({2}), FakeTelegram::Frame({3})}),
              received);
    for (const auto& id : m_Receiver.Threads())
        EXPECT_NE(std::this_thread::get_id(), id);
    m_pTransmission->UnInitialize();
}

TEST_F(KMRTransmissionTest, AReceiverThatThrowsStillGetsTheNextTelegram)
{
    LogCapture log("org.kelmar.comm.telegramsupplier");
    m_Receiver.m_Hook = [](KMRAbstractTelegram* pTelegram_i)
    {
        // Index 2 is the payload byte: Frame({1}) is logged as "02 01 01", so only the first
        // telegram throws.
        if (pTelegram_i->GetTelegramStream()[2] == 1)
            KMR_THROW(KMR_EXC_DATA, "Receiver::OnReceive", "cannot use it");
    };
    m_pTransmission->AddReceiveTelegram(Telegram({1}));
    // A null telegram is skipped with one ERROR line and does not stop delivery of the telegram
    // after it.
    m_pTransmission->AddReceiveTelegram(nullptr);
    m_pTransmission->AddReceiveTelegram(Telegram({2}));
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({2})}, m_Receiver.WaitFor(1));
    m_pTransmission->UnInitialize();
    const auto fatal = log.LinesStartingWith("FATAL ");
    ASSERT_EQ(1u, fatal.size());
    // The FATAL line holds the exception's message, the telegram bytes in hex and the exception
    // type; the exception does not reach the caller.
    EXPECT_EQ("FATAL Exception occurred when delivering a telegram. Error message: cannot use it Telegram: 02 01 01  "
              "->KMRException",
              fatal[0]);
    EXPECT_EQ(std::vector<std::string>{"ERROR KMRDeliveryThread::Run: pTelegram is NULL"},
              log.LinesStartingWith("ERROR "));
}

TEST_F(KMRTransmissionTest, AProcessorFaultInAReceiverIsLoggedAndDeliveryGoesOn)
{
    LogCapture log("org.kelmar.comm.telegramsupplier");
    m_Receiver.m_Hook = [](KMRAbstractTelegram* pTelegram_i)
    {
        if (pTelegram_i->GetTelegramStream()[2] == 1)
        {
            KMRExceptionRecord record;
            // The code is passed through the translator as a processor fault raised inside the
            // receiver would be; the FATAL line repeats it in lower-case hex.
            record.ExceptionCode = 0xC0000094u;
            KMRExceptionPointers pointers;
            pointers.ExceptionRecord = &record;
            KMRSETranslator::translator(record.ExceptionCode, &pointers);
        }
    };
    m_pTransmission->AddReceiveTelegram(Telegram({1}));
    m_pTransmission->AddReceiveTelegram(Telegram({2}));
    // Only telegram 2 reaches the receiver, which shows the fault ended the first delivery without
    // stopping the thread.
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({2})}, m_Receiver.WaitFor(1));
    m_pTransmission->UnInitialize();
    const auto fatal = log.LinesStartingWith("FATAL ");
    ASSERT_EQ(1u, fatal.size());
    EXPECT_EQ("FATAL Exception occurred when delivering a telegram. Exception code: c0000094, Exception address: "
              "00000000, Telegram: 02 01 01 ",
              fatal[0]);
}

TEST_F(KMRTransmissionTest, AStoppedDeliveryThreadReleasesQueuedTelegramsWithoutDeliveringThem)
{
    KMRManualResetEvent inside;
    KMRManualResetEvent gate;
    m_Receiver.m_Hook = [&](KMRAbstractTelegram*)
    {
        // inside tells the test that telegram 1 has entered the receiver, so 2 and 3 are surely
        // queued behind it and not delivered yet.
        inside.Set();
        gate.Wait();
    };
    {
        KMRTransmission::KMRDeliveryThread thread(m_pTransmission.get());
        thread.Start();
        thread.Add(Telegram({1}));
        inside.Wait();
        thread.Add(Telegram({2}));
        thread.Add(Telegram({3}));
        // The stop is requested while the hook still blocks; once the gate opens, the thread must
        // see the request and not deliver 2 or 3.
        thread.RequestStop();
        gate.Set();
        thread.Stop();
        // Stop has returned, so exactly one delivery happened; the queued telegrams still count as
        // released in TearDown.
        EXPECT_EQ(1u, m_Receiver.Received().size());
    }
    EXPECT_EQ(0, FakeTelegram::Live() - 1) << "only the split prototype is left";
}

TEST_F(KMRTransmissionTest, ATelegramAfterUnInitializeIsReleased)
{
    // UnInitialize may be called again after this, as it is below.
    m_pTransmission->UnInitialize();
    // The reader may still hand in telegrams: with nowhere to go they are released.
    m_pTransmission->AddReceiveTelegram(Telegram({4}));
    m_pTransmission->UnInitialize();
    EXPECT_TRUE(m_Receiver.Received().empty());
    // One telegram stays live until the transmission is destroyed; TearDown then expects 0, so the
    // added telegram must already be gone.
    EXPECT_EQ(1, FakeTelegram::Live());
}

TEST_F(KMRTransmissionTest, AReaderRacingUnInitializeNeitherCrashesNorLeaks)
{
    std::atomic<bool> stop{false};
    // The reader keeps adding telegrams until after UnInitialize has returned, so the two run at
    // the same time; the test passes if nothing crashes and TearDown finds no live telegram.
    std::thread reader(
        [&]
        {
            while (!stop)
                m_pTransmission->AddReceiveTelegram(Telegram({5}));
        });
    // Waits for one delivery so that UnInitialize runs against a transmission that is busy.
    m_Receiver.WaitFor(1);
    m_pTransmission->UnInitialize();
    stop = true;
    reader.join();
}

TEST_F(KMRTransmissionTest, SniffLinesShowTheBytesInHexOnlyWhenSniffingIsOn)
{
    LogCapture log("org.kelmar.comm.sniffer");
    const unsigned char bytes[] = {0x5A, 0xA5};
    // Sniffing is off by default, so this writes nothing.
    m_pTransmission->LogTX(bytes, 2);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(m_pTransmission->GetSniffCommunication());
    m_pTransmission->SetSniffCommunication(true);
    m_pTransmission->LogTX(bytes, 2);
    m_pTransmission->LogRX(bytes, 2);
    FakeTelegram telegram(FakeTelegram::Frame({0x11}));
    m_pTransmission->LogTX(&telegram);
    // Each byte is written as two upper-case hex digits and a space after a "[TX] " or "[RX] "
    // tag; the telegram overload logs its whole frame.
    EXPECT_EQ((std::vector<std::string>{"INFO [TX] 5A A5 ", "INFO [RX] 5A A5 ", "INFO [TX] 02 01 11 "}), log.Lines());
}

TEST_F(KMRTransmissionTest, ALongSniffLineIsCutAt2047Characters)
{
    LogCapture log("org.kelmar.comm.sniffer");
    m_pTransmission->SetSniffCommunication(true);
    const std::vector<unsigned char> block(1000, 0xAB);
    m_pTransmission->LogRX(block.data(), static_cast<int>(block.size()));
    ASSERT_EQ(1u, log.Lines().size());
    // substr(5) drops the "INFO " prefix that the capture adds. Uncut, the message would be 5 +
    // 1000 × 3 = 3005 characters; it is cut to 2047.
    const std::string line = log.Lines()[0].substr(5);
    EXPECT_EQ(2047u, line.size());
    EXPECT_EQ("[RX] AB AB ", line.substr(0, 11));
}

TEST_F(KMRTransmissionTest, LineInUseStartsInUseUntilReset)
{
    // With a timeout of 0 the wait answers false at once while the line is in use; a new
    // transmission starts in use.
    EXPECT_FALSE(m_pTransmission->WaitWhileCommunicationLineInUse(0));
    m_pTransmission->ResetCommunicationLineInUse();
    EXPECT_TRUE(m_pTransmission->WaitWhileCommunicationLineInUse(0));
    m_pTransmission->SetCommunicationLineInUse();
    EXPECT_FALSE(m_pTransmission->WaitWhileCommunicationLineInUse(0));
}

TEST_F(KMRTransmissionTest, InitializeTurnsSystemErrorsIntoCommunicationExceptions)
{
    // A system error raised while connecting must come out of Initialize wrapped as a
    // communication exception, its details starting with the fixed text.
    m_pTransmission->m_Establish = [] { throw KMRWin32Exception("Probe::Connect", ENOENT); };
    try
    {
        m_pTransmission->Initialize();
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_STREQ("KMRTransmission::Initialize", e.GetWhereText());
        // rfind(text, 0) == 0 checks that the details start with the text.
        EXPECT_EQ(0,
                  std::string(e.GetDetails()).rfind("Unable to establish connection due to the following reason: ", 0))
            << e.GetDetails();
    }
    m_pTransmission->m_Establish = [] { KMR_THROW(KMR_EXC_DATA, "Probe::Connect", "other"); };
    try
    {
        m_pTransmission->Initialize();
        FAIL() << "no exception";
    }
    catch (const KMRCommException&)
    {
        FAIL() << "other exceptions pass unchanged";
    }
    catch (const KMRException& e)
    {
        // The exception keeps its own where-text, showing it passed through unchanged.
        EXPECT_STREQ("Probe::Connect", e.GetWhereText());
    }
}

TEST(KMRVirtualTransmission, SendDeliversNothingAndConnectingAlwaysSucceeds)
{
    FakeFactory factory;
    RecordingReceiver receiver;
    auto* transmission = new KMRVirtualTransmission(&receiver, &factory);
    EXPECT_NO_THROW(transmission->Initialize());
    FakeTelegram telegram(FakeTelegram::Frame({1}));
    // Send on the virtual transmission reaches no receiver; only the telegram added below is
    // delivered.
    transmission->Send(&telegram);
    transmission->AddReceiveTelegram(new FakeTelegram(FakeTelegram::Frame({2})));
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({2})}, receiver.WaitFor(1));
    EXPECT_NO_THROW(transmission->UnInitialize());
    transmission->Release();
    // One telegram after Release shows the sent telegram never reached the receiver.
    EXPECT_EQ(1u, receiver.Received().size());
}
