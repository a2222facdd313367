// Internal: Transmission::KMRLinkReceiver, the receive path shared by the serial, UDP and TCP transmissions.
#pragma once

#include "transport/KMRLink.h"

#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <functional>
#include <vector>

namespace Transmission
{
// Listens to a link and turns what it read into byte telegrams for the transmission's
// delivery thread: every non-empty read of a stream and every datagram is one telegram
// with a fresh identifier, sniffed with LogRX. The telegrams of one reading round (the
// reads of one wake-up of a serial listener) go over in one batch; a link that reports no
// end of round (TCP) hands over each read at once. There is no reassembly: the receiver
// (for instance the HDLC layer) puts telegrams together.
// Thread safety: called by the link's reading thread only.
class KMRLinkReceiver final : public kmr::transport::ILinkListener
{
public:
    struct Texts
    {
        // Logged at warning level when making a telegram throws a KMRException.
        const char* invalid;
        // Logged at fatal level for any other exception.
        const char* unknown;
    };
    // Called on the reading thread with a datagram's telegram identifier and sender,
    // before the telegram is queued.
    using DatagramRoute = std::function<void(uint32_t, const kmr::transport::PeerAddress&)>;

    // bRounds_i: the link ends each reading round with OnReadEnd (serial).
    KMRLinkReceiver(KMRTransmission& transmission_i, KMRLogger& logger_i, const Texts& texts_i, bool bRounds_i,
                    DatagramRoute route_i = {});

    // Stream reads go to the hook when one is set (a transmission's ProcessTelegram, which
    // ends in Queue), else straight to Queue.
    void SetStreamHook(std::function<void(const uint8_t*, size_t)> hook_i) { m_Stream = std::move(hook_i); }
    // One telegram of the bytes (sniffed); queued at the end of the reading round.
    void Queue(const uint8_t* pData_i, size_t iSize_i);

    void OnBytes(const unsigned char* pData_i, size_t iSize_i) override;
    void OnDatagram(const unsigned char* pData_i, size_t iSize_i, const kmr::transport::PeerAddress& from_i) override;
    void OnReadEnd() override;

private:
    template <typename Step> void _Guarded(Step step_i);

    KMRTransmission& m_Transmission;
    KMRLogger& m_Logger;
    Texts m_Texts;
    bool m_bRounds;
    DatagramRoute m_Route;
    std::function<void(const uint8_t*, size_t)> m_Stream;
    std::vector<KMRTelegram> m_Batch;
};
} // namespace Transmission
