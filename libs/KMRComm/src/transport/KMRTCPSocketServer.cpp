// KMRTCPSocketServer: listen, accept one client, receive, listen again; poll keeps it stoppable.
#include <KMRComm/KMRTCPSocketServer.h>

#include <KMRComm/KMRCommException.h>

#include <KMRPlatform/KMRPlatform.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

// m_usPort is the requested port. m_usBoundPort becomes the actual port after Listen; for example,
// 0 becomes the kernel's choice.
KMRTCPSocketServer::KMRTCPSocketServer(uint16_t usPort_i)
    : KMRThread("TCPSocketServer"), m_StopEvent(false), m_usPort(usPort_i), m_usBoundPort(usPort_i)
{
    m_Logger.SetLogger("org.kelmar.controller.tcpsocketserver");
}

KMRTCPSocketServer::~KMRTCPSocketServer()
{
    // Stop joins the thread, so Run no longer touches members while they are destroyed.
    Stop();
}

void KMRTCPSocketServer::Stop()
{
    // The stop event wakes whichever poll the thread is waiting in.
    m_StopEvent.Set();
    if (GetHandle() >= 0)
        Wait();
}

void KMRTCPSocketServer::Listen()
{
    // Does nothing while already listening; during a connection the listener is closed, so the
    // next round binds again.
    if (m_ListenSocket.IsValid())
        return;
    KMRTCPSocket socket(KMRTCPSocket::CreateSocket());
    const int on = 1;
    // SO_REUSEADDR lets the port be bound again while earlier connections on it are still winding
    // down.
    socket.SetSockOpt(SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socket.Bind(KMRSocket::KMRInternetAddress(m_usBoundPort.load()));
    socket.Listen(0);
    // Accepting follows a poll: a client that went away meanwhile must not block it.
    socket.EventSelect(-1, 1);
    KMRSocket::KMRInternetAddress bound;
    socket.GetSocketAddress(bound);
    // A requested port of 0 is replaced by the port the kernel assigned, and later Listen calls
    // reuse that number.
    m_usBoundPort = bound.GetPort();
    m_ListenSocket.Attach(socket.Detach());
}

uint16_t KMRTCPSocketServer::GetListeningPort() const
{
    return m_usBoundPort.load();
}

void KMRTCPSocketServer::SetPort(uint16_t usPort_i)
{
    // The current connection is closed. The new port is used the next time Listen creates a
    // listening socket.
    Close();
    m_usPort = usPort_i;
    m_usBoundPort = usPort_i;
}

void KMRTCPSocketServer::Send(const KMRString& bytes_i)
{
    // m_SendLock keeps a send from overlapping a close or the attach of a new connection.
    KMRCriticalSection::Owner guard(m_SendLock);
    m_Connection.Send(bytes_i);
}

void KMRTCPSocketServer::_CloseConnection(bool bAbortive_i)
{
    {
        KMRCriticalSection::Owner guard(m_SendLock);
        try
        {
            if (bAbortive_i)
                m_Connection.AbortiveClose();
            else
                m_Connection.Close();
        }
        catch (const KMRException&)
        {
        }
    }
    // The wake event makes the serving poll return, so it sees that the descriptor changed and
    // ends the connection.
    m_WakeEvent.Set();
}

void KMRTCPSocketServer::Close()
{
    _CloseConnection(false);
}

void KMRTCPSocketServer::AbortiveClose()
{
    _CloseConnection(true);
}

// Returns false on stop and true with m_Connection attached. Poll failures simply poll again.
bool KMRTCPSocketServer::_Accept()
{
    for (;;)
    {
        pollfd items[2] = {{m_StopEvent.GetEvent(), POLLIN, 0}, {m_ListenSocket.GetSocket(), POLLIN, 0}};
        if (kmr::platform::PollFor(items, 2, kmr::platform::WAIT_INFINITE) < 0)
            continue;
        if ((items[0].revents & POLLIN) != 0)
            return false;
        int socket = -1;
        try
        {
            socket = m_ListenSocket.Accept();
        }
        catch (const KMRCommException& e)
        {
            // A client that went away between the wait and the accept.
            if (e.GetErrorCode() == 10035 || e.GetErrorCode() == 10053)
                continue;
            throw;
        }
        // While a client is connected the port does not listen: other clients are refused.
        m_ListenSocket.Close();
        // The accepted socket inherits nothing from the listener here; receiving is
        // preceded by a poll, so it stays blocking.
        {
            KMRCriticalSection::Owner guard(m_SendLock);
            m_Connection.Attach(socket);
        }
        // Clears a wake left over from a Close made while no client was connected, so it cannot
        // end the new connection at once.
        m_WakeEvent.Reset();
        return true;
    }
}

// Serves one client until stop, an owner close, an orderly close by the client, or a socket error.
// The descriptor number is remembered so that an owner close can be detected by comparing it.
void KMRTCPSocketServer::_ServeConnection()
{
    KMRSocket::KMRInternetAddress peer;
    int socket = -1;
    {
        KMRCriticalSection::Owner guard(m_SendLock);
        socket = m_Connection.GetSocket();
        try
        {
            m_Connection.GetPeerAddress(peer);
        }
        catch (const KMRCommException&)
        {
        }
    }
    OnConnectionAccept(m_Connection);
    char text[160];
    // The address is printed as the raw network-order value in hexadecimal; the port is in host
    // order.
    std::snprintf(text, sizeof(text), "KMRTCPSocketServer connection has been established with: %x:%d",
                  peer.sin_addr.s_addr, peer.GetPort());
    m_Logger.Info(text);
    _Report(EState::Connected);
    try
    {
        for (;;)
        {
            pollfd items[3] = {
                {m_StopEvent.GetEvent(), POLLIN, 0}, {m_WakeEvent.GetEvent(), POLLIN, 0}, {socket, POLLIN, 0}};
            if (kmr::platform::PollFor(items, 3, kmr::platform::WAIT_INFINITE) < 0)
                continue;
            if ((items[0].revents & POLLIN) != 0)
                break;
            KMRString block;
            int received = 0;
            {
                KMRCriticalSection::Owner guard(m_SendLock);
                // The owner closed the connection (Close, AbortiveClose, SetPort).
                if (m_Connection.GetSocket() != socket)
                    break;
                // Checked after the descriptor comparison, so a wake without data just polls
                // again.
                if ((items[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                received = m_Connection.Receive(block);
            }
            // 0 bytes means the client closed its side in order.
            if (received == 0)
            {
                m_Logger.Info("KMRTCPSocketServer connection has been gracefully closed");
                break;
            }
            OnReceive(block);
        }
    }
    catch (const KMRCommException& e)
    {
        char error[96];
        std::snprintf(error, sizeof(error), "KMRCommException in KMRTCPSocketServer. Error:%d",
                      static_cast<int>(e.GetErrorCode()));
        m_Logger.Error(error);
        // On an error the connection is reset only if it is still the one being served. The close
        // after this block then finds it empty and does nothing.
        OnCloseConnection();
        KMRCriticalSection::Owner guard(m_SendLock);
        if (m_Connection.GetSocket() == socket)
        {
            try
            {
                m_Connection.AbortiveClose();
            }
            catch (const KMRException&)
            {
            }
        }
    }
    KMRCriticalSection::Owner guard(m_SendLock);
    if (m_Connection.GetSocket() == socket)
    {
        try
        {
            m_Connection.Close();
        }
        catch (const KMRException&)
        {
        }
    }
}

// Each round listens, waits for one client, serves it and reports the close, until stop is
// signalled or listening fails.
int32_t KMRTCPSocketServer::Run()
{
    OnServerStart();
    while (!m_StopEvent.Wait(0))
    {
        try
        {
            Listen();
        }
        catch (const KMRCommException& e)
        {
            // The port was taken while a client was served: nothing more can be served.
            char text[KMRException::MAX_DETAILS + 64];
            std::snprintf(text, sizeof(text), "KMRTCPSocketServer cannot listen any more: %s", e.GetDetails());
            m_Logger.Error(text);
            break;
        }
        m_Logger.Info("Listen for incomming connection in KMRTCPSocketServer");
        _Report(EState::Listening);
        if (!_Accept())
            break;
        _ServeConnection();
        _Report(EState::ConnectionClosed);
    }
    try
    {
        // After a stop during _Accept the listener is still open, so it is closed here.
        m_ListenSocket.Close();
    }
    catch (const KMRException&)
    {
    }
    return 1;
}
