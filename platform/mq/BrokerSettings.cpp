/*
 * Builds the broker settings that every connection uses and judges what they allow for one host.
 * ReadStore reads the string values under the settings key. StoreOnce caches that read behind a
 * mutex and reads again only when KAVREN_STATE or the process's registry write count changes.
 * ReadBrokerSettings lays non-empty environment variables over the cached values, then falls back
 * to the account file for the login. Decide turns the settings and a host into a BrokerAccess.
 * ApplyBrokerSettings copies the result, with defaults, into an AmqpSettings. The loopback checks
 * accept literal addresses and "localhost" only, with no name lookup.
 */
#include "platform/mq/BrokerSettings.h"

#include "platform/mq/AmqpConnection.h"
#include "platform/registry/RegKey.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

namespace kv::mq {

namespace {

constexpr const char* kSettingsKey = "SOFTWARE\\Kavren";

// One setting: its value under the settings key and its environment
// variable, which wins when set.
struct Source {
    const char* value;
    const char* environment;
    // A pointer to a member, so one loop over kSources fills every string field, both from the
    // store and from the environment.
    std::string BrokerSettings::*field;
};

const Source kSources[] = {
    {"BrokerUser", "KAVREN_MQ_USER", &BrokerSettings::user},
    {"BrokerPassword", "KAVREN_MQ_PASSWORD", &BrokerSettings::password},
    {"BrokerVirtualHost", "KAVREN_MQ_VHOST", &BrokerSettings::virtualHost},
    {"BrokerCaBundle", "KAVREN_MQ_CACERT", &BrokerSettings::caBundle},
    {"BrokerCertificate", "KAVREN_MQ_CERT", &BrokerSettings::certificate},
    {"BrokerKey", "KAVREN_MQ_KEY", &BrokerSettings::key},
    {"BrokerTlsPort", "KAVREN_MQ_TLS_PORT", &BrokerSettings::tlsPort},
    {"BrokerAccountFile", "KAVREN_MQ_ACCOUNT_FILE", &BrokerSettings::accountFile},
    {"BrokerLocalAccount", "KAVREN_MQ_LOCAL_ACCOUNT", &BrokerSettings::localAccount},
};
// BrokerTls is kept out of kSources because its text becomes a TlsChoice, not a string field.
constexpr const char* kTlsValue = "BrokerTls";
constexpr const char* kTlsEnvironment = "KAVREN_MQ_TLS";

// The store's TLS text is kept raw, because the environment variable must be able to replace it
// before ChoiceOf parses it.
struct Stored {
    BrokerSettings settings;
    std::string tls;
};

Stored ReadStore() {
    Stored stored;
    kv::registry::CRegKey key;
    // When the key cannot be opened, every value, the TLS text included, stays empty.
    if (!key.Open(kv::registry::RootKey::LocalMachine, kSettingsKey, kv::registry::KEY_READ).ok())
        return stored;
    for (const Source& source : kSources)
        key.QueryString(source.value, stored.settings.*source.field);
    key.QueryString(kTlsValue, stored.tls);
    return stored;
}

// The store is read once per process: every queue manager connects with
// these, and the suite's settings change between runs, not within one.
Stored StoreOnce() {
    struct Cached {
        std::string state;
        std::uint64_t writes = 0;
        Stored stored;
        bool valid = false;
    };
    static std::mutex lock;
    static Cached cached;
    const char* stateFolder = std::getenv("KAVREN_STATE");
    const std::string state = stateFolder ? stateFolder : "";
    // The cache is keyed on the state folder and on this count, so a registry write made by this
    // process forces a fresh read.
    const std::uint64_t writes = kv::registry::WritesInThisProcess();
    std::lock_guard<std::mutex> guard(lock);
    if (!cached.valid || cached.state != state || cached.writes != writes)
        cached = Cached{state, writes, ReadStore(), true};
    // A copy is returned, so callers may overwrite fields without touching the cache.
    return cached.stored;
}

const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it cannot blank out a stored value.
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Compares without regard to case: "Yes" gives On, "FALSE" gives Off, and "2" or an empty text
// gives Unset.
TlsChoice ChoiceOf(const std::string& text) {
    for (const char* on : {"1", "yes", "on", "true"})
        if (strcasecmp(text.c_str(), on) == 0)
            return TlsChoice::On;
    for (const char* off : {"0", "no", "off", "false"})
        if (strcasecmp(text.c_str(), off) == 0)
            return TlsChoice::Off;
    return TlsChoice::Unset;
}

bool PortOf(const std::string& text, std::uint16_t& port) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(text.c_str(), &end, 10);
    // strtoul skips leading blanks, so " 5671" passes, while "5671x", "" and "0" fail, and "-1"
    // wraps past 65535 and fails. On failure, port is left as it was.
    if (text.empty() || end == nullptr || *end != '\0' || number == 0 || number > 65535)
        return false;
    port = static_cast<std::uint16_t>(number);
    return true;
}

bool Loopback(const in_addr& a) {
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool Loopback(const in6_addr& a) {
    // Byte 12 is the first octet of the IPv4 address that a mapped ::ffff:a.b.c.d form embeds.
    return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// The one decision behind ApplyBrokerSettings and BrokerAccessFor.
BrokerAccess Decide(const BrokerSettings& settings, std::string_view host) {
    BrokerAccess access;
    // With TLS unset, a remote host gets TLS, and a loopback host gets it only when a CA bundle is
    // named. So "localhost" with no bundle gives tls false and clearOnPurpose false.
    access.loopback = IsLoopbackHost(host);
    if (settings.tls == TlsChoice::Unset)
        access.tls = !access.loopback || !settings.caBundle.empty();
    else
        access.tls = settings.tls == TlsChoice::On;
    // True only for a remote host whose TLS was turned off explicitly, since Unset always turns
    // TLS on for a remote host.
    access.clearOnPurpose = !access.loopback && !access.tls;
    // A file that was named for the account and cannot be used leaves no
    // account to fall back on, for any broker.
    if (!settings.accountError.empty()) {
        access.usable =
            MqResult::failed(MQRC_NOT_AUTHORIZED, settings.accountError + ": nothing was sent");
        return access;
    }
    // A loopback host needs no account here, because ApplyBrokerSettings supplies guest when none
    // is set.
    access.accountMissing =
        !access.loopback && (settings.user.empty() || settings.password.empty());
    if (access.accountMissing)
        access.usable = MqResult::failed(
            MQRC_NOT_AUTHORIZED,
            "no broker account for '" + std::string(host) +
                "': a broker off this machine needs BrokerUser and BrokerPassword under "
                "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavren (or KAVREN_MQ_USER and "
                "KAVREN_MQ_PASSWORD); nothing was sent to it");
    return access;
}

} // namespace

BrokerSettings ReadBrokerSettings() {
    Stored stored = StoreOnce();
    BrokerSettings& settings = stored.settings;
    for (const Source& source : kSources)
        if (const char* value = Environment(source.environment))
            settings.*source.field = value;
    const char* tls = Environment(kTlsEnvironment);
    // A set KAVREN_MQ_TLS always replaces the stored BrokerTls text, even when its own text parses
    // to Unset.
    settings.tls = ChoiceOf(tls ? std::string(tls) : stored.tls);
    // The file is consulted only when both fields are empty after the environment overlay. A user
    // with no password does not trigger it. The file is read again on every call, outside the
    // cache.
    if (settings.user.empty() && settings.password.empty() && !settings.accountFile.empty() &&
        !ReadBrokerAccountFile(settings.accountFile, settings.user, settings.password,
                               settings.accountError))
        settings.accountError = "The broker account file [" + settings.accountFile +
                                "] cannot be used (" + settings.accountError + ")";
    return settings;
}

// Reads the user and password from a file. On failure, user and password are left untouched and
// why holds the reason.
bool ReadBrokerAccountFile(const std::string& path, std::string& user, std::string& password,
                           std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    // An account file is two short lines; anything long is not one.
    constexpr std::size_t kMaxLine = 1024;
    std::string found[2];
    const std::string names[2] = {"BrokerUser=", "BrokerPassword="};
    for (std::string line; std::getline(in, line);) {
        // A long line ends the reading but keeps what was found before it, and it does not set
        // bad(). So a file with both lines ahead of a long one still succeeds.
        if (line.size() > kMaxLine)
            break;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        for (int i = 0; i < 2; ++i)
            if (line.starts_with(names[i]))
                found[i] = line.substr(names[i].size());
    }
    if (in.bad() || found[0].empty() || found[1].empty()) {
        why = in.bad() ? std::strerror(errno) : "no BrokerUser= and BrokerPassword= lines";
        return false;
    }
    user = found[0];
    password = found[1];
    return true;
}

bool IsLoopbackHost(std::string_view host) {
    std::string text(host);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (strcasecmp(text.c_str(), "localhost") == 0)
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
        return Loopback(v4);
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && Loopback(v6);
}

bool IsLoopbackAddress(const sockaddr_storage& address) {
    // sockaddr_storage is large and aligned enough to view as either family. Any other family
    // gives false.
    if (address.ss_family == AF_INET)
        return Loopback(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    return address.ss_family == AF_INET6 &&
           Loopback(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
}

bool PeerIsLoopback(int socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // A failed getpeername, such as on an unconnected socket, gives false.
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
           IsLoopbackAddress(peer);
}

BrokerAccess BrokerAccessFor(std::string_view host) {
    // Reads the settings afresh, so environment changes and account file changes show at each
    // call.
    return Decide(ReadBrokerSettings(), host);
}

MqResult ApplyBrokerSettings(const BrokerSettings& settings, AmqpSettings& out) {
    // Judged on out.host, so the caller must set the host before calling. On failure, out is left
    // untouched.
    const BrokerAccess access = Decide(settings, out.host);
    if (!access.usable.ok())
        return access.usable;
    // The built-in account (guest) is kept for a broker on this machine that
    // still has it; the listener check is what protects it.
    out.user = settings.user.empty() ? "guest" : settings.user;
    out.password = settings.password.empty() ? "guest" : settings.password;
    out.vhost = settings.virtualHost.empty() ? "/" : settings.virtualHost;
    out.loopbackOnly = access.loopback;
    // BrokerLocalAccount is passed on only for a loopback broker and cleared otherwise.
    out.localAccount = access.loopback ? settings.localAccount : std::string();
    // Reset first, so no CA bundle, certificate or key from an earlier fill survives when TLS is
    // off.
    out.tls = TlsSettings{};
    out.tls.on = access.tls;
    if (access.tls) {
        out.tls.caBundle = settings.caBundle;
        out.tls.certificate = settings.certificate;
        out.tls.key = settings.key;
        // The starters draw a plain port for the connection text; the
        // broker's TLS port, when set, replaces it.
        PortOf(settings.tlsPort, out.port);
    }
    return MqResult::success();
}

} // namespace kv::mq
