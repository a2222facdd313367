// FirmwareUpload: resets, versions, temperature, LED test timer, clock, addresses and the sign test.
#include "FirmwareUpload.h"

#include "KMRProfibusDPAsyncTransmission.h"

#include "KMRCancellation.h"
#include "KMRPause.h"

#include <KMRComm/KCTelegram.h>

#include <cstring>
#include <ctime>
#include <mutex>

// Sends the reset and, only when check_i is set, insists on the outcome: a missing answer throws,
// and an error answer throws through _CheckResponse. With check_i false neither outcome is
// examined and the reset is only logged, so a controller that restarts before it answers does not
// fail the call.
void FirmwareUpload::ResetController(bool check_i)
{
    auto request = _CreateRequest(KCTelegram::CMD_RESETCONTROLLER);
    bool answered = false;
    try
    {
        answered = _Exchange(request.get());
    }
    catch (const KMRCancelledException&)
    {
        // Cancellation must still unwind the procedure; only the other errors are swallowed below.
        throw;
    }
    catch (...)
    {
        // A send error is ignored: the wait decides.
    }
    // The request is released before the outcome is examined; the answer itself is read from
    // m_pResponse, not from the request.
    request.reset();
    if (!answered && check_i)
        throw KMRExceptionBase("FirmwareUpload::Reset", "The reset could not be executed.");
    if (answered && check_i)
        _CheckResponse(m_pResponse.get());
    _Log("Reset Controller in USER Mode");
}

// Any error other than cancellation (a failed send, an error answer) is only logged, and a missing
// answer is not examined at all. Unlike ResetController, the caller never sees a failure here.
void FirmwareUpload::ResetControllerFirmwareMode()
{
    try
    {
        auto request = _CreateRequest(KCTelegram::CMD_RESETFWCONTROLLER);
        const bool answered = _Exchange(request.get());
        request.reset();
        if (answered)
            _CheckResponse(m_pResponse.get());
        _Log("Reset Controller in KERNEL Mode");
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
        _Log("Reset Controller in KERNEL Mode with exception");
    }
}

KMRString FirmwareUpload::ReadSoftwareVersion()
{
    const uint8_t selector = 0x04;
    auto request = _CreateRequest(KCTelegram::CMD_GETSOFTWAREVERSION, &selector, 1);
    const bool answered = _Exchange(request.get());
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::Test", "Could not read the Software Version");
    _CheckResponse(m_pResponse.get());
    const unsigned char* data = m_pResponse->GetData();
    if (data == nullptr || m_pResponse->GetDataSize() < 4)
        throw KMRExceptionBase("FirmwareUpload::Test", "Could not read the Software Version");
    // Bytes 2 and 3 form one big-endian number: the bytes 1, 2, 0x01, 0x05 give "Version:
    // 1.2.261".
    KMRString text = KMRString::Formatted("Version: %d.%d.%d", data[0], data[1], (data[2] << 8) | data[3]);
    text += "\n";
    // A second exchange; if it fails, the whole call throws and no version text is returned.
    text += _ReadBuildNumber();
    return text;
}

// Expects at least 11 bytes: ten characters printed in two-character groups, then one flag byte.
KMRString FirmwareUpload::_ReadBuildNumber()
{
    const uint8_t selector = 0x04;
    auto request = _CreateRequest(KCTelegram::CMD_GETBUILDNUMBER, &selector, 1);
    const bool answered = _Exchange(request.get());
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::Test", "Could not read the Software Version");
    _CheckResponse(m_pResponse.get());
    const unsigned char* b = m_pResponse->GetData();
    if (b == nullptr || m_pResponse->GetDataSize() < 11)
        throw KMRExceptionBase("FirmwareUpload::Test", "Could not read the Software Version");
    KMRString text = KMRString::Formatted("Build Number: %c%c.%c%c.%c%c  %c%c:%c%c", b[0], b[1], b[2], b[3], b[4], b[5],
                                          b[6], b[7], b[8], b[9]);
    // A flag other than '0' or '1' adds no suffix.
    if (b[10] == '0')
        text += "  (Test Version)";
    else if (b[10] == '1')
        text += "  (Release Version)";
    return text;
}

int32_t FirmwareUpload::DecodeTemperature(const uint8_t* data_i, unsigned int size_i)
{
    if (data_i == nullptr || (size_i != 2 && size_i != 4))
        return TEMPERATURE_UNKNOWN;
    // The first two bytes are a signed big-endian count of hundredths; with four bytes, the last
    // two are ignored. For example, 0xF6 0x3C is 0xF63C, which reads as int16 -2500 and gives -25.
    // Integer division truncates toward zero, so -2599 also gives -25.
    const auto hundredths = static_cast<int16_t>(static_cast<uint16_t>(data_i[0] << 8 | data_i[1]));
    return hundredths / 100;
}

