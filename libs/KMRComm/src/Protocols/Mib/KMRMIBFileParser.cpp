// MibObjectManagement::KMRMIBFileParser: NODE, TABLE and SCALAR elements into MIB objects.
#include "Protocols/Mib/KMRMIBFileParser.h"

#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace MibObjectManagement
{
namespace
{
std::string WithoutSpaces(const std::string& text_i)
{
    std::string out;
    out.reserve(text_i.size());
    // Removes every whitespace character, inside words too, so "OCTET STRING" becomes
    // "OCTETSTRING", the form TYPE_NAMES lists.
    for (char ch : text_i)
    {
        if (!std::isspace(static_cast<unsigned char>(ch)))
            out += ch;
    }
    return out;
}

bool EqualNoCase(const std::string& a_i, const char* b_i)
{
    // Case-insensitive comparison through KMRString, used for type words and access texts.
    return KMRString(a_i).CompareNoCase(b_i) == 0;
}

// A signed decimal number filling the whole text, within 64 bits.
bool ParseNumber(const std::string& text_i, int64_t& value_o)
{
    if (text_i.empty())
        return false;
    size_t i = (text_i[0] == '-' || text_i[0] == '+') ? 1 : 0;
    // A lone sign is refused here, so "-" fails before strtoll is called.
    if (i == text_i.size())
        return false;
    // Every character after the sign must be a digit, so " 5", "12a" or hex text fail.
    for (size_t j = i; j < text_i.size(); ++j)
    {
        if (!std::isdigit(static_cast<unsigned char>(text_i[j])))
            return false;
    }
    // errno is cleared first so that only an overflow of this strtoll call is seen.
    errno = 0;
    const long long value = std::strtoll(text_i.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    value_o = value;
    return true;
}

// The text between the parenthesis at open_i and its matching closing one.
bool Parenthesised(const std::string& text_i, size_t open_i, std::string& inner_o)
{
    // Depth counting pairs nested parentheses. For "(0..(3))" starting at 0, the first ')' brings
    // depth to 1 and the second to 0, giving "0..(3)". Without a matching ')' the function returns
    // false.
    int depth = 0;
    for (size_t i = open_i; i < text_i.size(); ++i)
    {
        if (text_i[i] == '(')
            ++depth;
        else if (text_i[i] == ')' && --depth == 0)
        {
            inner_o = text_i.substr(open_i + 1, i - open_i - 1);
            return true;
        }
    }
    return false;
}

struct TypeName
{
    // Maps a syntax word to its MIB type; tagName is only used in the debug log.
    const char* word;
    uint8_t type;
    const char* tagName;
};

// The table is searched in order with case-insensitive matching; words not listed fall back to
// octet string in TypeFromSyntax.
constexpr TypeName TYPE_NAMES[] = {
    {"INTEGER", MIB_TYPE_INTEGER, "ASN_INTEGER"},
    {"Counter", MIB_TYPE_COUNTER, "ASN_COUNTER"},
    {"TimeTicks", MIB_TYPE_TIMETICKS, "ASN_TIMETICKS"},
    {"OwnerString", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"OCTETSTRING", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"DisplayString", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"MessageActivationCode", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"MessageIDCode", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"FontEntry", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"CharacterEntry", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"DmsMessageEntry", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"IpAddress", MIB_TYPE_OCTET_STRING, "ASN_OCTET_STR"},
    {"OBJECTIDENTIFIER", MIB_TYPE_OBJECT_IDENTIFIER, "ASN_OBJECT_ID"},
    {"Gauge", MIB_TYPE_GAUGE, "ASN_GAUGE"},
};
} // namespace

KMRMIBFileParser::KMRMIBFileParser(KMRMIBObjectManager& store_i) : m_Store(store_i) {}

KMRLogger& KMRMIBFileParser::Logger()
{
    static KMRLogger* logger = []
    {
        auto* created = new KMRLogger();
        created->SetLogger("ntcip.file.parser");
        return created;
    }();
    return *logger;
}

bool KMRMIBFileParser::IsValidOid(const std::string& oid_i)
{
    if (oid_i.empty() || oid_i.front() == '.' || oid_i.back() == '.' || oid_i.find("..") != std::string::npos)
        return false;
    return std::all_of(oid_i.begin(), oid_i.end(),
                       [](char ch_i) { return ch_i == '.' || std::isdigit(static_cast<unsigned char>(ch_i)); });
}

uint8_t KMRMIBFileParser::TypeFromSyntax(const std::string& syntax_i, bool& rangeSet_o, int64_t& minimum_o,
                                         int64_t& maximum_o)
{
    // Reduces the syntax to its type word. For example, "INTEGER (0..255)" becomes
    // "INTEGER(0..255)" and then "INTEGER", and "INTEGER { on(1) }" also yields "INTEGER".
    std::string word = WithoutSpaces(syntax_i);
    word = word.substr(0, word.find('('));
    word = word.substr(0, word.find('{'));
    rangeSet_o = false;
    for (const TypeName& name : TYPE_NAMES)
    {
        if (!EqualNoCase(word, name.word))
            continue;
        if (name.type == MIB_TYPE_GAUGE)
            Logger().Debug("Object has the type: Object_Identifier -> ASN_GAUGE");
        else if (Logger().IsDebugEnabled())
            Logger().Debug((std::string("Object has the type: ") + name.word + " -> " + name.tagName).c_str());
        // These two words carry fixed bounds and set rangeSet_o, which makes _AddScalar skip
        // reading constraints from the syntax.
        if (EqualNoCase(word, "OwnerString"))
        {
            rangeSet_o = true;
            minimum_o = 0;
            maximum_o = 127;
        }
        else if (EqualNoCase(word, "IpAddress"))
        {
            rangeSet_o = true;
            minimum_o = 0;
            maximum_o = 4;
        }
        return name.type;
    }
    // An unknown word is served as octet string, with rangeSet_o left false.
    Logger().Info(("Object-Type: - " + word + " - not supported - now is ASN_OCTET_STR! - Type = " + word).c_str());
    return MIB_TYPE_OCTET_STRING;
}

KMRMIBConstraints KMRMIBFileParser::ConstraintsFromSyntax(const std::string& syntax_i)
{
    // Yields found=false when the syntax has neither braces nor parentheses, and found with
    // valid=false when they cannot be read.
    KMRMIBConstraints result;
    const std::string text = WithoutSpaces(syntax_i);
    const size_t brace = text.find('{');
    if (brace != std::string::npos)
    {
        // Enumeration: label(number),label(number),...
        const size_t close = text.find('}', brace);
        result.found = true;
        if (close == std::string::npos)
        {
            result.valid = false;
            return result;
        }
        // For example, "INTEGER { on(1), off(2) }" gives inner "on(1),off(2)" and allowedValues
        // "1;2". Minimum and maximum are not set on this path.
        const std::string inner = text.substr(brace + 1, close - brace - 1);
        size_t start = 0;
        while (start < inner.size())
        {
            size_t end = inner.find(',', start);
            if (end == std::string::npos)
                end = inner.size();
            const std::string item = inner.substr(start, end - start);
            const size_t open = item.find('(');
            const size_t shut = item.find(')', open == std::string::npos ? 0 : open);
            int64_t number = 0;
            // Each item needs a label before '(' and a number within 32-bit signed range; one bad
            // item makes the whole enumeration invalid.
            if (open == std::string::npos || shut == std::string::npos || open == 0 ||
                !ParseNumber(item.substr(open + 1, shut - open - 1), number) || number < INT32_MIN ||
                number > INT32_MAX)
            {
                result.valid = false;
                return result;
            }
            if (!result.allowedValues.empty())
                result.allowedValues += ';';
            result.allowedValues += std::to_string(number);
            start = end + 1;
        }
        // Empty braces yield no allowed values and so valid=false.
        result.valid = !result.allowedValues.empty();
        return result;
    }

    size_t open = text.find("SIZE(");
    // For "SIZE(", the offset +4 lands on its '('; otherwise the first '(' of the text is taken.
    // For example, "OCTETSTRING(SIZE(0..255))" parses from the inner '(' and yields "0..255".
    open = (open != std::string::npos) ? open + 4 : text.find('(');
    if (open == std::string::npos)
        return result;
    result.found = true;
    std::string inner;
    if (!Parenthesised(text, open, inner))
    {
        result.valid = false;
        return result;
    }
    // Alternatives "a..b|c|d..e": the bounds cover them all.
    bool first = true;
    size_t start = 0;
    // The <= lets the item after the final '|' be read; an empty inner text or a trailing '|'
    // gives an empty item that fails to parse. For example, "1..5|10" reads 1..5 and 10..10,
    // giving minimum 1 and maximum 10.
    while (start <= inner.size())
    {
        size_t end = inner.find('|', start);
        if (end == std::string::npos)
            end = inner.size();
        const std::string item = inner.substr(start, end - start);
        const size_t dots = item.find("..");
        int64_t low = 0;
        int64_t high = 0;
        const bool ok = dots == std::string::npos
                            ? ParseNumber(item, low) && ParseNumber(item, high)
                            : ParseNumber(item.substr(0, dots), low) && ParseNumber(item.substr(dots + 2), high);
        // Low may go down to INT32_MIN and high up to UINT32_MAX, so both signed and unsigned
        // 32-bit ranges pass.
        if (!ok || low > high || low < INT32_MIN || high > static_cast<int64_t>(UINT32_MAX))
        {
            result.valid = false;
            return result;
        }
        result.minimum = first ? low : std::min(result.minimum, low);
        result.maximum = first ? high : std::max(result.maximum, high);
        first = false;
        start = end + 1;
    }
    return result;
}

bool KMRMIBFileParser::DefaultFromDescription(const std::string& description_i, const std::string& syntax_i,
                                              std::string& default_o)
{
    // Only the first DEFVAL and the first braces after it count; without both braces there is no
    // default.
    const size_t defval = description_i.find("DEFVAL");
    if (defval == std::string::npos)
        return false;
    const size_t open = description_i.find('{', defval);
    const size_t close = open == std::string::npos ? std::string::npos : description_i.find('}', open);
    if (close == std::string::npos)
        return false;
    std::string value = description_i.substr(open + 1, close - open - 1);
    const size_t quote = value.find('"');
    const size_t lastQuote = value.rfind('"');
    // A quote counts only when nothing but spaces precedes it. For example, DEFVAL { "a b" }
    // yields "a b" with its quotes and inner space kept.
    if (quote != std::string::npos && lastQuote > quote && WithoutSpaces(value.substr(0, quote)).empty())
    {
        // A quoted text keeps its spaces.
        default_o = value.substr(quote, lastQuote - quote + 1);
        return true;
    }
    value = WithoutSpaces(value);
    int64_t number = 0;
    if (ParseNumber(value, number))
    {
        default_o = value;
        return true;
    }
    // A label starts with a letter and holds only letters, digits, '-' and '_'. It is replaced by
    // the number its enumeration gives it.
    const bool isLabel =
        !value.empty() && std::isalpha(static_cast<unsigned char>(value[0])) &&
        std::all_of(value.begin(), value.end(),
                    [](char ch_i)
                    { return std::isalnum(static_cast<unsigned char>(ch_i)) || ch_i == '-' || ch_i == '_'; });
    if (isLabel)
    {
        const std::string syntax = WithoutSpaces(syntax_i);
        // For example, DEFVAL { off } with SYNTAX INTEGER { on(1), off(2) } finds "off(" and gives
        // "2". A match preceded by a letter, digit or '-', as in "takeoff(3)", is passed over for
        // the next one.
        size_t at = syntax.find(value + "(");
        // The label must stand on its own, not end a longer label.
        while (at != std::string::npos && at > 0 &&
               (std::isalnum(static_cast<unsigned char>(syntax[at - 1])) || syntax[at - 1] == '-'))
            at = syntax.find(value + "(", at + 1);
        // A label missing from the syntax returns false, and _AddScalar then refuses the file.
        if (at == std::string::npos)
            return false;
        const size_t numberOpen = at + value.size();
        const size_t numberClose = syntax.find(')', numberOpen);
        if (numberClose == std::string::npos ||
            !ParseNumber(syntax.substr(numberOpen + 1, numberClose - numberOpen - 1), number))
            return false;
        default_o = std::to_string(number);
        return true;
    }
    // A quoted text or a hexadecimal string 'hh'H stays as written.
    default_o = value;
    return true;
}

KMRMIBVariant KMRMIBFileParser::ValueFromText(const std::string& text_i, uint8_t type_i)
{
    int64_t number = 0;
    // An unparsable number gives an empty variant, which _AddScalar treats as having no default;
    // numbers are narrowed to 32 bits by cast.
    switch (type_i)
    {
    case MIB_TYPE_INTEGER:
        return ParseNumber(text_i, number) ? KMRMIBVariant::FromInt(static_cast<int32_t>(number)) : KMRMIBVariant();
    case MIB_TYPE_COUNTER:
    case MIB_TYPE_GAUGE:
    case MIB_TYPE_TIMETICKS:
    case MIB_TYPE_UINTEGER:
        return ParseNumber(text_i, number) ? KMRMIBVariant::FromUint(static_cast<uint32_t>(number)) : KMRMIBVariant();
    case MIB_TYPE_OBJECT_IDENTIFIER:
        return KMRMIBVariant::FromText(text_i);
    default:
        break;
    }
    // Octet strings: "text", 'hex'H, or the text as written.
    if (text_i.size() >= 2 && text_i.front() == '"' && text_i.back() == '"')
        return KMRMIBVariant::FromBytes(text_i.data() + 1, text_i.size() - 2);
    // For 'hex'H, each pair of hex digits makes one byte. For example, '0A1F'H gives 0x0A 0x1F,
    // and an odd last digit is left out by the loop bound.
    if (text_i.size() >= 3 && text_i.front() == '\'' && (text_i.back() == 'H' || text_i.back() == 'h') &&
        text_i[text_i.size() - 2] == '\'')
    {
        const std::string hex = text_i.substr(1, text_i.size() - 3);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        return KMRMIBVariant::FromBytes(std::move(bytes));
    }
    return KMRMIBVariant::FromBytes(text_i.data(), text_i.size());
}

void KMRMIBFileParser::Parse(const KMRString& fileName_i)
{
    // Parse reads the NODES of one MIB file into m_Store; an empty name, an unreadable document or
    // a missing MIB/NODES element adds nothing.
    if (fileName_i.IsEmpty())
    {
        Logger().Fatal("No white listed elements available - filtering option is set: true");
        return;
    }
    Logger().Info(KMRString("MIB FILE PARSER START -------------> ") + fileName_i);
    m_sFile = fileName_i.ToStdString();
    // Duplicate detection is per file, so the OIDs of a previous Parse are forgotten.
    m_DefinedAt.clear();
    KMRXMLDocument document;
    document.Load(fileName_i);
    if (document.IsEmpty())
    {
        Logger().Fatal(KMRString("MIB FILE PARSER Problem -------------> ") + fileName_i);
        return;
    }
    const KMRXMLNode nodes = document.SelectSingleNode("MIB/NODES");
    if (nodes.IsEmpty())
        return;
    try
    {
        // All NODE elements come first, then all TABLE elements, then SCALAR. A SCALAR whose OID a
        // NODE already defined is refused as a duplicate by _Add.
        for (const char* kind : {"NODE", "TABLE"})
        {
            KMRXMLNodeList list = nodes.SelectNodes(kind);
            for (long i = 0; i < list.GetLength(); ++i)
                _AddNode(list.GetItem(i));
        }
        KMRXMLNodeList scalars = nodes.SelectNodes("SCALAR");
        for (long i = 0; i < scalars.GetLength(); ++i)
            _AddScalar(scalars.GetItem(i));
    }
    catch (const KMRMIBDescriptionError&)
    {
        throw; // the file is refused as a whole
    }
    catch (...)
    {
        // Any other exception stops the loops; objects added before it stay in the store and Parse
        // returns normally.
        Logger().Fatal("Problem during object creation based on XML-MIB File!");
    }
}

std::string KMRMIBFileParser::_Where(const KMRXMLNode& node_i) const
{
    // Builds the "file:line: " prefix for messages that point at the element.
    return m_sFile + ":" + std::to_string(node_i.GetLineNumber()) + ": ";
}

void KMRMIBFileParser::_Add(const KMRXMLNode& node_i, const std::string& oid_i, const KMRMIBVariant& value_i,
                            uint8_t type_i, uint32_t access_i, int64_t minimum_i, int64_t maximum_i,
                            const std::string& allowed_i, Treetype treeType_i)
{
    // A second definition would silently replace the first one.
    const auto [at, added] = m_DefinedAt.emplace(oid_i, node_i.GetLineNumber());
    if (!added)
        throw KMRMIBDescriptionError(_Where(node_i) + "OID " + oid_i + " is defined twice (first on line " +
                                     std::to_string(at->second) + ")");
    m_Store.AddMIBObject(KMRString(oid_i), value_i, type_i, access_i, node_i.GetSingleAttribute("NAME"), KMRString(),
                         minimum_i, maximum_i, KMRString(allowed_i), treeType_i);
}

void KMRMIBFileParser::_AddNode(const KMRXMLNode& node_i)
{
    const std::string oid = node_i.GetSingleAttribute("OID").ToStdString();
    // An invalid OID is logged twice, once with the XML path and once with file and line, and the
    // element is dropped without an exception.
    if (!IsValidOid(oid))
    {
        Logger().Error(("Element without a valid OID skipped: " + node_i.GetPath().ToStdString()).c_str());
        Logger().Warn((_Where(node_i) + "element without a valid OID (\"" + oid + "\") skipped").c_str());
        return;
    }
    // Structure nodes carry the NULL type, value 0 and no access.
    _Add(node_i, oid, KMRMIBVariant::FromInt(0), MIB_TYPE_NULL, ACCESS_NOT_ACCESSIBLE, 0, 0, std::string(),
         TREETYPE_NODE);
}

void KMRMIBFileParser::_AddScalar(const KMRXMLNode& node_i)
{
    // The scalar's own OID is registered as a node first, and its value is added at OID.0 at the
    // end. A syntax containing "Entry" stops after the node.
    _AddNode(node_i);
    const std::string oid = node_i.GetSingleAttribute("OID").ToStdString();
    const std::string syntax = node_i.SelectSingleNode("SYNTAX").GetText().ToStdString();
    if (!IsValidOid(oid) || syntax.find("Entry") != std::string::npos)
        return;
    const std::string accessText = node_i.SelectSingleNode("ACCESS").GetText().ToStdString();
    const std::string description = node_i.SelectSingleNode("DESCRIPTION").GetText().ToStdString();

    int64_t minimum = 0;
    int64_t maximum = 0;
    bool rangeSet = false;
    const uint8_t type = TypeFromSyntax(syntax, rangeSet, minimum, maximum);
    {
        // Repeats the word extraction of TypeFromSyntax only to warn with file and line when the
        // word is unknown.
        std::string word = WithoutSpaces(syntax);
        word = word.substr(0, word.find('('));
        word = word.substr(0, word.find('{'));
        const bool known = std::any_of(std::begin(TYPE_NAMES), std::end(TYPE_NAMES),
                                       [&](const TypeName& name_i) { return EqualNoCase(word, name_i.word); });
        if (!known)
            Logger().Warn((_Where(node_i) + "type \"" + word + "\" is not supported, served as OCTET STRING").c_str());
    }

    // Any access text other than read-only or read-write leaves the object not accessible.
    uint32_t access = ACCESS_NOT_ACCESSIBLE;
    if (EqualNoCase(WithoutSpaces(accessText), "read-only"))
        access = ACCESS_READ_ONLY;
    else if (EqualNoCase(WithoutSpaces(accessText), "read-write"))
        access = ACCESS_READ_WRITE;

    std::string allowed;
    // Syntax constraints are read only when the type word gave no fixed range, so OwnerString
    // keeps 0..127 whatever its SIZE says.
    if (!rangeSet)
    {
        try
        {
            const KMRMIBConstraints constraints = ConstraintsFromSyntax(syntax);
            if (!constraints.found)
                Logger().Info(
                    ("Could not process the constraint value(s) - no constraints found in: " + syntax).c_str());
            else if (!constraints.valid)
            {
                Logger().Error(("Could not process the constraint value(s): " + syntax).c_str());
                Logger().Warn((_Where(node_i) + "constraints of \"" + syntax + "\" cannot be read, ignored").c_str());
            }
            else
            {
                minimum = constraints.minimum;
                maximum = constraints.maximum;
                allowed = constraints.allowedValues;
            }
        }
        catch (...)
        {
            Logger().Error(("Problem exporting Constraints from: " + syntax).c_str());
        }
    }

    KMRMIBVariant value;
    std::string defaultText;
    if (DefaultFromDescription(description, syntax, defaultText))
    {
        value = ValueFromText(defaultText, type);
        // The default must be a value a set could store.
        KMRMIBObject probe;
        // The probe is a throwaway leaf with the same type, access and bounds. A default it would
        // refuse as a set value rejects the whole file, while an empty value from an unparsable
        // number skips the check.
        probe.Initialize(KMRString(), KMRString(oid.c_str()), KMRMIBVariant(), type, access, KMRString(), minimum,
                         maximum, KMRString(allowed), TREETYPE_LEAF);
        if (!value.IsEmpty() && probe.ValidateNewSetValue(value) != SNMP_NO_ERROR)
            throw KMRMIBDescriptionError(_Where(node_i) + "DEFVAL " + defaultText + " of " + oid +
                                         " is outside its SYNTAX \"" + syntax + "\"");
    }
    else if (const size_t defval = description.find("DEFVAL"); defval != std::string::npos)
    {
        // A label the enumeration does not know would quietly become 0.
        const size_t open = description.find('{', defval);
        const size_t close = open == std::string::npos ? std::string::npos : description.find('}', open);
        const std::string label =
            close == std::string::npos ? std::string() : WithoutSpaces(description.substr(open + 1, close - open - 1));
        // Only braced text starting with a letter is an error here; other DEFVAL forms that gave
        // no default leave the object without one.
        if (!label.empty() && std::isalpha(static_cast<unsigned char>(label[0])))
            throw KMRMIBDescriptionError(_Where(node_i) + "DEFVAL label \"" + label + "\" of " + oid +
                                         " is not in its SYNTAX \"" + syntax + "\"");
    }
    // A string or identifier without default starts empty rather than NULL, so a get
    // answers the declared type.
    if (value.IsEmpty() && type == MIB_TYPE_OCTET_STRING)
        value = KMRMIBVariant::FromBytes(std::vector<uint8_t>());
    else if (value.IsEmpty() && type == MIB_TYPE_OBJECT_IDENTIFIER)
        value = KMRMIBVariant::FromText("0.0");

    _Add(node_i, oid + ".0", value, type, access, minimum, maximum, allowed, TREETYPE_LEAF);
}
} // namespace MibObjectManagement
