// KelmarCom2 exchanges per second through the own DP master (class-2 write, 10 ms, class-2
// read) to the simulated slave over a pty, against the floor of the bus timing: every
// frame ends with 5 ms of silence, and each exchange waits 10 ms before its read.
#include "KMRProfibusSystemClock.h"
#include "ProfiBusInterface.h"

#include <KMRComm/KCSendTelegram.h>
#include <KMRSim/KMRSimServer.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
constexpr uint8_t SLAVE = 3;
constexpr double END_OF_FRAME_MS = 5.0;
constexpr double READ_WAIT_MS = 10.0;

struct Bus
{
    Bus()
    {
        sim.StartProfibusPty({SLAVE, 0x1811, 48});
        ::setenv("KMR_COM49", sim.ProfibusPtyPath().c_str(), 1);
        if (!master.StartCommunication(49, 187500) || !master.OpenSlave(SLAVE) ||
            !master.CreateAsynchronousConnection(SLAVE))
        {
            throw std::runtime_error("no connection to the simulated slave: " + master.GetLastErrorText());
        }
    }
    KMRSimServer sim;
    ProfiBusInterface master{std::make_shared<KMRProfibusSystemClock>(0.0)};
};

std::vector<uint8_t> VersionRequest()
{
    const uint8_t which = 0x04;
    const KCSendTelegram telegram(1, 0, 0x10, 0x0B, &which, 1);
    return std::vector<uint8_t>(telegram.GetTelegramStream(), telegram.GetTelegramStream() + telegram.GetSize());
}

// The time one exchange must take at least, from the frames it put on the bus.
double FloorMs(double framesPerExchange_i)
{
    return framesPerExchange_i * END_OF_FRAME_MS + READ_WAIT_MS;
}

void BM_ProfibusExchange(benchmark::State& state)
{
    Bus bus;
    const std::vector<uint8_t> request = VersionRequest();
    std::vector<uint8_t> answer(240);
    const std::size_t framesBefore = bus.sim.ProfibusSlave()->GetFrameCount();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (bus.master.WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()) == 0)
        {
            state.SkipWithError("write failed");
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(READ_WAIT_MS)));
        if (bus.master.ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()) == 0)
        {
            state.SkipWithError("read failed");
            break;
        }
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double frames = static_cast<double>(bus.sim.ProfibusSlave()->GetFrameCount() - framesBefore) /
                          static_cast<double>(state.iterations());
    state.counters["frames"] = frames;
    state.counters["floor_ms"] = FloorMs(frames);
    // Time per exchange over the floor its own frames set.
    state.counters["ratio"] = elapsedMs / static_cast<double>(state.iterations()) / FloorMs(frames);
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProfibusExchange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// The floor itself, slept out frame by frame, beside the real exchanges in the same run.
void BM_TimingFloor(benchmark::State& state)
{
    // Six frames per exchange (status, request and poll, for write and read) and four more on
    // every fifth write (status, idle, poll, data exchange).
    const double frames = 6.0 + 4.0 / 5.0;
    for (auto _ : state)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(FloorMs(frames) * 1000.0)));
    }
    state.counters["frames"] = frames;
    state.counters["floor_ms"] = FloorMs(frames);
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimingFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
} // namespace

BENCHMARK_MAIN();
