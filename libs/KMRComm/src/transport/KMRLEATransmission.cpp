// KMRLEATransmission: each LEA request becomes one outside call and, mostly, one answer telegram.
#include <KMRComm/KMRLEATransmission.h>

#include <KMRComm/KMRLEACommunication.h>
#include <KMRComm/KMRLEAReceiveTelegramFactory.h>
#include <KMRComm/LEATelegram.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Time-outs handed to the transport library, in milliseconds.
constexpr int32_t CONNECT_TIMEOUT = 5000;
// ANSWER_TIMEOUT is the second time-out of every request transfer; CONNECT_TIMEOUT is passed in
// the slot before it.
constexpr int32_t ANSWER_TIMEOUT = 8000;
constexpr int32_t TRIGGER_TIMEOUT = 5000;
// The same flag value goes to every TransferText and TransferBytes call in this file.
constexpr int32_t TRANSFER_FLAG = 1;
// A text request to this address gets no answer telegram. The trigger-file-read, upload and file
// paths answer whatever the address is.
constexpr unsigned char BROADCAST = 0xFF;

// Selects the commands that Send routes to _TextCommand. Each is one text exchange whose answer
// string becomes the reply. Send drops any command that is neither listed here nor one of its four
// file commands.
bool _IsTextCommand(unsigned char cmd_i)
{
    switch (cmd_i)
    {
    case LEATelegram::CMD_POLL:
    case LEATelegram::CMD_SETBRIGHTNESS:
    case LEATelegram::CMD_GETBRIGHTNESS:
    case LEATelegram::CMD_GETSOFTWAREVERSION:
    case LEATelegram::CMD_RESETCONTROLLER:
    case LEATelegram::CMD_DELETECONTENT:
    case LEATelegram::CMD_GETCONTENTSIZE:
    case LEATelegram::CMD_SETCONTENT:
    case LEATelegram::CMD_GETCONTENT:
    case LEATelegram::CMD_ACTIVATECONTENT:
    case LEATelegram::CMD_PERFORMLEDTEST:
    case LEATelegram::CMD_GETLEDTEST:
    case LEATelegram::CMD_SETCOMTIMEOUT:
    case LEATelegram::CMD_GETACTIVECONTENTID:
    case LEATelegram::CMD_TRIGGEREVENT:
    case LEATelegram::CMD_SETDIRECTORY:
    case LEATelegram::CMD_GETDIRECTORY:
    case LEATelegram::CMD_OPENFILE:
    case LEATelegram::CMD_CLOSEFILE:
    case LEATelegram::CMD_SETDRIVE:
    case LEATelegram::CMD_CREATEDIRECTORY:
    case LEATelegram::CMD_READVARIABLE:
    case LEATelegram::CMD_SETCOMMTIMEOUT:
    case LEATelegram::CMD_GETCHECKSUM:
    case LEATelegram::CMD_WRITEVARIABLE:
    case LEATelegram::CMD_SETANIMATION:
    case LEATelegram::CMD_CHECKFREEDISKSPACE:
    case LEATelegram::CMD_FORMATDISK:
        return true;
    default:
        return false;
    }
}

// The device reports a lost link with an answer "ET50..." (letters in either case).
bool _IsConnectionLost(const KMRString& answer_i)
{
    // The length test comes first so that Left and Mid stay inside the string. "et50xy" matches;
    // "ET5" and "ET40" do not.
    return answer_i.GetLength() >= 4 && answer_i.Left(2).CompareNoCase("ET") == 0 &&
           answer_i.Mid(2, 2).CompareNoCase("50") == 0;
}
} // namespace

// Uses the process-wide KMRLEACommunication. The other constructor takes any communication object
// by reference, and that object must outlive the transmission.
KMRLEATransmission::KMRLEATransmission(const KMRLEACommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i)
    : KMRLEATransmission(config_i, pReceiver_i, pFactory_i, *KMRLEACommunication::GetInstance())
{
}

KMRLEATransmission::KMRLEATransmission(const KMRLEACommConfig& config_i, IKMRReceiver* pReceiver_i,
                                       IKMRTelegramFactory* pFactory_i, KMRLEACommunication& communication_i)
    : KMRTransmission(pReceiver_i, pFactory_i), m_Config(config_i), m_Communication(communication_i)
{
    // The transmission's own sniff setting stays the base's default.
    m_Config.SetSniff(false);
    // Names the logger of the transmission's own messages; _StartUpload logs through a separate
    // logger with its own name.
    m_LEALogger.SetLogger("org.kelmar.comm.leatransmission");
}

