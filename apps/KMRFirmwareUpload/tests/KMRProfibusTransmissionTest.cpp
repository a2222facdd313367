// Tests of the PROFIBUS transmissions: DP-V1 over a scripted interface, and a gateway on a loopback TCP socket.
#include "KMRProfibusDPAsyncTransmission.h"
#include "KMRProfibusViaTCPTransmission.h"

#include "AbstractProfibusInterface.h"
#include "IKMRLinkObserver.h"
#include "KMRPause.h"

#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>

#include <KMRBase/KMRException.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Builds the raw bytes of a one-data-byte answer telegram with tag tag_i. The tests compare
// delivered frames against it, so Answer(0x10) matches the fixture's request (tag 0x10), while
// 0x70 and 0x80 stand for answers to other requests.
Bytes Answer(uint8_t tag_i, uint8_t data_i = 0x42)
{
    // Only tag_i and the single data byte vary, so two answers with the same tag differ only in
    // data_i, as with Answer(0x10, 0x43).
    const KCReceiveTelegram answer(1, 0, tag_i, 0, 0, 0, 0x0B, &data_i, 1);
    return Bytes(answer.GetTelegramStream(), answer.GetTelegramStream() + answer.GetSize());
}

// Collects what the transmission delivers; waits are bounded safety nets, not timing checks.
class Receiver : public IKMRReceiver, public IKMRLinkObserver
{
public:
    // May be called from the transmission's own thread, so the count is kept under m_mtx and
    // waiters are woken.
    void OnLinkClosed() override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        ++m_iLinkClosed;
        m_cv.notify_all();
    }
    // Waits until the transmission reported its link gone at least count_i times.
    bool WaitForLinkClosed(int count_i)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        // wait_for with a predicate returns false after 10 s, so a missing callback fails the
        // calling ASSERT instead of hanging the test.
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_iLinkClosed >= count_i; });
    }
    int LinkClosed()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_iLinkClosed;
    }
    void OnReceive(KMRAbstractTelegram* telegram_i) override
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Stores a copy of the bytes, so later checks don't depend on the telegram object after
        // the call returns.
        m_Received.emplace_back(telegram_i->GetTelegramStream(),
                                telegram_i->GetTelegramStream() + telegram_i->GetSize());
        m_cv.notify_all();
    }
    bool WaitFor(std::size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_Received.size() >= count_i; });
    }
    std::vector<Bytes> Received()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        // Returns a copy taken under the lock, so callers can index it while delivery goes on.
        return m_Received;
    }

private:
    std::mutex m_mtx;
    std::condition_variable m_cv;
    std::vector<Bytes> m_Received;
    int m_iLinkClosed = 0;
};

