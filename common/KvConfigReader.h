#pragma once
// Reads KavrenConfig.xml into the configuration model, element by element.
// The client and the tray program use the current reader; the scheduler and
// the editor an older one that knows fewer elements and stores a little
// differently. Both are this one class, the difference a constructor
// argument.

#include "common/KavrenConfig.h"
#include "common/XmlParser.h"

#include <cstdint>
#include <ctime>
#include <string>

class CKvConfigReader : public virtual CKavrenConfig {
public:
    enum class Variant {
        Current,        // client and tray program
        OlderScheduler, // scheduler: older rules, reads ExecDelay and drops it
        OlderEditor,    // configuration editor: older rules, no ExecDelay
    };

    explicit CKvConfigReader(Variant variant = Variant::Current);
    ~CKvConfigReader() override;

    // Parses the file and stores what it holds; false when the file is
    // missing or is not a sound document, and then nothing is stored.
    bool ReadXMLConfig();
    // Why the last ReadXMLConfig failed, in the parser's words; empty after
    // a good read.
    const std::string& getReadError() const { return m_readError; }
    void ProcessXML();
    // True when c:\xav\config\KavrenConfig.xml exists and its write time or
    // size differs from what the last call saw.
    bool CheckConfigFile();

    Variant getVariant() const { return m_variant; }

protected:
    bool m_readDone = false; // the first read has been attempted

private:
    using Element = XERCES_CPP_NAMESPACE::DOMElement;
    bool IsOlder() const { return m_variant != Variant::Current; }
    std::string FilePath();

    void ExtractSiteAttributes(const Element& element);
    void ExtractHostAttributes(const Element& element);
    void ExtractDebugAttributes(const Element& element);
    void ExtractSvrQueuesAttributes(const Element& element);
    void ExtractHL7QueuesAttributes(const Element& element);
    void ExtractKeyAttributes(const Element& element);
    void ExtractServerKeyAttributes(const Element& element);
    void ExtractResultsAttributes(const Element& element);
    void ExtractOtherResultsAttributes(const Element& element);
    void ExtractDataCopyAttributes(const Element& element);
    void ExtractDiResultsAttributes(const Element& element);
    void ExtractAckAttributes(const Element& element);
    void ExtractWebServerAttributes(const Element& element);
    void ExtractWaitDelayAttributes(const Element& element);

    Variant m_variant;
    std::time_t m_lastWriteTime = 0;
    int64_t m_lastSize = 0;
    CXmlParser::DocumentPtr m_document;
    std::string m_readError;
};
