// MibObjectManagement::KMRMIBObject: one object of the in-memory MIB.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRMIBVariant.h>

#include <KMRBase/KMRCriticalSection.h>
#include <KMRBase/KMRString.h>

#include <cstdint>
#include <memory>
#include <set>

namespace MibObjectManagement
{
// Kind of an entry in the OID tree.
enum Treetype
{
    TREETYPE_NODE = 0, // inner node, holds no value
    TREETYPE_LEAF = 1, // scalar instance, OID ending in ".0"
    TREETYPE_OTHER = 2 // treated like a node when a request asks for it
};

// Access types.
constexpr uint32_t ACCESS_NOT_ACCESSIBLE = 0;
constexpr uint32_t ACCESS_READ_ONLY = 2;
constexpr uint32_t ACCESS_READ_WRITE = 3;

// Object types: the ASN.1 tags of the SNMP messages.
constexpr uint8_t MIB_TYPE_INTEGER = 0x02;
constexpr uint8_t MIB_TYPE_OCTET_STRING = 0x04;
constexpr uint8_t MIB_TYPE_NULL = 0x05;
constexpr uint8_t MIB_TYPE_OBJECT_IDENTIFIER = 0x06;
constexpr uint8_t MIB_TYPE_SEQUENCE = 0x10;
constexpr uint8_t MIB_TYPE_IPADDRESS = 0x40;
constexpr uint8_t MIB_TYPE_COUNTER = 0x41;
constexpr uint8_t MIB_TYPE_GAUGE = 0x42;
constexpr uint8_t MIB_TYPE_TIMETICKS = 0x43;
constexpr uint8_t MIB_TYPE_UINTEGER = 0x47;

// SNMP version 1 error-status values answered by the store's request operations.
constexpr int SNMP_NO_ERROR = 0;
constexpr int SNMP_NO_SUCH_NAME = 2;
constexpr int SNMP_BAD_VALUE = 3;
constexpr int SNMP_GEN_ERR = 5;

// An object with its type, value, constraints, OID, name, tree kind and access.
// The range bounds are exact 64-bit integers (every 32-bit signed and unsigned value
// is representable); both 0 means that no range is set. For byte arrays the maximum
// bounds the length. An empty set of allowed values means "any".
// Thread safety: value access (get, set, validate, clone) is guarded by the object's
// own lock; the attributes are fixed after Initialize.
class KMRComm_API KMRMIBObject
{
public:
    KMRMIBObject();
    virtual ~KMRMIBObject();
    KMRMIBObject(const KMRMIBObject&) = delete;
    KMRMIBObject& operator=(const KMRMIBObject&) = delete;

    // Sets every attribute. An INTEGER (or 0x47) object without a value takes its
    // minimum as value. allowedValuesText_i is a list of decimal numbers separated
    // by ";" (a part that is no number counts as 0). reservedText_i is not used.
    virtual void Initialize(const KMRString& name_i, const KMRString& oid_i, const KMRMIBVariant& value_i,
                            uint8_t type_i, uint32_t access_i, const KMRString& reservedText_i, int64_t minimum_i,
                            int64_t maximum_i, const KMRString& allowedValuesText_i, Treetype treeType_i);

    uint8_t GetObjectType() const { return m_byType; }
    uint32_t GetObjectAccessType() const { return m_ulAccess; }
    void SetObjectAccessType(uint32_t access_i) { m_ulAccess = access_i; }
    Treetype GetTreeType() const { return m_eTreeType; }
    int64_t GetMinimum() const { return m_iMinimum; }
    int64_t GetMaximum() const { return m_iMaximum; }
    const std::set<int32_t>& GetAllowedValues() const { return m_AllowedValues; }

    KMRMIBVariant GetObjectValue() const;
    // Stores the value when ValidateNewSetValue answers 0; answers that result.
    int SetObjectValue(const KMRMIBVariant& value_i);
    // 0 when the value fits the range or enumeration, 3 when it does not, 5 for a
    // kind that cannot be checked (see docs/mib-description.md).
    int ValidateNewSetValue(const KMRMIBVariant& value_i) const;

    KMRString GetObjectName() const { return m_sName; }
    KMRString GetOID() const { return m_sOid; }

    // A new object with the same attributes, the new OID and the new value; the
    // caller owns it.
    KMRMIBObject* CloneWithNewValues(const KMRString& oid_i, const KMRMIBVariant& value_i) const;

private:
    void _InitializeConstraints(const KMRString& allowedValuesText_i);

    uint8_t m_byType = MIB_TYPE_NULL;
    KMRMIBVariant m_Value;
    int64_t m_iMinimum = 0;
    int64_t m_iMaximum = 0;
    mutable KMRCriticalSection m_Lock;
    std::set<int32_t> m_AllowedValues;
    KMRString m_sOid;
    KMRString m_sName;
    Treetype m_eTreeType = TREETYPE_NODE;
    uint32_t m_ulAccess = ACCESS_NOT_ACCESSIBLE;
};
} // namespace MibObjectManagement
