// Second-generation transmissions: telegram identifiers, creation from XML, delivery, UDP routes, serial and TCP.
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRHDLCTransmission.h>
#include <KMRComm/KMRPMPPTransmission.h>
#include <KMRComm/KMRSerialCommConfig.h>
#include <KMRComm/KMRTCPCommConfig.h>
#include <KMRComm/KMRUDPCommConfig.h>
#include <KMRComm/Transmission/KMRSerialTransmission.h>
#include <KMRComm/Transmission/KMRTCPTransmission.h>
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include "Transmission/TransmissionTestSupport.h"
#include "transport/LogCapture.h"
#include "transport/PtyPair.h"
#include "transport/UdpEndpoint.h"

#include <KMRBase/KMRException.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <thread>

using namespace gen2test;
using Transmission::KMRTelegram;

namespace
{
struct Releaser
{
    // UnInitialize runs before Release, so the transmission shuts down while the object is still
    // valid. For a null pointer unique_ptr does not call this deleter, so refused configurations
    // need no special case.
    void operator()(Transmission::KMRTransmission* transmission_i) const
    {
        transmission_i->UnInitialize();
        transmission_i->Release();
    }
};
using TransmissionPtr = std::unique_ptr<Transmission::KMRTransmission, Releaser>;

KMRUDPCommConfig LoopbackUdp()
{
    // Port 0 leaves the choice of a free port to the system.
    KMRUDPCommConfig config;
    config.SetListeningAddress("127.0.0.1", 0);
    return config;
}

uint16_t PortOf(Transmission::KMRUDPTransmission& transmission_i)
{
    // Reads back the port the listener actually got, which is where the test endpoints send.
    return transmission_i.GetListeningAddress().GetPort();
}
} // namespace

// Two threads each create 20000 telegrams at once. Within each thread the ids must rise strictly.
// The union of both sets must hold all 40000 ids, which proves that no id is handed out twice
// across the threads.
TEST(KMRTelegramTest, FreshIdentifiersAreStrictlyIncreasingAndUniqueAcrossThreads)
{
    // Far more telegrams than milliseconds pass: equal tick counts must not give equal ids.
    constexpr int PER_THREAD = 20000;
    std::vector<uint32_t> first, second;
    auto make = [](std::vector<uint32_t>& ids_o)
    {
        const uint8_t byte = 1;
        for (int i = 0; i < PER_THREAD; ++i)
            ids_o.push_back(KMRTelegram(&byte, 1).GetId());
    };
    std::thread other(make, std::ref(second));
    make(first);
    other.join();
    for (const auto* ids : {&first, &second})
        for (size_t i = 1; i < ids->size(); ++i)
            ASSERT_LT((*ids)[i - 1], (*ids)[i]);
    std::set<uint32_t> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 2u * PER_THREAD);
    // A telegram built with an explicit id keeps that id instead of drawing a new one.
    EXPECT_EQ(KMRTelegram(7, nullptr, 0).GetId(), 7u); // an answer keeps its request's id
}

