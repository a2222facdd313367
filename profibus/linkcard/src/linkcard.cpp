// linkcard: the exported FDL driver functions over a PROFIBUS card; they never throw.
#include "linkcard/linkcard.h"

#include "LCDriver.h"

namespace
{
// Runs call_i and turns any exception into failure_i, so nothing thrown crosses the C interface.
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

// Unloading the library while open closes the card first.
__attribute__((destructor)) void _OnUnload()
{
    // Runs when the library is unloaded: an open card is closed and the instance freed, and the
    // guard keeps an exception from escaping the unload.
    _Guard(
        []
        {
            LCDriver::DestroyInstance();
            return 0;
        },
        0);
}
} // namespace

extern "C"
{
    int32_t OpenFdl(const char* pszAccessPoint_i)
    {
        // On an exception each call returns the code its driver method uses for failure: 2 for
        // open, 1 for close and SAP calls, FDL_LOCAL_ERROR for frames.
        return _Guard([&] { return LCDriver::Instance().Open(pszAccessPoint_i); }, 2);
    }
    int32_t CloseFdl(void)
    {
        return _Guard([] { return LCDriver::Instance().Close(); }, 1);
    }
    int32_t ActivateSap(int32_t iSap_i)
    {
        return _Guard([&] { return LCDriver::Instance().ActivateSap(iSap_i); }, 1);
    }
    int32_t DeactivateSap(int32_t iSap_i)
    {
        return _Guard([&] { return LCDriver::Instance().DeactivateSap(iSap_i); }, 1);
    }
    int32_t SendSrd(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i, uint8_t* pReceive_o)
    {
        return _Guard([&] { return LCDriver::Instance().SendSrd(iSsap_i, iAddress_i, iDsap_i, pSend_i, pReceive_o); },
                      FDL_LOCAL_ERROR);
    }
    int32_t SendSrdRetrySelect(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i,
                               uint8_t* pReceive_o, int32_t)
    {
        // The retry count is ignored; this is one plain SendSrd.
        return SendSrd(iSsap_i, iAddress_i, iDsap_i, pSend_i, pReceive_o);
    }
    int32_t SendSdn(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i)
    {
        return _Guard([&] { return LCDriver::Instance().SendSdn(iSsap_i, iAddress_i, iDsap_i, pSend_i); },
                      FDL_LOCAL_ERROR);
    }
    int32_t SendStatusRequest(int32_t)
    {
        // Nothing reaches the card, and the result is 0 for every address.
        return 0;
    }
    int32_t FDLSetDispatchMessage(FDLDispatchFunction pfnDispatch_i)
    {
        // Stored in an atomic and returning 1 whether or not the driver is open.
        LCDriver::Instance().SetDispatch(pfnDispatch_i);
        return 1;
    }
    int32_t FDLSethWnd(KMRMsgQueue* hWnd_i)
    {
        return _Guard(
            [&]
            {
                LCDriver::Instance().SethWnd(hWnd_i);
                return 1;
            },
            1);
    }
    int32_t GetFdlLsa(int32_t)
    {
        // The address is ignored; the result is the own address read at Open, 0 before any
        // successful open.
        return LCDriver::Instance().GetLsa();
    }
    int32_t ParamConverter(void)
    {
        // Returns a fixed 1; the card has no converter to set up.
        return 1;
    }
    int32_t SendConvertCom(const uint8_t*, int32_t)
    {
        // Returns a fixed 1 without sending anything.
        return 1;
    }
    int32_t GetFDLType(void)
    {
        return FDL_TYPE_CARD;
    }
    int32_t SetReceiveTimeout(int32_t)
    {
        // Returns a fixed 1 and does not change the card's 5000 ms confirmation wait.
        return 1;
    }
}
