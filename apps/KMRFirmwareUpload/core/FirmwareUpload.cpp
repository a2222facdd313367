// FirmwareUpload: construction, the exchanges, the response check and the firmware upload.
#include "FirmwareUpload.h"

#include "IKMRExchangeBound.h"
#include "KMRCancellation.h"
#include "KMRPause.h"
#include "KMRTagPool.h"

#include <KMRComm/KCTelegram.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>
#include <KMRComm/KMRKCSendTelegramFactory.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/KMRTransmission.h>

#include <KMRBase/KMRException.h>
#include <KMRBase/KMRFileHelper.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace
{
// "Unable to open file: PATH: REASON", the reason taken from the error number of the failed call.
KMRString UnableToOpen(const KMRString& path_i, int error_i)
{
    // error_i 0 stands for a path that exists but is not a regular file. CheckImageFile passes 0
    // for that case; the constructor passes it when ReadData failed without setting errno.
    return "Unable to open file: " + path_i + ": " + (error_i != 0 ? std::strerror(error_i) : "not a regular file");
}
// Both the constructor and Initialize set this logger name.
constexpr char LOGGER_NAME[] = "org.kelmar.applications.firmwareupdate";
constexpr char ON_RECEIVE[] = "FirmwareUpload::OnReceive";
constexpr unsigned int TEXT_BUFFER = 1024;
// Bit 7 of status 1 marks an answer saying the request was not executed because the controller is
// busy.
constexpr uint8_t STATUS1_BUSY = 0x80;
// A busy request is resent alternately with this tag and its own tag, so successive copies can be
// told apart.
constexpr uint8_t BUSY_TAG = 0;

KMRString TelegramText(const KMRAbstractTelegram& telegram_i)
{
    // The buffer is zero-filled so the text is terminated even if ToString writes nothing.
    char buffer[TEXT_BUFFER] = {};
    telegram_i.ToString(buffer, TEXT_BUFFER);
    return KMRString(buffer);
}
} // namespace

FirmwareUpload::FirmwareUpload(IKMRTransmissionFactory* factory_i, uint8_t address_i)
    : m_pTransmissionFactory(factory_i)
{
    // Logging is set up before SetKelmarCom2Address runs.
    m_Logger.SetLogger(LOGGER_NAME);
    SetKelmarCom2Address(address_i);
    // The waker sets the response event on Ctrl-C, so a _WaitForResponse in progress wakes at once
    // instead of sleeping to its time-out.
    m_iCancelWaker = KMRCancellation::AddWaker([this] { m_ResponseEvent.Set(); });
}

