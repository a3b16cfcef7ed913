/*
 * Names one file by folder and file name and does the suite's whole-file work on it: reads,
 * whole-file writes through kv::fs::SafeFile, appends, copies, CR LF conversion, renames, deletes,
 * and the tests for HL7, PIT and XML content. Reads go through a snapshot, which is the bytes last
 * read or written together with the file's device, inode, size and change time. The snapshot is
 * served again as long as the file on disk still matches those values. A Steady hold lets one
 * filing step check that match once rather than at every question. The build chosen by SelectBuild
 * fixes the folders of the two short constructors and two failure texts, so it must be chosen
 * before the first object is made.
 */
#include "common/DataFile.h"

#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Atomic, so SelectBuild and the folder look-ups may run on different threads; the build is read
// at every construction, never cached.
std::atomic<CDataFile::Build> g_build{CDataFile::Build::Current};

bool IsScheduler() {
    return g_build.load() == CDataFile::Build::Scheduler;
}

std::string NamedFileFolder() {
    return IsScheduler() ? std::string("c:\\xav\\path\\tmp") : GetInstallRoot() + "\\path\\tmp";
}

std::string DefaultFileFolder() {
    return IsScheduler() ? std::string("c:\\temp") : GetInstallRoot() + "\\temp";
}

CProgramLog& Log() {
    return ProgramLog();
}

// Streams here belong to one call of one object: no other thread can see
// them, so they are read without taking the stream's lock per byte.

// Reads one line of any length without its LF (text streams have already
// turned CR LF into LF). False at the end of the file.
bool ReadLine(std::FILE* f, std::string& line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    // A last line without an LF still counts as a line, but an empty one after the final LF does
    // not: "a\nb" gives two lines and "a\n" gives one.
    return !line.empty();
}

// Results are small; a large one is read as it was, not held here.
constexpr long long kLargestKept = 1 << 20;

// The bytes as a text-mode read hands them over: CR LF becomes LF.
std::string TextOf(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t from = 0;
    // Each CR LF pair loses only its CR, because from moves to cr + 1 and the LF starts the next
    // piece. For "a\r\nb", "a" is appended, then "\nb", giving "a\nb"; a lone CR is kept.
    for (size_t cr; (cr = bytes.find("\r\n", from)) != std::string::npos; from = cr + 1)
        text.append(bytes, from, cr - from);
    text.append(bytes, from);
    return text;
}

// A read-only stream over bytes of its own: whatever happens to the data
// file meanwhile, a reader sees the bytes it started with.
kv::fs::FilePtr StreamOver(std::string bytes) {
    // The stream owns the Source: the close callback deletes it, so closing the stream frees the
    // bytes.
    struct Source {
        std::string bytes;
        size_t at = 0;
    };
    cookie_io_functions_t io{};
    io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
        auto* source = static_cast<Source*>(cookie);
        // n is zero once at reaches the end of the bytes, which the stream reads as end of file.
        const size_t n = std::min(size, source->bytes.size() - source->at);
        std::memcpy(buffer, source->bytes.data() + source->at, n);
        source->at += n;
        return static_cast<ssize_t>(n);
    };
    io.close = [](void* cookie) -> int {
        delete static_cast<Source*>(cookie);
        return 0;
    };
    auto* source = new Source{std::move(bytes)};
    std::FILE* f = ::fopencookie(source, "r", io);
    // When no stream could be made, the Source is freed here and the returned FilePtr is null.
    if (f == nullptr)
        delete source;
    return kv::fs::FilePtr(f);
}

} // namespace

void CDataFile::SelectBuild(Build build) {
    g_build.store(build);
}

CDataFile::Build CDataFile::GetBuild() {
    return g_build.load();
}

CDataFile::CDataFile(const std::string& path, const std::string& name)
    : m_fileName(name), m_path(path) {
    Log().WriteObject("CDataFile(path, name)");
    buildPath();
}

CDataFile::CDataFile(const std::string& name) : m_fileName(name), m_path(NamedFileFolder()) {
    Log().WriteObject("CDataFile(name)");
    buildPath();
}

