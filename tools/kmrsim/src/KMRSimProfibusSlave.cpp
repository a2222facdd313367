// KMRSimProfibusSlave: the simulated controller as a PROFIBUS DP-V1 slave, one FDL frame at a time.
#include "KMRSim/KMRSimProfibusSlave.h"

#include <algorithm>
#include <cstdio>

namespace
{
// FDL delimiters, plus the extension bit that marks an address followed by a SAP byte.
constexpr uint8_t SD1 = 0x10;
constexpr uint8_t SD2 = 0x68;
constexpr uint8_t ED = 0x16;
constexpr uint8_t EXT = 0x80;

// Request function codes (low nibble, with the request bit 0x40).
constexpr uint8_t FC_SDA_LOW = 0x3;
// The service is the low nibble of the request function code; SDN services get no answer.
constexpr uint8_t FC_SDN_LOW = 0x4;
constexpr uint8_t FC_SDA_HIGH = 0x5;
constexpr uint8_t FC_SDN_HIGH = 0x6;
constexpr uint8_t FC_STATUS = 0x9;
constexpr uint8_t FC_SRD_LOW = 0xC;
constexpr uint8_t FC_SRD_HIGH = 0xD;
// Frame count valid and frame count bit of a request function code, used by Process to spot
// repeated requests.
constexpr uint8_t FCV = 0x10;
constexpr uint8_t FCB = 0x20;
// Answer function codes of a passive station.
constexpr uint8_t FC_OK = 0x00;
constexpr uint8_t FC_UE = 0x01; // user error
constexpr uint8_t FC_RS = 0x03; // no service activated
constexpr uint8_t FC_DL = 0x08; // answer data, low priority

// Service access points of the DP services and of the DP-V1 class-2 resource manager.
constexpr uint8_t SAP_SET_SLAVE_ADD = 55;
constexpr uint8_t SAP_RD_INP = 56;
constexpr uint8_t SAP_RD_OUTP = 57;
constexpr uint8_t SAP_GLOBAL_CONTROL = 58;
constexpr uint8_t SAP_GET_CFG = 59;
constexpr uint8_t SAP_SLAVE_DIAG = 60;
constexpr uint8_t SAP_SET_PRM = 61;
constexpr uint8_t SAP_CHK_CFG = 62;
constexpr uint8_t SAP_MSAC2_RM = 49;

// DP-V1 function codes. A negative answer sets DPV1_ERROR in the function byte and carries two
// error codes.
constexpr uint8_t DPV1_IDLE = 0x48;
constexpr uint8_t DPV1_RM = 0x56;
constexpr uint8_t DPV1_INITIATE = 0x57;
constexpr uint8_t DPV1_ABORT = 0x58;
constexpr uint8_t DPV1_READ = 0x5E;
constexpr uint8_t DPV1_WRITE = 0x5F;
constexpr uint8_t DPV1_ERROR = 0x80;
constexpr uint8_t ERROR_DECODE_DPV1 = 0x80;
constexpr uint8_t ERR_INVALID_INDEX = 0xB0;
constexpr uint8_t ERR_WRITE_LENGTH = 0xB1;
constexpr uint8_t ERR_INVALID_SLOT = 0xB2;
constexpr uint8_t ERR_INVALID_PARAMETER = 0xB8;
constexpr uint8_t ERR_NOT_SUPPORTED = 0xA9;

// The master writes OUTPUT_LENGTH output bytes per data exchange; the slave always returns
// INPUT_LENGTH zero input bytes. CONFIGURATION is both what Get_Cfg returns and what Chk_Cfg must
// match byte for byte.
constexpr std::size_t OUTPUT_LENGTH = 6;
constexpr std::size_t INPUT_LENGTH = 8;
const std::vector<uint8_t> CONFIGURATION{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// The most a class-2 read answer carries (LE 249 with SAPs and four header bytes).
constexpr std::size_t MAX_CLASS2_DATA = 240;
// Limit on protocol answers waiting for class-2 reads; when full, the oldest is dropped.
constexpr std::size_t MAX_QUEUED_ANSWERS = 16;

// FDL frame check sum: 8-bit sum of the covered bytes, wrapping at 256.
uint8_t _Sum(const uint8_t* p_i, std::size_t n_i)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < n_i; ++i)
    {
        sum = static_cast<uint8_t>(sum + p_i[i]);
    }
    return sum;
}

