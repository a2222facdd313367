/* linkcard.h: the FDL driver over a PROFIBUS card (through a card-access library). */
#ifndef LINKCARD_LINKCARD_H
#define LINKCARD_LINKCARD_H

#include <fieldmaster/fdldriver.h>
#include <linkcard/linkcardExport.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * linkcard exports the fifteen FDL driver functions of fdldriver.h and hands every service
     * to a PROFIBUS card through the card-access library of kmrcardaccess.h: one request block,
     * one confirmation awaited for at most 5000 ms (blocks left over from earlier requests are
     * dropped first). Load it with DPInit("linkcard", access point).
     *
     * Frame results are the FDL results of fdldriver.h; a confirmation status among 0, 1, 2, 3,
     * 8, 9, 10, 12, 13, 16, 18, 19, 20, 21, 32, 33, 34 is returned as it is, any other as 17; a
     * card that does not confirm in time gives 17 (frame services) or 1 (SAP services).
     * Threads: linkcard holds no lock of its own; fieldmaster never calls it from two threads at
     * once for bus services. Send buffers must fit a frame: LE at most 249, that is 244 data
     * bytes with both SAPs (FDL_MAX_DATA), 246 without.
     */

    /**
     * Opens the card's access point (default "/CP_L2_1:/FLC") and reads the own station address.
     * @param pszAccessPoint_i At most 99 characters; NULL or empty for the default.
     * @return 0; 1 when open already; 2 when the card library, the access point or the station
     *         address could not be had (also for an access point name above 99 characters).
     */
    linkcard_API int32_t OpenFdl(const char* pszAccessPoint_i);
    /** Deactivates the active SAPs and closes. @return 0; 1 when not open or the close failed. */
    linkcard_API int32_t CloseFdl(void);
    /**
     * Activates a SAP; it counts as active only once the card confirmed it.
     * @return 0 (also when active already, without a request); 1 when not open, refused or not
     *         confirmed.
     */
    linkcard_API int32_t ActivateSap(int32_t iSap_i);
    /** @return 0 (also for a card that takes no deactivation); 1 not open or refused; 2 not active. */
    linkcard_API int32_t DeactivateSap(int32_t iSap_i);
    /**
     * Send and request data. The reply's data (at most 256 bytes; more is cut) go to pReceive_o
     * with the length at FDL_LENGTH_INDEX for the results 8, 10, 12 and 13, else the length is 0.
     * @param pSend_i, pReceive_o FDL_BUFFER_SIZE bytes each. Must not be NULL.
     * @return An FDL result; 16 when not open or the request does not fit a frame.
     */
    linkcard_API int32_t SendSrd(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i,
                                 uint8_t* pReceive_o);
    /** As SendSrd; the retry count is not used. */
    linkcard_API int32_t SendSrdRetrySelect(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i,
                                            const uint8_t* pSend_i, uint8_t* pReceive_o, int32_t iRetries_i);
    /** Send data without acknowledgement. @param pSend_i Must not be NULL. @return An FDL result. */
    linkcard_API int32_t SendSdn(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i);
    /** Does nothing. @return 0. */
    linkcard_API int32_t SendStatusRequest(int32_t iAddress_i);
    /** Stores the dispatch function (may be NULL). @return 1. */
    linkcard_API int32_t FDLSetDispatchMessage(FDLDispatchFunction pfnDispatch_i);
    /** Stores the window and, while open, hands it to the card. @return 1. */
    linkcard_API int32_t FDLSethWnd(KMRMsgQueue* hWnd_i);
    /** @return The own station address read at open. */
    linkcard_API int32_t GetFdlLsa(int32_t iAddress_i);
    /** Nothing to do for a card. @return 1. */
    linkcard_API int32_t ParamConverter(void);
    /** Nothing to do for a card. @return 1. */
    linkcard_API int32_t SendConvertCom(const uint8_t* pBytes_i, int32_t iLength_i);
    /** @return 1 (FDL_TYPE_CARD). */
    linkcard_API int32_t GetFDLType(void);
    /** Not used. @return 1. */
    linkcard_API int32_t SetReceiveTimeout(int32_t iTimeoutMs_i);

#ifdef __cplusplus
}
#endif

#endif
