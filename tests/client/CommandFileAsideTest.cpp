// Command files that must not be carried out: one beyond the size limits,
// and one that an earlier run began and could not finish. Both are set
// aside with their names; files within the limits are left to the
// dispatch. (The whole client run, with a real kill, is in the end-to-end
// command file tests.)
#include "client/CommandFileAside.h"
#include "client/CommandFileLimits.h"
#include "common/LogFormat.h"
#include "tests/support/LogFixture.h"
#include "tests/support/OtherAccount.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kFolder = "c:\\xav\\xfer\\xml";

std::string Elements(size_t count) {
    std::string xml = "<Commands>";
    for (size_t i = 1; i < count; ++i)
        xml += "<a/>";
    return xml + "</Commands>";
}

// A file of exactly `bytes` bytes with a handful of elements.
std::string OfSize(size_t bytes) {
    const std::string head = "<r><BuildDirectory drive='C:' path='\\x'/>";
    const std::string tail = "</r>";
    return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const kv::fs::DirEntry& e : kv::fs::FindFiles(folder + "\\*.*"))
        if (!e.directory)
            names.push_back(e.name);
    return names;
}

class CommandFileAsideTest : public kv::test::LogFixture {
protected:
    void SetUp() override {
        LogFixture::SetUp();
        makeFolder(kFolder);
    }

    // Runs `step` with the console captured into `console`.
    template <class Step> auto Captured(Step step) {
        testing::internal::CaptureStdout();
        auto result = step();
        std::fflush(stdout);
        console = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string console;
};

TEST_F(CommandFileAsideTest, LimitsOnBytesAndElements) {
    const std::string tooMany = "holds more than 2000 elements";
    const std::string tooLarge = "is larger than 1048576 bytes";
    std::string entity = "<!DOCTYPE r [<!ENTITY e \"";
    for (int i = 0; i < 100; ++i)
        entity += "<a/>";
    entity += "\">]><r>";
    for (int i = 0; i < 25; ++i)
        entity += "&e;";
    entity += "</r>";
    const struct {
        const char* what;
        std::string xml;
        std::string why;
    } cases[] = {
        {"a real file", "<r><RemoteCommand Command='NoDebug'/></r>", ""},
        {"2,000 elements", Elements(2000), ""},
        {"2,001 elements", Elements(2001), tooMany},
        {"100,000 elements in 400 kB", Elements(100000), tooMany},
        {"exactly 1 MiB", OfSize(1024 * 1024), ""},
        {"1 MiB and a byte", OfSize(1024 * 1024 + 1), tooLarge},
        {"elements that an entity brings", entity, tooMany},
        // Never dispatched: the command processing reports it as before.
        {"many elements, not sound XML", Elements(3000).substr(0, 3000 * 4), ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        writeFile(kFolder + "\\cmd.xml", c.xml);
        EXPECT_EQ(CCommandFileLimits::Exceeded(kFolder + "\\cmd.xml"), c.why) << c.what;
    }
}

TEST_F(CommandFileAsideTest, UnfinishedFilesAreSetAsideWithTheirNames) {
    CCommandFileAside aside(kFolder);
    writeFile(kFolder + "\\underway\\20261214010203-00042.xml", "<r/>");
    writeFile(kFolder + "\\underway\\result.xml", "second");
    // An earlier file of the same name is kept too.
    writeFile(kFolder + "\\aside\\result.xml", "first");
    writeFile(kFolder + "\\waiting.xml", "<r/>");

    const std::vector<std::string> moved = Captured([&] { return aside.SetAsideUnfinished(); });

    EXPECT_EQ(moved, (std::vector<std::string>{kFolder + "\\aside\\20261214010203-00042.xml",
                                               kFolder + "\\aside\\result_1.xml"}));
    EXPECT_TRUE(Names(kFolder + "\\underway").empty());
    EXPECT_EQ(readFile(kFolder + "\\aside\\result.xml"), "first");
    EXPECT_EQ(readFile(kFolder + "\\aside\\result_1.xml"), "second");
    EXPECT_EQ(Names(kFolder), std::vector<std::string>{"waiting.xml"});
    const std::string line = "ERROR - Command file [result.xml] did not finish in an earlier run "
                             "- set aside as [c:\\xav\\xfer\\xml\\aside\\result_1.xml]";
    EXPECT_TRUE(errorLogged(line));
    EXPECT_NE(console.find(line + "\n"), std::string::npos) << console;
    // Set aside once: the next run finds nothing underway.
    EXPECT_TRUE(Captured([&] { return aside.SetAsideUnfinished(); }).empty());
}

TEST_F(CommandFileAsideTest, AFileBeyondTheLimitsIsSetAsideUnread) {
    CCommandFileAside aside(kFolder);
    writeFile(kFolder + "\\big.xml", "<r/>");
    const std::string placed =
        Captured([&] { return aside.Refuse("big.xml", "holds more than 2000 elements"); });
    EXPECT_EQ(placed, kFolder + "\\aside\\big.xml");
    EXPECT_FALSE(kv::fs::Exists(kFolder + "\\big.xml"));
    EXPECT_EQ(readFile(kFolder + "\\aside\\big.xml"), "<r/>");
    EXPECT_TRUE(
        errorLogged("ERROR - Command file [big.xml] holds more than 2000 elements - refused "
                    "and set aside as [c:\\xav\\xfer\\xml\\aside\\big.xml]"));
}

TEST_F(CommandFileAsideTest, AFileIsUnderwayWhileItIsCarriedOut) {
    CCommandFileAside aside(kFolder);
    writeFile(kFolder + "\\cmd.xml", "<r/>");
    ASSERT_TRUE(aside.MarkUnderway("cmd.xml"));
    EXPECT_FALSE(kv::fs::Exists(kFolder + "\\cmd.xml"));
    EXPECT_EQ(readFile(kFolder + "\\underway\\cmd.xml"), "<r/>");
    // The folder's search for command files does not see it.
    EXPECT_TRUE(kv::fs::FindFiles(kFolder + "\\*.xml").empty());

    // A file that cannot be moved is not carried out.
    EXPECT_FALSE(Captured([&] { return aside.MarkUnderway("gone.xml"); }));
    EXPECT_NE(console.find("ERROR - Command file [gone.xml] cannot be marked underway - "),
              std::string::npos)
        << console;
}

TEST_F(CommandFileAsideTest, AFileThatCannotBeSetAsideStaysWhereItIs) {
    CCommandFileAside aside(kFolder);
    writeFile(kFolder + "\\underway\\cmd.xml", "<r/>");
    writeFile(kFolder + "\\aside", "a file where the folder should be");
    EXPECT_TRUE(Captured([&] { return aside.SetAsideUnfinished(); }).empty());
    EXPECT_EQ(readFile(kFolder + "\\underway\\cmd.xml"), "<r/>");
    EXPECT_NE(console.find("cannot be set aside - "), std::string::npos) << console;
}

// The command folder is the group's to write: a member of the group puts
// links where the client expects its own folders and files, as the client
// runs as root. Nothing is taken out of, or put into, what a link points
// at; each link is reported and left where it is.
class PlantedLinkTest : public CommandFileAsideTest {
protected:
    void SetUp() override {
        CommandFileAsideTest::SetUp();
        // The folder as the client's tree makes it, and a folder that only
        // root may enter.
        ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(host(kFolder), kv::fs::FolderAccess::GroupAddsOwn));
        kv::test::OtherAccount::OpenPathTo(host(kFolder));
        writeFile("c:\\private\\passwd", "root:x:0:0");
        writeFile("c:\\private\\shadow", "root:$6$secret");
        ASSERT_EQ(::chmod(host("c:\\private").c_str(), 0700), 0);
    }
    // What a member of the group manages: a link at `link` to `target`.
    void MemberPlants(const std::string& link, const std::string& target) {
        const std::string from = host(link), to = host(target);
        const int planted = kv::test::OtherAccount::Run(
            [&] { return ::symlink(to.c_str(), from.c_str()) == 0 ? 0 : 1; },
            kv::test::kTestSuiteGroup);
        ASSERT_EQ(planted, 0) << "a member could not put a link at " << link;
    }
    std::vector<std::string> Private() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(host("c:\\private")))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static bool IsLink(const std::string& hostPath) {
        struct stat st {};
        return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }
    kv::test::TestSuiteGroup m_group;
};

