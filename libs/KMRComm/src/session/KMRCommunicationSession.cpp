// KMRCommunicationSession: running the units, repeating on time-outs and busy answers, folding status.
#include <KMRComm/KMRCommunicationSession.h>

#include <KMRComm/AsyncCommunicationUnit.h>
#include <KMRComm/CommunicationUnit.h>
#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/KMRTransmission.h>

namespace
{
// Logger category set once in the string constructor, so every session instance logs under the
// same name.
constexpr const char* LOGGER_NAME = "org.kelmar.comm.communicationsession";
// Bit tested in each unit's Error1 byte by IsInternalCommError.
constexpr unsigned char ERROR1_INTERNALCOM = KMRStatus::ERROR1_INTERNALCOM;
} // namespace

// Delegates with an empty name, so the logger setup lives only in the named constructor.
KMRCommunicationSession::KMRCommunicationSession() : KMRCommunicationSession(KMRString()) {}

KMRCommunicationSession::KMRCommunicationSession(const KMRString& name_i) : m_SessionName(name_i)
{
    m_Logger.SetLogger(LOGGER_NAME);
}

// Units are freed before the end event is set, so a thread woken in WaitForSessionEnd no longer
// finds units in the list.
KMRCommunicationSession::~KMRCommunicationSession()
{
    _DeleteAllUnits();
    m_SessionEndEvent.Set();
}

// Copies the current unit's Status1 and Error1 masks into the session status, and its Error2 mask
// only when Error2 is not masked and the unit asks for it. Returns true in every case, including
// when no current unit exists.
bool KMRCommunicationSession::UpdateStatus()
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    CommunicationUnit* unit = GetCurrentCommunicationUnit();
    if (unit == nullptr)
    {
        m_Logger.Debug("KMRCommunicationSession::UpdateStatus: CommunicationUnit is NULL");
        return true;
    }
    m_Status.SetStatus1Mask(unit->GetStatus1());
    m_Status.SetError1Mask(unit->GetError1());
    if (!m_bMaskError2 && unit->ShouldAddError2Mask2CommSession())
        m_Status.SetError2Mask(unit->GetError2());
    return true;
}

void KMRCommunicationSession::ProcessSession()
{
    // Starts the same measurement as StartExecutionTimeMeasurement, so
    // StopExecutionTimeMeasurement after this gives the session's running time.
    m_ulExecutionTime = _TimeSource().GetTickCount();
    // Runs at least once: with no units the current unit is null, only a debug line is logged, and
    // the index steps past the end.
    do
    {
        CommunicationUnit* unit = GetCurrentCommunicationUnit();
        if (unit == nullptr)
        {
            m_Logger.Debug(KMRString::Formatted("KMRCommunicationSession::ProcessSession: CommunicationUnit is NULL: "
                                                "SessionName:%s",
                                                m_SessionName.GetString()));
        }
        else if (!unit->IsBroadcastAsyncUnit())
        {
            // Delegated units are sent, awaited and repeated by this session; the others run their
            // own HandleCommunicationUnit.
            const bool processed = unit->DelegateCommunicationUnit() ? ProcessCommunicationUnit(unit, false)
                                                                     : unit->HandleCommunicationUnit();
            // In a do-while, continue jumps to the IsSessionEnd test and skips
            // NextCommunicationUnit, so a busy unit is run again with the same index. Any other
            // failure, such as a unit without a request, ends processing and leaves the index on
            // that unit.
            if (!processed)
            {
                if (unit->IsUnitBusy())
                    continue; // the same unit runs again
                return;
            }
            // After an asynchronous unit's request is processed, its result unit is run through
            // the same send path before the session moves on.
            if (unit->IsAsynchronous())
            {
                auto* asyncUnit = dynamic_cast<AsyncCommunicationUnit*>(unit);
                if (asyncUnit == nullptr)
                {
                    // The session does not stop here: the cast failure is only logged and the loop
                    // goes on to the next unit.
                    m_Logger.Fatal(
                        "pAsyncCommUnit wasn't a valid AsyncCommunicationUnit pointer!  pAsyncCommUnit is null!");
                }
                else if (CommunicationUnit* resultUnit = asyncUnit->GetResultCommunicationUnit())
                {
                    // The result unit repeats while ProcessCommunicationUnit reports it unfinished
                    // and the unit is busy. "BUSY" is logged on every pass, including the one that
                    // finishes.
                    bool resultProcessed = false;
                    do
                    {
                        resultProcessed = ProcessCommunicationUnit(resultUnit, true);
                        m_Logger.Debug("BUSY");
                    } while (!resultProcessed && resultUnit->IsUnitBusy());
                }
            }
        }
        else
        {
            // Broadcast async units skip delegation and HandleCommunicationUnit and always go
            // through the session's send path, repeated while busy.
            bool broadcastProcessed = false;
            do
            {
                broadcastProcessed = ProcessCommunicationUnit(unit, true);
                m_Logger.Debug("BUSY");
            } while (!broadcastProcessed && unit->IsUnitBusy());
        }
        // The return value is not used: the loop condition reads the index again through
        // IsSessionEnd.
        NextCommunicationUnit();
    } while (!IsSessionEnd());
}

