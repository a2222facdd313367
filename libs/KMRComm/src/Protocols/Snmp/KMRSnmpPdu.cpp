// Protocol::Snmp::KMRSnmpPdu: bindings copied between the library's PDU record and our own.
#include <KMRComm/KMRSnmpPdu.h>

#include "Protocols/Snmp/NetSnmp.h"

#include <cstdlib>
#include <vector>

namespace Protocol::Snmp
{
// The PDU record is zero-filled by calloc, so it starts with no variables, no community, and
// command, error status and error index all zero. An allocation failure throws std::bad_alloc
// rather than leaving a null record.
KMRSnmpPdu::KMRSnmpPdu() : m_pPdu(static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu))))
{
    if (m_pPdu == nullptr)
        throw std::bad_alloc();
}

KMRSnmpPdu::~KMRSnmpPdu()
{
    // Our bindings are dropped first. The library call then releases the record together with the
    // variables linked to it.
    Dispose();
    snmp_free_pdu(m_pPdu);
}

uint8_t KMRSnmpPdu::GetPduType() const
{
    return static_cast<uint8_t>(m_pPdu->command);
}

void KMRSnmpPdu::SetPduType(uint8_t command_i)
{
    m_pPdu->command = command_i;
}

const uint8_t* KMRSnmpPdu::GetCommunity() const
{
    return m_pPdu->community;
}

size_t KMRSnmpPdu::GetCommunityLength() const
{
    return m_pPdu->community_len;
}

uint32_t KMRSnmpPdu::GetVarBindCount() const
{
    // Counts the library's variable list, not m_VarBinds, so it can differ from the range
    // GetVarBind accepts until UpdateVarBind rebuilds the bindings.
    uint32_t count = 0;
    for (const netsnmp_variable_list* var = m_pPdu->variables; var != nullptr; var = var->next_variable)
        ++count;
    return count;
}

SnmpVarBind* KMRSnmpPdu::GetVarBind(uint32_t index_i) const
{
    // An index past the end gives nullptr. The binding stays owned by this PDU and dies at the
    // next UpdateVarBind or Dispose.
    return index_i < m_VarBinds.size() ? m_VarBinds[index_i].get() : nullptr;
}

void KMRSnmpPdu::AddVarBind(std::unique_ptr<SnmpVarBind> varBind_i)
{
    // A null binding is ignored.
    if (varBind_i)
        m_VarBinds.push_back(std::move(varBind_i));
}

void KMRSnmpPdu::UpdateVarBind()
{
    // The old bindings are dropped before the rebuild, so any pointer obtained from GetVarBind
    // becomes invalid here.
    Dispose();
    for (const netsnmp_variable_list* var = m_pPdu->variables; var != nullptr; var = var->next_variable)
    {
        auto binding = std::make_unique<SnmpVarBind>();
        // The library's identifiers are narrowed to 32 bits one by one through this copy.
        std::vector<uint32_t> name(var->name, var->name + var->name_length);
        binding->SetName(name.data(), static_cast<uint32_t>(name.size()));
        switch (var->type)
        {
        case ASN_INTEGER:
            // A missing integer buffer reads as 0. SetIntValue sets its own tag, so no SetType
            // follows.
            binding->SetIntValue(var->val.integer != nullptr ? static_cast<int32_t>(*var->val.integer) : 0);
            break;
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
        case ASN_UINTEGER:
            binding->SetUintValue(var->val.integer != nullptr ? static_cast<uint32_t>(*var->val.integer) : 0);
            // SetUintValue stores one fixed tag for all four kinds, so the library's tag is put
            // back here and a counter stays a counter.
            binding->SetType(var->type);
            break;
        case ASN_OCTET_STR:
        case ASN_IPADDRESS:
        case ASN_SEQUENCE:
        case ASN_OPAQUE:
            // The length comes from val_len. A null string leaves the bytes empty, because
            // SetOctetStringValue copies nothing from null.
            binding->SetOctetStringValue(var->val.string, static_cast<uint32_t>(var->val_len));
            binding->SetType(var->type);
            break;
        case ASN_OBJECT_ID:
        {
            // val_len counts bytes, not identifiers: with an 8-byte oid, a 24-byte value holds 3
            // identifiers.
            const size_t count = var->val_len / sizeof(oid);
            std::vector<uint32_t> ids(var->val.objid, var->val.objid + count);
            binding->SetOidValue(ids.data(), static_cast<uint32_t>(ids.size()));
            break;
        }
        case ASN_NULL:
            binding->SetNullValue();
            break;
        default:
            // Kept with its tag and no value, so a handler can refuse it.
            binding->SetNullValue();
            binding->SetType(var->type);
            break;
        }
        m_VarBinds.push_back(std::move(binding));
    }
    // Error status and index are read after the bindings and kept in members apart from them.
    m_iErrorStatus = static_cast<int32_t>(m_pPdu->errstat);
    m_iErrorIndex = static_cast<int32_t>(m_pPdu->errindex);
}

