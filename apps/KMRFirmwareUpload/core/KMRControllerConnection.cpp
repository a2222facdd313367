// KMRControllerConnection: factories, engine and reachability of one connection.
#include "KMRControllerConnection.h"

#include "KMRCancellation.h"
#include "KMRProfibusDPAsyncTransmissionFactory.h"
#include "KMRProfibusViaTCPTransmissionFactory.h"
#include "KMRSerialTransmissionFactory.h"
#include "KMRUDPTransmissionFactory.h"

void KMRControllerConnection::Open(const Line& line_i)
{
    Release();
    int32_t timeout = 0;
    if (line_i.profibusDP)
    {
        m_pFactory = std::make_unique<KMRProfibusDPAsyncTransmissionFactory>(
            line_i.comPort, line_i.baudrate, line_i.profibusAddress, line_i.converterType);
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
        // The image is only read when a file name is given; a file that cannot be read is
        // a failure of the connection attempt, reported by the engine's exception.
        m_pEngine = line_i.imageFile.IsEmpty()
                        ? std::make_unique<FirmwareUpload>(m_pFactory.get(), line_i.address)
                        : std::make_unique<FirmwareUpload>(m_pFactory.get(), line_i.imageFile, line_i.address);
        m_pEngine->SetProgressBar(m_rUI.GetProgressBar());
        m_pEngine->SetPaintPump(m_rUI.GetPaintPump());
        m_pEngine->SetUserInterface(&m_rUI);
        // A gateway that refuses the connection is not a failure here: its transmission tries
        // again with the first requests, each of which fails at once while it refuses, so the
        // reachability check and the fallback run and end in "The controller is not reachable".
        m_pEngine->Initialize(m_iTimeoutOverride > 0 ? m_iTimeoutOverride : timeout);
    }
    catch (...)
    {
        Release();
        throw;
    }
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
    for (size_t i = 0; i < 2; ++i)
    {
        const uint8_t address = addresses[i];
        // Asked for 254 itself, the second round would only repeat the first.
        if (i == 1 && address_i == FirmwareUpload::FIRMWARE_MODE_ADDRESS)
            continue;
        try
        {
            m_pEngine->SetKelmarCom2Address(address);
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
