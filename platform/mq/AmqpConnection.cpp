#include "platform/mq/AmqpConnection.h"

#include "platform/mq/BrokerSettings.h"
#include "platform/mq/LoopbackListener.h"

#include <amqp.h>
#include <amqp_framing.h>
#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace kv::mq {

namespace {

constexpr amqp_channel_t kChannel = 1;
constexpr int kFrameMax = 131072;
// No get is sent ahead after a message larger than this: its work dwarfs
// the turn-around saved, and the next one, should it have to be read while
// this one is still in memory, could be as large.
constexpr std::size_t kAheadAfterAtMost = 1024 * 1024;

// Descriptor fields that AMQP has no property for travel as headers.
constexpr const char* kHeaderFormat = "kavren-format";
constexpr const char* kHeaderEncoding = "kavren-encoding";
constexpr const char* kHeaderCharacterSet = "kavren-ccsid";
constexpr const char* kHeaderReport = "kavren-report";
constexpr const char* kHeaderFlags = "kavren-flags";
constexpr const char* kHeaderExpiry = "kavren-expiry";

amqp_bytes_t bytesOf(const std::string& s) {
    return amqp_bytes_t{s.size(), const_cast<char*>(s.data())};
}

std::string stringOf(amqp_bytes_t b) {
    return b.len == 0 ? std::string() : std::string(static_cast<const char*>(b.bytes), b.len);
}

timeval timevalOf(std::chrono::milliseconds ms) {
    if (ms.count() < 0)
        ms = std::chrono::milliseconds(0);
    return timeval{static_cast<time_t>(ms.count() / 1000),
                   static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// Identifiers are bytes; AMQP's short strings are meant to be text, so they
// travel as hexadecimal.
std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

std::string fromHex(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0)
        return text;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = value(text[i]);
        const int lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return text; // not ours: keep what the sender wrote
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

bool integerOf(const amqp_field_value_t& v, long long& out) {
    switch (v.kind) {
    case AMQP_FIELD_KIND_I8:
        out = v.value.i8;
        return true;
    case AMQP_FIELD_KIND_U8:
        out = v.value.u8;
        return true;
    case AMQP_FIELD_KIND_I16:
        out = v.value.i16;
        return true;
    case AMQP_FIELD_KIND_U16:
        out = v.value.u16;
        return true;
    case AMQP_FIELD_KIND_I32:
        out = v.value.i32;
        return true;
    case AMQP_FIELD_KIND_U32:
        out = v.value.u32;
        return true;
    case AMQP_FIELD_KIND_I64:
        out = v.value.i64;
        return true;
    case AMQP_FIELD_KIND_U64:
        out = static_cast<long long>(v.value.u64);
        return true;
    default:
        return false;
    }
}

MQLONG reasonOfReplyCode(int code) {
    switch (code) {
    case AMQP_NOT_FOUND:
        return MQRC_UNKNOWN_OBJECT_NAME;
    case AMQP_ACCESS_REFUSED:
        return MQRC_NOT_AUTHORIZED;
    case AMQP_RESOURCE_LOCKED:
        return MQRC_OBJECT_IN_USE;
    case AMQP_PRECONDITION_FAILED:
        return MQRC_OPTIONS_ERROR;
    case AMQP_CONTENT_TOO_LARGE:
        return MQRC_MSG_TOO_BIG_FOR_Q;
    case AMQP_CONNECTION_FORCED:
        return MQRC_CONNECTION_BROKEN;
    case AMQP_NOT_ALLOWED:
        return MQRC_Q_MGR_NOT_AVAILABLE;
    default:
        return MQRC_UNEXPECTED_ERROR;
    }
}

void copyProperties(const amqp_basic_properties_t& p, CMessage& out) {
    out.setFormat(MQFMT_NONE);
    out.setEncoding(MQENC_NATIVE);
    out.setCharacterSet(MQCCSI_Q_MGR);
    out.setReport(MQRO_NONE);
    out.setMessageFlags(MQMF_NONE);
    out.setExpiry(MQEI_UNLIMITED);
    const auto has = [&p](amqp_flags_t flag) { return (p._flags & flag) != 0; };
    out.setApplicationIdData(has(AMQP_BASIC_APP_ID_FLAG) ? stringOf(p.app_id) : std::string());
    out.setReplyToQueueName(has(AMQP_BASIC_REPLY_TO_FLAG) ? stringOf(p.reply_to) : std::string());
    out.setMessageId(has(AMQP_BASIC_MESSAGE_ID_FLAG) ? fromHex(stringOf(p.message_id))
                                                     : std::string());
    out.setCorrelationId(has(AMQP_BASIC_CORRELATION_ID_FLAG) ? fromHex(stringOf(p.correlation_id))
                                                             : std::string());
    if (!has(AMQP_BASIC_HEADERS_FLAG))
        return;
    for (int i = 0; i < p.headers.num_entries; ++i) {
        const amqp_table_entry_t& e = p.headers.entries[i];
        const std::string key = stringOf(e.key);
        long long n = 0;
        if (key == kHeaderFormat &&
            (e.value.kind == AMQP_FIELD_KIND_UTF8 || e.value.kind == AMQP_FIELD_KIND_BYTES))
            out.setFormat(stringOf(e.value.value.bytes));
        else if (!integerOf(e.value, n))
            continue;
        else if (key == kHeaderEncoding)
            out.setEncoding(static_cast<MQLONG>(n));
        else if (key == kHeaderCharacterSet)
            out.setCharacterSet(static_cast<MQLONG>(n));
        else if (key == kHeaderReport)
            out.setReport(static_cast<MQLONG>(n));
        else if (key == kHeaderFlags)
            out.setMessageFlags(static_cast<MQLONG>(n));
        else if (key == kHeaderExpiry)
            out.setExpiry(static_cast<MQLONG>(n));
    }
}

} // namespace

MqResult CAmqpConnection::tlsSocket(amqp_connection_state_t_* state, const TlsSettings& tls,
                                    const std::string& host, amqp_socket_t_*& out) {
    amqp_socket_t* socket = amqp_ssl_socket_new(state);
    if (socket == nullptr)
        return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR, "cannot create a TLS socket");
    auto* context = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
    if (context == nullptr)
        return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR, "cannot create a TLS context");
    // The broker must prove who it is: its certificate chains to a trusted
    // authority and names the host we asked for. OpenSSL checks the name
    // during the handshake: an address against the certificate's IP
    // entries, a host name against its DNS names (rabbitmq-c's own check
    // knows DNS names only, so a broker named by its address could not pass).
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 0);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
            return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR,
                                    "cannot check the broker's certificate for '" + host + "'");
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    amqp_ssl_socket_set_ssl_versions(socket, AMQP_TLSv1_2, AMQP_TLSvLATEST);
    if (!tls.caBundle.empty()) {
        if (amqp_ssl_socket_set_cacert(socket, tls.caBundle.c_str()) != AMQP_STATUS_OK)
            return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR,
                                    "cannot read the CA bundle " + tls.caBundle);
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR,
                                "cannot load the system's certificate authorities");
    }
    if (!tls.certificate.empty() || !tls.key.empty()) {
        const std::string& key = tls.key.empty() ? tls.certificate : tls.key;
        if (amqp_ssl_socket_set_key(socket, tls.certificate.c_str(), key.c_str()) != AMQP_STATUS_OK)
            return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR,
                                    "cannot use the client certificate " + tls.certificate +
                                        " with the key " + key);
    }
    out = socket;
    return MqResult::success();
}