CDataFile::CDataFile() : m_path(DefaultFileFolder()) {
    Log().WriteObject("CDataFile()");
    // For example, process 4321 gets "4321.tmp", so each process has its own default file in the
    // default folder.
    const int pid = static_cast<int>(::getpid());
    m_fileName = std::to_string(pid) + ".tmp";
    Log().WriteVinfo("PID [%l]", pid);
    buildPath();
}

CDataFile::~CDataFile() {
    Log().WriteObject("~CDataFile()");
}

void CDataFile::buildPath() {
    Log().WriteFunc("buildPath()");
    // Another name is another file.
    m_haveSnapshot = false;
    // The run number belongs to the snapshot and goes with it.
    m_runNumber.clear();
    // An empty folder gives the bare name, and the root folder "\" gives "\name" with no doubled
    // separator. Any other folder is joined with one backslash: c:\temp and 4321.tmp give
    // c:\temp\4321.tmp.
    if (m_path.empty())
        m_pathFile = m_fileName;
    else if (m_path == "\\")
        m_pathFile = "\\" + m_fileName;
    else
        m_pathFile = m_path + "\\" + m_fileName;
    Log().WriteVinfo("PathFile [%s]", m_pathFile);
}

void CDataFile::setPath(const char* path) {
    setPath(std::string(path ? path : ""));
}

void CDataFile::setPath(const std::string& path) {
    Log().WriteFunc("setPath()");
    m_path = path;
    buildPath();
}

void CDataFile::setFileName(const char* name) {
    Log().WriteFunc("setFileName(char *)");
    m_fileName = name ? name : "";
    buildPath();
}

void CDataFile::setFileName(const std::string& name) {
    Log().WriteFunc("setFileName(string)");
    m_fileName = name;
    buildPath();
}

int32_t CDataFile::getFileSize() {
    const int64_t size = kv::fs::FileSize(m_pathFile);
    // A missing file logs an error and counts as 0 bytes.
    if (size < 0) {
        Log().WriteError("getFileSize() - File does not exist");
        return 0;
    }
    Log().WriteVinfo("getFileSize() [%d]", size);
    return static_cast<int32_t>(size);
}

bool CDataFile::IsPresent() {
    Log().WriteFunc("IsPresent()");
    const bool present = kv::fs::Exists(m_pathFile);
    Log().WriteVinfo(present ? "File present!" : "File NOT present!");
    return present;
}

bool CDataFile::IsPresent(const char* pathFile) {
    ProgramLog().WriteFunc("IsPresent(char *)");
    return pathFile && kv::fs::Exists(pathFile);
}

bool CDataFile::IsPresent(const std::string& pathFile) {
    ProgramLog().WriteFunc("IsPresent(string)");
    return kv::fs::Exists(pathFile);
}

bool CDataFile::ReadData(unsigned char** data, uint32_t* length) {
    Log().WriteFunc("ReadData()");
    *data = nullptr;
    // The size is taken before the file is opened, so the buffer fits the file as it was then. A
    // missing file gives size 0 and then fails to open, returning false with data left null.
    const int32_t size = getFileSize();
    kv::fs::FilePtr f(kv::fs::OpenFile(m_pathFile, "rb"));
    if (!f) {
        Log().WriteError("Failed to open Data File for READ");
        return false;
    }
    *length = static_cast<uint32_t>(size);
    // One byte more than the file, zeroed by calloc, so the data always ends in a zero byte and
    // can be read as text.
    auto* buffer = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 1, 1));
    if (!buffer)
        return true;
    // A file that shrank since its size was taken leaves zeros behind.
    std::fread(buffer, 1, static_cast<size_t>(size), f.get());
    *data = buffer;
    return true;
}

bool CDataFile::ReadData(unsigned char** data) {
    uint32_t length = 0;
    ReadData(data, &length);
    return true;
}

bool CDataFile::WriteData(const unsigned char* data, uint32_t length) {
    Log().WriteFunc("WriteData()");
    // A whole-file write with readBack on, so what was written becomes the snapshot.
    return WriteWhole(std::string_view(reinterpret_cast<const char*>(data), length));
}

