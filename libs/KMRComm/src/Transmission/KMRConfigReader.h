// Internal: Transmission::KMRConfigReader, reads the "Properties" of a transmission's XML element.
#pragma once

#include <KMRLogging/KMRLogger.h>
#include <KMRXML/KMRXMLNode.h>

#include <cstdint>
#include <string>

namespace Transmission
{
// Reads the text content of the child elements of "Properties" and logs at error level
// what is missing or wrong, naming the transmission type and the element, so that a
// refused configuration says why.
class KMRConfigReader
{
public:
    // type_i names the transmission in the log lines ("Serial", "UDP", ...).
    KMRConfigReader(const KMRXMLNode& node_i, const char* type_i, KMRLogger& logger_i);

    // False (logged) when the element has no child "Properties".
    bool HasProperties();
    // The properties element (empty when missing).
    const KMRXMLNode& Properties() const { return m_Properties; }
    // True when Properties/<path_i> exists.
    bool Has(const char* path_i) const;
    // The trimmed text of Properties/<path_i>; a missing element answers false (logged when
    // bRequired_i) and leaves value_o unchanged.
    bool Text(const char* path_i, std::string& value_o, bool bRequired_i);
    // A decimal number in [min_i, max_i]; a missing element answers bRequired_i ? false
    // (logged) : true with value_o unchanged; text that is not such a number answers false.
    bool Unsigned(const char* path_i, uint32_t min_i, uint32_t max_i, uint32_t& value_o, bool bRequired_i);
    // Parses a decimal number in [min_i, max_i] (digits only).
    static bool ParseUnsigned(const std::string& text_i, uint32_t min_i, uint32_t max_i, uint32_t& value_o);
    // Logs "<type> configuration: <text>" at error level and answers false.
    bool Fail(const std::string& text_i);

private:
    KMRXMLNode m_Node;
    KMRXMLNode m_Properties;
    std::string m_Type;
    KMRLogger& m_Logger;
};
} // namespace Transmission
