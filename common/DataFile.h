#pragma once
// One file on disk named by folder and file name, with the whole-file
// operations the suite needs and the tests that tell what a result file
// holds. Failures are a false result (or an empty text) and a log line.

#include "platform/fs/File.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <cstdint>
#include <string>
#include <string_view>

class CDataFile {
public:
    // The programs' builds differ in the folders of the two short
    // constructors and in two failure texts:
    //  - Current (client, tray program): <root>\path\tmp and <root>\temp.
    //  - Scheduler: the fixed c:\xav\path\tmp and c:\temp, and "ERROR - "
    //    before the write and append failures.
    enum class Build { Current, Scheduler };
    // Chosen once by the program, before its first data file.
    static void SelectBuild(Build build);
    static Build GetBuild();

    CDataFile(const std::string& path, const std::string& name);
    explicit CDataFile(const std::string& name); // in <root>\path\tmp
    CDataFile();                                 // "<pid>.tmp" in <root>\temp
    CDataFile(const CDataFile&) = default;
    CDataFile& operator=(const CDataFile&) = default;
    virtual ~CDataFile();

    void setPath(const char* path);
    void setPath(const std::string& path);
    void setFileName(const char* name);
    void setFileName(const std::string& name);
    std::string getFileName() const { return m_fileName; }
    std::string getPath() const { return m_path; }
    std::string getPathFile() const { return m_pathFile; }
    // The mode of the files this object writes whole from now on (the
    // suite's group shares them, kv::fs::kSharedFileMode, unless set).
    void setMode(mode_t mode) { m_mode = mode; }

    int32_t getFileSize();
    bool IsPresent();
    static bool IsPresent(const char* pathFile);
    static bool IsPresent(const std::string& pathFile);

    // Reads the whole file into a new buffer of size + 1 bytes, the last one
    // zero; the caller releases it with free().
    bool ReadData(unsigned char** data, uint32_t* length);
    bool ReadData(unsigned char** data);
    bool WriteData(const unsigned char* data, uint32_t length);
    bool AppendData(const unsigned char* data, uint32_t length);
    bool AppendData(const char* text);
    bool clone(CDataFile& source);
    bool ConvertToCRLF(CDataFile& source);
    void RenameFile(const std::string& newPath, const std::string& newName);
    // A read-only file is kept, as the other platform keeps it, unless the
    // caller deletes those too (the exchange trays, after an upload).
    bool DeleteFile(kv::fs::ReadOnlyFiles readOnly = kv::fs::ReadOnlyFiles::Keep);
    bool DeleteFileOnly();
    bool WipeFile();

    bool IsHL7();
    bool IsPIT();
    bool IsXML();

    // One filing step's hold on a work file of the suite's own: while one
    // lives, the file on disk is checked against what was read of it at the
    // first question only, and every later answer of the step comes from
    // that same reading. What the object itself writes or deletes still
    // shows at once; another writer's change shows after the hold.
    class Steady {
    public:
        explicit Steady(CDataFile& file);
        ~Steady();
        Steady(const Steady&) = delete;
        Steady& operator=(const Steady&) = delete;

    private:
        CDataFile& m_file;
        bool m_outermost;
    };
    std::string getRunNumber();
    std::string getSequenceNumber();

    // A stream over the file's bytes, read-only: from the bytes last read or
    // written while the file on disk is still that file, otherwise from the
    // disk; with `text`, CR LF reads as LF. Null when the file cannot be
    // opened.
    kv::fs::FilePtr OpenToRead(bool text = false);

private:
    void buildPath();
    // With readBack, what was written is kept as the file's snapshot: the
    // received result and its CR LF copy are read again at once.
    bool WriteWhole(std::string_view content, bool readBack = true);
    bool DeleteOnDisk(kv::fs::ReadOnlyFiles readOnly = kv::fs::ReadOnlyFiles::Keep);
    // The first `count` bytes, each past the end reading as 0xFF; false when
    // the file cannot be opened.
    bool FirstBytes(unsigned char* bytes, int count);
    // The file's bytes as last read, while the file on disk is still that
    // file (same inode, size and change time); null when the file is
    // missing, a link, too large to keep, or cannot be read. Filing asks the
    // same file for its kind, name and content many times over.
    const std::string* Snapshot();
    // Keeps what was just written as the snapshot of the file now at
    // `hostPath`.
    void KeepWritten(std::string_view content, const std::string& hostPath);

    struct Identity {
        unsigned long long device = 0, inode = 0;
        long long size = -1, seconds = 0, nanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };
    // What tells one file from another at a host path, without following a
    // link; false for anything but a regular file small enough to keep.
    static bool IdentityAt(const std::string& hostPath, Identity& identity);

    std::string m_fileName;
    std::string m_path;
    std::string m_pathFile;
    mode_t m_mode = kv::fs::kSharedFileMode;
    Identity m_snapshotOf;
    std::string m_snapshot;
    std::string m_snapshotHost; // where the snapshot's file was found
    bool m_haveSnapshot = false;
    std::string m_runNumber; // of m_snapshotOf, once found
    // A hold belongs to the object it was taken on, never to a copy.
    struct Hold {
        bool held = false;
        bool checked = false; // the snapshot was found current under the hold
        Hold() = default;
        Hold(const Hold&) {}
        Hold& operator=(const Hold&) { return *this; }
    };
    Hold m_hold;
};