TEST(CreateTransmissionTest, BuildsByTypeNameAndRefusesBadConfigurations)
{
    kmrtest::PtyPair pty;
    // The slave side of the pty gives the serial case a port that really exists, so only the
    // configuration decides whether it is accepted.
    const std::string serial = std::string("<T Type=\"serial\"><Properties><Port>") + pty.SlavePath() +
                               "</Port><Baudrate>9600</Baudrate></Properties></T>";
    struct Case
    {
        std::string xml;
        const char* expected; // the class, or null for a refusal
    };
    // Type names are matched in any case. Refused are an unknown or missing type, missing
    // Properties, a missing port, a port above 65535, a non-decimal port, a host name instead of a
    // numeric address, HOCUAddress without HOCUPort, a serial port that is missing or does not
    // exist, a non-numeric baudrate, PMPP without a Connection, and the PMPP entry with address
    // 64. An empty Address together with a HOCU pair is accepted.
    const Case cases[] = {
        {"<T Type=\"udp\"><Properties><Address>127.0.0.1</Address><Port>0</Port></Properties></T>", "UDP"},
        {"<T Type=\"Udp\"><Properties><Address/><Port>0</Port><HOCUAddress>127.0.0.1</HOCUAddress>"
         "<HOCUPort>9</HOCUPort></Properties></T>",
         "UDP"},
        {"<T Type=\"TCP\"><Properties><Port>0</Port></Properties></T>", "TCP"},
        {serial, "Serial"},
        {"<T Type=\"Modbus\"><Properties><Port>0</Port></Properties></T>", nullptr},
        {"<T><Properties><Port>0</Port></Properties></T>", nullptr},
        {"<T Type=\"UDP\"/>", nullptr},
        {"<T Type=\"UDP\"><Properties><Address>127.0.0.1</Address></Properties></T>", nullptr},
        {"<T Type=\"UDP\"><Properties><Port>70000</Port></Properties></T>", nullptr},
        {"<T Type=\"UDP\"><Properties><Port>12a</Port></Properties></T>", nullptr},
        {"<T Type=\"UDP\"><Properties><Address>localhost</Address><Port>0</Port></Properties></T>", nullptr},
        {"<T Type=\"UDP\"><Properties><Port>0</Port><HOCUAddress>127.0.0.1</HOCUAddress></Properties></T>", nullptr},
        {"<T Type=\"Serial\"><Properties><Baudrate>9600</Baudrate></Properties></T>", nullptr},
        {"<T Type=\"Serial\"><Properties><Port>/dev/kmr-no-such-port</Port></Properties></T>", nullptr},
        {"<T Type=\"Serial\"><Properties><Port>/dev/null</Port><Baudrate>fast</Baudrate></Properties></T>", nullptr},
        {"<T Type=\"PMPP\"><Properties><Address>5</Address></Properties></T>", nullptr}, // no connection
        {"<T Type=\"PMPP\"><Properties><Address>64</Address></Properties>"
         "<Connection Type=\"UDP\"><Properties><Port>0</Port></Properties></Connection></T>",
         nullptr},
        {"<T Type=\"pmpp\"><Properties><Address>5</Address><GroupAddresses><Address>20</Address></GroupAddresses>"
         "</Properties><Connection Type=\"UDP\"><Properties><Address>127.0.0.1</Address><Port>0</Port>"
         "</Properties></Connection></T>",
         "PMPP"},
        {"<T Type=\"hdlc\"><Properties><Address>7</Address></Properties><Connection Type=\"UDP\"><Properties>"
         "<Address>127.0.0.1</Address><Port>0</Port></Properties></Connection></T>",
         "HDLC"},
    };
    // Captures the lines logged under this name while the whole table runs, so the refusal
    // messages can be checked after the loop.
    kmrtest::LogCapture log("org.kelmar.comm");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.xml);
        // Holding the result in TransmissionPtr tears down each created transmission at the end of
        // its iteration, including on continue.
        TransmissionPtr made(Transmission::KMRTransmission::CreateTransmission(Element(c.xml)));
        if (c.expected == nullptr)
        {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        const std::string expected = c.expected;
        if (expected == "UDP")
            EXPECT_NE(dynamic_cast<Transmission::KMRUDPTransmission*>(made.get()), nullptr);
        else if (expected == "TCP")
            EXPECT_NE(dynamic_cast<Transmission::KMRTCPTransmission*>(made.get()), nullptr);
        else if (expected == "Serial")
            EXPECT_EQ(dynamic_cast<Transmission::KMRSerialTransmission*>(made.get())->GetConfig().GetBaudrate(),
                      KMRSerial::EBaud9600);
        else if (expected == "HDLC")
        {
            // Plain HDLC, not its PMPP refinement.
            auto* hdlc = dynamic_cast<Protocols::KMRHDLCTransmission*>(made.get());
            ASSERT_NE(hdlc, nullptr);
            // The cast to the PMPP class must fail, which shows the factory built the HDLC base
            // class itself and not its refinement.
            EXPECT_EQ(dynamic_cast<Protocols::KMRPMPPTransmission*>(made.get()), nullptr);
            EXPECT_EQ(hdlc->GetOwnAddress(), 7u);
            // The inner Connection element becomes a UDP transmission that the HDLC object sends
            // through.
            EXPECT_NE(dynamic_cast<Transmission::KMRUDPTransmission*>(hdlc->GetConnection()), nullptr);
        }
        else
        {
            auto* pmpp = dynamic_cast<Protocols::KMRPMPPTransmission*>(made.get());
            ASSERT_NE(pmpp, nullptr);
            EXPECT_EQ(pmpp->GetOwnAddress(), 5u);
            // Each Address under GroupAddresses becomes one group address.
            EXPECT_EQ(pmpp->GetGroupAddresses(), std::vector<uint32_t>{20});
            EXPECT_NE(dynamic_cast<Transmission::KMRUDPTransmission*>(pmpp->GetConnection()), nullptr);
        }
    }
    // Every refusal says why.
    EXPECT_FALSE(log.LinesStartingWith("ERROR UDP configuration: \"Properties/Port\" must be a decimal").empty());
    EXPECT_FALSE(log.LinesStartingWith("ERROR CreateTransmission: unknown transmission type \"Modbus\"").empty());
    EXPECT_FALSE(
        log.LinesStartingWith("ERROR Serial configuration: the element \"Properties/Port\" is missing").empty());
}

