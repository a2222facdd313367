// Internal: the error categories of the transport (serial port codes, socket numbers).
#pragma once

#include <system_error>

namespace kmr::transport
{
// The serial port's own codes (1, 6, 50, 87, 1247, 1460, 0x80070057) with the texts the
// original platform shows for them.
const std::error_category& SerialCategory();
// The socket library's numbers (10004 ... 10065, 12000 + errno for an errno without a
// socket number) with the system's description of the error.
const std::error_category& SocketCategory();

// A failed socket call's errno as an error of the socket category.
std::error_code SocketError(int errno_i);
} // namespace kmr::transport
