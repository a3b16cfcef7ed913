// What the client program loads at every start: a run never fetches XML
// from the network, so neither libcurl nor what it brings (GnuTLS,
// Kerberos, LDAP) is loaded, while the tray program, which downloads its
// upgrades, keeps libcurl.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

namespace {

// The shared libraries the dynamic loader maps for a program, as it lists
// them without running the program.
std::string LoadedLibraries(const std::string& program) {
    const kv::test::ProgramOutcome listed =
        kv::test::RunProgram(program, {}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    return listed.output;
}

TEST(ClientLibrariesTest, TheClientStartsWithoutTheNetworkLibrariesOfTheXmlParser) {
    const std::string client = LoadedLibraries("Kavren");
    ASSERT_NE(client.find("libc.so"), std::string::npos) << client;
    for (const char* library : {"libxerces-c", "libcurl", "libgnutls", "libkrb5", "libldap"})
        EXPECT_EQ(client.find(library), std::string::npos) << library << " in\n" << client;

    const std::string tray = LoadedLibraries("KvSysTray");
    EXPECT_NE(tray.find("libcurl"), std::string::npos) << tray;
}

} // namespace