// The reaction throws on the first telegram, and the middle telegram of the batch is empty.
// Delivery must log the empty telegram once, log the exception as FATAL and still deliver the
// third telegram. WaitFor(2) would block forever if delivery stopped at the throw.
TEST(TransmissionDeliveryTest, SkipsEmptyTelegramsAndGoesOnAfterAThrowingReceiver)
{
    kmrtest::LogCapture log("org.kelmar.comm.telegramsupplier");
    RecordingReceiver receiver;
    receiver.m_Reaction = [](const KMRTelegram& telegram_i, Transmission::KMRTransmission*)
    {
        if (telegram_i.GetData()[0] == 1)
            throw KMRException(__FILE__, __LINE__, "Test::OnReceive", "refused", "", "");
    };
    Transmission::KMRUDPTransmission transmission(LoopbackUdp(), &receiver);
    const Bytes one{1}, two{2};
    std::vector<KMRTelegram> batch{KMRTelegram(one), KMRTelegram(Bytes{}), KMRTelegram(two)};
    transmission.AddReceiveTelegrams(batch);
    const auto received = receiver.WaitFor(2);
    // The first telegram is recorded even though its reaction threw, because OnReceive records
    // before it runs the reaction.
    EXPECT_EQ(received[0].telegram.GetData(), one);
    EXPECT_EQ(received[1].telegram.GetData(), two);
    EXPECT_EQ(received[1].transmission, &transmission);
    log.WaitFor("FATAL refused ->KMRException");
    EXPECT_EQ(log.LinesStartingWith("ERROR KMRDeliveryThread::Run: sTelegram is empty").size(), 1u);
    // The transmission lives on the stack and is not released, so it is uninitialized here by
    // hand.
    transmission.UnInitialize();
}

class UdpRoutesTest : public ::testing::Test
{
protected:
    // The manual clock is installed before the connection is established, so route ages are
    // measured only in ticks the test sets.
    void SetUp() override
    {
        m_Transmission = std::make_unique<Transmission::KMRUDPTransmission>(LoopbackUdp(), &m_Receiver);
        m_Transmission->SetTimeSource(m_Clock);
        m_Transmission->EstablishConnection();
    }
    void TearDown() override { m_Transmission->UnInitialize(); }

    void Answer(const KMRTelegram& request_i, uint8_t byte_i)
    {
        // Reusing the request's id is what lets the transmission pick the route back to the sender
        // of that request.
        m_Transmission->Send(KMRTelegram(request_i.GetId(), &byte_i, 1));
    }

    // The clock and the receiver are declared before the transmission, so they are destroyed after
    // it and outlive any use the transmission makes of them.
    ManualClock m_Clock;
    RecordingReceiver m_Receiver;
    std::unique_ptr<Transmission::KMRUDPTransmission> m_Transmission;
    kmrtest::UdpEndpoint m_A, m_B;
};

TEST_F(UdpRoutesTest, AnswersInReverseOrderReachTheirOwnSenders)
{
    m_A.SendTo(PortOf(*m_Transmission), {0xA1});
    // Waiting for the first telegram before B sends fixes the order, so received[0] is always A's.
    m_Receiver.WaitFor(1);
    m_B.SendTo(PortOf(*m_Transmission), {0xB1});
    const auto received = m_Receiver.WaitFor(2);
    ASSERT_NE(received[0].telegram.GetId(), received[1].telegram.GetId());
    Answer(received[1].telegram, 0xB2);
    Answer(received[0].telegram, 0xA2);
    EXPECT_EQ(m_B.Receive(), Bytes{0xB2});
    EXPECT_EQ(m_A.Receive(), Bytes{0xA2});
    // Each answer used up its route, so none are left.
    EXPECT_EQ(m_Transmission->GetRouteCount(), 0u);
}

TEST_F(UdpRoutesTest, AnOldRouteIsDroppedAndItsAnswerGoesToTheLastSender)
{
    m_A.SendTo(PortOf(*m_Transmission), {0xA1});
    m_Receiver.WaitFor(1);
    // Moving past ROUTE_LIFETIME makes A's route stale; it is dropped only when B's datagram
    // arrives.
    m_Clock.Advance(Transmission::KMRUDPTransmission::ROUTE_LIFETIME + 1);
    m_B.SendTo(PortOf(*m_Transmission), {0xB1});
    const auto received = m_Receiver.WaitFor(2);
    EXPECT_EQ(m_Transmission->GetRouteCount(), 1u); // A's route aged out when B's came
    Answer(received[0].telegram, 0xA2);
    // With A's route gone, the answer to A's id falls back to the last sender, B.
    EXPECT_EQ(m_B.Receive(), Bytes{0xA2});
    // B's route was kept; the last sender was used once and is gone: an unknown id goes nowhere.
    Answer(received[1].telegram, 0xB2);
    EXPECT_EQ(m_B.Receive(), Bytes{0xB2});
    Answer(KMRTelegram(Bytes{0}), 0xC2);
    m_A.SendTo(PortOf(*m_Transmission), {0xA3});
    // A third datagram from A creates a fresh route. Its answer is the next thing A receives, so
    // the earlier 0xC2 did not reach A.
    const auto third = m_Receiver.WaitFor(3);
    Answer(third[2].telegram, 0xA4);
    EXPECT_EQ(m_A.Receive(), Bytes{0xA4}); // 0xC2 never left
}

