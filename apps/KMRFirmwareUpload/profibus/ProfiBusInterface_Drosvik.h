// ProfiBusInterface_Drosvik: the PROFIBUS interface over the DP master driver fieldmaster.
#pragma once

#include "AbstractProfibusInterface.h"
#include "IKMRProfibusClock.h"

#include <fieldmaster/fieldmaster.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The driver functions this interface calls. The defaults are fieldmaster's own; tests hand
// in a table of their own to play the driver (fast notifications, refusals, silence).
struct KMRFieldmasterApi
{
    int32_t (*DPInit)(const char*, const char*) = ::DPInit;
    int32_t (*DPExit)() = ::DPExit;
    int32_t (*DPChangeAddress)(int32_t, int32_t) = ::DPChangeAddress;
    int32_t (*DPIdentifySlave)(int32_t, uint32_t*, int32_t) = ::DPIdentifySlave;
    int32_t (*DPOpenSlave)(int32_t, DPSlaveData*, int32_t) = ::DPOpenSlave;
    int32_t (*DPCloseSlave)(int32_t) = ::DPCloseSlave;
    int32_t (*DPReadSlaveData)(int32_t, DPSlaveData*, int32_t) = ::DPReadSlaveData;
    int32_t (*DPWriteSlaveData)(int32_t, const DPSlaveData*) = ::DPWriteSlaveData;
    int32_t (*DPEnableCommThread)(int32_t) = ::DPEnableCommThread;
    int32_t (*DPSetUserMsg)(KMRMsgQueue*, uint32_t, uint32_t, uint32_t) = ::DPSetUserMsg;
    int32_t (*DPGetAsyncResult)(DPAsyncResult*) = ::DPGetAsyncResult;
    int32_t (*DPECreateConnection)(uint32_t*) = ::DPECreateConnection;
    int32_t (*DPESendRequest)(const DPERequest*) = ::DPESendRequest;
    int32_t (*DPEReadResult)(DPEResult*) = ::DPEReadResult;
    int32_t (*DPSetFDLReceiveTimeout)(int32_t) = ::DPSetFDLReceiveTimeout;
};

// Converter type 1: a vendor converter on a serial port, driven through fieldmaster with the
// FDL driver linkserial. The driver runs the bus on its own thread; this object's thread is
// the message loop on which the driver's notifications ("SerialMessage") arrive and which
// turns them into four answer states (initiate, read, write, general: 0 waiting, 1 positive,
// 2 negative). The caller's thread queues a request and waits for its state, at most about
// 1 s (initiate, read, write) or 20 s (change of address); it never reads driver results
// itself.
//
// Each operation resets its state before it queues its request, so a result that arrives
// before the queuing call returns is kept. A DP-V1 result carries no request identifier, but
// the driver delivers a connection's results in the order of its requests: a request the
// caller stopped waiting for is counted, and that many results of the connection are dropped
// as they come, so a late answer is never taken for the answer to a later request. Results
// of a connection other than the current one are not taken for its requests either.
// Class-2 writes carry at most 240 bytes (the most a DP-V1 frame holds); longer telegrams are
// cut to 240.
//
// Thread safety: the operations are called from one caller thread while the interface
// thread runs; the answer states are atomic and guarded for the waits. Destroy (or the
// destructor) ends the interface thread first.
class ProfiBusInterface_Drosvik : public AbstractProfibusInterface
{
public:
    static constexpr uint32_t MAX_WRITE_LENGTH = 240;
    static constexpr uint32_t ANSWER_WAIT_STEPS = 101;   // of 10 ms
    static constexpr uint32_t ADDRESS_WAIT_STEPS = 2001; // of 10 ms
    static constexpr uint32_t PAUSE_BEFORE_ADDRESS_CHANGE_MS = 2000;
    static constexpr uint16_t SEND_TIMEOUT = 55; // DP-V1 initiate, in 10 ms
    static constexpr uint32_t NOTIFY_FLAGS = FM_NOTIFY_REQUEST_DONE | FM_NOTIFY_DPV1_RESULT;
    // The FDL reply time-out while stations are identified one by one, and the driver's own.
    static constexpr int32_t SCAN_RECEIVE_TIMEOUT_MS = 100;
    static constexpr int32_t RECEIVE_TIMEOUT_MS = 1000;

    enum EAnswer : int
    {
        ANSWER_WAITING = 0,
        ANSWER_POSITIVE = 1,
        ANSWER_NEGATIVE = 2
    };

    // The live interface; creates a ProfiBusInterface_Drosvik when there is none (clock_i:
    // its pauses; null: the system clock).
    static AbstractProfibusInterface* GetInstance(std::shared_ptr<IKMRProfibusClock> clock_i = nullptr);