void CAmqpConnection::Deleter::operator()(amqp_connection_state_t_* state) const {
    amqp_destroy_connection(state);
}

MqResult CAmqpConnection::open(const AmqpSettings& settings,
                               std::unique_ptr<CAmqpConnection>& out) {
    std::unique_ptr<CAmqpConnection> c(new CAmqpConnection());
    c->m_settings = settings;
    c->m_timeout = settings.timeout;
    // Until the broker has been spoken to there is nothing to close
    // politely: a connection dropped before the login goes without a word.
    c->m_broken = true;
    c->m_state.reset(amqp_new_connection());
    if (!c->m_state)
        return MqResult::failed(MQRC_UNEXPECTED_ERROR, "cannot create an AMQP connection");
    // A TLS handshake speaks as soon as the socket connects: who listens is
    // asked first. The check after the connect stands either way.
    if (settings.loopbackOnly && settings.tls.on)
        if (MqResult r = CheckLoopbackListener(settings.host, settings.port, settings.localAccount);
            !r.ok())
            return r;
    amqp_socket_t* socket = nullptr;
    if (settings.tls.on) {
        if (MqResult r = tlsSocket(c->m_state.get(), settings.tls, settings.host, socket); !r.ok())
            return r;
    } else {
        socket = amqp_tcp_socket_new(c->m_state.get());
    }
    if (socket == nullptr)
        return MqResult::failed(MQRC_UNEXPECTED_ERROR, "cannot create an AMQP socket");
    const std::string where = settings.host + "(" + std::to_string(settings.port) + ")";
    timeval tv = timevalOf(settings.timeout);
    const int status = amqp_socket_open_noblock(socket, settings.host.c_str(), settings.port, &tv);
    if (status == AMQP_STATUS_SSL_PEER_VERIFY_FAILED ||
        status == AMQP_STATUS_SSL_HOSTNAME_VERIFY_FAILED ||
        status == AMQP_STATUS_SSL_CONNECTION_FAILED || status == AMQP_STATUS_SSL_ERROR)
        return MqResult::failed(MQRC_SSL_INITIALIZATION_ERROR, "no trusted TLS connection to " +
                                                                   where + ": " +
                                                                   amqp_error_string2(status));
    if (status != AMQP_STATUS_OK)
        return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                "cannot reach " + where + ": " + amqp_error_string2(status));
    const int fd = amqp_socket_get_sockfd(socket);
    if (settings.loopbackOnly && !PeerIsLoopback(fd))
        return MqResult::failed(MQRC_HOST_NOT_AVAILABLE,
                                "'" + settings.host +
                                    "' led to an address off this machine: nothing was sent");
    if (settings.loopbackOnly)
        if (MqResult r = CheckLoopbackListener(fd, settings.localAccount); !r.ok())
            return r;
    // A broker that stops reading must not hold a write for ever: the
    // kernel drops the connection when sent data stays unacknowledged.
    const unsigned userTimeout = static_cast<unsigned>(settings.timeout.count());
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    amqp_set_handshake_timeout(c->m_state.get(), &tv);
    amqp_set_rpc_timeout(c->m_state.get(), &tv);
    c->m_broken = false;
    if (MqResult r = c->login(settings); !r.ok())
        return r;
    if (MqResult r = c->openChannel(); !r.ok())
        return r;
    out = std::move(c);
    return MqResult::success();
}

