// FMMaster: DP master driver: initialisation, slave services, the DP state machine, queue and thread.
#include "FMMaster.h"

#include "FMConfiguration.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace
{
// Every timed lock gives up after this wait; the caller then reports FM_ERR_FAILED, sets the
// step's failed flag or skips the step, rather than blocking.
constexpr auto LOCK_WAIT = std::chrono::milliseconds(500);
// Slave addresses run from 0 to 126; m_slaves is indexed by address, and _NextSlave wraps modulo
// MAX_ADDRESS + 1 = 127.
constexpr uint8_t MAX_ADDRESS = 126;
constexpr uint8_t SAP_MASTER = 62;
constexpr uint8_t SAP_SET_SLAVE_ADD = 55;
constexpr uint8_t SAP_RD_OUTP = 57;
constexpr uint8_t SAP_GLOBAL_CONTROL = 58;
constexpr uint8_t SAP_GET_CFG = 59;
constexpr uint8_t SAP_DIAGNOSIS = 60;
constexpr uint8_t SAP_SET_PRM = 61;
constexpr uint8_t SAP_CHK_CFG = 62;
// Init activates these in this order and aborts on the first failure; Exit deactivates the same
// list and ignores the results.
constexpr int32_t ACTIVE_SAPS[] = {50, 51, 62, 255};
// Set_Prm carries 7 bytes before the user parameters; a frame holds 244 data bytes.
constexpr uint8_t MAX_USER_PRM = 237;
// Posted to the thread's queue only to end a wait; _ThreadMain drains such messages without
// reading them.
constexpr uint32_t THREAD_WAKE_MESSAGE = 1;
// How long _ChangeAddress keeps polling the new address for a diagnosis reply, measured with
// NowMs.
constexpr uint32_t CHANGE_ADDRESS_WAIT_MS = 2000;
// Set_Prm station status: the slave's watchdog is switched on.
constexpr uint8_t STATION_WATCHDOG_ON = 0x08;

using Lock = std::unique_lock<kmr::platform::TimedMutex>;

// Both codes mean the slave answered with data; _Step also treats FDL_DH as a request to fetch the
// diagnosis next.
bool _IsData(int32_t fdl_i)
{
    return fdl_i == FDL_DL || fdl_i == FDL_DH;
}

// Runs its function when the scope ends, on every return path.
template <typename Function> class ScopeExit
{
public:
    // Exit uses this to clear m_bExiting on every return, including the early FM_ERR_BUSY return.
    explicit ScopeExit(Function function_i) : m_function(std::move(function_i)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { m_function(); }

private:
    Function m_function;
};
} // namespace

namespace
{
// Created on the first Instance call and freed only by DestroyInstance; g_mtxInstance guards both.
FMMaster* g_pInstance = nullptr;
std::mutex g_mtxInstance;
} // namespace

FMMaster& FMMaster::Instance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    // The check and the creation happen under one lock, so two first callers get the same object.
    if (g_pInstance == nullptr)
    {
        g_pInstance = new FMMaster;
    }
    return *g_pInstance;
}

void FMMaster::DestroyInstance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    if (g_pInstance != nullptr)
    {
        // Exit runs before delete, so the thread is stopped and the library unloaded before the
        // object goes; a later Instance call creates a fresh master.
        g_pInstance->Exit();
        delete g_pInstance;
        g_pInstance = nullptr;
    }
}

// The DP-V1 part is built with a reference to this master. The default clock uses steady_clock
// milliseconds, so elapsed-time differences are not disturbed by wall-clock changes.
FMMaster::FMMaster() : m_dpv1(*this)
{
    m_clock = []
    {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

void FMMaster::SetClock(std::function<uint64_t()> clock_i)
{
    // This only changes NowMs, which feeds the timeouts of _ChangeAddress and _OpenSlave;
    // _RoundWaitMs reads steady_clock directly.
    m_clock = std::move(clock_i);
}

uint64_t FMMaster::NowMs()
{
    return m_clock();
}

// ---------------------------------------------------------------------------------------
// Initialising and exiting

int32_t FMMaster::Init(const char* library_i, const char* parameters_i)
{
    // One busy flag serialises Init, Exit, the direct slave services and the thread's steps; a
    // caller that does not get it receives FM_ERR_BUSY instead of waiting.
    BusyGuard busy(m_bBusy);
    if (!busy.Owns())
    {
        return FM_ERR_BUSY;
    }
    // A second Init returns FM_OK without reloading, even when it names a different library.
    if (m_bInitialised)
    {
        return FM_OK;
    }
    // A null or empty name falls back to "linkserial", which FMFdlLibrary turns into
    // liblinkserial.so.
    const std::string name = library_i != nullptr && *library_i != '\0' ? library_i : "linkserial";
    // A library still loaded while the driver is not initialised is closed and unloaded, so Load
    // always starts with a fresh handle.
    if (m_fdl.IsLoaded())
    {
        _CloseFdl();
        _UnloadFdl();
    }
    {
        // The settings calls read the function table under the control lock.
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxControl);
        // Loaded under the control lock because SetDispatchMessage, SethWnd and
        // SetFDLReceiveTimeout read m_fdl under that lock.
        if (!m_fdl.Load(name))
        {
            return FM_ERR_FDL_LOAD;
        }
    }
    // This reference stays valid until Unload, which resets the table to null pointers.
    const FMFdlLibrary::Functions& fdl = m_fdl.Get();
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        for (auto& slave : m_slaves)
        {
            // Every slave record is dropped and the cursor reset, so the first round-robin step
            // looks at address 1 first.
            slave.reset();
        }
        m_ucCursor = 0;
    }
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxControl);
        // Requests queued before this Init are discarded. The dispatch callback and window stored
        // earlier are handed to the fresh library, so settings made before Init take effect.
        m_requests.clear();
        fdl.FDLSetDispatchMessage(m_pfnDispatch);
        fdl.FDLSethWnd(m_hWnd);
    }
    m_dpv1.Clear();
    // Used only once OpenFdl has succeeded: it closes the library and then unloads it, returning
    // the given code.
    const auto fail = [this](int32_t code_i)
    {
        _CloseFdl();
        _UnloadFdl();
        return code_i;
    };
    if (m_bFdlOpen)
    {
        return FM_ERR_FDL_OPEN;
    }
    // A non-zero result means the open failed. Nothing is open, so the library is only unloaded.
    if (fdl.OpenFdl(parameters_i) != 0)
    {
        _UnloadFdl();
        return FM_ERR_FDL_OPEN;
    }
    m_bFdlOpen = true;
    // Only a serial converter needs ParamConverter, and a zero result from it counts as failure.
    if (fdl.GetFDLType() == FDL_TYPE_SERIAL_CONVERTER && fdl.ParamConverter() == 0)
    {
        return fail(FM_ERR_CONVERTER);
    }
    for (int32_t sap : ACTIVE_SAPS)
    {
        // The first SAP that fails to activate aborts Init with FM_ERR_SAP through fail, which
        // closes and unloads the library.
        if (fdl.ActivateSap(sap) != 0)
        {
            return fail(FM_ERR_SAP);
        }
    }
    // Exit does not clear m_bThreadEnabled, so a thread enabled before an Exit starts again here.
    // The argument false skips the initialised check, because the flag is set only below.
    if (m_bThreadEnabled && !_StartThread(false))
    {
        return fail(FM_ERR_FAILED);
    }
    // Set last, so any failed Init leaves the driver uninitialised.
    m_bInitialised = true;
    return FM_OK;
}

void FMMaster::_UnloadFdl()
{
    // The table is reset under the control lock, so the settings calls never see it half cleared.
    std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxControl);
    m_fdl.Unload();
}

void FMMaster::_CloseFdl()
{
    // CloseFdl is called only for an open, loaded library. The flag is cleared either way.
    if (m_bFdlOpen && m_fdl.IsLoaded())
    {
        m_fdl.Get().CloseFdl();
    }
    m_bFdlOpen = false;
}

