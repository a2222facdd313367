// KMRSimGatewayServer: the simulated controller behind a PROFIBUS gateway reached over TCP.
#pragma once

#include "KMRSim/KMRSimRequestSplitter.h"
#include "KMRSim/KMRSimTransportServer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// How the gateway misbehaves on request.
struct KMRSimGatewaySettings
{
    uint32_t delayMs = 0;      // extra wait before each answer
    bool longAnswers = false;  // each answer goes out in one send behind filler bytes, more than 255 in all
    bool splitAnswers = false; // each answer goes out in two sends
    uint32_t closeAfter = 0;   // close the connection after this many answers (0: never)
    bool silent = false;       // read requests, never answer
};

// Listens on a TCP port; one client at a time. The client's bytes are the controller's
// KelmarCom2 requests, unchanged; they are reassembled from the stream, and each answer goes
// back in one send (unless a knob says otherwise). A client that closes is followed by the
// next one.
// Thread safety: see KMRSimTransportServer; Port may be read from any thread after Start.
class KMRSimGatewayServer : public KMRSimTransportServer
{
public:
    static constexpr uint16_t DEFAULT_PORT = 4711;

    KMRSimGatewayServer(KMRSimProtocol& protocol_i, const KMRSimGatewaySettings& settings_i = {});
    ~KMRSimGatewayServer() override;

    // Binds ip_i:port_i (0: any free port) and starts serving. Throws KMRException on failure.
    void Start(const std::string& ip_i, uint16_t port_i);
    uint16_t Port() const { return m_usPort; }
    // Connections accepted so far.
    uint32_t Connections() const { return m_uiConnections.load(); }

private:
    void _Run() override;
    // Serves one client until it closes or the knob closes it; false when stopped.
    bool _Serve(int client_i);
    bool _SendAll(int client_i, const std::vector<uint8_t>& bytes_i);

    KMRSimGatewaySettings m_settings;
    KMRSimFd m_fdListen;
    uint16_t m_usPort = 0;
    std::atomic<uint32_t> m_uiConnections{0};
};