FirmwareUpload::FirmwareUpload(IKMRTransmissionFactory* factory_i, const KMRString& imageFile_i, uint8_t address_i)
    : FirmwareUpload(factory_i, address_i)
{
    // Zero-initialised so the checks below read defined fields if stat fails.
    struct stat info
    {
    };
    // An existing empty regular file leaves m_Image empty and does not throw. UploadFile's
    // CheckImage then reports "The firmware image is empty".
    if (::stat(imageFile_i.GetString(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        return; // an empty image: UploadFile says so instead of "Unable to open file"
    unsigned char* data = nullptr;
    unsigned int size = 0;
    // errno is cleared so a ReadData failure that sets no error number is reported as "not a
    // regular file" rather than with a stale reason.
    errno = 0;
    if (!KMRFileHelper::ReadData(imageFile_i, &data, size))
        throw KMRExceptionBase("FirmwareUpload::FirmwareUpload", UnableToOpen(imageFile_i, errno));
    // The image is copied into m_Image, and the helper's buffer is then freed with its own
    // FreeData.
    m_Image.assign(data, data + size);
    KMRFileHelper::FreeData(data);
}

FirmwareUpload::~FirmwareUpload()
{
    // The waker is removed first, so a Ctrl-C during teardown no longer touches m_ResponseEvent.
    KMRCancellation::RemoveWaker(m_iCancelWaker);
    UnInitialize();
}

void FirmwareUpload::Initialize(int32_t timeoutMs_i)
{
    // Every single-attempt exchange and reachability poll uses this time-out.
    m_iResponseTimeout = timeoutMs_i;
    m_Logger.SetLogger(LOGGER_NAME);
    // A second Initialize first tears down the previous transmission, so only one connection
    // exists at a time.
    UnInitialize();
    // The receive telegram factory must outlive the transmission made from it. UnInitialize
    // therefore releases the transmission first and the factory after it.
    m_pTelegramFactory = std::make_unique<KMRKCReceiveTelegramFactory>();
    if (m_pTransmissionFactory == nullptr)
        throw KMRExceptionBase("FirmwareUpload::Initialize", "No connection type chosen.");
    m_pTransmission = m_pTransmissionFactory->CreateTransmission(this, m_pTelegramFactory.get());
    if (m_pTransmission == nullptr)
        throw KMRExceptionBase("FirmwareUpload::Initialize", "The connection could not be created.");
    try
    {
        m_pTransmission->Initialize();
    }
    catch (...)
    {
        // A transmission that fails its Initialize is released here before the exception goes on.
        // The object is left uninitialised.
        UnInitialize();
        throw;
    }
    _Log("after Initialize in FrimwareUpload");
    // Data from an earlier connection is dropped.
    m_AsyncData.clear();
    m_pBitmap.clear();
}

void FirmwareUpload::UnInitialize()
{
    if (m_pTransmission != nullptr)
    {
        // Stops the delivery thread first, so OnReceive cannot run after this.
        m_pTransmission->UnInitialize();
        m_pTransmission->Release();
        m_pTransmission = nullptr;
    }
    m_pTelegramFactory.reset();
}

void FirmwareUpload::SetKelmarCom2Address(uint8_t address_i)
{
    m_ucAddress = address_i;
    // Only 1 to 239 and 255 are remembered as the user-mode address. Setting 0, 240 to 253 or the
    // loader's 254 keeps the previous value.
    if ((address_i >= 1 && address_i <= 239) || address_i == 255)
        m_ucUserModeAddress = address_i;
}

void FirmwareUpload::OnReceive(KMRAbstractTelegram* telegram_i)
{
    // OnReceive runs on the transmission's delivery thread, not on the thread that sends.
    if (telegram_i == nullptr)
        return;
    _Log("RECEIVE: " + TelegramText(*telegram_i));
    std::unique_ptr<KCReceiveTelegram> response;
    try
    {
        // A telegram that cannot be parsed is logged and dropped. The waiting side then sees a
        // time-out, not an error.
        response = std::make_unique<KCReceiveTelegram>(telegram_i->GetTelegramStream(), telegram_i->GetSize());
    }
    catch (const KMRException& e)
    {
        _Log(KMRString("ERROR: invalid answer ignored: ") + e.GetDetails());
        return;
    }
    uint8_t expected = 0;
    bool accepted = false;
    {
        // Checked under the lock that _SendTelegram holds while it switches to the
        // next request, so a stale answer can never be stored for the new one.
        std::lock_guard<std::mutex> lock(m_ResponseLock);
        expected = m_ucExpectedTag;
        // Only the upper four bits of the tags are compared, so answers differing in the low four
        // bits still match. Nothing is accepted while no request is awaited.
        accepted = m_bAwaiting && (response->GetTag() & 0xF0) == (expected & 0xF0);
        if (accepted)
            m_pIncoming = std::move(response);
    }
    if (!accepted)
    {
        // An answer to an earlier request that arrived after its time-out: taking it
        // as the answer to the current request could report a step that never happened.
        _Log(KMRString::Formatted("RECEIVE ignored: tag 0x%02X does not answer the current request (tag 0x%02X)",
                                  response->GetTag(), expected));
        return;
    }
    // The event is set only for an accepted answer. Ignored answers leave the waiting thread
    // asleep.
    m_ResponseEvent.Set();
}

void FirmwareUpload::OnLinkClosed()
{
    {
        std::lock_guard<std::mutex> lock(m_ResponseLock);
        // A link that closes while nothing is awaited changes nothing, so the next request is not
        // failed in advance.
        if (!m_bAwaiting)
            return;
        m_bLinkClosed = true;
    }
    m_ResponseEvent.Set();
}

std::unique_ptr<KCSendTelegram> FirmwareUpload::_CreateRequestTo(uint8_t address_i, uint8_t command_i,
                                                                 const uint8_t* data_i, unsigned int length_i) const
{
    // Each request gets a fresh tag from the pool. OnReceive uses that tag to recognise its
    // answer.
    const uint8_t tag = KMRTagPool::GetNextTag(KMRTagPool::CreatePool());
    // A data pointer is passed only with a non-zero length, so a command without data never
    // carries a pointer.
    return std::make_unique<KCSendTelegram>(address_i, 0, tag, command_i, length_i > 0 ? data_i : nullptr, length_i);
}

std::unique_ptr<KCSendTelegram> FirmwareUpload::_CreateRequest(uint8_t command_i, const uint8_t* data_i,
                                                               unsigned int length_i) const
{
    return _CreateRequestTo(m_ucAddress, command_i, data_i, length_i);
}

void FirmwareUpload::_SendTelegram(KCSendTelegram* telegram_i)
{
    // The safe point of a cancelled procedure: the previous telegram has been answered
    // or has timed out, and this one is not sent.
    if (KMRCancellation::IsRequested())
        throw KMRCancelledException();
    // Both fixed pauses run even when nothing is sent because the transmission or telegram is
    // missing. Then no answer is expected and the wait times out.
    KMRPause::Sleep(PAUSE_BEFORE_SEND_MS);
    if (m_pTransmission != nullptr && telegram_i != nullptr)
    {
        _Log("SEND:    " + TelegramText(*telegram_i));
        {
            // Only answers carrying this request's tag are taken from now on.
            std::lock_guard<std::mutex> lock(m_ResponseLock);
            // The expected tag is set before Send and under the lock. An answer that arrives on
            // the delivery thread before Send returns is still matched.
            m_pIncoming.reset();
            m_ucExpectedTag = telegram_i->GetTag();
            m_bAwaiting = true;
            m_bLinkClosed = false;
        }
        // Only this thread writes and reads the flag, so it is not guarded by the lock.
        m_bSendFailed = false;
        try
        {
            m_pTransmission->Send(telegram_i);
        }
        catch (...)
        {
            // A transmission that reports a failed exchange (the PROFIBUS DP one after its
            // own write and read attempts) has no answer coming: nothing to wait for.
            m_bSendFailed = true;
            _Log("FirmwareUpload::_SendTelegram ... error while sending data");
        }
    }
    KMRPause::Sleep(PAUSE_AFTER_SEND_MS);
}

bool FirmwareUpload::_WaitForResponse(uint32_t timeoutMs_i)
{
    const std::shared_ptr<KMRTimeSource> clock = KMRTimeSource::Get();
    // The tick count is read from the shared time source. Its WaitForEvent below can then be
    // driven by the same clock.
    const uint32_t start = clock->GetTickCount();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(m_ResponseLock);
            if (m_pIncoming)
            {
                // The answer moves to m_pResponse, which the caller checks. Answered is recorded
                // only over None, so a UserMode or Loader mark set by a poll is not overwritten.
                m_pResponse = std::move(m_pIncoming);
                if (m_eLastAnswer == ELastAnswer::None)
                    m_eLastAnswer = ELastAnswer::Answered;
                return true;
            }
            if (m_bLinkClosed)
            {
                _Log("ERROR: the connection closed, no answer will come");
                return false;
            }
        }
        // Ctrl-C ends the wait at once; an answer that came first is still taken above.
        if (KMRCancellation::IsRequested())
            throw KMRCancelledException();
        // Elapsed ticks stay right across the wrap of the 32-bit tick count.
        const uint32_t elapsed = clock->GetTickCount() - start;
        // After a failed send the wait ends at once. The check comes after the answer check, so an
        // answer that came anyway is still taken.
        if (elapsed >= timeoutMs_i || m_bSendFailed)
            return false;
        // The event wait uses only the remaining time. For example, a 2000 ms time-out with 1500
        // ms elapsed waits at most 500 ms.
        if (!clock->WaitForEvent(m_ResponseEvent, timeoutMs_i - elapsed))
        {
            std::lock_guard<std::mutex> lock(m_ResponseLock);
            // On a timed-out wait the loop continues only if an answer slipped in or Ctrl-C was
            // requested. The next pass takes the answer or throws.
            if (!m_pIncoming && !KMRCancellation::IsRequested())
                return false;
        }
    }
}

// attempts_i counts only unanswered tries. Busy answers repeat the send without using an attempt,
// up to MAX_BUSY_ANSWERS. The result is true when m_pResponse holds an answer, which may still be
// a busy one.
bool FirmwareUpload::_Transact(KCSendTelegram* telegram_i, int32_t attempts_i, uint32_t timeoutMs_i, uint32_t pauseMs_i)
{
    int32_t attempt = 0;
    int32_t busyAnswers = 0;
    uint8_t ownTag = telegram_i->GetTag();
    while (attempt < attempts_i)
    {
        try
        {
            _SendTelegram(telegram_i);
        }
        catch (const KMRCancelledException&)
        {
            // Cancellation goes straight to the caller. Any other send error is only logged, and
            // the wait below then decides.
            throw;
        }
        catch (...)
        {
            _Log("ERROR: exception while sending telegram");
        }
        if (pauseMs_i > 0)
            KMRPause::Sleep(pauseMs_i);
        if (!_WaitForResponse(timeoutMs_i))
        {
            _Log(KMRString::Formatted("ERROR: telegram timeout %d", attempt));
            ++attempt;
            continue;
        }
        if ((m_pResponse->GetStatus1() & STATUS1_BUSY) == 0)
            return true;
        if (++busyAnswers >= MAX_BUSY_ANSWERS)
        {
            _Log(KMRString::Formatted("ERROR: controller still busy after %d answers", busyAnswers));
            // The busy answer is returned as answered. The caller's _CheckResponse turns it into a
            // "BUSY" exception.
            return true;
        }
        // Not executed: the same request again, told apart from the refused one by its tag.
        if (telegram_i->GetTag() != BUSY_TAG)
        {
            ownTag = telegram_i->GetTag();
            telegram_i->ChangeBusyTag(BUSY_TAG);
        }
        else
            telegram_i->ChangeBusyTag(ownTag);
        _Log(KMRString::Formatted("device is busy, resend the telegram with tag 0x%02X", telegram_i->GetTag()));
    }
    return false;
}

bool FirmwareUpload::_Exchange(KCSendTelegram* telegram_i, uint32_t pauseMs_i)
{
    // One attempt with the configured time-out. It returns true when an answer is in m_pResponse.
    return _Transact(telegram_i, 1, static_cast<uint32_t>(m_iResponseTimeout), pauseMs_i);
}

bool FirmwareUpload::_SendTelegramAndWaitForResponse(KCSendTelegram* telegram_i, int32_t timeoutMs_i,
                                                     int32_t attempts_i)
{
    // The meaning is inverted: true means no answer. A missing telegram or no attempts count as
    // unanswered, and callers treat that as not reachable.
    if (telegram_i == nullptr || attempts_i <= 0)
        return true;
    return !_Transact(telegram_i, attempts_i, static_cast<uint32_t>(timeoutMs_i));
}

void FirmwareUpload::_ShowPhase(const KMRString& text_i, uint32_t waitMs_i)
{
    _Log("PHASE: " + text_i);
    // Without a user interface the phase goes only to the log.
    if (m_pUI != nullptr)
        m_pUI->ShowPhase(text_i, waitMs_i);
}

bool FirmwareUpload::_CheckResponse(const KCReceiveTelegram* response_i)
{
    if (response_i == nullptr)
        throw KMRExceptionBase(ON_RECEIVE, "response is a NACK telegram.");
    const uint8_t command = response_i->GetCmd();
    if (command == KCTelegram::CMD_ENABLEFIRMWAREUPDATE || command == KCTelegram::CMD_RESETCONTROLLER ||
        command == KCTelegram::CMD_RESETFWCONTROLLER)
    {
        _Log("exit check resoponse because of a special command");
        return true;
    }
    // The special commands above skip this and every later check. For all others the order is
    // busy, then NACK, then error 2 bits, then error 1.
    if (response_i->GetStatus1() & 0x80)
        throw KMRExceptionBase(ON_RECEIVE, "BUSY");
    // Bit 0 of the tag flags clear marks a refusal. For the loader poll it means the application
    // answered instead of a loader.
    if ((response_i->GetTagFlags() & 0x01) == 0)
    {
        _Log("EXCEPTION: FirmwareUpload::_CheckResponse, response is a NACK telegram ");
        if (command == KCTelegram::CMD_POLLFIRMWARE)
            throw KMRExceptionBase(ON_RECEIVE, "Controller not in Firmware Upload Mode");
        throw KMRExceptionBase(ON_RECEIVE, "response is a NACK telegram.");
    }
    struct Error2Bit
    {
        uint8_t bit;
        const char* log;
        const char* message;
    };
    static const Error2Bit ERROR2[] = {
        {0x01, "EXCEPTION: FirmwareUpload::_CheckResponse, out of range error", "out of range error."},
        {0x04, "EXCEPTION: FirmwareUpload::_CheckResponse, CID error", "CID error."},
        {0x08, "EXCEPTION: FirmwareUpload::_CheckResponse, Controller has an internal conflict",
         "Controller has an internal conflict"},
        {0x10, "EXCEPTION: FirmwareUpload::_CheckResponse, SEQUENCE error", "SEQUENCE error."},
        {0x20, "EXCEPTION: FirmwareUpload::_CheckResponse, data format error", "data format error."},
        {0x40, "EXCEPTION: FirmwareUpload::_CheckResponse, internal error", "internal error."},
        {0x80, "EXCEPTION: FirmwareUpload::_CheckResponse, subaddress not allowed error",
         "subaddress not allowed error."},
    };
    const uint8_t error2 = response_i->GetError2();
    // Bits are checked from the lowest up, so when several are set only the lowest bit listed in
    // the table is reported.
    for (const Error2Bit& entry : ERROR2)
        if (error2 & entry.bit)
        {
            _Log(entry.log);
            throw KMRExceptionBase(ON_RECEIVE, entry.message);
        }
    if (response_i->GetError1() & 0x80)
    {
        _Log("EXCEPTION: FirmwareUpload::_CheckResponse, CLIMATE ERROR");
        throw KMRExceptionBase(ON_RECEIVE, "CLIMATE ERROR!");
    }
    return true;
}

void FirmwareUpload::_RunMessageLoop()
{
    // A paint pump, when set, runs between firmware sequences so a window can repaint during the
    // upload.
    if (m_pPaintPump != nullptr)
        m_pPaintPump->PumpPaintMessages();
}

void FirmwareUpload::_Log(const KMRString& text_i)
{
    m_Logger.Info(text_i.GetString());
}

void FirmwareUpload::ResetProgressBar()
{
    if (m_pProgressBar != nullptr)
        m_pProgressBar->SetPos(0);
}

void FirmwareUpload::CompleteProgressBar()
{
    // The range has two steps more than there are sequences. This call fills it whatever the steps
    // taken so far.
    if (m_pProgressBar != nullptr)
        m_pProgressBar->SetPos(static_cast<int>(GetNumberOfFirmwareSequences()) + 2);
}

void FirmwareUpload::_InitializeProgressBar()
{
    if (m_pProgressBar != nullptr)
    {
        // The steps are one after start upload and one after each sequence but the last.
        // CompleteProgressBar reaches the top.
        m_pProgressBar->SetRange(0, static_cast<int>(GetNumberOfFirmwareSequences()) + 2);
        m_pProgressBar->SetStep(1);
    }
}

void FirmwareUpload::_StepProgressBar()
{
    if (m_pProgressBar != nullptr)
        m_pProgressBar->StepIt();
}

void FirmwareUpload::_StartSequences(const char* what_i, size_t total_i, int bytesEach_i)
{
    if (m_pProgressBar != nullptr)
        m_pProgressBar->StartSequences(what_i, static_cast<int>(total_i), bytesEach_i);
}

void FirmwareUpload::_SequenceDone()
{
    if (m_pProgressBar != nullptr)
        m_pProgressBar->SequenceDone();
}

// ---- polls and reachability ----

bool FirmwareUpload::_PollUserModeCommand(uint8_t command_i, int32_t count_i, uint32_t timeoutMs_i, bool keepData_i)
{
    // Each attempt builds a new request, so it carries a new tag and a late answer to an earlier
    // try is ignored.
    for (int32_t attempt = 0; attempt < count_i; ++attempt)
    {
        auto request = _CreateRequest(command_i);
        // BUSY answers are resent inside the exchange without counting an attempt.
        const bool answered = _Transact(request.get(), 1, timeoutMs_i);
        request.reset();
        if (!answered)
            continue;
        try
        {
            _CheckResponse(m_pResponse.get());
            if (command_i == KCTelegram::CMD_POLL)
                m_eLastAnswer = ELastAnswer::UserMode;
            if (keepData_i)
            {
                const unsigned char* data = m_pResponse->GetData();
                const unsigned int size = m_pResponse->GetDataSize();
                // A null data pointer yields an empty range, so m_AsyncData is then cleared.
                m_AsyncData.assign(data, data != nullptr ? data + size : data);
            }
            return true;
        }
        catch (const KMRExceptionBase& e)
        {
            const KMRString& message = e.GetMessage();
            if (message == "BUSY")
            {
                _Log("FirmwareUpload::_PollControllerUSERMode -> device is busy, resend the poll");
                _Log(KMRString::Formatted("ERROR: controller still busy after %d answers, poll failed",
                                          MAX_BUSY_ANSWERS));
                // A busy answer reaching here means _Transact already resent MAX_BUSY_ANSWERS
                // times, so the poll gives up at once.
                return false;
            }
            // For the plain poll, a refusal just means no user-mode answer. For asynchronous data
            // it is an error and goes to the caller.
            if (!keepData_i &&
                (message == "Controller not in Firmware Upload Mode" || message == "response is a NACK telegram."))
                return false;
            throw KMRExceptionBase("_PollControllerUSERMode", message);
        }
    }
    return false;
}

bool FirmwareUpload::_PollControllerUSERMode(int32_t count_i, uint32_t timeoutMs_i)
{
    return _PollUserModeCommand(KCTelegram::CMD_POLL, count_i, timeoutMs_i, false);
}

bool FirmwareUpload::_PollControllerGetAsyncData(int32_t count_i, uint32_t timeoutMs_i)
{
    return _PollUserModeCommand(KCTelegram::CMD_GETASYNCDATA, count_i, timeoutMs_i, true);
}

bool FirmwareUpload::_PollControllerFirmwareMode(int32_t count_i, uint32_t timeoutMs_i)
{
    for (int32_t attempt = 0; attempt < count_i; ++attempt)
    {
        auto request = _CreateRequest(KCTelegram::CMD_POLLFIRMWARE);
        // A refusal throws out of _CheckResponse to the caller. An unanswered attempt just moves
        // on to the next.
        if (_Transact(request.get(), 1, timeoutMs_i))
        {
            _CheckResponse(m_pResponse.get());
            m_eLastAnswer = ELastAnswer::Loader;
            return true;
        }
    }
    return false;
}

namespace
{
int32_t Passes(int32_t totalMs_i, int32_t timeoutMs_i)
{
    // Enough polls of one time-out each to cover the total, plus one. For example, 10000 ms with a
    // 2000 ms time-out gives 6. A time-out of 0 or less gives 1.
    return (timeoutMs_i > 0 ? totalMs_i / timeoutMs_i : 0) + 1;
}
} // namespace

uint32_t FirmwareUpload::ExchangeBoundMs(uint32_t timeoutMs_i) const
{
    // Worst case of one exchange: both fixed pauses, scaled, plus the time-out. A transmission
    // implementing IKMRExchangeBound adds its own send bound.
    uint32_t bound = KMRPause::Scaled(PAUSE_BEFORE_SEND_MS) + KMRPause::Scaled(PAUSE_AFTER_SEND_MS) + timeoutMs_i;
    if (const auto* sender = dynamic_cast<const IKMRExchangeBound*>(m_pTransmission); sender != nullptr)
        bound += sender->GetSendBoundMs();
    return bound;
}

uint32_t FirmwareUpload::ReachabilityBoundMs(int32_t totalMs_i, int32_t pollsPerPass_i) const
{
    // Computed in 64 bits and capped at UINT32_MAX. For example, 6 passes with 2 polls each make
    // 12 exchange bounds.
    const uint64_t bound = static_cast<uint64_t>(Passes(totalMs_i, m_iResponseTimeout)) *
                           static_cast<uint64_t>(pollsPerPass_i) *
                           ExchangeBoundMs(static_cast<uint32_t>(m_iResponseTimeout));
    return static_cast<uint32_t>(std::min<uint64_t>(bound, UINT32_MAX));
}

bool FirmwareUpload::CheckIfControllerIsReachable_UserMode(int32_t totalMs_i)
{
    // The phase shows the longest this check can take, so the interface can show a wait of known
    // length.
    _ShowPhase(KMRString::Formatted("polling the controller in user mode at address %d", m_ucAddress),
               ReachabilityBoundMs(totalMs_i, 1));
    const int32_t passes = Passes(totalMs_i, m_iResponseTimeout);
    // Each pass is one poll with one time-out. The first answer in user mode ends the check.
    for (int32_t pass = 0; pass < passes; ++pass)
        if (_PollControllerUSERMode(1, static_cast<uint32_t>(m_iResponseTimeout)))
            return true;
    return false;
}

bool FirmwareUpload::CheckIfControllerIsReachable_FirmwareMode(int32_t totalMs_i)
{
    _ShowPhase(KMRString::Formatted("polling the controller's loader (firmware mode) at address %d", m_ucAddress),
               ReachabilityBoundMs(totalMs_i, 1));
    const int32_t passes = Passes(totalMs_i, m_iResponseTimeout);
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        // Refusals from the application are swallowed here, and polling goes on until the passes
        // are used up.
        try
        {
            if (_PollControllerFirmwareMode(1, static_cast<uint32_t>(m_iResponseTimeout)))
                return true;
        }
        catch (const KMRExceptionBase&)
        {
            // A NACK ("not in firmware mode") is a failed poll here: keep polling.
        }
    }
    return false;
}