int32_t FMMaster::Exit()
{
    // A quick return without the busy flag; the check is repeated below once the flag is held,
    // since another Exit may have finished in between.
    if (!m_bInitialised)
    {
        return FM_OK;
    }
    // The thread goes first and the busy flag is then held through the whole teardown, so no
    // exchange can start on, or still run on, the state freed below. Until Exit returns no
    // thread may start: DPEnableCommThread on another thread would otherwise start one between
    // the stop and the unload, and it would run on an unloaded FDL library.
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        m_bExiting = true;
    }
    const ScopeExit exiting(
        [this]
        {
            std::lock_guard<std::mutex> lock(m_mtxThread);
            m_bExiting = false;
        });
    // The thread's steps take the busy flag, so it is stopped and joined before this Exit takes
    // the flag. After this only a direct caller can still hold it.
    _StopThread();
    BusyGuard busy(m_bBusy);
    if (!busy.Owns())
    {
        // When a direct call holds the flag, Exit returns FM_ERR_BUSY with the thread already
        // stopped and the driver still initialised; ScopeExit clears m_bExiting.
        return FM_ERR_BUSY;
    }
    if (!m_bInitialised)
    {
        return FM_OK;
    }
    // Clearing the DP-V1 connections first makes StopClass1 in _Leave report no queued stop, so
    // the closes below do not wait for stop notices.
    m_dpv1.Clear();
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxControl);
        m_requests.clear();
    }
    // Each open slave is closed through the state machine, so it is sent the release frames. A
    // uint8_t loop up to 126 ends because 127 still fits the type.
    for (uint8_t address = 0; address <= MAX_ADDRESS; ++address)
    {
        bool open = false;
        {
            // Only the check is made under the data lock, because _CloseSlave takes that lock
            // itself.
            std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
            open = m_slaves[address] != nullptr;
        }
        if (open)
        {
            _CloseSlave(address);
        }
    }
    const FMFdlLibrary::Functions& fdl = m_fdl.Get();
    for (int32_t sap : ACTIVE_SAPS)
    {
        fdl.DeactivateSap(sap);
    }
    // Cleared before the close, so a _StartThread that runs once m_bExiting drops back sees the
    // driver uninitialised and starts nothing.
    m_bInitialised = false;
    _CloseFdl();
    _UnloadFdl();
    return FM_OK;
}

int32_t FMMaster::SetDispatchMessage(FDLDispatchFunction dispatch_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    // Stored even without a library; Init hands the stored callback to the next library it loads.
    m_pfnDispatch = dispatch_i;
    if (m_fdl.IsLoaded())
    {
        m_fdl.Get().FDLSetDispatchMessage(dispatch_i);
    }
    return FM_OK;
}

int32_t FMMaster::SethWnd(KMRMsgQueue* hWnd_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    m_hWnd = hWnd_i;
    // While the thread runs, the library keeps posting to the thread's queue; _StopThread hands
    // m_hWnd back to the library when the thread ends.
    if (m_fdl.IsLoaded() && !m_bThreadRunning)
    {
        m_fdl.Get().FDLSethWnd(hWnd_i);
    }
    return FM_OK;
}

int32_t FMMaster::SetFDLReceiveTimeout(int32_t timeoutMs_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    if (!m_fdl.IsLoaded())
    {
        return FM_ERR_NOT_INITIALISED;
    }
    // The library's own return value is passed through unchanged.
    return m_fdl.Get().SetReceiveTimeout(timeoutMs_i);
}

// ---------------------------------------------------------------------------------------
// Bus services

int32_t FMMaster::_Srd(uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i, std::size_t size_i,
                       std::vector<uint8_t>& reply_o, uint8_t ssap_i, int32_t retries_i)
{
    // Both buffers have FDL_BUFFER_SIZE bytes and carry their length byte at FDL_LENGTH_INDEX.
    // Zeroing the receive buffer makes the reply empty when the library writes nothing.
    uint8_t send[FDL_BUFFER_SIZE] = {};
    uint8_t receive[FDL_BUFFER_SIZE] = {};
    // The payload is capped at FDL_MAX_DATA, so a 300-byte request sends only FDL_MAX_DATA bytes
    // and the length byte says so.
    const std::size_t size = size_i > FDL_MAX_DATA ? FDL_MAX_DATA : size_i;
    // Callers pass null data with size 0, for example to request a diagnosis; memcpy is skipped
    // then.
    if (size > 0)
    {
        std::memcpy(send, data_i, size);
    }
    send[FDL_LENGTH_INDEX] = static_cast<uint8_t>(size);
    const FMFdlLibrary::Functions& fdl = m_fdl.Get();
    // A negative retry count uses plain SendSrd. Zero or more uses SendSrdRetrySelect with that
    // count, which _Identify uses for a single attempt.
    const int32_t result = retries_i < 0 ? fdl.SendSrd(ssap_i, address_i, dsap_i, send, receive)
                                         : fdl.SendSrdRetrySelect(ssap_i, address_i, dsap_i, send, receive, retries_i);
    // The reply length comes from the length byte the library wrote, so a zero length yields an
    // empty vector.
    reply_o.assign(receive, receive + receive[FDL_LENGTH_INDEX]);
    return result;
}

int32_t FMMaster::_Sdn(uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i, std::size_t size_i)
{
    uint8_t send[FDL_BUFFER_SIZE] = {};
    std::memcpy(send, data_i, size_i);
    send[FDL_LENGTH_INDEX] = static_cast<uint8_t>(size_i);
    // Send with no reply, always from SAP_MASTER; only the FDL result code comes back.
    return m_fdl.Get().SendSdn(SAP_MASTER, address_i, dsap_i, send);
}

bool FMMaster::_Diagnosis(uint8_t address_i, std::vector<uint8_t>& reply_o, int32_t& fdl_o, int32_t retries_i)
{
    fdl_o = _Srd(address_i, SAP_DIAGNOSIS, nullptr, 0, reply_o, SAP_MASTER, retries_i);
    // True only for a data reply of at least 6 bytes, so callers may read reply[0] to reply[5]
    // without further checks.
    return _IsData(fdl_o) && reply_o.size() >= 6;
}

int32_t FMMaster::_SetPrm(uint8_t address_i, const DPSlaveData& data_i, uint8_t extraStatus_i)
{
    // Seven header bytes: the station status ORed with extraStatus_i, both watchdog factors, min
    // Tsdr, the two ident bytes and the group. The user parameters follow from offset 7.
    uint8_t frame[FDL_MAX_DATA] = {static_cast<uint8_t>(data_i.bStationStatus | extraStatus_i),
                                   data_i.bWatchdog1,
                                   data_i.bWatchdog2,
                                   data_i.bMinTsdr,
                                   data_i.abIdent[0],
                                   data_i.abIdent[1],
                                   data_i.bGroup};
    // Capped so 7 + 237 = 244 bytes fit the frame; _SendPrm and _OpenSlave reject longer lengths
    // before any Set_Prm is sent.
    const std::size_t user = data_i.bUserPrmLength > MAX_USER_PRM ? MAX_USER_PRM : data_i.bUserPrmLength;
    std::memcpy(frame + 7, data_i.abUserPrm, user);
    std::vector<uint8_t> reply;
    // The reply is discarded; callers judge Set_Prm only by the FDL code, and the state machine
    // accepts only FDL_NR.
    return _Srd(address_i, SAP_SET_PRM, frame, 7 + user, reply);
}

int32_t FMMaster::Dpv1Exchange(uint8_t address_i, uint8_t ssap_i, uint8_t dsap_i, const std::vector<uint8_t>& data_i,
                               std::vector<uint8_t>& reply_o)
{
    // A status request to the slave goes first, then the SRD with the caller's SAPs and the
    // default retry setting.
    m_fdl.Get().SendStatusRequest(address_i);
    return _Srd(address_i, dsap_i, data_i.data(), data_i.size(), reply_o, ssap_i);
}

uint8_t FMMaster::OwnAddress(uint8_t address_i)
{
    // The GetFdlLsa result is cut to one byte; _Step compares it with byte 3 of a slave's
    // diagnosis.
    return static_cast<uint8_t>(m_fdl.Get().GetFdlLsa(address_i));
}

// ---------------------------------------------------------------------------------------
// The DP state machine