TEST_F(PlantedLinkTest, NothingIsMovedOutOfOrIntoWhatALinkPointsAt) {
    const std::string underway = kFolder + "\\underway";
    const std::string aside = kFolder + "\\aside";
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string link;              // the link reported
        std::vector<std::string> left; // files that stay where they were
    } cases[] = {
        {"underway is a link to root's folder",
         [&] { MemberPlants(underway, "c:\\private"); },
         underway,
         {kFolder + "\\cmd.xml"}},
        {"aside is a link to root's folder",
         [&] {
             writeFile(underway + "\\left.xml", "<r/>");
             MemberPlants(aside, "c:\\private");
         },
         aside,
         {underway + "\\left.xml", kFolder + "\\big.xml"}},
        {"a link to root's file underway",
         [&] {
             makeFolder(underway);
             ASSERT_TRUE(kv::fs::ShareWithSuiteGroup(host(underway)));
             MemberPlants(underway + "\\shadow.xml", "c:\\private\\shadow");
         },
         underway + "\\shadow.xml",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& folder : {underway, aside})
            std::filesystem::remove_all(host(folder));
        writeFile(kFolder + "\\cmd.xml", "<r/>");
        writeFile(kFolder + "\\big.xml", "<r/>");
        c.plant();

        CCommandFileAside step(kFolder);
        Captured([&] {
            step.SetAsideUnfinished();
            step.Refuse("big.xml", "holds more than 2000 elements");
            return step.MarkUnderway("cmd.xml");
        });

        EXPECT_EQ(Private(), (std::vector<std::string>{"passwd", "shadow"}));
        EXPECT_EQ(readFile("c:\\private\\shadow"), "root:$6$secret");
        EXPECT_TRUE(IsLink(host(c.link)));
        for (const std::string& file : c.left)
            EXPECT_EQ(readFile(file), "<r/>") << file;
        const std::string line = "ERROR - " + LinkNotFollowed(c.link);
        EXPECT_TRUE(errorLogged(line)) << line;
        EXPECT_NE(console.find(line + "\n"), std::string::npos) << console;
    }
}

} // namespace
