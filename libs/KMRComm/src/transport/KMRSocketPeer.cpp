// KMRSocketPeer: the receiving thread as one poll over its control events and the socket.
#include <KMRComm/KMRSocketPeer.h>

#include <KMRComm/KMRCommException.h>

#include <KMRBase/KMRWin32Exception.h>
#include <KMRLogging/KMRLogger.h>

#include <KMRPlatform/KMRPlatform.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

using KMRInternetAddress = KMRSocket::KMRInternetAddress;

namespace
{
// Sets a boolean SOL_SOCKET option to 1 through SetSockOpt, which throws on failure.
void EnableOption(KMRSocket& socket_i, int option_i)
{
    const int on = 1;
    socket_i.SetSockOpt(SOL_SOCKET, option_i, &on, sizeof(on));
}
} // namespace

// Address 0 is INADDR_ANY, and port 0 lets the kernel pick a port when the listening socket is
// bound.
KMRSocketPeer::KMRSocketPeer() : KMRSocketPeer(0u, 0) {}

// The listening address is kept both as an address object and as separate numbers. The datagram
// buffer starts at MAX_DATAGRAM bytes, which is also the largest datagram that can be received
// until SetMaxDatagram changes it.
KMRSocketPeer::KMRSocketPeer(uint32_t ulAddress_i, uint16_t usPort_i)
    : KMRThread("SocketPeer"), m_ListenAddress(ulAddress_i, usPort_i), m_ulListenAddress(ulAddress_i),
      m_usListenPort(usPort_i), m_ulDestAddress(0), m_usDestPort(0), m_ulSendAddress(0), m_usSendPort(0),
      m_DatagramBuffer(MAX_DATAGRAM)
{
    m_PeerLogger.SetLogger("org.kelmar.comm.SOCKETPEER");
}

KMRSocketPeer::KMRSocketPeer(const char* szAddress_i, uint16_t usPort_i)
    : KMRSocketPeer(KMRInternetAddress::ConvertIPAddress(szAddress_i), usPort_i)
{
}

KMRSocketPeer::KMRSocketPeer(const KMRInternetAddress& address_i)
    : KMRSocketPeer(address_i.GetIPAddr(), address_i.GetPort())
{
}

KMRSocketPeer::~KMRSocketPeer() = default;

int KMRSocketPeer::CreateUDPSocket()
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Failure is reported as a KMRWin32Exception whose code is errno, not as a socket exception.
    if (socket < 0)
        throw KMRWin32Exception("KMRSocket::CreateUDPSocket()", static_cast<uint32_t>(errno));
    return socket;
}

void KMRSocketPeer::SetMaxDatagram(size_t size_i)
{
    // The size is kept within 1..MAX_UDP_PAYLOAD, so 0 becomes 1. A longer datagram than the
    // buffer fails in ReceiveFrom with EMSGSIZE and is logged.
    m_DatagramBuffer.resize(std::clamp<size_t>(size_i, 1, MAX_UDP_PAYLOAD));
}

int KMRSocketPeer::CreateListeningUDPSocket(const KMRInternetAddress& address_i)
{
    // No address reuse: on this platform it would let a second program bind the same
    // port and take over part of the first one's datagrams.
    KMRSocket socket(CreateUDPSocket());
    // SO_BROADCAST allows replies sent through this socket to go to broadcast addresses.
    EnableOption(socket, SO_BROADCAST);
    socket.Bind(address_i);
    // If Bind throws, the temporary KMRSocket closes the descriptor; it is handed over only after
    // a successful bind.
    return socket.Detach();
}

// The arguments are ignored: this overload binds m_ListenAddress and does not set the broadcast
// option.
int KMRSocketPeer::CreateListeningUDPSocket(uint32_t, uint16_t)
{
    KMRSocket socket(CreateUDPSocket());
    socket.Bind(m_ListenAddress);
    return socket.Detach();
}

