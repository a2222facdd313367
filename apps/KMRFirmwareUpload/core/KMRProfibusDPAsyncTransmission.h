// KMRProfibusDPAsyncTransmission: KelmarCom2 telegrams as DP-V1 class-2 write and read through a PROFIBUS interface.
#pragma once

#include "IKMRExchangeBound.h"

#include <KMRComm/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <cstdint>
#include <memory>
#include <string>

class AbstractProfibusInterface;
class IKMRProfibusClock;
class IKMRUserInterface;

// Carries each request as a class-2 write to slot 0, index 0 of the slave and polls the
// answer with class-2 reads, through the process-wide PROFIBUS interface of its converter
// type: 1 the interface over the DP master driver (DV4410/DV4411 converters), 2 the tool's
// own DP master (a pass-through converter). Any other type leaves the transmission without
// an interface: it never starts a thread or touches the bus, and connecting fails with
// "Unknown Profibus converter". The interface is process-wide: while one transmission
// holds it, a second one gets none and connecting fails with IN_USE_ERROR.
//
// The answer reaches the receiver's OnReceive directly on the sending thread. Failures
// throw KMRException (software type) with the fixed texts below; a write that fails twice
// reconnects (15 s wait) before it tries again, at most 10 attempts.
// Release destroys the object: the destructor closes the slave, stops communication and
// destroys the interface singleton, so the next connection starts afresh.
// Thread safety: one caller thread; the interface's own thread runs beside it.
class KMRProfibusDPAsyncTransmission : public KMRTransmission, public IKMRExchangeBound
{
public:
    static constexpr uint32_t CONVERTER_DRIVER = 1;  // DV4410, DV4411
    static constexpr uint32_t CONVERTER_TREVANE = 2; // pass-through, the tool's own master
    static constexpr uint32_t MAX_ANSWER = 240;
    static constexpr uint32_t WRITE_ATTEMPTS = 10;
    static constexpr uint32_t READ_ATTEMPTS = 11;
    // Answers to earlier requests dropped in one Send at most (they cost no read attempt).
    static constexpr uint32_t MAX_STALE_ANSWERS = 16;
    static constexpr uint32_t KC_TAG_INDEX = 5;
    // Fixed pauses (scaled with the procedures' pauses).
    static constexpr uint32_t PAUSE_DATA_EXCHANGE_MS = 15000;
    static constexpr uint32_t PAUSE_CONNECTION_MS = 1000;
    static constexpr uint32_t PAUSE_WRITE_RETRY_MS = 200;
    static constexpr uint32_t PAUSE_CLOSE_MS = 1000;
    // Waits for the answer (part of the response time, never scaled).
    static constexpr uint32_t WAIT_BEFORE_READ_MS = 10;
    static constexpr uint32_t WAIT_AFTER_EMPTY_READ_MS = 50;

    static const char* const CONNECTION_ERROR;
    static const char* const SEND_ERROR;
    static const char* const RECEIVE_ERROR;
    static const char* const ADDRESS_ERROR;
    // Connecting while another connection of this process uses the PROFIBUS interface.
    static const char* const IN_USE_ERROR;

    // port_i: the COM port number ("COM<n>"). Gets the interface for the converter type
    // and starts its thread.
    KMRProfibusDPAsyncTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i, uint32_t port_i,
                                   uint32_t baudrate_i, uint8_t slave_i, uint32_t converterType_i);
    // The same on a named port: a device path, "COMn" or "sim:<path>".
    KMRProfibusDPAsyncTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                                   const std::string& portName_i, uint32_t baudrate_i, uint8_t slave_i,
                                   uint32_t converterType_i);
    ~KMRProfibusDPAsyncTransmission() override;

    void Send(KMRAbstractTelegram* telegram_i) override;
    void SetCommunicationLineInUse() override {}
    void ResetCommunicationLineInUse() override {}
    bool WaitWhileCommunicationLineInUse(uint32_t) override { return true; }
    // True when connected; otherwise throws the connection error.
    bool EstablishConnection() override;
    bool CloseConnection() override;
    void Release() override;

    // Changes the slave's PROFIBUS address; throws the address-change error when the
    // interface cannot (the tool's own master never can).
    void ChangeProfibusSlaveAddress(uint8_t newAddress_i);

    // Where the phases of the connection set-up are announced (master start, parameterisation
    // and configuration check, data exchange, DP-V1 initiate); may be null.
    void SetUserInterface(IKMRUserInterface* ui_i) { m_pUI = ui_i; }
    // One Send to a slave that never answers: the reads of the answer, each with its waits.
    uint32_t GetSendBoundMs() const override;

    AbstractProfibusInterface* GetInterface() const { return m_pInterface; }
    uint8_t GetSlaveAddress() const { return m_ucSlave; }
    uint32_t GetConverterType() const { return m_ulConverterType; }

private:
    void _CreateInterface();
    void _ShowPhase(const std::string& text_i, uint32_t waitMs_i);
    [[noreturn]] void _Throw(const char* where_i, const char* details_i, const char* logLine_i);
    void _DestroyInterface();

    AbstractProfibusInterface* m_pInterface = nullptr;
    std::shared_ptr<IKMRProfibusClock> m_pClock;
    uint8_t m_ucSlave;
    uint32_t m_ulPort;
    std::string m_strPort; // empty: COM<m_ulPort>
    uint32_t m_ulBaudrate;
    uint32_t m_ulConverterType;
    bool m_bInUseElsewhere = false;
    const uint8_t m_ucSlot = 0;
    const uint8_t m_ucIndex = 0;
    KMRLogger m_AppLogger;
    IKMRUserInterface* m_pUI = nullptr;
};
