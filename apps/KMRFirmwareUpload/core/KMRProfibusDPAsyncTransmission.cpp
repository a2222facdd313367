// KMRProfibusDPAsyncTransmission: connection set-up, one request and answer, and address change over DP-V1.
#include "KMRProfibusDPAsyncTransmission.h"

#include "IKMRUserInterface.h"
#include "KMRPause.h"
#include "KMRProfibusPauseClock.h"
#include "ProfiBusInterface.h"
#include "ProfiBusInterface_Drosvik.h"

#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KMRAbstractTelegram.h>

#include <KMRBase/KMRException.h>

#include <chrono>
#include <thread>

namespace
{
constexpr char LOGGER_NAME[] = "org.kelmar.applications.firmwareupdate";
constexpr char MODULE[] = "KMRProfibusDPAsyncTransmission";

// An unscaled sleep for the waits on an answer: these are part of the response time, so neither
// --pause-scale nor the test hook may shorten them.
void Wait(uint32_t milliseconds_i)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds_i));
}
} // namespace

const char* const KMRProfibusDPAsyncTransmission::CONNECTION_ERROR =
    "CONNECTION ERROR\n\nCould not establish connection to Profibus slave.\n\nMake sure the device is connected "
    "correctly to the selected COM Port and the Profibus addresss is correct!\nCheck your connection settings!";
const char* const KMRProfibusDPAsyncTransmission::SEND_ERROR =
    "SEND ERROR\n\nCould not send the telegram.\n\nMake sure the device is connected correctly to the selected COM "
    "Port!";
const char* const KMRProfibusDPAsyncTransmission::RECEIVE_ERROR =
    "RECEIVE ERROR\n\nReceive timeout occoured.\n\nMake sure the device is connected correctly to the selected COM "
    "Port!\nMake sure the KelmarCom2 address is correct!\nMake sure the profibus connection is correct!";
const char* const KMRProfibusDPAsyncTransmission::ADDRESS_ERROR =
    "CONFIG ERROR\n\ncould not change the profibus address!";
const char* const KMRProfibusDPAsyncTransmission::IN_USE_ERROR =
    "CONFIG ERROR\n\nThe PROFIBUS interface of this program is in use by another connection: one program drives one "
    "PROFIBUS DP converter at a time.\nConnect after the other connection has ended, or use another kmrupload process.";

// The fixed pauses the PROFIBUS interfaces ask their clock for go through KMRPause. They therefore
// scale and reach the test hook like the procedures' own pauses.
void KMRProfibusPauseClock::Pause(uint32_t milliseconds_i)
{
    KMRPause::Sleep(milliseconds_i);
}

KMRProfibusDPAsyncTransmission::KMRProfibusDPAsyncTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                                                               uint32_t port_i, uint32_t baudrate_i, uint8_t slave_i,
                                                               uint32_t converterType_i)
    : KMRTransmission(receiver_i, factory_i), m_ucSlave(slave_i), m_ulPort(port_i), m_ulBaudrate(baudrate_i),
      m_ulConverterType(converterType_i)
{
    _CreateInterface();
}

KMRProfibusDPAsyncTransmission::KMRProfibusDPAsyncTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                                                               const std::string& portName_i, uint32_t baudrate_i,
                                                               uint8_t slave_i, uint32_t converterType_i)
    : KMRTransmission(receiver_i, factory_i), m_ucSlave(slave_i), m_ulPort(0), m_strPort(portName_i),
      m_ulBaudrate(baudrate_i), m_ulConverterType(converterType_i)
{
    _CreateInterface();
}

// The logger and clock are set up for every converter type. The interface claim is tried only for
// types 1 and 2, so an unknown type never holds the claim.
void KMRProfibusDPAsyncTransmission::_CreateInterface()
{
    m_AppLogger.SetLogger(LOGGER_NAME);
    m_pClock = std::make_shared<KMRProfibusPauseClock>();
    if (m_ulConverterType != CONVERTER_DRIVER && m_ulConverterType != CONVERTER_TREVANE)
        return; // no interface, no thread, no bus: connecting reports the unknown converter
    // A second connection would drive the first one's port and slaves (and share its driver
    // thread): it gets no interface, and connecting reports why.
    if (!AbstractProfibusInterface::Claim(this))
    {
        m_bInUseElsewhere = true;
        return;
    }
    // Type 1 takes the driver-based singleton; anything reaching the else branch is type 2,
    // because other types returned above.
    if (m_ulConverterType == CONVERTER_DRIVER)
        m_pInterface = ProfiBusInterface_Drosvik::GetInstance(m_pClock);
    else
        m_pInterface = ProfiBusInterface::GetInstance(m_pClock);
    // Start runs only while the handle is negative, so a singleton that is already running is not
    // started a second time.
    if (m_pInterface->GetHandle() < 0)
        m_pInterface->Start();
}

