// Transmission::KMRTCPTransmission: the client's blocks on a TCP server link as byte telegrams.
#include <KMRComm/Transmission/KMRTCPTransmission.h>

#include "Transmission/KMRConfigReader.h"
#include "Transmission/KMRLinkReceiver.h"
#include "transport/KMRLinks.h"
#include "transport/KMRSocketError.h"

namespace Transmission
{
KMRTCPTransmission::KMRTCPTransmission() : KMRTransmission(nullptr), KMRTCPSocketServer(0)
{
    _Build();
}

KMRTCPTransmission::KMRTCPTransmission(const KMRTCPCommConfig& config_i, IKMRReceiver* receiver_i)
    : KMRTransmission(receiver_i), KMRTCPSocketServer(config_i.GetPort()), m_Config(config_i)
{
    _Build();
}

void KMRTCPTransmission::_Build()
{
    m_TCPLogger.SetLogger("org.kelmar.comm.tcptransmission");
    m_pCore = std::make_unique<KMRLinkReceiver>(
        *this, m_TCPLogger,
        KMRLinkReceiver::Texts{"The telegram received via TCP wasn't valid.",
                               "Unknown exception occurred in KMRTCPTransmission::OnReceiveData."},
        false);
    m_pCore->SetStreamHook([this](const uint8_t* data_i, size_t size_i) { ProcessTelegram(data_i, size_i); });
    m_pLink = std::make_unique<kmr::transport::KMRTcpServerLink>(*this);
}

KMRTCPTransmission::~KMRTCPTransmission()
{
    // The server thread calls OnReceive of this object: it must end first.
    m_pLink->Close();
}

bool KMRTCPTransmission::Initialize(const KMRXMLNode& node_i)
{
    KMRConfigReader reader(node_i, "TCP", m_TCPLogger);
    if (!reader.HasProperties())
        return false;
    uint32_t port = 0;
    if (!reader.Unsigned("Port", 0, 65535, port, true))
        return false;
    m_Config.SetPort(static_cast<uint16_t>(port));
    SetPort(static_cast<uint16_t>(port));
    return true;
}

void KMRTCPTransmission::Send(const KMRTelegram& telegram_i)
{
    if (const std::error_code error = m_pLink->Write(telegram_i.GetBytes(), telegram_i.GetSize()))
        KMR_SOCKET_THROW_CODE("KMRTCPSocket::Send", nullptr, error);
    LogTX(telegram_i.GetBytes(), telegram_i.GetSize());
}

bool KMRTCPTransmission::EstablishConnection()
{
    // Bound here first, so that a port in use reaches the caller as the exception of the
    // socket call that failed; the link then finds the port bound.
    Listen();
    if (const std::error_code error = m_pLink->Open(*m_pCore))
        KMR_SOCKET_THROW_CODE("KMRTCPTransmission::EstablishConnection", nullptr, error);
    return true;
}

bool KMRTCPTransmission::CloseConnection()
{
    Close();
    return true;
}

void KMRTCPTransmission::UnInitialize()
{
    m_pLink->Close();
    KMRTransmission::UnInitialize();
}

void KMRTCPTransmission::Release()
{
    // The server thread and the delivery thread must be gone before the destructors start
    // rewriting the object (a receiver may answer through it until then).
    m_pLink->Close();
    _StopDeliveryThread();
    delete this;
}

void KMRTCPTransmission::OnReceive(const KMRString& bytes_i)
{
    m_pLink->OnServerBytes(bytes_i);
}

void KMRTCPTransmission::ProcessTelegram(const uint8_t* data_i, size_t size_i)
{
    m_pCore->Queue(data_i, size_i);
}
} // namespace Transmission
