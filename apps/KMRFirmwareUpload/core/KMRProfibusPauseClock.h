// KMRProfibusPauseClock: the PROFIBUS interfaces' clock with the procedures' pause function.
#pragma once

#include "KMRProfibusSystemClock.h"

// Line timing on the system clock; the fixed pauses of the bus procedures go through
// KMRPause, so --pause-scale and the tests' pause hook reach them as every other pause.
// Thread safety: as KMRProfibusSystemClock.
class KMRProfibusPauseClock : public KMRProfibusSystemClock
{
public:
    KMRProfibusPauseClock() : KMRProfibusSystemClock(1.0) {}
    void Pause(uint32_t milliseconds_i) override;
};