KMRProfibusDPAsyncTransmission::~KMRProfibusDPAsyncTransmission()
{
    _DestroyInterface();
}

// Closes the slave and stops communication, with a scaled pause after each. It then drops the
// singleton and the claim. Without an interface it does nothing: in that case the claim was either
// never tried or was refused.
void KMRProfibusDPAsyncTransmission::_DestroyInterface()
{
    if (m_pInterface == nullptr)
        return;
    m_pInterface->CloseSlave(m_ucSlave);
    KMRPause::Sleep(PAUSE_CLOSE_MS);
    m_pInterface->StopCommunication();
    KMRPause::Sleep(PAUSE_CLOSE_MS);
    // Only the singleton this transmission uses; another one was never ours.
    if (AbstractProfibusInterface::m_pInstance == m_pInterface)
        AbstractProfibusInterface::Destroy();
    m_pInterface = nullptr;
    AbstractProfibusInterface::Unclaim(this);
}

// Callers must not touch the object after Release, since it deletes itself.
void KMRProfibusDPAsyncTransmission::Release()
{
    // The delivery thread stops in the base destructor; the interface goes in ours.
    delete this;
}

// Logs the line and then throws a software-type KMRException carrying the given details. Being
// [[noreturn]], calls such as if (!started) _Throw(...) need no else branch.
void KMRProfibusDPAsyncTransmission::_Throw(const char* where_i, const char* details_i, const char* logLine_i)
{
    m_AppLogger.Info(logLine_i);
    throw KMRException(MODULE, __LINE__, where_i, details_i, KMRException::GetUserTextFromType(KMR_EXC_SOFTWARE),
                       KMRException::GetTitleFromType(KMR_EXC_SOFTWARE));
}

bool KMRProfibusDPAsyncTransmission::EstablishConnection()
{
    static const char* const where = "KMRProfibusDPAsyncTransmission::EstablishConnection";
    static const char* const failed =
        "ERROR @ KMRProfibusDPAsyncTransmission::EstablishConnection, could not establish connection to slave";
    // Both cases have no interface; m_bInUseElsewhere separates a refused claim from an unknown
    // converter type.
    if (m_pInterface == nullptr && m_bInUseElsewhere)
    {
        m_AppLogger.Info(failed);
        throw KMRException(MODULE, __LINE__, where, IN_USE_ERROR, KMRException::GetUserTextFromType(KMR_EXC_SOFTWARE),
                           KMRException::GetTitleFromType(KMR_EXC_SOFTWARE));
    }
    if (m_pInterface == nullptr)
    {
        m_AppLogger.Info(failed);
        throw KMRException(MODULE, __LINE__, where,
                           ("CONFIG ERROR\n\nUnknown Profibus converter (type " + std::to_string(m_ulConverterType) +
                            "): choose trevane or DV4410/DV4411.")
                               .c_str(),
                           KMRException::GetUserTextFromType(KMR_EXC_SOFTWARE),
                           KMRException::GetTitleFromType(KMR_EXC_SOFTWARE));
    }
    // An empty port name means the object was built with a port number, which is then used
    // instead.
    const bool started = m_strPort.empty() ? m_pInterface->StartCommunication(m_ulPort, m_ulBaudrate)
                                           : m_pInterface->StartCommunicationOnPort(m_strPort, m_ulBaudrate);
    if (!started)
        _Throw(where, CONNECTION_ERROR, failed);
    const double scale = KMRPause::GetScale();
    const std::string slave = "PROFIBUS slave " + std::to_string(m_ucSlave);
    // The parameterisation phase is announced only when the interface reports a positive bound for
    // it at the current scale.
    if (const uint32_t bound = m_pInterface->GetOpenSlaveBoundMs(scale); bound > 0)
        _ShowPhase("parameterising " + slave + " and checking its configuration", bound);
    if (!m_pInterface->OpenSlave(m_ucSlave))
        _Throw(where, CONNECTION_ERROR, failed);
    // The slave needs this long to reach data exchange.
    _ShowPhase(slave + " enters data exchange", KMRPause::Scaled(PAUSE_DATA_EXCHANGE_MS));
    KMRPause::Sleep(PAUSE_DATA_EXCHANGE_MS);
    // The announced wait is the initiate bound plus the two scaled connection pauses below; at
    // scale 1 that is the bound plus 2000 ms.
    _ShowPhase("opening the DP-V1 connection to " + slave,
               m_pInterface->GetInitiateBoundMs(scale) + 2 * KMRPause::Scaled(PAUSE_CONNECTION_MS));
    // Create and initiate both run, each followed by its pause, even when creating fails. Their
    // results are checked together afterwards.
    const bool created = m_pInterface->CreateAsynchronousConnection(m_ucSlave);
    KMRPause::Sleep(PAUSE_CONNECTION_MS);
    const bool initiated = m_pInterface->InitiateAsynchronousConnection(m_ucSlave);
    KMRPause::Sleep(PAUSE_CONNECTION_MS);
    if (!created || !initiated)
        _Throw(where, CONNECTION_ERROR, failed);
    // Answers left in the slave from an earlier connection are not answers to our requests.
    uint8_t buffer[MAX_ANSWER];
    // Reads until the first empty answer, at most 1000 times, so a slave that keeps answering
    // cannot hold the connection set-up forever. What is read is discarded.
    for (uint32_t drained = 0; drained < 1000; ++drained)
    {
        if (m_pInterface->ReadAsynchronousData(m_ucSlave, m_ucSlot, m_ucIndex, MAX_ANSWER, buffer) == 0)
            break;
    }
    m_AppLogger.Info("KMRProfibusDPAsyncTransmission::EstablishConnection, connection established!");
    return true;
}

