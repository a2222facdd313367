// CommunicationUnit: the request/response bookkeeping of one exchange.
#include <KMRComm/CommunicationUnit.h>

#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRTimeSource.h>

#include <algorithm>
#include <cstdint>

namespace
{
constexpr unsigned char BROADCAST_ADDRESS = 255;
// Only the upper four bits of the tags decide whether a response belongs to its request.
constexpr unsigned char TAG_MASK = 0xF0;
} // namespace

CommunicationUnit::CommunicationUnit()
{
    Initialize();
}

CommunicationUnit::CommunicationUnit(KMRAbstractTelegram* pRequest_i, KMRAbstractTelegram* pResponse_i,
                                     bool bWaitForResponse_i)
    : m_pRequest(pRequest_i), m_pResponse(pResponse_i), m_bWaitForResponse(bWaitForResponse_i)
{
}

// The unit owns both telegrams: the request is released first, then the response under the
// response lock.
CommunicationUnit::~CommunicationUnit()
{
    KMRAbstractTelegram::Release(m_pRequest);
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    KMRAbstractTelegram::Release(m_pResponse);
    m_pResponse = nullptr;
}

void CommunicationUnit::Initialize()
{
    m_bAddError2ToSession = true;
    m_bWaitForResponse = true;
    m_bBroadcastAsync = false;
    m_usTimeoutCount = 0;
    m_usMaxTimeouts = DEFAULT_MAX_TIMEOUTS;
    m_ulTimeout = DEFAULT_TIMEOUT;
    m_ulDelayBeforeSend = 0;
    m_ulDelayAfterSend = 0;
    m_bWaitALittleBitLonger = false;
    m_ucSavedTag = 0;
}

// A unit that waits for no response counts as successful at once. Otherwise it needs a done
// exchange whose response reports success.
bool CommunicationUnit::IsSuccessful() const
{
    if (!m_bWaitForResponse)
        return true;
    if (!IsDone())
        return false;
    return _ResponseIsSuccessful();
}

bool CommunicationUnit::IsAsynchronous() const
{
    return false;
}

bool CommunicationUnit::IsBroadcastAsyncUnit() const
{
    return m_bBroadcastAsync;
}

void CommunicationUnit::SetBroadcastAsyncUnit(bool bBroadcastAsync_i)
{
    m_bBroadcastAsync = bBroadcastAsync_i;
}

bool CommunicationUnit::DelegateCommunicationUnit() const
{
    return true;
}

bool CommunicationUnit::HandleCommunicationUnit()
{
    return false;
}

// With m_bWaitALittleBitLonger set, the wait grows by the timeout count times the send delay, e.g.
// 500 + 3 × 100 = 800. The sum is formed in 64 bits, so the product cannot overflow before the
// clamp.
bool CommunicationUnit::WaitForResponse()
{
    uint64_t timeout = m_ulTimeout;
    if (m_bWaitALittleBitLonger)
        timeout += static_cast<uint64_t>(m_usTimeoutCount) * m_ulDelayBeforeSend;
    // A finite wait must never turn into the infinite one.
    timeout = std::min<uint64_t>(timeout, KMREvent::INFINITE_WAIT - 1);
    return _TimeSource().WaitForEvent(m_ResponseEvent, static_cast<uint32_t>(timeout));
}

// Handing in the pointer already held is ignored, so it is never released while still in use.
void CommunicationUnit::SetResponseTelegram(KMRAbstractTelegram* pResponse_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    if (pResponse_i == m_pResponse)
        return;
    // Released under the lock: no check of this unit can still be reading it.
    KMRAbstractTelegram::Release(m_pResponse);
    m_pResponse = pResponse_i;
}

KMRAbstractTelegram* CommunicationUnit::GetRequestTelegram() const
{
    return m_pRequest;
}

void CommunicationUnit::SetResponseReceivedEvent()
{
    m_ResponseEvent.Set();
}

unsigned char CommunicationUnit::GetStatus1() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr ? m_pResponse->GetStatus1() : 0;
}