// Formats bytes as upper-case hex pairs separated by spaces, for trace lines: {0x10, 0xAB} gives
// "10 AB".
std::string _Hex(const uint8_t* p_i, std::size_t n_i)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < n_i; ++i)
    {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", p_i[i]);
        text += byte;
    }
    return text;
}

// Builds a 4-byte DP-V1 error PDU. Example: _Negative(0x5F, 0xB1) gives {0xDF, 0x80, 0xB1, 0x00}.
std::vector<uint8_t> _Negative(uint8_t function_i, uint8_t code1_i)
{
    return {static_cast<uint8_t>(function_i | DPV1_ERROR), ERROR_DECODE_DPV1, code1_i, 0x00};
}
} // namespace

// Without a supplied clock, the steady clock is used. The station address starts from the
// settings, and the six outputs start at zero.
KMRSimProfibusSlave::KMRSimProfibusSlave(KMRSimProtocol& protocol_i, const KMRSimProfibusSettings& settings_i,
                                         Clock clock_i)
    : m_protocol(protocol_i), m_settings(settings_i),
      m_clock(clock_i ? std::move(clock_i) : Clock([]() { return std::chrono::steady_clock::now(); })),
      m_ucAddress(settings_i.address), m_outputs(OUTPUT_LENGTH, 0)
{
}

// Process calls the trace function while holding m_mtxState, which is not recursive. The callback
// must therefore not call this object's getters.
void KMRSimProfibusSlave::SetTrace(std::function<void(const std::string&)> trace_i)
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    m_trace = std::move(trace_i);
}

KMRSimProfibusSlave::EState KMRSimProfibusSlave::GetState() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_eState;
}

uint8_t KMRSimProfibusSlave::GetAddress() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_ucAddress;
}

bool KMRSimProfibusSlave::IsClass2Open() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_bClass2Open;
}

// Returns a copy of the bounded frame history, oldest first.
std::vector<std::vector<uint8_t>> KMRSimProfibusSlave::GetFrames() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return {m_frames.begin(), m_frames.end()};
}

std::size_t KMRSimProfibusSlave::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_uiFramesReceived;
}

std::vector<uint8_t> KMRSimProfibusSlave::GetOutputs() const
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_outputs;
}

// Callers already hold m_mtxState.
void KMRSimProfibusSlave::_Trace(const std::string& line_i) const
{
    if (m_trace)
    {
        m_trace(line_i);
    }
}

