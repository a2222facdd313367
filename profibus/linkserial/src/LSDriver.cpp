// LSDriver: FDL frames over a serial converter, its command mode and the keep-alive frame.
#include "LSDriver.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace
{
// How long each send, command and the purge in ParamConverter wait for the bus lock before giving
// up; only the keep-alive thread tries the lock without waiting.
constexpr auto BUS_LOCK_WAIT = std::chrono::milliseconds(1000);
constexpr uint32_t COMMAND_PAUSE_MS = 20;
constexpr uint32_t SDN_PAUSE_MS = 100;
// The longest single sleep or read wait between dispatch rounds, so during pauses and reads queued
// messages are handed on at least about every 200 ms.
constexpr uint32_t DISPATCH_STEP_MS = 200;
// With checks every 100 ms and activity reset by each keep-alive frame, an otherwise idle bus gets
// one roughly every 300 ms (the first check past 250 ms).
constexpr uint64_t KEEP_ALIVE_IDLE_MS = 250;
constexpr auto KEEP_ALIVE_PERIOD = std::chrono::milliseconds(100);
// The block is 0x81, the count, the values and one check byte, so at most 99 bytes.
constexpr std::size_t MAX_BLOCK_VALUES = 96;
// Bytes 0 and 1 hold 0x81 and the count, so index 10 is the ninth value.
constexpr std::size_t OWN_ADDRESS_INDEX = 10;

// A SAP in 0..limit is kept and anything else becomes -1, which Build sends as no SAP byte, with
// the address bit cleared; e.g. a source SAP of 63 is sent as none.
int _Sap(int32_t sap_i, int32_t limit_i)
{
    return sap_i >= 0 && sap_i <= limit_i ? sap_i : -1;
}

// The request for a frame function: the SAPs as the frame carries them, the caller's data.
LSFrame::Request _Request(int32_t ssap_i, int32_t address_i, int32_t dsap_i, uint8_t own_i, uint8_t fc_i,
                          const uint8_t* send_i)
{
    LSFrame::Request request;
    request.address = static_cast<uint8_t>(address_i & 0x7F);
    request.own = own_i;
    request.fc = fc_i;
    request.dsap = _Sap(dsap_i, 63);
    request.ssap = _Sap(ssap_i, 62);
    // Copies send_i[0] up to but not including send_i[n], n being the byte at FDL_LENGTH_INDEX; a
    // zero there gives an empty data part.
    request.data.assign(send_i, send_i + send_i[FDL_LENGTH_INDEX]);
    return request;
}
} // namespace

namespace
{
LSDriver* g_pInstance = nullptr;
std::mutex g_mtxInstance;
} // namespace

// Created on the first call under the instance mutex, so threads that call first at the same time
// share one instance.
LSDriver& LSDriver::Instance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    if (g_pInstance == nullptr)
    {
        g_pInstance = new LSDriver;
    }
    return *g_pInstance;
}

void LSDriver::DestroyInstance()
{
    std::lock_guard<std::mutex> lock(g_mtxInstance);
    if (g_pInstance != nullptr)
    {
        // Close joins the keep-alive thread and releases the port before the object is freed; a
        // later Instance() builds a new, closed driver.
        g_pInstance->Close();
        delete g_pInstance;
        g_pInstance = nullptr;
    }
}

