/*
 * Runs a command file in two phases: makeDocument parses the whole file into a DOM document and
 * builds the attribute memo over it, then the SAX callbacks walk the same file and, at each
 * element start, ask the factory for a task of that element's name and run its Exec and PostExec
 * on the stored document. Every task of a run shares that one document. An element met while no
 * document is held gets no task. Parser warnings and errors are printed to the console only, not
 * to the log.
 */
#include "client/SAXHandler.h"

#include "common/DataFile.h"
#include "common/ProgramLog.h"

#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <cstdio>

using XERCES_CPP_NAMESPACE::AttributeList;
using XERCES_CPP_NAMESPACE::SAXParseException;

namespace {

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
}

std::string Utf8(const XMLCh* text) {
    return CXmlParser::ToUtf8(text);
}

// kind begins with a line break, so each report stands apart on the console: file, line and column
// on one line, then the parser's message indented below it.
void ReportParseProblem(const char* kind, const SAXParseException& e) {
    Console(std::string(kind) + Utf8(e.getSystemId()) + ", line " +
            std::to_string(e.getLineNumber()) + ", char " + std::to_string(e.getColumnNumber()) +
            "\n  Message: " + Utf8(e.getMessage()));
}

} // namespace

SAXHandler::SAXHandler() : m_factory(std::make_unique<CFactoryMaker>()) {
    ProgramLog().WriteObject("SAXHandler");
}

SAXHandler::~SAXHandler() {
    ProgramLog().WriteObject("~SAXHandler");
}

bool SAXHandler::makeDocument(CDataFile& file) {
    CProgramLog& log = ProgramLog();
    log.WriteFunc("makeDocument()");
    // The memo goes before the document it points into, and both go before parsing, so a failed
    // parse leaves no document of an earlier file behind and startElement then runs no task.
    m_memo.reset();
    m_document.reset();
    log.WriteVinfo("create DOM parser");
    log.WriteVinfo("setup DOM parameters");
    log.WriteVinfo("DOM Parse %s", file.getPathFile());
    // Every failure of the parse, whatever form the parser gave it, comes
    // back as a text here, so one bad file cannot stop the run.
    CXmlParser::DomResult parsed = CXmlParser::ParseFile(file.getPathFile());
    if (!parsed && parsed.failure == CXmlParser::Failure::Dom) {
        log.WriteError("ERROR - Exception msg [%s]", parsed.error);
        Console("ERROR - Exception msg" + parsed.error);
        Console("Exception during DOM XML processing - ");
        return false;
    }
    // Failures other than Dom and Assign reach the console only, with nothing in the log; an
    // Assign failure passes on to the next check, after the parse is logged as completed.
    if (!parsed && parsed.failure != CXmlParser::Failure::Assign) {
        Console("Exception during XML processing - " + parsed.error);
        return false;
    }
    log.WriteVinfo("Parser completed");
    log.WriteVinfo("Try to assign DOM document pointer");
    if (!parsed) {
        log.WriteError("Exception during DOM XML assignment [%s]", parsed.error);
        log.WriteVinfo("Exit false");
        Console("Exception during DOM XML assignment - " + parsed.error);
        return false;
    }
    // The handler takes the document from the parse result; the memo is built only after this
    // move, on the document the handler now holds.
    m_document = std::move(parsed.document);
    // Every task reads every element of its name: each element's
    // attributes are worked out once for the whole document.
    m_memo = std::make_unique<CXmlParser::AttributeMemo>(*m_document);
    log.WriteVinfo("Exit true");
    return true;
}

void SAXHandler::startDocument() {
    ProgramLog().WriteVinfo("Start DOCUMENT processing");
}

void SAXHandler::endDocument() {
    ProgramLog().WriteVinfo("End DOCUMENT processing");
}

void SAXHandler::startElement(const XMLCh* const name, AttributeList& attributes) {
    CProgramLog& log = ProgramLog();
    const std::string element = Utf8(name);
    const XMLSize_t count = attributes.getLength();
    if (count > 0) {
        log.WriteVinfo("ELEMENT [%s]  Attributes [%d]", element, static_cast<int>(count));
        for (XMLSize_t i = 0; i < count; ++i)
            log.WriteVinfo("%s = %s", Utf8(attributes.getName(i)), Utf8(attributes.getValue(i)));
    } else {
        log.WriteVinfo("ELEMENT [%s]", element);
    }
    log.WriteVinfo("Create Task");
    // A new task is made for each element, even when a name repeats, and lives only until this
    // method returns; Exec is handed the whole document, not this element, so a task that reads
    // every element of its name sees all of them at each element start.
    std::unique_ptr<CTask> task = m_factory->MakeInstance(element);
    if (task && m_document) {
        task->Exec(*m_document);
        task->PostExec();
    } else {
        log.WriteVinfo("Create Task failed or tag had no handler class");
    }
    log.WriteVinfo("Exit Start Element");
}

// Text and whitespace are dropped: tasks read what they need from the DOM document.
void SAXHandler::characters(const XMLCh* const, const XMLSize_t) {}

void SAXHandler::ignorableWhitespace(const XMLCh* const, const XMLSize_t) {}

void SAXHandler::processingInstruction(const XMLCh* const target, const XMLCh* const data) {
    ProgramLog().WriteVinfo("INSTRUCTION [%s]    Data [%s]", Utf8(target), Utf8(data));
}

void SAXHandler::resetDocument() {}

void SAXHandler::warning(const SAXParseException& e) {
    ReportParseProblem("\nWarning at file ", e);
}

void SAXHandler::error(const SAXParseException& e) {
    ReportParseProblem("\nError at file ", e);
}

void SAXHandler::fatalError(const SAXParseException& e) {
    ReportParseProblem("\nFatal Error at file ", e);
}
