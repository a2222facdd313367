// KMRTCPTransmission and its server on the loopback interface.
#include <KMRComm/KMRTCPTransmission.h>

#include <KMRComm/KMRCommException.h>

#include "FakeTelegram.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

using kmrtest::Bytes;
using kmrtest::FakeFactory;
using kmrtest::FakeTelegram;
using kmrtest::LogCapture;
using kmrtest::RecordingReceiver;

namespace
{
// A plain TCP client on the loopback address.
class Client
{
public:
    // Connects on construction; a failure is recorded in m_bConnected and m_iError instead of
    // thrown, so tests can assert a refused connection.
    explicit Client(uint16_t usPort_i)
    {
        m_iSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(usPort_i);
        m_bConnected = ::connect(m_iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // errno is read straight after connect, before any other call can overwrite it.
        m_iError = m_bConnected ? 0 : errno;
    }
    ~Client() { Close(); }
    bool Connected() const { return m_bConnected; }
    int Error() const { return m_iError; }
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE and ending the test process.
    void Send(const Bytes& bytes_i) const { ::send(m_iSocket, bytes_i.data(), bytes_i.size(), MSG_NOSIGNAL); }
    // Loops because recv may return fewer bytes than asked. It stops early on end of stream or
    // error and returns only what arrived, so an empty result means the server closed the
    // connection.
    Bytes Receive(size_t count_i) const
    {
        Bytes bytes(count_i);
        size_t done = 0;
        while (done < count_i)
        {
            const ssize_t n = ::recv(m_iSocket, bytes.data() + done, count_i - done, 0);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
        return bytes;
    }
    void Reset()
    {
        // A linger time of zero makes close send a reset instead of a normal shutdown, which the
        // reset test relies on.
        const linger abortive{1, 0};
        ::setsockopt(m_iSocket, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
        Close();
    }
    void Close()
    {
        if (m_iSocket >= 0)
            ::close(m_iSocket);
        // Setting the handle to -1 makes Close harmless to repeat, so the destructor after Reset
        // does not close the socket twice.
        m_iSocket = -1;
    }

private:
    int m_iSocket = -1;
    bool m_bConnected = false;
    int m_iError = 0;
};

// Counts the server's state changes; tests wait on them instead of on log lines.
class StateRecorder
{
public:
    KMRTCPSocketServer::StateCallback Callback()
    {
        // The lambda captures this, so the recorder must outlive any transmission that calls it;
        // the fixture declares it before the transmission.
        return [this](KMRTCPSocketServer::EState state_i)
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            // Counts accumulate from the start and are never reset, so a second Listening means
            // the server has gone back to listening once.
            ++m_Counts[state_i];
            m_Changed.notify_all();
        };
    }
    // Blocks until the state has been reached count_i times.
    void WaitFor(KMRTCPSocketServer::EState state_i, int count_i = 1)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Counts[state_i] >= count_i; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::map<KMRTCPSocketServer::EState, int> m_Counts;
};

using State = KMRTCPSocketServer::EState;

class KMRTCPTransmissionTest : public ::testing::Test
{
protected:
    KMRTCPTransmissionTest()
    {
        m_pTransmission = std::make_unique<KMRTCPTransmission>(m_Config, &m_Receiver, &m_Factory);
        m_pTransmission->SetStateCallback(m_States.Callback());
        m_pTransmission->Initialize();
        // The port is read back from the running server rather than taken from the config.
        m_usPort = m_pTransmission->GetListeningPort();
    }
    void TearDown() override
    {
        m_pTransmission->UnInitialize();
        m_pTransmission.reset();
        EXPECT_EQ(0, FakeTelegram::Live()) << "every telegram is released";
    }
    // The log captures are declared first, so they exist before the server starts logging and are
    // destroyed after it.
    LogCapture m_ServerLog{"org.kelmar.controller.tcpsocketserver"};
    LogCapture m_TransmissionLog{"org.kelmar.comm.tcptransmission"};
    StateRecorder m_States;
    KMRTCPCommConfig m_Config;
    FakeFactory m_Factory;
    RecordingReceiver m_Receiver;
    std::unique_ptr<KMRTCPTransmission> m_pTransmission;
    uint16_t m_usPort = 0;
};

// Prefix of the server's log line for a new connection; the peer's address follows it.
const char* const ESTABLISHED = "INFO KMRTCPSocketServer connection has been established with: ";
} // namespace

TEST_F(KMRTCPTransmissionTest, ExchangesTelegramsWithOneClient)
{
    ASSERT_NE(0, m_usPort);
    FakeTelegram answer(FakeTelegram::Frame({7, 8}));
    // With no client connected, a send has nowhere to go and throws.
    EXPECT_THROW(m_pTransmission->Send(&answer), KMRCommException) << "no client yet";

    Client client(m_usPort);
    ASSERT_TRUE(client.Connected());
    m_States.WaitFor(State::Connected);
    EXPECT_NE(std::string::npos, m_ServerLog.LinesStartingWith(ESTABLISHED)[0].find("100007f:"));
    client.Send(FakeTelegram::Frame({1}));
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({1})}, m_Receiver.WaitFor(1));
    m_pTransmission->Send(&answer);
    // Frame({7, 8}) is four bytes: 0x02, the length 2 and the two payload bytes.
    EXPECT_EQ(FakeTelegram::Frame({7, 8}), client.Receive(4));
}

