// IKMRProfibusClock: the time source of the DP master (line time-outs, pauses, waits for bytes).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Every time-out and pause of the DP master goes through this interface, so tests can run
// the master on a fake clock: bytes on a pseudo-terminal arrive at memory speed, so gaps
// inside a frame and late answers can only be shown with a clock the test controls.
//
// Two kinds of time: Sleep and WaitUntil measure the line (first byte, end of frame, quiet
// line) and are never scaled; Pause is a fixed pause of the bus procedures (the waits while
// a slave is brought into data exchange, the wait before the port is closed), which a clock
// may shorten.
// Thread safety: implementations may be called from several threads at once.
class IKMRProfibusClock
{
public:
    using Micros = std::chrono::microseconds;

    virtual ~IKMRProfibusClock() = default;

    // Monotonic time since an arbitrary start.
    virtual Micros Now() = 0;
    // Line timing step (the 1 ms steps of the quiet line and the send lock).
    virtual void Sleep(Micros duration_i) = 0;
    // A fixed pause of the bus procedures, in milliseconds.
    virtual void Pause(uint32_t milliseconds_i) = 0;
    // Waits until done_i() answers true or Now() reaches deadline_i. lock_io holds the
    // mutex that guards what done_i reads, on entry and on return; whoever changes that
    // state notifies cv_i.
    virtual void WaitUntil(Micros deadline_i, std::condition_variable& cv_i, std::unique_lock<std::mutex>& lock_io,
                           const std::function<bool()>& done_i) = 0;
};
