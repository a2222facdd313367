// KMRSimConverterServer: converter commands under DTR low, bus frames under DTR high, over a Unix socket.
#include "KMRSim/KMRSimConverterServer.h"

#include <KMRBase/KMRException.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
// While the FDL splitter holds part of a frame, _Serve waits at most this long for more bytes.
// When the wait runs out, the partial frame is dropped, so the next byte can start a fresh frame.
constexpr int IDLE_RESYNC_MS = 3;
using Codec = kmr::platform::SimSerialCodec;

// Returns the XOR of all bytes. A converter command is sound when its last byte equals the XOR of
// all bytes before it. Example: for {0x07, 0x00, c}, c must be 0x07 ^ 0x00 = 0x07.
uint8_t _Xor(const uint8_t* bytes_i, std::size_t size_i)
{
    uint8_t check = 0;
    for (std::size_t i = 0; i < size_i; ++i)
    {
        check ^= bytes_i[i];
    }
    return check;
}
} // namespace

KMRSimConverterServer::KMRSimConverterServer(KMRSimProtocol& protocol_i, KMRSimProfibusSlave& slave_i, EModel model_i)
    : KMRSimTransportServer(protocol_i), m_slave(slave_i), m_eModel(model_i)
{
}

// Stops the server thread before removing the socket file. m_strPath is only set once Start has
// bound and listened, so a failed Start leaves no file to remove here.
KMRSimConverterServer::~KMRSimConverterServer()
{
    Stop();
    if (!m_strPath.empty())
    {
        ::unlink(m_strPath.c_str());
    }
}

// Returns a copy taken under m_mtxBlock, because _Command replaces m_block on the server thread.
std::vector<uint8_t> KMRSimConverterServer::GetParameterBlock() const
{
    std::lock_guard<std::mutex> lock(m_mtxBlock);
    return m_block;
}

// Returns 0 while more bytes are needed to decide, -1 when the first byte starts no known command,
// and otherwise the full command length including the check byte. 0x07 and 0xFE are always 3
// bytes. 0x03 and 0x81 carry a data length in byte 1: {0x81, 0x04, ...} gives 3 + 4 = 7 bytes.
long KMRSimConverterServer::CommandSize(const uint8_t* bytes_i, std::size_t size_i)
{
    if (size_i == 0)
    {
        return 0;
    }
    switch (bytes_i[0])
    {
    case 0x07:
    case 0xFE:
        return 3;
    case 0x03:
    case 0x81:
        // With only the command byte in hand, the length byte is still missing, so the answer is
        // "need more".
        return size_i < 2 ? 0 : 3 + static_cast<long>(bytes_i[1]);
    default:
        return -1;
    }
}

void KMRSimConverterServer::Start(const std::string& path_i)
{
    sockaddr_un address{};
    // The path must be shorter than sun_path. That leaves room for the terminating zero, which the
    // zero-initialised address already holds.
    if (path_i.empty() || path_i.size() >= sizeof(address.sun_path))
    {
        KMR_THROW(KMR_EXC_SOFTWARE, "KMRSimConverterServer::Start", "socket path empty or too long");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_i.c_str(), path_i.size());
    m_fdListen.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(path_i.c_str());
    if (!m_fdListen.IsOpen() || ::bind(m_fdListen.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_fdListen.Get(), 1) != 0)
    {
        const std::string details = std::string("cannot listen on ") + path_i + ": " + std::strerror(errno);
        KMR_THROW(KMR_EXC_OPERATING_SYSTEM_CALL, "KMRSimConverterServer::Start", details.c_str());
    }
    // The path is recorded only after listen succeeded, so the destructor unlinks only a path this
    // server bound.
    m_strPath = path_i;
    _StartThread();
}

