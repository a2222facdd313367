// Internal: the lock around the Net-SNMP library.
#include "Protocols/Snmp/NetSnmp.h"

namespace Protocol::Snmp::NetSnmp
{
std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}
} // namespace Protocol::Snmp::NetSnmp
