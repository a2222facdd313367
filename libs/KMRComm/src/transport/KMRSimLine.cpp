// KMRSimLine: a pseudo-terminal fed from a simulator's socket; lines and writes go to the socket.
#include "KMRSimLine.h"

#include <KMRPlatform/KMRPlatform.h>
#include <KMRPlatform/KMRSimSerial.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace kmr::transport
{
namespace
{
using Codec = kmr::platform::SimSerialCodec;

// The simulator's bytes the line holds for a terminal that is not read; beyond this the
// socket is not read either, and the simulator waits.
constexpr std::size_t MAX_PENDING = 1 << 20;
// This bounds how long QueryLines, and through it Open, waits for the simulator's status answer.
constexpr auto ANSWER_WAIT = std::chrono::seconds(1);

int _Connect(const std::string& path_i, int& fd_o)
{
    sockaddr_un address{};
    // The address is zeroed and the path must be shorter than sun_path, so the copied path always
    // stays terminated. An empty or too long path fails before any socket exists.
    if (path_i.empty() || path_i.size() >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_i.c_str(), path_i.size());
    fd_o = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_o < 0)
        return errno;
    if (::connect(fd_o, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        const int error = errno;
        ::close(fd_o);
        fd_o = -1;
        return error;
    }
    return 0;
}

// Writes all bytes on a blocking socket.
int _SendAll(int fd_i, const std::vector<uint8_t>& bytes_i)
{
    std::size_t done = 0;
    while (done < bytes_i.size())
    {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE signal. A
        // partial send loops on the remainder.
        const ssize_t sent = ::send(fd_i, bytes_i.data() + done, bytes_i.size() - done, MSG_NOSIGNAL);
        if (sent > 0)
            done += static_cast<std::size_t>(sent);
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            return sent < 0 ? errno : EPIPE;
    }
    return 0;
}
} // namespace

std::unique_ptr<KMRSimLine> KMRSimLine::Open(const std::string& name_i, int& error_o)
{
    std::unique_ptr<KMRSimLine> line(new KMRSimLine());
    // A name with the simulator prefix loses the prefix. Any other name is used as the socket path
    // unchanged.
    const std::string path =
        kmr::platform::IsSimSerialName(name_i) ? name_i.substr(std::strlen(kmr::platform::SIM_SERIAL_PREFIX)) : name_i;
    // Every early return releases `line`, and its destructor closes whatever descriptors were
    // already made.
    if ((error_o = _Connect(path, line->m_iSocket)) != 0)
        return nullptr;
    line->m_iMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char slave[128] = {};
    // Short-circuit evaluation makes errno come from the first call that failed.
    if (line->m_iMaster < 0 || ::grantpt(line->m_iMaster) != 0 || ::unlockpt(line->m_iMaster) != 0 ||
        ::ptsname_r(line->m_iMaster, slave, sizeof(slave)) != 0)
    {
        error_o = errno;
        return nullptr;
    }
    line->m_strSlaveName = slave;
    line->m_iSlave = ::open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line->m_iSlave < 0)
    {
        error_o = errno;
        return nullptr;
    }
    // Raw before the first byte arrives: no echo, no line editing, no CR/NL translation.
    termios settings{};
    // If tcgetattr fails, the terminal keeps its default settings.
    if (::tcgetattr(line->m_iSlave, &settings) == 0)
    {
        ::cfmakeraw(&settings);
        ::tcsetattr(line->m_iSlave, TCSANOW, &settings);
    }
    line->m_iStopEvent = kmr::platform::EventCreate(false);
    line->m_iChangeEvent = kmr::platform::EventCreate(false);
    if (line->m_iStopEvent < 0 || line->m_iChangeEvent < 0)
    {
        error_o = errno;
        return nullptr;
    }
    // The bridge starts before the first send, so the answer QueryLines waits for is read. A later
    // failure still joins it through the destructor.
    line->m_Bridge = std::thread(&KMRSimLine::_Bridge, line.get());
    // A port raises DTR and RTS when it opens.
    line->m_ucOwnLines = Codec::LINE_DTR | Codec::LINE_RTS;
    if ((error_o = line->_Send(Codec::LINES, &line->m_ucOwnLines, 1)) != 0)
        return nullptr;
    uint8_t lines = 0;
    if (!line->QueryLines(lines))
    {
        error_o = ETIMEDOUT;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(line->m_StateLock);
    // The reported state starts at the first answer. A change event raised by that answer then
    // yields no bits in TakeChanges.
    line->m_ucReported = line->m_ucLines;
    error_o = 0;
    return line;
}

KMRSimLine::~KMRSimLine()
{
    if (m_Bridge.joinable())
    {
        // The stop event wakes the bridge's poll. After the join, no thread touches the
        // descriptors closed below.
        kmr::platform::EventSignal(m_iStopEvent);
        m_Bridge.join();
    }
    for (int fd : {m_iSlave, m_iMaster, m_iSocket, m_iStopEvent, m_iChangeEvent})
        if (fd >= 0)
            ::close(fd);
}

int KMRSimLine::_SendLocked(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i)
{
    return _SendAll(m_iSocket, Codec::Encode(type_i, payload_i, size_i));
}

int KMRSimLine::_Send(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i)
{
    std::lock_guard<std::mutex> guard(m_SendLock);
    return _SendLocked(type_i, payload_i, size_i);
}

int KMRSimLine::Write(const void* data_i, std::size_t size_i)
{
    const auto* bytes = static_cast<const uint8_t*>(data_i);
    std::lock_guard<std::mutex> guard(m_SendLock);
    // The simulator gets the bytes once the line has carried them.
    m_SendPacer.CarryAndWait(size_i);
    for (std::size_t done = 0; done < size_i;)
    {
        // Each DATA message holds at most MAX_PAYLOAD bytes. On a failure, earlier chunks have
        // already gone.
        const std::size_t chunk = std::min(size_i - done, Codec::MAX_PAYLOAD);
        if (const int error = _SendLocked(Codec::DATA, bytes + done, chunk); error != 0)
            return error;
        done += chunk;
    }
    return 0;
}

int KMRSimLine::SetDTR(bool bOn_i)
{
    std::lock_guard<std::mutex> guard(m_SendLock);
    // m_ucOwnLines holds both bits, so every LINES message carries DTR and RTS together.
    m_ucOwnLines = static_cast<uint8_t>(bOn_i ? m_ucOwnLines | Codec::LINE_DTR : m_ucOwnLines & ~Codec::LINE_DTR);
    return _SendLocked(Codec::LINES, &m_ucOwnLines, 1);
}

int KMRSimLine::SetRTS(bool bOn_i)
{
    std::lock_guard<std::mutex> guard(m_SendLock);
    m_ucOwnLines = static_cast<uint8_t>(bOn_i ? m_ucOwnLines | Codec::LINE_RTS : m_ucOwnLines & ~Codec::LINE_RTS);
    return _SendLocked(Codec::LINES, &m_ucOwnLines, 1);
}

int KMRSimLine::RequestLines()
{
    std::lock_guard<std::mutex> guard(m_SendLock);
    {
        std::lock_guard<std::mutex> state(m_StateLock);
        // The query is counted so the bridge takes the next status as its answer. A differing
        // answer raises ChangeEvent instead of waking a waiter.
        ++m_ulQueries;
    }
    return _SendLocked(Codec::QUERY, nullptr, 0);
}

bool KMRSimLine::QueryLines(uint8_t& lines_o)
{
    uint64_t query = 0;
    {
        // Counted before it is sent, so that its answer cannot pass for an unasked status.
        std::lock_guard<std::mutex> guard(m_SendLock);
        {
            std::lock_guard<std::mutex> state(m_StateLock);
            query = ++m_ulQueries;
        }
        if (_SendLocked(Codec::QUERY, nullptr, 0) != 0)
            return false;
    }
    std::unique_lock<std::mutex> state(m_StateLock);
    // For example, if this is query 3, the wait ends once three status answers have been counted
    // or the line is gone. A timeout or a gone line gives false.
    if (!m_StateChanged.wait_for(state, ANSWER_WAIT, [&] { return m_ulAnswers >= query || m_bGone; }) ||
        m_ulAnswers < query)
        return false;
    lines_o = m_ucLines;
    return true;
}

void KMRSimLine::Purge()
{
    std::lock_guard<std::mutex> guard(m_StateLock);
    // Bytes already written into the terminal stay readable there.
    m_Pending.clear();
}

uint8_t KMRSimLine::TakeChanges()
{
    // The event is consumed before the state is read. A change made after this re-signals the
    // event, so it is never lost, at worst reported as 0 later.
    kmr::platform::EventConsume(m_iChangeEvent);
    std::lock_guard<std::mutex> guard(m_StateLock);
    // Example: m_ucLines CTS|DSR and m_ucReported CTS give DSR.
    const uint8_t changed = static_cast<uint8_t>(m_ucLines ^ m_ucReported);
    m_ucReported = m_ucLines;
    return changed;
}

void KMRSimLine::_Gone()
{
    {
        std::lock_guard<std::mutex> guard(m_StateLock);
        // m_bGone lets QueryLines waiters return false without waiting out ANSWER_WAIT.
        m_bGone = true;
        m_Pending.clear();
    }
    m_StateChanged.notify_all();
    // The terminal hangs up like a line whose device went away: the port's wait fails.
    ::close(m_iSlave);
    m_iSlave = -1;
    ::close(m_iMaster);
    m_iMaster = -1;
}

void KMRSimLine::_Bridge()
{
    Codec codec;
    Codec::Message message;
    uint8_t buffer[4096];
    for (;;)
    {
        // The poll set is built from these flags. The socket is not read while MAX_PENDING bytes
        // wait, and POLLOUT is asked only while bytes are pending.
        bool pending = false;
        bool full = false;
        {
            std::lock_guard<std::mutex> guard(m_StateLock);
            pending = !m_Pending.empty();
            full = m_Pending.size() >= MAX_PENDING;
        }
        pollfd items[3] = {{m_iStopEvent, POLLIN, 0},
                           {m_iSocket, static_cast<short>(full ? 0 : POLLIN), 0},
                           {m_iMaster, static_cast<short>(pending ? POLLOUT : 0), 0}};
        // Any poll failure other than EINTR ends the line as gone.
        if (kmr::platform::PollFor(items, 3, kmr::platform::WAIT_INFINITE) < 0)
        {
            if (errno == EINTR)
                continue;
            _Gone();
            return;
        }
        // The stop event is handled before any data, so the destructor's join does not wait for
        // pending traffic.
        if ((items[0].revents & POLLIN) != 0)
            return;
        if ((items[2].revents & POLLOUT) != 0)
        {
            std::lock_guard<std::mutex> guard(m_StateLock);
            // The master is non-blocking: a partial write drops only what was written, and the
            // rest waits for the next POLLOUT.
            const ssize_t written = ::write(m_iMaster, m_Pending.data(), m_Pending.size());
            if (written > 0)
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + written);
        }
        // POLLHUP and POLLERR also lead to recv, whose 0 or error then marks the line gone.
        if ((items[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t got = ::recv(m_iSocket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
        {
            _Gone();
            return;
        }
        // The codec keeps partial messages across recv calls, so one read can yield zero or
        // several messages.
        codec.Append(buffer, static_cast<std::size_t>(got));
        bool changed = false;
        bool answered = false;
        std::vector<uint8_t> arrived;
        // Without DATA messages, `carried` stays at now and the sleep below returns at once.
        auto carried = kmr::platform::SimLinePacer::Clock::now();
        {
            std::lock_guard<std::mutex> guard(m_StateLock);
            while (codec.Next(message))
            {
                if (message.type == Codec::DATA)
                {
                    arrived.insert(arrived.end(), message.payload.begin(), message.payload.end());
                    carried = m_ReceivePacer.Carry(message.payload.size());
                }
                else if (message.type == Codec::STATUS && !message.payload.empty())
                {
                    m_ucLines = message.payload[0] & (Codec::LINE_CTS | Codec::LINE_DSR);
                    changed = changed || m_ucLines != m_ucReported;
                    // A status counts as an answer only while queries are outstanding, so the
                    // answer count never passes the query count.
                    if (m_ulAnswers < m_ulQueries)
                    {
                        ++m_ulAnswers;
                        answered = true;
                    }
                }
            }
        }
        // The waiters and the change event are told after m_StateLock is released.
        if (answered)
            m_StateChanged.notify_all();
        if (changed)
            kmr::platform::EventSignal(m_iChangeEvent);
        if (!arrived.empty())
        {
            // The bytes reach the terminal once the line has carried them.
            std::this_thread::sleep_until(carried);
            // The sleep happens before the lock, so Purge and TakeChanges are not held up while
            // the bytes are paced.
            std::lock_guard<std::mutex> guard(m_StateLock);
            m_Pending.insert(m_Pending.end(), arrived.begin(), arrived.end());
            // Written at once where the terminal takes it; the rest waits for POLLOUT.
            const ssize_t written = ::write(m_iMaster, m_Pending.data(), m_Pending.size());
            if (written > 0)
                m_Pending.erase(m_Pending.begin(), m_Pending.begin() + written);
        }
        // A broken stream ends the line only after the messages decoded before the break have been
        // delivered.
        if (codec.IsBroken())
        {
            _Gone();
            return;
        }
    }
}
} // namespace kmr::transport
