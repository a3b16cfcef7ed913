#include "common/XmlParser.h"

#include "platform/fs/File.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/DocumentHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

using namespace XERCES_CPP_NAMESPACE;

namespace {

struct Library {
    bool ready = false;
    std::string error;
    Library() {
        try {
            XMLPlatformUtils::Initialize();
            ready = true;
        } catch (const XMLException& e) {
            error = CXmlParser::ToUtf8(e.getMessage());
        }
    }
    ~Library() {
        if (ready)
            XMLPlatformUtils::Terminate();
    }
};

// Built on first use, torn down after main returns.
const Library& TheLibrary() {
    static Library library;
    return library;
}

// Any error makes the whole document a failure; the first one is the
// useful one to report.
class ErrorCollector : public ErrorHandler {
public:
    using Failure = CXmlParser::Failure;

    ErrorCollector(std::string_view name, ErrorHandler* listener)
        : m_name(name), m_listener(listener) {}

    void warning(const SAXParseException& e) override {
        if (m_listener)
            m_listener->warning(e);
    }
    void error(const SAXParseException& e) override {
        if (m_listener)
            m_listener->error(e);
        Record(e);
    }
    void fatalError(const SAXParseException& e) override {
        if (m_listener)
            m_listener->fatalError(e);
        Record(e);
    }
    void resetErrors() override {}

    void Refuse(const std::string& why, Failure kind) {
        if (m_first.empty()) {
            m_first = why;
            m_kind = kind;
        }
    }
    const std::string& First() const { return m_first; }
    Failure Kind() const { return m_kind; }

private:
    void Record(const SAXParseException& e) {
        Refuse(m_name + " line " + std::to_string(e.getLineNumber()) + " column " +
                   std::to_string(e.getColumnNumber()) + ": " + CXmlParser::ToUtf8(e.getMessage()),
               Failure::Parse);
    }

    std::string m_name;
    ErrorHandler* m_listener;
    std::string m_first;
    Failure m_kind = Failure::None;
};

// Nothing named inside a document is fetched: an external entity or DTD
// gets empty content and the document is refused.
class ExternalRefusal : public XMLEntityResolver {
public:
    explicit ExternalRefusal(ErrorCollector& errors) : m_errors(errors) {}

    InputSource* resolveEntity(XMLResourceIdentifier* id) override {
        std::string what = id ? CXmlParser::ToUtf8(id->getSystemId()) : std::string();
        m_errors.Refuse("external entity not allowed: \"" + what + "\"",
                        CXmlParser::Failure::Parse);
        static const XMLByte nothing[1] = {0};
        // The parser takes ownership of the source it is handed.
        return new MemBufInputSource(nothing, 0, "refused", false);
    }

private:
    ErrorCollector& m_errors;
};

// The settings every parse shares, for the DOM and the SAX parser alike.
template <class Parser>
void Configure(Parser& parser, ErrorCollector& errors, ExternalRefusal& refusal,
               SecurityManager& security) {
    parser.setValidationScheme(Parser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setValidationSchemaFullChecking(false);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setXMLEntityResolver(&refusal);
    parser.setErrorHandler(&errors);
    security.setEntityExpansionLimit(CXmlParser::kEntityExpansionLimit);
    parser.setSecurityManager(&security);
}

bool ReadWholeFile(std::string_view suitePath, std::string& bytes, std::string& error) {
    kv::fs::FilePtr f(kv::fs::OpenFile(suitePath, "rb"));
    if (!f) {
        error = "could not open file " + std::string(suitePath) + ": " + std::strerror(errno);
        return false;
    }
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0)
        bytes.append(chunk, n);
    if (std::ferror(f.get())) {
        error = "could not read file " + std::string(suitePath);
        return false;
    }
    return true;
}

struct Thrown {
    std::string text;
    CXmlParser::Failure kind = CXmlParser::Failure::None;
};

// Runs one parse, turning whatever the parser or a handler throws into an
// error text and its kind.
template <class Parse> Thrown Guarded(Parse&& parse) {
    using Failure = CXmlParser::Failure;
    try {
        parse();
        return {};
    } catch (const OutOfMemoryException&) {
        return {"out of memory", Failure::Xml};
    } catch (const XMLException& e) {
        return {CXmlParser::ToUtf8(e.getMessage()), Failure::Xml};
    } catch (const DOMException& e) {
        return {CXmlParser::ToUtf8(e.getMessage()), Failure::Dom};
    } catch (const SAXParseException& e) {
        return {CXmlParser::ToUtf8(e.getMessage()), Failure::Parse};
    } catch (const SAXException& e) {
        return {CXmlParser::ToUtf8(e.getMessage()), Failure::Xml};
    } catch (const std::exception& e) {
        return {e.what(), Failure::Xml};
    } catch (...) {
        return {"unknown parser exception", Failure::Xml};
    }
}

bool LibraryReady(std::string& error) {
    if (TheLibrary().ready)
        return true;
    error = "XML library not initialised: " + TheLibrary().error;
    return false;
}

// One parse of bytes in memory with the shared settings; the first error
// with its kind, or an empty text when the document is sound.
template <class Parser>
Thrown RunParse(Parser& parser, std::string_view bytes, const std::string& label,
                ErrorHandler* listener = nullptr) {
    ErrorCollector errors(label, listener);
    ExternalRefusal refusal(errors);
    SecurityManager security;
    Configure(parser, errors, refusal, security);
    const Thrown thrown = Guarded([&] {
        MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                 label.c_str(), false);
        parser.parse(source);
    });
    if (!thrown.text.empty())
        errors.Refuse(thrown.text, thrown.kind);
    if (errors.First().empty() && parser.getErrorCount() > 0)
        errors.Refuse(label + ": not well formed", CXmlParser::Failure::Parse);
    // The helpers die with this frame; the parser must not point at them.
    parser.setErrorHandler(nullptr);
    parser.setXMLEntityResolver(nullptr);
    parser.setSecurityManager(nullptr);
    return {errors.First(), errors.Kind()};
}

