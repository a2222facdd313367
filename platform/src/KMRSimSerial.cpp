// KMRSimSerial: the message codec and the client of the simulated serial line.
#include "KMRPlatform/KMRSimSerial.h"

#include "KMRPlatform/KMRPlatform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kmr::platform
{
bool IsSimSerialName(const std::string& name_i)
{
    // rfind from position 0 tests for a prefix: "sim:/tmp/line" matches, "/dev/ttyS0" does not.
    return name_i.rfind(SIM_SERIAL_PREFIX, 0) == 0;
}

std::vector<uint8_t> SimSerialCodec::Encode(uint8_t type_i, const uint8_t* payload_i, std::size_t size_i)
{
    // The header is the type, then the size's low byte and high byte: 300 bytes give 0x2C, 0x01;
    // callers keep size_i within MAX_PAYLOAD, so the size fits 16 bits.
    std::vector<uint8_t> message{type_i, static_cast<uint8_t>(size_i), static_cast<uint8_t>(size_i >> 8)};
    message.insert(message.end(), payload_i, payload_i + size_i);
    return message;
}

void SimSerialCodec::Append(const uint8_t* bytes_i, std::size_t size_i)
{
    // Once the stream is broken, incoming bytes are dropped, so Next never hands out anything
    // again.
    if (!m_bBroken)
    {
        m_buffer.insert(m_buffer.end(), bytes_i, bytes_i + size_i);
    }
}

bool SimSerialCodec::Next(Message& message_o)
{
    if (m_bBroken || m_buffer.size() < 3)
    {
        return false;
    }
    // Little-endian: bytes 0x00 0x10 give 4096, which is allowed; 0x01 0x10 give 4097 and mark the
    // stream broken.
    const std::size_t length = static_cast<std::size_t>(m_buffer[1] | m_buffer[2] << 8);
    if (length > MAX_PAYLOAD)
    {
        m_bBroken = true;
        m_buffer.clear();
        return false;
    }
    // An incomplete message stays buffered until Append brings the rest.
    if (m_buffer.size() < 3 + length)
    {
        return false;
    }
    message_o.type = m_buffer[0];
    message_o.payload.assign(m_buffer.begin() + 3, m_buffer.begin() + 3 + static_cast<long>(length));
    // Removes the header and payload, so the next message's type byte is now at the front.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + 3 + static_cast<long>(length));
    return true;
}

void SimLinePacer::SetSpeed(uint32_t baud_i, uint32_t bitsPerCharacter_i)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    m_uiBaud = baud_i;
    // A character size of 0 falls back to 11 bits.
    m_uiBits = bitsPerCharacter_i == 0 ? 11 : bitsPerCharacter_i;
}

uint32_t SimLinePacer::Baudrate() const
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return m_uiBaud;
}

std::chrono::nanoseconds SimLinePacer::LineTime(std::size_t size_i, uint32_t baud_i, uint32_t bitsPerCharacter_i)
{
    if (baud_i == 0)
    {
        return std::chrono::nanoseconds(0);
    }
    // Computed in long double so large sizes do not overflow: 10 bytes of 11 bits at 9600 baud are
    // 110 bits, 110e9 / 9600 ≈ 11458333 ns.
    const auto bits = static_cast<long double>(size_i) * bitsPerCharacter_i;
    return std::chrono::nanoseconds(static_cast<int64_t>(bits * 1e9L / baud_i));
}

SimLinePacer::Clock::time_point SimLinePacer::Carry(std::size_t size_i, Clock::time_point now_i)
{
    std::lock_guard<std::mutex> lock(m_mtx);
    if (m_uiBaud == 0)
    {
        return now_i;
    }
    // A block handed over while the line is busy queues behind it: line free at now+5 ms and a
    // block of 3 ms give now+8 ms.
    const Clock::time_point start = m_lineFree > now_i ? m_lineFree : now_i;
    m_lineFree = start + std::chrono::duration_cast<Clock::duration>(LineTime(size_i, m_uiBaud, m_uiBits));
    return m_lineFree;
}

