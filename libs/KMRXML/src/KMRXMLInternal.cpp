// Internal plumbing of KMRXML: libxml2 trees, handle access, errors and conversions.
#include "KMRXMLInternal.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace KMRXMLInternal
{
// The Document constructor and ErrorCapture call this before touching libxml2. call_once makes
// concurrent first callers wait until xmlInitParser has finished.
void InitEngine()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---------------------------------------------------------------- Tree

Tree::Tree(xmlDocPtr doc_i, std::string sDeclaration_i) : m_pDoc(doc_i), m_sDeclaration(std::move(sDeclaration_i)) {}

Tree::~Tree()
{
    // Decide which nodes are roots of detached subtrees before freeing anything:
    // a tracked node inside another detached subtree goes with that subtree, one
    // that is back in the document goes with the document.
    std::vector<xmlNodePtr> roots;
    for (xmlNodePtr node : m_Detached)
    {
        if (node->parent == nullptr)
            roots.push_back(node);
    }
    // Roots are collected in a first pass because freeing a root also frees the tracked nodes
    // inside it; reading their parent pointers afterwards would read freed memory.
    for (xmlNodePtr node : roots)
        xmlFreeNode(node);
    // The document goes last, taking with it every tracked node that was linked back into it.
    xmlFreeDoc(m_pDoc);
}

void Tree::Track(xmlNodePtr node_i)
{
    // The document node belongs to xmlFreeDoc, so tracking it would free it twice. Null is
    // ignored, and a node tracked again stays a single entry in the set.
    if (node_i == nullptr || node_i == DocNode())
        return;
    // Handles on different threads may detach nodes of the same tree, so the set is guarded.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Detached.insert(node_i);
}

// ---------------------------------------------------------------- Document

Document::Document()
{
    InitEngine();
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    // A failed allocation becomes a plausibility exception, so a Document never holds a null tree.
    if (doc == nullptr)
        ThrowPlausibility("KMRXMLDocument", __LINE__, "KMRXMLDocument::KMRXMLDocument", "pXMLDoc");
    // A fresh document gets no declaration text, so HasDeclaration is false for it.
    m_pTree = std::make_shared<Tree>(doc, std::string());
}

Document::Document(std::shared_ptr<Tree> tree_i) : m_pTree(std::move(tree_i)) {}

std::shared_ptr<Tree> Document::GetTree() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The tree is returned by value under the lock, so the caller keeps its own reference even if
    // SetTree swaps in a new tree at the same moment.
    return m_pTree;
}

void Document::SetTree(std::shared_ptr<Tree> tree_i)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pTree = std::move(tree_i);
}

bool Document::PreservesWhiteSpace() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_bPreserveWhiteSpace;
}

void Document::SetPreserveWhiteSpace()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Nothing in this class switches the flag off again.
    m_bPreserveWhiteSpace = true;
}

// ---------------------------------------------------------------- Access

NodeRef Access::Resolve(const KMRXMLNode& node_i)
{
    // The handle's own lock keeps its fields from changing while they are read.
    KMRCriticalSection::Owner lock(node_i.m_NodeLock);
    NodeRef ref;
    ref.document = node_i.m_pDocument;
    // A document-node handle stores no tree pointer and follows whatever tree its Document
    // currently holds, so it sees a newly loaded tree. Other handles pin the tree they were made
    // from. A document-node handle without a Document resolves to a null node.
    if (node_i.m_bDocumentNode)
    {
        if (ref.document)
        {
            ref.tree = ref.document->GetTree();
            ref.node = ref.tree->DocNode();
        }
    }
    else
    {
        ref.tree = node_i.m_pTree;
        ref.node = static_cast<xmlNodePtr>(node_i.m_pXMLNode);
    }
    return ref;
}

KMRXMLNode Access::MakeNode(const NodeRef& ref_i)
{
    return MakeNode(ref_i.document, ref_i.tree, ref_i.node);
}

KMRXMLNode Access::MakeNode(const std::shared_ptr<Document>& document_i, const std::shared_ptr<Tree>& tree_i,
                            xmlNodePtr node_i)
{
    KMRXMLNode node;
    // A null native node produces an empty handle that pins neither document nor tree, so IsEmpty
    // is true for it.
    if (node_i != nullptr)
    {
        node.m_pDocument = document_i;
        node.m_pTree = tree_i;
        node.m_pXMLNode = node_i;
    }
    return node;
}

KMRXMLDocument Access::MakeDocument(const std::shared_ptr<Document>& document_i)
{
    return KMRXMLDocument(document_i);
}