void FMMaster::_StoreDiagnosis(DPSlaveData& data_io, const std::vector<uint8_t>& reply_i)
{
    // Callers pass only replies that _Diagnosis accepted, so at least six bytes are present. A
    // 9-byte reply gives six bytes in abDiag and bExtDiagLength 3.
    std::memcpy(data_io.abDiag, reply_i.data(), 6);
    const std::size_t extended = reply_i.size() - 6;
    data_io.bExtDiagLength = static_cast<uint8_t>(extended);
    std::memcpy(data_io.abExtDiag, reply_i.data() + 6, extended);
    // Marked new for readers; ReadSlaveData with clear_i clears it, and _CycleStep ORs it into the
    // live record.
    data_io.dwNewDiag = 1;
}

void FMMaster::_Leave(uint8_t address_i, Slave& slave_io, int state_i)
{
    // This relies on the enum order: every state from ST_WAIT_READY to ST_REPEAT counts as the
    // exchange phase.
    const bool fromExchange = slave_io.state >= ST_WAIT_READY && slave_io.state <= ST_REPEAT;
    const bool toStart =
        state_i == ST_START || state_i == ST_WAIT_SLAVE || state_i == ST_PARAMETERISE || state_i == ST_RELEASE;
    if (fromExchange && toStart)
    {
        // Falling back from exchange to a start state zeroes the inputs, so readers do not see
        // stale input data.
        std::memset(slave_io.data.abInput, 0, sizeof(slave_io.data.abInput));
        // A start still queued will be taken and its notice consumed outside the ready state,
        // so the next visit there would wait for a notice that never comes: stop it as well.
        if (slave_io.class1Started || slave_io.class1StartPending)
        {
            slave_io.class1StartPending = false;
            // Wait in the release state for the stop's notice only when a stop was queued:
            // after DPExit cleared the connections none will come, and waiting would repeat
            // the release frames until the close gives up.
            slave_io.class1StopPending = m_dpv1.StopClass1(address_i);
            slave_io.class1Started = false;
        }
    }
    slave_io.state = state_i;
}

