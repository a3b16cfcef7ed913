#pragma once
// A listening TCP socket held by another local account: what any account
// can open on a loopback port where no broker listens. A forked child
// gives up root for "nobody" (or stays root, for the cases that must be
// accepted), listens on the addresses given and counts every byte that
// connections bring it, until the test asks for the count.
//
// Playing another account needs root, as CI runs the tests: run as
// anybody else, the child cannot change account and ready() says why.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::test {

class ForeignListener {
public:
    struct Address {
        std::string ip;    // "127.0.0.1", "0.0.0.0", "::1", "::", "::ffff:127.0.0.1"
        unsigned port = 0; // 0: a free one the system picks
    };
    // As "nobody" unless `asRoot`.
    explicit ForeignListener(const std::vector<Address>& addresses, bool asRoot = false);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    // The port of the i-th address.
    unsigned port(std::size_t i = 0) const { return i < m_ports.size() ? m_ports[i] : 0; }
    // The uid of the account it listens as.
    uid_t owner() const { return m_owner; }
    // Stops listening and gives the bytes all connections sent it; -1 when
    // the child failed.
    long finish();

private:
    pid_t m_child = -1;
    int m_control = -1; // closed to stop the child
    int m_result = -1;  // the child's ports, then its count
    bool m_ready = false;
    std::string m_why;
    std::vector<unsigned> m_ports;
    uid_t m_owner = 0;
    long m_count = -1;
};

} // namespace kv::test
