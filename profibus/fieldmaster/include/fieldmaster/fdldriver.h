/* fdldriver.h: the fifteen functions every FDL (PROFIBUS layer 2) driver library exports. */
#ifndef FIELDMASTER_FDLDRIVER_H
#define FIELDMASTER_FDLDRIVER_H

#include <KMRMessageQueue/KMRMessageQueue.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * An FDL driver is a shared library lib<name>.so that exports the functions below by these
     * names. fieldmaster loads it with DPInit() and looks every function up; a library that
     * lacks one of them is refused as a whole. linkserial (serial converter) and linkcard
     * (PROFIBUS card) are the two drivers of the suite; their headers document each function.
     *
     * Buffers: a send or receive buffer is FDL_BUFFER_SIZE bytes, 256 data bytes followed by
     * the length byte at index FDL_LENGTH_INDEX. A frame carries at most FDL_MAX_DATA data bytes
     * when both SAPs travel with it.
     *
     * SAPs: a source SAP above 62 and a destination SAP above 63 mean "no SAP"
     * (FDL_NO_SAP is the value fieldmaster passes for data exchange).
     */

#define FDL_BUFFER_SIZE 257
#define FDL_LENGTH_INDEX 256
#define FDL_MAX_DATA 244
#define FDL_NO_SAP 255

    /** Results of the frame functions (SendSrd, SendSrdRetrySelect, SendSdn, SendStatusRequest). */
    enum FDLResult
    {
        FDL_OK = 0,           /**< positive acknowledgement */
        FDL_UE = 1,           /**< user error */
        FDL_RR = 2,           /**< no resources */
        FDL_RS = 3,           /**< SAP not activated at the remote station */
        FDL_DL = 8,           /**< reply with low-priority data */
        FDL_NR = 9,           /**< reply without data (or the short acknowledgement) */
        FDL_DH = 10,          /**< reply with high-priority data */
        FDL_RDL = 12,         /**< low-priority data not received */
        FDL_RDH = 13,         /**< high-priority data not received */
        FDL_LOCAL_ERROR = 16, /**< driver not open, source SAP not active, bus lock not obtained, write failed */
        FDL_NO_REPLY = 17,    /**< no reply, or a reply that failed a check */
        FDL_OTHER = 19        /**< any other reply function code */
    };

    /** GetFDLType() values. */
    enum FDLType
    {
        FDL_TYPE_SERIAL_CONVERTER = 0,
        FDL_TYPE_CARD = 1
    };

    /** The function a driver calls, while it waits for the bus, for each message of its window. */
    typedef void (*FDLDispatchFunction)(const KMRMsg* pMsg_i);

    typedef int32_t (*FDLOpenFdl)(const char* pszParameters_i);
    typedef int32_t (*FDLCloseFdl)(void);
    typedef int32_t (*FDLActivateSap)(int32_t iSap_i);
    typedef int32_t (*FDLDeactivateSap)(int32_t iSap_i);
    typedef int32_t (*FDLSendSrd)(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i,
                                  uint8_t* pReceive_o);
    typedef int32_t (*FDLSendSrdRetrySelect)(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i,
                                             const uint8_t* pSend_i, uint8_t* pReceive_o, int32_t iRetries_i);
    typedef int32_t (*FDLSendSdn)(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i);
    typedef int32_t (*FDLSendStatusRequest)(int32_t iAddress_i);
    typedef int32_t (*FDLFDLSetDispatchMessage)(FDLDispatchFunction pfnDispatch_i);
    typedef int32_t (*FDLFDLSethWnd)(KMRMsgQueue* hWnd_i);
    typedef int32_t (*FDLGetFdlLsa)(int32_t iAddress_i);
    typedef int32_t (*FDLParamConverter)(void);
    typedef int32_t (*FDLSendConvertCom)(const uint8_t* pBytes_i, int32_t iLength_i);
    typedef int32_t (*FDLGetFDLType)(void);
    typedef int32_t (*FDLSetReceiveTimeout)(int32_t iTimeoutMs_i);

#ifdef __cplusplus
}
#endif

#endif
