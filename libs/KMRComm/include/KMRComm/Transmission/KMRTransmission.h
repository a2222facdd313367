// Transmission::KMRTransmission: the base of the second-generation transmissions (plain byte telegrams).
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/IKMRSender.h>
#include <KMRComm/Transmission/KMRTelegram.h>

#include <KMRLogging/KMRLogger.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class KMRXMLNode;

namespace Transmission
{
class KMRLinkReceiver;

// Moves byte telegrams: what the medium reads is queued as KMRTelegram values and handed
// to the receiver on the transmission's own delivery thread, one after the other, in
// arrival order, together with this transmission. The concrete classes are configured
// from an XML element (Initialize(node)) and can be created by the element's type name
// (CreateTransmission). Traffic can be logged byte by byte on "org.kelmar.comm.sniffer".
//
// Lifecycle: constructed with a running delivery thread; configured; EstablishConnection
// (or Initialize()); UnInitialize stops the delivery thread (queued telegrams are dropped)
// and closes the connection; Release destroys.
//
// Thread safety: Send, Initialize, UnInitialize and the line-in-use operations are called
// by the owner's threads; AddReceiveTelegram by the reading thread, also while UnInitialize
// runs; only the delivery thread calls the receiver. SetReceiver may be called at any time.
class KMRComm_API KMRTransmission : public IKMRSender
{
public:
    class KMRDeliveryThread;

    explicit KMRTransmission(IKMRReceiver* receiver_i = nullptr);
    KMRTransmission(const KMRTransmission&) = delete;
    KMRTransmission& operator=(const KMRTransmission&) = delete;

    // Slot 1: stops a delivery thread that still runs; does not call CloseConnection.
    ~KMRTransmission() override;
    // Slots 2 to 4: the line is free while the (manual-reset) line event is set; it
    // starts out in use.
    bool WaitWhileCommunicationLineInUse(uint32_t ulTimeout_i) override;
    void SetCommunicationLineInUse() override;
    void ResetCommunicationLineInUse() override;
    // Slots 5, 6.
    virtual void SetSniffCommunication(bool bSniff_i);
    virtual bool GetSniffCommunication();
    // Slot 7: EstablishConnection(). A KMRWin32Exception from it becomes a KMRCommException
    // "Unable to establish connection due to the following reason: ..."; other exceptions
    // pass unchanged.
    virtual void Initialize();
    // Slot 8: configures from the element (its child "Properties"); false, with an error
    // line in the log, when an element is missing or wrong. Nothing is opened yet.
    virtual bool Initialize(const KMRXMLNode& node_i) = 0;
    // Slots 9, 10.
    virtual bool EstablishConnection() = 0;
    virtual bool CloseConnection() = 0;

protected:
    // Slots 11, 12: one info line "[TX] " / "[RX] " with the bytes as "XX ", cut at 2 047
    // characters; nothing when sniffing is off.
    virtual void LogTX(const uint8_t* data_i, size_t size_i);
    virtual void LogRX(const uint8_t* data_i, size_t size_i);

public:
    // Slot 13: stops the delivery thread (queued telegrams are dropped), then
    // CloseConnection(). Safe to call twice.
    virtual void UnInitialize();
    // Slot 14: discards what the medium buffers; nothing by default.
    virtual void Purge() {}
    // Slot 15: stops the reading and the delivery thread, then destroys the object. Owners
    // that delete a transmission directly call UnInitialize first, so that no thread calls
    // into it while its destructors run.
    virtual void Release() = 0;

    // Creates the transmission named by the element's attribute "Type" ("Serial", "UDP",
    // "TCP", "HDLC", "PMPP", without regard to case), configures it from the element and
    // establishes its connection. Answers null (and logs why) for an unknown type, a
    // configuration that Initialize refuses and a connection that cannot be established.
    // The caller owns the result (Release it).
    static KMRTransmission* CreateTransmission(const KMRXMLNode& node_i);
    // The same with the receiver set before the connection is established, so that no
    // telegram arrives before there is someone to take it.
    static KMRTransmission* CreateTransmission(const KMRXMLNode& node_i, IKMRReceiver* receiver_i);

    // Queues a copy of the telegram for delivery; dropped once the delivery thread is gone.
    void AddReceiveTelegram(const KMRTelegram& telegram_i);
    // Queues all telegrams in order with one wake-up of the delivery thread; the vector is
    // left empty.
    void AddReceiveTelegrams(std::vector<KMRTelegram>& telegrams_io);

    void SetReceiver(IKMRReceiver* receiver_i) { m_pReceiver = receiver_i; }
    IKMRReceiver* GetReceiver() const { return m_pReceiver; }

protected:
    void _StopDeliveryThread();
    // Logs on the transmission's logger "org.kelmar.comm.transmission".
    KMRLogger& GetTransmissionLogger() { return m_Logger; }

    std::atomic<IKMRReceiver*> m_pReceiver;
    std::unique_ptr<KMRDeliveryThread> m_pDeliveryThread;
    KMRManualResetEvent m_LineFree;
    KMRLogger m_Logger;
    KMRLogger m_SnifferLogger;
    std::atomic<bool> m_bSniff{false};

private:
    friend class KMRLinkReceiver;
    void _Log(const char* prefix_i, const uint8_t* data_i, size_t size_i);

    // Guards m_pDeliveryThread against AddReceiveTelegram during UnInitialize.
    std::mutex m_DeliveryLock;
};
} // namespace Transmission
