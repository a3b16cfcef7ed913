/*
 * Checks that SuiteSetting and SigningText read string values from the suite's key under the local
 * machine root inside a temporary drive tree. The default is returned while the key or value is
 * missing, and also when the value is empty or is not a string; value names are matched without
 * regard to case.
 */
#include "common/SuiteSettings.h"
#include "tests/support/TempDriveTree.h"

#include "platform/registry/RegKey.h"

#include <gtest/gtest.h>

namespace {

class SuiteSettingsTest : public kv::test::TempDriveTree {};

TEST_F(SuiteSettingsTest, RegistryValueOverridesTheBuiltInDefault) {
    EXPECT_EQ(SuiteSetting("DefaultServerHost", "localhost"), "localhost");

    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    // Creating the key with no values in it still leaves the default in place.
    EXPECT_EQ(SuiteSetting("DefaultServerHost", "localhost"), "localhost");
    ASSERT_TRUE(key.SetString("DefaultServerHost", "mq.lab.example").ok());
    ASSERT_TRUE(key.SetString("Empty", "").ok());
    ASSERT_TRUE(key.SetDword("Number", 7).ok());

    // Asking in lower case finds the value stored as DefaultServerHost.
    EXPECT_EQ(SuiteSetting("defaultserverhost", "localhost"), "mq.lab.example");
    EXPECT_EQ(SuiteSetting("Empty", "built-in"), "built-in");
    // A DWORD under that name is passed over and the default comes back.
    EXPECT_EQ(SuiteSetting("Number", "built-in"), "built-in");
}

} // namespace

#include "common/SigningText.h"

namespace {

TEST_F(SuiteSettingsTest, SigningTextComesFromTheRegistryWhenSet) {
    EXPECT_EQ(SigningText(), DefaultSigningText());
    // The built-in signing text is 16 characters, the same length as the value written below.
    EXPECT_EQ(std::string(DefaultSigningText()).size(), 16u);
    kv::registry::CRegKey key;
    ASSERT_TRUE(key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok());
    ASSERT_TRUE(key.SetString("SigningText", "0123456789ABCDEF").ok());
    EXPECT_EQ(SigningText(), "0123456789ABCDEF");
}

} // namespace
