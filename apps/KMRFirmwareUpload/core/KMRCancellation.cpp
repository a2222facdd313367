// KMRCancellation: a flag with a wake-up for sleeping pauses.
#include "KMRCancellation.h"

#include <condition_variable>
#include <mutex>

namespace
{
std::mutex g_Mutex;
std::condition_variable g_Wake;
bool g_bRequested = false;
} // namespace

void KMRCancellation::Request()
{
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_bRequested = true;
    }
    g_Wake.notify_all();
}

bool KMRCancellation::IsRequested()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_bRequested;
}

void KMRCancellation::Reset()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_bRequested = false;
}

bool KMRCancellation::SleepFor(std::chrono::duration<double, std::milli> duration_i)
{
    std::unique_lock<std::mutex> lock(g_Mutex);
    return g_Wake.wait_for(lock, duration_i, [] { return g_bRequested; });
}
