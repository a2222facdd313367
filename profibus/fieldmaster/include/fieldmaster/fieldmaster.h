/* fieldmaster.h: the PROFIBUS DP master driver: slaves in data exchange and DP-V1 connections. */
#ifndef FIELDMASTER_FIELDMASTER_H
#define FIELDMASTER_FIELDMASTER_H

#include <fieldmaster/fdldriver.h>
#include <fieldmaster/fieldmasterExport.h>

#include <KMRMessageQueue/KMRMessageQueue.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * fieldmaster makes the calling program a PROFIBUS DP master. It keeps up to 127 DP slaves
     * (addresses 0 to 126) in data exchange, offers per-slave services, runs the DP cycle on the
     * caller's thread (DPDoSingleComm, DPDoCycleComm) or on a driver thread of its own
     * (DPEnableCommThread), and carries DP-V1 class-1 and class-2 connections. Every frame goes
     * through an FDL driver library loaded by name (see fdldriver.h).
     *
     * Conventions:
     *  - Every function returns one of the FM_* result codes; none throws, none shows anything.
     *  - Pointer arguments must not be NULL unless a function says otherwise; a NULL pointer
     *    gives FM_ERR_ARGUMENT.
     *  - Integers in the records are little-endian, as the records are laid out in memory.
     *
     * Threads: one driver instance per process. Every function may be called from any thread;
     * bus exchanges never overlap (a competing direct call gets FM_ERR_BUSY) and every wait for
     * an internal lock is bounded by 500 ms (FM_ERR_FAILED when it runs out). Notifications are
     * posted messages (KMRMessageQueue) and reach the caller on its own message loop; the driver
     * never calls back into the caller except through the FDL driver's dispatch function.
     *
     * Export ordinals of the original interface, kept as documentation (binding is by name):
     *   2 DPInit, 3 DPExit, 4 DPSetDispatchMessage, 5 DPSethWnd, 6 DPIdentifySlave,
     *   7 DPChangeAddress, 8 DPGetCfg, 9 DPSendPrm, 10 DPOpenSlave, 11 DPCloseSlave,
     *   12 DPReadSlaveData, 13 DPWriteSlaveData, 14 DPDoSingleComm, 15 DPDoCycleComm,
     *   16 DPEnableCommThread, 17 DPSetUserMsg, 18 DPGetAsyncResult, 19 DPECreateConnection,
     *   20 DPEDestroyConnection, 21 DPESendRequest, 22 DPEReadResult, 23 DPSetFDLReceiveTimeout.
     */

    /** Result codes. */
    enum FMResult
    {
        FM_OK = 0, /**< success */
        FM_ERR_FAILED =
            1, /**< a lock was not obtained in 500 ms, the driver thread did not start, or a cycle step failed */
        FM_ERR_BUSY = 2,              /**< another bus exchange is in progress */
        FM_ERR_FDL_OPEN = 3,          /**< opening the FDL driver failed, or it is open already */
        FM_ERR_FDL_LOAD = 4,          /**< the FDL library could not be loaded or lacks one of its functions */
        FM_ERR_NOT_INITIALISED = 5,   /**< DPInit has not succeeded */
        FM_ERR_THREAD_RUNNING = 6,    /**< not allowed while the driver thread runs */
        FM_ERR_THREAD_DISABLED = 7,   /**< not allowed while the driver thread is disabled */
        FM_ERR_NO_MEMORY = 8,         /**< out of memory */
        FM_ERR_CONVERTER = 9,         /**< parameterising the serial converter failed */
        FM_ERR_ADDRESS = 10,          /**< slave address above 126 */
        FM_ERR_SAP = 11,              /**< activating a service access point failed */
        FM_ERR_ALREADY_OPEN = 12,     /**< the slave is open already */
        FM_ERR_NOT_OPEN = 13,         /**< the slave is not open, or still opening */
        FM_ERR_EXCHANGE = 14,         /**< the exchange with the slave failed */
        FM_ERR_CONFIGURATION = 15,    /**< the slave's configuration is invalid (also: above 244 bytes of data) */
        FM_ERR_NO_DATA_EXCHANGE = 16, /**< the slave did not enter data exchange in time */
        FM_ERR_WANTS_PARAMETERS = 17, /**< as 16, and the slave asks for parameters */
        FM_ERR_CONFIG_FAULT = 18,     /**< as 16, and the slave reports a configuration fault */
        FM_ERR_OUTPUT_LENGTH = 19,    /**< the output length does not match the slave's configuration */
        FM_QUEUED = 20,               /**< low 16 bits: the request was queued; high 16 bits: its identifier */
        FM_NO_RESULT = 21,            /**< no result available */
        FM_ERR_ARGUMENT = 22 /**< a NULL pointer, or a length field larger than the record or the frame holds */
    };

