/*
 * Tests CDataFile, an object that names one file by folder and name in the drive tree. The tests
 * use LogFixture's file helpers and check the captured log through logHas. They cover path
 * building, byte-exact read, write and append, failures on missing files with their log lines,
 * clone, CRLF conversion, rename, delete and wipe, content sniffing for HL7, PIT and XML, and run
 * and sequence numbers. The last tests show that answers follow the file on disk as it is now,
 * except under a Steady hold. A hold pins one reading until the outermost hold ends, while the
 * object's own writes and deletes still show at once.
 */
#include "common/DataFile.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace {

class DataFileTest : public kv::test::LogFixture {
protected:
    // Writes the bytes first so the returned object names an existing file in c:\d.
    CDataFile at(const std::string& name, const std::string& bytes) {
        writeFile("c:\\d\\" + name, bytes);
        return CDataFile("c:\\d", name);
    }
};

TEST_F(DataFileTest, FullNameJoinsFolderAndName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* full;
    } cases[] = {
        {"c:\\a", "b.txt", "c:\\a\\b.txt"},
        {"", "b.txt", "b.txt"},
        {"\\", "b.txt", "\\b.txt"},
        {"c:\\a\\", "b.txt", "c:\\a\\\\b.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDataFile(c.folder, c.name).getPathFile(), c.full);
    EXPECT_TRUE(logHas("PathFile [c:\\a\\b.txt]"));

    // The one-argument constructor puts the name under c:\xav\path\tmp; the default constructor
    // names a .tmp file after the process id in c:\xav\temp.
    EXPECT_EQ(CDataFile("r.dat").getPathFile(), "c:\\xav\\path\\tmp\\r.dat");
    CDataFile byPid;
    EXPECT_EQ(byPid.getPathFile(), "c:\\xav\\temp\\" + std::to_string(getpid()) + ".tmp");
    EXPECT_TRUE(logHas("PID [" + std::to_string(getpid()) + "]"));
    EXPECT_TRUE(logHas("CDataFile()"));
}

TEST_F(DataFileTest, ReadWriteAppendKeepBytesAsTheyAre) {
    CDataFile f = at("x.bin", "");
    // The NUL, CR and LF bytes show that no text translation happens: 6 bytes plus the 5 of
    // "tail\n" make the 11 checked below.
    const unsigned char bytes[] = {'a', '\n', 0, 'b', '\r', '\n'};
    ASSERT_TRUE(f.WriteData(bytes, sizeof bytes));
    ASSERT_TRUE(f.AppendData("tail\n"));
    EXPECT_EQ(readFile("c:\\d\\x.bin"), std::string("a\n\0b\r\ntail\n", 11));
    EXPECT_EQ(f.getFileSize(), 11);

    unsigned char* data = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(f.ReadData(&data, &length));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length),
              std::string("a\n\0b\r\ntail\n", 11));
    // ReadData leaves a zero byte after the data, and the buffer is released with free.
    EXPECT_EQ(data[length], 0);
    std::free(data);
}

