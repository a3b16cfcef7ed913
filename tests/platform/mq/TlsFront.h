#pragma once

#include <atomic>
#include <list>
#include <string>
#include <thread>

namespace kv::test {

// TLS before the test broker's plain port, as a laboratory may put it
// before its broker: listens on loopback, shows the certificate and key it
// was given, and relays what it decrypts to the broker. So a test can show
// the queue layer a broker certificate of its own making (for an address
// of a test network, from another authority, for another name).
class TlsFront {
public:
    TlsFront(const std::string& certificate, const std::string& key, unsigned brokerPort);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    bool ready() const { return m_context != nullptr && m_listen >= 0; }
    unsigned port() const { return m_port; }

private:
    void accept();
    void serve(int client);

    void* m_context = nullptr; // SSL_CTX
    unsigned m_brokerPort;
    unsigned m_port = 0;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::list<std::thread> m_connections; // accept thread only
    std::thread m_thread;
};

} // namespace kv::test
