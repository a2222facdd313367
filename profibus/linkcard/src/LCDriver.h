// LCDriver: the FDL driver state over a card-access library: open, SAP table, request and confirmation.
#pragma once

#include <linkcard/kmrcardaccess.h>
#include <linkcard/linkcard.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// One instance per process. Thread safety: none of its own (fieldmaster serialises bus
// services); the window and dispatch settings are atomics because fieldmaster hands them over
// from other threads.
class LCDriver
{
public:
    static LCDriver& Instance();
    // Ends what runs (as the exported close does) and frees the instance; for the library's
    // unload hook, so nothing stays behind when the library is unloaded.
    static void DestroyInstance();

    int32_t Open(const char* accessPoint_i);
    int32_t Close();
    int32_t ActivateSap(int32_t sap_i);
    int32_t DeactivateSap(int32_t sap_i);
    int32_t SendSrd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i, uint8_t* receive_o);
    int32_t SendSdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i);
    void SetDispatch(FDLDispatchFunction dispatch_i) { m_pfnDispatch = dispatch_i; }
    void SethWnd(KMRMsgQueue* hWnd_i);
    int32_t GetLsa() const { return m_ucOwnAddress; }

    // The confirmation status as a result: the known values as they are, others 17.
    static int32_t StatusToResult(int32_t status_i);
    // Decodes a confirmation block for service_i; false when it is none (wrong service,
    // kind or length fields that run past the block).
    static bool ParseConfirmation(const uint8_t* block_i, std::size_t size_i, uint8_t service_i, uint8_t& status_o,
                                  std::vector<uint8_t>& data_o);

private:
    struct Functions
    {
        KMRCardOpenFunction open = nullptr;
        KMRCardSendFunction send = nullptr;
        KMRCardReceiveFunction receive = nullptr;
        KMRCardCloseFunction close = nullptr;
        KMRCardSetWindowFunction setWindow = nullptr;
    };
    enum class EState
    {
        NotOpened,
        Open,
        Closed
    };

    bool _Load();
    void _Unload();
    // Sends a request and waits up to 5000 ms for its confirmation; false on time-out or failure.
    bool _Service(uint8_t service_i, uint8_t ssap_i, uint8_t address_i, uint8_t dsap_i, const uint8_t* data_i,
                  std::size_t size_i, uint8_t& status_o, std::vector<uint8_t>& data_o);

    EState m_eState = EState::NotOpened;
    void* m_pLibrary = nullptr;
    Functions m_fn;
    int32_t m_iHandle = -1;
    std::string m_strAccessPoint;
    uint8_t m_ucOwnAddress = 0;
    bool m_bDeactivates = true;
    std::array<bool, 256> m_saps{};
    std::atomic<FDLDispatchFunction> m_pfnDispatch{nullptr};
    std::atomic<KMRMsgQueue*> m_hWnd{nullptr};
    uint32_t m_uiNotifyMessage = 0;
};
