/*
 * Puts a test broker behind a test network so that a client reaches it as if from another machine.
 * The constructor checks the network and the test authority, issues a certificate for the far
 * address, and calls present. present starts a TLS front on the broker's plain port, and relay
 * then opens a recording TcpProxy from the far address to that front. relayPlain skips the front
 * and relays straight to a broker port.
 */
#include "LabBroker.h"

#include <unistd.h>

namespace kv::test {

LabBroker::LabBroker(unsigned brokerPort) : m_brokerPort(brokerPort) {
    if (!m_network.ready()) {
        m_why = "no test network: " + m_network.why();
        return;
    }
    if (!m_authority.ready()) {
        m_why = "no test authority (scripts/broker-tls.sh failed)";
        return;
    }
    const std::string certificate = m_authority.issue("lab", "IP:" + address());
    // The broker is ready only if the certificate was issued and both the front and the relay
    // started.
    m_ready = !certificate.empty() && present(certificate, m_authority.keyOf("lab"));
    // present records its own, more precise reason when it fails, so this generic text is used
    // only when no reason is set yet.
    if (!m_ready && m_why.empty())
        m_why = "cannot issue the broker's certificate";
}

std::string LabBroker::server() const {
    // Port 0 appears only when there is no relay, for example after a failed present or
    // relayPlain.
    return "KAVREN.LAB/TCP/" + address() + "(" + std::to_string(m_relay ? m_relay->port() : 0) +
           ")";
}

bool LabBroker::present(const std::string& certificate, const std::string& key) {
    // The old relay goes first, so if the front then fails no relay is left and server() names
    // port 0.
    m_relay.reset();
    m_front = std::make_unique<TlsFront>(certificate, key, m_brokerPort);
    if (!m_front->ready()) {
        m_why = "the TLS front cannot start with " + certificate;
        return false;
    }
    return relay(m_front->port());
}

bool LabBroker::relayPlain(unsigned port) {
    m_relay.reset();
    m_front.reset();
    return relay(port);
}

bool LabBroker::relay(unsigned port) {
    unsigned farPort = 0;
    const int listening = m_network.listenFar(farPort);
    if (listening < 0) {
        m_why = "cannot listen on " + address();
        return false;
    }
    m_relay = std::make_unique<TcpProxy>(port, listening, farPort);
    return true;
}

} // namespace kv::test
