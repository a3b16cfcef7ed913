#pragma once

#include <string>

namespace kv::test {

// A certificate authority of the test's own, made in a temporary folder by
// the project's script (scripts/broker-tls.sh), which issues broker
// certificates for the names a test needs. The folder goes with the object.
class TestAuthority {
public:
    TestAuthority();
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    bool ready() const { return m_ready; }
    // What clients trust.
    std::string bundle() const { return m_dir + "/ca.pem"; }
    // Issues a server certificate <name>.pem with its key <name>.key whose
    // names are `alternativeNames` (e.g. "IP:198.18.0.2,DNS:lab.example");
    // the certificate's path, or empty when it failed.
    std::string issue(const std::string& name, const std::string& alternativeNames) const;
    std::string keyOf(const std::string& name) const { return m_dir + "/" + name + ".key"; }

private:
    std::string m_folder;
    std::string m_dir;
    bool m_ready = false;
};

} // namespace kv::test
