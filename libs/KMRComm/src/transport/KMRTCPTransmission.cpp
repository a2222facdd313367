// KMRTCPTransmission: telegrams cut out of the client's byte stream on a TCP server link.
#include <KMRComm/KMRTCPTransmission.h>

#include <KMRComm/KMRAbstractTelegram.h>

#include "KMRLinks.h"
#include "KMRSocketError.h"
#include "KMRTransmissionReceiveCore.h"

// What the link reads goes through OnReceiveData; a new client starts a new stream.
class KMRTCPTransmission::LinkListener final : public kmr::transport::ILinkListener
{
public:
    explicit LinkListener(KMRTCPTransmission& owner_i) : m_Owner(owner_i) {}
    void OnBytes(const unsigned char* pData_i, size_t iSize_i) override
    {
        m_Owner.OnReceiveData(pData_i, static_cast<int>(iSize_i));
    }
    void OnStreamStart() override { m_Owner.m_pCore->ResetStream(); }

private:
    KMRTCPTransmission& m_Owner;
};

KMRTCPTransmission::KMRTCPTransmission(const KMRTCPCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), KMRTCPSocketServer(config_i.GetPort()), m_Config(config_i)
{
    m_TCPLogger.SetLogger("org.kelmar.comm.tcptransmission");
    m_pCore = std::make_unique<kmr::transport::KMRTransmissionReceiveCore>(
        *this, m_TCPLogger,
        kmr::transport::KMRReceiveCore::Texts{"The telegram received via TCP wasn't valid.", false,
                                              "Unknown exception occurred in KMRTCPTransmission::OnReceiveData."});
    m_pLink = std::make_unique<kmr::transport::KMRTcpServerLink>(*this);
    m_pListener = std::make_unique<LinkListener>(*this);
    SetSniffCommunication(m_Config.GetSniff());
}

KMRTCPTransmission::~KMRTCPTransmission()
{
    // The server thread calls OnReceive of this object: it must end first.
    m_pLink->Close();
}

void KMRTCPTransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    if (const std::error_code error = m_pLink->Write(pTelegram_i->GetTelegramStream(), pTelegram_i->GetSize()))
        KMR_SOCKET_THROW_CODE("KMRTCPSocket::Send", nullptr, error);
    LogTX(pTelegram_i);
}

bool KMRTCPTransmission::EstablishConnection()
{
    // Bound here first, so that a port in use reaches the caller as the exception of the
    // socket call that failed; the link then finds the port bound.
    Listen();
    if (const std::error_code error = m_pLink->Open(*m_pListener))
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
    // The server thread must be gone before the destructors start rewriting the object.
    m_pLink->Close();
    delete this;
}

void KMRTCPTransmission::OnReceive(const KMRString& bytes_i)
{
    m_pLink->OnServerBytes(bytes_i);
}

void KMRTCPTransmission::OnConnectionAccept(KMRTCPSocket&)
{
    m_pLink->OnServerAccept();
}

void KMRTCPTransmission::OnReceiveData(const unsigned char* pData_i, int iSize_i)
{
    LogRX(pData_i, iSize_i);
    if (iSize_i > 0)
        m_pCore->OnStream(pData_i, static_cast<size_t>(iSize_i));
}
