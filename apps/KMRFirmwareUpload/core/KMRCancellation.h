// KMRCancellation: the user's request to stop a running procedure at the next safe point.
#pragma once

#include "KMRExceptionBase.h"

#include <chrono>
#include <functional>

// Set once by the user (Ctrl-C on the command line). The engine checks it before each
// telegram, so the telegram in flight is always answered or timed out first; pauses end
// early when it is set. A procedure that sees it unwinds with KMRCancelledException.
// Thread safety: every operation may be called from any thread.
class KMRCancellation
{
public:
    static void Request();
    static bool IsRequested();
    // Clears the request (tests, and a new run after a finished one).
    static void Reset();
    // Sleeps for the duration or until a request arrives; true when it was requested.
    static bool SleepFor(std::chrono::duration<double, std::milli> duration_i);
    // wake_i is called (on the requesting thread, under a lock: it must only signal) when a
    // request arrives, so that a wait on something else ends at once. Answers an id for
    // RemoveWaker, after which wake_i is never called again.
    static int AddWaker(std::function<void()> wake_i);
    static void RemoveWaker(int id_i);
};

// Thrown at a safe point once cancellation was requested.
class KMRCancelledException : public KMRExceptionBase
{
public:
    KMRCancelledException() : KMRExceptionBase("KMRCancellation", "interrupted by the user") {}
};