// The interface as the transmission sees it, scripted per test.
class ScriptedInterface : public AbstractProfibusInterface
{
public:
    ~ScriptedInterface() override
    {
        if (GetHandle() >= 0)
            Wait();
    }
    int32_t Run() override { return 0; }
    // The comma expression counts the call and then answers startOk, so a test sets startOk =
    // false to make the start fail.
    bool StartCommunication(uint32_t, uint32_t) override { return ++starts, startOk; }
    bool StartCommunicationOnPort(const std::string& port_i, uint32_t) override
    {
        // Records the port string, so a test can check that the transmission passed its configured
        // port through.
        return port = port_i, ++starts, startOk;
    }
    bool StopCommunication() override { return ++stops, true; }
    bool OpenSlave(uint8_t) override { return ++opens, true; }
    bool CloseSlave(uint8_t) override { return ++closes, true; }
    uint32_t ReadData(uint8_t, uint8_t*) override { return 0; }
    uint32_t WriteData(uint8_t, uint32_t, const uint8_t*) override { return 0; }
    bool CreateAsynchronousConnection(uint8_t) override { return true; }
    bool InitiateAsynchronousConnection(uint8_t) override { return true; }
    // Each call consumes one scripted entry. An empty deque or an empty entry answers 0, meaning
    // nothing is ready yet; otherwise it answers the entry's full size.
    uint32_t ReadAsynchronousData(uint8_t, uint8_t, uint8_t, uint32_t length_i, uint8_t* buffer_o) override
    {
        ++reads;
        if (reads_script.empty())
            return 0;
        const Bytes next = reads_script.front();
        reads_script.pop_front();
        // At most length_i bytes are copied, but the return value is still next.size(). A
        // three-byte garbage entry therefore reports 3 whatever the buffer size.
        std::copy(next.begin(), next.begin() + std::min<std::size_t>(next.size(), length_i), buffer_o);
        return static_cast<uint32_t>(next.size());
    }
    uint32_t WriteAsynchronousData(uint8_t, uint8_t, uint8_t, uint32_t length_i, const uint8_t* data_i) override
    {
        // Every attempt is recorded, failed ones included, so written.back() is the last attempt
        // made.
        written.emplace_back(data_i, data_i + length_i);
        // write_failures counts down. With 2, the first two calls answer 0 and the third answers
        // length_i.
        if (write_failures > 0)
            return --write_failures, 0;
        return length_i;
    }
    bool ChangeSlaveAddress(uint8_t, uint8_t) override { return false; }
    bool IdentifyStation(uint8_t, uint16_t*) override { return false; }

    bool startOk = true;
    int starts = 0, stops = 0, opens = 0, closes = 0, reads = 0;
    int write_failures = 0;
    std::string port;
    std::deque<Bytes> reads_script; // empty entries: nothing ready yet
    std::vector<Bytes> written;
};

class DPTransmissionTest : public ::testing::Test
{
protected:
    DPTransmissionTest()
    {
        // Pauses are recorded instead of slept, so the tests both run fast and check each pause
        // duration.
        KMRPause::SetHook([this](uint32_t ms_i) { pauses.push_back(ms_i); });
        // The transmission takes the live singleton: the scripted one.
        pb = new ScriptedInterface();
        // Set before any transmission is made, because a transmission's constructor takes whatever
        // instance is live.
        AbstractProfibusInterface::m_pInstance = pb;
    }
    ~DPTransmissionTest() override
    {
        AbstractProfibusInterface::Destroy();
        // Cleared so that no later test records pauses into this fixture's vector after it is
        // gone.
        KMRPause::SetHook({});
    }
    KMRProfibusDPAsyncTransmission* Make(uint32_t converter_i = 2)
    {
        // converter_i defaults to 2. The test without an interface uses 0 as an unknown converter.
        // Transmissions are ended with Release, never delete.
        return new KMRProfibusDPAsyncTransmission(&receiver, &factory, "sim:/tmp/x", 19200, 3, converter_i);
    }

    KMRKCReceiveTelegramFactory factory;
    Receiver receiver;
    ScriptedInterface* pb = nullptr;
    std::vector<uint32_t> pauses;
    const uint8_t which = 4;
    // Tag 0x10. Only answers built with Answer(0x10) are this request's own.
    KCSendTelegram request{1, 0, 0x10, 0x0B, &which, 1};
};

