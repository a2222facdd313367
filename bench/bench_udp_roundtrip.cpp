// UDP round trip: a KelmarCom2 request through KMRUDPTransmission to a loopback echo peer
// until OnReceive runs on the delivery thread, against a raw UDP ping-pong.
#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>
#include <KMRComm/KMRUDPTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Logging as a deployed program has it: configured, info level. Unconfigured log4cxx
// would log every debug line of the hot path.
// log4cxx has no NullAppender: a file appender on /dev/null formats and drops each line.
void ConfigureLogging()
{
    // mkstemp creates a unique file for the configuration; it is loaded and then unlinked.
    char path[] = "/tmp/kmr_bench_logXXXXXX";
    const int fd = ::mkstemp(path);
    const std::string config = R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="null" class="org.apache.log4j.FileAppender">
    <param name="File" value="/dev/null"/>
    <layout class="org.apache.log4j.PatternLayout"><param name="ConversionPattern" value="%p %c %m%n"/></layout>
  </appender>
  <root><priority value="info"/><appender-ref ref="null"/></root>
</log4j:configuration>)";
    ::write(fd, config.data(), config.size());
    ::close(fd);
    // Configured before any benchmark, so the hot path logs at info level from the start.
    KMRLogger::Configure(path);
    ::unlink(path);
}

// Binds a UDP socket to loopback port 0; the port the system chose is returned in port_o and the
// socket stays open for the caller.
int BoundLoopbackSocket(uint16_t& port_o)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port_o = ntohs(address.sin_port);
    return fd;
}

// Answers every datagram with the controller's response, until a one-byte datagram arrives.
class EchoPeer
{
public:
    // The socket is bound and the thread started in the constructor; the thread sends m_Answer
    // back to the sender of each datagram.
    explicit EchoPeer(std::vector<unsigned char> answer_i) : m_Answer(std::move(answer_i))
    {
        m_iSocket = BoundLoopbackSocket(m_usPort);
        m_Thread = std::thread(
            [this]
            {
                unsigned char buffer[2048];
                for (;;)
                {
                    sockaddr_in from{};
                    socklen_t length = sizeof(from);
                    const ssize_t n =
                        ::recvfrom(m_iSocket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
                    // A datagram of one byte or less, the destructor's stop signal, ends the
                    // thread; a receive error ends it too.
                    if (n <= 1)
                        return;
                    ::sendto(m_iSocket, m_Answer.data(), m_Answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             length);
                }
            });
    }
    ~EchoPeer()
    {
        uint16_t port = 0;
        // The stop datagram comes from a socket of its own and gets no answer, since the thread
        // returns on it.
        const int stopper = BoundLoopbackSocket(port);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_usPort);
        const unsigned char stop = 0;
        ::sendto(stopper, &stop, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // join waits until the thread has seen the stop; only then is the socket it reads closed.
        m_Thread.join();
        ::close(stopper);
        ::close(m_iSocket);
    }
    uint16_t Port() const { return m_usPort; }

private:
    std::vector<unsigned char> m_Answer;
    int m_iSocket = -1;
    uint16_t m_usPort = 0;
    std::thread m_Thread;
};

// Sets an auto-reset event for each telegram, so the benchmark thread wakes once per answer.
class SignallingReceiver : public IKMRReceiver
{
public:
    void OnReceive(KMRAbstractTelegram*) override { m_Arrived.Set(); }
    KMRAutoResetEvent m_Arrived;
};

// A request with one data byte, the same in both benchmarks.
KCSendTelegram Request()
{
    const unsigned char data[] = {0x40};
    return KCSendTelegram(0x01, 0x00, 0x10, 0x06, data, sizeof(data));
}

// The answer is the response CreateSRTResponse(true) builds for the request, encoded once up
// front; the peer sends these bytes for every request.
std::vector<unsigned char> Answer(KCSendTelegram& request_i)
{
    std::unique_ptr<KCReceiveTelegram> response(request_i.CreateSRTResponse(true));
    return std::vector<unsigned char>(response->GetTelegramStream(),
                                      response->GetTelegramStream() + response->GetSize());
}

// One iteration is Send followed by waiting for OnReceive, so the time includes the hand-off to
// the delivery thread.
void BM_TransmissionRoundTrip(benchmark::State& state)
{
    KCSendTelegram request = Request();
    EchoPeer peer(Answer(request));
    KMRKCReceiveTelegramFactory factory;
    SignallingReceiver receiver;
    KMRUDPCommConfig config;
    // Listening port 0 leaves the choice to the system; the peer answers whichever port the
    // request came from.
    config.SetListeningAddress("127.0.0.1", 0);
    config.SetDestinationAddress("127.0.0.1", peer.Port());
    KMRUDPTransmission transmission(config, &receiver, &factory);
    transmission.Initialize();
    for (auto _ : state)
    {
        transmission.Send(&request);
        // The event resets after waking, so each Wait needs a fresh answer.
        receiver.m_Arrived.Wait();
    }
    transmission.UnInitialize();
}

// Baseline with the same request and answer bytes over a plain socket: sendto followed by a
// blocking recv.
void BM_RawUdpPingPong(benchmark::State& state)
{
    KCSendTelegram request = Request();
    EchoPeer peer(Answer(request));
    uint16_t port = 0;
    const int client = BoundLoopbackSocket(port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(peer.Port());
    unsigned char buffer[2048];
    for (auto _ : state)
    {
        ::sendto(client, request.GetTelegramStream(), request.GetSize(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof(to));
        // DoNotOptimize keeps the recv call and its result from being optimized away.
        benchmark::DoNotOptimize(::recv(client, buffer, sizeof(buffer), 0));
    }
    ::close(client);
}
} // namespace

// Nine repetitions in wall-clock time, only their aggregates reported.
BENCHMARK(BM_RawUdpPingPong)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_TransmissionRoundTrip)->UseRealTime()->Repetitions(9)->ReportAggregatesOnly(true);
int main(int argc, char** argv)
{
    ConfigureLogging();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Logging is shut down only after every benchmark has finished.
    KMRLogger::Shutdown();
    return 0;
}
