// ProfiBusInterface: the tool's own DP master, writing FDL frames through a pass-through converter.
#include "ProfiBusInterface.h"

#include "KMRProfibusSystemClock.h"

#include <KMRComm/FDLSendTelegram.h>

#include <cxxabi.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
using Micros = IKMRProfibusClock::Micros;
using namespace std::chrono_literals;

// Wait after a write for the first answer byte; the error text "no answer within 50 ms" repeats
// this value.
constexpr Micros FIRST_BYTE_TIMEOUT = 50ms;
// An answer counts as ended after this long without a new byte.
constexpr Micros END_OF_FRAME_SILENCE = 5ms;
// The unit of the quiet-line checks and of the waits for the exchange lock.
constexpr Micros STEP = 1ms;
// The pause before each attempt after the first; SilentRequestMs also counts it.
constexpr Micros RETRY_GAP = 10ms;
// A line that keeps sending for this many steps is not quiet: the attempt fails.
constexpr int QUIET_LINE_STEPS = 50;
// Every request goes out as "send and request data, high priority" with the frame count bit.
constexpr auto SRD_HIGH = FDLTelegram::EFDL_SRD_HIGH;
constexpr unsigned char FCV_OFF = 0;
constexpr unsigned char FCB_ON = 1;

// These function codes open the class-2 requests, and a positive answer must carry the same code
// at DPV1_FUNCTION.
constexpr uint8_t DPV1_IDLE = 0x48;
constexpr uint8_t DPV1_INITIATE = 0x57;
constexpr uint8_t DPV1_RM = 0x56;
constexpr uint8_t DPV1_READ = 0x5E;
constexpr uint8_t DPV1_WRITE = 0x5F;

// Fixed payloads sent unchanged to every slave; their sizes come from sizeof, so any edit changes
// the frame length.
const uint8_t SET_PRM_DATA[] = {0x88, 0x1F, 0x1F, 0x37, 0x18, 0x11, 0x00};
const uint8_t CHK_CFG_DATA[] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
const uint8_t DATA_EXCHANGE_DATA[] = {0, 0, 0, 0, 0, 0};
const uint8_t INITIATE_DATA[] = {0x57, 0x01, 0x00, 0x31, 0x00, 0x37, 0x01, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

// Slave addresses accepted by the class-2 operations and IdentifyStation. OpenSlave allows only
// 1..125, and CloseSlave allows 1..127.
bool _IsSlave(uint8_t slave_i)
{
    return slave_i >= 1 && slave_i <= 126;
}

// The slave a request frame is addressed to.
uint8_t _Destination(const FDLSendTelegram& telegram_i)
{
    // SD1 carries DA at offset 1. SD2 carries it at offset 4 with the SAP bit, which is masked
    // off, so 0x85 gives slave 5.
    const unsigned char* p = telegram_i.GetTelegramStream();
    return p[0] == FDLTelegram::SD1 ? p[1] : static_cast<uint8_t>(p[4] & 0x7F);
}

std::string _SlaveText(uint8_t slave_i)
{
    return "slave " + std::to_string(slave_i) + ": ";
}
} // namespace

// Only the first call creates the interface, and later calls ignore clock_i. The thread is not
// started here.
AbstractProfibusInterface* ProfiBusInterface::GetInstance(std::shared_ptr<IKMRProfibusClock> clock_i)
{
    if (m_pInstance == nullptr)
    {
        m_pInstance = new ProfiBusInterface(std::move(clock_i));
    }
    return m_pInstance;
}

// Without a clock the system clock is used with pause scale 1.
ProfiBusInterface::ProfiBusInterface(std::shared_ptr<IKMRProfibusClock> clock_i)
    : m_pClock(clock_i ? std::move(clock_i) : std::make_shared<KMRProfibusSystemClock>())
{
}

// The thread stops first, so no polling cycle sends while StopCommunication pauses and closes the
// port.
ProfiBusInterface::~ProfiBusInterface()
{
    _StopThread();
    StopCommunication();
    KMRSerialPeer::Close();
}

