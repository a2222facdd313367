// KMRProfibusViaTCPTransmission: the connection to the gateway, sending, and the receive thread.
#include "KMRProfibusViaTCPTransmission.h"

#include "IKMRLinkObserver.h"

#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KMRAbstractTelegram.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr char LOGGER_NAME[] = "org.kelmar.applications.firmwareupdate";
} // namespace

// Only stores the target: no socket exists and no thread runs until EstablishConnection.
KMRProfibusViaTCPTransmission::KMRProfibusViaTCPTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                                                             const std::string& address_i, uint16_t port_i)
    : KMRTransmission(receiver_i, factory_i), KMRThread("Profibus interface Thread"), m_strAddress(address_i),
      m_usPort(port_i)
{
    m_AppLogger.SetLogger(LOGGER_NAME);
}

KMRProfibusViaTCPTransmission::~KMRProfibusViaTCPTransmission()
{
    // Stops and joins the receive thread before the members it reads are destroyed.
    CloseConnection();
}

void KMRProfibusViaTCPTransmission::Release()
{
    delete this;
}

bool KMRProfibusViaTCPTransmission::EstablishConnection()
{
    try
    {
        // Any previous connection is closed and its receive thread joined first, so at most one
        // receive thread runs.
        CloseConnection();
        in_addr address{};
        // inet_pton accepts only a dotted IPv4 address here, never a host name: "localhost" fails
        // and returns false.
        if (::inet_pton(AF_INET, m_strAddress.c_str(), &address) != 1)
        {
            m_AppLogger.Info(("gateway address is not an IPv4 address: " + m_strAddress).c_str());
            return false;
        }
        // SOCK_CLOEXEC keeps the descriptor out of any process started with exec.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(m_usPort);
        peer.sin_addr = address;
        // A blocking connect: this call waits as long as the system's own connect time-out.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
        {
            m_AppLogger.Info(("cannot connect to the gateway " + m_strAddress + ":" + std::to_string(m_usPort) + ": " +
                              std::strerror(errno))
                                 .c_str());
            ::close(fd);
            return false;
        }
        // Telegrams are small and answered one by one: no waiting for more bytes.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        {
            // The descriptor is published under the same mutex that Run and Send use to read it,
            // and before the thread starts.
            std::lock_guard<std::mutex> lock(m_mtxSocket);
            m_iSocket = fd;
        }
        // Bytes left from an earlier connection must not be joined to the new one's telegrams. The
        // flags are set before Start so that Run does not leave its loop at once.
        m_Pending.clear();
        m_bStop = false;
        m_bConnected = true;
        Start();
        m_bThreadStarted = true;
        return true;
    }
    catch (...)
    {
        m_AppLogger.Info("exception while establish connection");
        _CloseSocket();
        return false;
    }
}

void KMRProfibusViaTCPTransmission::_CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_mtxSocket);
    if (m_iSocket >= 0)
    {
        ::close(m_iSocket);
        m_iSocket = -1;
    }
    m_bConnected = false;
}

bool KMRProfibusViaTCPTransmission::CloseConnection()
{
    try
    {
        // The order matters. Stop is set, shutdown wakes the blocked recv, the thread is joined,
        // and only then is the descriptor closed, so Run never receives on a closed or reused
        // descriptor.
        m_bStop = true;
        {
            // Wakes the blocked receive; the descriptor stays valid until the thread is gone.
            std::lock_guard<std::mutex> lock(m_mtxSocket);
            if (m_iSocket >= 0)
                ::shutdown(m_iSocket, SHUT_RDWR);
        }
        if (m_bThreadStarted)
        {
            KMRThread::Wait();
            KMRThread::Terminate(0); // joined already: back to the not-started state
            m_bThreadStarted = false;
        }
        _CloseSocket();
    }
    catch (...)
    {
        m_AppLogger.Info("exception while closeConnection");
    }
    return true;
}

void KMRProfibusViaTCPTransmission::_ReportLinkClosed()
{
    // A receiver that does not implement IKMRLinkObserver is simply not told about a lost link.
    if (auto* observer = dynamic_cast<IKMRLinkObserver*>(m_pReceiver))
        observer->OnLinkClosed();
}

bool KMRProfibusViaTCPTransmission::_EnsureConnected()
{
    {
        std::lock_guard<std::mutex> lock(m_mtxSocket);
        if (m_iSocket >= 0 && m_bConnected)
            return true;
    }
    // The gateway closed the connection (or never took it): connect again, but never
    // without end against a gateway that keeps closing before it answers.
    const int attempt = m_iReconnectsInARow.fetch_add(1) + 1;
    if (attempt > MAX_RECONNECTS)
    {
        m_AppLogger.Info(("no connection to the gateway " + m_strAddress + ":" + std::to_string(m_usPort) + " after " +
                          std::to_string(MAX_RECONNECTS) + " attempts without an answer")
                             .c_str());
        return false;
    }
    m_AppLogger.Info(("the connection to the gateway is gone: connecting again (" + std::to_string(attempt) + " of " +
                      std::to_string(MAX_RECONNECTS) + ")")
                         .c_str());
    // Reconnects on the sending thread; EstablishConnection first joins the old receive thread,
    // then starts a new one.
    if (!EstablishConnection())
        return false;
    m_ullReconnects.fetch_add(1);
    return true;
}

