// Transmission::KMRUDPTransmission: one byte telegram per UDP datagram, answers routed to their request's sender.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRSocketPeer.h>
#include <KMRComm/KMRUDPCommConfig.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <map>
#include <memory>
#include <mutex>

class KMRTimeSource;
namespace kmr::transport
{
class KMRUdpLink;
} // namespace kmr::transport

namespace Transmission
{
class KMRLinkReceiver;

// A transmission over UDP (type name "UDP"). Every datagram is one telegram with a fresh
// identifier; its sender is recorded under that identifier (an answer route) and as the
// last sender. Send goes to the configured destination when there is one; otherwise to
// the route of the telegram's identifier, failing that to the last sender. A used route
// and the last sender are forgotten once answered; routes older than ROUTE_LIFETIME ms
// are dropped. Without any address nothing is sent.
//
// Configuration: Properties/Address (listening address, dotted IPv4, empty = any),
// Properties/Port (listening port, required, 0 = any free port), Properties/HOCUAddress
// and Properties/HOCUPort (destination; optional, empty address = none).
//
// Thread safety: Send from any thread; reception on the socket peer's thread. The route
// table is guarded.
class KMRComm_API KMRUDPTransmission : public KMRTransmission, public KMRSocketPeer
{
public:
    static constexpr uint32_t ROUTE_LIFETIME = 30000;

    // Unconfigured (for CreateTransmission): Initialize(node) gives the addresses.
    KMRUDPTransmission();
    KMRUDPTransmission(const KMRUDPCommConfig& config_i, IKMRReceiver* receiver_i);
    ~KMRUDPTransmission() override;

    // Sends the telegram as one datagram (see the class comment), then LogTX. A failing
    // send throws the KMRCommException of KMRSocket::SendTo.
    void Send(const KMRTelegram& telegram_i) override;
    using KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode& node_i) override;
    // Binds the listening socket and starts receiving; a listening address that cannot be
    // bound throws KMRCommException. Reception is not restarted after a close.
    bool EstablishConnection() override;
    bool CloseConnection() override;
    void Release() override;

    const KMRUDPCommConfig& GetConfig() const { return m_Config; }
    // The clock that ages the answer routes (default: the steady clock). Set it before
    // the connection is established; it must outlive the transmission.
    void SetTimeSource(KMRTimeSource& clock_i) { m_pClock = &clock_i; }
    size_t GetRouteCount() const;

protected:
    void OnReceiveData(const unsigned char* pData_i, int32_t iLength_i) override;

private:
    struct Route
    {
        KMRSocket::KMRInternetAddress address;
        uint32_t received; // tick count
    };
    void _Build();
    void _Record(uint32_t id_i, const KMRSocket::KMRInternetAddress& from_i);
    void _Prune(uint32_t now_i);

    KMRUDPCommConfig m_Config;
    KMRLogger m_UDPLogger;
    KMRTimeSource* m_pClock;
    mutable std::mutex m_RouteLock;
    // Identifiers increase with time, so the oldest routes come first.
    std::map<uint32_t, Route> m_Routes;
    KMRSocket::KMRInternetAddress m_LastSender;
    std::unique_ptr<KMRLinkReceiver> m_pCore;
    std::unique_ptr<kmr::transport::KMRUdpLink> m_pLink;
};
} // namespace Transmission
