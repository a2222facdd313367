// Protocol::Snmp::IndexedSnmpPduWithTransmission: one variable binding of a request.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRSnmpPdu.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRBase/KMRString.h>

namespace Protocol::Snmp
{
// Names one binding of a request PDU, by index, and the transmission the request
// arrived on. The MIB store reads the binding's OID and writes answers into it.
struct KMRComm_API IndexedSnmpPduWithTransmission
{
    KMRSnmpPdu* pdu = nullptr;
    uint32_t index = 0;
    Transmission::KMRTransmission* transmission = nullptr;

    // The binding, null when the index lies beyond the request.
    SnmpVarBind* GetVarBind() const;
    // The binding's OID as dotted text; empty without a binding.
    KMRString GetOid() const;
};
} // namespace Protocol::Snmp