// A document that could not even reach the parser fails as the parser's
// own exceptions do.
template <class Result> Result Unreadable(Result result) {
    result.failure = CXmlParser::Failure::Xml;
    return result;
}

} // namespace

void CXmlParser::DocumentDeleter::operator()(DOMDocument* doc) const noexcept {
    if (doc)
        doc->release();
}

void CXmlParser::Initialize() {
    TheLibrary();
}

CXmlParser::DomResult CXmlParser::ParseBuffer(std::string_view bytes, std::string_view name) {
    DomResult result;
    if (!LibraryReady(result.error))
        return Unreadable(std::move(result));
    const std::string label(name);
    XercesDOMParser parser;
    // Entity text goes straight into the tree, as if it had been written out.
    parser.setCreateEntityReferenceNodes(false);
    Thrown failed = RunParse(parser, bytes, label);
    if (!failed.text.empty()) {
        result.error = std::move(failed.text);
        result.failure = failed.kind;
        return result;
    }
    const Thrown taken = Guarded([&] { result.document.reset(parser.adoptDocument()); });
    if (!taken.text.empty()) {
        result.document.reset();
        result.error = taken.text;
        result.failure = CXmlParser::Failure::Assign;
    } else if (!result.document || !result.document->getDocumentElement()) {
        result.document.reset();
        result.error = label + ": no document";
        result.failure = CXmlParser::Failure::Parse;
    }
    return result;
}

CXmlParser::DomResult CXmlParser::ParseFile(std::string_view suitePath) {
    std::string bytes;
    DomResult result;
    if (!ReadWholeFile(suitePath, bytes, result.error))
        return Unreadable(std::move(result));
    return ParseBuffer(bytes, suitePath);
}

CXmlParser::SaxResult CXmlParser::ParseSaxBuffer(std::string_view bytes, std::string_view name,
                                                 DocumentHandler& handler) {
    SaxResult result;
    if (!LibraryReady(result.error))
        return Unreadable(std::move(result));
    SAXParser parser;
    parser.setDocumentHandler(&handler);
    Thrown failed = RunParse(parser, bytes, std::string(name), dynamic_cast<ErrorHandler*>(&handler));
    parser.setDocumentHandler(nullptr);
    result.error = std::move(failed.text);
    result.failure = failed.kind;
    result.ok = result.error.empty();
    return result;
}