void SimLinePacer::CarryAndWait(std::size_t size_i)
{
    // Carry takes the lock only briefly; the sleep happens without it, so other threads can pace
    // their own blocks meanwhile.
    const Clock::time_point until = Carry(size_i);
    if (until > Clock::now())
    {
        std::this_thread::sleep_until(until);
    }
}

int SimSerialClient::Open(const std::string& name_i)
{
    Close();
    const std::string path = IsSimSerialName(name_i) ? name_i.substr(std::strlen(SIM_SERIAL_PREFIX)) : name_i;
    sockaddr_un address{};
    // The path needs room for its terminating NUL in sun_path; an empty path is also rejected with
    // ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
    {
        return ENAMETOOLONG;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        return errno;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        const int error = errno;
        ::close(fd);
        return error;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_iFd = fd;
    // A new connection starts with a fresh codec (not broken, no leftover bytes), nothing
    // received, no pacing and no known status.
    m_codec = SimSerialCodec{};
    m_received.clear();
    SetSpeed(0, 11);
    m_iStatus = -1;
    return 0;
}

void SimSerialClient::Close()
{
    if (m_iFd >= 0)
    {
        ::close(m_iFd);
        m_iFd = -1;
    }
}

namespace
{
// Loops over partial sends; MSG_NOSIGNAL turns a closed simulator into an EPIPE error instead of a
// SIGPIPE signal.
int _SendAll(int fd_i, const std::vector<uint8_t>& bytes_i)
{
    std::size_t done = 0;
    while (done < bytes_i.size())
    {
        const ssize_t sent = ::send(fd_i, bytes_i.data() + done, bytes_i.size() - done, MSG_NOSIGNAL);
        if (sent > 0)
        {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd pfd{fd_i, POLLOUT, 0};
            // Waits up to a second for the socket to take more; when it does not, the send gives
            // up with ETIMEDOUT.
            if (PollFor(&pfd, 1, 1000) <= 0)
            {
                return ETIMEDOUT;
            }
            continue;
        }
        // A send of 0 bytes for a non-empty rest counts as a closed connection.
        return sent < 0 ? errno : EPIPE;
    }
    return 0;
}
} // namespace

int SimSerialClient::Write(const uint8_t* data_i, std::size_t size_i)
{
    if (m_iFd < 0)
    {
        return EBADF;
    }
    // The far end gets the bytes once the line has carried them.
    m_sendPacer.CarryAndWait(size_i);
    // Split into messages of at most MAX_PAYLOAD so that the receiving codec does not mark the
    // stream broken: 10000 bytes go as 4096, 4096 and 1808. The whole block is paced before the
    // first chunk goes out.
    for (std::size_t done = 0; done < size_i;)
    {
        const std::size_t chunk =
            size_i - done > SimSerialCodec::MAX_PAYLOAD ? SimSerialCodec::MAX_PAYLOAD : size_i - done;
        if (const int error = _SendAll(m_iFd, SimSerialCodec::Encode(SimSerialCodec::DATA, data_i + done, chunk));
            error != 0)
        {
            return error;
        }
        done += chunk;
    }
    return 0;
}

// True on a time-out or after taking data; false when the socket failed, the simulator closed it,
// or the stream is broken.
bool SimSerialClient::_Pump(uint32_t timeoutMs_i)
{
    pollfd pfd{m_iFd, POLLIN, 0};
    const int ready = PollFor(&pfd, 1, timeoutMs_i);
    if (ready <= 0)
    {
        return ready == 0;
    }
    uint8_t buffer[4096];
    const ssize_t got = ::recv(m_iFd, buffer, sizeof(buffer), 0);
    if (got <= 0)
    {
        // A recv of 0 means the simulator closed the connection; EAGAIN or EINTR only mean nothing
        // was read this time.
        return got < 0 && (errno == EAGAIN || errno == EINTR);
    }
    m_codec.Append(buffer, static_cast<std::size_t>(got));
    SimSerialCodec::Message message;
    // One recv may bring several messages or part of one; the rest waits in the codec. The pacing
    // wait happens here, so a Read can last longer than its time-out.
    while (m_codec.Next(message))
    {
        if (message.type == SimSerialCodec::DATA)
        {
            // The bytes are there once the line has carried them.
            m_receivePacer.CarryAndWait(message.payload.size());
            m_received.insert(m_received.end(), message.payload.begin(), message.payload.end());
        }
        else if (message.type == SimSerialCodec::STATUS && !message.payload.empty())
        {
            m_iStatus = message.payload[0];
        }
    }
    return !m_codec.IsBroken();
}

int SimSerialClient::Read(uint8_t* data_o, std::size_t max_i, uint32_t timeoutMs_i)
{
    if (m_iFd < 0)
    {
        return -1;
    }
    // Waits only when nothing is buffered; bytes already received are handed out without waiting.
    if (m_received.empty() && !_Pump(timeoutMs_i))
    {
        return -1;
    }
    // Take whatever else is there already without waiting.
    if (!_Pump(0))
    {
        return -1;
    }
    // Copies the oldest bytes first, up to max_i; the rest stays for the next Read. A time-out
    // with nothing received answers 0.
    std::size_t count = 0;
    while (count < max_i && !m_received.empty())
    {
        data_o[count++] = m_received.front();
        m_received.pop_front();
    }
    return static_cast<int>(count);
}

void SimSerialClient::Purge()
{
    // Each pass reads one recv's worth and continues while more is readable; status answers seen
    // while draining are still recorded.
    while (m_iFd >= 0 && _Pump(0))
    {
        pollfd pfd{m_iFd, POLLIN, 0};
        if (PollFor(&pfd, 1, 0) <= 0)
        {
            break;
        }
    }
    m_received.clear();
}

void SimSerialClient::SetSpeed(uint32_t baud_i, uint32_t bitsPerCharacter_i)
{
    m_sendPacer.SetSpeed(baud_i, bitsPerCharacter_i);
    m_receivePacer.SetSpeed(baud_i, bitsPerCharacter_i);
}

int SimSerialClient::SetLines(bool dtr_i, bool rts_i)
{
    if (m_iFd < 0)
    {
        return EBADF;
    }
    // For example, DTR on and RTS off give 0x01.
    m_ucLines = static_cast<uint8_t>((dtr_i ? SimSerialCodec::LINE_DTR : 0) | (rts_i ? SimSerialCodec::LINE_RTS : 0));
    return _SendAll(m_iFd, SimSerialCodec::Encode(SimSerialCodec::LINES, &m_ucLines, 1));
}

bool SimSerialClient::GetLines(bool& cts_o, bool& dsr_o)
{
    // The query is a QUERY message with an empty payload.
    if (m_iFd < 0 || _SendAll(m_iFd, SimSerialCodec::Encode(SimSerialCodec::QUERY, nullptr, 0)) != 0)
    {
        return false;
    }
    // Reset before waiting, so an earlier status does not pass for the answer to this query.
    m_iStatus = -1;
    // The answer follows everything sent before the query; a simulator that stays silent
    // for a second is taken as gone.
    for (int i = 0; i < 100 && m_iStatus < 0; ++i)
    {
        // Up to 100 passes of 10 ms, about a second; data bytes that arrive meanwhile are kept in
        // m_received for Read.
        if (!_Pump(10))
        {
            return false;
        }
    }
    if (m_iStatus < 0)
    {
        return false;
    }
    // Only the CTS (0x04) and DSR (0x08) bits of the status are read.
    cts_o = (m_iStatus & SimSerialCodec::LINE_CTS) != 0;
    dsr_o = (m_iStatus & SimSerialCodec::LINE_DSR) != 0;
    return true;
}
} // namespace kmr::platform
