// KMRSignAgent: the SNMP agent of a sign controller, answering from the MIB store.
#pragma once

#include <KMRComm/IKMRCommunityCheck.h>
#include <KMRComm/KMRSnmpAgent.h>

#include <chrono>
#include <string>

// Answers get, get-next and set requests from the MIB store with SNMP version 1
// semantics: get and get-next answer noSuchName for an OID without a readable leaf
// (get-next at the end of the MIB); a set is checked for every binding before any
// value is stored (noSuchName for an OID that is no writable leaf, badValue for a
// value of another type or outside the declared range or enumeration). An error
// response carries the request's bindings unchanged. The up-time objects (sysUpTime and
// the sign's statUpTime) count hundredths of a second since construction; an empty
// sysName is given the host name.
// Thread safety: the agent core calls HandleRequest on one thread at a time.
class KMRSignAgent : public Protocol::Snmp::KMRSnmpAgent
{
public:
    KMRSignAgent();
    bool HandleRequest(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i) override;

private:
    // Whether a get names an up-time object (get-next may reach one from anywhere).
    bool _AsksForUpTime(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i);
    // Writes the time since construction into the up-time objects.
    void _UpdateUpTime();
    int _CheckSet(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i, uint32_t& failed_o);

    std::chrono::steady_clock::time_point m_Started;
};

// The read community reads; the write community reads and writes.
class KMRCommunityNames : public Protocol::Snmp::IKMRCommunityCheck
{
public:
    KMRCommunityNames(std::string read_i, std::string write_i)
        : m_sRead(std::move(read_i)), m_sWrite(std::move(write_i))
    {
    }
    int CheckCommunity(const uint8_t* community_i, size_t length_i, Protocol::Snmp::KMRSnmpPdu* pdu_i) override;

private:
    std::string m_sRead;
    std::string m_sWrite;
};
