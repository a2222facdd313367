// FMMaster: the DP master driver behind the exported functions: FDL binding, slaves, cycle, queue, thread.
#pragma once

#include "FMDpv1.h"
#include "FMFdlLibrary.h"

#include <fieldmaster/fieldmaster.h>

#include <KMRPlatform/KMRTimedMutex.h>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include <mutex>
#include <thread>
#include <vector>

// One instance per process (Instance()). The exported functions forward here one to one.
//
// Locks and flags: the busy flag is held around every bus exchange (a competing direct call
// gets FM_ERR_BUSY); the control lock guards the request queue and the notification and
// dispatch settings; the data lock guards the slave table and the slaves' records. Both locks
// are waited for at most 500 ms. A cycle step copies a slave's record under the data lock,
// talks to the bus without it and writes the results back under it.
// Thread safety: every public operation may be called from any thread.
class FMMaster : private IFMDpv1Bus
{
public:
    static FMMaster& Instance();
    // Ends what runs (as the exported close does) and frees the instance; for the library's
    // unload hook, so nothing stays behind when the library is unloaded.
    static void DestroyInstance();

    // Milliseconds of a monotonic clock; tests install a fake one. Call while not initialised.
    void SetClock(std::function<uint64_t()> clock_i);
    // Whether the driver thread runs.
    bool IsThreadRunning() const { return m_bThreadRunning.load(); }

    // The driver thread's bus cycle: one round of data exchange over the open slaves starts at
    // most once per cycle. At the converter's 19200 baud one data exchange with a slave (six
    // output, eight input bytes) keeps the line busy for about 18 ms; the time left in a
    // cycle goes to queued requests and DP-V1 services, or the thread sleeps. Watchdogs of
    // the slaves run in seconds, so the pace never lets one expire.
    static constexpr uint32_t CYCLE_MS = 20;
    // The bus cycle while DP-V1 services exchange frames: one class-2 frame of 240 data bytes
    // alone takes about 90 ms at 19200 baud, and a round between each two of their frames
    // would take the line from them for little use. A slave whose watchdog runs out in less
    // than four such cycles gets a round every quarter of its watchdog time (at least CYCLE_MS).
    static constexpr uint32_t DPV1_CYCLE_MS = 100;

    int32_t Init(const char* library_i, const char* parameters_i);
    int32_t Exit();
    int32_t SetDispatchMessage(FDLDispatchFunction dispatch_i);
    int32_t SethWnd(KMRMsgQueue* hWnd_i);
    int32_t IdentifySlave(int32_t address_i, uint32_t* ident_o, int32_t single_i);
    int32_t ChangeAddress(int32_t old_i, int32_t new_i);
    int32_t GetCfg(int32_t address_i, uint8_t* cfg_o, uint8_t* length_o);
    int32_t SendPrm(int32_t address_i, const DPSlaveData* data_i);
    int32_t OpenSlave(int32_t address_i, DPSlaveData* data_io, int32_t seconds_i);
    int32_t CloseSlave(int32_t address_i);
    int32_t ReadSlaveData(int32_t address_i, DPSlaveData* data_o, int32_t clear_i);
    int32_t WriteSlaveData(int32_t address_i, const DPSlaveData* data_i);
    int32_t DoSingleComm();
    int32_t DoCycleComm();
    int32_t EnableCommThread(int32_t enable_i);
    int32_t SetUserMsg(KMRMsgQueue* hWnd_i, uint32_t thread_i, uint32_t message_i, uint32_t flags_i);
    int32_t GetAsyncResult(DPAsyncResult* result_o);
    int32_t CreateConnection(uint32_t* id_o);
    int32_t DestroyConnection(uint32_t id_i);
    int32_t SendRequest(const DPERequest* request_i);
    int32_t ReadResult(DPEResult* result_o);
    int32_t SetFDLReceiveTimeout(int32_t timeoutMs_i);

private:
    // DP states of a slave.
    enum : int
    {
        ST_START = 0,
        ST_WAIT_SLAVE = 1,
        ST_PARAMETERISE = 3,
        ST_CONFIGURE = 4,
        ST_WAIT_READY = 5,
        ST_DATA_EXCHANGE = 6,
        ST_FETCH_DIAG = 7,
        ST_REPEAT = 8,
        ST_RELEASE = 9,
        ST_CLOSED = 10
    };

    struct Slave
    {
        DPSlaveData data{};
        int state = ST_START;
        bool opening = false;
        bool notReady = false;
        bool closing = false;
        bool class1 = false;
        bool class1Started = false;
        bool class1StartPending = false;
        bool class1StopPending = false;
    };

    struct StepInfo
    {
        bool noReply = false;
        bool failed = false;
    };

    struct Request
    {
        int32_t type = 0;
        uint32_t id = 0;
        bool done = false;
        int32_t address = 0;
        int32_t address2 = 0;
        int32_t seconds = 0;
        int32_t single = 0;
        DPSlaveData data{};
        DPAsyncResult result{};
    };

