// KMRSerialTransmission: a serial link whose reads are reassembled into telegrams.
#include <KMRComm/KMRSerialTransmission.h>

#include <KMRComm/KMRAbstractTelegram.h>
#include <KMRComm/KMRCommException.h>

#include "KMRLinks.h"
#include "KMRTransmissionReceiveCore.h"

#include <string>

namespace
{
// "<step>: <message of the port's answer>", the message taken from the right source:
// the port's own texts for its codes, the system's for a failed system call. The
// exception's error code is the port's answer.
[[noreturn]] void ThrowStep(const char* where_i, const char* step_i, std::error_code error_i)
{
    const std::string details = std::string(step_i) + ": " + error_i.message();
    KMRCommException exception(__FILE__, __LINE__, where_i, details.c_str(),
                               KMRCommException::GetUserTextFromType(KMR_COMM_EXC_SERIAL),
                               KMRCommException::GetTitleFromType(KMR_COMM_EXC_SERIAL));
    const int value = error_i.category() == std::system_category() ? -error_i.value() : error_i.value();
    exception.SetErrorCode(static_cast<uint32_t>(value));
    throw exception;
}
} // namespace

// What the link reads goes through the transmission's own notifications: every read is
// sniffed, and a non-empty one goes to ProcessTelegram. The telegrams of all reads of
// one wake-up go to the delivery thread together.
class KMRSerialTransmission::LinkListener final : public kmr::transport::ILinkListener
{
public:
    explicit LinkListener(KMRSerialTransmission& owner_i) : m_Owner(owner_i) {}
    void OnBytes(const unsigned char* pData_i, size_t iSize_i) override
    {
        m_Owner.m_pCore->Hold();
        m_Owner.LogRX(pData_i, static_cast<int>(iSize_i));
        if (iSize_i != 0)
            m_Owner.ProcessTelegram(pData_i, static_cast<int>(iSize_i));
    }
    void OnReadEnd() override { m_Owner.m_pCore->Flush(); }

private:
    KMRSerialTransmission& m_Owner;
};

KMRSerialTransmission::KMRSerialTransmission(const KMRSerialCommConfig& config_i, IKMRReceiver* pReceiver_i,
                                             IKMRTelegramFactory* pFactory_i)
    : KMRTransmission(pReceiver_i, pFactory_i), m_Config(config_i)
{
    m_SerialLogger.SetLogger("org.kelmar.comm.serialtransmission");
    m_pCore = std::make_unique<kmr::transport::KMRTransmissionReceiveCore>(
        *this, m_SerialLogger,
        kmr::transport::KMRReceiveCore::Texts{"The received stream is not a valid telegram!", true,
                                              "Unknown exception occurred in KMRSerialTransmission::ProcessTelegram."});
    m_pLink = std::make_unique<kmr::transport::KMRSerialLink>(*this, m_Config);
    m_pListener = std::make_unique<LinkListener>(*this);
}

KMRSerialTransmission::~KMRSerialTransmission()
{
    // The listener calls OnEvent of this object: it must end before the object goes.
    m_pLink->Close();
}

bool KMRSerialTransmission::EstablishConnection()
{
    using EStep = kmr::transport::KMRSerialLink::EStep;
    EStep failed = EStep::Open;
    if (const std::error_code error = m_pLink->Open(*m_pListener, failed))
    {
        const char* step = failed == EStep::Open    ? "Unable to open COM port"
                           : failed == EStep::Setup ? "Unable to setup the COM port"
                                                    : "Unable to start the listener for the COM port";
        ThrowStep("KMRSerialTransmission::EstablishConnection", step, error);
    }
    return true;
}

bool KMRSerialTransmission::CloseConnection()
{
    return !m_pLink->Close();
}

void KMRSerialTransmission::Release()
{
    // The listener must be gone before the destructors start rewriting the object.
    m_pLink->Close();
    delete this;
}

void KMRSerialTransmission::_Write(const unsigned char* pData_i, size_t iSize_i)
{
    // A closed port stays silent: the caller learns of it from the missing answer.
    const std::error_code error = m_pLink->Write(pData_i, iSize_i);
    if (error && error != kmr::transport::ELinkError::NotOpen)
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
    m_pLink->OnPortEvent(eEvent_i);
}

void KMRSerialTransmission::ProcessTelegram(const unsigned char* pData_i, int iSize_i)
{
    if (pData_i != nullptr && iSize_i > 0)
        m_pCore->OnStream(pData_i, static_cast<size_t>(iSize_i));
}
