// ProfiBusInterface_Drosvik: fieldmaster's queue and DP-V1 services behind the abstract PROFIBUS interface.
#include "ProfiBusInterface_Drosvik.h"

#include "KMRProfibusSystemClock.h"

#include <KMRMessageQueue/KMRMessageQueue.h>
#include <KMRPlatform/KMRPlatform.h>
#include <KMRPlatform/KMRSimSerial.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <mutex>

namespace
{
constexpr char FDL_LIBRARY[] = "linkserial";
constexpr char MESSAGE_NAME[] = "SerialMessage";
// Posted to the interface thread to end its loop; below the registered message numbers.
constexpr uint32_t MSG_QUIT = 0x0012;
constexpr uint32_t LOOP_WAIT_MS = 10;
constexpr auto STEP = std::chrono::milliseconds(10);
// How long StartCommunication waits for the interface thread to have its queue.
constexpr auto THREAD_QUEUE_WAIT = std::chrono::seconds(5);

bool Ok(int32_t result_i)
{
    return FM_RESULT_CODE(result_i) == FM_OK;
}
} // namespace

AbstractProfibusInterface* ProfiBusInterface_Drosvik::GetInstance(std::shared_ptr<IKMRProfibusClock> clock_i)
{
    if (m_pInstance == nullptr)
    {
        m_pInstance = new ProfiBusInterface_Drosvik(std::move(clock_i));
    }
    return m_pInstance;
}

ProfiBusInterface_Drosvik::ProfiBusInterface_Drosvik(std::shared_ptr<IKMRProfibusClock> clock_i,
                                                     const KMRFieldmasterApi& api_i)
    : m_pClock(clock_i ? std::move(clock_i) : std::make_shared<KMRProfibusSystemClock>()), m_Api(api_i)
{
}

ProfiBusInterface_Drosvik::~ProfiBusInterface_Drosvik()
{
    // The loop must not run on a half-destroyed object, and the driver must not post to a
    // thread that is gone.
    if (GetHandle() >= 0)
    {
        m_bStop = true;
        if (const uint32_t queue = m_uiThreadQueue.load(); queue != 0)
        {
            KMRMsgPostThread(queue, MSG_QUIT, 0, 0);
        }
        KMRThread::Wait();
    }
    if (m_bDriverOpen)
    {
        StopCommunication();
    }
}

int32_t ProfiBusInterface_Drosvik::Run()
{
    const uint32_t queue = KMRMsgGetCurrentThreadId();
    m_dwThreadID = queue;
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_uiThreadQueue = queue;
    }
    m_cvState.notify_all();
    while (!m_bStop)
    {
        KMRMsg msg{};
        if (KMRMsgGet(nullptr, &msg, LOOP_WAIT_MS) != 1)
        {
            continue;
        }
        if (msg.uiMessage == MSG_QUIT)
        {
            break;
        }
        if (m_uiMessage != 0 && msg.uiMessage == m_uiMessage)
        {
            try
            {
                _OnNotification(msg.wParam);
            }
            catch (const abi::__forced_unwind&)
            {
                throw;
            }
            catch (...)
            {
                // A notification that cannot be handled must not end the loop.
            }
        }
    }
    return 0;
}

void ProfiBusInterface_Drosvik::_OnNotification(uintptr_t wParam_i)
{
    if (wParam_i == FM_NOTIFY_REQUEST_DONE)
    {
        DPAsyncResult result{};
        while (m_Api.DPGetAsyncResult(&result) == FM_OK)
        {
            if (result.iRequestType != FM_REQ_CHANGE_ADDRESS && result.iRequestType != FM_REQ_IDENTIFY)
            {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_mtxState);
                if (m_RequestResults.size() > 64)
                    m_RequestResults.clear(); // nobody waits for results this old
                m_RequestResults[result.dwRequestId] = {
                    result.iResult, result.iRequestType == FM_REQ_IDENTIFY ? result.payload.dwIdent : 0};
            }
            if (result.iRequestType == FM_REQ_CHANGE_ADDRESS)
            {
                _SetState(STATE_GENERAL, result.iResult == FM_OK ? ANSWER_POSITIVE : ANSWER_NEGATIVE);
            }
            m_cvState.notify_all();
        }
        return;
    }
    if (wParam_i != FM_NOTIFY_DPV1_RESULT)
    {
        return;
    }
    // One notification may stand for several results: take every one that is there.
    DPEResult result{};
    while (m_Api.DPEReadResult(&result) == FM_OK)
    {
        {
            std::lock_guard<std::mutex> lock(m_mtxState);
            _TakeDpv1Result(result);
        }
        m_cvState.notify_all();
    }
}

