// Transmission::KMRSerialTransmission: a serial link whose reads are byte telegrams.
#include <KMRComm/Transmission/KMRSerialTransmission.h>

#include <KMRComm/KMRCommException.h>

#include "Transmission/KMRConfigReader.h"
#include "Transmission/KMRLinkReceiver.h"
#include "transport/KMRLinks.h"

#include <string>

namespace Transmission
{
namespace
{
// "<step>: <message of the port's answer>"; the exception's error code is the port's answer.
[[noreturn]] void ThrowStep(const char* where_i, const char* step_i, std::error_code error_i)
{
    const std::string details = std::string(step_i) + ": " + error_i.message();
    KMRCommException exception(__FILE__, __LINE__, where_i, details.c_str(),
                               KMRCommException::GetUserTextFromType(KMR_COMM_EXC_SERIAL),
                               KMRCommException::GetTitleFromType(KMR_COMM_EXC_SERIAL));
    // System error values are negated before being stored as unsigned: 2 becomes -2, which is
    // stored as 4294967294. Values of other categories are stored as they are.
    const int value = error_i.category() == std::system_category() ? -error_i.value() : error_i.value();
    exception.SetErrorCode(static_cast<uint32_t>(value));
    throw exception;
}

// Bit rates beyond this are no serial line's.
constexpr uint32_t MAX_BAUDRATE = 4000000;
} // namespace

// Starts from a default configuration.
KMRSerialTransmission::KMRSerialTransmission() : KMRTransmission(nullptr)
{
    _Build();
}

KMRSerialTransmission::KMRSerialTransmission(const KMRSerialCommConfig& config_i, IKMRReceiver* receiver_i)
    : KMRTransmission(receiver_i), m_Config(config_i)
{
    _Build();
}

void KMRSerialTransmission::_Build()
{
    m_SerialLogger.SetLogger("org.kelmar.comm.serialtransmission");
    // The core is made before the link, which is given *this and m_Config. true marks that this
    // link ends reading rounds with OnReadEnd.
    m_pCore = std::make_unique<KMRLinkReceiver>(
        *this, m_SerialLogger,
        KMRLinkReceiver::Texts{"The received stream is not a valid telegram!",
                               "Unknown exception occurred in KMRSerialTransmission::ProcessTelegram."},
        true);
    // Stream reads go through ProcessTelegram, which ends in the core's Queue.
    m_pCore->SetStreamHook([this](const uint8_t* data_i, size_t size_i) { ProcessTelegram(data_i, size_i); });
    m_pLink = std::make_unique<kmr::transport::KMRSerialLink>(*this, m_Config);
}

KMRSerialTransmission::~KMRSerialTransmission()
{
    // The listener calls OnEvent of this object: it must end before the object goes.
    m_pLink->Close();
}

bool KMRSerialTransmission::Initialize(const KMRXMLNode& node_i)
{
    KMRConfigReader reader(node_i, "Serial", m_SerialLogger);
    // Port is required and must not be empty. Baudrate is optional and keeps 115200 when it is
    // absent.
    if (!reader.HasProperties())
        return false;
    std::string port;
    if (!reader.Text("Port", port, true))
        return false;
    if (port.empty())
        return reader.Fail("\"Properties/Port\" is empty");
    uint32_t baudrate = KMRSerial::EBaud115200;
    // Any number from 1 to MAX_BAUDRATE is accepted and cast to the enum, whether or not it names
    // a rate.
    if (!reader.Unsigned("Baudrate", 1, MAX_BAUDRATE, baudrate, false))
        return false;
    // The configuration changes only after both properties have passed, so a refused configuration
    // leaves it as it was.
    m_Config.SetCOMPort(port);
    m_Config.SetBaudrate(static_cast<KMRSerial::ESerialBaudrate>(baudrate));
    return true;
}

bool KMRSerialTransmission::EstablishConnection()
{
    using EStep = kmr::transport::KMRSerialLink::EStep;
    // failed starts at Open; the step it holds after the call selects the message.
    EStep failed = EStep::Open;
    if (const std::error_code error = m_pLink->Open(*m_pCore, failed))
    {
        const char* step = failed == EStep::Open    ? "Unable to open COM port"
                           : failed == EStep::Setup ? "Unable to setup the COM port"
                                                    : "Unable to start the listener for the COM port";
        ThrowStep("KMRSerialTransmission::EstablishConnection", step, error);
    }
    // Failure throws, so the answer is always true.
    return true;
}

bool KMRSerialTransmission::CloseConnection()
{
    // True when closing reported no error.
    return !m_pLink->Close();
}

void KMRSerialTransmission::Purge()
{
    // Forwards to the KMRSerial base, not to the link.
    KMRSerial::Purge();
}

void KMRSerialTransmission::Release()
{
    // The listener and the delivery thread must be gone before the destructors start
    // rewriting the object (a receiver may answer through it until then).
    m_pLink->Close();
    _StopDeliveryThread();
    // The object must have come from new and must not be used after Release.
    delete this;
}

void KMRSerialTransmission::Send(const KMRTelegram& telegram_i)
{
    // Sniffed before the empty check, so an empty telegram is logged but never written.
    LogTX(telegram_i.GetBytes(), telegram_i.GetSize());
    if (telegram_i.IsEmpty())
        return;
    if (const std::error_code error = m_pLink->Write(telegram_i.GetBytes(), telegram_i.GetSize()))
        ThrowStep("KMRSerialTransmission::Send", "Unable to write to the COM port", error);
}

void KMRSerialTransmission::OnEvent(ESerialEvent eEvent_i, ESerialError)
{
    // The error argument is ignored; only the event reaches the link.
    m_pLink->OnPortEvent(eEvent_i);
}

void KMRSerialTransmission::ProcessTelegram(const uint8_t* data_i, size_t size_i)
{
    // Target of the stream hook: the bytes become one telegram of the current reading round.
    m_pCore->Queue(data_i, size_i);
}
} // namespace Transmission