TEST_F(DPTransmissionTest, ConnectsDrainsOldAnswersAndReceivesALateAnswer)
{
    KMRProfibusDPAsyncTransmission* t = Make();
    // Connecting reads until the first empty read, dropping what it finds: two answers plus one
    // empty read make 3 reads.
    pb->reads_script = {Answer(0x70), Answer(0x80), {}};
    ASSERT_TRUE(t->EstablishConnection());
    EXPECT_EQ("sim:/tmp/x", pb->port);
    EXPECT_EQ(3, pb->reads) << "two old answers read and dropped, then an empty read";
    // The recorded pause durations are part of the expected connection sequence.
    EXPECT_EQ((std::vector<uint32_t>{15000, 1000, 1000}), pauses);

    // The answer comes with the fourth read: still received, on the sending thread.
    pb->reads_script = {{}, {}, {}, Answer(0x10)};
    t->Send(&request);
    // Checked without WaitFor, because delivery happens on the thread that called Send.
    ASSERT_EQ(1u, receiver.Received().size());
    EXPECT_EQ(Answer(0x10), receiver.Received()[0]);
    EXPECT_EQ(Bytes(request.GetTelegramStream(), request.GetTelegramStream() + request.GetSize()), pb->written.back());
    t->Release();
    EXPECT_EQ(nullptr, AbstractProfibusInterface::m_pInstance) << "the interface goes with its transmission";
    // The scripted interface was destroyed along with the transmission, so the fixture must not
    // touch it again.
    pb = nullptr;
}