void ProfiBusInterface_Drosvik::_TakeDpv1Result(const DPEResult& result_i)
{
    if (result_i.iType == FM_DPR_CLASS1_REQUEST_ENDED || result_i.iType == FM_DPR_CLASS1_ENDED)
    {
        m_States[STATE_GENERAL] = ANSWER_NEGATIVE;
        return;
    }
    const std::optional<Class2Effect> effect = _Class2Effect(result_i.iType);
    // Class-2 results answer requests of the current connection only.
    if (!effect || result_i.dwConnection != m_dwConnection.load())
    {
        return;
    }
    if (effect->outcome && m_uiAbandoned > 0)
    {
        --m_uiAbandoned; // the outcome of a request nobody waits for any more
        return;
    }
    if (effect->closes)
    {
        // Requests still queued on a closed connection end with an abort, never with an
        // answer: none of the abandoned ones can bring data any more.
        m_uiAbandoned = 0;
    }
    if (result_i.iType == FM_DPR_READ_OK)
    {
        m_ReadResult = result_i;
    }
    else if (result_i.iType == FM_DPR_WRITE_OK)
    {
        m_WriteResult = result_i;
    }
    for (int which = STATE_INITIATE; which <= STATE_GENERAL; ++which)
    {
        if ((effect->states & (1u << which)) != 0)
        {
            m_States[which] = effect->value;
        }
    }
}

std::optional<ProfiBusInterface_Drosvik::Class2Effect> ProfiBusInterface_Drosvik::_Class2Effect(int32_t type_i)
{
    constexpr uint8_t I = 1u << STATE_INITIATE, R = 1u << STATE_READ, W = 1u << STATE_WRITE, G = 1u << STATE_GENERAL;
    switch (type_i)
    {
    case FM_DPR_INITIATE_OK:
        return Class2Effect{I | G, ANSWER_POSITIVE, true, false};
    case FM_DPR_INITIATE_REFUSED:
        return Class2Effect{I | G, ANSWER_NEGATIVE, true, false};
    case FM_DPR_READ_OK:
        return Class2Effect{R | G, ANSWER_POSITIVE, true, false};
    case FM_DPR_READ_REFUSED:
        return Class2Effect{R | G, ANSWER_NEGATIVE, true, false};
    case FM_DPR_WRITE_OK:
        return Class2Effect{W | G, ANSWER_POSITIVE, true, false};
    case FM_DPR_WRITE_REFUSED:
        return Class2Effect{W | G, ANSWER_NEGATIVE, true, false};
    case FM_DPR_TRANSPORT_OK:
        return Class2Effect{G, ANSWER_POSITIVE, true, false};
    case FM_DPR_TRANSPORT_REFUSED:
        return Class2Effect{G, ANSWER_NEGATIVE, true, false};
    case FM_DPR_NOT_ACCEPTED:
        return Class2Effect{R | W | G, ANSWER_NEGATIVE, true, false};
    case FM_DPR_ABORT:
        return Class2Effect{G, ANSWER_NEGATIVE, false, false};
    case FM_DPR_CLOSED:
    case FM_DPR_FDL_FAILURE:
        return Class2Effect{R | W | G, ANSWER_NEGATIVE, false, true};
    default:
        return std::nullopt;
    }
}

int ProfiBusInterface_Drosvik::GetState(int which_i) const
{
    return m_States[which_i].load();
}

void ProfiBusInterface_Drosvik::_SetState(int which_i, int value_i)
{
    {
        std::lock_guard<std::mutex> lock(m_mtxState);
        m_States[which_i] = value_i;
    }
    m_cvState.notify_all();
}