// Steady-clock milliseconds, used only as differences for idle and activity times, so a change of
// the wall clock moves no time-out.
uint64_t LSDriver::_Now() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Items split at commas and spaces, empty ones dropped: item 0 is the port, item 1 the own
// address, the rest hex values; e.g. "COM3,SA5,1,2,3,4,5,6,7,8,9" gives 81 09 01..08 05 plus the
// check. Fewer than two items give an empty block and true.
bool LSDriver::ParseParameters(const char* parameters_i, std::string& port_o, std::vector<uint8_t>& block_o)
{
    std::vector<std::string> items;
    std::string item;
    for (const char* p = parameters_i != nullptr ? parameters_i : "";; ++p)
    {
        if (*p == '\0' || *p == ',' || *p == ' ')
        {
            if (!item.empty())
            {
                items.push_back(item);
            }
            item.clear();
            if (*p == '\0')
            {
                break;
            }
            continue;
        }
        item += *p;
    }
    port_o = items.empty() ? std::string("COM2") : items[0];
    block_o.clear();
    if (items.size() < 2)
    {
        return true;
    }
    // At least two items here, so the subtraction cannot wrap.
    if (items.size() - 2 > MAX_BLOCK_VALUES)
    {
        return false;
    }
    block_o = {0x81, static_cast<uint8_t>(items.size() - 2)};
    for (std::size_t i = 2; i < items.size(); ++i)
    {
        char* end = nullptr;
        const unsigned long value = std::strtoul(items[i].c_str(), &end, 16);
        // Each value must use its whole item in hex and fit a byte; "1G" or "100" makes the whole
        // text unreadable.
        if (end == items[i].c_str() || *end != '\0' || value > 0xFF)
        {
            return false;
        }
        block_o.push_back(static_cast<uint8_t>(value));
    }
    // The own address: the second item from its third character on ("SA5"); a shorter item,
    // or a block too short to reach byte 10, carries none.
    const std::string& address = items[1];
    if (address.size() > 2 && block_o.size() > OWN_ADDRESS_INDEX)
    {
        char* end = nullptr;
        const unsigned long value = std::strtoul(address.c_str() + 2, &end, 10);
        // A non-digit after the two prefix characters leaves end on it, so "SAx" fails like a
        // value above 126.
        if (*end != '\0' || value > 126)
        {
            return false;
        }
        block_o[OWN_ADDRESS_INDEX] = static_cast<uint8_t>(value);
    }
    // XOR of every byte, 0x81 and the count included, appended as the last byte; ParamConverter's
    // command frame uses the same rule.
    uint8_t check = 0;
    for (uint8_t b : block_o)
    {
        check ^= b;
    }
    block_o.push_back(check);
    return true;
}

// Results: 1 already open, 2 unreadable text, the port's own codes, 5 purge failed, 9 lines
// refused, 13 no thread. Each failure after the port opened closes it again, and block, address
// and SAPs are set only once the port is ready.
int32_t LSDriver::Open(const char* parameters_i)
{
    std::lock_guard<std::mutex> state(m_mtxState);
    if (m_bOpen)
    {
        return 1;
    }
    std::string port;
    std::vector<uint8_t> block;
    if (!ParseParameters(parameters_i, port, block))
    {
        return 2;
    }
    if (const int opened = m_port.Open(port); opened != 0)
    {
        return opened;
    }
    if (!m_port.Purge())
    {
        m_port.Close();
        return 5;
    }
    // DTR high and RTS low is the line state _SendCommand restores after each command.
    if (m_port.SetLines(true, false) != 0)
    {
        m_port.Close();
        return 9;
    }
    m_block = std::move(block);
    // Each open starts with the default own address and no active SAP; ParamConverter must run
    // again to take a block's address.
    m_iOwnAddress = -1;
    for (auto& sap : m_saps)
    {
        sap = false;
    }
    // Counting from now keeps the new thread from sending a keep-alive frame at once.
    m_ullLastActivity = _Now();
    {
        std::lock_guard<std::mutex> lock(m_mtxStop);
        // Must be false before the thread starts, or its first wait would return at once and end
        // it.
        m_bStop = false;
    }
    try
    {
        m_keepAlive = std::thread(&LSDriver::_KeepAlive, this);
    }
    catch (const std::system_error&)
    {
        m_port.Close();
        return 13;
    }
    m_bOpen = true;
    return 0;
}

int32_t LSDriver::Close()
{
    // Closed first, so that an exchange in progress ends after its current try and nothing
    // new starts; then the bus is waited for (each try is bounded by the receive time-out), so
    // the port is never closed under an exchange. A dispatch function that closes the driver
    // from inside an exchange holds the bus already (the lock is recursive).
    m_bOpen = false;
    std::lock_guard<kmr::platform::TimedMutex> bus(m_mtxBus);
    std::lock_guard<std::mutex> state(m_mtxState);
    if (m_keepAlive.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_mtxStop);
            m_bStop = true;
        }
        m_cvStop.notify_all();
        // The join cannot wait on the bus: the thread only tries the bus lock, held here, so it
        // skips the frame and sees the stop flag at its next wake-up.
        m_keepAlive.join();
    }
    if (m_port.IsOpen())
    {
        m_port.SetLines(false, false);
        m_port.Purge();
        m_port.Close();
    }
    // A new Open does not set these, so SetDispatch and SethWnd are needed again before messages
    // are dispatched.
    m_pfnDispatch = nullptr;
    m_hWnd = nullptr;
    m_bOpen = false; // again: an open that held the state lock meanwhile has been undone
    return 0;
}

