// Internal: the Net-SNMP headers and the one lock around the library, which is not reentrant.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <mutex>

namespace Protocol::Snmp::NetSnmp
{
// Every call into the library's message parsing and building holds this lock.
std::mutex& Lock();
} // namespace Protocol::Snmp::NetSnmp