TEST_F(DataFileTest, MissingFilesFailWithTheirLogLines) {
    CDataFile f("c:\\d", "missing");
    unsigned char* data = nullptr;
    // Length starts at 99 so that a failed read which leaves data null can be seen; length itself
    // is not checked.
    uint32_t length = 99;
    EXPECT_FALSE(f.ReadData(&data, &length));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(f.getFileSize(), 0);
    EXPECT_FALSE(f.IsPresent());
    EXPECT_FALSE(f.DeleteFile());
    EXPECT_EQ(f.getFileName(), "missing"); // names kept
    EXPECT_TRUE(logHas("getFileSize() - File does not exist"));
    EXPECT_TRUE(logHas("Failed to open Data File for READ"));
    EXPECT_TRUE(logHas("File NOT present!"));

    CDataFile noFolder("c:\\nowhere", "x");
    // Writing into a folder that does not exist fails rather than creating the folder.
    EXPECT_FALSE(noFolder.WriteData(reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_FALSE(noFolder.AppendData("x"));
    EXPECT_TRUE(logHas("Failed to open Data File for OUTPUT"));
    EXPECT_TRUE(logHas("Failed to open Data File for APPEND"));
}

TEST_F(DataFileTest, CloneCopiesAndAMissingSourceGivesAnEmptyFile) {
    CDataFile src = at("src", "content");
    CDataFile dst("c:\\d", "dst");
    EXPECT_TRUE(dst.clone(src));
    EXPECT_EQ(readFile("c:\\d\\dst"), "content");
    CDataFile missing("c:\\d", "missing");
    // Cloning from a missing source still succeeds and leaves the target as an empty file.
    EXPECT_TRUE(dst.clone(missing));
    EXPECT_TRUE(exists("c:\\d\\dst"));
    EXPECT_EQ(readFile("c:\\d\\dst"), "");
}

TEST_F(DataFileTest, ConvertToCRLF) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n\r\n"},
    };
    for (const auto& c : cases) {
        CDataFile src = at("src", c.in);
        CDataFile dst("c:\\d", "dst");
        EXPECT_TRUE(dst.ConvertToCRLF(src));
        EXPECT_EQ(readFile("c:\\d\\dst"), c.out) << c.in;
    }
    CDataFile empty = at("empty", "");
    CDataFile dst("c:\\d", "dst2");
    EXPECT_FALSE(dst.ConvertToCRLF(empty));
    EXPECT_TRUE(logHas("WARNING - Cannot convert 0 length file"));
}

TEST_F(DataFileTest, RenameDeleteAndWipe) {
    CDataFile f = at("old.txt", "abc");
    makeFolder("c:\\e");
    // An empty folder keeps the current folder; an empty name is refused and leaves the path as it
    // was, so the wipe below still finds moved.txt.
    f.RenameFile("", "new.txt");
    EXPECT_EQ(f.getPathFile(), "c:\\d\\new.txt");
    EXPECT_EQ(readFile("c:\\d\\new.txt"), "abc");
    f.RenameFile("c:\\e", "moved.txt");
    EXPECT_EQ(f.getPathFile(), "c:\\e\\moved.txt");
    EXPECT_TRUE(exists("c:\\e\\moved.txt"));
    f.RenameFile("c:\\e", "");
    EXPECT_TRUE(logHas("File name not specified -cannot rename!"));

    // Wiping overwrites the content with zero bytes and keeps its length of 3.
    EXPECT_TRUE(f.WipeFile());
    EXPECT_EQ(readFile("c:\\e\\moved.txt"), std::string(3, '\0'));

    // A copy shares the names: DeleteFileOnly removes the file but keeps the name, while
    // DeleteFile also empties the path.
    CDataFile keep = f;
    EXPECT_TRUE(keep.DeleteFileOnly());
    EXPECT_EQ(keep.getFileName(), "moved.txt");
    writeFile("c:\\e\\moved.txt", "again");
    EXPECT_TRUE(f.DeleteFile());
    EXPECT_EQ(f.getPathFile(), "");
    EXPECT_FALSE(exists("c:\\e\\moved.txt"));
}

// Deleting a file that was deleted already, or one that was never named,
// deletes nothing and is no failure: no error line, whatever is in the
// current folder.
TEST_F(DataFileTest, DeletingNothingIsNoFailure) {
    CDataFile f = at("once.txt", "abc");
    ASSERT_TRUE(f.DeleteFile());
    EXPECT_FALSE(f.DeleteFile());
    EXPECT_FALSE(f.DeleteFileOnly());
    CDataFile folderOnly("c:\\d", "");
    // An object with a folder but no name must not delete the folder.
    EXPECT_FALSE(folderOnly.DeleteFile());
    EXPECT_TRUE(exists("c:\\d"));
    EXPECT_EQ(logText().find("ERROR"), std::string::npos) << logText();
}

