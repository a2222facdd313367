/* kmrcardaccess.h: the card-access interface that linkcard loads to reach a PROFIBUS card. */
#ifndef LINKCARD_KMRCARDACCESS_H
#define LINKCARD_KMRCARDACCESS_H

#include <KMRMessageQueue/KMRMessageQueue.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /*
     * A card-access library is a shared library lib<name>.so exporting the five functions
     * below. linkcard loads it by name (environment variable KMR_CARD_LIBRARY, default
     * "kmrcardaccess"; searched in $KMR_FDL_PATH, beside liblinkcard, then on the system path).
     * The suite ships the simulated card libkmrcardsim.so.
     *
     * One FDL service is one request block handed to KMRCardSend() and one confirmation block
     * collected with KMRCardReceive(). Blocks are at most KMRCARD_BLOCK_SIZE bytes:
     *
     *   offset 0  service code (KMRCARD_SERVICE_*)
     *          1  kind: KMRCARD_KIND_REQUEST or KMRCARD_KIND_CONFIRMATION
     *          2  request: local SAP (255: none); confirmation: status (the FDL result)
     *          3  request: remote station
     *          4  request: remote SAP (255: none)
     *          5  reserved, 0
     *          6  data length, 2 bytes little-endian (at most KMRCARD_MAX_DATA)
     *          8  data
     *
     * Read-value confirmation: data byte 0 is the card's own station address, then the card's
     * description text (NUL-terminated).
     *
     * Thread safety: a handle is used by one thread at a time.
     */

#define KMRCARD_BLOCK_SIZE 600
#define KMRCARD_HEADER_SIZE 8
#define KMRCARD_MAX_DATA 260

    enum KMRCardService
    {
        KMRCARD_SERVICE_SDN = 1,
        KMRCARD_SERVICE_SRD = 3,
        KMRCARD_SERVICE_READ_VALUE = 11,
        KMRCARD_SERVICE_SAP_ACTIVATE = 14,
        KMRCARD_SERVICE_SAP_DEACTIVATE = 18
    };

    enum KMRCardKind
    {
        KMRCARD_KIND_REQUEST = 0,
        KMRCARD_KIND_CONFIRMATION = 1
    };

/** The message a card posts to its notification window when a confirmation arrived. */
#define KMRCARD_NOTIFY_MESSAGE_NAME "KMRCardConfirmation"

    /**
     * Opens the access point.
     * @param pszAccessPoint_i Must not be NULL.
     * @return A handle (0 or above), or a negative value on failure.
     */
    typedef int32_t (*KMRCardOpenFunction)(const char* pszAccessPoint_i);
    /**
     * Hands one request block to the card.
     * @param pBlock_i uiLength_i bytes. Must not be NULL.
     * @return 0 on success, else non-zero.
     */
    typedef int32_t (*KMRCardSendFunction)(int32_t iHandle_i, uint32_t uiLength_i, const uint8_t* pBlock_i);
    /**
     * Takes one block without waiting.
     * @param puiLength_o Receives the block length (0: nothing arrived). Must not be NULL.
     * @param pArea_o uiCapacity_i bytes. Must not be NULL.
     * @return 0 on success (with or without a block), else non-zero.
     */
    typedef int32_t (*KMRCardReceiveFunction)(int32_t iHandle_i, uint32_t* puiLength_o, uint32_t uiCapacity_i,
                                              uint8_t* pArea_o);
    /** Closes the handle. @return 0 on success, else non-zero. */
    typedef int32_t (*KMRCardCloseFunction)(int32_t iHandle_i);
    /**
     * Sets the window the card posts KMRCARD_NOTIFY_MESSAGE_NAME to on each confirmation.
     * @param hWnd_i May be NULL (no notifications).
     * @return 0 on success.
     */
    typedef int32_t (*KMRCardSetWindowFunction)(int32_t iHandle_i, KMRMsgQueue* hWnd_i);

#ifdef __cplusplus
}
#endif

#endif
