// KMRSocket on BSD sockets; KMRInternetAddress over sockaddr_in.
#include <KMRComm/KMRSocket.h>

#include "KMRSocketError.h"

#include <KMRBase/KMRException.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using KMRInternetAddress = KMRSocket::KMRInternetAddress;

// Leaves every byte of the sockaddr_in at zero, so family, port and address are all zero until
// another constructor or Clear's caller sets them.
KMRInternetAddress::KMRInternetAddress()
{
    Clear();
}

// The port-only form uses INADDR_ANY as the address, so a bind with it accepts traffic on every
// local interface.
KMRInternetAddress::KMRInternetAddress(uint16_t usPort_i) : KMRInternetAddress(INADDR_ANY, usPort_i) {}

// Both arguments are taken in host byte order and stored in network order. For example, port 8080
// (0x1F90) is stored as the bytes 0x1F, 0x90 on any machine, and GetPort turns it back into 8080.
KMRInternetAddress::KMRInternetAddress(uint32_t ulAddress_i, uint16_t usPort_i)
{
    Clear();
    sin_family = AF_INET;
    sin_port = htons(usPort_i);
    sin_addr.s_addr = htonl(ulAddress_i);
}

// The text is converted first, so a null or malformed string throws before any field is set.
KMRInternetAddress::KMRInternetAddress(const char* szAddress_i, uint16_t usPort_i)
    : KMRInternetAddress(ConvertIPAddress(szAddress_i), usPort_i)
{
}

// Only the sockaddr_in base is zeroed, including the sin_zero padding that bind and sendto are
// given along with the address.
void KMRInternetAddress::Clear()
{
    std::memset(static_cast<sockaddr_in*>(this), 0, sizeof(sockaddr_in));
}

uint16_t KMRInternetAddress::GetPort() const
{
    return ntohs(sin_port);
}

uint32_t KMRInternetAddress::GetIPAddr() const
{
    return ntohl(sin_addr.s_addr);
}

uint32_t KMRInternetAddress::ConvertIPAddress(const char* szAddress_i)
{
    in_addr address{};
    // Strict dotted decimal; the broadcast address is the old conversion's failure mark.
    if (szAddress_i == nullptr || ::inet_pton(AF_INET, szAddress_i, &address) != 1 || address.s_addr == INADDR_NONE)
        KMR_THROW(KMR_EXC_ARGUMENT, "KMRSocket::KMRInternetAddress::GetIPAddress() - inet_addr",
                  "Cannot convert IP Address");
    return ntohl(address.s_addr);
}

// Resolves the machine's own host name through getaddrinfo, limited to IPv4, and uses only the
// first entry in the resolver's order.
void KMRInternetAddress::ObtainHostIPAddress(uint32_t& ulAddress_o)
{
    char host[256] = {};
    if (::gethostname(host, sizeof(host)) != 0)
        KMR_SOCKET_THROW("KMRSocket::KMRInternetAddress::ObtainHostIPAddress",
                         "gethostname(localhost, sizeof(localhost))", errno);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    // A failed lookup, an empty list and an entry too short for a sockaddr_in all end in the same
    // socket exception. A list that was returned is freed before throwing.
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr ||
        found->ai_addrlen < sizeof(sockaddr_in))
    {
        if (found != nullptr)
            ::freeaddrinfo(found);
        KMR_COMM_THROW(KMR_COMM_EXC_SOCKET, "KMRSocket::KMRInternetAddress::ObtainHostIPAddress",
                       "Unable to determine host information.");
    }
    // The address is copied out before the list is freed, because ai_addr points into that list.
    ulAddress_o = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
}

// The lookup runs before the buffer is checked, so a failed lookup throws even when the buffer is
// null or its size is zero. In those two cases nothing is written.
void KMRInternetAddress::ObtainHostIPAddress(char* szBuffer_o, size_t size_i)
{
    uint32_t address = 0;
    ObtainHostIPAddress(address);
    if (szBuffer_o == nullptr || size_i == 0)
        return;
    // in_addr holds network order, so the host-order result is converted back before formatting.
    in_addr network{htonl(address)};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &network, text, sizeof(text));
    std::strncpy(szBuffer_o, text, size_i - 1);
    szBuffer_o[size_i - 1] = '\0';
}

