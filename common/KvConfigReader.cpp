/*
 * Reads the site's XML configuration file into the configuration model this reader inherits,
 * through the model's own setters. ReadXMLConfig resolves the path, parses the file into a DOM
 * held in m_document and, only on success, calls ProcessXML. ProcessXML walks a fixed table of
 * element names and hands every matching element to an Extract handler that copies its attributes
 * into fields. The variant given at construction decides which elements and attributes are read,
 * and whether a missing attribute empties a field or leaves it alone. CheckConfigFile watches the
 * fixed path's write time and size, apart from any read.
 */
#include "common/KvConfigReader.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"
#include "common/ReadFault.h"

#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <xercesc/dom/DOM.hpp>

#include <cctype>
#include <cstdio>
#include <strings.h>
#include <utility>
#include <vector>

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

constexpr const char* kFixedPath = "c:\\xav\\config\\KavrenConfig.xml";

void Console(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A decimal number as the file holds it: leading blanks and a sign, then
// digits up to the first other character. Anything else, or a number out of
// range, reads as 0.
int Decimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    const size_t first = i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The bound is one above the largest int so that the most negative int can still be read;
        // a longer run of digits stops here before the 64-bit value can overflow.
        if (value > 2147483648LL)
            return 0;
    }
    if (i == first)
        return 0;
    value = negative ? -value : value;
    // After the sign is applied, only the positive side can still be out of range.
    return value > 2147483647LL ? 0 : static_cast<int>(value);
}

// An element's attributes, looked up by name without regard to case.
class Attributes {
public:
    explicit Attributes(const XERCES_CPP_NAMESPACE::DOMElement& element)
        : m_pairs(CXmlParser::Attributes(element)) {}

    bool empty() const { return m_pairs.empty(); }
    const std::vector<std::pair<std::string, std::string>>& all() const { return m_pairs; }

