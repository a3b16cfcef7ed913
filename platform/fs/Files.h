#pragma once
// Whole-file and folder operations on suite paths, with the outcomes the
// suite's callers test for. Nothing here throws: each call returns a Result
// whose `error` is 0 on success or one of the other platform's error
// numbers (the suite logs and compares those), plus a text for the log.

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::fs {

// The other platform's error numbers that callers compare against.
enum Error : int {
    kSuccess = 0,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kAccessDenied = 5,
    kSharingViolation = 32,
    kFileExists = 80,
    kDiskFull = 112,
    kDirNotEmpty = 145,
    kAlreadyExists = 183,
    kGeneralFailure = 31,
    // A link where the suite never follows one (ELOOP under O_NOFOLLOW):
    // the other platform's "the name of the file cannot be resolved".
    kLinkNotFollowed = 1921,
};

struct Result {
    int error = kSuccess;
    std::string text;
    explicit operator bool() const { return error == kSuccess; }
};

// Maps an errno value to the error numbers above.
Result FromErrno(int err);

bool Exists(std::string_view suitePath);
bool IsDirectory(std::string_view suitePath);
bool IsFile(std::string_view suitePath);

// Size in bytes; -1 when the file does not exist.
int64_t FileSize(std::string_view suitePath);

// One level only, like the other platform's CreateDirectory: the parent must
// exist, an existing folder gives kAlreadyExists.
Result CreateDirectory(std::string_view suitePath);
// Every missing level; an existing folder is success.
Result CreateDirectories(std::string_view suitePath);
Result RemoveDirectory(std::string_view suitePath);

// What DeleteFile does with a read-only file (no owner write bit). The
// other platform refuses to delete one, and the purges rely on that to keep
// what someone marked as not to be touched; the exchange trays delete what
// they have uploaded, whatever its mode, or it would go up again at every
// run.
enum class ReadOnlyFiles { Keep, Delete };

// A folder is refused with access denied, as on the other platform, and so
// is a read-only file unless `readOnly` says Delete. A link is removed
// itself, never what it points at.
Result DeleteFile(std::string_view suitePath, ReadOnlyFiles readOnly = ReadOnlyFiles::Keep);
// Copying makes a new file (new creation time). With failIfExists an existing
// target gives kFileExists and is left alone.
Result CopyFile(std::string_view from, std::string_view to, bool failIfExists);
// Renames, or copies and deletes across file systems; with replace an
// existing target is overwritten, without it the move fails with
// kAlreadyExists. A link is moved as the link; the copy across file
// systems copies no link (kLinkNotFollowed) and writes through none.
Result MoveFile(std::string_view from, std::string_view to, bool replace);

struct FileTimes {
    // When the file was made here: its birth time where the file system
    // keeps one, else its last status change. A copy is new whatever
    // modification time it carried over.
    std::time_t creation = 0;
    std::time_t lastWrite = 0;
    std::time_t lastAccess = 0;
};
bool GetFileTimes(std::string_view suitePath, FileTimes& times);
// Why this process may not read an existing file: the system's text for the
// refusal and the name of the file's owner (its number where the account
// database has none). Nothing when the file is missing or can be read.
struct ReadRefusal {
    std::string why;
    std::string owner;
};
std::optional<ReadRefusal> ReadRefused(std::string_view suitePath);
// Whether files can be written in the folder: a few bytes go to a file
// without a name, so nothing appears in the folder and no name in it is
// looked up. Where the file system has no such files, a probe file of the
// given name is made, written and removed.
bool CanWriteIn(std::string_view suiteFolder, std::string_view probeName);
// A stamp that changes whenever a name in the folder is made, removed or
// renamed: the folder's identity and the time of its last change. Empty
// when the folder is missing, or when it changed less than `settleMs`
// milliseconds ago. (The file system's clock moves in steps of a few
// milliseconds: a change within the step of the one before leaves the
// stamp as it was.)
std::string FolderStamp(std::string_view suiteFolder, long settleMs = 0);
// Sets last write and last access.
Result SetFileTimes(std::string_view suitePath, std::time_t lastWrite, std::time_t lastAccess);
// For tests only: the creation time this process reports for the file as it
// is now (the kernel's birth time cannot be set). False when it is missing.
bool SetCreationTimeForTests(std::string_view suitePath, std::time_t creation);

struct DirEntry {
    std::string name;
    bool directory = false;
    bool readOnly = false;
    int64_t size = 0;
    FileTimes times;
};

// The entries of one folder that match a pattern such as "c:\xav\log\*.txt"
// or "*.*", without regard to case and sorted by name. "*.*" matches every
// name, dotted or not, and "." and ".." are listed as the other platform
// lists them, so callers skip them as they always had to.
std::vector<DirEntry> FindFiles(std::string_view suitePattern);

struct DirName {
    std::string name;
    bool directory = false;
};

// The names of one folder, "." and ".." left out, in no particular order,
// and nothing else about them: no entry is looked at beyond what the folder
// itself holds (its type comes with the name on most file systems), so the
// listing of a folder of many thousand files costs a few reads of the
// folder, not a look-up of every file. With `keep`, only the names it
// accepts are listed, and only they are ever looked up (a link, or a file
// system that keeps no types in its folders). Empty when the folder cannot
// be read.
std::vector<DirName> ListNames(std::string_view suiteFolder,
                               const std::function<bool(std::string_view)>& keep = {});

} // namespace kv::fs
