/*
 * Makes a private certificate authority by running the project's TLS script in a fresh temporary
 * folder, then signs server certificates with it through two openssl commands. issue does nothing
 * unless the constructor set m_ready. The folder is removed with the object.
 */
#include "TestAuthority.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kv::test {

TestAuthority::TestAuthority() {
    char folder[] = "/tmp/kavren-authority-XXXXXX";
    // If mkdtemp fails, m_folder stays empty, so ready() is false and the destructor removes
    // nothing.
    if (::mkdtemp(folder) == nullptr)
        return;
    m_folder = folder;
    m_dir = m_folder + "/tls";
    const std::string make =
        std::string(KAVREN_SOURCE_DIR) + "/scripts/broker-tls.sh " + m_dir + " >/dev/null 2>&1";
    m_ready = std::system(make.c_str()) == 0;
}

TestAuthority::~TestAuthority() {
    if (!m_folder.empty())
        std::filesystem::remove_all(m_folder);
}

std::string TestAuthority::issue(const std::string& name,
                                 const std::string& alternativeNames) const {
    if (!m_ready)
        return {};
    const std::string base = m_dir + "/" + name;
    // The extension file carries the subject alternative names that a client checks the host
    // against, and marks the certificate as a server certificate that is not a CA.
    std::ofstream(base + ".ext") << "subjectAltName=" << alternativeNames
                                 << "\nbasicConstraints=CA:FALSE\n"
                                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                                    "extendedKeyUsage=serverAuth\n";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string request = "openssl req -newkey rsa:2048 -nodes -sha256 -keyout " + base +
                                ".key -out " + base + ".csr -subj /CN=" + name + quiet;
    const std::string sign = "openssl x509 -req -sha256 -days 30 -in " + base + ".csr -CA " +
                             m_dir + "/ca.pem -CAkey " + m_dir + "/ca.key -CAcreateserial -out " +
                             base + ".pem -extfile " + base + ".ext" + quiet;
    // The request writes <name>.key and <name>.csr, and signing reads the csr; if either command
    // fails, empty is returned.
    if (std::system(request.c_str()) != 0 || std::system(sign.c_str()) != 0)
        return {};
    return base + ".pem";
}

} // namespace kv::test
