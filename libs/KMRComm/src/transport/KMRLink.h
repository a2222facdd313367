// Internal: the narrow link under the transmissions. A link opens and closes one medium
// (a serial port, a UDP socket, a TCP server), writes bytes to it, and reports what its
// own reading thread reads. It knows nothing of telegrams.
#pragma once

#include <KMRComm/KMRSocket.h>

#include <cstddef>
#include <system_error>

namespace kmr::transport
{
using PeerAddress = KMRSocket::KMRInternetAddress;

// Errors of the link itself (not of the port or the socket below it).
enum class ELinkError
{
    NotOpen = 1 // the link is closed, or the medium has nothing to write to
};
const std::error_category& LinkCategory();
inline std::error_code make_error_code(ELinkError error_i)
{
    return {static_cast<int>(error_i), LinkCategory()};
}

// What a link reports. Every call comes from the link's reading thread, one at a time,
// in the order the bytes arrived; none comes once the link's Close has returned. A
// listener hands the work on (to a delivery thread) instead of blocking the reader.
class ILinkListener
{
public:
    // Bytes of a stream (a serial line, a TCP connection), as one read returned them. A
    // serial read that found nothing reports 0 bytes.
    virtual void OnBytes(const unsigned char* pData_i, size_t iSize_i) {}
    // One whole datagram and the address it came from.
    virtual void OnDatagram(const unsigned char* pData_i, size_t iSize_i, const PeerAddress& from_i) {}
    // A new stream begins (a new TCP client): a partial telegram of the previous one is void.
    virtual void OnStreamStart() {}
    // The reads of one wake-up of the reading thread are over (a serial line reads in
    // blocks while they come back full): what they brought may be handed on together.
    virtual void OnReadEnd() {}

protected:
    ~ILinkListener() = default;
};

// One medium with its reading thread.
// Thread safety: Open and Close by the owner; Write from any thread, also while the
// reading thread runs.
class IKMRLink
{
public:
    virtual ~IKMRLink() = default;
    // Opens the medium and starts its reading thread, which reports to listener_i.
    virtual std::error_code Open(ILinkListener& listener_i) = 0;
    // Stops the reading thread (it reports nothing once this returns) and closes the medium.
    virtual std::error_code Close() = 0;
    // Writes the bytes whole: to the line, to the link's datagram destination, or to the
    // connected client.
    virtual std::error_code Write(const unsigned char* pData_i, size_t iSize_i) = 0;
    virtual bool IsOpen() const = 0;
};
} // namespace kmr::transport

template <> struct std::is_error_code_enum<kmr::transport::ELinkError> : std::true_type
{
};
