// The serial, UDP and TCP links over the port, socket peer and server classes.
#include "KMRLinks.h"

#include <KMRComm/KMRCommException.h>

#include <KMRBase/KMRWin32Exception.h>

#include <string>

namespace kmr::transport
{
namespace
{
// Gives ELinkError values their text. LinkCategory hands out one static instance, and error codes
// compare equal only within the same category object.
class LinkErrorCategory final : public std::error_category
{
public:
    const char* name() const noexcept override { return "link"; }
    std::string message(int value_i) const override
    {
        switch (static_cast<ELinkError>(value_i))
        {
        case ELinkError::NotOpen:
            return "The link is not open.";
        }
        // Values outside the enum fall through the switch; 7, for example, gives "Unknown link
        // error 7".
        return "Unknown link error " + std::to_string(value_i);
    }
};

// Runs a step of the socket classes, which throw, and answers its failure as a code.
template <typename Step> std::error_code Guarded(Step step_i)
{
    try
    {
        step_i();
    }
    catch (const KMRCommException& e)
    {
        // Exceptions of the comm layer are mapped through the socket error codes, and Win32 errors
        // through the system category.
        return KMRSocket::ErrorCode(e.GetErrorCode());
    }
    catch (const KMRWin32Exception& e)
    {
        return {static_cast<int>(e.GetError()), std::system_category()};
    }
    catch (const KMRException&)
    {
        // "No socket initialized", or a thread that cannot be started again.
        return ELinkError::NotOpen;
    }
    // An empty code means the step ran without throwing.
    return {};
}
} // namespace

const std::error_category& LinkCategory()
{
    // A function-local static is built once, even when several threads reach this line first.
    static const LinkErrorCategory category;
    return category;
}

// ---- serial ----

std::error_code KMRSerialLink::Open(ILinkListener& listener_i)
{
    // This overload drops the step information of the detailed Open.
    EStep failed = EStep::Open;
    return Open(listener_i, failed);
}

std::error_code KMRSerialLink::Open(ILinkListener& listener_i, EStep& failed_o)
{
    // The listener is stored before the port opens so that events arriving as soon as the listener
    // starts are reported.
    m_pListener = &listener_i;
    failed_o = EStep::Open;
    // The qualified call bypasses any override of Open in the class derived from the port and runs
    // the port's own Open.
    if (const int32_t error = m_Port.KMRSerialPeer::Open(m_Config.GetCOMPort().c_str(), 0, 0, false); error != 0)
        return KMRSerial::ErrorCode(error);
    failed_o = EStep::Setup;
    if (const int32_t error =
            m_Port.Setup(m_Config.GetBaudrate(), m_Config.GetDataBits(), m_Config.GetParity(), m_Config.GetStopBits());
        error != 0)
        return KMRSerial::ErrorCode(error);
    failed_o = EStep::Listen;
    return KMRSerial::ErrorCode(m_Port.StartListener());
}

std::error_code KMRSerialLink::Close()
{
    // Closing a port that is already closed is a success, so Close may be called repeatedly.
    if (!m_Port.IsOpen())
        return {};
    return KMRSerial::ErrorCode(m_Port.KMRSerialPeer::Close());
}

std::error_code KMRSerialLink::Write(const unsigned char* pData_i, size_t iSize_i)
{
    if (!m_Port.IsOpen())
        return ELinkError::NotOpen;
    uint32_t written = 0;
    // Blocks until the write finishes; the byte count in written is not examined.
    return KMRSerial::ErrorCode(m_Port.Write(pData_i, iSize_i, &written, nullptr, KMRSerial::INFINITE_WAIT));
}

void KMRSerialLink::OnPortEvent(KMRSerial::ESerialEvent events_i)
{
    ILinkListener* listener = m_pListener.load();
    // Wake-ups without received characters, and any event arriving before Open set a listener, are
    // ignored.
    if ((events_i & KMRSerial::EEventRecv) == 0 || listener == nullptr)
        return;
    unsigned char buffer[READ_BLOCK];
    uint32_t count = 0;
    do
    {
        count = 0;
        // A failing read that brought nothing ends the loop, while a failing read that still
        // returned bytes is reported. With 1200 bytes waiting, reads give 511, 511 and 178, then
        // the loop stops. After exactly 511 bytes, one more read reports 0 bytes.
        if (m_Port.Read(buffer, sizeof(buffer), &count, nullptr, KMRSerial::INFINITE_WAIT) != 0 && count == 0)
            break;
        listener->OnBytes(buffer, count);
    } while (count == READ_BLOCK);
    // The end of the round is reported even when the first read failed.
    listener->OnReadEnd();
}

// ---- UDP ----

void KMRUdpLink::SetAddresses(const PeerAddress& listen_i, const PeerAddress& destination_i)
{
    m_Listen = listen_i;
    m_Destination = destination_i;
}

std::error_code KMRUdpLink::Open(ILinkListener& listener_i)
{
    m_pListener = &listener_i;
    return Guarded(
        [&]
        {
            // Binds the listening address first. The peer thread is started only when the peer's
            // GetHandle is negative; otherwise the step throws, and Guarded returns that as a
            // code.
            m_Peer.StartAcceptingConnections(m_Listen);
            if (m_Peer.GetHandle() < 0)
                m_Peer.Start();
            else
                KMR_THROW(KMR_EXC_OPERATING_SYSTEM, "KMRUdpLink::Open", "The reading thread has ended");
        });
}

std::error_code KMRUdpLink::Close()
{
    // Waits for the peer to shut down before stopping its sending, and always reports success.
    m_Peer.WaitForShutdownToComplete();
    m_Peer.StopSending();
    return {};
}

bool KMRUdpLink::IsOpen() const
{
    // The link counts as open while the peer has a valid listening socket.
    return m_Peer.GetListeningSocket() >= 0;
}

std::error_code KMRUdpLink::Write(const unsigned char* pData_i, size_t iSize_i)
{
    // A destination whose IP address is 0 counts as no destination.
    if (m_Destination.GetIPAddr() == 0)
        return ELinkError::NotOpen;
    return WriteTo(m_Destination, pData_i, iSize_i);
}

std::error_code KMRUdpLink::WriteTo(const PeerAddress& address_i, const unsigned char* pData_i, size_t iSize_i)
{
    return Guarded([&] { m_Peer.SendTo(address_i, pData_i, iSize_i); });
}

void KMRUdpLink::OnPeerDatagram(const unsigned char* pData_i, int32_t iLength_i, const PeerAddress& from_i)
{
    // A negative length from the peer is reported as an empty datagram.
    if (ILinkListener* listener = m_pListener.load())
        listener->OnDatagram(pData_i, iLength_i > 0 ? static_cast<size_t>(iLength_i) : 0, from_i);
}

// ---- TCP ----

std::error_code KMRTcpServerLink::Open(ILinkListener& listener_i)
{
    m_pListener = &listener_i;
    const std::error_code error = Guarded(
        [&]
        {
            m_Server.Listen();
            if (m_Server.GetHandle() < 0)
                m_Server.Start();
            else
                KMR_THROW(KMR_EXC_OPERATING_SYSTEM, "KMRTcpServerLink::Open", "The reading thread has ended");
        });
    // IsOpen follows the outcome of the last Open, and Close clears it.
    m_bOpen = !error;
    return error;
}

std::error_code KMRTcpServerLink::Close()
{
    m_Server.Stop();
    m_bOpen = false;
    return {};
}

std::error_code KMRTcpServerLink::Write(const unsigned char* pData_i, size_t iSize_i)
{
    // The byte count is narrowed to int for the KMRString handed to the server.
    return Guarded([&]
                   { m_Server.Send(KMRString(reinterpret_cast<const char*>(pData_i), static_cast<int>(iSize_i))); });
}

void KMRTcpServerLink::OnServerBytes(const KMRString& bytes_i)
{
    if (ILinkListener* listener = m_pListener.load())
        listener->OnBytes(reinterpret_cast<const unsigned char*>(bytes_i.GetString()),
                          static_cast<size_t>(bytes_i.GetLength()));
}

void KMRTcpServerLink::OnServerAccept()
{
    // Each accepted client starts a new stream for the listener.
    if (ILinkListener* listener = m_pListener.load())
        listener->OnStreamStart();
}
} // namespace kmr::transport
