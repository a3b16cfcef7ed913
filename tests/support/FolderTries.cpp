/*
 * Probes, as another account in a forked child, what that account can do in one folder and to one
 * file in it, and packs each success into one bit of the child's exit code; DescribeTries turns
 * such a mask back into text. The tries run in a fixed order and each sees what earlier ones left:
 * a successful rename is undone so the file is there for the replace, and the delete then removes
 * whatever stands at the name, original or replacement.
 */
#include "tests/support/FolderTries.h"

#include "tests/support/OtherAccount.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace kv::test {

int TryInFolder(const std::string& hostFolder, const std::string& name,
                std::optional<gid_t> group) {
    const std::string existing = hostFolder + "/" + name;
    // A file of the account's own comes from where it may write: the
    // machine's temporary folder, where the tests' folders are too (a
    // rename does not cross file systems).
    std::string own = std::filesystem::temp_directory_path().string() + "/kavren-other-XXXXXX";
    return OtherAccount::Run(
        [&] {
            int managed = 0;
            if (DIR* dir = ::opendir(hostFolder.c_str())) {
                managed |= kListsFolder;
                ::closedir(dir);
            }
            int fd = ::open(existing.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW);
            if (fd >= 0) {
                managed |= kWritesFile;
                ::close(fd);
            }
            const std::string made = hostFolder + "/made-by-another-account";
            fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd >= 0) {
                managed |= kCreatesFile;
                ::close(fd);
            }
            const std::string renamed = existing + ".renamed";
            if (::rename(existing.c_str(), renamed.c_str()) == 0) {
                managed |= kRenamesFile;
                ::rename(renamed.c_str(), existing.c_str());
            }
            // mkstemp rewrites the six X in `own` in place, so the rename and unlink below use the
            // name it actually made.
            fd = ::mkstemp(own.data());
            if (fd >= 0) {
                ::close(fd);
                if (::rename(own.c_str(), existing.c_str()) == 0)
                    managed |= kReplacesFile;
                else
                    ::unlink(own.c_str());
            }
            if (::unlink(existing.c_str()) == 0)
                managed |= kDeletesFile;
            // With all six bits set the mask is 63, inside the 0 to 125 range that Run passes back
            // unchanged.
            return managed;
        },
        group);
}

std::string DescribeTries(int tries) {
    if (tries < 0)
        return "(could not act as the other account)";
    static const struct {
        int bit;
        const char* text;
    } kNames[] = {{kListsFolder, "lists"},     {kWritesFile, "writes"},
                  {kCreatesFile, "creates"},   {kRenamesFile, "renames"},
                  {kReplacesFile, "replaces"}, {kDeletesFile, "deletes"}};
    std::string text;
    for (const auto& n : kNames)
        if (tries & n.bit)
            text += (text.empty() ? "" : ", ") + std::string(n.text);
    // For example 5 gives "lists, creates", and 0 gives "nothing".
    return text.empty() ? "nothing" : text;
}

} // namespace kv::test