// Works on the copy made by _CycleStep, with no data lock held, and advances the state at most one
// transition per call. Bus results reach the caller only through info.
void FMMaster::_Step(uint8_t address_i, Slave& s, StepInfo& info)
{
    std::vector<uint8_t> reply;
    int32_t fdl = FDL_OK;
    // Only class-1 slaves take DP-V1 notices; for the others every check sees None.
    const auto notice = [&] { return s.class1 ? m_dpv1.TakeNotice(address_i) : FMDpv1::ENotice::None; };
    // Only no-reply and local errors are recorded. noReply clears dwReached in _CycleStep, and
    // failed makes _CycleStep return false.
    const auto note = [&](int32_t result_i)
    {
        if (result_i == FDL_NO_REPLY)
        {
            info.noReply = true;
        }
        else if (result_i == FDL_LOCAL_ERROR)
        {
            info.failed = true;
        }
    };
    // The configured input length; an exchange reply counts as good only at exactly this size.
    const uint8_t inputs = s.data.bInputLength;
    const auto exchange = [&]
    { return _Srd(address_i, FDL_NO_SAP, s.data.abOutput, s.data.bOutputLength, reply, FDL_NO_SAP); };
    // Called only after the reply length has matched inputs.
    const auto copyInputs = [&]
    {
        if (!reply.empty())
        {
            std::memcpy(s.data.abInput, reply.data(), reply.size());
        }
    };

    switch (s.state)
    {
    case ST_START:
        s.state = s.closing ? ST_RELEASE : ST_WAIT_SLAVE;
        return;
    case ST_WAIT_SLAVE:
        // A Closed notice ends the wait for a class-1 stop; this cycle sends nothing on the bus.
        if (notice() == FMDpv1::ENotice::Closed)
        {
            s.class1StopPending = false;
            return;
        }
        if (s.closing)
        {
            s.state = ST_RELEASE;
            return;
        }
        // A slave that answers moves on to parameterisation, unless a class-1 stop is still
        // pending; then it stays here until the Closed notice arrives.
        if (_Diagnosis(address_i, reply, fdl))
        {
            _StoreDiagnosis(s.data, reply);
            if (!s.class1StopPending)
            {
                s.state = ST_PARAMETERISE;
            }
            return;
        }
        // A data reply shorter than six bytes counts as no reply; for example, a 4-byte FDL_DL
        // reply sets noReply.
        note(fdl == FDL_NO_REPLY || !_IsData(fdl) ? fdl : FDL_NO_REPLY);
        return;
    case ST_PARAMETERISE:
        if (s.closing)
        {
            s.state = ST_RELEASE;
            return;
        }
        fdl = _SetPrm(address_i, s.data, 0);
        // Only FDL_NR counts as an accepted Set_Prm. The output read that follows is sent before
        // Chk_Cfg, and its result is ignored.
        if (fdl == FDL_NR)
        {
            _Srd(address_i, SAP_RD_OUTP, nullptr, 0, reply);
            s.state = ST_CONFIGURE;
            return;
        }
        note(fdl);
        // Any other Set_Prm result goes back to waiting for the slave.
        s.state = ST_WAIT_SLAVE;
        return;
    case ST_CONFIGURE:
        if (s.closing)
        {
            s.state = ST_RELEASE;
            return;
        }
        // Chk_Cfg sends the stored configuration; FDL_NR moves on to waiting for readiness, and
        // anything else starts over from ST_WAIT_SLAVE.
        fdl = _Srd(address_i, SAP_CHK_CFG, s.data.abCfg, s.data.bCfgLength, reply);
        note(fdl);
        s.state = fdl == FDL_NR ? ST_WAIT_READY : ST_WAIT_SLAVE;
        return;
    case ST_WAIT_READY:
    {
        if (s.closing)
        {
            // From here on, leaving goes through _Leave, so inputs are cleared and class-1
            // connections are stopped.
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        const FMDpv1::ENotice n = notice();
        // The queued class-1 start has completed; no bus traffic is sent this cycle.
        if (n == FMDpv1::ENotice::Started)
        {
            s.class1StartPending = false;
            s.class1Started = true;
            return;
        }
        if (n == FMDpv1::ENotice::Failed)
        {
            s.class1Started = false;
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        // A failed or short diagnosis returns to ST_WAIT_SLAVE through _Leave; a short data reply
        // is recorded as no reply.
        if (!_Diagnosis(address_i, reply, fdl))
        {
            note(_IsData(fdl) ? FDL_NO_REPLY : fdl);
            _Leave(address_i, s, ST_WAIT_SLAVE);
            return;
        }
        _StoreDiagnosis(s.data, reply);
        // When byte 3 of the diagnosis differs from this master's own address, the slave is
        // parameterised again.
        if (reply[3] != OwnAddress(address_i))
        {
            _Leave(address_i, s, ST_PARAMETERISE);
            return;
        }
        if ((reply[0] & 0x02) != 0)
        {
            return; // station not ready
        }
        // The class-1 start is queued only once; the slave then stays in this state until the
        // Started notice clears class1StartPending.
        if (s.class1 && !s.class1Started && !s.class1StartPending)
        {
            m_dpv1.StartClass1(address_i, s.data);
            s.class1StartPending = true;
        }
        // While a start is pending or bit 0x02 of status byte 1 is set, the slave stays here and
        // is polled again next cycle.
        if (s.class1StartPending || (reply[1] & 0x02) != 0)
        {
            return;
        }
        static const uint8_t GLOBAL_CONTROL[2] = {0x00, 0x00};
        // Two zero bytes go to SAP_GLOBAL_CONTROL at address 127, outside the slave range. Only a
        // local error is recorded, and the slave enters data exchange whatever the send returned.
        note(_Sdn(127, SAP_GLOBAL_CONTROL, GLOBAL_CONTROL, 2) == FDL_LOCAL_ERROR ? FDL_LOCAL_ERROR : FDL_OK);
        s.state = ST_DATA_EXCHANGE;
        return;
    }
    case ST_DATA_EXCHANGE:
    {
        if (s.closing)
        {
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        const FMDpv1::ENotice n = notice();
        if (n == FMDpv1::ENotice::Started)
        {
            return;
        }
        if (n == FMDpv1::ENotice::Failed)
        {
            s.class1Started = false;
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        // Outcome by case: a data reply of the right length copies the inputs, and FDL_DH then
        // fetches diagnosis. With no inputs configured, FDL_DH fetches diagnosis and FDL_NR stays
        // here. A wrong length, FDL_NR or no reply go to ST_REPEAT. Any other code returns to
        // ST_WAIT_SLAVE. Example: 4 inputs configured, 2-byte FDL_DL reply, so ST_REPEAT with
        // inputs untouched.
        fdl = exchange();
        const bool rightLength = reply.size() == inputs;
        if (_IsData(fdl) && rightLength)
        {
            copyInputs();
            s.state = fdl == FDL_DH ? ST_FETCH_DIAG : ST_DATA_EXCHANGE;
        }
        else if (fdl == FDL_DH && inputs == 0)
        {
            s.state = ST_FETCH_DIAG;
        }
        else if (fdl == FDL_NR && inputs == 0)
        {
            s.state = ST_DATA_EXCHANGE;
        }
        else if (_IsData(fdl) || fdl == FDL_NR || fdl == FDL_NO_REPLY)
        {
            note(fdl);
            s.state = ST_REPEAT;
        }
        else
        {
            note(fdl);
            _Leave(address_i, s, ST_WAIT_SLAVE);
        }
        return;
    }
    // _CycleStep runs this state in the same cycle, right after the exchange that asked for it.
    case ST_FETCH_DIAG:
        if (s.closing)
        {
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        if (_Diagnosis(address_i, reply, fdl))
        {
            _StoreDiagnosis(s.data, reply);
            if (reply[3] == OwnAddress(address_i))
            {
                s.state = ST_DATA_EXCHANGE;
            }
            else
            {
                _Leave(address_i, s, ST_PARAMETERISE);
            }
            return;
        }
        note(fdl);
        // A missing reply retries the exchange in ST_REPEAT; any other failure returns to
        // ST_WAIT_SLAVE.
        if (fdl == FDL_NO_REPLY)
        {
            s.state = ST_REPEAT;
            return;
        }
        _Leave(address_i, s, ST_WAIT_SLAVE);
        return;
    // One more exchange with the same outputs. Unlike ST_DATA_EXCHANGE, no reply keeps the slave
    // here for the next cycle, and a wrong length or other code restarts it from ST_START.
    case ST_REPEAT:
        if (s.closing)
        {
            _Leave(address_i, s, ST_RELEASE);
            return;
        }
        fdl = exchange();
        if (_IsData(fdl) && reply.size() == inputs)
        {
            copyInputs();
            s.state = fdl == FDL_DH ? ST_FETCH_DIAG : ST_DATA_EXCHANGE;
        }
        else if (fdl == FDL_DH && inputs == 0)
        {
            s.state = ST_FETCH_DIAG;
        }
        else if (fdl == FDL_NR && inputs == 0)
        {
            s.state = ST_DATA_EXCHANGE;
        }
        else if (fdl == FDL_NO_REPLY)
        {
            note(fdl);
        }
        else
        {
            note(fdl);
            _Leave(address_i, s, ST_START);
        }
        return;
    case ST_RELEASE:
        // A Closed notice ends the wait for the class-1 stop; no release frames are sent this
        // cycle.
        if (notice() == FMDpv1::ENotice::Closed)
        {
            s.class1StopPending = false;
            return;
        }
        // Set_Prm is sent twice with 0x40 ORed into the station status, and only local errors are
        // recorded.
        for (int i = 0; i < 2; ++i)
        {
            note(_SetPrm(address_i, s.data, 0x40) == FDL_LOCAL_ERROR ? FDL_LOCAL_ERROR : FDL_OK);
        }
        // While a class-1 stop is pending the slave stays here. Afterwards a closing slave ends in
        // ST_CLOSED, and any other slave starts again.
        if (!s.class1StopPending)
        {
            s.state = s.closing ? ST_CLOSED : ST_START;
        }
        return;
    default:
        return;
    }
}

bool FMMaster::_CycleStep(uint8_t address_i, StepInfo& info_o)
{
    // The slave is copied under the data lock, stepped without it and merged back, so
    // ReadSlaveData and WriteSlaveData are not blocked during bus exchanges.
    Slave copy;
    {
        Lock lock(m_mtxData, LOCK_WAIT);
        if (!lock.owns_lock())
        {
            info_o.failed = true;
            return false;
        }
        if (m_slaves[address_i] == nullptr)
        {
            // A slave closed meanwhile is no failure; nothing is stepped.
            return true;
        }
        copy = *m_slaves[address_i];
    }
    _Step(address_i, copy, info_o);
    // A reply that asked for diagnosis is followed by the fetch in the same cycle.
    if (copy.state == ST_FETCH_DIAG)
    {
        _Step(address_i, copy, info_o);
    }
    copy.notReady = copy.state == ST_WAIT_READY;
    {
        Lock lock(m_mtxData, LOCK_WAIT);
        if (!lock.owns_lock())
        {
            info_o.failed = true;
            return false;
        }
        Slave* slave = m_slaves[address_i].get();
        if (slave == nullptr)
        {
            return true;
        }
        // The caller's outputs may have changed meanwhile; everything the step produced goes back.
        std::memcpy(slave->data.abInput, copy.data.abInput, sizeof(copy.data.abInput));
        std::memcpy(slave->data.abDiag, copy.data.abDiag, sizeof(copy.data.abDiag));
        slave->data.bExtDiagLength = copy.data.bExtDiagLength;
        std::memcpy(slave->data.abExtDiag, copy.data.abExtDiag, sizeof(copy.data.abExtDiag));
        // ORed, so a diagnosis not yet read stays flagged even when this step produced none.
        slave->data.dwNewDiag = slave->data.dwNewDiag != 0 || copy.data.dwNewDiag != 0 ? 1 : 0;
        // Reachability reflects only this cycle: one missing reply clears it, and any other step
        // sets it again.
        slave->data.dwReached = info_o.noReply ? 0 : 1;
        // The fetch state still counts as data exchange.
        slave->data.dwDataExchange = copy.state == ST_DATA_EXCHANGE || copy.state == ST_FETCH_DIAG ? 1 : 0;
        slave->state = copy.state;
        slave->notReady = copy.notReady;
        slave->class1Started = copy.class1Started;
        slave->class1StartPending = copy.class1StartPending;
        slave->class1StopPending = copy.class1StopPending;
    }
    return !info_o.failed;
}

void FMMaster::_RemoveSlave(uint8_t address_i)
{
    // The class-1 connection is destroyed before the slave record is freed.
    m_dpv1.DestroyClass1(address_i);
    std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
    m_slaves[address_i].reset();
}

// ---------------------------------------------------------------------------------------
// Slave services (busy held)

int32_t FMMaster::_GetCfg(uint8_t address_i, uint8_t* cfg_o, uint8_t& length_o)
{
    std::vector<uint8_t> reply;
    const int32_t fdl = _Srd(address_i, SAP_GET_CFG, nullptr, 0, reply);
    // A non-data reply or an empty configuration fails with FM_ERR_EXCHANGE.
    if (!_IsData(fdl) || reply.empty())
    {
        return FM_ERR_EXCHANGE;
    }
    std::memcpy(cfg_o, reply.data(), reply.size());
    length_o = static_cast<uint8_t>(reply.size());
    return FM_OK;
}

int32_t FMMaster::_Identify(uint8_t address_i, uint32_t& ident_o, bool single_i)
{
    std::vector<uint8_t> reply;
    int32_t fdl = 0;
    // single_i asks for one attempt through SendSrdRetrySelect with 0 retries; otherwise plain
    // SendSrd is used.
    if (!_Diagnosis(address_i, reply, fdl, single_i ? 0 : -1))
    {
        return FM_ERR_EXCHANGE;
    }
    // The ident is big-endian in diagnosis bytes 4 and 5; for example 0x12, 0x34 gives 0x1234.
    ident_o = static_cast<uint32_t>(reply[4] << 8 | reply[5]);
    return FM_OK;
}

int32_t FMMaster::_SendPrm(uint8_t address_i, const DPSlaveData& data_i)
{
    // Too long user parameters are rejected here, where _SetPrm alone would cut them at 237.
    if (data_i.bUserPrmLength > MAX_USER_PRM)
    {
        return FM_ERR_ARGUMENT;
    }
    const int32_t fdl = _SetPrm(address_i, data_i, 0);
    // Both FDL_NR and FDL_OK count as accepted.
    if (fdl != FDL_NR && fdl != FDL_OK)
    {
        return FM_ERR_EXCHANGE;
    }
    std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
    if (Slave* slave = m_slaves[address_i].get(); slave != nullptr)
    {
        // For an open slave, the bytes from bStationStatus up to but not including bCfgLength are
        // copied into its record, so later Set_Prm frames from the state machine carry the new
        // parameters. This relies on the field order of DPSlaveData.
        const std::size_t from = offsetof(DPSlaveData, bStationStatus);
        const std::size_t to = offsetof(DPSlaveData, bCfgLength);
        std::memcpy(reinterpret_cast<uint8_t*>(&slave->data) + from, reinterpret_cast<const uint8_t*>(&data_i) + from,
                    to - from);
    }
    return FM_OK;
}

int32_t FMMaster::_ChangeAddress(uint8_t old_i, uint8_t new_i)
{
    uint32_t ident = 0;
    // The slave's ident is read first because the Set_Slave_Add frame must carry it.
    if (_Identify(old_i, ident, false) != FM_OK)
    {
        return FM_ERR_FAILED;
    }
    const uint8_t frame[4] = {new_i, static_cast<uint8_t>(ident >> 8), static_cast<uint8_t>(ident), 0x00};
    std::vector<uint8_t> reply;
    // The SRD result is ignored; success is judged only by a diagnosis reply from the new address.
    _Srd(old_i, SAP_SET_SLAVE_ADD, frame, sizeof(frame), reply);
    const uint64_t start = NowMs();
    // Polls at least once and until 2000 ms have passed on NowMs or a thread stop is requested.
    do
    {
        int32_t fdl = 0;
        if (_Diagnosis(new_i, reply, fdl))
        {
            return FM_OK;
        }
    } while (NowMs() - start < CHANGE_ADDRESS_WAIT_MS && !m_bStop);
    return FM_ERR_FAILED;
}

int32_t FMMaster::_OpenSlave(uint8_t address_i, DPSlaveData& data_io, int32_t seconds_i)
{
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        if (m_slaves[address_i] != nullptr)
        {
            return FM_ERR_ALREADY_OPEN;
        }
    }
    if (data_io.bUserPrmLength > MAX_USER_PRM)
    {
        return FM_ERR_ARGUMENT;
    }
    // Config lengths beyond FMConfiguration::MAX_FRAME_DATA are rejected before any bus traffic.
    if (data_io.bCfgLength > FMConfiguration::MAX_FRAME_DATA)
    {
        return FM_ERR_CONFIGURATION;
    }
    std::unique_ptr<Slave> created(new (std::nothrow) Slave);
    if (created == nullptr)
    {
        return FM_ERR_NO_MEMORY;
    }
    Slave& s = *created;
    s.data = data_io;
    // While opening, ReadSlaveData and WriteSlaveData report the slave as not open; finish clears
    // the flag.
    s.opening = true;
    s.data.dwNewDiag = 1;
    s.class1 = data_io.bClass1Connection == 1;
    // A caller that supplies no configuration gets the slave's own configuration from Get_Cfg.
    if (s.data.bCfgLength == 0 && _GetCfg(address_i, s.data.abCfg, s.data.bCfgLength) != FM_OK)
    {
        return FM_ERR_EXCHANGE;
    }
    std::vector<uint8_t> reply;
    int32_t fdl = 0;
    // The diagnosis supplies the ident bytes 4 and 5 that every later Set_Prm sends.
    if (!_Diagnosis(address_i, reply, fdl))
    {
        return FM_ERR_EXCHANGE;
    }
    _StoreDiagnosis(s.data, reply);
    s.data.abIdent[0] = reply[4];
    s.data.abIdent[1] = reply[5];
    int inputs = 0;
    int outputs = 0;
    // The configuration yields the input and output lengths that the exchange relies on; one it
    // cannot parse fails the open before the slave is inserted.
    if (!FMConfiguration::Parse(s.data.abCfg, s.data.bCfgLength, inputs, outputs))
    {
        return FM_ERR_CONFIGURATION;
    }
    s.data.bInputLength = static_cast<uint8_t>(inputs);
    s.data.bOutputLength = static_cast<uint8_t>(outputs);
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        // From here the slave is visible to _CycleStep, and every failure below must close it
        // through giveUp.
        m_slaves[address_i] = std::move(created);
    }
    const auto copyBack = [&]
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        if (m_slaves[address_i] != nullptr)
        {
            data_io = m_slaves[address_i]->data;
        }
    };
    const auto giveUp = [&](int32_t code_i, bool copy_i)
    {
        if (copy_i)
        {
            copyBack();
        }
        _CloseSlave(address_i);
        return code_i;
    };

    bool class1Failed = false;
    if (s.class1 && !m_dpv1.CreateClass1(address_i, s.data))
    {
        class1Failed = true;
    }
    StepInfo last;
    // Up to eight cycles to reach data exchange. Starting from ST_START, the shortest path through
    // ST_WAIT_SLAVE, ST_PARAMETERISE, ST_CONFIGURE and ST_WAIT_READY takes five.
    for (int step = 0; step < 8 && !class1Failed; ++step)
    {
        last = StepInfo{};
        _CycleStep(address_i, last);
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        if (m_slaves[address_i]->state == ST_DATA_EXCHANGE)
        {
            break;
        }
    }
    // A class-1 creation failure, or no reply in the last cycle, closes the slave without copying
    // its data back.
    if (class1Failed || last.noReply)
    {
        return giveUp(FM_ERR_EXCHANGE, false);
    }
    StepInfo one;
    // One more cycle; when it fails, the data is copied back first so the caller sees the
    // diagnosis.
    if (!_CycleStep(address_i, one))
    {
        return giveUp(FM_ERR_FAILED, true);
    }
    const auto finish = [&]
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        m_slaves[address_i]->opening = false;
        data_io = m_slaves[address_i]->data;
        return FM_OK;
    };
    // With no wait time the open succeeds now, whatever state the slave has reached.
    if (seconds_i <= 0)
    {
        return finish();
    }
    const uint64_t start = NowMs();
    // For example, 3 seconds gives a limit of 3000 ms.
    const uint64_t limit = static_cast<uint64_t>(seconds_i) * 1000u;
    for (;;)
    {
        // _SingleComm steps the next slave in round-robin order, which need not be this one, and
        // DP-V1 work runs between the steps.
        if (_SingleComm(false) != FM_OK || m_bStop)
        {
            return giveUp(FM_ERR_FAILED, false);
        }
        bool exchange = false;
        bool notReady = false;
        {
            std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
            exchange = m_slaves[address_i]->state == ST_DATA_EXCHANGE;
            notReady = m_slaves[address_i]->notReady;
        }
        if (exchange)
        {
            return finish();
        }
        m_dpv1.Step();
        // Waiting continues only while the slave sits in ST_WAIT_READY and the limit has not
        // passed; any other state ends the wait at once.
        if (notReady && NowMs() - start < limit)
        {
            continue;
        }
        // The slave's data is copied back and the slave closed. Bit 0x01 of status byte 2 selects
        // FM_ERR_CONFIG_FAULT when bit 0x04 of byte 1 is set, and FM_ERR_WANTS_PARAMETERS
        // otherwise. Without that bit the result is FM_ERR_NO_DATA_EXCHANGE.
        copyBack();
        const uint8_t status1 = data_io.abDiag[0];
        const uint8_t status2 = data_io.abDiag[1];
        _CloseSlave(address_i);
        if ((status2 & 0x01) != 0)
        {
            return (status1 & 0x04) != 0 ? FM_ERR_CONFIG_FAULT : FM_ERR_WANTS_PARAMETERS;
        }
        return FM_ERR_NO_DATA_EXCHANGE;
    }
}

int32_t FMMaster::_CloseSlave(uint8_t address_i)
{
    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
        if (m_slaves[address_i] == nullptr)
        {
            return FM_OK;
        }
        // The closing flag routes every state towards ST_RELEASE and then ST_CLOSED.
        m_slaves[address_i]->closing = true;
    }
    // At most twelve cycles; the slave is removed below whether or not it reached ST_CLOSED.
    for (int step = 0; step < 12; ++step)
    {
        StepInfo info;
        _CycleStep(address_i, info);
        bool stopPending = false;
        {
            std::lock_guard<kmr::platform::TimedMutex> lock(m_mtxData);
            if (m_slaves[address_i]->state == ST_CLOSED)
            {
                break;
            }
            stopPending = m_slaves[address_i]->class1StopPending;
        }
        if (stopPending)
        {
            m_dpv1.Step(); // lets the class-1 connection take its stop
        }
    }
    _RemoveSlave(address_i);
    return FM_OK;
}

