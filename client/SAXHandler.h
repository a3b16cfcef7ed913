#pragma once
// The SAX side of a command file: every start element asks the factory for
// a task of that name and runs it on the file's DOM document, which
// makeDocument parsed beforehand. Parser errors go to the console.

#include "client/FactoryMaker.h"
#include "common/XmlParser.h"

#include <xercesc/sax/HandlerBase.hpp>

#include <memory>

class CDataFile;

class SAXHandler : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    SAXHandler();
    ~SAXHandler() override;
    SAXHandler(const SAXHandler&) = delete;
    SAXHandler& operator=(const SAXHandler&) = delete;

    // Parses the file into the DOM document the tasks work on. False, with
    // the reason on the console and in the log, for a file that is not
    // sound XML (or that names something outside itself).
    bool makeDocument(CDataFile& file);
    const XERCES_CPP_NAMESPACE::DOMDocument* document() const { return m_document.get(); }

    void startDocument() override;
    void endDocument() override;
    void startElement(const XMLCh* const name,
                      XERCES_CPP_NAMESPACE::AttributeList& attributes) override;
    void characters(const XMLCh* const chars, const XMLSize_t length) override;
    void ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length) override;
    void processingInstruction(const XMLCh* const target, const XMLCh* const data) override;
    void resetDocument() override;

    void warning(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void error(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;

private:
    std::unique_ptr<CFactoryMaker> m_factory;
    CXmlParser::DocumentPtr m_document;
    // Ends before the document it remembers (members end in reverse order).
    std::unique_ptr<CXmlParser::AttributeMemo> m_memo;
};
