// AsyncCommunicationUnit: routing of the two stages of a background command.
#include <KMRComm/AsyncCommunicationUnit.h>

#include <KMRComm/KMRAbstractTelegram.h>

#include <cstdint>

// Without a result unit, IsSuccessful is always false and both result getters return 0, since each
// requires m_pResultUnit.
AsyncCommunicationUnit::AsyncCommunicationUnit(KMRAbstractTelegram* pRequest_i)
    : CommunicationUnit(pRequest_i, nullptr, true)
{
}

// The result unit owns pResultRequest_i, releasing it in its destructor, and waits for its own
// response with the default timeout settings.
AsyncCommunicationUnit::AsyncCommunicationUnit(KMRAbstractTelegram* pRequest_i, KMRAbstractTelegram* pResultRequest_i)
    : CommunicationUnit(pRequest_i, nullptr, true),
      m_pResultUnit(std::make_unique<CommunicationUnit>(pResultRequest_i, nullptr, true))
{
    m_pResultUnit->SetTimeout(DEFAULT_TIMEOUT);
    m_pResultUnit->SetMaxTimeouts(DEFAULT_MAX_TIMEOUTS);
}

AsyncCommunicationUnit::~AsyncCommunicationUnit() = default;

// Success needs both the own exchange's success and a successful response held by the result unit.
// That response is checked directly, without the tag match of IsDone.
bool AsyncCommunicationUnit::IsSuccessful() const
{
    return CommunicationUnit::IsSuccessful() && m_pResultUnit != nullptr && m_pResultUnit->_ResponseIsSuccessful();
}

bool AsyncCommunicationUnit::IsAsynchronous() const
{
    return true;
}

// The first response is kept by this unit and each later one goes to the result unit. Without a
// result unit, a later response is released unless it is the telegram already held.
void AsyncCommunicationUnit::SetResponseTelegram(KMRAbstractTelegram* pResponse_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    if (m_pResponse == nullptr)
    {
        m_pResponse = pResponse_i;
        return;
    }
    if (m_pResultUnit != nullptr)
        m_pResultUnit->SetResponseTelegram(pResponse_i);
    else if (pResponse_i != m_pResponse)
        KMRAbstractTelegram::Release(pResponse_i);
}

// While the held response is busy, it is released and cleared, so the original request goes out
// again and the next response counts as this unit's. Once a non-busy response is held, the result
// request is returned instead, or null without a result unit.
KMRAbstractTelegram* AsyncCommunicationUnit::GetRequestTelegram() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    if (m_pResponse != nullptr)
    {
        if (!m_pResponse->IsTelegramBusy())
            return GetResultRequestTelegram();
        // The busy acknowledgement is dropped so that the own request goes out again.
        KMRAbstractTelegram::Release(m_pResponse);
        const_cast<AsyncCommunicationUnit*>(this)->m_pResponse = nullptr;
    }
    return m_pRequest;
}

// Once this unit holds a response and the result unit has one too, only the result unit's event is
// set. Otherwise this unit's own event is set.
void AsyncCommunicationUnit::SetResponseReceivedEvent()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
        if (m_pResponse != nullptr && _ResultResponseExists())
        {
            m_pResultUnit->SetResponseReceivedEvent();
            return;
        }
    }
    CommunicationUnit::SetResponseReceivedEvent();
}

// Status and errors come from the result response once it exists, before that from the own
// response.
unsigned char AsyncCommunicationUnit::GetStatus1() const
{
    return _ResultResponseExists() ? m_pResultUnit->GetStatus1() : CommunicationUnit::GetStatus1();
}

unsigned char AsyncCommunicationUnit::GetError1() const
{
    return _ResultResponseExists() ? m_pResultUnit->GetError1() : CommunicationUnit::GetError1();
}

unsigned char AsyncCommunicationUnit::GetError2() const
{
    return _ResultResponseExists() ? m_pResultUnit->GetError2() : CommunicationUnit::GetError2();
}

void AsyncCommunicationUnit::SetTimeSource(KMRTimeSource* pTimeSource_i)
{
    CommunicationUnit::SetTimeSource(pTimeSource_i);
    if (m_pResultUnit != nullptr)
        m_pResultUnit->SetTimeSource(pTimeSource_i);
}

KMRAbstractTelegram* AsyncCommunicationUnit::GetResultRequestTelegram() const
{
    return m_pResultUnit != nullptr ? m_pResultUnit->GetRequestTelegram() : nullptr;
}

// Locks the result unit's response lock directly. Exactly two data bytes are read big-endian, so
// 0x12 0x34 gives 0x1234; any other size gives 0.
unsigned short AsyncCommunicationUnit::GetAsyncResultWORD() const
{
    if (m_pResultUnit == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(m_pResultUnit->m_ResponseLock);
    const KMRAbstractTelegram* response = m_pResultUnit->m_pResponse;
    if (response == nullptr || response->GetDataSize() != 2 || response->GetData() == nullptr)
        return 0;
    const unsigned char* data = response->GetData();
    return static_cast<unsigned short>((data[0] << 8) | data[1]);
}

// Exactly four data bytes are read big-endian, so 0x00 0x01 0x02 0x03 gives 0x00010203; any other
// size gives 0.
unsigned long AsyncCommunicationUnit::GetAsyncResultDWORD() const
{
    if (m_pResultUnit == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(m_pResultUnit->m_ResponseLock);
    const KMRAbstractTelegram* response = m_pResultUnit->m_pResponse;
    if (response == nullptr || response->GetDataSize() != 4 || response->GetData() == nullptr)
        return 0;
    const unsigned char* data = response->GetData();
    return (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
           (static_cast<uint32_t>(data[2]) << 8) | data[3];
}

bool AsyncCommunicationUnit::_ResultResponseExists() const
{
    return m_pResultUnit != nullptr && m_pResultUnit->GotResponseTelegram();
}
