// The serial and socket error categories.
#include "KMRTransportError.h"

#include <KMRComm/KMRSerial.h>
#include <KMRComm/KMRSocket.h>

#include <KMRPlatform/KMRPlatform.h>

#include <cstring>
#include <string>

namespace kmr::transport
{
namespace
{
class SerialErrorCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "serial"; }
    std::string message(int value_i) const override
    {
        switch (value_i)
        {
        case KMRSerial::ERROR_INVALID_FUNCTION:
            return "Incorrect function.";
        case KMRSerial::ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case KMRSerial::ERROR_NOT_SUPPORTED:
            return "The request is not supported.";
        case KMRSerial::ERROR_INVALID_PARAMETER:
        case KMRSerial::E_INVALIDARG:
            return "The parameter is incorrect.";
        case KMRSerial::ERROR_ALREADY_INITIALIZED:
            return "An attempt was made to perform an initialization operation when initialization has already been "
                   "completed.";
        case KMRSerial::ERROR_TIMEOUT:
            return "This operation returned because the timeout period expired.";
        default:
            return "Unknown serial port error " + std::to_string(value_i);
        }
    }
};

class SocketErrorCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "socket"; }
    std::string message(int value_i) const override
    {
        return std::strerror(kmr::platform::ErrnoFromSocketError(value_i));
    }
};
} // namespace

const std::error_category& SerialCategory()
{
    static const SerialErrorCategory category;
    return category;
}

const std::error_category& SocketCategory()
{
    static const SocketErrorCategory category;
    return category;
}

std::error_code SocketError(int errno_i)
{
    return {kmr::platform::SocketErrorFromErrno(errno_i), SocketCategory()};
}
} // namespace kmr::transport

std::error_code KMRSerial::ErrorCode(int32_t error_i)
{
    if (error_i == 0)
        return {};
    // Negated errno values are small; E_INVALIDARG is far below them.
    if (error_i < 0 && error_i > -4096)
        return {-error_i, std::system_category()};
    return {error_i, kmr::transport::SerialCategory()};
}

std::error_code KMRSocket::ErrorCode(uint32_t socketError_i)
{
    if (socketError_i == 0)
        return {};
    return {static_cast<int>(socketError_i), kmr::transport::SocketCategory()};
}
