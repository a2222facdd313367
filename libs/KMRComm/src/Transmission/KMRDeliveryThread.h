// Internal: Transmission::KMRTransmission::KMRDeliveryThread, the delivery of byte telegrams.
#pragma once

#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRThread.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRBase/KMRCriticalSection.h>
#include <KMRLogging/KMRLogger.h>

#include <atomic>
#include <vector>

namespace Transmission
{
// The thread ("DeliveryThread") that hands every queued telegram to the receiver of its
// transmission, first in first out. A telegram with empty data is not delivered (logged
// as an error). Processor faults and KMRExceptions thrown by the receiver are logged at
// fatal level and delivery goes on; any other exception ends the process (KMRThread).
// Readers hand over what one read produced in one batch: one lock and at most one wake-up.
// Thread safety: Add from any thread; Stop from the owner.
class KMRTransmission::KMRDeliveryThread : public KMRThread
{
public:
    explicit KMRDeliveryThread(KMRTransmission* transmission_i);
    ~KMRDeliveryThread() override;

    // Moves the telegrams into the queue (the vector is left empty) and wakes the thread.
    void Add(std::vector<KMRTelegram>& telegrams_io);
    void Add(const KMRTelegram& telegram_i);
    // Signals the stop event and waits for the thread: it ends after the telegram it is
    // delivering; the rest of the queue is dropped.
    void Stop();

    int32_t Run() override;

private:
    void _Deliver(const KMRTelegram& telegram_i);
    void _Wake(bool bWasEmpty_i);

    KMRLogger m_Logger;
    // The thread takes the whole queue at once (swapping it with its emptied batch).
    std::vector<KMRTelegram> m_Queue;
    KMRCriticalSection m_QueueLock;
    KMRTransmission* m_pTransmission;
    KMRManualResetEvent m_StopEvent;
    KMRAutoResetEvent m_TelegramEvent;
    std::atomic<bool> m_bStopRequested{false};
};
} // namespace Transmission
