// KMRLEATransmission: LEA requests carried out through the outside LEA libraries.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRLEACommConfig.h>
#include <KMRComm/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <atomic>

class KMRLEACommunication;

// Writes no frames: Send carries out each LEA request (LEASendTelegram) at once as a call
// of the outside transport or file library and queues the outcome as an LEAReceiveTelegram,
// which reaches the receiver on the delivery thread like any received telegram. Requests
// that fail before the device answers (device not selected, no connection, connection
// lost, broadcast address 0xFF, unknown command) get no answer: the requester's time-out
// covers them.
//
// Thread safety: Send runs on the caller's thread and blocks for the outside call; several
// threads may send at once (the libraries see concurrent calls). Answers are delivered on
// the delivery thread only.
class KMRComm_API KMRLEATransmission : public KMRTransmission
{
public:
    // Takes over the configuration (not its sniff flag); uses the process-wide
    // KMRLEACommunication::GetInstance(). receiver_i and factory_i are not owned.
    KMRLEATransmission(const KMRLEACommConfig& config_i, IKMRReceiver* pReceiver_i, IKMRTelegramFactory* pFactory_i);
    // The same with another pair of libraries, which must outlive the transmission.
    KMRLEATransmission(const KMRLEACommConfig& config_i, IKMRReceiver* pReceiver_i, IKMRTelegramFactory* pFactory_i,
                       KMRLEACommunication& communication_i);
    ~KMRLEATransmission() override;

    // Slot 0: carries out the request, read through the telegram's command, address, tag,
    // text and integer parameters; the telegram stays the caller's. Throws nothing of its
    // own; a null telegram is ignored.
    void Send(KMRAbstractTelegram* pTelegram_i) override;
    // Slot 7: true at once when connected; otherwise starts the transport driver with the
    // configuration file (> 0 is success) and selects the device (nonzero is success).
    bool EstablishConnection() override;
    // Slot 8: stops the transport driver; not connected afterwards. Answers true.
    bool CloseConnection() override;
    // Slot 15: destroys the object.
    void Release() override;

    void SetPictureActive(bool bPictureActive_i) { m_bPictureActive = bPictureActive_i; }
    bool GetPictureActive() const { return m_bPictureActive; }
    bool IsConnected() const { return m_bConnected.load(); }

protected:
    // Slot 16: no bytes arrive from a line; does nothing.
    virtual void OnReceiveData(const unsigned char* pData_i, int iSize_i);

private:
    bool _SelectDevice();
    // Establishes the connection when needed (serial mode only); false ends the request.
    bool _CheckConnection();
    // Step "device selection failed" of the text commands and the trigger-file read.
    void _DeviceSelectionFailed();
    void _TextCommand(KMRAbstractTelegram& request_i);
    void _TriggerFileRead(KMRAbstractTelegram& request_i);
    void _StartUpload(KMRAbstractTelegram& request_i);
    void _FileCommand(KMRAbstractTelegram& request_i, bool bDownload_i);

    KMRLEACommConfig m_Config;
    std::atomic<bool> m_bPictureActive{false};
    std::atomic<bool> m_bConnected{false};
    KMRLEACommunication& m_Communication;
    KMRLogger m_LEALogger;
};