// 0 when newly active, 2 when already active, 1 when closed or outside 0..255; exchange makes test
// and set one atomic step, so two callers cannot both get 0.
int32_t LSDriver::ActivateSap(int32_t sap_i)
{
    if (!m_bOpen || sap_i < 0 || sap_i > 255)
    {
        return 1;
    }
    return m_saps[sap_i].exchange(true) ? 2 : 0;
}

int32_t LSDriver::DeactivateSap(int32_t sap_i)
{
    if (!m_bOpen || sap_i < 0 || sap_i > 255)
    {
        return 1;
    }
    return m_saps[sap_i].exchange(false) ? 0 : 2;
}

bool LSDriver::_SapActive(int32_t sap_i) const
{
    return sap_i >= 0 && sap_i <= 255 && m_saps[static_cast<std::size_t>(sap_i)];
}

// The address taken from the block by ParamConverter; otherwise station 0, or 1 when the
// destination is 0.
int32_t LSDriver::GetLsa(int32_t address_i) const
{
    if (const int32_t own = m_iOwnAddress.load(); own >= 0)
    {
        return own;
    }
    return address_i == 0 ? 1 : 0;
}

// Hands each message to the dispatch function while KMRMsgPeek returns 1; nothing happens until
// both SetDispatch and SethWnd were called. It runs on the thread waiting on the port, often with
// the bus lock held.
void LSDriver::_Dispatch()
{
    FDLDispatchFunction dispatch = m_pfnDispatch.load();
    KMRMsgQueue* hWnd = m_hWnd.load();
    if (dispatch == nullptr || hWnd == nullptr)
    {
        return;
    }
    KMRMsg msg{};
    while (KMRMsgPeek(hWnd, &msg, 1) == 1)
    {
        dispatch(&msg);
    }
}

// Dispatches once, then sleeps at most 200 ms at a time until the end; e.g. 20 ms gives a
// dispatch, a 20 ms sleep and a second dispatch.
void LSDriver::_Pause(uint32_t ms_i)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms_i);
    for (;;)
    {
        _Dispatch();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
        {
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(DISPATCH_STEP_MS)));
    }
}

// The time-out counts from the last byte received, not from the start, so a slow but steady reply
// is read in full.
bool LSDriver::_ReadExact(std::vector<uint8_t>& buffer_io, std::size_t size_i)
{
    uint64_t last = _Now();
    while (buffer_io.size() < size_i)
    {
        const uint64_t idle = _Now() - last;
        const uint64_t timeout = static_cast<uint64_t>(m_iReceiveTimeout.load());
        if (idle > timeout)
        {
            return false;
        }
        // E.g. time-out 1000 and 900 ms idle give a 101 ms wait; long idle stretches are cut into
        // 200 ms steps so dispatching goes on.
        const uint32_t wait = static_cast<uint32_t>(std::min<uint64_t>(timeout - idle + 1, DISPATCH_STEP_MS));
        uint8_t chunk[256];
        // Never reads past size_i, so the bytes of a later frame stay in the port.
        const int got = m_port.Read(chunk, std::min(sizeof(chunk), size_i - buffer_io.size()), wait);
        if (got < 0)
        {
            return false;
        }
        if (got > 0)
        {
            buffer_io.insert(buffer_io.end(), chunk, chunk + got);
            last = _Now();
        }
        _Dispatch();
    }
    return true;
}

// The purge drops stale bytes so the first byte read belongs to this reply. One byte tells SC (1),
// SD1 (6) or SD3 (14); otherwise four bytes give LE and LE+6 bytes in all, e.g. 68 05 05 68 means
// 11. Each read extends the same buffer.
int32_t LSDriver::_Exchange(const LSFrame::Request& request_i, std::vector<uint8_t>& data_o)
{
    data_o.clear();
    const std::vector<uint8_t> frame = LSFrame::Build(request_i);
    m_port.Purge();
    if (m_port.Write(frame.data(), frame.size()) != 0)
    {
        return FDL_LOCAL_ERROR;
    }
    std::vector<uint8_t> reply;
    if (!_ReadExact(reply, 1))
    {
        return FDL_NO_REPLY;
    }
    long size = LSFrame::ReplySize(reply.data(), reply.size());
    if (size == 0)
    {
        if (!_ReadExact(reply, 4))
        {
            return FDL_NO_REPLY;
        }
        size = LSFrame::ReplySize(reply.data(), reply.size());
    }
    if (size < 0 || !_ReadExact(reply, static_cast<std::size_t>(size)))
    {
        return FDL_NO_REPLY;
    }
    return LSFrame::CheckReply(request_i, reply.data(), reply.size(), data_o);
}