void KMRSnmpPdu::UpdatePduData()
{
    netsnmp_variable_list* var = m_pPdu->variables;
    // Walks the library's list in step with the bindings. Existing variables are overwritten in
    // place, and variables past the last binding are left as they are.
    for (size_t i = 0; i < m_VarBinds.size(); ++i, var = var->next_variable)
    {
        const SnmpVarBind& binding = *m_VarBinds[i];
        std::vector<oid> name(binding.GetNameIds(), binding.GetNameIds() + binding.GetOidLength());
        if (var == nullptr)
        {
            // When the list runs short, a variable with a NULL value is appended. If that fails,
            // this binding and all later ones are not written.
            var = snmp_add_null_var(m_pPdu, name.data(), name.size());
            if (var == nullptr)
                break;
        }
        // The name always goes out: a get-next answered with a NULL value names the next
        // object, not the request's.
        snmp_set_var_objid(var, name.data(), name.size());
        switch (binding.GetType())
        {
        case ASN_NULL:
            // The variable keeps its type and value.
            break;
        case ASN_INTEGER:
        {
            const long value = binding.GetIntValue();
            // The value is widened to long, and its size is passed along with its address.
            snmp_set_var_typed_value(var, ASN_INTEGER, &value, sizeof(value));
            break;
        }
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
        case ASN_UINTEGER:
        {
            // SNMPv1 has no tag 0x47: an unsigned integer leaves as Gauge (66).
            const unsigned long value = binding.GetUintValue();
            const u_char type = binding.GetType() == ASN_UINTEGER ? ASN_GAUGE : binding.GetType();
            snmp_set_var_typed_value(var, type, &value, sizeof(value));
            break;
        }
        case ASN_IPADDRESS:
            // Sent as OCTET STRING like every other byte value of the store.
            snmp_set_var_typed_value(var, ASN_OCTET_STR, binding.GetStringStream(), binding.GetStringLength());
            break;
        case ASN_OCTET_STR:
        case ASN_SEQUENCE:
            snmp_set_var_typed_value(var, ASN_OCTET_STR, binding.GetStringStream(), binding.GetStringLength());
            if (binding.GetType() == ASN_SEQUENCE)
                var->type = ASN_OCTET_STR;
            break;
        case ASN_OBJECT_ID:
        {
            const AsnObjectIdentifier value = binding.GetOidValue();
            // Identifiers are widened from uint32_t to oid. The length passed is in bytes:
            // ids.size() * sizeof(oid).
            std::vector<oid> ids(value.ids, value.ids + value.idLength);
            snmp_set_var_typed_value(var, ASN_OBJECT_ID, ids.data(), ids.size() * sizeof(oid));
            break;
        }
        // Types with no case, such as the unknown tags kept by UpdateVarBind, get the name written
        // but keep the variable's old value.
        default:
            break;
        }
    }
    // Error status and index go out last, taken from the members that UpdateVarBind or the caller
    // set.
    m_pPdu->errstat = m_iErrorStatus;
    m_pPdu->errindex = m_iErrorIndex;
}

void KMRSnmpPdu::Dispose()
{
    // Only our bindings are dropped; the library's variable list is left untouched.
    m_VarBinds.clear();
}
} // namespace Protocol::Snmp
