// MibObjectManagement::KMRMIBVariant: construction and typed access.
#include <KMRComm/KMRMIBVariant.h>

#include <cstring>

namespace MibObjectManagement
{
// FromInt and FromUint keep the signedness by storing different alternatives; GetInteger later
// widens either one to int64.
KMRMIBVariant KMRMIBVariant::FromInt(int32_t value_i)
{
    KMRMIBVariant v;
    v.m_Value = value_i;
    return v;
}

KMRMIBVariant KMRMIBVariant::FromUint(uint32_t value_i)
{
    KMRMIBVariant v;
    v.m_Value = value_i;
    return v;
}

KMRMIBVariant KMRMIBVariant::FromText(std::string text_i)
{
    KMRMIBVariant v;
    v.m_Value = std::move(text_i);
    return v;
}

KMRMIBVariant KMRMIBVariant::FromBytes(std::vector<uint8_t> bytes_i)
{
    KMRMIBVariant v;
    v.m_Value = std::move(bytes_i);
    return v;
}

// When size_i is 0, data_i is never read, so a null pointer with size 0 gives an empty byte array.
KMRMIBVariant KMRMIBVariant::FromBytes(const void* data_i, size_t size_i)
{
    const auto* bytes = static_cast<const uint8_t*>(data_i);
    return FromBytes(size_i == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + size_i));
}

// Both stored kinds widen losslessly into int64, so 4294967295 stays positive. Text, bytes or an
// empty variant give 0, which looks the same as a stored zero.
int64_t KMRMIBVariant::GetInteger() const
{
    if (const auto* i = std::get_if<int32_t>(&m_Value))
        return *i;
    if (const auto* u = std::get_if<uint32_t>(&m_Value))
        return *u;
    return 0;
}

// Returns a function-local static empty string when the variant holds no text, so the reference is
// never dangling. A reference to stored text lasts only while this variant is unchanged.
const std::string& KMRMIBVariant::GetText() const
{
    static const std::string empty;
    const auto* text = std::get_if<std::string>(&m_Value);
    return text != nullptr ? *text : empty;
}

// Uses the same fallback as GetText: a static empty vector when the variant holds no byte array.
const std::vector<uint8_t>& KMRMIBVariant::GetBytes() const
{
    static const std::vector<uint8_t> empty;
    const auto* bytes = std::get_if<std::vector<uint8_t>>(&m_Value);
    return bytes != nullptr ? *bytes : empty;
}
} // namespace MibObjectManagement