// The flag is set under m_mtxThread so the wait predicate in Run sees it. Wait only runs when the
// thread has a handle, that is, after it was started.
void ProfiBusInterface::_StopThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        m_bStopThread = true;
    }
    m_cvThread.notify_all();
    if (GetHandle() >= 0)
    {
        KMRThread::Wait();
    }
}

int32_t ProfiBusInterface::Run()
{
    // The thread wakes every 10 ms or on stop; POLL_INTERVAL_MS decides how often a cycle really
    // polls.
    m_dwThreadID = static_cast<uint64_t>(::gettid());
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(m_mtxThread);
            m_cvThread.wait_for(lock, 10ms, [this]() { return m_bStopThread; });
            if (m_bStopThread)
            {
                return 0;
            }
        }
        try
        {
            _handleCyclicPolling();
        }
        catch (const abi::__forced_unwind&)
        {
            throw; // a cancelled thread must unwind
        }
        catch (...)
        {
            // A failed cycle must not end the thread: the next cycle tries again.
        }
    }
}

void ProfiBusInterface::_handleCyclicPolling()
{
    // The first call only records the reference time, so the first polling cycle comes one full
    // interval later.
    const Micros now = m_pClock->Now();
    if (!m_bPollTimeSet)
    {
        m_bPollTimeSet = true;
        m_lastPoll = now;
        return;
    }
    if (now - m_lastPoll <= std::chrono::milliseconds(POLL_INTERVAL_MS))
    {
        return;
    }
    m_lastPoll = now;
    // m_bOpenSlaves is indexed slave - 1 up to 126. m_bCyclicPollEnabled is read for each slave,
    // so a class-2 read or write that begins mid-cycle stops the cycle's remaining slaves.
    for (uint8_t slave = 1; slave <= 127; ++slave)
    {
        if (!m_bOpenSlaves[slave - 1] || !m_bCyclicPollEnabled)
        {
            continue;
        }
        // The bus lock is taken for each slave, so a class-2 operation waits for at most one
        // slave's data exchange and idle request.
        KMRCriticalSection::Owner bus(m_csBus);
        _CyclicDataExchangeRequest(slave);
        _SendMSAC2IdleRequest(slave);
    }
    {
        std::lock_guard<std::mutex> lock(m_mtxThread);
        // The counter grows under m_mtxThread and is then notified, so WaitForPollCycles cannot
        // miss it.
        ++m_ullPollCycles;
    }
    m_cvThread.notify_all();
}

// cycles_i is the total number of cycles since construction, not a count from this call on; the
// result is false when the timeout passes first.
bool ProfiBusInterface::WaitForPollCycles(uint64_t cycles_i, std::chrono::milliseconds timeout_i)
{
    std::unique_lock<std::mutex> lock(m_mtxThread);
    return m_cvThread.wait_for(lock, timeout_i, [&]() { return m_ullPollCycles.load() >= cycles_i; });
}

bool ProfiBusInterface::StartCommunication(uint32_t portNumber_i, uint32_t baudrate_i)
{
    char name[16];
    // The largest uint32_t gives "COM4294967295", 13 characters, which fits the 16-byte buffer.
    std::snprintf(name, sizeof(name), "COM%u", portNumber_i);
    return StartCommunicationOnPort(name, baudrate_i);
}

