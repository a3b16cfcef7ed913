#pragma once

#include <string>

namespace kv::test {

// A network of the test's own, so that the queue layer can meet a broker
// that is not on this machine's loopback: a network namespace joined to
// this one by a veth pair, an address at each end in 198.18.0.0/15 (set
// aside for network tests). What goes to the far address crosses the pair,
// as it would cross a practice's network. Needs root (CI runs as root);
// the namespace, and the pair with it, go when the object goes.
class TestNetwork {
public:
    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    // False, with the reason, when the network could not be made.
    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    // The address inside the namespace, off this machine's loopback.
    const std::string& farAddress() const { return m_far; }
    // A listening TCP socket on the far address, made inside the namespace,
    // on `port` (0: one the system chooses, set in `port`); -1 when it
    // cannot be made.
    int listenFar(unsigned& port) const;

private:
    bool run(const std::string& command);

    std::string m_namespace;
    std::string m_near;
    std::string m_far;
    bool m_ready = false;
    std::string m_why;
};

} // namespace kv::test