bool FirmwareUpload::CheckIfControllerIsReachable(int32_t totalMs_i, bool* inFirmwareMode_o)
{
    if (inFirmwareMode_o != nullptr)
        *inFirmwareMode_o = false;
    // The address is remembered so it can be restored after an unanswered loader poll.
    const uint8_t address = m_ucAddress;
    // Every pass polls twice: in user mode at the address, then the loader at 254.
    _ShowPhase(KMRString::Formatted("polling the controller at address %d (user mode) or %d (firmware mode)", address,
                                    FIRMWARE_MODE_ADDRESS),
               ReachabilityBoundMs(totalMs_i, 2));
    const int32_t passes = Passes(totalMs_i, m_iResponseTimeout);
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        if (_PollControllerUSERMode(1, static_cast<uint32_t>(m_iResponseTimeout)))
            return true;
        // The loader is polled at FIRMWARE_MODE_ADDRESS. When it answers, that address stays set
        // for the procedures that follow.
        SetKelmarCom2Address(FIRMWARE_MODE_ADDRESS);
        if (_PollControllerFirmwareMode(1, static_cast<uint32_t>(m_iResponseTimeout)))
        {
            if (inFirmwareMode_o != nullptr)
                *inFirmwareMode_o = true;
            return true;
        }
        SetKelmarCom2Address(address);
    }
    return false;
}