bool ProfiBusInterface::StartCommunicationOnPort(const std::string& port_i, uint32_t baudrate_i)
{
    const std::string name = port_i;
    // When communication has already started, the call answers true and ignores the new port and
    // speed.
    if (m_bCommunicationStarted)
    {
        return true;
    }
    if (const int32_t error = Open(name.c_str(), 0, 0, false); error != 0)
    {
        _SetError(std::string("cannot open ") + name + " (error " + std::to_string(error) + ")");
        return false;
    }
    ESerialBaudrate speed = EBaud9600;
    // Rates other than these five fall back to 9600.
    switch (baudrate_i)
    {
    case 9600:
    case 19200:
    case 45450:
    case 93750:
    case 187500:
        speed = static_cast<ESerialBaudrate>(baudrate_i);
        break;
    default:
        break;
    }
    // A device that keeps 8N1 (a pseudo-terminal) answers ERROR_NOT_SUPPORTED after taking
    // the speed; with a pass-through converter every byte is a bus byte, so it is usable.
    auto setup = [this](ESerialBaudrate speed_i)
    {
        const int32_t error = Setup(speed_i, EData8, EParEven, EStop1);
        return error == 0 || error == ERROR_NOT_SUPPORTED;
    };
    bool lineSet = setup(speed);
    // When setup fails at a higher speed, one retry runs at 19200; for example, 187500 falls back
    // to 19200, while 9600 and 19200 get no retry.
    if (!lineSet && speed != EBaud9600 && speed != EBaud19200)
    {
        lineSet = setup(EBaud19200);
    }
    if (!lineSet)
    {
        _SetError(std::string("cannot set up ") + name + " (error " + std::to_string(GetLastError()) + ")");
        // Each failure after Open closes the port again, so a later call starts afresh.
        Close();
        return false;
    }
    if (const int32_t error = StartListener(); error != 0)
    {
        _SetError(std::string("cannot listen on ") + name + " (error " + std::to_string(error) + ")");
        Close();
        return false;
    }
    m_bCommunicationStarted = true;
    return true;
}

bool ProfiBusInterface::StopCommunication()
{
    // The state is cleared before the port closes. exchange(false) lets only the first call pause
    // and close, and a later call just answers true.
    m_bAsyncOpen = false;
    for (auto& open : m_bOpenSlaves)
    {
        open = false;
    }
    if (m_bCommunicationStarted.exchange(false))
    {
        m_pClock->Pause(100);
        // No exchange may be writing while the port goes away.
        std::lock_guard<std::mutex> exchange(m_mtxExchange);
        // A _SendTelegram that holds the lock finishes first; one that takes the lock afterwards
        // sees communication stopped and does not write.
        Close();
    }
    return true;
}

bool ProfiBusInterface::OpenSlave(uint8_t slave_i)
{
    // A failed open does not clear a slave already marked open.
    if (slave_i < 1 || slave_i > 125)
    {
        _SetError("slave address " + std::to_string(slave_i) + " outside 1..125");
        return false;
    }
    // Only the first three steps and the last data exchange decide the result; the ten diagnoses
    // and ten exchanges in between ignore theirs. That makes 24 requests and 3*150 + 21*50 = 1500
    // ms of pauses at scale 1, as GetOpenSlaveBoundMs counts.
    const bool diagnosis = _SendGetDiagnosticRequest(slave_i);
    m_pClock->Pause(150);
    const bool parameters = _SendSetParametersRequest(slave_i);
    m_pClock->Pause(150);
    const bool configuration = _CheckConfigRequest(slave_i);
    m_pClock->Pause(150);
    for (int i = 0; i < 10; ++i)
    {
        _SendGetDiagnosticRequest(slave_i);
        m_pClock->Pause(50);
    }
    for (int i = 0; i < 10; ++i)
    {
        _CyclicDataExchangeRequest(slave_i);
        m_pClock->Pause(50);
    }
    // A slave that refuses the data exchange (not parameterised, wrong configuration) is
    // not in data exchange, whatever the earlier steps said.
    KMRProfibusAnswer answer;
    bool exchange = _CyclicDataExchangeRequest(slave_i, &answer);
    // IsRefusal only matches a six-byte SD1 answer, so SC or SD2 answers pass.
    if (exchange && answer.IsRefusal())
    {
        _SetError(_SlaveText(slave_i) + "data exchange refused");
        exchange = false;
    }
    m_pClock->Pause(50);
    const bool opened = diagnosis && parameters && configuration && exchange;
    if (opened)
    {
        m_bOpenSlaves[slave_i - 1] = true;
    }
    return opened;
}

