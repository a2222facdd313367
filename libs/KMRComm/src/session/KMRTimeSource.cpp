// KMRTimeSource: the steady default clock.
#include <KMRComm/KMRTimeSource.h>

#include <KMRComm/KMREvent.h>

#include <chrono>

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
} // namespace

KMRTimeSource& KMRTimeSource::GetSteadyTimeSource()
{
    // Never destroyed: sessions living in static objects may still wait during exit.
    static KMRSteadyTimeSource* const source = new KMRSteadyTimeSource();
    return *source;
}
