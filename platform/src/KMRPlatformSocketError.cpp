// errno values translated to the socket library error numbers callers know.
#include <KMRPlatform/KMRPlatform.h>

#include <cerrno>

namespace kmr::platform
{
namespace
{
struct Pair
{
    int errnoValue;
    int socketError;
};
// errno values and the socket library's numbers for them. ECONNRESET comes before
// EPIPE: a send on a connection the peer has reset reads as a reset connection.
constexpr Pair PAIRS[] = {
    {EINTR, 10004},         {EBADF, 10009},        {EACCES, 10013},          {EFAULT, 10014},
    {EINVAL, 10022},        {EMFILE, 10024},       {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},      {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},    {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046}, {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050},     {ENETUNREACH, 10051},     {ENETRESET, 10052},
    {ECONNABORTED, 10053},  {ECONNRESET, 10054},   {EPIPE, 10054},           {ENOBUFS, 10055},
    {EISCONN, 10056},       {ENOTCONN, 10057},     {ESHUTDOWN, 10058},       {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},  {EHOSTDOWN, 10064},    {EHOSTUNREACH, 10065}};
} // namespace

int SocketErrorFromErrno(int errno_i)
{
    if (errno_i == 0)
        return 0;
    for (const Pair& pair : PAIRS)
        if (pair.errnoValue == errno_i)
            return pair.socketError;
    return UNMAPPED_SOCKET_ERROR + errno_i;
}

int ErrnoFromSocketError(int socketError_i)
{
    for (const Pair& pair : PAIRS)
        if (pair.socketError == socketError_i)
            return pair.errnoValue;
    return socketError_i >= UNMAPPED_SOCKET_ERROR ? socketError_i - UNMAPPED_SOCKET_ERROR : socketError_i;
}
} // namespace kmr::platform