namespace
{
// One request to a silent slave: every attempt finds the line quiet, writes and waits for
// the first byte in vain, then leaves the gap before the next attempt.
uint32_t SilentRequestMs()
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // Each attempt costs one quiet-line step, the first-byte wait and a retry gap, 1 + 50 + 10 =
    // 61 ms. The gap is counted for every attempt although the first has none, so the bound errs
    // high.
    return ProfiBusInterface::SEND_ATTEMPTS *
           static_cast<uint32_t>(duration_cast<milliseconds>(STEP + FIRST_BYTE_TIMEOUT + RETRY_GAP).count());
}
} // namespace

uint32_t ProfiBusInterface::GetOpenSlaveBoundMs(double pauseScale_i) const
{
    // Diagnosis, parameters, configuration, 10 diagnoses, 11 data exchanges, and the pauses between them.
    return 24 * SilentRequestMs() + static_cast<uint32_t>((3 * 150 + 21 * 50) * pauseScale_i + 0.5);
}

uint32_t ProfiBusInterface::GetRequestBoundMs() const
{
    // Every class-2 exchange asks for the station status first, then sends its request.
    return 2 * SilentRequestMs();
}

uint32_t ProfiBusInterface::GetInitiateBoundMs(double) const
{
    // The station status request and the initiate request; a silent slave answers neither.
    return 2 * SilentRequestMs();
}

// CloseSlave also forgets the slave's DP-V1 SAP but leaves m_bAsyncOpen set. Addresses outside
// 1..127 are ignored, and the result is always true.
bool ProfiBusInterface::CloseSlave(uint8_t slave_i)
{
    if (slave_i >= 1 && slave_i <= 127)
    {
        m_bOpenSlaves[slave_i - 1] = false;
        m_bDPV1SAP[slave_i - 1] = 0;
    }
    return true;
}

uint32_t ProfiBusInterface::ReadData(uint8_t, uint8_t*)
{
    // Cyclic process data are not offered by this master: the result is always 0.
    return 0;
}

uint32_t ProfiBusInterface::WriteData(uint8_t, uint32_t, const uint8_t*)
{
    return 0;
}

bool ProfiBusInterface::ChangeSlaveAddress(uint8_t, uint8_t)
{
    // This always fails and leaves an error text.
    _SetError("changing a slave address is not possible with this PROFIBUS converter");
    return false;
}

bool ProfiBusInterface::CreateAsynchronousConnection(uint8_t slave_i)
{
    if (!_IsSlave(slave_i))
    {
        _SetError("slave address " + std::to_string(slave_i) + " outside 1..126");
        return false;
    }
    // The bus lock keeps the polling thread from sending between the initiate's requests.
    KMRCriticalSection::Owner bus(m_csBus);
    return _SendMSAC2InitRequest(slave_i);
}

bool ProfiBusInterface::InitiateAsynchronousConnection(uint8_t)
{
    // The whole initiation happens in CreateAsynchronousConnection, so this always answers true.
    return true;
}

uint32_t ProfiBusInterface::WriteAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                                  const uint8_t* data_i)
{
    // The frame's length byte counts the data: more would wrap it.
    if (length_i > MAX_WRITE_LENGTH || (length_i > 0 && data_i == nullptr) || !_IsSlave(slave_i))
    {
        _SetError("class-2 write of " + std::to_string(length_i) + " bytes to slave " + std::to_string(slave_i) +
                  " refused (at most " + std::to_string(MAX_WRITE_LENGTH) + " bytes to slaves 1..126)");
        return 0;
    }
    // Polling stops for other slaves while this write holds the bus, and it resumes after it.
    m_bCyclicPollEnabled = false;
    uint32_t result = 0;
    {
        KMRCriticalSection::Owner bus(m_csBus);
        // The counter spans all slaves: before every fifth write (the 5th, 10th and so on) an idle
        // request and a data exchange keep the connection alive.
        if (++m_uiWriteCalls % 5 == 0)
        {
            _SendMSAC2IdleRequest(slave_i);
            _CyclicDataExchangeRequest(slave_i);
        }
        // A successful write returns the size of the positive answer frame, which is at least 12.
        result = _SendMSAC2WriteRequest(slave_i, slot_i, index_i, length_i, data_i);
    }
    m_bCyclicPollEnabled = true;
    return result;
}