// A missing answer or an error answer gives TEMPERATURE_UNKNOWN instead of an exception.
int32_t FirmwareUpload::GetControllerTemperature()
{
    const uint8_t category = 0x22;
    auto request = _CreateRequest(KCTelegram::CMD_GETCATEGORYVALUES, &category, 1);
    const bool answered = _Exchange(request.get());
    request.reset();
    if (!answered)
        return TEMPERATURE_UNKNOWN;
    try
    {
        _CheckResponse(m_pResponse.get());
    }
    catch (const KMRExceptionBase&)
    {
        return TEMPERATURE_UNKNOWN;
    }
    const unsigned int size = m_pResponse->GetDataSize();
    // Checked here as well as in DecodeTemperature, so that an unexpected size is logged before
    // TEMPERATURE_UNKNOWN is returned.
    if (size != 2 && size != 4)
    {
        _Log("Error@GetControllerTemperature ... unknown number of temp. sensors");
        return TEMPERATURE_UNKNOWN;
    }
    return DecodeTemperature(m_pResponse->GetData(), size);
}

uint16_t FirmwareUpload::GetLedTestTimer()
{
    auto request = _CreateRequest(KCTelegram::CMD_GETLEDTESTTIMER);
    const bool answered = _Exchange(request.get());
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload", "Could not get Led Test Timer");
    _CheckResponse(m_pResponse.get());
    const unsigned char* data = m_pResponse->GetData();
    if (data == nullptr || m_pResponse->GetDataSize() < 2)
        throw KMRExceptionBase("FirmwareUpload", "Could not get Led Test Timer");
    // High byte first: 0x01 0x2C gives 300.
    return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

void FirmwareUpload::SetLedTestTimer(uint16_t value_i)
{
    // Same byte order that GetLedTestTimer reads: 300 becomes {0x01, 0x2C}.
    const uint8_t data[2] = {static_cast<uint8_t>(value_i >> 8), static_cast<uint8_t>(value_i)};
    auto request = _CreateRequest(KCTelegram::CMD_SETLEDTESTTIMER, data, sizeof(data));
    const bool answered = _Exchange(request.get());
    _Log("after set led test timer");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::SetLedTestTimer", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
}

void FirmwareUpload::BuildDateTimeBlock(const std::tm& localStandard_i, uint8_t block_o[6])
{
    // Example: 23:10 becomes hour 1 with the day number raised by one; 21:10 becomes 23 with the
    // day unchanged.
    int hour = localStandard_i.tm_hour + 2;
    int day = localStandard_i.tm_mday;
    if (hour >= 24)
    {
        // The controller expects two hours ahead of standard time; the day moves on,
        // month and year do not (that is what the controllers were built against).
        hour -= 24;
        ++day;
    }
    // The cast keeps only the low eight bits of the sum.
    block_o[0] = static_cast<uint8_t>(localStandard_i.tm_year + 1900 + 48);
    // tm_mon counts from 0; the block counts months from 1.
    block_o[1] = static_cast<uint8_t>(localStandard_i.tm_mon + 1);
    block_o[2] = static_cast<uint8_t>(day);
    block_o[3] = static_cast<uint8_t>(hour);
    block_o[4] = static_cast<uint8_t>(localStandard_i.tm_min);
    block_o[5] = static_cast<uint8_t>(localStandard_i.tm_sec);
}

bool FirmwareUpload::SetDateTime()
{
    try
    {
        // Local standard time: UTC minus the zone's standard offset, daylight saving not applied.
        // The zone is read once per process: tzset frees and replaces the C library's zone
        // name on every call, which races with another item's clock setting when a fleet
        // runs items in parallel.
        static std::once_flag zoneRead;
        std::call_once(zoneRead, [] { ::tzset(); });
        // After tzset, ::timezone holds the standard offset in seconds west of UTC. Subtracting it
        // and breaking the result down as UTC yields the fields of local standard time.
        const std::time_t standard = std::time(nullptr) - ::timezone;
        std::tm local{};
        ::gmtime_r(&standard, &local);
        uint8_t block[6];
        BuildDateTimeBlock(local, block);
        auto request = _CreateRequest(KCTelegram::CMD_SETDATETIME, block, sizeof(block));
        const bool answered = _Exchange(request.get());
        _Log("after set date time");
        request.reset();
        if (!answered)
            return false;
        // An error answer throws here and lands in the catch below, which gives false.
        _CheckResponse(m_pResponse.get());
        // The poll's result is not used; true reports only that the controller answered the clock
        // telegram without an error.
        _PollControllerUSERMode(15, static_cast<uint32_t>(m_iResponseTimeout));
        return true;
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
        // Setting the clock is best effort: a controller with a wrong clock still works.
        return false;
    }
}

bool FirmwareUpload::GetProtocolAddress(uint8_t type_i, uint8_t addresses_o[12])
{
    auto request = _CreateRequest(KCTelegram::CMD_GETPROTOCOLADDRESS, &type_i, 1);
    const bool answered = _Exchange(request.get(), PAUSE_PROTOCOL_ADDRESS_MS);
    _Log("after get protocol address");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::GetProtocolAddress", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    const unsigned char* data = m_pResponse->GetData();
    // A short answer must not be read beyond its end: it is a failure.
    if (data == nullptr || m_pResponse->GetDataSize() < 12)
        throw KMRExceptionBase("FirmwareUpload::GetProtocolAddress",
                               "The controller's answer holds fewer than 12 address bytes.");
    // Only the first 12 bytes are copied, and the extra bytes of a longer answer are ignored. The
    // method either throws or returns true.
    std::memcpy(addresses_o, data, 12);
    return true;
}

bool FirmwareUpload::SetProtocolAddress(uint8_t type_i, const uint8_t addresses_i[12])
{
    // The payload is the type byte followed by the 12 address bytes, 13 bytes in all.
    uint8_t data[13];
    data[0] = type_i;
    std::memcpy(data + 1, addresses_i, 12);
    auto request = _CreateRequest(KCTelegram::CMD_SETPROTOCOLADDRESS, data, sizeof(data));
    const bool answered = _Exchange(request.get(), PAUSE_PROTOCOL_ADDRESS_MS);
    _Log("after set protocol address");
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::SetProtocolAddress", "Controller not reachable.");
    _CheckResponse(m_pResponse.get());
    return true;
}

void FirmwareUpload::ChangeSlaveAddress(uint8_t newAddress_i)
{
    // Kept so that the engine can be pointed back at the old address when the change cannot be
    // confirmed.
    const uint8_t oldAddress = m_ucAddress;
    bool answered = false;
    // Up to three tries, each with a fresh request, stopping at the first answer.
    for (int attempt = 0; attempt < 3 && !answered; ++attempt)
    {
        auto request = _CreateRequest(KCTelegram::CMD_SETSLAVEADDRESS, &newAddress_i, 1);
        answered = _Exchange(request.get());
    }
    if (!answered)
    {
        // The controller may have taken the new address and only its answer was lost:
        // from then on it ignores requests to the old one. Ask at the new address.
        SetKelmarCom2Address(newAddress_i);
        // On this path success is taken from the poll alone; no response is checked.
        if (_PollControllerUSERMode(15, static_cast<uint32_t>(m_iResponseTimeout)))
            return;
        SetKelmarCom2Address(oldAddress);
        throw KMRExceptionBase("FirmwareUpload::ChangeSlaveAddress", "New slave address couldn't be set.");
    }
    // An error answer throws before the engine's address is switched, so the engine stays on the
    // old address.
    _CheckResponse(m_pResponse.get());
    SetKelmarCom2Address(newAddress_i);
    // Confirms that the controller now answers at the new address; if it does not, the old address
    // is restored before the throw.
    if (_PollControllerUSERMode(15, static_cast<uint32_t>(m_iResponseTimeout)))
        return;
    SetKelmarCom2Address(oldAddress);
    throw KMRExceptionBase("FirmwareUpload::Reset", "The address could not be changed!");
}

uint8_t FirmwareUpload::GetKC2AddrOfConnectedDevice()
{
    // The wait shown is the time that all attempts take together when nobody answers.
    _ShowPhase("asking the controller on the line for its KelmarCom2 address (sent to address 255)",
               KC2_ADDRESS_ATTEMPTS * ExchangeBoundMs(static_cast<uint32_t>(m_iResponseTimeout)));
    for (int attempt = 0; attempt < KC2_ADDRESS_ATTEMPTS; ++attempt)
    {
        // Addressed to BROADCAST_ADDRESS rather than to the engine's current address, so the
        // controller is asked without its address being known.
        auto request = _CreateRequestTo(BROADCAST_ADDRESS, KCTelegram::CMD_GETSLAVEADDRESS);
        if (!_Exchange(request.get()))
            continue;
        try
        {
            _CheckResponse(m_pResponse.get());
        }
        catch (const KMRExceptionBase&)
        {
            // A missing answer, an error answer or an empty payload each move on to the next
            // attempt.
            continue;
        }
        const unsigned char* data = m_pResponse->GetData();
        if (data != nullptr && m_pResponse->GetDataSize() >= 1)
            return data[0];
    }
    // 0 when no attempt produced a byte.
    return 0;
}

void FirmwareUpload::Test()
{
    auto request = _CreateRequest(KCTelegram::CMD_TEST);
    const bool answered = _Exchange(request.get());
    request.reset();
    if (!answered)
        throw KMRExceptionBase("FirmwareUpload::Test", "The test could not be executed.");
    _CheckResponse(m_pResponse.get());
}

void FirmwareUpload::ChangeProfibusSlaveAddress(uint8_t newAddress_i)
{
    // Only a KMRProfibusDPAsyncTransmission offers the change; with any other transmission the
    // call throws before anything is sent.
    auto* profibus = dynamic_cast<KMRProfibusDPAsyncTransmission*>(m_pTransmission);
    if (profibus == nullptr)
        throw KMRExceptionBase("FirmwareUpload::ChangeProfibusSlaveAddress",
                               "The Profibus address can only be changed over a Profibus DP connection.");
    profibus->ChangeProfibusSlaveAddress(newAddress_i);
}