void KMRProfibusDPAsyncTransmission::_ShowPhase(const std::string& text_i, uint32_t waitMs_i)
{
    m_AppLogger.Info(("PHASE: " + text_i).c_str());
    if (m_pUI != nullptr)
        m_pUI->ShowPhase(text_i.c_str(), waitMs_i);
}

// With a request bound R from the interface, the result is 11 × (10 + 50 + R) ms, that is 660 +
// 11R. Without an interface it is 660 ms.
uint32_t KMRProfibusDPAsyncTransmission::GetSendBoundMs() const
{
    // The write is confirmed by a slave that is on the bus; its answer is then read up to
    // READ_ATTEMPTS times, each read waiting for the interface's answer.
    const uint32_t read = m_pInterface != nullptr ? m_pInterface->GetRequestBoundMs() : 0;
    return READ_ATTEMPTS * (WAIT_BEFORE_READ_MS + WAIT_AFTER_EMPTY_READ_MS + read);
}

bool KMRProfibusDPAsyncTransmission::CloseConnection()
{
    if (m_pInterface != nullptr)
    {
        m_pInterface->CloseSlave(m_ucSlave);
        m_pInterface->StopCommunication();
    }
    return true;
}

void KMRProfibusDPAsyncTransmission::Send(KMRAbstractTelegram* telegram_i)
{
    static const char* const where = "KMRProfibusDPAsyncTransmission::Send";
    if (telegram_i == nullptr)
        return;
    if (m_pInterface == nullptr)
        _Throw(where, SEND_ERROR, "ERROR @ KMRProfibusDPAsyncTransmission::Send, could not send the telegram.");
    LogTX(telegram_i);
    const unsigned char* bytes = telegram_i->GetTelegramStream();
    const uint32_t size = telegram_i->GetSize();
    // Attempt 1 failing costs a 200 ms pause. From attempt 2 on, each failure also closes the
    // slave, pauses again and reconnects, which includes the 15 s data-exchange pause and may
    // throw itself. The 10th failure throws SEND_ERROR.
    for (uint32_t attempt = 1;; ++attempt)
    {
        if (m_pInterface->WriteAsynchronousData(m_ucSlave, m_ucSlot, m_ucIndex, size, bytes) > 0)
            break;
        if (attempt >= WRITE_ATTEMPTS)
            _Throw(where, SEND_ERROR, "ERROR @ KMRProfibusDPAsyncTransmission::Send, could not send the telegram.");
        KMRPause::Sleep(PAUSE_WRITE_RETRY_MS);
        if (attempt >= 2)
        {
            m_pInterface->CloseSlave(m_ucSlave);
            KMRPause::Sleep(PAUSE_WRITE_RETRY_MS);
            EstablishConnection();
        }
    }
    uint8_t answer[MAX_ANSWER];
    uint32_t length = 0;
    // The slave hands out its answers oldest first: the answer to an earlier request that
    // was given up (read too late) comes before this one's. Taken for this request's answer,
    // it would be refused by its tag, and every later request would read its predecessor's
    // answer. So answers with another tag are dropped here, without counting a read.
    const unsigned char tag = static_cast<unsigned char>(telegram_i->GetTag() & 0xF0);
    uint32_t stale = 0;
    for (uint32_t read = 0; read < READ_ATTEMPTS && length == 0; ++read)
    {
        Wait(WAIT_BEFORE_READ_MS);
        length = m_pInterface->ReadAsynchronousData(m_ucSlave, m_ucSlot, m_ucIndex, MAX_ANSWER, answer);
        // Only answers of at least 6 bytes carry a tag to check. Once 16 answers have been
        // dropped, a mismatching answer is kept as this request's answer.
        if (length > KC_TAG_INDEX && (answer[KC_TAG_INDEX] & 0xF0) != tag && stale < MAX_STALE_ANSWERS)
        {
            m_AppLogger.Info("KMRProfibusDPAsyncTransmission::Send, the answer to an earlier request dropped");
            ++stale;
            length = 0;
            // Undoes the loop's ++read. At read 0 the unsigned value wraps and the increment
            // brings it back to 0, so the drop costs no attempt.
            --read;
            continue;
        }
        // An empty read costs 10 ms before and 50 ms after, plus the interface's own wait for the
        // answer.
        if (length == 0)
            Wait(WAIT_AFTER_EMPTY_READ_MS);
    }
    // Reached after 11 empty reads; dropped stale answers do not count toward them.
    if (length == 0)
        _Throw(where, RECEIVE_ERROR, "ERROR @ KMRProfibusDPAsyncTransmission::Send, could not receive the telegram.");
    LogRX(answer, static_cast<int>(length));
    std::unique_ptr<KCReceiveTelegram> telegram;
    try
    {
        // The constructor throws KMRException on bytes it cannot parse; only that exception type
        // is caught here.
        telegram = std::make_unique<KCReceiveTelegram>(answer, length);
    }
    catch (const KMRException& e)
    {
        // Bytes that are no KelmarCom2 answer are dropped: the caller sees a missing answer.
        m_AppLogger.Info(
            (std::string("KMRProfibusDPAsyncTransmission::Send, invalid answer dropped: ") + e.GetDetails()).c_str());
        return;
    }
    // OnReceive runs on the sending thread. The unique_ptr destroys the telegram when Send
    // returns, so the receiver must not keep the pointer.
    if (m_pReceiver != nullptr)
        m_pReceiver->OnReceive(telegram.get());
}