// Must be called with the data lock held. It scans 127 addresses after the cursor and wraps.
// Example: cursor 120, only address 5 open: 121 to 126, then 0 sets wrapped, then 5 is returned.
// The cursor's own slave is found last, and -1 means none is open.
int FMMaster::_NextSlave(bool& wrapped_o) const
{
    wrapped_o = false;
    for (int i = 1; i <= MAX_ADDRESS + 1; ++i)
    {
        const int candidate = (m_ucCursor + i) % (MAX_ADDRESS + 1);
        wrapped_o = wrapped_o || candidate == 0;
        if (m_slaves[candidate] != nullptr)
        {
            return candidate;
        }
    }
    return -1;
}

// A wait applies only when the next slave starts a new round; within a round, and when the lock is
// not got, the step goes ahead at once.
uint32_t FMMaster::_RoundWaitMs(bool dpv1Exchange_i)
{
    bool wrapped = false;
    uint32_t cycleMs = dpv1Exchange_i ? DPV1_CYCLE_MS : CYCLE_MS;
    {
        Lock lock(m_mtxData, LOCK_WAIT);
        if (!lock.owns_lock() || _NextSlave(wrapped) < 0 || !wrapped)
        {
            return 0;
        }
        // A slave's watchdog (factor 1 x factor 2 x 10 ms, when its station status switches
        // it on) sees at least four rounds in its time, the bus cycle permitting.
        for (const auto& slave : m_slaves)
        {
            if (slave != nullptr && (slave->data.bStationStatus & STATION_WATCHDOG_ON) != 0)
            {
                // Example: factors 10 and 20 give 2000 ms, a quarter of that is 500 ms, and the
                // cycle becomes the smaller of the base cycle and max(CYCLE_MS, 500).
                const uint32_t watchdogMs = 10u * slave->data.bWatchdog1 * slave->data.bWatchdog2;
                cycleMs = std::min(cycleMs, std::max(CYCLE_MS, watchdogMs / 4));
            }
        }
    }
    const auto now = std::chrono::steady_clock::now();
    const auto due = m_lastRound + std::chrono::milliseconds(cycleMs);
    // An overdue round starts now and m_lastRound moves to now, so lateness is not made up.
    if (now >= due)
    {
        // A round that started late does not make the next one come early.
        m_lastRound = now;
        return 0;
    }
    // Rounded up with a minimum of 1 ms, because 0 means "go now" to the caller.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
    return static_cast<uint32_t>(std::max<int64_t>(left, 1));
}

