// KMRHostAddress: turns a controller's host as a user typed it into a dotted IPv4 address.
#include "KMRHostAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

EKMRHostAddress KMRResolveIPv4(const std::string& host_i, std::string& address_o, std::string& reason_o)
{
    if (host_i.empty())
        return EKMRHostAddress::Missing;
    // Handled without the resolver.
    if (host_i == "localhost")
    {
        address_o = "127.0.0.1";
        return EKMRHostAddress::Ok;
    }
    in_addr address{};
    // A dotted four-part IPv4 address is returned as typed.
    if (::inet_pton(AF_INET, host_i.c_str(), &address) == 1)
    {
        address_o = host_i;
        return EKMRHostAddress::Ok;
    }
    if (host_i.find_first_not_of("0123456789.") == std::string::npos)
        return EKMRHostAddress::NotAnAddress;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host_i.c_str(), nullptr, &hints, &found);
    if (error != 0 || found == nullptr)
    {
        // gai_strerror turns getaddrinfo's error code into text.
        reason_o = ::gai_strerror(error);
        return EKMRHostAddress::Unresolved;
    }
    // Only the first IPv4 result is used.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text));
    ::freeaddrinfo(found);
    address_o = text;
    return EKMRHostAddress::Ok;
}