// Readers find the file whole or not at all: a full disk, a missing or
// read-only folder or a killed process leave whatever was there before.
bool CDataFile::WriteWhole(std::string_view content, bool readBack) {
    kv::fs::SafeFile file;
    // The file is created with m_mode, which is kSharedFileMode unless setMode changed it.
    kv::fs::Result r = file.Create(m_pathFile, m_mode);
    if (!r) {
        Log().WriteError(IsScheduler() ? "ERROR - Failed to open Data File for OUTPUT"
                                       : "Failed to open Data File for OUTPUT");
        Log().WriteError("Cannot create [%s] - %s", m_pathFile, r.text);
        return false;
    }
    // Commit runs only when every byte was written; a failed write or commit logs once, with the
    // library's text.
    if (r = file.Write(content); r)
        r = file.Commit();
    if (!r) {
        Log().WriteError("Failed to write Data File [%s] - %s", m_pathFile, r.text);
        return false;
    }
    // The snapshot is tied to the host path the SafeFile ended at, so the next read need not
    // resolve the name again.
    if (readBack)
        KeepWritten(content, file.HostTarget());
    return true;
}

bool CDataFile::AppendData(const unsigned char* data, uint32_t length) {
    Log().WriteFunc("AppendData()");
    // Appends go straight to the file, not through SafeFile, and leave the snapshot alone. The
    // append moves the size and change time, so the next Snapshot no longer matches and reads the
    // file again.
    kv::fs::FilePtr f(kv::fs::OpenFile(m_pathFile, "ab"));
    if (!f) {
        Log().WriteError(IsScheduler() ? "ERROR - Failed to open Data File for APPEND"
                                       : "Failed to open Data File for APPEND");
        return false;
    }
    if (length && std::fwrite(data, 1, length, f.get()) != length)
        return false;
    return std::fclose(f.release()) == 0;
}

