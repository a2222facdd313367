// Transmission::KMRTCPTransmission: byte telegrams with one TCP client.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRTCPCommConfig.h>
#include <KMRComm/KMRTCPSocketServer.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <memory>

namespace kmr::transport
{
class KMRTcpServerLink;
} // namespace kmr::transport

namespace Transmission
{
class KMRLinkReceiver;

// A transmission that listens on a TCP port and serves one client at a time (type name
// "TCP"). Every block received from the client becomes one telegram with a fresh
// identifier; nothing is reassembled. Send writes to the connected client.
//
// Configuration: Properties/Port (listening port, required, 0 = any free port).
//
// Thread safety: as KMRTransmission and KMRTCPSocketServer.
class KMRComm_API KMRTCPTransmission : public KMRTransmission, public KMRTCPSocketServer
{
public:
    // Unconfigured (for CreateTransmission): Initialize(node) gives the port.
    KMRTCPTransmission();
    KMRTCPTransmission(const KMRTCPCommConfig& config_i, IKMRReceiver* receiver_i);
    ~KMRTCPTransmission() override;

    // Writes the bytes to the client, then LogTX; without a client, throws the
    // KMRCommException of KMRTCPSocket::Send.
    void Send(const KMRTelegram& telegram_i) override;
    using KMRTCPSocketServer::Send;
    using KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode& node_i) override;
    // Binds the port (a port in use throws KMRCommException) and starts the server.
    bool EstablishConnection() override;
    // Drops the current client; the server goes on listening.
    bool CloseConnection() override;
    // Stops the server thread, then as the base.
    void UnInitialize() override;
    void Release() override;

    const KMRTCPCommConfig& GetConfig() const { return m_Config; }

protected:
    // Slot 16: the bytes of one receive become one telegram. Server thread.
    virtual void ProcessTelegram(const uint8_t* data_i, size_t size_i);
    void OnReceive(const KMRString& bytes_i) override;

private:
    void _Build();

    KMRTCPCommConfig m_Config;
    KMRLogger m_TCPLogger;
    std::unique_ptr<KMRLinkReceiver> m_pCore;
    std::unique_ptr<kmr::transport::KMRTcpServerLink> m_pLink;
};
} // namespace Transmission
