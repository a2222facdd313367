// Transmission::KMRLinkReceiver: reads of a link to byte telegrams on the delivery thread.
#include "Transmission/KMRLinkReceiver.h"

#include <KMRBase/KMRException.h>

#include <cxxabi.h>

namespace Transmission
{
KMRLinkReceiver::KMRLinkReceiver(KMRTransmission& transmission_i, KMRLogger& logger_i, const Texts& texts_i,
                                 bool bRounds_i, DatagramRoute route_i)
    : m_Transmission(transmission_i), m_Logger(logger_i), m_Texts(texts_i), m_bRounds(bRounds_i),
      m_Route(std::move(route_i))
{
}

// Runs one step of the receive path, so a failure drops only that step's telegram and keeps the
// reading thread alive.
template <typename Step> void KMRLinkReceiver::_Guarded(Step step_i)
{
    try
    {
        step_i();
    }
    catch (abi::__forced_unwind&)
    {
        // Thread cancellation unwinds with this type; it is rethrown because swallowing it aborts
        // the process.
        throw;
    }
    catch (const KMRException&)
    {
        m_Logger.Warn(m_Texts.invalid);
    }
    catch (...)
    {
        m_Logger.Fatal(m_Texts.unknown);
    }
}

void KMRLinkReceiver::OnBytes(const unsigned char* pData_i, size_t iSize_i)
{
    // Empty reads make no telegram.
    if (pData_i == nullptr || iSize_i == 0)
        return;
    if (m_Stream)
        _Guarded([&] { m_Stream(pData_i, iSize_i); });
    else
        Queue(pData_i, iSize_i);
}

void KMRLinkReceiver::Queue(const uint8_t* pData_i, size_t iSize_i)
{
    if (pData_i == nullptr || iSize_i == 0)
        return;
    _Guarded(
        [&]
        {
            // If sniffing throws, the bytes are not queued.
            m_Transmission.LogRX(pData_i, iSize_i);
            m_Batch.emplace_back(pData_i, iSize_i);
        });
    // Without reading rounds, each read is handed over at once.
    if (!m_bRounds)
        OnReadEnd();
}

void KMRLinkReceiver::OnDatagram(const unsigned char* pData_i, size_t iSize_i,
                                 const kmr::transport::PeerAddress& from_i)
{
    _Guarded(
        [&]
        {
            m_Transmission.LogRX(pData_i, iSize_i);
            KMRTelegram telegram(pData_i, iSize_i);
            // The route sees the identifier before the telegram is queued, so it is known by the
            // time the receiver gets the telegram.
            if (m_Route)
                m_Route(telegram.GetId(), from_i);
            m_Transmission.AddReceiveTelegram(telegram);
        });
}

void KMRLinkReceiver::OnReadEnd()
{
    // One call per round; a round that read nothing makes no call.
    if (!m_Batch.empty())
        m_Transmission.AddReceiveTelegrams(m_Batch);
}
} // namespace Transmission