bool CDataFile::AppendData(const char* text) {
    // A null text appends nothing but still opens the file in append mode, creating it if it is
    // missing.
    return AppendData(reinterpret_cast<const unsigned char*>(text ? text : ""),
                      text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

bool CDataFile::clone(CDataFile& source) {
    Log().WriteFunc("clone()");
    // A copy is written for others to read, not read back here.
    if (const std::string* kept = source.Snapshot())
        return WriteWhole(*kept, false);
    std::string content;
    // A missing source copies as an empty file; a link in its place is
    // never followed.
    const kv::fs::Result read = kv::fs::ReadFileNoFollow(source.getPathFile(), content);
    if (!read) {
        // When the read failed but the source exists, the copy is abandoned and the destination is
        // left as it was. Only a missing source goes on, with empty content.
        if (kv::fs::Exists(source.getPathFile())) {
            Log().WriteError("Failed to read Data File [%s] - %s", source.getPathFile(), read.text);
            return false;
        }
        Log().WriteError("Failed to open Data File for READ");
    }
    return WriteWhole(content, false);
}

bool CDataFile::ConvertToCRLF(CDataFile& source) {
    Log().WriteFunc("ConvertToCRLF()");
    Log().WriteVinfo("SRC [%s]", source.getPathFile());
    Log().WriteVinfo("DST [%s]", m_pathFile);
    const std::string* kept = source.Snapshot();
    // With a snapshot, emptiness is judged from its bytes; otherwise from the size on disk, where
    // a missing file (size -1) also counts as empty.
    if (kept ? kept->empty() : kv::fs::FileSize(source.getPathFile()) <= 0) {
        Log().WriteInfo("WARNING - Cannot convert 0 length file");
        return false;
    }
    std::string converted;
    if (kept) {
        // The snapshot first goes through TextOf so that CR LF is not doubled: "a\r\nb" becomes
        // "a\nb", then "a\r\nb", and the final line end below makes "a\r\nb\r\n".
        const std::string text = TextOf(*kept);
        // The reserve allows one added CR per 16 characters plus the final pair; more line ends
        // only make the string grow.
        converted.reserve(text.size() + text.size() / 16 + 2);
        size_t from = 0;
        for (size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
            converted.append(text, from, lf - from).append("\r\n");
        converted.append(text, from);
    } else {
        // Without a snapshot, the file is read as a text stream byte by byte, and every LF becomes
        // CR LF.
        kv::fs::FilePtr in(kv::fs::OpenFile(source.getPathFile(), "r"));
        if (!in)
            return false;
        int c;
        while ((c = getc_unlocked(in.get())) != EOF) {
            if (c == '\n')
                converted += "\r\n";
            else
                converted += static_cast<char>(c);
        }
        // A read error ends the conversion before anything is written.
        if (std::ferror(in.get()))
            return false;
    }
    // The source is not empty, so this ends its last line, or is the empty
    // line after a closing line end.
    converted += "\r\n";
    // readBack is on here, so the converted copy becomes this object's snapshot for the reads that
    // follow.
    if (!WriteWhole(converted))
        return false;
    Log().WriteVinfo("Duplicate File Written OK");
    return true;
}

void CDataFile::RenameFile(const std::string& newPath, const std::string& newName) {
    Log().WriteFunc("RenameFile()");
    // Without a new name nothing moves, and the object keeps its names.
    if (newName.empty()) {
        Log().WriteError("File name not specified -cannot rename!");
        return;
    }
    const std::string oldPathFile = m_pathFile;
    std::string newPathFile;
    if (!newPath.empty()) {
        newPathFile = newPath + "\\" + newName;
    } else {
        Log().WriteVinfo("Using existing path [%s]", m_path);
        newPathFile = m_path + "\\" + newName;
    }
    kv::fs::MoveFile(oldPathFile, newPathFile, false);
    Log().WriteVinfo("Old [%s] -> New [%s]", oldPathFile, newPathFile);
    // An empty newPath keeps m_path. buildPath then drops the snapshot and run number that
    // belonged to the old name.
    m_fileName = newName;
    if (!newPath.empty())
        m_path = newPath;
    buildPath();
}

bool CDataFile::DeleteOnDisk(kv::fs::ReadOnlyFiles readOnly) {
    // A file that is not there is not deleted, without a word; nor is one
    // without a name (an object whose file was deleted already).
    if (m_pathFile.empty() || m_fileName.empty())
        return false;
    if (const kv::fs::Result r = kv::fs::DeleteFile(m_pathFile, readOnly); !r) {
        // Only not-found errors pass silently; any other failure is logged. Both return false.
        if (r.error != kv::fs::kFileNotFound && r.error != kv::fs::kPathNotFound)
            Log().WriteError("Delete failed for [%s]", m_pathFile);
        return false;
    }
    // The deleted file's bytes must not be served again from the snapshot.
    m_haveSnapshot = false;
    Log().WriteVinfo("File [%s] deleted", m_pathFile);
    return true;
}

bool CDataFile::DeleteFile(kv::fs::ReadOnlyFiles readOnly) {
    Log().WriteFunc("DeleteFile()");
    if (!DeleteOnDisk(readOnly))
        return false;
    // Clearing the names makes a second DeleteFile on this object return false at once, through
    // the empty-name test in DeleteOnDisk.
    m_fileName.clear();
    m_path.clear();
    m_pathFile.clear();
    return true;
}

bool CDataFile::DeleteFileOnly() {
    Log().WriteFunc("DeleteFileOnly()");
    // Keeps the names, so the object can write the same file again afterwards.
    return DeleteOnDisk();
}

bool CDataFile::WipeFile() {
    Log().WriteFunc("WipeFile()");
    // A missing file counts as 0 bytes, so an empty file is left behind. The +1 keeps calloc from
    // being asked for zero bytes.
    const int32_t size = getFileSize();
    std::unique_ptr<unsigned char, decltype(&std::free)> zeros(
        static_cast<unsigned char*>(std::calloc(static_cast<size_t>(size) + 1, 1)), &std::free);
    if (!zeros)
        return false;
    // The zeros replace the content through WriteWhole, so they also become the snapshot.
    return WriteData(zeros.get(), static_cast<uint32_t>(size));
}

bool CDataFile::IdentityAt(const std::string& hostPath, Identity& identity) {
    struct stat info {};
    // lstat, not stat, so a link is not a regular file and has no identity. A file over
    // kLargestKept (1 << 20, that is 1048576 bytes) has none either, and so is never kept.
    if (::lstat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kLargestKept)
        return false;
    identity = {static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino), static_cast<long long>(info.st_size),
                static_cast<long long>(info.st_ctim.tv_sec),
                static_cast<long long>(info.st_ctim.tv_nsec)};
    return true;
}

const std::string* CDataFile::Snapshot() {
    // The change time moves with every write and rename, and a whole-file
    // write makes a new inode: a file that matches is the file that was read.
    // It is looked for where it was found, which spares resolving the name
    // again (a folder look-up) for every question filing asks of it.
    Identity now;
    if (m_haveSnapshot) {
        // Under a hold, a snapshot already found current is trusted without another stat.
        if (m_hold.held && m_hold.checked)
            return &m_snapshot;
        // Otherwise the file is checked where it was found; a match under a hold marks the
        // snapshot checked for the rest of the hold.
        if (IdentityAt(m_snapshotHost, now) && now == m_snapshotOf) {
            m_hold.checked = m_hold.held;
            return &m_snapshot;
        }
        // A mismatch drops the snapshot and the run number read from it.
        m_haveSnapshot = false;
        m_runNumber.clear();
    }
    const std::string host = kv::fs::HostPath(m_pathFile);
    if (!IdentityAt(host, now))
        return nullptr;
    std::string bytes;
    // The bytes read must number exactly the size the stat gave. A file that changed size between
    // the stat and the read is not kept, and the caller reads from disk instead.
    if (!kv::fs::ReadFileNoFollow(m_pathFile, bytes) ||
        static_cast<long long>(bytes.size()) != now.size)
        return nullptr;
    m_snapshot = std::move(bytes);
    m_snapshotOf = now;
    m_snapshotHost = host;
    m_haveSnapshot = true;
    // A fresh reading taken under a hold counts as checked too.
    m_hold.checked = m_hold.held;
    return &m_snapshot;
}

void CDataFile::KeepWritten(std::string_view content, const std::string& hostPath) {
    // The old snapshot goes first, so a failed check below leaves no snapshot rather than a stale
    // one.
    m_haveSnapshot = false;
    m_runNumber.clear();
    Identity now;
    // Nothing is kept when the file at hostPath is not a regular file of at most 1 MiB, or no
    // longer has the written size.
    if (!IdentityAt(hostPath, now) || static_cast<long long>(content.size()) != now.size)
        return;
    m_snapshot.assign(content);
    m_snapshotOf = now;
    m_snapshotHost = hostPath;
    m_haveSnapshot = true;
    m_hold.checked = m_hold.held;
}

// Only the first hold on an object is outermost; inner holds change nothing and leave the release
// to the outermost one.
CDataFile::Steady::Steady(CDataFile& file) : m_file(file), m_outermost(!file.m_hold.held) {
    m_file.m_hold.held = true;
}

CDataFile::Steady::~Steady() {
    if (!m_outermost)
        return;
    // Clearing checked as well makes the first question after the hold check the file on disk
    // again.
    m_file.m_hold.held = false;
    m_file.m_hold.checked = false;
}

kv::fs::FilePtr CDataFile::OpenToRead(bool text) {
    if (const std::string* kept = Snapshot())
        return StreamOver(text ? TextOf(*kept) : *kept);
    // Without a snapshot (the file is missing, a link, over 1 MiB or unreadable), the disk is
    // opened directly.
    return kv::fs::FilePtr(kv::fs::OpenFile(m_pathFile, text ? "r" : "rb"));
}

bool CDataFile::FirstBytes(unsigned char* bytes, int count) {
    // A file holding "00" asked for 3 bytes gives '0', '0', 0xFF, so IsPIT's compare with "001"
    // fails.
    if (const std::string* content = Snapshot()) {
        for (int i = 0; i < count; ++i)
            bytes[i] = static_cast<size_t>(i) < content->size()
                           ? static_cast<unsigned char>((*content)[i])
                           : 0xFF;
        return true;
    }
    kv::fs::FilePtr f(kv::fs::OpenFile(m_pathFile, "rb"));
    if (!f)
        return false;
    // The disk path pads past the end with 0xFF in the same way.
    for (int i = 0; i < count; ++i) {
        int c = getc_unlocked(f.get());
        bytes[i] = c == EOF ? 0xFF : static_cast<unsigned char>(c);
    }
    return true;
}

bool CDataFile::IsHL7() {
    Log().WriteFunc("IsHL7()");
    Log().WriteVinfo("HL7 FILE [%s]", m_pathFile);
    unsigned char head[4];
    if (!FirstBytes(head, 4)) {
        Log().WriteVinfo("ERROR - HL7 File open failed [%s]", m_pathFile);
        return false;
    }
    // HL7 messages may come framed by the block start byte 0x0B.
    const unsigned char* name = head[0] == 0x0B ? head + 1 : head;
    // With the framing byte, head[1] to head[3] are compared; four bytes were read so there are
    // still three to compare.
    const std::string three(reinterpret_cast<const char*>(name), 3);
    if (three == "MSH" || three == "FHS") {
        Log().WriteVinfo("File is HL7 data");
        return true;
    }
    Log().WriteVinfo("File is Unknown data [%s]", three);
    return false;
}

bool CDataFile::IsPIT() {
    Log().WriteFunc("IsPIT()");
    unsigned char head[3];
    if (!FirstBytes(head, 3)) {
        Log().WriteVinfo("ERROR - PIT File open failed [%s]", m_pathFile);
        return false;
    }
    // PIT files are told only by their first three bytes being "001".
    if (std::memcmp(head, "001", 3) != 0)
        return false;
    Log().WriteVinfo("File is PIT data");
    return true;
}

bool CDataFile::IsXML() {
    Log().WriteFunc("IsXML()");
    unsigned char head[5];
    if (!FirstBytes(head, 5)) {
        Log().WriteVinfo("ERROR - XML File open failed [%s]", m_pathFile);
        return false;
    }
    // Only the exact lower-case "<?xml" at the very start is recognised.
    return std::memcmp(head, "<?xml", 5) == 0;
}

std::string CDataFile::getRunNumber() {
    Log().WriteFunc("getRunNumber()");
    if (!IsPIT())
        return "";
    // IsPIT just took the snapshot: a run number found in it still holds.
    if (m_haveSnapshot && !m_runNumber.empty()) {
        Log().WriteVinfo("Scan file for 003 line");
        // A cached "0000" stands for a file without a 003 line, and logs the same text the scan
        // would.
        Log().WriteVinfo(m_runNumber == "0000" ? std::string("Line 003 NOT found in PIT file?!")
                                               : "Run number: " + m_runNumber);
        return m_runNumber;
    }
    // IsPIT has just called Snapshot, so this tells whether the lines below come from a current
    // reading. The result is cached only then, because m_runNumber is dropped along with the
    // snapshot.
    const bool snapshotTaken = m_haveSnapshot;
    kv::fs::FilePtr f = OpenToRead(true);
    if (!f)
        return "";
    Log().WriteVinfo("Scan file for 003 line");
    std::string line;
    while (ReadLine(f.get(), line)) {
        if (line.compare(0, 3, "003") != 0)
            continue;
        // A line that ends inside the number gives what it holds of it; one
        // that ends before it gives the same answer as a file without one.
        std::string run = line.size() >= 23 ? line.substr(23, 4) : "0000";
        // The run number is the four characters from position 23: a 30-character line gives four,
        // a 25-character one gives two, and a line of exactly 23 gives an empty text.
        Log().WriteVinfo("Run number: " + run);
        // An empty run is returned but not cached, so the next call scans again.
        if (snapshotTaken && !run.empty())
            m_runNumber = run;
        return run;
    }
    Log().WriteVinfo("Line 003 NOT found in PIT file?!");
    // The not-found answer is cached like a found one, so a snapshot without a 003 line is scanned
    // only once.
    if (snapshotTaken)
        m_runNumber = "0000";
    return "0000";
}

std::string CDataFile::getSequenceNumber() {
    Log().WriteFunc("getSequenceNumber()");
    // Only HL7 files are scanned; any other file gives an empty text.
    if (!IsHL7())
        return "";
    kv::fs::FilePtr f = OpenToRead(true);
    if (!f)
        return "";
    Log().WriteVinfo("Scan file for MSH record");
    std::string line;
    while (ReadLine(f.get(), line)) {
        // The first line beginning with MSH gives the fixed text "0000000000"; no field of the
        // line is read.
        if (line.compare(0, 3, "MSH") == 0)
            return "0000000000";
    }
    Log().WriteVinfo("WARNING - MSH record not found in HL7 file?!");
    return "";
}
