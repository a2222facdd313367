// Protocol::Snmp::SnmpVarBind: one variable binding of an SNMP message.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/SnmpAsnTypes.h>

#include <KMRBase/KMRString.h>

#include <cstdint>
#include <vector>

namespace Protocol::Snmp
{
// A name (object identifier) and a typed value. Every setter drops the previous
// value and takes an owned copy; the records handed out by the getters point into
// the binding and stay valid until the next change. A new binding is NULL-typed.
// Thread safety: a value type; one binding must not be changed from two threads.
class KMRComm_API SnmpVarBind
{
public:
    SnmpVarBind();
    explicit SnmpVarBind(const AsnObjectIdentifier& name_i);
    // From a dotted text such as 1.3.6.1.
    explicit SnmpVarBind(const KMRString& name_i);
    SnmpVarBind(const SnmpVarBind&) = default;
    SnmpVarBind& operator=(const SnmpVarBind&) = default;

    void SetName(const AsnObjectIdentifier& name_i);
    void SetName(const uint32_t* ids_i, uint32_t count_i);
    // Parses a dotted text; a part that is no number gives 0. An empty text gives an
    // empty name.
    void SetName(const KMRString& name_i);
    AsnObjectIdentifier GetName() const;
    const uint32_t* GetNameIds() const { return m_Name.data(); }
    uint32_t GetOidLength() const { return static_cast<uint32_t>(m_Name.size()); }
    // 0 beyond the name.
    uint32_t GetOIDToken(uint32_t index_i) const;

    void SetType(uint8_t type_i) { m_byType = type_i; }
    uint8_t GetType() const { return m_byType; }

    void SetIntValue(int32_t value_i); // INTEGER (2)
    int32_t GetIntValue() const { return m_iValue; }
    void SetCounterValue(uint32_t value_i); // Counter (0x41)
    uint32_t GetCounterValue() const { return m_ulValue; }
    void SetGaugeValue(uint32_t value_i); // Gauge (0x42)
    uint32_t GetGaugeValue() const { return m_ulValue; }
    void SetUintValue(uint32_t value_i); // unsigned (0x42)
    uint32_t GetUintValue() const { return m_ulValue; }
    void SetTimeticksValue(uint32_t value_i); // TimeTicks (0x43)
    uint32_t GetTimeticksValue() const { return m_ulValue; }
    void SetOctetStringValue(const uint8_t* data_i, uint32_t length_i); // OCTET STRING (4)
    AsnOctetString GetOctetStringValue() const;
    void SetIpaddressValue(const uint8_t* data_i, uint32_t length_i); // IpAddress (0x40)
    AsnOctetString GetIpaddressValue() const { return GetOctetStringValue(); }
    void SetSequenceValue(const uint8_t* data_i, uint32_t length_i); // SEQUENCE (0x10)
    AsnOctetString GetSequenceValue() const { return GetOctetStringValue(); }
    void SetOidValue(const AsnObjectIdentifier& value_i); // OBJECT IDENTIFIER (6)
    void SetOidValue(const uint32_t* ids_i, uint32_t count_i);
    void SetOidValue(const KMRString& value_i);
    AsnObjectIdentifier GetOidValue() const;
    void SetNullValue(); // NULL (5)

    // The bytes of an octet-string-like value (OCTET STRING, IpAddress, SEQUENCE).
    const uint8_t* GetStringStream() const { return m_Bytes.data(); }
    uint32_t GetStringLength() const { return static_cast<uint32_t>(m_Bytes.size()); }
    // 0 beyond the bytes.
    uint8_t GetStringStreamByteToken(uint32_t index_i) const;

    // True for a NULL binding.
    bool IsEmpty() const { return m_byType == 5; }
    // Drops name and value; the binding becomes NULL-typed with an empty name.
    void Dispose();

private:
    void _ClearValue();

    std::vector<uint32_t> m_Name;
    uint8_t m_byType = 5;
    int32_t m_iValue = 0;
    uint32_t m_ulValue = 0;
    std::vector<uint8_t> m_Bytes;
    std::vector<uint32_t> m_OidValue;
};
} // namespace Protocol::Snmp
