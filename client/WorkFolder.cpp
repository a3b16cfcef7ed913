#include "client/WorkFolder.h"

#include "common/DataFile.h"
#include "common/InstallRoot.h"
#include "common/ProgramLog.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/Files.h"
#include "platform/fs/SafeFile.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <utility>

namespace {

// The name SafeFile writes under before it renames: ".<name>.<8 characters>.tmp".
bool HalfWritten(std::string_view name) {
    const size_t n = name.size();
    return n > 15 && name[0] == '.' && name.compare(n - 4, 4, ".tmp") == 0 && name[n - 13] == '.';
}

// The files of the folder, the note and the half-written files apart. The
// names tell all this needs: nothing is looked up file by file.
std::vector<std::string> Files(std::vector<std::string>* halfWritten = nullptr) {
    std::vector<std::string> names;
    for (const kv::fs::DirName& e : kv::fs::ListNames(CWorkFolder::Folder())) {
        if (e.directory)
            continue;
        if (HalfWritten(e.name)) {
            if (halfWritten != nullptr)
                halfWritten->push_back(e.name);
            continue;
        }
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Path(const std::string& name) {
    return CWorkFolder::Folder() + "\\" + name;
}

// Beside the folder, not in it: the folder's listing stays the collectors'.
std::string NotePath() {
    return GetDataPath("\\path\\.tmp.committed");
}

// Where the folders stood when the last run ended well: "<stamp>\t<folder>".
std::string SettledPath() {
    return GetDataPath("\\path\\.folders.settled");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A note of lines "<first>\t<second>"; none when it cannot be read.
Pairs ReadPairs(const std::string& path) {
    Pairs pairs;
    std::string text;
    if (!kv::fs::ReadFileNoFollow(path, text))
        return pairs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return pairs;
}

std::map<std::string, std::string> ReadSettled() {
    std::map<std::string, std::string> settled;
    for (const auto& [stamp, folder] : ReadPairs(SettledPath()))
        settled[folder] = stamp;
    return settled;
}

// The names results were filed under, by digest: "<digest>\t<name>".
std::string NamesPath() {
    return GetDataPath("\\path\\.tmp.names");
}

using Names = Pairs;

Names ReadNames() {
    Names names = ReadPairs(NamesPath());
    std::erase_if(names,
                  [](const auto& entry) { return entry.first.empty() || entry.second.empty(); });
    return names;
}

void WriteNames(const Names& names) {
    if (names.empty()) {
        kv::fs::DeleteFile(NamesPath());
        return;
    }
    std::string text;
    for (const auto& [digest, name] : names)
        text += digest + "\t" + name + "\n";
    // Part of the unit of work's batch: synced with the results it names.
    if (const kv::fs::Result r = kv::fs::WriteFileSafely(NamesPath(), text); !r)
        ProgramLog().WriteError("Cannot note the names of the results filed [%s] - %s", NamesPath(),
                                r.text);
}

} // namespace

std::string CWorkFolder::Folder() {
    return GetDataPath("\\path\\tmp");
}

std::string CWorkFolder::KeptFolder() {
    return GetDataPath("\\path\\kept");
}

std::string CWorkFolder::KeptResultsFolder() {
    const std::string folder = GetDataPath("\\path\\kept\\results");
    if (!kv::fs::IsDirectory(folder))
        kv::fs::CreateSharedDirectory(folder, kv::fs::FolderAccess::GroupWrites);
    return folder;
}

std::string CWorkFolder::FreeName(const std::string& folder, const std::string& name) {
    if (!kv::fs::Exists(folder + "\\" + name))
        return name;
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = stem.size() == name.size() ? "" : name.substr(dot);
    for (int n = 1;; ++n) {
        const std::string other = stem + "_" + std::to_string(n) + extension;
        if (!kv::fs::Exists(folder + "\\" + other))
            return other;
    }
}

std::string CWorkFolder::KeepAside(const std::string& path, const std::string& into) {
    const size_t slash = path.find_last_of('\\');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = into.empty() ? KeptFolder() : into;
    const std::string kept = folder + "\\" + FreeName(folder, name);
    if (const kv::fs::Result moved = kv::fs::MoveFile(path, kept, false); !moved) {
        ProgramLog().WriteError("Cannot keep [%s] as [%s] - %s", path, kept, moved.text);
        return {};
    }
    // A move keeps the file's birth; the days till its purge count from now.
    const std::time_t now = std::time(nullptr);
    kv::fs::SetFileTimes(kept, now, now);
    return kept;
}

void CWorkFolder::NoteCommitted() {
    std::string text;
    for (const std::string& name : Files())
        text += name + "\n";
    // Part of the commit's batch when there is one: synced with it.
    if (const kv::fs::Result r = kv::fs::WriteFileSafely(NotePath(), text); !r)
        ProgramLog().WriteError("Cannot note the work folder [%s] - %s", NotePath(), r.text);
}

void CWorkFolder::NoteSettled(const std::vector<std::string>& places) {
    std::string text;
    std::set<std::string> seen;
    for (const std::string& place : places) {
        if (place.empty() || !seen.insert(place).second)
            continue;
        if (const std::string stamp = kv::fs::FolderStamp(place); !stamp.empty())
            text += stamp + "\t" + place + "\n";
    }
    if (const kv::fs::Result r = kv::fs::WriteFileSafely(SettledPath(), text); !r)
        ProgramLog().WriteError("Cannot note the result folders [%s] - %s", SettledPath(), r.text);
}

void CWorkFolder::RemoveHalfWritten(const std::string& folder,
                                    const std::vector<std::string>& waiting) {
    if (folder.empty())
        return;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '\\')
        base.pop_back();
    // A practice keeps years of results in these folders and a run starts
    // every few minutes: only the names are read, and only what a name shows
    // to be half-written is touched.
    std::vector<std::string> found;
    for (const kv::fs::DirName& e : kv::fs::ListNames(base, HalfWritten))
        if (!e.directory)
            found.push_back(e.name);
    std::sort(found.begin(), found.end());
    for (const std::string& name : found) {
        const std::string path = base + "\\" + name;
        if (std::find(waiting.begin(), waiting.end(), path) != waiting.end())
            continue;
        if (kv::fs::DeleteFile(path))
            ProgramLog().WriteInfo("Removed half-written [%s] of an earlier run", path);
    }
}

std::vector<std::string> CWorkFolder::AccountForLeftovers(const std::vector<std::string>& places,
                                                          const std::vector<std::string>& waiting) {
    CProgramLog& log = ProgramLog();
    // A folder named twice (the copy folders may repeat one) is read once.
    // One that is as the last good end of a run left it is not read at all:
    // only a run that ended early leaves a half-written file, and it
    // changed the folder when it made the file. (Runs never overlap, and one
    // starts long after the clock step of the last change of the one before.)
    const std::map<std::string, std::string> settled = ReadSettled();
    std::set<std::string> seen;
    for (const std::string& place : places) {
        if (place.empty() || !seen.insert(place).second)
            continue;
        const auto was = settled.find(place);
        if (was != settled.end() && was->second == kv::fs::FolderStamp(place))
            continue;
        RemoveHalfWritten(place, waiting);
    }
    RemoveHalfWritten(Folder());
    const std::vector<std::string> present = Files();
    std::string note;
    const bool noted = static_cast<bool>(kv::fs::ReadFileNoFollow(NotePath(), note));
    std::set<std::string> committed;
    std::istringstream lines(note);
    for (std::string line; std::getline(lines, line);)
        committed.insert(line);

    std::vector<std::string> reported;
    for (const std::string& name : present) {
        // Made after the last commit: its message is still on its queue and
        // this run files it again.
        if (noted && committed.count(name) == 0 && kv::fs::DeleteFile(Path(name))) {
            log.WriteInfo("Removed [%s] of an earlier run - its result is collected again",
                          Path(name));
            continue;
        }
        // Kept by an earlier version, which reported it at every start
        // (perhaps all that is left of a result): it joins the results
        // kept, and is said once more.
        const std::string kept = KeepAside(Path(name), KeptResultsFolder());
        ReportWarning("[" + Path(name) + "] was left by an earlier run" +
                      (kept.empty() ? std::string() : " - kept as [" + kept + "]"));
        reported.push_back(Path(name));
    }
    NoteCommitted();
    return reported;
}

std::string CWorkFolder::FiledName(const std::string& digest) {
    for (const auto& [noted, name] : ReadNames())
        if (noted == digest)
            return name;
    return {};
}

void CWorkFolder::NoteFiledName(const std::string& digest, const std::string& name) {
    Names names = ReadNames();
    for (auto& [noted, was] : names) {
        if (noted != digest)
            continue;
        if (was == name)
            return;
        was = name;
        WriteNames(names);
        return;
    }
    names.emplace_back(digest, name);
    WriteNames(names);
}

void CWorkFolder::ForgetFiledNames(const std::vector<std::string>& digests) {
    if (digests.empty())
        return;
    Names names = ReadNames();
    const std::set<std::string> gone(digests.begin(), digests.end());
    const size_t before = names.size();
    std::erase_if(names, [&gone](const auto& entry) { return gone.count(entry.first) != 0; });
    if (names.size() != before)
        WriteNames(names);
}

std::string CWorkFolder::DigestOf(CDataFile& file) {
    const kv::fs::FilePtr in = file.OpenToRead();
    if (!in)
        return {};
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return {};
    unsigned char block[16384];
    for (size_t n; (n = std::fread(block, 1, sizeof block, in.get())) != 0;)
        EVP_DigestUpdate(context.get(), block, n);
    if (std::ferror(in.get()))
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return {};
    char text[2 * EVP_MAX_MD_SIZE + 1];
    if (OPENSSL_buf2hexstr_ex(text, sizeof text, nullptr, digest, length, '\0') != 1)
        return {};
    return text;
}
