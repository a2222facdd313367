// KMRSerialTransmission: reading in blocks and reassembling telegrams with SplitTelegram.
#include <KMRComm/KMRSerialTransmission.h>

#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRCommException.h>

#include "KMRReceiveCore.h"

#include <algorithm>
#include <cerrno>
#include <string>

namespace
{
// "<step>: <message of the port's answer>", the message taken from the right source:
// the port's own texts for its codes, the system's for a failed system call.
[[noreturn]] void ThrowStep(const char* where_i, const char* step_i, int32_t error_i)
{
    const std::string details = std::string(step_i) + ": " + KMRSerial::ErrorCode(error_i).message();
    KMRCommException exception(__FILE__, __LINE__, where_i, details.c_str(),
                               KMRCommException::GetUserTextFromType(KMR_COMM_EXC_SERIAL),
                               KMRCommException::GetTitleFromType(KMR_COMM_EXC_SERIAL));
    exception.SetErrorCode(static_cast<uint32_t>(error_i));
    throw exception;
}
} // namespace

// The port as the delivery thread's arrival source: one round of the listener loop per
// wake-up. When the line fails the listener ends quietly, as the peer's thread does.
class KMRSerialTransmission::Arrivals : public kmr::transport::IArrivalSource
{
public:
    explicit Arrivals(KMRSerialTransmission& owner_i) : m_Owner(owner_i) {}
    void Start() { m_bEnded = false; }
    int ArrivalDescriptor() override { return m_bEnded ? -1 : m_Owner.GetCommHandle(); }
    void TakeArrivals() override
    {
        const int32_t result = m_Owner.WaitEvent(nullptr, 0);
        if (result == KMRSerial::ERROR_TIMEOUT)
            return;
        if (result != 0)
        {
            m_bEnded = true;
            return;
        }
        const ESerialEvent events = m_Owner.GetEventType();
        if (events != EEventNone)
            m_Owner.OnEvent(events, m_Owner.GetError());
    }

private:
    KMRSerialTransmission& m_Owner;
    std::atomic<bool> m_bEnded{false};
};

KMRSerialTransmission::KMRSerialTransmission(const KMRSerialCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                             IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), m_Config(config_i)
{
    m_SerialLogger.SetLogger("org.kelmar.comm.serialtransmission");
    m_pCore = std::make_unique<kmr::transport::KMRReceiveCore>(
        *this, m_SerialLogger,
        kmr::transport::KMRReceiveCore::Texts{"The received stream is not a valid telegram!", true,
                                              "Unknown exception occurred in KMRSerialTransmission::ProcessTelegram."});
    m_pArrivals = std::make_unique<Arrivals>(*this);
}

int32_t KMRSerialTransmission::StartListener()
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    OnServerStart();
    m_pArrivals->Start();
    _SetArrivalSource(m_pArrivals.get());
    return 0;
}

int32_t KMRSerialTransmission::StopListener(uint32_t)
{
    _SetArrivalSource(nullptr);
    return 0;
}

KMRSerialTransmission::~KMRSerialTransmission()
{
    // The listener calls OnEvent of this object: it must end before the object goes.
    KMRSerialPeer::Close();
}

void KMRSerialTransmission::_Throw(const char* step_i, int32_t error_i)
{
    ThrowStep("KMRSerialTransmission::EstablishConnection", step_i, error_i);
}

bool KMRSerialTransmission::EstablishConnection()
{
    if (const int32_t error = KMRSerialPeer::Open(m_Config.GetCOMPort().c_str(), 0, 0, false); error != 0)
        _Throw("Unable to open COM port", error);
    if (const int32_t error =
            Setup(m_Config.GetBaudrate(), m_Config.GetDataBits(), m_Config.GetParity(), m_Config.GetStopBits());
        error != 0)
        _Throw("Unable to setup the COM port", error);
    if (const int32_t error = StartListener(); error != 0)
        _Throw("Unable to start the listener for the COM port", error);
    return true;
}

bool KMRSerialTransmission::CloseConnection()
{
    if (!IsOpen())
        return true;
    return KMRSerialPeer::Close() == 0;
}

void KMRSerialTransmission::Release()
{
    // The listener must be gone before the destructors start rewriting the object.
    KMRSerialPeer::Close();
    delete this;
}

void KMRSerialTransmission::_Write(const unsigned char* pData_i, size_t iSize_i)
{
    // A closed port stays silent: the caller learns of it from the missing answer.
    if (!IsOpen())
        return;
    uint32_t written = 0;
    const int32_t error = Write(pData_i, iSize_i, &written, nullptr, INFINITE_WAIT);
    if (error != 0)
        ThrowStep("KMRSerialTransmission::Send", "Unable to write to the COM port", error);
}

void KMRSerialTransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    LogTX(pTelegram_i);
    _Write(pTelegram_i->GetTelegramStream(), pTelegram_i->GetSize());
}

void KMRSerialTransmission::Send(const KMRString& bytes_i)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_i.GetString());
    LogTX(data, bytes_i.GetLength());
    _Write(data, static_cast<size_t>(bytes_i.GetLength()));
}

void KMRSerialTransmission::OnEvent(ESerialEvent eEvent_i, ESerialError)
{
    if ((eEvent_i & EEventRecv) == 0)
        return;
    unsigned char buffer[READ_BLOCK];
    uint32_t count = 0;
    do
    {
        count = 0;
        if (Read(buffer, sizeof(buffer), &count, nullptr, INFINITE_WAIT) != 0 && count == 0)
            break;
        LogRX(buffer, static_cast<int>(count));
        if (count != 0)
            ProcessTelegram(buffer, static_cast<int>(count));
    } while (count == READ_BLOCK);
}

void KMRSerialTransmission::ProcessTelegram(const unsigned char* pData_i, int iSize_i)
{
    if (pData_i != nullptr && iSize_i > 0)
        m_pCore->OnStream(pData_i, static_cast<size_t>(iSize_i));
}
