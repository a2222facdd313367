// KMRProfibusSystemClock: the DP master's clock on the system's monotonic clock.
#pragma once

#include "IKMRProfibusClock.h"

// Real time. The pause scale multiplies every Pause (1: as designed, 0: no pauses), for
// simulators, training and tests against a simulator; line time-outs are never scaled.
// Thread safety: all operations may be called from any thread.
class KMRProfibusSystemClock : public IKMRProfibusClock
{
public:
    explicit KMRProfibusSystemClock(double pauseScale_i = 1.0);

    Micros Now() override;
    void Sleep(Micros duration_i) override;
    void Pause(uint32_t milliseconds_i) override;
    void WaitUntil(Micros deadline_i, std::condition_variable& cv_i, std::unique_lock<std::mutex>& lock_io,
                   const std::function<bool()>& done_i) override;

private:
    double m_dPauseScale;
};
