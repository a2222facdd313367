// KMRUDPTransmission: datagrams to telegrams and back; received on the delivery thread.
#include <KMRComm/KMRUDPTransmission.h>

#include <KMRComm/KMRAbstractTelegram.h>

#include "KMRReceiveCore.h"

#include <cxxabi.h>

// The listening socket as the delivery thread's arrival source.
class KMRUDPTransmission::Arrivals : public kmr::transport::IArrivalSource
{
public:
    explicit Arrivals(KMRUDPTransmission& owner_i) : m_Owner(owner_i) {}
    int ArrivalDescriptor() override { return m_Owner.GetListeningSocket(); }
    void TakeArrivals() override
    {
        try
        {
            m_Owner.ReceiveDatagram(m_Owner.GetListeningSocket());
        }
        catch (abi::__forced_unwind&)
        {
            throw;
        }
        catch (const KMRException& e)
        {
            m_Owner.LogReceiveFailure(&e);
        }
        catch (...)
        {
            m_Owner.LogReceiveFailure(nullptr);
        }
    }

private:
    KMRUDPTransmission& m_Owner;
};

KMRUDPTransmission::KMRUDPTransmission(const KMRUDPCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), m_Config(config_i)
{
    m_UDPLogger.SetLogger("org.kelmar.comm.udptransmission");
    m_pCore = std::make_unique<kmr::transport::KMRReceiveCore>(
        *this, m_UDPLogger,
        kmr::transport::KMRReceiveCore::Texts{"The telegram received via UDP wasn't valid.", false,
                                              "Unknown exception occurred in KMRUDPTransmission::OnReceiveData."});
    m_pArrivals = std::make_unique<Arrivals>(*this);
    SetSniffCommunication(m_Config.GetSniff());
}

KMRUDPTransmission::~KMRUDPTransmission()
{
    // The delivery thread calls OnReceiveData of this object: it must stop first.
    _StopReceiving();
}

void KMRUDPTransmission::_StopReceiving()
{
    _SetArrivalSource(nullptr);
    WaitForShutdownToComplete();
}

bool KMRUDPTransmission::EstablishConnection()
{
    m_ListenAddress = m_Config.GetListeningAddress();
    m_DestinationAddress = m_Config.GetDestinationAddress();
    StartAcceptingConnections(m_ListenAddress);
    _SetArrivalSource(m_pArrivals.get());
    return true;
}

bool KMRUDPTransmission::CloseConnection()
{
    _StopReceiving();
    StopSending();
    return true;
}

void KMRUDPTransmission::Release()
{
    _StopReceiving();
    delete this;
}

void KMRUDPTransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    if (m_DestinationAddress.GetIPAddr() != 0)
    {
        SendTo(m_DestinationAddress, pTelegram_i->GetTelegramStream(), pTelegram_i->GetSize());
    }
    else
    {
        // Each received datagram is answered at most once.
        const KMRSocket::KMRInternetAddress sender = TakeSenderAddress();
        if (sender.GetIPAddr() != 0)
            SendTo(sender, pTelegram_i->GetTelegramStream(), pTelegram_i->GetSize());
    }
    LogTX(pTelegram_i);
}

void KMRUDPTransmission::OnReceiveData(const unsigned char* pData_i, int32_t iLength_i)
{
    m_pCore->OnDatagram(pData_i, iLength_i > 0 ? static_cast<size_t>(iLength_i) : 0);
}