// Records the frame in a history that drops its oldest entry at FRAME_HISTORY, then parses an SD1
// or SD2 frame into a Request. Requests for other stations, and non-requests, are dropped. Next it
// runs the watchdog, answers FDL status directly, repeats a lost answer, or lets _Handle do the
// work. An empty result means nothing is sent back.
std::vector<uint8_t> KMRSimProfibusSlave::Process(const uint8_t* frame_i, std::size_t size_i)
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    if (m_frames.size() == FRAME_HISTORY)
    {
        m_frames.pop_front();
    }
    m_frames.emplace_back(frame_i, frame_i + size_i);
    ++m_uiFramesReceived;
    _Trace("FDL RECV " + _Hex(frame_i, size_i));

    Request request;
    uint8_t destination = 0;
    // SD1 layout: SD1 DA SA FC FCS ED.
    if (size_i == 6 && frame_i[0] == SD1)
    {
        destination = frame_i[1];
        request.master = frame_i[2];
        request.fc = frame_i[3];
    }
    else if (size_i >= 9 && frame_i[0] == SD2)
    {
        destination = frame_i[4];
        request.master = frame_i[5] & 0x7F;
        request.fc = frame_i[6];
        request.saps = (destination & EXT) != 0;
        std::size_t data = 7;
        if (request.saps)
        {
            // With SAPs, the source address must carry the extension bit too, and there must be
            // room for both SAP bytes.
            if (size_i < 11 || (frame_i[5] & EXT) == 0)
            {
                return {};
            }
            request.dsap = frame_i[7] & 0x3F;
            request.ssap = frame_i[8] & 0x3F;
            data = 9;
        }
        // The data excludes the trailing check byte and end delimiter.
        request.data.assign(frame_i + data, frame_i + size_i - 2);
    }
    else
    {
        // Short acknowledgements, tokens and fixed frames with data are not for a slave.
        return {};
    }
    // The extension bit is removed before the address is compared with our own.
    destination &= 0x7F;
    const uint8_t service = request.fc & 0x0F;
    if ((request.fc & 0x40) == 0 || destination != m_ucAddress)
    {
        return {};
    }

    // The watchdog runs while parameterised: a master that fell silent loses the slave.
    const auto now = m_clock();
    // Only frames addressed to this slave reach this point, so they alone feed the watchdog.
    // Example: with a 100 ms watchdog, a request 150 ms after the last one returns the slave to
    // WaitPrm and zeroes its outputs before the request is handled.
    if (m_eState != EState::WaitPrm && m_watchdog.count() > 0 && now - m_lastFrame > m_watchdog)
    {
        _Trace("DP watchdog expired: back to waiting for parameters");
        m_eState = EState::WaitPrm;
        std::fill(m_outputs.begin(), m_outputs.end(), 0);
    }
    m_lastFrame = now;

    // FDL status gets a short OK at once, outside the frame-count handling.
    if (service == FC_STATUS)
    {
        const std::vector<uint8_t> answer = _Short(request.master, FC_OK);
        _Trace("FDL SEND " + _Hex(answer.data(), answer.size()));
        return answer;
    }
    // SRD and SDA get an answer. SDN is handled for its effects and its answer dropped; any other
    // service is ignored.
    const bool wantsAnswer =
        service == FC_SRD_LOW || service == FC_SRD_HIGH || service == FC_SDA_LOW || service == FC_SDA_HIGH;
    if (!wantsAnswer && service != FC_SDN_LOW && service != FC_SDN_HIGH)
    {
        return {};
    }
    // A repeated frame count bit means the master lost our answer: send it again.
    const bool fcv = (request.fc & FCV) != 0;
    const bool fcb = (request.fc & FCB) != 0;
    // Same master, frame count valid, and the same FCB as last time: the stored answer goes out
    // without running _Handle again, so a write is never executed twice. Example: FCB 1 is
    // answered, the answer is lost, FCB 1 comes again and gets the same answer; the next new
    // request carries FCB 0.
    if (fcv && wantsAnswer && m_iLastFcbMaster == request.master && m_bLastFcb == fcb && !m_lastAnswer.empty())
    {
        _Trace("FDL SEND " + _Hex(m_lastAnswer.data(), m_lastAnswer.size()) + " [repeated for frame count bit]");
        return m_lastAnswer;
    }
    std::vector<uint8_t> answer = _Handle(request);
    if (!wantsAnswer)
    {
        return {};
    }
    // Only requests with a valid frame count bit are remembered for repetition.
    if (fcv)
    {
        m_iLastFcbMaster = request.master;
        m_bLastFcb = fcb;
        m_lastAnswer = answer;
    }
    _Trace("FDL SEND " + _Hex(answer.data(), answer.size()));
    return answer;
}

