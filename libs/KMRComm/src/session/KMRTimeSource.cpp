// KMRTimeSource: the steady default clock and the process-wide installed source.
#include <KMRComm/KMRTimeSource.h>

#include <KMRComm/KMREvent.h>

#include <chrono>
#include <mutex>
#include <utility>

namespace
{
class KMRSteadyTimeSource final : public KMRTimeSource
{
public:
    uint32_t GetTickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    bool WaitForEvent(KMREvent& event_i, uint32_t ulTimeout_i) override { return event_i.Wait(ulTimeout_i); }
};

// The installed source. Never destroyed, like the steady source: a program's threads may
// still ask for the clock while static objects are torn down at exit.
struct Installed
{
    std::mutex m_Lock;
    std::shared_ptr<KMRTimeSource> m_pSource;
};

Installed& GetInstalled()
{
    static Installed* const installed = new Installed();
    return *installed;
}
} // namespace

KMRTimeSource& KMRTimeSource::GetSteadyTimeSource()
{
    // Never destroyed: sessions living in static objects may still wait during exit.
    static KMRSteadyTimeSource* const source = new KMRSteadyTimeSource();
    return *source;
}

std::shared_ptr<KMRTimeSource> KMRTimeSource::Get()
{
    // The steady source is never destroyed: the pointer to it owns nothing.
    static const std::shared_ptr<KMRTimeSource> steady(&GetSteadyTimeSource(), [](KMRTimeSource*) {});
    Installed& installed = GetInstalled();
    std::lock_guard<std::mutex> lock(installed.m_Lock);
    return installed.m_pSource ? installed.m_pSource : steady;
}

void KMRTimeSource::Set(std::shared_ptr<KMRTimeSource> source_i)
{
    Installed& installed = GetInstalled();
    std::shared_ptr<KMRTimeSource> previous;
    {
        std::lock_guard<std::mutex> lock(installed.m_Lock);
        previous = std::exchange(installed.m_pSource, std::move(source_i));
    }
    // The previous source, if this was its last holder, goes outside the lock.
}
