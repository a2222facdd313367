// KMRSerial on termios: a non-blocking, exclusive, raw descriptor with poll-based waits.
#include <KMRComm/KMRSerial.h>

#include <KMRPlatform/KMRPlatform.h>
#include <KMRPlatform/KMRSimSerial.h>

#include "KMRSimLine.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// ENOTTY and EINVAL mean the driver has no such request: a pseudo-terminal.
int32_t NotSupportedOr(int error_i)
{
    // Only these two errno values become ERROR_NOT_SUPPORTED; every other value is wrapped by
    // KMRSerial::SystemError. Callers can then tell a request the driver lacks from a real
    // failure.
    return (error_i == ENOTTY || error_i == EINVAL) ? KMRSerial::ERROR_NOT_SUPPORTED : KMRSerial::SystemError(error_i);
}

// Unix98 pseudo-terminal slaves have the majors 136 to 143, legacy ones 3.
bool IsPseudoTerminal(int fd_i)
{
    struct stat info
    {
    };
    // A descriptor that cannot be stat'ed, or that is not a character device, does not count as a
    // pseudo-terminal, so Break goes on to try the break ioctl.
    if (::fstat(fd_i, &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    const unsigned int major = major(info.st_rdev);
    return (major >= 136 && major <= 143) || major == 3 || major == 5;
}

// Gives the device back: exclusive mode off and the lock released, so that the next
// opener (this process or another, privileged or not) finds the port free.
void CloseDevice(int fd_i)
{
    ::ioctl(fd_i, TIOCNXCL);
    ::flock(fd_i, LOCK_UN);
    ::close(fd_i);
}

// Returns 0 with fd_o holding an exclusive, flock-ed terminal descriptor, or an errno value. On a
// refused terminal or a lock failure, fd_o is reset to -1 after the descriptor is closed.
int OpenDevice(const char* device_i, int& fd_o)
{
    // A null name is passed on as an empty string. The platform resolver turns the name into the
    // path that is actually opened.
    const std::string path = kmr::platform::ResolveSerialDeviceName(device_i != nullptr ? device_i : "");
    // O_NONBLOCK keeps open from waiting for carrier and keeps every later read and write from
    // blocking. All waiting in this class is done with poll instead.
    fd_o = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_o < 0)
        return errno;
    // Only terminals are accepted. A regular file or socket at the path is closed and reported as
    // ENOTTY.
    if (!::isatty(fd_o))
    {
        ::close(fd_o);
        fd_o = -1;
        return ENOTTY;
    }
    // TIOCEXCL keeps others out (except privileged processes); the advisory lock also
    // keeps out other instances of this library running as root.
    if (::flock(fd_o, LOCK_EX | LOCK_NB) != 0)
    {
        // A lock held by another opener becomes EBUSY, which CheckPort reports as EPortInUse.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd_o);
        fd_o = -1;
        return error;
    }
    ::ioctl(fd_o, TIOCEXCL);
    return 0;
}

// Maps the parity enum to c_cflag bits. CMSPAR makes the parity bit sticky, and PARODD then
// selects mark rather than space. EParNone and any unknown value give 0, which means no parity.
tcflag_t ParityFlags(KMRSerial::ESerialParity eParity_i)
{
    switch (eParity_i)
    {
    case KMRSerial::EParOdd:
        return PARENB | PARODD;
    case KMRSerial::EParEven:
        return PARENB;
    case KMRSerial::EParMark:
        return PARENB | CMSPAR | PARODD;
    case KMRSerial::EParSpace:
        return PARENB | CMSPAR;
    default:
        return 0;
    }
}

// Inverse of ParityFlags. Without PARENB the CMSPAR and PARODD bits are ignored, so leftover bits
// never produce a parity report.
KMRSerial::ESerialParity ParityFromFlags(tcflag_t cflag_i)
{
    if ((cflag_i & PARENB) == 0)
        return KMRSerial::EParNone;
    if ((cflag_i & CMSPAR) != 0)
        return (cflag_i & PARODD) != 0 ? KMRSerial::EParMark : KMRSerial::EParSpace;
    return (cflag_i & PARODD) != 0 ? KMRSerial::EParOdd : KMRSerial::EParEven;
}

// The enum value is used as the bit count. 5, 6 and 7 map to their CS flag, and every other value
// falls back to eight bits.
tcflag_t SizeFlag(int bits_i)
{
    switch (bits_i)
    {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}
} // namespace

// The object starts closed: no descriptor, no overlapped event, an empty event mask and
// non-blocking reads.
KMRSerial::KMRSerial()
    : m_lLastError(0), m_hFile(-1), m_dwEvent(0), m_dwEventMask(0), m_hOverlappedEvent(-1),
      m_eReadTimeout(EReadTimeoutNonblocking), m_bEventChar(0)
{
}

KMRSerial::~KMRSerial()
{
    // Close restores the saved terminal settings and drops the exclusive mode and the lock. A
    // destroyed object therefore never leaves the port held.
    KMRSerial::Close();
}

KMRSerial::ESerialPort KMRSerial::CheckPort(const char* device_i)
{
    // A simulated line is not tried (its simulator serves one client at a time): its
    // socket is there or not.
    if (device_i != nullptr && kmr::platform::IsSimSerialName(device_i))
    {
        struct stat info
        {
        };
        // The part of the name after SIM_SERIAL_PREFIX is used as a filesystem path. Only a socket
        // there counts as available; any other file type counts as not available.
        if (::stat(device_i + std::strlen(kmr::platform::SIM_SERIAL_PREFIX), &info) == 0)
            return S_ISSOCK(info.st_mode) ? EPortAvailable : EPortNotAvailable;
        return errno == EACCES ? EPortInUse : EPortNotAvailable;
    }
    int fd = -1;
    // A real device is probed with the same exclusive open and lock as Open and released at once.
    // A port held by another opener thus fails with EBUSY or EACCES and is reported as in use.
    const int error = OpenDevice(device_i, fd);
    if (error == 0)
    {
        CloseDevice(fd);
        return EPortAvailable;
    }
    // ENOENT, ENXIO and ENODEV mean no device exists at the resolved path. Errors not listed here
    // become EPortUnknownError.
    if (error == ENOENT || error == ENXIO || error == ENODEV)
        return EPortNotAvailable;
    if (error == EACCES || error == EBUSY || error == EPERM)
        return EPortInUse;
    return EPortUnknownError;
}

// The third argument, the output queue size, is ignored. dwInQueue_i caps the receive queue, and
// bOverlapped_i decides whether WaitEvent and transfers accept timeouts and overlapped structures.
int32_t KMRSerial::Open(const char* device_i, uint32_t dwInQueue_i, uint32_t, bool bOverlapped_i)
{
    _SetError(0);
    if (IsOpen())
        return _SetError(ERROR_ALREADY_INITIALIZED);
    std::unique_ptr<kmr::transport::KMRSimLine> simLine;
    if (device_i != nullptr && kmr::platform::IsSimSerialName(device_i))
    {
        int error = 0;
        // For a simulated name, a KMRSimLine is created first. Its DeviceName is a terminal that
        // is opened below like any other device.
        simLine = kmr::transport::KMRSimLine::Open(device_i, error);
        if (!simLine)
            return _SetSystemError(error);
    }
    int fd = -1;
    if (const int error = OpenDevice(simLine ? simLine->DeviceName().c_str() : device_i, fd); error != 0)
        return _SetSystemError(error);
    // The settings found at open are kept so that Close can restore them.
    auto saved = std::make_unique<termios>();
    if (::tcgetattr(fd, saved.get()) != 0)
    {
        const int error = errno;
        CloseDevice(fd);
        return _SetSystemError(error);
    }
    // rxEvent wakes a blocked read when WaitEvent moves bytes into the receive queue. The
    // overlapped event wakes a pending WaitEvent.
    const int rxEvent = kmr::platform::EventCreate(false);
    const int overlappedEvent = bOverlapped_i ? kmr::platform::EventCreate(false) : -1;
    if (rxEvent < 0 || (bOverlapped_i && overlappedEvent < 0))
    {
        const int error = errno;
        // Whichever of the two events was created is closed before the device is released, so a
        // failed Open holds nothing.
        for (const int event : {rxEvent, overlappedEvent})
            if (event >= 0)
                ::close(event);
        CloseDevice(fd);
        return _SetSystemError(error);
    }
    // Members are assigned only after every resource exists, so an early return above leaves none
    // of them set.
    m_hRxEvent = rxEvent;
    m_hOverlappedEvent = overlappedEvent;
    m_hFile = fd;
    m_pSavedSettings = std::move(saved);
    m_pSimLine = std::move(simLine);
    {
        std::lock_guard<std::mutex> guard(m_RxLock);
        m_RxQueue.clear();
        m_RxHead = 0;
        // A zero queue size selects DEFAULT_RECEIVE_QUEUE.
        m_RxCapacity = dwInQueue_i != 0 ? dwInQueue_i : DEFAULT_RECEIVE_QUEUE;
        m_bRxOverflow = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_CounterLock);
        // m_bHasCounters is set again for each new device, and the counter snapshot taken here is
        // the baseline for WaitEvent and GetError.
        m_bHasCounters = true;
        m_Counters = LineCounters{};
        _ReadCounters(m_Counters);
    }
    SetMask(DEFAULT_EVENT_MASK);
    SetupReadTimeouts(EReadTimeoutNonblocking);
    // The device's defaults for a byte-transparent line: raw, receiver on, modem
    // control lines ignored for opening. Failures here are not fatal.
    termios settings = *m_pSavedSettings;
    ::cfmakeraw(&settings);
    // VMIN and VTIME at 0 make every read return at once with whatever is buffered. This matches
    // the descriptor's non-blocking mode.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(m_hFile, TCSANOW, &settings);
    // No wait is pending yet: the first mask must not complete the first WaitEvent.
    if (m_hOverlappedEvent >= 0)
        kmr::platform::EventConsume(m_hOverlappedEvent);
    return _SetError(0);
}

