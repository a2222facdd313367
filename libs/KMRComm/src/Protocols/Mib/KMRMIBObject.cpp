// MibObjectManagement::KMRMIBObject: attributes, constraints and guarded value access.
#include <KMRComm/KMRMIBObject.h>

#include <cstdlib>
#include <string>

namespace MibObjectManagement
{
KMRMIBObject::KMRMIBObject() = default;

KMRMIBObject::~KMRMIBObject() = default;

// Sets every attribute under the object's own lock; the reserved text is ignored. An empty value
// of an INTEGER or UINTEGER object starts at the minimum. For example, range 5..10 gives 5, and
// with no range the minimum is 0.
void KMRMIBObject::Initialize(const KMRString& name_i, const KMRString& oid_i, const KMRMIBVariant& value_i,
                              uint8_t type_i, uint32_t access_i, const KMRString& /*reservedText_i*/, int64_t minimum_i,
                              int64_t maximum_i, const KMRString& allowedValuesText_i, Treetype treeType_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    m_sName = name_i;
    m_sOid = oid_i;
    m_byType = type_i;
    m_ulAccess = access_i;
    m_iMinimum = minimum_i;
    m_iMaximum = maximum_i;
    m_eTreeType = treeType_i;
    m_Value = value_i;
    if (m_Value.IsEmpty() && type_i == MIB_TYPE_INTEGER)
        m_Value = KMRMIBVariant::FromInt(static_cast<int32_t>(minimum_i));
    else if (m_Value.IsEmpty() && type_i == MIB_TYPE_UINTEGER)
        m_Value = KMRMIBVariant::FromUint(static_cast<uint32_t>(minimum_i));
    _InitializeConstraints(allowedValuesText_i);
}

// Rebuilds the enumeration set from "0;1;2" style text. Empty parts are skipped, so "0;;2" gives
// {0, 2}. A part that is no number is read by strtol as 0. Empty text leaves the set empty, which
// ValidateNewSetValue takes as "no enumeration".
void KMRMIBObject::_InitializeConstraints(const KMRString& allowedValuesText_i)
{
    m_AllowedValues.clear();
    const std::string text = allowedValuesText_i.ToStdString();
    if (text.empty())
        return;
    size_t start = 0;
    // The `<=` lets the last part after the final ';' be read. The loop ends when start passes
    // size, e.g. after end = size, start = size + 1.
    while (start <= text.size())
    {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty())
            m_AllowedValues.insert(static_cast<int32_t>(std::strtol(part.c_str(), nullptr, 10)));
        start = end + 1;
    }
}

KMRMIBVariant KMRMIBObject::GetObjectValue() const
{
    KMRCriticalSection::Owner guard(m_Lock);
    return m_Value;
}

int KMRMIBObject::SetObjectValue(const KMRMIBVariant& value_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const int result = ValidateNewSetValue(value_i);
    if (result == SNMP_NO_ERROR)
        m_Value = value_i;
    return result;
}

// A 0..0 range means "no range". Then only the enumeration, if any, limits integer values.
// Otherwise integers must lie within minimum..maximum, and byte strings may be at most maximum
// bytes long. A maximum of 0 means no length limit. An empty value always passes, and any other
// kind is SNMP_GEN_ERR.
int KMRMIBObject::ValidateNewSetValue(const KMRMIBVariant& value_i) const
{
    KMRCriticalSection::Owner guard(m_Lock);
    if (m_iMinimum == 0 && m_iMaximum == 0)
    {
        if (m_AllowedValues.empty())
            return SNMP_NO_ERROR;
        if (!value_i.IsInteger() || value_i.GetInteger() < INT32_MIN || value_i.GetInteger() > INT32_MAX)
            return SNMP_BAD_VALUE;
        return m_AllowedValues.count(static_cast<int32_t>(value_i.GetInteger())) != 0 ? SNMP_NO_ERROR : SNMP_BAD_VALUE;
    }
    if (value_i.IsInteger())
    {
        const int64_t value = value_i.GetInteger();
        return (value < m_iMinimum || value > m_iMaximum) ? SNMP_BAD_VALUE : SNMP_NO_ERROR;
    }
    if (value_i.GetKind() == KMRMIBVariant::BYTES)
    {
        if (m_iMaximum != 0 && static_cast<int64_t>(value_i.GetBytes().size()) > m_iMaximum)
            return SNMP_BAD_VALUE;
        return SNMP_NO_ERROR;
    }
    if (value_i.IsEmpty())
        return SNMP_NO_ERROR;
    return SNMP_GEN_ERR;
}

// Returns a new heap object that the caller owns. It copies the parsed allowed-value set directly,
// so the clone has the same constraints without re-reading text. Only the OID and the value differ
// from the source.
KMRMIBObject* KMRMIBObject::CloneWithNewValues(const KMRString& oid_i, const KMRMIBVariant& value_i) const
{
    KMRCriticalSection::Owner guard(m_Lock);
    auto* clone = new KMRMIBObject();
    clone->m_sName = m_sName;
    clone->m_sOid = oid_i;
    clone->m_byType = m_byType;
    clone->m_ulAccess = m_ulAccess;
    clone->m_iMinimum = m_iMinimum;
    clone->m_iMaximum = m_iMaximum;
    clone->m_eTreeType = m_eTreeType;
    clone->m_AllowedValues = m_AllowedValues;
    clone->m_Value = value_i;
    return clone;
}
} // namespace MibObjectManagement
