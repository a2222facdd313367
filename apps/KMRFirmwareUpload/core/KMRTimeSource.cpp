// KMRTimeSource: the real monotonic clock and the switch to an installed source.
#include "KMRTimeSource.h"

#include <KMRComm/KMREvent.h>

#include <chrono>
#include <mutex>

namespace
{
// The values are milliseconds since steady_clock's epoch, so only differences between two readings
// mean anything.
class RealTimeSource : public IKMRTimeSource
{
public:
    uint64_t NowMs() override
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    bool WaitForEvent(KMREvent& event_i, uint32_t timeoutMs_i) override { return event_i.Wait(timeoutMs_i); }
};

std::mutex g_Mutex;
std::shared_ptr<IKMRTimeSource> g_Source;
} // namespace

std::shared_ptr<IKMRTimeSource> KMRTimeSource::Get()
{
    // The real source is built once, on the first call, with thread-safe static initialisation,
    // and is shared by all callers.
    static const std::shared_ptr<IKMRTimeSource> real = std::make_shared<RealTimeSource>();
    std::lock_guard<std::mutex> lock(g_Mutex);
    // The caller gets its own shared_ptr, so the source it received stays alive even if Set
    // replaces it meanwhile.
    return g_Source ? g_Source : real;
}

void KMRTimeSource::Set(std::shared_ptr<IKMRTimeSource> source_i)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Source = std::move(source_i);
}
