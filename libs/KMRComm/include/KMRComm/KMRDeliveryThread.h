// KMRTransmission::KMRDeliveryThread: hands received telegrams to the receiver, in order.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRThread.h>
#include <KMRComm/KMRTransmission.h>

#include <KMRBase/KMRCriticalSection.h>
#include <KMRLogging/KMRLogger.h>

#include <atomic>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// The thread ("DeliveryThread") that calls the receiver's OnReceive for every queued
// telegram, first in first out, and releases each one afterwards. Processor faults and
// KMRExceptions thrown by OnReceive are logged at fatal level and delivery goes on;
// any other exception ends the process (see KMRThread).
// Besides its queue the thread can wait on a link (an arrival source): it then reads
// what arrives itself and delivers the telegrams without handing them to another thread.
// Thread safety: Add may be called from any thread; Stop and SetArrivalSource from the
// owner.
class KMRComm_API KMRTransmission::KMRDeliveryThread : public KMRThread
{
public:
    explicit KMRDeliveryThread(KMRTransmission* pTransmission_i);
    // Releases telegrams still queued. The thread must have ended (Stop).
    ~KMRDeliveryThread() override;

    // Appends the telegram (owned from now on) and wakes the thread.
    void Add(KMRAbstractTelegram* pTelegram_i);
    // Appends all telegrams in order (owned from now on) with one wake-up.
    void Add(const std::vector<KMRAbstractTelegram*>& telegrams_i);
    // Waits on the source's descriptor from now on (null: none). When this returns, the
    // previous source is not called any more.
    void SetArrivalSource(kmr::transport::IArrivalSource* pSource_i);
    // Signals the stop event: the thread ends after the telegram it is delivering.
    void RequestStop();
    // RequestStop, then waits for the thread to end.
    void Stop();

    int32_t Run() override;

private:
    void _Add(KMRAbstractTelegram* const* pTelegrams_i, size_t count_i);
    void _Deliver(KMRAbstractTelegram* pTelegram_i);
    void _TakeArrivals(int descriptor_i);

    KMRLogger m_Logger;
    std::list<KMRAbstractTelegram*> m_Queue;
    KMRCriticalSection m_QueueLock;
    KMRTransmission* m_pTransmission;
    KMRManualResetEvent m_StopEvent;
    KMRAutoResetEvent m_TelegramEvent;
    std::atomic<bool> m_bStopRequested{false};
    // Held while the source is called, so that SetArrivalSource can wait for the call.
    std::recursive_mutex m_SourceLock;
    kmr::transport::IArrivalSource* m_pSource = nullptr;
    std::atomic<std::thread::id> m_ThreadId{};
};