void KMRProfibusViaTCPTransmission::Send(KMRAbstractTelegram* telegram_i)
{
    try
    {
        if (telegram_i == nullptr)
            return;
        if (!_EnsureConnected())
        {
            m_ullFailedSends.fetch_add(1);
            m_AppLogger.Info("send to the gateway failed: not connected");
            _ReportLinkClosed();
            return;
        }
        // The lock is held for the whole write, so CloseConnection's shutdown and _CloseSocket
        // wait until the telegram is written. The link is checked again under the lock, since it
        // may have dropped after _EnsureConnected.
        std::lock_guard<std::mutex> lock(m_mtxSocket);
        if (m_iSocket < 0 || !m_bConnected)
        {
            m_ullFailedSends.fetch_add(1);
            m_AppLogger.Info("send to the gateway failed: not connected");
            _ReportLinkClosed();
            return;
        }
        LogTX(telegram_i);
        const unsigned char* bytes = telegram_i->GetTelegramStream();
        const std::size_t size = telegram_i->GetSize();
        std::size_t done = 0;
        while (done < size)
        {
            // A peer that closed must not raise SIGPIPE: the failure is reported instead.
            const ssize_t sent = ::send(m_iSocket, bytes + done, size - done, MSG_NOSIGNAL);
            // A send interrupted by a signal before writing anything is simply retried.
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
            {
                m_ullFailedSends.fetch_add(1);
                m_AppLogger.Info((std::string("send to the gateway failed: ") + std::strerror(errno)).c_str());
                // Only EPIPE and ECONNRESET mark the link down, which makes the next Send
                // reconnect. Other errors leave the state as it is.
                if (errno == EPIPE || errno == ECONNRESET)
                    m_bConnected = false;
                _ReportLinkClosed();
                return;
            }
            // send may write fewer bytes than asked: the loop continues from where the last call
            // ended.
            done += static_cast<std::size_t>(sent);
        }
    }
    catch (...)
    {
        m_AppLogger.Info("exception while send");
    }
}

int32_t KMRProfibusViaTCPTransmission::Run()
{
    uint8_t buffer[RECEIVE_SIZE];
    while (!m_bStop)
    {
        // The descriptor is copied under the lock, but recv runs without it, so a blocked receive
        // never holds up Send.
        int fd = -1;
        {
            std::lock_guard<std::mutex> lock(m_mtxSocket);
            fd = m_iSocket;
        }
        if (fd < 0 || !m_bConnected)
            break;
        const ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
        {
            // 0: the gateway closed the connection; nothing more will come on it.
            if (!m_bStop)
                m_AppLogger.Info(
                    received == 0 ? "the gateway closed the connection"
                                  : (std::string("receive from the gateway failed: ") + std::strerror(errno)).c_str());
            m_bConnected = false;
            // A deliberate close (m_bStop set) is not reported as a lost link.
            if (!m_bStop)
                _ReportLinkClosed();
            break;
        }
        try
        {
            LogRX(buffer, static_cast<int>(received));
            // m_Pending is used only by this thread while it runs; EstablishConnection clears it
            // before Start.
            m_Pending.insert(m_Pending.end(), buffer, buffer + received);
            _Deliver();
        }
        catch (...)
        {
            // One bad telegram must not end the reception.
        }
    }
    return 0;
}

void KMRProfibusViaTCPTransmission::_Deliver()
{
    // Example: 30 bytes buffered, of which the first 12 form a complete telegram. That telegram is
    // delivered and start becomes 12. The remaining 18 are incomplete, so the loop stops, 12 bytes
    // are erased and 18 stay for the next receive.
    KMRAbstractTelegram* splitter = GetSplitTelegram();
    std::size_t start = 0;
    while (start < m_Pending.size() && !m_bStop)
    {
        unsigned int consumed = 0;
        const ETelegramState state =
            splitter != nullptr ? splitter->SplitTelegram(m_Pending.data() + start,
                                                          static_cast<unsigned int>(m_Pending.size() - start), consumed)
                                : ETelegramComplete;
        // Without a splitter, everything buffered is taken as one complete telegram.
        if (splitter == nullptr)
            consumed = static_cast<unsigned int>(m_Pending.size() - start);
        if (state == ETelegramIncomplete)
            break;
        // A state that is neither complete nor incomplete: the bytes the splitter consumed are
        // counted as skipped and passed over.
        if (state != ETelegramComplete)
        {
            m_ullSkipped.fetch_add(consumed);
            start += consumed;
            continue;
        }
        KMRAbstractTelegram* telegram = nullptr;
        try
        {
            if (GetFactory() != nullptr)
                telegram = GetFactory()->CreateTelegram(m_Pending.data() + start, consumed);
        }
        catch (...)
        {
            telegram = nullptr;
        }
        start += consumed;
        // A telegram the factory cannot build, or throws on, costs only its own bytes; the bytes
        // after it are still split.
        if (telegram == nullptr)
        {
            m_ullSkipped.fetch_add(consumed);
            continue;
        }
        // An answer shows the gateway is working, so the count of reconnects without an answer
        // starts again.
        m_iReconnectsInARow = 0;
        if (m_pReceiver != nullptr)
            m_pReceiver->OnReceive(telegram);
        // The telegram is released right after OnReceive returns, so the receiver must not keep
        // it.
        telegram->Release();
    }
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(start));
    // Checked after complete telegrams have been removed, so only unfinished or unsplittable bytes
    // can exceed MAX_PENDING.
    if (m_Pending.size() > MAX_PENDING)
    {
        // An unfinished telegram never grows this large: what is held is not an answer.
        m_ullSkipped.fetch_add(m_Pending.size());
        m_AppLogger.Info("gateway sent more bytes than a telegram holds; dropped");
        m_Pending.clear();
    }
}