    explicit ProfiBusInterface_Drosvik(std::shared_ptr<IKMRProfibusClock> clock_i = nullptr,
                                       const KMRFieldmasterApi& api_i = KMRFieldmasterApi());
    ~ProfiBusInterface_Drosvik() override;

    int32_t Run() override;
    // Opens the driver on "COM<portNumber_i>"; the baud rate is the converter's own.
    bool StartCommunication(uint32_t portNumber_i, uint32_t baudrate_i) override;
    // The same on a named port: a device path, "COMn" or "sim:<path>".
    bool StartCommunicationOnPort(const std::string& port_i, uint32_t baudrate_i) override;
    bool StopCommunication() override;
    // True as soon as the open is queued on the driver thread.
    bool OpenSlave(uint8_t slave_i) override;
    bool CloseSlave(uint8_t slave_i) override;
    uint32_t ReadData(uint8_t slave_i, uint8_t* buffer_o) override;
    uint32_t WriteData(uint8_t slave_i, uint32_t length_i, const uint8_t* data_i) override;
    bool CreateAsynchronousConnection(uint8_t slave_i) override;
    bool InitiateAsynchronousConnection(uint8_t slave_i) override;
    uint32_t ReadAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                  uint8_t* buffer_o) override;
    uint32_t WriteAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                   const uint8_t* data_i) override;
    bool ChangeSlaveAddress(uint8_t slave_i, uint8_t newAddress_i) override;
    bool IdentifyStation(uint8_t station_i, uint16_t* ident_o) override;
    // The driver opens slaves on its own thread (OpenSlave only queues); the initiate waits
    // for the driver's answer.
    uint32_t GetInitiateBoundMs(double pauseScale_i) const override;
    uint32_t GetRequestBoundMs() const override { return GetInitiateBoundMs(1.0); }

    // The last result code the driver returned.
    int32_t GetLastResult() const { return m_iLastResult.load(); }
    int GetState(int which_i) const;

    // Answer state indexes for GetState.
    static constexpr int STATE_INITIATE = 0;
    static constexpr int STATE_READ = 1;
    static constexpr int STATE_WRITE = 2;
    static constexpr int STATE_GENERAL = 3;

private:
    // Handles one driver notification on the interface thread.
    void _OnNotification(uintptr_t wParam_i);
    void _SetState(int which_i, int value_i);
    void _ResetState(int which_i);
    // Waits until the state leaves ANSWER_WAITING, at most steps_i x 10 ms; the state. A
    // DP-V1 request (abandon_i) still waiting then is counted as abandoned.
    int _WaitForState(int which_i, uint32_t steps_i, bool abandon_i = false);
    // Applies one DP-V1 result to the answer states (m_mtxState held).
    void _TakeDpv1Result(const DPEResult& result_i);
    // What a class-2 result means: the answer states it sets (bits 1 << STATE_...) and to
    // what, whether it is the outcome of one request, whether the connection ends with it.
    struct Class2Effect
    {
        uint8_t states;
        int value;
        bool outcome;
        bool closes;
    };
    // Empty for results that are none of a class-2 request's.
    static std::optional<Class2Effect> _Class2Effect(int32_t type_i);
    // Waits (bounded) until the interface thread has its message queue.
    bool _WaitForThreadQueue();
    int32_t _Remember(int32_t result_i);

    std::shared_ptr<IKMRProfibusClock> m_pClock;
    KMRFieldmasterApi m_Api;
    uint32_t m_uiMessage = 0;
    DPSlaveData m_SlaveData{};
    std::atomic<int32_t> m_iLastResult{0};
    static constexpr uint32_t CLASS1_TIMEOUT = 200;
    static constexpr int32_t OPEN_TIMEOUT_S = 5;
    // The class-2 connection the requests go to; read by the interface thread.
    std::atomic<uint32_t> m_dwConnection{0};
    // Requests on m_dwConnection whose results nobody waits for any more; guarded by
    // m_mtxState.
    uint32_t m_uiAbandoned = 0;
    DPERequest m_Request{};
    DPEResult m_ReadResult{};
    DPEResult m_WriteResult{};

    std::mutex m_mtxState;
    std::condition_variable m_cvState;
    std::atomic<int> m_States[4]{};
    // Results of queued identify and address-change requests by request identifier (result
    // code, ident number), kept until the asking call takes its own; guarded by m_mtxState.
    std::map<uint32_t, std::pair<int32_t, uint32_t>> m_RequestResults;
    // Waits up to steps_i x 10 ms for the result of the queued request id_i and takes it;
    // false when none came in time.
    bool _WaitForRequest(uint32_t id_i, uint32_t steps_i, std::pair<int32_t, uint32_t>& result_o);

    // Interface thread: its queue identifier and the stop request.
    std::atomic<uint32_t> m_uiThreadQueue{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDriverOpen{false};
};
