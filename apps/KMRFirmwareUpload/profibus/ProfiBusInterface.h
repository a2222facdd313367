// ProfiBusInterface: the tool's own DP master, writing FDL frames through a pass-through converter.
#pragma once

#include "AbstractProfibusInterface.h"
#include "IKMRProfibusClock.h"
#include "KMRProfibusAnswer.h"

#include <KMRBase/KMRCriticalSection.h>
#include <KMRComm/KMRSerialPeer.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class FDLSendTelegram;

// A single DP master (station 0, no token passing) on a serial port whose converter passes
// every byte between the port and the bus. It brings slaves into data exchange, keeps them
// there from its own thread (a data exchange and a class-2 idle to every open slave every
// 150 ms) and carries telegrams in DP-V1 class-2 services on one connection.
//
// One frame exchange: the line is made quiet, the request is written, the first answer byte
// must come within 50 ms and the answer ends after 5 ms of silence; up to 10 attempts, 10 ms
// apart. Only well-formed answers from the addressed slave count. Exchanges are exclusive:
// a second sender waits (in 1 ms steps) until the running exchange has ended.
//
// The line is set to 8E1 at 9600, 19200, 45450, 93750 or 187500 baud (other rates: 9600; a
// refused speed falls back to 19200). A device that keeps 8N1 (a pseudo-terminal) is
// accepted: every byte on it is still a bus byte.
//
// Thread safety: the public operations may be called from one caller thread while the
// polling thread runs; the bus lock serialises class-2 services against polling. The serial
// listener thread only appends received bytes. Destroy (or the destructor) ends the polling
// thread first.
class ProfiBusInterface : public AbstractProfibusInterface, public KMRSerialPeer
{
public:
    static constexpr uint8_t MASTER_ADDRESS = 0;
    static constexpr uint8_t SAP_MSAC2_DATA = 48;     // 0x30: class-2 read, write and their polls
    static constexpr uint8_t SAP_MSAC2_INITIATE = 49; // 0x31
    static constexpr uint8_t SAP_MSAC2_MASTER = 50;   // 0x32: source SAP of all class-2 requests
    static constexpr uint8_t SAP_DIAGNOSIS = 60;      // 0x3C
    static constexpr uint8_t SAP_PARAMETER = 61;      // 0x3D
    static constexpr uint8_t SAP_CONFIGURATION = 62;  // 0x3E, also the master's source SAP
    static constexpr uint16_t IDENT_NUMBER = 0x1811;
    static constexpr uint32_t SEND_ATTEMPTS = 10;
    static constexpr uint32_t POLL_SENDS = 102;
    static constexpr uint32_t MAX_WRITE_LENGTH = 240;
    static constexpr uint32_t MAX_READ_LENGTH = 240;
    static constexpr uint32_t POLL_INTERVAL_MS = 150;

    // The live interface; creates a ProfiBusInterface on the system clock when there is none.
    static AbstractProfibusInterface* GetInstance(std::shared_ptr<IKMRProfibusClock> clock_i = nullptr);

    // A master on the given clock (null: the system clock). Tests build their own; the
    // tool takes the singleton.
    explicit ProfiBusInterface(std::shared_ptr<IKMRProfibusClock> clock_i = nullptr);
    ~ProfiBusInterface() override;

    int32_t Run() override;
    bool StartCommunication(uint32_t portNumber_i, uint32_t baudrate_i) override;
    bool StartCommunicationOnPort(const std::string& port_i, uint32_t baudrate_i) override;
    bool StopCommunication() override;
    // Slaves 1 to 125; other addresses answer false without any bus traffic.
    bool OpenSlave(uint8_t slave_i) override;
    bool CloseSlave(uint8_t slave_i) override;
    // Not supported by this master: 0 at once.
    uint32_t ReadData(uint8_t slave_i, uint8_t* buffer_o) override;
    uint32_t WriteData(uint8_t slave_i, uint32_t length_i, const uint8_t* data_i) override;
    bool CreateAsynchronousConnection(uint8_t slave_i) override;
    // Nothing more to do after CreateAsynchronousConnection: true.
    bool InitiateAsynchronousConnection(uint8_t slave_i) override;
    // At most MAX_READ_LENGTH bytes are asked for. 0 also for a negative answer or an
    // answer that does not hold the data it announces.
    uint32_t ReadAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                  uint8_t* buffer_o) override;
    // The size of the slave's write confirmation frame, or 0. More than MAX_WRITE_LENGTH
    // data bytes are refused without traffic.
    uint32_t WriteAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                   const uint8_t* data_i) override;
    // Not possible on this master: always false.
    bool ChangeSlaveAddress(uint8_t slave_i, uint8_t newAddress_i) override;
    // A diagnosis request with a single attempt, so a scan of the bus passes silent
    // stations after 50 ms each.
    bool IdentifyStation(uint8_t station_i, uint16_t* ident_o) override;
    uint32_t GetOpenSlaveBoundMs(double pauseScale_i) const override;
    uint32_t GetInitiateBoundMs(double pauseScale_i) const override;
    uint32_t GetRequestBoundMs() const override;

    // Why the last failed operation failed, for messages to the user; empty when none did.
    std::string GetLastErrorText() const;
    bool IsCommunicationStarted() const { return m_bCommunicationStarted.load(); }
    // Completed polling cycles (with or without traffic), and a bounded wait for a count.
    uint64_t GetPollCycles() const { return m_ullPollCycles.load(); }
    bool WaitForPollCycles(uint64_t cycles_i, std::chrono::milliseconds timeout_i);