// -1 marks an empty object; Detach puts this value back.
KMRSocket::KMRSocket() : m_Socket(-1) {}

// Takes over a descriptor that is already open. A negative value throws instead of giving an empty
// object.
KMRSocket::KMRSocket(int hSocket_i) : m_Socket(hSocket_i)
{
    if (hSocket_i < 0)
        KMR_COMM_THROW(KMR_COMM_EXC_SOCKET, "KMRSocket::KMRSocket", "Invalid socket");
}

// A destructor must not throw, so an abortive close is tried first and a plain close is the
// fallback. Both close paths detach before they can throw, so the m_Socket check keeps a
// descriptor from being closed twice.
KMRSocket::~KMRSocket()
{
    try
    {
        if (IsValid())
            AbortiveClose();
    }
    catch (...)
    {
        if (m_Socket >= 0)
            ::close(m_Socket);
    }
}

// The descriptor held so far is reset abortively, dropping its unsent data, before the new one is
// stored. Errors while closing it never reach the caller.
void KMRSocket::Attach(int hSocket_i)
{
    if (IsValid())
    {
        try
        {
            AbortiveClose();
        }
        catch (...)
        {
            ::close(m_Socket);
        }
    }
    m_Socket = hSocket_i;
}

// The caller now owns the returned descriptor and must close it; this object's destructor will no
// longer touch it.
int KMRSocket::Detach()
{
    const int socket = m_Socket;
    m_Socket = -1;
    return socket;
}

void KMRSocket::Close()
{
    if (!IsValid())
        return;
    // Detaching first leaves the object empty even if close fails and throws, so a second Close
    // call does nothing.
    const int socket = Detach();
    // Linux releases the descriptor even when close reports an error.
    if (::close(socket) != 0 && errno != EINTR)
        KMR_SOCKET_THROW("KMRSocket::Close", "::closesocket(m_Socket)", errno);
}

void KMRSocket::AbortiveClose()
{
    if (!IsValid())
        return;
    // Linger on with a zero timeout makes the following close reset the connection and discard
    // unsent data instead of closing gracefully.
    const linger lingerStruct{1, 0};
    if (::setsockopt(m_Socket, SOL_SOCKET, SO_LINGER, &lingerStruct, sizeof(lingerStruct)) != 0)
    {
        // errno is saved before close can overwrite it. The descriptor is released even though the
        // option failed.
        const int error = errno;
        ::close(Detach());
        KMR_SOCKET_THROW("KMRSocket::AbortiveClose",
                         "::setsockopt(m_Socket, SOL_SOCKET, SO_LINGER, (char *)&lingerStruct, sizeof(lingerStruct))",
                         error);
    }
    Close();
}

void KMRSocket::Shutdown(int iHow_i)
{
    if (::shutdown(m_Socket, iHow_i) != 0)
        KMR_SOCKET_THROW("KMRSocket::Shutdown", "::shutdown(m_Socket, iHow_i)", errno);
}

void KMRSocket::Listen(int iBacklog_i)
{
    if (::listen(m_Socket, iBacklog_i) != 0)
        KMR_SOCKET_THROW("KMRSocket::Listen", "::listen(m_Socket, iBacklog_i)", errno);
}

void KMRSocket::Bind(const KMRInternetAddress& Address_i)
{
    if (::bind(m_Socket, reinterpret_cast<const sockaddr*>(static_cast<const sockaddr_in*>(&Address_i)),
               sizeof(sockaddr_in)) != 0)
        KMR_SOCKET_THROW("KMRSocket::Bind",
                         "::bind(m_Socket, reinterpret_cast<struct sockaddr *>(const_cast<SOCKADDR_IN*>(&Address_i)), "
                         "sizeof(SOCKADDR_IN))",
                         errno);
}

void KMRSocket::Bind(const sockaddr& Address_i, size_t AddressLength_i)
{
    if (::bind(m_Socket, &Address_i, static_cast<socklen_t>(AddressLength_i)) != 0)
        KMR_SOCKET_THROW("KMRSocket::Bind",
                         "::bind(m_Socket, const_cast<struct sockaddr *>(&Address_i), (int)AddressLength_i)", errno);
}