void ProfiBusInterface_Drosvik::_ResetState(int which_i)
{
    std::lock_guard<std::mutex> lock(m_mtxState);
    m_States[which_i] = ANSWER_WAITING;
}

int ProfiBusInterface_Drosvik::_WaitForState(int which_i, uint32_t steps_i, bool abandon_i)
{
    // A response time-out: real time, never scaled. Woken at once when the state changes.
    std::unique_lock<std::mutex> lock(m_mtxState);
    m_cvState.wait_for(lock, STEP * steps_i, [&]() { return m_States[which_i].load() != ANSWER_WAITING; });
    const int state = m_States[which_i].load();
    if (abandon_i && state == ANSWER_WAITING)
    {
        ++m_uiAbandoned; // its result, when it comes, answers nobody
    }
    return state;
}

bool ProfiBusInterface_Drosvik::_WaitForThreadQueue()
{
    std::unique_lock<std::mutex> lock(m_mtxState);
    return m_cvState.wait_for(lock, THREAD_QUEUE_WAIT, [this]() { return m_uiThreadQueue.load() != 0; });
}

int32_t ProfiBusInterface_Drosvik::_Remember(int32_t result_i)
{
    m_iLastResult = result_i;
    return result_i;
}

bool ProfiBusInterface_Drosvik::StartCommunication(uint32_t portNumber_i, uint32_t baudrate_i)
{
    char name[16];
    std::snprintf(name, sizeof(name), "COM%u", portNumber_i);
    return StartCommunicationOnPort(name, baudrate_i);
}

bool ProfiBusInterface_Drosvik::StartCommunicationOnPort(const std::string& port_i, uint32_t baudrate_i)
{
    (void)baudrate_i; // the converter's line has a fixed speed
    // The notifications go to the interface thread's queue: it must exist before the
    // driver is told where to post, or the first notifications are lost.
    if (!_WaitForThreadQueue())
    {
        return false;
    }
    // linkserial takes "sim:<path>" only by that name; a COM name mapped onto a simulated
    // line is handed over as the line's own name.
    std::string port = port_i;
    if (const std::string resolved = kmr::platform::ResolveSerialDeviceName(port_i);
        kmr::platform::IsSimSerialName(resolved))
    {
        port = resolved;
    }
    if (_Remember(m_Api.DPInit(FDL_LIBRARY, port.c_str())) != FM_OK)
    {
        return false;
    }
    m_bDriverOpen = true;
    m_uiMessage = KMRMsgRegister(MESSAGE_NAME);
    if (m_uiMessage == 0)
    {
        return false;
    }
    if (!Ok(_Remember(m_Api.DPEnableCommThread(1))))
    {
        StopCommunication();
        return false;
    }
    return _Remember(m_Api.DPSetUserMsg(nullptr, m_uiThreadQueue.load(), m_uiMessage, NOTIFY_FLAGS)) == FM_OK;
}

bool ProfiBusInterface_Drosvik::StopCommunication()
{
    m_bDriverOpen = false;
    return _Remember(m_Api.DPExit()) == FM_OK;
}

bool ProfiBusInterface_Drosvik::OpenSlave(uint8_t slave_i)
{
    m_SlaveData = DPSlaveData{};
    m_SlaveData.bClass1Connection = 1;
    m_SlaveData.bClass1MaxLength = 244;
    m_SlaveData.bClass1Parameter = 0;
    m_SlaveData.dwClass1Timeout = CLASS1_TIMEOUT;
    m_SlaveData.bStationStatus = 0x88;
    m_SlaveData.bWatchdog1 = 0x10;
    m_SlaveData.bWatchdog2 = 0x10;
    m_SlaveData.bMinTsdr = 0x37;
    m_SlaveData.bUserPrmLength = 0;
    m_SlaveData.bCfgLength = 0; // the driver reads the slave's configuration
    return FM_RESULT_CODE(_Remember(m_Api.DPOpenSlave(slave_i, &m_SlaveData, OPEN_TIMEOUT_S))) == FM_QUEUED;
}