bool FirmwareUpload::IsLoaderRunning()
{
    // Up to LOADER_PROBE_POLLS polls. A refusal ends the probe early with false; unanswered polls
    // just use up the count.
    for (int32_t poll = 0; poll < LOADER_PROBE_POLLS; ++poll)
    {
        try
        {
            if (_PollControllerFirmwareMode(1, static_cast<uint32_t>(m_iResponseTimeout)))
                return true;
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (const KMRExceptionBase& e)
        {
            // The application refuses the firmware poll: no loader. Other error answers
            // tell nothing about the mode: poll again.
            if (e.GetMessage() == "Controller not in Firmware Upload Mode")
                return false;
        }
    }
    return false;
}

// ---- firmware upload ----

unsigned int FirmwareUpload::GetNumberOfFirmwareSequences() const
{
    const size_t perSequence = KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE;
    // Rounded up: an image one byte over a whole number of sequences needs one more. An empty
    // image gives 0.
    return static_cast<unsigned int>((m_Image.size() + perSequence - 1) / perSequence);
}

void FirmwareUpload::EnableFirmwareUpload()
{
    // The poll's result is not checked. The enable request is sent either way.
    _PollControllerUSERMode(1, static_cast<uint32_t>(m_iResponseTimeout));
    _SendEnableFirmwareUploadTelegram();
}

bool FirmwareUpload::_SendEnableFirmwareUploadTelegram()
{
    // Up to three single-attempt exchanges. A refused answer throws from _CheckResponse instead of
    // trying again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        std::unique_ptr<KCSendTelegram> request = _CreateRequest(KCTelegram::CMD_ENABLEFIRMWAREUPDATE);
        if (_Exchange(request.get()))
        {
            _CheckResponse(m_pResponse.get());
            _Log("Enable Firmware Upload done");
            return true;
        }
    }
    return false;
}

