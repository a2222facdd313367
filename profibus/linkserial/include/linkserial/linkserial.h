/* linkserial.h: the FDL driver over a serial PROFIBUS converter with a command mode. */
#ifndef LINKSERIAL_LINKSERIAL_H
#define LINKSERIAL_LINKSERIAL_H

#include <fieldmaster/fdldriver.h>
#include <linkserial/linkserialExport.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * linkserial exports the fifteen FDL driver functions of fdldriver.h. It builds the FDL
     * frames itself and exchanges them with a converter on a serial port (19200 baud, 8E1) that
     * passes them to the bus. Converter commands travel while DTR is low and are acknowledged
     * by a change of CTS. The port may be a device path, "COMn" (environment variable KMR_COMn,
     * else /dev/ttyS(n-1)) or "sim:<socket path>", a simulated line (kmrsim --profibus-sim).
     *
     * Threads: every function may be called from any thread. A bus lock (waits bounded by
     * 1000 ms; CloseFdl waits for the exchange in progress to end its current try) makes
     * every frame exchange and converter command atomic; a keep-alive thread
     * sends a broadcast frame after 250 ms without bus traffic and never waits for the lock.
     * While waiting for the line, the driver hands the messages of the window set with
     * FDLSethWnd to the function set with FDLSetDispatchMessage, every 200 ms.
     */

    /**
     * Opens the port and starts the keep-alive thread.
     * @param pszParameters_i "PORT[,ADDR,HEX,HEX...]" split at commas and spaces; NULL or empty
     *        opens "COM2". With more than one item a converter parameter block is built: 0x81,
     *        the count of values, each further item as a hexadecimal byte (at most 96), the own
     *        station address (second item read as a decimal number from its third character,
     *        e.g. "SA5") at byte 10 when the block reaches it, and an XOR check byte.
     * The port is opened for this process alone (advisory lock and exclusive mode).
     * @return 0; 1 when open already; 2 the port could not be opened or is in use (or the
     *         parameters are unreadable); 5 it could not be purged; 7 its settings could not be
     *         read (no terminal); 8 they were refused; 9 the modem lines could not be set; 13 the
     *         keep-alive thread did not start.
     */
    linkserial_API int32_t OpenFdl(const char* pszParameters_i);
    /**
     * Lets an exchange in progress end after its current try, stops the keep-alive thread,
     * lowers DTR, closes. @return 0.
     */
    linkserial_API int32_t CloseFdl(void);
    /** @return 0; 1 when not open; 2 when already active. */
    linkserial_API int32_t ActivateSap(int32_t iSap_i);
    /** @return 0; 1 when not open; 2 when not active. */
    linkserial_API int32_t DeactivateSap(int32_t iSap_i);
    /**
     * Send and request data, tried up to 3 times while there is no sound reply.
     * @param iSsap_i Source SAP; above 62 the frame carries none. Must be active (ActivateSap),
     *        the "no SAP" values such as FDL_NO_SAP included.
     * @param iDsap_i Destination SAP; above 63: none.
     * @param pSend_i, pReceive_o FDL_BUFFER_SIZE bytes each. Must not be NULL. A request longer
     *        than a frame carries (LE above 249: more than 244 data bytes with both SAPs, 246
     *        without) is refused with 16.
     * @return An FDL result (fdldriver.h); the receive length is 0 unless data came back.
     */
    linkserial_API int32_t SendSrd(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i,
                                   uint8_t* pReceive_o);
    /** As SendSrd with iRetries_i + 1 tries (at least one, at most INT32_MAX). */
    linkserial_API int32_t SendSrdRetrySelect(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i,
                                              const uint8_t* pSend_i, uint8_t* pReceive_o, int32_t iRetries_i);
    /** Send data without acknowledgement (SAPs and length as SendSrd), then a 100 ms pause. @return 0 or 16. */
    linkserial_API int32_t SendSdn(int32_t iSsap_i, int32_t iAddress_i, int32_t iDsap_i, const uint8_t* pSend_i);
    /** FDL status request (10 DA SA 49 FCS 16). @return An FDL result. */
    linkserial_API int32_t SendStatusRequest(int32_t iAddress_i);
    /** Stores the dispatch function (may be NULL). @return 1. */
    linkserial_API int32_t FDLSetDispatchMessage(FDLDispatchFunction pfnDispatch_i);
    /** Stores the window whose messages are dispatched while waiting (may be NULL). @return 1. */
    linkserial_API int32_t FDLSethWnd(KMRMsgQueue* hWnd_i);
    /**
     * The own station address towards iAddress_i: byte 10 of a parameter block the converter
     * took when the block carries it (at least nine values), else 1 towards station 0 and 0
     * towards every other station.
     */
    linkserial_API int32_t GetFdlLsa(int32_t iAddress_i);
    /** Sets the converter up (0x07 0x18, the SDN template, the probe, the parameter block). @return 1 or 0. */
    linkserial_API int32_t ParamConverter(void);
    /**
     * Sends a converter command with DTR low; acknowledged when CTS changed.
     * @param pBytes_i iLength_i bytes. Must not be NULL.
     * @return 1 when acknowledged, else 0 (also when not open or the bus lock was not had).
     */
    linkserial_API int32_t SendConvertCom(const uint8_t* pBytes_i, int32_t iLength_i);
    /** @return 0 (FDL_TYPE_SERIAL_CONVERTER). */
    linkserial_API int32_t GetFDLType(void);
    /** Sets the receive time-out (1000 ms at load; values below 1 are taken as 1). @return 1. */
    linkserial_API int32_t SetReceiveTimeout(int32_t iTimeoutMs_i);

#ifdef __cplusplus
}
#endif

#endif
