// linkserial: the exported FDL driver functions over a serial converter; they never throw.
#include "linkserial/linkserial.h"

#include "LSDriver.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Runs call_i and turns any exception into failure_i, so nothing thrown ever crosses the C
// boundary. Each exported function picks its own failure_i as one of the codes its driver call can
// return.
template <typename F> int32_t _Guard(F&& call_i, int32_t failure_i)
{
    try
    {
        return call_i();
    }
    catch (...)
    {
        return failure_i;
    }
}

// Unloading the library while open closes the port and ends the keep-alive thread first.
__attribute__((destructor)) void _OnUnload()
{
    // The lambda's 0 and the failure value 0 are both ignored here, so an error in DestroyInstance
    // during unload is simply dropped.
    _Guard(
        []
        {
            LSDriver::DestroyInstance();
            return 0;
        },
        0);
}
} // namespace

extern "C"
{
    int32_t OpenFdl(const char* pszParameters_i)
    {
        // An exception while opening reports 2, which is the code the tests expect from Open for a
        // missing device or a port held by another opener.
        return _Guard([&] { return LSDriver::Instance().Open(pszParameters_i); }, 2);
    }
    int32_t CloseFdl(void)
    {
        return _Guard([] { return LSDriver::Instance().Close(); }, 0);
    }
    int32_t ActivateSap(int32_t iSap_i)
    {
        // Success is 0 and an already active SAP gives 2, so an exception reports 1.
        return _Guard([&] { return LSDriver::Instance().ActivateSap(iSap_i); }, 1);
    }
    int32_t DeactivateSap(int32_t iSap_i)
    {
        return _Guard([&] { return LSDriver::Instance().DeactivateSap(iSap_i); }, 1);
    }
    int32_t SendSrd(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i, uint8_t* pReceive_o)
    {
        // The plain call allows 3 tries, matching the three SRD frames counted in the broken-reply
        // test.
        return _Guard([&]
                      { return LSDriver::Instance().SendSrd(iSsap_i, iAddress_i, iDsap_i, pSend_i, pReceive_o, 3); },
                      FDL_LOCAL_ERROR);
    }
    int32_t SendSrdRetrySelect(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i,
                               uint8_t* pReceive_o, int32_t iRetries_i)
    {
        return _Guard(
            [&]
            {
                // Retries become tries. A negative count gives 1 try; otherwise the count plus 1
                // is taken, summed in 64 bits and clamped, so 2 retries give 3 tries and INT32_MAX
                // retries give INT32_MAX tries instead of overflowing.
                return LSDriver::Instance().SendSrd(
                    iSsap_i, iAddress_i, iDsap_i, pSend_i, pReceive_o,
                    iRetries_i < 0 ? 1 : static_cast<int>(std::min<int64_t>(int64_t{iRetries_i} + 1, INT32_MAX)));
            },
            FDL_LOCAL_ERROR);
    }
    int32_t SendSdn(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i)
    {
        return _Guard([&] { return LSDriver::Instance().SendSdn(iSsap_i, iAddress_i, iDsap_i, pSend_i); },
                      FDL_LOCAL_ERROR);
    }
    int32_t SendStatusRequest(int32_t iAddress_i)
    {
        return _Guard([&] { return LSDriver::Instance().SendStatusRequest(iAddress_i); }, FDL_LOCAL_ERROR);
    }
    int32_t FDLSetDispatchMessage(FDLDispatchFunction pfnDispatch_i)
    {
        return _Guard(
            [&]
            {
                LSDriver::Instance().SetDispatch(pfnDispatch_i);
                // Returns 1 whether the dispatch function was stored or an exception was caught.
                return 1;
            },
            1);
    }
    int32_t FDLSethWnd(KMRMsgQueue* hWnd_i)
    {
        return _Guard(
            [&]
            {
                LSDriver::Instance().SethWnd(hWnd_i);
                return 1;
            },
            1);
    }
    int32_t GetFdlLsa(int32_t iAddress_i)
    {
        // On failure the answer matches the default own address seen in the tests: 1 for station 0
        // and 0 for every other station.
        return _Guard([&] { return LSDriver::Instance().GetLsa(iAddress_i); }, iAddress_i == 0 ? 1 : 0);
    }
    int32_t ParamConverter(void)
    {
        return _Guard([] { return LSDriver::Instance().ParamConverter(); }, 0);
    }
    int32_t SendConvertCom(const uint8_t* pBytes_i, int32_t iLength_i)
    {
        return _Guard([&] { return LSDriver::Instance().SendConvertCom(pBytes_i, iLength_i); }, 0);
    }
    int32_t GetFDLType(void)
    {
        // This is a constant with no driver call, so no guard is needed.
        return FDL_TYPE_SERIAL_CONVERTER;
    }
    int32_t SetReceiveTimeout(int32_t iTimeoutMs_i)
    {
        return _Guard(
            [&]
            {
                // The driver keeps this time-out across CloseFdl, which is why the test fixture
                // resets it in SetUp.
                LSDriver::Instance().SetReceiveTimeout(iTimeoutMs_i);
                return 1;
            },
            1);
    }
}