// Sends the unit's request until the unit is done, its time-outs are exceeded, it turns busy or
// sending fails. Returns true when the unit is finished, successful or given up. Returns false
// when no request exists or when a busy unit was prepared for the caller to repeat. The second
// parameter is not read.
bool KMRCommunicationSession::ProcessCommunicationUnit(CommunicationUnit* pUnit_i, bool /*bRepeated_i*/)
{
    for (;;)
    {
        // Read before sending, so the same flag decides both the wait and the done/busy checks
        // below.
        const bool waitForResponse = pUnit_i->GetWaitForResponse();
        KMRAbstractTelegram* request = pUnit_i->GetRequestTelegram();
        // A unit without a request returns false. ProcessSession then stops unless the unit
        // reports itself busy.
        if (request == nullptr)
        {
            m_Logger.Debug("Corrupt session found.");
            return false;
        }

        KMRTransmission* transmission = nullptr;
        try
        {
            OnBeforeSend(request);
            pUnit_i->DelayBeforeSend();
            // The transmission is chosen by the request's sub-address. With none, an exception
            // carrying that sub-address is thrown inside the try.
            transmission = GetTransmission(request->GetSubAddr());
            if (transmission == nullptr)
            {
                KMR_COMM_THROW(
                    KMR_COMM_EXC_SERIAL, "KMRCommunicationSession::ProcessCommunicationUnit",
                    KMRString::Formatted("No transmission for sub-address %u", request->GetSubAddr()).GetString());
            }
            // Marked in use before the send. Both the error path and the normal path release it,
            // so a failed send does not leave the line blocked.
            transmission->SetCommunicationLineInUse();
            transmission->Send(request);
            pUnit_i->DelayAfterSend();
        }
        catch (const KMRCommException& exception)
        {
            KMRString text("Error sending the telegram. Details:");
            text += exception.GetDetails();
            OnSendError(text);
            m_Logger.Debug(text);
            if (transmission != nullptr)
                transmission->ResetCommunicationLineInUse();
            // A send error finishes the unit without a repeat and without counting a time-out, so
            // IsTimeout does not report it.
            return true;
        }

        // A lost answer counts one time-out. The loop below then resends the same request unless
        // the limit is reached.
        if (waitForResponse && !pUnit_i->WaitForResponse())
        {
            pUnit_i->IncrementTimeout();
            OnTimeout(request);
        }
        else if (waitForResponse && !pUnit_i->IsDone() && !pUnit_i->IsUnitBusy())
        {
            // An answer with another request's tag is no answer to this one: counted like a
            // lost answer, so a controller that never echoes the tag cannot keep the unit
            // resending for ever.
            pUnit_i->IncrementTimeout();
            OnTimeout(request);
        }
        // Released before the busy and done checks. A resend in the next pass marks the line
        // again.
        transmission->ResetCommunicationLineInUse();

        if (pUnit_i->IsUnitBusy())
        {
            // A busy answer followed by silence keeps the old busy response: without this
            // check the unit would be repeated for ever.
            if (pUnit_i->TimeoutsExeeded())
                return true;
            // Returning false hands the repeat to ProcessSession, which keeps the index and calls
            // again for the same unit.
            pUnit_i->PrepareBusyUnit();
            return false;
        }
        // Neither done nor exhausted: the for loop resends the same request object.
        if (pUnit_i->TimeoutsExeeded() || pUnit_i->IsDone())
            return true;
    }
}

// Empty hook: the base session derives no asynchronous data.
void KMRCommunicationSession::DetermineAsyncData(CommunicationUnit*) {}

// The session's time source, when one is set, is pushed into each new unit. A null unit is still
// appended; the loops elsewhere skip nulls. Every stored unit is later deleted by _DeleteAllUnits.
void KMRCommunicationSession::AddCommunicationUnit(CommunicationUnit* pUnit_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    if (pUnit_i != nullptr && m_pTimeSource != nullptr)
        pUnit_i->SetTimeSource(m_pTimeSource);
    m_Units.push_back(pUnit_i);
}