TEST_F(DPTransmissionTest, AnswersToEarlierRequestsAreDroppedNotTakenForThisOne)
{
    KMRProfibusDPAsyncTransmission* t = Make();
    ASSERT_TRUE(t->EstablishConnection());
    // Two answers left from given-up requests come first (oldest first), then this one's
    // after ten empty reads: still within the reads this request has.
    pb->reads_script = {Answer(0x70), Answer(0x80), {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, Answer(0x10)};
    t->Send(&request);
    ASSERT_EQ(1u, receiver.Received().size());
    EXPECT_EQ(Answer(0x10), receiver.Received()[0]);
    // A slave that only ever answers with foreign tags ends the request after a bounded
    // number of reads; the last one goes to the receiver, whose tag check refuses it.
    pb->reads_script.assign(100, Answer(0x70));
    t->Send(&request);
    // Consumed reads are the MAX_STALE_ANSWERS dropped ones plus the one passed to the receiver,
    // so exactly that many entries leave the 100.
    EXPECT_EQ(100u - KMRProfibusDPAsyncTransmission::MAX_STALE_ANSWERS - 1, pb->reads_script.size());
    ASSERT_EQ(2u, receiver.Received().size());
    EXPECT_EQ(Answer(0x70), receiver.Received()[1]);
    t->Release();
    pb = nullptr;
}

TEST_F(DPTransmissionTest, ASecondConnectionIsRefusedWhileTheFirstHoldsTheInterface)
{
    KMRProfibusDPAsyncTransmission* first = Make();
    ASSERT_TRUE(first->EstablishConnection());
    const int starts = pb->starts;
    // Another converter type too: the process has one interface, whichever it is.
    for (uint32_t converter : {2u, 1u})
    {
        KMRProfibusDPAsyncTransmission* second = Make(converter);
        // While the first transmission holds the singleton, a new one gets no interface at all,
        // for either converter type.
        EXPECT_EQ(nullptr, second->GetInterface());
        try
        {
            second->EstablishConnection();
            ADD_FAILURE() << "must throw";
        }
        catch (const KMRException& e)
        {
            // The refusal comes as a KMRException carrying IN_USE_ERROR, not as a false return.
            EXPECT_STREQ(KMRProfibusDPAsyncTransmission::IN_USE_ERROR, e.GetDetails());
        }
        EXPECT_THROW(second->ChangeProfibusSlaveAddress(7), KMRException);
        second->Release();
        EXPECT_EQ(pb, AbstractProfibusInterface::m_pInstance) << "the refused one destroys nothing";
    }
    EXPECT_EQ(starts, pb->starts) << "the refused ones never touched the bus";
    pb->reads_script = {Answer(0x10)};
    first->Send(&request);
    EXPECT_EQ(1u, receiver.Received().size()) << "the first connection goes on";
    first->Release();
    pb = nullptr;

    // Once the first has gone, the next connection gets the interface.
    pb = new ScriptedInterface();
    AbstractProfibusInterface::m_pInstance = pb;
    KMRProfibusDPAsyncTransmission* next = Make();
    EXPECT_EQ(pb, next->GetInterface());
    EXPECT_TRUE(next->EstablishConnection());
    next->Release();
    pb = nullptr;
}

TEST_F(DPTransmissionTest, RetriesAFailedWriteAndReconnectsFromTheSecondFailure)
{
    KMRProfibusDPAsyncTransmission* t = Make();
    ASSERT_TRUE(t->EstablishConnection());
    pauses.clear();
    // One failed write is retried after a single 200 ms pause, with no reconnection.
    pb->write_failures = 1;
    pb->reads_script = {Answer(0x10)};
    t->Send(&request);
    EXPECT_EQ(1, pb->opens) << "no reconnection after the first failure";
    EXPECT_EQ((std::vector<uint32_t>{200}), pauses);

    // Two failed writes: the second one closes the slave and opens it again, taking opens from 1
    // to 2. The answer then arrives after one empty read.
    pb->write_failures = 2;
    pb->reads_script = {{}, Answer(0x10, 0x43)};
    t->Send(&request);
    EXPECT_EQ(2, pb->opens) << "the second failure closes the slave and connects again";
    EXPECT_EQ(1, pb->closes);
    EXPECT_EQ(2u, receiver.Received().size());

    // Ten consecutive failures exhaust the retries, and Send throws SEND_ERROR.
    pb->write_failures = 10;
    try
    {
        t->Send(&request);
        ADD_FAILURE() << "ten failed writes must throw";
    }
    catch (const KMRException& e)
    {
        EXPECT_STREQ(KMRProfibusDPAsyncTransmission::SEND_ERROR, e.GetDetails());
    }
    t->Release();
    pb = nullptr;
}

TEST_F(DPTransmissionTest, ElevenEmptyReadsAreAReceiveError)
{
    KMRProfibusDPAsyncTransmission* t = Make();
    ASSERT_TRUE(t->EstablishConnection());
    const int before = pb->reads;
    try
    {
        t->Send(&request);
        ADD_FAILURE() << "no answer must throw";
    }
    catch (const KMRException& e)
    {
        EXPECT_STREQ(KMRProfibusDPAsyncTransmission::RECEIVE_ERROR, e.GetDetails());
    }
    // With an empty script every read answers 0. Exactly 11 reads are made, then RECEIVE_ERROR is
    // thrown. Stale answers don't count among these, which is why the stale-answer test's answer
    // after ten empty reads still arrives.
    EXPECT_EQ(11, pb->reads - before);
    EXPECT_TRUE(receiver.Received().empty());
    t->Release();
    pb = nullptr;
}

TEST_F(DPTransmissionTest, GarbageFromTheSlaveIsNoAnswer)
{
    KMRProfibusDPAsyncTransmission* t = Make();
    ASSERT_TRUE(t->EstablishConnection());
    // Three bytes that form no telegram are not delivered, and Send does not throw.
    pb->reads_script = {Bytes{0x01, 0x02, 0x03}};
    t->Send(&request);
    EXPECT_TRUE(receiver.Received().empty());
    t->Release();
    pb = nullptr;
}

TEST_F(DPTransmissionTest, AFailedStartIsTheConnectionError)
{
    pb->startOk = false;
    std::unique_ptr<KMRProfibusDPAsyncTransmission, void (*)(KMRProfibusDPAsyncTransmission*)> t(
        Make(), [](KMRProfibusDPAsyncTransmission* p_i) { p_i->Release(); });
    try
    {
        t->EstablishConnection();
        ADD_FAILURE() << "must throw";
    }
    catch (const KMRException& e)
    {
        EXPECT_STREQ(KMRProfibusDPAsyncTransmission::CONNECTION_ERROR, e.GetDetails());
    }
    // A failed start opens no slave.
    EXPECT_EQ(0, pb->opens);
    // Released before pb is dropped, because the transmission's Release takes the scripted
    // interface with it.
    t.reset();
    pb = nullptr;
}

TEST(DPTransmissionWithoutInterfaceTest, AnUnknownConverterNeverTouchesTheBus)
{
    KMRPause::SetHook([](uint32_t) {});
    KMRKCReceiveTelegramFactory factory;
    ASSERT_EQ(nullptr, AbstractProfibusInterface::m_pInstance);
    // This constructor takes a number (4) in place of a port string; converter 0 is not a known
    // type, so no interface is created.
    auto* t = new KMRProfibusDPAsyncTransmission(nullptr, &factory, 4, 19200, 3, 0);
    EXPECT_EQ(nullptr, t->GetInterface());
    EXPECT_EQ(nullptr, AbstractProfibusInterface::m_pInstance);
    try
    {
        t->EstablishConnection();
        ADD_FAILURE() << "must throw";
    }
    catch (const KMRException& e)
    {
        // Matched as a substring, because the details text holds more than the phrase.
        EXPECT_NE(nullptr, std::strstr(e.GetDetails(), "Unknown Profibus converter"));
    }
    // The address change takes the own master for a moment, fails, and leaves no singleton.
    try
    {
        t->ChangeProfibusSlaveAddress(7);
        ADD_FAILURE() << "must throw";
    }
    catch (const KMRException& e)
    {
        EXPECT_STREQ(KMRProfibusDPAsyncTransmission::ADDRESS_ERROR, e.GetDetails());
    }
    EXPECT_EQ(nullptr, AbstractProfibusInterface::m_pInstance);
    t->Release();
    KMRPause::SetHook({});
}

// A gateway on a loopback port that the test drives byte by byte.
class TCPTransmissionTest : public ::testing::Test
{
protected:
    TCPTransmissionTest()
    {
        // Port 0 in the zeroed address lets the kernel pick a free loopback port, which
        // getsockname then reads back.
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        socklen_t size = sizeof(address);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        t = new KMRProfibusViaTCPTransmission(&receiver, &factory, "127.0.0.1", ntohs(address.sin_port));
        // The listener is already listening, so the connect completes. accept then yields the
        // gateway side as peer.
        EXPECT_TRUE(t->EstablishConnection());
        peer = ::accept(listener, nullptr, nullptr);
    }
    ~TCPTransmissionTest() override
    {
        // The connection is closed before Release. A peer or listener set to -1 by a test was
        // already closed there.
        t->CloseConnection();
        t->Release();
        if (peer >= 0)
            ::close(peer);
        if (listener >= 0)
            ::close(listener);
    }
    void Put(const Bytes& bytes_i)
    {
        // Each chunk must go out in one send call, so the chunks the test arranges are what the
        // transmission's stream reassembly receives.
        ASSERT_EQ(static_cast<ssize_t>(bytes_i.size()), ::send(peer, bytes_i.data(), bytes_i.size(), 0));
    }

    KMRKCReceiveTelegramFactory factory;
    Receiver receiver;
    int listener = -1;
    int peer = -1;
    KMRProfibusViaTCPTransmission* t = nullptr;
};

TEST_F(TCPTransmissionTest, ReassemblesTheStreamIntoTelegrams)
{
    const Bytes a = Answer(0x10), b = Answer(0x20), c = Answer(0x30);
    // One telegram in two segments, then two telegrams and noise in one segment.
    Put(Bytes(a.begin(), a.begin() + 3));
    Put(Bytes(a.begin() + 3, a.end()));
    // The two noise bytes before b are skipped and counted: GetSkippedBytes is 2.
    Bytes both{0x00, 0xFF};
    both.insert(both.end(), b.begin(), b.end());
    both.insert(both.end(), c.begin(), c.end());
    Put(both);
    ASSERT_TRUE(receiver.WaitFor(3));
    EXPECT_EQ((std::vector<Bytes>{a, b, c}), receiver.Received());
    EXPECT_EQ(2u, t->GetSkippedBytes());
}

TEST_F(TCPTransmissionTest, AnAnswerBehindMoreThan255BytesOfNoiseIsStillFound)
{
    // The answer sits behind 600 zero bytes, more than 255, and is still found.
    Bytes flood(600, 0x00);
    const Bytes a = Answer(0x10);
    flood.insert(flood.end(), a.begin(), a.end());
    Put(flood);
    ASSERT_TRUE(receiver.WaitFor(1));
    EXPECT_EQ(a, receiver.Received()[0]);
}

// The gateway closes: the receiver is told at once (the request in flight gets no answer),
// and the next send connects again and goes on.
TEST_F(TCPTransmissionTest, AClosedConnectionIsReportedAtOnceAndMadeAgainBySend)
{
    ::close(peer);
    // Marked closed so the destructor doesn't close it twice.
    peer = -1;
    // The link loss is reported with no send in flight.
    ASSERT_TRUE(receiver.WaitForLinkClosed(1));
    EXPECT_FALSE(t->IsConnected());
    const uint8_t which = 4;
    KCSendTelegram request(1, 0, 0x10, 0x0B, &which, 1);
    // Send reconnects by itself: one reconnect, no failed send.
    t->Send(&request);
    EXPECT_EQ(1u, t->GetReconnects());
    EXPECT_EQ(0u, t->GetFailedSends());
    peer = ::accept(listener, nullptr, nullptr);
    Bytes got(request.GetSize());
    // MSG_WAITALL waits for the whole frame, so the check doesn't depend on segmenting.
    ASSERT_EQ(static_cast<ssize_t>(got.size()), ::recv(peer, got.data(), got.size(), MSG_WAITALL));
    EXPECT_EQ(Bytes(request.GetTelegramStream(), request.GetTelegramStream() + request.GetSize()), got);
    Put(Answer(0x10));
    ASSERT_TRUE(receiver.WaitFor(1));
}

// A gateway that is gone for good: each send fails quietly and says so at once, and after
// MAX_RECONNECTS attempts without an answer no connection is tried any more.
TEST_F(TCPTransmissionTest, AGatewayThatIsGoneMakesSendsFailAtOnce)
{
    ::close(peer);
    peer = -1;
    ::close(listener);
    // With the listener gone every reconnect is refused.
    listener = -1;
    ASSERT_TRUE(receiver.WaitForLinkClosed(1));
    const uint8_t which = 4;
    KCSendTelegram request(1, 0, 0x10, 0x0B, &which, 1);
    // Two more sends than reconnect attempts, so sends also happen after reconnecting has stopped.
    const int sends = KMRProfibusViaTCPTransmission::MAX_RECONNECTS + 2;
    for (int i = 0; i < sends; ++i)
        t->Send(&request); // no SIGPIPE, no exception
    EXPECT_EQ(static_cast<uint64_t>(sends), t->GetFailedSends());
    EXPECT_EQ(0u, t->GetReconnects());
    // One report for the closed peer, plus one per failed send.
    EXPECT_EQ(1 + sends, receiver.LinkClosed());
    EXPECT_TRUE(receiver.Received().empty());
}

TEST(TCPTransmissionRefusedTest, NoGatewayIsAFalseConnection)
{
    KMRKCReceiveTelegramFactory factory;
    // A port that was just free: nobody listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    auto* t = new KMRProfibusViaTCPTransmission(nullptr, &factory, "127.0.0.1", ntohs(address.sin_port));
    // A connect to a port with no listener answers false instead of throwing.
    EXPECT_FALSE(t->EstablishConnection());
    auto* bad = new KMRProfibusViaTCPTransmission(nullptr, &factory, "not-an-address", 4711);
    // An unparseable address also answers false.
    EXPECT_FALSE(bad->EstablishConnection());
    t->Release();
    bad->Release();
}
} // namespace
