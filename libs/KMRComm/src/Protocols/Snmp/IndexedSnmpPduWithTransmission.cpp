// Protocol::Snmp::IndexedSnmpPduWithTransmission: access to the binding it names.
#include <KMRComm/IndexedSnmpPduWithTransmission.h>

#include <KMRComm/Convert.h>

namespace Protocol::Snmp
{
// A missing PDU yields null. Otherwise the index is handed to the PDU unchanged.
SnmpVarBind* IndexedSnmpPduWithTransmission::GetVarBind() const
{
    return pdu == nullptr ? nullptr : pdu->GetVarBind(index);
}

// Gives the dotted OID of the named binding, or an empty string when there is no PDU or binding.
KMRString IndexedSnmpPduWithTransmission::GetOid() const
{
    const SnmpVarBind* binding = GetVarBind();
    return binding == nullptr ? KMRString() : Convert::VarBindToString(*binding);
}
} // namespace Protocol::Snmp
