// KMRUDPTransmission: datagrams of a UDP link to telegrams and back.
#include <KMRComm/KMRUDPTransmission.h>

#include <KMRComm/KMRAbstractTelegram.h>

#include "KMRLinks.h"
#include "KMRSocketError.h"
#include "KMRTransmissionReceiveCore.h"

// Each datagram the link reads is one telegram.
class KMRUDPTransmission::LinkListener final : public kmr::transport::ILinkListener
{
public:
    explicit LinkListener(kmr::transport::KMRReceiveCore& core_i) : m_Core(core_i) {}
    void OnDatagram(const unsigned char* pData_i, size_t iSize_i, const kmr::transport::PeerAddress&) override
    {
        m_Core.OnDatagram(pData_i, iSize_i);
    }

private:
    kmr::transport::KMRReceiveCore& m_Core;
};

KMRUDPTransmission::KMRUDPTransmission(const KMRUDPCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), m_Config(config_i)
{
    m_UDPLogger.SetLogger("org.kelmar.comm.udptransmission");
    m_pCore = std::make_unique<kmr::transport::KMRTransmissionReceiveCore>(
        *this, m_UDPLogger,
        kmr::transport::KMRReceiveCore::Texts{"The telegram received via UDP wasn't valid.", false,
                                              "Unknown exception occurred in KMRUDPTransmission::OnReceiveData."});
    m_pLink = std::make_unique<kmr::transport::KMRUdpLink>(*this);
    m_pListener = std::make_unique<LinkListener>(*m_pCore);
    SetSniffCommunication(m_Config.GetSniff());
}

KMRUDPTransmission::~KMRUDPTransmission()
{
    // The peer thread calls OnReceiveData of this object: it must end first.
    m_pLink->Close();
}

bool KMRUDPTransmission::EstablishConnection()
{
    m_ListenAddress = m_Config.GetListeningAddress();
    m_DestinationAddress = m_Config.GetDestinationAddress();
    m_pLink->SetAddresses(m_ListenAddress, m_DestinationAddress);
    // Bound here first, so that a failure reaches the caller as the exception of the
    // socket call that failed; the link then finds the socket bound.
    StartAcceptingConnections(m_ListenAddress);
    if (const std::error_code error = m_pLink->Open(*m_pListener))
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
    m_pLink->Close();
    delete this;
}

void KMRUDPTransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    // Without a destination each received datagram is answered at most once.
    const KMRSocket::KMRInternetAddress to =
        m_DestinationAddress.GetIPAddr() != 0 ? m_DestinationAddress : TakeSenderAddress();
    if (to.GetIPAddr() != 0)
    {
        if (const std::error_code error =
                m_pLink->WriteTo(to, pTelegram_i->GetTelegramStream(), pTelegram_i->GetSize()))
        {
            if (error == kmr::transport::ELinkError::NotOpen)
                KMR_THROW(KMR_EXC_OPERATING_SYSTEM, "KMRSocketPeer::SendTo", "No socket initialized");
            KMR_SOCKET_THROW_CODE("KMRSocket::SendTo", "iRet", error);
        }
    }
    LogTX(pTelegram_i);
}

void KMRUDPTransmission::OnReceiveData(const unsigned char* pData_i, int32_t iLength_i)
{
    m_pLink->OnPeerDatagram(pData_i, iLength_i, GetDatagramSender());
}
