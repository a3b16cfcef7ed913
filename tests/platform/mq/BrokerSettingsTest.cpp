// The broker settings: where they come from (the registry store, the
// environment over it) and what they make of a broker host.

#include "platform/mq/BrokerSettings.h"
#include "platform/registry/RegKey.h"
#include "tests/platform/mq/ScopedEnv.h"
#include "tests/support/TempDriveTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

using namespace kv::mq;
using kv::test::ScopedEnv;

namespace {

// Every broker variable the fixture clears, so values in the environment the tests run under
// cannot change what the settings read.
const char* const kEnvironment[] = {
    "KAVREN_MQ_USER",         "KAVREN_MQ_PASSWORD",     "KAVREN_MQ_VHOST", "KAVREN_MQ_TLS",
    "KAVREN_MQ_CACERT",       "KAVREN_MQ_CERT",         "KAVREN_MQ_KEY",   "KAVREN_MQ_TLS_PORT",
    "KAVREN_MQ_ACCOUNT_FILE", "KAVREN_MQ_LOCAL_ACCOUNT"};

// A store of the test's own and no broker variable in the environment.
class BrokerSettingsTest : public kv::test::TempDriveTree {
protected:
    void SetUp() override {
        TempDriveTree::SetUp();
        // Each ScopedEnv is kept in m_cleared for the whole test, so the variables stay cleared
        // while it runs.
        for (const char* name : kEnvironment)
            m_cleared.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    }
    // Writes each value as a string under LocalMachine SOFTWARE\Kavren. Names not given are left
    // as they stand, so a later call adds to or changes what earlier calls stored.
    void store(const std::map<std::string, std::string>& values) {
        kv::registry::CRegKey key;
        ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
        for (const auto& [name, value] : values)
            ASSERT_TRUE(key.SetString(name, value).ok());
    }

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_cleared;
};

TEST(LoopbackHostTest, OnlyTheLoopbackItselfCounts) {
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"LocalHost.", true},
        {"127.0.0.1", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
        {"198.18.0.2", false},
        {"10.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"lab.example", false},
        {"localhost.lab.example", false},
        {"127.0.0.1.lab.example", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

// Each case gives a host, the stored values, the expected TLS choice, whether TLS was turned off
// on purpose, and whether the access is usable.
TEST_F(BrokerSettingsTest, ABrokerOffThisMachineGetsTlsAndNoBuiltInAccount) {
    const struct {
        const char* what;
        const char* host;
        std::map<std::string, std::string> stored;
        bool tls;
        bool clearOnPurpose;
        bool usable;
    } cases[] = {
        {"own broker, nothing set", "127.0.0.1", {}, false, false, true},
        {"own broker by name", "localhost", {}, false, false, true},
        {"own broker, authority named",
         "localhost",
         {{"BrokerCaBundle", "/ca.pem"}},
         true,
         false,
         true},
        {"own broker, TLS asked for", "127.0.0.1", {{"BrokerTls", "on"}}, true, false, true},
        {"laboratory, nothing set", "198.18.0.2", {}, true, false, false},
        {"laboratory, user only", "lab.example", {{"BrokerUser", "practice"}}, true, false, false},
        {"laboratory, account set",
         "lab.example",
         {{"BrokerUser", "practice"}, {"BrokerPassword", "s3cret"}},
         true,
         false,
         true},
        {"laboratory, TLS turned off",
         "198.18.0.2",
         {{"BrokerUser", "practice"}, {"BrokerPassword", "s3cret"}, {"BrokerTls", "OFF"}},
         false,
         true,
         true},
        {"laboratory, TLS text not understood",
         "198.18.0.2",
         {{"BrokerUser", "practice"}, {"BrokerPassword", "s3cret"}, {"BrokerTls", "maybe"}},
         true,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            kv::registry::CRegKey key;
            ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE").ok());
            // The whole Kavren key is deleted first so no value from an earlier case carries over.
            key.DeleteTree("Kavren");
        }
        store(c.stored);
        const BrokerAccess access = BrokerAccessFor(c.host);
        EXPECT_EQ(access.tls, c.tls);
        EXPECT_EQ(access.clearOnPurpose, c.clearOnPurpose);
        EXPECT_EQ(access.usable.ok(), c.usable) << access.usable.text;
        // Per these cases, a host off this machine is unusable without both BrokerUser and
        // BrokerPassword, and the refusal names both settings.
        if (!c.usable) {
            EXPECT_EQ(access.usable.reason, MQRC_NOT_AUTHORIZED);
            EXPECT_NE(access.usable.text.find("BrokerUser and BrokerPassword"), std::string::npos)
                << access.usable.text;
        }
    }
}

TEST_F(BrokerSettingsTest, TheStoreIsReadAndTheEnvironmentOverridesIt) {
    // Every stored value is read back as written, and the TLS text "off" becomes TlsChoice::Off.
    store({{"BrokerUser", "practice"},
           {"BrokerPassword", "from-store"},
           {"BrokerVirtualHost", "/lab"},
           {"BrokerTls", "off"},
           {"BrokerCaBundle", "/etc/kavren/lab-ca.pem"},
           {"BrokerCertificate", "/etc/kavren/client.pem"},
           {"BrokerKey", "/etc/kavren/client.key"},
           {"BrokerTlsPort", "5671"}});
    BrokerSettings s = ReadBrokerSettings();
    EXPECT_EQ(s.user, "practice");
    EXPECT_EQ(s.password, "from-store");
    EXPECT_EQ(s.virtualHost, "/lab");
    EXPECT_EQ(s.tls, TlsChoice::Off);
    EXPECT_EQ(s.caBundle, "/etc/kavren/lab-ca.pem");
    EXPECT_EQ(s.certificate, "/etc/kavren/client.pem");
    EXPECT_EQ(s.key, "/etc/kavren/client.key");
    EXPECT_EQ(s.tlsPort, "5671");

    // Each variable overrides its own value only; an empty one overrides
    // nothing.
    ScopedEnv password("KAVREN_MQ_PASSWORD", "from-environment");
    ScopedEnv tls("KAVREN_MQ_TLS", "yes");
    ScopedEnv port("KAVREN_MQ_TLS_PORT", "15671");
    // An empty KAVREN_MQ_USER leaves the stored user in place, as the check below shows.
    ScopedEnv user("KAVREN_MQ_USER", "");
    // Values with no variable set, such as the virtual host and the CA bundle, still come from the
    // store.
    s = ReadBrokerSettings();
    EXPECT_EQ(s.user, "practice");
    EXPECT_EQ(s.password, "from-environment");
    EXPECT_EQ(s.virtualHost, "/lab");
    EXPECT_EQ(s.tls, TlsChoice::On);
    EXPECT_EQ(s.caBundle, "/etc/kavren/lab-ca.pem");
    EXPECT_EQ(s.tlsPort, "15671");

    // A change in the store is seen by the next reader of this process.
    store({{"BrokerVirtualHost", "/other"}});
    // Nothing read before is kept: this read gives the value stored just now.
    EXPECT_EQ(ReadBrokerSettings().virtualHost, "/other");
}

TEST_F(BrokerSettingsTest, TheAccountFileGivesTheAccountWhereNoneIsSet) {
    // The account file lives in the test's scratch folder and is removed, then rewritten or left
    // absent, for each case.
    const std::string file = scratch() + "/account";
    const struct {
        const char* what;
        const char* content; // nullptr: no file
        std::map<std::string, std::string> stored;
        const char* user; // what the settings give; nullptr: unusable
        const char* password;
    } cases[] = {
        {"the file", "BrokerUser=kavren\nBrokerPassword=s3cret\n", {}, "kavren", "s3cret"},
        {"CR LF and other lines",
         "# made by broker-start\r\nBrokerPassword=p\r\nBrokerUser=u\r\n",
         {},
         "u",
         "p"},
        {"an account that is set wins",
         "BrokerUser=kavren\nBrokerPassword=s3cret\n",
         {{"BrokerUser", "practice"}, {"BrokerPassword", "own"}},
         "practice",
         "own"},
        {"no password in the file", "BrokerUser=kavren\n", {}, nullptr, nullptr},
        {"no file", nullptr, {}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file.c_str());
        // Written in binary so that CR LF lines reach the reader as written.
        if (c.content != nullptr)
            std::ofstream(file, std::ios::binary) << c.content;
        // The stored user and password are blanked and the file is named, so the account can come
        // only from the file unless the case stores its own.
        store({{"BrokerUser", ""}, {"BrokerPassword", ""}, {"BrokerAccountFile", file}});
        store(c.stored);
        const BrokerSettings s = ReadBrokerSettings();
        // Where the account is unusable, the user and password read back are not checked.
        if (c.user != nullptr) {
            EXPECT_EQ(s.user, c.user);
            EXPECT_EQ(s.password, c.password);
        }
        // Every host, on this machine or not, gets the account or nothing.
        for (const char* host : {"127.0.0.1", "lab.example"}) {
            const BrokerAccess access = BrokerAccessFor(host);
            EXPECT_EQ(access.usable.ok(), c.user != nullptr) << host << ": " << access.usable.text;
            if (c.user == nullptr) {
                EXPECT_EQ(access.usable.reason, MQRC_NOT_AUTHORIZED) << host;
                // The refusal names the file by its path, and accountMissing is false in every
                // such case.
                EXPECT_NE(access.usable.text.find("The broker account file [" + file +
                                                  "] cannot be used"),
                          std::string::npos)
                    << access.usable.text;
                EXPECT_FALSE(access.accountMissing);
            }
        }
    }
}

} // namespace
