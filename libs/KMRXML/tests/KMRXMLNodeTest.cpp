// Reading, navigating and changing nodes, lists and attribute maps.
#include <KMRXML/KMRXMLNode.h>

#include "KMRXMLTestSupport.h"

#include <KMRXML/KMRCOMException.h>
#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNamedNodeMap.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace
{
// A flash-script-like document shared by the reading tests.
class XmlScript : public ::testing::Test
{
protected:
    // The first Item carries attributes chosen for the number conversions: too large, negative
    // with a leading space, digits followed by letters, hex in several spellings, and a huge
    // value. The second Item mixes a comment, a CDATA section, a processing instruction and text.
    XmlScript()
    {
        m_Document.SetXML("<?xml version=\"1.0\"?>\n"
                          "<Script>\n"
                          "  <Item id=\"7\" Byte=\"300\" Neg=\" -1\" Mixed=\"12abc\" Word=\"70000\" Hex=\"1A\""
                          " Hex0x=\"0x1A\" HexSpace=\" 0x1a\" HexBad=\"G1\" Big=\"99999999999\">first</Item>\n"
                          "  <Item id=\"8\"><!--note--><![CDATA[<raw>]]><?pi data?>second</Item>\n"
                          "  <Other/>\n"
                          "</Script>\n");
    }
    KMRXMLDocument m_Document;
};
} // namespace

TEST_F(XmlScript, QueriesWithChildPathsDescendantsAndPredicates)
{
    EXPECT_EQ(2, m_Document.SelectNodes("Script/Item").GetLength());
    // Both the child path and the descendant query find the two Item elements.
    EXPECT_EQ(2, m_Document.SelectNodes("//Item").GetLength());
    // Text includes CDATA sections, not comments or processing instructions.
    EXPECT_EQ("<raw>second", m_Document.SelectSingleNode("//Item[@id='8']").GetText());
    const KMRXMLNode script = m_Document.SelectSingleNode("Script");
    EXPECT_EQ("first", script.SelectSingleNode("Item").GetText());
    // Item[2] is the second Item child, so its id is 8.
    EXPECT_EQ("8", script.SelectSingleNode("Item[2]/@id").GetValueString());
    // A query that starts with "/" begins at the document root, even when it is asked of a node.
    EXPECT_EQ("Script", script.SelectSingleNode("/Script").GetName());
}

TEST_F(XmlScript, MissingNodesReadAsEmpty)
{
    const KMRXMLNode none = m_Document.SelectSingleNode("Script/Nothing");
    // Each reader on an empty node returns a default value instead of failing.
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ("", none.GetSingleAttribute("id"));
    EXPECT_EQ(0u, none.GetSingleAttributeBYTE("id"));
    EXPECT_EQ(0u, none.GetSingleAttributeWORD("id"));
    EXPECT_EQ(0u, none.GetSingleAttributeDWORD("id"));
    EXPECT_EQ(0u, none.GetSingleAttributeFromHex("id"));
    EXPECT_EQ("", none.GetText());
    EXPECT_EQ("", none.GetPath());
    EXPECT_TRUE(none.SelectSingleNode("x").IsEmpty());
    EXPECT_TRUE(none.SelectNodes("x").IsEmpty());
    EXPECT_EQ(0, none.SelectNodes("x").GetLength());

    const KMRXMLNodeList items = m_Document.SelectNodes("Script/Item");
    // GetItem outside 0 to length - 1, and any index on a default list, gives an empty node.
    EXPECT_TRUE(items.GetItem(items.GetLength()).IsEmpty());
    EXPECT_TRUE(items.GetItem(-1).IsEmpty());
    EXPECT_TRUE(KMRXMLNodeList().GetItem(0).IsEmpty());
    // A query with no match still returns a list, only with length 0; IsEmpty tells a default list
    // apart from an empty result.
    EXPECT_FALSE(m_Document.SelectNodes("Script/Nothing").IsEmpty());
    EXPECT_EQ(0, m_Document.SelectNodes("Script/Nothing").GetLength());
}