// Requests without SAPs are cyclic data exchange; the fixed DP SAPs go to their handlers. The
// service SAP is served only while a class-2 connection is open. Anything else gets "no service
// activated", and m_bNotSupported, shown in the diagnosis, is set for DSAP 54 and up and cleared
// below that.
std::vector<uint8_t> KMRSimProfibusSlave::_Handle(const Request& request_i)
{
    if (!request_i.saps)
    {
        return _DataExchange(request_i);
    }
    switch (request_i.dsap)
    {
    case SAP_SLAVE_DIAG:
        return _Data(request_i, _Diagnosis());
    case SAP_SET_PRM:
        return _SetPrm(request_i);
    case SAP_CHK_CFG:
        return _ChkCfg(request_i);
    case SAP_GET_CFG:
        return _Data(request_i, CONFIGURATION);
    case SAP_RD_INP:
        return _Data(request_i, std::vector<uint8_t>(INPUT_LENGTH, 0));
    case SAP_RD_OUTP:
        return _Data(request_i, m_outputs);
    case SAP_GLOBAL_CONTROL:
        return _Ack();
    case SAP_SET_SLAVE_ADD:
        return _SetSlaveAdd(request_i);
    case SAP_MSAC2_RM:
        return _Initiate(request_i);
    default:
        break;
    }
    if (m_bClass2Open && request_i.dsap == m_settings.serviceSap)
    {
        return _Class2(request_i);
    }
    m_bNotSupported = request_i.dsap >= 54;
    return _Short(request_i.master, FC_RS);
}

// Only in DataExchange. Empty data is a poll that keeps the outputs. A wrong output length drops
// the slave back to WaitPrm. The answer always carries eight zero input bytes.
std::vector<uint8_t> KMRSimProfibusSlave::_DataExchange(const Request& request_i)
{
    if (m_eState != EState::DataExchange)
    {
        return _Short(request_i.master, FC_RS);
    }
    if (!request_i.data.empty() && request_i.data.size() != OUTPUT_LENGTH)
    {
        _Trace("DP data exchange with " + std::to_string(request_i.data.size()) +
               " output bytes: back to waiting "
               "for parameters");
        m_eState = EState::WaitPrm;
        return _Short(request_i.master, FC_RS);
    }
    if (!request_i.data.empty())
    {
        m_outputs = request_i.data;
    }
    return _Data(request_i, std::vector<uint8_t>(INPUT_LENGTH, 0));
}

// Six bytes: status 1, status 2, status 3 (always 0), the master that parameterised the slave
// (0xFF while waiting for parameters), then the ident number high byte and low byte.
std::vector<uint8_t> KMRSimProfibusSlave::_Diagnosis() const
{
    uint8_t status1 = 0;
    if (m_eState != EState::DataExchange)
    {
        status1 |= 0x02; // station not ready
    }
    if (m_bCfgFault)
    {
        status1 |= 0x04;
    }
    if (m_bNotSupported)
    {
        status1 |= 0x10;
    }
    if (m_bPrmFault)
    {
        status1 |= 0x40;
    }
    uint8_t status2 = 0x04; // always set by a slave
    if (m_eState == EState::WaitPrm)
    {
        status2 |= 0x01; // parameters wanted
    }
    if (m_watchdog.count() > 0)
    {
        status2 |= 0x08;
    }
    return {status1,
            status2,
            0x00,
            m_eState == EState::WaitPrm ? uint8_t{0xFF} : m_ucMaster,
            static_cast<uint8_t>(m_settings.ident >> 8),
            static_cast<uint8_t>(m_settings.ident & 0xFF)};
}

