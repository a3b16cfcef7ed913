/*
 * Checks the emulated drive tree, where drive-letter paths map under scratch()/drives/<letter>. It
 * covers how paths resolve against a current folder kept per drive, names looked up without regard
 * to case, CR LF text mode against byte-exact binary mode, wildcard listings, creation times kept
 * apart from write times, and the error codes that file and folder calls return. A message box
 * test and shared-folder tests for the suite group follow. Each test starts from the TempDriveTree
 * fixture, whose makeFolder, writeFile and readFile reach the host files directly.
 */
#include "platform/fs/DriveTree.h"
#include "platform/fs/File.h"
#include "platform/fs/Files.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace kv::fs {
namespace {

class DriveTreeTest : public kv::test::TempDriveTree {};

// With the current folder at c:\xav\path, "\xfer\ack" keeps drive c but starts at the root,
// "..\bin\Kavren" climbs to c:\xav, and "\..\..\x" cannot climb above the root. "d:r.hl7" uses d's
// current folder, its root since none was set. "" gives the current folder itself, a trailing
// backslash is dropped, and only the drive letter is lowered.
TEST_F(DriveTreeTest, AbsolutePathFollowsTheCurrentDriveAndFolder) {
    makeFolder("c:\\xav\\path\\tmp");
    makeFolder("d:\\data");
    ASSERT_TRUE(SetCurrentDirectory("c:\\xav\\path"));
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"c:\\xav\\log", "c:\\xav\\log"},
        {"C:\\Xav\\Log\\", "c:\\Xav\\Log"},
        {"\\xfer\\ack", "c:\\xfer\\ack"},
        {"tmp\\a.txt", "c:\\xav\\path\\tmp\\a.txt"},
        {"..\\bin\\Kavren", "c:\\xav\\bin\\Kavren"},
        {"c:/xav/./config/../log", "c:\\xav\\log"},
        {"\\..\\..\\x", "c:\\x"},
        {"d:\\data\\r.hl7", "d:\\data\\r.hl7"},
        {"d:r.hl7", "d:\\r.hl7"},
        {"", "c:\\xav\\path"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbsolutePath(c.in), c.out) << c.in;
}

// Setting d's folder leaves c's remembered, so "c:" alone returns to c:\xav, and "d:x" still
// resolves below d:\data\in. A failed change leaves the current folder as it was.
TEST_F(DriveTreeTest, EachDriveKeepsItsOwnCurrentFolder) {
    makeFolder("c:\\xav");
    makeFolder("d:\\data\\in");
    ASSERT_TRUE(SetCurrentDirectory("c:\\xav"));
    ASSERT_TRUE(SetCurrentDirectory("d:\\data\\in"));
    EXPECT_EQ(CurrentDirectory(), "d:\\data\\in");
    ASSERT_TRUE(SetCurrentDirectory("c:"));
    EXPECT_EQ(CurrentDirectory(), "c:\\xav");
    EXPECT_EQ(AbsolutePath("d:x"), "d:\\data\\in\\x");
    EXPECT_FALSE(SetCurrentDirectory("c:\\missing"));
    EXPECT_EQ(CurrentDirectory(), "c:\\xav");
}

// The existing file is found under its stored case, KvConfigure.exe, even though the lookup spells
// it kvconfigure.exe.
TEST_F(DriveTreeTest, HostPathMatchesExistingNamesWithoutRegardToCase) {
    writeFile("c:\\xav\\bin\\KvConfigure.exe", "x");
    EXPECT_EQ(HostPath("C:\\XAV\\BIN\\kvconfigure.exe"),
              scratch() + "/drives/c/xav/bin/KvConfigure.exe");
    // A new name keeps the case it was written in, below an existing folder
    // found without regard to case.
    EXPECT_EQ(HostPath("c:\\XAV\\Bin\\New\\File.TXT"),
              scratch() + "/drives/c/xav/bin/New/File.TXT");
    // A drive with nothing on it yet still maps to its own folder under drives.
    EXPECT_EQ(HostPath("x:\\a"), scratch() + "/drives/x/a");
}

