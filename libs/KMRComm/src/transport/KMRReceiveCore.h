// Internal: the receive path shared by the serial, UDP and TCP transmissions.
#pragma once

#include <KMRLogging/KMRLogger.h>

#include <cstddef>
#include <vector>

class IKMRTelegramFactory;
class KMRAbstractTelegram;

namespace kmr::transport
{
// Turns what a link read into telegrams and hands them to a delivery thread: a datagram
// is one telegram; a byte stream is collected and cut with the factory's SplitTelegram,
// and all telegrams cut out of one read go over in one batch. Texts and levels of the
// failure lines are the transport's. The core knows no transmission: the layer above
// supplies the factory, the splitter, the traffic log and the delivery queue through the
// protected operations.
// Thread safety: called by the link's reading thread only.
class KMRReceiveCore
{
public:
    struct Texts
    {
        // A frame the factory refused; logged at warning level, or error level when
        // invalidIsError is set.
        const char* invalid;
        bool invalidIsError;
        // Anything else thrown while turning bytes into telegrams; logged at fatal level.
        const char* unknown;
    };
    // Longest incomplete telegram a stream may hold; beyond it the bytes are dropped.
    static constexpr size_t STREAM_CAPACITY = 65536;

    KMRReceiveCore(KMRLogger& logger_i, const Texts& texts_i);
    virtual ~KMRReceiveCore() = default;
    KMRReceiveCore(const KMRReceiveCore&) = delete;
    KMRReceiveCore& operator=(const KMRReceiveCore&) = delete;

    // One datagram: sniffed, made one telegram, queued.
    void OnDatagram(const unsigned char* pData_i, size_t iSize_i);
    // Bytes of a stream: appended to the reassembly buffer; every complete telegram is
    // queued, in order, with one wake-up of the delivery thread (or kept for Flush
    // while the core holds).
    void OnStream(const unsigned char* pData_i, size_t iSize_i);
    // Keeps the telegrams of the following reads together until Flush, so that a reading
    // round of several reads goes to the delivery thread as one batch.
    void Hold() { m_bHold = true; }
    // Hands over what was kept, in one batch, and stops holding.
    void Flush();
    // Forgets a partly received telegram (a new connection starts a new stream).
    void ResetStream() { m_Buffer.clear(); }
    size_t Buffered() const { return m_Buffer.size(); }

protected:
    // The factory that turns frames into telegrams; null drops what comes.
    virtual IKMRTelegramFactory* _Factory() const = 0;
    // The prototype whose SplitTelegram finds the frame ends of a stream; null drops it.
    virtual KMRAbstractTelegram* _Splitter() const = 0;
    // The traffic log of one received datagram.
    virtual void _LogRX(const unsigned char* pData_i, size_t iSize_i) = 0;
    // Queues telegrams for delivery and hands over their ownership.
    virtual void _Deliver(KMRAbstractTelegram* pTelegram_i) = 0;
    virtual void _Deliver(const std::vector<KMRAbstractTelegram*>& telegrams_i) = 0;

private:
    void _Invalid();
    // Runs one step of turning bytes into telegrams; its failures are logged, not thrown.
    template <typename Step> void _Guarded(Step step_i);

    KMRLogger& m_Logger;
    Texts m_Texts;
    std::vector<unsigned char> m_Buffer;
    std::vector<KMRAbstractTelegram*> m_Complete;
    bool m_bHold = false;
};
} // namespace kmr::transport