// Needs at least seven bytes. Byte 0 bit 0x40 unlocks and bit 0x08 turns the watchdog on; bytes 1
// and 2 are the watchdog factors; bytes 4 and 5 are the ident number. Refusals are still
// acknowledged: the master learns of them from the parameter-fault bit in the diagnosis.
std::vector<uint8_t> KMRSimProfibusSlave::_SetPrm(const Request& request_i)
{
    const std::vector<uint8_t>& prm = request_i.data;
    if (prm.size() < 7)
    {
        m_bPrmFault = true;
        m_eState = EState::WaitPrm;
        _Trace("DP Set_Prm with " + std::to_string(prm.size()) + " bytes refused");
        return _Ack();
    }
    // The unlock request releases the slave whether or not the lock request stands beside
    // it: lock and unlock together mean "unlocked for other masters".
    const bool unlock = (prm[0] & 0x40) != 0;
    if (unlock)
    {
        m_eState = EState::WaitPrm;
        m_watchdog = std::chrono::milliseconds(0);
        _Trace("DP unlocked by master " + std::to_string(request_i.master));
        return _Ack();
    }
    // The ident number is big-endian: 0x12, 0x34 gives 0x1234.
    const uint16_t ident = static_cast<uint16_t>((prm[4] << 8) | prm[5]);
    if (ident != m_settings.ident)
    {
        m_bPrmFault = true;
        m_eState = EState::WaitPrm;
        char text[80];
        std::snprintf(text, sizeof(text), "DP Set_Prm with ident number %04X refused (ours: %04X)", ident,
                      m_settings.ident);
        _Trace(text);
        return _Ack();
    }
    m_bPrmFault = false;
    m_ucMaster = request_i.master;
    // Watchdog time is 10 ms × factor 1 × factor 2. Example: 5 and 20 give 1000 ms. The largest,
    // 10 × 255 × 255 = 650250, fits an int.
    m_watchdog = (prm[0] & 0x08) != 0 ? std::chrono::milliseconds(10 * prm[1] * prm[2]) : std::chrono::milliseconds(0);
    // New parameters always need a new configuration check.
    m_eState = EState::WaitCfg;
    _Trace("DP parameters accepted from master " + std::to_string(request_i.master) + ", watchdog " +
           std::to_string(m_watchdog.count()) + " ms");
    return _Ack();
}

// Acknowledged but ignored while waiting for parameters. A byte-for-byte match with CONFIGURATION
// enters DataExchange and clears the configuration fault. Anything else sets the fault and returns
// to WaitPrm.
std::vector<uint8_t> KMRSimProfibusSlave::_ChkCfg(const Request& request_i)
{
    if (m_eState == EState::WaitPrm)
    {
        return _Ack();
    }
    if (request_i.data != CONFIGURATION)
    {
        m_bCfgFault = true;
        m_eState = EState::WaitPrm;
        _Trace("DP configuration " + _Hex(request_i.data.data(), request_i.data.size()) + " refused");
        return _Ack();
    }
    m_bCfgFault = false;
    if (m_eState != EState::DataExchange)
    {
        _Trace("DP data exchange with master " + std::to_string(request_i.master));
    }
    m_eState = EState::DataExchange;
    return _Ack();
}

// Data is new address, ident high, ident low, then a lock flag. The request is refused with a
// user-error short answer unless the slave is waiting for parameters, unlocked, the address is at
// most 125 and the ident number matches. A nonzero lock flag refuses every later change.
std::vector<uint8_t> KMRSimProfibusSlave::_SetSlaveAdd(const Request& request_i)
{
    const std::vector<uint8_t>& data = request_i.data;
    if (data.size() < 4 || m_eState != EState::WaitPrm || m_bAddressLocked || data[0] > 125 ||
        static_cast<uint16_t>((data[1] << 8) | data[2]) != m_settings.ident)
    {
        _Trace("DP Set_Slave_Add refused");
        return _Short(request_i.master, FC_UE);
    }
    // The acknowledgement still goes out from the old address.
    std::vector<uint8_t> answer = _Ack();
    m_ucAddress = data[0];
    m_bAddressLocked = data[3] != 0;
    _Trace("DP station address is now " + std::to_string(m_ucAddress));
    return answer;
}

