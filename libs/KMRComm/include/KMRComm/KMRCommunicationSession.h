// KMRCommunicationSession: an ordered list of communication units run against controllers.
#pragma once

#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRStatus.h>

#include <KMRBase/KMRString.h>
#include <KMRLogging/KMRLogger.h>

#include <cstdint>
#include <mutex>
#include <vector>

class CommunicationUnit;
class KMRTimeSource;
class KMRTransmission;

// Runs its units in order: sends each request over the transmission of the request's
// sub-address, waits for the answer, repeats on time-out (up to the unit's maximum) and on
// busy answers, and folds the status bytes of the answers into the session status.
// A client derives from it, supplies GetTransmission and optionally the hooks. Its
// receiver passes every arriving response to InsertResponseTelegram and then calls
// SetResponseReceivedEvent() of GetCurrentCommunicationUnit().
//
// A busy answer followed by silence ends the unit once its time-outs are exceeded
// (IsTimeout() then answers true); it is not resent without bound.
//
// Sessions are not copyable: a session owns its units and its end event alone.
// Thread safety: ProcessSession runs on the client's session thread; InsertResponseTelegram
// and GetCurrentCommunicationUnit may be called from the delivery thread at the same time.
// The unit list and the current index are guarded; add and remove units only while no
// answers can arrive.
class KMRComm_API KMRCommunicationSession
{
public:
    static constexpr uint32_t SESSION_END_TIMEOUT = 100000;

    KMRCommunicationSession();
    explicit KMRCommunicationSession(const KMRString& name_i);
    KMRCommunicationSession(const KMRCommunicationSession&) = delete;
    KMRCommunicationSession& operator=(const KMRCommunicationSession&) = delete;

    // Slot 0: deletes all units (last first) and signals the session end event.
    virtual ~KMRCommunicationSession();
    // Slot 1: ORs the current unit's Status1 and Error1 (and Error2 unless masked by the
    // session or the unit) into the session status. Returns true.
    virtual bool UpdateStatus();
    // Slot 2: runs the units from the current index to the end, or until a unit fails
    // without being busy. Exceptions other than send failures propagate.
    virtual void ProcessSession();
    // Slot 3: hook for clients; does nothing.
    virtual void DetermineAsyncData(CommunicationUnit* pUnit_i);
    // Slot 4: appends the unit; the session owns it.
    virtual void AddCommunicationUnit(CommunicationUnit* pUnit_i);
    // Slot 5: appends CommunicationUnit(request, no response, waitForResponse) and answers it.
    virtual CommunicationUnit* AddTelegram(KMRAbstractTelegram* pRequest_i, bool bWaitForResponse_i);
    // Slot 6: hands the response (owned from now on) to the current unit; without a
    // current unit it is logged and released.
    virtual void InsertResponseTelegram(KMRAbstractTelegram* pResponse_i);
    // Slot 7: advances the current index; true while it points at a unit.
    virtual bool NextCommunicationUnit();
    // Slot 8: some unit's response has the internal communication error bit (Error1 0x10).
    virtual bool IsInternalCommError() const;
    // Slot 9: the unit at the current index, null when there is none.
    virtual CommunicationUnit* GetCurrentCommunicationUnit();
    // Slots 10, 11: the first unit whose request (response) has the given kind, or null.
    virtual CommunicationUnit* FindCommunicationUnitByRequest(ETelegram eTelegram_i) const;
    virtual CommunicationUnit* FindCommunicationUnitByResponse(ETelegram eTelegram_i) const;
    // Slot 12: the current index is at or past the end.
    virtual bool IsSessionEnd() const;
    // Slot 13: the transmission that reaches the sub-address (not owned).
    virtual KMRTransmission* GetTransmission(unsigned char subAddr_i) = 0;
    // Slots 14 to 16: hooks; do nothing.
    virtual void OnBeforeSend(const KMRAbstractTelegram* pRequest_i);
    virtual void OnTimeout(const KMRAbstractTelegram* pRequest_i);
    virtual void OnSendError(const KMRString& text_i);

    // Appends CommunicationUnit(no request, response, wait for response).
    void AddResponseTelegram(KMRAbstractTelegram* pResponse_i);
    // Deletes all units (last first) and sets the current index to 0.
    void RemoveAllCommunicationUnits();
    unsigned short GetCount() const;
    unsigned short GetTelegramCount() const { return GetCount(); }
    // Null when there is none.
    CommunicationUnit* GetFirstCommunicationUnit() const;
    CommunicationUnit* GetLastCommunicationUnit() const;
    CommunicationUnit* GetCommunicationUnit(unsigned short usIndex_i) const;
    // Set the time-out (maximum time-outs) of every unit added so far.
    void SetTimeout(unsigned long ulTimeout_i);
    void SetMaxTimeouts(unsigned short usMaxTimeouts_i);
    // Every unit successful (null units skipped; an empty session is successful).
    bool IsSuccessful() const;
    // Some unit has exceeded its time-outs.
    bool IsTimeout() const;

    // The accumulated status bytes (see UpdateStatus).
    const KMRStatus& GetStatus() const { return m_Status; }
    void DoMaskError2(bool bMask_i) { m_bMaskError2 = bMask_i; }
    bool ShouldMaskError2() const { return m_bMaskError2; }
    void SetInternalSession(bool bInternal_i) { m_bInternalSession = bInternal_i; }
    bool IsInternalSession() const { return m_bInternalSession; }
    void SetDeleteOnSessionEnd(bool bDelete_i) { m_bDeleteOnSessionEnd = bDelete_i; }
    bool GetDeleteOnSessionEnd() const { return m_bDeleteOnSessionEnd; }
    void SetSessionName(const KMRString& name_i) { m_SessionName = name_i; }
    const KMRString& GetSessionName() const { return m_SessionName; }

    // Duration measurement on the session's clock, in milliseconds.
    void StartExecutionTimeMeasurement();
    unsigned long StopExecutionTimeMeasurement();
    unsigned long GetSessionExecutionDuration() const { return m_ulExecutionTime; }

    // The end event's descriptor (readable while signalled); signal it; wait up to
    // 100 000 ms on the session's clock for it (logged either way).
    int GetSessionEndEvent() const { return m_SessionEndEvent.GetEvent(); }
    void SetSessionEndEvent() { m_SessionEndEvent.Set(); }
    void WaitForSessionEnd();

    // The clock of the session and of its units (those added before and after); null
    // restores the steady default. The time source must outlive the session.
    void SetTimeSource(KMRTimeSource* pTimeSource_i);

protected:
    // Sends the unit's request until it is answered, its time-outs are exceeded or a send
    // fails (true), or until it is busy or has no request (false). repeated_i tells that the
    // session repeats the unit; it does not change the exchange.
    bool ProcessCommunicationUnit(CommunicationUnit* pUnit_i, bool bRepeated_i);

    KMRTimeSource& _TimeSource() const;

    KMRStatus m_Status;
    uint32_t m_ulExecutionTime = 0;
    // Guarded by m_UnitsLock together with m_usCurrentIndex.
    std::vector<CommunicationUnit*> m_Units;
    bool m_bInternalSession = false;
    bool m_bDeleteOnSessionEnd = false;
    unsigned short m_usCurrentIndex = 0;
    KMRString m_SessionName;
    bool m_bMaskError2 = false;
    KMRManualResetEvent m_SessionEndEvent;

private:
    void _DeleteAllUnits();

    KMRTimeSource* m_pTimeSource = nullptr;
    mutable std::recursive_mutex m_UnitsLock;
    mutable KMRLogger m_Logger;
};