// A file at the root keeps the backslash in its parent ("c:\"), a drive-relative name keeps just
// "c:", and a bare name has an empty parent.
TEST_F(DriveTreeTest, ParentAndName) {
    struct Case {
        const char* in;
        const char* parent;
        const char* name;
    } cases[] = {
        {"c:\\a\\b.txt", "c:\\a", "b.txt"}, {"c:\\b.txt", "c:\\", "b.txt"},
        {"\\b.txt", "\\", "b.txt"},         {"b.txt", "", "b.txt"},
        {"c:b.txt", "c:", "b.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParentOf(c.in), c.parent) << c.in;
        EXPECT_EQ(NameOf(c.in), c.name) << c.in;
    }
}

// The second "a+" open appends after the first file's text rather than truncating it. The disk
// then holds CR LF line ends, and reading back through "r", under an upper-case name, folds them
// to LF.
TEST_F(DriveTreeTest, TextModeWritesCrLfAndReadsItBackAsLf) {
    makeFolder("c:\\t");
    {
        FilePtr f(OpenFile("c:\\t\\log.txt", "a+"));
        ASSERT_TRUE(f);
        std::fputs("one\ntwo\n", f.get());
    }
    {
        FilePtr f(OpenFile("c:\\t\\log.txt", "a+"));
        std::fprintf(f.get(), "%s\n", "three");
    }
    EXPECT_EQ(readFile("c:\\t\\log.txt"), "one\r\ntwo\r\nthree\r\n");

    FilePtr in(OpenFile("c:\\t\\LOG.TXT", "r"));
    ASSERT_TRUE(in);
    char line[32];
    std::string all;
    while (std::fgets(line, sizeof line, in.get()))
        all += line;
    EXPECT_EQ(all, "one\ntwo\nthree\n");
}

// 8191 x's put the CR as byte 8192, so its LF comes in the next read. That pair becomes LF, while
// the CR between A and B and the final CR stay.
TEST_F(DriveTreeTest, TextModeKeepsLoneCarriageReturnsAndPairsAcrossBuffers) {
    // A CR LF pair that straddles the inner buffer, and a CR without LF.
    std::string big(8191, 'x');
    writeFile("c:\\t\\big.txt", big + "\r\nA\rB\r");
    FilePtr in(OpenFile("c:\\t\\big.txt", "r"));
    ASSERT_TRUE(in);
    std::string all;
    for (int c; (c = std::fgetc(in.get())) != EOF;)
        all += static_cast<char>(c);
    EXPECT_EQ(all, big + "\nA\rB\r");
}

// Binary mode writes "a\nb\r\n" byte for byte. Opening a missing file, or a file in a missing
// folder, gives nullptr.
TEST_F(DriveTreeTest, BinaryModePassesBytesUnchanged) {
    makeFolder("c:\\t");
    {
        FilePtr f(OpenFile("c:\\t\\b.dat", "wb"));
        std::fwrite("a\nb\r\n", 1, 5, f.get());
    }
    EXPECT_EQ(readFile("c:\\t\\b.dat"), "a\nb\r\n");
    EXPECT_EQ(OpenFile("c:\\t\\missing.dat", "rb"), nullptr);
    EXPECT_EQ(OpenFile("c:\\nofolder\\x.txt", "w"), nullptr);
}

// Matching ignores case and results come in name order, so a.xml precedes b.XML. "*.*" also
// matches "noext", ".", ".." and the sub folder, and "?" matches exactly one character.
TEST_F(DriveTreeTest, FindFilesMatchesWildcardsWithoutRegardToCaseInNameOrder) {
    for (const char* n : {"b.XML", "a.xml", "c.txt", "noext"})
        writeFile(std::string("c:\\s\\") + n, "1");
    makeFolder("c:\\s\\sub");

    auto names = [](const std::vector<DirEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.name);
        return out;
    };
    EXPECT_EQ(names(FindFiles("c:\\S\\*.xml")), (std::vector<std::string>{"a.xml", "b.XML"}));
    EXPECT_EQ(names(FindFiles("c:\\s\\*.*")),
              (std::vector<std::string>{".", "..", "a.xml", "b.XML", "c.txt", "noext", "sub"}));
    EXPECT_EQ(names(FindFiles("c:\\s\\?.TXT")), (std::vector<std::string>{"c.txt"}));
    EXPECT_TRUE(FindFiles("c:\\missing\\*.*").empty());

    auto all = FindFiles("c:\\s\\*.*");
    // In name order "sub" is last and is a folder, while entry 2 is a.xml, whose single byte gives
    // size 1.
    EXPECT_TRUE(all.back().directory);
    EXPECT_EQ(all[2].size, 1);
}