unsigned char CommunicationUnit::GetError1() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr ? m_pResponse->GetError1() : 0;
}

unsigned char CommunicationUnit::GetError2() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr ? m_pResponse->GetError2() : 0;
}

// Done means a response exists, is not busy, and has the same upper nibble in its tag as the
// request. Tags 0x35 and 0x3A match; 0x35 and 0x45 do not.
bool CommunicationUnit::IsDone() const
{
    if (!m_bWaitForResponse)
        return true;
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    if (m_pRequest == nullptr || m_pResponse == nullptr)
        return false;
    if (m_pResponse->IsTelegramBusy())
        return false;
    return (m_pRequest->GetTag() & TAG_MASK) == (m_pResponse->GetTag() & TAG_MASK);
}

void CommunicationUnit::SetTimeSource(KMRTimeSource* pTimeSource_i)
{
    m_pTimeSource = pTimeSource_i;
}

void CommunicationUnit::SetRequestTelegram(KMRAbstractTelegram* pRequest_i)
{
    if (pRequest_i == m_pRequest)
        return;
    KMRAbstractTelegram::Release(m_pRequest);
    m_pRequest = pRequest_i;
}

KMRAbstractTelegram* CommunicationUnit::GetResponseTelegram() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse;
}

bool CommunicationUnit::GotResponseTelegram() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr;
}

// The delay waits through the unit's time source, so a time source set with SetTimeSource governs
// it.
void CommunicationUnit::DelayBeforeSend()
{
    if (m_ulDelayBeforeSend != 0)
        _TimeSource().WaitForEvent(m_DelayEvent, m_ulDelayBeforeSend);
}

void CommunicationUnit::DelayAfterSend()
{
    if (m_ulDelayAfterSend != 0)
        _TimeSource().WaitForEvent(m_DelayEvent, m_ulDelayAfterSend);
}

// True only without a done exchange and after more than m_usMaxTimeouts timeouts. With a maximum
// of 3, the count must reach 4.
bool CommunicationUnit::TimeoutsExeeded() const
{
    return !IsDone() && m_usTimeoutCount > m_usMaxTimeouts;
}

bool CommunicationUnit::IsUnitBusy() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr && m_pResponse->IsTelegramBusy();
}

// For a busy response, the request's tag alternates: the first call saves the tag and sets
// BUSY_TAG, the next restores the saved tag. Returns false when the response is not busy or there
// is no request.
bool CommunicationUnit::PrepareBusyUnit()
{
    if (!IsUnitBusy() || m_pRequest == nullptr)
        return false;
    const unsigned char tag = m_pRequest->GetTag();
    if (tag != BUSY_TAG)
    {
        m_ucSavedTag = tag;
        m_pRequest->ChangeBusyTag(BUSY_TAG);
    }
    else
    {
        m_pRequest->ChangeBusyTag(m_ucSavedTag);
    }
    return true;
}

// A request counts as a broadcast when either its address or its sub-address is 255.
bool CommunicationUnit::IsBroadcastUnit() const
{
    return m_pRequest != nullptr &&
           (m_pRequest->GetAddr() == BROADCAST_ADDRESS || m_pRequest->GetSubAddr() == BROADCAST_ADDRESS);
}

// Only a response of type KCReceiveTelegram takes the value; any other response is left unchanged.
void CommunicationUnit::SetError2(unsigned char error2_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    if (auto* response = dynamic_cast<KCReceiveTelegram*>(m_pResponse))
        response->SetError2(error2_i);
}

// Falls back to the steady time source while none has been set.
KMRTimeSource& CommunicationUnit::_TimeSource() const
{
    return m_pTimeSource != nullptr ? *m_pTimeSource : KMRTimeSource::GetSteadyTimeSource();
}

bool CommunicationUnit::_ResponseIsSuccessful() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ResponseLock);
    return m_pResponse != nullptr && m_pResponse->IsSuccessful();
}
