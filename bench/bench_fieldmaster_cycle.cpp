// One DP cycle step of fieldmaster over a scripted FDL driver, against the bare FDL data-exchange call.
#include "FakeDpSlave.h"

#include <fieldmaster/fieldmaster.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <dlfcn.h>

namespace
{
FakeDpSlave g_slave;

// The slave model without its frame log, so both sides pay the same per call.
class QuietSlave : public FakeFdlScript
{
public:
    // A request with no destination SAP gets the canned inputs with FDL_DL and never reaches
    // g_slave; any other SAP goes to the slave model.
    int32_t Srd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const std::vector<uint8_t>& data_i,
                std::vector<uint8_t>& reply_o, int32_t retries_i) override
    {
        if (dsap_i == FDL_NO_SAP)
        {
            reply_o = m_inputs;
            return FDL_DL;
        }
        return g_slave.Srd(ssap_i, address_i, dsap_i, data_i, reply_o, retries_i);
    }
    // Unacknowledged sends are dropped and report 0.
    int32_t Sdn(int32_t, int32_t, int32_t, const std::vector<uint8_t>&) override { return 0; }
    std::vector<uint8_t> m_inputs{1, 2, 3, 4, 5, 6, 7, 8};
};
QuietSlave g_quiet;

// Runs once: it sets KMR_FDL_PATH, opens the driver library and installs g_quiet as its script, so
// both benchmarks call into the same scripted driver.
void* _Library()
{
    static void* library = []
    {
        ::setenv("KMR_FDL_PATH", BENCH_FDL_DIR, 1);
        void* handle = ::dlopen(BENCH_FDL_DIR "/libbenchfdl.so", RTLD_NOW);
        auto install = reinterpret_cast<FakeFdlInstallFunction>(::dlsym(handle, "FakeFdlInstall"));
        install(&g_quiet);
        return handle;
    }();
    return library;
}
} // namespace

static void BM_FdlCallBare(benchmark::State& state_i)
{
    // SendSrd is looked up once, outside the timed loop, so only the call itself is measured.
    auto send = reinterpret_cast<FDLSendSrd>(::dlsym(_Library(), "SendSrd"));
    uint8_t out[FDL_BUFFER_SIZE] = {};
    uint8_t in[FDL_BUFFER_SIZE] = {};
    out[FDL_LENGTH_INDEX] = 6;
    for (auto _ : state_i)
    {
        // Address 5 is the station BM_DPCycleStep opens, and FDL_NO_SAP on both sides takes
        // QuietSlave's canned-input path.
        benchmark::DoNotOptimize(send(FDL_NO_SAP, 5, FDL_NO_SAP, out, in));
    }
}
BENCHMARK(BM_FdlCallBare);

static void BM_DPCycleStep(benchmark::State& state_i)
{
    // This puts the script in place before DPInit opens the driver by name.
    _Library();
    if (DPInit("benchfdl", "") != FM_OK)
    {
        state_i.SkipWithError("DPInit failed");
        return;
    }
    DPSlaveData d{};
    d.bStationStatus = 0x88;
    if (DPOpenSlave(5, &d, 0) != FM_OK)
    {
        state_i.SkipWithError("DPOpenSlave failed");
        DPExit();
        return;
    }
    for (auto _ : state_i)
    {
        benchmark::DoNotOptimize(DPDoSingleComm());
    }
    DPExit();
}
BENCHMARK(BM_DPCycleStep);

BENCHMARK_MAIN();
