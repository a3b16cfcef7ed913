#include "client/ProcessPIT.h"

#include "client/PathResults.h"

#include "common/ClientXML.h"
#include "common/Configuration.h"
#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/Logger.h"
#include "common/PitToHTML.h"
#include "common/ProgramLog.h"
#include "common/SuiteFolderRule.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

CProgramLog& Log() {
    return ProgramLog();
}

CConfiguration& Config() {
    return *CConfiguration::GetInstance();
}

void Audit(const std::string& line) {
    CAuditLog::GetInstance()->Write(line);
}

void Console(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

// The records of a file, each cut at its LF; a CR just before the LF
// belongs to the line end, as a text-mode read would take it (a CR anywhere
// else stays). Read in binary a line at a time, because the text-mode
// stream hands over one byte per call. Records of any length are read whole.
class RecordReader {
public:
    explicit RecordReader(CDataFile& file) : m_file(file.OpenToRead()) {}
    ~RecordReader() { std::free(m_line); }
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    bool IsOpen() const { return m_file != nullptr; }

    // One record without its line end; false at the end of the file.
    bool Next(std::string& record) {
        const ssize_t read = ::getline(&m_line, &m_capacity, m_file.get());
        if (read <= 0)
            return false;
        size_t length = static_cast<size_t>(read);
        if (m_line[length - 1] == '\n') {
            --length;
            if (length > 0 && m_line[length - 1] == '\r')
                --length;
        }
        record.assign(m_line, length);
        return true;
    }

private:
    kv::fs::FilePtr m_file;
    char* m_line = nullptr; // getline's own buffer
    size_t m_capacity = 0;
};

bool HasCode(const std::string& record, const char* code) {
    return record.compare(0, 3, code) == 0;
}

// A field that runs to the end of the record; a record too short to reach
// it has the empty field.
std::string From(const std::string& record, size_t offset) {
    return record.size() > offset ? record.substr(offset) : std::string();
}

std::string Fixed(const std::string& record, size_t offset, size_t length) {
    return record.size() > offset ? record.substr(offset, length) : std::string();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of one "411" data text: digit pairs, each read as far as it is
// hexadecimal (a pair without a leading digit is 0), a last single digit
// alone, and a carriage return at the start of a pair ending the data.
std::string DecodeHex(const std::string& data) {
    std::string bytes;
    for (size_t i = 0; i < data.size() && data[i] != '\r'; i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2 && j < data.size(); ++j) {
            const int digit = HexValue(data[j]);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        bytes += static_cast<char>(value);
    }
    return bytes;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// True when `path` is `folder` or lies below it (both absolute).
bool IsWithin(const std::string& path, const std::string& folder) {
    const std::string p = Lower(path);
    std::string f = Lower(folder);
    while (f.size() > 1 && f.back() == '\\')
        f.pop_back();
    if (p.compare(0, f.size(), f) != 0)
        return false;
    return p.size() == f.size() || p[f.size()] == '\\' || f.back() == '\\';
}

} // namespace

CProcessPIT::CProcessPIT(const AckQueueMaker& makeQueue) {
    Log().WriteObject("CProcessPIT()");
    m_queue = makeQueue();
}

CProcessPIT::~CProcessPIT() {
    Log().WriteObject("~CProcessPIT()");
}

bool CProcessPIT::Send(const std::string& queue, const std::string& text) {
    if (m_queue->Put(queue, text))
        return true;
    Log().WriteError("PIT acknowledgement not sent to [%s]", queue);
    return false;
}

CProcessPIT::Header CProcessPIT::ScanHeader(CDataFile& file, const char* scanLine) {
    Header header;
    RecordReader in(file);
    if (!in.IsOpen())
        return header;
    Log().WriteVinfo(std::string(scanLine));
    std::string record;
    while (in.Next(record)) {
        if (HasCode(record, "003"))
            header.runNumber = Fixed(record, 23, 4);
        else if (HasCode(record, "004"))
            header.siteCode = Fixed(record, 13, 7);
        else if (HasCode(record, "005"))
            header.router = From(record, 4);
        else if (HasCode(record, "009"))
            break;
    }
    return header;
}

void CProcessPIT::SetRouterFlags() {
    m_di = m_router == "RouterFlag: DI";
    m_ed = m_router == "RouterFlag: ED";
}

void CProcessPIT::Read(CDataFile& file) {
    Log().WriteFunc("Read()");
    m_router = ScanHeader(file, "Scan file for 00x lines").router;
    SetRouterFlags();
}

bool CProcessPIT::Ack(CDataFile& file) {
    Log().WriteFunc("Ack()");
    const Header header = ScanHeader(file, "Scan file for 003 line");
    m_router = header.router;
    if (header.runNumber.empty())
        return false;
    CConfiguration& config = Config();
    CClientXML xml;
    const bool sent =
        Send(config.getServerCmdQueue(),
             xml.msgPITAck(config.getPlainQueue(), header.siteCode, header.runNumber));
    Console("Message [PIT ACK]");
    SetRouterFlags();
    return sent;
}

std::string CProcessPIT::BuildAck(CDataFile& file) {
    Log().WriteFunc("BuildAck()");
    const Header header = ScanHeader(file, "Scan file for 003 line");
    if (header.runNumber.empty())
        return {};
    return header.siteCode + "|" + header.runNumber;
}

bool CProcessPIT::LabAck(CDataFile& file, const char* lab, bool skipEmpty) {
    const std::string text = BuildAck(file);
    if (skipEmpty && text.empty())
        return false;
    const bool sent = Send(std::string("pit_acks_") + lab + ".raw", text);
    Console(std::string("Message [Send PIT ACK - ") + lab + "]");
    return sent;
}

bool CProcessPIT::VelAck(CDataFile& file) {
    Log().WriteFunc("VelAck()");
    return LabAck(file, "Vel", false);
}

bool CProcessPIT::RuoAck(CDataFile& file) {
    Log().WriteFunc("RuoAck()");
    return LabAck(file, "Ruo", false);
}

bool CProcessPIT::KepAck(CDataFile& file) {
    Log().WriteFunc("KepAck()");
    return LabAck(file, "Kep", true);
}

bool CProcessPIT::XavAck(CDataFile& file) {
    Log().WriteFunc("XavAck()");
    return LabAck(file, "Xav", false);
}

bool CProcessPIT::TolAck(CDataFile& file) {
    Log().WriteFunc("TolAck()");
    return LabAck(file, "Tol", false);
}

bool CProcessPIT::DIAck(CDataFile&) {
    Log().WriteFunc("DIAck()");
    return true;
}

bool CProcessPIT::GenerateReport(CDataFile& file) {
    Log().WriteFunc("GenerateReport()");
    RecordReader in(file);
    if (!in.IsOpen()) {
        Log().WriteVinfo("ERROR - Failed to open Data File for READ");
        return false;
    }
    const std::string web = GetDataPath("\\web");
    std::unique_ptr<CPitToHTML> pages;
    if (kv::fs::Exists(web))
        pages = std::make_unique<CPitToHTML>();
    Log().WriteVinfo("Scan file for 003 line");
    Audit("Path. extract for site: " + Config().getPlainQueue());
    m_di = false;

    int reports = 0;
    std::string record;
    while (in.Next(record)) {
        if (pages && kv::fs::Exists(web))
            pages->ConvertFile(record);
        if (HasCode(record, "999"))
            break;
        if (HasCode(record, "003")) {
            Audit(From(record, 4));
        } else if (HasCode(record, "004")) {
            Audit("Site code: " + Fixed(record, 13, 7));
        } else if (HasCode(record, "005")) {
            m_router = From(record, 4);
            if (m_router == "RouterFlag: DI") {
                Audit("Diagnostic Imaging PIT File!");
                m_di = true;
            } else if (m_router == "RouterFlag: DR") {
                Audit("Diabetes Register PIT File!");
            } else if (m_router == "RouterFlag: ED") {
                Audit("Embedded Data inside PIT File!");
                m_ed = true;
            }
        } else if (HasCode(record, "021")) {
            Audit(From(record, 16));
            ++reports;
        } else if (HasCode(record, "029")) {
            Audit("Number of patient reports: " + std::to_string(reports));
        }
    }
    return true;
}

void CProcessPIT::setEmbeddedFolders(const std::string& fallback,
                                     const std::vector<std::string>& allowed) {
    m_foldersSet = true;
    m_fallbackFolder = fallback;
    m_allowedFolders = allowed;
}

std::string CProcessPIT::EmbeddedFolder(const std::string& requested) {
    if (!m_foldersSet) {
        CConfiguration& config = Config();
        std::vector<std::string> allowed{config.getResultsFolder(), config.getDiResultsFolder()};
        for (int n = 1; n <= 4; ++n)
            allowed.push_back(config.getCopy2Folder(n));
        setEmbeddedFolders(config.getResultsFolder(), allowed);
    }
    if (m_fallbackFolder.empty())
        return {};
    const std::string fallback = kv::fs::AbsolutePath(m_fallbackFolder);
    if (requested.empty())
        return fallback;
    // A relative folder is taken below the results folder, never below
    // whatever folder the process happens to be in.
    const bool rooted = requested[0] == '\\' || requested[0] == '/' ||
                        (requested.size() > 1 && requested[1] == ':');
    const std::string path = kv::fs::AbsolutePath(rooted ? requested : fallback + "\\" + requested);
    // Below a result folder is not enough: a result folder may be the
    // drive's root folder, which holds the install root, or a folder in it
    // may lead there.
    const bool suite = CSuiteFolderRule().IsSuiteFolder(path);
    for (const std::string& folder : m_allowedFolders) {
        if (!suite && !folder.empty() && IsWithin(path, kv::fs::AbsolutePath(folder)))
            return path;
    }
    const std::string warning =
        "WARNING - Embedded Data Path outside the result folders - using [" + fallback + "]";
    Log().WriteInfo(warning);
    Audit(warning);
    return fallback;
}

// An embedded file never replaces one that is there: it takes the next
// free name ("name_1.ext", "name_2.ext", ...). A file of that series that
// holds the same bytes already is this very file, filed by an earlier run
// that ended before its result left the queue: it is not written twice.
bool CProcessPIT::WriteEmbedded(CDataFile& target, const std::string& data) {
    const std::string folder = target.getPath();
    const std::string wanted = target.getFileName();
    const size_t dot = wanted.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? wanted : wanted.substr(0, dot);
    const std::string extension =
        dot == std::string::npos || dot == 0 ? std::string() : wanted.substr(dot);
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate =
            n == 0 ? wanted : CPathResults::PlainName(stem + "_" + std::to_string(n) + extension);
        const std::string full = folder + "\\" + candidate;
        std::string there;
        if (kv::fs::ReadFileNoFollow(full, there)) {
            if (there == data) {
                Log().WriteInfo("Embedded data file [%s] is there already", full);
                return true;
            }
            continue;
        }
        const kv::fs::Result written = kv::fs::WriteFileSafely(full, data, false);
        if (written.error == kv::fs::kAlreadyExists || written.error == kv::fs::kFileExists)
            continue;
        if (!written) {
            Log().WriteError("Embedded data file not written [%s] - %s", full, written.text);
            return false;
        }
        if (CAckLedger* ledger = CAckLedger::Open())
            ledger->Wrote(folder);
        if (n != 0) {
            const std::string line = "Embedded data file [" + target.getPathFile() +
                                     "] exists - written as [" + full + "]";
            Log().WriteInfo(line);
            Audit(line);
        }
        return true;
    }
    Log().WriteError("No free name for embedded data file [%s]", target.getPathFile());
    return false;
}

bool CProcessPIT::Process4xx(CDataFile& file) {
    Log().WriteFunc("Process4xx()");
    RecordReader in(file);
    if (!in.IsOpen()) {
        Log().WriteVinfo("ERROR - Failed to open Data File for READ");
        return false;
    }
    std::string name, path, encoding, size;
    std::unique_ptr<CDataFile> target;
    std::string data; // of the file being extracted, written whole at its end
    bool complete = true;
    auto closeOutput = [&] {
        if (target && !WriteEmbedded(*target, data)) {
            complete = false;
            m_writeFailed = true;
        }
        target.reset();
        data.clear();
    };

    std::string record;
    while (in.Next(record)) {
        if (HasCode(record, "400")) {
            name = From(record, 16);
            Audit("Embedded Data File [" + name + "]");
        } else if (HasCode(record, "401")) {
            path = From(record, 16);
            Audit("Embedded Data Path [" + path + "]");
        } else if (HasCode(record, "402")) {
            encoding = From(record, 16);
            Audit("Embedded Data Encoding [" + encoding + "]");
            if (encoding != "ASCII") {
                Audit("Unknown encoding format");
                closeOutput();
                return false;
            }
        } else if (HasCode(record, "403")) {
            size = From(record, 16);
            Audit("Embedded Data Original Size [" + size + "]");
        } else if (HasCode(record, "409")) {
            // A file still open has had all the data it will get.
            closeOutput();
            const std::string folder = EmbeddedFolder(path);
            target = std::make_unique<CDataFile>(folder, CPathResults::PlainName(name));
            if (folder.empty() || !kv::fs::IsDirectory(folder)) {
                Log().WriteError("Cannot create embedded data file [%s]", target->getPathFile());
                complete = false;
                m_writeFailed = !folder.empty();
                target.reset();
            }
        } else if (HasCode(record, "411")) {
            if (target)
                data += DecodeHex(From(record, 4));
        } else if (HasCode(record, "449")) {
            closeOutput();
        } else if (HasCode(record, "499") || HasCode(record, "999")) {
            break;
        }
    }
    closeOutput();
    return complete;
}