TEST_F(DataFileTest, ContentTests) {
    struct Case {
        std::string bytes;
        bool hl7, pit, xml;
    } cases[] = {
        {"\x0bMSH|^~\\&|", true, false, false},
        {"FHS|^~\\&", true, false, false},
        {"MSH", true, false, false},
        {"MS", false, false, false},
        {"\x0bMS", false, false, false},
        {"001 header", false, true, false},
        {"<?xml version=\"1.0\"?>", false, false, true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>", false, false, false},
        {" <?xml", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        CDataFile f = at("content", c.bytes);
        EXPECT_EQ(f.IsHL7(), c.hl7) << c.bytes;
        EXPECT_EQ(f.IsPIT(), c.pit) << c.bytes;
        EXPECT_EQ(f.IsXML(), c.xml) << c.bytes;
    }
    CDataFile missing("c:\\d", "none");
    EXPECT_FALSE(missing.IsHL7());
    EXPECT_TRUE(logHas("ERROR - HL7 File open failed [c:\\d\\none]"));
}

TEST_F(DataFileTest, RunNumberComesFromTheFirst003Line) {
    struct Case {
        std::string bytes;
        std::string run;
    } cases[] = {
        {"001 header\r\n003 " + std::string(19, ' ') +
             "RUN1 more\r\n003 xxxxxxxxxxxxxxxxxxxRUN2\r\n",
         "RUN1"},
        {"001 header\n003" + std::string(20, '.') + "AB\n", "AB"},
        {"001 header\n003" + std::string(20, '.') + "\n", ""}, // ends where the number begins
        {"001 header\n003 short\n", "0000"},
        {"001 header\n004 other\n", "0000"},
        {"MSH|not pit\n003" + std::string(20, '.') + "RUN1\n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(at("pit", c.bytes).getRunNumber(), c.run) << c.bytes;
    EXPECT_TRUE(logHas("Line 003 NOT found in PIT file?!"));
}

// Filing asks one file many questions and keeps what it read and wrote;
// every answer must still be about the file on disk as it is now.
TEST_F(DataFileTest, AnswersFollowTheFileOnDiskAfterAnotherWriterChangedIt) {
    // Both contents are the same size and differ only in run number, so a size check alone cannot
    // tell the in-place rewrite apart.
    const std::string first = "001 header\n003" + std::string(20, '.') + "1111\n";
    const std::string second = "001 header\n003" + std::string(20, '.') + "2222\n";
    struct Case {
        const char* how;
        std::function<void()> change;
        std::string now; // what the file holds afterwards
        std::string run;
    } cases[] = {
        {"rewritten in place, same size", [&] { writeFile("c:\\d\\r", second); }, second, "2222"},
        {"replaced by another file",
         [&] {
             writeFile("c:\\d\\other", "MSH|^~\\&|lab\r\n");
             // The rename puts a different file under the same name rather than changing the old
             // one.
             std::filesystem::rename(host("c:\\d\\other"), host("c:\\d\\r"));
         },
         "MSH|^~\\&|lab\r\n", ""},
    };
    kv::fs::CreateDirectories("c:\\d");
    for (const auto& c : cases) {
        CDataFile file("c:\\d", "r");
        ASSERT_TRUE(file.WriteData(reinterpret_cast<const unsigned char*>(first.data()),
                                   static_cast<uint32_t>(first.size())));
        ASSERT_EQ(file.getRunNumber(), "1111") << c.how;
        // Opened before the change, so the old content can be checked after it.
        kv::fs::FilePtr before = file.OpenToRead();
        c.change();
        EXPECT_EQ(file.getRunNumber(), c.run) << c.how;
        CDataFile copy("c:\\d", "copy");
        EXPECT_TRUE(copy.clone(file)) << c.how;
        EXPECT_EQ(readFile("c:\\d\\copy"), c.now) << c.how;
        kv::fs::FilePtr after = file.OpenToRead();
        ASSERT_TRUE(after) << c.how;
        std::string read(256, '\0');
        read.resize(std::fread(read.data(), 1, read.size(), after.get()));
        EXPECT_EQ(read, c.now) << c.how;
        // A stream opened before the change reads what was there when it opened.
        read.assign(256, '\0');
        read.resize(std::fread(read.data(), 1, read.size(), before.get()));
        EXPECT_EQ(read, first) << c.how;
    }
    CDataFile gone("c:\\d", "gone");
    ASSERT_TRUE(gone.WriteData(reinterpret_cast<const unsigned char*>(first.data()),
                               static_cast<uint32_t>(first.size())));
    ASSERT_TRUE(gone.IsPIT());
    // Removed behind the object's back: every later answer must see the file gone.
    std::filesystem::remove(host("c:\\d\\gone"));
    EXPECT_FALSE(gone.IsPIT());
    EXPECT_FALSE(gone.OpenToRead());
    EXPECT_FALSE(gone.DeleteFileOnly());
}

// Under a filing step's hold every answer comes from one reading of the
// file; the object's own writes and deletes still show at once, another
// writer's change shows once the hold has ended.
TEST_F(DataFileTest, UnderAHoldAnswersComeFromOneReadingOfTheFile) {
    const std::string first = "001 header\n003" + std::string(20, '.') + "1111\n";
    const std::string second = "001 header\n003" + std::string(20, '.') + "2222\n";
    kv::fs::CreateDirectories("c:\\d");
    CDataFile file("c:\\d", "held");
    ASSERT_TRUE(file.WriteData(reinterpret_cast<const unsigned char*>(first.data()),
                               static_cast<uint32_t>(first.size())));
    {
        // From here answers come from the reading taken under the hold, until this hold ends.
        CDataFile::Steady hold(file);
        ASSERT_EQ(file.getRunNumber(), "1111");
        writeFile("c:\\d\\held", second);
        EXPECT_EQ(file.getRunNumber(), "1111") << "another writer, during the hold";
        CDataFile copy("c:\\d", "copy");
        ASSERT_TRUE(copy.clone(file));
        EXPECT_EQ(readFile("c:\\d\\copy"), first) << "the copy is of what the answers were";
        {
            // A nested hold on the same object, ending at once while the outer hold goes on.
            CDataFile::Steady inner(file);
        }
        EXPECT_EQ(file.getRunNumber(), "1111") << "an inner hold that ended ends nothing";
        // A write by the object itself replaces the held reading at once, even under the hold.
        ASSERT_TRUE(file.WriteData(reinterpret_cast<const unsigned char*>(second.data()),
                                   static_cast<uint32_t>(second.size())));
        EXPECT_EQ(file.getRunNumber(), "2222") << "its own write";
        // Another writer restores the first content during the hold; it only shows once the hold
        // has ended.
        writeFile("c:\\d\\held", first);
    }
    EXPECT_EQ(file.getRunNumber(), "1111") << "another writer, after the hold";
    {
        CDataFile::Steady hold(file);
        ASSERT_TRUE(file.IsPIT());
        // The object's own delete shows at once under the hold, unlike another writer's change.
        ASSERT_TRUE(file.DeleteFileOnly());
        EXPECT_FALSE(file.IsPIT()) << "its own delete";
        EXPECT_FALSE(file.OpenToRead());
    }
}

TEST_F(DataFileTest, SequenceNumberIsAPlaceholder) {
    // An MSH file gives a fixed string of ten zeros. An FHS file with no MSH record gives "" and
    // logs a warning. A non-HL7 file gives "".
    EXPECT_EQ(at("a", "MSH|x\nPID|\n").getSequenceNumber(), "0000000000");
    EXPECT_EQ(at("b", "FHS|x\nPID|\n").getSequenceNumber(), "");
    EXPECT_TRUE(logHas("WARNING - MSH record not found in HL7 file?!"));
    EXPECT_EQ(at("c", "001\n").getSequenceNumber(), "");
}

} // namespace