uint32_t ProfiBusInterface::ReadAsynchronousData(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                                 uint8_t* buffer_o)
{
    if (!_IsSlave(slave_i))
    {
        _SetError("slave address " + std::to_string(slave_i) + " outside 1..126");
        return 0;
    }
    m_bCyclicPollEnabled = false;
    uint32_t result = 0;
    {
        KMRCriticalSection::Owner bus(m_csBus);
        KMRProfibusAnswer answer;
        // The length travels in one request byte; a null buffer_o makes TakeReadData give 0.
        const uint32_t asked = std::min(length_i, MAX_READ_LENGTH);
        if (_SendMSAC2ReadRequest(slave_i, slot_i, index_i, asked, answer))
        {
            // Only data really copied count; an answer short of its announced data gives 0.
            result = answer.TakeReadData(slot_i, index_i, asked, buffer_o);
        }
    }
    m_bCyclicPollEnabled = true;
    return result;
}

// Only the latest failure text is kept, and each _SetError overwrites it.
std::string ProfiBusInterface::GetLastErrorText() const
{
    std::lock_guard<std::mutex> lock(m_mtxError);
    return m_strLastError;
}

void ProfiBusInterface::_SetError(const std::string& text_i)
{
    std::lock_guard<std::mutex> lock(m_mtxError);
    m_strLastError = text_i;
}

void ProfiBusInterface::OnEvent(ESerialEvent eEvent_i, ESerialError)
{
    // Only receive events are handled, and a read error ends the drain without an error text.
    if ((eEvent_i & EEventRecv) == 0)
    {
        return;
    }
    // Read until the port is empty: bytes beyond the buffer are drained, not left to be
    // taken for the start of the next answer.
    uint8_t chunk[256];
    for (;;)
    {
        uint32_t read = 0;
        if (Read(chunk, sizeof(chunk), &read) != 0 || read == 0)
        {
            return;
        }
        _StoreReceived(chunk, read);
    }
}

void ProfiBusInterface::_StoreReceived(const uint8_t* bytes_i, std::size_t size_i)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxReceive);
        // The buffer holds at most MAX_SIZE bytes and further bytes are dropped; with 250 held and
        // 10 new, 5 are taken and the count stops at 255.
        const uint32_t held = m_bReceivedBytes.load();
        const auto taken = static_cast<uint32_t>(std::min<std::size_t>(size_i, KMRProfibusAnswer::MAX_SIZE - held));
        std::copy(bytes_i, bytes_i + taken, m_bReceiveBuffer.begin() + held);
        // The bytes below the count are stored before the count grows.
        m_bReceivedBytes.store(held + taken);
    }
    m_cvReceive.notify_all();
}

bool ProfiBusInterface::_QuietLine()
{
    // Clearing the count under the receive lock makes the next answer start at offset 0.
    auto reset = [this]()
    {
        std::lock_guard<std::mutex> lock(m_mtxReceive);
        m_bReceivedBytes = 0;
    };
    reset();
    m_pClock->Sleep(STEP);
    // Each round lasts two steps, so a line that keeps sending fails after about 101 ms. A true
    // result leaves the count at 0.
    for (int step = 0; m_bReceivedBytes.load() > 0; ++step)
    {
        if (step == QUIET_LINE_STEPS)
        {
            return false;
        }
        m_pClock->Sleep(STEP);
        reset();
        m_pClock->Sleep(STEP);
    }
    return true;
}

