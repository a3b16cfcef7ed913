// The names-only listing of a folder: what it lists and how it tells
// folders, beside the full listing that looks at every entry.
#include "platform/fs/Files.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <unistd.h>

namespace kv::fs {
namespace {

class ListNamesTest : public kv::test::TempDriveTree {
protected:
    // Collects a listing into a map from name to is-folder. emplace fails on a name already seen,
    // so a duplicate is reported, and the map comparisons also prove each name appears once.
    std::map<std::string, bool> listed(const std::string& folder) const {
        std::map<std::string, bool> out;
        for (const DirName& e : ListNames(folder))
            EXPECT_TRUE(out.emplace(e.name, e.directory).second) << "twice: " << e.name;
        return out;
    }
};

TEST_F(ListNamesTest, EveryNameWithItsKindAndNeitherDotEntry) {
    makeFolder("c:\\res");
    writeFile("c:\\res\\a.pit", "x");
    // A dot-led temporary name is an ordinary entry here and is listed like any other file.
    writeFile("c:\\res\\.a.pit.0123abcd.tmp", "half");
    writeFile("c:\\res\\NoExtension", "x");
    makeFolder("c:\\res\\sub");
    // Only "." and ".." are left out; other dot names, folders included, are listed.
    makeFolder("c:\\res\\.hidden");
    // A link counts as what it points at, as in the full listing.
    ASSERT_EQ(::symlink(host("c:\\res\\sub").c_str(), host("c:\\res\\tosub").c_str()), 0);
    ASSERT_EQ(::symlink(host("c:\\res\\a.pit").c_str(), host("c:\\res\\toa").c_str()), 0);
    // The target does not exist, so this link counts as not a folder.
    ASSERT_EQ(::symlink("/nonexistent/kv", host("c:\\res\\dangling").c_str()), 0);

    const std::map<std::string, bool> expected{
        {"a.pit", false},       {".a.pit.0123abcd.tmp", false},
        {"NoExtension", false}, {"sub", true},
        {".hidden", true},      {"tosub", true},
        {"toa", false},         {"dangling", false}};
    EXPECT_EQ(listed("c:\\res"), expected);
    // The folder named in upper case reaches the same host folder and gives the same names in
    // their stored case.
    EXPECT_EQ(listed("C:\\RES"), expected) << "case does not count";

    // The same names and kinds as the full listing gives, less its dot entries.
    std::map<std::string, bool> full;
    // The full listing is stripped of "." and ".." here so the two maps can be compared whole.
    for (const DirEntry& e : FindFiles("c:\\res\\*.*"))
        if (e.name != "." && e.name != "..")
            full.emplace(e.name, e.directory);
    EXPECT_EQ(listed("c:\\res"), full);
}

TEST_F(ListNamesTest, OnlyTheNamesKeptAreListed) {
    makeFolder("c:\\res");
    for (const char* name : {"a.pit", ".a.pit.0123abcd.tmp", "b.tmp", ".b.pit.zzzzzzzz.tmp"})
        writeFile(std::string("c:\\res\\") + name, "x");
    makeFolder("c:\\res\\.c.pit.00000000.tmp");
    std::vector<std::string> offered;
    std::map<std::string, bool> kept;
    // With a filter, every name is passed to it, and only the names it returns true for come back,
    // each with its kind.
    for (const DirName& e : ListNames("c:\\res", [&](std::string_view name) {
             offered.emplace_back(name);
             // Kept names need a leading dot, a ".tmp" end and more than four characters. "b.tmp"
             // fails the dot test, so three of the five names are kept, one of them a folder.
             return name.size() > 4 && name.front() == '.' && name.ends_with(".tmp");
         }))
        kept.emplace(e.name, e.directory);
    EXPECT_EQ(kept, (std::map<std::string, bool>{{".a.pit.0123abcd.tmp", false},
                                                 {".b.pit.zzzzzzzz.tmp", false},
                                                 {".c.pit.00000000.tmp", true}}));
    // Sorted because only which names were offered is checked, not their order.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{".a.pit.0123abcd.tmp", ".b.pit.zzzzzzzz.tmp",
                                                 ".c.pit.00000000.tmp", "a.pit", "b.tmp"}))
        << "every name but the dot entries is offered once";
}

TEST_F(ListNamesTest, MissingEmptyOrNoFolderListsNothing) {
    makeFolder("c:\\empty");
    writeFile("c:\\file.txt", "x");
    // A missing folder, one under a missing folder, and a path that is a file all give an empty
    // list.
    for (const char* folder : {"c:\\empty", "c:\\missing", "c:\\missing\\deeper", "c:\\file.txt"})
        EXPECT_TRUE(ListNames(folder).empty()) << folder;
}

TEST_F(ListNamesTest, ManyNamesAreAllListed) {
    makeFolder("c:\\many");
    for (int i = 0; i < 3000; ++i)
        writeFile("c:\\many\\r" + std::to_string(i) + ".pit", "");
    std::vector<std::string> names;
    for (const DirName& e : ListNames("c:\\many"))
        names.push_back(e.name);
    // Both sides are sorted as strings ("r10" before "r2"), so listing order does not matter; 3000
    // names check that none is lost or repeated.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i)
        expected.push_back("r" + std::to_string(i) + ".pit");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace kv::fs