// Serves one client at a time, looping while the listening socket reports readable. Each new
// connection starts in bus-frame mode (DTR high) with CTS low and empty command and splitter
// buffers. This keeps bytes and line state from a previous client out of the new one.
void KMRSimConverterServer::_Run()
{
    while (_Wait(m_fdListen.Get(), POLLIN))
    {
        // A failed accept just goes back to waiting for the next connection.
        KMRSimFd client(::accept4(m_fdListen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.IsOpen())
        {
            continue;
        }
        m_bDtr = true;
        m_bCts = false;
        m_command.clear();
        m_splitter.Reset();
        _Serve(client.Get());
    }
}

// Wraps the payload in one codec message and sends until every byte is out. EINTR is retried; any
// other error, or a send of zero bytes, returns false, which callers treat as the client being
// gone. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool KMRSimConverterServer::_Send(int fd_i, uint8_t type_i, const std::vector<uint8_t>& payload_i)
{
    const std::vector<uint8_t> message = Codec::Encode(type_i, payload_i.data(), payload_i.size());
    std::size_t done = 0;
    while (done < message.size())
    {
        const ssize_t sent = ::send(fd_i, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
        {
            continue;
        }
        if (sent <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

// Collects command bytes one at a time until CommandSize reports a full command, then checks its
// XOR byte. 0x07 and 0x03 are acknowledged whenever sound; 0xFE and 0x81 only when the model is
// DV4410. Each acknowledgement toggles CTS, which the client reads via QUERY: after two
// acknowledged commands CTS is low again. A stored 0x81 block keeps every byte, including command,
// length and check byte.
void KMRSimConverterServer::_Command(uint8_t byte_i)
{
    m_command.push_back(byte_i);
    const long size = CommandSize(m_command.data(), m_command.size());
    // CommandSize judges only the first byte, so this happens when a lone byte starts nothing.
    // Clearing lets the very next byte be tried as a command start.
    if (size < 0)
    {
        _Log("converter: byte " + std::to_string(byte_i) + " starts no command; dropped");
        m_command.clear();
        return;
    }
    if (size == 0 || m_command.size() < static_cast<std::size_t>(size))
    {
        return;
    }
    // The check byte covers all bytes but itself.
    const bool sound = _Xor(m_command.data(), m_command.size() - 1) == m_command.back();
    const bool takesBlocks = m_eModel == EModel::DV4410;
    bool acknowledge = sound;
    if (m_command[0] == 0xFE || m_command[0] == 0x81)
    {
        acknowledge = sound && takesBlocks;
    }
    if (acknowledge)
    {
        if (m_command[0] == 0x81)
        {
            std::lock_guard<std::mutex> lock(m_mtxBlock);
            m_block = m_command;
        }
        m_bCts = !m_bCts;
        ++m_uiAcknowledged;
    }
    _Log(std::string("converter: command ") + std::to_string(m_command[0]) +
         (acknowledge ? " acknowledged" : " not acknowledged"));
    m_command.clear();
}

// Handles one client until it leaves. The wait blocks indefinitely unless a partial bus frame is
// pending. Bytes go into the codec, and each whole message is acted on: LINES sets DTR, QUERY is
// answered with STATUS, and DATA goes to the command parser when DTR is low or to the FDL splitter
// and slave when DTR is high. The method returns on a poll error, a closed client, a failed send
// or a broken message stream.
void KMRSimConverterServer::_Serve(int fd_i)
{
    Codec codec;
    Codec::Message message;
    std::vector<uint8_t> frame;
    uint8_t buffer[4096];
    for (;;)
    {
        const int ready = _WaitFor(fd_i, POLLIN, m_splitter.HasPending() ? IDLE_RESYNC_MS : -1);
        if (ready < 0)
        {
            return;
        }
        // Time-out with a partial frame buffered: drop it so the bus side resynchronises.
        if (ready == 0)
        {
            m_splitter.Reset();
            continue;
        }
        const ssize_t got = ::recv(fd_i, buffer, sizeof(buffer), 0);
        if (got <= 0)
        {
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
            {
                continue;
            }
            return; // the client went away
        }
        codec.Append(buffer, static_cast<std::size_t>(got));
        while (codec.Next(message))
        {
            switch (message.type)
            {
            case Codec::LINES:
                if (!message.payload.empty())
                {
                    const bool dtr = (message.payload[0] & Codec::LINE_DTR) != 0;
                    // A DTR change discards half-collected bytes of the old mode. Without this,
                    // the tail of a command could become the start of a bus frame, or the reverse.
                    if (dtr != m_bDtr)
                    {
                        m_command.clear();
                        m_splitter.Reset();
                    }
                    m_bDtr = dtr;
                }
                break;
            case Codec::QUERY:
                // DSR is always reported; CTS follows the toggle kept by _Command.
                if (!_Send(fd_i, Codec::STATUS,
                           {static_cast<uint8_t>((m_bCts ? Codec::LINE_CTS : 0) | Codec::LINE_DSR)}))
                {
                    return;
                }
                break;
            case Codec::DATA:
                if (!m_bDtr)
                {
                    for (uint8_t b : message.payload)
                    {
                        _Command(b);
                    }
                    break;
                }
                m_splitter.Append(message.payload.data(), message.payload.size());
                while (m_splitter.Next(frame))
                {
                    const std::vector<uint8_t> answer = m_slave.Process(frame.data(), frame.size());
                    // An empty answer means the slave stays silent, so nothing is written back.
                    if (!answer.empty() && !_Send(fd_i, Codec::DATA, answer))
                    {
                        return;
                    }
                }
                break;
            default:
                break;
            }
        }
        // Checked after all whole messages are handled, so messages that arrived before the broken
        // one still take effect.
        if (codec.IsBroken())
        {
            _Log("converter: broken line message; client dropped");
            return;
        }
    }
}
