// fieldmaster: the exported C functions; each forwards to the one FMMaster and never throws.
#include "fieldmaster/fieldmaster.h"

#include "FMMaster.h"

#include <cstddef>

// The record layouts callers allocate.
static_assert(sizeof(DPSlaveData) == 1312);
// These checks pin every field offset and record size, so the build fails if a header change moves
// a byte that callers allocating these records rely on; abDiag, for example, spans the 6 bytes
// between offsets 1035 and 1041.
static_assert(offsetof(DPSlaveData, dwClass1Timeout) == 4);
static_assert(offsetof(DPSlaveData, bStationStatus) == 8);
static_assert(offsetof(DPSlaveData, abIdent) == 12);
static_assert(offsetof(DPSlaveData, bUserPrmLength) == 15);
static_assert(offsetof(DPSlaveData, abUserPrm) == 16);
static_assert(offsetof(DPSlaveData, bCfgLength) == 264);
static_assert(offsetof(DPSlaveData, abCfg) == 265);
static_assert(offsetof(DPSlaveData, bOutputLength) == 521);
static_assert(offsetof(DPSlaveData, abOutput) == 522);
static_assert(offsetof(DPSlaveData, bInputLength) == 778);
static_assert(offsetof(DPSlaveData, abInput) == 779);
static_assert(offsetof(DPSlaveData, abDiag) == 1035);
static_assert(offsetof(DPSlaveData, bExtDiagLength) == 1041);
static_assert(offsetof(DPSlaveData, abExtDiag) == 1042);
static_assert(offsetof(DPSlaveData, dwReached) == 1300);
static_assert(offsetof(DPSlaveData, dwDataExchange) == 1304);
static_assert(offsetof(DPSlaveData, dwNewDiag) == 1308);
// The payload starts at 12 and the record is 1324 bytes, leaving exactly 1312 bytes, the size of
// one DPSlaveData, which an open-slave result carries back.
static_assert(sizeof(DPAsyncResult) == 1324);
static_assert(offsetof(DPAsyncResult, dwRequestId) == 4);
static_assert(offsetof(DPAsyncResult, iResult) == 8);
static_assert(offsetof(DPAsyncResult, payload) == 12);
// The parameters run from offset 8 to the end of the 288-byte record, so a request has at most 280
// parameter bytes.
static_assert(sizeof(DPERequest) == 288);
static_assert(offsetof(DPERequest, iType) == 4);
static_assert(offsetof(DPERequest, abParams) == 8);
// The content runs from offset 8 to 276, 268 bytes, so index 267 is its last byte.
static_assert(sizeof(DPEResult) == 276);
static_assert(offsetof(DPEResult, dwConnection) == 4);
static_assert(offsetof(DPEResult, abContent) == 8);

namespace
{
// Runs the call and returns its result unchanged; any exception, of whatever type, becomes
// FM_ERR_FAILED so that none crosses into a C caller.
template <typename F> int32_t _Guard(F&& call_i)
{
    try
    {
        return call_i();
    }
    catch (...)
    {
        return FM_ERR_FAILED;
    }
}

// Unloading the library (or ending the process) runs the DPExit sequence first, so the
// driver thread never outlives the code it runs and the FDL driver is closed.
__attribute__((destructor)) void _OnUnload()
{
    // Every exception is swallowed here: nothing can receive an error at unload, and one escaping
    // a destructor function would end the process.
    try
    {
        FMMaster::DestroyInstance();
    }
    catch (...)
    {
    }
}
} // namespace

// Instance() is called inside the guarded lambda, so a failure while getting the master also ends
// as FM_ERR_FAILED; the lambda captures the wrapper's arguments by reference and runs before the
// wrapper returns.
#define FM_FORWARD(call) return _Guard([&] { return FMMaster::Instance().call; })

