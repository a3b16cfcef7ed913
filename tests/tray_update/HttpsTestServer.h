#pragma once
// A small HTTPS server for the update tests: a certificate authority and
// server certificates made afresh with OpenSSL, a listening socket on a port
// the kernel picks, and canned answers by path. One request per connection.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// A key pair and its certificate, in PEM.
struct PemPair {
    std::string certificate;
    std::string key;
};

class TestAuthority {
public:
    explicit TestAuthority(const std::string& name);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& CertificatePem() const { return m_pem; }
    // A server certificate for the given subject alternative names
    // ("DNS:localhost,IP:127.0.0.1"), signed by this authority.
    PemPair Issue(const std::string& altNames) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_pem;
};

class HttpsTestServer {
public:
    struct Request {
        std::string method;
        std::string target; // path and query as sent
        std::string authorization;
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string body;
        // A server that has hung: the request is read and never answered;
        // the connection is held until the client gives up or the server
        // ends.
        bool stall = false;
        // A slow line: the head at once, then the body one byte at a time
        // with this pause between them (0: all at once).
        int trickleMs = 0;
        // The answer waits until the test calls Release() (or the client
        // gives up), so that it comes when the test wants it to.
        bool held = false;
    };

    explicit HttpsTestServer(const PemPair& identity);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    int Port() const { return m_port; }
    // The answer for a path (query ignored); unknown paths get 404, PUTs
    // without an answer of their own get 201.
    void Answer(const std::string& path, Response response);
    // The requests that got as far as their headers, in order.
    std::vector<Request> Requests() const;
    // Whether a stalled, trickling or held answer holds a connection now.
    bool Holding() const { return m_holding; }
    // Lets held answers go, now and from now on.
    void Release() { m_released = true; }

private:
    void Run();
    void Handle(int fd);
    // Waits until the client closed the connection, the pause is over or
    // the server ends; true when the connection is still wanted.
    bool Hold(int fd, int ms) const;

    struct Tls;
    std::unique_ptr<Tls> m_tls;
    int m_listen = -1;
    int m_port = 0;
    mutable std::mutex m_lock;
    std::map<std::string, Response> m_answers;
    std::vector<Request> m_requests;
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_ending{false};
    std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens (it was free a moment ago).
int UnusedPort();

class ScratchTree;

// A server that the update check of a program in `tree` finds and trusts:
// its certificate (for localhost) from a fresh authority whose own is
// written to c:\xav\security\update-ca.pem, named by the settings
// UpdateCABundle, and UpdateServer set to "localhost:<port>". Null when the
// settings cannot be written.
std::unique_ptr<HttpsTestServer> TrustedUpdateServer(const ScratchTree& tree);

} // namespace kv::test