uint16_t FirmwareUpload::CalcFletcherChecksum(const uint8_t* data_i, size_t length_i)
{
    unsigned sum1 = 0;
    unsigned sum2 = 0;
    for (size_t i = 0; i < length_i; ++i)
    {
        // Both running sums stay below 255 after each byte. For the bytes 1, 2, sum1 goes 1 then
        // 3, and sum2 goes 1 then 4.
        sum1 = (sum1 + data_i[i]) % 255;
        sum2 = (sum2 + sum1) % 255;
    }
    // Check bytes are chosen so that running the sums over the data followed by check0 and then
    // check1 ends with both at zero. For 1, 2: check0 = 255 - 7 = 248, and check1 = 255 - (251 %
    // 255) = 4, giving 0x04F8.
    const unsigned check0 = 255 - ((sum1 + sum2) % 255);
    const unsigned check1 = 255 - ((sum1 + check0) % 255);
    return static_cast<uint16_t>(check1 * 256 + check0);
}

uint16_t FirmwareUpload::_CalcFletcherChecksum() const
{
    return CalcFletcherChecksum(m_Image.data(), m_Image.size());
}

namespace
{
void CheckImageLength(size_t length_i)
{
    // Without bytes there is nothing to number; beyond 65536 sequences the counter wraps.
    if (length_i == 0)
        throw KMRExceptionBase("FirmwareUpload::UploadFile", "The firmware image is empty");
    // Same rounding up as GetNumberOfFirmwareSequences, applied to a length that may not have been
    // read yet.
    const size_t sequences =
        (length_i + KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE - 1) / KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE;
    if (sequences > FirmwareUpload::MAX_SEQUENCES)
        throw KMRExceptionBase(
            "FirmwareUpload::UploadFile",
            KMRString::Formatted("The firmware image is too large (%zu bytes, at most %zu)", length_i,
                                 FirmwareUpload::MAX_SEQUENCES * KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE));
}
} // namespace

