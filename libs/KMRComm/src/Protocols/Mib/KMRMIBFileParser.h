// MibObjectManagement::KMRMIBFileParser: reads an XML MIB description into the MIB store.
#pragma once

#include <KMRComm/KMRMIBObjectManager.h>

#include <KMRBase/KMRString.h>
#include <KMRLogging/KMRLogger.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

class KMRXMLNode;

namespace MibObjectManagement
{
// The constraints read from a SYNTAX text.
struct KMRMIBConstraints
{
    bool found = false; // a range, size or enumeration was present
    bool valid = true;  // it could be read
    int64_t minimum = 0;
    int64_t maximum = 0;
    std::string allowedValues; // "0;1;2" for an enumeration
};

// A description that contradicts itself; what() reads "FILE:LINE: reason".
class KMRMIBDescriptionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Works on the given store; every loading message goes to "ntcip.file.parser".
// Thread safety: runs under the store's lock.
class KMRMIBFileParser
{
public:
    explicit KMRMIBFileParser(KMRMIBObjectManager& store_i);

    // Reads the file (see docs/mib-description.md). Throws the reader's KMRException when
    // the document cannot be read at all, KMRMIBDescriptionError for a duplicate OID, a
    // DEFVAL outside the object's constraints or an unknown DEFVAL label; problems the
    // format tolerates are logged (with file and line) and skipped.
    void Parse(const KMRString& fileName_i);

    static KMRLogger& Logger();

    // The object type of a SYNTAX text, with the range the type itself implies.
    static uint8_t TypeFromSyntax(const std::string& syntax_i, bool& rangeSet_o, int64_t& minimum_o,
                                  int64_t& maximum_o);
    // Range, size or enumeration of a SYNTAX text.
    static KMRMIBConstraints ConstraintsFromSyntax(const std::string& syntax_i);
    // The DEFVAL text of a DESCRIPTION (enumeration labels resolved with the SYNTAX),
    // or false when there is none.
    static bool DefaultFromDescription(const std::string& description_i, const std::string& syntax_i,
                                       std::string& default_o);
    // The default text as a value of the type.
    static KMRMIBVariant ValueFromText(const std::string& text_i, uint8_t type_i);
    // Dotted decimal, no empty part.
    static bool IsValidOid(const std::string& oid_i);

private:
    void _AddNode(const KMRXMLNode& node_i);
    void _AddScalar(const KMRXMLNode& node_i);
    // Adds the object unless its OID was defined before in this file (throws then).
    void _Add(const KMRXMLNode& node_i, const std::string& oid_i, const KMRMIBVariant& value_i, uint8_t type_i,
              uint32_t access_i, int64_t minimum_i, int64_t maximum_i, const std::string& allowed_i,
              Treetype treeType_i);
    // "FILE:LINE: " for messages about the element.
    std::string _Where(const KMRXMLNode& node_i) const;

    KMRMIBObjectManager& m_Store;
    std::string m_sFile;
    // The line of each OID defined so far.
    std::map<std::string, long> m_DefinedAt;
};
} // namespace MibObjectManagement
