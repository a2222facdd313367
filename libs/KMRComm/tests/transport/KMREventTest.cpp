// Events: auto-reset releases one waiter, manual-reset stays set, waits on several.
#include <KMRComm/KMREvent.h>

#include <KMRBase/KMRException.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// One Set releases exactly one of the two waiters. The waiter that returns sets done so the main
// thread can check the count while the other waiter is still blocked.
TEST(KMREvent, AutoResetEventReleasesExactlyOneOfTwoWaiters)
{
    KMRAutoResetEvent event;
    KMRAutoResetEvent done;
    std::atomic<int> released{0};
    auto waiter = [&]
    {
        if (event.Wait(KMREvent::INFINITE_WAIT))
            ++released;
        done.Set();
    };
    std::thread first(waiter);
    std::thread second(waiter);
    event.Set();
    done.Wait();
    EXPECT_EQ(1, released.load());
    // A zero timeout only polls. The released waiter consumed the signal, so the event is
    // unsignalled again. The second Set releases the remaining waiter so both threads can be
    // joined.
    EXPECT_FALSE(event.Wait(0)) << "the event fell back to unsignalled";
    event.Set();
    first.join();
    second.join();
    EXPECT_EQ(2, released.load());
}

// One Set releases both waiters, and the event stays signalled until Reset.
TEST(KMREvent, ManualResetEventReleasesAllWaitersAndStaysSet)
{
    KMRManualResetEvent event;
    std::thread first([&] { event.Wait(); });
    std::thread second([&] { event.Wait(); });
    event.Set();
    first.join();
    second.join();
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

// An event created signalled satisfies one zero-timeout wait. Two Sets before any wait still
// satisfy only one.
TEST(KMREvent, InitialStateAndRepeatedSetsCountOnce)
{
    KMRAutoResetEvent set(true);
    EXPECT_TRUE(set.Wait(0));
    EXPECT_FALSE(set.Wait(0));

    KMRAutoResetEvent twice;
    twice.Set();
    twice.Set();
    EXPECT_TRUE(twice.Wait(0));
    EXPECT_FALSE(twice.Wait(0)) << "an auto-reset event is a state, not a counter";

    KMRManualResetEvent manual(true);
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
}

// A Pulse with no waiters leaves no signal behind for either kind.
TEST(KMREvent, PulseLeavesTheEventUnsignalled)
{
    KMRManualResetEvent manual;
    manual.Pulse();
    EXPECT_FALSE(manual.Wait(0));
    KMRAutoResetEvent automatic;
    automatic.Pulse();
    EXPECT_FALSE(automatic.Wait(0));
}

// WaitForAny answers the index of a signalled event in its list, or -1 when the timeout passes. It
// consumes the auto-reset work event, so the next poll gives -1, while the manual-reset stop keeps
// answering 0.
TEST(KMREvent, WaitForAnyAnswersTheSignalledEventAndConsumesOnlyAutoReset)
{
    KMRManualResetEvent stop;
    KMRAutoResetEvent work;
    EXPECT_EQ(-1, KMREvent::WaitForAny({&stop, &work}, 0));
    work.Set();
    EXPECT_EQ(1, KMREvent::WaitForAny({&stop, &work}, KMREvent::INFINITE_WAIT));
    EXPECT_EQ(-1, KMREvent::WaitForAny({&stop, &work}, 0));
    stop.Set();
    EXPECT_EQ(0, KMREvent::WaitForAny({&stop, &work}, 0));
    EXPECT_EQ(0, KMREvent::WaitForAny({&stop, &work}, 0)) << "manual-reset stays set";
}

// Both handles of one name reach the same event: a Set through first shows through second, and a
// Reset through second shows through first. A different name stays separate.
TEST(KMREvent, NamedEventsOfOneNameAreOneEvent)
{
    KMRManualResetEvent first("kmr.test.named.event");
    KMRManualResetEvent second("kmr.test.named.event");
    KMRManualResetEvent other("kmr.test.other.event");
    first.Set();
    EXPECT_TRUE(second.Wait(0));
    EXPECT_FALSE(other.Wait(0));
    second.Reset();
    EXPECT_FALSE(first.Wait(0));
}

// Once both handles of the name are gone, the name gives a new event of the kind asked for,
// unsignalled, although the old one was manual-reset and signalled.
TEST(KMREvent, ANamedEventEndsWithItsLastHandle)
{
    {
        KMRManualResetEvent first("kmr.test.short.lived", true);
        KMRManualResetEvent second("kmr.test.short.lived");
        EXPECT_TRUE(second.Wait(0));
    }
    KMRAutoResetEvent fresh("kmr.test.short.lived");
    EXPECT_FALSE(fresh.IsManualReset()) << "a new event of the old name, of the kind asked for";
    EXPECT_FALSE(fresh.Wait(0)) << "and unsignalled";
    fresh.Set();
    EXPECT_TRUE(fresh.Wait(0));
    EXPECT_FALSE(fresh.Wait(0));

    // The same holds for a raw handle: after its only handle is closed, the name opens an
    // unsignalled event.
    const int handle = KMREvent::CreateEvent(nullptr, true, true, "kmr.test.raw.handle");
    ASSERT_GE(handle, 0);
    KMREvent::CloseEvent(handle);
    KMRManualResetEvent again("kmr.test.raw.handle");
    EXPECT_FALSE(again.Wait(0));
}
