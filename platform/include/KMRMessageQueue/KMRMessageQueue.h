/* KMRMessageQueue: registered message numbers and per-thread or free-standing message queues. */
#ifndef KMRMESSAGEQUEUE_KMRMESSAGEQUEUE_H
#define KMRMESSAGEQUEUE_KMRMESSAGEQUEUE_H

#include <KMRMessageQueue/KMRMessageQueueExport.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * The library stands in for window messages: a component posts small messages
     * (number and two parameters) to a queue and the owner of the queue takes them on its own
     * thread, in the order they were posted.
     *
     * Two kinds of queue exist:
     *  - a thread queue, created the first time a thread asks for its identifier with
     *    KMRMsgGetCurrentThreadId() and destroyed when that thread ends; messages are posted to
     *    it by thread identifier;
     *  - a free-standing queue (the counterpart of a hidden window), created with
     *    KMRMsgCreateQueue() and destroyed with KMRMsgDestroyQueue(); the queue pointer is the
     *    "window handle" that the PROFIBUS libraries take.
     *
     * The library is one shared object per process, so a message posted by one library reaches
     * a queue created by another.
     *
     * Thread safety: every function may be called from any thread. A queue must not be
     * destroyed while another thread still posts to it or waits on it.
     */

    /** Result codes. */
    enum KMRMsgResult
    {
        KMRMSG_OK = 0,           /**< Success. */
        KMRMSG_ERR_ARG = -1,     /**< Invalid argument (a NULL pointer or empty name). */
        KMRMSG_ERR_NOQUEUE = -2, /**< No queue for that thread identifier. */
        KMRMSG_ERR_MEM = -3,     /**< Out of memory. */
        KMRMSG_ERR_FULL = -4     /**< The queue holds KMRMSG_QUEUE_LIMIT messages already. */
    };

/** At most this many messages wait in one queue; a post beyond it is refused. */
#define KMRMSG_QUEUE_LIMIT 10000

/** The first number handed out by KMRMsgRegister(); numbers below it are free for callers. */
#define KMRMSG_REGISTERED_FIRST 0xC000u

    /** An opaque free-standing queue. */
    typedef struct KMRMsgQueue KMRMsgQueue;

    /** One message. */
    typedef struct KMRMsg
    {
        KMRMsgQueue* hQueue; /**< The queue it was posted to (NULL for a thread queue). */
        uint32_t uiMessage;  /**< Message number. */
        uintptr_t wParam;    /**< First parameter. */
        intptr_t lParam;     /**< Second parameter. */
    } KMRMsg;

    /**
     * The message number for a name: the same name gives the same number in the whole process,
     * starting at KMRMSG_REGISTERED_FIRST.
     * @param pszName_i Message name. Must not be NULL or empty.
     * @return The number, or 0 for a NULL or empty name or when no memory is left.
     */
    KMRMessageQueue_API uint32_t KMRMsgRegister(const char* pszName_i);

    /**
     * The calling thread's identifier (never 0); the first call creates the thread's queue.
     * @return The identifier, or 0 when no memory is left.
     */
    KMRMessageQueue_API uint32_t KMRMsgGetCurrentThreadId(void);

    /**
     * Posts a message to the queue of a thread.
     * @return KMRMSG_OK, KMRMSG_ERR_NOQUEUE (no such thread or it ended), KMRMSG_ERR_FULL or
     *         KMRMSG_ERR_MEM.
     */
    KMRMessageQueue_API int32_t KMRMsgPostThread(uint32_t uiThreadId_i, uint32_t uiMessage_i, uintptr_t wParam_i,
                                                 intptr_t lParam_i);

    /**
     * Creates a free-standing queue.
     * @return The queue, or NULL when no memory is left.
     */
    KMRMessageQueue_API KMRMsgQueue* KMRMsgCreateQueue(void);

    /**
     * Destroys a free-standing queue and the messages still in it.
     * @param pQueue_i The queue; NULL is ignored.
     */
    KMRMessageQueue_API void KMRMsgDestroyQueue(KMRMsgQueue* pQueue_i);

    /**
     * Posts a message to a free-standing queue.
     * @param pQueue_i The queue. Must not be NULL.
     * @return KMRMSG_OK, KMRMSG_ERR_ARG, KMRMSG_ERR_FULL or KMRMSG_ERR_MEM.
     */
    KMRMessageQueue_API int32_t KMRMsgPostQueue(KMRMsgQueue* pQueue_i, uint32_t uiMessage_i, uintptr_t wParam_i,
                                                intptr_t lParam_i);

    /**
     * Looks at the oldest message without waiting.
     * @param pQueue_i A free-standing queue, or NULL for the calling thread's queue (created when
     *        the thread has none yet).
     * @param pMsg_o Receives the message. Must not be NULL.
     * @param iRemove_i Non-zero: take the message out of the queue.
     * @return 1 when a message was there, 0 when the queue is empty, KMRMSG_ERR_ARG.
     */
    KMRMessageQueue_API int32_t KMRMsgPeek(KMRMsgQueue* pQueue_i, KMRMsg* pMsg_o, int32_t iRemove_i);

    /**
     * Takes the oldest message, waiting for one at most uiTimeoutMs_i milliseconds
     * (KMRMSG_INFINITE: no limit).
     * @param pQueue_i As for KMRMsgPeek().
     * @param pMsg_o Receives the message. Must not be NULL.
     * @return 1 when a message was taken, 0 on time-out, KMRMSG_ERR_ARG.
     */
    KMRMessageQueue_API int32_t KMRMsgGet(KMRMsgQueue* pQueue_i, KMRMsg* pMsg_o, uint32_t uiTimeoutMs_i);

/** Waits without a time limit. */
#define KMRMSG_INFINITE 0xFFFFFFFFu

#ifdef __cplusplus
}
#endif

#endif
