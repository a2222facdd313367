// KMRTCPTransmission: telegrams cut out of the client's byte stream.
#include <KMRComm/KMRTCPTransmission.h>

#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KMRAbstractTelegram.h>

#include "KMRReceiveCore.h"

KMRTCPTransmission::KMRTCPTransmission(const KMRTCPCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), KMRTCPSocketServer(config_i.GetPort()), m_Config(config_i)
{
    m_TCPLogger.SetLogger("org.kelmar.comm.tcptransmission");
    m_pCore = std::make_unique<kmr::transport::KMRReceiveCore>(
        *this, m_TCPLogger,
        kmr::transport::KMRReceiveCore::Texts{"The telegram received via TCP wasn't valid.", false,
                                              "Unknown exception occurred in KMRTCPTransmission::OnReceiveData."});
    SetSniffCommunication(m_Config.GetSniff());
}

KMRTCPTransmission::~KMRTCPTransmission()
{
    // The server thread calls OnReceive of this object: it must end first.
    Stop();
}

void KMRTCPTransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    KMRTCPSocketServer::Send(KMRString(reinterpret_cast<const char*>(pTelegram_i->GetTelegramStream()),
                                       static_cast<int>(pTelegram_i->GetSize())));
    LogTX(pTelegram_i);
}

bool KMRTCPTransmission::EstablishConnection()
{
    Listen();
    Start();
    return true;
}

bool KMRTCPTransmission::CloseConnection()
{
    Close();
    return true;
}

void KMRTCPTransmission::UnInitialize()
{
    Stop();
    KMRTransmission::UnInitialize();
}

void KMRTCPTransmission::Release()
{
    // The server thread must be gone before the destructors start rewriting the object.
    Stop();
    delete this;
}

void KMRTCPTransmission::OnReceive(const KMRString& bytes_i)
{
    OnReceiveData(reinterpret_cast<const unsigned char*>(bytes_i.GetString()), bytes_i.GetLength());
}

void KMRTCPTransmission::OnConnectionAccept(KMRTCPSocket&)
{
    m_pCore->ResetStream();
}

void KMRTCPTransmission::OnReceiveData(const unsigned char* pData_i, int iSize_i)
{
    LogRX(pData_i, iSize_i);
    if (iSize_i > 0)
        m_pCore->OnStream(pData_i, static_cast<size_t>(iSize_i));
}
