// Protocol::Snmp::SnmpVarBind: names and typed values of variable bindings.
#include <KMRComm/SnmpVarBind.h>

#include <cstdlib>
#include <string>

namespace Protocol::Snmp
{
namespace
{
// Splits at dots and converts each part with strtoul. "1.3.6" gives {1,3,6}. An empty part, or one
// with no leading digits, gives 0, so "1..2" gives {1,0,2} and "1.2." gives {1,2,0}. Empty text
// gives no identifiers at all.
std::vector<uint32_t> ParseDotted(const KMRString& text_i)
{
    std::vector<uint32_t> ids;
    const std::string text = text_i.ToStdString();
    if (text.empty())
        return ids;
    size_t start = 0;
    while (true)
    {
        const size_t end = text.find('.', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ids.push_back(static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return ids;
}
} // namespace

SnmpVarBind::SnmpVarBind() = default;

SnmpVarBind::SnmpVarBind(const AsnObjectIdentifier& name_i)
{
    SetName(name_i);
}

SnmpVarBind::SnmpVarBind(const KMRString& name_i)
{
    SetName(name_i);
}

void SnmpVarBind::SetName(const AsnObjectIdentifier& name_i)
{
    SetName(name_i.ids, name_i.idLength);
}

void SnmpVarBind::SetName(const uint32_t* ids_i, uint32_t count_i)
{
    // A null pointer makes an empty name, whatever count_i says.
    m_Name.assign(ids_i, ids_i == nullptr ? ids_i : ids_i + count_i);
}

void SnmpVarBind::SetName(const KMRString& name_i)
{
    m_Name = ParseDotted(name_i);
}

AsnObjectIdentifier SnmpVarBind::GetName() const
{
    // The result points into m_Name, so it is valid only until the name changes or the binding is
    // destroyed.
    AsnObjectIdentifier name;
    name.idLength = static_cast<uint32_t>(m_Name.size());
    name.ids = const_cast<uint32_t*>(m_Name.data());
    return name;
}

uint32_t SnmpVarBind::GetOIDToken(uint32_t index_i) const
{
    // An index past the end answers 0.
    return index_i < m_Name.size() ? m_Name[index_i] : 0;
}

// Resets every value store but leaves the type alone. Each setter calls it first, so a binding
// holds one value at a time.
void SnmpVarBind::_ClearValue()
{
    m_iValue = 0;
    m_ulValue = 0;
    m_Bytes.clear();
    m_OidValue.clear();
}

void SnmpVarBind::SetIntValue(int32_t value_i)
{
    _ClearValue();
    m_byType = 0x02;
    m_iValue = value_i;
}

void SnmpVarBind::SetCounterValue(uint32_t value_i)
{
    _ClearValue();
    m_byType = 0x41;
    m_ulValue = value_i;
}

void SnmpVarBind::SetGaugeValue(uint32_t value_i)
{
    _ClearValue();
    m_byType = 0x42;
    m_ulValue = value_i;
}

// Stores the same tag as SetGaugeValue.
void SnmpVarBind::SetUintValue(uint32_t value_i)
{
    _ClearValue();
    m_byType = 0x42;
    m_ulValue = value_i;
}

void SnmpVarBind::SetTimeticksValue(uint32_t value_i)
{
    _ClearValue();
    m_byType = 0x43;
    m_ulValue = value_i;
}

void SnmpVarBind::SetOctetStringValue(const uint8_t* data_i, uint32_t length_i)
{
    _ClearValue();
    m_byType = 0x04;
    // Null data leaves the bytes empty, whatever length_i says.
    if (data_i != nullptr)
        m_Bytes.assign(data_i, data_i + length_i);
}

AsnOctetString SnmpVarBind::GetOctetStringValue() const
{
    // Points into m_Bytes, which the binding keeps; the pointer is valid until the value changes.
    AsnOctetString value;
    value.stream = const_cast<uint8_t*>(m_Bytes.data());
    value.length = static_cast<uint32_t>(m_Bytes.size());
    value.dynamic = true;
    return value;
}

void SnmpVarBind::SetIpaddressValue(const uint8_t* data_i, uint32_t length_i)
{
    SetOctetStringValue(data_i, length_i);
    // Overwrites the tag that SetOctetStringValue wrote; SetSequenceValue does the same.
    m_byType = 0x40;
}

void SnmpVarBind::SetSequenceValue(const uint8_t* data_i, uint32_t length_i)
{
    SetOctetStringValue(data_i, length_i);
    m_byType = 0x10;
}

void SnmpVarBind::SetOidValue(const AsnObjectIdentifier& value_i)
{
    SetOidValue(value_i.ids, value_i.idLength);
}

void SnmpVarBind::SetOidValue(const uint32_t* ids_i, uint32_t count_i)
{
    _ClearValue();
    m_byType = 0x06;
    if (ids_i != nullptr)
        m_OidValue.assign(ids_i, ids_i + count_i);
}

void SnmpVarBind::SetOidValue(const KMRString& value_i)
{
    _ClearValue();
    m_byType = 0x06;
    // Parsed like names: "" gives an empty identifier and malformed parts become 0.
    m_OidValue = ParseDotted(value_i);
}

AsnObjectIdentifier SnmpVarBind::GetOidValue() const
{
    // Like GetName, the result borrows storage from the binding, here m_OidValue.
    AsnObjectIdentifier value;
    value.idLength = static_cast<uint32_t>(m_OidValue.size());
    value.ids = const_cast<uint32_t*>(m_OidValue.data());
    return value;
}

void SnmpVarBind::SetNullValue()
{
    _ClearValue();
    m_byType = 0x05;
}

uint8_t SnmpVarBind::GetStringStreamByteToken(uint32_t index_i) const
{
    return index_i < m_Bytes.size() ? m_Bytes[index_i] : 0;
}

void SnmpVarBind::Dispose()
{
    _ClearValue();
    m_Name.clear();
    // Ends with the same tag SetNullValue sets, but with no name and no value.
    m_byType = 0x05;
}
} // namespace Protocol::Snmp
