// Serial stream: 1 MiB of back-to-back KelmarCom2 responses written into a pty and
// delivered as telegrams by KMRSerialTransmission, against raw write/read of the same bytes.
#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>
#include <KMRComm/KMRSerialTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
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
    // mkstemp replaces the X's with a unique name and opens that file; the configuration is
    // written there, loaded, then the file is unlinked.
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
    // This runs before any benchmark, so the hot path already logs at info level.
    KMRLogger::Configure(path);
    ::unlink(path);
}

// Stream stops at the first frame that reaches or passes this size, so the stream can be slightly
// longer than 1 MiB.
constexpr size_t STREAM_BYTES = 1u << 20;

// Content-upload sized responses (sequence number and 125 data bytes), repeated to 1 MiB.
std::vector<unsigned char> Stream(size_t& frames_o)
{
    // Each payload byte is i * 7 modulo 256; every frame carries the same payload.
    std::vector<unsigned char> data(125);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> stream;
    frames_o = 0;
    // frames_o counts the frames written and also serves as each frame's sequence number, cut to
    // 16 bits.
    while (stream.size() < STREAM_BYTES)
    {
        KCReceiveTelegram frame(0x01, 0x00, 0x11, 0, 0, 0, 0x1a, static_cast<unsigned short>(frames_o), data.data(),
                                static_cast<unsigned int>(data.size()));
        // Appends the frame's encoded bytes as they travel on the line.
        stream.insert(stream.end(), frame.GetTelegramStream(), frame.GetTelegramStream() + frame.GetSize());
        ++frames_o;
    }
    return stream;
}

// A raw pseudo-terminal pair: the writer uses the master side, while the transmission opens the
// slave by its path and the raw benchmark reads the slave descriptor.
struct Pty
{
    Pty()
    {
        char name[256] = {};
        ::openpty(&master, &slave, name, nullptr, nullptr);
        path = name;
        // cfmakeraw turns off echo, line editing and byte translation so binary frames pass
        // unchanged; both ends get the same settings.
        termios settings{};
        ::tcgetattr(master, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(master, TCSANOW, &settings);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    ~Pty()
    {
        ::close(master);
        ::close(slave);
    }
    // Loops until every byte is accepted, resuming after each partial write.
    void WriteAll(const std::vector<unsigned char>& bytes_i) const
    {
        size_t done = 0;
        while (done < bytes_i.size())
        {
            const ssize_t n = ::write(master, bytes_i.data() + done, bytes_i.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
        }
    }
    int master = -1;
    int slave = -1;
    std::string path;
};

// Counts delivered telegrams and signals m_Done once the count reaches m_iTarget.
class CountingReceiver : public IKMRReceiver
{
public:
    void OnReceive(KMRAbstractTelegram*) override
    {
        // The test is for equality, so the event is set once per pass; the count is atomic because
        // the benchmark thread resets it while OnReceive increments it.
        if (++m_iCount == m_iTarget)
            m_Done.Set();
    }
    std::atomic<size_t> m_iCount{0};
    size_t m_iTarget = 0;
    KMRAutoResetEvent m_Done;
};

// One iteration spans from the start of writing to the last telegram delivered.
void BM_TransmissionStream(benchmark::State& state)
{
    size_t frames = 0;
    const std::vector<unsigned char> stream = Stream(frames);
    Pty pty;
    KMRKCReceiveTelegramFactory factory;
    CountingReceiver receiver;
    KMRSerialCommConfig config;
    config.SetCOMPort(pty.path);
    KMRSerialTransmission transmission(config, &receiver, &factory);
    transmission.Initialize();
    for (auto _ : state)
    {
        // The count and target are set before the writer starts, so no frame of this pass can
        // arrive before them.
        receiver.m_iCount = 0;
        receiver.m_iTarget = frames;
        std::thread writer([&] { pty.WriteAll(stream); });
        // Wait returns when the last frame is delivered; join then collects the writer, which has
        // already written everything.
        receiver.m_Done.Wait();
        writer.join();
    }
    transmission.UnInitialize();
    // Throughput is iterations times the stream's length in bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

// Baseline: the same bytes read straight from the slave descriptor, with no framing or delivery.
void BM_RawPtyStream(benchmark::State& state)
{
    size_t frames = 0;
    const std::vector<unsigned char> stream = Stream(frames);
    Pty pty;
    std::vector<unsigned char> buffer(511);
    for (auto _ : state)
    {
        std::thread writer([&] { pty.WriteAll(stream); });
        size_t received = 0;
        // Only bytes are counted; the pass ends once as many bytes are read as were written.
        while (received < stream.size())
        {
            const ssize_t n = ::read(pty.slave, buffer.data(), buffer.size());
            if (n > 0)
                received += static_cast<size_t>(n);
        }
        writer.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
} // namespace

// Wall-clock time is used because the work runs on other threads; five repetitions, only their
// aggregates reported.
BENCHMARK(BM_RawPtyStream)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TransmissionStream)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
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
