// KMRReceiveCore: framing, factory and hand-off to the delivery thread, written once.
#include "KMRReceiveCore.h"

#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KMRAbstractTelegram.h>

#include <KMRBase/KMRException.h>

#include <algorithm>
#include <cxxabi.h>

namespace kmr::transport
{
KMRReceiveCore::KMRReceiveCore(KMRLogger& logger_i, const Texts& texts_i) : m_Logger(logger_i), m_Texts(texts_i) {}

void KMRReceiveCore::_Invalid()
{
    if (m_Texts.invalidIsError)
        m_Logger.Error(m_Texts.invalid);
    else
        m_Logger.Warn(m_Texts.invalid);
}

template <typename Step> void KMRReceiveCore::_Guarded(Step step_i)
{
    try
    {
        step_i();
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (const KMRException&)
    {
        _Invalid();
    }
    catch (...)
    {
        m_Logger.Fatal(m_Texts.unknown);
    }
}

void KMRReceiveCore::OnDatagram(const unsigned char* pData_i, size_t iSize_i)
{
    _Guarded(
        [&]
        {
            _LogRX(pData_i, iSize_i);
            if (IKMRTelegramFactory* factory = _Factory())
                _Deliver(factory->CreateTelegram(pData_i, static_cast<int>(iSize_i)));
        });
}

void KMRReceiveCore::OnStream(const unsigned char* pData_i, size_t iSize_i)
{
    if (pData_i == nullptr || iSize_i == 0)
        return;
    KMRAbstractTelegram* splitter = _Splitter();
    IKMRTelegramFactory* factory = _Factory();
    if (splitter == nullptr || factory == nullptr)
        return; // Without a telegram family nothing can be cut out: drop what came.
    m_Buffer.insert(m_Buffer.end(), pData_i, pData_i + iSize_i);
    size_t head = 0;
    while (head < m_Buffer.size())
    {
        const auto available = static_cast<unsigned int>(m_Buffer.size() - head);
        unsigned int consumed = 0;
        ETelegramState state = ETelegramIncomplete;
        try
        {
            state = splitter->SplitTelegram(m_Buffer.data() + head, available, consumed);
        }
        catch (const KMRException&)
        {
            state = ETelegramInvalid;
        }
        if (state != ETelegramComplete && state != ETelegramInvalid)
            break;
        // A splitter that consumes nothing (or more than there is) must not stall or
        // overrun the buffer: drop one byte, or what is there.
        consumed = std::clamp(consumed, 1u, available);
        if (state == ETelegramComplete)
            _Guarded(
                [&]
                { m_Complete.push_back(factory->CreateTelegram(m_Buffer.data() + head, static_cast<int>(consumed))); });
        head += consumed;
    }
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(head));
    // A head that never completes must not grow without bound.
    if (m_Buffer.size() > STREAM_CAPACITY)
    {
        m_Buffer.clear();
        _Invalid();
    }
    if (!m_bHold)
        Flush();
}

void KMRReceiveCore::Flush()
{
    m_bHold = false;
    if (m_Complete.empty())
        return;
    _Deliver(m_Complete);
    m_Complete.clear();
}
} // namespace kmr::transport
