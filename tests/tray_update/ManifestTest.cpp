// The update manifest's lines, the site code of the status reports and the
// digest text.

#include "tray/StatusReport.h"
#include "tray/UpdateManifest.h"
#include "tray/UpdateTransfer.h"
#include "tray/UpgradeCheck.h"

#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

namespace {

const std::string kManifestUrl = "https://updates.example/kavren/version.manifest?123000000";

TEST(UpdateManifest, LinesAndKeys) {
    struct Case {
        const char* what;
        std::string text;
        bool enabled;
        std::string options;
        std::string checksum;
        std::string fileUrl;
    } cases[] = {
        {"blanks around '=' and CR LF", "enabled = true\r\nupdatefile = a.exe\r\n", true, "", "",
         "https://updates.example/kavren/a.exe"},
        {"key in capitals, value in capitals", "ENABLED=TRUE\nUpdateFile=a.exe\n", false, "", "",
         "https://updates.example/kavren/a.exe"},
        {"enabled once stays enabled", "enabled=true\nenabled=false\n", true, "", "", ""},
        {"comments and lines without '='", "#enabled=true\nenabled\n\n  \t\n", false, "", "", ""},
        {"sub-folder of the update file", "updatefile=v9/setup.exe", false, "", "",
         "https://updates.example/kavren/v9/setup.exe"},
        {"options joined without blanks", "updateoptions = /S  /D=x\n", false, "/S/D=x", "", ""},
        {"last of a repeated key, value keeps '='", "checksum=a\nCheckSum=b=c\n", false, "", "b=c",
         ""},
        {"last line without line end", "enabled=true\nchecksum=ab", true, "", "ab", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CUpdateManifest m = CUpdateManifest::Parse(c.text, kManifestUrl);
        EXPECT_EQ(m.enabled, c.enabled);
        EXPECT_EQ(m.options, c.options);
        EXPECT_EQ(m.checksum, c.checksum);
        EXPECT_EQ(m.updateFileUrl, c.fileUrl);
    }
    EXPECT_EQ(CUpdateManifest::Parse("currentversion = 9.1.2", kManifestUrl).currentVersion,
              "9.1.2");
    // No '/' to cut at: no update file URL can be formed.
    EXPECT_EQ(CUpdateManifest::Parse("updatefile=a.exe", "nothing?1").updateFileUrl, "");
}

TEST(UpdateManifest, StripWhitespace) {
    EXPECT_EQ(StripWhitespace(" A\tb \r\nC ", false), "AbC");
    EXPECT_EQ(StripWhitespace(" A\tb \r\nC ", true), "abc");
}

TEST(UpdateManifest, Md5HexDigestIsLowerCase) {
    EXPECT_EQ(Md5HexDigest(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5HexDigest(std::string("a\0b", 3)), Md5HexDigest(std::string("a\0b", 3)));
    EXPECT_EQ(Md5HexDigest("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
}

class SiteCodeTest : public kv::test::TempDriveTree {};

TEST_F(SiteCodeTest, FirstSiteAttributeOfTheFileHead) {
    const std::string path = "c:\\xav\\config\\KavrenConfig.xml";
    EXPECT_FALSE(ReadSiteCode(path)) << "missing file";

    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> site;
    } cases[] = {
        {"plain", "<Kavren><ClientQueues site=\"GP0042\" x=\"1\"/>", "GP0042"},
        {"first of two", "<a site=\"one\"/><b site=\"two\"/>", "one"},
        {"empty value", "<a site=\"\"/>", ""},
        {"cut to 19 characters", "<a site=\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\"/>", "ABCDEFGHIJKLMNOPQRS"},
        {"no attribute", "<a place=\"x\"/>", std::nullopt},
        {"attribute after byte 1023", std::string(1020, ' ') + "<a site=\"late\"/>", std::nullopt},
        {"value cut by the end of the head", std::string(1014, ' ') + "site=\"abcdef\"", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path, c.text);
        EXPECT_EQ(ReadSiteCode(path), c.site);
    }
}

} // namespace

namespace {

TEST(UpdateUrls, ServerAndAccountChecks) {
    EXPECT_TRUE(IsHttpsUrl("https://updates.example/kavren/version.manifest"));
    EXPECT_FALSE(IsHttpsUrl("http://updates.example/kavren/version.manifest"));
    EXPECT_FALSE(IsHttpsUrl("ftp://updates.example/x"));
    EXPECT_FALSE(IsHttpsUrl("updates.example/x"));

    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {"https://u.example/kavren/m?1", "https://U.EXAMPLE/kavren/files/x.exe", true},
        {"https://u.example/m", "https://u.example:443/x", true},
        {"https://u.example/m", "https://u.example:8443/x", false},
        {"https://u.example/m", "https://evil.example/x", false},
        {"https://u.example/m", "http://u.example/x", false},
        {"https://u.example/m", "https://u.example@evil.example/x", false},
        {"https://u.example/m", "not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameServer(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(ServerOrigin("https://u.example:8443/a/b?c"), "https://u.example:8443");

    std::string user = "kept", password = "kept";
    EXPECT_EQ(TakeUserInfo("https://u.example/m", user, password), "https://u.example/m");
    EXPECT_EQ(user, "kept");
    EXPECT_EQ(TakeUserInfo("https://me:p%40ss@u.example/m", user, password),
              "https://u.example/m");
    EXPECT_EQ(user, "me");
    EXPECT_EQ(password, "p@ss");
    // The rest stays as written: no path is added where there was none.
    EXPECT_EQ(TakeUserInfo("https://you:pw@u.example:8443?x=1", user, password),
              "https://u.example:8443?x=1");
    EXPECT_EQ(user, "you");
    EXPECT_EQ(TakeUserInfo("https://u.example:8443", user, password), "https://u.example:8443");
}

} // namespace
