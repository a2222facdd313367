// KMRTransmission::KMRDeliveryThread: FIFO delivery of received telegrams on its own thread.
#include <KMRComm/KMRDeliveryThread.h>

#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRSETranslator.h>

#include <KMRPlatform/KMRPlatform.h>

#include <KMRBase/KMRException.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace
{
// At most this many characters of a telegram's text go into a fatal log line.
constexpr unsigned long TELEGRAM_TEXT = 1024;

std::string TelegramText(const KMRAbstractTelegram* pTelegram_i)
{
    char text[TELEGRAM_TEXT + 1] = {};
    pTelegram_i->ToString(text, sizeof(text));
    return text;
}
} // namespace

KMRTransmission::KMRDeliveryThread::KMRDeliveryThread(KMRTransmission* pTransmission_i)
    : KMRThread("DeliveryThread"), m_pTransmission(pTransmission_i), m_StopEvent(false), m_TelegramEvent(false)
{
    m_Logger.SetLogger("org.kelmar.comm.telegramsupplier");
}

KMRTransmission::KMRDeliveryThread::~KMRDeliveryThread()
{
    KMRCriticalSection::Owner guard(m_QueueLock);
    for (KMRAbstractTelegram* telegram : m_Queue)
        KMRAbstractTelegram::Release(telegram);
    m_Queue.clear();
}

void KMRTransmission::KMRDeliveryThread::Add(KMRAbstractTelegram* pTelegram_i)
{
    _Add(&pTelegram_i, 1);
}

void KMRTransmission::KMRDeliveryThread::Add(const std::vector<KMRAbstractTelegram*>& telegrams_i)
{
    _Add(telegrams_i.data(), telegrams_i.size());
}

void KMRTransmission::KMRDeliveryThread::_Add(KMRAbstractTelegram* const* pTelegrams_i, size_t count_i)
{
    if (count_i == 0)
        return;
    bool wasEmpty = false;
    {
        KMRCriticalSection::Owner guard(m_QueueLock);
        wasEmpty = m_Queue.empty();
        m_Queue.insert(m_Queue.end(), pTelegrams_i, pTelegrams_i + count_i);
    }
    // The thread takes the queue until it finds it empty before it waits again, so only
    // a telegram added to an empty queue needs to wake it.
    if (wasEmpty)
        m_TelegramEvent.Set();
}

void KMRTransmission::KMRDeliveryThread::RequestStop()
{
    m_bStopRequested = true;
    m_StopEvent.Set();
}

void KMRTransmission::KMRDeliveryThread::Stop()
{
    RequestStop();
    if (GetHandle() >= 0)
        Wait();
}

int32_t KMRTransmission::KMRDeliveryThread::Run()
{
    // Processor faults in a receiver become exceptions on this thread (see _Deliver).
    KMRSETranslator translator;
    std::vector<KMRAbstractTelegram*> batch;
    // The flag mirrors the stop event, so that testing it costs no system call per telegram.
    while (!m_bStopRequested)
    {
        pollfd items[2] = {{m_StopEvent.GetEvent(), POLLIN, 0}, {m_TelegramEvent.GetEvent(), POLLIN, 0}};
        const int ready = kmr::platform::PollFor(items, 2, kmr::platform::WAIT_INFINITE);
        m_Logger.Debug("AFTER WaitForMultipleObjects in KMRDeliveryThread");
        if (ready < 0 || (items[0].revents & POLLIN) != 0)
            break;
        if ((items[1].revents & POLLIN) == 0)
            continue;
        kmr::platform::EventConsume(m_TelegramEvent.GetEvent());
        for (;;)
        {
            {
                KMRCriticalSection::Owner guard(m_QueueLock);
                if (m_Queue.empty())
                    break;
                batch.swap(m_Queue);
            }
            size_t delivered = 0;
            // A stop request ends delivery after the telegram being delivered; the rest
            // of the batch is released.
            for (; delivered < batch.size() && !m_bStopRequested; ++delivered)
            {
                if (batch[delivered] == nullptr)
                    m_Logger.Error("KMRDeliveryThread::Run: pTelegram is NULL");
                else
                    _Deliver(batch[delivered]);
            }
            for (size_t i = delivered; i < batch.size(); ++i)
                KMRAbstractTelegram::Release(batch[i]);
            batch.clear();
            if (m_bStopRequested)
                break;
        }
    }
    return 0;
}

void KMRTransmission::KMRDeliveryThread::_Deliver(KMRAbstractTelegram* pTelegram_i)
{
    KMRTelegramPtr telegram(pTelegram_i);
    IKMRReceiver* receiver = m_pTransmission->GetReceiver();
    if (receiver == nullptr)
        return;
    try
    {
        receiver->OnReceive(telegram.get());
    }
    catch (const KMRSETranslator::exception& e)
    {
        char head[160];
        std::snprintf(
            head, sizeof(head),
            "Exception occurred when delivering a telegram. Exception code: %08x, Exception address: %08" PRIxPTR,
            e.GetCode(), reinterpret_cast<uintptr_t>(e.GetAddress()));
        m_Logger.Fatal((head + (", Telegram: " + TelegramText(telegram.get()))).c_str());
    }
    catch (const KMRException& e)
    {
        std::string text = "Exception occurred when delivering a telegram.";
        text += std::string(" Error message: ") + e.GetDetails();
        text += " Telegram: " + TelegramText(telegram.get());
        text += " ->KMRException";
        m_Logger.Fatal(text.c_str());
    }
}