int32_t KMRSerial::Close()
{
    if (!IsOpen())
        return 0;
    // Both events are closed and set to -1, so later calls see them as absent.
    for (int* event : {&m_hOverlappedEvent, &m_hRxEvent})
    {
        if (*event >= 0)
            ::close(*event);
        *event = -1;
    }
    // The saved settings are put back while the port is still exclusive, before the mode and the
    // lock are released.
    if (m_pSavedSettings)
        ::tcsetattr(m_hFile, TCSANOW, m_pSavedSettings.get());
    // The exclusive mode belongs to the terminal, not to this descriptor: it is taken
    // back here, or the port stays closed to ordinary users after we let it go.
    ::ioctl(m_hFile, TIOCNXCL);
    ::flock(m_hFile, LOCK_UN);
    // On Linux a failed close still releases the descriptor, so it is never retried.
    const int result = ::close(m_hFile);
    const int error = result == 0 ? 0 : errno;
    m_hFile = -1;
    m_pSavedSettings.reset();
    m_pSimLine.reset();
    {
        std::lock_guard<std::mutex> guard(m_RxLock);
        m_RxQueue.clear();
        m_RxHead = 0;
    }
    // EINTR from close is reported as success, because the descriptor is gone either way.
    return _SetSystemError(error == EINTR ? 0 : error);
}