int KMRSocketPeer::CreateSendingUDPSocket(uint32_t ulAddress_i, uint16_t usPort_i)
{
    // No address reuse, as for the listening socket: a local port in use is refused.
    KMRSocket socket(CreateUDPSocket());
    // The bind fixes the source address and port of outgoing datagrams; port 0 lets the kernel
    // choose one.
    socket.Bind(KMRInternetAddress(ulAddress_i, usPort_i));
    return socket.Detach();
}

void KMRSocketPeer::StartAcceptingConnections(const KMRInternetAddress& address_i)
{
    m_ListenAddress = address_i;
    StartAcceptingConnections();
}

void KMRSocketPeer::StartAcceptingConnections(uint32_t ulAddress_i, uint16_t usPort_i)
{
    // Both stored forms of the listening address are updated so they stay in agreement.
    m_ulListenAddress = ulAddress_i;
    m_usListenPort = usPort_i;
    m_ListenAddress = KMRInternetAddress(ulAddress_i, usPort_i);
    StartAcceptingConnections();
}

// Does nothing while a listening socket exists. Otherwise the new socket is made non-blocking,
// because a nonzero mask is passed to EventSelect, and attached under the exclusive lock.
// m_AcceptEvent then wakes Run's outer wait, and m_StopAcceptEvent is cleared so _ReceiveOnce does
// not return at once.
void KMRSocketPeer::StartAcceptingConnections()
{
    {
        std::unique_lock<std::shared_mutex> guard(m_SocketLock);
        if (m_ListenSocket.IsValid())
            return;
    }
    OnStartAcceptingConnections();
    // OnStartAcceptingConnections has already run when a failed bind throws here, and the peer is
    // left not accepting.
    KMRSocket socket(CreateListeningUDPSocket(m_ListenAddress));
    socket.EventSelect(m_ReadEvent.GetEvent(), 1);
    {
        std::unique_lock<std::shared_mutex> guard(m_SocketLock);
        m_ListenSocket.Attach(socket.Detach());
    }
    m_AcceptEvent.Set();
    m_StopAcceptEvent.Reset();
}

void KMRSocketPeer::StopAcceptingConnections()
{
    std::unique_lock<std::shared_mutex> guard(m_SocketLock);
    if (!m_ListenSocket.IsValid())
        return;
    // These two events send the receive loop back to its outer wait. Closing under the exclusive
    // lock means ReceiveDatagram, which reads under the shared lock, never uses a descriptor while
    // it is closed.
    m_AcceptEvent.Reset();
    m_StopAcceptEvent.Set();
    try
    {
        m_ListenSocket.Close();
    }
    catch (const KMRException&)
    {
        // The descriptor is gone either way.
    }
    OnStopAcceptingConnections();
}

// Only the first call creates the send socket. Later calls return before storing any of their
// addresses.
void KMRSocketPeer::StartSending(uint32_t ulLocalAddress_i, uint16_t usLocalPort_i, uint32_t ulDestAddress_i,
                                 uint16_t usDestPort_i)
{
    {
        std::unique_lock<std::shared_mutex> guard(m_SocketLock);
        if (m_SendSocket.IsValid())
            return;
    }
    OnStartSending();
    m_ulSendAddress = ulLocalAddress_i;
    m_usSendPort = usLocalPort_i;
    m_ulDestAddress = ulDestAddress_i;
    m_usDestPort = usDestPort_i;
    const int socket = CreateSendingUDPSocket(ulLocalAddress_i, usLocalPort_i);
    std::unique_lock<std::shared_mutex> guard(m_SocketLock);
    m_SendSocket.Attach(socket);
}

void KMRSocketPeer::StartSending(uint32_t ulDestAddress_i, uint16_t usDestPort_i)
{
    // Only the stored destination changes; no socket is created or touched.
    m_ulDestAddress = ulDestAddress_i;
    m_usDestPort = usDestPort_i;
}

void KMRSocketPeer::StopSending()
{
    std::unique_lock<std::shared_mutex> guard(m_SocketLock);
    if (!m_SendSocket.IsValid())
        return;
    try
    {
        m_SendSocket.Close();
    }
    catch (const KMRException&)
    {
    }
    OnStopSending();
}

