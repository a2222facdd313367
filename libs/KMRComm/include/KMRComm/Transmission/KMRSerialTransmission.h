// Transmission::KMRSerialTransmission: byte telegrams over a serial port.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRSerialCommConfig.h>
#include <KMRComm/KMRSerialPeer.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <memory>

namespace kmr::transport
{
class KMRSerialLink;
} // namespace kmr::transport

namespace Transmission
{
class KMRLinkReceiver;

// A transmission over a serial port (type name "Serial"). The port's listener reads in
// blocks of up to 511 bytes while a block comes back full; every non-empty block becomes
// one telegram with a fresh identifier, and the blocks of one wake-up go to the delivery
// thread together. Nothing is reassembled: the receiver puts frames together.
//
// Configuration: Properties/Port (device path or COMn, required), Properties/Baudrate
// (decimal, optional, default 115200); the other line settings are 8N1.
//
// Thread safety: Send from any thread while the listener reads; ProcessTelegram runs on
// the listener thread.
class KMRComm_API KMRSerialTransmission : public KMRTransmission, public KMRSerialPeer
{
public:
    static constexpr int READ_BLOCK = 511;

    // Unconfigured (for CreateTransmission): Initialize(node) gives the port.
    KMRSerialTransmission();
    KMRSerialTransmission(const KMRSerialCommConfig& config_i, IKMRReceiver* receiver_i);
    ~KMRSerialTransmission() override;

    // LogTX, then a blocking write of the bytes. A write that fails, on a closed port too,
    // throws KMRCommException "Unable to write to the COM port: ...".
    void Send(const KMRTelegram& telegram_i) override;
    using KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode& node_i) override;
    // Opens the port, sets it up and starts the listener; each failing step throws
    // KMRCommException "Unable to open COM port: ...", "Unable to setup the COM port: ..."
    // or "Unable to start the listener for the COM port: ...".
    bool EstablishConnection() override;
    // Closes the port (stopping the listener); false only when that fails.
    bool CloseConnection() override;
    // Discards the port's transmit and receive buffers.
    void Purge() override;
    void Release() override;

    const KMRSerialCommConfig& GetConfig() const { return m_Config; }

protected:
    // Slot 16: the bytes of one read become one telegram. Listener thread.
    virtual void ProcessTelegram(const uint8_t* data_i, size_t size_i);
    void OnEvent(ESerialEvent eEvent_i, ESerialError eError_i) override;

private:
    void _Build();

    KMRLogger m_SerialLogger;
    KMRSerialCommConfig m_Config;
    std::unique_ptr<KMRLinkReceiver> m_pCore;
    std::unique_ptr<kmr::transport::KMRSerialLink> m_pLink;
};
} // namespace Transmission
