// KMRMibModuleWriter: turns the scalars and nodes of a MIB description into SMIv2 text.
#include "KMRMibModuleWriter.h"

#include <KMRBase/KMRException.h>
#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace
{
using Oid = std::vector<uint32_t>;

// OIDs under mib-2 are standard, so Read and _Add drop them without checks.
const Oid MIB_2 = {1, 3, 6, 1, 2, 1};
// The roots a module may hang its nodes on, with their names in SNMPv2-SMI.
const std::vector<std::pair<Oid, std::string>> ANCHORS = {{{1, 3, 6, 1, 4, 1}, "enterprises"},
                                                          {{1, 3, 6, 1, 3}, "experimental"}};
// Names of well-known arcs between an anchor and a description's first named node.
const std::map<Oid, std::string> KNOWN_ARCS = {{{1, 3, 6, 1, 4, 1, 1206}, "nema"},
                                               {{1, 3, 6, 1, 4, 1, 1206, 4}, "transportation"},
                                               {{1, 3, 6, 1, 4, 1, 1206, 4, 2}, "devices"}};
// Fixed, so that the same description always gives the same module text.
const char* const LAST_UPDATED = "202501010000Z";

// One line of the module: an OBJECT-TYPE scalar or a plain OBJECT IDENTIFIER node, read from the
// description or made up by _NameOf for an unnamed parent.
struct Entry
{
    Oid oid;
    std::string name;
    bool scalar = false; // an OBJECT-TYPE; otherwise an OBJECT IDENTIFIER node
    std::string syntax;  // SMIv2 syntax text of a scalar
    std::string access;  // read-only or read-write
    std::string description;
    std::string comment; // why a description element became a plain node
};

// Decimal arcs split at dots, each at most ten digits so stoull cannot overflow and at most
// 4294967295; an empty arc as in 1..3 and fewer than two arcs fail.
bool ParseOid(const std::string& text_i, Oid& oid_o)
{
    oid_o.clear();
    if (text_i.empty())
        return false;
    std::stringstream stream(text_i);
    std::string part;
    while (std::getline(stream, part, '.'))
    {
        if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long long arc = std::stoull(part);
        if (arc > 0xFFFFFFFFull)
            return false;
        oid_o.push_back(static_cast<uint32_t>(arc));
    }
    return oid_o.size() >= 2;
}

// Dotted text for error messages: {1, 3, 6} gives 1.3.6.
std::string OidText(const Oid& oid_i)
{
    std::string text;
    for (const uint32_t arc : oid_i)
        text += (text.empty() ? "" : ".") + std::to_string(arc);
    return text;
}

// An OID counts as starting with itself.
bool StartsWith(const Oid& oid_i, const Oid& prefix_i)
{
    return oid_i.size() >= prefix_i.size() && std::equal(prefix_i.begin(), prefix_i.end(), oid_i.begin());
}

// SMIv2 value names: a lower-case letter, then letters, digits and single inner hyphens.
bool IsValueName(const std::string& name_i)
{
    // Matched against the whole name, and every hyphen must be followed by a letter or digit:
    // signStatus-2 passes, while sign--x, sign- and Sign fail.
    static const std::regex pattern("[a-z](-?[A-Za-z0-9])*");
    return std::regex_match(name_i, pattern);
}

std::string Squeezed(const std::string& text_i)
{
    // Drops all whitespace, so "Display String (SIZE (0..255))" becomes
    // "DisplayString(SIZE(0..255))".
    std::string out;
    for (const char c : text_i)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            out += c;
    return out;
}

std::string Lower(std::string text_i)
{
    std::transform(text_i.begin(), text_i.end(), text_i.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text_i;
}

// "(a..b | c..d)" ranges of a SYNTAX text, written the SMIv2 way: "a..b | c..d".
std::string Ranges(const std::string& syntax_i)
{
    // Collects every a..b in the text with signs kept: "INTEGER (-5..5 | 10..20)" gives "-5..5 |
    // 10..20".
    static const std::regex range("(-?[0-9]+)\\s*\\.\\.\\s*(-?[0-9]+)");
    std::string out;
    for (auto it = std::sregex_iterator(syntax_i.begin(), syntax_i.end(), range); it != std::sregex_iterator(); ++it)
        out += (out.empty() ? "" : " | ") + (*it)[1].str() + ".." + (*it)[2].str();
    return out;
}

// "label(number)" pairs of an enumeration in braces.
std::string Enumeration(const std::string& syntax_i)
{
    // Reads between the first { and the last }; items must start with a lower-case letter and
    // others are dropped, so "INTEGER { off(0), on(1) }" gives "off(0), on(1)".
    const size_t open = syntax_i.find('{');
    const size_t close = syntax_i.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    const std::string body = syntax_i.substr(open + 1, close - open - 1);
    static const std::regex item("([a-z][A-Za-z0-9-]*)\\s*\\(\\s*(-?[0-9]+)\\s*\\)");
    std::string out;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it)
        out += (out.empty() ? "" : ", ") + (*it)[1].str() + "(" + (*it)[2].str() + ")";
    return out;
}

// The SMIv2 syntax of a SYNTAX text, read the way the MIB store reads it; imports_io
// collects the base types used.
std::string SmiSyntax(const std::string& syntax_i, std::set<std::string>& smi_io, std::set<std::string>& tc_io)
{
    // The type word is the text before the first ( or {, without whitespace and lower-cased:
    // "Display String (SIZE (0..255))" gives displaystring and then "DisplayString (SIZE
    // (0..255))".
    std::string word = Squeezed(syntax_i);
    word = word.substr(0, word.find('('));
    word = Lower(word.substr(0, word.find('{')));
    // Ranges become SIZE for string types and plain ranges for numbers; smi_io gathers SNMPv2-SMI
    // names and tc_io SNMPv2-TC names for the IMPORTS.
    const std::string ranges = Ranges(syntax_i);
    const std::string sized = ranges.empty() ? "" : " (SIZE (" + ranges + "))";
    const std::string ranged = ranges.empty() ? "" : " (" + ranges + ")";
    if (word == "integer")
    {
        // An enumeration wins over ranges and imports nothing, INTEGER being built into SMIv2.
        const std::string labels = Enumeration(syntax_i);
        if (!labels.empty())
            return "INTEGER { " + labels + " }";
        smi_io.insert("Integer32");
        return "Integer32" + ranged;
    }
    // Counter32 and TimeTicks drop any ranges of the text.
    if (word == "counter")
    {
        smi_io.insert("Counter32");
        return "Counter32";
    }
    if (word == "gauge")
    {
        smi_io.insert("Gauge32");
        return "Gauge32" + ranged;
    }
    if (word == "timeticks")
    {
        smi_io.insert("TimeTicks");
        return "TimeTicks";
    }
    if (word == "ipaddress")
    {
        smi_io.insert("IpAddress");
        return "IpAddress";
    }
    if (word == "objectidentifier")
        return "OBJECT IDENTIFIER";
    if (word == "ownerstring")
        return "OCTET STRING (SIZE (0..127))";
    if (word == "displaystring")
    {
        tc_io.insert("DisplayString");
        return "DisplayString" + sized;
    }
    // OCTET STRING and the sign's own string types (MessageIDCode, FontEntry, ...).
    return "OCTET STRING" + sized;
}

// A text as an SMIv2 string: no double quotes inside, lines indented under the clause.
std::string Quoted(const std::string& text_i)
{
    // Words are split at any whitespace and rejoined with single spaces; double quotes become
    // single quotes, since an SMIv2 string cannot hold them.
    std::string out = "\"";
    size_t column = 0;
    std::istringstream words(text_i);
    std::string word;
    while (words >> word)
    {
        std::replace(word.begin(), word.end(), '"', '\'');
        // A word that would pass column 60 starts a new line indented under the clause; column
        // counts only this line's text, and a lone long word is never split.
        if (column > 0 && column + word.size() > 60)
        {
            out += "\n         ";
            column = 0;
        }
        else if (column > 0)
        {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out + "\"";
}

// Read gathers the entries of one description and must succeed before Write, which names the
// missing parents and prints the module; Write relies on Read having found a scalar, so m_Entries
// is not empty.
class ModuleBuilder
{
public:
    bool Read(const std::string& file_i, std::string& error_o);
    void Write(const std::string& module_i, const std::string& file_i, std::ostream& out_o);

private:
    bool _Add(Entry entry_i, std::string& error_o);
    // The "{ parent arc }" value of an OID, naming unnamed parents on the way.
    std::string _Value(const Oid& oid_i);
    std::string _NameOf(const Oid& oid_i);

    // Ordered by OID, and a prefix sorts before its extensions, so each parent is written before
    // its children.
    std::map<Oid, Entry> m_Entries;
    // Every name in use, described or generated, so no two OIDs share a name.
    std::set<std::string> m_Names;
    std::set<std::string> m_SmiImports;
    std::set<std::string> m_TcImports;
};

// mib-2 OIDs succeed without being added; others must lie strictly below an anchor, carry a valid
// name, and keep OIDs and names one to one.
bool ModuleBuilder::_Add(Entry entry_i, std::string& error_o)
{
    if (StartsWith(entry_i.oid, MIB_2))
        return true;
    const bool anchored =
        std::any_of(ANCHORS.begin(), ANCHORS.end(),
                    [&](const auto& anchor)
                    { return StartsWith(entry_i.oid, anchor.first) && entry_i.oid.size() > anchor.first.size(); });
    if (!anchored)
    {
        error_o = "\"" + entry_i.name + "\" (" + OidText(entry_i.oid) +
                  ") is outside enterprises (1.3.6.1.4.1) and experimental (1.3.6.1.3)";
        return false;
    }
    if (!IsValueName(entry_i.name))
    {
        error_o = "\"" + entry_i.name + "\" (" + OidText(entry_i.oid) +
                  ") is no SMIv2 name (a lower-case letter, then letters, digits and single hyphens)";
        return false;
    }
    const auto existing = m_Entries.find(entry_i.oid);
    if (existing != m_Entries.end())
    {
        // A SCALAR repeats the OID of its own inner node: the object wins.
        if (existing->second.name != entry_i.name)
        {
            error_o =
                OidText(entry_i.oid) + " is named both \"" + existing->second.name + "\" and \"" + entry_i.name + "\"";
            return false;
        }
        // Same OID and name: a new scalar replaces the stored entry, otherwise the stored one
        // stays.
        if (entry_i.scalar || existing->second.scalar)
            existing->second = entry_i.scalar ? entry_i : existing->second;
        return true;
    }
    if (!m_Names.insert(entry_i.name).second)
    {
        error_o = "the name \"" + entry_i.name + "\" is given to two OIDs";
        return false;
    }
    m_Entries[entry_i.oid] = std::move(entry_i);
    return true;
}

bool ModuleBuilder::Read(const std::string& file_i, std::string& error_o)
{
    // Checked before Load, so a missing file or a folder gets this short message.
    if (!std::filesystem::is_regular_file(file_i))
    {
        error_o = "cannot read the MIB description \"" + file_i + "\"";
        return false;
    }
    KMRXMLDocument document;
    try
    {
        document.Load(KMRString(file_i.c_str()));
    }
    catch (const KMRException& e)
    {
        error_o = "cannot read the MIB description \"" + file_i + "\": " + e.GetDetails();
        return false;
    }
    const KMRXMLNode nodes = document.SelectSingleNode("/MIB/NODES");
    if (nodes.IsEmpty())
    {
        error_o = "\"" + file_i + "\" has no MIB/NODES element";
        return false;
    }
    // Only direct children of /MIB/NODES are read.
    const KMRXMLNodeList children = nodes.SelectNodes("NODE | TABLE | SCALAR");
    for (long i = 0; i < children.GetLength(); ++i)
    {
        const KMRXMLNode node = children.GetItem(i);
        Entry entry;
        const std::string oidText = node.GetSingleAttribute("OID").GetString();
        entry.name = node.GetSingleAttribute("NAME").GetString();
        const std::string element = node.GetName().GetString();
        if (!ParseOid(oidText, entry.oid))
        {
            error_o = "a " + element + " has no usable OID (\"" + oidText + "\")";
            return false;
        }
        // Checked after the OID, so even a skipped element needs a parsable OID.
        if (entry.name.empty() || StartsWith(entry.oid, MIB_2))
            continue; // unnamed inner nodes get names from the arcs below; mib-2 is standard
        if (element == "SCALAR")
        {
            const std::string syntax = node.SelectSingleNode("SYNTAX").GetText().GetString();
            // Lower-cased, so READ-ONLY is accepted as read-only.
            const std::string access = Lower(node.SelectSingleNode("ACCESS").GetText().GetString());
            entry.description = node.SelectSingleNode("DESCRIPTION").GetText().GetString();
            // A syntax mentioning Entry, or an access other than read-only and read-write, leaves
            // a plain node with a comment saying why.
            if (syntax.find("Entry") != std::string::npos)
                entry.comment = "a table: its rows are not served as scalars";
            else if (access != "read-only" && access != "read-write")
                entry.comment = "not accessible: the agent does not answer for it";
            else
            {
                entry.scalar = true;
                entry.access = access;
                entry.syntax = SmiSyntax(syntax, m_SmiImports, m_TcImports);
            }
        }
        if (!_Add(std::move(entry), error_o))
            return false;
    }
    // At least one scalar is required; this also keeps m_Entries non-empty for Write.
    if (std::none_of(m_Entries.begin(), m_Entries.end(), [](const auto& e) { return e.second.scalar; }))
    {
        error_o = "\"" + file_i + "\" has no scalar outside mib-2 to describe";
        return false;
    }
    return true;
}

// Anchors get their SNMPv2-SMI names without an entry; a described OID keeps its own name; any
// other OID gets a KNOWN_ARCS name if still free, else its parent's name plus the last arc, with x
// appended until unique. 1.3.6.1.4.1.9999.1 with nothing named gives enterprises9999 for the
// parent, then enterprises99991.
std::string ModuleBuilder::_NameOf(const Oid& oid_i)
{
    for (const auto& anchor : ANCHORS)
        if (anchor.first == oid_i)
            return anchor.second;
    const auto found = m_Entries.find(oid_i);
    if (found != m_Entries.end())
        return found->second.name;
    // An arc without a name in the description: a well-known name or parent name + arc.
    const auto known = KNOWN_ARCS.find(oid_i);
    std::string name = known != KNOWN_ARCS.end() && m_Names.count(known->second) == 0
                           ? known->second
                           : _NameOf(Oid(oid_i.begin(), oid_i.end() - 1)) + std::to_string(oid_i.back());
    while (m_Names.count(name) != 0)
        name += "x";
    // The made-up name is stored as a plain node, so Write prints it and later calls reuse it.
    Entry entry;
    entry.oid = oid_i;
    entry.name = name;
    m_Names.insert(name);
    m_Entries[oid_i] = entry;
    return name;
}

std::string ModuleBuilder::_Value(const Oid& oid_i)
{
    // With 1.3.6.1.4.1.9999 named dms, 1.3.6.1.4.1.9999.5 gives "{ dms 5 }".
    return "{ " + _NameOf(Oid(oid_i.begin(), oid_i.end() - 1)) + " " + std::to_string(oid_i.back()) + " }";
}

void ModuleBuilder::Write(const std::string& module_i, const std::string& file_i, std::ostream& out_o)
{
    // The module identity: the deepest node above or at every described OID, or the
    // first of the top nodes when they share no node below the anchor.
    Oid common = m_Entries.begin()->first;
    for (const auto& e : m_Entries)
    {
        size_t same = 0;
        while (same < common.size() && same < e.first.size() && common[same] == e.first[same])
            ++same;
        common.resize(same);
    }
    const bool belowAnchor = std::any_of(
        ANCHORS.begin(), ANCHORS.end(),
        [&](const auto& anchor) { return StartsWith(common, anchor.first) && common.size() > anchor.first.size(); });
    Oid identity = common;
    // Falls back when the common OID is not strictly below an anchor or is a described scalar:
    // then the first entry, replaced by any plain node with a shorter OID met in order.
    if (!belowAnchor || (m_Entries.count(identity) != 0 && m_Entries[identity].scalar))
    {
        identity = m_Entries.begin()->first;
        for (const auto& e : m_Entries)
            if (!e.second.scalar && e.first.size() < identity.size())
                identity = e.first;
    }

    // Name every parent up to the anchors, so that the entry list is complete before writing.
    for (size_t count = 0; count != m_Entries.size();)
    {
        count = m_Entries.size();
        std::vector<Oid> oids;
        for (const auto& e : m_Entries)
            oids.push_back(e.first);
        for (const Oid& oid : oids)
            _Value(oid);
        _NameOf(identity);
    }

    std::set<std::string> smi = m_SmiImports;
    smi.insert("MODULE-IDENTITY");
    smi.insert("OBJECT-TYPE");
    // An anchor name is imported only when some entry sits one arc below it, the only place its
    // name appears in a value.
    for (const auto& anchor : ANCHORS)
        for (const auto& e : m_Entries)
            if (e.first.size() == anchor.first.size() + 1 && StartsWith(e.first, anchor.first))
                smi.insert(anchor.second);

    out_o << module_i << " DEFINITIONS ::= BEGIN\n\n-- The objects that kmrsnmpagent serves from "
          << std::filesystem::path(file_i).filename().string()
          << ",\n-- as written by the export of kmrsnmpagent. Each scalar is served as instance .0.\n\nIMPORTS\n   ";
    std::string line;
    // std::set keeps the imports sorted, so the same description gives the same text.
    for (const std::string& name : smi)
        line += (line.empty() ? " " : ", ") + name;
    out_o << line << "\n        FROM SNMPv2-SMI";
    // The SNMPv2-TC clause appears only when DisplayString is used.
    if (!m_TcImports.empty())
    {
        line.clear();
        for (const std::string& name : m_TcImports)
            line += (line.empty() ? " " : ", ") + name;
        out_o << "\n   " << line << "\n        FROM SNMPv2-TC";
    }
    out_o << ";\n\n";

    // Present since _NameOf(identity) ran; written as the MODULE-IDENTITY and skipped in the loop
    // below.
    const Entry& root = m_Entries[identity];
    out_o << root.name << " MODULE-IDENTITY\n"
          << "    LAST-UPDATED \"" << LAST_UPDATED << "\"\n"
          << "    ORGANIZATION \"Kelmar\"\n"
          << "    CONTACT-INFO \"The maintainers of the Kelmar sign controller service suite.\"\n"
          << "    DESCRIPTION  "
          << Quoted("The objects of a dynamic message sign that kmrsnmpagent serves from the MIB description " +
                    std::filesystem::path(file_i).filename().string() + ".")
          << "\n    REVISION     \"" << LAST_UPDATED << "\"\n"
          << "    DESCRIPTION  \"Written from the MIB description.\"\n"
          << "    ::= " << _Value(identity) << "\n";

    for (const auto& [oid, entry] : m_Entries)
    {
        if (oid == identity)
            continue;
        out_o << "\n";
        if (!entry.scalar)
        {
            // Plain nodes from the description keep the reason they are not served as a comment
            // line.
            if (!entry.comment.empty())
                out_o << "-- " << entry.comment << "\n";
            out_o << entry.name << " OBJECT IDENTIFIER ::= " << _Value(oid) << "\n";
            continue;
        }
        // An empty DESCRIPTION gets a fixed text, since the clause is required.
        out_o << entry.name << " OBJECT-TYPE\n"
              << "    SYNTAX      " << entry.syntax << "\n"
              << "    MAX-ACCESS  " << entry.access << "\n"
              << "    STATUS      current\n"
              << "    DESCRIPTION "
              << Quoted(entry.description.empty() ? "An object of the MIB description." : entry.description) << "\n"
              << "    ::= " << _Value(oid) << "\n";
    }
    out_o << "\nEND\n";
}
} // namespace

// Nothing is written to out_o when Read fails.
bool KMRMibModuleWriter::Write(const std::string& sMibFile_i, const std::string& sModule_i, std::ostream& out_o,
                               std::string& sError_o)
{
    ModuleBuilder builder;
    if (!builder.Read(sMibFile_i, sError_o))
        return false;
    builder.Write(sModule_i, sMibFile_i, out_o);
    return true;
}

std::string KMRMibModuleWriter::ModuleNameFor(const std::string& sMibFile_i)
{
    // Upper-cases letters and digits and turns each run of other characters into one hyphen, none
    // leading or trailing: dms_sign.v2.xml gives DMS-SIGN-V2; a name not starting with a letter,
    // as from 9-sign.xml, falls back to KMR-MIB.
    std::string name;
    for (const char c : std::filesystem::path(sMibFile_i).stem().string())
    {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (!name.empty() && name.back() != '-')
            name += '-';
    }
    while (!name.empty() && name.back() == '-')
        name.pop_back();
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        return "KMR-MIB";
    return name;
}