int32_t FMMaster::_SingleComm(bool notifyWrap_i)
{
    int next = -1;
    {
        // The cursor is advanced under the data lock, and the step itself runs without it.
        Lock lock(m_mtxData, LOCK_WAIT);
        if (!lock.owns_lock())
        {
            return FM_ERR_FAILED;
        }
        bool wrapped = false;
        next = _NextSlave(wrapped);
        if (next < 0)
        {
            // Nothing open: no slave cycle to report, whatever else keeps the thread busy.
            return FM_OK;
        }
        if (wrapped && notifyWrap_i)
        {
            // The cursor passed 126: one round over the slaves is complete.
            _Notify(FM_NOTIFY_CYCLE_DONE, 2, 0);
        }
        m_ucCursor = static_cast<uint8_t>(next);
    }
    StepInfo info;
    return _CycleStep(static_cast<uint8_t>(next), info) ? FM_OK : FM_ERR_FAILED;
}

// ---------------------------------------------------------------------------------------
// Exported operations

namespace
{
// Public addresses are int32_t, so negative values are rejected as well as those above 126.
bool _BadAddress(int32_t address_i)
{
    return address_i < 0 || address_i > MAX_ADDRESS;
}
} // namespace

// Expands into early returns in the calling function, and the BusyGuard lives until that function
// returns. The order is busy, then initialised, then address.
#define FM_DIRECT_CHECKS(address)                                                                                      \
    BusyGuard busy(m_bBusy);                                                                                           \
    if (!busy.Owns())                                                                                                  \
    {                                                                                                                  \
        return FM_ERR_BUSY;                                                                                            \
    }                                                                                                                  \
    if (!m_bInitialised)                                                                                               \
    {                                                                                                                  \
        return FM_ERR_NOT_INITIALISED;                                                                                 \
    }                                                                                                                  \
    if (_BadAddress(address))                                                                                          \
    {                                                                                                                  \
        return FM_ERR_ADDRESS;                                                                                         \
    }

int32_t FMMaster::IdentifySlave(int32_t address_i, uint32_t* ident_o, int32_t single_i)
{
    // With the queue in use, no busy flag is taken, ident_o is not written, and the queued code
    // carries the request id. The result arrives through GetAsyncResult.
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(address_i))
        {
            return FM_ERR_ADDRESS;
        }
        Request r;
        r.type = FM_REQ_IDENTIFY;
        r.address = address_i;
        r.single = single_i;
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(address_i)
    if (ident_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    // single_i != 0 asks _Identify for a single attempt.
    return _Identify(static_cast<uint8_t>(address_i), *ident_o, single_i != 0);
}

int32_t FMMaster::ChangeAddress(int32_t old_i, int32_t new_i)
{
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(old_i) || _BadAddress(new_i))
        {
            return FM_ERR_ADDRESS;
        }
        Request r;
        r.type = FM_REQ_CHANGE_ADDRESS;
        r.address = old_i;
        r.address2 = new_i;
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(old_i)
    if (_BadAddress(new_i))
    {
        return FM_ERR_ADDRESS;
    }
    // Both addresses have been checked; the new address may equal the old one.
    return _ChangeAddress(static_cast<uint8_t>(old_i), static_cast<uint8_t>(new_i));
}

int32_t FMMaster::GetCfg(int32_t address_i, uint8_t* cfg_o, uint8_t* length_o)
{
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(address_i))
        {
            return FM_ERR_ADDRESS;
        }
        Request r;
        r.type = FM_REQ_GET_CFG;
        r.address = address_i;
        // The configuration arrives later in the result's payload.cfg.
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(address_i)
    if (cfg_o == nullptr || length_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    return _GetCfg(static_cast<uint8_t>(address_i), cfg_o, *length_o);
}

int32_t FMMaster::SendPrm(int32_t address_i, const DPSlaveData* data_i)
{
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(address_i))
        {
            return FM_ERR_ADDRESS;
        }
        if (data_i == nullptr)
        {
            return FM_ERR_ARGUMENT;
        }
        Request r;
        r.type = FM_REQ_SEND_PRM;
        r.address = address_i;
        // The data is copied into the request, so the caller's structure need not outlive the
        // call.
        r.data = *data_i;
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(address_i)
    if (data_i == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    return _SendPrm(static_cast<uint8_t>(address_i), *data_i);
}

