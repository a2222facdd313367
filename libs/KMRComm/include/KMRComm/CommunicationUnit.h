// CommunicationUnit: one request/response exchange of a communication session.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMREvent.h>

#include <cstdint>
#include <mutex>

class KMRAbstractTelegram;
class KMRTimeSource;
class AsyncCommunicationUnit;

// Owns a request and the latest response, waits for the response with a time-out, counts
// time-outs, recognises the controller's busy answer and prepares the request for its
// repetition (the busy tag 0 and the request's own tag alternate).
//
// Units are not copyable: a unit owns its telegrams and events alone.
//
// Thread safety: the session's thread runs the exchange; the transmission's delivery
// thread hands in responses (SetResponseTelegram) and signals them
// (SetResponseReceivedEvent). The response pointer is guarded: every check of the unit
// reads it under the unit's lock, so an answer arriving late (while the session already
// times out, repeats or moves on) never frees a response the session is looking at.
// The pointer from GetResponseTelegram stays valid until the next response replaces it;
// read it when no more answers can arrive for this unit.
class KMRComm_API CommunicationUnit
{
    friend class AsyncCommunicationUnit;

public:
    static constexpr unsigned short DEFAULT_MAX_TIMEOUTS = 30;
    static constexpr unsigned long DEFAULT_TIMEOUT = 100;
    static constexpr unsigned char BUSY_TAG = 0;

    // No telegrams; waits for a response; the defaults of Initialize.
    CommunicationUnit();
    // Takes ownership of both telegrams (either may be null).
    CommunicationUnit(KMRAbstractTelegram* pRequest_i, KMRAbstractTelegram* pResponse_i, bool bWaitForResponse_i);
    CommunicationUnit(const CommunicationUnit&) = delete;
    CommunicationUnit& operator=(const CommunicationUnit&) = delete;

    // Slot 0: releases request and response.
    virtual ~CommunicationUnit();
    // Slot 1: true without waiting for a response; false when not done; otherwise the
    // response's IsSuccessful().
    virtual bool IsSuccessful() const;
    // Slot 2: false.
    virtual bool IsAsynchronous() const;
    // Slots 3, 4: the broadcast-async flag.
    virtual bool IsBroadcastAsyncUnit() const;
    virtual void SetBroadcastAsyncUnit(bool bBroadcastAsync_i);
    // Slot 5: true: the session sends this unit itself.
    virtual bool DelegateCommunicationUnit() const;
    // Slot 6: for units that run their exchange themselves; true when done. Here: false.
    virtual bool HandleCommunicationUnit();
    // Slot 7: waits on the response event for the time-out (with the wait-a-little-bit-longer
    // flag: time-out + time-out count x delay before send). True when the event came.
    virtual bool WaitForResponse();
    // Slot 8: replaces the response (owned from now on); the previous one is released.
    virtual void SetResponseTelegram(KMRAbstractTelegram* pResponse_i);
    // Slot 9: the request to send now (owned by the unit).
    virtual KMRAbstractTelegram* GetRequestTelegram() const;
    // Slot 10: signals the response event.
    virtual void SetResponseReceivedEvent();
    // Slots 11 to 13: the response's status bytes; 0 without response.
    virtual unsigned char GetStatus1() const;
    virtual unsigned char GetError1() const;
    virtual unsigned char GetError2() const;

protected:
    // Slot 14: the defaults (no broadcast-async, no time-outs, maximum 30, time-out 100 ms,
    // no delays, wait-a-little-bit-longer off, error2 added to the session).
    virtual void Initialize();

public:
    // Slot 15: true without waiting for a response; false without request or response or
    // with a busy response; otherwise whether the tags (high nibbles) of request and
    // response match.
    virtual bool IsDone() const;
    // Slot 16: the clock of the waits and delays; null restores the steady default.
    virtual void SetTimeSource(KMRTimeSource* pTimeSource_i);

    // Replaces the request (owned from now on); the previous one is released.
    void SetRequestTelegram(KMRAbstractTelegram* pRequest_i);
    // The unit's own request, whatever stage an asynchronous unit is in.
    KMRAbstractTelegram* GetOwnRequestTelegram() const { return m_pRequest; }
    // The latest response (owned by the unit), null when there is none.
    KMRAbstractTelegram* GetResponseTelegram() const;
    bool GotResponseTelegram() const;
    bool GetWaitForResponse() const { return m_bWaitForResponse; }

    void SetTimeout(unsigned long ulTimeout_i) { m_ulTimeout = static_cast<uint32_t>(ulTimeout_i); }
    unsigned long GetTimeout() const { return m_ulTimeout; }
    void SetMaxTimeouts(unsigned short usMaxTimeouts_i) { m_usMaxTimeouts = usMaxTimeouts_i; }
    unsigned short GetMaxTimeouts() const { return m_usMaxTimeouts; }
    unsigned short GetTimeoutCount() const { return m_usTimeoutCount; }
    void IncrementTimeout() { ++m_usTimeoutCount; }
    void SetDelayBeforeSend(unsigned long ulDelay_i) { m_ulDelayBeforeSend = static_cast<uint32_t>(ulDelay_i); }
    void SetDelayAfterSend(unsigned long ulDelay_i) { m_ulDelayAfterSend = static_cast<uint32_t>(ulDelay_i); }
    // Sets the flag; it cannot be cleared.
    void SetWaitALittleBitLonger() { m_bWaitALittleBitLonger = true; }
    void SetError2Mask2CommSession(bool bAdd_i) { m_bAddError2ToSession = bAdd_i; }
    bool ShouldAddError2Mask2CommSession() const { return m_bAddError2ToSession; }
    // Deletes the unit.
    void Release() { delete this; }

    // Wait the configured delay (when nonzero) on the unit's clock.
    void DelayBeforeSend();
    void DelayAfterSend();

    // Not done and more time-outs counted than the maximum.
    bool TimeoutsExeeded() const;
    // A response exists and it is busy.
    bool IsUnitBusy() const;
    // After a busy response: toggles the request's tag between the busy tag 0 and its own
    // tag and answers true; false when the response is not busy.
    bool PrepareBusyUnit();
    // A request exists and its address or sub-address is 255.
    bool IsBroadcastUnit() const;
    // Sets Error2 of a KelmarCom2 response; other responses are left alone.
    void SetError2(unsigned char error2_i);

protected:
    KMRTimeSource& _TimeSource() const;
    // The response's IsSuccessful() under the lock; false without response.
    bool _ResponseIsSuccessful() const;

    bool m_bAddError2ToSession = true;
    KMRAbstractTelegram* m_pRequest = nullptr;
    // Guarded by m_ResponseLock.
    KMRAbstractTelegram* m_pResponse = nullptr;
    bool m_bWaitForResponse = true;
    bool m_bBroadcastAsync = false;
    unsigned short m_usTimeoutCount = 0;
    unsigned short m_usMaxTimeouts = DEFAULT_MAX_TIMEOUTS;
    uint32_t m_ulTimeout = DEFAULT_TIMEOUT;
    uint32_t m_ulDelayBeforeSend = 0;
    uint32_t m_ulDelayAfterSend = 0;
    bool m_bWaitALittleBitLonger = false;
    unsigned char m_ucSavedTag = 0;
    KMRAutoResetEvent m_DelayEvent;
    KMRAutoResetEvent m_ResponseEvent;
    KMRTimeSource* m_pTimeSource = nullptr;
    mutable std::recursive_mutex m_ResponseLock;
};
