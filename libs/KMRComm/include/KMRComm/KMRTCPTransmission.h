// KMRTCPTransmission: telegrams with one TCP client, cut out of its byte stream.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRTCPCommConfig.h>
#include <KMRComm/KMRTCPSocketServer.h>
#include <KMRComm/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <memory>

namespace kmr::transport
{
class KMRReceiveCore;
class KMRTcpServerLink;
} // namespace kmr::transport

// Listens on the configured port, serves one client at a time and cuts the telegrams
// out of the byte stream received from it with the factory's SplitTelegram, so that a
// telegram split over several segments, or several in one segment, arrive whole;
// telegrams are sent back over the same connection. A new client starts a new stream.
// The server thread reads; the telegrams reach the receiver on the delivery thread.
// Thread safety: as KMRTransmission and KMRTCPSocketServer.
class KMRComm_API KMRTCPTransmission : public KMRTransmission, public KMRTCPSocketServer
{
public:
    KMRTCPTransmission(const KMRTCPCommConfig& config_i, IKMRReceiver* pReceiver_i, IKMRTelegramFactory* pFactory_i);
    ~KMRTCPTransmission() override;

    // Sends the telegram's bytes to the client, then LogTX; without a client, throws the
    // KMRCommException of KMRTCPSocket::Send.
    void Send(KMRAbstractTelegram* pTelegram_i) override;
    using KMRTCPSocketServer::Send;
    // Binds the port (a port in use throws KMRCommException) and starts the server.
    bool EstablishConnection() override;
    // Drops the current client; the server goes on listening.
    bool CloseConnection() override;
    // Stops the server thread first, so that nothing is received any more, then as the base.
    void UnInitialize() override;
    // Stops the reading thread, then destroys the object. Owners that delete the object
    // directly call UnInitialize (or CloseConnection) first.
    void Release() override;

protected:
    virtual void OnReceiveData(const unsigned char* pData_i, int iSize_i);
    void OnReceive(const KMRString& bytes_i) override;
    void OnConnectionAccept(KMRTCPSocket& socket_i) override;

private:
    class LinkListener;

    KMRTCPCommConfig m_Config;
    KMRLogger m_TCPLogger;
    std::unique_ptr<kmr::transport::KMRReceiveCore> m_pCore;
    std::unique_ptr<kmr::transport::KMRTcpServerLink> m_pLink;
    std::unique_ptr<LinkListener> m_pListener;
};
