// Internal: the serial, UDP and TCP links. Each one drives a port, socket peer or server
// object that the transmission itself is (the public classes derive from them), and
// reads on that object's own thread: the serial listener, the socket peer's thread, the
// TCP server thread. The object's reading notification (OnEvent, OnReceiveData,
// OnReceive) passes what arrived to the link, which reports it to its listener.
#pragma once

#include "KMRLink.h"

#include <KMRComm/KMRSerialCommConfig.h>
#include <KMRComm/KMRSerialPeer.h>
#include <KMRComm/KMRSocketPeer.h>
#include <KMRComm/KMRTCPSocketServer.h>

#include <atomic>

namespace kmr::transport
{
// A serial line. Open opens the port (overlapped, driver queue sizes 0), sets it up
// from the configuration and starts the port's listener.
class KMRSerialLink final : public IKMRLink
{
public:
    // The steps of Open, to tell which one failed.
    enum class EStep
    {
        Open,
        Setup,
        Listen
    };
    static constexpr int READ_BLOCK = 511;

    // port_i's OnEvent must call OnPortEvent. Both objects outlive the link; the
    // configuration is read at Open.
    KMRSerialLink(KMRSerialPeer& port_i, const KMRSerialCommConfig& config_i) : m_Port(port_i), m_Config(config_i) {}

    std::error_code Open(ILinkListener& listener_i) override;
    // As Open; on failure failed_o names the step. The port stays open when a later step fails.
    std::error_code Open(ILinkListener& listener_i, EStep& failed_o);
    std::error_code Close() override;
    // A blocking write of the whole block; NotOpen on a closed port.
    std::error_code Write(const unsigned char* pData_i, size_t iSize_i) override;
    bool IsOpen() const override { return m_Port.IsOpen(); }

    // One wake-up of the listener: on "character received" reads blocks of READ_BLOCK
    // bytes while a block comes back full and reports each read. Listener thread only.
    void OnPortEvent(KMRSerial::ESerialEvent events_i);

private:
    KMRSerialPeer& m_Port;
    const KMRSerialCommConfig& m_Config;
    std::atomic<ILinkListener*> m_pListener{nullptr};
};

// A UDP socket: Open binds the listening address and starts the peer's thread, which is
// not started again after Close. Datagrams are sent through the listening socket.
class KMRUdpLink final : public IKMRLink
{
public:
    // peer_i's OnReceiveData must call OnPeerDatagram. The peer outlives the link.
    explicit KMRUdpLink(KMRSocketPeer& peer_i) : m_Peer(peer_i) {}

    // The address Open binds and the destination Write sends to (none when all zero).
    void SetAddresses(const PeerAddress& listen_i, const PeerAddress& destination_i);

    std::error_code Open(ILinkListener& listener_i) override;
    std::error_code Close() override;
    std::error_code Write(const unsigned char* pData_i, size_t iSize_i) override;
    // One datagram to address_i; NotOpen without a socket.
    std::error_code WriteTo(const PeerAddress& address_i, const unsigned char* pData_i, size_t iSize_i);
    bool IsOpen() const override;

    // Called by the peer's OnReceiveData, on the peer thread.
    void OnPeerDatagram(const unsigned char* pData_i, int32_t iLength_i, const PeerAddress& from_i);

private:
    KMRSocketPeer& m_Peer;
    PeerAddress m_Listen;
    PeerAddress m_Destination;
    std::atomic<ILinkListener*> m_pListener{nullptr};
};

// A TCP server with one client at a time: Open binds the port and starts the server
// thread (not started again after Close); Write sends to the connected client.
class KMRTcpServerLink final : public IKMRLink
{
public:
    // server_i's OnReceive and OnConnectionAccept must call OnServerBytes and
    // OnServerAccept. The server outlives the link.
    explicit KMRTcpServerLink(KMRTCPSocketServer& server_i) : m_Server(server_i) {}

    std::error_code Open(ILinkListener& listener_i) override;
    // Ends the server thread and drops the client.
    std::error_code Close() override;
    std::error_code Write(const unsigned char* pData_i, size_t iSize_i) override;
    bool IsOpen() const override { return m_bOpen; }

    // Called on the server thread.
    void OnServerBytes(const KMRString& bytes_i);
    void OnServerAccept();

private:
    KMRTCPSocketServer& m_Server;
    std::atomic<bool> m_bOpen{false};
    std::atomic<ILinkListener*> m_pListener{nullptr};
};
} // namespace kmr::transport