KMRLEATransmission::~KMRLEATransmission() = default;

// Destroys the object itself, so it must have been created with new and must not be touched after
// this call.
void KMRLEATransmission::Release()
{
    delete this;
}

// Incoming bytes are ignored: every answer comes back from the synchronous library calls made in
// the Send paths.
void KMRLEATransmission::OnReceiveData(const unsigned char*, int) {}

// A connected transmission returns at once without calling the library again. Driver
// initialisation succeeds only on a positive result, and any non-zero SetDevice result counts
// here, while _SelectDevice accepts only 1.
bool KMRLEATransmission::EstablishConnection()
{
    if (m_bConnected.load())
        return true;
    if (m_Communication.InitTransportDriver(m_Config.GetLeaConfigurationFile()) <= 0)
        return false;
    if (m_Communication.SetDevice(m_Config.GetDeviceNr()) == 0)
        return false;
    m_bConnected = true;
    return true;
}

// Kills the driver even when nothing was connected and always reports success; the cleared flag
// makes the next _CheckConnection establish a fresh connection.
bool KMRLEATransmission::CloseConnection()
{
    m_Communication.KillTransportDriver();
    m_bConnected = false;
    return true;
}

bool KMRLEATransmission::_SelectDevice()
{
    return m_Communication.SetDevice(m_Config.GetDeviceNr()) == 1;
}

// Ethernet configurations never establish here and always pass. On a serial line a failed attempt
// kills the driver so the next request starts from scratch.
bool KMRLEATransmission::_CheckConnection()
{
    if (m_bConnected.load() || m_Config.GetEthernet())
        return true;
    if (EstablishConnection())
        return true;
    CloseConnection();
    return false;
}

// On a serial line that is not connected, one connection attempt is made. The failed request
// itself is dropped without an answer telegram.
void KMRLEATransmission::_DeviceSelectionFailed()
{
    if (m_bConnected.load() || m_Config.GetEthernet())
        return;
    if (!EstablishConnection())
        CloseConnection();
}

// Dispatch runs synchronously on the caller's thread, and each path queues its answer through
// AddReceiveTelegram. A null telegram is ignored.
void KMRLEATransmission::Send(KMRAbstractTelegram* pTelegram_i)
{
    if (pTelegram_i == nullptr)
        return;
    const unsigned char cmd = pTelegram_i->GetCmd();
    if (_IsTextCommand(cmd))
        _TextCommand(*pTelegram_i);
    else if (cmd == LEATelegram::CMD_TRIGGERFILEREAD)
        _TriggerFileRead(*pTelegram_i);
    else if (cmd == LEATelegram::CMD_STARTUPLOAD)
        _StartUpload(*pTelegram_i);
    else if (cmd == LEATelegram::CMD_STARTDOWNLOAD)
        _FileCommand(*pTelegram_i, true);
    else if (cmd == LEATelegram::CMD_DELETEFILE)
        _FileCommand(*pTelegram_i, false);
    // Any other command is neither carried out nor answered.
}

void KMRLEATransmission::_TextCommand(KMRAbstractTelegram& request_i)
{
    if (!_SelectDevice())
    {
        _DeviceSelectionFailed();
        return;
    }
    if (!_CheckConnection())
        return;
    int32_t error = 0;
    KMRString answer;
    const KMRString trigger = m_Config.GetTriggerCommTimeoutVariableName();
    // When a trigger variable is configured, its text is sent before the request text, with the
    // shorter trigger time-outs.
    if (!trigger.IsEmpty())
        m_Communication.TransferText(trigger, TRIGGER_TIMEOUT, TRIGGER_TIMEOUT, TRANSFER_FLAG, error, answer);
    m_Communication.TransferText(request_i.GetParameter1(), CONNECT_TIMEOUT, ANSWER_TIMEOUT, TRANSFER_FLAG, error,
                                 answer);
    // A lost link produces no answer telegram. On a serial line the connection is closed, so the
    // next request reconnects through _CheckConnection.
    if (error != 0 && _IsConnectionLost(answer))
    {
        if (!m_Config.GetEthernet())
            CloseConnection();
        return;
    }
    const unsigned char addr = request_i.GetAddr();
    const unsigned char cmd = request_i.GetCmd();
    if (addr != BROADCAST)
    {
        KMRLEAReceiveTelegramFactory factory;
        // The answer telegram carries the request's address, tag and command, the device's answer
        // text and the transfer error.
        AddReceiveTelegram(
            factory.CreateTelegram(addr, request_i.GetTag(), cmd, answer, static_cast<unsigned int>(error)));
    }
    // The second transfer for an activation runs after the answer telegram has already been
    // queued.
    if (cmd == LEATelegram::CMD_ACTIVATECONTENT)
    {
        // Activation sends a second text; its outcome is not reported.
        int32_t ignoredError = 0;
        KMRString ignoredAnswer;
        m_Communication.TransferText(request_i.GetParameter2(), CONNECT_TIMEOUT, ANSWER_TIMEOUT, TRANSFER_FLAG,
                                     ignoredError, ignoredAnswer);
    }
}

