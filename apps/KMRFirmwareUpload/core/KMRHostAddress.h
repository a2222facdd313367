// KMRHostAddress: turns a controller's host as a user typed it into a dotted IPv4 address.
#pragma once

#include <string>

// The outcome of KMRResolveIPv4; callers word their own messages from it.
enum class EKMRHostAddress
{
    Ok,
    Missing,      // empty
    NotAnAddress, // digits and dots that are no IPv4 address: a typing mistake, not looked up
    Unresolved    // a name that does not resolve; reason_o holds the resolver's text
};

// "localhost" is 127.0.0.1 without a look-up; a dotted address is taken as it is; any other
// name is resolved to its first IPv4 address. Thread safe.
EKMRHostAddress KMRResolveIPv4(const std::string& host_i, std::string& address_o, std::string& reason_o);
