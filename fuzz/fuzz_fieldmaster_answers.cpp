// Fuzz target: arbitrary slave answers (result code and data) into fieldmaster's open and cycle.
#include "FMMaster.h"
#include "FakeFdl.h"

#include <fieldmaster/fieldmaster.h>

#include <cstdlib>
#include <dlfcn.h>

namespace
{
// Each frame takes its result code and reply from the input, in turn.
class InputScript : public FakeFdlScript
{
public:
    // The unread rest of the fuzz input; each frame consumes from its front.
    const uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    // Simulated clock, advanced by 100 per frame and read by fieldmaster through the clock set at
    // start-up.
    uint64_t m_now = 0;

    // Takes a result byte modulo 20 and a length byte, then up to that many reply bytes: input 03
    // 05 aa bb gives result 3 and reply aa bb, as only two bytes remain. Fewer than two bytes
    // gives result 17.
    int32_t Srd(int32_t, int32_t, int32_t, const std::vector<uint8_t>&, std::vector<uint8_t>& reply_o, int32_t) override
    {
        m_now += 100;
        if (m_size < 2)
        {
            return 17;
        }
        const int32_t result = m_data[0] % 20;
        std::size_t length = m_data[1];
        m_data += 2;
        m_size -= 2;
        if (length > m_size)
        {
            length = m_size;
        }
        reply_o.assign(m_data, m_data + length);
        m_data += length;
        m_size -= length;
        return result;
    }
};

InputScript g_script;
bool g_ready = false;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, std::size_t size_i)
{
    // Loads the library, installs the script, sets the clock and calls DPInit once per process.
    if (!g_ready)
    {
        ::setenv("KMR_FDL_PATH", FUZZ_FDL_DIR, 1);
        void* library = ::dlopen(FUZZ_FDL_DIR "/libfuzzfdl.so", RTLD_NOW);
        auto install = reinterpret_cast<FakeFdlInstallFunction>(::dlsym(library, "FakeFdlInstall"));
        install(&g_script);
        FMMaster::Instance().SetClock([] { return g_script.m_now; });
        g_ready = DPInit("fuzzfdl", "") == FM_OK;
    }
    g_script.m_data = data_i;
    g_script.m_size = size_i;
    DPSlaveData d{};
    d.bStationStatus = 0x88;
    if (DPOpenSlave(5, &d, 1) == FM_OK)
    {
        // At most 16 cycles, ending early once the input is used up.
        for (int i = 0; i < 16 && g_script.m_size > 0; ++i)
        {
            DPDoSingleComm();
        }
        DPSlaveData read{};
        DPReadSlaveData(5, &read, 1);
        DPCloseSlave(5);
    }
    return 0;
}