void KMRLEATransmission::_TriggerFileRead(KMRAbstractTelegram& request_i)
{
    if (!_SelectDevice())
    {
        _DeviceSelectionFailed();
        return;
    }
    if (!_CheckConnection())
        return;
    int32_t error = 0;
    uint32_t available = 0;
    const unsigned char* buffer = m_Communication.TransferBytes(request_i.GetParameter1(), CONNECT_TIMEOUT,
                                                                ANSWER_TIMEOUT, TRANSFER_FLAG, error, available);
    // The request names how many bytes it expects; never take more than the library handed
    // back (the buffer may be shorter, or missing).
    const int wanted = request_i.GetIntParameter();
    // Wanted 10 with 4 available gives 4. Wanted 0 or less, or a null buffer, gives 0.
    const uint32_t size = buffer == nullptr || wanted <= 0 ? 0 : std::min(available, static_cast<uint32_t>(wanted));
    // Copies the accepted bytes out of the library's buffer; with size 0 the vector is empty.
    std::vector<unsigned char> data(buffer, buffer + size);
    KMRLEAReceiveTelegramFactory factory;
    // An answer is queued even when nothing was read; its data is null and its size 0, and the
    // error is still reported.
    AddReceiveTelegram(factory.CreateTelegram(request_i.GetAddr(), request_i.GetTag(), request_i.GetCmd(),
                                              size > 0 ? data.data() : nullptr, size,
                                              static_cast<unsigned int>(error)));
}

void KMRLEATransmission::_StartUpload(KMRAbstractTelegram& request_i)
{
    // Unlike the other paths, a failed selection here makes no reconnection attempt: a serial line
    // is closed, and no answer is sent.
    if (!_SelectDevice())
    {
        if (!m_Config.GetEthernet())
            CloseConnection();
        return;
    }
    if (!_CheckConnection())
        return;
    const int32_t result = m_Communication.UploadFile(request_i.GetParameter1(), request_i.GetParameter2());
    // A non-zero result is logged at debug level only, and the answer below is queued in either
    // case.
    if (result != 0)
    {
        KMRLogger logger;
        logger.SetLogger("org.kelmar.comm.LEATransmission");
        logger.Debug(KMRString::Formatted("Startupload iError:%d", result).GetString());
    }
    KMRLEAReceiveTelegramFactory factory;
    // The answer text is empty; the upload result travels as the error field.
    AddReceiveTelegram(factory.CreateTelegram(request_i.GetAddr(), request_i.GetTag(), request_i.GetCmd(), KMRString(),
                                              static_cast<unsigned int>(result)));
}

void KMRLEATransmission::_FileCommand(KMRAbstractTelegram& request_i, bool bDownload_i)
{
    // Files are reached without the connection check; a failed selection shows in the result.
    m_Communication.SetDevice(m_Config.GetDeviceNr());
    const KMRString first = request_i.GetParameter1();
    const KMRString second = request_i.GetParameter2();
    // Both calls take the request's two parameters, and only the flag decides between download and
    // delete.
    const int32_t result =
        bDownload_i ? m_Communication.DownloadFile(first, second) : m_Communication.DeleteFiles(first, second);
    KMRLEAReceiveTelegramFactory factory;
    // A result of 1 answers "OT", and anything else answers "ET0115". The raw result is also
    // passed as the error field, so a success carries 1 there.
    AddReceiveTelegram(factory.CreateTelegram(request_i.GetAddr(), request_i.GetTag(), request_i.GetCmd(),
                                              KMRString(result == 1 ? "OT" : "ET0115"),
                                              static_cast<unsigned int>(result)));
}