// longAgo is 30 * 86400 = 2592000 seconds before the test. Setting it changes the write time, but
// the creation time stays at or after before, because creation is when the file appeared in this
// tree.
TEST_F(DriveTreeTest, CreationTimeIsWhenTheFileWasMadeHereNotItsWriteTime) {
    const std::time_t before = std::time(nullptr);
    writeFile("c:\\t\\old.txt", "x");
    const std::time_t longAgo = before - 30 * 86400;
    ASSERT_TRUE(SetFileTimes("c:\\t\\old.txt", longAgo, longAgo));
    FileTimes t;
    ASSERT_TRUE(GetFileTimes("c:\\t\\old.txt", t));
    EXPECT_EQ(t.lastWrite, longAgo);
    EXPECT_GE(t.creation, before);

    // A copy that keeps the old write time (as cp -p, tar or rsync -t do)
    // is still a new file.
    ASSERT_TRUE(CopyFile("c:\\t\\old.txt", "c:\\t\\copy.txt", false));
    ASSERT_TRUE(SetFileTimes("c:\\t\\copy.txt", longAgo, longAgo));
    ASSERT_TRUE(GetFileTimes("c:\\t\\copy.txt", t));
    EXPECT_GE(t.creation, before);
    EXPECT_EQ(FindFiles("c:\\t\\copy.txt").at(0).times.creation, t.creation);
    EXPECT_FALSE(GetFileTimes("c:\\t\\missing.txt", t));

    // What tests set stands for this very file only: a new file in its
    // place is new again.
    ASSERT_TRUE(SetCreationTimeForTests("c:\\t\\copy.txt", longAgo));
    ASSERT_TRUE(GetFileTimes("c:\\t\\copy.txt", t));
    EXPECT_EQ(t.creation, longAgo);
    ASSERT_TRUE(DeleteFile("c:\\t\\copy.txt"));
    writeFile("c:\\t\\copy.txt", "y");
    ASSERT_TRUE(GetFileTimes("c:\\t\\copy.txt", t));
    EXPECT_GE(t.creation, before);
}

// A 0444 file refuses deletion with kAccessDenied and stays in place, and DeleteFile on a folder
// is refused the same way; after chmod 0644 the same call succeeds.
TEST_F(DriveTreeTest, ReadOnlyFilesAndFoldersAreNotDeleted) {
    writeFile("c:\\t\\kept.txt", "x");
    ::chmod(HostPath("c:\\t\\kept.txt").c_str(), 0444);
    CreateDirectory("c:\\t\\sub");
    EXPECT_EQ(DeleteFile("c:\\t\\kept.txt").error, kAccessDenied);
    EXPECT_EQ(DeleteFile("c:\\t\\sub").error, kAccessDenied);
    EXPECT_TRUE(IsFile("c:\\t\\kept.txt"));
    ::chmod(HostPath("c:\\t\\kept.txt").c_str(), 0644);
    EXPECT_TRUE(DeleteFile("c:\\t\\kept.txt"));
}

// CreateDirectory needs an existing parent and finds an existing name in any case.
// CreateDirectories builds the whole chain and succeeds again when it already exists. A folder
// with a file in it cannot be removed.
TEST_F(DriveTreeTest, FolderCreation) {
    EXPECT_EQ(CreateDirectory("c:\\a\\b").error, kPathNotFound);
    EXPECT_TRUE(CreateDirectory("c:\\a"));
    EXPECT_EQ(CreateDirectory("C:\\A").error, kAlreadyExists);
    EXPECT_TRUE(CreateDirectories("e:\\x\\y\\z"));
    EXPECT_TRUE(IsDirectory("e:\\X\\Y\\Z"));
    EXPECT_TRUE(CreateDirectories("e:\\x\\y\\z"));
    writeFile("c:\\a\\f", "1");
    EXPECT_EQ(RemoveDirectory("c:\\a").error, kDirNotEmpty);
}