uint32_t ProfiBusInterface_Drosvik::GetInitiateBoundMs(double) const
{
    return ANSWER_WAIT_STEPS * LOOP_WAIT_MS;
}

bool ProfiBusInterface_Drosvik::CloseSlave(uint8_t slave_i)
{
    const int32_t code = FM_RESULT_CODE(_Remember(m_Api.DPCloseSlave(slave_i)));
    return code == FM_OK || code == FM_QUEUED;
}

uint32_t ProfiBusInterface_Drosvik::ReadData(uint8_t slave_i, uint8_t* buffer_o)
{
    if (_Remember(m_Api.DPReadSlaveData(slave_i, &m_SlaveData, 1)) != FM_OK)
    {
        return 0;
    }
    if (buffer_o != nullptr)
    {
        std::memcpy(buffer_o, m_SlaveData.abInput, m_SlaveData.bInputLength);
    }
    return m_SlaveData.bInputLength;
}

uint32_t ProfiBusInterface_Drosvik::WriteData(uint8_t slave_i, uint32_t length_i, const uint8_t* data_i)
{
    if (_Remember(m_Api.DPReadSlaveData(slave_i, &m_SlaveData, 0)) != FM_OK)
    {
        return 0;
    }
    const uint32_t length = std::min<uint32_t>(length_i, m_SlaveData.bOutputLength);
    if (data_i != nullptr && length > 0)
    {
        std::memcpy(m_SlaveData.abOutput, data_i, length);
    }
    return Ok(_Remember(m_Api.DPWriteSlaveData(slave_i, &m_SlaveData))) ? length : 0;
}

bool ProfiBusInterface_Drosvik::CreateAsynchronousConnection(uint8_t)
{
    uint32_t connection = 0;
    const bool created = Ok(_Remember(m_Api.DPECreateConnection(&connection)));
    std::lock_guard<std::mutex> lock(m_mtxState);
    if (created)
    {
        // The new connection's results come from here on; the old one's answer nobody.
        m_dwConnection = connection;
        m_uiAbandoned = 0;
    }
    return created;
}

bool ProfiBusInterface_Drosvik::InitiateAsynchronousConnection(uint8_t slave_i)
{
    m_Request = DPERequest{};
    m_Request.dwConnection = m_dwConnection;
    m_Request.iType = FM_DPE_INITIATE;
    m_Request.abParams[0] = slave_i; // offset 8: remote address
    const uint32_t sendTimeout = SEND_TIMEOUT;
    std::memcpy(&m_Request.abParams[4], &sendTimeout, sizeof(sendTimeout)); // offset 12
    m_Request.abParams[8] = 0x01;                                           // features supported 1
    m_Request.abParams[9] = 0x00;                                           // features supported 2
    m_Request.abParams[16] = 0;                                             // source type
    m_Request.abParams[17] = 2;                                             // source length
    m_Request.abParams[18] = 0;                                             // destination type
    m_Request.abParams[19] = 2;                                             // destination length
    _ResetState(STATE_INITIATE);
    if (!Ok(_Remember(m_Api.DPESendRequest(&m_Request))))
    {
        return false;
    }
    return _WaitForState(STATE_INITIATE, ANSWER_WAIT_STEPS, true) == ANSWER_POSITIVE;
}

uint32_t ProfiBusInterface_Drosvik::ReadAsynchronousData(uint8_t, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                                         uint8_t* buffer_o)
{
    m_Request = DPERequest{};
    m_Request.dwConnection = m_dwConnection;
    m_Request.iType = FM_DPE_READ;
    m_Request.abParams[0] = slot_i;
    m_Request.abParams[1] = index_i;
    m_Request.abParams[2] = static_cast<uint8_t>(std::min<uint32_t>(length_i, 255));
    _ResetState(STATE_READ);
    if (!Ok(_Remember(m_Api.DPESendRequest(&m_Request))))
    {
        return 0;
    }
    if (_WaitForState(STATE_READ, ANSWER_WAIT_STEPS, true) != ANSWER_POSITIVE)
    {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mtxState);
    const uint32_t count = std::min<uint32_t>(m_ReadResult.abContent[0], length_i);
    if (buffer_o != nullptr && count > 0)
    {
        std::memcpy(buffer_o, &m_ReadResult.abContent[1], count);
    }
    return count;
}

