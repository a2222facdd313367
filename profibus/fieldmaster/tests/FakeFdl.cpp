// FakeFdl: an FDL driver library whose functions forward to a script installed by the test.
#include "FakeFdl.h"

#include <fieldmaster/fdldriver.h>

#include <atomic>

// C linkage and default visibility let fieldmaster and the fixture find these functions by name.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace
{
// Atomic so the test thread can install or remove the script while the driver thread reads it.
std::atomic<FakeFdlScript*> g_script{nullptr};

std::vector<uint8_t> _Data(const uint8_t* buffer_i)
{
    // Copies the first buffer_i[FDL_LENGTH_INDEX] bytes, counted from index 0; a length byte of 0
    // gives an empty vector.
    return std::vector<uint8_t>(buffer_i, buffer_i + buffer_i[FDL_LENGTH_INDEX]);
}

int32_t _Srd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i, uint8_t* receive_o,
             int32_t retries_i)
{
    FakeFdlScript* script = g_script.load();
    // Cleared first, so a missing script leaves a zero length in the reply.
    receive_o[FDL_LENGTH_INDEX] = 0;
    if (script == nullptr)
    {
        return FDL_LOCAL_ERROR;
    }
    std::vector<uint8_t> reply;
    const int32_t result = script->Srd(ssap_i, address_i, dsap_i, _Data(send_i), reply, retries_i);
    // Copies at most 256 reply bytes from index 0, so receive_o must hold that many.
    for (std::size_t i = 0; i < reply.size() && i < 256; ++i)
    {
        receive_o[i] = reply[i];
    }
    receive_o[FDL_LENGTH_INDEX] = static_cast<uint8_t>(reply.size() > 256 ? 256 : reply.size());
    return result;
}
} // namespace

FAKE_API void FakeFdlInstall(FakeFdlScript* script_i)
{
    g_script = script_i;
}
// Without a script, OpenFdl and the SAP calls return 1, frame calls return FDL_LOCAL_ERROR, and
// GetFdlLsa and ParamConverter return 0.
FAKE_API int32_t OpenFdl(const char* p)
{
    return g_script ? g_script.load()->Open(p) : 1;
}
FAKE_API int32_t CloseFdl(void)
{
    return g_script ? g_script.load()->Close() : 0;
}
FAKE_API int32_t ActivateSap(int32_t sap)
{
    return g_script ? g_script.load()->ActivateSap(sap) : 1;
}
FAKE_API int32_t DeactivateSap(int32_t sap)
{
    return g_script ? g_script.load()->DeactivateSap(sap) : 1;
}
FAKE_API int32_t SendSrd(int32_t ssap, int32_t da, int32_t dsap, const uint8_t* send, uint8_t* receive)
{
    // Passes -1 so the script can tell SendSrd apart from SendSrdRetrySelect.
    return _Srd(ssap, da, dsap, send, receive, -1);
}
FAKE_API int32_t SendSrdRetrySelect(int32_t ssap, int32_t da, int32_t dsap, const uint8_t* send, uint8_t* receive,
                                    int32_t retries)
{
    return _Srd(ssap, da, dsap, send, receive, retries);
}
FAKE_API int32_t SendSdn(int32_t ssap, int32_t da, int32_t dsap, const uint8_t* send)
{
    return g_script ? g_script.load()->Sdn(ssap, da, dsap, _Data(send)) : FDL_LOCAL_ERROR;
}
FAKE_API int32_t SendStatusRequest(int32_t da)
{
    return g_script ? g_script.load()->StatusRequest(da) : FDL_LOCAL_ERROR;
}
// The dispatch function is ignored.
FAKE_API int32_t FDLSetDispatchMessage(FDLDispatchFunction)
{
    return 1;
}
FAKE_API int32_t FDLSethWnd(KMRMsgQueue* hWnd)
{
    if (g_script)
    {
        g_script.load()->SethWnd(hWnd);
    }
    return 1;
}
FAKE_API int32_t GetFdlLsa(int32_t da)
{
    return g_script ? g_script.load()->Lsa(da) : 0;
}
FAKE_API int32_t ParamConverter(void)
{
    return g_script ? g_script.load()->ParamConverter() : 0;
}
FAKE_API int32_t SendConvertCom(const uint8_t*, int32_t)
{
    return 1;
}
FAKE_API int32_t GetFDLType(void)
{
    return g_script ? g_script.load()->Type() : 1;
}
#ifndef FAKEFDL_INCOMPLETE
// Compiled only when FAKEFDL_INCOMPLETE is not defined, so a build can leave this export out.
FAKE_API int32_t SetReceiveTimeout(int32_t)
{
    return 1;
}
#endif
