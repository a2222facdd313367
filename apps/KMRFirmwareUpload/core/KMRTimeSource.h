// KMRTimeSource: the clock behind the engine's response wait, replaceable by a fake clock in tests.
#pragma once

#include <cstdint>
#include <memory>

class KMREvent;

// The engine asks this source for the time and for a bounded wait on its response event.
// The real source reads the monotonic clock and blocks on the event; a test installs a
// fake source that synchronises on the delivery of the scripted answers and moves its own
// time forward instead of waiting, so no engine test waits on real time.
// Thread safety: Get/Set may be called from any thread; install a source before use.
class IKMRTimeSource
{
public:
    virtual ~IKMRTimeSource() = default;
    // Milliseconds on a monotonic scale.
    virtual uint64_t NowMs() = 0;
    // Waits until event_i is signalled (true) or timeoutMs_i passed (false).
    virtual bool WaitForEvent(KMREvent& event_i, uint32_t timeoutMs_i) = 0;
};

class KMRTimeSource
{
public:
    // The installed source, or the real clock when none is installed.
    static std::shared_ptr<IKMRTimeSource> Get();
    // Installs a source; null restores the real clock.
    static void Set(std::shared_ptr<IKMRTimeSource> source_i);
};