void KMRProfibusDPAsyncTransmission::ChangeProfibusSlaveAddress(uint8_t newAddress_i)
{
    // Without an interface of its own the address change uses a passing one, which is
    // released again so that no singleton is left behind.
    bool borrowed = false;
    AbstractProfibusInterface* pInterface = m_pInterface;
    if (pInterface == nullptr)
    {
        if (!AbstractProfibusInterface::Claim(this))
            _Throw("KMRProfibusDPAsyncTransmission::ChangeProfibusSlaveAddress", IN_USE_ERROR,
                   "Error at KMRProfibusDPAsyncTransmission::ChangeProfibusSlaveAddress. The PROFIBUS interface is in "
                   "use by another connection");
        // borrowed is true only when no singleton existed before this call. In that case
        // GetInstance creates one, and it is destroyed again below. The borrowed interface is
        // always the tool's own master, whatever the converter type.
        borrowed = AbstractProfibusInterface::m_pInstance == nullptr;
        pInterface = ProfiBusInterface::GetInstance(m_pClock ? m_pClock : std::make_shared<KMRProfibusPauseClock>());
    }
    const bool changed = pInterface->ChangeSlaveAddress(m_ucSlave, newAddress_i);
    if (borrowed)
        AbstractProfibusInterface::Destroy();
    // The claim is released only when it was taken above. This happens before a failed change
    // throws, so a failure leaves no claim behind.
    if (m_pInterface == nullptr)
        AbstractProfibusInterface::Unclaim(this);
    if (!changed)
        _Throw("KMRProfibusDPAsyncTransmission::ChangeProfibusSlaveAddress", ADDRESS_ERROR,
               "Error at KMRProfibusDPAsyncTransmission::ChangeProfibusSlaveAddress. Could not change profibus "
               "address");
    // The stored address changes only on success. Later Sends, CloseConnection and the destructor
    // then address the new slave.
    m_ucSlave = newAddress_i;
}
