// Tests of the message queues: registered numbers, thread and free-standing queues, order.
#include "KMRMessageQueue/KMRMessageQueue.h"

#include <gtest/gtest.h>

#include <thread>

TEST(KMRMessageQueue, RegisteredNumbersAreStablePerName)
{
    const uint32_t first = KMRMsgRegister("SerialMessage");
    EXPECT_GE(first, KMRMSG_REGISTERED_FIRST);
    EXPECT_EQ(first, KMRMsgRegister("SerialMessage"));
    EXPECT_NE(first, KMRMsgRegister("OtherMessage"));
    // Both an empty name and a null name are refused with 0 rather than being given a registered
    // number.
    EXPECT_EQ(0u, KMRMsgRegister(""));
    EXPECT_EQ(0u, KMRMsgRegister(nullptr));
}

TEST(KMRMessageQueue, ThreadQueueKeepsOrderAcrossThreads)
{
    const uint32_t self = KMRMsgGetCurrentThreadId();
    ASSERT_NE(0u, self);
    std::thread poster(
        [self]
        {
            for (uintptr_t i = 0; i < 100; ++i)
            {
                ASSERT_EQ(KMRMSG_OK, KMRMsgPostThread(self, 0xC123, i, static_cast<intptr_t>(i * 2)));
            }
        });
    for (uintptr_t i = 0; i < 100; ++i)
    {
        KMRMsg msg{};
        // Each call returns 1 per message and waits without limit, so the loop blocks until the
        // poster catches up; messages arrive in post order, e.g. the sixth has wParam 5 and lParam
        // 10.
        ASSERT_EQ(1, KMRMsgGet(nullptr, &msg, KMRMSG_INFINITE));
        EXPECT_EQ(0xC123u, msg.uiMessage);
        EXPECT_EQ(i, msg.wParam);
        EXPECT_EQ(static_cast<intptr_t>(i * 2), msg.lParam);
    }
    poster.join();
    KMRMsg msg{};
    // After all 100 are taken the queue is empty: Peek finds nothing and Get with timeout 0
    // returns 0 at once.
    EXPECT_EQ(0, KMRMsgPeek(nullptr, &msg, 1));
    EXPECT_EQ(0, KMRMsgGet(nullptr, &msg, 0));
}

TEST(KMRMessageQueue, EndedThreadHasNoQueue)
{
    uint32_t id = 0;
    // The thread has ended by the time join returns, so its id no longer names a queue.
    std::thread([&id] { id = KMRMsgGetCurrentThreadId(); }).join();
    ASSERT_NE(0u, id);
    EXPECT_EQ(KMRMSG_ERR_NOQUEUE, KMRMsgPostThread(id, 1, 0, 0));
}

TEST(KMRMessageQueue, FreeStandingQueuePeekAndLimit)
{
    KMRMsgQueue* queue = KMRMsgCreateQueue();
    ASSERT_NE(nullptr, queue);
    ASSERT_EQ(KMRMSG_OK, KMRMsgPostQueue(queue, 7, 1, 2));
    KMRMsg msg{};
    // Flag 0 leaves the message queued; flag 1 on the next peek removes it, so the third peek
    // finds nothing.
    ASSERT_EQ(1, KMRMsgPeek(queue, &msg, 0));
    EXPECT_EQ(queue, msg.hQueue);
    ASSERT_EQ(1, KMRMsgPeek(queue, &msg, 1));
    EXPECT_EQ(0, KMRMsgPeek(queue, &msg, 1));
    // The queue is empty here, so exactly KMRMSG_QUEUE_LIMIT posts fit before KMRMSG_ERR_FULL.
    for (int i = 0; i < KMRMSG_QUEUE_LIMIT; ++i)
    {
        ASSERT_EQ(KMRMSG_OK, KMRMsgPostQueue(queue, 7, 0, 0));
    }
    EXPECT_EQ(KMRMSG_ERR_FULL, KMRMsgPostQueue(queue, 7, 0, 0));
    EXPECT_EQ(KMRMSG_ERR_ARG, KMRMsgPostQueue(nullptr, 7, 0, 0));
    EXPECT_EQ(KMRMSG_ERR_ARG, KMRMsgPeek(queue, nullptr, 0));
    KMRMsgDestroyQueue(queue);
}