// A copy that must not overwrite gives kFileExists and leaves the old text, while a move gives
// kAlreadyExists. A move with replace succeeds even when the target's case differs. FileSize is 6
// for "source" and -1 for a missing file.
TEST_F(DriveTreeTest, CopyMoveAndDelete) {
    writeFile("c:\\t\\src.txt", "source");
    writeFile("c:\\t\\dst.txt", "old");

    EXPECT_EQ(CopyFile("c:\\t\\src.txt", "c:\\t\\dst.txt", true).error, kFileExists);
    EXPECT_EQ(readFile("c:\\t\\dst.txt"), "old");
    EXPECT_TRUE(CopyFile("c:\\t\\src.txt", "c:\\t\\dst.txt", false));
    EXPECT_EQ(readFile("c:\\t\\dst.txt"), "source");
    EXPECT_EQ(CopyFile("c:\\t\\missing", "c:\\t\\x", false).error, kFileNotFound);

    writeFile("c:\\t\\other.txt", "other");
    EXPECT_EQ(MoveFile("c:\\t\\other.txt", "c:\\t\\dst.txt", false).error, kAlreadyExists);
    EXPECT_TRUE(MoveFile("c:\\t\\other.txt", "c:\\t\\DST.txt", true));
    EXPECT_EQ(readFile("c:\\t\\dst.txt"), "other");
    EXPECT_FALSE(Exists("c:\\t\\other.txt"));

    EXPECT_TRUE(DeleteFile("c:\\t\\dst.txt"));
    EXPECT_EQ(DeleteFile("c:\\t\\dst.txt").error, kFileNotFound);
    EXPECT_EQ(DeleteFile("c:\\t").error, kAccessDenied);
    EXPECT_EQ(FileSize("c:\\t\\src.txt"), 6);
    EXPECT_EQ(FileSize("c:\\t\\dst.txt"), -1);
}

// Without a window, the box is written as "title: text" and a newline to standard error, and the
// call answers kIdOk.
TEST(MessageBoxTest, ConsoleProgramsWriteTheBoxToStandardError) {
    ::testing::internal::CaptureStderr();
    int answer = kv::ui::MessageBox("Line one.\nLine two.", "Kavren Error",
                                    kv::ui::kIconStop | kv::ui::kSystemModal);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Kavren Error: Line one.\nLine two.\n");
    EXPECT_EQ(answer, kv::ui::kIdOk);
}

} // namespace
} // namespace kv::fs

#include "platform/fs/AccessList.h"
#include "platform/fs/SafeFile.h"
#include "platform/fs/SuiteGroup.h"

namespace kv::fs {
namespace {

// Under umask 022 the group alone would lose write, so a file mode with 0060 shows that the
// group's read and write are inherited from the shared folder. An existing plain folder is refused
// with kAlreadyExists and keeps its access.
TEST_F(DriveTreeTest, SharedFoldersGrantOwnerAndSuiteGroupModifyOthersNothingAndHandItOn) {
    ::umask(022);
    ASSERT_TRUE(CreateSharedDirectory("c:\\shared"));
    EXPECT_TRUE(HasSharedAccess("c:\\shared"));
    ASSERT_TRUE(CreateDirectory("c:\\shared\\inner"));
    EXPECT_TRUE(HasSharedAccess("c:\\shared\\inner")) << "new entries inherit";
    ASSERT_TRUE(WriteFileSafely("c:\\shared\\inner\\result.txt", "x", true, 0666));
    struct stat st {};
    ASSERT_EQ(::stat(HostPath("c:\\shared\\inner\\result.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0060) << "group reads and writes, others get nothing";

    ASSERT_TRUE(CreateDirectory("c:\\plain"));
    EXPECT_FALSE(HasSharedAccess("c:\\plain"));
    EXPECT_EQ(CreateSharedDirectory("c:\\plain").error, kAlreadyExists);
    EXPECT_FALSE(HasSharedAccess("c:\\plain")) << "existing folders keep their access";
    EXPECT_EQ(CreateSharedDirectory("c:\\none\\x").error, kPathNotFound);
}

// KAVREN_GROUP may name the group by number; a name that resolves to no group gives no id. Group
// ownership is checked only as root, because only root may hand files to an arbitrary group id.
// The variable is unset at the end so that later tests see the default name.
TEST_F(DriveTreeTest, SharedFoldersBelongToTheSuiteGroupNamedBySetting) {
    EXPECT_EQ(SuiteGroupName(), "kavren");
    ::setenv("KAVREN_GROUP", "54321", 1);
    ASSERT_TRUE(SuiteGroupId());
    EXPECT_EQ(*SuiteGroupId(), 54321u);
    if (::geteuid() == 0) {
        ASSERT_TRUE(CreateSharedDirectory("c:\\grouped"));
        EXPECT_TRUE(HasSharedAccess("c:\\grouped"));
        ASSERT_TRUE(CreateDirectory("c:\\grouped\\inner"));
        struct stat st {};
        ASSERT_EQ(::stat(HostPath("c:\\grouped\\inner").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 54321u) << "what is made inside belongs to the group";
    }
    ::setenv("KAVREN_GROUP", "no-such-group-here", 1);
    EXPECT_FALSE(SuiteGroupId());
    ::unsetenv("KAVREN_GROUP");
}

} // namespace
} // namespace kv::fs
