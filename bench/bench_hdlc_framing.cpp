// Frames 16 MiB of random information fields (484-byte fields, the usual SNMP message size) into
// HDLC frames, and receives the resulting line bytes back into frames, each against memcpy of the
// same bytes timed in the same iteration.
#include <KMRComm/KMRHDLCFrame.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

using Protocols::KMRHDLCFrame;

namespace
{
// 16 << 20 is 16,777,216 bytes.
constexpr size_t PAYLOAD_SIZE = 16u << 20;
// 16,777,216 / 484 gives 34,663 full fields and a last one of 324 bytes, so 34,664 frames per
// payload.
constexpr size_t FIELD_SIZE = 484;

// Built once on first use with seed 4711 and shared by every benchmark, so all of them work on the
// same bytes.
const std::vector<unsigned char>& Payload()
{
    static const std::vector<unsigned char> payload = []
    {
        std::vector<unsigned char> bytes(PAYLOAD_SIZE);
        std::mt19937 random(4711);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        return bytes;
    }();
    return payload;
}

// The line bytes of the whole payload, with reused buffers as a transmission would keep them.
void Frame(const std::vector<unsigned char>& payload_i, std::vector<unsigned char>& frame_io,
           std::vector<unsigned char>& wire_o)
{
    // wire_o is cleared once per payload, so it keeps its capacity from earlier calls.
    wire_o.clear();
    for (size_t offset = 0; offset < payload_i.size(); offset += FIELD_SIZE)
    {
        // std::min shortens only the last field, e.g. to 324 bytes for the 16 MiB payload.
        const size_t n = std::min(FIELD_SIZE, payload_i.size() - offset);
        // Every frame is built for address 5 with the UI-poll control into the reused frame_io
        // buffer and then stuffed into wire_o.
        KMRHDLCFrame::BuildFrame(5, KMRHDLCFrame::CONTROL_UI_POLL, payload_i.data() + offset, n, frame_io);
        KMRHDLCFrame::StuffFrame(frame_io.data(), frame_io.size(), wire_o);
    }
}

// Framed once from Payload(); the unframing benchmark reads it, and BM_Framing uses its size to
// reserve its output.
const std::vector<unsigned char>& Wire()
{
    static const std::vector<unsigned char> wire = []
    {
        std::vector<unsigned char> frame;
        std::vector<unsigned char> bytes;
        Frame(Payload(), frame, bytes);
        return bytes;
    }();
    return wire;
}

double Seconds(std::chrono::steady_clock::time_point from_i, std::chrono::steady_clock::time_point to_i)
{
    return std::chrono::duration<double>(to_i - from_i).count();
}

// One memcpy of the given bytes, timed outside the measured time.
double TimedMemcpy(benchmark::State& state_i, const std::vector<unsigned char>& bytes_i,
                   std::vector<unsigned char>& copy_o)
{
    // The copy is paused out of the benchmark's own time but measured with steady_clock, so the
    // ratio compares both in the same iteration.
    state_i.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy_o.data(), bytes_i.data(), bytes_i.size());
    // ClobberMemory forces the copy to count as observed, so the compiler cannot drop it.
    benchmark::ClobberMemory();
    const auto end = std::chrono::steady_clock::now();
    state_i.ResumeTiming();
    return Seconds(start, end);
}

// Plain memcpy of the payload, the reference throughput for the other two benchmarks.
void BM_Memcpy(benchmark::State& state)
{
    const std::vector<unsigned char>& payload = Payload();
    std::vector<unsigned char> copy(payload.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), payload.data(), payload.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}

void BM_Framing(benchmark::State& state)
{
    const std::vector<unsigned char>& payload = Payload();
    std::vector<unsigned char> copy(payload.size());
    std::vector<unsigned char> frame;
    std::vector<unsigned char> wire;
    // Reserving the final size up front keeps the first iteration from paying for vector growth.
    wire.reserve(Wire().size());
    double framingSeconds = 0;
    double memcpySeconds = 0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        Frame(payload, frame, wire);
        benchmark::DoNotOptimize(wire.data());
        framingSeconds += Seconds(start, std::chrono::steady_clock::now());
        memcpySeconds += TimedMemcpy(state, payload, copy);
    }
    // Throughput counts payload bytes; wire_bytes reports the larger stuffed size separately.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
    state.counters["wire_bytes"] = static_cast<double>(wire.size());
    // For example, 40 ms of framing against 4 ms of memcpy gives a ratio of 10; with no measured
    // memcpy time the counter is 0.
    state.counters["ratio_vs_memcpy"] = memcpySeconds > 0 ? framingSeconds / memcpySeconds : 0;
}

void BM_Unframing(benchmark::State& state)
{
    const std::vector<unsigned char>& wire = Wire();
    std::vector<unsigned char> copy(wire.size());
    // Sized to the payload; the callback writes each frame's information field right after the
    // previous one.
    std::vector<unsigned char> received(Payload().size());
    KMRHDLCFrame receiver;
    double unframingSeconds = 0;
    double memcpySeconds = 0;
    size_t frames = 0;
    for (auto _ : state)
    {
        size_t offset = 0;
        const auto start = std::chrono::steady_clock::now();
        // Receive returns how many frames it completed; the callback gets each frame as it
        // finishes.
        frames = receiver.Receive(wire.data(), wire.size(),
                                  [&](KMRHDLCFrame& frame_i)
                                  {
                                      const std::vector<unsigned char>& information = frame_i.GetInformation();
                                      std::memcpy(received.data() + offset, information.data(), information.size());
                                      offset += information.size();
                                  });
        benchmark::DoNotOptimize(received.data());
        unframingSeconds += Seconds(start, std::chrono::steady_clock::now());
        memcpySeconds += TimedMemcpy(state, wire, copy);
        // Only the total length is checked: the information fields must add up to exactly the 16
        // MiB payload.
        if (offset != Payload().size())
            state.SkipWithError("the payload did not come back whole");
    }
    // Unlike BM_Framing, throughput here counts the wire bytes fed in.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ratio_vs_memcpy"] = memcpySeconds > 0 ? unframingSeconds / memcpySeconds : 0;
}
} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Framing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unframing)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
