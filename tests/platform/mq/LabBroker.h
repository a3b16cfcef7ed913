#pragma once

#include "TcpProxy.h"
#include "TestAuthority.h"
#include "TestNetwork.h"
#include "TlsFront.h"

#include <memory>
#include <string>

namespace kv::test {

// A laboratory's broker as a practice meets it, across a network: the test
// broker behind TLS (a certificate from a test authority for the far
// address of a test network), reached at that address through a relay that
// records whatever crosses it, as a listener on the network would.
class LabBroker {
public:
    // brokerPort: the test broker's plain port.
    explicit LabBroker(unsigned brokerPort);

    bool ready() const { return m_ready; }
    const std::string& why() const { return m_why; }
    // The broker's address, off this machine's loopback.
    const std::string& address() const { return m_network.farAddress(); }
    // The MQSERVER text that names it.
    std::string server() const;
    const TestAuthority& authority() const { return m_authority; }

    // From now on the broker shows this certificate (and a fresh relay
    // records afresh).
    bool present(const std::string& certificate, const std::string& key);
    // From now on the relay goes straight to a port of the test broker,
    // without TLS.
    bool relayPlain(unsigned port);

    std::string recorded() const { return m_relay ? m_relay->recorded() : std::string(); }
    int accepted() const { return m_relay ? m_relay->accepted() : 0; }

private:
    bool relay(unsigned port);

    unsigned m_brokerPort;
    TestNetwork m_network;
    TestAuthority m_authority;
    std::unique_ptr<TlsFront> m_front;
    std::unique_ptr<TcpProxy> m_relay;
    bool m_ready = false;
    std::string m_why;
};

} // namespace kv::test