int32_t FMMaster::OpenSlave(int32_t address_i, DPSlaveData* data_io, int32_t seconds_i)
{
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(address_i))
        {
            return FM_ERR_ADDRESS;
        }
        if (data_io == nullptr)
        {
            return FM_ERR_ARGUMENT;
        }
        Request r;
        r.type = FM_REQ_OPEN_SLAVE;
        r.address = address_i;
        // The queued path works on a copy; the updated record comes back in payload.slave, not
        // through data_io.
        r.data = *data_io;
        r.seconds = seconds_i;
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(address_i)
    if (data_io == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    return _OpenSlave(static_cast<uint8_t>(address_i), *data_io, seconds_i);
}

int32_t FMMaster::CloseSlave(int32_t address_i)
{
    if (_UseQueue())
    {
        if (!m_bInitialised)
        {
            return FM_ERR_NOT_INITIALISED;
        }
        if (_BadAddress(address_i))
        {
            return FM_ERR_ADDRESS;
        }
        Request r;
        r.type = FM_REQ_CLOSE_SLAVE;
        r.address = address_i;
        return _Queue(std::move(r));
    }
    FM_DIRECT_CHECKS(address_i)
    return _CloseSlave(static_cast<uint8_t>(address_i));
}

int32_t FMMaster::ReadSlaveData(int32_t address_i, DPSlaveData* data_o, int32_t clear_i)
{
    // No busy flag is needed, only the data lock, so this works while the thread or a direct call
    // is busy.
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (_BadAddress(address_i))
    {
        return FM_ERR_ADDRESS;
    }
    if (data_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    Lock lock(m_mtxData, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    Slave* slave = m_slaves[address_i].get();
    // A slave still opening counts as not open.
    if (slave == nullptr || slave->opening)
    {
        return FM_ERR_NOT_OPEN;
    }
    *data_o = slave->data;
    // The flag is cleared after the copy, so the caller still sees dwNewDiag as it was.
    if (clear_i != 0)
    {
        slave->data.dwNewDiag = 0;
    }
    return FM_OK;
}

int32_t FMMaster::WriteSlaveData(int32_t address_i, const DPSlaveData* data_i)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (_BadAddress(address_i))
    {
        return FM_ERR_ADDRESS;
    }
    if (data_i == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    Lock lock(m_mtxData, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    Slave* slave = m_slaves[address_i].get();
    if (slave == nullptr || slave->opening)
    {
        return FM_ERR_NOT_OPEN;
    }
    // The length must equal the configured output length. Only the outputs are copied, and the
    // next exchange step sends them.
    if (data_i->bOutputLength != slave->data.bOutputLength)
    {
        return FM_ERR_OUTPUT_LENGTH;
    }
    std::memcpy(slave->data.abOutput, data_i->abOutput, data_i->bOutputLength);
    return FM_OK;
}

int32_t FMMaster::DoSingleComm()
{
    // The thread's own steps hold the busy flag, so "the thread runs" is told first.
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (m_bThreadRunning)
    {
        return FM_ERR_THREAD_RUNNING;
    }
    BusyGuard busy(m_bBusy);
    if (!busy.Owns())
    {
        return FM_ERR_BUSY;
    }
    // Checked again under the busy flag, because Exit may have finished between the first check
    // and here.
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    // false: a direct caller gets no cycle-done notices.
    return _SingleComm(false);
}

int32_t FMMaster::DoCycleComm()
{
    // The thread's own steps hold the busy flag, so "the thread runs" is told first.
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (m_bThreadRunning)
    {
        return FM_ERR_THREAD_RUNNING;
    }
    BusyGuard busy(m_bBusy);
    if (!busy.Owns())
    {
        return FM_ERR_BUSY;
    }
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    // Each open slave gets one step in address order, without using or moving the round-robin
    // cursor. The first failure stops the pass.
    for (uint8_t address = 0; address <= MAX_ADDRESS; ++address)
    {
        bool open = false;
        {
            Lock lock(m_mtxData, LOCK_WAIT);
            if (!lock.owns_lock())
            {
                return FM_ERR_FAILED;
            }
            open = m_slaves[address] != nullptr;
        }
        StepInfo info;
        if (open && !_CycleStep(address, info))
        {
            return FM_ERR_FAILED;
        }
    }
    return FM_OK;
}

int32_t FMMaster::SetUserMsg(KMRMsgQueue* hWnd_i, uint32_t thread_i, uint32_t message_i, uint32_t flags_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    m_hUserWnd = hWnd_i;
    m_dwUserThread = thread_i;
    m_dwUserMessage = message_i;
    // _Notify posts only for the flags set here.
    m_dwUserFlags = flags_i;
    return FM_OK;
}

int32_t FMMaster::GetAsyncResult(DPAsyncResult* result_o)
{
    if (result_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    // Only the front request is returned; a later finished request waits until every earlier one
    // is done and collected.
    if (m_requests.empty() || !m_requests.front().done)
    {
        return FM_NO_RESULT;
    }
    *result_o = m_requests.front().result;
    m_requests.pop_front();
    return FM_OK;
}

int32_t FMMaster::CreateConnection(uint32_t* id_o)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (!m_bThreadEnabled)
    {
        return FM_ERR_THREAD_DISABLED;
    }
    if (id_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    // DP-V1 services run only on the thread, so the thread is woken to pick up the new connection.
    const int32_t result = m_dpv1.CreateConnection(*id_o);
    _Wake();
    return result;
}

int32_t FMMaster::DestroyConnection(uint32_t id_i)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (!m_bThreadEnabled)
    {
        return FM_ERR_THREAD_DISABLED;
    }
    // No wake-up is posted; the thread notices the removal on its next DP-V1 step.
    return m_dpv1.DestroyConnection(id_i);
}

int32_t FMMaster::SendRequest(const DPERequest* request_i)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (!m_bThreadEnabled)
    {
        return FM_ERR_THREAD_DISABLED;
    }
    if (request_i == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    // Wakes the thread so the request is sent without waiting for the next round.
    const int32_t result = m_dpv1.SendRequest(*request_i);
    _Wake();
    return result;
}

int32_t FMMaster::ReadResult(DPEResult* result_o)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    if (!m_bThreadEnabled)
    {
        return FM_ERR_THREAD_DISABLED;
    }
    if (result_o == nullptr)
    {
        return FM_ERR_ARGUMENT;
    }
    return m_dpv1.ReadResult(*result_o);
}

// ---------------------------------------------------------------------------------------
// Queue, thread and notifications

int32_t FMMaster::_Queue(Request&& request_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    uint32_t id = 0;
    try
    {
        id = m_dwNextId;
        request_i.id = id;
        m_requests.push_back(std::move(request_i));
        // Ids are 16 bits and wrap: 65535 is followed by 0.
        m_dwNextId = (m_dwNextId + 1) & 0xFFFF;
    }
    catch (const std::bad_alloc&)
    {
        return FM_ERR_NO_MEMORY;
    }
    // Unlocked before _Wake, which takes the thread mutex and posts to the thread.
    lock.unlock();
    _Wake();
    // The id goes into the upper 16 bits; for example, id 5 returns FM_QUEUED | 0x50000.
    return static_cast<int32_t>(FM_QUEUED | (id << 16));
}

// Runs on a copy of the request, with the busy flag held by _CommStep. Each result is reset and
// tagged with the request's type and id.
void FMMaster::_Execute(Request& r)
{
    DPAsyncResult& out = r.result;
    out = DPAsyncResult{};
    out.iRequestType = r.type;
    out.dwRequestId = r.id;
    const uint8_t address = static_cast<uint8_t>(r.address);
    switch (r.type)
    {
    case FM_REQ_OPEN_SLAVE:
        out.iResult = _OpenSlave(address, r.data, r.seconds);
        out.payload.slave = r.data;
        break;
    case FM_REQ_CLOSE_SLAVE:
        out.iResult = _CloseSlave(address);
        break;
    case FM_REQ_GET_CFG:
        out.iResult = _GetCfg(address, out.payload.cfg.abCfg, out.payload.cfg.bLength);
        break;
    case FM_REQ_SEND_PRM:
        out.iResult = _SendPrm(address, r.data);
        break;
    case FM_REQ_IDENTIFY:
        out.iResult = _Identify(address, out.payload.dwIdent, r.single != 0);
        break;
    case FM_REQ_CHANGE_ADDRESS:
        out.iResult = _ChangeAddress(address, static_cast<uint8_t>(r.address2));
        break;
    // Unknown request types complete with FM_ERR_FAILED.
    default:
        out.iResult = FM_ERR_FAILED;
        break;
    }
}

void FMMaster::_Notify(uint32_t flag_i, uintptr_t wParam_i, intptr_t lParam_i)
{
    Lock lock(m_mtxControl, LOCK_WAIT);
    if (!lock.owns_lock() || (m_dwUserFlags & flag_i) == 0)
    {
        return;
    }
    // A user window takes precedence; without one the message is posted to the stored thread id.
    if (m_hUserWnd != nullptr)
    {
        KMRMsgPostQueue(m_hUserWnd, m_dwUserMessage, wParam_i, lParam_i);
    }
    else
    {
        KMRMsgPostThread(m_dwUserThread, m_dwUserMessage, wParam_i, lParam_i);
    }
}

void FMMaster::Dpv1ResultQueued()
{
    // wParam 4 tells this notice apart from request-done (1) and cycle-done (2).
    _Notify(FM_NOTIFY_DPV1_RESULT, 4, 0);
}

void FMMaster::_Wake()
{
    // The post happens under the thread mutex, so _StopThread cannot destroy the queue meanwhile.
    // Without a running thread nothing is posted.
    std::lock_guard<std::mutex> lock(m_mtxThread);
    if (m_pThreadQueue != nullptr)
    {
        KMRMsgPostQueue(m_pThreadQueue, THREAD_WAKE_MESSAGE, 0, 0);
    }
}

int32_t FMMaster::EnableCommThread(int32_t enable_i)
{
    if (!m_bInitialised)
    {
        return FM_ERR_NOT_INITIALISED;
    }
    // The setting is kept even when the start fails, so a later Init starts the thread.
    m_bThreadEnabled = enable_i != 0;
    if (enable_i != 0)
    {
        if (m_bThreadRunning || _StartThread(true))
        {
            return FM_OK;
        }
        // FM_ERR_NOT_INITIALISED here means an Exit ran between the first check and the start.
        return m_bInitialised ? FM_ERR_FAILED : FM_ERR_NOT_INITIALISED;
    }
    _StopThread();
    return FM_OK;
}

bool FMMaster::_StartThread(bool initialisedOnly_i)
{
    std::lock_guard<std::mutex> lock(m_mtxThread);
    // A thread that is already running counts as started.
    if (m_thread.joinable())
    {
        return true;
    }
    // Checked under the thread lock: Exit clears the initialised flag before it lets threads
    // start again, so a caller that saw the driver initialised before Exit ran starts nothing.
    if (m_bExiting || (initialisedOnly_i && !m_bInitialised))
    {
        return false;
    }
    // The queue exists before the thread starts, because _ThreadMain reads m_pThreadQueue first
    // thing.
    m_pThreadQueue = KMRMsgCreateQueue();
    if (m_pThreadQueue == nullptr)
    {
        return false;
    }
    // Reset before the start so the new loop runs.
    m_bStop = false;
    try
    {
        m_thread = std::thread(&FMMaster::_ThreadMain, this);
    }
    catch (const std::system_error&)
    {
        KMRMsgDestroyQueue(m_pThreadQueue);
        m_pThreadQueue = nullptr;
        return false;
    }
    m_bThreadRunning = true;
    return true;
}

void FMMaster::_StopThread()
{
    std::lock_guard<std::mutex> lock(m_mtxThread);
    if (!m_thread.joinable())
    {
        return;
    }
    // Stop is set, the wake-up ends any wait, and the join completes before the queue is
    // destroyed, since the thread waits on that queue.
    m_bStop = true;
    KMRMsgPostQueue(m_pThreadQueue, THREAD_WAKE_MESSAGE, 0, 0);
    m_thread.join();
    m_bThreadRunning = false;
    KMRMsgDestroyQueue(m_pThreadQueue);
    m_pThreadQueue = nullptr;
    // The library is pointed back at the caller's window once the thread's queue is gone.
    Lock control(m_mtxControl);
    if (m_fdl.IsLoaded())
    {
        m_fdl.Get().FDLSethWnd(m_hWnd);
    }
}

void FMMaster::_ThreadMain()
{
    KMRMsgQueue* queue = m_pThreadQueue;
    // The library now posts to the thread's queue, so bus events end the thread's waits.
    m_fdl.Get().FDLSethWnd(queue);
    while (!m_bStop)
    {
        KMRMsg msg{};
        // All pending messages are drained and ignored; they serve only to end a wait.
        while (KMRMsgPeek(queue, &msg, 1) == 1)
        {
        }
        _CommStep();
        if (m_bStop)
        {
            break;
        }
        // DP-V1 steps are skipped while a direct call holds the busy flag, and tried again on the
        // next loop.
        BusyGuard busy(m_bBusy);
        if (busy.Owns())
        {
            m_dpv1.Step();
        }
    }
}

void FMMaster::_CommStep()
{
    bool slaves = false;
    bool requests = false;
    {
        // Only two facts are gathered, each under its own lock: whether any slave is open and
        // whether any request is unfinished.
        Lock data(m_mtxData, LOCK_WAIT);
        if (!data.owns_lock())
        {
            return;
        }
        for (const auto& slave : m_slaves)
        {
            slaves = slaves || slave != nullptr;
        }
    }
    {
        Lock control(m_mtxControl, LOCK_WAIT);
        if (!control.owns_lock())
        {
            return;
        }
        for (const Request& r : m_requests)
        {
            requests = requests || !r.done;
        }
    }
    // Idle: wait 10 ms when DP-V1 timers are due, otherwise up to 500 ms or until a wake-up.
    if (!slaves && !requests)
    {
        const FMDpv1::EWork work = m_dpv1.HasWork();
        if (work != FMDpv1::EWork::Exchange)
        {
            // Only idle timers run (or nothing at all): wait for a wake-up or the next tick.
            KMRMsg msg{};
            KMRMsgGet(m_pThreadQueue, &msg, work == FMDpv1::EWork::Timer ? 10 : 500);
            return;
        }
    }
    // Without requests, slave rounds are paced. When DP-V1 has exchanges to send, the thread
    // returns at once so _ThreadMain runs them in the gap; with only timers it waits at most 10
    // ms.
    if (!requests)
    {
        // Between two rounds of data exchange the bus belongs to DP-V1 services; without
        // any the thread sleeps until the next round, a queued request or a DP-V1 request.
        const FMDpv1::EWork work = m_dpv1.HasWork();
        if (const uint32_t wait = _RoundWaitMs(work == FMDpv1::EWork::Exchange); wait > 0)
        {
            if (work != FMDpv1::EWork::Exchange)
            {
                KMRMsg msg{};
                KMRMsgGet(m_pThreadQueue, &msg, work == FMDpv1::EWork::Timer ? std::min<uint32_t>(wait, 10) : wait);
            }
            return;
        }
    }
    BusyGuard busy(m_bBusy);
    if (!busy.Owns())
    {
        return;
    }
    if (requests)
    {
        // The first unfinished request is copied and run without the control lock, so new requests
        // can be queued meanwhile.
        Request work;
        {
            Lock control(m_mtxControl, LOCK_WAIT);
            if (!control.owns_lock())
            {
                return;
            }
            for (const Request& r : m_requests)
            {
                if (!r.done)
                {
                    work = r;
                    break;
                }
            }
        }
        _Execute(work);
        {
            Lock control(m_mtxControl, LOCK_WAIT);
            if (!control.owns_lock())
            {
                return;
            }
            // The result is stored by id; a request already removed by Init or Exit is simply not
            // found.
            for (Request& r : m_requests)
            {
                if (r.id == work.id && !r.done)
                {
                    r.result = work.result;
                    r.done = true;
                    break;
                }
            }
        }
        // lParam carries the request id, and one request is handled per call.
        _Notify(FM_NOTIFY_REQUEST_DONE, 1, static_cast<intptr_t>(work.id));
        return;
    }
    // No request: one slave step, with cycle-done notices at each new round.
    _SingleComm(true);
}