// The reply length is zeroed first, so an early failure leaves no data. Tries below 1 count as
// one, and only FDL_NO_REPLY leads to another try.
int32_t LSDriver::SendSrd(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i, uint8_t* receive_o,
                          int tries_i)
{
    if (receive_o != nullptr)
    {
        receive_o[FDL_LENGTH_INDEX] = 0;
    }
    if (!m_bOpen || send_i == nullptr || receive_o == nullptr || !_SapActive(ssap_i))
    {
        return FDL_LOCAL_ERROR;
    }
    const LSFrame::Request request =
        _Request(ssap_i, address_i, dsap_i, static_cast<uint8_t>(GetLsa(address_i)), 0x6D, send_i);
    if (!LSFrame::Fits(request))
    {
        return FDL_LOCAL_ERROR;
    }
    // Waits at most one second; m_bOpen is checked again because Close may have run while waiting.
    std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, BUS_LOCK_WAIT);
    if (!bus.owns_lock() || !m_bOpen)
    {
        return FDL_LOCAL_ERROR;
    }
    int32_t result = FDL_NO_REPLY;
    std::vector<uint8_t> data;
    // A close from another thread ends the tries after the one in progress.
    for (int attempt = 0; attempt < (tries_i < 1 ? 1 : tries_i) && result == FDL_NO_REPLY && m_bOpen; ++attempt)
    {
        result = _Exchange(request, data);
    }
    // Set whatever the result, so the keep-alive thread waits a further idle period.
    m_ullLastActivity = _Now();
    const std::size_t count = data.size() > 255 ? 255 : data.size();
    if (count > 0)
    {
        std::memcpy(receive_o, data.data(), count);
    }
    // Written after the copy, so the data cannot overwrite the length.
    receive_o[FDL_LENGTH_INDEX] = static_cast<uint8_t>(count);
    return result;
}

// No reply is expected, so no purge and no read; the bus stays held for 100 ms afterwards, while
// dispatching, before another frame can start.
int32_t LSDriver::SendSdn(int32_t ssap_i, int32_t address_i, int32_t dsap_i, const uint8_t* send_i)
{
    if (!m_bOpen || send_i == nullptr || !_SapActive(ssap_i))
    {
        return FDL_LOCAL_ERROR;
    }
    const LSFrame::Request request =
        _Request(ssap_i, address_i, dsap_i, static_cast<uint8_t>(GetLsa(address_i)), 0x46, send_i);
    if (!LSFrame::Fits(request))
    {
        return FDL_LOCAL_ERROR;
    }
    std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, BUS_LOCK_WAIT);
    if (!bus.owns_lock() || !m_bOpen)
    {
        return FDL_LOCAL_ERROR;
    }
    const std::vector<uint8_t> frame = LSFrame::Build(request);
    const bool written = m_port.Write(frame.data(), frame.size()) == 0;
    m_ullLastActivity = _Now();
    if (!written)
    {
        return FDL_LOCAL_ERROR;
    }
    _Pause(SDN_PAUSE_MS);
    return 0;
}

// Without SAPs or data Build makes the fixed frame, and exactly six bytes are read: an SC reply
// waits out the time-out as FDL_NO_REPLY, a variable one gives 17. There is one try only.
int32_t LSDriver::SendStatusRequest(int32_t address_i)
{
    if (!m_bOpen)
    {
        return FDL_LOCAL_ERROR;
    }
    std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, BUS_LOCK_WAIT);
    if (!bus.owns_lock() || !m_bOpen)
    {
        return FDL_LOCAL_ERROR;
    }
    LSFrame::Request request;
    request.address = static_cast<uint8_t>(address_i & 0x7F);
    request.own = static_cast<uint8_t>(GetLsa(address_i));
    request.fc = 0x49;
    const std::vector<uint8_t> frame = LSFrame::Build(request);
    m_port.Purge();
    int32_t result = FDL_LOCAL_ERROR;
    if (m_port.Write(frame.data(), frame.size()) == 0)
    {
        std::vector<uint8_t> reply;
        std::vector<uint8_t> data;
        result = _ReadExact(reply, 6) ? LSFrame::CheckReply(request, reply.data(), reply.size(), data) : FDL_NO_REPLY;
    }
    m_ullLastActivity = _Now();
    return result;
}