// The unit is created without a response and stays in the session's list. The returned pointer
// becomes invalid once the units are removed or the session is destroyed.
CommunicationUnit* KMRCommunicationSession::AddTelegram(KMRAbstractTelegram* pRequest_i, bool bWaitForResponse_i)
{
    auto* unit = new CommunicationUnit(pRequest_i, nullptr, bWaitForResponse_i);
    AddCommunicationUnit(unit);
    return unit;
}

// Attaches the response to the unit at the current index. With no current unit, the response is
// released here, because nothing else would take it.
void KMRCommunicationSession::InsertResponseTelegram(KMRAbstractTelegram* pResponse_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    CommunicationUnit* unit = GetCurrentCommunicationUnit();
    if (unit == nullptr)
    {
        m_Logger.Debug("KMRCommunicationSession::InsertResponseTelegram: CommunicationUnit is NULL");
        KMRAbstractTelegram::Release(pResponse_i);
        return;
    }
    unit->SetResponseTelegram(pResponse_i);
}

// 0xFFFF is a sentinel that is never advanced. Returns whether the new index still names a stored
// unit, e.g. index 2 with 3 units gives true and index 3 gives false.
bool KMRCommunicationSession::NextCommunicationUnit()
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    if (m_usCurrentIndex != 0xFFFF)
        ++m_usCurrentIndex;
    return m_usCurrentIndex < m_Units.size();
}

// Only units that received a response are checked, so a unit whose Error1 bit is set without a
// response does not count.
bool KMRCommunicationSession::IsInternalCommError() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (const CommunicationUnit* unit : m_Units)
    {
        if (unit != nullptr && unit->GotResponseTelegram() && (unit->GetError1() & ERROR1_INTERNALCOM) != 0)
            return true;
    }
    return false;
}

// An index past the end yields null, which UpdateStatus, ProcessSession and InsertResponseTelegram
// treat as "no current unit".
CommunicationUnit* KMRCommunicationSession::GetCurrentCommunicationUnit()
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return m_usCurrentIndex < m_Units.size() ? m_Units[m_usCurrentIndex] : nullptr;
}

// Returns the first unit whose own request has the given telegram type, so with duplicates the
// earlier unit wins. Units without an own request are skipped.
CommunicationUnit* KMRCommunicationSession::FindCommunicationUnitByRequest(ETelegram eTelegram_i) const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (CommunicationUnit* unit : m_Units)
    {
        if (unit == nullptr)
        {
            m_Logger.Debug("KMRCommunicationSession::FindCommunicationUnitByRequest: CommunicationUnit is NULL");
            continue;
        }
        const KMRAbstractTelegram* request = unit->GetOwnRequestTelegram();
        if (request != nullptr && request->GetTelegram() == eTelegram_i)
            return unit;
    }
    return nullptr;
}

// Same first-match rule as the request search, applied to each unit's response telegram.
CommunicationUnit* KMRCommunicationSession::FindCommunicationUnitByResponse(ETelegram eTelegram_i) const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (CommunicationUnit* unit : m_Units)
    {
        if (unit == nullptr)
        {
            m_Logger.Debug("KMRCommunicationSession::FindCommunicationUnitByResponse: pResponse is NULL");
            continue;
        }
        const KMRAbstractTelegram* response = unit->GetResponseTelegram();
        if (response != nullptr && response->GetTelegram() == eTelegram_i)
            return unit;
    }
    return nullptr;
}

// Also true for the 0xFFFF sentinel index whenever fewer units are stored.
bool KMRCommunicationSession::IsSessionEnd() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return m_usCurrentIndex >= m_Units.size();
}

void KMRCommunicationSession::OnBeforeSend(const KMRAbstractTelegram*) {}

void KMRCommunicationSession::OnTimeout(const KMRAbstractTelegram*) {}

void KMRCommunicationSession::OnSendError(const KMRString&) {}

// Builds a unit that holds only a response, with the wait flag set.
void KMRCommunicationSession::AddResponseTelegram(KMRAbstractTelegram* pResponse_i)
{
    AddCommunicationUnit(new CommunicationUnit(nullptr, pResponse_i, true));
}

// Deletes every unit and rewinds the index to 0, so the next batch of units starts from the first
// one.
void KMRCommunicationSession::RemoveAllCommunicationUnits()
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    _DeleteAllUnits();
    m_usCurrentIndex = 0;
}

// The size is cut to unsigned short, matching the type of the current index.
unsigned short KMRCommunicationSession::GetCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return static_cast<unsigned short>(m_Units.size());
}

