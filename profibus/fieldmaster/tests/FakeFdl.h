// FakeFdl: the script interface of the fake FDL driver library that the fieldmaster tests load by name.
#pragma once

#include <cstdint>
#include <vector>

// The fake library forwards every FDL function to the installed script; without one every
// frame function answers 16 and OpenFdl fails.
// Thread safety: the script is called from whichever thread fieldmaster uses.
class FakeFdlScript
{
public:
    virtual ~FakeFdlScript() = default;
    virtual int32_t Open(const char* parameters_i) { return 0; }
    virtual int32_t Close() { return 0; }
    virtual int32_t ActivateSap(int32_t sap_i) { return 0; }
    virtual int32_t DeactivateSap(int32_t sap_i) { return 0; }
    // retries_i: -1 for SendSrd, the retry count for SendSrdRetrySelect.
    virtual int32_t Srd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const std::vector<uint8_t>& data_i,
                        std::vector<uint8_t>& reply_o, int32_t retries_i) = 0;
    virtual int32_t Sdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const std::vector<uint8_t>& data_i)
    {
        return 0;
    }
    virtual int32_t StatusRequest(int32_t address_i) { return 0; }
    virtual int32_t Lsa(int32_t address_i) { return 2; }
    virtual int32_t ParamConverter() { return 1; }
    virtual int32_t Type() { return 1; }
    virtual void SethWnd(void* hWnd_i) {}
};

extern "C" typedef void (*FakeFdlInstallFunction)(FakeFdlScript* script_i);
