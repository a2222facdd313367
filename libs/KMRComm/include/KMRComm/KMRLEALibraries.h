/* KMRLEALibraries.h: the C interfaces of the outside LEA transport and file libraries. */
#pragma once

/*
 * The LEA transmission reaches LEA sign controllers through two outside libraries that it
 * loads at run time by name (dlopen) and whose functions it looks up by name (dlsym) at
 * every call:
 *
 *   lib<KMR_LEA_TRANSPORT_LIBRARY>.so  the transport library: driver, device selection,
 *                                      text transfers and file uploads;
 *   lib<KMR_LEA_FILE_LIBRARY>.so       the file library: file downloads and deletions.
 *
 * The directory named by the environment variable KMR_LEA_PATH is searched first, then the
 * directory of libKMRComm.so, then the system's library path. An implementation exports
 * the functions below with C linkage and exactly these signatures. No function may throw
 * or keep a pointer it was given beyond the call. Texts are zero-terminated; file names
 * are paths of the local file system (local side) or of the device's file system (device
 * side). The functions may be called from several threads at once.
 */

#include <stdint.h>

#define KMR_LEA_TRANSPORT_LIBRARY "kmrleatransport"
#define KMR_LEA_FILE_LIBRARY "kmrleafiles"
/* The environment variable naming the first directory searched for both libraries. */
#define KMR_LEA_PATH_VARIABLE "KMR_LEA_PATH"

/* The mode value the transmission passes to TrAnsferData and TrWriteFile: the character '1',
 * "wait for the device's answer before returning". */
#define KMR_LEA_MODE_SYNCHRONOUS 49

#ifdef __cplusplus
extern "C"
{
#endif

    /* ---- transport library ---- */

    /* Starts the transport driver with its configuration file (must not be NULL).
     * @return greater than 0 on success; 0 or less on failure. */
    int32_t TrInitTransportDriver(const char* configurationFile);

    /* Selects the device that later transfers address.
     * @return 1 when the device is selected; 0 when it is not (unknown device, driver down);
     * other values are failures too. */
    int32_t TrSetDevice(uint32_t deviceNr);

    /* Stops the transport driver; harmless when it is not running. @return 0. */
    int32_t TrKillTransportDriver(void);

    /* Sends a command text to the selected device and waits for its answer.
     * text (must not be NULL) holds textLength bytes; timeoutConnect and timeoutAnswer are
     * milliseconds (to reach the device, and for its answer); mode is KMR_LEA_MODE_SYNCHRONOUS.
     * error (must not be NULL) receives 0 or the driver's error code; answerLength (must not be
     * NULL) receives the number of valid bytes at the returned pointer.
     * @return the answer: answerLength bytes, followed by a NUL byte that is not counted; the
     * answer may hold NUL bytes itself (binary file contents). NULL with answerLength 0 when
     * there is none. The buffer belongs to the library and stays valid until the next call of
     * TrAnsferData on the same thread. */
    const char* TrAnsferData(const char* text, int32_t textLength, int32_t timeoutConnect, int32_t timeoutAnswer,
                             int32_t mode, int32_t* error, int32_t* answerLength);

    /* Copies the local file source (must not be NULL) to the device as target (must not be
     * NULL), starting at byte offset of the source; mode is KMR_LEA_MODE_SYNCHRONOUS.
     * @return 0 on success, otherwise an error code. */
    int32_t TrWriteFile(const char* target, const char* source, int32_t offset, int32_t mode);

    /* ---- file library ---- */

    /* Copies the device's file source (must not be NULL) to the local file target (must not
     * be NULL); overwrite 1 replaces an existing target.
     * @return 1 on success, any other value is a failure. */
    int32_t FsReadFile(const char* source, const char* target, int32_t overwrite);

    /* Deletes the device's files in directory (must not be NULL) whose names match pattern
     * (must not be NULL; '*' and '?' as in a shell); quiet 1 asks no confirmation.
     * @return 1 on success (also when nothing matched), any other value is a failure. */
    int32_t FsDeleteFiles(const char* directory, const char* pattern, int32_t quiet);

#ifdef __cplusplus
}
#endif