MqResult CAmqpConnection::login(const AmqpSettings& settings) {
    amqp_table_entry_t entry;
    entry.key = amqp_cstring_bytes("connection_name");
    entry.value.kind = AMQP_FIELD_KIND_UTF8;
    entry.value.value.bytes = bytesOf(settings.connectionName);
    amqp_table_t properties{1, &entry};
    // Heartbeats stay off: the suite's calls are short and each has its own
    // time-out, and a heartbeat would need a thread of its own here.
    const amqp_rpc_reply_t reply = amqp_login_with_properties(
        m_state.get(), settings.vhost.c_str(), 0, kFrameMax, 0, &properties, AMQP_SASL_METHOD_PLAIN,
        settings.user.c_str(), settings.password.c_str());
    if (reply.reply_type != AMQP_RESPONSE_NORMAL) {
        MqResult r = fail(reply, "login to virtual host '" + settings.vhost + "' as '" +
                                     settings.user + "'");
        // Whatever broke during the handshake, the broker is there but not
        // for us.
        if (r.reason == MQRC_CONNECTION_BROKEN || r.reason == MQRC_UNEXPECTED_ERROR)
            r.reason = MQRC_Q_MGR_NOT_AVAILABLE;
        m_broken = true;
        return r;
    }
    const amqp_table_t* server = amqp_get_server_properties(m_state.get());
    for (int i = 0; server != nullptr && i < server->num_entries; ++i) {
        if (stringOf(server->entries[i].key) == "cluster_name" &&
            (server->entries[i].value.kind == AMQP_FIELD_KIND_UTF8 ||
             server->entries[i].value.kind == AMQP_FIELD_KIND_BYTES))
            m_serverName = stringOf(server->entries[i].value.value.bytes);
    }
    return MqResult::success();
}

MqResult CAmqpConnection::openChannel() {
    // What a closed channel held went back to its queues.
    forgetCounts();
    m_roundTrips += 3; // open, confirm select, qos
    amqp_channel_open(m_state.get(), kChannel);
    if (amqp_rpc_reply_t r = amqp_get_rpc_reply(m_state.get());
        r.reply_type != AMQP_RESPONSE_NORMAL)
        return fail(r, "channel open");
    m_channelOpen = true;
    losePuts(MQRC_CONNECTION_BROKEN);
    m_published = 0;
    // A channel that closed gave every message it held back to its queue.
    // Only those taken for the unit make it lost: the ones set aside were
    // going back anyway.
    if (!m_held.empty())
        m_unitLost = true;
    m_held.clear();
    m_aside.clear();
    // The one taken ahead was never the caller's: it just went back.
    m_ahead = Ahead{};
    amqp_confirm_select(m_state.get(), kChannel);
    if (amqp_rpc_reply_t r = amqp_get_rpc_reply(m_state.get());
        r.reply_type != AMQP_RESPONSE_NORMAL)
        return fail(r, "confirm select");
    // One message at a time to a waiting get: the rest stay on the queue
    // for other readers and for the depth count.
    amqp_basic_qos(m_state.get(), kChannel, 0, 1, 0);
    if (amqp_rpc_reply_t r = amqp_get_rpc_reply(m_state.get());
        r.reply_type != AMQP_RESPONSE_NORMAL)
        return fail(r, "qos");
    return MqResult::success();
}

