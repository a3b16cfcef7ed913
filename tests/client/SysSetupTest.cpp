#include "client/SysSetup.h"
#include "tests/support/LogFixture.h"

#include "platform/fs/AccessList.h"
#include "platform/fs/Files.h"
#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class SysSetupTest : public kv::test::LogFixture {
protected:
    std::vector<std::string> linesStartingWith(const std::string& head) const {
        std::vector<std::string> out;
        for (const auto& m : logMessages())
            if (m.rfind(head, 0) == 0)
                out.push_back(m);
        return out;
    }
};

TEST_F(SysSetupTest, FreshTreeIsBuiltSharedAndInOrder) {
    {
        CSysSetup setup;
        setup.Setup();
    }
    for (const char* f : {"c:\\xav\\bin\\dll", "c:\\xav\\path\\process", "c:\\xav\\xfer\\orm_ack",
                          "c:\\xav\\security", "c:\\xav\\upgrade"}) {
        EXPECT_TRUE(kv::fs::IsDirectory(f)) << f;
        EXPECT_TRUE(kv::fs::HasSharedAccess(f)) << f;
    }
    for (const char* f : {"c:\\xav\\xfer\\intray", "c:\\xav\\xfer\\outtray", "c:\\xav\\web"})
        EXPECT_FALSE(kv::fs::Exists(f)) << f;
    EXPECT_EQ(linesStartingWith("Checking path [").size(), 20u);
    EXPECT_TRUE(logHas("CSysSetup"));
    EXPECT_TRUE(logHas("~CSysSetup"));
}

TEST_F(SysSetupTest, OnlyMissingFoldersAreRebuilt) {
    CSysSetup().Setup();
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\txd"));
    ASSERT_TRUE(kv::fs::RemoveDirectory("c:\\xav\\xfer\\orm_ack"));
    const auto before = linesStartingWith("Path [").size();
    CSysSetup().Setup();
    auto rebuilt = linesStartingWith("Path [");
    rebuilt.erase(rebuilt.begin(), rebuilt.begin() + before);
    EXPECT_EQ(rebuilt, (std::vector<std::string>{"Path [c:\\xav\\xfer\\txd] rebuilt",
                                                 "Path [c:\\xav\\xfer\\orm_ack] rebuilt"}));
}

TEST_F(SysSetupTest, MissingParentIsReportedAndTheStartGoesOn) {
    CSysSetup setup;
    // A file where the path folder belongs: nothing below it can be made.
    writeFile("c:\\xav\\path", "not a folder");
    setup.Setup();
    auto errors = linesStartingWith("Required base Directory not present");
    EXPECT_EQ(errors.size(), 4u); // old, new, tmp, process
    EXPECT_TRUE(kv::fs::IsDirectory("c:\\xav\\xfer\\xml"));
}

} // namespace

namespace {

TEST_F(SysSetupTest, ProductSuiteIsOneOfTheNamedSuites) {
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal Server")); // no value at all
    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine,
                           "System\\CurrentControlSet\\Control\\ProductOptions")
                    .ok());
    ASSERT_TRUE(key.SetMultiString("ProductSuite", {"Enterprise", "Terminal Server"}).ok());
    EXPECT_TRUE(CSysSetup::IsProductSuite("Terminal Server"));
    EXPECT_TRUE(CSysSetup::IsProductSuite("Enterprise"));
    EXPECT_FALSE(CSysSetup::IsProductSuite("Terminal"));
    EXPECT_FALSE(CSysSetup::IsProductSuite(""));
}

} // namespace