// The first argument is ignored. A nonzero event mask makes the socket non-blocking and zero makes
// it blocking again; all other file status flags are kept.
void KMRSocket::EventSelect(int, long lNetworkEvents_i)
{
    const int flags = ::fcntl(m_Socket, F_GETFL);
    if (flags < 0 ||
        ::fcntl(m_Socket, F_SETFL, lNetworkEvents_i != 0 ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != 0)
        KMR_SOCKET_THROW("KMRSocket::EventSelect", "WSAEventSelect(m_Socket, hEventObject_i, lNetworkEvents_i)", errno);
}

void KMRSocket::SetSockOpt(int iLevel_i, int iOptName_i, const void* pOptVal_i, socklen_t iOptLen_i)
{
    if (::setsockopt(m_Socket, iLevel_i, iOptName_i, pOptVal_i, iOptLen_i) != 0)
        KMR_SOCKET_THROW("KMRSocket::SetSockOpt", "::setsockopt (m_Socket, iLevel_i, iOptName_i, pOptVal_i, iOptLen_i)",
                         errno);
}

// Retries only when a signal interrupts the call. MSG_NOSIGNAL turns a vanished peer into an error
// return rather than a SIGPIPE.
int KMRSocket::SendTo(const KMRInternetAddress& Address_i, const void* pData_i, size_t iSize_i)
{
    for (;;)
    {
        const ssize_t sent = ::sendto(m_Socket, pData_i, iSize_i, MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(static_cast<const sockaddr_in*>(&Address_i)),
                                      sizeof(sockaddr_in));
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno != EINTR)
            KMR_SOCKET_THROW("KMRSocket::SendTo", "iRet", errno);
    }
}

int KMRSocket::ReceiveFrom(void* pBuffer_o, size_t iSize_i)
{
    KMRInternetAddress sender;
    return ReceiveFrom(pBuffer_o, iSize_i, sender);
}

int KMRSocket::ReceiveFrom(void* pBuffer_o, size_t iSize_i, KMRInternetAddress& senderAddress_o)
{
    for (;;)
    {
        // A fresh address is used on each pass, so a skipped or interrupted receive leaves nothing
        // behind.
        KMRInternetAddress sender;
        iovec part{pBuffer_o, iSize_i};
        msghdr message{};
        message.msg_name = static_cast<sockaddr_in*>(&sender);
        message.msg_namelen = sizeof(sockaddr_in);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        // MSG_TRUNC answers the datagram's real length, so a cut datagram is noticed.
        const ssize_t received = ::recvmsg(m_Socket, &message, MSG_TRUNC);
        if (received < 0)
        {
            // A datagram refused by the far end is reported on a later receive: skip it.
            if (errno == EINTR || errno == ECONNREFUSED || errno == ECONNRESET)
                continue;
            KMR_SOCKET_THROW("KMRSocket::ReceiveFrom", "iRecv", errno);
        }
        senderAddress_o = sender;
        // MSG_TRUNC makes the call return the datagram's full size. For example, a 1500-byte
        // datagram read into a 1024-byte buffer returns 1500 and throws EMSGSIZE, but only after
        // the sender has been stored.
        if (static_cast<size_t>(received) > iSize_i || (message.msg_flags & MSG_TRUNC) != 0)
            KMR_SOCKET_THROW("KMRSocket::ReceiveFrom", "iRecv", EMSGSIZE);
        return static_cast<int>(received);
    }
}

void KMRSocket::GetPeerAddress(KMRInternetAddress& Address_o) const
{
    socklen_t length = sizeof(sockaddr_in);
    // The address is written in place into the caller's object; the returned length is not
    // examined.
    if (::getpeername(m_Socket, reinterpret_cast<sockaddr*>(static_cast<sockaddr_in*>(&Address_o)), &length) != 0)
        KMR_SOCKET_THROW("KMRSocket::GetPeerAddress", "iRet", errno);
}

void KMRSocket::GetSocketAddress(KMRInternetAddress& Address_o) const
{
    socklen_t length = sizeof(sockaddr_in);
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(static_cast<sockaddr_in*>(&Address_o)), &length) != 0)
        KMR_SOCKET_THROW("KMRSocket::GetSocketAddress", "iRet", errno);
}