// The send socket is preferred. Without one, datagrams leave from the listening socket and its
// port. With neither, the call throws.
int KMRSocketPeer::SendTo(const KMRInternetAddress& address_i, const void* pData_i, size_t iSize_i)
{
    std::shared_lock<std::shared_mutex> guard(m_SocketLock);
    if (m_SendSocket.IsValid())
        return m_SendSocket.SendTo(address_i, pData_i, iSize_i);
    if (m_ListenSocket.IsValid())
        return m_ListenSocket.SendTo(address_i, pData_i, iSize_i);
    KMR_THROW(KMR_EXC_OPERATING_SYSTEM, "KMRSocketPeer::SendTo", "No socket initialized");
}

void KMRSocketPeer::SignalReadEvent()
{
    m_ReadEvent.Set();
}

void KMRSocketPeer::InitiateShutdown()
{
    // Stopping accepting wakes the receive loop through m_StopAcceptEvent; the shutdown event then
    // ends Run's outer loop.
    StopAcceptingConnections();
    m_ShutdownEvent.Set();
    OnShutdownInitiated();
}

void KMRSocketPeer::WaitForShutdownToComplete()
{
    InitiateShutdown();
    // The thread is only waited for if it was started, which GetHandle shows with a value of 0 or
    // more.
    if (GetHandle() >= 0)
        Wait();
}

KMRInternetAddress KMRSocketPeer::GetListeningAddress() const
{
    KMRInternetAddress address;
    std::shared_lock<std::shared_mutex> guard(m_SocketLock);
    if (m_ListenSocket.IsValid())
        m_ListenSocket.GetSocketAddress(address);
    return address;
}

KMRInternetAddress KMRSocketPeer::GetSenderAddress() const
{
    std::lock_guard<std::mutex> guard(m_SenderLock);
    return m_SenderAddress;
}

KMRInternetAddress KMRSocketPeer::TakeSenderAddress()
{
    std::lock_guard<std::mutex> guard(m_SenderLock);
    // The address is returned and then cleared, so a second call with no datagram in between
    // returns an all-zero address.
    KMRInternetAddress sender = m_SenderAddress;
    m_SenderAddress.Clear();
    return sender;
}

int KMRSocketPeer::GetListeningSocket() const
{
    std::shared_lock<std::shared_mutex> guard(m_SocketLock);
    // The descriptor may be closed by the time the caller uses it; ReceiveDatagram checks it again
    // under the lock.
    return m_ListenSocket.GetSocket();
}

// Returns false only when the listening socket was closed or replaced after the poll, which sends
// the caller back to the outer wait. A receive error is logged and returns true so receiving goes
// on. OnReceiveData runs after the lock is released, so it may call SendTo or
// StopAcceptingConnections.
bool KMRSocketPeer::ReceiveDatagram(int socket_i)
{
    unsigned char* buffer = m_DatagramBuffer.data();
    int length = 0;
    try
    {
        std::shared_lock<std::shared_mutex> guard(m_SocketLock);
        // Accepting may have stopped (and the descriptor gone) since the wait.
        if (m_ListenSocket.GetSocket() != socket_i || m_ListenSocket.GetSocket() < 0)
            return false;
        KMRInternetAddress sender;
        length = m_ListenSocket.ReceiveFrom(buffer, m_DatagramBuffer.size(), sender);
        m_DatagramSender = sender;
        std::lock_guard<std::mutex> senderGuard(m_SenderLock);
        // This copy is kept under m_SenderLock for GetSenderAddress and TakeSenderAddress.
        m_SenderAddress = sender;
    }
    catch (const KMRCommException& e)
    {
        char text[KMRException::MAX_DETAILS + 64];
        // snprintf cuts the message to the buffer, which holds the longest details plus the
        // prefix.
        std::snprintf(text, sizeof(text), "KMRCommException occurred in KMRSocketPeer. Details: %s", e.GetDetails());
        m_PeerLogger.Error(text);
        return true;
    }
    m_PeerLogger.Debug("KMRSocketPeer::Run() BEFORE OnReceiveData");
    OnReceiveData(buffer, length);
    m_PeerLogger.Debug("KMRSocketPeer::Run() AFTER OnReceiveData");
    return true;
}