KMRXMLNodeList Access::MakeList(const std::shared_ptr<Document>& document_i, const std::shared_ptr<Tree>& tree_i,
                                std::vector<xmlNodePtr> nodes_i)
{
    // The list stores raw node pointers; the document and tree references stored with them keep
    // those pointers valid for as long as the list lives.
    auto data = std::make_shared<NodeListData>();
    data->document = document_i;
    data->tree = tree_i;
    data->nodes = std::move(nodes_i);
    KMRXMLNodeList list;
    list.m_pList = std::move(data);
    return list;
}

KMRXMLNamedNodeMap Access::MakeMap(const NodeRef& element_i)
{
    KMRXMLNamedNodeMap map;
    // Only elements get a populated map; every other node type and an empty handle get an empty
    // map.
    if (element_i.node != nullptr && element_i.node->type == XML_ELEMENT_NODE)
    {
        map.m_pDocument = element_i.document;
        map.m_pTree = element_i.tree;
        map.m_pXMLNode = element_i.node;
    }
    return map;
}

std::shared_ptr<Document> Access::DocumentOf(const KMRXMLDocument& document_i)
{
    // The document handle's own lock is held while its shared pointer is copied out.
    KMRCriticalSection::Owner lock(document_i.m_DocLock);
    return document_i.m_pXMLDoc;
}

// ---------------------------------------------------------------- ErrorCapture

ErrorCapture::ErrorCapture()
    : m_pPreviousStructured(xmlStructuredError), m_pPreviousStructuredContext(xmlStructuredErrorContext),
      m_pPreviousGeneric(xmlGenericError), m_pPreviousGenericContext(xmlGenericErrorContext)
{
    // The previous handlers are saved in the initialiser list before being replaced, so nested
    // captures restore each other in reverse order. Objects must therefore be destroyed in the
    // reverse order of their creation, as stack objects are.
    InitEngine();
    xmlSetStructuredErrorFunc(this, &ErrorCapture::_OnStructured);
    // Both hooks are replaced so that libxml2 prints nothing while the capture lives.
    xmlSetGenericErrorFunc(this, &ErrorCapture::_OnGeneric);
}

ErrorCapture::~ErrorCapture()
{
    xmlSetStructuredErrorFunc(m_pPreviousStructuredContext, m_pPreviousStructured);
    xmlSetGenericErrorFunc(m_pPreviousGenericContext, m_pPreviousGeneric);
}

void ErrorCapture::_OnStructured(void* context_i, xmlErrorPtr error_i)
{
    auto* self = static_cast<ErrorCapture*>(context_i);
    // Warnings do not make a document unusable; the first real error is the one
    // that explains the failure.
    if (self == nullptr || error_i == nullptr || error_i->level < XML_ERR_ERROR || self->m_bHasError)
        return;
    self->m_bHasError = true;
    self->m_iCode = error_i->code;
    self->m_iLine = error_i->line;
    // For parser errors libxml2 reports the column in int2.
    self->m_iColumn = error_i->int2;
    self->m_sMessage = error_i->message != nullptr ? error_i->message : "";
    self->m_sFile = error_i->file != nullptr ? error_i->file : "";
}

void ErrorCapture::_OnGeneric(void*, const char*, ...)
{
    // Unstructured messages repeat what the structured handler has seen.
}

// ---------------------------------------------------------------- exceptions

void ThrowPlausibility(const char* module_i, int line_i, const char* where_i, const char* condition_i)
{
    // The user text and title come from the plausibility type, so callers supply only where the
    // failure happened and the condition that broke.
    throw KMRException(module_i, line_i, where_i, condition_i, KMRException::GetUserTextFromType(KMR_EXC_PLAUSIBILITY),
                       KMRException::GetTitleFromType(KMR_EXC_PLAUSIBILITY));
}

void ThrowEngine(const char* module_i, int line_i, const char* where_i, const char* call_i,
                 const std::string& description_i, KMRExceptionType type_i, uint32_t hr_i)
{
    const std::string details = KMRCOMException::FormatDetails(call_i, description_i, hr_i);
    // The details string joins the call, the description and the status, for example
    // "createElement(...)", the libxml2 message and E_FAIL_STATUS.
    throw KMRCOMException(module_i, line_i, where_i, details.c_str(), type_i, hr_i);
}

// ---------------------------------------------------------------- texts and nodes

KMRString FromXml(const xmlChar* text_i)
{
    return KMRString(reinterpret_cast<const char*>(text_i));
}

KMRString TakeXml(xmlChar* text_i)
{
    KMRString result = FromXml(text_i);
    // The text must come from a libxml2 allocator such as xmlNodeGetContent, because it is
    // released with xmlFree after being copied.
    xmlFree(text_i);
    return result;
}

