// Transmission::KMRUDPTransmission: datagrams to byte telegrams, answers back along their routes.
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include <KMRComm/KMRTimeSource.h>

#include "Transmission/KMRConfigReader.h"
#include "Transmission/KMRLinkReceiver.h"
#include "transport/KMRLinks.h"
#include "transport/KMRSocketError.h"

#include <KMRBase/KMRException.h>

#include <string>

namespace Transmission
{
KMRUDPTransmission::KMRUDPTransmission() : KMRTransmission(nullptr), m_pClock(&KMRTimeSource::GetSteadyTimeSource())
{
    _Build();
}

KMRUDPTransmission::KMRUDPTransmission(const KMRUDPCommConfig& config_i, IKMRReceiver* receiver_i)
    : KMRTransmission(receiver_i), m_Config(config_i), m_pClock(&KMRTimeSource::GetSteadyTimeSource())
{
    _Build();
}

void KMRUDPTransmission::_Build()
{
    m_UDPLogger.SetLogger("org.kelmar.comm.udptransmission");
    // An SNMP message may fill a whole UDP datagram.
    SetMaxDatagram(MAX_UDP_PAYLOAD);
    m_pCore = std::make_unique<KMRLinkReceiver>(
        *this, m_UDPLogger,
        KMRLinkReceiver::Texts{"The telegram received via UDP wasn't valid.",
                               "Unknown exception occurred in KMRUDPTransmission::OnReceiveData."},
        false, [this](uint32_t id_i, const KMRSocket::KMRInternetAddress& from_i) { _Record(id_i, from_i); });
    m_pLink = std::make_unique<kmr::transport::KMRUdpLink>(*this);
}

KMRUDPTransmission::~KMRUDPTransmission()
{
    // The peer thread calls OnReceiveData of this object: it must end first.
    m_pLink->Close();
}

bool KMRUDPTransmission::Initialize(const KMRXMLNode& node_i)
{
    KMRConfigReader reader(node_i, "UDP", m_UDPLogger);
    if (!reader.HasProperties())
        return false;
    std::string address;
    uint32_t port = 0;
    reader.Text("Address", address, false);
    if (!reader.Unsigned("Port", 0, 65535, port, true))
        return false;
    std::string destination;
    uint32_t destinationPort = 0;
    reader.Text("HOCUAddress", destination, false);
    if (!reader.Unsigned("HOCUPort", 0, 65535, destinationPort, !destination.empty()))
        return false;
    KMRUDPCommConfig config;
    try
    {
        config.SetListeningAddress(address, static_cast<uint16_t>(port));
    }
    catch (const KMRException&)
    {
        return reader.Fail("\"Properties/Address\" is no dotted IPv4 address: \"" + address + "\"");
    }
    try
    {
        if (!destination.empty())
            config.SetDestinationAddress(destination, static_cast<uint16_t>(destinationPort));
    }
    catch (const KMRException&)
    {
        return reader.Fail("\"Properties/HOCUAddress\" is no dotted IPv4 address: \"" + destination + "\"");
    }
    m_Config = config;
    return true;
}

bool KMRUDPTransmission::EstablishConnection()
{
    m_ListenAddress = m_Config.GetListeningAddress();
    m_DestinationAddress = m_Config.GetDestinationAddress();
    m_pLink->SetAddresses(m_ListenAddress, m_DestinationAddress);
    // Bound here first, so that a failure reaches the caller as the exception of the
    // socket call that failed; the link then finds the socket bound.
    StartAcceptingConnections(m_ListenAddress);
    if (const std::error_code error = m_pLink->Open(*m_pCore))
        KMR_SOCKET_THROW_CODE("KMRUDPTransmission::EstablishConnection", nullptr, error);
    return true;
}

bool KMRUDPTransmission::CloseConnection()
{
    m_pLink->Close();
    return true;
}

void KMRUDPTransmission::Release()
{
    // The peer thread and the delivery thread must be gone before the destructors start
    // rewriting the object (a receiver may answer through it until then).
    m_pLink->Close();
    _StopDeliveryThread();
    delete this;
}

size_t KMRUDPTransmission::GetRouteCount() const
{
    std::lock_guard<std::mutex> guard(m_RouteLock);
    return m_Routes.size();
}

void KMRUDPTransmission::_Prune(uint32_t now_i)
{
    // Identifiers increase with the arrival, so the old routes are at the front.
    while (!m_Routes.empty() && now_i - m_Routes.begin()->second.received > ROUTE_LIFETIME)
        m_Routes.erase(m_Routes.begin());
}

void KMRUDPTransmission::_Record(uint32_t id_i, const KMRSocket::KMRInternetAddress& from_i)
{
    const uint32_t now = m_pClock->GetTickCount();
    std::lock_guard<std::mutex> guard(m_RouteLock);
    // Pruned here too, so that requests that are never answered cannot fill the table.
    _Prune(now);
    m_Routes[id_i] = Route{from_i, now};
    m_LastSender = from_i;
}

void KMRUDPTransmission::Send(const KMRTelegram& telegram_i)
{
    KMRSocket::KMRInternetAddress to;
    if (m_DestinationAddress.GetIPAddr() != 0)
    {
        to = m_DestinationAddress;
    }
    else
    {
        std::lock_guard<std::mutex> guard(m_RouteLock);
        const auto route = m_Routes.find(telegram_i.GetId());
        if (route != m_Routes.end())
        {
            to = route->second.address;
            m_Routes.erase(route);
        }
        else
        {
            to = m_LastSender;
        }
        if (to.GetIPAddr() != 0)
        {
            m_LastSender = KMRSocket::KMRInternetAddress();
            _Prune(m_pClock->GetTickCount());
        }
    }
    if (to.GetIPAddr() != 0)
    {
        if (const std::error_code error = m_pLink->WriteTo(to, telegram_i.GetBytes(), telegram_i.GetSize()))
        {
            if (error == kmr::transport::ELinkError::NotOpen)
                KMR_THROW(KMR_EXC_OPERATING_SYSTEM, "KMRSocketPeer::SendTo", "No socket initialized");
            KMR_SOCKET_THROW_CODE("KMRSocket::SendTo", "iRet", error);
        }
    }
    LogTX(telegram_i.GetBytes(), telegram_i.GetSize());
}

void KMRUDPTransmission::OnReceiveData(const unsigned char* pData_i, int32_t iLength_i)
{
    m_pLink->OnPeerDatagram(pData_i, iLength_i, GetDatagramSender());
}
} // namespace Transmission
