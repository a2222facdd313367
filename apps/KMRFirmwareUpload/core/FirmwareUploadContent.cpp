// FirmwareUpload: content upload and download, content IDs, brightness and bitmap conversion.
#include "FirmwareUpload.h"

#include "KMRCancellation.h"
#include "KMRPause.h"
#include "KMRTagPool.h"
#include "bitmap/KMRBitmapConverter.h"

#include <KMRComm/KCTelegram.h>
#include <KMRComm/KMRKCSendTelegramFactory.h>

#include <KMRBase/KMRFileHelper.h>

#include <cstdio>
#include <memory>

namespace
{
// Deleter for the download file's std::unique_ptr, so the file is closed when DownloadContent
// leaves by an exception; on success the pointer is released first so the result of fclose can be
// checked.
struct FileCloser
{
    void operator()(std::FILE* file_i) const { std::fclose(file_i); }
};
} // namespace

// Sums the bytes modulo 256 and returns the negated sum, so data plus checksum add up to 0 modulo
// 256. Example: bytes 0x10, 0x20 sum to 0x30, the result is 0xD0, and 0x30 + 0xD0 = 0x100 wraps to
// 0. An empty range gives 0.
uint8_t FirmwareUpload::CalcChecksum_CID(const uint8_t* data_i, size_t length_i)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < length_i; ++i)
        sum = static_cast<uint8_t>(sum + data_i[i]);
    return static_cast<uint8_t>(0 - sum);
}

uint8_t FirmwareUpload::_CalcChecksum_CID() const
{
    return CalcChecksum_CID(m_Content.data(), m_Content.size());
}

// Callers run CheckContentSize first, so m_Content is non-empty here and the first counter fits 16
// bits. The block holds the first sequence's counter (big-endian), the low 16 bits of the content
// ID (big-endian), the byte count of the final sequence, the whole-content checksum and the type.
// Example: two full sequences plus 10 bytes give sequences 3, first 2, last 10.
void FirmwareUpload::_SendStartUploadTelegram_CID(uint32_t cid_i, uint8_t type_i)
{
    const size_t sequences =
        (m_Content.size() + KCSendTelegram::MAX_SEQUENCEDATALEN - 1) / KCSendTelegram::MAX_SEQUENCEDATALEN;
    const size_t first = sequences - 1;
    const size_t last = m_Content.size() - static_cast<size_t>(first) * KCSendTelegram::MAX_SEQUENCEDATALEN;
    const uint8_t block[7] = {static_cast<uint8_t>(first >> 8),
                              static_cast<uint8_t>(first),
                              static_cast<uint8_t>(cid_i >> 8),
                              static_cast<uint8_t>(cid_i),
                              static_cast<uint8_t>(last),
                              _CalcChecksum_CID(),
                              type_i};
    auto request = _CreateRequest(KCTelegram::CMD_STARTUPLOAD, block, sizeof(block));
    const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, START_UPLOAD_ATTEMPTS);
    _Log("after sendig start upload (user mode)");
    if (timedOut)
        throw KMRExceptionBase("FirmwareUpload::_SendStartUploadTelegram", "Controller not reachable.");
    // A negative answer ends the upload here with an exception; the returned bool is not used.
    _CheckResponse(m_pResponse.get());
    // The request is released before polling, because the poll sends requests of its own.
    request.reset();
    // Up to 30 user-mode polls make sure the controller answers again before the first data
    // sequence is sent.
    if (!_PollControllerUSERMode(30, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStartUploadTelegram", "Controller not reachable.");
}

// Sends the content as sequences whose counters count down from sequences-1 to 0, matching the
// first counter in the start block. Each answer carries the controller's running checksum of
// everything received so far, which is compared with the checksum of m_Content up to the end of
// that sequence. A mismatch or a time-out aborts at once; nothing is resent.
void FirmwareUpload::_SendSetContentTelegrams_CID()
{
    const uint32_t length = static_cast<uint32_t>(m_Content.size());
    const size_t sequences =
        (m_Content.size() + KCSendTelegram::MAX_SEQUENCEDATALEN - 1) / KCSendTelegram::MAX_SEQUENCEDATALEN;
    KMRKCSendTelegramFactory factory;
    _StartSequences("content", sequences, KCSendTelegram::MAX_SEQUENCEDATALEN);
    for (size_t i = 0; i < sequences; ++i)
    {
        // For the final sequence, end is clamped to the content size, so its running checksum
        // equals the one sent in the start block.
        const size_t end = std::min<size_t>(m_Content.size(), (i + 1) * size_t{KCSendTelegram::MAX_SEQUENCEDATALEN});
        const uint8_t running = CalcChecksum_CID(m_Content.data(), end);
        const uint8_t tag = KMRTagPool::GetNextTag(KMRTagPool::CreatePool());
        std::unique_ptr<KCSendTelegram> request(factory.CreateSetContentTelegram(
            m_ucAddress, 0, tag, m_Content.data(), length, 0, static_cast<unsigned short>(sequences - 1 - i)));
        if (!request)
            throw KMRExceptionBase("FirmwareUpload::_SendSetContentTelegrams_CID", "Error while sending data.");
        _Log("send set content telegram:");
        const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, SET_CONTENT_ATTEMPTS);
        request.reset();
        if (timedOut)
        {
            _Log("ERROR: send set content telegram timeout");
            throw KMRExceptionBase("FirmwareUpload::_SendSetContentTelegrams_CID", "Error while sending data.");
        }
        _CheckResponse(m_pResponse.get());
        const unsigned char* data = m_pResponse->GetData();
        // Only a SETCONTENT answer with exactly one data byte equal to the expected running
        // checksum is accepted.
        if (m_pResponse->GetCmd() != KCTelegram::CMD_SETCONTENT || m_pResponse->GetDataSize() != 1 || data == nullptr ||
            data[0] != running)
        {
            _Log("ERROR: send set content telegram wrong running checksum");
            throw KMRExceptionBase("FirmwareUpload::_SendSetContentTelegrams_CID",
                                   "Error while sending data. running checksum not correct");
        }
        // Advances the progress bar and lets the user interface process its messages after every
        // sequence, so a long upload stays responsive.
        _SequenceDone();
        _RunMessageLoop();
    }
}