void FirmwareUpload::CheckImage() const
{
    CheckImageLength(m_Image.size());
}

void FirmwareUpload::CheckImageFile(const KMRString& path_i)
{
    struct stat info
    {
    };
    // The file is checked on disk without reading it, so a missing, irregular, empty or oversized
    // image is reported before any connection is made.
    if (::stat(path_i.GetString(), &info) != 0)
        throw KMRExceptionBase("FirmwareUpload::FirmwareUpload", UnableToOpen(path_i, errno));
    if (!S_ISREG(info.st_mode))
        throw KMRExceptionBase("FirmwareUpload::FirmwareUpload", UnableToOpen(path_i, 0));
    CheckImageLength(static_cast<size_t>(info.st_size));
}

void FirmwareUpload::UploadFile()
{
    // The size check comes first. The start telegram below computes sequences - 1 and must never
    // see an empty image.
    CheckImage();
    _InitializeProgressBar();
    _StartSequences("firmware", GetNumberOfFirmwareSequences(), KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE);
    // The three steps must run in this order. Each throws on an unanswered or refused step, and
    // that stops the rest.
    _SendStartUploadTelegram();
    _SendSetContentTelegrams();
    _SendStopUpload();
}

void FirmwareUpload::_SendStartUploadTelegram()
{
    const unsigned int sequences = GetNumberOfFirmwareSequences();
    // first is the number of the first sequence sent. For example, two full sequences plus 10
    // bytes give sequences 3, first 2 and last 10.
    const unsigned int first = sequences - 1;
    const size_t last = m_Image.size() - static_cast<size_t>(first) * KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE;
    const uint16_t checksum = _CalcFletcherChecksum();
    // Byte 0 and byte 1 carry first, high byte then low. Bytes 3 and 4 carry the checksum, high
    // byte then low.
    const uint8_t block[12] = {static_cast<uint8_t>(first >> 8),
                               static_cast<uint8_t>(first),
                               static_cast<uint8_t>(last),
                               static_cast<uint8_t>(checksum >> 8),
                               static_cast<uint8_t>(checksum),
                               0x00,
                               0x02,
                               0x00,
                               0x00,
                               0x03,
                               0x01,
                               0x00};
    auto request = _CreateRequest(KCTelegram::CMD_STARTUPLOADFIRMWARE, block, sizeof(block));
    const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, START_UPLOAD_ATTEMPTS);
    _Log("after sendig start upload");
    request.reset();
    // The progress step is taken even when the start went unanswered, before the error is thrown.
    _StepProgressBar();
    if (timedOut)
        throw KMRExceptionBase("FirmwareUpload::_SendStartUploadTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    // After the start request, the loader has to answer a poll before any content is sent.
    if (!_PollControllerFirmwareMode(FIRMWARE_POLL_ATTEMPTS, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStartUploadTelegram", "Controller not reachable.");
}

void FirmwareUpload::_SendSetContentTelegrams()
{
    const unsigned int sequences = GetNumberOfFirmwareSequences();
    KMRKCSendTelegramFactory factory;
    for (unsigned int i = 0; i < sequences; ++i)
    {
        // Each sequence telegram gets its own tag from the pool, as _CreateRequestTo does.
        const uint8_t tag = KMRTagPool::GetNextTag(KMRTagPool::CreatePool());
        std::unique_ptr<KCSendTelegram> request(factory.CreateSetContentFirmwareTelegram(
            m_ucAddress, 0, tag, m_Image.data(), static_cast<uint32_t>(m_Image.size()),
            static_cast<unsigned short>(sequences - 1 - i)));
        if (!request)
            throw KMRExceptionBase("FirmwareUpload::_SendSetContentTelegrams", "Error while sending data.");
        const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, SET_CONTENT_ATTEMPTS);
        request.reset();
        if (timedOut)
        {
            _Log("ERROR: send set content telegram timeout");
            throw KMRExceptionBase("FirmwareUpload::_SendSetContentTelegrams", "Error while sending data.");
        }
        _CheckResponse(m_pResponse.get());
        _SequenceDone();
        // No step after the last sequence; CompleteProgressBar fills the remaining range.
        if (i < sequences - 1)
            _StepProgressBar();
        _RunMessageLoop();
    }
}

void FirmwareUpload::_SendStopUpload()
{
    auto request = _CreateRequest(KCTelegram::CMD_STOPUPLOADFIRMWARE);
    const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, STOP_UPLOAD_ATTEMPTS);
    _Log("after stop upload");
    request.reset();
    if (timedOut)
        throw KMRExceptionBase("FirmwareUpload::_SendStopUpload", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    // The phase shows the scaled pause that the Sleep below waits, while the controller checks the
    // image.
    _ShowPhase("controller checks the image", KMRPause::Scaled(PAUSE_AFTER_STOP_UPLOAD_MS));
    KMRPause::Sleep(PAUSE_AFTER_STOP_UPLOAD_MS);
    // The loader must answer again after its check before the upload counts as done.
    if (!_PollControllerFirmwareMode(FIRMWARE_POLL_ATTEMPTS, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStopUpload", "Controller not reachable.");
}

void FirmwareUpload::FormatFilesystem(uint8_t addressAfter_i)
{
    try
    {
        _SendFormatFileSystem();
        // The address changes only when the send did not throw. Any other error is logged and
        // swallowed, and the address stays as it was.
        SetKelmarCom2Address(addressAfter_i);
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
        _Log("format filesystem not possible");
    }
}

void FirmwareUpload::_SendFormatFileSystem()
{
    auto request = _CreateRequest(KCTelegram::CMD_FORMAT_FILESYSTEM);
    // Sent without waiting for an answer. Only the send's own pauses are taken.
    _SendTelegram(request.get());
    _Log("after format filesystem");
}
