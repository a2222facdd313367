// KMRSimGatewayServer: a TCP listener that passes KelmarCom2 requests to the simulated controller.
#include "KMRSim/KMRSimGatewayServer.h"

#include <KMRBase/KMRException.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// Throws a KMRException of the operating-system-call type for Start, built from the name of the
// failing call.
[[noreturn]] void _ThrowSystem(const char* what_i)
{
    throw KMRException(__FILE__, __LINE__, "KMRSimGatewayServer::Start", KMRException::GetWinStatusDetails(what_i),
                       KMRException::GetUserTextFromType(KMR_EXC_OPERATING_SYSTEM_CALL),
                       KMRException::GetTitleFromType(KMR_EXC_OPERATING_SYSTEM_CALL));
}

// Filler in front of a long answer: bytes that can start no KelmarCom2 frame.
constexpr std::size_t LONG_ANSWER_SIZE = 300;
} // namespace

KMRSimGatewayServer::KMRSimGatewayServer(KMRSimProtocol& protocol_i, const KMRSimGatewaySettings& settings_i)
    : KMRSimTransportServer(protocol_i), m_settings(settings_i)
{
}

KMRSimGatewayServer::~KMRSimGatewayServer()
{
    Stop();
}

// Binds a non-blocking listener to the given IPv4 address and port. SO_REUSEADDR lets a restart
// bind the same port while old connections linger. Port 0 leaves the choice to the kernel;
// getsockname reads the real port back into m_usPort. The backlog is 4.
void KMRSimGatewayServer::Start(const std::string& ip_i, uint16_t port_i)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_i);
    if (::inet_pton(AF_INET, ip_i.c_str(), &address.sin_addr) != 1)
    {
        // inet_pton does not set errno when it returns 0 for a malformed address, so EINVAL is set
        // before the details are built.
        errno = EINVAL;
        _ThrowSystem("inet_pton");
    }
    m_fdListen.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (m_fdListen.Get() < 0)
    {
        _ThrowSystem("socket");
    }
    const int one = 1;
    ::setsockopt(m_fdListen.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (::bind(m_fdListen.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        _ThrowSystem("bind");
    }
    if (::listen(m_fdListen.Get(), 4) != 0)
    {
        _ThrowSystem("listen");
    }
    socklen_t size = sizeof(address);
    ::getsockname(m_fdListen.Get(), reinterpret_cast<sockaddr*>(&address), &size);
    m_usPort = ntohs(address.sin_port);
    _StartThread();
}

// Serves one client at a time. TCP_NODELAY makes short answers go out at once instead of waiting
// to be merged. Each accepted client is counted, and the loop ends when _Serve returns false.
void KMRSimGatewayServer::_Run()
{
    while (_Wait(m_fdListen.Get(), POLLIN))
    {
        KMRSimFd client(::accept4(m_fdListen.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (client.Get() < 0)
        {
            continue;
        }
        const int one = 1;
        ::setsockopt(client.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_uiConnections.fetch_add(1);
        if (!_Serve(client.Get()))
        {
            return;
        }
    }
}

// Feeds received bytes to a request splitter and hands each complete request to the protocol; a
// missing answer, or silent mode, sends nothing. The method returns true when the client closed, a
// send failed or closeAfter was reached, so _Run accepts the next client. It returns false when
// waiting or pausing fails, which ends _Run. Before each answer it pauses for the protocol delay
// plus the configured delay.
bool KMRSimGatewayServer::_Serve(int client_i)
{
    KMRSimRequestSplitter splitter;
    uint8_t buffer[512];
    std::vector<uint8_t> frame;
    uint32_t answers = 0;
    while (_Wait(client_i, POLLIN))
    {
        const ssize_t received = ::recv(client_i, buffer, sizeof(buffer), 0);
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            continue;
        }
        if (received <= 0)
        {
            return true; // the client closed: wait for the next one
        }
        splitter.Append(buffer, static_cast<std::size_t>(received));
        while (splitter.Next(frame))
        {
            const auto answer = m_protocol.Process(frame.data(), frame.size());
            if (!answer || m_settings.silent)
            {
                continue;
            }
            if (!_Pause(m_protocol.GetDelayMs() + m_settings.delayMs))
            {
                return false;
            }
            std::vector<uint8_t> bytes;
            // Pads the answer with zero bytes up to LONG_ANSWER_SIZE in total. Example: a 20-byte
            // answer gets 280 zeros in front. Answers of 300 bytes or more are sent as they are.
            if (m_settings.longAnswers && answer->size() < LONG_ANSWER_SIZE)
            {
                bytes.assign(LONG_ANSWER_SIZE - answer->size(), 0x00);
            }
            bytes.insert(bytes.end(), answer->begin(), answer->end());
            bool sent = true;
            // Sends the answer in two parts with 5 ms between them, so the client must put it back
            // together. Example: 11 bytes go out as 5 and then 6.
            if (m_settings.splitAnswers && bytes.size() > 1)
            {
                const std::size_t half = bytes.size() / 2;
                sent = _SendAll(client_i, std::vector<uint8_t>(bytes.begin(), bytes.begin() + half)) && _Pause(5) &&
                       _SendAll(client_i, std::vector<uint8_t>(bytes.begin() + half, bytes.end()));
            }
            else
            {
                sent = _SendAll(client_i, bytes);
            }
            if (!sent)
            {
                return true;
            }
            // closeAfter 0 never closes. Only answers actually sent are counted, so suppressed and
            // missing answers do not count.
            if (m_settings.closeAfter != 0 && ++answers >= m_settings.closeAfter)
            {
                _Log("gateway closes the connection after " + std::to_string(answers) + " answers");
                return true;
            }
        }
    }
    return false;
}

// The socket is non-blocking, so EAGAIN means the send buffer is full: wait until writable and try
// again. EINTR is retried at once; other errors are logged and return false.
bool KMRSimGatewayServer::_SendAll(int client_i, const std::vector<uint8_t>& bytes_i)
{
    std::size_t done = 0;
    while (done < bytes_i.size())
    {
        const ssize_t sent = ::send(client_i, bytes_i.data() + done, bytes_i.size() - done, MSG_NOSIGNAL);
        if (sent >= 0)
        {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            _Log(std::string("gateway send: ") + std::strerror(errno));
            return false;
        }
        if (!_Wait(client_i, POLLOUT))
        {
            return false;
        }
    }
    return true;
}