TEST_F(XmlScript, AttributeNumbers)
{
    const KMRXMLNode item = m_Document.SelectSingleNode("Script/Item");
    // BYTE keeps the low 8 bits: 300 - 256 = 44.
    EXPECT_EQ(44u, item.GetSingleAttributeBYTE("Byte"));
    // " -1" is read as -1 after the leading space, which gives all ones at each width: 255 and
    // 0xFFFFFFFF.
    EXPECT_EQ(255u, item.GetSingleAttributeBYTE("Neg"));
    EXPECT_EQ(0xFFFFFFFFu, item.GetSingleAttributeDWORD("Neg"));
    // Decimal reading stops at the first non-digit, so "12abc" gives 12.
    EXPECT_EQ(12u, item.GetSingleAttributeDWORD("Mixed"));
    // WORD keeps the low 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(4464u, item.GetSingleAttributeWORD("Word"));
    EXPECT_EQ(1u, item.GetSingleAttributeDWORD("Hex")); // decimal reading stops at A
    // Here a value beyond the signed 32-bit range reads as 0x7FFFFFFF.
    EXPECT_EQ(0x7FFFFFFFu, item.GetSingleAttributeDWORD("Big"));
    // Hex reading accepts an optional 0x, lower case letters and a leading space, and 0x1A is 26.
    // "G1" or a missing attribute gives 0.
    EXPECT_EQ(26u, item.GetSingleAttributeFromHex("Hex"));
    EXPECT_EQ(26u, item.GetSingleAttributeFromHex("Hex0x"));
    EXPECT_EQ(26u, item.GetSingleAttributeFromHex("HexSpace"));
    EXPECT_EQ(0u, item.GetSingleAttributeFromHex("HexBad"));
    EXPECT_EQ(0u, item.GetSingleAttributeFromHex("Missing"));
}

TEST_F(XmlScript, NodeKindsNamesAndValues)
{
    struct Case
    {
        const char* query;
        int type;
        const char* typeWord;
        const char* name;
        const char* value;
    };
    // The type numbers are the DOM node types. Names of non-element nodes are the DOM's fixed "#"
    // names, and a processing instruction is named by its target.
    const Case cases[] = {
        {"/", 9, "document", "#document", ""},
        {"Script", 1, "element", "Script", ""},
        {"Script/Item/@id", 2, "attribute", "id", "7"},
        {"Script/Item/text()", 3, "text", "#text", "first"},
        {"Script/Item[2]/comment()", 8, "comment", "#comment", "note"},
        {"Script/Item[2]/node()[2]", 4, "cdatasection", "#cdata-section", "<raw>"},
        {"Script/Item[2]/processing-instruction()", 7, "processinginstruction", "pi", "data"},
    };
    for (const Case& c : cases)
    {
        const KMRXMLNode node = m_Document.SelectSingleNode(c.query);
        EXPECT_EQ(c.type, node.GetType()) << c.query;
        EXPECT_EQ(c.typeWord, node.GetTypeString()) << c.query;
        EXPECT_EQ(c.name, node.GetName()) << c.query;
        EXPECT_EQ(c.value, node.GetValueString()) << c.query;
    }
    EXPECT_EQ(0, KMRXMLNode().GetType());
}

