// Protocol::Snmp::IKMRCommunityCheck: decides what a request's community may do.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <cstddef>
#include <cstdint>

namespace Protocol::Snmp
{
class KMRSnmpPdu;

// Called by the agent for every accepted request, on the delivery thread.
class IKMRCommunityCheck
{
public:
    static constexpr int COMMUNITY_UNKNOWN = 0;
    static constexpr int COMMUNITY_READ_ONLY = 1;
    static constexpr int COMMUNITY_READ_WRITE = 2;

    // Slot 0: 0 the community is unknown, 1 it grants read access only, any other
    // value read and write access.
    virtual int CheckCommunity(const uint8_t* community_i, size_t length_i, KMRSnmpPdu* pdu_i) = 0;
    virtual ~IKMRCommunityCheck() = default;
};
} // namespace Protocol::Snmp