int32_t KMRSerial::Setup(ESerialBaudrate eBaudrate_i, ESerialDataBits eDataBits_i, ESerialParity eParity_i,
                         ESerialStopBits eStopBits_i)
{
    // The arguments are range-checked before the open check, so a bad argument reports
    // E_INVALIDARG even on a closed port.
    if (eBaudrate_i <= 0 || eDataBits_i < EData5 || eDataBits_i > EData8 || eParity_i < EParNone ||
        eParity_i > EParSpace || eStopBits_i < EStop1 || eStopBits_i > EStop2)
        return _SetError(E_INVALIDARG);
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // The line knows one and a half stop bits only with five data bits, and two stop
    // bits only with six or more (five data bits with a second stop bit are 1.5).
    if ((eStopBits_i == EStop1_5) != (eDataBits_i == EData5 && eStopBits_i != EStop1))
        return _SetError(ERROR_INVALID_PARAMETER);
    termios settings{};
    if (::tcgetattr(m_hFile, &settings) != 0)
        return _SetSystemError(errno);
    // All size, parity and stop bits are cleared before the new ones are set, so no bit of the
    // earlier format survives.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    settings.c_cflag |= SizeFlag(eDataBits_i) | ParityFlags(eParity_i);
    if (eStopBits_i != EStop1)
        settings.c_cflag |= CSTOPB;
    // Input parity checking follows the parity setting. GetParity reads INPCK to decide whether
    // parity is in use.
    if (eParity_i != EParNone)
        settings.c_iflag |= INPCK;
    else
        settings.c_iflag &= ~INPCK;
    if (::tcsetattr(m_hFile, TCSANOW, &settings) != 0)
        return _SetSystemError(errno);
    // The speed is set after the format, so a failed format change leaves the speed untouched.
    if (const int error = kmr::platform::SetLineSpeed(m_hFile, static_cast<uint32_t>(eBaudrate_i)); error != 0)
        return _SetSystemError(error);
    // The simulated line's terminal keeps 8N underneath; the line itself carries any format.
    if (m_pSimLine)
    {
        m_pSimLine->m_iDataBits = eDataBits_i;
        m_pSimLine->m_iParity = eParity_i;
        m_pSimLine->m_bParityCheck = eParity_i != EParNone;
        // 1.5 stop bits are counted as 2.
        const uint32_t stopBits = eStopBits_i == EStop1 ? 1 : 2;
        // The frame length is start bit, data bits, parity bit and stop bits. For 8 data bits,
        // even parity and one stop bit: 1 + 8 + 1 + 1 = 11 bits.
        m_pSimLine->SetSpeed(static_cast<uint32_t>(eBaudrate_i),
                             1 + static_cast<uint32_t>(eDataBits_i) + (eParity_i != EParNone ? 1 : 0) + stopBits);
        return _SetError(0);
    }
    // A pseudo-terminal accepts the request but keeps 8 bits without parity.
    termios applied{};
    // The settings are read back to see what the driver kept. A size or parity that differs from
    // the request is reported as ERROR_NOT_SUPPORTED, even though the request itself succeeded.
    if (::tcgetattr(m_hFile, &applied) != 0)
        return _SetSystemError(errno);
    if ((applied.c_cflag & CSIZE) != SizeFlag(eDataBits_i) ||
        ParityFromFlags(applied.c_cflag) != (eParity_i == EParNone ? EParNone : eParity_i))
        return _SetError(ERROR_NOT_SUPPORTED);
    return _SetError(0);
}

int32_t KMRSerial::SetEventChar(unsigned char bEventChar_i, bool bAdjustMask_i)
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    if (bAdjustMask_i)
    {
        // The mask is changed first. If that fails, the old event character stays in place.
        if (const int32_t error = SetMask(GetEventMask() | EEventRcvEv); error != 0)
            return error;
    }
    m_bEventChar = bEventChar_i;
    return _SetError(0);
}

int32_t KMRSerial::SetMask(uint32_t dwMask_i)
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // The mask is read atomically by WaitEvent, _SimWrite and GetEventType without a lock.
    m_dwEventMask = dwMask_i;
    // Completes a pending WaitEvent, as the original platform does.
    if (m_hOverlappedEvent >= 0)
        kmr::platform::EventSignal(m_hOverlappedEvent);
    return _SetError(0);
}

int32_t KMRSerial::_CheckCall(KMRSerialOverlapped* pOverlapped_i, uint32_t dwTimeout_i)
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // A port opened without overlapped mode accepts only a null overlapped pointer and
    // INFINITE_WAIT.
    if (!_IsOverlapped() && (pOverlapped_i != nullptr || dwTimeout_i != INFINITE_WAIT))
        return _SetError(ERROR_INVALID_FUNCTION);
    return 0;
}

