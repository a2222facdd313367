// PMPP exchange: a master writes a polled UI frame into a pty, a PMPP station answers through its
// receiver, the master reads the answer frame back; against a raw ping-pong of the same line bytes
// over a second pty (an echo thread on the far side), both timed in the same iteration.
#include <KMRComm/KMRHDLCFrame.h>
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>
#include <KMRXML/KMRXMLDocument.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Protocols::KMRHDLCFrame;

namespace
{
// The size of a small SNMP get request.
constexpr size_t PAYLOAD = 48;

// Writes a log4j configuration that sends everything at info and above to /dev/null into a
// temporary file, hands it to the logger and deletes it, so the station's logging costs no disk or
// terminal output.
void ConfigureLogging()
{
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
    if (::write(fd, config.data(), config.size()) < 0)
        std::abort();
    ::close(fd);
    // The file is removed only after Configure, which is given the file's path.
    KMRLogger::Configure(path);
    ::unlink(path);
}

// Owns both ends of one pseudo-terminal; both are switched to raw mode so line editing, echo and
// character translation cannot alter frame bytes, and both are closed on destruction.
struct Pty
{
    Pty()
    {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            std::abort();
        // path names the slave end, which the PMPP station opens as its serial port.
        path = name;
        for (const int fd : {master, slave})
        {
            termios settings{};
            ::tcgetattr(fd, &settings);
            ::cfmakeraw(&settings);
            ::tcsetattr(fd, TCSANOW, &settings);
        }
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

// Loops over partial writes until every byte is out; any error or zero-byte write aborts the
// benchmark.
void WriteAll(int fd_i, const unsigned char* data_i, size_t size_i)
{
    while (size_i > 0)
    {
        const ssize_t n = ::write(fd_i, data_i, size_i);
        if (n <= 0)
            std::abort();
        data_i += n;
        size_i -= static_cast<size_t>(n);
    }
}

// 49 bytes: 0xC1 followed by 48 bytes counting up from 0x30 in steps of 5, truncated to a byte,
// e.g. 0x30 + 47*5 = 283 becomes 27.
std::vector<unsigned char> Payload()
{
    std::vector<unsigned char> information{0xC1};
    for (size_t i = 0; i < PAYLOAD; ++i)
        information.push_back(static_cast<unsigned char>(0x30 + i * 5));
    return information;
}

// The station's receiver: answers every request with its own bytes.
class Echo : public Transmission::IKMRReceiver
{
public:
    // Sends the received telegram back unchanged through the same transmission, so the answer is
    // as long as the request.
    void OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i) override
    {
        transmission_i->Send(telegram_i);
    }
};

// The raw side: an echo thread on the slave returns whatever arrives.
class RawEcho
{
public:
    // The thread starts during construction; m_Pty and m_bStop are declared before m_Thread, so
    // both exist before the thread first runs.
    RawEcho()
        : m_Thread(
              [this]
              {
                  unsigned char buffer[1024];
                  while (!m_bStop)
                  {
                      pollfd item{m_Pty.slave, POLLIN, 0};
                      // The 100 ms timeout lets the loop see m_bStop, so the destructor's join
                      // waits at most about that long.
                      if (::poll(&item, 1, 100) <= 0)
                          continue;
                      const ssize_t n = ::read(m_Pty.slave, buffer, sizeof(buffer));
                      if (n > 0)
                          WriteAll(m_Pty.slave, buffer, static_cast<size_t>(n));
                  }
              })
    {
    }
    ~RawEcho()
    {
        m_bStop = true;
        m_Thread.join();
    }
    // Reads until exactly as many bytes as were sent have come back; it blocks while the echo lags
    // and aborts on a read error or end of file.
    void Exchange(const std::vector<unsigned char>& request_i, std::vector<unsigned char>& answer_o)
    {
        WriteAll(m_Pty.master, request_i.data(), request_i.size());
        answer_o.resize(request_i.size());
        size_t got = 0;
        while (got < answer_o.size())
        {
            const ssize_t n = ::read(m_Pty.master, answer_o.data() + got, answer_o.size() - got);
            if (n <= 0)
                std::abort();
            got += static_cast<size_t>(n);
        }
    }

private:
    Pty m_Pty;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
};

// Each iteration makes one raw ping-pong and one PMPP exchange of the same request, timed
// apart, so that both see the same load of the machine; the counters are microseconds per
// exchange and their ratio.
void BM_PmppExchangeVsRawPty(benchmark::State& state)
{
    // The station is given the slave path; the benchmark writes requests and reads answers on the
    // master end.
    Pty pty;
    Echo receiver;
    KMRXMLDocument document;
    document.SetXML(KMRString(("<Transmission Type=\"PMPP\"><Properties><Address>5</Address></Properties>"
                               "<Connection Type=\"Serial\"><Properties><Port>" +
                               pty.path + "</Port></Properties></Connection></Transmission>")
                                  .c_str()));
    Transmission::KMRTransmission* station =
        Transmission::KMRTransmission::CreateTransmission(document.SelectSingleNode("/Transmission"), &receiver);
    if (station == nullptr)
    {
        state.SkipWithError("the station could not be created");
        return;
    }
    RawEcho raw;
    const std::vector<unsigned char> payload = Payload();
    // The request is addressed to 5, the Address in the station's configuration.
    const std::vector<unsigned char> request =
        KMRHDLCFrame::EncodeFrame(5, KMRHDLCFrame::CONTROL_UI_POLL, payload.data(), payload.size());
    std::vector<unsigned char> echoed;
    // The collector is kept across iterations, so bytes left over from one answer carry into the
    // next.
    KMRHDLCFrame collector;
    unsigned char buffer[1024];
    double rawSeconds = 0;
    double pmppSeconds = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        raw.Exchange(request, echoed);
        const auto t1 = std::chrono::steady_clock::now();
        // Same request over the PMPP pty; reading goes on until the collector reports at least one
        // complete answer frame.
        WriteAll(pty.master, request.data(), request.size());
        size_t frames = 0;
        while (frames == 0)
        {
            const ssize_t n = ::read(pty.master, buffer, sizeof(buffer));
            if (n <= 0)
                std::abort();
            // A null callback makes Receive only count completed frames; the answer's content is
            // not examined.
            frames = collector.Receive(buffer, static_cast<size_t>(n), nullptr);
        }
        const auto t2 = std::chrono::steady_clock::now();
        rawSeconds += std::chrono::duration<double>(t1 - t0).count();
        pmppSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // UnInitialize comes before Release; the pty it used is closed afterwards by Pty's destructor.
    station->UnInitialize();
    station->Release();
    // Counters are per exchange, e.g. 2 s of raw time over 10,000 iterations gives raw_us 200.
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_us"] = rawSeconds / n * 1e6;
    state.counters["pmpp_us"] = pmppSeconds / n * 1e6;
    state.counters["pmpp_per_raw"] = rawSeconds > 0 ? pmppSeconds / rawSeconds : 0;
}
} // namespace

// Real time is measured because both exchanges mostly wait on pty I/O and other threads, which CPU
// time would not show.
BENCHMARK(BM_PmppExchangeVsRawPty)->UseRealTime()->Repetitions(5);

int main(int argc, char** argv)
{
    // Logging is configured before any benchmark creates a station and shut down only after all
    // have run.
    ConfigureLogging();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    KMRLogger::Shutdown();
    return 0;
}
