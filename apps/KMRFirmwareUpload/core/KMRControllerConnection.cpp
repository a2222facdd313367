// KMRControllerConnection: factories, engine and reachability of one connection.
#include "KMRControllerConnection.h"

#include "KMRCancellation.h"
#include "KMRProfibusDPAsyncTransmissionFactory.h"
#include "KMRProfibusViaTCPTransmissionFactory.h"
#include "KMRSerialTransmissionFactory.h"
#include "KMRUDPTransmissionFactory.h"

#include <algorithm>
#include <cstdint>

void KMRControllerConnection::Open(const Line& line_i)
{
    Release();
    int32_t timeout = 0;
    if (line_i.profibusDP)
    {
        auto factory = std::make_unique<KMRProfibusDPAsyncTransmissionFactory>(
            line_i.comPort, line_i.baudrate, line_i.profibusAddress, line_i.converterType);
        factory->SetUserInterface(&m_rUI);
        m_pFactory = std::move(factory);
        timeout = PROFIBUS_TIMEOUT;
    }
    else if (line_i.profibusTCP)
    {
        m_pFactory = std::make_unique<KMRProfibusViaTCPTransmissionFactory>(line_i.gatewayIP, line_i.gatewayPort);
        timeout = PROFIBUS_TIMEOUT;
    }
    else if (line_i.serial)
    {
        m_pFactory = std::make_unique<KMRSerialTransmissionFactory>(line_i.comPort, line_i.baudrate, 8,
                                                                    KMRSerialTransmissionFactory::NO_PARITY,
                                                                    KMRSerialTransmissionFactory::ONE_STOP_BIT);
        timeout = SERIAL_TIMEOUT;
    }
    else
    {
        m_pFactory = std::make_unique<KMRUDPTransmissionFactory>(line_i.localIP, line_i.localPort, line_i.remoteIP,
                                                                 line_i.remotePort);
        timeout = UDP_TIMEOUT;
    }
    try
    {
        _OpenEngine(timeout, line_i.address, line_i.imageFile);
        // A gateway that refuses the connection is not a failure here: its transmission tries
        // again with the first requests, each of which fails at once while it refuses, so the
        // reachability check and the fallback run and end in "The controller is not reachable".
    }
    catch (...)
    {
        Release();
        throw;
    }
}

void KMRControllerConnection::Open(std::unique_ptr<IKMRTransmissionFactory> factory_i, int32_t lineTimeoutMs_i,
                                   uint8_t address_i)
{
    Release();
    m_pFactory = std::move(factory_i);
    try
    {
        _OpenEngine(lineTimeoutMs_i, address_i, KMRString());
    }
    catch (...)
    {
        Release();
        throw;
    }
}

void KMRControllerConnection::_OpenEngine(int32_t lineTimeoutMs_i, uint8_t address_i, const KMRString& imageFile_i)
{
    // The image is only read when a file name is given; a file that cannot be read is
    // a failure of the connection attempt, reported by the engine's exception.
    m_pEngine = imageFile_i.IsEmpty() ? std::make_unique<FirmwareUpload>(m_pFactory.get(), address_i)
                                      : std::make_unique<FirmwareUpload>(m_pFactory.get(), imageFile_i, address_i);
    m_pEngine->SetProgressBar(m_rUI.GetProgressBar());
    m_pEngine->SetPaintPump(m_rUI.GetPaintPump());
    m_pEngine->SetUserInterface(&m_rUI);
    m_pEngine->Initialize(m_iTimeoutOverride > 0 ? m_iTimeoutOverride : lineTimeoutMs_i);
}

void KMRControllerConnection::Release()
{
    m_pEngine.reset();
    m_pFactory.reset();
}

bool KMRControllerConnection::IsReachable(uint8_t address_i, uint32_t totalMs_i, bool* inFirmwareMode_o)
{
    if (!m_pEngine)
        return false;
    const uint8_t remembered = m_pEngine->GetKelmarCom2Address();
    const uint8_t addresses[] = {address_i, FirmwareUpload::FIRMWARE_MODE_ADDRESS};
    // Asked for 254 itself, a second round would only repeat the first.
    const size_t rounds = address_i == FirmwareUpload::FIRMWARE_MODE_ADDRESS ? 1 : 2;
    // One line for both rounds, with the time they take together when nobody answers;
    // the engine's own lines per round would each tell only half of the wait.
    const uint64_t bound =
        rounds * static_cast<uint64_t>(m_pEngine->ReachabilityBoundMs(static_cast<int32_t>(totalMs_i), 2));
    m_rUI.ShowPhase(KMRString::Formatted("polling the controller at address %d (user mode) or %d (firmware mode)",
                                         address_i, FirmwareUpload::FIRMWARE_MODE_ADDRESS),
                    static_cast<uint32_t>(std::min<uint64_t>(bound, UINT32_MAX)));
    IKMRUserInterface* const ui = m_pEngine->GetUserInterface();
    m_pEngine->SetUserInterface(nullptr);
    struct Restore
    {
        FirmwareUpload& engine;
        IKMRUserInterface* ui;
        ~Restore() { engine.SetUserInterface(ui); }
    } restore{*m_pEngine, ui};
    for (size_t i = 0; i < rounds; ++i)
    {
        try
        {
            m_pEngine->SetKelmarCom2Address(addresses[i]);
            if (m_pEngine->CheckIfControllerIsReachable(static_cast<int32_t>(totalMs_i), inFirmwareMode_o))
                return true;
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
            // An error answer counts as "not reachable" here.
        }
    }
    m_pEngine->SetKelmarCom2Address(remembered);
    return false;
}
