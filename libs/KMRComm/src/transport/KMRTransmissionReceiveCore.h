// Internal: the receive core under a first-generation transmission.
#pragma once

#include <KMRComm/KMRTransmission.h>

#include "KMRReceiveCore.h"

namespace kmr::transport
{
// Feeds the core's telegrams to the transmission's delivery thread and its traffic log,
// with the transmission's factory and splitting prototype.
// Thread safety: as KMRReceiveCore; the transmission outlives the core.
class KMRTransmissionReceiveCore final : public KMRReceiveCore
{
public:
    KMRTransmissionReceiveCore(KMRTransmission& transmission_i, KMRLogger& logger_i, const Texts& texts_i)
        : KMRReceiveCore(logger_i, texts_i), m_Transmission(transmission_i)
    {
    }

protected:
    IKMRTelegramFactory* _Factory() const override { return m_Transmission.GetFactory(); }
    KMRAbstractTelegram* _Splitter() const override { return m_Transmission.GetSplitTelegram(); }
    void _LogRX(const unsigned char* pData_i, size_t iSize_i) override
    {
        m_Transmission.LogRX(pData_i, static_cast<int>(iSize_i));
    }
    void _Deliver(KMRAbstractTelegram* pTelegram_i) override { m_Transmission.AddReceiveTelegram(pTelegram_i); }
    void _Deliver(const std::vector<KMRAbstractTelegram*>& telegrams_i) override
    {
        m_Transmission.AddReceiveTelegrams(telegrams_i);
    }

private:
    KMRTransmission& m_Transmission;
};
} // namespace kmr::transport
