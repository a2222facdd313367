// Transmission::KMRConfigReader: the "Properties" of a transmission element, with clear refusals.
#include "Transmission/KMRConfigReader.h"

namespace Transmission
{
KMRConfigReader::KMRConfigReader(const KMRXMLNode& node_i, const char* type_i, KMRLogger& logger_i)
    : m_Node(node_i), m_Type(type_i), m_Logger(logger_i)
{
    // An empty node leaves m_Properties empty, so every later lookup reports the element as
    // missing.
    if (!m_Node.IsEmpty())
        m_Properties = m_Node.SelectSingleNode("Properties");
}

bool KMRConfigReader::Fail(const std::string& text_i)
{
    // Always answers false, so callers can write return Fail(...).
    m_Logger.Error((m_Type + " configuration: " + text_i).c_str());
    return false;
}

bool KMRConfigReader::HasProperties()
{
    if (m_Properties.IsEmpty())
        return Fail("the element \"Properties\" is missing");
    return true;
}

bool KMRConfigReader::Has(const char* path_i) const
{
    return !m_Properties.IsEmpty() && !m_Properties.SelectSingleNode(path_i).IsEmpty();
}

bool KMRConfigReader::Text(const char* path_i, std::string& value_o, bool bRequired_i)
{
    const KMRXMLNode element = m_Properties.IsEmpty() ? KMRXMLNode() : m_Properties.SelectSingleNode(path_i);
    if (element.IsEmpty())
        return bRequired_i ? Fail(std::string("the element \"Properties/") + path_i + "\" is missing") : false;
    value_o = element.GetText().GetString();
    return true;
}

bool KMRConfigReader::ParseUnsigned(const std::string& text_i, uint32_t min_i, uint32_t max_i, uint32_t& value_o)
{
    // Text longer than ten characters is refused here, so the loop can never overflow 64 bits.
    // Signs and spaces are refused as non-digits, and an empty string is refused here.
    if (text_i.empty() || text_i.size() > 10)
        return false;
    uint64_t value = 0;
    for (const char c : text_i)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // For example, "0" with min_i 1 is refused, while "4000000" with max_i 4000000 is accepted.
    if (value < min_i || value > max_i)
        return false;
    value_o = static_cast<uint32_t>(value);
    return true;
}

bool KMRConfigReader::Unsigned(const char* path_i, uint32_t min_i, uint32_t max_i, uint32_t& value_o, bool bRequired_i)
{
    std::string text;
    // A missing optional element answers true with value_o untouched, so a default the caller set
    // stands. A missing required one answers false, already logged by Text.
    if (!Text(path_i, text, bRequired_i))
        return !bRequired_i;
    if (!ParseUnsigned(text, min_i, max_i, value_o))
        return Fail(std::string("\"Properties/") + path_i + "\" must be a decimal number from " +
                    std::to_string(min_i) + " to " + std::to_string(max_i) + ", not \"" + text + "\"");
    return true;
}
} // namespace Transmission
