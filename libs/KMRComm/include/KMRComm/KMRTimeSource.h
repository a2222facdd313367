// KMRTimeSource: the clock behind the waits, delays and duration measurements of sessions and programs.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <cstdint>
#include <memory>

class KMREvent;

// Everything in the session layer that waits or measures time asks one of these, so that
// tests can replace the clock and drive time-outs and retries without real waiting; the
// upload tool's response wait reads the process-wide source of Get, which its tests
// replace with Set. The default (GetSteadyTimeSource) reads the monotonic system clock and
// waits on the event itself. A replacement must keep the contract of WaitForEvent: answer
// true as soon as the event is signalled (consuming an auto-reset event), false once the
// time-out has passed on its own clock.
// Thread safety: implementations are called from the session's thread and must allow
// GetTickCount from any thread; the steady default is stateless.
class KMRComm_API KMRTimeSource
{
public:
    virtual ~KMRTimeSource() = default;

    // Milliseconds since an arbitrary start; monotonic, wraps at 2^32.
    virtual uint32_t GetTickCount() = 0;
    // Waits until the event is signalled (true) or ulTimeout_i milliseconds have passed on
    // this clock (false). KMREvent::INFINITE_WAIT waits without time-out.
    virtual bool WaitForEvent(KMREvent& event_i, uint32_t ulTimeout_i) = 0;

    // The process-wide default over the steady system clock; never null, never destroyed
    // before the objects that use it.
    static KMRTimeSource& GetSteadyTimeSource();
    // The process-wide source installed with Set, or the steady source when none is.
    // Thread safety: Get and Set may be called from any thread; a caller keeps the source
    // it got alive for as long as it holds the pointer, also across a later Set.
    static std::shared_ptr<KMRTimeSource> Get();
    // Installs source_i for Get; null restores the steady source.
    static void Set(std::shared_ptr<KMRTimeSource> source_i);
};
