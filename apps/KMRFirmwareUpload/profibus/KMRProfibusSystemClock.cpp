// KMRProfibusSystemClock: the DP master's clock on the system's monotonic clock.
#include "KMRProfibusSystemClock.h"

#include <thread>

// A zero, negative or NaN scale becomes 0, which makes every Pause return at once.
KMRProfibusSystemClock::KMRProfibusSystemClock(double pauseScale_i)
    : m_dPauseScale(pauseScale_i > 0.0 ? pauseScale_i : 0.0)
{
}

// Now and WaitUntil both use steady_clock since its epoch, so a deadline built from Now converts
// back to the same instant.
IKMRProfibusClock::Micros KMRProfibusSystemClock::Now()
{
    return std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now().time_since_epoch());
}

void KMRProfibusSystemClock::Sleep(Micros duration_i)
{
    if (duration_i.count() > 0)
    {
        std::this_thread::sleep_for(duration_i);
    }
}

void KMRProfibusSystemClock::Pause(uint32_t milliseconds_i)
{
    // For example, Pause(150) at scale 0.5 sleeps 75 ms; the conversion to microseconds drops any
    // fraction below one microsecond.
    const auto scaled = std::chrono::duration<double, std::milli>(milliseconds_i * m_dPauseScale);
    if (scaled.count() > 0.0)
    {
        std::this_thread::sleep_for(std::chrono::duration_cast<Micros>(scaled));
    }
}

void KMRProfibusSystemClock::WaitUntil(Micros deadline_i, std::condition_variable& cv_i,
                                       std::unique_lock<std::mutex>& lock_io, const std::function<bool()>& done_i)
{
    const std::chrono::steady_clock::time_point deadline(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline_i));
    // The predicate guards against spurious wake-ups; with a deadline already past, done_i is
    // checked once and the call returns.
    cv_i.wait_until(lock_io, deadline, done_i);
}