CommunicationUnit* KMRCommunicationSession::GetFirstCommunicationUnit() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return m_Units.empty() ? nullptr : m_Units.front();
}

CommunicationUnit* KMRCommunicationSession::GetLastCommunicationUnit() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return m_Units.empty() ? nullptr : m_Units.back();
}

CommunicationUnit* KMRCommunicationSession::GetCommunicationUnit(unsigned short usIndex_i) const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    return usIndex_i < m_Units.size() ? m_Units[usIndex_i] : nullptr;
}

// Applies only to units already added. Units added later keep their own time-out. The debug line
// is written once per unit.
void KMRCommunicationSession::SetTimeout(unsigned long ulTimeout_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (CommunicationUnit* unit : m_Units)
    {
        if (unit == nullptr)
        {
            m_Logger.Debug("KMRCommunicationSession::SetTimeout: CommunicationUnit is NULL");
            continue;
        }
        unit->SetTimeout(ulTimeout_i);
        m_Logger.Debug(KMRString::Formatted("CommunicationTimeout Set to: %d", static_cast<int>(ulTimeout_i)));
    }
}

// As with SetTimeout, units added afterwards are not affected.
void KMRCommunicationSession::SetMaxTimeouts(unsigned short usMaxTimeouts_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (CommunicationUnit* unit : m_Units)
    {
        if (unit == nullptr)
        {
            m_Logger.Debug("KMRCommunicationSession::SetMaxTimeouts: CommunicationUnit is NULL");
            continue;
        }
        unit->SetMaxTimeouts(usMaxTimeouts_i);
    }
}

// Null units are skipped, so an empty session counts as successful.
bool KMRCommunicationSession::IsSuccessful() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (const CommunicationUnit* unit : m_Units)
    {
        if (unit != nullptr && !unit->IsSuccessful())
            return false;
    }
    return true;
}

// True as soon as any unit has exceeded its time-outs, even if later units succeeded.
bool KMRCommunicationSession::IsTimeout() const
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    for (const CommunicationUnit* unit : m_Units)
    {
        if (unit == nullptr)
        {
            m_Logger.Debug("KMRCommunicationSession::IsTimeout: CommunicationUnit is NULL");
            continue;
        }
        if (unit->TimeoutsExeeded())
            return true;
    }
    return false;
}

void KMRCommunicationSession::StartExecutionTimeMeasurement()
{
    m_ulExecutionTime = _TimeSource().GetTickCount();
}

// Overwrites the start tick with the elapsed ticks. A second call without a new start measures
// from that elapsed value rather than from a tick.
unsigned long KMRCommunicationSession::StopExecutionTimeMeasurement()
{
    m_ulExecutionTime = _TimeSource().GetTickCount() - m_ulExecutionTime;
    return m_ulExecutionTime;
}

void KMRCommunicationSession::WaitForSessionEnd()
{
    m_Logger.Debug("KMRCommunicationSession::WaitForSessionEnd WAIT WaitForSessionEnd Occured!");
    // In this file the event is set only by the destructor. Either outcome is only logged and the
    // caller gets no result.
    if (_TimeSource().WaitForEvent(m_SessionEndEvent, SESSION_END_TIMEOUT))
        m_Logger.Debug("KMRCommunicationSession::WaitForSessionEnd m_SessionEndEvent WaitForSessionEnd Occured!");
    else
        m_Logger.Debug("KMRCommunicationSession::WaitForSessionEnd::TimeOut in WaitForSessionEnd Occured!");
}

// Stores the source for later units and pushes it into the existing ones. A null source is passed
// on to existing units as it is, while the session itself falls back to the steady clock.
void KMRCommunicationSession::SetTimeSource(KMRTimeSource* pTimeSource_i)
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    m_pTimeSource = pTimeSource_i;
    for (CommunicationUnit* unit : m_Units)
    {
        if (unit != nullptr)
            unit->SetTimeSource(pTimeSource_i);
    }
}

// Falls back to the steady source, not to the process-wide source installed through
// KMRTimeSource::Set.
KMRTimeSource& KMRCommunicationSession::_TimeSource() const
{
    return m_pTimeSource != nullptr ? *m_pTimeSource : KMRTimeSource::GetSteadyTimeSource();
}

// The lock is recursive, so RemoveAllCommunicationUnits can call this while already holding it.
// Each pointer is popped before it is deleted, so the list never holds a freed unit.
void KMRCommunicationSession::_DeleteAllUnits()
{
    std::lock_guard<std::recursive_mutex> guard(m_UnitsLock);
    while (!m_Units.empty())
    {
        CommunicationUnit* unit = m_Units.back();
        m_Units.pop_back();
        delete unit;
    }
}
