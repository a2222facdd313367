// Transmission::KMRTransmission::KMRDeliveryThread: FIFO delivery of byte telegrams on its own thread.
#include "Transmission/KMRDeliveryThread.h"

#include <KMRComm/KMRSETranslator.h>

#include <KMRPlatform/KMRPlatform.h>

#include <KMRBase/KMRException.h>

#include <string>

namespace Transmission
{
// Both events start unsignalled, so the thread waits until Add or Stop signals one.
KMRTransmission::KMRDeliveryThread::KMRDeliveryThread(KMRTransmission* transmission_i)
    : KMRThread("DeliveryThread"), m_pTransmission(transmission_i), m_StopEvent(false), m_TelegramEvent(false)
{
    m_Logger.SetLogger("org.kelmar.comm.telegramsupplier");
}

KMRTransmission::KMRDeliveryThread::~KMRDeliveryThread() = default;

void KMRTransmission::KMRDeliveryThread::_Wake(bool bWasEmpty_i)
{
    // The thread empties the queue before it waits again: only a telegram added to an
    // empty queue needs to wake it.
    if (bWasEmpty_i)
        m_TelegramEvent.Set();
}

void KMRTransmission::KMRDeliveryThread::Add(std::vector<KMRTelegram>& telegrams_io)
{
    if (telegrams_io.empty())
        return;
    bool wasEmpty = false;
    {
        KMRCriticalSection::Owner guard(m_QueueLock);
        wasEmpty = m_Queue.empty();
        // When the queue is empty, the caller's vector is swapped in whole, saving one move per
        // telegram. Otherwise each telegram is moved to the end, which keeps FIFO order.
        if (wasEmpty)
            m_Queue.swap(telegrams_io);
        else
            for (KMRTelegram& telegram : telegrams_io)
                m_Queue.push_back(std::move(telegram));
    }
    // After the swap the vector holds the old empty queue; after the moves it holds moved-from
    // telegrams. Either way it is emptied here.
    telegrams_io.clear();
    // Signalled outside the lock, so the woken thread does not block at once on m_QueueLock.
    _Wake(wasEmpty);
}

void KMRTransmission::KMRDeliveryThread::Add(const KMRTelegram& telegram_i)
{
    bool wasEmpty = false;
    {
        KMRCriticalSection::Owner guard(m_QueueLock);
        wasEmpty = m_Queue.empty();
        m_Queue.push_back(telegram_i);
    }
    _Wake(wasEmpty);
}

void KMRTransmission::KMRDeliveryThread::Stop()
{
    // The flag is set before the event, so Run sees the stop request as soon as it wakes.
    m_bStopRequested = true;
    m_StopEvent.Set();
    // A negative handle means the thread never started, so there is nothing to wait for.
    if (GetHandle() >= 0)
        Wait();
}

int32_t KMRTransmission::KMRDeliveryThread::Run()
{
    // Processor faults in a receiver become exceptions on this thread (see _Deliver).
    KMRSETranslator translator;
    std::vector<KMRTelegram> batch;
    while (!m_bStopRequested)
    {
        m_Logger.Debug("Transmission delivery thread: before WaitForMultipleObjects");
        pollfd items[2] = {{m_StopEvent.GetEvent(), POLLIN, 0}, {m_TelegramEvent.GetEvent(), POLLIN, 0}};
        const int ready = kmr::platform::PollFor(items, 2, kmr::platform::WAIT_INFINITE);
        m_Logger.Debug("Transmission delivery thread: WaitForMultipleObjects triggered");
        // The stop event is tested first, so a stop wins when both events are ready. A failed poll
        // also ends the thread.
        if (ready < 0 || (items[0].revents & POLLIN) != 0)
            break;
        if ((items[1].revents & POLLIN) == 0)
            continue;
        // The event is consumed before the queue is drained. A telegram added during delivery then
        // finds the queue empty and signals again, so the next poll does not miss it.
        kmr::platform::EventConsume(m_TelegramEvent.GetEvent());
        // Retakes the queue until it is found empty, so telegrams added while a batch was being
        // delivered go out without another wait.
        for (;;)
        {
            {
                KMRCriticalSection::Owner guard(m_QueueLock);
                if (m_Queue.empty())
                    break;
                // batch is empty at this point, so the swap leaves the queue empty.
                batch.swap(m_Queue);
            }
            // A stop request ends delivery after the telegram being delivered.
            for (size_t i = 0; i < batch.size() && !m_bStopRequested; ++i)
                _Deliver(batch[i]);
            batch.clear();
            if (m_bStopRequested)
                break;
        }
    }
    m_Logger.Info("Delivery thread stopped");
    return 0;
}

void KMRTransmission::KMRDeliveryThread::_Deliver(const KMRTelegram& telegram_i)
{
    if (telegram_i.IsEmpty())
    {
        m_Logger.Error("KMRDeliveryThread::Run: sTelegram is empty");
        return;
    }
    // The receiver is fetched again for each telegram. When there is none, the telegram is dropped
    // without a log line.
    IKMRReceiver* receiver = m_pTransmission->GetReceiver();
    if (receiver == nullptr)
        return;
    try
    {
        receiver->OnReceive(telegram_i, m_pTransmission);
    }
    catch (const KMRSETranslator::exception& e)
    {
        m_Logger.Fatal(e.GetDescription().c_str());
    }
    catch (const KMRException& e)
    {
        m_Logger.Fatal((std::string(e.GetDetails()) + " ->KMRException").c_str());
    }
}
} // namespace Transmission
