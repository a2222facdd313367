// AsyncCommunicationUnit: an exchange whose result is fetched by a second request.
#pragma once

#include <KMRComm/CommunicationUnit.h>
#include <KMRComm/KMRCommExport.h>

#include <memory>

// For commands the controller carries out in the background: the own request is
// acknowledged first, then the result unit's request asks for the outcome. Requests,
// responses and the response event are routed to the stage the unit is in (see
// GetRequestTelegram, SetResponseTelegram, SetResponseReceivedEvent).
// Thread safety: as CommunicationUnit; the own lock is taken before the result unit's.
class KMRComm_API AsyncCommunicationUnit : public CommunicationUnit
{
public:
    // Own request only; no result unit.
    explicit AsyncCommunicationUnit(KMRAbstractTelegram* pRequest_i);
    // Own request plus a result unit carrying pResultRequest_i (time-out 100 ms, maximum 30
    // time-outs). Both telegrams are owned from now on.
    AsyncCommunicationUnit(KMRAbstractTelegram* pRequest_i, KMRAbstractTelegram* pResultRequest_i);
    ~AsyncCommunicationUnit() override;

    // The base result and, in addition, a successful response of the result unit.
    bool IsSuccessful() const override;
    bool IsAsynchronous() const override;
    // While no own response exists it becomes the own response; afterwards it goes to the
    // result unit (released when there is none).
    void SetResponseTelegram(KMRAbstractTelegram* pResponse_i) override;
    // A non-busy own response: the result unit's request (null without result unit). A
    // busy own response is dropped so that the own request is sent again.
    KMRAbstractTelegram* GetRequestTelegram() const override;
    // Signals the result unit when both responses exist, else the own event.
    void SetResponseReceivedEvent() override;
    // From the result unit's response when there is one, else from the own response.
    unsigned char GetStatus1() const override;
    unsigned char GetError1() const override;
    unsigned char GetError2() const override;
    // Also sets the clock of the result unit.
    void SetTimeSource(KMRTimeSource* pTimeSource_i) override;

    CommunicationUnit* GetResultCommunicationUnit() const { return m_pResultUnit.get(); }
    KMRAbstractTelegram* GetResultRequestTelegram() const;
    // The result response's data as a big-endian number when it holds exactly 2 (WORD) or
    // 4 (DWORD) bytes; 0 otherwise.
    unsigned short GetAsyncResultWORD() const;
    unsigned long GetAsyncResultDWORD() const;

private:
    bool _ResultResponseExists() const;

    std::unique_ptr<CommunicationUnit> m_pResultUnit;
};