TEST_F(XmlScript, PathsNavigationAndDump)
{
    const KMRXMLNode item = m_Document.SelectSingleNode("Script/Item");
    // GetPath adds an [@id='...'] predicate for an element that has an id attribute, and none for
    // Other, which has no id.
    EXPECT_EQ("/Script/Item[@id='7']", item.GetPath());
    EXPECT_EQ("/Script/Other", m_Document.SelectSingleNode("Script/Other").GetPath());
    EXPECT_EQ("Script", item.GetParent().GetName());
    EXPECT_TRUE(item.HasParent());
    EXPECT_FALSE(m_Document.HasParent());
    // Attributes have no parent, as in the DOM.
    EXPECT_FALSE(item.GetAttributes().GetItem(0).HasParent());
    EXPECT_TRUE(item.HasChildNodes());
    EXPECT_FALSE(m_Document.SelectSingleNode("Script/Other").HasChildNodes());
    // Script has 3 children because whitespace-only text between the elements is dropped.
    EXPECT_EQ(3, m_Document.SelectSingleNode("Script").GetChildNodes().GetLength());
    EXPECT_EQ("first", item.GetDocument().SelectSingleNode("Script/Item").GetText());
    // GetDocument on a default node fails the plausibility check instead of returning an empty
    // document.
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([] { KMRXMLNode().GetDocument(); }));

    ::testing::internal::CaptureStdout();
    // DumpRecursive prints one line per node with the type word, name and quoted value; depth 1
    // gives three leading spaces and depth 0 none.
    m_Document.SelectSingleNode("Script/Other").DumpRecursive(1);
    item.SelectSingleNode("text()").DumpRecursive(0);
    EXPECT_EQ("   element Name=Other Value=''\ntext Name=#text Value='first'\n",
              ::testing::internal::GetCapturedStdout());
}

TEST_F(XmlScript, InvalidQueriesFailAsEngineCalls)
{
    // A syntax error, an expression that yields a number rather than nodes, and an undeclared
    // prefix all make the query fail.
    for (const char* query : {"Script/[", "count(//Item)", "x:Item"})
    {
        try
        {
            m_Document.SelectNodes(query);
            ADD_FAILURE() << query;
        }
        catch (const KMRCOMException& e)
        {
            // Query failures come back as KMR_EXC_OPERATING_SYSTEM, not as the configuration type
            // that load errors use.
            EXPECT_EQ(KMR_EXC_OPERATING_SYSTEM, e.GetType()) << query;
            EXPECT_THAT(e.GetDetails(), HasSubstr("(HRESULT=0x80004005)")) << query;
        }
    }
}

TEST_F(XmlScript, ListsAndAttributeMapsIterate)
{
    KMRXMLNodeList items = m_Document.SelectNodes("Script/Item");
    // GetNextNode moves a cursor held by the list. Past the end it returns an empty node, and
    // Reset starts again from the first item.
    EXPECT_EQ("7", items.GetNextNode().GetSingleAttribute("id"));
    EXPECT_EQ("8", items.GetNextNode().GetSingleAttribute("id"));
    EXPECT_TRUE(items.GetNextNode().IsEmpty());
    items.Reset();
    EXPECT_EQ("7", items.GetNextNode().GetSingleAttribute("id"));

    KMRXMLNamedNodeMap attributes = m_Document.SelectSingleNode("Script/Item").GetAttributes();
    // The first Item has ten attributes, and the first one returned is id.
    EXPECT_EQ(10, attributes.GetLength());
    EXPECT_EQ("id", attributes.GetNextNode().GetName());
    EXPECT_TRUE(attributes.HasNamedItem("Hex"));
    EXPECT_EQ("1A", attributes.GetNamedItem("Hex").GetValueString());
    EXPECT_TRUE(attributes.GetNamedItem("none").IsEmpty());
    // An element with no attributes gives a map whose items are empty nodes, while the document
    // node gives an empty map.
    EXPECT_TRUE(m_Document.SelectSingleNode("Script").GetAttributes().GetItem(0).IsEmpty());
    EXPECT_TRUE(m_Document.GetAttributes().IsEmpty());
}