/** The request identifier of a queued result (FM_QUEUED in the low 16 bits). */
#define FM_REQUEST_ID(result) (((uint32_t)(result) >> 16) & 0xFFFFu)
/** The result code without the request identifier. */
#define FM_RESULT_CODE(result) ((int32_t)((uint32_t)(result)&0xFFFFu))

    /** Notification flags of DPSetUserMsg and the message parameter (wParam) each posts. */
    enum FMNotify
    {
        FM_NOTIFY_REQUEST_DONE = 1, /**< wParam 1, lParam the request identifier */
        FM_NOTIFY_CYCLE_DONE = 2,   /**< wParam 2: the cycle passed address 126 */
        FM_NOTIFY_DPV1_RESULT = 4   /**< wParam 4: a DP-V1 result is ready for DPEReadResult */
    };

    /** Request types of the queue (DPAsyncResult.iRequestType). */
    enum FMRequestType
    {
        FM_REQ_OPEN_SLAVE = 0,
        FM_REQ_CLOSE_SLAVE = 1,
        FM_REQ_GET_CFG = 2,
        FM_REQ_SEND_PRM = 3,
        FM_REQ_IDENTIFY = 4,
        FM_REQ_CHANGE_ADDRESS = 5
    };

    /**
     * A slave as the caller describes it and reads it back: 1312 bytes. The user parameter
     * data may be at most 237 bytes long (the Set_Prm frame holds 7 more), the configuration at
     * most 244 bytes.
     */
    typedef struct DPSlaveData
    {
        uint8_t bClass1Connection; /**<    0: 1 = open a DP-V1 class-1 connection */
        uint8_t bClass1MaxLength;  /**<    1: class-1 maximum data length */
        uint8_t bClass1Parameter;  /**<    2: class-1 parameter byte (0) */
        uint8_t bReserved3;        /**<    3: padding */
        uint32_t dwClass1Timeout;  /**<    4: class-1 time-out in 10 ms units */
        uint8_t bStationStatus;    /**<    8: Set_Prm station status */
        uint8_t bWatchdog1;        /**<    9: watchdog factor 1 */
        uint8_t bWatchdog2;        /**<   10: watchdog factor 2 */
        uint8_t bMinTsdr;          /**<   11: minimum station delay */
        uint8_t abIdent[2];        /**<   12: ident number, high byte first (replaced by the slave's on open) */
        uint8_t bGroup;            /**<   14: group identifier */
        uint8_t bUserPrmLength;    /**<   15: length of the user parameter data */
        uint8_t abUserPrm[248];    /**<   16: user parameter data */
        uint8_t bCfgLength;        /**<  264: configuration length; 0 = read the slave's configuration */
        uint8_t abCfg[256];        /**<  265: configuration identifiers */
        uint8_t bOutputLength;     /**<  521: output length */
        uint8_t abOutput[256];     /**<  522: output data */
        uint8_t bInputLength;      /**<  778: input length */
        uint8_t abInput[256];      /**<  779: input data */
        uint8_t abDiag[6];         /**< 1035: station status 1, 2, 3, master address, ident number (high first) */
        uint8_t bExtDiagLength;    /**< 1041: length of the extended diagnosis */
        uint8_t abExtDiag[256];    /**< 1042: diagnosis from byte 6 on */
        uint8_t abReserved1298[2]; /**< 1298: padding */
        uint32_t dwReached;        /**< 1300: 1 = the last cycle step reached the slave */
        uint32_t dwDataExchange;   /**< 1304: 1 = the slave is in data exchange */
        uint32_t dwNewDiag;        /**< 1308: 1 = new diagnosis since it was last cleared */
    } DPSlaveData;

    /** The result of a queued request: 1324 bytes. */
    typedef struct DPAsyncResult
    {
        int32_t iRequestType; /**< 0: FMRequestType */
        uint32_t dwRequestId; /**< 4: the identifier returned with FM_QUEUED */
        int32_t iResult;      /**< 8: the result code the direct call would have returned */
        union
        {
            DPSlaveData slave; /**< open: the record as it stood at the end of the open */
            struct
            {
                uint8_t bLength; /**< configuration length */
                uint8_t abCfg[256];
            } cfg;            /**< read configuration */
            uint32_t dwIdent; /**< identify: the ident number */
        } payload;            /**< 12 */
    } DPAsyncResult;

    /** DP-V1 request types (DPERequest.iType). */
    enum FMDpv1RequestType
    {
        FM_DPE_RESET = 1,
        FM_DPE_INITIATE = 2,
        FM_DPE_ABORT = 3,
        FM_DPE_READ = 4,
        FM_DPE_WRITE = 5,
        FM_DPE_TRANSPORT = 6,
        FM_DPE_ALARM_ACK = 7,
        FM_DPE_START = 8,
        FM_DPE_STOP = 9
    };

    /**
     * A DP-V1 request: 288 bytes (the parameters take 276; four bytes of padding at the end keep
     * the size callers allocate). Parameter offsets are from the start of the record:
     *  - initiate: 8 remote address; 12 send time-out T in 10 ms (4 bytes, at most 65535: the
     *    initiate frame carries two); 16 features 1;
     *    17 features 2; 18 profile features 1; 19 profile features 2; 20 profile ident number
     *    (2 bytes, low byte first); 24 source type; 25 source length; 26 destination type;
     *    27 destination length; from 28 source then destination address bytes (together at
     *    most 228);
     *  - abort: 8 subnet; 9 reason;
     *  - read, alarm acknowledge: 8 slot; 9 index (alarm: type); 10 length (alarm: sequence);
     *  - write, data transport: 8 slot; 9 index; 10 length (at most 240); from 11 the data.
     */
    typedef struct DPERequest
    {
        uint32_t dwConnection; /**< 0: connection identifier */
        int32_t iType;         /**< 4: FMDpv1RequestType */
        uint8_t abParams[276]; /**< 8: parameters by type */
        uint8_t abReserved[4]; /**< 284: padding to the record size */
    } DPERequest;

    /** DP-V1 result types (DPEResult.iType). */
    enum FMDpv1ResultType
    {
        FM_DPR_INITIATE_OK = 0,
        FM_DPR_INITIATE_REFUSED = 1,
        FM_DPR_READ_OK = 2,
        FM_DPR_READ_REFUSED = 3,
        FM_DPR_WRITE_OK = 4,
        FM_DPR_WRITE_REFUSED = 5,
        FM_DPR_TRANSPORT_OK = 6,
        FM_DPR_TRANSPORT_REFUSED = 7,
        FM_DPR_RESET = 8,
        FM_DPR_ABORT = 9,
        FM_DPR_CLOSED = 10,
        FM_DPR_NOT_ACCEPTED = 11,
        FM_DPR_FDL_FAILURE = 12,
        FM_DPR_ALARM_ACK_OK = 15,
        FM_DPR_ALARM_ACK_REFUSED = 16,
        FM_DPR_CLASS1_STARTED = 17,
        FM_DPR_CLASS1_STOPPED = 18,
        FM_DPR_CLASS1_REQUEST_ENDED = 20,
        FM_DPR_CLASS1_ENDED = 21
    };

    /** Abort reasons raised by the master besides the FDL result codes. */
    enum FMAbortReason
    {
        FM_ABORT_STATE = 17,        /**< request not allowed in the connection's state */
        FM_ABORT_INITIATE = 18,     /**< no valid answer to initiate */
        FM_ABORT_TIMEOUT = 19,      /**< time-out */
        FM_ABORT_UNEXPECTED = 20,   /**< unexpected answer */
        FM_ABORT_DATA_IN_INIT = 21, /**< data request while initiating */
        FM_ABORT_SEND_TIMEOUT = 22, /**< the slave demands a longer send time-out */
        FM_ABORT_CLOSE_TIMEOUT = 24 /**< time-out while closing */
    };

    /**
     * A DP-V1 result: 276 bytes. Content offsets from the start of the record:
     *  - 0 initiate confirmed: 8 features 1, 9 features 2, 10/11 profile features, 12 profile
     *    ident number (4 bytes), from 16 the slave's type/length/address bytes, 275 maximum
     *    data length;
     *  - 1, 3, 5, 7 refused: 8 error decode, 9 error code 1, 10 error code 2;
     *  - 2, 6 read / transport confirmed: 8 length, from 9 the data; 4 write confirmed: 8 length;
     *  - 9 abort: 8 1 = raised by the master, 0 = from the slave; 12 subnet; 13 reason;
     *    16 detail (4 bytes);
     *  - 11 not accepted: 8 0 = too long for the agreed maximum, 1 = another request runs;
     *  - 15, 16 alarm acknowledge confirmed, refused: 8 slot, 9 alarm type, 10 sequence;
     *  - 20 class-1 request ended: 8 reason (0 done, 1 busy, 2 not started, 3 aborted, 4 too long);
     *  - 21 class-1 connection ended: 8 0 or 1.
     */
    typedef struct DPEResult
    {
        int32_t iType;          /**< 0: FMDpv1ResultType */
        uint32_t dwConnection;  /**< 4: connection identifier */
        uint8_t abContent[268]; /**< 8: content by type */
    } DPEResult;

    /**
     * Loads and opens the FDL driver, activates the SAPs 50, 51, 62 and 255 and, when the driver
     * thread is enabled, starts it.
     * The library is searched as lib<name>.so in the directory named by the environment
     * variable KMR_FDL_PATH, then in the directory of libfieldmaster, then on the system path.
     * @param pszFdlLibrary_i Driver name without "lib" and ".so"; NULL or empty: "linkserial".
     * @param pszFdlParameters_i Handed to OpenFdl; may be NULL.
     * @return FM_OK (also when initialised already), FM_ERR_BUSY, FM_ERR_FDL_OPEN,
     *         FM_ERR_FDL_LOAD, FM_ERR_CONVERTER, FM_ERR_SAP, FM_ERR_FAILED.
     */
    fieldmaster_API int32_t DPInit(const char* pszFdlLibrary_i, const char* pszFdlParameters_i);

    /**
     * Stops the driver thread, drops DP-V1 connections, results and queued requests, closes
     * every slave, deactivates the SAPs, closes and unloads the FDL driver.
     * @return FM_OK (also when not initialised), FM_ERR_BUSY (nothing was changed but the
     *         driver thread, which is stopped).
     */
    fieldmaster_API int32_t DPExit(void);

    /**
     * Stores the dispatch function and hands it to the FDL driver at once (when loaded).
     * @param pfnDispatch_i May be NULL (no dispatching).
     * @return FM_OK, FM_ERR_FAILED (lock).
     */
    fieldmaster_API int32_t DPSetDispatchMessage(FDLDispatchFunction pfnDispatch_i);

    /**
     * Stores the caller's window (queue) for the FDL driver; it reaches the driver while the
     * driver thread is disabled (the thread gives the driver its own queue).
     * @param hWnd_i May be NULL.
     * @return FM_OK, FM_ERR_FAILED (lock).
     */
    fieldmaster_API int32_t DPSethWnd(KMRMsgQueue* hWnd_i);

    /**
     * Asks the slave for its diagnosis and gives its ident number. Queued while the thread runs.
     * @param pdwIdent_o Receives the ident number. Must not be NULL for a direct call.
     * @param iSingleAttempt_i Non-zero: one attempt; zero: with the FDL driver's retries.
     * @return FM_OK, FM_ERR_EXCHANGE, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS,
     *         FM_ERR_ARGUMENT, FM_ERR_NO_MEMORY, or FM_QUEUED.
     */
    fieldmaster_API int32_t DPIdentifySlave(int32_t iAddress_i, uint32_t* pdwIdent_o, int32_t iSingleAttempt_i);

    /**
     * Sets a new station address with Set_Slave_Add and waits up to 2000 ms until the slave
     * answers at it. Queued while the thread runs.
     * @return FM_OK, FM_ERR_FAILED (no answer at the new address, or the slave was not
     *         identified), FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS, FM_ERR_NO_MEMORY,
     *         or FM_QUEUED.
     */
    fieldmaster_API int32_t DPChangeAddress(int32_t iOldAddress_i, int32_t iNewAddress_i);

    /**
     * Reads the slave's configuration (Get_Cfg). Queued while the thread runs.
     * @param pabCfg_o Receives up to 256 bytes. Must not be NULL for a direct call.
     * @param pbLength_o Receives the length. Must not be NULL for a direct call.
     * @return FM_OK, FM_ERR_EXCHANGE, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS,
     *         FM_ERR_ARGUMENT, FM_ERR_NO_MEMORY, or FM_QUEUED.
     */
    fieldmaster_API int32_t DPGetCfg(int32_t iAddress_i, uint8_t* pabCfg_o, uint8_t* pbLength_o);

    /**
     * Sends Set_Prm with bytes 8 to 263 of the record; an open slave keeps the new parameters.
     * Queued while the thread runs.
     * @param pData_i Must not be NULL.
     * @return FM_OK, FM_ERR_EXCHANGE, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS,
     *         FM_ERR_ARGUMENT (user parameters above 237 bytes), FM_ERR_NO_MEMORY, or FM_QUEUED.
     */
    fieldmaster_API int32_t DPSendPrm(int32_t iAddress_i, const DPSlaveData* pData_i);

    /**
     * Opens a slave: reads its configuration when the record has none, identifies it, brings it
     * into data exchange and, with iSeconds_i above 0, waits up to that long for it. The record
     * is copied back at the end (the ident number and diagnosis are the slave's). Queued while
     * the thread runs (the record is copied at the call).
     * @param pData_i In and out. Must not be NULL.
     * @return FM_OK, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS, FM_ERR_ALREADY_OPEN,
     *         FM_ERR_NO_MEMORY, FM_ERR_EXCHANGE, FM_ERR_CONFIGURATION, FM_ERR_ARGUMENT,
     *         FM_ERR_FAILED, FM_ERR_NO_DATA_EXCHANGE, FM_ERR_WANTS_PARAMETERS,
     *         FM_ERR_CONFIG_FAULT, or FM_QUEUED.
     */
    fieldmaster_API int32_t DPOpenSlave(int32_t iAddress_i, DPSlaveData* pData_i, int32_t iSeconds_i);

    /**
     * Releases a slave and forgets it. An address without a slave gives FM_OK.
     * @return FM_OK, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS, FM_ERR_NO_MEMORY, or
     *         FM_QUEUED.
     */
    fieldmaster_API int32_t DPCloseSlave(int32_t iAddress_i);

    /**
     * Copies the slave's record (inputs, diagnosis, flags). Never queued.
     * @param pData_o Must not be NULL.
     * @param iClearNewDiag_i Non-zero: clear the new-diagnosis flag after copying.
     * @return FM_OK, FM_ERR_FAILED (lock), FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS,
     *         FM_ERR_NOT_OPEN, FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPReadSlaveData(int32_t iAddress_i, DPSlaveData* pData_o, int32_t iClearNewDiag_i);

    /**
     * Copies the output data (bytes 521 to 777) into the slave's record. Never queued.
     * @param pData_i Must not be NULL.
     * @return FM_OK, FM_ERR_FAILED (lock), FM_ERR_NOT_INITIALISED, FM_ERR_ADDRESS,
     *         FM_ERR_NOT_OPEN, FM_ERR_OUTPUT_LENGTH (nothing changed), FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPWriteSlaveData(int32_t iAddress_i, const DPSlaveData* pData_i);

    /**
     * Runs one cycle step for the next open slave in turn.
     * @return FM_OK, FM_ERR_FAILED, FM_ERR_BUSY, FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_RUNNING.
     */
    fieldmaster_API int32_t DPDoSingleComm(void);

    /**
     * Runs one cycle step for every open slave in address order.
     * @return FM_OK, FM_ERR_FAILED (at the first failing step), FM_ERR_BUSY,
     *         FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_RUNNING.
     */
    fieldmaster_API int32_t DPDoCycleComm(void);

    /**
     * Enables (1) or disables (0) the driver thread; the thread starts or stops at once. The
     * setting outlives DPExit: a later DPInit starts the thread again while it is enabled.
     * @return FM_OK, FM_ERR_FAILED (the thread did not start, or DPExit is under way on another
     *         thread), FM_ERR_NOT_INITIALISED (nothing changed).
     */
    fieldmaster_API int32_t DPEnableCommThread(int32_t iEnable_i);

    /**
     * Sets where notifications go: to the queue hWnd_i when not NULL, else to the thread
     * uiThreadId_i (KMRMsgGetCurrentThreadId), as message uiMessage_i with wParam 1 (and the
     * request identifier in lParam), 2 or 4 for the FMNotify flags set in uiFlags_i.
     * @return FM_OK, FM_ERR_FAILED (lock).
     */
    fieldmaster_API int32_t DPSetUserMsg(KMRMsgQueue* hWnd_i, uint32_t uiThreadId_i, uint32_t uiMessage_i,
                                         uint32_t uiFlags_i);

    /**
     * Takes the oldest queued request when it is done and fills the result.
     * @param pResult_o Must not be NULL.
     * @return FM_OK, FM_ERR_FAILED (lock), FM_NO_RESULT (none queued, or the oldest not done),
     *         FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPGetAsyncResult(DPAsyncResult* pResult_o);

    /**
     * Creates a DP-V1 class-2 connection in the closed state.
     * @param pdwConnection_o Receives its identifier (0x10000 plus a number). Must not be NULL.
     * @return FM_OK, FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_DISABLED, FM_ERR_FAILED (no
     *         identifier or memory left, or lock), FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPECreateConnection(uint32_t* pdwConnection_o);

    /**
     * Drops a class-2 connection with its pending requests.
     * @return FM_OK, FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_DISABLED, FM_ERR_FAILED (no such
     *         class-2 connection, a class-1 identifier, or lock).
     */
    fieldmaster_API int32_t DPEDestroyConnection(uint32_t dwConnection_i);

    /**
     * Queues a copy of a DP-V1 request; its outcome arrives as a result (DPEReadResult).
     * @param pRequest_i Must not be NULL.
     * @return FM_OK, FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_DISABLED, FM_ERR_FAILED (no such
     *         connection, memory or lock), FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPESendRequest(const DPERequest* pRequest_i);

    /**
     * Takes the oldest DP-V1 result.
     * @param pResult_o Must not be NULL.
     * @return FM_OK, FM_NO_RESULT, FM_ERR_NOT_INITIALISED, FM_ERR_THREAD_DISABLED,
     *         FM_ERR_FAILED (lock), FM_ERR_ARGUMENT.
     */
    fieldmaster_API int32_t DPEReadResult(DPEResult* pResult_o);

    /**
     * Hands a receive time-out to the FDL driver (SetReceiveTimeout).
     * @return The driver's answer, FM_ERR_NOT_INITIALISED when no driver is loaded, or
     *         FM_ERR_FAILED (lock; the drivers of the suite answer 1 as well, on success).
     */
    fieldmaster_API int32_t DPSetFDLReceiveTimeout(int32_t iTimeoutMs_i);

#ifdef __cplusplus
}
#endif

#endif
