#include "tests/tray_update/HttpsTestServer.h"

#include "platform/registry/RegKey.h"
#include "tests/support/TempDriveTree.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace kv::test {
namespace {

std::string ToPem(int (*write)(BIO*, void*), void* object) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio, object);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string CertificateToPem(X509* certificate) {
    return ToPem([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); },
                 certificate);
}

std::string KeyToPem(EVP_PKEY* key) {
    return ToPem(
        [](BIO* b, void* o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0,
                                            nullptr, nullptr);
        },
        key);
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        throw std::runtime_error("test certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate valid from a day ago for a month.
X509* NewCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 30L * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return certificate;
}

} // namespace

struct TestAuthority::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~Keys() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

TestAuthority::TestAuthority(const std::string& name) : m_keys(std::make_unique<Keys>()) {
    m_keys->key = EVP_EC_gen("P-256");
    m_keys->certificate = NewCertificate(m_keys->key, name, 1);
    X509_set_issuer_name(m_keys->certificate, X509_get_subject_name(m_keys->certificate));
    AddExtension(m_keys->certificate, m_keys->certificate, NID_basic_constraints,
                 "critical,CA:TRUE");
    AddExtension(m_keys->certificate, m_keys->certificate, NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    AddExtension(m_keys->certificate, m_keys->certificate, NID_subject_key_identifier, "hash");
    X509_sign(m_keys->certificate, m_keys->key, EVP_sha256());
    m_pem = CertificateToPem(m_keys->certificate);
}

TestAuthority::~TestAuthority() = default;

PemPair TestAuthority::Issue(const std::string& altNames) const {
    static std::atomic<long> serial{2};
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = NewCertificate(key, "update test server", serial++);
    X509_set_issuer_name(certificate, X509_get_subject_name(m_keys->certificate));
    AddExtension(certificate, m_keys->certificate, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, m_keys->certificate, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, m_keys->certificate, NID_subject_alt_name, altNames.c_str());
    AddExtension(certificate, m_keys->certificate, NID_authority_key_identifier, "keyid:always");
    X509_sign(certificate, m_keys->key, EVP_sha256());
    PemPair pair{CertificateToPem(certificate), KeyToPem(key)};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return pair;
}

struct HttpsTestServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

HttpsTestServer::HttpsTestServer(const PemPair& identity) : m_tls(std::make_unique<Tls>()) {
    // A client that gives up mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    m_tls->context = SSL_CTX_new(TLS_server_method());
    BIO* certBio =
        BIO_new_mem_buf(identity.certificate.data(), static_cast<int>(identity.certificate.size()));
    X509* certificate = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(identity.key.data(), static_cast<int>(identity.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    if (!certificate || !key || SSL_CTX_use_certificate(m_tls->context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(m_tls->context, key) != 1)
        throw std::runtime_error("test server identity");
    X509_free(certificate);
    EVP_PKEY_free(key);

    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 16) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server socket");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

HttpsTestServer::~HttpsTestServer() {
    // Wakes the accept (and a held connection) and ends the loop.
    m_ending = true;
    shutdown(m_listen, SHUT_RDWR);
    m_thread.join();
    close(m_listen);
}

void HttpsTestServer::Answer(const std::string& path, Response response) {
    std::lock_guard guard(m_lock);
    m_answers[path] = std::move(response);
}

std::vector<HttpsTestServer::Request> HttpsTestServer::Requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

void HttpsTestServer::Run() {
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Handle(fd);
        close(fd);
    }
}

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a header in the header block, or empty.
std::string Header(const std::string& head, const std::string& name) {
    const std::string lowerHead = Lower(head);
    const std::size_t at = lowerHead.find("\r\n" + Lower(name) + ":");
    if (at == std::string::npos)
        return {};
    std::size_t start = at + name.size() + 3;
    while (start < head.size() && head[start] == ' ')
        ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

void HttpsTestServer::Handle(int fd) {
    SSL* ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        // A client that refused our certificate ends here.
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string data;
    char buffer[4096];
    auto readMore = [&]() {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) {
            SSL_free(ssl);
            return;
        }
    const std::string head = data.substr(0, headEnd);
    data.erase(0, headEnd + 4);

    Request request;
    const std::size_t space = head.find(' ');
    request.method = head.substr(0, space);
    request.target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
    request.authorization = Header(head, "Authorization");
    if (Lower(Header(head, "Expect")) == "100-continue") {
        const std::string go = "HTTP/1.1 100 Continue\r\n\r\n";
        SSL_write(ssl, go.data(), static_cast<int>(go.size()));
    }
    const std::string length = Header(head, "Content-Length");
    const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
    while (data.size() < bodySize && readMore()) {
    }
    request.body = data.substr(0, bodySize);

    Response response;
    {
        std::lock_guard guard(m_lock);
        m_requests.push_back(request);
        const std::string path = request.target.substr(0, request.target.find('?'));
        const auto found = m_answers.find(path);
        if (found != m_answers.end())
            response = found->second;
        else
            response = {request.method == "PUT" ? 201 : 404, ""};
    }
    if (response.stall) {
        m_holding = true;
        while (Hold(fd, 100)) {
        }
        m_holding = false;
        SSL_free(ssl);
        return;
    }
    if (response.held) {
        m_holding = true;
        bool wanted = true;
        while (!m_released && (wanted = Hold(fd, 100))) {
        }
        m_holding = false;
        if (!wanted) {
            SSL_free(ssl);
            return;
        }
    }
    const std::string answerHead = "HTTP/1.1 " + std::to_string(response.status) + " " +
                                   Reason(response.status) +
                                   "\r\nContent-Length: " + std::to_string(response.body.size()) +
                                   "\r\nConnection: close\r\n\r\n";
    if (response.trickleMs > 0) {
        m_holding = true;
        bool wanted = SSL_write(ssl, answerHead.data(), static_cast<int>(answerHead.size())) > 0;
        for (std::size_t i = 0; wanted && i < response.body.size(); ++i)
            wanted = Hold(fd, response.trickleMs) && SSL_write(ssl, &response.body[i], 1) > 0;
        m_holding = false;
    } else {
        const std::string reply = answerHead + response.body;
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

bool HttpsTestServer::Hold(int fd, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!m_ending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        pollfd p{fd, POLLIN, 0};
        // Anything from the client now is its goodbye (a close, or TLS's
        // close notice).
        if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 100))) > 0)
            return false;
    }
    return false;
}

int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::unique_ptr<HttpsTestServer> TrustedUpdateServer(const ScratchTree& tree) {
    const TestAuthority authority("Kavren test CA");
    tree.writeFile("c:\\xav\\security\\update-ca.pem", authority.CertificatePem());
    auto server = std::make_unique<HttpsTestServer>(authority.Issue("DNS:localhost"));
    kv::registry::CRegKey key;
    if (!key.Create(kv::registry::RootKey::LocalMachine, "SOFTWARE\\Kavren").ok() ||
        !key.SetString("UpdateServer", "localhost:" + std::to_string(server->Port())).ok() ||
        !key.SetString("UpdateCABundle", "c:\\xav\\security\\update-ca.pem").ok())
        return nullptr;
    return server;
}

} // namespace kv::test