TEST(XmlNodeChanges, TextAndAttributes)
{
    KMRXMLDocument document;
    document.SetXML("<a x=\"1\"><b>old<c/></b></a>");
    KMRXMLNode b = document.SelectSingleNode("a/b");
    const KMRXMLNode c = b.SelectSingleNode("c");
    // SetText replaces all of b's children, including the c element, and the serialized form
    // escapes &, < and >.
    b.SetText("new & <text>");
    EXPECT_EQ("<b>new &amp; &lt;text&gt;</b>", b.GetXML());
    // A handle to a replaced child stays usable.
    EXPECT_EQ("c", c.GetName());
    // c still names its element but is no longer attached.
    EXPECT_FALSE(c.HasParent());

    KMRXMLNode a = document.SelectSingleNode("a");
    a.SetAttribute("x", "2");
    // The double quotes in the value are escaped as &quot; in the output.
    a.SetAttribute("y", "\"3\"");
    EXPECT_EQ("2", a.GetSingleAttribute("x"));
    EXPECT_EQ("<a x=\"2\" y=\"&quot;3&quot;\"><b>new &amp; &lt;text&gt;</b></a>", a.GetXML());
    // An attribute name that starts with a digit, and any attribute on a text node, are both
    // refused with a KMRCOMException.
    EXPECT_THROW(a.SetAttribute("1y", "v"), KMRCOMException);
    KMRXMLNode text = b.SelectSingleNode("text()");
    EXPECT_THROW(text.SetAttribute("y", "v"), KMRCOMException);
    // On a text node, SetText changes the node's own value.
    text.SetText("plain");
    EXPECT_EQ("plain", b.GetText());

    KMRXMLNode empty;
    // Calls on a default node fail the plausibility check that names its member. A default node
    // passed as the child names the argument's member instead, and a new element needs a name.
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([&] { empty.SetText("x"); }));
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([&] { empty.SetAttribute("x", "1"); }));
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([&] { empty.DeleteChildren(); }));
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([&] { empty.AppendChild(a); }));
    EXPECT_EQ("Child.m_pXMLNode", PlausibilityDetails([&] { a.AppendChild(empty); }));
    EXPECT_EQ("!sName.IsEmpty()", PlausibilityDetails([&] { KMRXMLNode(document, ""); }));
}

TEST(XmlNodeChanges, AppendMovesAndRefusesWhatTheDomRefuses)
{
    KMRXMLDocument document;
    document.SetXML("<a><b>t1</b><c/></a>");
    KMRXMLNode a = document.SelectSingleNode("a");
    KMRXMLNode b = document.SelectSingleNode("a/b");
    KMRXMLNode c = document.SelectSingleNode("a/c");
    // Appending an attached node moves it: b leaves a and becomes c's child.
    c.AppendChild(b);
    EXPECT_EQ("<a><c><b>t1</b></c></a>", a.GetXML());

    // A text node appended next to another text node stays a node of its own.
    KMRXMLNode text = b.SelectSingleNode("text()");
    // CreateClone of the text node copies its value. Appended beside the original, it is not
    // merged, so b has two text children whose text reads as one.
    KMRXMLNode textCopy = text.CreateClone();
    b.AppendChild(textCopy);
    EXPECT_EQ(2, b.GetChildNodes().GetLength());
    EXPECT_EQ("t1", textCopy.GetValueString());
    EXPECT_EQ("t1t1", b.GetText());

    // The constructor creates an element in the document but leaves it unattached until
    // AppendChild.
    KMRXMLNode fresh(document, "d");
    EXPECT_FALSE(fresh.HasParent());
    a.AppendChild(fresh);
    EXPECT_EQ("/a/d", fresh.GetPath());

    KMRXMLDocument other;
    other.SetXML("<z/>");
    EXPECT_THROW(a.AppendChild(other.SelectSingleNode("z")), KMRCOMException);           // another document
    EXPECT_THROW(b.AppendChild(a), KMRCOMException);                                     // own ancestor
    EXPECT_THROW(b.AppendChild(b), KMRCOMException);                                     // itself
    EXPECT_THROW(document.AppendChild(KMRXMLNode(document, "second")), KMRCOMException); // second root
    EXPECT_THROW(text.AppendChild(fresh), KMRCOMException);                              // text has no children
    // None of the refused calls changed the tree.
    EXPECT_EQ("<a><c><b>t1t1</b></c><d/></a>", a.GetXML());
}

