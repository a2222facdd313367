// KMRMessageQueue: registered message numbers, thread queues and free-standing queues.
#include "KMRMessageQueue/KMRMessageQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

// The queue behind both kinds of queue: mtx guards messages, and cv wakes a thread blocked in
// KMRMsgGet once _Post has added a message.
struct KMRMsgQueue
{
    std::mutex mtx;
    std::condition_variable cv;
    // Posts append at the back and KMRMsgPeek and KMRMsgGet take from the front, so messages come
    // out in post order; _Post keeps the size at most KMRMSG_QUEUE_LIMIT.
    std::deque<KMRMsg> messages;
};

namespace
{
// Process-wide state shared by every thread; the single mtx guards both the name table and the
// thread table.
struct Registry
{
    std::mutex mtx;
    std::unordered_map<std::string, uint32_t> names;
    // Moves on only when a new name is added, so registering a name again hands back its earlier
    // number.
    uint32_t nextNumber = KMRMSG_REGISTERED_FIRST;
    // Queues are held by shared_ptr so that KMRMsgPostThread can copy one out under the lock and
    // still post to it after its thread has ended and erased the entry.
    std::map<uint32_t, std::shared_ptr<KMRMsgQueue>> threads;
    // Starts at 1 because an identifier of 0 means "no queue" to callers and to ThreadQueue.
    uint32_t nextThread = 1;
};

// Never destroyed: threads that end during process exit still unregister their queue.
Registry& _Registry()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Removes the thread's queue from the registry when the thread ends.
struct ThreadQueue
{
    uint32_t id = 0;
    std::shared_ptr<KMRMsgQueue> queue;
    ~ThreadQueue()
    {
        if (id != 0)
        {
            Registry& registry = _Registry();
            std::lock_guard<std::mutex> lock(registry.mtx);
            registry.threads.erase(id);
        }
    }
};

// A thread_local object is destroyed when its thread ends, so the registry entry disappears then
// and later posts to that identifier answer KMRMSG_ERR_NOQUEUE.
thread_local ThreadQueue t_queue;

KMRMsgQueue* _CurrentThreadQueue()
{
    if (t_queue.id == 0)
    {
        try
        {
            auto queue = std::make_shared<KMRMsgQueue>();
            Registry& registry = _Registry();
            std::lock_guard<std::mutex> lock(registry.mtx);
            // The counter wraps after 0xFFFFFFFF; when it hands out 0, the next value (1) is taken
            // instead, so identifiers stay non-zero.
            uint32_t id = registry.nextThread++;
            if (id == 0)
            {
                id = registry.nextThread++;
            }
            registry.threads.emplace(id, queue);
            // t_queue is filled only after the registry holds the queue; a bad_alloc leaves id at
            // 0, so the next call tries again.
            t_queue.queue = std::move(queue);
            t_queue.id = id;
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }
    return t_queue.queue.get();
}

// handle_i becomes KMRMsg::hQueue: nullptr for a thread queue, the queue itself for a
// free-standing one.
int32_t _Post(KMRMsgQueue& queue_i, KMRMsgQueue* handle_i, uint32_t message_i, uintptr_t wParam_i, intptr_t lParam_i)
{
    try
    {
        std::lock_guard<std::mutex> lock(queue_i.mtx);
        // Checked under the queue lock, so concurrent posters cannot push the size past the limit.
        if (queue_i.messages.size() >= KMRMSG_QUEUE_LIMIT)
        {
            return KMRMSG_ERR_FULL;
        }
        queue_i.messages.push_back(KMRMsg{handle_i, message_i, wParam_i, lParam_i});
    }
    catch (const std::bad_alloc&)
    {
        return KMRMSG_ERR_MEM;
    }
    // One message can satisfy one waiter, so a single waiter is woken, after the lock is released
    // so that it does not block on it at once.
    queue_i.cv.notify_one();
    return KMRMSG_OK;
}
} // namespace

extern "C" uint32_t KMRMsgRegister(const char* pszName_i)
{
    if (pszName_i == nullptr || *pszName_i == '\0')
    {
        return 0;
    }
    try
    {
        Registry& registry = _Registry();
        std::lock_guard<std::mutex> lock(registry.mtx);
        // emplace leaves an existing entry untouched: "A" gets 0xC000, "B" 0xC001, and "A" again
        // 0xC000.
        auto [it, added] = registry.names.emplace(pszName_i, registry.nextNumber);
        if (added)
        {
            ++registry.nextNumber;
        }
        return it->second;
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
}

extern "C" uint32_t KMRMsgGetCurrentThreadId(void)
{
    return _CurrentThreadQueue() != nullptr ? t_queue.id : 0;
}

extern "C" int32_t KMRMsgPostThread(uint32_t uiThreadId_i, uint32_t uiMessage_i, uintptr_t wParam_i, intptr_t lParam_i)
{
    // The queue is copied out under the registry lock and posted to after that lock is released,
    // so the registry lock is never held while a queue lock is taken.
    std::shared_ptr<KMRMsgQueue> queue;
    {
        Registry& registry = _Registry();
        std::lock_guard<std::mutex> lock(registry.mtx);
        auto it = registry.threads.find(uiThreadId_i);
        if (it == registry.threads.end())
        {
            return KMRMSG_ERR_NOQUEUE;
        }
        queue = it->second;
    }
    return _Post(*queue, nullptr, uiMessage_i, wParam_i, lParam_i);
}

extern "C" KMRMsgQueue* KMRMsgCreateQueue(void)
{
    // The nothrow form answers nullptr when allocation fails instead of throwing across the C
    // interface.
    return new (std::nothrow) KMRMsgQueue;
}

extern "C" void KMRMsgDestroyQueue(KMRMsgQueue* pQueue_i)
{
    delete pQueue_i;
}

extern "C" int32_t KMRMsgPostQueue(KMRMsgQueue* pQueue_i, uint32_t uiMessage_i, uintptr_t wParam_i, intptr_t lParam_i)
{
    if (pQueue_i == nullptr)
    {
        return KMRMSG_ERR_ARG;
    }
    return _Post(*pQueue_i, pQueue_i, uiMessage_i, wParam_i, lParam_i);
}

extern "C" int32_t KMRMsgPeek(KMRMsgQueue* pQueue_i, KMRMsg* pMsg_o, int32_t iRemove_i)
{
    // NULL selects the calling thread's queue; when it cannot be created, the result is
    // KMRMSG_ERR_ARG.
    KMRMsgQueue* queue = pQueue_i != nullptr ? pQueue_i : _CurrentThreadQueue();
    if (queue == nullptr || pMsg_o == nullptr)
    {
        return KMRMSG_ERR_ARG;
    }
    std::lock_guard<std::mutex> lock(queue->mtx);
    if (queue->messages.empty())
    {
        return 0;
    }
    *pMsg_o = queue->messages.front();
    // With iRemove_i 0 the message stays at the front, so the next Peek or Get sees the same
    // message.
    if (iRemove_i != 0)
    {
        queue->messages.pop_front();
    }
    return 1;
}

extern "C" int32_t KMRMsgGet(KMRMsgQueue* pQueue_i, KMRMsg* pMsg_o, uint32_t uiTimeoutMs_i)
{
    KMRMsgQueue* queue = pQueue_i != nullptr ? pQueue_i : _CurrentThreadQueue();
    if (queue == nullptr || pMsg_o == nullptr)
    {
        return KMRMSG_ERR_ARG;
    }
    std::unique_lock<std::mutex> lock(queue->mtx);
    // The predicate makes a message already waiting return at once and keeps spurious wake-ups
    // from ending the wait.
    const auto ready = [queue] { return !queue->messages.empty(); };
    if (uiTimeoutMs_i == KMRMSG_INFINITE)
    {
        queue->cv.wait(lock, ready);
    }
    else if (!queue->cv.wait_for(lock, std::chrono::milliseconds(uiTimeoutMs_i), ready))
    {
        return 0;
    }
    *pMsg_o = queue->messages.front();
    queue->messages.pop_front();
    return 1;
}