void KMRSocketPeer::LogReceiveFailure(const KMRException* pException_i)
{
    if (pException_i == nullptr)
    {
        m_PeerLogger.Error("Unknown exception occurred in thread KMRSocketPeer.");
        return;
    }
    char text[KMRException::MAX_DETAILS + 512];
    std::snprintf(text, sizeof(text), "Exception occurred in thread KMRSocketPeer. File: %s, Line: %d, Reason: %s",
                  pException_i->GetSourceFile() != nullptr ? pException_i->GetSourceFile() : "",
                  pException_i->GetLineNumber(), pException_i->GetDetails());
    m_PeerLogger.Error(text);
}

// Returns false, ending the inner loop, on a poll failure, shutdown or stop of accepting. The
// socket slot is polled only when a listening socket exists; after StopAcceptingConnections has
// closed it, three entries are polled.
bool KMRSocketPeer::_ReceiveOnce()
{
    const int socket = GetListeningSocket();
    pollfd items[4] = {{m_ShutdownEvent.GetEvent(), POLLIN, 0},
                       {m_StopAcceptEvent.GetEvent(), POLLIN, 0},
                       {m_ReadEvent.GetEvent(), POLLIN, 0},
                       {socket, POLLIN, 0}};
    const int ready = kmr::platform::PollFor(items, socket >= 0 ? 4 : 3, KMREvent::INFINITE_WAIT);
    m_PeerLogger.Debug("AFTER WaitForMultipleObjects in KMRSocketPeer (2)");
    if (ready < 0)
    {
        OnError((std::string("KMRSocketPeer::Run() - WaitForMultipleObjects: ") + std::strerror(errno)).c_str());
        return false;
    }
    if ((items[0].revents & POLLIN) != 0 || (items[1].revents & POLLIN) != 0)
        return false;
    // The read event is reset once it has woken the poll; left set, it would make every later poll
    // return at once.
    if ((items[2].revents & POLLIN) != 0)
        m_ReadEvent.Reset();
    // Data on the socket, or SignalReadEvent: a signal without data only wakes the loop.
    if (socket < 0 || (items[3].revents & (POLLIN | POLLERR)) == 0)
        return true;
    return ReceiveDatagram(socket);
}

// Uses two loops. The outer one waits for shutdown or accepting, and the inner one calls
// _ReceiveOnce until it returns false. m_AcceptEvent stays set while accepting, so after a logged
// exception receiving resumes at once. Forced unwinds are rethrown so thread cancellation can
// finish, while any other escaping exception is swallowed and OnShutdownComplete still runs.
int32_t KMRSocketPeer::Run()
{
    KMRLogger& logger = m_PeerLogger;
    try
    {
        for (;;)
        {
            // Checked before the wait so that shutdown wins even when the accept event is also
            // set.
            if (m_ShutdownEvent.Wait(0))
                break;
            const int woken = KMREvent::WaitForAny({&m_ShutdownEvent, &m_AcceptEvent}, KMREvent::INFINITE_WAIT);
            logger.Debug("AFTER WaitForMultipleObjects in KMRSocketPeer (1)");
            // Index 0 is the shutdown event, the first in the list.
            if (woken == 0)
                break;
            try
            {
                while (_ReceiveOnce())
                {
                }
            }
            catch (abi::__forced_unwind&)
            {
                throw;
            }
            catch (const KMRException& e)
            {
                LogReceiveFailure(&e);
                m_ReadEvent.Reset();
            }
            catch (...)
            {
                LogReceiveFailure(nullptr);
                m_ReadEvent.Reset();
            }
        }
    }
    catch (abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
    OnShutdownComplete();
    return 0;
}
