#pragma once
// Every XML file the suite reads (configuration, schedule, server commands)
// comes through here, so that all of them are parsed the same careful way:
// no validation, no namespaces, no schemas; no file or URL named inside a
// document is ever opened; entity expansion is bounded; and a document with
// any error is reported as a whole failure, never handed on half read.
//
// The parser library is initialised once per process on first use and shut
// down when the process ends.

#include <xercesc/util/XercesDefs.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DocumentHandler;
XERCES_CPP_NAMESPACE_END

class CXmlParser {
public:
    struct DocumentDeleter {
        void operator()(XERCES_CPP_NAMESPACE::DOMDocument* doc) const noexcept;
    };
    using DocumentPtr = std::unique_ptr<XERCES_CPP_NAMESPACE::DOMDocument, DocumentDeleter>;

    // What kind of failure it was: the callers report each kind in words
    // of their own. A document that is not well formed is a Parse failure;
    // a file that cannot be read, and anything else the parser throws, an
    // Xml failure; a failure while the tree is built, a Dom failure; one
    // while the finished tree is taken from the parser, an Assign failure.
    enum class Failure { None, Xml, Dom, Parse, Assign };

    struct DomResult {
        DocumentPtr document; // null on failure
        std::string error;    // why it failed; empty on success
        Failure failure = Failure::None;
        explicit operator bool() const { return document != nullptr; }
    };

    struct SaxResult {
        bool ok = false;
        std::string error;
        Failure failure = Failure::None;
        explicit operator bool() const { return ok; }
    };

    // Initialises the parser library for the rest of the process (cheap
    // after the first call).
    static void Initialize();

    // Parses a file named by its suite path ("c:\xav\config\x.xml").
    static DomResult ParseFile(std::string_view suitePath);
    // Parses bytes held in memory; `name` only labels error texts.
    static DomResult ParseBuffer(std::string_view bytes, std::string_view name);

    // Streams a document through a SAX document handler (a HandlerBase, say)
    // with the same settings. The handler may already have seen part of a
    // document that then fails: on a false result the caller discards what it
    // gathered. A handler that is also an error handler hears of every
    // warning and error as well; whatever it does, the first error fails the
    // document.
    static SaxResult ParseSaxFile(std::string_view suitePath,
                                  XERCES_CPP_NAMESPACE::DocumentHandler& handler);
    static SaxResult ParseSaxBuffer(std::string_view bytes, std::string_view name,
                                    XERCES_CPP_NAMESPACE::DocumentHandler& handler);

    // The parser's UTF-16 texts as UTF-8, and back.
    static std::string ToUtf8(const XMLCh* text);
    static std::basic_string<XMLCh> FromUtf8(std::string_view text);

    // Every element of that exact name, anywhere in the document, in
    // document order.
    static std::vector<const XERCES_CPP_NAMESPACE::DOMElement*>
    ElementsByName(const XERCES_CPP_NAMESPACE::DOMDocument& doc, std::string_view name);
    // An element's attributes as (name, value) pairs, in the parser's order.
    using AttributeList = std::vector<std::pair<std::string, std::string>>;
    static AttributeList Attributes(const XERCES_CPP_NAMESPACE::DOMElement& element);

    // While one lives on a thread, Attributes of the elements of its
    // document are worked out once and then answered from memory. A command
    // file's every task reads every element of its name, and the parser
    // spends most of such a read finding an attribute's value. The owner of
    // the document makes one after the parse and ends it, on the same
    // thread, before the document; the document is read, never changed,
    // meanwhile.
    class AttributeMemo {
    public:
        explicit AttributeMemo(const XERCES_CPP_NAMESPACE::DOMDocument& document);
        ~AttributeMemo();
        AttributeMemo(const AttributeMemo&) = delete;
        AttributeMemo& operator=(const AttributeMemo&) = delete;

    private:
        friend class CXmlParser;
        const XERCES_CPP_NAMESPACE::DOMDocument* document_;
        std::unordered_map<const XERCES_CPP_NAMESPACE::DOMElement*, AttributeList> lists_;
    };

    // The limit on entity expansions per document; a document that needs
    // more is refused.
    static constexpr unsigned kEntityExpansionLimit = 10000;
};