// The PDU must start with the initiate function and hold exactly 16 fixed bytes plus the source
// address length in byte 13 and the destination length in byte 15. Example: lengths 2 and 0 need
// 18 bytes. Success binds the connection to this master and its SAP and drops answers queued for
// an earlier connection.
std::vector<uint8_t> KMRSimProfibusSlave::_Initiate(const Request& request_i)
{
    const std::vector<uint8_t>& pdu = request_i.data;
    if (pdu.empty() || pdu[0] != DPV1_INITIATE)
    {
        return _Short(request_i.master, FC_RS);
    }
    // Function, three reserved bytes, send time-out, features, profile features, profile
    // ident, then source and destination type and length and the addresses themselves.
    if (pdu.size() < 16 || pdu.size() != 16u + pdu[13] + pdu[15])
    {
        _Trace("DP-V1 initiate with a broken address part refused");
        return _Data(request_i, _Negative(DPV1_INITIATE, ERR_INVALID_PARAMETER));
    }
    m_bClass2Open = true;
    m_ucClass2Master = request_i.master;
    m_ucClass2MasterSap = request_i.ssap;
    m_answers.clear();
    // The initiate answer waits at the service SAP: the master polls it there.
    m_pendingPdu = {DPV1_INITIATE, static_cast<uint8_t>(MAX_CLASS2_DATA), 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The answer repeats the request from byte 12 on: the address types, lengths and addresses.
    m_pendingPdu.insert(m_pendingPdu.end(), pdu.begin() + 12, pdu.end());
    _Trace("DP-V1 class-2 connection for master " + std::to_string(request_i.master) + " on SAP " +
           std::to_string(m_settings.serviceSap));
    // The resource manager takes the master's send time-out: a slave that named a longer
    // one would make every master with a shorter time-out abort the connection.
    return _Data(request_i, {DPV1_RM, m_settings.serviceSap, pdu[4], pdu[5]});
}

// Only the master and SAP that opened the connection are served. An empty PDU is a poll that
// fetches the waiting answer once, or gets a plain acknowledgement when none waits. Any other PDU
// only prepares the waiting answer and is acknowledged at once, so every result travels on a later
// poll.
std::vector<uint8_t> KMRSimProfibusSlave::_Class2(const Request& request_i)
{
    if (request_i.master != m_ucClass2Master || request_i.ssap != m_ucClass2MasterSap)
    {
        return _Short(request_i.master, FC_RS);
    }
    const std::vector<uint8_t>& pdu = request_i.data;
    if (pdu.empty())
    {
        // A poll: the waiting answer, once.
        if (m_pendingPdu.empty())
        {
            return _Ack();
        }
        std::vector<uint8_t> answer = _Data(request_i, m_pendingPdu);
        m_pendingPdu.clear();
        return answer;
    }
    switch (pdu[0])
    {
    case DPV1_WRITE:
        _Class2Write(pdu);
        break;
    case DPV1_READ:
        _Class2Read(pdu);
        break;
    case DPV1_IDLE:
        m_pendingPdu = {DPV1_IDLE};
        break;
    case DPV1_ABORT:
        m_bClass2Open = false;
        m_pendingPdu.clear();
        m_answers.clear();
        _Trace("DP-V1 class-2 connection aborted by the master");
        break;
    default:
        // The error bit is cleared from the unknown function before it is echoed in the negative
        // answer.
        m_pendingPdu = _Negative(pdu[0] & 0x7F, ERR_NOT_SUPPORTED);
        break;
    }
    return _Ack();
}

// The PDU is function, slot, index, length, data, and the length must match exactly: {0x5F, 0, 0,
// 3, a, b, c} is 7 bytes. Only slot 0 and index 0 are accepted. The protocol answer is queued with
// a ready time of now plus the protocol delay.
void KMRSimProfibusSlave::_Class2Write(const std::vector<uint8_t>& pdu_i)
{
    if (pdu_i.size() < 4 || pdu_i.size() != 4u + pdu_i[3])
    {
        m_pendingPdu = _Negative(DPV1_WRITE, ERR_WRITE_LENGTH);
        return;
    }
    if (pdu_i[1] != 0 || pdu_i[2] != 0)
    {
        m_pendingPdu = _Negative(DPV1_WRITE, pdu_i[1] != 0 ? ERR_INVALID_SLOT : ERR_INVALID_INDEX);
        return;
    }
    m_pendingPdu = {DPV1_WRITE, pdu_i[1], pdu_i[2], pdu_i[3]};
    // The controller executes the telegram now; its answer waits for a read.
    const auto answer = m_protocol.Process(pdu_i.data() + 4, pdu_i[3]);
    if (!answer)
    {
        return;
    }
    if (m_answers.size() == MAX_QUEUED_ANSWERS)
    {
        m_answers.pop_front();
    }
    m_answers.push_back({m_clock() + std::chrono::milliseconds(m_protocol.GetDelayMs()), *answer});
}

// A read must be exactly four bytes, for slot 0 and index 0. While nothing is queued, or the
// oldest answer is not yet ready, the read answer carries length 0 and the answer stays queued.
// Otherwise it carries at most the requested length and at most 240 bytes: a 300-byte answer read
// with length 255 yields 240 bytes. Either way the answer leaves the queue and the rest is lost.
void KMRSimProfibusSlave::_Class2Read(const std::vector<uint8_t>& pdu_i)
{
    if (pdu_i.size() != 4)
    {
        m_pendingPdu = _Negative(DPV1_READ, ERR_INVALID_PARAMETER);
        return;
    }
    if (pdu_i[1] != 0 || pdu_i[2] != 0)
    {
        m_pendingPdu = _Negative(DPV1_READ, pdu_i[1] != 0 ? ERR_INVALID_SLOT : ERR_INVALID_INDEX);
        return;
    }
    m_pendingPdu = {DPV1_READ, pdu_i[1], pdu_i[2], 0};
    if (m_answers.empty() || m_answers.front().ready > m_clock())
    {
        return; // no data yet
    }
    const std::vector<uint8_t>& bytes = m_answers.front().bytes;
    const std::size_t count = std::min<std::size_t>({bytes.size(), pdu_i[3], MAX_CLASS2_DATA});
    m_pendingPdu[3] = static_cast<uint8_t>(count);
    m_pendingPdu.insert(m_pendingPdu.end(), bytes.begin(), bytes.begin() + static_cast<long>(count));
    m_answers.pop_front();
}

// Six-byte SD1 answer from our current address to the master, with the check sum over DA, SA and
// FC.
std::vector<uint8_t> KMRSimProfibusSlave::_Short(uint8_t master_i, uint8_t fc_i) const
{
    std::vector<uint8_t> frame{SD1, master_i, m_ucAddress, fc_i, 0, ED};
    frame[4] = _Sum(frame.data() + 1, 3);
    return frame;
}

// SD2 answer. LE counts DA, SA, FC, the two SAPs when the request had them, and the data. The SAPs
// are swapped, so the answer goes to the request's source SAP. Example: the 14-byte configuration
// with SAPs gives LE 19 and a 25-byte frame.
std::vector<uint8_t> KMRSimProfibusSlave::_Data(const Request& request_i, const std::vector<uint8_t>& data_i) const
{
    const std::size_t header = request_i.saps ? 5 : 3;
    const auto le = static_cast<uint8_t>(header + data_i.size());
    std::vector<uint8_t> frame{SD2, le, le, SD2};
    if (request_i.saps)
    {
        frame.insert(frame.end(), {static_cast<uint8_t>(request_i.master | EXT),
                                   static_cast<uint8_t>(m_ucAddress | EXT), FC_DL, request_i.ssap, request_i.dsap});
    }
    else
    {
        frame.insert(frame.end(), {request_i.master, m_ucAddress, FC_DL});
    }
    frame.insert(frame.end(), data_i.begin(), data_i.end());
    frame.push_back(_Sum(frame.data() + 4, le));
    frame.push_back(ED);
    return frame;
}