uint32_t ProfiBusInterface_Drosvik::WriteAsynchronousData(uint8_t, uint8_t slot_i, uint8_t index_i, uint32_t length_i,
                                                          const uint8_t* data_i)
{
    // A DP-V1 write frame holds 240 data bytes; a longer length byte would announce data
    // the frame cannot carry.
    const uint32_t length = std::min<uint32_t>(length_i, MAX_WRITE_LENGTH);
    m_Request = DPERequest{};
    m_Request.dwConnection = m_dwConnection;
    m_Request.iType = FM_DPE_WRITE;
    m_Request.abParams[0] = slot_i;
    m_Request.abParams[1] = index_i;
    m_Request.abParams[2] = static_cast<uint8_t>(length);
    if (data_i != nullptr && length > 0)
    {
        std::memcpy(&m_Request.abParams[3], data_i, length);
    }
    _ResetState(STATE_WRITE);
    if (!Ok(_Remember(m_Api.DPESendRequest(&m_Request))))
    {
        return 0;
    }
    if (_WaitForState(STATE_WRITE, ANSWER_WAIT_STEPS, true) != ANSWER_POSITIVE)
    {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mtxState);
    return m_WriteResult.abContent[0];
}

bool ProfiBusInterface_Drosvik::ChangeSlaveAddress(uint8_t slave_i, uint8_t newAddress_i)
{
    CloseSlave(slave_i);
    m_pClock->Pause(PAUSE_BEFORE_ADDRESS_CHANGE_MS);
    _ResetState(STATE_GENERAL);
    const int32_t result = _Remember(m_Api.DPChangeAddress(slave_i, newAddress_i));
    const int32_t code = FM_RESULT_CODE(result);
    if (code != FM_OK && code != FM_QUEUED)
    {
        std::printf("Unable to change address\n");
        std::fflush(stdout);
        return false;
    }
    if (code == FM_OK)
    {
        return true; // done on the caller's thread: the driver runs without its thread
    }
    // Only this request's own result counts. The general answer state is also set by DP-V1
    // results of the connection just closed, which may still be on their way: taking one of
    // them would report an address change that never reached the slave.
    std::pair<int32_t, uint32_t> outcome;
    return _WaitForRequest(FM_REQUEST_ID(result), ADDRESS_WAIT_STEPS, outcome) && outcome.first == FM_OK;
}

bool ProfiBusInterface_Drosvik::_WaitForRequest(uint32_t id_i, uint32_t steps_i, std::pair<int32_t, uint32_t>& result_o)
{
    std::unique_lock<std::mutex> lock(m_mtxState);
    if (!m_cvState.wait_for(lock, STEP * steps_i, [&] { return m_RequestResults.count(id_i) != 0; }))
    {
        return false;
    }
    result_o = m_RequestResults[id_i];
    m_RequestResults.erase(id_i);
    return true;
}

bool ProfiBusInterface_Drosvik::IdentifyStation(uint8_t station_i, uint16_t* ident_o)
{
    // Queued on the driver thread; its result comes with the request-done notification and
    // is matched by the request identifier, so a late result is never taken for another
    // station's. A silent station costs the short reply time-out, not the driver's second.
    uint32_t ident = 0;
    m_Api.DPSetFDLReceiveTimeout(SCAN_RECEIVE_TIMEOUT_MS);
    const int32_t result = _Remember(m_Api.DPIdentifySlave(station_i, &ident, 1));
    const int32_t code = FM_RESULT_CODE(result);
    bool answered = code == FM_OK;
    std::pair<int32_t, uint32_t> outcome;
    if (code == FM_QUEUED && _WaitForRequest(FM_REQUEST_ID(result), ANSWER_WAIT_STEPS, outcome))
    {
        answered = outcome.first == FM_OK;
        ident = outcome.second;
    }
    m_Api.DPSetFDLReceiveTimeout(RECEIVE_TIMEOUT_MS);
    if (answered && ident_o != nullptr)
    {
        *ident_o = static_cast<uint16_t>(ident);
    }
    return answered;
}