// Both lines low, 20 ms, CTS read, command written, 20 ms, CTS read again; acknowledged only if
// CTS changed between the reads. DTR is raised again in every case, and the caller holds the bus.
bool LSDriver::_SendCommand(const uint8_t* bytes_i, std::size_t size_i)
{
    m_port.SetLines(false, false);
    _Pause(COMMAND_PAUSE_MS);
    bool ok = false;
    const bool before = m_port.GetCts(ok);
    bool acknowledged = false;
    if (ok && m_port.Write(bytes_i, size_i) == 0)
    {
        _Pause(COMMAND_PAUSE_MS);
        const bool after = m_port.GetCts(ok);
        acknowledged = ok && after != before;
    }
    m_port.SetLines(true, false);
    _Pause(COMMAND_PAUSE_MS);
    m_ullLastActivity = _Now();
    return acknowledged;
}

// 1 when acknowledged; 0 when closed, the arguments are unusable, the bus was not had within a
// second, or no acknowledgement came.
int32_t LSDriver::SendConvertCom(const uint8_t* bytes_i, int32_t length_i)
{
    if (!m_bOpen || bytes_i == nullptr || length_i <= 0)
    {
        return 0;
    }
    std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, BUS_LOCK_WAIT);
    if (!bus.owns_lock() || !m_bOpen)
    {
        return 0;
    }
    return _SendCommand(bytes_i, static_cast<std::size_t>(length_i)) ? 1 : 0;
}

int32_t LSDriver::ParamConverter()
{
    static const uint8_t BAUD[] = {0x07, 0x18, 0x1F};
    // Each command takes the bus lock on its own, so other frames may run between the steps of
    // this sequence.
    if (SendConvertCom(BAUD, sizeof(BAUD)) == 0)
    {
        return 0;
    }
    uint8_t sdn[15] = {0x03, 0x0C, 0x68, 0x06, 0x06, 0x68, 0xFF, 0xE4, 0x46, 0x01, 0x01, 0x00, 0x2B, 0x16, 0x00};
    // sdn[14] starts at zero, so after the loop it holds the XOR of bytes 0..13.
    for (int i = 0; i < 14; ++i)
    {
        sdn[14] ^= sdn[i];
    }
    if (SendConvertCom(sdn, sizeof(sdn)) == 0)
    {
        return 0;
    }
    static const uint8_t PROBE[] = {0xFE, 0x04, 0xFA};
    if (SendConvertCom(PROBE, sizeof(PROBE)) == 0)
    {
        return 1; // the converter takes no parameter blocks; the own address stays the default
    }
    // The block counts as taken only once the converter acknowledged it: an own address the
    // converter does not know would make every frame carry a wrong source address.
    if (!m_block.empty() && SendConvertCom(m_block.data(), static_cast<int32_t>(m_block.size())) == 0)
    {
        return 0;
    }
    // Byte 10 is the own address only when the block carries it as a value (at least nine
    // values); a shorter block has its check byte or nothing there.
    if (m_block.size() > OWN_ADDRESS_INDEX + 1)
    {
        m_iOwnAddress = m_block[OWN_ADDRESS_INDEX];
    }
    // Drops what arrived during the commands so the next reply is read from a clean port; skipped
    // when the bus is not had within a second or the driver has closed.
    std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, BUS_LOCK_WAIT);
    if (bus.owns_lock() && m_bOpen)
    {
        m_port.Purge();
    }
    return 1;
}

void LSDriver::_KeepAlive()
{
    // m_mtxStop stays held except while waiting; the thread wakes every 100 ms or at once when
    // Close sets the stop flag.
    std::unique_lock<std::mutex> lock(m_mtxStop);
    while (!m_cvStop.wait_for(lock, KEEP_ALIVE_PERIOD, [this] { return m_bStop; }))
    {
        if (_Now() - m_ullLastActivity.load() <= KEEP_ALIVE_IDLE_MS)
        {
            continue;
        }
        // Never waits for the bus: a frame in progress is activity enough.
        std::unique_lock<kmr::platform::TimedMutex> bus(m_mtxBus, std::try_to_lock);
        if (!bus.owns_lock())
        {
            continue;
        }
        LSFrame::Request request;
        request.address = 127;
        request.own = static_cast<uint8_t>(GetLsa(127));
        request.fc = 0x46;
        request.dsap = 1;
        request.ssap = 62;
        request.data = {0x00};
        const std::vector<uint8_t> frame = LSFrame::Build(request);
        // The write result is ignored, and activity is updated anyway, so a failing port is
        // written at most once per idle period.
        m_port.Write(frame.data(), frame.size());
        m_ullLastActivity = _Now();
    }
}