CXmlParser::SaxResult CXmlParser::ParseSaxFile(std::string_view suitePath,
                                               DocumentHandler& handler) {
    std::string bytes;
    SaxResult result;
    if (!ReadWholeFile(suitePath, bytes, result.error))
        return Unreadable(std::move(result));
    return ParseSaxBuffer(bytes, suitePath, handler);
}

std::string CXmlParser::ToUtf8(const XMLCh* text) {
    // UTF-16 to UTF-8 by hand: the parser's transcoder is made anew for
    // every call, and command files ask for every attribute of every element
    // once per element. A lone surrogate, which no parsed document holds,
    // gives an empty text as the transcoder's failure did.
    std::string out;
    if (!text)
        return out;
    // Room for the common case at once: every character below 0x80.
    out.reserve(XMLString::stringLen(text));
    for (const XMLCh* p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                return {};
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::basic_string<XMLCh> CXmlParser::FromUtf8(std::string_view text) {
    if (text.empty() || !TheLibrary().ready)
        return {};
    try {
        TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
        return std::basic_string<XMLCh>(wide.str(), wide.length());
    } catch (...) {
        return {};
    }
}

std::vector<const DOMElement*> CXmlParser::ElementsByName(const DOMDocument& doc,
                                                          std::string_view name) {
    // One walk of the tree in document order. (The parser's own list by tag
    // name counts its length by walking the whole tree again, so a loop over
    // it took time in the square of the document's size.) The walk keeps its
    // own stack: a hostile document may nest deeper than the call stack.
    std::vector<const DOMElement*> found;
    const std::basic_string<XMLCh> wide = FromUtf8(name);
    const bool every = name == "*";
    // Children are taken first to last and stacked the other way round:
    // the parser finds a node's previous sibling through a cast of its
    // own, its next one straight away.
    std::vector<const DOMNode*> pending;
    std::vector<const DOMNode*> children;
    const auto stackChildren = [&](const DOMNode* parent) {
        children.clear();
        for (const DOMNode* child = parent->getFirstChild(); child; child = child->getNextSibling())
            children.push_back(child);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    };
    stackChildren(&doc);
    while (!pending.empty()) {
        const DOMNode* node = pending.back();
        pending.pop_back();
        if (node->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        if (every || XMLString::equals(node->getNodeName(), wide.c_str()))
            found.push_back(static_cast<const DOMElement*>(node));
        stackChildren(node);
    }
    return found;
}

namespace {

// The memos alive on this thread, the newest last.
thread_local std::vector<CXmlParser::AttributeMemo*> t_memos;

CXmlParser::AttributeList ReadAttributes(const DOMElement& element) {
    CXmlParser::AttributeList pairs;
    const DOMNamedNodeMap* map = element.getAttributes();
    const XMLSize_t count = map ? map->getLength() : 0;
    pairs.reserve(count);
    for (XMLSize_t i = 0; i < count; ++i) {
        const DOMNode* attr = map->item(i);
        pairs.emplace_back(CXmlParser::ToUtf8(attr->getNodeName()), CXmlParser::ToUtf8(attr->getNodeValue()));
    }
    return pairs;
}

} // namespace

CXmlParser::AttributeMemo::AttributeMemo(const DOMDocument& document) : document_(&document) {
    t_memos.push_back(this);
}

CXmlParser::AttributeMemo::~AttributeMemo() {
    if (auto at = std::find(t_memos.begin(), t_memos.end(), this); at != t_memos.end())
        t_memos.erase(at);
}

CXmlParser::AttributeList CXmlParser::Attributes(const DOMElement& element) {
    // A memo holds elements of its own living document only, and two living
    // elements never share an address: a hit needs no look at the owner
    // (which costs the parser a cast of its own).
    for (const AttributeMemo* memo : t_memos)
        if (auto at = memo->lists_.find(&element); at != memo->lists_.end())
            return at->second;
    const DOMDocument* document = t_memos.empty() ? nullptr : element.getOwnerDocument();
    for (auto memo = t_memos.rbegin(); memo != t_memos.rend(); ++memo)
        if ((*memo)->document_ == document)
            return (*memo)->lists_.emplace(&element, ReadAttributes(element)).first->second;
    return ReadAttributes(element);
}