TEST_F(KMRTCPTransmissionTest, ASecondClientIsRefusedUntilTheFirstHasGone)
{
    auto first = std::make_unique<Client>(m_usPort);
    ASSERT_TRUE(first->Connected());
    m_States.WaitFor(State::Connected);
    Client refused(m_usPort);
    EXPECT_FALSE(refused.Connected());
    // ECONNREFUSED rather than a queued connection: while one client is connected, the port
    // accepts no second one at all.
    EXPECT_EQ(ECONNREFUSED, refused.Error());

    first.reset();
    // The second Listening is the server returning to listen after the first client closed.
    m_States.WaitFor(State::Listening, 2);
    EXPECT_EQ(1u,
              m_ServerLog.LinesStartingWith("INFO KMRTCPSocketServer connection has been gracefully closed").size());
    Client second(m_usPort);
    ASSERT_TRUE(second.Connected()) << "the same port listens again";
    second.Send(FakeTelegram::Frame({2}));
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({2})}, m_Receiver.WaitFor(1));
}

TEST_F(KMRTCPTransmissionTest, TelegramsAreCutOutOfTheStreamHoweverTheSegmentsFall)
{
    Client client(m_usPort);
    m_States.WaitFor(State::Connected);
    const Bytes first = FakeTelegram::Frame({1, 2, 3});
    const Bytes second = FakeTelegram::Frame({4});
    const Bytes third = FakeTelegram::Frame({5, 6});
    // One telegram in two segments, then the rest of the stream in one segment.
    client.Send(Bytes(first.begin(), first.begin() + 2));
    client.Send(Bytes(first.begin() + 2, first.end()));
    Bytes merged = second;
    merged.insert(merged.end(), third.begin(), third.end());
    // Two frames in one segment must be cut into two telegrams.
    client.Send(merged);
    EXPECT_EQ((std::vector<Bytes>{first, second, third}), m_Receiver.WaitFor(3));
    // No warning: frames split across segments must not be taken for invalid data.
    EXPECT_TRUE(m_TransmissionLog.LinesStartingWith("WARN ").empty());
}

TEST_F(KMRTCPTransmissionTest, ARefusedFrameIsLoggedAndANewClientStartsAFreshStream)
{
    auto client = std::make_unique<Client>(m_usPort);
    m_States.WaitFor(State::Connected);
    const Bytes refused = FakeTelegram::Frame({0xEE});
    const Bytes half = FakeTelegram::Frame({7, 7, 7});
    Bytes stream = refused;
    // Only 3 of the 5 bytes of the second frame are sent, so a partial telegram is buffered when
    // the client leaves.
    stream.insert(stream.end(), half.begin(), half.begin() + 3);
    client->Send(stream);
    client.reset();
    m_States.WaitFor(State::Listening, 2);
    EXPECT_EQ(std::vector<std::string>{"WARN The telegram received via TCP wasn't valid."},
              m_TransmissionLog.LinesStartingWith("WARN "));

    Client next(m_usPort);
    m_States.WaitFor(State::Connected, 2);
    next.Send(FakeTelegram::Frame({8}));
    // WaitFor(1) returns only the new frame, which shows that the leftover three bytes were
    // dropped with the old connection.
    EXPECT_EQ(std::vector<Bytes>{FakeTelegram::Frame({8})}, m_Receiver.WaitFor(1))
        << "the half telegram of the first client is not glued to the next client's bytes";
}

