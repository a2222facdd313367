// KMRXMLHelper: one-call queries on an XML file.
#include <KMRXML/KMRXMLHelper.h>

#include "KMRXMLInternal.h"

#include <KMRXML/KMRXMLDocument.h>

#include <climits>

using namespace KMRXMLInternal;

namespace
{
// Each helper call parses the file afresh through this function, so every query reads and parses
// the whole file again and nothing is kept between calls.
KMRXMLDocument LoadFile(const KMRString& sFile_i)
{
    KMRXMLDocument document;
    document.Load(sFile_i);
    return document;
}

// The text is parsed as decimal over the full int64 range, and the caller's cast then narrows it
// by truncation rather than saturation: "70000" read as a WORD gives 4464.
int64_t AttributeValue(const KMRString& sFile_i, const KMRString& sQuery_i, const KMRString& sAttribute_i)
{
    const KMRString text = KMRXMLHelper::GetAttribute(sFile_i, sQuery_i, sAttribute_i);
    return ParseDecimal(text.GetString(), INT64_MIN, INT64_MAX);
}
} // namespace

KMRXMLNode KMRXMLHelper::GetNode(const KMRString& sFile_i, const KMRString& sQuery_i)
{
    return LoadFile(sFile_i).SelectSingleNode(sQuery_i);
}

bool KMRXMLHelper::ExistNode(const KMRString& sFile_i, const KMRString& sQuery_i)
{
    // The result is true only when the query found a node, because IsEmpty reports a handle with
    // no native node.
    return !GetNode(sFile_i, sQuery_i).IsEmpty();
}

KMRString KMRXMLHelper::GetNodeString(const KMRString& sFile_i, const KMRString& sQuery_i)
{
    return GetNode(sFile_i, sQuery_i).GetText();
}

int KMRXMLHelper::GetNodeInt(const KMRString& sFile_i, const KMRString& sQuery_i)
{
    // Text without leading digits gives 0, and values beyond int saturate: "3000000000" gives
    // INT_MAX and "-5x" gives -5.
    return static_cast<int>(ParseDecimal(GetNodeString(sFile_i, sQuery_i).GetString(), INT_MIN, INT_MAX));
}

KMRXMLNodeList KMRXMLHelper::GetNodeList(const KMRString& sFile_i, const KMRString& sQuery_i)
{
    return LoadFile(sFile_i).SelectNodes(sQuery_i);
}

KMRString KMRXMLHelper::GetAttribute(const KMRString& sFile_i, const KMRString& sQuery_i, const KMRString& sAttribute_i)
{
    // This returns an empty string both when the query finds no node and when the node lacks an
    // attribute of exactly that qualified name, since FindAttribute returns null in either case.
    return GetNode(sFile_i, sQuery_i).GetSingleAttribute(sAttribute_i);
}

uint16_t KMRXMLHelper::GetAttributeWORD(const KMRString& sFile_i, const KMRString& sQuery_i,
                                        const KMRString& sAttribute_i)
{
    return static_cast<uint16_t>(AttributeValue(sFile_i, sQuery_i, sAttribute_i));
}

uint32_t KMRXMLHelper::GetAttributeDWORD(const KMRString& sFile_i, const KMRString& sQuery_i,
                                         const KMRString& sAttribute_i)
{
    return static_cast<uint32_t>(AttributeValue(sFile_i, sQuery_i, sAttribute_i));
}