int DomType(xmlNodePtr node_i)
{
    // The numbers follow the W3C DOM nodeType constants, from ELEMENT_NODE (1) to NOTATION_NODE
    // (12). Namespace declarations and other libxml2-only types map to 0, which TypeWord turns
    // into "".
    if (node_i == nullptr)
        return 0;
    switch (node_i->type)
    {
    case XML_ELEMENT_NODE:
        return 1;
    case XML_ATTRIBUTE_NODE:
        return 2;
    case XML_TEXT_NODE:
        return 3;
    case XML_CDATA_SECTION_NODE:
        return 4;
    case XML_ENTITY_REF_NODE:
        return 5;
    case XML_ENTITY_NODE:
    case XML_ENTITY_DECL:
        return 6;
    case XML_PI_NODE:
        return 7;
    case XML_COMMENT_NODE:
        return 8;
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return 9;
    case XML_DOCUMENT_TYPE_NODE:
    case XML_DTD_NODE:
        return 10;
    case XML_DOCUMENT_FRAG_NODE:
        return 11;
    case XML_NOTATION_NODE:
        return 12;
    default:
        return 0;
    }
}

std::string QualifiedName(xmlNodePtr node_i)
{
    std::string name = node_i->name != nullptr ? reinterpret_cast<const char*>(node_i->name) : "";
    // Only elements and attributes get a prefix, and a default namespace has a null prefix, so an
    // element "item" with prefix "a" gives "a:item" while one in a default namespace gives "item".
    // node_i must not be null.
    if ((node_i->type == XML_ELEMENT_NODE || node_i->type == XML_ATTRIBUTE_NODE) && node_i->ns != nullptr &&
        node_i->ns->prefix != nullptr)
        name = std::string(reinterpret_cast<const char*>(node_i->ns->prefix)) + ":" + name;
    return name;
}

xmlAttrPtr FindAttribute(xmlNodePtr element_i, const KMRString& sName_i)
{
    if (element_i == nullptr || element_i->type != XML_ELEMENT_NODE)
        return nullptr;
    for (xmlAttrPtr attr = element_i->properties; attr != nullptr; attr = attr->next)
    {
        // The match is exact on the qualified name, so "id" does not find an attribute written
        // "x:id". The first attribute in document order wins.
        if (QualifiedName(reinterpret_cast<xmlNodePtr>(attr)) == sName_i.GetString())
            return attr;
    }
    return nullptr;
}

bool IsAncestorOrSelf(xmlNodePtr ancestor_i, xmlNodePtr node_i)
{
    // The walk goes up from node_i, so the cost is the depth of node_i. HierarchyProblem uses it
    // to refuse inserting a node into its own subtree.
    for (xmlNodePtr cur = node_i; cur != nullptr; cur = cur->parent)
    {
        if (cur == ancestor_i)
            return true;
    }
    return false;
}

bool ExposesChildren(xmlNodePtr node_i)
{
    switch (node_i->type)
    {
    case XML_ELEMENT_NODE:
    // Attributes count because libxml2 stores an attribute's value as text children under it.
    case XML_ATTRIBUTE_NODE:
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
    case XML_DOCUMENT_FRAG_NODE:
        return true;
    default:
        return false;
    }
}