// The answer is stored only when it is sound. The failure text names the last attempt's reason.
bool ProfiBusInterface::_SendTelegram(const FDLSendTelegram& telegram_i, KMRProfibusAnswer* answer_o,
                                      uint32_t attempts_i)
{
    // Exclusive for the whole exchange: a second sender waits in 1 ms steps.
    std::unique_lock<std::mutex> exchange(m_mtxExchange, std::defer_lock);
    while (!exchange.try_lock())
    {
        m_pClock->Sleep(STEP);
    }
    const uint8_t slave = _Destination(telegram_i);
    // This is checked after taking the exchange lock, so a sender that waited through
    // StopCommunication finds the flag cleared and does not touch the closed port.
    if (!m_bCommunicationStarted)
    {
        _SetError("communication not started");
        return false;
    }
    std::string why;
    for (uint32_t attempt = 0; attempt < attempts_i; ++attempt)
    {
        if (attempt > 0)
        {
            m_pClock->Sleep(RETRY_GAP);
        }
        if (!_QuietLine())
        {
            why = "the line does not fall quiet";
            continue;
        }
        uint32_t written = 0;
        if (Write(telegram_i.GetTelegramStream(), telegram_i.GetSize(), &written) != 0 ||
            written != telegram_i.GetSize())
        {
            why = "cannot write to the port (error " + std::to_string(GetLastError()) + ")";
            continue;
        }
        // The receive lock is held from here to the copy of the answer; WaitUntil releases it
        // while waiting, so _StoreReceived can add bytes.
        std::unique_lock<std::mutex> lock(m_mtxReceive);
        const Micros written_at = m_pClock->Now();
        m_pClock->WaitUntil(written_at + FIRST_BYTE_TIMEOUT, m_cvReceive, lock,
                            [this]() { return m_bReceivedBytes.load() > 0; });
        uint32_t count = m_bReceivedBytes.load();
        if (count == 0)
        {
            why = "no answer within 50 ms";
            continue;
        }
        // The answer ends after 5 ms without a new byte. The count stops at 255, so a line
        // that never stops sending still ends this wait.
        Micros lastGrowth = m_pClock->Now();
        for (;;)
        {
            const uint32_t seen = count;
            m_pClock->WaitUntil(lastGrowth + END_OF_FRAME_SILENCE, m_cvReceive, lock,
                                [&]() { return m_bReceivedBytes.load() != seen; });
            count = m_bReceivedBytes.load();
            if (count == seen)
            {
                break;
            }
            lastGrowth = m_pClock->Now();
        }
        const uint32_t expected = KMRProfibusAnswer::ExpectedSize(m_bReceiveBuffer.data(), count);
        // When the silence ended before the expected length, one wait of just over a step takes
        // the rest; for example, an SD2 frame with LE 7 expects 13, so 10 bytes wait for 3 more.
        if (expected != 0 && count < expected)
        {
            m_pClock->WaitUntil(m_pClock->Now() + STEP + 1us, m_cvReceive, lock,
                                [&]() { return m_bReceivedBytes.load() >= expected; });
            count = m_bReceivedBytes.load();
        }
        // A short acknowledgement counts as it stands.
        if (m_bReceiveBuffer[0] == KMRProfibusAnswer::SC)
        {
            count = 1;
        }
        if (expected == 0 || count != expected)
        {
            why = expected == 0 ? "answer of unknown form" : "incomplete answer";
            continue;
        }
        // The answer is copied and the lock released, so the checks run without blocking
        // reception.
        const KMRProfibusAnswer answer(m_bReceiveBuffer.data(), count);
        lock.unlock();
        // IsSound writes the reason into why, and the next attempt runs.
        if (!answer.IsSound(slave, MASTER_ADDRESS, &why))
        {
            continue;
        }
        if (answer_o != nullptr)
        {
            *answer_o = answer;
        }
        return true;
    }
    _SetError(_SlaveText(slave) + why + " (" + std::to_string(SEND_ATTEMPTS) + " attempts)");
    return false;
}

void ProfiBusInterface::_SendFMAStatusRequest(uint8_t slave_i)
{
    // The result is ignored: a silent slave is caught by the request that follows.
    const FDLSendTelegram telegram(slave_i, MASTER_ADDRESS, FDLTelegram::EFDL_REQUEST_STATUS);
    _SendTelegram(telegram);
}