bool CAmqpConnection::sound() const {
    if (!m_state || m_broken || !m_channelOpen || m_ahead.outstanding())
        return false;
    if (amqp_frames_enqueued(m_state.get()) || amqp_data_in_buffer(m_state.get()))
        return false;
    pollfd p{amqp_get_sockfd(m_state.get()), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

CAmqpConnection::~CAmqpConnection() {
    if (!m_state || m_broken)
        return;
    // A polite close, bounded by the RPC time-out; the deleter closes the
    // socket either way.
    if (m_channelOpen)
        amqp_channel_close(m_state.get(), kChannel, AMQP_REPLY_SUCCESS);
    amqp_connection_close(m_state.get(), AMQP_REPLY_SUCCESS);
}

void CAmqpConnection::closeQuickly() {
    if (m_state && !m_broken) {
        pollfd p{amqp_get_sockfd(m_state.get()), POLLOUT, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
            amqp_connection_close_t close{};
            close.reply_code = AMQP_REPLY_SUCCESS;
            close.reply_text = amqp_cstring_bytes("closed");
            amqp_send_method(m_state.get(), 0, AMQP_CONNECTION_CLOSE_METHOD, &close);
        }
    }
    m_broken = true;
}

MqResult CAmqpConnection::failStatus(int status, const std::string& what) {
    m_broken = true;
    if (status == AMQP_STATUS_TIMEOUT)
        return MqResult::failed(MQRC_CONNECTION_BROKEN,
                                what + ": no answer from the broker within " +
                                    std::to_string(m_timeout.count()) + " ms");
    return MqResult::failed(MQRC_CONNECTION_BROKEN, what + ": " + amqp_error_string2(status));
}

MqResult CAmqpConnection::fail(const amqp_rpc_reply_t& reply, const std::string& what) {
    switch (reply.reply_type) {
    case AMQP_RESPONSE_SERVER_EXCEPTION:
        return onServerClose(reply.reply, what);
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
        return failStatus(reply.library_error, what);
    default:
        m_broken = true;
        return MqResult::failed(MQRC_CONNECTION_BROKEN, what + ": no reply");
    }
}

// The broker closed the channel or the whole connection over an error. A
// closed channel is answered and opened again, so the next call works.
MqResult CAmqpConnection::onServerClose(const amqp_method_t& method, const std::string& what) {
    if (method.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_channel_close_t*>(method.decoded);
        MqResult r = MqResult::failed(reasonOfReplyCode(close->reply_code),
                                      what + ": " + stringOf(close->reply_text));
        m_channelOpen = false;
        amqp_channel_close_ok_t ok{};
        if (amqp_send_method(m_state.get(), kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok) !=
            AMQP_STATUS_OK) {
            m_broken = true;
            return r;
        }
        amqp_maybe_release_buffers(m_state.get());
        if (MqResult reopened = openChannel(); !reopened.ok())
            m_broken = true;
        return r;
    }
    if (method.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* close = static_cast<const amqp_connection_close_t*>(method.decoded);
        MqResult r = MqResult::failed(reasonOfReplyCode(close->reply_code),
                                      what + ": " + stringOf(close->reply_text));
        amqp_connection_close_ok_t ok{};
        amqp_send_method(m_state.get(), 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
        m_broken = true;
        return r;
    }
    m_broken = true;
    return MqResult::failed(MQRC_UNEXPECTED_ERROR, what + ": unexpected reply from the broker");
}

MqResult CAmqpConnection::declare(const std::string& queue, bool passive, long maxDepth,
                                  long* ready) {
    if (MqResult r = takeArrivedConfirms(); !r.ok())
        return r;
    const auto now = std::chrono::steady_clock::now();
    // A connection that the broker closed, or that has something unread
    // waiting, asks the broker, so that the failure shows at the open.
    if (passive && ready == nullptr && sound()) {
        const auto seen = m_seenQueues.find(queue);
        if (seen != m_seenQueues.end() && now - seen->second < std::chrono::seconds(1))
            return MqResult::success();
    }
    m_seenQueues.erase(queue);
    if (MqResult r = dropAhead(); !r.ok())
        return r;
    amqp_maybe_release_buffers(m_state.get());
    amqp_table_entry_t entries[2];
    amqp_table_t arguments = amqp_empty_table;
    if (maxDepth >= 0 && !passive) {
        entries[0].key = amqp_cstring_bytes("x-max-length");
        entries[0].value.kind = AMQP_FIELD_KIND_I64;
        entries[0].value.value.i64 = maxDepth;
        entries[1].key = amqp_cstring_bytes("x-overflow");
        entries[1].value.kind = AMQP_FIELD_KIND_UTF8;
        entries[1].value.value.bytes = amqp_cstring_bytes("reject-publish");
        arguments = amqp_table_t{2, entries};
    }
    // A message handed back is on its way back to its queue, without an
    // answer to wait for; a count asked at once may miss it. One more
    // turn-around first gives the broker the time it always had.
    if (ready != nullptr && m_handedBack) {
        m_handedBack = false;
        ++m_roundTrips;
        if (amqp_queue_declare(m_state.get(), kChannel, bytesOf(queue), 1, 1, 0, 0,
                               amqp_empty_table) == nullptr)
            return fail(amqp_get_rpc_reply(m_state.get()), "queue '" + queue + "'");
    }
    ++m_roundTrips;
    const amqp_queue_declare_ok_t* ok = amqp_queue_declare(m_state.get(), kChannel, bytesOf(queue),
                                                           passive ? 1 : 0, 1, 0, 0, arguments);
    if (ok == nullptr)
        return fail(amqp_get_rpc_reply(m_state.get()),
                    (passive ? "queue '" : "define queue '") + queue + "'");
    if (ready != nullptr)
        *ready = static_cast<long>(ok->message_count);
    m_seenQueues[queue] = now;
    return MqResult::success();
}

MqResult CAmqpConnection::remove(const std::string& queue) {
    m_seenQueues.erase(queue);
    if (MqResult r = takeArrivedConfirms(); !r.ok())
        return r;
    if (MqResult r = dropAhead(); !r.ok())
        return r;
    amqp_maybe_release_buffers(m_state.get());
    m_ready.erase(queue);
    ++m_roundTrips;
    if (amqp_queue_delete(m_state.get(), kChannel, bytesOf(queue), 0, 0) == nullptr)
        return fail(amqp_get_rpc_reply(m_state.get()), "delete queue '" + queue + "'");
    return MqResult::success();
}

MqResult CAmqpConnection::publish(const std::string& queue, const CMessage& message,
                                  std::uint64_t* deferred) {
    if (MqResult r = takeArrivedConfirms(); !r.ok())
        return r;
    if (MqResult r = dropAhead(); !r.ok())
        return r;
    amqp_maybe_release_buffers(m_state.get());
    m_ready.erase(queue);
    if (deferred == nullptr)
        ++m_roundTrips; // the publish and its confirmation
    amqp_basic_properties_t p{};
    p._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_HEADERS_FLAG;
    p.delivery_mode = 2; // persistent
    const std::string messageId = toHex(message.messageId());
    const std::string correlationId = toHex(message.correlationId());
    const std::string expiration =
        message.expiry() > 0 ? std::to_string(static_cast<long long>(message.expiry()) * 100)
                             : std::string();
    if (!message.applicationIdData().empty()) {
        p._flags |= AMQP_BASIC_APP_ID_FLAG;
        p.app_id = bytesOf(message.applicationIdData());
    }
    if (!message.replyToQueueName().empty()) {
        p._flags |= AMQP_BASIC_REPLY_TO_FLAG;
        p.reply_to = bytesOf(message.replyToQueueName());
    }
    if (!messageId.empty()) {
        p._flags |= AMQP_BASIC_MESSAGE_ID_FLAG;
        p.message_id = bytesOf(messageId);
    }
    if (!correlationId.empty()) {
        p._flags |= AMQP_BASIC_CORRELATION_ID_FLAG;
        p.correlation_id = bytesOf(correlationId);
    }
    if (!expiration.empty()) {
        p._flags |= AMQP_BASIC_EXPIRATION_FLAG;
        p.expiration = bytesOf(expiration);
    }
    amqp_table_entry_t h[6];
    const auto integer = [](amqp_table_entry_t& e, const char* key, MQLONG value) {
        e.key = amqp_cstring_bytes(key);
        e.value.kind = AMQP_FIELD_KIND_I32;
        e.value.value.i32 = value;
    };
    h[0].key = amqp_cstring_bytes(kHeaderFormat);
    h[0].value.kind = AMQP_FIELD_KIND_UTF8;
    h[0].value.value.bytes = bytesOf(message.format());
    integer(h[1], kHeaderEncoding, message.encoding());
    integer(h[2], kHeaderCharacterSet, message.characterSet());
    integer(h[3], kHeaderReport, message.report());
    integer(h[4], kHeaderFlags, message.messageFlags());
    integer(h[5], kHeaderExpiry, message.expiry());
    p.headers = amqp_table_t{6, h};

    const amqp_bytes_t body{message.dataLength(), const_cast<char*>(message.data())};
    const int status = amqp_basic_publish(m_state.get(), kChannel, amqp_empty_bytes, bytesOf(queue),
                                          1, 0, &p, body);
    if (status != AMQP_STATUS_OK)
        return failStatus(status, "put to '" + queue + "'");
    Put put;
    put.id = ++m_putIds;
    put.tag = ++m_published;
    put.queue = queue;
    put.deferred = deferred != nullptr;
    m_puts.push_back(put);
    if (deferred != nullptr) {
        *deferred = put.id;
        return MqResult::success();
    }
    const std::string what = "put to '" + queue + "'";
    MqResult r = waitForConfirms(put.id, what);
    const auto it =
        std::find_if(m_puts.begin(), m_puts.end(), [&](const Put& p) { return p.id == put.id; });
    if (it == m_puts.end())
        return r;
    const MQLONG reason = it->reason;
    m_puts.erase(it);
    if (!r.ok())
        return r;
    if (reason == MQRC_UNKNOWN_OBJECT_NAME)
        return MqResult::failed(reason, what + ": no queue of that name");
    if (reason != MQRC_NONE)
        return MqResult::failed(reason, what + ": the broker refused the message");
    return MqResult::success();
}

MqResult CAmqpConnection::confirmDeferred(std::vector<std::uint64_t>& refused) {
    MqResult r =
        m_broken || !m_channelOpen
            ? MqResult::failed(MQRC_CONNECTION_BROKEN, "confirmation of the puts: connection lost")
            : waitForConfirms(0, "confirmation of the puts");
    if (!r.ok())
        losePuts(r.reason);
    for (const Put& p : m_puts) {
        if (!p.deferred || p.reason == MQRC_NONE)
            continue;
        refused.push_back(p.id);
        if (r.ok())
            r = MqResult::failed(p.reason, "put to '" + p.queue + "': " +
                                               (p.reason == MQRC_UNKNOWN_OBJECT_NAME
                                                    ? "no queue of that name"
                                                    : "the broker did not take the message"));
    }
    std::erase_if(m_puts, [](const Put& p) { return p.deferred; });
    if (m_puts.empty())
        m_returnedTo.clear();
    return r;
}

void CAmqpConnection::losePuts(MQLONG reason) {
    for (Put& p : m_puts) {
        if (!p.settled) {
            p.settled = true;
            p.reason = reason;
        }
    }
}

void CAmqpConnection::settlePuts(std::uint64_t tag, bool multiple, MQLONG reason) {
    for (Put& p : m_puts) {
        if (p.settled || !(p.tag == tag || (multiple && p.tag < tag)))
            continue;
        p.settled = true;
        p.reason = reason;
        // The return of a message comes before its ack and names only
        // its queue.
        if (reason == MQRC_NONE &&
            std::find(m_returnedTo.begin(), m_returnedTo.end(), p.queue) != m_returnedTo.end())
            p.reason = MQRC_UNKNOWN_OBJECT_NAME;
    }
}

bool CAmqpConnection::noteConfirm(const amqp_frame_t& frame, MqResult& r) {
    r = MqResult::success();
    if (frame.frame_type != AMQP_FRAME_METHOD || frame.channel != kChannel)
        return false;
    switch (frame.payload.method.id) {
    case AMQP_BASIC_RETURN_METHOD: {
        const auto* ret = static_cast<const amqp_basic_return_t*>(frame.payload.method.decoded);
        const std::string queue = stringOf(ret->routing_key);
        if (std::find(m_returnedTo.begin(), m_returnedTo.end(), queue) == m_returnedTo.end())
            m_returnedTo.push_back(queue);
        CMessage content;
        r = readContent(content, "put to '" + queue + "'");
        return true;
    }
    case AMQP_BASIC_ACK_METHOD: {
        const auto* ack = static_cast<const amqp_basic_ack_t*>(frame.payload.method.decoded);
        settlePuts(ack->delivery_tag, ack->multiple != 0, MQRC_NONE);
        return true;
    }
    case AMQP_BASIC_NACK_METHOD: {
        const auto* nack = static_cast<const amqp_basic_nack_t*>(frame.payload.method.decoded);
        settlePuts(nack->delivery_tag, nack->multiple != 0, MQRC_Q_FULL);
        return true;
    }
    default:
        return false;
    }
}

// The broker answers every publish on a confirming channel with an ack or
// a nack; a mandatory message that no queue took comes back first as a
// return. Only an ack without a return means the message is on the queue.
MqResult CAmqpConnection::waitForConfirms(std::uint64_t id, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    const auto waiting = [&] {
        return std::any_of(m_puts.begin(), m_puts.end(),
                           [&](const Put& p) { return !p.settled && (id == 0 || p.id == id); });
    };
    while (waiting()) {
        timeval tv = timevalOf(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        amqp_frame_t frame;
        const int status = amqp_simple_wait_frame_noblock(m_state.get(), &frame, &tv);
        if (status != AMQP_STATUS_OK)
            return failStatus(status, what + " (waiting for the broker's confirmation)");
        if (MqResult r = onConfirmFrame(frame, what); !r.ok())
            return r;
    }
    return MqResult::success();
}

MqResult CAmqpConnection::onConfirmFrame(const amqp_frame_t& frame, const std::string& what) {
    MqResult r;
    if (noteConfirm(frame, r) || frame.frame_type != AMQP_FRAME_METHOD)
        return r;
    switch (frame.payload.method.id) {
    case AMQP_BASIC_DELIVER_METHOD:
        // A delivery left from an earlier consumer goes back to its queue.
        return handBackStray(frame, what);
    case AMQP_CHANNEL_CLOSE_METHOD:
    case AMQP_CONNECTION_CLOSE_METHOD:
        return onServerClose(frame.payload.method, what);
    default:
        return r;
    }
}

MqResult CAmqpConnection::takeArrivedConfirms() {
    if (m_puts.empty() || m_broken || !m_channelOpen)
        return MqResult::success();
    pollfd p{amqp_get_sockfd(m_state.get()), POLLIN, 0};
    while (amqp_frames_enqueued(m_state.get()) || amqp_data_in_buffer(m_state.get()) ||
           ::poll(&p, 1, 0) > 0) {
        amqp_frame_t frame;
        timeval now{0, 0};
        const int status = amqp_simple_wait_frame_noblock(m_state.get(), &frame, &now);
        if (status == AMQP_STATUS_TIMEOUT)
            break;
        if (status != AMQP_STATUS_OK)
            return failStatus(status, "confirmation of the puts");
        if (MqResult r = onConfirmFrame(frame, "confirmation of the puts"); !r.ok())
            return r;
    }
    return MqResult::success();
}

int CAmqpConnection::nextFrame(amqp_frame_t& frame) {
    timeval tv = timevalOf(m_timeout);
    return amqp_simple_wait_frame_noblock(m_state.get(), &frame, &tv);
}

// rabbitmq-c's own amqp_read_message keeps every body frame in the
// channel's memory pool until the message is whole, then copies them all
// into a body of its own: a large message is held twice, and the pool keeps
// its pages for as long as the connection lives. Here each body frame is
// copied into the message's buffer as it comes and its page is recycled at
// once, so a message costs its own size and one frame.
MqResult CAmqpConnection::readContent(CMessage& out, const std::string& what) {
    amqp_connection_state_t state = m_state.get();
    amqp_frame_t frame;
    // The broker may speak on the connection's own channel in between.
    const auto next = [&](int kind) -> MqResult {
        for (;;) {
            if (const int status = nextFrame(frame); status != AMQP_STATUS_OK)
                return failStatus(status, what);
            if (frame.frame_type == AMQP_FRAME_METHOD &&
                (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD ||
                 frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD))
                return onServerClose(frame.payload.method, what);
            if (frame.channel != kChannel)
                continue;
            if (frame.frame_type != kind) {
                m_broken = true;
                return MqResult::failed(MQRC_UNEXPECTED_ERROR,
                                        what + ": the broker broke off a message");
            }
            return MqResult::success();
        }
    };
    if (MqResult r = next(AMQP_FRAME_HEADER); !r.ok())
        return r;
    copyProperties(*static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded),
                   out);
    const std::uint64_t size = frame.payload.properties.body_size;
    CBuffer body;
    if (size > SIZE_MAX - 1 || !body.allocate(static_cast<std::size_t>(size))) {
        // The body is on its way all the same: the connection cannot go
        // on. The broker keeps the message, which was not settled.
        m_broken = true;
        return MqResult::failed(MQRC_UNEXPECTED_ERROR, what + ": no memory for a message of " +
                                                           std::to_string(size) + " bytes");
    }
    std::size_t got = 0;
    while (got < size) {
        // What the last frame left in the pool has been copied out.
        amqp_maybe_release_buffers_on_channel(state, kChannel);
        if (MqResult r = next(AMQP_FRAME_BODY); !r.ok())
            return r;
        const amqp_bytes_t& fragment = frame.payload.body_fragment;
        if (fragment.len > size - got) {
            m_broken = true;
            return MqResult::failed(MQRC_UNEXPECTED_ERROR,
                                    what + ": the message is longer than the broker said");
        }
        if (fragment.len != 0)
            std::memcpy(body.bytes() + got, fragment.bytes, fragment.len);
        got += fragment.len;
    }
    amqp_maybe_release_buffers_on_channel(state, kChannel);
    out.setData(std::move(body));
    return MqResult::success();
}

MqResult CAmqpConnection::handBackStray(const amqp_frame_t& deliver, const std::string& what) {
    // Read before the content frames reuse the memory it is in.
    const std::uint64_t tag =
        static_cast<const amqp_basic_deliver_t*>(deliver.payload.method.decoded)->delivery_tag;
    CMessage content;
    if (MqResult r = readContent(content, what); !r.ok())
        return r;
    handBack(tag);
    return MqResult::success();
}

void CAmqpConnection::handBack(std::uint64_t tag) {
    m_handedBack = true;
    forgetCounts();
    if (amqp_basic_nack(m_state.get(), kChannel, tag, 0, 1) != AMQP_STATUS_OK)
        m_broken = true;
}

MqResult CAmqpConnection::settle(std::uint64_t tag, bool keep) {
    if (keep) {
        m_handedBack = true;
        forgetCounts();
    }
    const int status = keep ? amqp_basic_nack(m_state.get(), kChannel, tag, 0, 1)
                            : amqp_basic_ack(m_state.get(), kChannel, tag, 0);
    if (status != AMQP_STATUS_OK)
        return failStatus(status, keep ? "hand back a browsed message" : "acknowledge a get");
    return MqResult::success();
}

MqResult CAmqpConnection::received(std::uint64_t tag, bool browse, bool hold, CMessage& out) {
    if (browse || !hold) {
        out.setSyncpointToken(0);
        if (MqResult r = settle(tag, browse); !r.ok() || !browse)
            return r;
        return returned();
    }
    m_held.push_back(tag);
    out.setSyncpointToken(tag);
    return MqResult::success();
}

MqResult CAmqpConnection::commit() {
    if (m_unitLost) {
        m_unitLost = false;
        return MqResult::failed(MQRC_BACKED_OUT,
                                "commit: the channel closed and the messages went back");
    }
    if (m_held.empty())
        return MqResult::success();
    // Every delivery of this channel that is not settled is a held one: one
    // acknowledgement of the latest covers them all, except those set
    // aside. Only what came before the first of those can be covered so;
    // the rest are acknowledged one by one (sent together, no answer
    // awaited).
    const std::uint64_t bound = m_aside.empty() ? std::numeric_limits<std::uint64_t>::max()
                                                : *std::min_element(m_aside.begin(), m_aside.end());
    std::uint64_t covered = 0;
    std::vector<std::uint64_t> single;
    for (const std::uint64_t tag : m_held) {
        if (tag < bound)
            covered = std::max(covered, tag);
        else
            single.push_back(tag);
    }
    m_held.clear();
    int status =
        covered == 0 ? AMQP_STATUS_OK : amqp_basic_ack(m_state.get(), kChannel, covered, 1);
    for (auto it = single.begin(); status == AMQP_STATUS_OK && it != single.end(); ++it)
        status = amqp_basic_ack(m_state.get(), kChannel, *it, 0);
    if (status != AMQP_STATUS_OK)
        return failStatus(status, "commit the messages taken");
    return MqResult::success();
}

MqResult CAmqpConnection::setAside(std::uint64_t token) {
    const auto it = std::find(m_held.begin(), m_held.end(), token);
    if (it == m_held.end())
        return MqResult::failed(MQRC_OPTIONS_ERROR, "set aside: no such message held");
    m_held.erase(it);
    m_aside.push_back(token);
    return MqResult::success();
}

MqResult CAmqpConnection::backout(std::uint64_t token) {
    std::vector<std::uint64_t> back;
    if (token == 0) {
        m_unitLost = false;
        back.swap(m_held);
        back.insert(back.end(), m_aside.begin(), m_aside.end());
        m_aside.clear();
        // In the order they were taken, so that they keep their places.
        std::sort(back.begin(), back.end());
    } else {
        std::vector<std::uint64_t>& from =
            std::find(m_held.begin(), m_held.end(), token) != m_held.end() ? m_held : m_aside;
        const auto it = std::find(from.begin(), from.end(), token);
        if (it == from.end())
            return MqResult::failed(MQRC_OPTIONS_ERROR, "back out: no such message held");
        from.erase(it);
        back.push_back(token);
    }
    for (const std::uint64_t tag : back) {
        if (const MqResult r = settle(tag, true); !r.ok())
            return r;
    }
    // Handed back after the held ones, which were before it on the queue.
    const bool ahead = m_ahead.outstanding();
    if (MqResult r = dropAhead(); !r.ok())
        return r;
    return back.empty() && !ahead ? MqResult::success() : returned();
}

// A message handed back goes to its queue without an answer. Waiting for
// the answer to one more request lets the broker's channel pass it on to
// the queue before the call returns, so that a depth asked right after, on
// any connection, is not answered before it. (The broker answers a count
// ahead of its queue's other work, so this narrows the gap; the extra
// request before this connection's own next count stays.)
MqResult CAmqpConnection::returned() {
    ++m_roundTrips;
    amqp_basic_qos(m_state.get(), kChannel, 0, 1, 0);
    if (amqp_rpc_reply_t r = amqp_get_rpc_reply(m_state.get());
        r.reply_type != AMQP_RESPONSE_NORMAL)
        return fail(r, "hand back");
    return MqResult::success();
}

bool CAmqpConnection::takeReadyCount(const std::string& queue, long& ready) {
    const auto it = m_ready.find(queue);
    if (it == m_ready.end() || it->second.counted)
        return false;
    it->second.counted = true;
    ready = it->second.ready;
    return true;
}

bool CAmqpConnection::takeKnownQueue(const std::string& queue) {
    const auto it = m_ready.find(queue);
    if (it == m_ready.end() || it->second.opened)
        return false;
    it->second.opened = true;
    return true;
}

int CAmqpConnection::sendGet(const std::string& queue) {
    amqp_basic_get_t get{};
    get.queue = bytesOf(queue);
    return amqp_send_method(m_state.get(), kChannel, AMQP_BASIC_GET_METHOD, &get);
}

MqResult CAmqpConnection::readGetAnswer(const std::string& what, GetAnswer& answer) {
    answer.got = false;
    for (;;) {
        amqp_frame_t frame;
        if (const int status = nextFrame(frame); status != AMQP_STATUS_OK)
            return failStatus(status, what);
        if (frame.frame_type != AMQP_FRAME_METHOD)
            continue;
        switch (frame.payload.method.id) {
        case AMQP_BASIC_GET_OK_METHOD: {
            // Read before the content frames reuse the memory it is in.
            const auto* ok = static_cast<const amqp_basic_get_ok_t*>(frame.payload.method.decoded);
            answer.tag = ok->delivery_tag;
            answer.redelivered = ok->redelivered != 0;
            // The count leaves out the message just taken: the broker
            // counts only messages ready to be handed out.
            answer.left = static_cast<long>(ok->message_count);
            if (MqResult r = readContent(answer.message, what); !r.ok())
                return r;
            answer.got = true;
            return MqResult::success();
        }
        case AMQP_BASIC_GET_EMPTY_METHOD:
            return MqResult::success();
        case AMQP_BASIC_DELIVER_METHOD:
            // A delivery left from an earlier consumer goes back to its queue.
            if (MqResult r = handBackStray(frame, what); !r.ok())
                return r;
            break;
        case AMQP_CHANNEL_CLOSE_METHOD:
        case AMQP_CONNECTION_CLOSE_METHOD:
            return onServerClose(frame.payload.method, what);
        default:
            // A put's confirmation that came meanwhile.
            if (MqResult r; noteConfirm(frame, r) && !r.ok())
                return r;
            break;
        }
    }
}

void CAmqpConnection::askAhead(const std::string& queue) {
    // A send that fails leaves nothing asked; the connection's next
    // request meets the failure and reports it.
    if (sendGet(queue) != AMQP_STATUS_OK)
        return;
    m_ahead.queue = queue;
    m_ahead.asked = true;
}

MqResult CAmqpConnection::settleAhead() {
    if (!m_ahead.asked)
        return MqResult::success();
    m_ahead.asked = false;
    GetAnswer answer;
    const MqResult r = readGetAnswer("get from '" + m_ahead.queue + "'", answer);
    if (r.ok())
        m_ahead.answer = std::move(answer);
    else
        m_ahead = Ahead{};
    return r;
}

MqResult CAmqpConnection::dropAhead() {
    if (!m_ahead.outstanding())
        return MqResult::success();
    const MqResult r = settleAhead();
    if (m_ahead.answer.got)
        handBack(m_ahead.answer.tag);
    m_ahead = Ahead{};
    if (!m_broken)
        return MqResult::success();
    return r.ok() ? MqResult::failed(MQRC_CONNECTION_BROKEN,
                                     "hand back the message taken ahead: connection lost")
                  : r;
}

MqResult CAmqpConnection::fetch(const std::string& queue, bool browse, MQLONG waitMs, CMessage& out,
                                bool hold, bool ahead) {
    const std::string what = "get from '" + queue + "'";
    if (MqResult r = takeArrivedConfirms(); !r.ok())
        return r;
    GetAnswer answer;
    // The message taken ahead is this get's, if it is one of its queue.
    if (!browse && m_ahead.queue == queue && m_ahead.outstanding()) {
        if (MqResult r = settleAhead(); !r.ok())
            return r;
        answer = std::move(m_ahead.answer);
        m_ahead = Ahead{};
    } else if (MqResult r = dropAhead(); !r.ok()) {
        return r;
    }
    amqp_maybe_release_buffers(m_state.get());

    // Whatever happens, what was known of this queue is out of date.
    m_ready.erase(queue);
    // A message that is there already needs no consumer.
    if (!answer.got) {
        ++m_roundTrips;
        if (const int status = sendGet(queue); status != AMQP_STATUS_OK)
            return failStatus(status, what);
        if (MqResult r = readGetAnswer(what, answer); !r.ok())
            return r;
    }
    if (answer.got) {
        out = std::move(answer.message);
        out.setRedelivered(answer.redelivered);
        const long left = answer.left;
        // A browse hands its message back, so its count is one short.
        if (!browse && left > 0)
            m_ready[queue] = ReadyCount{left, false, false};
        MqResult r = received(answer.tag, browse, hold, out);
        if (r.ok() && ahead && !browse && left > 0 && out.dataLength() <= kAheadAfterAtMost)
            askAhead(queue);
        return r;
    }
    if (waitMs == 0)
        return MqResult::failed(MQRC_NO_MSG_AVAILABLE, what + ": no message");

    // Wait on a consumer, which the broker feeds the moment a message comes.
    ++m_roundTrips;
    const amqp_basic_consume_ok_t* consumed = amqp_basic_consume(
        m_state.get(), kChannel, bytesOf(queue), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
    if (consumed == nullptr)
        return fail(amqp_get_rpc_reply(m_state.get()), what);
    const std::string consumerTag = stringOf(consumed->consumer_tag);

    const bool forever = waitMs < 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        timeval tv = timevalOf(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        amqp_frame_t frame;
        const int status =
            amqp_simple_wait_frame_noblock(m_state.get(), &frame, forever ? nullptr : &tv);
        if (status == AMQP_STATUS_TIMEOUT)
            break;
        if (status != AMQP_STATUS_OK)
            return failStatus(status, what);
        if (MqResult r; noteConfirm(frame, r)) {
            if (!r.ok())
                return r;
            continue;
        }
        if (frame.frame_type != AMQP_FRAME_METHOD)
            continue;
        if (frame.payload.method.id == AMQP_BASIC_DELIVER_METHOD) {
            // Read before the content frames reuse the memory it is in.
            const auto* d = static_cast<const amqp_basic_deliver_t*>(frame.payload.method.decoded);
            answer.tag = d->delivery_tag;
            const bool redelivered = d->redelivered != 0;
            if (MqResult r = readContent(out, what); !r.ok())
                return r;
            out.setRedelivered(redelivered);
            answer.got = true;
            break;
        }
        if (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD ||
            frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD)
            return onServerClose(frame.payload.method, what);
        if (frame.payload.method.id == AMQP_BASIC_CANCEL_METHOD) {
            // The broker ended our consumer: the queue went away.
            return MqResult::failed(MQRC_UNKNOWN_OBJECT_NAME,
                                    what + ": the queue was deleted during the wait");
        }
    }

    if (MqResult r = cancel(consumerTag); !r.ok())
        return r;
    if (answer.got)
        return received(answer.tag, browse, hold, out);
    if (m_broken)
        return MqResult::failed(MQRC_CONNECTION_BROKEN, what + ": connection lost");
    return MqResult::failed(MQRC_NO_MSG_AVAILABLE,
                            what + ": no message within " + std::to_string(waitMs) + " ms");
}

// Ends the consumer. A delivery that crossed the cancel on the wire goes
// back to its queue rather than stay unacknowledged on this channel.
MqResult CAmqpConnection::cancel(const std::string& consumerTag) {
    const std::string what = "end the wait";
    ++m_roundTrips;
    if (amqp_basic_cancel(m_state.get(), kChannel, bytesOf(consumerTag)) == nullptr)
        return fail(amqp_get_rpc_reply(m_state.get()), what);
    while (amqp_frames_enqueued(m_state.get()) || amqp_data_in_buffer(m_state.get())) {
        amqp_frame_t frame;
        timeval now{0, 0};
        const int status = amqp_simple_wait_frame_noblock(m_state.get(), &frame, &now);
        if (status == AMQP_STATUS_TIMEOUT)
            break;
        if (status != AMQP_STATUS_OK)
            return failStatus(status, what);
        if (MqResult r; noteConfirm(frame, r)) {
            if (!r.ok())
                return r;
            continue;
        }
        if (frame.frame_type != AMQP_FRAME_METHOD ||
            frame.payload.method.id != AMQP_BASIC_DELIVER_METHOD)
            continue;
        if (MqResult r = handBackStray(frame, what); !r.ok())
            return r;
    }
    return MqResult::success();
}

} // namespace kv::mq