    // Holds the busy flag for its lifetime when it could take it.
    class BusyGuard
    {
    public:
        explicit BusyGuard(std::atomic<bool>& flag_i) : m_flag(flag_i), m_bOwns(!flag_i.exchange(true)) {}
        ~BusyGuard()
        {
            if (m_bOwns)
            {
                m_flag.store(false);
            }
        }
        bool Owns() const { return m_bOwns; }

    private:
        std::atomic<bool>& m_flag;
        bool m_bOwns;
    };

    FMMaster();

    // Bus services (busy held).
    int32_t _Srd(uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i, std::size_t size_i,
                 std::vector<uint8_t>& reply_o, uint8_t ssap_i = 62, int32_t retries_i = -1);
    int32_t _Sdn(uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i, std::size_t size_i);
    bool _Diagnosis(uint8_t address_i, std::vector<uint8_t>& reply_o, int32_t& fdl_o, int32_t retries_i = -1);
    int32_t _SetPrm(uint8_t address_i, const DPSlaveData& data_i, uint8_t extraStatus_i);

    // The operations shared by the direct calls and the queue (busy held).
    int32_t _OpenSlave(uint8_t address_i, DPSlaveData& data_io, int32_t seconds_i);
    int32_t _CloseSlave(uint8_t address_i);
    int32_t _GetCfg(uint8_t address_i, uint8_t* cfg_o, uint8_t& length_o);
    int32_t _SendPrm(uint8_t address_i, const DPSlaveData& data_i);
    int32_t _Identify(uint8_t address_i, uint32_t& ident_o, bool single_i);
    int32_t _ChangeAddress(uint8_t old_i, uint8_t new_i);
    int32_t _SingleComm(bool notifyWrap_i);
    // The address of the next open slave after the cursor, -1 when none; wrapped_o: the step
    // to it starts a new round over the slaves. Call under the data lock.
    int _NextSlave(bool& wrapped_o) const;
    // Milliseconds until the driver thread's next slave step is due: 0 within a round or
    // when a new round may start (which then starts now). dpv1Exchange_i: DP-V1 services
    // have frames to exchange (the longer cycle applies).
    uint32_t _RoundWaitMs(bool dpv1Exchange_i);
    void _Execute(Request& request_io);

    // The DP state machine.
    bool _CycleStep(uint8_t address_i, StepInfo& info_o);
    void _Step(uint8_t address_i, Slave& slave_io, StepInfo& info_io);
    void _Leave(uint8_t address_i, Slave& slave_io, int state_i);
    void _StoreDiagnosis(DPSlaveData& data_io, const std::vector<uint8_t>& reply_i);
    void _RemoveSlave(uint8_t address_i);

    // Queue, thread, notifications.
    int32_t _Queue(Request&& request_i);
    bool _UseQueue() const { return m_bThreadRunning.load(); }

    // Starts the driver thread unless it runs or Exit is under way; initialisedOnly_i: only
    // when the driver is initialised (Init starts it before it counts as initialised).
    bool _StartThread(bool initialisedOnly_i);
    void _StopThread();
    void _ThreadMain();
    void _CommStep();
    void _Wake();
    void _Notify(uint32_t flag_i, uintptr_t wParam_i, intptr_t lParam_i);
    void _CloseFdl();
    // Unloads the FDL library under the control lock (the settings calls use its functions).
    void _UnloadFdl();

    // IFMDpv1Bus
    int32_t Dpv1Exchange(uint8_t address_i, uint8_t ssap_i, uint8_t dsap_i, const std::vector<uint8_t>& data_i,
                         std::vector<uint8_t>& reply_o) override;
    uint8_t OwnAddress(uint8_t address_i) override;
    uint64_t NowMs() override;
    void Dpv1ResultQueued() override;

    std::function<uint64_t()> m_clock;
    FMFdlLibrary m_fdl;
    bool m_bFdlOpen = false;
    std::atomic<bool> m_bInitialised{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<bool> m_bThreadEnabled{false};
    std::atomic<bool> m_bThreadRunning{false};
    std::atomic<bool> m_bStop{false};
    std::mutex m_mtxThread;  // serialises starting and stopping the thread
    bool m_bExiting = false; // guarded by m_mtxThread: Exit runs, no thread may start
    std::thread m_thread;
    KMRMsgQueue* m_pThreadQueue = nullptr; // the thread's own window

    kmr::platform::TimedMutex m_mtxControl;
    std::deque<Request> m_requests;
    uint32_t m_dwNextId = 0;
    KMRMsgQueue* m_hUserWnd = nullptr;
    uint32_t m_dwUserThread = 0;
    uint32_t m_dwUserMessage = 0;
    uint32_t m_dwUserFlags = 0;
    FDLDispatchFunction m_pfnDispatch = nullptr;
    KMRMsgQueue* m_hWnd = nullptr;

    kmr::platform::TimedMutex m_mtxData;
    std::array<std::unique_ptr<Slave>, 127> m_slaves;
    uint8_t m_ucCursor = 0;
    // When the driver thread's last round started (driver thread only).
    std::chrono::steady_clock::time_point m_lastRound{};

    FMDpv1 m_dpv1;
};
