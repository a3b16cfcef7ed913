#pragma once
// How the suite reaches its broker: the account, the virtual host and the
// transport security. Every program of the suite reads them from one place,
// the string values under HKEY_LOCAL_MACHINE\SOFTWARE\Kavren (readable by
// the suite's account and group only; BrokerPassword, a secret, by the
// account only), and each can be overridden by its environment variable:
//
//   value               environment           meaning
//   BrokerUser          KAVREN_MQ_USER        the broker account
//   BrokerPassword      KAVREN_MQ_PASSWORD    its password
//   BrokerVirtualHost   KAVREN_MQ_VHOST       virtual host ("/" when unset)
//   BrokerTls           KAVREN_MQ_TLS         on (1, yes, on, true) or off (0, no, off, false)
//   BrokerCaBundle      KAVREN_MQ_CACERT      PEM bundle of the authorities to trust
//   BrokerCertificate   KAVREN_MQ_CERT        the client's certificate (PEM)
//   BrokerKey           KAVREN_MQ_KEY         the client's key (PEM)
//   BrokerTlsPort       KAVREN_MQ_TLS_PORT    the broker's TLS port
//   BrokerAccountFile   KAVREN_MQ_ACCOUNT_FILE
//                                             a file with the account, for
//                                             BrokerUser and BrokerPassword
//                                             when neither is set
//   BrokerLocalAccount  KAVREN_MQ_LOCAL_ACCOUNT
//                                             the account (name or number)
//                                             a broker on loopback may run as
//
// A broker on this machine (the host names loopback: "localhost", 127.x.x.x,
// ::1) keeps the built-in guest account and speaks TLS only when asked to;
// it is spoken to only while root, the suite's account, BrokerLocalAccount
// or this process's account listens on its port (LoopbackListener.h).
// Any other broker is reached over TLS with the certificate and its name
// checked, unless BrokerTls says off, and only with an account from the
// settings: there is no built-in one for it.

#include "platform/mq/MqResult.h"

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::mq {

struct AmqpSettings;

enum class TlsChoice { Unset, On, Off };

struct BrokerSettings {
    std::string user;
    std::string password;
    std::string virtualHost;
    TlsChoice tls = TlsChoice::Unset;
    std::string caBundle;
    std::string certificate;
    std::string key;
    std::string tlsPort;
    std::string accountFile;
    std::string localAccount;
    // Why the account file named could not be used; empty when it could
    // (or none is named).
    std::string accountError;
};

// The account file: lines "BrokerUser=<account>" and
// "BrokerPassword=<password>" (others are ignored), as the project's
// broker script writes it. False, with the reason, when it cannot be read
// or lacks either.
bool ReadBrokerAccountFile(const std::string& path, std::string& user, std::string& password,
                           std::string& why);

// The settings as this process sees them now: each value from its
// environment variable when that is set and not empty, else from the store,
// else empty. The store is read once per process (again only after this
// process wrote the registry or moved to another store). Where neither
// BrokerUser nor BrokerPassword is set, the account file that
// BrokerAccountFile names gives both; it is read at every call (a broker's
// first start may write it while a program runs), and accountError says
// why it could not be used.
BrokerSettings ReadBrokerSettings();

// True when the host text names this machine's loopback: "localhost"
// (without regard to case), an IPv4 address 127.x.x.x, ::1, or an IPv4
// loopback address in IPv6 form. Names that merely resolve to loopback do
// not count.
bool IsLoopbackHost(std::string_view host);

// True when the socket address is a loopback one (IPv4 127.x.x.x, ::1, or
// an IPv4 loopback address in IPv6 form).
bool IsLoopbackAddress(const sockaddr_storage& address);

// True when the connected socket's peer is a loopback address.
bool PeerIsLoopback(int socket);

// What the settings make of a connection to one broker host.
struct BrokerAccess {
    bool loopback = false;
    bool tls = false;
    // A broker off this machine with TLS turned off by a setting: the login
    // and every message cross the network in clear.
    bool clearOnPurpose = false;
    // Fails, without a connection being tried, when a broker off this
    // machine has no account in the settings (then accountMissing), or the
    // account file named cannot be used.
    MqResult usable;
    bool accountMissing = false;
};
BrokerAccess BrokerAccessFor(std::string_view host);

// Fills account, virtual host, TLS and (for TLS) the port of a connection
// to out.host, out.port under the settings; fails as BrokerAccessFor says.
MqResult ApplyBrokerSettings(const BrokerSettings& settings, AmqpSettings& out);

} // namespace kv::mq
