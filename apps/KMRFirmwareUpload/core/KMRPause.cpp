// KMRPause: scaled sleeps with a hook for tests.
#include "KMRPause.h"

#include "KMRCancellation.h"

#include <chrono>
#include <mutex>

namespace
{
// g_Mutex guards both the scale and the hook. Sleep copies them under the lock and then calls the
// hook or sleeps outside it, so a long sleep never holds the lock.
std::mutex g_Mutex;
double g_dScale = 1.0;
std::function<void(uint32_t)> g_Hook;
} // namespace

void KMRPause::Sleep(uint32_t milliseconds_i)
{
    std::function<void(uint32_t)> hook;
    double scale;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        hook = g_Hook;
        scale = g_dScale;
    }
    if (hook)
    {
        hook(milliseconds_i);
        return;
    }
    // The scaled duration is taken in fractional milliseconds: 200 ms at scale 0.5 sleeps 100 ms,
    // and at scale 0 nothing is slept at all.
    const auto scaled = std::chrono::duration<double, std::milli>(milliseconds_i * scale);
    // A cancelled procedure does not sit out its pauses.
    if (scaled.count() > 0)
        KMRCancellation::SleepFor(scaled);
}

void KMRPause::SetScale(double scale_i)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Zero, negative and NaN all fail the test and store 0.
    g_dScale = scale_i > 0 ? scale_i : 0;
}

double KMRPause::GetScale()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_dScale;
}

void KMRPause::SetHook(std::function<void(uint32_t)> hook_i)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Hook = std::move(hook_i);
}

uint32_t KMRPause::Scaled(uint32_t milliseconds_i)
{
    // Rounds to the nearest millisecond: 25 ms at scale 0.1 gives 2.5 + 0.5, which truncates to 3.
    return static_cast<uint32_t>(milliseconds_i * GetScale() + 0.5);
}
