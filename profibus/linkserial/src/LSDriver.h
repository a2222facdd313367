// LSDriver: the serial converter driver: port, SAP table, bus lock, converter commands, keep-alive thread.
#pragma once

#include "LSFrame.h"
#include "LSPort.h"

#include <linkserial/linkserial.h>

#include <KMRPlatform/KMRTimedMutex.h>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>

#include <mutex>
#include <thread>
#include <vector>

// One instance per process. Thread safety: every operation may be called from any thread;
// the bus lock serialises the port; the state lock guards open and close. Lock order: bus,
// then state.
class LSDriver
{
public:
    static LSDriver& Instance();
    // Ends what runs (as the exported close does) and frees the instance; for the library's
    // unload hook, so nothing stays behind when the library is unloaded.
    static void DestroyInstance();

    int32_t Open(const char* parameters_i);
    int32_t Close();
    int32_t ActivateSap(int32_t sap_i);
    int32_t DeactivateSap(int32_t sap_i);
    int32_t SendSrd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i, uint8_t* receive_o,
                    int tries_i);
    int32_t SendSdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i);
    int32_t SendStatusRequest(int32_t address_i);
    int32_t GetLsa(int32_t address_i) const;
    int32_t ParamConverter();
    int32_t SendConvertCom(const uint8_t* bytes_i, int32_t length_i);
    void SetDispatch(FDLDispatchFunction dispatch_i) { m_pfnDispatch = dispatch_i; }
    void SethWnd(KMRMsgQueue* hWnd_i) { m_hWnd = hWnd_i; }
    void SetReceiveTimeout(int32_t ms_i) { m_iReceiveTimeout = ms_i < 1 ? 1 : ms_i; }

    // The parameter block for an open parameter text; false when the text cannot be read.
    static bool ParseParameters(const char* parameters_i, std::string& port_o, std::vector<uint8_t>& block_o);

private:
    LSDriver() = default;
    // One exchange (bus lock held): write the request, read and check the reply.
    int32_t _Exchange(const LSFrame::Request& request_i, std::vector<uint8_t>& data_o);
    // Reads exactly size_i bytes into buffer_io unless no byte comes for the receive time-out.
    bool _ReadExact(std::vector<uint8_t>& buffer_io, std::size_t size_i);
    void _Dispatch();
    void _Pause(uint32_t ms_i);
    bool _SendCommand(const uint8_t* bytes_i, std::size_t size_i);
    void _KeepAlive();
    // Whether a source SAP value (any of the 256, "no SAP" values included) was activated.
    bool _SapActive(int32_t sap_i) const;
    uint64_t _Now() const;

    std::mutex m_mtxState;
    std::atomic<bool> m_bOpen{false};
    LSPort m_port;
    kmr::platform::TimedMutex m_mtxBus;
    std::array<std::atomic<bool>, 256> m_saps{};
    std::atomic<uint64_t> m_ullLastActivity{0};
    std::atomic<int32_t> m_iReceiveTimeout{1000};
    std::vector<uint8_t> m_block;
    // Byte 10 of the parameter block once the converter took it; -1: the default address.
    std::atomic<int32_t> m_iOwnAddress{-1};
    std::atomic<FDLDispatchFunction> m_pfnDispatch{nullptr};
    std::atomic<KMRMsgQueue*> m_hWnd{nullptr};

    std::thread m_keepAlive;
    std::mutex m_mtxStop;
    std::condition_variable m_cvStop;
    bool m_bStop = false;
};