    // The value of the last attribute of that name; empty when there is none.
    std::string operator[](const char* name) const {
        std::string value;
        for (const auto& [key, text] : m_pairs)
            if (strcasecmp(key.c_str(), name) == 0)
                value = text;
        return value;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

bool Is(const std::string& name, const char* wanted) {
    return strcasecmp(name.c_str(), wanted) == 0;
}

} // namespace

CKvConfigReader::CKvConfigReader(Variant variant) : m_variant(variant) {
    Log().WriteObject("CKvConfigReader()");
    setDirty(false);
    // The defaults are set before any read, so values the file gives override them. The setters
    // used in the other branch mark the model dirty again after the line above.
    if (IsOlder()) {
        setAckStatesQuietly(true);
    } else {
        setPitAckState("Y");
        setHL7AckState("Y");
        setXMLConfigQueue("dnv_xml_configs");
        setSchedulerConfigQueue("dnv_xml_scheduler_configs");
        setXMLSysStatusQueue("dnv_xml_sys_status");
    }
    CXmlParser::Initialize();
}

CKvConfigReader::~CKvConfigReader() {
    Log().WriteObject("~CKvConfigReader()");
}

std::string CKvConfigReader::FilePath() {
    // The older variant always reads this one fixed file, whatever the configured file name.
    if (IsOlder())
        return kFixedPath;
    return GetInstallRoot() + "\\config\\" + getConfigFileName();
}

bool CKvConfigReader::ReadXMLConfig() {
    Log().WriteFunc("ReadXMLConfig()");
    Console("Reading Configuration file");
    // Clearing both first means a failed read leaves no earlier document behind, so a later
    // ProcessXML only logs and returns.
    m_document.reset();
    m_readError.clear();
    const std::string path = FilePath();
    Console("Parsing [" + (IsOlder() ? std::string("KavrenConfig.xml") : getConfigFileName()) +
            "]");
    CXmlParser::DomResult parsed = CXmlParser::ParseFile(path);
    if (!parsed) {
        m_readError = parsed.error;
        // The parser places a byte that is not UTF-8 (an older editor's
        // Latin-1 letter) where its decoding had got to, often the first
        // line: the byte's own place is where the file must be mended.
        std::string bytes;
        // The file is read a second time as raw bytes only to look for that byte; if the read
        // fails or no such byte is found, the parser's own message stands.
        if (kv::fs::ReadFileNoFollow(path, bytes))
            if (const std::string fault = CReadFault::NotUtf8(bytes); !fault.empty())
                m_readError = path + " " + fault;
        switch (parsed.failure) {
        case CXmlParser::Failure::Dom:
            Console("ERROR - Exception msg" + m_readError);
            Console("Exception during DOM XML processing - ");
            break;
        case CXmlParser::Failure::Assign:
            Console("Exception during DOM XML assignment - " + m_readError);
            break;
        default:
            Console("Exception during XML processing - " + m_readError);
        }
        return false;
    }
    m_document = std::move(parsed.document);
    ProcessXML();
    return true;
}

void CKvConfigReader::ProcessXML() {
    Console("Process Config");
    Log().WriteFunc("ProcessXML()");
    if (!m_document) {
        Console("End Config Processing");
        return;
    }
    using Handler = void (CKvConfigReader::*)(const Element&);
    // The older flag keeps the AES and OtherResults elements away from the older variants.
    struct Entry {
        const char* element;
        Handler handler;
        bool older; // the older reader knows it too
    };
    static const Entry entries[] = {
        {"ClientQueues", &CKvConfigReader::ExtractSiteAttributes, true},
        {"Hosts", &CKvConfigReader::ExtractHostAttributes, true},
        {"Debug", &CKvConfigReader::ExtractDebugAttributes, true},
        {"SvrQueues", &CKvConfigReader::ExtractSvrQueuesAttributes, true},
        {"HL7Queues", &CKvConfigReader::ExtractHL7QueuesAttributes, true},
        {"Key", &CKvConfigReader::ExtractKeyAttributes, true},
        {"AES", &CKvConfigReader::ExtractKeyAttributes, false},
        {"ServerKey", &CKvConfigReader::ExtractServerKeyAttributes, true},
        {"Results", &CKvConfigReader::ExtractResultsAttributes, true},
        {"OtherResults", &CKvConfigReader::ExtractOtherResultsAttributes, false},
        {"DataCopies", &CKvConfigReader::ExtractDataCopyAttributes, true},
        {"DiResults", &CKvConfigReader::ExtractDiResultsAttributes, true},
        {"PIT", &CKvConfigReader::ExtractAckAttributes, true},
        {"HL7", &CKvConfigReader::ExtractAckAttributes, true},
        {"WebServer", &CKvConfigReader::ExtractWebServerAttributes, true},
        {"ExecDelay", &CKvConfigReader::ExtractWaitDelayAttributes, true},
    };
    // Elements are handled in the table's order, not the document's, so where two entries set the
    // same field the later entry wins. For example, genhl7ack on an HL7 element overrides
    // client_acks read from HL7Queues. Key and AES share one handler, as do PIT and HL7, so either
    // element name carries the same attributes.
    for (const Entry& entry : entries) {
        if (IsOlder() && !entry.older)
            continue;
        // ExecDelay is found by its handler rather than by name. The older editor skips it
        // completely; other variants reach the handler, which itself returns at once for older
        // variants.
        const bool execDelay = entry.handler == &CKvConfigReader::ExtractWaitDelayAttributes;
        if (execDelay && m_variant == Variant::OlderEditor)
            continue;
        if (execDelay)
            Log().WriteVinfo("WAIT DELAY");
        // Every element of that name is handled, so repeated elements apply their values one after
        // another and the last one wins.
        for (const Element* element : CXmlParser::ElementsByName(*m_document, entry.element))
            (this->*entry.handler)(*element);
    }
    Console("End Config Processing");
}

void CKvConfigReader::ExtractSiteAttributes(const Element& element) {
    Log().WriteFunc("ExtractSiteAttributes()");
    const Attributes a(element);
    // An element with no attributes changes nothing. With any attribute present, each missing one
    // stores an empty text.
    if (a.empty())
        return;
    setPlainQueue(a["site"]);
    setDataQueue(a["data"]);
    setCmdQueue(a["cmd"]);
    // The writer writes the AES data queue; reading it back keeps a rewrite
    // from wiping it.
    if (!IsOlder())
        setAESDataQueue(a["aes"]);
}

void CKvConfigReader::ExtractHostAttributes(const Element& element) {
    Log().WriteFunc("ExtractHostAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    setIP(a["primary"]);
    setIP2(a["secondary"]);
    setClusterName(a["cluster"]);
    if (!IsOlder())
        setChannelName(a["channel"]);
}

void CKvConfigReader::ExtractDebugAttributes(const Element& element) {
    Log().WriteFunc("ExtractDebugAttributes()");
    static const std::pair<const char*, int> bits[] = {
        {"runminimised", kRunMinimised},
        {"deletebatch", kDeleteBatch},
        {"sec_dll", kSecurityLibrary},
        {"wait", kWait},
        {"hide", kHide},
    };
    const Attributes a(element);
    // Only attributes actually present change anything here. The level goes in quietly, so it
    // alone does not mark the model dirty. A status bit is set only by the exact, case-sensitive
    // value "true"; any other value clears it.
    for (const auto& [name, value] : a.all()) {
        if (Is(name, "level")) {
            setDebugOptionsQuietly(Decimal(value));
            Log().WriteVinfo("Level from XML file is [%s]", value);
            continue;
        }
        for (const auto& [bitName, bit] : bits)
            if (Is(name, bitName))
                setWindowStatusWord(bit, value == "true" ? 1 : 0);
    }
}

void CKvConfigReader::ExtractSvrQueuesAttributes(const Element& element) {
    Log().WriteFunc("ExtractSvrQueuesAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    setAuthQueue(a["auth"]);
    setServerCmdQueue(a["svr_cmd"]);
}

void CKvConfigReader::ExtractHL7QueuesAttributes(const Element& element) {
    Log().WriteFunc("ExtractHL7QueuesAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    // The older reader stores every value, the current one only those given.
    const bool always = IsOlder();
    if (always || !a["ack_q"].empty())
        setHL7AckQueue(a["ack_q"]);
    if (always || !a["orm_q"].empty())
        setHL7OrmQueue(a["orm_q"]);
    if (always || !a["client_acks"].empty())
        setHL7AckState(a["client_acks"]);
}

void CKvConfigReader::ExtractKeyAttributes(const Element& element) {
    Log().WriteFunc("ExtractKeyAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    // The older variants store both attributes unconditionally, so a missing one empties its
    // field.
    if (IsOlder()) {
        setKeyID(a["keyid"]);
        setPassPhrase(a["p_hash"]);
        return;
    }
    if (!a["keyid"].empty())
        setKeyID(a["keyid"]);
    if (!a["p_hash"].empty())
        setPassPhrase(a["p_hash"]);
    if (!a["symmetrickeyid"].empty())
        setAESKeyID(a["symmetrickeyid"]);
}

void CKvConfigReader::ExtractServerKeyAttributes(const Element& element) {
    Log().WriteFunc("ExtractServerKeyAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    setServerPubKeyID(a["keyid"]);
}

void CKvConfigReader::ExtractResultsAttributes(const Element& element) {
    Log().WriteFunc("ExtractResultsAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    // The backup folder and keep_days are stored even when absent, which empties the folder and
    // sets 0 days, meaning old backups are kept.
    setBackupFolder(a["backup"]);
    setDaysTillPurge(Decimal(a["keep_days"]));
    if (!a["folder"].empty())
        setResultsFolder(a["folder"]);
    // When both attributes are given, re_folder overrides folder, because it is stored second.
    if (!a["re_folder"].empty())
        setResultsFolder(a["re_folder"]);
}

void CKvConfigReader::ExtractOtherResultsAttributes(const Element& element) {
    Log().WriteFunc("ExtractOtherResultsAttributes()");
    const Attributes a(element);
    // No check for an empty element is needed here, since only a non-empty folder is ever stored.
    if (!a["folder"].empty())
        setBinaryDataFolder(a["folder"]);
}

void CKvConfigReader::ExtractDataCopyAttributes(const Element& element) {
    Log().WriteFunc("ExtractDataCopyAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    // All four are stored, so a missing cN empties that copy folder.
    setCopy2Folder(1, a["c1"]);
    setCopy2Folder(2, a["c2"]);
    setCopy2Folder(3, a["c3"]);
    setCopy2Folder(4, a["c4"]);
}

void CKvConfigReader::ExtractDiResultsAttributes(const Element& element) {
    Log().WriteFunc("ExtractDiResultsAttributes()");
    const Attributes a(element);
    if (a.empty())
        return;
    setDiResultsFolder(a["folder"]);
}

void CKvConfigReader::ExtractAckAttributes(const Element& element) {
    Log().WriteFunc("ExtractAckAttributes()");
    const Attributes a(element);
    for (const auto& [name, value] : a.all()) {
        // Any value but exactly "true" counts as "N". The queue attribute is taken as written.
        const char* yes = value == "true" ? "Y" : "N";
        if (Is(name, "genpitack"))
            setPitAckState(yes);
        else if (Is(name, "uploadpitack"))
            setPitUploadAckState(yes);
        else if (Is(name, "genhl7ack"))
            setHL7AckState(yes);
        else if (Is(name, "pitackqueue"))
            setPITAckQueue(value);
    }
}

void CKvConfigReader::ExtractWebServerAttributes(const Element& element) {
    Log().WriteFunc("ExtractWebServerAttributes()");
    const Attributes a(element);
    // The client has no use for these; the scheduler and the editor keep them.
    if (a.empty() || !IsOlder())
        return;
    setWebServerParameters(Decimal(a["port"]), Decimal(a["timeout"]), a["folder"], a["default"]);
    setWebContentDaysTillPurge(Decimal(a["purge"]));
}

void CKvConfigReader::ExtractWaitDelayAttributes(const Element& element) {
    Log().WriteFunc("ExtractWaitDelayAttributes()");
    const Attributes a(element);
    // The scheduler reads the value and has nowhere to keep it.
    if (a.empty() || IsOlder())
        return;
    setDelayWait(Decimal(a["value"]));
}

// Answers true when the fixed file's write time or size differs from the values last recorded, and
// records the new ones, so the same change is reported only once. A missing file or unreadable
// times answers false and leaves the record as it was. The fixed path is used whatever the
// variant.
bool CKvConfigReader::CheckConfigFile() {
    Log().WriteFunc("CheckConfigFile()");
    kv::fs::FileTimes times;
    if (!kv::fs::IsFile(kFixedPath) || !kv::fs::GetFileTimes(kFixedPath, times))
        return false;
    const int64_t size = kv::fs::FileSize(kFixedPath);
    if (times.lastWrite == m_lastWriteTime && size == m_lastSize)
        return false;
    m_lastWriteTime = times.lastWrite;
    m_lastSize = size;
    return true;
}
