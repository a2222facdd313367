// KMRControllerConnection: the transmission factory and the engine of one open connection.
#pragma once

#include "FirmwareUpload.h"
#include "IKMRTransmissionFactory.h"
#include "IKMRUserInterface.h"

#include <KMRBase/KMRString.h>

#include <cstdint>
#include <memory>

// Builds the factory for a serial, UDP or PROFIBUS line and an engine on it, opens it, and finds
// the controller at its address or at the loader's address 254. Owns both until Release.
// Thread safety: one thread uses it; the engine's delivery thread only talks to the engine.
class KMRControllerConnection
{
public:
    static constexpr int32_t SERIAL_TIMEOUT = 520;
    static constexpr int32_t UDP_TIMEOUT = 2000;
    static constexpr int32_t PROFIBUS_TIMEOUT = 15000;

    // Where the controller is and what the engine loads.
    struct Line
    {
        bool serial = true;
        // PROFIBUS DP through a converter on comPort, or a PROFIBUS gateway over TCP;
        // either one replaces serial and UDP.
        bool profibusDP = false;
        bool profibusTCP = false;
        uint8_t profibusAddress = 1;
        uint32_t converterType = 1; // 1 DV4410/DV4411 (driver), 2 trevane (own master)
        KMRString gatewayIP = "127.0.0.1";
        uint16_t gatewayPort = 4711;
        KMRString comPort; // "COMn" or a device path
        uint32_t baudrate = 115200;
        KMRString localIP;
        KMRString localPort;
        KMRString remoteIP;
        KMRString remotePort;
        uint8_t address = 254;
        KMRString imageFile; // empty: no image
    };

    explicit KMRControllerConnection(IKMRUserInterface& ui_i) : m_rUI(ui_i) {}
    ~KMRControllerConnection() { Release(); }
    KMRControllerConnection(const KMRControllerConnection&) = delete;
    KMRControllerConnection& operator=(const KMRControllerConnection&) = delete;

    // 0 (default) uses the line's own time-out (520 ms serial, 2000 ms UDP, 15000 ms PROFIBUS).
    void SetResponseTimeout(int32_t timeoutMs_i) { m_iTimeoutOverride = timeoutMs_i; }

    // Releases an earlier connection, then builds and opens the new one. Exceptions of the
    // engine (an unreadable image) and of the transmission (a port that cannot be opened)
    // pass to the caller; the connection is then released.
    void Open(const Line& line_i);
    // The same on a line of the caller's (lineTimeoutMs_i: the line's own response time-out).
    void Open(std::unique_ptr<IKMRTransmissionFactory> factory_i, int32_t lineTimeoutMs_i, uint8_t address_i);
    void Release();
    // Polls at address_i, then at 254, for up to totalMs_i each; an error answer counts as
    // not reachable. On failure the engine keeps its former address.
    bool IsReachable(uint8_t address_i, uint32_t totalMs_i, bool* inFirmwareMode_o);

    FirmwareUpload* GetEngine() const { return m_pEngine.get(); }

private:
    void _OpenEngine(int32_t lineTimeoutMs_i, uint8_t address_i, const KMRString& imageFile_i);

    IKMRUserInterface& m_rUI;
    int32_t m_iTimeoutOverride = 0;
    std::unique_ptr<IKMRTransmissionFactory> m_pFactory;
    std::unique_ptr<FirmwareUpload> m_pEngine;
};