// With a fixed destination every send goes there in order, without any route and without a
// receiver.
TEST(UdpTransmissionTest, AConfiguredDestinationReceivesEveryTelegram)
{
    kmrtest::UdpEndpoint far;
    KMRUDPCommConfig config = LoopbackUdp();
    config.SetDestinationAddress("127.0.0.1", far.Port());
    Transmission::KMRUDPTransmission transmission(config, nullptr);
    transmission.EstablishConnection();
    transmission.Send(KMRTelegram(Bytes{1, 2}));
    transmission.Send(KMRTelegram(Bytes{3}));
    EXPECT_EQ(far.Receive(), (Bytes{1, 2}));
    EXPECT_EQ(far.Receive(), (Bytes{3}));
    transmission.UnInitialize();
}

TEST(SerialTransmissionTest, ReadsBecomeTelegramsOfAtMost511BytesAndSendsReachTheLine)
{
    kmrtest::PtyPair pty;
    KMRSerialCommConfig config;
    config.SetCOMPort(pty.SlavePath());
    RecordingReceiver receiver;
    Transmission::KMRSerialTransmission transmission(config, &receiver);
    transmission.EstablishConnection();

    // 600 bytes exceed one 511-byte telegram, so the read must produce at least two telegrams. i *
    // 7 is cut to a byte, which gives a pattern in which a lost or reordered byte shows.
    Bytes block(600);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    pty.Send(block);
    // Waiting for all 600 bytes first means WaitFor(2) below returns every telegram. Joined then
    // checks that the bytes arrived complete and in order.
    receiver.WaitForBytes(block.size());
    EXPECT_EQ(receiver.Joined(), block);
    const auto received = receiver.WaitFor(2);
    std::set<uint32_t> ids;
    for (const auto& entry : received)
    {
        EXPECT_LE(entry.telegram.GetSize(), 511u);
        ids.insert(entry.telegram.GetId());
    }
    // Every telegram cut from the stream gets an id of its own.
    EXPECT_EQ(ids.size(), received.size());

    transmission.Send(KMRTelegram(Bytes{0x7E, 0x01}));
    EXPECT_EQ(pty.Receive(2), (Bytes{0x7E, 0x01}));
    transmission.UnInitialize();
}

TEST(SerialTransmissionTest, ASendOnAClosedPortReportsTheFailure)
{
    kmrtest::PtyPair pty;
    KMRSerialCommConfig config;
    config.SetCOMPort(pty.SlavePath());
    Transmission::KMRSerialTransmission transmission(config, nullptr);
    transmission.EstablishConnection();
    // The port is closed before the send, so the write has to fail.
    transmission.UnInitialize();
    try
    {
        transmission.Send(KMRTelegram(Bytes{1}));
        FAIL() << "a write to a closed port must not pass as sent";
    }
    catch (const KMRCommException& e)
    {
        // rfind at position 0 checks that the details start with the message.
        EXPECT_EQ(std::string(e.GetDetails()).rfind("Unable to write to the COM port: ", 0), 0u) << e.GetDetails();
    }
}

TEST(TcpTransmissionTest, BlocksFromTheClientBecomeTelegramsAndAnswersGoBack)
{
    RecordingReceiver receiver;
    // The reaction answers on the delivery thread with the request's id, so the answer goes back
    // over the same client connection.
    receiver.m_Reaction = [](const KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i)
    {
        Bytes answer = telegram_i.GetData();
        answer.push_back(0xAA);
        transmission_i->Send(KMRTelegram(telegram_i.GetId(), answer));
    };
    Transmission::KMRTCPTransmission transmission(KMRTCPCommConfig(), &receiver);
    transmission.EstablishConnection();

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(transmission.GetListeningPort());
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    const uint8_t request[] = {1, 2, 3};
    ASSERT_EQ(3, ::send(client, request, sizeof(request), 0));
    uint8_t answer[4] = {};
    size_t got = 0;
    // TCP may split the four answer bytes across several reads, so the loop keeps reading until
    // all four have arrived; a closed connection or an error fails the test.
    while (got < sizeof(answer))
    {
        const ssize_t n = ::recv(client, answer + got, sizeof(answer) - got, 0);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{1, 2, 3, 0xAA}));
    ::close(client);
    transmission.UnInitialize();
}