bool ProfiBusInterface::_SendGetDiagnosticRequest(uint8_t slave_i)
{
    const FDLSendTelegram telegram(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, SAP_DIAGNOSIS, SAP_CONFIGURATION,
                                   nullptr, 0);
    return _SendTelegram(telegram);
}

bool ProfiBusInterface::IdentifyStation(uint8_t station_i, uint16_t* ident_o)
{
    // Only one attempt is made, so a scan over many addresses stays short.
    if (station_i < 1 || station_i > 126)
    {
        return false;
    }
    const FDLSendTelegram telegram(station_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, SAP_DIAGNOSIS,
                                   SAP_CONFIGURATION, nullptr, 0);
    KMRProfibusAnswer answer;
    if (!_SendTelegram(telegram, &answer, 1))
    {
        return false;
    }
    // The diagnosis after the SAP bytes: three status bytes, the master, the ident number.
    constexpr uint32_t IDENT = 9 + 4;
    // The ident number sits at offsets 13 and 14, followed by FCS and ED, so an answer needs at
    // least 17 bytes; the high byte comes first, so 0x12 0x34 gives 0x1234.
    if (answer.Size() < IDENT + 2 + 2 || answer.Bytes()[0] != KMRProfibusAnswer::SD2)
    {
        return false;
    }
    if (ident_o != nullptr)
    {
        *ident_o = static_cast<uint16_t>(answer.Bytes()[IDENT] << 8 | answer.Bytes()[IDENT + 1]);
    }
    return true;
}

bool ProfiBusInterface::_SendSetParametersRequest(uint8_t slave_i)
{
    const FDLSendTelegram telegram(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, SAP_PARAMETER, SAP_CONFIGURATION,
                                   SET_PRM_DATA, sizeof(SET_PRM_DATA));
    return _SendTelegram(telegram);
}

bool ProfiBusInterface::_CheckConfigRequest(uint8_t slave_i)
{
    const FDLSendTelegram telegram(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, SAP_CONFIGURATION,
                                   SAP_CONFIGURATION, CHK_CFG_DATA, sizeof(CHK_CFG_DATA));
    return _SendTelegram(telegram);
}

bool ProfiBusInterface::_CyclicDataExchangeRequest(uint8_t slave_i, KMRProfibusAnswer* answer_o)
{
    // This frame carries no SAPs; its six data bytes are all zero.
    const FDLSendTelegram telegram(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, DATA_EXCHANGE_DATA,
                                   sizeof(DATA_EXCHANGE_DATA));
    return _SendTelegram(telegram, answer_o);
}

bool ProfiBusInterface::_PollForLongTelegram(uint8_t slave_i, uint8_t dsap_i, uint8_t ssap_i,
                                             KMRProfibusAnswer& answer_o)
{
    // The same poll goes out up to POLL_SENDS times; answer_o holds the last answer.
    const FDLSendTelegram poll(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, dsap_i, ssap_i, nullptr, 0);
    for (uint32_t send = 0; send < POLL_SENDS; ++send)
    {
        // A poll that gets no sound answer in all its attempts means the slave is gone;
        // polling on would only repeat that.
        if (!_SendTelegram(poll, &answer_o))
        {
            return false;
        }
        // An answer longer than 11 bytes can hold a DP-V1 function byte, since Dpv1Function needs
        // 12. SC or SD1 means the answer is not ready yet.
        if (answer_o.Size() > 11)
        {
            return true;
        }
    }
    _SetError(_SlaveText(slave_i) + "no class-2 answer in " + std::to_string(POLL_SENDS) + " polls");
    return false;
}

