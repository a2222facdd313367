// KMRCancellation: a flag with a wake-up for sleeping pauses.
#include "KMRCancellation.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace
{
// Guards every piece of state below; SleepFor waits on g_Wake while holding it.
std::mutex g_Mutex;
std::condition_variable g_Wake;
bool g_bRequested = false;
// Wakers are keyed by id. Ids start at 1 and only grow, so a removed id is never handed out again.
std::map<int, std::function<void()>> g_Wakers;
int g_iNextWaker = 1;
} // namespace

void KMRCancellation::Request()
{
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_bRequested = true;
        // Wakers run while the lock is held, which is why they must only signal.
        for (const auto& [id, wake] : g_Wakers)
            wake();
    }
    // Notified after the lock is released, so sleepers woken in SleepFor can take the lock at
    // once.
    g_Wake.notify_all();
}

int KMRCancellation::AddWaker(std::function<void()> wake_i)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    const int id = g_iNextWaker++;
    g_Wakers.emplace(id, std::move(wake_i));
    return id;
}

void KMRCancellation::RemoveWaker(int id_i)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Wakers.erase(id_i);
}

bool KMRCancellation::IsRequested()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_bRequested;
}

void KMRCancellation::Reset()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Sleepers are not notified here; they wake early only on a request.
    g_bRequested = false;
}

bool KMRCancellation::SleepFor(std::chrono::duration<double, std::milli> duration_i)
{
    std::unique_lock<std::mutex> lock(g_Mutex);
    // The predicate is checked before waiting, so a request made earlier returns true at once
    // without sleeping.
    return g_Wake.wait_for(lock, duration_i, [] { return g_bRequested; });
}