int32_t KMRSerial::WaitEvent(KMRSerialOverlapped* pOverlapped_i, uint32_t dwTimeout_i)
{
    if (const int32_t error = _CheckCall(pOverlapped_i, dwTimeout_i); error != 0)
        return error;
    // Each pass polls once. A pass that wakes with nothing in the mask matched, such as unchanged
    // counters, polls again with the full timeout.
    for (;;)
    {
        const uint32_t mask = m_dwEventMask.load();
        bool room = true;
        {
            std::lock_guard<std::mutex> guard(m_RxLock);
            // Counts the bytes not yet read (size minus head) against the capacity.
            room = m_RxQueue.size() - m_RxHead < m_RxCapacity;
        }
        // With the receive queue full, what arrives waits in the driver until a read
        // makes room (which completes this wait).
        const bool watch = room && (mask & (EEventRecv | EEventRcvEv)) != 0;
        // A simulated line adds its CTS/DSR change event.
        pollfd items[3] = {{m_hFile, static_cast<short>(watch ? POLLIN : 0), 0},
                           {m_hOverlappedEvent, POLLIN, 0},
                           {m_pSimLine ? m_pSimLine->ChangeEvent() : -1, POLLIN, 0}};
        // Entry 1 is polled only when an overlapped event exists. Entry 2 is polled only for a
        // simulated line.
        const nfds_t count = m_pSimLine ? 3 : (m_hOverlappedEvent >= 0 ? 2 : 1);
        const int ready = kmr::platform::PollFor(items, count, dwTimeout_i);
        if (ready < 0)
            return _SetSystemError(errno);
        if (ready == 0)
            return _SetError(ERROR_TIMEOUT);
        uint32_t events = 0;
        // POLLNVAL means the descriptor is no longer valid, for example after Close from another
        // thread.
        if ((items[0].revents & POLLNVAL) != 0)
            return _SetError(ERROR_INVALID_HANDLE);
        if ((items[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            // The arrived bytes move into the receive queue: the device is then quiet
            // until more arrive, so each arrival is reported once.
            bool eventChar = false;
            const int error = _FillQueue(eventChar);
            // _FillQueue returns the bytes moved, 0 when nothing was read, or a negative errno.
            // Zero bytes without a hangup simply leads to another pass.
            if (error > 0)
                events |= EEventRecv;
            else if (error < 0 || (items[0].revents & (POLLHUP | POLLERR)) != 0)
                return _SetSystemError(error < 0 ? -error : EIO);
            if (eventChar && (mask & EEventRcvEv) != 0)
                events |= EEventRcvEv;
        }
        // The counter snapshot is not advanced here, only in GetError. Once the counters differ,
        // every later wait that watches break or error events completes at once until GetError is
        // called.
        if ((mask & (EEventBreak | EEventError)) != 0)
        {
            std::lock_guard<std::mutex> guard(m_CounterLock);
            LineCounters now;
            if (_ReadCounters(now))
            {
                if (now.brk != m_Counters.brk)
                    events |= EEventBreak;
                if (now.frame != m_Counters.frame || now.overrun != m_Counters.overrun ||
                    now.parity != m_Counters.parity || now.bufOverrun != m_Counters.bufOverrun)
                    events |= EEventError;
            }
            std::lock_guard<std::mutex> rxGuard(m_RxLock);
            if (m_bRxOverflow)
                events |= EEventError;
        }
        if (count == 3 && (items[2].revents & POLLIN) != 0)
        {
            const uint8_t changed = m_pSimLine->TakeChanges();
            if ((changed & kmr::platform::SimSerialCodec::LINE_CTS) != 0 && (mask & EEventCTS) != 0)
                events |= EEventCTS;
            if ((changed & kmr::platform::SimSerialCodec::LINE_DSR) != 0 && (mask & EEventDSR) != 0)
                events |= EEventDSR;
        }
        // A signal on the overlapped event comes from SetMask, CancelCommIo or _ReadSome. It is
        // consumed and completes the wait even with no events.
        const bool woken = count >= 2 && (items[1].revents & POLLIN) != 0;
        if (woken)
            kmr::platform::EventConsume(m_hOverlappedEvent);
        if (events != 0 || woken)
        {
            // Events accumulate until GetEventType takes them, and that call also filters them by
            // the mask in force at that moment.
            m_dwEvent.fetch_or(events);
            if (pOverlapped_i != nullptr && pOverlapped_i->hEvent >= 0)
                kmr::platform::EventSignal(pOverlapped_i->hEvent);
            return _SetError(0);
        }
    }
}

int KMRSerial::_FillQueue(bool& bEventChar_o)
{
    bEventChar_o = false;
    std::lock_guard<std::mutex> guard(m_RxLock);
    // A fully read queue is reset before filling, so it does not grow without bound.
    if (m_RxHead > 0 && m_RxHead == m_RxQueue.size())
    {
        m_RxQueue.clear();
        m_RxHead = 0;
    }
    const unsigned char eventChar = m_bEventChar.load();
    int total = 0;
    unsigned char chunk[4096];
    for (;;)
    {
        // Only what fits is taken from the driver: bytes read must never be dropped.
        const size_t queued = m_RxQueue.size() - m_RxHead;
        // Example: capacity 1000 and 900 bytes unread leave room for 100, so at most 100 bytes are
        // read from the driver this pass.
        const size_t room = m_RxCapacity > queued ? m_RxCapacity - queued : 0;
        if (room == 0)
            break;
        const ssize_t got = ::read(m_hFile, chunk, std::min(room, sizeof(chunk)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            break;
        // An error or end of file after some bytes were moved still reports those bytes. Only a
        // first-call failure returns 0 or a negative errno.
        if (got <= 0)
            return total > 0 ? total : (got == 0 ? 0 : -errno);
        total += static_cast<int>(got);
        // The event character is searched for in each chunk as read, so it is reported even when
        // the caller reads it later.
        if (std::memchr(chunk, eventChar, static_cast<size_t>(got)) != nullptr)
            bEventChar_o = true;
        const size_t kept = static_cast<size_t>(got);
        // Once the head has passed half the vector, the consumed bytes are erased before
        // appending. Example: size 100 with head 60 erases 60 bytes and leaves 40 at the front.
        if (m_RxHead > 0 && m_RxHead >= m_RxQueue.size() / 2)
        {
            m_RxQueue.erase(m_RxQueue.begin(), m_RxQueue.begin() + static_cast<std::ptrdiff_t>(m_RxHead));
            m_RxHead = 0;
        }
        m_RxQueue.insert(m_RxQueue.end(), chunk, chunk + kept);
        // A short read means the driver buffer is empty, so another read would only return EAGAIN.
        if (static_cast<size_t>(got) < std::min(room, sizeof(chunk)))
            break;
    }
    // Wakes a read blocked in _Transfer that polls m_hRxEvent.
    if (total > 0)
        kmr::platform::EventSignal(m_hRxEvent);
    return total;
}

int32_t KMRSerial::SetupHandshaking(ESerialHandshake eHandshake_i)
{
    if (eHandshake_i < EHandshakeOff || eHandshake_i > EHandshakeRTSToggle)
        return _SetError(E_INVALIDARG);
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    termios settings{};
    if (::tcgetattr(m_hFile, &settings) != 0)
        return _SetSystemError(errno);
    serial_rs485 rs485{};
    // The current RS-485 configuration is fetched once. Without it, RTS toggling is refused, and
    // the other modes skip the RS-485 update.
    const bool hasRs485 = ::ioctl(m_hFile, TIOCGRS485, &rs485) == 0;
    switch (eHandshake_i)
    {
    case EHandshakeOff:
        settings.c_cflag &= ~CRTSCTS;
        settings.c_iflag &= ~(IXON | IXOFF);
        break;
    case EHandshakeHardware:
        settings.c_cflag |= CRTSCTS;
        settings.c_iflag &= ~IXON;
        break;
    case EHandshakeSoftware:
        settings.c_cflag &= ~CRTSCTS;
        settings.c_iflag |= IXON | IXOFF;
        break;
    case EHandshakeRTSToggle:
        if (!hasRs485)
            return _SetError(ERROR_NOT_SUPPORTED);
        settings.c_cflag &= ~CRTSCTS;
        settings.c_iflag &= ~(IXON | IXOFF);
        break;
    default:
        break;
    }
    // The termios change is applied before RS-485, so a failing RS-485 ioctl leaves the
    // flow-control flags already changed.
    if (::tcsetattr(m_hFile, TCSANOW, &settings) != 0)
        return _SetSystemError(errno);
    if (hasRs485)
    {
        const bool toggle = eHandshake_i == EHandshakeRTSToggle;
        // The RS-485 configuration is written only when its enabled state has to change.
        if (toggle != ((rs485.flags & SER_RS485_ENABLED) != 0))
        {
            // Toggle mode raises RTS while sending and drops it afterwards. Other modes clear only
            // the enable bit and keep the remaining flags.
            rs485.flags = toggle ? (rs485.flags | SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND) & ~SER_RS485_RTS_AFTER_SEND
                                 : rs485.flags & ~SER_RS485_ENABLED;
            if (::ioctl(m_hFile, TIOCSRS485, &rs485) != 0)
                return _SetError(NotSupportedOr(errno));
        }
    }
    return _SetError(0);
}

int32_t KMRSerial::SetupReadTimeouts(ESerialReadTimeout eReadTimeout_i)
{
    if (eReadTimeout_i != EReadTimeoutNonblocking && eReadTimeout_i != EReadTimeoutBlocking)
        return _SetError(E_INVALIDARG);
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // Only _Transfer reads this value. Blocking mode makes a read wait for the whole block.
    m_eReadTimeout = eReadTimeout_i;
    return _SetError(0);
}

KMRSerial::ESerialBaudrate KMRSerial::GetBaudrate()
{
    uint32_t baud = 0;
    if (!IsOpen() || kmr::platform::GetLineSpeed(m_hFile, baud) != 0 || baud == 0)
        return EBaudUnknown;
    // The speed is returned as the enum value itself, so the enum values are bit rates. A speed of
    // 0 counts as unknown.
    return static_cast<ESerialBaudrate>(baud);
}

KMRSerial::ESerialDataBits KMRSerial::GetDataBits()
{
    // A simulated line's terminal stays at eight bits, so the size stored by Setup is reported
    // instead.
    if (IsOpen() && m_pSimLine)
        return static_cast<ESerialDataBits>(m_pSimLine->m_iDataBits);
    termios settings{};
    if (!IsOpen() || ::tcgetattr(m_hFile, &settings) != 0)
        return EDataUnknown;
    switch (settings.c_cflag & CSIZE)
    {
    case CS5:
        return EData5;
    case CS6:
        return EData6;
    case CS7:
        return EData7;
    default:
        return EData8;
    }
}

KMRSerial::ESerialParity KMRSerial::GetParity()
{
    if (IsOpen() && m_pSimLine)
        return m_pSimLine->m_bParityCheck ? static_cast<ESerialParity>(m_pSimLine->m_iParity) : EParNone;
    termios settings{};
    if (!IsOpen() || ::tcgetattr(m_hFile, &settings) != 0)
        return EParUnknown;
    // Parity counts as in use only while input checking is on, whatever the c_cflag parity bits
    // say.
    if ((settings.c_iflag & INPCK) == 0)
        return EParNone;
    return ParityFromFlags(settings.c_cflag);
}

KMRSerial::ESerialStopBits KMRSerial::GetStopBits()
{
    termios settings{};
    if (!IsOpen() || ::tcgetattr(m_hFile, &settings) != 0)
        return EStopUnknown;
    // Without CSTOPB there is one stop bit, whatever the data size.
    if ((settings.c_cflag & CSTOPB) == 0)
        return EStop1;
    // A simulated line's terminal keeps 8 data bits; the line remembers the real number.
    const bool fiveBits = m_pSimLine ? m_pSimLine->m_iDataBits == EData5 : (settings.c_cflag & CSIZE) == CS5;
    return fiveBits ? EStop1_5 : EStop2;
}

KMRSerial::ESerialHandshake KMRSerial::GetHandshaking()
{
    termios settings{};
    if (!IsOpen() || ::tcgetattr(m_hFile, &settings) != 0)
        return EHandshakeUnknown;
    if ((settings.c_cflag & CRTSCTS) != 0)
        return EHandshakeHardware;
    // Hardware flow control is checked first. Software flow control needs both IXON and IXOFF; any
    // other mix reports EHandshakeOff.
    if ((settings.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF))
        return EHandshakeSoftware;
    return EHandshakeOff;
}

uint32_t KMRSerial::GetEventMask()
{
    return m_dwEventMask.load();
}

unsigned char KMRSerial::GetEventChar()
{
    return m_bEventChar.load();
}

int32_t KMRSerial::Write(const char* pString_i, uint32_t* pdwWritten_o, KMRSerialOverlapped* pOverlapped_i,
                         uint32_t dwTimeout_i)
{
    // The length comes from strlen, so the terminating zero is not sent. A null string writes zero
    // bytes.
    return Write(pString_i, pString_i != nullptr ? std::strlen(pString_i) : 0, pdwWritten_o, pOverlapped_i,
                 dwTimeout_i);
}

int32_t KMRSerial::Write(const void* pData_i, size_t iLen_i, uint32_t* pdwWritten_o, KMRSerialOverlapped* pOverlapped_i,
                         uint32_t dwTimeout_i)
{
    // _Transfer only reads the buffer when bWrite_i is true, so the cast never leads to a write
    // into the caller's data.
    return _Transfer(true, const_cast<void*>(pData_i), iLen_i, pdwWritten_o, pOverlapped_i, dwTimeout_i);
}

int32_t KMRSerial::Read(void* pData_i, size_t iLen_i, uint32_t* pdwRead_o, KMRSerialOverlapped* pOverlapped_i,
                        uint32_t dwTimeout_i)
{
    return _Transfer(false, pData_i, iLen_i, pdwRead_o, pOverlapped_i, dwTimeout_i);
}

ssize_t KMRSerial::_ReadSome(unsigned char* pData_i, size_t iLen_i)
{
    std::lock_guard<std::mutex> guard(m_RxLock);
    // The queue is emptied first, so bytes keep their arrival order ahead of those still in the
    // driver.
    size_t taken = std::min(iLen_i, m_RxQueue.size() - m_RxHead);
    // A full queue made the event wait stop watching the driver: wake it to watch again.
    if (taken > 0 && m_RxQueue.size() - m_RxHead >= m_RxCapacity && m_hOverlappedEvent >= 0)
        kmr::platform::EventSignal(m_hOverlappedEvent);
    if (taken > 0)
    {
        std::memcpy(pData_i, m_RxQueue.data() + m_RxHead, taken);
        m_RxHead += taken;
        if (m_RxHead == m_RxQueue.size())
        {
            m_RxQueue.clear();
            m_RxHead = 0;
        }
    }
    // What the driver holds beyond the queue is buffered as well.
    while (taken < iLen_i)
    {
        // Reads go straight from the driver until it reports EAGAIN, a zero read or an error.
        const ssize_t got = ::read(m_hFile, pData_i + taken, iLen_i - taken);
        if (got > 0)
        {
            taken += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Returns -1 with errno set only when nothing was taken. Bytes already copied are always
        // reported.
        if (got < 0 && errno != EAGAIN && taken == 0)
            return -1;
        break;
    }
    return static_cast<ssize_t>(taken);
}

int32_t KMRSerial::_Transfer(bool bWrite_i, void* pData_i, size_t iLen_i, uint32_t* pdwDone_o,
                             KMRSerialOverlapped* pOverlapped_i, uint32_t dwTimeout_i)
{
    // The count is zeroed before validation, so a rejected call still reports zero bytes moved.
    if (pdwDone_o != nullptr)
        *pdwDone_o = 0;
    if (const int32_t error = _CheckCall(pOverlapped_i, dwTimeout_i); error != 0)
        return error;
    using Clock = std::chrono::steady_clock;
    const bool infinite = dwTimeout_i == INFINITE_WAIT;
    // The deadline is fixed once for the whole call. Every poll below gets only what is left of
    // it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : dwTimeout_i);
    // A non-blocking read answers with what is buffered; everything else moves the whole block.
    const bool whole = bWrite_i || m_eReadTimeout.load() == EReadTimeoutBlocking;
    auto* bytes = static_cast<unsigned char*>(pData_i);
    size_t done = 0;
    int32_t result = 0;
    if (bWrite_i && m_pSimLine)
    {
        // A simulated line takes the whole block in one call, all or nothing, and skips the loop.
        result = _SimWrite(pData_i, iLen_i);
        done = result == 0 ? iLen_i : 0;
    }
    while (done < iLen_i && result == 0)
    {
        if (!bWrite_i)
            kmr::platform::EventConsume(m_hRxEvent);
        const ssize_t moved =
            bWrite_i ? ::write(m_hFile, bytes + done, iLen_i - done) : _ReadSome(bytes + done, iLen_i - done);
        if (moved > 0)
        {
            done += static_cast<size_t>(moved);
            // A non-blocking read takes what one call finds: a second call would only
            // tell that nothing more is buffered.
            if (!whole)
                break;
            continue;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        // Any error other than EINTR or EAGAIN ends the transfer with the bytes moved so far.
        if (moved < 0 && errno != EAGAIN)
        {
            result = SystemError(errno);
            break;
        }
        if (!whole)
            break;
        // A read also wakes when the listener moved new bytes into the receive queue.
        pollfd items[2] = {{m_hFile, static_cast<short>(bWrite_i ? POLLOUT : POLLIN), 0}, {m_hRxEvent, POLLIN, 0}};
        uint32_t left = INFINITE_WAIT;
        if (!infinite)
        {
            // Rounding up keeps a remaining fraction from becoming a zero-length poll. Example:
            // timeout 500 with 320.4 ms elapsed leaves ceil(179.6) = 180 ms.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = ms > 0 ? static_cast<uint32_t>(ms) : 0;
        }
        const int ready = kmr::platform::PollFor(items, bWrite_i ? 1 : 2, left);
        if (ready < 0)
        {
            result = SystemError(errno);
            break;
        }
        if (ready == 0)
        {
            result = ERROR_TIMEOUT;
            break;
        }
        // A hangup or error counts only if the descriptor is not also ready. A read also checks
        // that the receive event did not fire, so queued bytes are read before the failure is
        // reported.
        if ((items[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (items[0].revents & (POLLIN | POLLOUT)) == 0 &&
            (bWrite_i || (items[1].revents & POLLIN) == 0))
        {
            result = SystemError(EIO);
            break;
        }
    }
    // The count is reported even on timeout or error, giving the partial amount.
    if (pdwDone_o != nullptr)
        *pdwDone_o = static_cast<uint32_t>(done);
    // The caller's event is signalled only on success.
    if (result == 0 && pOverlapped_i != nullptr && pOverlapped_i->hEvent >= 0)
        kmr::platform::EventSignal(pOverlapped_i->hEvent);
    return _SetError(result);
}

int32_t KMRSerial::Purge()
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    {
        std::lock_guard<std::mutex> guard(m_RxLock);
        m_RxQueue.clear();
        m_RxHead = 0;
    }
    // The local queue, the simulated line and both directions of the driver are all flushed.
    if (m_pSimLine)
        m_pSimLine->Purge();
    return _SetSystemError(::tcflush(m_hFile, TCIOFLUSH) == 0 ? 0 : errno);
}

int32_t KMRSerial::Break()
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // A pseudo-terminal accepts the request but no break ever reaches the other side.
    if (IsPseudoTerminal(m_hFile))
        return _SetError(ERROR_NOT_SUPPORTED);
    if (::ioctl(m_hFile, TIOCSBRK) != 0)
        return _SetError(NotSupportedOr(errno));
    // The break is held for 100 ms before it is cleared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (::ioctl(m_hFile, TIOCCBRK) != 0)
        return _SetSystemError(errno);
    return _SetError(0);
}

KMRSerial::ESerialEvent KMRSerial::GetEventType()
{
    // The accumulated events are taken and cleared in one atomic step, so an event arriving
    // concurrently goes to the next call.
    const uint32_t events = m_dwEvent.exchange(0);
    return static_cast<ESerialEvent>(events & m_dwEventMask.load());
}

bool KMRSerial::_ReadCounters(LineCounters& counters_o)
{
    // A device without error counters (a pseudo-terminal) is not asked again on every event.
    if (!m_bHasCounters)
    {
        // errno is set so that GetError turns it into ERROR_NOT_SUPPORTED through NotSupportedOr.
        errno = ENOTTY;
        return false;
    }
    serial_icounter_struct counters{};
    if (::ioctl(m_hFile, TIOCGICOUNT, &counters) != 0)
    {
        // Only a missing request turns counters off for good. Other failures are retried on the
        // next call.
        if (errno == ENOTTY || errno == EINVAL)
            m_bHasCounters = false;
        return false;
    }
    counters_o.frame = counters.frame;
    counters_o.overrun = counters.overrun;
    counters_o.parity = counters.parity;
    counters_o.brk = counters.brk;
    counters_o.bufOverrun = counters.buf_overrun;
    return true;
}

KMRSerial::ESerialError KMRSerial::GetError()
{
    if (!IsOpen())
        return EErrorNone;
    uint32_t errors = 0;
    {
        std::lock_guard<std::mutex> guard(m_RxLock);
        // The overflow flag is cleared on read, so each overflow is reported once.
        if (m_bRxOverflow)
            errors |= EErrorRxOver;
        m_bRxOverflow = false;
    }
    std::lock_guard<std::mutex> guard(m_CounterLock);
    LineCounters now;
    if (!_ReadCounters(now))
    {
        _SetError(NotSupportedOr(errno));
        return static_cast<ESerialError>(errors);
    }
    if (now.bufOverrun != m_Counters.bufOverrun)
        errors |= EErrorRxOver;
    if (now.overrun != m_Counters.overrun)
        errors |= EErrorOverrun;
    if (now.parity != m_Counters.parity)
        errors |= EErrorRxParity;
    if (now.frame != m_Counters.frame)
        errors |= EErrorFrame;
    if (now.brk != m_Counters.brk)
        errors |= EErrorBreak;
    // The snapshot advances here, so each counter change is reported once by GetError.
    m_Counters = now;
    return static_cast<ESerialError>(errors);
}

bool KMRSerial::_GetModemLine(int line_i)
{
    if (!IsOpen())
    {
        _SetError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (m_pSimLine)
    {
        // The simulated line carries CTS and DSR only.
        uint8_t lines = 0;
        if (line_i != TIOCM_CTS && line_i != TIOCM_DSR)
            _SetError(ERROR_NOT_SUPPORTED);
        else if (!m_pSimLine->QueryLines(lines))
            _SetSystemError(EPIPE);
        else
        {
            _SetError(0);
            return (lines & (line_i == TIOCM_CTS ? kmr::platform::SimSerialCodec::LINE_CTS
                                                 : kmr::platform::SimSerialCodec::LINE_DSR)) != 0;
        }
        // On failure the result is false, and the last error tells it apart from a line that is
        // off.
        return false;
    }
    int status = 0;
    if (::ioctl(m_hFile, TIOCMGET, &status) != 0)
    {
        _SetError(NotSupportedOr(errno));
        return false;
    }
    // On a real device the last error is left unchanged on success.
    return (status & line_i) != 0;
}

bool KMRSerial::GetCTS()
{
    return _GetModemLine(TIOCM_CTS);
}

bool KMRSerial::GetDSR()
{
    return _GetModemLine(TIOCM_DSR);
}

bool KMRSerial::GetRing()
{
    return _GetModemLine(TIOCM_RNG);
}

bool KMRSerial::GetRLSD()
{
    return _GetModemLine(TIOCM_CD);
}

bool KMRSerial::SetParity(ESerialParity eParity_i)
{
    if (eParity_i < EParNone || eParity_i > EParSpace)
    {
        _SetError(E_INVALIDARG);
        return false;
    }
    // A simulated line only records the new parity. Its terminal stays without parity.
    if (IsOpen() && m_pSimLine)
    {
        m_pSimLine->m_iParity = eParity_i;
        _SetError(0);
        return true;
    }
    termios settings{};
    if (!IsOpen() || ::tcgetattr(m_hFile, &settings) != 0)
    {
        _SetError(IsOpen() ? SystemError(errno) : ERROR_INVALID_HANDLE);
        return false;
    }
    // Only the parity bits change. Size, stop bits and INPCK are kept.
    settings.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    settings.c_cflag |= ParityFlags(eParity_i);
    if (::tcsetattr(m_hFile, TCSANOW, &settings) != 0)
    {
        _SetSystemError(errno);
        return false;
    }
    _SetError(0);
    return true;
}

int32_t KMRSerial::_SimWrite(const void* pData_i, size_t iLen_i)
{
    // The simulator's error code is wrapped by SystemError.
    if (const int error = m_pSimLine->Write(pData_i, iLen_i); error != 0)
        return SystemError(error);
    // A simulator that only answers queries still gets its CTS/DSR changes noticed: the
    // answer follows its handling of these bytes.
    if ((m_dwEventMask.load() & (EEventCTS | EEventDSR)) != 0)
        m_pSimLine->RequestLines();
    return 0;
}

int32_t KMRSerial::_SetModemLine(int line_i, bool bOn_i)
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    if (m_pSimLine)
        return _SetSystemError(line_i == TIOCM_DTR ? m_pSimLine->SetDTR(bOn_i) : m_pSimLine->SetRTS(bOn_i));
    // TIOCMBIS and TIOCMBIC take a pointer to a bit mask, here the single modem line bit.
    if (::ioctl(m_hFile, bOn_i ? TIOCMBIS : TIOCMBIC, &line_i) != 0)
        return _SetError(NotSupportedOr(errno));
    return _SetError(0);
}

int32_t KMRSerial::SetDTR(bool bOn_i)
{
    return _SetModemLine(TIOCM_DTR, bOn_i);
}

int32_t KMRSerial::SetRTS(bool bOn_i)
{
    return _SetModemLine(TIOCM_RTS, bOn_i);
}

int32_t KMRSerial::CancelCommIo()
{
    if (!IsOpen())
        return _SetError(ERROR_INVALID_HANDLE);
    // A pending WaitEvent wakes and returns success with no new events. The last error is not
    // changed.
    if (m_hOverlappedEvent >= 0)
        kmr::platform::EventSignal(m_hOverlappedEvent);
    return 0;
}