protected:
    // The serial listener's callback: reads what arrived.
    void OnEvent(ESerialEvent eEvent_i, ESerialError eError_i) override;
    // Appends received bytes behind those held; beyond 255 bytes they are dropped.
    void _StoreReceived(const uint8_t* bytes_i, std::size_t size_i);
    IKMRProfibusClock& _Clock() { return *m_pClock; }
    // One polling cycle when 150 ms have passed since the last one.
    void _handleCyclicPolling();
    // One request and its answer (up to SEND_ATTEMPTS attempts); the sound answer into
    // answer_o (may be null).
    bool _SendTelegram(const FDLSendTelegram& telegram_i, KMRProfibusAnswer* answer_o = nullptr,
                       uint32_t attempts_i = SEND_ATTEMPTS);

private:
    // The request functions; each builds one frame and exchanges it.
    void _SendFMAStatusRequest(uint8_t slave_i);
    bool _SendGetDiagnosticRequest(uint8_t slave_i);
    bool _SendSetParametersRequest(uint8_t slave_i);
    bool _CheckConfigRequest(uint8_t slave_i);
    bool _CyclicDataExchangeRequest(uint8_t slave_i, KMRProfibusAnswer* answer_o = nullptr);
    bool _SendMSAC2InitRequest(uint8_t slave_i);
    bool _SendMSAC2IdleRequest(uint8_t slave_i);
    bool _SendMSAC2ReadRequest(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                               KMRProfibusAnswer& answer_o);
    uint32_t _SendMSAC2WriteRequest(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                    const uint8_t* data_i);
    bool _PollForLongTelegram(uint8_t slave_i, uint8_t dsap_i, uint8_t ssap_i, KMRProfibusAnswer& answer_o);
    // A class-2 request with its status request before it and the poll for its answer; true
    // when the answer carries the expected DP-V1 function.
    bool _Class2Exchange(uint8_t slave_i, uint8_t dsap_i, const uint8_t* data_i, uint32_t size_i, uint8_t function_i,
                         KMRProfibusAnswer& answer_o);
    // Discards late or stray bytes; false when the line does not fall quiet.
    bool _QuietLine();
    void _SetError(const std::string& text_i);
    void _StopThread();

    std::shared_ptr<IKMRProfibusClock> m_pClock;
    // Serialises cyclic polling against the class-2 services.
    KMRCriticalSection m_csBus;
    // Held for one whole frame exchange (and while the port is closed).
    std::mutex m_mtxExchange;
    std::atomic<bool> m_bCommunicationStarted{false};

    // Received bytes: appended by the listener, read and reset by the sender.
    std::mutex m_mtxReceive;
    std::condition_variable m_cvReceive;
    std::array<uint8_t, 256> m_bReceiveBuffer{};
    std::atomic<uint32_t> m_bReceivedBytes{0};

    std::array<std::atomic<bool>, 127> m_bOpenSlaves{};
    std::array<std::atomic<uint8_t>, 127> m_bDPV1SAP{};
    std::atomic<bool> m_bCyclicPollEnabled{true};
    std::atomic<bool> m_bAsyncOpen{false};
    uint32_t m_uiWriteCalls = 0; // under the bus lock

    // Polling thread.
    bool m_bPollTimeSet = false;
    IKMRProfibusClock::Micros m_lastPoll{0};
    std::atomic<uint64_t> m_ullPollCycles{0};
    std::mutex m_mtxThread;
    std::condition_variable m_cvThread;
    bool m_bStopThread = false;

    mutable std::mutex m_mtxError;
    std::string m_strLastError;
};