TEST_F(KMRTCPTransmissionTest, AResetConnectionIsLoggedAndTheServerListensAgain)
{
    auto client = std::make_unique<Client>(m_usPort);
    m_States.WaitFor(State::Connected);
    // The reset reaches the server as a connection error, not as a graceful close.
    client->Reset();
    m_States.WaitFor(State::ConnectionClosed);
    // The error is logged once, with the socket error number, and the server then listens again.
    EXPECT_EQ(std::vector<std::string>{"ERROR KMRCommException in KMRTCPSocketServer. Error:10054"},
              m_ServerLog.LinesStartingWith("ERROR "));
    m_States.WaitFor(State::Listening, 2);
    Client again(m_usPort);
    EXPECT_TRUE(again.Connected());
}

TEST_F(KMRTCPTransmissionTest, CloseConnectionDropsTheClientAndKeepsListening)
{
    Client client(m_usPort);
    m_States.WaitFor(State::Connected);
    // The client is dropped, but the listening socket stays open.
    EXPECT_TRUE(m_pTransmission->CloseConnection());
    // Receive returns empty on end of stream, so the client saw the close.
    EXPECT_TRUE(client.Receive(1).empty()) << "the client sees the connection end";
    m_States.WaitFor(State::Listening, 2);
    Client next(m_usPort);
    EXPECT_TRUE(next.Connected());
}

namespace
{
// A family whose frames never end: every byte waits for more.
class EndlessTelegram : public FakeTelegram
{
public:
    // Always incomplete, whatever the bytes, so no frame is ever cut out and the buffered stream
    // can only grow.
    ETelegramState SplitTelegram(const unsigned char*, unsigned int, unsigned int&) override
    {
        return ETelegramIncomplete;
    }
};

class EndlessFactory : public FakeFactory
{
public:
    // Overriding one CreateTelegram overload hides the others; the using-declaration below brings
    // them back.
    KMRAbstractTelegram* CreateTelegram() override { return new EndlessTelegram(); }
    using FakeFactory::CreateTelegram;
};
} // namespace

TEST(KMRTCPTransmission, ATelegramThatNeverEndsCannotGrowTheBufferWithoutBound)
{
    LogCapture log("org.kelmar.comm.tcptransmission");
    EndlessFactory factory;
    RecordingReceiver receiver;
    StateRecorder states;
    // A default config; the port actually used is read from GetListeningPort.
    KMRTCPTransmission transmission(KMRTCPCommConfig(), &receiver, &factory);
    transmission.SetStateCallback(states.Callback());
    transmission.Initialize();
    {
        Client client(transmission.GetListeningPort());
        states.WaitFor(State::Connected);
        // 70000 bytes with no frame end; the client is closed when this block ends.
        client.Send(Bytes(70000, 0x02));
    }
    states.WaitFor(State::ConnectionClosed);
    // The single warning shows that the endless stream was rejected as invalid rather than
    // buffered.
    EXPECT_EQ(std::vector<std::string>{"WARN The telegram received via TCP wasn't valid."},
              log.LinesStartingWith("WARN "));
    transmission.UnInitialize();
}

TEST(KMRTCPTransmission, APortInUseMakesInitializeThrowInsteadOfEndingTheProcess)
{
    FakeFactory factory;
    RecordingReceiver receiver;
    KMRTCPCommConfig config;
    KMRTCPTransmission first(config, &receiver, &factory);
    first.Initialize();
    // The second instance is pointed at the port that the first one already holds.
    config.SetPort(first.GetListeningPort());
    KMRTCPTransmission second(config, &receiver, &factory);
    try
    {
        second.Initialize();
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_EQ(10048u, e.GetErrorCode());
        EXPECT_STREQ("KMRSocket::Bind", e.GetWhereText());
    }
    // UnInitialize is called on the instance whose Initialize failed as well as on the running
    // one.
    second.UnInitialize();
    first.UnInitialize();
}
