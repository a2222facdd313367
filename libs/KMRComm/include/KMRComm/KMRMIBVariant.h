// MibObjectManagement::KMRMIBVariant: the tagged value held by a MIB object.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace MibObjectManagement
{
// A value that is empty, a signed or an unsigned 32-bit integer, a text or a byte
// array. A plain value type: copies are independent.
// Thread safety: none of its own; the owning MIB object guards it.
class KMRComm_API KMRMIBVariant
{
public:
    enum EKind
    {
        EMPTY,
        INT32,
        UINT32,
        TEXT,
        BYTES
    };

    KMRMIBVariant() = default;
    static KMRMIBVariant FromInt(int32_t value_i);
    static KMRMIBVariant FromUint(uint32_t value_i);
    static KMRMIBVariant FromText(std::string text_i);
    static KMRMIBVariant FromBytes(std::vector<uint8_t> bytes_i);
    static KMRMIBVariant FromBytes(const void* data_i, size_t size_i);

    EKind GetKind() const { return static_cast<EKind>(m_Value.index()); }
    bool IsEmpty() const { return GetKind() == EMPTY; }
    // Integer kinds (INT32, UINT32).
    bool IsInteger() const { return GetKind() == INT32 || GetKind() == UINT32; }

    // The value as a number: INT32 and UINT32 as they are, anything else 0.
    int64_t GetInteger() const;
    int32_t GetInt() const { return static_cast<int32_t>(GetInteger()); }
    uint32_t GetUint() const { return static_cast<uint32_t>(GetInteger()); }
    // TEXT as it is; empty for any other kind.
    const std::string& GetText() const;
    // BYTES as they are; empty for any other kind.
    const std::vector<uint8_t>& GetBytes() const;

    bool operator==(const KMRMIBVariant& other_i) const { return m_Value == other_i.m_Value; }
    bool operator!=(const KMRMIBVariant& other_i) const { return !(*this == other_i); }

private:
    std::variant<std::monostate, int32_t, uint32_t, std::string, std::vector<uint8_t>> m_Value;
};
} // namespace MibObjectManagement