// C linkage keeps the names unmangled, so C callers and dynamic symbol lookup find these
// functions.
extern "C"
{
    int32_t DPInit(const char* pszFdlLibrary_i, const char* pszFdlParameters_i)
    {
        FM_FORWARD(Init(pszFdlLibrary_i, pszFdlParameters_i));
    }
    int32_t DPExit(void)
    {
        FM_FORWARD(Exit());
    }
    int32_t DPSetDispatchMessage(FDLDispatchFunction pfnDispatch_i)
    {
        FM_FORWARD(SetDispatchMessage(pfnDispatch_i));
    }
    int32_t DPSethWnd(KMRMsgQueue* hWnd_i)
    {
        FM_FORWARD(SethWnd(hWnd_i));
    }
    int32_t DPIdentifySlave(int32_t iAddress_i, uint32_t* pdwIdent_o, int32_t iSingleAttempt_i)
    {
        FM_FORWARD(IdentifySlave(iAddress_i, pdwIdent_o, iSingleAttempt_i));
    }
    int32_t DPChangeAddress(int32_t iOldAddress_i, int32_t iNewAddress_i)
    {
        FM_FORWARD(ChangeAddress(iOldAddress_i, iNewAddress_i));
    }
    int32_t DPGetCfg(int32_t iAddress_i, uint8_t* pabCfg_o, uint8_t* pbLength_o)
    {
        FM_FORWARD(GetCfg(iAddress_i, pabCfg_o, pbLength_o));
    }
    int32_t DPSendPrm(int32_t iAddress_i, const DPSlaveData* pData_i)
    {
        FM_FORWARD(SendPrm(iAddress_i, pData_i));
    }
    // With the driver thread enabled this returns a queued code; its request identifier comes back
    // later through DPGetAsyncResult.
    int32_t DPOpenSlave(int32_t iAddress_i, DPSlaveData* pData_i, int32_t iSeconds_i)
    {
        FM_FORWARD(OpenSlave(iAddress_i, pData_i, iSeconds_i));
    }
    int32_t DPCloseSlave(int32_t iAddress_i)
    {
        FM_FORWARD(CloseSlave(iAddress_i));
    }
    int32_t DPReadSlaveData(int32_t iAddress_i, DPSlaveData* pData_o, int32_t iClearNewDiag_i)
    {
        FM_FORWARD(ReadSlaveData(iAddress_i, pData_o, iClearNewDiag_i));
    }
    int32_t DPWriteSlaveData(int32_t iAddress_i, const DPSlaveData* pData_i)
    {
        FM_FORWARD(WriteSlaveData(iAddress_i, pData_i));
    }
    int32_t DPDoSingleComm(void)
    {
        FM_FORWARD(DoSingleComm());
    }
    int32_t DPDoCycleComm(void)
    {
        FM_FORWARD(DoCycleComm());
    }
    int32_t DPEnableCommThread(int32_t iEnable_i)
    {
        FM_FORWARD(EnableCommThread(iEnable_i));
    }
    int32_t DPSetUserMsg(KMRMsgQueue* hWnd_i, uint32_t uiThreadId_i, uint32_t uiMessage_i, uint32_t uiFlags_i)
    {
        FM_FORWARD(SetUserMsg(hWnd_i, uiThreadId_i, uiMessage_i, uiFlags_i));
    }
    int32_t DPGetAsyncResult(DPAsyncResult* pResult_o)
    {
        FM_FORWARD(GetAsyncResult(pResult_o));
    }
    int32_t DPECreateConnection(uint32_t* pdwConnection_o)
    {
        FM_FORWARD(CreateConnection(pdwConnection_o));
    }
    int32_t DPEDestroyConnection(uint32_t dwConnection_i)
    {
        FM_FORWARD(DestroyConnection(dwConnection_i));
    }
    int32_t DPESendRequest(const DPERequest* pRequest_i)
    {
        FM_FORWARD(SendRequest(pRequest_i));
    }
    int32_t DPEReadResult(DPEResult* pResult_o)
    {
        FM_FORWARD(ReadResult(pResult_o));
    }
    int32_t DPSetFDLReceiveTimeout(int32_t iTimeoutMs_i)
    {
        FM_FORWARD(SetFDLReceiveTimeout(iTimeoutMs_i));
    }
}