bool ProfiBusInterface::_Class2Exchange(uint8_t slave_i, uint8_t dsap_i, const uint8_t* data_i, uint32_t size_i,
                                        uint8_t function_i, KMRProfibusAnswer& answer_o)
{
    // The sequence is a status request, the acknowledged request, polls for the answer, and a
    // check of the function byte.
    _SendFMAStatusRequest(slave_i);
    const FDLSendTelegram request(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, dsap_i, SAP_MSAC2_MASTER, data_i,
                                  size_i);
    // Without an acknowledged request there is no answer to poll for.
    if (!_SendTelegram(request) || !_PollForLongTelegram(slave_i, SAP_MSAC2_DATA, SAP_MSAC2_MASTER, answer_o))
    {
        return false;
    }
    // A negative answer sets bit 7 of the function, so it differs here and DescribeNegative gives
    // its text.
    if (answer_o.Dpv1Function() != function_i)
    {
        const std::string negative = answer_o.DescribeNegative();
        _SetError(_SlaveText(slave_i) + (negative.empty() ? "unexpected class-2 answer" : negative));
        return false;
    }
    return true;
}

bool ProfiBusInterface::_SendMSAC2IdleRequest(uint8_t slave_i)
{
    // Until an initiate has been attempted, idle requests are skipped and count as success.
    if (!m_bAsyncOpen)
    {
        return true;
    }
    const uint8_t idle[] = {DPV1_IDLE};
    KMRProfibusAnswer answer;
    // The DSAP is the one the resource manager named in _SendMSAC2InitRequest.
    return _Class2Exchange(slave_i, m_bDPV1SAP[slave_i - 1], idle, sizeof(idle), DPV1_IDLE, answer);
}

bool ProfiBusInterface::_SendMSAC2InitRequest(uint8_t slave_i)
{
    _SendFMAStatusRequest(slave_i);
    const FDLSendTelegram request(slave_i, MASTER_ADDRESS, SRD_HIGH, FCV_OFF, FCB_ON, SAP_MSAC2_INITIATE,
                                  SAP_MSAC2_MASTER, INITIATE_DATA, sizeof(INITIATE_DATA));
    KMRProfibusAnswer immediate;
    bool result = false;
    if (_SendTelegram(request, &immediate))
    {
        // The resource manager names the SAP that serves the connection.
        if (immediate.Dpv1Function() == DPV1_RM && immediate.Size() > 11)
        {
            // Byte 10 exists because the size was checked to be above 11.
            m_bDPV1SAP[slave_i - 1] = immediate.Bytes()[10];
        }
        KMRProfibusAnswer answer;
        result = _PollForLongTelegram(slave_i, SAP_MSAC2_DATA, SAP_MSAC2_MASTER, answer);
        if (result && answer.Dpv1Function() != DPV1_INITIATE)
        {
            const std::string negative = answer.DescribeNegative();
            _SetError(_SlaveText(slave_i) + (negative.empty() ? "unexpected initiate answer" : negative));
            result = false;
        }
    }
    // This is set whatever the result, so idle requests go out from now on.
    m_bAsyncOpen = true;
    return result;
}

bool ProfiBusInterface::_SendMSAC2ReadRequest(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                              KMRProfibusAnswer& answer_o)
{
    // The length is cut to one byte; ReadAsynchronousData has already limited it to
    // MAX_READ_LENGTH.
    const uint8_t request[] = {DPV1_READ, slot_i, index_i, static_cast<uint8_t>(length_i)};
    return _Class2Exchange(slave_i, SAP_MSAC2_DATA, request, sizeof(request), DPV1_READ, answer_o);
}

uint32_t ProfiBusInterface::_SendMSAC2WriteRequest(uint8_t slave_i, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                                   const uint8_t* data_i)
{
    // The request is four header bytes and then the data; WriteAsynchronousData has limited
    // length_i to MAX_WRITE_LENGTH.
    std::vector<uint8_t> request{DPV1_WRITE, slot_i, index_i, static_cast<uint8_t>(length_i)};
    if (length_i > 0)
    {
        request.insert(request.end(), data_i, data_i + length_i);
    }
    KMRProfibusAnswer answer;
    if (!_Class2Exchange(slave_i, SAP_MSAC2_DATA, request.data(), static_cast<uint32_t>(request.size()), DPV1_WRITE,
                         answer))
    {
        return 0;
    }
    // This is the size of the answer frame, not a data count; it is non-zero because polling
    // required more than 11 bytes.
    return answer.Size();
}