TEST(XmlNodeChanges, DeleteDetachesAndClonesAreDetachedCopies)
{
    KMRXMLDocument document;
    document.SetXML("<a><b n=\"1\"><x/></b><c/><d/></a>");
    KMRXMLNode b = document.SelectSingleNode("a/b");
    // keep is a second handle to the same node as b.
    const KMRXMLNode keep = b;
    const KMRXMLNode shallow = b.CreateClone();
    const KMRXMLNode deep = b.CreateRecursiveClone();
    // Delete detaches the node and empties the handle it was called on; other handles such as keep
    // still read the detached subtree.
    b.Delete();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ("<b n=\"1\"><x/></b>", keep.GetXML());
    EXPECT_FALSE(keep.HasParent());
    // CreateClone copies the element and its attributes but not its children, while
    // CreateRecursiveClone copies the whole subtree.
    EXPECT_EQ("<b n=\"1\"/>", shallow.GetXML());
    EXPECT_EQ("<b n=\"1\"><x/></b>", deep.GetXML());
    EXPECT_EQ("<a><c/><d/></a>", document.SelectSingleNode("a").GetXML());
    b.Delete(); // on an empty node: nothing

    KMRXMLNode a = document.SelectSingleNode("a");
    const KMRXMLNodeList children = a.GetChildNodes();
    a.DeleteChildren();
    EXPECT_FALSE(a.HasChildNodes());
    // The list taken before DeleteChildren still holds the removed nodes.
    EXPECT_EQ("c", children.GetItem(0).GetName());
    // The deep clone has been detached since it was made, so it can be appended to the document.
    a.AppendChild(deep);
    EXPECT_EQ("<a><b n=\"1\"><x/></b></a>", a.GetXML());

    // A recursive clone of the document is a document node (type 9) that holds the whole tree.
    KMRXMLNode whole = document.CreateRecursiveClone();
    EXPECT_EQ(9, whole.GetType());
    EXPECT_EQ("1", whole.SelectSingleNode("a/b").GetSingleAttribute("n"));
}

TEST(XmlNodeChanges, AttributeMapsRemoveAndAppend)
{
    KMRXMLDocument document;
    document.SetXML("<a><b x=\"1\" y=\"2\"/><c x=\"9\"/></a>");
    KMRXMLNamedNodeMap fromB = document.SelectSingleNode("a/b").GetAttributes();
    const KMRXMLNode x = fromB.GetNamedItem("x");
    // Removing detaches x from b; a name that is not present is ignored.
    fromB.RemoveNamedItem("x");
    fromB.RemoveNamedItem("missing");
    EXPECT_EQ(1, fromB.GetLength());
    // The removed attribute node keeps its value through the held handle.
    EXPECT_EQ("1", x.GetValueString());

    KMRXMLNamedNodeMap fromC = document.SelectSingleNode("a/c").GetAttributes();
    // Appending x to c's map replaces c's own x, so its value changes from 9 to 1.
    fromC.AppendNamedItem(x);
    EXPECT_EQ("<c x=\"1\"/>", document.SelectSingleNode("a/c").GetXML());
    EXPECT_THROW(fromB.AppendNamedItem(x), KMRCOMException); // still owned by c
    // An element is refused as a map entry.
    EXPECT_THROW(fromB.AppendNamedItem(document.SelectSingleNode("a")), KMRCOMException);
    // A default map fails the plausibility check that names its node member.
    EXPECT_EQ("m_pXMLNode", PlausibilityDetails([] { KMRXMLNamedNodeMap().RemoveNamedItem("x"); }));
}