// The stop exchange gets STOP_UPLOAD_ATTEMPTS tries. After an accepted stop, up to 15 user-mode
// polls must be answered, otherwise the stop is reported as unreachable.
void FirmwareUpload::_SendStopUpload_CID()
{
    auto request = _CreateRequest(KCTelegram::CMD_STOPUPLOAD);
    const bool timedOut = _SendTelegramAndWaitForResponse(request.get(), m_iResponseTimeout, STOP_UPLOAD_ATTEMPTS);
    _Log("after stop upload");
    request.reset();
    if (timedOut)
        throw KMRExceptionBase("FirmwareUpload::_SendStopUpload", "Controller not reachable.");
    // The controller verifies the whole content at the stop; a refusal there means the
    // content was not stored and must not be reported as uploaded.
    _CheckResponse(m_pResponse.get());
    if (!_PollControllerUSERMode(15, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStopUpload", "Controller not reachable.");
}

void FirmwareUpload::CheckContentSize(size_t length_i)
{
    // An empty content has no sequence to number. The start block carries the counter of
    // the first sequence (n-1) in 16 bits, but the sequence count itself is kept in 16 bits
    // by the controller and the telegram helpers, so 65536 sequences would read as 0.
    if (length_i == 0)
        throw KMRExceptionBase("FirmwareUpload::UploadCidOrConfigFile", "The content file is empty.");
    // Example: a length needing 0xFFFF sequences passes, while one needing 0x10000 is refused. The
    // message's limit, (MAX_SEQUENCES - 1) full sequences, is the largest length that passes.
    const size_t sequences = (length_i + KCSendTelegram::MAX_SEQUENCEDATALEN - 1) / KCSendTelegram::MAX_SEQUENCEDATALEN;
    if (sequences >= MAX_SEQUENCES)
        throw KMRExceptionBase("FirmwareUpload::UploadCidOrConfigFile",
                               KMRString::Formatted("The content file is too large (%zu bytes, at most %zu)", length_i,
                                                    (MAX_SEQUENCES - 1) * KCSendTelegram::MAX_SEQUENCEDATALEN));
}

// The file is copied into m_Content and the helper's buffer is freed before any exchange. A failed
// start is tried a second time, and a failed stop is also sent a second time; the set-content
// phase has no second try. m_Content is cleared on every way out.
void FirmwareUpload::UploadCidOrConfigFile(const KMRString& path_i, uint32_t cid_i, uint8_t type_i)
{
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (!KMRFileHelper::ReadData(path_i, &data, size))
        throw KMRExceptionBase("FirmwareUpload::UploadCidOrConfigFile", "Unable to open file: " + path_i);
    m_Content.assign(data, data + size);
    KMRFileHelper::FreeData(data);
    try
    {
        CheckContentSize(m_Content.size());
        try
        {
            _SendStartUploadTelegram_CID(cid_i, type_i);
        }
        catch (const KMRExceptionBase&)
        {
            // A failure of this second start passes to the caller.
            _SendStartUploadTelegram_CID(cid_i, type_i);
        }
        _SendSetContentTelegrams_CID();
        try
        {
            _SendStopUpload_CID();
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (const KMRExceptionBase& first)
        {
            // The second stop usually fails only because the first one ended the upload:
            // the first refusal is the one that says what went wrong.
            try
            {
                _SendStopUpload_CID();
            }
            catch (const KMRExceptionBase&)
            {
                throw first;
            }
        }
    }
    catch (...)
    {
        // Clearing m_Content here and after success means no content outlives the call.
        m_Content.clear();
        throw;
    }
    m_Content.clear();
}

// Sign type 1 converts to 1 bit, 4 to 2 bits and 8 to 8 bits. Any other type converts nothing, and
// the upload then relies on the m_pBitmap check below. Unlike UploadCidOrConfigFile, start and
// stop are sent only once, and the results of the extra polls are ignored. The start block is sent
// with type 0.
void FirmwareUpload::UploadBitmap(const KMRString& path_i, uint32_t cid_i, uint8_t signType_i)
{
    bool converted = true;
    switch (signType_i)
    {
    case 1:
        converted = LoadBMPFile1Bit(path_i);
        break;
    case 4:
        converted = LoadBMPFile2Bit(path_i);
        break;
    case 8:
        converted = LoadBMPFile8Bit(path_i);
        break;
    default:
        break;
    }
    if (!converted)
        throw KMRExceptionBase("FirmwareUpload::UploadBitmap",
                               "The coosen bitmap format isn't supported.\nPlease cosse another!(monchrome or 24bit)");
    if (m_pBitmap.empty())
        throw KMRExceptionBase("FirmwareUpload::UploadBitmap", "m_pBitmap = NULL");
    m_Content = m_pBitmap;
    try
    {
        CheckContentSize(m_Content.size());
        _SendStartUploadTelegram_CID(cid_i, 0);
        _PollControllerUSERMode(10, static_cast<uint32_t>(m_iResponseTimeout));
        _SendSetContentTelegrams_CID();
        _SendStopUpload_CID();
        _PollControllerUSERMode(10, static_cast<uint32_t>(m_iResponseTimeout));
    }
    catch (...)
    {
        m_Content.clear();
        throw;
    }
    m_Content.clear();
}

// The request carries the content ID (16 bits, big-endian) and the type. After it is accepted, up
// to 30 asynchronous-data polls fetch the answer. Its first two bytes are the big-endian counter
// of the highest sequence: bytes 0x01, 0x02 give 258, that is 259 sequences. Fewer than two bytes
// give 0, which reads as a single sequence.
uint32_t FirmwareUpload::_SendStartDownloadTelegram(uint32_t cid_i, uint8_t type_i)
{
    const uint8_t data[3] = {static_cast<uint8_t>(cid_i >> 8), static_cast<uint8_t>(cid_i), type_i};
    auto request = _CreateRequest(KCTelegram::CMD_STARTDOWNLOAD, data, sizeof(data));
    const bool answered = _Transact(request.get(), DOWNLOAD_ATTEMPTS, static_cast<uint32_t>(m_iResponseTimeout));
    _Log("after sendig start download (user mode)");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::_SendStartDownloadTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    if (!_PollControllerGetAsyncData(30, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStartDownloadTelegram", "Controller not reachable.");
    if (m_AsyncData.size() < 2)
        return 0;
    return static_cast<uint32_t>(m_AsyncData[0]) << 8 | m_AsyncData[1];
}

// Requests the sequence with the given counter (big-endian) and copies its data into m_AsyncData.
// An answer without data leaves m_AsyncData empty.
void FirmwareUpload::_SendGetContentDownloadTelegram(uint16_t counter_i)
{
    const uint8_t data[2] = {static_cast<uint8_t>(counter_i >> 8), static_cast<uint8_t>(counter_i)};
    auto request = _CreateRequest(KCTelegram::CMD_GETCONTENT, data, sizeof(data));
    const bool answered = _Transact(request.get(), DOWNLOAD_ATTEMPTS, static_cast<uint32_t>(m_iResponseTimeout));
    _Log("after sendig GetContentTelegram (user mode)");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::pGetContentTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    const unsigned char* answer = m_pResponse->GetData();
    m_AsyncData.assign(answer, answer != nullptr ? answer + m_pResponse->GetDataSize() : answer);
}

// After an accepted stop, up to 30 asynchronous-data polls must be answered before the download
// counts as ended.
void FirmwareUpload::_SendStopDownloadTelegram()
{
    auto request = _CreateRequest(KCTelegram::CMD_STOPDOWNLOAD);
    const bool answered = _Transact(request.get(), DOWNLOAD_ATTEMPTS, static_cast<uint32_t>(m_iResponseTimeout));
    _Log("after sendig stop download (user mode)");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::pStopDownloadTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    if (!_PollControllerGetAsyncData(30, static_cast<uint32_t>(m_iResponseTimeout)))
        throw KMRExceptionBase("FirmwareUpload::_SendStartDownloadTelegram", "Controller not reachable.");
}

// The start request is sent before the file is opened. Sequences are then fetched from counter
// last down to 0 and appended in that order. Each one is flushed at once, so a later failure still
// leaves the data received so far on disk. When an exception ends the loop, FileCloser closes the
// file and no stop request is sent.
void FirmwareUpload::DownloadContent(const KMRString& path_i, uint32_t cid_i, uint8_t type_i)
{
    const uint32_t last = _SendStartDownloadTelegram(cid_i, type_i);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path_i.GetString(), "wb"));
    // The user must learn that nothing was saved: a failure, not a silent return.
    if (!file)
        throw KMRExceptionBase("FirmwareUpload::DownloadContent", "Unable to open file: " + path_i);
    _ShowPhase(KMRString::Formatted("reading content 0x%X: %u sequences", cid_i, last + 1), 0);
    _StartSequences("content", size_t{last} + 1, KCSendTelegram::MAX_SEQUENCEDATALEN);
    // last comes from two bytes, so it is at most 0xFFFF: k <= last cannot loop forever, and the
    // cast to uint16_t below loses nothing.
    for (uint32_t k = 0; k <= last; ++k)
    {
        _SendGetContentDownloadTelegram(static_cast<uint16_t>(last - k));
        _SequenceDone();
        // An empty answer writes nothing but still counts as a sequence.
        if (!m_AsyncData.empty() &&
            std::fwrite(m_AsyncData.data(), 1, m_AsyncData.size(), file.get()) != m_AsyncData.size())
            throw KMRExceptionBase("FirmwareUpload::DownloadContent", "Unable to write file: " + path_i);
        if (std::fflush(file.get()) != 0)
            throw KMRExceptionBase("FirmwareUpload::DownloadContent", "Unable to write file: " + path_i);
    }
    _SendStopDownloadTelegram();
    if (std::fclose(file.release()) != 0)
        throw KMRExceptionBase("FirmwareUpload::DownloadContent", "Unable to write file: " + path_i);
}

// The content ID counts as present only when the first answer byte is 0xFF. An empty answer, or
// any other first byte, throws "cid not available".
void FirmwareUpload::_SendCheckIfCidExistsTelegram(uint32_t cid_i)
{
    const uint8_t data[2] = {static_cast<uint8_t>(cid_i >> 8), static_cast<uint8_t>(cid_i)};
    auto request = _CreateRequest(KCTelegram::CMD_CIDAVAILABLE, data, sizeof(data));
    const bool answered = _Exchange(request.get());
    _Log("after cidavailable");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::_SendCheckIfCidExistsTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    const unsigned char* answer = m_pResponse->GetData();
    if (answer == nullptr || m_pResponse->GetDataSize() < 1 || answer[0] != 0xFF)
        throw KMRExceptionBase("FirmwareUpload::_SendCheckIfCidExistsTelegram", "cid not available");
}

// Reports a missing content ID only by throwing; there is no return value to test.
void FirmwareUpload::CheckIfCidExists(uint32_t cid_i)
{
    _SendCheckIfCidExistsTelegram(cid_i);
}

void FirmwareUpload::_SendDeleteContentIDTelegram(uint32_t cid_i)
{
    const uint8_t data[2] = {static_cast<uint8_t>(cid_i >> 8), static_cast<uint8_t>(cid_i)};
    auto request = _CreateRequest(KCTelegram::CMD_DELETECONTENT, data, sizeof(data));
    const bool answered = _Exchange(request.get());
    _Log("after delete contentid");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::_SendDeleteContentIDTelegram", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
}

// Every failure is swallowed except cancellation, so a user's cancel still ends the procedure.
void FirmwareUpload::DeleteContentID(uint32_t cid_i)
{
    try
    {
        _SendDeleteContentIDTelegram(cid_i);
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
        // Deleting is a preparation step: a controller without the ID is fine.
    }
}

void FirmwareUpload::ActivateContent(uint32_t cid_i)
{
    const uint8_t data[2] = {static_cast<uint8_t>(cid_i >> 8), static_cast<uint8_t>(cid_i)};
    auto request = _CreateRequest(KCTelegram::CMD_ACTIVATECONTENT, data, sizeof(data));
    // PAUSE_ACTIVATE_MS is waited between sending and waiting, giving the controller time before
    // it answers.
    const bool answered = _Exchange(request.get(), PAUSE_ACTIVATE_MS);
    _Log("after activate content");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::ActivateContent",
                               "Controller not reachable\nContent was not activated");
    // An unknown content ID is refused (CID error): that is not an activated content.
    _CheckResponse(m_pResponse.get());
    // Up to 15 user-mode polls follow; their result is ignored, so activation is reported as done
    // once the activate request was accepted.
    _PollControllerUSERMode(15, static_cast<uint32_t>(m_iResponseTimeout));
}

void FirmwareUpload::SetSignBrightness(uint8_t brightness_i)
{
    // The brightness is sent as a single data byte, with PAUSE_BRIGHTNESS_MS between sending and
    // waiting.
    auto request = _CreateRequest(KCTelegram::CMD_SETBRIGHTNESS, &brightness_i, 1);
    const bool answered = _Exchange(request.get(), PAUSE_BRIGHTNESS_MS);
    _Log("after set brightness");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::SetSignBrightness", "Controller not reachable\nBrightness was not set");
    _CheckResponse(m_pResponse.get());
}

namespace
{
using Conversion = bool (*)(const KMRDecodedImage&, std::vector<uint8_t>&);

// A picture that cannot be decoded returns false, just like a format the conversion refuses;
// callers cannot tell the two apart. The conversion writes its result into bitmap_o, which the
// LoadBMPFile methods point at m_pBitmap.
bool Convert(const KMRString& path_i, Conversion conversion_i, std::vector<uint8_t>& bitmap_o)
{
    KMRDecodedImage image;
    if (!KMRDecodeImage(path_i.ToStdString(), image))
        return false;
    return conversion_i(image, bitmap_o);
}
} // namespace

bool FirmwareUpload::LoadBMPFile1Bit(const KMRString& path_i)
{
    return Convert(path_i, &KMRConvertTo1Bit, m_pBitmap);
}

bool FirmwareUpload::LoadBMPFile2Bit(const KMRString& path_i)
{
    return Convert(path_i, &KMRConvertTo2Bit, m_pBitmap);
}

bool FirmwareUpload::LoadBMPFile8Bit(const KMRString& path_i)
{
    return Convert(path_i, &KMRConvertTo8Bit, m_pBitmap);
}
