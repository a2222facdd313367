// Internal: raising the socket exceptions with the socket library's error numbers.
#pragma once

#include "KMRTransportError.h"

#include <KMRComm/KMRCommException.h>

#include <string>

namespace kmr::transport
{
// Throws a KMRCommException of the socket type whose error code is the value of code_i
// (a socket library number) and whose details are "<text>: <message of code_i>", or the
// message alone when text_i is null.
[[noreturn]] inline void ThrowSocketCode(const char* sourceFile_i, int line_i, const char* where_i, const char* text_i,
                                         std::error_code code)
{
    const std::string details = text_i != nullptr ? std::string(text_i) + ": " + code.message() : code.message();
    KMRCommException exception(sourceFile_i, line_i, where_i, details.c_str(),
                               KMRCommException::GetUserTextFromType(KMR_COMM_EXC_SOCKET),
                               KMRCommException::GetTitleFromType(KMR_COMM_EXC_SOCKET));
    exception.SetErrorCode(static_cast<uint32_t>(code.value()));
    throw exception;
}

// The same for a failed socket call's errno.
[[noreturn]] inline void ThrowSocketError(const char* sourceFile_i, int line_i, const char* where_i, const char* text_i,
                                          int errno_i)
{
    ThrowSocketCode(sourceFile_i, line_i, where_i, text_i, SocketError(errno_i));
}
} // namespace kmr::transport

#define KMR_SOCKET_THROW(where_i, text_i, errno_i)                                                                     \
    ::kmr::transport::ThrowSocketError(__FILE__, __LINE__, (where_i), (text_i), (errno_i))

#define KMR_SOCKET_THROW_CODE(where_i, text_i, code_i)                                                                 \
    ::kmr::transport::ThrowSocketCode(__FILE__, __LINE__, (where_i), (text_i), (code_i))