xmlNodePtr NewElement(Tree& tree_i, const KMRString& sName_i, const char* module_i, const char* where_i)
{
    ErrorCapture errors;
    // Validation comes first so that libxml2 never builds an element with an illegal name. Flag 0
    // means that leading or trailing spaces are rejected as well.
    if (xmlValidateName(ToXml(sName_i), 0) != 0)
    {
        const std::string call = std::string("createElement(\"") + sName_i.GetString() + "\")";
        ThrowEngine(module_i, __LINE__, where_i, call.c_str(), "The name is not a valid XML name.\n",
                    KMR_EXC_OPERATING_SYSTEM, E_INVALIDARG_STATUS);
    }
    xmlNodePtr element = xmlNewDocNode(tree_i.Doc(), nullptr, ToXml(sName_i), nullptr);
    if (element == nullptr)
        ThrowEngine(module_i, __LINE__, where_i, "createElement", errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    // The element starts out detached. Tracking it now means it is freed with the tree if it is
    // never appended.
    tree_i.Track(element);
    return element;
}

void LinkLastChild(xmlNodePtr parent_i, xmlNodePtr child_i)
{
    // child_i must already be unlinked: its old parent and siblings are not touched here. Its doc
    // pointer is not changed, so callers must ensure it belongs to the same document, as
    // AppendChild does by comparing trees.
    child_i->parent = parent_i;
    child_i->next = nullptr;
    child_i->prev = parent_i->last;
    if (parent_i->last != nullptr)
        parent_i->last->next = child_i;
    else
        parent_i->children = child_i;
    parent_i->last = child_i;
}

std::string SerializeNode(xmlNodePtr node_i, int options_i, const char* module_i, const char* where_i)
{
    ErrorCapture errors;
    xmlBufferPtr buffer = xmlBufferCreate();
    if (buffer == nullptr)
        ThrowEngine(module_i, __LINE__, where_i, "xmlBufferCreate", errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    // The guard frees the buffer on every path, including the exceptions below.
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> guard(buffer, xmlBufferFree);
    // XML_SAVE_AS_XML forces XML syntax even for an HTML document node.
    xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", options_i | XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
    if (save == nullptr)
        ThrowEngine(module_i, __LINE__, where_i, "xmlSaveToBuffer", errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    const long saved = xmlSaveTree(save, node_i);
    // Closing flushes pending output into the buffer, so it must happen before the content is
    // read. It runs whatever the save result was, so the context is never leaked.
    const int closed = xmlSaveClose(save);
    if (saved < 0 || closed < 0)
        ThrowEngine(module_i, __LINE__, where_i, "xmlSaveTree", errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    const xmlChar* content = xmlBufferContent(buffer);
    // The explicit length keeps the copy exact instead of relying on a terminator.
    return std::string(reinterpret_cast<const char*>(content), static_cast<size_t>(xmlBufferLength(buffer)));
}

std::vector<xmlNodePtr> Select(xmlNodePtr node_i, const KMRString& sQuery_i, const char* module_i, const char* where_i)
{
    ErrorCapture errors;
    // node_i->doc must be set; nodes made by NewElement or xmlDocCopyNode carry their document
    // even while detached.
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContextPtr)> context(xmlXPathNewContext(node_i->doc),
                                                                           xmlXPathFreeContext);
    if (!context)
        ThrowEngine(module_i, __LINE__, where_i, "xmlXPathNewContext", errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    std::unique_ptr<xmlXPathObject, void (*)(xmlXPathObjectPtr)> result(
        xmlXPathNodeEval(node_i, ToXml(sQuery_i), context.get()), xmlXPathFreeObject);
    if (!result)
    {
        const std::string call = std::string(where_i) + "(\"" + sQuery_i.GetString() + "\")";
        ThrowEngine(module_i, __LINE__, where_i, call.c_str(), errors.Description(), KMR_EXC_OPERATING_SYSTEM,
                    E_FAIL_STATUS);
    }
    // An expression such as "count(//a)" yields a number and is rejected here.
    if (result->type != XPATH_NODESET)
    {
        const std::string call = std::string(where_i) + "(\"" + sQuery_i.GetString() + "\")";
        ThrowEngine(module_i, __LINE__, where_i, call.c_str(), "Expression does not return a DOM node.\n",
                    KMR_EXC_OPERATING_SYSTEM, E_FAIL_STATUS);
    }
    std::vector<xmlNodePtr> nodes;
    // An empty node set may come without a nodesetval, in which case an empty vector is returned.
    if (result->nodesetval != nullptr)
    {
        nodes.reserve(static_cast<size_t>(result->nodesetval->nodeNr));
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
        {
            xmlNodePtr node = result->nodesetval->nodeTab[i];
            // Namespace nodes are copies owned by the result: no handle may keep them.
            if (node != nullptr && node->type != XML_NAMESPACE_DECL)
                nodes.push_back(node);
        }
    }
    return nodes;
}

// ---------------------------------------------------------------- numbers

int64_t ParseDecimal(const char* text_i, int64_t min_i, int64_t max_i)
{
    if (text_i == nullptr)
        return 0;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text_i, &end, 10);
    // end equal to text_i means that nothing was converted, for empty, blank or non-numeric text,
    // and 0 is returned. "  42abc" stops at 'a' and gives 42.
    if (end == text_i)
        return 0;
    // strtoll saturates at its own limits; narrow to the caller's.
    if (value < min_i)
        value = min_i;
    if (value > max_i)
        value = max_i;
    return value;
}

uint32_t ParseHex(const char* text_i)
{
    if (text_i == nullptr)
        return 0;
    const char* p = text_i;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // "0x" is skipped only when a hex digit follows, so "0x" alone reads the '0' as a digit and
    // stops at 'x', giving 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
        p += 2;
    uint64_t value = 0;
    bool digits = false;
    // There is no sign handling: "-1" stops at '-' with no digits and gives 0.
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p)
    {
        digits = true;
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        // For example, "1A" becomes 1*16 + 10 = 26.
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        // The check after every digit keeps the 64-bit accumulator from overflowing, and it
        // saturates: "1FFFFFFFF" gives 0xFFFFFFFF.
        if (value > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return digits ? static_cast<uint32_t>(value) : 0;
}
} // namespace KMRXMLInternal
